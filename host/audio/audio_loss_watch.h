#pragma once
// Losing the audio output and opening it again: a sound server that restarts takes the device
// with it, and SDL never gives it back. While the output is lost it has no device, so the pump
// renders and drops, and a thread of the watch owns the SDL device and the ring.
#include <cstdint>

#include "host/audio/ring_audio.h"
#include "host/audio/sdl_audio_stream.h"

// What the watch may do to the output it watches; the output gives it at the start.
struct AudioLossWatchOutput {
  // The device the output plays through; 0 while it has none.
  uint32_t (*device)();
  // Gives the output the device to play through; 0 takes its device away.
  void (*set_device)(uint32_t device);
  // The ring's counts, read under the device's lock; false when the output has no ring.
  bool (*ring_stats)(RabStats *stats);
  // Empties the ring so that it primes again, as a new one does. Called on the watch's thread
  // while the output has no device, so that nothing else uses the ring.
  void (*restart_ring)();
};

// Start-up: the output was opened with `spec`; a lost one is opened again alike.
void audio_loss_watch_start(const PsxSdlAudioSpec &spec, const AudioLossWatchOutput &output);
// Once a frame, on the emulation thread: notices the output lost, or hands it back the device
// opened again. True on the frame the output came back.
bool audio_loss_watch_frame();
// SDL removed the output's device.
void audio_loss_watch_device_removed();
// Whether the output is lost; while it is, `held` gets the ring's counts from the moment it was.
bool audio_output_lost(RabStats *held);
// Shutdown: asks the reopening thread to stop and hands the output what it opened; false when one
// held by a hung server keeps the device and the ring, which the process's end releases.
bool audio_loss_watch_stop();
