#pragma once
// settings.toml: the user's own choices, next to the executable.
//
// Every entry carries a set flag: the reader raises it only for a key present with an
// acceptable value, the writer writes only set entries, and start-up lets only set entries
// override game.toml. A bad value is dropped without a message; a file that does not parse
// is reported through parse_failed (with read_failed and the reason). Nothing here throws. The
// writer edits the user's file in place (see save_user_settings).
#include <cstdint>
#include <filesystem>
#include <string>

namespace VantrelV4 {

constexpr int kUserSettingsPlayers = 5;

struct UserSettings {
  bool parse_failed = false;
  // With parse_failed: whether the file could not be read at all (a folder, a pipe, too large,
  // no permission) rather than read and found broken, and the reason either way.
  bool read_failed = false;
  std::string failure;

  // [video]
  bool renderer_set = false;
  std::int32_t renderer = 1;  // 0 software, 1 OpenGL, 2 Vulkan
  bool supersampling_set = false;
  std::int32_t supersampling = 1;
  bool window_width_set = false;
  std::int32_t window_width = 1280;
  bool antialiasing_set = false;
  bool antialiasing = true;
  bool texture_filtering_set = false;
  std::int32_t texture_filtering = 0;
  bool fmv_filter_set = false;
  std::int32_t fmv_filter = 0;
  bool geometry_correction_set = false;
  bool geometry_correction = false;
  bool perspective_texturing_set = false;
  bool perspective_texturing = false;
  bool crt_filter_set = false;
  std::int32_t crt_filter = 0;
  bool auto_skip_fmv_set = false;
  bool auto_skip_fmv = false;
  bool turbo_loads_set = false;  // read so start-up can say it is ignored; never written
  bool turbo_loads = false;
  bool fast_boot_set = false;
  bool fast_boot = false;
  bool bios_hle_set = false;
  bool bios_hle = false;
  bool fullscreen_set = false;
  std::int32_t fullscreen = 0;  // 0 windowed, 1 borderless, 2 exclusive
  bool low_latency_input_set = false;
  bool low_latency_input = true;
  bool vsync_set = false;
  std::int32_t vsync = 1;  // 1 on, 0 immediate, -1 adaptive
  bool frame_interpolation_set = false;
  bool frame_interpolation = false;
  bool frame_interpolation_fps_set = false;
  std::int32_t frame_interpolation_fps = 0;
  // [launcher], [netplay]
  bool skip_launcher_set = false;
  bool skip_launcher = false;
  bool player_name_set = false;
  std::string player_name;
  bool lobby_url_set = false;
  std::string lobby_url;
  // [video] continued
  bool aspect_ratio_set = false;
  std::int32_t aspect_w = 4;
  std::int32_t aspect_h = 3;
  bool adaptive_view_set = false;
  bool adaptive_view = false;
  bool rewind_set = false;
  bool rewind = false;
  bool rewind_depth_set = false;
  std::int32_t rewind_depth = 50;
  bool rewind_interval_set = false;
  std::int32_t rewind_interval = 15;
  // [hotkeys]: gamepad input codes, opaque here
  bool rewind_pad_set = false;
  std::int32_t rewind_pad = 1272;
  bool save_state_menu_pad_set = false;
  std::int32_t save_state_menu_pad = 2040;
  // [audio]
  bool volume_set = false;
  std::int32_t volume = 100;
  bool spu_hq_set = false;
  bool spu_hq = false;
  bool frequency_set = false;
  std::int32_t frequency = 44100;
  // [bios], [disc]
  bool bios_path_set = false;
  std::filesystem::path bios_path;
  bool disc_path_set = false;
  std::filesystem::path disc_path;
  bool disc_selected_set = false;
  std::int32_t disc_selected = 1;  // 1-based
  // [memcard]
  bool memcard_dir_set = false;
  std::filesystem::path memcard_dir;
  bool card1_set = false;
  std::filesystem::path card1;
  bool card2_set = false;
  std::filesystem::path card2;
  bool enable1_set = false;
  bool enable1 = true;
  bool enable2_set = false;
  bool enable2 = true;
  // [controller], players 1 to 5
  bool device_set[kUserSettingsPlayers] = {};
  std::string device[kUserSettingsPlayers] = {"keyboard", "none", "none", "none", "none"};
  bool mode_set[kUserSettingsPlayers] = {};
  std::int32_t mode[kUserSettingsPlayers] = {1, 1, 1, 1, 1};  // 1 analog, 2 digital
  bool player_deadzone_set[kUserSettingsPlayers] = {};
  std::int32_t player_deadzone[kUserSettingsPlayers] = {3277, 3277, 3277, 3277, 3277};
  bool deadzone_set = false;
  std::int32_t deadzone = 3277;
  bool multitap_set = false;
  bool multitap = true;
  bool multitap_analog_set = false;
  bool multitap_analog = true;
  // [localization]
  bool language_set = false;
  std::string language = "en";
  // [tambrel_timing]: the user's override of the rhythm-timing window
  bool tambrel_mode_set = false;
  std::string tambrel_mode = "stock";
  bool tambrel_extra_early_set = false;
  std::int32_t tambrel_extra_early = 0;
  bool tambrel_extra_late_set = false;
  std::int32_t tambrel_extra_late = 0;
};

UserSettings load_user_settings(const std::filesystem::path &path);

// settings.toml keeps its text as UTF-8 and has no escape for other bytes: a path or name that is
// not UTF-8 would read back as another one. Empty when `text` can be kept; otherwise the sentence
// that refuses it, naming it as `what` ("the disc image") and saying how to keep it.
std::string user_settings_refusal(const char *what, const std::string &text);

// The paths and names of `after` that settings.toml cannot keep go back to what `before` holds
// (the file's values), each refusal's sentence added to *refused, one line each.
void user_settings_drop_unkept(const UserSettings &before, UserSettings *after, std::string *refused);

// Stores `s` in settings.toml, editing the file in place: only keys whose values differ from what
// the file holds now are written (a changed line keeps its place, layout and comment; a new key
// joins the end of its table; a key no longer set loses its line), so comments, blank lines and
// keys this program does not know survive. A missing file is written whole. Through a temporary
// file and a rename; false (old file kept, errno telling why where the system said so) when
// anything fails, with the sentence that says why in *error.
bool save_user_settings(const std::filesystem::path &path, const UserSettings &s, std::string *error = nullptr);

// The saves of settings.toml made from the running game, each change counted from the moment its
// write is asked for: the settings are unsaved while any change's write is under way, or when the
// newest one ended in failure (with its reason), until a later write succeeds; the game's exit
// counts them as it counts the game options. A change's write carries the changes before it.
// unfinished_reason is what the exit says of a write still under way.
unsigned long user_settings_note_change_begun(const std::string &path, const std::string &unfinished_reason);
void user_settings_note_change_ended(unsigned long change, bool ok, const std::string &reason);
// *under_way, when given: the newest change's write had not ended (it may still reach the file).
bool user_settings_unsaved(std::string *path, std::string *reason, bool *under_way = nullptr);

// The same edit for a caller that knows what it showed: only keys whose values differ between
// `before` and `after` are written, so a value the caller could not show exactly (a dead zone
// shown as a percentage, a key it does not offer) keeps the file's text.
bool update_user_settings(const std::filesystem::path &path, const UserSettings &before, const UserSettings &after,
                          std::string *error = nullptr);

// settings.toml pad mode text: "analog" and the legacy "hybrid" 1, "digital" 2, else fallback.
int pad_mode_from_settings_string(const std::string &text, int fallback);
// "digital" for 2, "analog" otherwise.
const char *pad_mode_to_string(int mode);

// Sets key = true/false in the [controller] table of a game.toml, leaving every other line as
// it was. False for an empty key, an unreadable file or a failed write (the file is kept), with
// the reason in error.
bool upsert_game_toml_controller_bool(const std::filesystem::path &path, const char *key, bool value,
                                      std::string *error = nullptr);

}  // namespace VantrelV4
