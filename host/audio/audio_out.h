#pragma once
// Host audio output: the SPU pump that turns elapsed guest time into frames, handed to the SDL
// audio device through the ring (or its queue), the per-frame audio update (mute and turbo sink)
// and the statistics.
#include <cstdint>

#include "host/audio/ring_audio.h"
#include "host/audio/sdl_audio_stream.h"

// One 44,100 Hz output frame in guest cycles (33,868,800 / 44,100).
constexpr uint64_t HOST_AUDIO_CYCLES_PER_FRAME = 768;
constexpr int HOST_AUDIO_MAX_FRAMES = 2048;
// 40 ms at 44.1 kHz: the mute tail and the fade-in.
constexpr int HOST_AUDIO_FADE_FRAMES = 1764;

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
// The device the output plays through; 0 while it has none (headless, none could be opened, or
// the one it had was lost).
uint32_t host_audio_device();
// The output's ring in ring mode once it is built, else null. The audio thread pulls from it: take
// the device's lock (psx_sdl_audio_lock) around anything done with it.
RabState *host_audio_ring();
// The host frame's event pump saw SDL remove this playback device.
void host_audio_device_removed(uint32_t device);
