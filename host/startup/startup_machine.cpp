// Machine construction. Later devices and the host frame read what earlier steps set, and the
// BIOS must be in memory before anything resets the guest.
#include "host/startup/startup_machine.h"
#include "host/startup/window_down.h"
#include "host/startup/start_wait.h"
#include "host/startup/host_paths.h"
#include "host/input/hotkeys.h"
#include "host/startup/startup_wiring.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#include "config/game_options.h"
#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/code_coherency.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/regular_file.h"
#include "core/scheduler.h"
#include "core/shown_text.h"
#include "core/vsync_query.h"
#include "core/debug_state.h"
#include "debug/freeze_dump.h"
#include "debug/fntrace.h"
#include "devices/audio_trace.h"
#include "devices/dma.h"
#include "devices/gte/gte.h"
#include "overlay/gte_connect.h"
#include "devices/mdec/mdec.h"
#include "devices/memcard.h"
#include "devices/pad.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "disc/disc_identity.h"
#include "disc/disc_opening.h"
#include "disc/iso_reader.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "host/audio/audio_out.h"
#include "host/frame/host_frame.h"
#include "host/input/pad_sampling.h"
#include "host/netplay/netplay_hooks.h"
#include "host/netplay/netplay_present.h"
#include "host/startup/startup_bios.h"
#include "host/startup/startup_disc.h"
#include "host/frame/savestate_hooks.h"
#include "host/startup/startup_neighbours.h"
#include "host/startup/startup_settings.h"
#include "host/present/window_setup.h"
#include "host/frame/mod_setters.h"
#include "mods/mod_runtime.h"

namespace fs = std::filesystem;

constexpr u32 kExeHeaderBytes = 2048;
// An executable's text is copied into the 2 MiB of main RAM.
constexpr u32 kGuestRamBytes = 2u * 1024 * 1024;

int disc_speed_divisor_from_text(const std::string &text) {
  if (text == "instant") return 0;
  if (text == "4x") return 4;
  if (text == "2x") return 2;
  return 1;
}

std::string boot_name_from_system_cnf(const std::string &cnf) {
  std::string lower = cnf;
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t pos = lower.find("cdrom:");
  if (pos == std::string::npos) return {};
  pos += 6;
  while (pos < cnf.size() && (cnf[pos] == '\\' || cnf[pos] == '/')) ++pos;
  std::string taken;
  for (; pos < cnf.size(); ++pos) {
    const char c = cnf[pos];
    if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
    taken += c;
    if (taken.size() > 64) break;
  }
  const std::size_t slash = taken.find_last_of("\\/");
  return slash == std::string::npos ? taken : taken.substr(slash + 1);
}

// The executable's text as the reference image that tells guest stores into code from the
// game's own text.
static bool register_text_image(u32 load_address, const std::vector<u8> &file) {
  if (file.size() <= kExeHeaderBytes) return false;
  const u32 len = static_cast<u32>(file.size() - kExeHeaderBytes);
  // The memory map keeps this buffer for the rest of the run.
  u8 *body = new u8[len];
  std::copy(file.begin() + kExeHeaderBytes, file.end(), body);
  dirty_ram_register_text_image(load_address & 0x1FFFFFFFu, body, len);
  return true;
}

static bool read_local_exe(const std::string &path, std::vector<u8> *out) {
  if (path.empty()) return false;
  std::vector<unsigned char> data;
  if (psx_read_regular_file(path.c_str(), kExeHeaderBytes + kGuestRamBytes, &data) != PsxFileStatus::Ok) return false;
  if (data.size() <= kExeHeaderBytes) return false;
  out->assign(data.begin(), data.end());
  return true;
}

static bool arm_guard_from_disc(const StartupConfig &sc, const VantrelV4::DiscOpening &disc) {
  PS1::ISOReader iso;
  if (!iso.Mount(disc.layout)) return false;
  std::string name = sc.exe_path;
  const std::size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  PS1::ISOFileEntry entry;
  if (name.empty() || !iso.FindFile(name, entry)) {
    std::vector<u8> cnf(2047);
    const u64 n = iso.ReadFile("SYSTEM.CNF", cnf.data(), cnf.size());
    name = boot_name_from_system_cnf(std::string(reinterpret_cast<const char *>(cnf.data()), static_cast<std::size_t>(n)));
    if (name.empty() || !iso.FindFile(name, entry)) return false;
  }
  // The text is loaded into main RAM, so a record claiming more is corrupt (or hostile).
  std::vector<u8> file;
  if (!iso.ReadWholeFile(name, kExeHeaderBytes + kGuestRamBytes, &file) || file.size() <= kExeHeaderBytes)
    return false;
  if (!register_text_image(sc.load_address, file)) return false;
  std::printf("vantrel: text image guard armed (0x%08X..0x%08X, disc %s)\n", sc.load_address,
              sc.load_address + static_cast<u32>(file.size() - kExeHeaderBytes), psx_shown_text(name).c_str());
  return true;
}

// disc is null without a disc to mount.
static void text_image_guard(const StartupConfig &sc, const VantrelV4::DiscOpening *disc) {
  std::vector<u8> file;
  if (read_local_exe(sc.exe_path, &file) && register_text_image(sc.load_address, file)) {
    std::printf("vantrel: text image guard armed (0x%08X..0x%08X, local EXE)\n", sc.load_address,
                sc.load_address + static_cast<u32>(file.size() - kExeHeaderBytes));
    return;
  }
  if (disc && arm_guard_from_disc(sc, *disc)) return;
  std::printf("vantrel: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xe2\x80\x94 native text "
              "dispatch will be conservative\n");
}

static std::string lower_trimmed(const std::string &s, std::string *trimmed) {
  *trimmed = trim_copy(s);
  std::string l = *trimmed;
  for (char &c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l;
}

static void setup_player_one_pad(const StartupConfig &sc, bool netplay) {
  const int mode = g_mod_controller_mode_override >= 0 ? g_mod_controller_mode_override : sc.pad_mode;
  std::string trimmed;
  const std::string dev = lower_trimmed(sc.p1_device, &trimmed);
  int kind = 2;  // gamepad; any other text names the wanted gamepad
  if (dev.empty() || dev == "none") kind = 0;
  else if (dev == "keyboard") kind = 1;
  if (netplay) {
    sio_netplay_canonicalize_session_pads();
    return;
  }
  const int connected = (dev_any_input_enabled() || kind != 0) ? 1 : 0;
  const int effective = ((sio_pad_on_multitap(0) && !sc.multitap_analog) || kind == 1) ? 2 : mode;
  sio_set_pad_connected(0, connected);
  sio_set_pad_analog(0, effective == 1 ? 1 : 0, 128, 128, 128, 128);
  sio_set_pad_config_capable(0, effective != 2 ? 1 : 0);
}

int startup_build_machine(const StartupConfig &sc, const StartupOptions &opt, const std::string &bios,
                          const std::string &disc, const VantrelV4::DiscOpening *opened, const char *argv0) {
  startup_wire_machine();
  const bool netplay = opt.netplay.enabled != 0;
  std::string mount = disc;
  // The disc the drive mounts, opened once: the chosen disc as its check opened it, or a mod's
  // derived image.
  VantrelV4::DiscOpening opened_here;
  const VantrelV4::DiscOpening *mounting = nullptr;
  if (!disc.empty()) {
    const std::string mod_disc = VantrelV4::mod_runtime_effective_disc_path();
    if (!mod_disc.empty()) {
      std::printf("vantrel: stock disc remains %s; mounting private mod cache %s\n", psx_shown_text(disc).c_str(),
                  psx_shown_text(mod_disc).c_str());
      mount = mod_disc;
    }
    if (mod_disc.empty() && opened) {
      mounting = opened;
    } else {
      opened_here = VantrelV4::open_disc(mount);
      mounting = &opened_here;
    }
  }
  std::printf("vantrel runtime: loading BIOS from %s\n", psx_shown_text(bios).c_str());

  psx_cycles_reset_for_boot();
  starvation_ring_reset();
  gpu_vblank_clear_deferred_present();
  psx_netplay_cold_reset();
  s_frame_count = 0;
  g_debug_current_func_addr = 0;
  g_debug_last_store_pc = 0;
  g_psx_dispatch_depth = 0;

  {
    // The BIOS may lie in a folder that does not answer: it is checked and read off the start's
    // thread, and only its bytes reach the machine.
    struct BiosRead {
      bool valid = false, read = false;
      std::vector<u8> image;
      std::string why;
    };
    const auto got = std::make_shared<BiosRead>();
    if (!startup_wait_for_reads(bios, [bios, got](const StartupWaitSay &) {
          got->valid = validate_bios_for_launch(bios);
          if (got->valid) got->read = memory_read_bios_image(bios.c_str(), &got->image, &got->why);
        }))
      return kStartupStoppedBeforeTheGame;
    if (!got->valid) {
      std::fprintf(stderr, "vantrel: BIOS activate failed for %s\n", psx_shown_text(bios).c_str());
      return 1;
    }
    if (!got->read) {
      std::fputs(got->why.c_str(), stderr);
      return 1;
    }
    memory_init_from_image(got->image.data());
  }

  g_netplay_gl_present = 0;
  g_netplay_sw_gpu_locked = 0;
  g_netplay_sim_native_scale = 0;
  startup_gl_set_cpu_auth_dual(0);
  if (!netplay) {
    const int backend = g_video_renderer == 2 ? 2 : (g_video_renderer == 1 ? 1 : 0);
    gr_set_backend(backend);
    std::printf("vantrel: renderer backend requested: %s\n",
                backend == 2 ? "vulkan" : (backend == 1 ? "opengl" : "software"));
  } else if (g_video_renderer == 1) {
    g_netplay_gl_present = 1;
    g_gl_fbo_present = 1;
    startup_gl_set_cpu_auth_dual(1);
    gr_set_backend(1);
    std::printf("vantrel: netplay \xe2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO readback)\n");
    std::printf("vantrel: renderer backend requested: opengl (netplay dual-raster)\n");
  } else {
    if (g_video_renderer == 2)
      std::printf("vantrel: netplay \xe2\x80\x94 Vulkan present not yet CPU-auth; using software window (was vulkan)\n");
    gr_set_backend(0);
    std::printf("vantrel: renderer backend requested: software (netplay sim)\n");
  }

  gpu_init();
  const int configured_scale = g_video_scale;
  g_video_scale = g_video_scale < 1 ? 1 : (g_video_scale > 4 ? 4 : g_video_scale);
  if (!netplay) {
    gr_set_scale(g_video_scale);
  } else {
    gr_set_scale(1);
    if (configured_scale > 1)
      std::printf("vantrel: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n", configured_scale);
  }
  g_video_scale = gr_scale();
  gr_set_texture_filter(g_video_texture_filter);

  auto env_override = [](const char *name, int *value) { *value = psx_env_read_flag(name, *value); };
  env_override("PSX_GEOMETRY_CORRECTION", &g_video_geometry_correction);
  env_override("PSX_PERSPECTIVE_TEXTURING", &g_video_perspective_texturing);
  env_override("PSX_PGXP_CPU_MODE", &g_video_pgxp_cpu_mode);
  gte_connect_interpreter();
  // A mod's precise geometry adds to the settings; it never writes them.
  const int geometry = g_video_geometry_correction || g_mod_geometry_correction;
  const int perspective = g_video_perspective_texturing || g_mod_perspective_texturing;
  startup_gte_geometry_correction_set(geometry);
  startup_gpu_texture_correction_set(perspective);
  startup_pgxp_set_cpu_mode(g_video_pgxp_cpu_mode || g_mod_pgxp_cpu_mode);
  startup_pgxp_set_tolerance(g_video_pgxp_tolerance);
  if (geometry)
    std::printf("vantrel: geometry correction %s, perspective texturing %s%s\n", "on", perspective ? "on" : "off",
                configured_scale < 2 ? " (needs [video] supersampling >= 2 to be visible)" : "");
  else if (perspective)
    std::printf("vantrel: geometry correction %s, perspective texturing %s%s\n", "off", "on", "");

  startup_gl_set_display_aspect(static_cast<float>(g_video_aspect_num) / static_cast<float>(g_video_aspect_den));
  if (g_video_aspect_num * 3 != g_video_aspect_den * 4) {
    std::printf("vantrel: widescreen %d:%d (%s%s%s; engages at game entry)\n", g_video_aspect_num, g_video_aspect_den,
                g_ws_native_wide ? "native-wide, present 1:1" : "GTE X-squash + stretched present",
                g_ws_anchor_addr ? " + sprite tags" : "", g_ws_hud_sprt ? " + HUD squash" : "");
    // The BIOS and the game's boot screens stay 4:3; the host frame engages widescreen at game entry.
    g_ws_engaged = 0;
  }
  gpu_set_screen_kind(static_cast<u32>(g_video_screen_kind));
  if (g_video_screen_kind != 0)
    std::printf("vantrel: screen-colour model %s\n",
                g_video_screen_kind == 1 ? "crt" : (g_video_screen_kind == 2 ? "composite" : "trinitron"));

  dma_init();
  mdec_init();
  g_psx_vsync_query_load_in_progress = cdrom_load_in_progress;
  timers_init();
  interrupts_init();
  sio_init();
  psx_event_step_conservative_env_init();
  setup_player_one_pad(sc, netplay);

  startup_spu_shadow_set_enabled(g_audio_spu_hq);
  if (g_audio_spu_hq) std::printf("vantrel: SPU float-shadow enabled (verified-enhancement)\n");
  spu_init();

  if (mounting) {
    // Cue sheets are mounted as cue sheets and track files through their owning cue sheet, so
    // every audio track stays playable.
    const VantrelV4::DiscPathResolution &res = mounting->resolution;
    cdrom_init_disc(mounting->layout);
    if (!cdrom_has_disc()) {
      std::string text =
          "The CD-ROM drive could not mount the disc image, so the game would boot "
          "with an empty drive.\n\nSelected:\n" +
          psx_shown_text(mount);
      if (res.mounted.string() != mount) text += "\nMounted as:\n" + psx_shown_text(res.mounted.string());
      if (!res.message.empty()) text += "\n\n" + res.message;
      const std::string &problem = mounting->layout.problem;
      if (!problem.empty() && problem != res.message) text += "\n\n" + problem;
      text += "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
              "directly also works.";
      std::fprintf(stderr, "%s: %s\n", "Disc Could Not Be Mounted", text.c_str());
      return 1;
    }
    // A redirect to the owning cue sheet, or a fall-back from a cue sheet to its data file, is
    // part of what was mounted and why: it is said on success too, not only when mounting fails.
    if (!res.message.empty()) std::printf("vantrel: %s\n", res.message.c_str());
  } else {
    cdrom_init(nullptr);
  }
  for (const auto &route : sc.warm_routes) {
    startup_cdrom_register_warm_route(RuntimeWarmRouteView{route.arm_lba, route.lbas.data(),
                                                           static_cast<u32>(route.lbas.size()),
                                                           route.instant_max_per_frame});
    std::printf("vantrel: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n",
                static_cast<int>(route.arm_lba), route.lbas.size(), static_cast<int>(route.instant_max_per_frame));
  }
  if (mounting) {
    const VantrelV4::DiscIdentity id = VantrelV4::identify_disc(
        *mounting, expected_serial_for_disc(mount, g_lnch_expected_serial), g_lnch_expected_crc, g_lnch_has_crc, false,
        nullptr);
    if (!id.region.empty()) std::printf("vantrel: disc region %s (serial %s)\n", id.region.c_str(), id.serial.c_str());
  }

  if (sc.have_game) text_image_guard(sc, mounting);

  mod_runtime_enable_disc_patches();
  int divisor = disc_speed_divisor_from_text(sc.disc_speed);
  if (g_mod_disc_speed_divisor >= 0) divisor = g_mod_disc_speed_divisor;
  startup_cdrom_set_game_speed(divisor);
  const int rate = g_mod_disc_instant_rate > 0 ? g_mod_disc_instant_rate : (sc.instant_rate > 0 ? sc.instant_rate : 0);
  if (rate > 0) startup_cdrom_set_instant_rate(rate);
  if (divisor != 1)
    std::printf("vantrel: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
                startup_cdrom_get_instant_rate());

  const std::string card_dir = sc.writable_dir.string();
  const MemcardSlotConfig slots[2] = {
      {sc.card_path[0].empty() ? nullptr : sc.card_path[0].c_str(), sc.card_enabled[0] ? 1 : 0},
      {sc.card_path[1].empty() ? nullptr : sc.card_path[1].c_str(), sc.card_enabled[1] ? 1 : 0}};
  // A card folder that does not answer holds the start until it does or a stop signal comes.
  if (memcard_init_slots(card_dir.c_str(), slots) != 0) return kStartupStoppedBeforeTheGame;
  // Exit hooks run last-registered first: game options, then the cards, then the crash trace.
  std::atexit(memcard_flush_all);
  std::atexit(game_options_save_now);
  freeze_heartbeat_start("psx-runtime");
  if (sc.entry_pc != 0) fntrace_set_game_range(sc.entry_pc);

  // The pad's files and the hot keys' config.ini lie beside the program, whose folder may not
  // answer: they are read off the start's thread, with the wait drawn.
  {
    char config[4096];
    host_path_beside_exe(argv0, "config.ini", config, int(sizeof config));
    const std::string config_ini = config;
    const bool pads = !g_headless;
    if (!startup_wait_for_reads(config_ini, [argv0, pads, config_ini](const StartupWaitSay &say) {
          if (pads) host_input_read_files(argv0, say);
          say(config_ini);
          // Hotkeys change what keys do: only the config.ini beside the executable counts, never
          // one in whatever folder the program happens to be started from.
          host_keymap_load_beside_exe(argv0);
        }))
      return kStartupStoppedBeforeTheGame;
  }
  if (g_headless) {
    audio_trace_init();
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    sdl_audio_pump_midframe();
    std::printf("vantrel: headless frontend enabled\n");
  } else if (host_window_setup(sc.window_title.c_str(), argv0, controller_deadzone, sc.p1_deadzone,
                               sc.p1_device.c_str(), sc.pad_mode) != 0) {
    return 1;
  }
  startup_note_window_connection();
  if (g_startup_game_window_up) g_startup_game_window_up();
  // Said once the renderer's scale is known: the OpenGL renderer's takes effect with its context.
  if (g_video_scale > 1 || g_video_texture_filter == 1)
    std::printf("vantrel: supersampling %dx (antialiasing %s, texture filter %s)\n", g_video_scale,
                g_video_aa ? "on" : "off", g_video_texture_filter == 1 ? "bilinear" : "nearest");
  gpu_set_vblank_callback(sdl_vblank_present);
  return 0;
}
