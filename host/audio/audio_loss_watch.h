#pragma once
// Losing the audio output and opening it again: a sound server that restarts takes the device
// with it, and SDL never gives it back. While the output is lost `sdl_audio_device` is 0, so the
// pump renders and drops, and a thread of the watch owns the SDL device and the ring.
#include "host/audio/audio_out.h"

// Start-up: the output was opened with `spec`; a lost one is opened again alike.
void audio_loss_watch_start(const PsxSdlAudioSpec &spec);
// Once a frame, on the emulation thread: notices the output lost, or takes back the one opened
// again. True on the frame the output came back (`sdl_audio_device` holds it again).
bool audio_loss_watch_frame();
// Whether the output is lost; while it is, `held` gets the ring's counts from the moment it was.
bool audio_output_lost(RabStats *held);
// Shutdown: asks the reopening thread to stop; false when one held by a hung server keeps the
// device and the ring, which the process's end releases.
bool audio_loss_watch_stop();
