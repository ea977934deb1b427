// Netplay presentation and the admit barrier.
#include "host/netplay/netplay_present.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/fatal.h"
#include "core/scheduler.h"
#include "gpu/renderer_ops.h"
#include "host/frame/frame_events.h"
#include "host/frame/host_globals.h"
#include "host/netplay/netplay_config.h"
#include "host/netplay/netplay_hooks.h"
#include "host/frame/pacer.h"
#include "host/input/pad_sampling.h"
#include "host/present/present.h"
#include "host/startup/shutdown.h"
#include "host/startup/startup_cmdline.h"
#include "host/startup/startup_neighbours.h"

// Zero means no present has been noted yet, so the first one only sets the starting point and
// records no gap.
u32 s_present_last_ms = 0;
u32 s_present_gaps_ms[NETPLAY_PRESENT_GAPS_MAX];
int s_present_gaps_n = 0;
int g_netplay_from_lobby = 0;
// Set once a netplay render path is in place. Later calls to psx_frontend_netplay_force_sw_gpu
// then only reapply the scale, provided the path's resources still exist.
int g_netplay_sw_gpu_locked = 0;
int g_netplay_gl_present = 0;
int g_netplay_sim_native_scale = 0;

// Limits of one admit wait.
constexpr u32 kStateBarrierLimitMs = 90000;
// Counted from entry to the barrier, and applied only while the session is not yet running.
constexpr u32 kLinkLimitMs = 90000;
// Counted from the first pass that sees the session running, so time spent linking does not use it
// up.
constexpr u32 kAdmitLimitMs = 20000;
constexpr u32 kProgressEveryMs = 2000;
// The desync branch skips the receive wait at the bottom of the loop, so this sleep keeps it from
// spinning at full speed.
constexpr u32 kDesyncSleepMs = 16;

// The environment is read on the first call and the answer kept, so changing the variable later
// has no effect. -1 marks "not read yet".
static int timing_on() {
  static int on = -1;
  if (on < 0) on = env_on("PSX_NETPLAY_TIMING") ? 1 : 0;
  return on;
}

// These are in SDL performance-counter ticks, not milliseconds. An end stamp of 0 means no timed
// wait has finished yet.
static u64 s_np_guest_ticks = 0, s_np_admit_ticks = 0, s_np_last_admit_end = 0;
static u32 s_np_timing_frames = 0;
static u32 s_hold_last_ms = 0;

// Presents at 1000 and 1016 store a gap of 16. Once the array is full, or if the clock has gone
// backwards, no gap is stored, but the last time still moves on. A time of 0 is kept as 1 because
// 0 means "none yet".
void netplay_note_present_at(u32 now_ms) {
  if (s_present_last_ms != 0 && now_ms >= s_present_last_ms && s_present_gaps_n < NETPLAY_PRESENT_GAPS_MAX)
    s_present_gaps_ms[s_present_gaps_n++] = now_ms - s_present_last_ms;
  s_present_last_ms = now_ms ? now_ms : 1;
}

void netplay_note_present() {
  if (!psx_netplay_active() || !timing_on()) return;
  netplay_note_present_at(SDL_GetTicks());
}

// A period of 16.67 rounds to 17, 4 is raised to 8 and 50 is cut to 33. The negated comparison
// also catches NaN, which gives 33 along with values that round below zero.
int netplay_hold_spacing_ms(double frame_period_ms) {
  const double r = std::floor(frame_period_ms + 0.5);
  if (!(r >= 0.0) || r > 33.0) return 33;
  return r < 8.0 ? 8 : static_cast<int>(r);
}

// Redraws the last frame at a limited rate, by OpenGL or by the software path; with Vulkan active
// it draws nothing. The hold time moves only after a redraw, so a failed attempt is retried on the
// next call without waiting out the spacing.
void netplay_hold_last_present_tick() {
  const u32 now = SDL_GetTicks();
  const u32 spacing = static_cast<u32>(netplay_hold_spacing_ms(g_frame_period_ms));
  const bool too_soon = s_hold_last_ms != 0 && now >= s_hold_last_ms && now - s_hold_last_ms < spacing;
  if (g_gl_active) {
    // Done before the spacing check, so interpolation is suspended even on a call that draws
    // nothing.
    startup_gl_set_interpolation_suspended(1);
    if (too_soon) return;
    if (startup_gl_present_hold_last()) {
      netplay_note_present();
      s_hold_last_ms = now;
    }
    return;
  }
  if (too_soon || g_vk_active) return;
  if (!sdl_renderer || !sdl_texture || !startup_sw_hold_valid()) return;
  startup_sw_hold_draw();
  netplay_note_present();
  s_hold_last_ms = now;
}

// The tests run in order and the first match names the stall: a load wait of 90001 ms with no
// running session is a load stall, not a link stall. Each limit must be exceeded, so exactly 90000
// ms still waits.
NetplayBarrierLimit netplay_barrier_limit(bool in_load_barrier, bool running, u32 since_start_ms,
                                          u32 since_running_ms) {
  if (in_load_barrier && since_start_ms > kStateBarrierLimitMs) return NETPLAY_LOAD_STALL;
  if (!running && since_start_ms > kLinkLimitMs) return NETPLAY_LINK_STALL;
  if (running && since_running_ms > kAdmitLimitMs) return NETPLAY_ADMIT_STALL;
  return NETPLAY_BARRIER_WAIT;
}

// Ends the session: back to the lobby for a lobby game, else the orderly end of the process.
static void end_session(const char *origin) {
  // The origin is recorded first, before any shutdown step runs.
  psx_crash_trace_set_exit_origin(origin);
  if (g_netplay_vsync_forced_off) {
    g_netplay_vsync_forced_off = 0;
    apply_present_cadence();
  }
  psx_netplay_shutdown();
  if (g_netplay_from_lobby) {
    std::printf("vantrel: netplay ended (%s) \xe2\x80\x94 returning to lobby\n", origin);
    // This only files a request and then returns, so callers must leave the barrier themselves
    // straight afterwards.
    psx_request_return_to_lobby();
    return;
  }
  shutdown_and_exit(0);
}

static void stall_line(const char *what, int text_size) {
  char stall[96];
  u64 tick = 0;
  int lead = 0;
  psx_netplay_admit_wait_info(stall, text_size, &tick, &lead);
  std::fprintf(stderr, "vantrel: netplay %s sim=%u stall=%s lead=%d \xe2\x80\x94 returning to lobby\n", what,
               static_cast<u32>(tick), stall[0] ? stall : "?", lead);
}

// Starts from a neutral pad: active-low buttons all released and the sticks centred at 0x80. That
// pad stands when running headless or when capture fails. A negative player selects the local
// slot, and only that route normalises the sample.
static void stage_local_sample(int player) {
  PsxNetPad pad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
  if (!g_headless) {
    if (player < 0) {
      const int slot = psx_netplay_local_slot();
      if (!capture_pad_slot_exclusive(slot < 0 ? 0 : slot, &pad, 0)) pad = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
      psx_netplay_normalize_pad(&pad);
    } else if (!capture_pad_slot_exclusive(player, &pad, player)) {
      pad = PsxNetPad{0xFFFF, 0x80, 0x80, 0x80, 0x80, 1, 1};
    }
  }
  // Buttons are active-low, so a clear 0x0008 bit is logged as 1, meaning pressed.
  if (psx_start_bisect_enabled())
    psx_start_bisect_log("cap", static_cast<u32>(psx_netplay_sim_tick()), -1, (pad.buttons & 0x0008u) ? 0 : 1, -1, -1,
                         0, psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
  psx_netplay_stage_local();
}

// Loops until the frame is admitted, the session ends or a return to the lobby is requested. All
// three can return to the caller, so a return alone does not prove admission.
void netplay_barrier_admit(int player) {
  if (!g_headless) {
    SDL_PumpEvents();
    // Drops a quit event queued before the wait, so only one that arrives during the wait reaches
    // the SDL_QUIT test below.
    SDL_FlushEvent(SDL_QUIT);
  }
  const u32 start = SDL_GetTicks();
  const u64 entry = timing_on() ? SDL_GetPerformanceCounter() : 0;
  // The time from the end of the last admitted wait to this entry counts as guest time. The first
  // wait has no earlier end stamp and is left out.
  if (timing_on() && s_np_last_admit_end != 0) {
    s_np_guest_ticks += entry - s_np_last_admit_end;
    ++s_np_timing_frames;
  }
  // Zero until a pass sees the session running. It is then set once and starts the admit limit.
  u32 running_since = 0;
  u32 last_progress = start;
  bool desync_noted = false;
  for (bool first = true;; first = false) {
    const u32 now = SDL_GetTicks();
    const bool running = psx_netplay_is_running() != 0;
    psx_netplay_pump();
    if (first) psx_netplay_touch_peer_liveness();
    const bool in_load = psx_netplay_in_load_barrier() != 0;
    if (running && !in_load) (void)psx_netplay_running_liveness_timeout_ms();
    if (running && running_since == 0) running_since = now ? now : 1;
    // Disconnect and load failure are tested before the time limits, so the session ends with its
    // specific cause and not as a stall.
    if (psx_netplay_peer_disconnected()) return end_session("netplay_peer_disconnect");
    if (psx_netplay_consume_load_apply_failed()) return end_session("netplay_load_failed");

    const NetplayBarrierLimit limit =
        netplay_barrier_limit(in_load, running, now - start, running_since ? now - running_since : 0);
    if (limit == NETPLAY_LOAD_STALL) {
      stall_line("state barrier timeout", 96);
      return end_session("netplay_load_stall");
    }
    if (limit == NETPLAY_LINK_STALL) {
      stall_line("link stall timeout", 64);
      return end_session("netplay_link_stall");
    }
    if (limit == NETPLAY_ADMIT_STALL) {
      stall_line("admit stall timeout", 64);
      return end_session("netplay_admit_stall");
    }
    // With a start at 5000 the first line comes on the first pass at or after 7000, and the next
    // at least 2000 ms after that.
    if (now - last_progress >= kProgressEveryMs) {
      char stall[96];
      u64 tick = 0;
      int lead = 0;
      psx_netplay_admit_wait_info(stall, sizeof stall, &tick, &lead);
      std::fprintf(stderr, "vantrel: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n",
                   static_cast<u32>(tick), stall[0] ? stall : "?", lead,
                   static_cast<unsigned long long>(now - start), running ? "" : ", linking");
      last_progress = now;
    }
    psx_lobby_pump();

    u64 tick = 0;
    u32 local = 0, remote = 0;
    // While a desync is reported the pass goes back to the top without polling for admission. The
    // disconnect check and the time limits still run, so this state cannot last for ever. The
    // message is printed once per wait.
    if (psx_netplay_input_desync(&tick, &local, &remote)) {
      if (!desync_noted) {
        std::printf("vantrel: netplay INPUT desync tick=%u local=%08x remote=%08x \xe2\x80\x94 stalled\n",
                    static_cast<u32>(tick), local, remote);
        std::fflush(stdout);
        desync_noted = true;
      }
      SDL_Delay(kDesyncSleepMs);
      continue;
    }
    // Sampling comes before the admission poll, so the poll in this same pass runs with the local
    // input already staged.
    if (psx_netplay_needs_local_sample() || (psx_netplay_rb_tip_holding() && !psx_start_bisect_no_tiphold_capture()))
      stage_local_sample(player);
    if (psx_netplay_poll_admit()) {
      if (timing_on()) {
        s_np_last_admit_end = SDL_GetPerformanceCounter();
        s_np_admit_ticks += s_np_last_admit_end - entry;
      }
      return;
    }
    psx_netplay_rb_flush_resume();
    if (!g_headless) {
      SDL_Event ev;
      // The loop empties the SDL queue, so events other than the ones tested here are discarded
      // during the wait. Key 27 is Escape.
      while (SDL_PollEvent(&ev)) {
        if (ev.type == SDL_QUIT) return end_session("sdl_window_close");
        if (ev.type == SDL_KEYDOWN && ev.key.keysym.sym == 27) return end_session("netplay_barrier_escape");
        if (ev.type == SDL_CONTROLLERDEVICEADDED || ev.type == SDL_CONTROLLERDEVICEREMOVED) refresh_player_devices();
      }
      if (!psx_start_bisect_no_gc_update_in_admit()) SDL_GameControllerUpdate();
    }
    if (psx_return_to_lobby_requested()) return;
    // The held frame is redrawn only in these rollback states; an ordinary wait leaves the window
    // as it is.
    if (psx_netplay_rb_tip_holding() || psx_netplay_rb_media_kf_busy() ||
        (psx_netplay_rb_fmv_media_active() && psx_netplay_rb_active() && !psx_netplay_rb_is_resimulating()))
      netplay_hold_last_present_tick();
    psx_netplay_wait_recv();
    // Beats once on each pass that gets this far, so a long wait for peers still shows progress to
    // the watchdog.
    starvation_watchdog_heartbeat();
  }
}

extern "C" void psx_frontend_netplay_force_sw_gpu() {
  // Clamps the user's scale to 1..4: 0 becomes 1 and 8 becomes 4.
  const int user_scale = g_video_scale < 1 ? 1 : (g_video_scale > 4 ? 4 : g_video_scale);
  // When the lock is already set, a usable path needs only its scale reapplied. If none of the
  // three cases fits, for example when the SDL texture is gone, control falls through to the full
  // setup.
  if (g_netplay_sw_gpu_locked && !g_vk_active) {
    if (g_gl_active && g_netplay_gl_present && g_gl_fbo_present) {
      gr_set_backend(1);
      gr_set_scale(user_scale);
      return;
    }
    if (g_gl_active && !g_gl_fbo_present) {
      gr_set_scale(1);
      g_netplay_sim_native_scale = 1;
      return;
    }
    if (!g_gl_active && sdl_renderer && sdl_texture && sdl_pixel_buf) {
      gr_set_scale(1);
      g_netplay_sim_native_scale = 1;
      return;
    }
  }
  // The CPU copy is synchronised before any backend changes; for Vulkan, that also means before
  // its renderer is shut down.
  if (g_gl_active) startup_gl_sync_cpu();
  if (g_vk_active) {
    startup_vk_sync_cpu();
    startup_vk_renderer_shutdown();
    g_vk_active = 0;
    g_netplay_gl_present = 0;
  }
  if (g_gl_active) {
    gr_set_backend(1);
    startup_gl_set_cpu_auth_dual(1);
    gr_set_scale(user_scale);
    g_gl_fbo_present = 1;
    g_netplay_gl_present = 1;
    g_netplay_sim_native_scale = 1;
    startup_gl_restage_vram_after_savestate();
    startup_gl_invalidate_present();
    g_netplay_sw_gpu_locked = 1;
    startup_latency_set_backend("opengl");
    std::fprintf(stderr,
                 "vantrel: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n", user_scale);
  } else {
    g_gl_fbo_present = 0;
    startup_gl_set_cpu_auth_dual(0);
    gr_set_backend(0);
    gr_set_scale(1);
    g_netplay_sim_native_scale = 1;
    g_netplay_gl_present = 0;
    if (!ensure_sw_sdl_present()) {
      // The lock stays clear after a failure, so the next call goes through the full setup again.
      g_netplay_sw_gpu_locked = 0;
      std::fprintf(stderr, "vantrel: netplay SW GPU forced but present path failed (expect black/empty window \xe2\x80\x94 "
                           "will retry)\n");
    } else {
      g_netplay_sw_gpu_locked = 1;
      startup_latency_set_backend("software");
      std::fprintf(stderr, "vantrel: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
    }
  }
  std::fflush(stderr);
}
