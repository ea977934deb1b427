// The SDL audio device wrapper.
#include "host/audio/sdl_audio_stream.h"

#include <SDL.h>

#include <atomic>
#include <cstring>

// Keeps one SDL output device for the whole process and fills it either from a handler or from
// SDL's own queue. Open stores the handler, and SDL's audio thread then calls wrapper_feed, which
// counts the request and passes it on; without a handler, sound arrives through the queue call.
// The device starts paused, so resume must follow open, and close must come before another open.
static SDL_AudioDeviceID s_dev = 0;
static void (*s_feed)(void *, uint8_t *, int) = nullptr;
static void *s_feed_user = nullptr;
// Times the device has asked for sound: a device that stops asking has gone, whatever SDL says.
static std::atomic<uint64_t> s_feed_calls{0};

static void SDLCALL wrapper_feed(void *, Uint8 *stream, int len) {
  // Counted on SDL's audio thread; relaxed order is enough, since no other data depends on the
  // count.
  s_feed_calls.fetch_add(1, std::memory_order_relaxed);
  if (s_feed) {
    s_feed(s_feed_user, stream, len);
  } else {
    std::memset(stream, 0, size_t(len));
  }
}

uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec *spec, PsxSdlAudioSpec *obtained) {
  if (!spec || s_dev) return 0;
  // Set before the device opens, so a callback can't run ahead of its handler; a failed open
  // clears both again.
  s_feed = spec->feed;
  s_feed_user = spec->user;
  SDL_AudioSpec want{};
  want.freq = spec->rate;
  want.format = SDL_AudioFormat(spec->format);
  want.channels = spec->channels;
  want.samples = spec->frames ? spec->frames : 1024;
  want.callback = spec->feed ? wrapper_feed : nullptr;
  SDL_AudioSpec have{};
  // No changes allowed: SDL converts, so the caller gets exactly what it asked for.
  s_dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!s_dev) {
    s_feed = nullptr;
    s_feed_user = nullptr;
    return 0;
  }
  if (obtained) {
    std::memset(obtained, 0, sizeof *obtained);
    obtained->rate = spec->rate;
    obtained->format = spec->format;
    obtained->channels = spec->channels;
    obtained->frames = spec->frames;
  }
  return s_dev;
}

int psx_sdl_audio_resume(uint32_t) {
  if (!s_dev) return -1;
  SDL_PauseAudioDevice(s_dev, 0);
  return 0;
}

void psx_sdl_audio_close(uint32_t) {
  // Closing first ends SDL's callbacks, so the handler isn't cleared while one is using it.
  if (s_dev) SDL_CloseAudioDevice(s_dev);
  s_dev = 0;
  s_feed = nullptr;
  s_feed_user = nullptr;
}

void psx_sdl_audio_clear(uint32_t) {
  if (s_dev) SDL_ClearQueuedAudio(s_dev);
}

uint32_t psx_sdl_audio_queued_size(uint32_t) { return s_dev ? SDL_GetQueuedAudioSize(s_dev) : 0; }

int psx_sdl_audio_queue(uint32_t, const void *bytes, uint32_t length) {
  if (!s_dev) return -1;
  // SDL refuses queued bytes on a device opened with a callback, which gives -1 here.
  return SDL_QueueAudio(s_dev, bytes, length) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
  if (s_dev) SDL_LockAudioDevice(s_dev);
}
void psx_sdl_audio_unlock(uint32_t) {
  if (s_dev) SDL_UnlockAudioDevice(s_dev);
}

uint64_t psx_sdl_audio_feed_calls() { return s_feed_calls.load(std::memory_order_relaxed); }

int psx_sdl_audio_stopped(uint32_t) { return s_dev && SDL_GetAudioDeviceStatus(s_dev) == SDL_AUDIO_STOPPED ? 1 : 0; }
