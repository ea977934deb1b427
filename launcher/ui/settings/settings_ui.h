#pragma once
// The settings page and its panels: video with shader presets, audio, system (BIOS), hotkeys,
// input (multitap) and the dashboard's online-name panel, plus the text of gamepad bindings.
#include <cstddef>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

struct ShaderPresetEntry {
  std::string name;
  std::string path;
};
extern std::vector<ShaderPresetEntry> g_shader_presets;

void draw_settings(LauncherModel *m, const LauncherTheme &theme);
void panel_video_draw(LauncherModel *m, const LauncherTheme &theme);
void draw_display_controls(LauncherModel *m, const LauncherTheme &theme);
void draw_shader_row(LauncherModel *m, const LauncherTheme &theme, float label_column_width);
// Rebuilds g_shader_presets from assets/shaders under the working folder.
void refresh_shader_presets();
// The same scan over any root (tests point it at a fixture folder).
void refresh_shader_presets_in(const char *root);
// Whether the video panel has any control to show (else it fills a fixed 240 px column).
bool settings_video_has_content(const LauncherModel *m);
bool settings_audio_has_content(const LauncherModel *m);

void panel_audio_draw(LauncherModel *m, const LauncherTheme &theme);
void panel_system_draw(LauncherModel *m, const LauncherTheme &theme);
void panel_hotkeys_draw(LauncherModel *m, const LauncherTheme &theme);
void panel_input_draw(LauncherModel *m, const LauncherTheme &theme);
void panel_identity_draw(LauncherModel *m, const LauncherTheme &theme);
void draw_audio_controls(LauncherModel *m, const LauncherTheme &theme);
void draw_system_controls(LauncherModel *m, const LauncherTheme &theme);

// The hotkeys a profile shows (bit i = hotkey i) and how many hotkey columns fit a width.
unsigned settings_hotkey_mask(const LauncherModel *m);
int settings_hotkey_columns(float available_width);

const char *settings_pad_button_label(int button);
// The text of a gamepad binding code: a button, an axis direction or a chord of buttons.
void settings_pad_label(int code, char *out, size_t out_size);
