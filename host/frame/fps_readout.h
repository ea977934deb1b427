#pragma once
// The FPS readout: once a second, the guest's vblank rate, its speed against real time and the
// host's frame rate, in the window title and the on-screen status line.
#include <cstdint>

// 1 while the readout is on (PSX_FPS_TELEMETRY, or the DisplayPerf hotkey).
int host_fps_readout_enabled();
// Turns it on or off: the sample bases start over; off restores the window title and clears
// the status line.
void host_fps_readout_set(int on);
// Starts the sample bases over (after a state load the counters jump).
void host_fps_readout_reset_bases();
// The per-frame step; now_ns is a monotonic time in nanoseconds.
void host_fps_readout_tick(uint64_t now_ns);
