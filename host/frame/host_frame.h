#pragma once
// The host frame: called by the GPU at every guest vblank; pumps events and hotkeys, samples the
// pads into the serial port, forwards rumble, hands the SPU output to the audio device, paces
// against the wall clock and presents the picture with the on-screen display.
#include <cstdint>

struct HostFrameResult {
  int32_t netplay_active;
  int32_t skip_wrapper_pacing;
  int32_t admit_tick;
};

void sdl_vblank_present();
HostFrameResult sdl_vblank_present_body();

extern uint64_t g_turbo_loads_frames;
