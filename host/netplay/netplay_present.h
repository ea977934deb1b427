#pragma once
// While a netplay game waits for the next frame to be admitted, the window keeps presenting the
// last frame; these helpers serve that wait. With the null netplay layer no session is ever
// active, so the barrier, the re-present tick and the recorder are never entered.
#include "core/cpu_context.h"

constexpr int NETPLAY_PRESENT_GAPS_MAX = 128;
extern u32 s_present_last_ms;
extern u32 s_present_gaps_ms[NETPLAY_PRESENT_GAPS_MAX];
extern int s_present_gaps_n;
// A game started from the lobby returns there when its session ends.
extern int g_netplay_from_lobby;
// Renderer lock state of a netplay session.
extern int g_netplay_sw_gpu_locked;
extern int g_netplay_gl_present;
extern int g_netplay_sim_native_scale;

void netplay_note_present();
// The recorder's step for a given time (milliseconds).
void netplay_note_present_at(u32 now_ms);
// The least spacing of held re-presents: the frame period rounded, clamped to 8..33 ms.
int netplay_hold_spacing_ms(double frame_period_ms);
void netplay_hold_last_present_tick();

enum NetplayBarrierLimit { NETPLAY_BARRIER_WAIT = 0, NETPLAY_LOAD_STALL, NETPLAY_LINK_STALL, NETPLAY_ADMIT_STALL };
// Which time limit of the admit barrier a wait has crossed.
NetplayBarrierLimit netplay_barrier_limit(bool in_load_barrier, bool running, u32 since_start_ms,
                                          u32 since_running_ms);
// Spins until the current frame is admitted; may end the session. player -1 samples the local
// slot's own pad.
void netplay_barrier_admit(int player);

extern "C" void psx_frontend_netplay_force_sw_gpu();
