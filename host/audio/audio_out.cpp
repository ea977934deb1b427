// SPU pump, per-frame audio update and the output's statistics.
#include "host/audio/audio_out.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "host/audio/alsa_messages.h"
#include "host/audio/audio_loss_watch.h"
#include "host/netplay/netplay_hooks.h"
#include "host/present/osd.h"
#include "state/selfcheck.h"

static uint32_t sdl_audio_device = 0;
static RabState s_drc;
static uint8_t s_drc_ready = 0;
int32_t g_audio_cycle_resync = 0;
int32_t g_audio_unmute_resync = 0;
int32_t sdl_audio_fadein_left = 0;
int32_t s_audio_gate = 0;
uint64_t g_legacy_underruns = 0;
int32_t g_turbo_audio_sink_active = 0;
uint64_t g_turbo_audio_sink_frames = 0;
int32_t g_audio_host_rate = 44100;

static int s_legacy_cache = -1;
bool audio_legacy_mode() { return psx_env_flag("VANTREL_AUDIO_LEGACY", &s_legacy_cache) != 0; }

// Runs on the SDL audio thread with the device lock held: no allocation, no system call. (The
// trace tap's lock is held by a debug dump for one short piece of its copy at most.)
void sdl_drc_callback(void *, uint8_t *bytes, int length) {
  if (!s_drc_ready) {
    std::memset(bytes, 0, size_t(length));
    return;
  }
  const int frames = length / 4;
  int16_t *out = reinterpret_cast<int16_t *>(bytes);
  rab_pull(&s_drc, out, frames);
  audio_trace_pcm(2, out, frames);
}

static int16_t sdl_audio_buf[HOST_AUDIO_MAX_FRAMES * 2];
static int s_had_audio = 0;
static uint64_t s_prev_ring_underruns = 0;
static int32_t s_muted = 0;
static int32_t s_hangover = 0;
static int32_t s_sink_was_active = 0;

// The ring's counts, read under the device's lock; false without a ring.
static bool ring_stats_locked(RabStats *stats) {
  if (!s_drc_ready) return false;
  psx_sdl_audio_lock(sdl_audio_device);
  *stats = s_drc.stats;
  psx_sdl_audio_unlock(sdl_audio_device);
  return true;
}

static uint64_t ring_underruns_locked() {
  psx_sdl_audio_lock(sdl_audio_device);
  const uint64_t u = s_drc.stats.underruns;
  psx_sdl_audio_unlock(sdl_audio_device);
  return u;
}

static double ring_fill_locked() {
  psx_sdl_audio_lock(sdl_audio_device);
  const double f = s_drc.stats.fill_ms;
  psx_sdl_audio_unlock(sdl_audio_device);
  return f;
}

// Scales frames by the host volume (and the fade-in), truncating toward zero.
static void apply_fade_and_volume(int16_t *buf, int n) {
  const int32_t left = sdl_audio_fadein_left;
  if (left > 0) {
    const int m = n < left ? n : left;
    for (int i = 0; i < m; ++i) {
      const double g = 1.0 - double(left - i) / HOST_AUDIO_FADE_FRAMES;
      buf[2 * i] = int16_t(double(buf[2 * i]) * g);
      buf[2 * i + 1] = int16_t(double(buf[2 * i + 1]) * g);
    }
    sdl_audio_fadein_left = left - m;
  }
  const int v = host_volume_get();
  if (v < 100) {
    for (int i = 0; i < 2 * n; ++i) buf[i] = int16_t(int32_t(buf[i]) * v / 100);
  }
}

int sdl_audio_pump(bool sink) {
  const bool legacy = audio_legacy_mode();
  const bool netplay = psx_netplay_active() != 0;
  // A self-check replay goes over frames whose sound was handed on when they first ran: the SPU
  // renders them again, as the recorded run did, but nobody hears them twice.
  bool discard = sink || !sdl_audio_device || psx_selfcheck_replay_input();
  uint32_t level = 0;
  if (!discard && legacy) {
    const uint32_t q = psx_sdl_audio_queued_size(sdl_audio_device);
    if (q == 0 && s_had_audio) {
      g_legacy_underruns += 1;
      audio_trace_event(AUDIO_EV_UNDERRUN, 1, 0);
    }
    if (q > 35280) {  // more than 200 ms queued: drop rather than grow the latency
      audio_trace_event(AUDIO_EV_PUMP_SKIP, q, 0);
      discard = true;
    }
    level = q;
  } else if (!discard) {
    if (!s_drc_ready) {
      discard = true;
    } else {
      const uint64_t u = ring_underruns_locked();
      if (g_audio_unmute_resync) {
        s_prev_ring_underruns = u;
        g_audio_unmute_resync = 0;
      } else if (u > s_prev_ring_underruns) {
        audio_trace_event(AUDIO_EV_UNDERRUN, uint32_t(u - s_prev_ring_underruns), 1);
        s_prev_ring_underruns = u;
      }
      level = uint32_t(ring_fill_locked());
    }
  }

  if (g_audio_cycle_resync) {
    // A load: the output position came back with the SPU, so the samples between the saved
    // run's last pump and this one are still rendered; only what the device holds of the old
    // timeline is dropped.
    g_audio_cycle_resync = 0;
    if (legacy && sdl_audio_device) {
      psx_sdl_audio_clear(sdl_audio_device);
    } else {
      g_audio_unmute_resync = 1;
    }
  }

  const uint64_t now = psx_cycle_count;
  uint64_t from = spu_output_cycle();
  // Nothing rendered yet, or a state without the position: the output starts at the clock.
  if (from == 0 || from > now) from = now;
  uint64_t frames = (now - from) / HOST_AUDIO_CYCLES_PER_FRAME;
  spu_set_output_cycle(from + frames * HOST_AUDIO_CYCLES_PER_FRAME);
  if (frames < 1) return 0;

  int n = 0;
  if (frames > uint64_t(HOST_AUDIO_MAX_FRAMES) && !netplay) {
    // After a long stall only the newest 2,048 frames are worth playing.
    audio_trace_event(AUDIO_EV_PUMP, HOST_AUDIO_MAX_FRAMES, level);
    spu_render(sdl_audio_buf, HOST_AUDIO_MAX_FRAMES);
    spu_set_output_cycle(now);
    n = HOST_AUDIO_MAX_FRAMES;
    if (sink) {
      g_turbo_audio_sink_frames += uint64_t(n);
      audio_trace_event(AUDIO_EV_TURBO_SINK, uint32_t(n), 0);
    }
  } else {
    audio_trace_event(AUDIO_EV_PUMP, uint32_t(frames), level);
    uint64_t left = frames;
    while (left > 0) {
      const int chunk = left > uint64_t(HOST_AUDIO_MAX_FRAMES) ? HOST_AUDIO_MAX_FRAMES : int(left);
      spu_render(sdl_audio_buf, chunk);
      if (sink) {
        g_turbo_audio_sink_frames += uint64_t(chunk);
        audio_trace_event(AUDIO_EV_TURBO_SINK, uint32_t(chunk), 0);
      }
      n = chunk;
      left -= uint64_t(chunk);
    }
  }
  const int rendered = frames > uint64_t(HOST_AUDIO_MAX_FRAMES) && !netplay ? HOST_AUDIO_MAX_FRAMES
                                                                           : int(frames);
  if (discard) return rendered;

  apply_fade_and_volume(sdl_audio_buf, n);
  if (legacy) {
    audio_trace_pcm(2, sdl_audio_buf, n);
    psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, uint32_t(n) * 4u);
    s_had_audio = 1;
  } else {
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, sdl_audio_buf, n);
    psx_sdl_audio_unlock(sdl_audio_device);
  }
  return rendered;
}

void sdl_audio_pump_midframe() {
  if (s_audio_gate == 1) return;
  sdl_audio_pump(s_audio_gate == 2);
}

// A 40 ms tail faded to silence, so that a mute never clicks.
static void push_mute_tail() {
  spu_render(sdl_audio_buf, HOST_AUDIO_FADE_FRAMES);
  const double g0 = (1.0 - double(sdl_audio_fadein_left) / HOST_AUDIO_FADE_FRAMES) *
                    double(host_volume_get()) / 100.0;
  for (int i = 0; i < HOST_AUDIO_FADE_FRAMES; ++i) {
    const double g = g0 * (1.0 - double(i) / HOST_AUDIO_FADE_FRAMES);
    sdl_audio_buf[2 * i] = int16_t(double(sdl_audio_buf[2 * i]) * g);
    sdl_audio_buf[2 * i + 1] = int16_t(double(sdl_audio_buf[2 * i + 1]) * g);
  }
  sdl_audio_fadein_left = 0;
  audio_trace_event(AUDIO_EV_MUTE, HOST_AUDIO_FADE_FRAMES, 0);
  if (!sdl_audio_device) return;
  if (audio_legacy_mode()) {
    audio_trace_pcm(2, sdl_audio_buf, HOST_AUDIO_FADE_FRAMES);
    psx_sdl_audio_queue(sdl_audio_device, sdl_audio_buf, HOST_AUDIO_FADE_FRAMES * 4u);
  } else if (s_drc_ready) {
    psx_sdl_audio_lock(sdl_audio_device);
    rab_push(&s_drc, sdl_audio_buf, HOST_AUDIO_FADE_FRAMES);
    psx_sdl_audio_unlock(sdl_audio_device);
  }
}

void host_audio_update(int mute_request, int sink_request, uint64_t frame) {
  audio_trace_note_frame(frame);
  if (audio_loss_watch_frame()) {
    // The output is back: it starts as a first one does, fading in, its underruns counted anew.
    s_had_audio = 0;
    g_audio_unmute_resync = 1;
    sdl_audio_fadein_left = HOST_AUDIO_FADE_FRAMES;
  }
  if (mute_request) {
    if (!s_muted) {
      push_mute_tail();
      s_muted = 1;
    }
    s_audio_gate = 1;
    s_hangover = 8;
    return;
  }
  if (s_muted) {
    if (s_hangover > 0) {
      s_hangover -= 1;
      return;
    }
    s_muted = 0;
    sdl_audio_fadein_left = HOST_AUDIO_FADE_FRAMES;
    audio_trace_event(AUDIO_EV_UNMUTE, HOST_AUDIO_FADE_FRAMES, 0);
    g_audio_unmute_resync = 1;
  }
  if (sink_request) {
    if (!s_sink_was_active) {
      s_sink_was_active = 1;
      audio_trace_event(AUDIO_EV_MUTE, 0, 2);
    }
    g_turbo_audio_sink_active = 1;
    s_audio_gate = 2;
    sdl_audio_pump(true);
    return;
  }
  g_turbo_audio_sink_active = 0;
  if (s_sink_was_active) {
    s_sink_was_active = 0;
    sdl_audio_fadein_left = HOST_AUDIO_FADE_FRAMES;
    audio_trace_event(AUDIO_EV_UNMUTE, HOST_AUDIO_FADE_FRAMES, 2);
    g_audio_unmute_resync = 1;
  }
  s_audio_gate = 0;
  sdl_audio_pump(false);
}

int psx_audio_out_stats(double *fill_ms, double *target_ms, uint64_t *underruns, uint64_t *overruns,
                        double *correction, int *legacy, int *host_rate) {
  const bool leg = audio_legacy_mode();
  if (legacy) *legacy = leg ? 1 : 0;
  if (host_rate) *host_rate = g_audio_host_rate;
  if (!leg && s_drc_ready) {
    // While the output is lost the counts hold what they were, and nothing is queued.
    RabStats st{};
    const bool lost = audio_output_lost(&st);
    if (!lost) ring_stats_locked(&st);
    if (fill_ms) *fill_ms = lost ? 0.0 : st.fill_ms;
    if (target_ms) *target_ms = s_drc.cfg.target_ms;
    if (underruns) *underruns = st.underruns;
    if (overruns) *overruns = st.overruns;
    if (correction) *correction = lost ? 0.0 : st.correction;
    return lost ? 0 : 1;
  }
  if (fill_ms)
    *fill_ms = sdl_audio_device ? double(psx_sdl_audio_queued_size(sdl_audio_device)) / 176400.0 * 1000.0 : 0.0;
  if (target_ms) *target_ms = 0.0;
  if (underruns) *underruns = g_legacy_underruns;
  if (overruns) *overruns = 0;
  if (correction) *correction = 0.0;
  return sdl_audio_device ? 1 : 0;
}

// What the loss watch may do to this output: it takes the device away when it is lost and hands
// the reopened one back, and empties the ring meanwhile, when no device pulls from it.
static void set_output_device(uint32_t device) { sdl_audio_device = device; }
static void restart_output_ring() {
  if (s_drc_ready) rab_restart(&s_drc);
}
static const AudioLossWatchOutput kWatchedOutput = {host_audio_device, set_output_device, ring_stats_locked,
                                                    restart_output_ring};

// The game runs silent without an audio device; the player is told once, with the reason: SDL's,
// and what the ALSA library said first (on a machine without a sound card, that there is none).
static void report_no_sound(const char *why) {
  const std::string alsa = alsa_messages_take_first();
  std::fprintf(stderr, "vantrel: sound is off: no audio device could be opened (%s%s%s)\n",
               why && *why ? why : "unknown reason", alsa.empty() ? "" : "; the ALSA library: ", alsa.c_str());
  std::fflush(stderr);
  host_osd_push("Sound is off: no audio device", 6000);
}

void host_audio_open(int rate, int headless) {
  audio_trace_init();
  if (!headless) alsa_messages_hold();
  const bool sdl_audio = !headless && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  if (!headless && !sdl_audio) report_no_sound(SDL_GetError());
  if (sdl_audio) {
    const bool legacy = audio_legacy_mode();
    PsxSdlAudioSpec want{};
    want.rate = rate > 0 ? rate : 44100;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.frames = 1024;
    if (!legacy) {
      want.has_callback = 1;
      want.feed = sdl_drc_callback;
    }
    PsxSdlAudioSpec have{};
    sdl_audio_device = psx_sdl_audio_open(&want, &have);
    if (sdl_audio_device) {
      if (!legacy) {
        RabConfig cfg;
        rab_config_defaults(&cfg);
        cfg.channels = 2;
        cfg.in_rate = 44100.0;
        cfg.out_rate = double(have.rate);
        // The ring exists before the device runs, so the audio thread never sees it half built.
        s_drc_ready = rab_init(&s_drc, &cfg) == 0 ? 1 : 0;
      }
      g_audio_host_rate = have.rate;
      audio_trace_set_tap_rate(2, have.rate);
      psx_sdl_audio_resume(sdl_audio_device);
      audio_loss_watch_start(want, kWatchedOutput);
    } else {
      report_no_sound(SDL_GetError());
    }
  }
  psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
  sdl_audio_pump_midframe();
}

void host_audio_shutdown() {
  if (!audio_loss_watch_stop()) return;
  if (sdl_audio_device) {
    psx_sdl_audio_clear(sdl_audio_device);
    psx_sdl_audio_close(sdl_audio_device);
    sdl_audio_device = 0;
  }
  if (s_drc_ready) {
    rab_free(&s_drc);
    s_drc_ready = 0;
  }
}

uint32_t host_audio_device() { return sdl_audio_device; }

RabState *host_audio_ring() { return s_drc_ready ? &s_drc : nullptr; }

void host_audio_device_removed(uint32_t device) {
  if (sdl_audio_device && device == sdl_audio_device) audio_loss_watch_device_removed();
}
