#pragma once
// The cross-frame probe: counts calls from compiled overlay code out to translated code per host
// frame for a list of watched targets, keeps per-frame summaries and a ring of crossings, and can
// halt the emulation once a frame's crossings exceed an armed threshold.
#include "core/cpu_context.h"

constexpr int XPROBE_WATCH_MAX = 32;
constexpr int XPROBE_SUMMARY_RING = 512;
constexpr int XPROBE_DETAIL_RING = 16384;

// Called around each call from compiled overlay code into translated code: phase 0 before the
// call, 1 after it.
void dirty_ram_xprobe_call_note(const PsxCpuContext *ctx, u32 target, u32 return_address, int phase);
// Sets the three thresholds (a frame trip of 0 never trips) and clears the trip.
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup);
// Replaces the watched list with the addresses in the text (null empties it).
void dirty_ram_xprobe_watch_set(const char *list);
int dirty_ram_xprobe_watch_count();
int dirty_ram_xprobe_watch_get(int index, u32 *addr);
// The probe's report; returns the length written (always a closed object when size allows).
int dirty_ram_xprobe_json(char *buffer, int size);

// The halt a trip calls (psx_fatal_halt); tests put a recorder in its place. Null restores it.
void xprobe_set_halt_for_tests(void (*halt)(const char *reason));
// Forgets every setting, ring and trip, and reads the environment again on the next use.
void xprobe_reset_for_tests();
