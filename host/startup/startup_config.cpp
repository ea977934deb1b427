// Configuration hand-off to the modules. Precedence: command line over settings.toml over
// game.toml over the built-in defaults, applied in the opposite order.
#include "host/startup/startup_config.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <unistd.h>

#include "config/game_options.h"
#include "core/atomic_file.h"
#include "core/dump_paths.h"
#include "core/shown_text.h"
#include "config/text_xlate.h"
#include "core/clock.h"
#include "core/threads.h"
#include "core/vsync_query.h"
#include "devices/memcard.h"
#include "devices/pad.h"
#include "host/frame/load_turbo.h"
#include "host/netplay/netplay_hooks.h"
#include "host/present/osd.h"
#include "core/state_lock.h"
#include "host/startup/shutdown.h"
#include "host/input/pad_sampling.h"
#include "host/startup/startup_bios.h"
#include "host/startup/startup_disc.h"
#include "host/startup/startup_machine.h"
#include "host/startup/startup_neighbours.h"
#include "host/startup/startup_overlay_worker.h"
#include "host/startup/startup_paths.h"
#include "host/startup/startup_settings.h"
#include "host/startup/start_wait.h"
#include "host/startup/startup_widescreen.h"
#include "host/startup/window_down.h"
#include "host/startup/boot_timing.h"
#include "host/frame/mod_setters.h"
#include "mods/mod_runtime.h"
#include "core/overlay_state.h"
#include "overlay/interp.h"

namespace fs = std::filesystem;

// Gathers the run's configuration into StartupOptions, StartupConfig and the modules' globals,
// where a later write wins, so the order of calls is the precedence itself. startup_configure
// comes first: it lets read_start_files do the disk work on shared copies, takes the results back,
// starts the overlay worker and may hand over to the launcher. startup_commit_mods must follow, as
// it needs the configured disc; it settles the mods, lets plugins set their switches and lays the
// command line over the result.
std::string locate_game_toml(const StartupOptions &opt, const char *argv0) {
  // A rooted path is returned whether or not it exists, so that loading it fails with the name the
  // user gave.
  if (opt.game_path && fs::path(*opt.game_path).has_root_directory()) return *opt.game_path;
  // A file named on the command line is first looked for where the user typed its name.
  if (opt.game_path && path_exists(*opt.game_path)) return absolute_or_same(*opt.game_path).string();
  const std::string text = opt.game_path ? *opt.game_path : std::string("game.toml");
  const fs::path found = resolve_existing_runtime_path(text.c_str(), argv0);
  if (!found.empty()) return found.string();
  // The two cases differ on purpose: a --game that was not found is handed on as typed and fails
  // when loaded, while a missing default game.toml gives an empty string, and the start goes on
  // without a game description.
  return opt.game_path ? *opt.game_path : std::string();
}

static bool beside_program(const std::string &path, const char *argv0) {
  std::error_code ec;
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  // equivalent compares the folders themselves, not their spelling, so a link to the program's
  // folder counts as beside it. An error, such as a folder that is not there, gives false.
  return !exe_dir.empty() && fs::equivalent(fs::path(path).parent_path(), exe_dir, ec);
}

std::string game_toml_origin(const StartupOptions &opt, const char *argv0, const std::string &path) {
  // An empty origin tells handoff_game_config that the user named the file, which selects the
  // wording of its error message.
  if (opt.game_path || path.empty()) return {};
  if (beside_program(path, argv0)) return "the game.toml beside the program; no --game was given";
  return "found in a folder above the program, as none is beside it; no --game was given";
}

static std::string upper_stem(const fs::path &p) { return disc_stem_key(p); }

static void print_deprecated_turbo(bool turbo, bool offer) {
  if (!turbo && !offer) return;
  std::printf("vantrel: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless the "
              "player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
              turbo ? "turbo_loads" : "", (turbo && offer) ? " / " : "", offer ? "offer_turbo_loads" : "");
}

// Copies one loaded game.toml into sc and the globals. It returns 1 only if the file does not
// load, and then before sc or any global has been written. The values are a base: apply_settings
// and apply_ownership_and_env run afterwards and may replace them.
int handoff_game_config(const std::string &path, StartupConfig *sc, const std::string &origin) {
  VantrelV4::GameConfig cfg;
  try {
    cfg = VantrelV4::load_game_config(path);
  } catch (const std::exception &e) {
    // A file the user never named is named with where it was found, or the message would send
    // them looking for a --game they did not give.
    if (origin.empty())
      std::fprintf(stderr, "vantrel: failed to load --game %s: %s\n", psx_shown_text(path).c_str(),
                   psx_shown_lines(e.what()).c_str());
    else
      std::fprintf(stderr, "vantrel: failed to load %s (%s): %s\n", psx_shown_text(path).c_str(), origin.c_str(),
                   psx_shown_lines(e.what()).c_str());
    return 1;
  }
  const VantrelV4::RuntimeConfig &rt = cfg.runtime;
  sc->have_game = true;
  sc->game_toml = path;
  sc->project_root = cfg.project_root;
  sc->name = cfg.name;
  // The first of several titles: [runtime] window_title replaces it further down, and
  // --window-title does so in startup_commit_mods.
  if (!cfg.name.empty()) sc->window_title = cfg.name;
  sc->players = cfg.players;
  sc->id = cfg.id;
  sc->region = cfg.region;
  g_offline_pad_count = 1;

  g_netplay_disc_expect.require_full_cue = cfg.require_cue;
  g_netplay_disc_expect.track_count = cfg.required_tracks;
  g_netplay_disc_expect.check_leadout = cfg.has_required_leadout_lba;
  g_netplay_disc_expect.leadout_lba = cfg.required_leadout_lba;
  g_netplay_disc_expect.toc_fingerprint = cfg.required_disc_fp;
  g_netplay_local_viewport = cfg.local_viewport == "vertical_split" ? 1 : 0;
  // Codes that apply_netplay_local_viewport_aspect switches on: 1 for 16:9, 2 for 21:9, 3 for
  // adaptive. Any other text gives 0, which leaves the split viewport off.
  g_netplay_local_viewport_aspect = cfg.local_viewport_aspect == "16:9"       ? 1
                                    : cfg.local_viewport_aspect == "21:9"     ? 2
                                    : cfg.local_viewport_aspect == "adaptive" ? 3
                                                                              : 0;

  sc->discs.clear();
  g_disc_serials.clear();
  g_disc_netplay_fps.clear();
  // The serial and fingerprint lists run parallel to the discs by index and may be shorter, hence
  // the bounds tests. The maps are keyed by disc_stem_key, so two discs with the same key share
  // one entry and the later one stands.
  for (std::size_t i = 0; i < cfg.discs.size(); ++i) {
    sc->discs.push_back(cfg.discs[i].string());
    if (i < cfg.disc_serials.size() && !cfg.disc_serials[i].empty())
      g_disc_serials[upper_stem(cfg.discs[i])] = cfg.disc_serials[i];
    if (i < cfg.required_disc_fps.size() && !cfg.required_disc_fps[i].empty())
      g_disc_netplay_fps[upper_stem(cfg.discs[i])] = cfg.required_disc_fps[i];
  }
  // The first disc is only the default: a disc path in settings.toml replaces it in
  // apply_settings.
  if (!sc->discs.empty()) sc->configured_disc = sc->discs.front();
  sc->has_disc_crc = cfg.has_disc_crc;
  sc->disc_crc = cfg.disc_crc;

  // The has_ flags tell a key that was absent from one holding a default-looking value; an absent
  // key leaves the earlier value alone.
  if (rt.has_memcard_dir) sc->writable_dir = rt.memcard_dir;
  sio_card_unstick_enable_for_game(rt.card_unstick ? 1 : 0);
  if (rt.has_window_title) sc->window_title = rt.window_title;
  if (rt.has_debug_port) sc->debug_port = rt.debug_port;

  text_xlate_init(cfg.project_root.string().c_str(), rt.language.c_str());
  sc->language = rt.language;
  sc->language_codes.clear();
  sc->language_labels.clear();
  for (const auto &l : rt.languages) {
    sc->language_codes.push_back(l.code);
    sc->language_labels.push_back(l.label);
  }

  if (rt.has_disc_speed) sc->disc_speed = rt.disc_speed;
  if (rt.has_instant_max_per_frame) sc->instant_rate = static_cast<int>(rt.instant_max_per_frame);
  sc->warm_routes = rt.warm_cd_routes;

  print_deprecated_turbo(rt.has_turbo_loads, rt.has_offer_turbo_loads);
  if (rt.turbo_audio_sink) {
    // The configured choice is kept apart from the live switch, because startup_commit_mods resets
    // the live one from it before a mod may change it.
    g_turbo_audio_sink_config_enabled = 1;
    g_turbo_audio_sink_enabled = 1;
    std::printf("vantrel: turbo_audio_sink enabled (opt-in)\n");
  }

  const char *suffix = "";
  if (const char *v = std::getenv("PSX_IDLE_SKIP")) {
    // The variable replaces the game's choice in both directions, and only a leading 1 turns
    // skipping on: "true" or an empty value turns it off.
    g_idle_skip_enabled = v[0] == '1' ? 1 : 0;
    suffix = " (environment override)";
  } else {
    g_idle_skip_enabled = rt.idle_skip ? 1 : 0;
  }
  std::printf("vantrel: idle_skip %s%s\n", g_idle_skip_enabled ? "enabled" : "disabled", suffix);

  psx_precise_slice_init_from_env();
  // A zero func means the game describes no such query, and nothing is configured for it. The
  // horizon settings below are passed on either way.
  if (cfg.func != 0)
    psx_vsync_query_hle_configure(cfg.func, cfg.counter_addr, cfg.gpustat_ptr_addr, cfg.timer1_ptr_addr,
                                  cfg.timer1_cache_addr);
  psx_vsync_query_hle_set_horizon_any(cfg.event_horizon_any ? 1 : 0);
  for (u32 site : cfg.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
  for (u32 site : cfg.event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(site);

  g_video_scale = rt.supersampling;
  // Without a positive width the previous one stays, and the explicit flag is not raised.
  if (rt.window_width > 0) {
    g_video_win_w = rt.window_width;
    g_video_win_w_explicit = 1;
  }
  g_video_aa = rt.antialiasing ? 1 : 0;
  g_video_texture_filter = rt.texture_filtering;
  g_video_fmv_filter = rt.fmv_filter;
  g_video_geometry_correction = rt.geometry_correction ? 1 : 0;
  g_video_perspective_texturing = rt.perspective_texturing ? 1 : 0;
  g_video_pgxp_cpu_mode = rt.pgxp_cpu_mode ? 1 : 0;
  g_video_pgxp_tolerance = static_cast<float>(rt.pgxp_tolerance);
  g_video_renderer = rt.renderer;
  g_video_screen_kind = rt.crt_filter;
  g_video_aspect_num = rt.aspect_w;
  g_video_aspect_den = rt.aspect_h;
  g_low_latency_input = rt.low_latency_input ? 1 : 0;
  g_video_vsync = rt.vsync;
  g_frame_interpolation = rt.frame_interpolation ? 1 : 0;
  g_frame_interpolation_fps = rt.frame_interpolation_fps;

  sc->sprite_anchor_addr = cfg.sprite_anchor_addr;
  sc->hud_sprite_squash = cfg.hud_sprt_squash;
  sc->native_wide = cfg.native_wide;
  handoff_widescreen(cfg);
  sc->offer_vulkan = cfg.offer_vulkan;

  g_audio_spu_hq = rt.spu_hq ? 1 : 0;
  g_auto_skip_fmv = rt.auto_skip_fmv ? 1 : 0;
  g_fmv_skip_total_table = rt.fmv_skip_total_table;
  g_fmv_skip_movie_id = rt.fmv_skip_movie_id;
  if (rt.fmv_skip_end_total) g_fmv_skip_end_total = static_cast<uint16_t>(rt.fmv_skip_end_total);
  g_fmv_skip_no_xa = rt.fmv_skip_no_xa ? 1 : 0;
  g_fmv_skip_no_xa_hold = rt.fmv_skip_no_xa_hold;

  // The game's own mode is kept beside pad_mode, which settings.toml may overwrite: when lock_mode
  // is set, apply_ownership_and_env goes back to this copy. Without configured modes it is 1.
  sc->game_pad_mode = rt.has_pad_modes ? rt.pad_mode_p1 : 1;
  sc->pad_mode = sc->game_pad_mode;
  if (rt.has_p1_device) sc->p1_device = rt.p1_device;
  sc->lock_mode = rt.lock_mode;
  sc->lock_device = rt.lock_device;
  // One configured value feeds both player 1's deadzone and the controllers' common one.
  // settings.toml has a separate key for each, so the two can part later.
  if (rt.has_deadzone) {
    sc->p1_deadzone = rt.deadzone;
    controller_deadzone = rt.deadzone;
  }
  if (rt.has_anti_deadzone) controller_anti_deadzone = rt.anti_deadzone;
  // The configuration counts ports from 1 and the call from 0: port 2 becomes 1, and anything else
  // becomes 0.
  if (rt.has_multitap_port) sio_set_multitap_port(rt.multitap_port == 2 ? 1 : 0);
  if (rt.has_multitap_analog) {
    sio_set_multitap_analog(rt.multitap_analog ? 1 : 0);
    sc->multitap_analog = rt.multitap_analog;
  }
  sio_set_legacy_cfg(rt.legacy_pad_config ? 1 : 0);

  if (const char *v = std::getenv("PSX_GL_FORCE_CPU_PRESENT"); v && v[0] && v[0] != '0') g_gl_fbo_present = 0;

  sc->entry_pc = cfg.entry_pc;
  sc->fast_boot = rt.fast_boot;
  sc->bios_hle = rt.bios_hle;
  sc->keep_intro = rt.bios_hle_keep_intro;
  s_openbios_allowed = rt.openbios ? 1 : 0;
  sc->exe_path = cfg.exe.empty() ? std::string() : cfg.exe.string();
  sc->load_address = cfg.load_address;
  sc->text_size = cfg.text_size;
  psx_hle_scheduler_set_default(rt.hle_scheduler ? 1 : 0);

  // Everything above the game's text is loaded at run time (overlays); the text itself is the
  // image the executable brought.
  const u32 floor = (cfg.load_address + cfg.text_size) & 0x1FFFFFFFu;
  if (floor > 0x10000u) g_overlay_region_floor = floor;
  const u32 start = cfg.load_address & 0x1FFFFFFFu;
  // The comparison is strict, so a game loaded at 0x80010000, which masks to exactly 0x10000,
  // leaves g_text_image_lo as it was. The second test keeps the image's start below the floor.
  if (start > 0x10000u && start < g_overlay_region_floor) g_text_image_lo = start;
  // A floor from game.toml replaces the computed one. The mask test passes over values that lie
  // below 0x10000 once the segment bits are gone, zero among them.
  if (rt.has_overlay_region_floor && (rt.overlay_region_floor & 0x1FFF0000u))
    g_overlay_region_floor = rt.overlay_region_floor & 0x1FFFFFFFu;
  // Comes last so that the environment wins over both floors above. Base 0 accepts hex with 0x;
  // text that is not a number becomes 0 and fails the mask test, so it changes nothing.
  if (const char *v = std::getenv("PSX_OVERLAY_REGION_FLOOR"); v && v[0]) {
    const u32 value = static_cast<u32>(std::strtoul(v, nullptr, 0));
    if (value & 0x1FFF0000u) g_overlay_region_floor = value & 0x1FFFFFFFu;
  }
  std::printf("vantrel: overlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n",
              g_overlay_region_floor, g_text_image_lo);

  // With the cache off, these fields keep what they held. startup_configure reads them under the
  // same flag, so they must not be used without testing it.
  if (rt.overlay_cache) {
    sc->overlay_cache = true;
    sc->codegen_hash = VantrelV4::overlay_codegen_config_hash(cfg);
    sc->overlay_capture_history = rt.overlay_capture_history;
    sc->overlay_capture_persist_dir = rt.overlay_capture_persist_dir;
    sc->overlay_native_block.assign(rt.overlay_native_block.begin(), rt.overlay_native_block.end());
    sc->overlay_backend = rt.overlay_backend;
    sc->has_overlay_autocompile_cmd = rt.has_overlay_autocompile_cmd;
    sc->overlay_autocompile_cmd = rt.overlay_autocompile_cmd;
    sc->has_overlay_autocompile_cmd_tcc = rt.has_overlay_autocompile_cmd_tcc;
    sc->overlay_autocompile_cmd_tcc = rt.overlay_autocompile_cmd_tcc;
  }
  std::printf("vantrel: loaded game config %s (%s, %s)\n", psx_shown_text(path).c_str(), cfg.name.c_str(),
              cfg.id.c_str());
  return 0;
}

// Returns the settings as loaded, or default ones if the file could not be parsed, so that nothing
// half-read from a broken file goes further. The notice is left alone when all is well, and its
// pointer may be null.
VantrelV4::UserSettings load_settings_with_recovery(const fs::path &path, std::string *notice) {
  VantrelV4::UserSettings us = VantrelV4::load_user_settings(path);
  if (!us.parse_failed) return us;
  std::string kept_as;
  // The broken file is set aside before anything else happens, because a later save from the
  // launcher writes a fresh settings.toml in its place and the user's text would be lost.
  const bool kept = psx_set_aside_bad_file(path.c_str(), &kept_as);
  std::string text = us.read_failed ? "settings.toml could not be read (" + us.failure + ")"
                                     : std::string("settings.toml has a TOML syntax error");
  text += ", so ALL settings in it were ignored this run (renderer, BIOS/disc paths, everything).\n\n";
  if (kept) text += "The broken file was preserved as:\n" + psx_shown_text(kept_as);
  else text += "The broken file was left at:\n" + psx_shown_text(path.string());
  text += us.read_failed ? "\n\nPut a regular, readable settings file in its place, or set your options again from the "
                           "launcher (a fresh settings.toml will be written)."
                         : "\n\nFix the syntax error and restore the file, or set your options again from the launcher "
                           "(a fresh settings.toml will be written).";
  std::fprintf(stderr, "%s: %s\n", "Settings file ignored", text.c_str());
  if (notice) *notice = text;
  return VantrelV4::UserSettings{};
}

fs::path memcard_dir_from_cli(const std::string &value, const char *) {
  // A folder typed on the command line is where the user was when typing it.
  return absolute_or_same(fs::path(value)).lexically_normal();
}

// Lays settings.toml over the values from game.toml. Each value has a _set flag, so a key missing
// from the file leaves the game's choice in force. It runs once while the files are read and again
// after the launcher has let the player edit the settings, so whatever is added here has to bear
// being applied twice.
static void apply_settings(const VantrelV4::UserSettings &us, StartupOptions *opt, StartupConfig *sc) {
  if (us.skip_launcher_set) sc->skip_launcher = us.skip_launcher;
  if (us.renderer_set) {
    g_video_renderer = us.renderer;
    // A stored 2 (Vulkan) falls back to 1 (OpenGL) unless the game offers Vulkan. offer_vulkan
    // comes from game.toml, so that file must have been handed over before this runs.
    if (g_video_renderer == 2 && !sc->offer_vulkan) {
      g_video_renderer = 1;
      std::printf("vantrel: settings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
                  "OpenGL.\n");
    }
  }
  if (us.player_name_set && !us.player_name.empty()) g_lnch_player_name = us.player_name;
  if (us.lobby_url_set && !us.lobby_url.empty()) g_lnch_lobby_url = us.lobby_url;
  if (us.supersampling_set) g_video_scale = us.supersampling;
  // A stored width of 0 is copied too, and so undoes a width from game.toml, but just a positive
  // one raises the explicit flag.
  if (us.window_width_set) {
    g_video_win_w = us.window_width;
    if (us.window_width > 0) g_video_win_w_explicit = 1;
  }
  if (us.antialiasing_set) g_video_aa = us.antialiasing ? 1 : 0;
  if (us.texture_filtering_set) g_video_texture_filter = us.texture_filtering;
  if (us.fmv_filter_set) g_video_fmv_filter = us.fmv_filter;
  if (us.geometry_correction_set) g_video_geometry_correction = us.geometry_correction ? 1 : 0;
  if (us.perspective_texturing_set) g_video_perspective_texturing = us.perspective_texturing ? 1 : 0;
  if (us.crt_filter_set) g_video_screen_kind = us.crt_filter;
  if (us.auto_skip_fmv_set) g_auto_skip_fmv = us.auto_skip_fmv ? 1 : 0;
  if (us.turbo_loads_set && us.turbo_loads)
    std::printf("vantrel: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
                "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
  if (us.fast_boot_set) sc->fast_boot = us.fast_boot;
  if (us.bios_hle_set) sc->bios_hle = us.bios_hle;
  if (us.fullscreen_set) g_fullscreen = us.fullscreen;
  if (us.aspect_ratio_set) {
    g_video_aspect_num = us.aspect_w;
    g_video_aspect_den = us.aspect_h;
  }
  if (us.frequency_set) g_audio_freq = us.frequency;
  if (us.volume_set) host_volume_set(us.volume);
  if (us.spu_hq_set) g_audio_spu_hq = us.spu_hq ? 1 : 0;
  if (us.rewind_set) g_rewind_enabled = us.rewind ? 1 : 0;
  if (us.rewind_depth_set) g_rewind_depth = us.rewind_depth;
  if (us.rewind_interval_set) g_rewind_interval = us.rewind_interval;
  if (us.rewind_pad_set) g_hotkey_pad_rewind = us.rewind_pad;
  if (us.save_state_menu_pad_set) g_hotkey_pad_save_state_menu = us.save_state_menu_pad;
  // A BIOS remembered in settings.toml counts as chosen, unless the command line chose one.
  if (us.bios_path_set && !opt->bios_chosen && !us.bios_path.empty()) {
    opt->bios_path = us.bios_path.string();
    opt->bios_chosen = true;
  }
  if (us.disc_path_set) sc->configured_disc = us.disc_path.string();
  if (us.disc_selected_set) sc->disc_selected = us.disc_selected;
  if (us.memcard_dir_set) sc->writable_dir = us.memcard_dir;
  if (us.card1_set) sc->card_path[0] = us.card1.string();
  if (us.card2_set) sc->card_path[1] = us.card2.string();
  if (us.enable1_set) sc->card_enabled[0] = us.enable1;
  if (us.enable2_set) sc->card_enabled[1] = us.enable2;
  if (us.multitap_set) sc->multitap = us.multitap;
  if (us.multitap_analog_set) {
    sc->multitap_analog = us.multitap_analog;
    sio_set_multitap_analog(us.multitap_analog ? 1 : 0);
  }
  if (us.language_set) sc->language = us.language;
  if (us.device_set[0]) sc->p1_device = us.device[0];
  if (us.mode_set[0]) sc->pad_mode = us.mode[0];
  if (us.player_deadzone_set[0]) sc->p1_deadzone = us.player_deadzone[0];
  if (us.deadzone_set) controller_deadzone = us.deadzone;
  if (us.low_latency_input_set) g_low_latency_input = us.low_latency_input ? 1 : 0;
  if (us.vsync_set) g_video_vsync = us.vsync;
  if (us.frame_interpolation_set) g_frame_interpolation = us.frame_interpolation ? 1 : 0;
  if (us.frame_interpolation_fps_set) g_frame_interpolation_fps = us.frame_interpolation_fps;

  g_hotkey_pad_rewind = validate_pad_hotkey(g_hotkey_pad_rewind, 1272);
  g_hotkey_pad_save_state_menu = validate_pad_hotkey(g_hotkey_pad_save_state_menu, 2040);
  g_offline_pad_count = 1;
}

// Runs after apply_settings, in three steps whose order matters: a locked pad mode goes back to
// the game's, values that belong to mods are cleared, and the environment comes last.
// PSX_FRAME_INTERPOLATION can therefore turn on what the step before has just cleared.
static void apply_ownership_and_env(StartupConfig *sc) {
  g_force_digital_pads = 0;
  if (sc->lock_mode) {
    sc->pad_mode = sc->game_pad_mode;
    // Mode 2 needs more than the pad mode itself: pads are forced digital, and analog behind the
    // multitap is switched off in the module and in sc alike, so that the two agree.
    if (sc->pad_mode == 2) {
      g_force_digital_pads = 1;
      sio_set_multitap_analog(0);
      sc->multitap_analog = false;
    }
  }
  if (g_auto_skip_fmv) {
    std::printf("vantrel: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
    g_auto_skip_fmv = 0;
  }
  if (g_frame_interpolation || g_frame_interpolation_fps) {
    std::printf("vantrel: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
    g_frame_interpolation = 0;
    g_frame_interpolation_fps = 0;
  }
  // Cross-multiplied to compare ratios without division: 16:9 gives 48 against 36 and is clamped,
  // while 4:3 gives 12 and 12 and 8:6 gives 24 and 24, so both pass.
  if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
    std::printf("vantrel: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n", g_video_aspect_num,
                g_video_aspect_den);
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
  }
  if (const char *v = std::getenv("PSX_LOW_LATENCY_INPUT")) g_low_latency_input = std::atoi(v) != 0 ? 1 : 0;
  if (const char *v = std::getenv("PSX_VSYNC")) g_video_vsync = std::atoi(v);
  if (const char *v = std::getenv("PSX_SMOOTH_60FPS")) g_smooth_60fps = std::atoi(v) != 0 ? 1 : 0;
  if (const char *v = std::getenv("PSX_FRAME_INTERPOLATION")) g_frame_interpolation = std::atoi(v) != 0 ? 1 : 0;
  if (const char *v = std::getenv("PSX_FRAME_INTERPOLATION_FPS")) {
    const int fps = std::atoi(v);
    // Accepts 0 or a rate of at least 90. PSX_FRAME_INTERPOLATION_FPS=60 is passed over without a
    // message, and the rate stays at the 0 left by the step above.
    if (fps == 0 || fps >= 90) g_frame_interpolation_fps = fps;
  }
}

std::string options_file_name(const std::string &game_id) {
  // The id comes from game.toml: it names a file inside the writable-state folder and must not
  // lead out of it.
  const bool confined = !game_id.empty() && game_id != "." && game_id != ".." &&
                        game_id.find_first_of("/\\") == std::string::npos && game_id.find('\0') == std::string::npos;
  // An id of "demo" gives "demo.options"; "../x" holds a slash, so it falls back to
  // "game.options", as does an empty id.
  return (confined ? game_id : std::string("game")) + ".options";
}

// Arms the saving of game options listed in game_options.toml beside the game.toml. A file that
// does not load is reported and passed over, and an empty list arms nothing; neither stops the
// start. sc.writable_dir must be settled before the call, as the save file's path is built from
// it.
void arm_game_options(const StartupConfig &sc) {
  const fs::path toml = fs::path(sc.game_toml).parent_path() / "game_options.toml";
  std::vector<VantrelV4::GameOption> opts;
  try {
    opts = VantrelV4::load_game_options(toml);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "vantrel: game_options.toml ignored: %s\n", psx_shown_lines(e.what()).c_str());
    return;
  }
  if (opts.empty()) return;
  const std::string file = (sc.writable_dir / options_file_name(sc.id)).string();
  std::vector<std::uint32_t> addrs;
  std::vector<std::uint8_t> sizes;
  // Holds bare pointers into the strings of opts, so opts must stay alive and unchanged until the
  // configure call below. The five arrays run parallel, one entry per option.
  std::vector<const char *> names;
  std::vector<std::int32_t> mins, maxs;
  for (const VantrelV4::GameOption &o : opts) {
    addrs.push_back(o.addr);
    sizes.push_back(static_cast<std::uint8_t>(o.size));
    names.push_back(o.name.c_str());
    // An option without limits gets the whole 32-bit signed range, which lets the receiver use one
    // test for both kinds.
    mins.push_back(o.has_limits ? static_cast<std::int32_t>(o.min) : INT32_MIN);
    maxs.push_back(o.has_limits ? static_cast<std::int32_t>(o.max) : INT32_MAX);
  }
  game_options_configure(file.c_str(), addrs.data(), sizes.data(), names.data(), mins.data(), maxs.data(),
                         static_cast<int>(opts.size()));
  std::printf("vantrel: game options persistence armed (%d field(s)) -> %s\n", static_cast<int>(opts.size()),
              psx_shown_text(file).c_str());
}

// Null where no launcher is attached. A result of 0 or more ends the run with that status; a
// negative one means "go on to the game", and the settings passed by pointer are then applied
// again.
int (*g_startup_launcher_handoff)(const char *, StartupOptions *, StartupConfig *, VantrelV4::UserSettings *) = nullptr;

bool launcher_wanted(const StartupOptions &opt, bool skip_launcher_setting) {
  if (opt.force_launcher) return true;
  // PSX_NO_LAUNCHER counts by being set at all, even when empty or 0. --launcher has already won
  // over this line, but startup_configure still shows no launcher when g_headless is set.
  return std::getenv("PSX_NO_LAUNCHER") == nullptr && !opt.no_launcher && !skip_launcher_setting;
}

// Called after the plugins have run, so that for a split viewport the game's aspect is the last
// one set.
void apply_netplay_local_viewport_aspect(bool netplay_enabled) {
  // Split-screen only exists inside a netplay session; offline it is always off.
  if (!netplay_enabled || g_netplay_local_viewport != 1 || g_netplay_local_viewport_aspect == 0) {
    startup_gpu_ws_set_netplay_local_viewport(0, 0);
    return;
  }
  startup_gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_slot());
  switch (g_netplay_local_viewport_aspect) {
    case 1: startup_mod_set_fixed_display_aspect(16, 9); break;
    case 2: startup_mod_set_fixed_display_aspect(21, 9); break;
    case 3:
      // Adaptive makes both calls, the fixed 16:9 first and the adaptive 21:9 after it.
      startup_mod_set_fixed_display_aspect(16, 9);
      startup_mod_set_adaptive_display_aspect(21, 9);
      break;
    default: break;
  }
}

// A second copy of the program started on the same saved state runs, but leaves that state alone:
// it says so where the player looks, and its writes there are refused with the same reason.
static void claim_state_folder(const fs::path &dir, StartupConfig *sc) {
  if (dir.empty()) return;
  // Filled in by a failed claim when the other copy can be named; the messages below also read
  // properly when it stays empty.
  std::string holder;
  if (psx_state_claim_folder(dir.c_str(), &holder)) return;
  std::fprintf(stderr,
               "vantrel: another running copy of the program%s is using the saved state in %s (memory cards, save "
               "states, settings, mod choices): this copy runs with it read-only and writes nothing there\n",
               holder.empty() ? "" : (" (" + holder + ")").c_str(), dir.string().c_str());
  std::fflush(stderr);
  // The launcher's notice line, then the game's screen once it shows (the message's time runs
  // from then, not from now).
  if (sc->state_notice.empty())
    sc->state_notice = "Another copy of the program" + (holder.empty() ? std::string() : " (" + holder + ")") +
                       " is running on " + dir.string() +
                       ": this copy writes nothing there, so its saves, save states and settings are NOT kept. "
                       "Close the other copy first to keep them.";
  host_osd_push_first("Another copy is running: saves are NOT written", 10000);
}

namespace {
// What the start's reads find, kept where a read left to its folder by a stop may still write.
struct StartFiles {
  StartupOptions opt;
  StartupConfig sc;
  VantrelV4::UserSettings user;
  std::string game;
  fs::path exe_dir;
  // Set to 1 when game.toml does not load or the folder for --memcard-dir cannot be made.
  // startup_configure returns it before it copies anything back.
  int status = 0;
};
}  // namespace

// game.toml, the state folders' claims, settings.toml, the leftovers of killed writers, the game's
// options and the mods: every look and read of the player's folders the start makes before the
// launcher or the game's window.
static void read_start_files(const char *argv0, StartFiles *f, const StartupWaitSay &say) {
  StartupOptions *opt = &f->opt;
  StartupConfig *sc = &f->sc;
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  f->exe_dir = exe_dir;
  // Names the path about to be touched, so that the wait can tell which one it is held up by. A
  // new read added to this function should have its own call in front of it.
  say(opt->game_path ? *opt->game_path : (exe_dir / "game.toml").string());
  const std::string game = locate_game_toml(*opt, argv0);
  f->game = game;
  g_active_config_path = game;
  // A game without a description of its own is named after the program the user started.
  sc->window_title = program_name(argv0);
  if (!game.empty()) {
    const std::string origin = game_toml_origin(*opt, argv0, game);
    // One met above the program describes whatever folder the program was put in: the user is
    // told which file now names the game, settles its discs and may refuse the start.
    if (!origin.empty() && !beside_program(game, argv0))
      std::fprintf(stderr, "vantrel: no --game was given and no game.toml is beside the program: using %s, found in a "
                   "folder above it\n", psx_shown_text(game).c_str());
    say(game);
    // A description that does not load ends the reading here, before any state folder is claimed
    // or the settings are opened.
    if (handoff_game_config(game, sc, origin) != 0) {
      f->status = 1;
      return;
    }
  }
  // own_name serves only where game.toml gave no name, and it replaces the program's file name as
  // the window title as well.
  if (sc->name.empty() && !opt->own_name.empty()) sc->name = sc->window_title = opt->own_name;
  launcher_boot_timing_mark("host:game_config_done");
  if (!sc->name.empty()) s_picker_game_name = sc->name;

  // The settings, the mod choices and (by default) the cards and save states live beside the
  // executable: this copy claims them before it reads or writes any of them.
  say((exe_dir / ".vantrel-state.lock").string());
  claim_state_folder(exe_dir, sc);
  const fs::path settings = exe_dir / "settings.toml";
  say(settings.string());
  g_runtime_settings_path = settings.string();
  g_lnch_settings_path = settings.string();
  VantrelV4::UserSettings &user = f->user;
  // Kept in f and not only applied, because startup_configure passes these settings to the
  // launcher to show and edit.
  user = load_settings_with_recovery(settings, &sc->settings_notice);
  apply_settings(user, opt, sc);
  apply_ownership_and_env(sc);

  if (opt->memcard_dir) {
    const fs::path dir = memcard_dir_from_cli(*opt->memcard_dir, argv0);
    // Card paths stored in settings.toml would point outside the folder just named on the command
    // line, so they are dropped.
    sc->card_path[0].clear();
    sc->card_path[1].clear();
    std::error_code ec;
    say(dir.string());
    // A folder that already exists is not an error for this call; one that cannot be made ends the
    // start.
    fs::create_directories(dir, ec);
    if (ec) {
      std::fprintf(stderr, "vantrel: cannot create --memcard-dir %s: %s\n", psx_shown_text(dir.string()).c_str(),
                   ec.message().c_str());
      f->status = 1;
      return;
    }
    sc->writable_dir = dir;
    std::printf("vantrel: CLI writable-state directory = %s\n", psx_shown_text(dir.string()).c_str());
  }
  // The default has to be filled in before the claim below and before the game options, which both
  // work on this folder.
  if (sc->writable_dir.empty()) sc->writable_dir = exe_dir;
  say((sc->writable_dir / ".vantrel-state.lock").string());
  claim_state_folder(sc->writable_dir, sc);
  // A writer killed part-way leaves its temporary file behind; the folders this program writes
  // its files to are cleared of such leftovers at every start.
  {
    char dumps[PATH_MAX];
    if (dbg_dump_folder(dumps, sizeof dumps))
      std::printf("vantrel: debug output folder = %s\n", psx_shown_text(dumps).c_str());
    else
      std::printf("vantrel: no folder for debug output: the executable's folder is read-only and there is no "
                  "state folder (set XDG_STATE_HOME or PSX_DEBUG_DUMP_DIR)\n");
  }
  sc->cards_notice = shutdown_take_unsaved_cards_notice();
  if (!sc->cards_notice.empty()) {
    std::fprintf(stderr, "vantrel: %s\n", psx_shown_text(sc->cards_notice).c_str());
    std::fflush(stderr);
  }
  {
    std::error_code ec;
    // A relative "game.toml" has an empty parent path; making it absolute first gives a real
    // folder to clear.
    const fs::path game_dir = game.empty() ? exe_dir : fs::absolute(game, ec).parent_path();
    for (const fs::path &dir : {exe_dir, game_dir, sc->writable_dir, exe_dir / "mods", exe_dir / "mods" / "cache"}) {
      say(dir.string());
      psx_atomic_remove_stale(dir.c_str());
    }
  }

  g_lnch_expected_serial = sc->id;
  g_lnch_expected_crc = sc->disc_crc;
  g_lnch_has_crc = sc->has_disc_crc;

  if (sc->have_game) {
    say((fs::path(sc->game_toml).parent_path() / "game_options.toml").string());
    // Comes this late because it needs the writable folder, which the settings or the command line
    // may have changed above.
    arm_game_options(*sc);
  }
  {
    std::string err;
    say((exe_dir / "mods").string());
    // Failing to set up the mods is not fatal: the reason is printed and the start goes on.
    if (!VantrelV4::mod_runtime_initialize((exe_dir / "mods").string(), sc->id, sc->entry_pc, sc->exe_path, &err))
      // One line: the reason names paths, and a line break in one would read as the reason's end.
      std::fprintf(stderr, "vantrel: mods unavailable: %s\n", psx_shown_text(err).c_str());
  }
}

// A non-zero result is a failure status. A result of 0 does not by itself mean "go on": the caller
// must also look at sc->exit_now, which is set when the wait was stopped or the launcher ended the
// run.
int startup_configure(const char *argv0, StartupOptions *opt, StartupConfig *sc) {
  // A stop that comes while a folder holds the reads leaves them to their thread: what they find
  // then is written where nothing reads it.
  const auto files = std::make_shared<StartFiles>();
  // The reads work on copies, so a thread left behind by a stop cannot write into the caller's opt
  // and sc.
  files->opt = *opt;
  files->sc = *sc;
  const fs::path first = opt->game_path ? fs::path(*opt->game_path) : exe_dir_from_argv(argv0) / "game.toml";
  // The lambda holds its own shared pointer, which keeps the files alive if the reading thread
  // outlasts this function. argv0 is just a pointer and has to stay valid as long as that thread
  // does.
  if (!startup_wait_for_reads(first.string(), [argv0, files](const StartupWaitSay &say) {
        read_start_files(argv0, files.get(), say);
      })) {
    sc->exit_now = 0;
    return 0;
  }
  // Checked before the copies below, so after a failed read the caller's opt and sc still hold
  // what they held before the call.
  if (files->status != 0) return files->status;
  *opt = files->opt;
  *sc = files->sc;
  const std::string game = files->game;
  const fs::path exe_dir = files->exe_dir;
  VantrelV4::UserSettings user = files->user;
  launcher_boot_timing_mark("host:pre_overlay_worker");
  // Started before the launcher and joined after it, so the overlay work goes on while the player
  // is choosing. If the launcher ends the run, the function returns without the join below and the
  // object's destructor does the clearing up.
  OverlayWorkerThread overlay_worker;
  if (sc->overlay_cache) {
    OverlayWorkerInputs in;
    in.exe_dir = exe_dir;
    in.project_root = sc->project_root;
    in.game_id = sc->id;
    in.capture_history = sc->overlay_capture_history;
    in.persist_dir = sc->overlay_capture_persist_dir;
    in.config_hash = sc->codegen_hash;
    in.native_block = sc->overlay_native_block;
    in.backend = sc->overlay_backend;
    in.game_toml = opt->game_path ? *opt->game_path : std::string();
    // A game.toml met in a parent folder may describe the game, but its compile commands are not
    // run: only the one named with --game or lying beside the executable is this game's own.
    in.commands_trusted = opt->game_path.has_value() ||
                          (!game.empty() && fs::path(game).parent_path().lexically_normal() == exe_dir.lexically_normal());
    in.has_cmd = sc->has_overlay_autocompile_cmd;
    in.cmd = sc->overlay_autocompile_cmd;
    in.has_cmd_tcc = sc->has_overlay_autocompile_cmd_tcc;
    in.cmd_tcc = sc->overlay_autocompile_cmd_tcc;
    overlay_worker.start(std::move(in));
  }
  if (g_startup_launcher_handoff && launcher_wanted(*opt, sc->skip_launcher) && !g_headless) {
    const int status = g_startup_launcher_handoff(argv0, opt, sc, &user);
    if (status >= 0) {
      sc->exit_now = status;
      return 0;
    }
    // The launcher may have changed the settings, so they are laid over sc and the globals once
    // more. This can overwrite values from the command line, which startup_commit_mods puts back.
    apply_settings(user, opt, sc);
  }

  // The end of the launcher stage: a failure of the overlay worker ends start-up here.
  if (!overlay_worker.join()) return 1;
  return 0;
}

// Returns 0 to go on, 1 when the mods cannot be cleared or committed, and
// kStartupStoppedBeforeTheGame when the commit was given up. The order inside matters: commit,
// reset the switches, run the plugins, read back what they asked for, then apply the command line.
int startup_commit_mods(const char *argv0, StartupOptions *opt, StartupConfig *sc,
                        const VantrelV4::DiscOpening *opened) {
  {
    std::string err;
    if (opt->netplay.enabled) {
      // A netplay session does not commit the selected mods but clears them; if that fails the
      // game does not start.
      if (!VantrelV4::mod_runtime_clear_for_netplay(&err)) {
        std::fprintf(stderr, "vantrel: cannot clear mods for netplay: %s\n", psx_shown_lines(err).c_str());
        return 1;
      }
    } else if (g_startup_wait_shown) {
      // The hand-off window is up: the disc's reading and the derived disc's build are drawn there,
      // with their progress and its close and Cancel, instead of leaving it undrawn for as long.
      switch (VantrelV4::mod_runtime_commit_drawn(sc->configured_disc, g_startup_wait_shown, &err)) {
        case VantrelV4::ModCommitEnd::committed: break;
        case VantrelV4::ModCommitEnd::given_up:
          std::fprintf(stderr, "vantrel: the game did not start: %s\n", psx_shown_lines(err).c_str());
          // A status of its own, so that the caller can tell a commit that was given up from one
          // that was refused.
          return kStartupStoppedBeforeTheGame;
        case VantrelV4::ModCommitEnd::refused:
          std::fprintf(stderr, "vantrel: cannot launch with selected mods: %s\n", psx_shown_lines(err).c_str());
          return 1;
      }
    } else if (!VantrelV4::mod_runtime_commit(sc->configured_disc, opened, &err)) {
      std::fprintf(stderr, "vantrel: cannot launch with selected mods: %s\n", psx_shown_lines(err).c_str());
      return 1;
    }
  }
  // Puts the mod setters and load switches back to their base before the plugins run, so that
  // choices from an earlier commit do not linger when a mod no longer makes them.
  mod_setters_reset();
  g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
  g_turbo_load_wall_multiplier = 0;
  g_turbo_load_release_frames = 6;
  g_turbo_loads_enabled = 0;
  // The precise-geometry switches start off, so that afterwards they tell what the plugins
  // asked for; the machine is built with that on top of the settings.
  startup_gte_geometry_correction_set(0);
  startup_gpu_texture_correction_set(0);
  startup_pgxp_set_cpu_mode(0);
  mod_runtime_activate_plugins();
  g_mod_geometry_correction = gte_geometry_correction_enabled();
  g_mod_perspective_texturing = gpu_texture_correction_enabled();
  g_mod_pgxp_cpu_mode = pgxp_cpu_mode();
  apply_netplay_local_viewport_aspect(opt->netplay.enabled != 0);
  // A negative multiplier means no mod asked for load acceleration, 0 means uncapped and a
  // positive number is the factor. A mod choosing 4 gets factor 4 with the audio sink on; 0 or 1
  // turns the sink off, even if game.toml had enabled it.
  if (g_mod_load_wall_multiplier >= 0) {
    g_turbo_loads_enabled = 1;
    g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
    g_turbo_load_release_frames = g_mod_load_release_frames;
    g_turbo_audio_sink_enabled = g_mod_load_wall_multiplier > 1 ? 1 : 0;
    if (g_mod_load_wall_multiplier > 0)
      std::printf("vantrel: mod selected %dx load acceleration (%d release frames)\n", g_mod_load_wall_multiplier,
                  g_mod_load_release_frames);
    else
      std::printf("vantrel: mod selected uncapped load acceleration (%d release frames)\n", g_mod_load_release_frames);
  }
  // Done here because settings.toml and the launcher may have changed the language since
  // text_xlate_init was given the game's.
  text_xlate_set_language(sc->language.c_str());

  // The command line is applied last and so wins over files, launcher and plugins. The unset
  // values, -1 for the renderer and 0 for the port, leave the earlier choice in place.
  if (opt->renderer >= 0) g_video_renderer = opt->renderer;
  if (opt->window_title) sc->window_title = *opt->window_title;
  if (opt->debug_port > 0) sc->debug_port = opt->debug_port;
  // Repeats what read_start_files did, because the second apply_settings after the launcher may
  // have brought back the folder and card paths from the settings.
  if (opt->memcard_dir) {
    sc->writable_dir = memcard_dir_from_cli(*opt->memcard_dir, argv0);
    sc->card_path[0].clear();
    sc->card_path[1].clear();
  }
  return 0;
}
