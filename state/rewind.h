#pragma once
// Rewind: whole-machine raw snapshots taken every few frames into a tick-keyed ring, each with a
// 128 x 96 thumbnail, and loading one of them back.
#include "core/cpu_context.h"
#include "state/savestate_config.h"
#include "state/snap_ring.h"

constexpr u32 REWIND_THUMB_PIXELS = 128 * 96;

struct RewindSettings {
  int enabled;
  u32 interval;
  u32 fmv_interval;
  u32 depth;
};
// Resolves the settings on first use (environment over the preferences) and returns them.
RewindSettings psx_rewind_settings();
// Forgets the resolved settings and preferences (tests).
void psx_rewind_reset_for_tests();
// The memory the process may take, as the next configure sees it, in place of the system's (tests).
void psx_rewind_set_memory_room_for_tests(u64 bytes);

int psx_rewind_enabled();
// Once per host frame: counts the frame and marks a capture due by the interval in force.
void psx_rewind_note_frame();
int psx_rewind_capture_due();
u32 psx_rewind_frame_tick();
const SnapRing *psx_rewind_ring();
// Thumbnail list, oldest first.
u32 psx_rewind_thumb_count();
int psx_rewind_thumb(u32 index, u32 *tick, const u32 **pixels);
// Stages the snapshot of that tick for loading at the next safe point.
int psx_rewind_request_load(u32 tick);
// 1 while a staged point waits for its safe point.
int psx_rewind_load_pending();
// The points loaded so far: a reader that keeps the count can tell whether the machine was sent
// back since, even by a load staged and carried out between two of its looks at the pending flag.
u32 psx_rewind_loads_done();

// Snaps to the nearest allowed value, a tie going to the smaller one.
u32 psx_rewind_snap_interval(long frames);
u32 psx_rewind_snap_depth(long count);
// The depth rewind runs with when each point (snapshot and thumbnail) takes `point_bytes` and the
// process may take `room` more bytes: the one wanted (a depth of the list) when it fits with room
// to spare for the rest of the program, else the largest smaller one of the list that does, else 0.
// HOST_MEMORY_UNKNOWN room fits any depth.
u32 psx_rewind_depth_that_fits(u32 wanted, u64 point_bytes, u64 room);
