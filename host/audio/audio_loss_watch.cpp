// The audio output's loss watch: notices the output gone and opens it again on a thread of its own.
#include "host/audio/audio_loss_watch.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "host/present/osd.h"

// A sound server that restarts takes the device with it, and SDL never gives it back: the output
// is noticed lost (the device-removed event, a device SDL has stopped, or one that stopped asking
// for sound) and a thread of its own opens the default output again, once a second, until one
// opens. Closing a device that a hung server holds can take as long as the server hangs, and
// opening one waits for the server: the game never waits for either. The thread owns the SDL
// device, the wrapper's state and the ring while the output is lost; it hands them back through
// `s_reopened`.
constexpr int AUDIO_REOPEN_INTERVAL_MS = 1000;
// A device that has not asked for sound for this long, while the game ran, is gone: it asks every
// 23 ms or so.
constexpr uint64_t AUDIO_QUIET_LIMIT_MS = 2500;
constexpr int AUDIO_OUTPUT_MESSAGE_MS = 8000;

static PsxSdlAudioSpec s_open_spec{};
// Null until the watch starts: an output that never opened has nothing to lose.
static AudioLossWatchOutput s_output{};
static bool s_output_lost = false;
static bool s_removed_seen = false;
static std::thread s_reopener;
static std::atomic<bool> s_reopen_stop{false};
static std::atomic<bool> s_reopen_done{false};
static std::atomic<uint32_t> s_reopened{0};
// The ring's counts when the output was lost: they go on being reported, so that the counts
// never seem to fall back while the thread has the ring.
static RabStats s_lost_stats{};
static uint64_t s_seen_feed_calls = 0;
static uint64_t s_quiet_ms = 0;
static uint64_t s_last_watch_ms = 0;

static void reopen_output(uint32_t lost_device) {
  psx_sdl_audio_close(lost_device);
  // The new device starts as the first did: silent until the ring has primed again.
  s_output.restart_ring();
  while (!s_reopen_stop.load(std::memory_order_acquire)) {
    PsxSdlAudioSpec have{};
    const uint32_t device = psx_sdl_audio_open(&s_open_spec, &have);
    if (device) {
      psx_sdl_audio_resume(device);
      s_reopened.store(device, std::memory_order_release);
      break;
    }
    for (int waited = 0; waited < AUDIO_REOPEN_INTERVAL_MS && !s_reopen_stop.load(std::memory_order_acquire);
         waited += 50)
      SDL_Delay(50);
  }
  s_reopen_done.store(true, std::memory_order_release);
}

static void restart_quiet_watch() {
  s_seen_feed_calls = psx_sdl_audio_feed_calls();
  s_quiet_ms = 0;
  s_last_watch_ms = SDL_GetTicks64();
}

// Whether the device has stopped asking for sound. Only time the game itself ran counts: a
// stopped process, or a long stall of the emulation thread, says nothing about the device.
static bool output_quiet() {
  const uint64_t now = SDL_GetTicks64();
  const uint64_t calls = psx_sdl_audio_feed_calls();
  const uint64_t since = now - s_last_watch_ms;
  s_last_watch_ms = now;
  if (calls != s_seen_feed_calls) {
    s_seen_feed_calls = calls;
    s_quiet_ms = 0;
    return false;
  }
  s_quiet_ms += since < 100 ? since : 100;
  return s_quiet_ms >= AUDIO_QUIET_LIMIT_MS;
}

static void lose_output(const char *why) {
  std::fprintf(stderr, "vantrel: sound is off: the audio output was lost (%s); it is opened again when it comes back\n",
               why);
  std::fflush(stderr);
  host_osd_push("Sound is off: audio output lost", AUDIO_OUTPUT_MESSAGE_MS);
  const uint32_t lost = s_output.device();
  s_output.ring_stats(&s_lost_stats);
  s_output.set_device(0);
  s_output_lost = true;
  s_reopen_stop.store(false, std::memory_order_relaxed);
  s_reopen_done.store(false, std::memory_order_relaxed);
  s_reopened.store(0, std::memory_order_relaxed);
  try {
    s_reopener = std::thread(reopen_output, lost);
  } catch (const std::system_error &) {
    // No thread to be had: the sound stays off for the rest of the run.
  }
}

static bool adopt_reopened_output() {
  const uint32_t device = s_reopened.load(std::memory_order_acquire);
  if (!device) return false;
  s_reopener.join();
  // The lost device's removal may still be queued; the new one may carry the same id.
  SDL_FlushEvent(SDL_AUDIODEVICEREMOVED);
  s_removed_seen = false;
  s_output_lost = false;
  s_output.set_device(device);
  restart_quiet_watch();
  std::fprintf(stderr, "vantrel: sound is back on\n");
  std::fflush(stderr);
  host_osd_push("Sound is back on", AUDIO_OUTPUT_MESSAGE_MS);
  return true;
}

void audio_loss_watch_device_removed() {
  if (!s_output_lost) s_removed_seen = true;
}

bool audio_loss_watch_frame() {
  if (s_output_lost) return adopt_reopened_output();
  const uint32_t device = s_output.device ? s_output.device() : 0;
  if (!device) return false;
  const char *why = nullptr;
  if (s_removed_seen) {
    why = "the device was removed";
  } else if (psx_sdl_audio_stopped(device)) {
    why = "the device stopped";
  } else if (s_open_spec.feed && output_quiet()) {
    why = "the device stopped asking for sound";
  }
  if (why) lose_output(why);
  return false;
}

void audio_loss_watch_start(const PsxSdlAudioSpec &spec, const AudioLossWatchOutput &output) {
  s_open_spec = spec;
  s_output = output;
  restart_quiet_watch();
}

bool audio_output_lost(RabStats *held) {
  if (s_output_lost && held) *held = s_lost_stats;
  return s_output_lost;
}

// The thread is given a moment to stop.
bool audio_loss_watch_stop() {
  if (!s_reopener.joinable()) return true;
  s_reopen_stop.store(true, std::memory_order_release);
  for (int waited = 0; waited < 2000 && !s_reopen_done.load(std::memory_order_acquire); waited += 10) SDL_Delay(10);
  if (!s_reopen_done.load(std::memory_order_acquire)) {
    s_reopener.detach();
    return false;
  }
  s_reopener.join();
  s_output.set_device(s_reopened.exchange(0));
  s_output_lost = false;
  return true;
}
