#pragma once
// Host audio output: a thin wrapper over one SDL audio device, the SPU pump that turns elapsed
// guest time into frames, the per-frame audio update (mute and turbo sink) and the statistics.
#include <cstdint>

#include "host/audio/ring_audio.h"

struct PsxSdlAudioSpec {
  int32_t rate;
  uint32_t format;  // SDL audio format code; the host uses 0x8010 (signed 16-bit little-endian)
  uint8_t channels;
  uint16_t frames;  // frames per callback (echoed back only)
  int32_t has_callback;
  void (*feed)(void *user, uint8_t *bytes, int length);
  void *user;
};

// One 44,100 Hz output frame in guest cycles (33,868,800 / 44,100).
constexpr uint64_t HOST_AUDIO_CYCLES_PER_FRAME = 768;
constexpr int HOST_AUDIO_MAX_FRAMES = 2048;
// 40 ms at 44.1 kHz: the mute tail and the fade-in.
constexpr int HOST_AUDIO_FADE_FRAMES = 1764;

uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec *spec, PsxSdlAudioSpec *obtained);
int psx_sdl_audio_resume(uint32_t device);
void psx_sdl_audio_close(uint32_t device);
void psx_sdl_audio_clear(uint32_t device);
uint32_t psx_sdl_audio_queued_size(uint32_t device);
int psx_sdl_audio_queue(uint32_t device, const void *bytes, uint32_t length);
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);
// Times the device has asked for sound: a device that stops asking has gone, whatever SDL says.
uint64_t psx_sdl_audio_feed_calls();
// 1 when SDL has stopped the device (its server is gone).
int psx_sdl_audio_stopped(uint32_t device);

extern uint32_t sdl_audio_device;
extern RabState s_drc;
extern uint8_t s_drc_ready;
extern int32_t g_audio_cycle_resync;
extern int32_t g_audio_unmute_resync;
extern int32_t sdl_audio_fadein_left;
extern int32_t s_audio_gate;
extern uint64_t g_legacy_underruns;
extern int g_turbo_audio_sink_enabled;  // owned by the start-up settings
extern int32_t g_turbo_audio_sink_active;
extern uint64_t g_turbo_audio_sink_frames;
extern int32_t g_audio_host_rate;

bool audio_legacy_mode();
void sdl_drc_callback(void *user, uint8_t *bytes, int length);
// Renders the SPU output due since the previous pump and hands it on; returns the frames
// rendered.
int sdl_audio_pump(bool sink);
void sdl_audio_pump_midframe();
// The host frame's audio update with this frame's mute and sink requests.
void host_audio_update(int mute_request, int sink_request, uint64_t frame);
int psx_audio_out_stats(double *fill_ms, double *target_ms, uint64_t *underruns, uint64_t *overruns,
                        double *correction, int *legacy, int *host_rate);

// Start-up: initialises SDL audio and opens the device at `rate` (not headless), builds the
// ring, resumes the device; in every case installs and runs the mid-frame pump once.
void host_audio_open(int rate, int headless);
// Shutdown: clears and closes the device, frees the ring.
void host_audio_shutdown();
// The host frame's event pump saw SDL remove this playback device.
void host_audio_device_removed(uint32_t device);
