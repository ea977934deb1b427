// The host frame.
#include "host/frame/host_frame.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/write_worker.h"
#include "core/env.h"
#include "core/scheduler.h"
#include "debug/bus_hooks.h"
#include "debug/debug_server.h"
#include "core/frame_counter.h"
#include "debug/frame_record.h"
#include "devices/pad.h"
#include "disc/cdrom_speed.h"
#include "gpu/gpu.h"
#include "host/audio/audio_out.h"
#include "host/frame/frame_events.h"
#include "host/frame/host_globals.h"
#include "host/frame/mod_setters.h"
#include "host/input/hotkeys.h"
#include "host/input/input_map.h"
#include "host/netplay/netplay_hooks.h"
#include "host/present/osd.h"
#include "devices/memcard.h"
#include "host/frame/pacer.h"
#include "host/input/pad_sampling.h"
#include "host/present/present.h"
#include "host/present/sdl_compat.h"
#include "state/rewind.h"
#include "state/selfcheck.h"
#include "host/frame/frame_diag.h"
#include "host/frame/latency_ring.h"
#include "host/frame/load_turbo.h"
#include "host/frame/post_load_probe.h"
#include "host/startup/startup_settings.h"
#include "host/frame/display_aspect.h"
#include "host/frame/fps_readout.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/provider/code_provider.h"
#include "render/gl/gl_renderer.h"
#include "host/frame/savestate_hooks.h"

uint64_t g_turbo_loads_frames = 0;

namespace {

void paced_wait(double period_ms) {
  const uint64_t t0 = SDL_GetPerformanceCounter();
  frame_pacer_wait(&s_frame_pacer, period_ms);
  runtime_perf_add_pacer(SDL_GetPerformanceCounter() - t0);
  latency_ring_mark(LATENCY_PACED);
}

int s_turbo_was_down = 0;
int s_turbo_skip = 0;
int s_rumble_trace_cache = -1;

}  // namespace

static HostRumbleSender s_rumble_send = SDL_RumbleGamepad;

void host_set_rumble_sender(HostRumbleSender send) { s_rumble_send = send ? send : SDL_RumbleGamepad; }

void host_forward_rumble() {
  const bool trace = psx_env_flag("PSX_RUMBLE_TRACE", &s_rumble_trace_cache) != 0;
  const int port = controller_port_route_sio_for_host(0, g_controller_ports_swapped);
  u8 small = 0, large = 0;
  sio_get_pad_rumble(port, &small, &large);
  PlayerInput &p = g_players[0];
  if (!p.gamepad) {
    p.last_small = small;
    p.last_large = large;
    p.rumble_valid = 1;
    return;
  }
  const bool changed = !p.rumble_valid || small != p.last_small || large != p.last_large;
  int ok = 1;
  // Sent every frame while a motor runs, so the rumble lapses 100 ms after frames stop.
  if (small) {
    ok = s_rumble_send(p.gamepad, Uint16(large * 257), 0xFFFF, 100);
  } else if (large) {
    ok = s_rumble_send(p.gamepad, Uint16(large * 257), 0, 100);
  } else if (changed && p.rumble_valid && (p.last_small || p.last_large)) {
    ok = s_rumble_send(p.gamepad, 0, 0, 0);
  }
  if (!ok && !p.rumble_reported) {
    std::fprintf(stderr, "vantrel runtime: controller for slot %d rejected rumble: %s\n", 1, SDL_GetError());
    p.rumble_reported = 1;
  }
  if (trace && changed) std::printf("vantrel rumble: host=%d sio_port=%d small=%u large=%u\n", 1, port + 1, small, large);
  p.last_small = small;
  p.last_large = large;
  p.rumble_valid = 1;
}

int host_fast_forward_multiplier_parse(const char *v) {
  if (!v || !*v) return 4;
  if (!std::strcmp(v, "max") || !std::strcmp(v, "MAX") || !std::strcmp(v, "0")) return -1;
  char *end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return (end && *end == 0 && n >= 2 && n <= 16) ? int(n) : 4;
}

int host_fast_forward_present_period(int multiplier) { return (multiplier > 4 || multiplier < 0) ? 4 : 2; }

namespace {

int s_ff_speed_cache = 0;
int s_ff_speed_set = 0;

int fast_forward_multiplier() {
  if (!s_ff_speed_set) {
    s_ff_speed_set = 1;
    s_ff_speed_cache = host_fast_forward_multiplier_parse(psx_env_get("PSX_FAST_FORWARD_SPEED"));
  }
  return s_ff_speed_cache;
}

// Returns 1 when the frame is skipped (no present), sets *paced when it waited.
int fast_forward(int *paced) {
  const bool focus = !sdl_window || (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS);
  const bool key = focus && host_keymap_down(HK_TURBO, SDL_GetKeyboardState(nullptr), SDL_GetModState());
  // The debug server's turbo switch holds fast-forward as the key would, focus or not: the
  // client driving it is another program.
  if (!key && !debug_server_turbo_enabled()) {
    s_turbo_was_down = 0;
    s_turbo_skip = 0;
    return 0;
  }
  const int mult = fast_forward_multiplier();
  if (!s_turbo_was_down) {
    char msg[64];
    if (mult < 0) {
      std::snprintf(msg, sizeof msg, "Fast forward: max");
    } else {
      std::snprintf(msg, sizeof msg, "Fast forward: %dx", mult);
    }
    host_osd_push(msg, 900);
  }
  s_turbo_was_down = 1;
  if (mult > 1 && g_frame_period_ms > 0.0) {
    paced_wait(host_frame_pacing_period_ms() / mult);
  }
  *paced = 1;
  s_turbo_skip = (s_turbo_skip + 1) % host_fast_forward_present_period(mult);
  return s_turbo_skip != 0;
}

// The frame counter advances once per host frame. While the debug server runs, its frame
// record advances it (the record is stamped with the frame it closes); the record declines
// when it has nothing to record into, and the frame still counts.
void advance_frame_counter() {
  int listening = 0;
  debug_server_get_status(&listening, nullptr, nullptr);
  if (listening) {
    const uint64_t before = s_frame_count;
    debug_server_record_frame();
    if (s_frame_count != before) {
      debug_server_check_watchpoints();
      return;
    }
  }
  s_frame_count += 1;
}

void offline_pacing() {
  present_track_video_standard();
  if (g_frame_period_ms > 0.0) paced_wait(host_frame_pacing_period_ms());
}

bool blender_owns_cadence() { return g_frame_interpolation && g_gl_active && gl_renderer_interpolation_owns_cadence(); }

int s_turbo_present_phase = 0;
// What the post-load probe reports of the frame just run.
int s_frame_turbo = 0;
int s_frame_reached_present = 0;
int s_fmv_present_phase = 0;
// Turbo and FMV-skip frames present once in this many.
constexpr int LOAD_PRESENT_STRIDE = 30;

// Turbo frames: counted, paced at the wall multiplier when one is set, and presented once in
// 30. Returns 1 when the frame is not presented.
int turbo_frame(int *paced) {
  g_turbo_loads_frames++;
  if (g_turbo_load_wall_multiplier > 1 && g_frame_period_ms > 0.0) {
    paced_wait(host_frame_pacing_period_ms() / g_turbo_load_wall_multiplier);
    *paced = 1;
  }
  s_turbo_present_phase = (s_turbo_present_phase + 1) % LOAD_PRESENT_STRIDE;
  return s_turbo_present_phase != 0;
}

int fmv_skip_frame() {
  s_fmv_present_phase = (s_fmv_present_phase + 1) % LOAD_PRESENT_STRIDE;
  return s_fmv_present_phase != 0;
}

}  // namespace

namespace {

// The memory cards' messages for the player (a save that could not be written, a write-protected
// card) come from the card writer thread; the screen belongs to this thread.
void show_device_notices() {
  std::string text;
  while (memcard_take_notice(&text)) host_osd_push(text.c_str(), 6000);
  // The ends of the saves written off the frame, and the word that a folder is slow to answer.
  psx_write_worker_deliver();
}

}  // namespace

HostFrameResult sdl_vblank_present_body() {
  psx_scheduler_top_level_resume_clear();
  advance_frame_counter();
  runtime_perf_frame_begin();
  runtime_perf_diag_tick();
  stack_profile_on_frame(s_frame_count);
  // Debug requests are served at least once a frame, whatever the guest is doing between
  // vblanks.
  debug_server_poll();
  host_fps_readout_tick(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count()));
  overlay_autocapture_tick();
  show_device_notices();
  if (const CodeProvider *provider = code_provider_active(); provider && provider->poll_main) provider->poll_main();

  if (!g_headless && host_frame_pump_events()) return {0, 0, -1};
  if (!g_headless) psx_rewind_note_frame();

  const int netplay = psx_netplay_active() ? 1 : 0;
  if (netplay) {
    psx_netplay_finish_frame();
  } else {
    if (g_offline_pad_count > 2 && fntrace_is_game_started() && !sio_get_multitap()) sio_set_multitap(1);
    pad_debug_overrides_latch();
    // A replaying self-check puts the recorded input on the pads instead of live input.
    if (!psx_selfcheck_replay_input()) {
      if (g_headless) {
        sio_set_pad_state_slot(0, 0xFFFF);
        sio_set_pad_state_slot(1, 0xFFFF);
        pad_debug_overrides_apply();
      } else {
        sample_pad_into_sio();
      }
    }
    psx_selfcheck_finish_frame(g_offline_pad_count > 2 && !sio_get_multitap());
  }
  if (!g_headless) host_forward_rumble();

  latency_ring_frame_begin();
  const int resim = psx_netplay_is_resimulating();
  // A re-simulated frame goes over ground already run: the drive keeps the timing it had there.
  if (!resim && !psx_selfcheck_resim_active()) cdrom_savestate_boost_vblank();
  const HostLoadFrame load = host_load_turbo_step(netplay, resim);
  s_frame_turbo = load.turbo ? 1 : 0;
  // Re-simulated frames were heard when they first ran.
  if (!resim && !psx_selfcheck_resim_active()) host_load_audio_handoff(load, s_frame_count);

  if (g_headless) return {netplay, 1, -1};

  int paced = 0;
  if (fast_forward(&paced)) return {netplay, 1, -1};
  if (load.turbo && turbo_frame(&paced)) return {netplay, 1, -1};
  if (load.fmv_skip && fmv_skip_frame()) return {netplay, 1, -1};

  // The self-check's re-simulated frames are not the player's: they run unpaced. With OpenGL
  // frame blending the blended presents already waited out the frame on their schedule.
  if (!netplay && !psx_selfcheck_resim_active()) {
    if (paced || blender_owns_cadence()) {
      present_track_video_standard();
    } else {
      offline_pacing();
    }
    if (g_low_latency_input && !psx_selfcheck_input_locked()) {
      // Input read after the wait is one frame fresher, and the frame's input time moves with it.
      SDL_GameControllerUpdate();
      SDL_PumpEvents();
      sample_pad_into_sio();
      latency_ring_restamp_input();
    }
  }

  host_frame_adaptive_display_aspect();
  if (gpu_depth24_present_hold_tick()) return {netplay, 0, -1};
  if (!g_ws_engaged && fntrace_is_game_started()) {
    g_ws_engaged = 1;
    g_ws_projection_mode = -1;
  }
  refresh_widescreen_projection();
  s_frame_reached_present = 1;
  host_present_frame();
  psx_selfcheck_flush_load();
  return {netplay, 0, -1};
}

void sdl_vblank_present() {
  mod_run_frame_hooks();
  s_frame_turbo = 0;
  s_frame_reached_present = 0;
  const HostFrameResult r = sdl_vblank_present_body();
  runtime_perf_frame_end();
  post_load_probe_on_vblank(s_frame_turbo, s_frame_reached_present);
  if (!r.netplay_active) return;
  if (!psx_return_to_lobby_requested() && psx_netplay_active()) psx_netplay_rb_flush_resume();
  if (r.skip_wrapper_pacing || psx_return_to_lobby_requested() || psx_netplay_is_resimulating()) return;
  if (!gpu_display_is_depth24() && psx_netplay_catchup_budget() > 0) {
    psx_netplay_catchup_consume_frame();
    return;
  }
  offline_pacing();
}
