#pragma once
// What the machine hands the debug server's trace rings: the event kinds and record layouts the
// core and the devices stamp, and the flag that tells the bus a RAM store watch is armed.
#include "core/cpu_context.h"

// Nonzero while any of the debug server's RAM store watches (write check, parity trace, card-data
// writes) is armed. The bus tests it once per store so that an unwatched store pays one flag test
// instead of three calls; whoever arms a store watch sets it.
extern int g_ram_store_watches_armed;
// Nonzero while a recorder of I/O-port reads is armed; the bus calls the read trace hook only then
// (a guest polling a register in a loop pays one flag test). Whoever arms one sets it.
extern int g_mmio_read_trace_armed;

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
