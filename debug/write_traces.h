#pragma once
// The write-trace stores of the debug server: the range table the write traces watch, the
// wrapping write trace, the boot write store, the all-writes ring, the write-transition ring and
// the call-focus ring. The stores are big (hundreds of MiB together), so each is allocated when a
// record is first appended; until then it reads as empty.
#include "core/cpu_context.h"

struct WriteTraceRange {
  u32 lo, hi;  // physical, half open
};
constexpr int WTRACE_MAX_RANGES = 64;
extern WriteTraceRange s_wtrace_ranges[WTRACE_MAX_RANGES];
extern int s_wtrace_range_count;

struct WriteTraceEntry {
  u64 seq;
  u32 addr, old, new_value, ra, func, pc, cpu_pc;
  u32 sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4, s5;
  u32 frame;
  u8 w;
  i8 dma_ch;
};
constexpr u32 WTRACE_RING = 0x40000;
extern WriteTraceEntry *s_wtrace;
extern u64 s_wtrace_seq;
extern u32 s_wtrace_head;

constexpr u32 WTRACE_BOOT_CAP = 0x40000;
extern WriteTraceEntry *s_wtrace_boot;
extern u32 s_wtrace_boot_count;
extern u64 s_wtrace_boot_total;
extern int s_wtrace_boot_range_count;

struct WriteTraceAllEntry {
  u64 seq;
  u32 addr, new_value, pc, ra, frame;
  u8 w;
};
constexpr u32 WTRACE_ALL_RING = 0x400000;
extern WriteTraceAllEntry *s_wtrace_all;
extern u64 s_wtrace_all_seq;
extern u32 s_wtrace_all_head;

struct WriteTraceTransEntry {
  u64 seq;
  u32 addr, old, new_value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
  u8 w;
};
constexpr u32 WTRACE_TRANS_RING = 0x100000;
extern WriteTraceTransEntry *s_wtrace_trans;
extern u64 s_wtrace_trans_seq;
extern int s_wtrace_trans_range_count;

struct CallFocusEntry {
  u64 seq;
  u32 func, ra, pc, frame;
  u32 sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3;
  u32 stk10, stk14, stk18, stk20, stk40;
  u32 obj;
  u32 obj10, obj14, obj18, obj30, obj30_0, obj30_1, obj34, obj35, obj36, obj37, obj38, obj3c, obj40, obj44, obj45,
      obj46, obj49, obj4a, obj50, obje0, obje3, obje4, obje5, obje6, obje8, obje9, objea;
};
constexpr u32 CALL_FOCUS_RING = 0x100000;
extern CallFocusEntry *s_call_focus;
extern u64 s_call_focus_seq;

// Server start: the default ranges and range counts; stores are given back and read as empty.
void write_traces_init();
// Appending records (for recorders): each takes its store on first use and drops the record
// when the store cannot be had.
void wtrace_append(const WriteTraceEntry &e);
void wtrace_boot_append(const WriteTraceEntry &e);
void wtrace_all_append(const WriteTraceAllEntry &e);
void wtrace_trans_append(const WriteTraceTransEntry &e);
void call_focus_append(const CallFocusEntry &e);
