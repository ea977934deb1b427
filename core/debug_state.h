#pragma once
// Diagnostic state owned by the debug server that the machine stamps into its traces.
#include "core/cpu_context.h"
#include "core/frame_counter.h"

// The guest function being executed, and the guest PC of the most recent guest store (set by
// whoever executes guest code before each store).
extern u32 g_debug_current_func_addr;
extern u32 g_debug_last_store_pc;

// The registered CPU context, or null.
extern PsxCpuContext *debug_cpu_ptr;

// While set, every word load from RAM is reported to debug_server_trace_ram_read_watch.
extern int g_ram_read_watch_active;

// Widescreen backdrop debugging, written only by debug commands.
extern i32 g_ws_bd_margin;
extern i32 g_dbg_mode;
extern u32 g_dbg_lo;
extern u32 g_dbg_hi;
extern u16 g_dbg_clut;

// Nonzero while any of the debug server's RAM store watches (write check, parity trace, card-data
// writes) is armed. The bus tests it once per store so
// that an unwatched store pays one flag test instead of three calls; whoever arms a store watch
// sets it.
extern int g_ram_store_watches_armed;

// Event-ring kinds used by the core.
enum : u16 {
  EVR_IRQ_DELIVER = 1,
  EVR_IRQ_GATE = 2,
  EVR_ISTAT_RAISE = 3,
  EVR_ISTAT_CHANGE = 4,
  EVR_DMA_KICK = 5,
  EVR_DMA_DONE = 6,
  EVR_MODE = 7,
  EVR_DMA_SCHED = 8,
  EVR_ENQ = 9,
  EVR_DEQ = 10,
};
// ENQ/DEQ detail of the vblank source.
constexpr u8 EVR_SRC_VBLANK = 16;

typedef u32 (*parity_word_reader)(void *user, u32 address);

struct CrashTraceUnknownRecord {
  u64 seq;
  u32 addr, phys, ra, a0, a1, frame;
};
