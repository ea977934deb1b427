// Defaults of the host settings, before any file is read.
#include "host/startup/startup_settings.h"

int g_video_texture_filter = 0;
int g_video_fmv_filter = 0;
int g_video_geometry_correction = 0;
int g_video_perspective_texturing = 0;
int g_video_pgxp_cpu_mode = 0;
float g_video_pgxp_tolerance = 0.5f;
int g_video_screen_kind = 0;
int g_audio_spu_hq = 0;
int controller_deadzone = 3277;
int controller_anti_deadzone = 0;
int g_auto_skip_fmv = 0;
// configure_states passes this and the next two to the rewind just before psx_rewind_configure, so
// settings have to be final by then.
int g_rewind_enabled = 0;
int g_rewind_depth = 50;
int g_rewind_interval = 15;
int g_smooth_60fps = 0;
// Both pad defaults are above 1,000, the open-ended range that validate_pad_hotkey accepts.
int g_hotkey_pad_rewind = 1272;
int g_hotkey_pad_save_state_menu = 2040;
int g_turbo_audio_sink_config_enabled = 0;
int g_turbo_audio_sink_enabled = 0;
int g_turbo_load_wall_multiplier = 0;
int g_turbo_load_release_frames = 6;
int g_turbo_loads_enabled = 0;
int g_force_digital_pads = 0;
int g_netplay_local_viewport = 0;
int g_netplay_local_viewport_aspect = 0;
std::string g_active_config_path;
std::string g_runtime_settings_path;
std::string g_lnch_settings_path;
std::string g_lnch_lobby_url;
std::string g_lnch_player_name;

int validate_pad_hotkey(int value, int fallback) {
  // Negatives, 27 to 99 and 112 to 1,000 give the fallback: 1,000 itself is refused, 1,001 passes.
  // The fallback is returned unchecked, so the caller must supply a usable one.
  if (value == 0 || (value >= 1 && value <= 26) || (value >= 100 && value <= 111) || value > 1000) return value;
  return fallback;
}
