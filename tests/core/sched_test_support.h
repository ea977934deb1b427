#pragma once
// A fake machine for the execution-loop tests: guest memory straight over the bus's RAM array,
// a backend whose dispatch calls a test-chosen function, and devices that keep no time.
#include <cstring>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/clock_devices.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "guest/quiet_devices.h"

namespace exec_test {

inline u32 ram_off(u32 addr) { return addr & (PSX_RAM_SIZE - 1); }
inline bool is_ram(u32 addr) { return (addr & 0x1FFFFFFFu) < 0x00800000u; }

inline u32 rd32(u32 addr) {
  if (!is_ram(addr)) return 0;
  u32 v;
  std::memcpy(&v, memory_get_ram_ptr() + ram_off(addr), 4);
  return v;
}
inline void wr32(u32 addr, u32 v) {
  if (is_ram(addr)) std::memcpy(memory_get_ram_ptr() + ram_off(addr), &v, 4);
}
inline u16 rd16(u32 addr) { return static_cast<u16>(rd32(addr & ~3u) >> (8 * (addr & 2))); }
inline void wr16(u32, u16) {}
inline u8 rd8(u32 addr) { return static_cast<u8>(rd32(addr & ~3u) >> (8 * (addr & 3))); }
inline void wr8(u32, u8) {}

// What the fake backend does when dispatched; records every dispatched PC.
inline void (*g_on_dispatch)(PsxCpuContext *ctx, u32 pc) = nullptr;
inline u32 g_dispatched[64];
inline int g_dispatch_count = 0;

inline void fake_dispatch(PsxCpuContext *ctx, u32 pc) {
  if (g_dispatch_count < 64) g_dispatched[g_dispatch_count] = pc;
  ++g_dispatch_count;
  if (g_on_dispatch) g_on_dispatch(ctx, pc);
}
inline void fake_dispatch_call(PsxCpuContext *ctx, u32 pc, u32) { fake_dispatch(ctx, pc); }

inline const PsxBiosImage k_image = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "00", "fake-bios", 0};
inline const PsxBiosBackend k_backend = {&k_image, fake_dispatch, fake_dispatch_call, nullptr, 0};

// Devices without events.
using quiet_devices::no_event;
using quiet_devices::no_event0;

// A fresh machine: clock at 0, interrupt controller cleared, the fake backend active.
inline void reset_machine(PsxCpuContext *ctx) {
  std::memset(ctx, 0, sizeof *ctx);
  ctx->read_word = rd32;
  ctx->write_word = wr32;
  ctx->read_half = rd16;
  ctx->write_half = wr16;
  ctx->read_byte = rd8;
  ctx->write_byte = wr8;
  ctx->pending_load_reg = PSX_NO_REG;
  ctx->last_load_reg = PSX_NO_REG;
  ctx->pc = PSX_RESET_VECTOR;
  ctx->cop0[PSX_COP0_SR] = PSX_SR_AT_RESET;
  std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
  psx_clock_set_device_ops(&quiet_devices::kOps);
  psx_cycles_reset_for_boot();
  interrupts_init();
  psx_irq_set_cause_ptr(&ctx->cop0[PSX_COP0_CAUSE]);
  psx_bios_activate(&k_backend);
  g_on_dispatch = nullptr;
  g_dispatch_count = 0;
  g_sched_return_tcb = 0;
  g_sched_top_level_resume = 0;
  g_sched_escape = {0, 0, 0};
}

inline void deactivate_backend() {
  psx_bios_active = nullptr;
  psx_clock_set_device_ops(nullptr);
  // The context dies with the fixture: the interrupt controller must not keep writing its CAUSE.
  psx_irq_set_cause_ptr(nullptr);
}

}  // namespace exec_test
