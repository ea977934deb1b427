#pragma once
// What the settings, controller and save panels need of Dear ImGui and SDL beyond what 1.86 on
// SDL2 offers directly, in one place: children whose height follows their content, tooltips
// after the hover delay, gamepad names, and the native pickers behind a table that tests fill.
#include <imgui.h>

#include <cstddef>

#include "launcher/ui/imgui_backend.h"

struct LauncherTheme;
struct LauncherColor;


// Tooltip on the last item after the normal hover delay (1.86 has no delayed hover flag), or at
// once. `when_disabled` also shows it over a disabled item.
void ui_tooltip_delayed(const char *text, bool when_disabled = false, float wrap = 0.0f);
void ui_tooltip_now(const char *text, bool when_disabled = false, float wrap = 0.0f);

ImVec4 ui_col(const LauncherColor &c, float alpha_scale = 1.0f);
ImU32 ui_u32(const LauncherColor &c, float alpha_scale = 1.0f);
const char *ui_tr(const char *text);

// SDL2's names of gamepad buttons and axes (SDL3 calls these SDL_GetGamepadStringFor*).
const char *ui_sdl_pad_button_name(int button);
const char *ui_sdl_pad_axis_name(int axis);
// SDL's name of a keyboard scancode; null or empty when it has none.
const char *ui_sdl_scancode_name(int scancode);

// The native pickers the panels open. They start a desktop dialog, so tests put fakes here.
struct UiPickers {
  bool (*pick_file)(const char *title, const char *const *patterns, int count, const char *description,
                    char *out, int size);
  bool (*pick_save_file)(const char *title, const char *const *patterns, int count, const char *description,
                         char *out, int size);
  bool (*pick_folder)(const char *title, char *out, int size);
  // Opens an existing folder in the desktop's file manager (xdg-open); null offers none.
  void (*open_folder)(const char *path);
};
extern UiPickers g_ui_pickers;
