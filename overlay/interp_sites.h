#pragma once
// Per-frame dispatch counts of the game's two hot interpreted entry points (0x8001A954 and
// 0x80046264), and of re-entries at the first, kept by the interpreter's dispatch and reported by
// the crash trace.
#include "core/cpu_context.h"

struct DirtySiteFrame {
  u32 frame;
  u32 count;
  u64 cycle;
};
struct DirtySiteRecord {
  DirtySiteFrame history[32];
  u64 seq;
  u32 count;
  u32 frame;  // 0xFFFFFFFF before the first
  u32 max_per_frame;
};
extern DirtySiteRecord g_dirty_site_954;
extern DirtySiteRecord g_dirty_site_6264;
extern DirtySiteRecord g_dirty_site_954_reentry;
