// The I/O ports of the bus: decoding by width to the device registers, the memory-control and
// RAM-size registers, and the interrupt controller's acknowledge and mask writes.
#include <cstring>

#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/debug_state.h"
#include "core/debug_trace.h"
#include "core/overlay_state.h"
#include "core/machine_hooks.h"

namespace {

constexpr u32 kMemCtrlBase = 0x1F801000u;
constexpr u32 kMemCtrlLast = 0x1F80103Fu;
constexpr u32 kSioBase = 0x1F801040u;
constexpr u32 kSioLast = 0x1F80105Fu;
constexpr u32 kSioByteLoadLast = 0x1F80104Fu;
constexpr u32 kRamSizeReg = 0x1F801060u;
constexpr u32 kIStat = 0x1F801070u;
constexpr u32 kIMask = 0x1F801074u;
constexpr u32 kDmaBase = 0x1F801080u;
constexpr u32 kDmaLast = 0x1F8010FFu;
constexpr u32 kTimersBase = 0x1F801100u;
constexpr u32 kTimersLast = 0x1F80112Fu;
constexpr u32 kCdromBase = 0x1F801800u;
constexpr u32 kCdromLast = 0x1F801803u;
constexpr u32 kGpuData = 0x1F801810u;
constexpr u32 kGpuStatus = 0x1F801814u;
constexpr u32 kMdecBase = 0x1F801820u;
constexpr u32 kMdecLast = 0x1F801827u;
constexpr u32 kSpuBase = 0x1F801C00u;
constexpr u32 kSpuLast = 0x1F801FFFu;
constexpr u32 kExpansion2Base = 0x1F802000u;
constexpr u32 kExpansion2Last = 0x1F802FFFu;

// Interrupt lines 0-10 exist; the rest of I_STAT and I_MASK reads back as zero.
constexpr u32 kIrqLinesMask = 0x7FFu;
constexpr u32 kIrqVblankBit = 1u << 0;
constexpr u32 kIrqSio0Bit = 1u << 7;
// The BIOS routine at this PC sends a RAM word to GP0 whose address is a0 - 4.
constexpr u32 kBiosGp0SendPc = 0xBFC38B1Cu;

inline bool in(u32 p, u32 lo, u32 hi) { return p >= lo && p <= hi; }

}  // namespace

static u32 mem_ctrl[16];
static u32 ram_size_reg;
u32 g_bus_gpustat;

static PsxImaskTraceEntry imask_trace[PSX_IMASK_TRACE_SIZE];
static int imask_trace_idx;
static u32 imask_trace_count;
static u32 imask_bit7_set_count;
static u32 imask_bit7_clear_count;

void memory_io_reset() {
  std::memset(mem_ctrl, 0, sizeof mem_ctrl);
  ram_size_reg = 0;
  g_bus_gpustat = 0;
}

u32 memory_get_imask_bit7_set_count() { return imask_bit7_set_count; }
u32 memory_get_imask_bit7_clear_count() { return imask_bit7_clear_count; }

const PsxImaskTraceEntry *memory_get_imask_trace(int *out_next_idx, u32 *out_count) {
  if (out_next_idx) *out_next_idx = imask_trace_idx;
  if (out_count) *out_count = imask_trace_count;
  return imask_trace;
}

// ---------------------------------------------------------------------------------------------
// Interrupt controller registers.

// Writing 0 to a bit acknowledges that line; writing 1 leaves it. Only the lanes the store
// covers take part.
static void istat_acknowledge(u32 value, u32 lane_mask) {
  const u32 before = i_stat;
  const u32 cleared = before & kIrqLinesMask & lane_mask & ~value;
  i_stat = before & ~cleared;
  if ((before & kIrqVblankBit) && !(i_stat & kIrqVblankBit)) ++g_vblank_ack_count;
  psx_irq_refresh_cause_ip2();
}

void interrupt_write_mask_masked(u32 value, u32 lane_mask, int width_bits) {
  const u32 old_mask = i_mask;
  u32 new_mask = ((old_mask & ~lane_mask) | (value & lane_mask)) & kIrqLinesMask;
  u8 bit7_set = 0;
  u8 bit7_cleared = 0;
  if ((old_mask & kIrqSio0Bit) && !(new_mask & kIrqSio0Bit)) {
    // A memory-card transfer in flight still needs its serial-port interrupt: the port keeps
    // the line enabled and re-presents it.
    if (g_psx_device_hooks.sio_card_should_hold_imask_bit7()) {
      new_mask |= kIrqSio0Bit;
      if (!(i_stat & kIrqSio0Bit)) i_stat |= kIrqSio0Bit;
    } else {
      bit7_cleared = 1;
    }
  } else if (!(old_mask & kIrqSio0Bit) && (new_mask & kIrqSio0Bit)) {
    bit7_set = 1;
  }
  i_mask = new_mask;

  PsxImaskTraceEntry &e = imask_trace[imask_trace_idx];
  e.old_mask = old_mask;
  e.new_mask = new_mask;
  e.func_addr = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  e.width_bits = u8(width_bits);
  e.bit7_set = bit7_set;
  e.bit7_cleared = bit7_cleared;
  e.in_exception = psx_get_in_exception() ? 1 : 0;
  imask_bit7_set_count += bit7_set;
  imask_bit7_clear_count += bit7_cleared;
  ++imask_trace_count;
  imask_trace_idx = (imask_trace_idx + 1) % PSX_IMASK_TRACE_SIZE;

  g_psx_device_hooks.sio_card_handoff_on_imask(old_mask, new_mask);
  psx_irq_refresh_cause_ip2();
}

static u32 read_istat() {
  // The serial port may have an interrupt due that must show in this read.
  g_psx_device_hooks.sio_tick(0);
  return i_stat;
}

// The bus's copy while the GPU's state is as the GPU built it from; the GPU otherwise.
static u32 read_gpustat() {
  const u32 kept = g_bus_gpustat;
  return kept != 0 ? kept : g_psx_device_hooks.gpu_read_gpustat();
}

// ---------------------------------------------------------------------------------------------
// Shared steps of every port access.

static void io_enter() {
  psx_devices_mmio_sync();
  memory_io_count_access();
}

// After a write: it may have started a device event (a serial byte, a counter's new target, a
// transfer) sooner than the next service the clock planned before it, and the reads that skip the
// catch-up while no event is due, like the clock's own charging, must still meet that event when
// it comes. The GPU's data port starts no event on the clock.
static inline void io_leave_write(u32 p) {
  if (p != kGpuData) psx_devices_event_may_come_sooner();
}

// Reads of registers that change only at device events or by port accesses: a guest polling them
// in a loop does not bring every device up to date on each read. The serial port's registers are
// among them: a byte's end and the device's acknowledge are its events, and what a read itself
// changes (the receive flag, the acknowledge countdowns) goes by the accesses.
static bool read_is_event_driven(u32 p) {
  return (p & ~7u) == kIStat || (p & ~3u) == kGpuStatus || in(p, kSioBase, kSioLast);
}

// What a read of such a register does before the port answers.
static inline void io_enter_event_driven() {
  if (!psx_no_device_event_due()) psx_devices_mmio_sync_event_driven();
  memory_io_count_access();
}

static inline void io_enter_read(u32 p) {
  if (!read_is_event_driven(p)) return io_enter();
  io_enter_event_driven();
}

// The registers guests poll in loops, read with what a port read does around them and nothing of
// the decoding: a block or a load path that already knows the address is one of them calls this.
u32 memory_io_read_polled(u32 p) {
  if (p != kIStat && p != kGpuStatus && p != kIMask) return memory_io_read_word(p);
  io_enter_event_driven();
  const u32 v = p == kIStat ? read_istat() : p == kGpuStatus ? read_gpustat() : i_mask;
  if (g_mmio_read_trace_armed) g_psx_debug_hooks.debug_server_trace_mmio_read(p, v, 4);
  return v;
}

static u32 open_bus_read() {
  ++g_io_openbus_reads;
  return 0;
}

static void open_bus_write() { ++g_io_openbus_writes; }

static void gp0_write(u32 p, u32 value) {
  i32 source = i32(p);
  if (g_debug_last_store_pc == kBiosGp0SendPc && debug_cpu_ptr)
    source = i32((debug_cpu_ptr->gpr[4] - 4) & 0x1FFFFCu);
  g_psx_device_hooks.gpu_set_gp0_source(source);
  g_psx_device_hooks.gpu_write_gp0(value);
}

static inline u32 replace_lane(u32 word, u32 value, u32 lane_mask) { return (word & ~lane_mask) | (value & lane_mask); }

// ---------------------------------------------------------------------------------------------
// Word accesses.

u32 memory_io_read_word(u32 p) {
  io_enter_read(p);
  u32 v;
  // The registers guests poll in loops come first.
  if (p == kIStat) v = read_istat();
  else if (p == kGpuStatus) v = read_gpustat();
  else if (p == kIMask) v = i_mask;
  else if (in(p, kMemCtrlBase, kMemCtrlLast - 3)) v = mem_ctrl[(p - kMemCtrlBase) / 4];
  else if (in(p, kSioBase, kSioLast)) v = g_psx_device_hooks.sio_read(p);
  else if (p == kRamSizeReg) v = ram_size_reg;
  else if (in(p, kDmaBase, kDmaLast)) v = g_psx_device_hooks.dma_read(p);
  else if (in(p, kTimersBase, kTimersLast)) v = g_psx_device_hooks.timers_read(p);
  else if (in(p, kCdromBase, kCdromLast)) v = g_psx_device_hooks.cdrom_read(p);
  else if (p == kGpuData) v = g_psx_device_hooks.gpu_read_gpuread();
  else if (p == kMdecBase || p == kMdecBase + 4) v = g_psx_device_hooks.mdec_read(p);
  else if (in(p, kSpuBase, kSpuLast)) v = g_psx_device_hooks.spu_read(p) | (static_cast<u32>(g_psx_device_hooks.spu_read(p + 2)) << 16);
  else if (in(p, kExpansion2Base, kExpansion2Last)) v = 0;
  else v = open_bus_read();
  if (g_mmio_read_trace_armed) g_psx_debug_hooks.debug_server_trace_mmio_read(p, v, 4);
  return v;
}

void memory_io_write_word(u32 p, u32 value) {
  io_enter();
  g_psx_debug_hooks.debug_server_trace_mmio_write(p, value, 4);
  if (in(p, kMemCtrlBase, kMemCtrlLast - 3)) mem_ctrl[(p - kMemCtrlBase) / 4] = value;
  else if (in(p, kSioBase, kSioLast)) g_psx_device_hooks.sio_write(p, value);
  else if (p == kRamSizeReg) ram_size_reg = value;
  else if (p == kIStat) istat_acknowledge(value, 0xFFFFFFFFu);
  else if (p == kIMask) interrupt_write_mask_masked(value, 0xFFFFFFFFu, 32);
  else if (in(p, kDmaBase, kDmaLast)) g_psx_device_hooks.dma_write(p, value);
  else if (in(p, kTimersBase, kTimersLast)) g_psx_device_hooks.timers_write(p, value);
  else if (in(p, kCdromBase, kCdromLast)) g_psx_device_hooks.cdrom_write(p, value);
  else if (p == kGpuData) gp0_write(p, value);
  else if (p == kGpuStatus) g_psx_device_hooks.gpu_write_gp1(value);
  else if (p == kMdecBase || p == kMdecBase + 4) g_psx_device_hooks.mdec_write(p, value);
  // The SPU's bus is 16 bits wide: a word store is two halfword stores, low half first.
  else if (in(p, kSpuBase, kSpuLast)) {
    g_psx_device_hooks.spu_write(p, u16(value));
    g_psx_device_hooks.spu_write(p + 2, u16(value >> 16));
  }
  else if (in(p, kExpansion2Base, kExpansion2Last)) return;
  else open_bus_write();
  io_leave_write(p);
}

// The serial port's registers are 32 bits wide below +8 (data, STAT) and 16 bits from +8 (MODE,
// CTRL, BAUD); a narrow access reaches the register that holds its address, in its own lane.
static u32 sio_reg_base(u32 p) { return (p & 0xFu) >= 8 ? (p & ~1u) : (p & ~3u); }

// ---------------------------------------------------------------------------------------------
// Halfword and byte accesses, one template over the width: s is the lane shift of the addressed
// halfword or byte within its word. The timers, CD-ROM, SPU and expansion ports answer only the
// widths their buses carry; the rest of the port map is shared.

template <class T>
static T io_read_narrow(u32 a, u32 p) {
  constexpr bool kHalf = sizeof(T) == 2;
  io_enter_read(p);
  const u32 s = 8 * (a & (kHalf ? 2u : 3u));
  const u32 aligned = p & ~3u;
  const u32 reg_last = kHalf ? 2u : 3u;
  u32 v;
  if (in(p, kMemCtrlBase, kMemCtrlLast)) v = mem_ctrl[(p - kMemCtrlBase) / 4] >> s;
  else if (in(p, kSioBase, kHalf ? kSioLast : kSioByteLoadLast)) v = g_psx_device_hooks.sio_read(sio_reg_base(p)) >> (8 * (p - sio_reg_base(p)));
  else if (in(p, kRamSizeReg, kRamSizeReg + 3)) v = ram_size_reg >> s;
  else if (in(p, kIStat, kIStat + reg_last)) v = read_istat() >> s;
  else if (in(p, kIMask, kIMask + reg_last)) v = i_mask >> s;
  else if (in(p, kDmaBase, kDmaLast)) v = g_psx_device_hooks.dma_read(aligned) >> s;
  else if (kHalf && in(p, kTimersBase, kTimersLast)) v = g_psx_device_hooks.timers_read(p);
  else if (!kHalf && in(p, kCdromBase, kCdromLast)) v = g_psx_device_hooks.cdrom_read(p);
  else if (in(p, kMdecBase, kMdecLast)) v = g_psx_device_hooks.mdec_read(aligned) >> s;
  else if (kHalf && in(p, kSpuBase, kSpuLast)) v = g_psx_device_hooks.spu_read(p);
  else if (!kHalf && in(p, kExpansion2Base, kExpansion2Last)) v = 0;
  else v = open_bus_read();
  v &= T(~0u);
  if (g_mmio_read_trace_armed) g_psx_debug_hooks.debug_server_trace_mmio_read(p, v, sizeof(T));
  return T(v);
}

template <class T>
static void io_write_narrow(u32 a, u32 p, T value) {
  constexpr bool kHalf = sizeof(T) == 2;
  io_enter();
  g_psx_debug_hooks.debug_server_trace_mmio_write(p, value, sizeof(T));
  const u32 s = 8 * (a & (kHalf ? 2u : 3u));
  const u32 aligned = p & ~3u;
  const u32 lane = u32(T(~0u)) << s;
  const u32 shifted = u32(value) << s;
  const u32 reg_last = kHalf ? 2u : 3u;
  if (in(p, kMemCtrlBase, kMemCtrlLast)) {
    u32 &r = mem_ctrl[(p - kMemCtrlBase) / 4];
    r = replace_lane(r, shifted, lane);
  } else if (in(p, kSioBase, kSioLast)) {
    if (sio_reg_base(p) == p) g_psx_device_hooks.sio_write(p, value);
  } else if (in(p, kRamSizeReg, kRamSizeReg + 3)) {
    ram_size_reg = replace_lane(ram_size_reg, shifted, lane);
  } else if (in(p, kIStat, kIStat + reg_last)) {
    istat_acknowledge(shifted, lane);
  } else if (in(p, kIMask, kIMask + reg_last)) {
    interrupt_write_mask_masked(shifted, lane, 8 * sizeof(T));
  } else if (in(p, kDmaBase, kDmaLast)) {
    g_psx_device_hooks.dma_write_masked(aligned, shifted, lane);
  } else if (in(p, kTimersBase, kTimersLast)) {
    if (kHalf) g_psx_device_hooks.timers_write(p, value);
    else g_psx_device_hooks.timers_write(aligned, replace_lane(g_psx_device_hooks.timers_read(aligned), shifted, lane));
  } else if (!kHalf && in(p, kCdromBase, kCdromLast)) {
    g_psx_device_hooks.cdrom_write(p, value);
  } else if (in(p, kMdecBase, kMdecLast)) {
    g_psx_device_hooks.mdec_write(aligned, replace_lane(g_psx_device_hooks.mdec_read(aligned), shifted, lane));
  } else if (kHalf && in(p, kSpuBase, kSpuLast)) {
    g_psx_device_hooks.spu_write(p, value);
  } else if (!kHalf && in(p, kExpansion2Base, kExpansion2Last)) {
    return;
  } else {
    open_bus_write();
  }
  io_leave_write(p);
}

u16 memory_io_read_half(u32 a, u32 p) { return io_read_narrow<u16>(a, p); }
void memory_io_write_half(u32 a, u32 p, u16 value) { io_write_narrow<u16>(a, p, value); }
u8 memory_io_read_byte(u32 a, u32 p) { return io_read_narrow<u8>(a, p); }
void memory_io_write_byte(u32 a, u32 p, u8 value) { io_write_narrow<u8>(a, p, value); }
