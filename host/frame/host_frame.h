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

// Rumble forwarding (host frame step 8): the motors of the console port player 1 drives go to
// player 1's gamepad; a stop is sent once when both motors fall silent.
void host_forward_rumble();
// What sends a rumble request to a gamepad (SDL's own unless replaced; null restores it).
struct _SDL_GameController;
typedef int (*HostRumbleSender)(_SDL_GameController *pad, uint16_t low, uint16_t high, uint32_t ms);
void host_set_rumble_sender(HostRumbleSender send);
// Fast-forward: the multiplier a PSX_FAST_FORWARD_SPEED value gives (2..16; -1 unpaced for
// "max", "MAX" or "0"; 4 otherwise), and how many frames make one presented frame.
int host_fast_forward_multiplier_parse(const char *value);
int host_fast_forward_present_period(int multiplier);
