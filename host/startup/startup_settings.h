#pragma once
// Host settings owned by start-up: built-in defaults, overridden by game.toml, then by
// settings.toml, then by the environment and the command line.
#include <string>

#include "host/frame/host_globals.h"

extern int g_video_texture_filter;  // 0 nearest, 1 bilinear
extern int g_video_fmv_filter;
extern int g_video_geometry_correction;
extern int g_video_perspective_texturing;
extern int g_video_pgxp_cpu_mode;
extern float g_video_pgxp_tolerance;
extern int g_video_screen_kind;  // 0 raw, 1 crt, 2 composite, 3 trinitron
extern int g_audio_spu_hq;
extern int controller_deadzone;
extern int controller_anti_deadzone;
extern int g_auto_skip_fmv;
extern int g_rewind_enabled;
extern int g_rewind_depth;
extern int g_rewind_interval;
extern int g_smooth_60fps;
extern int g_hotkey_pad_rewind;
extern int g_hotkey_pad_save_state_menu;
extern int g_turbo_audio_sink_config_enabled;
extern int g_turbo_audio_sink_enabled;
extern int g_turbo_load_wall_multiplier;
extern int g_turbo_load_release_frames;
extern int g_turbo_loads_enabled;
extern int g_force_digital_pads;
extern int g_netplay_local_viewport;
extern int g_netplay_local_viewport_aspect;
extern std::string g_active_config_path;
extern std::string g_runtime_settings_path;
extern std::string g_lnch_settings_path;
extern std::string g_lnch_lobby_url;
extern std::string g_lnch_player_name;

// A settings.toml pad hotkey: 0, 1-26, 100-111 and values above 1,000 are input codes; anything
// else becomes the default.
int validate_pad_hotkey(int value, int fallback);
