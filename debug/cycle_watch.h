#pragma once
// The cycle watch the interpreter's block hook feeds (armed by the cyc_watch command).
#include "core/cpu_context.h"

constexpr u32 CYC_WATCH_RING_SIZE = 1024;
struct CycleWatchRecord {
  u32 index;
  u32 phys;
  u64 cycles;
};
struct CycleWatch {
  int armed;
  u32 anchor;  // as given, and its physical address
  u32 anchor_phys;
  u32 end;
  u32 end_phys;  // 0 = point mode
  u32 max_hits;  // 1..1024
  u32 hits;
  int in_region;
  u64 region_start;
  u32 last_phys;
  u64 last_cycle;
  CycleWatchRecord ring[CYC_WATCH_RING_SIZE];
};
extern CycleWatch s_cyc_watch;
