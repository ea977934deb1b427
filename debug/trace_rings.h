#pragma once
// Diagnostic trace rings: the parity trace (guest thread switches and watched words), the device
// trace (interrupt sources), BIOS calls, and the rings' readers. The hooks that the core calls
// on hot paths are declared in debug/exec_hooks.h and debug/bus_hooks.h.
#include "core/cpu_context.h"
#include "debug/exec_hooks.h"

struct ParityTraceEntry {
  u64 seq;
  u32 frame;
  u32 kind;  // 0 dispatch, 1 changethread, 2 rfe, 3 yield, 4 save, 5 restore, 6 trigger
  u64 cycle;
  u32 cur_tcb;
  u32 pc, ra, sp;
  u32 epc, state;
  u32 target;
  u32 w[6];
  u32 wwpc[6];
  u64 wwcy[6];
  u32 wwf[6];
  u32 wwt[6];
};
constexpr u32 PARITY_RING_SIZE = 131072;

void parity_trace_config(u32 watched_tcb, u32 trigger, int epc_off, int state_off, const u32 *watch, int count);
void parity_trace_arm(int on);
int parity_trace_is_frozen();
u64 parity_trace_total();
u64 parity_trace_reads_total();
void parity_trace_reset();
void parity_trace_note_read(u32 addr, u32 value, u32 pc);
// The newest min(count, total, ring size) entries, oldest first.
u32 parity_trace_get(ParityTraceEntry *out, u32 count);
u32 parity_trace_reads_get(ParityTraceEntry *out, u32 count);
const char *parity_kind_str(u32 kind);

struct DeviceTraceEntry {
  u64 seq;
  u64 cycle;
  u32 frame;
  u32 src;  // interrupt line: 0 vblank ... 10 pio
  u32 detail;
};
constexpr u32 DEVICE_RING_SIZE = 1048576;
void device_trace_arm(int on);
int device_trace_is_armed();
u64 device_trace_total();
void device_trace_reset();
u32 device_trace_get(DeviceTraceEntry *out, u32 count);
const char *device_source_str(u32 src);

// Distinct dispatch-miss targets counted so far.
int crash_trace_unknown_unique_count();
// The distinct target with the largest count (a later slot only with a strictly larger one); its
// count is then set to 0. 0 when none is left.
int unknown_dispatch_take_top(u32 *phys, u64 *count);
// Counts the targets of the entries still in the ring anew.
void unknown_dispatch_rebuild_unique();

struct BiosCallEntry {
  u64 seq;
  u32 table, index, func;
  u32 a0, a1, a2, a3;
  u32 ra;
  u32 current_func;
  u32 frame;
  u8 in_exc;
};
void psx_bioscall_record(u32 table, u32 index, u32 func, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra);
u64 psx_bioscall_seq();
const BiosCallEntry *psx_bioscall_entry(u64 seq);
int psx_bioscall_unique_count();
// Slot of the distinct-call table (2,048 slots): 1 with its call and count when in use, else 0.
constexpr u32 PSX_BIOSCALL_UNIQUE_SLOTS = 2048;
int psx_bioscall_unique_get(u32 slot, u32 *table, u32 *index, u64 *count);
