#pragma once
// A guest machine for interpreter tests: a zeroed CPU context bound to the bus, guest RAM with
// hand-assembled code, and a loop that runs it instruction by instruction.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/timed_loads.h"
#include "guest/quiet_devices.h"
#include "core/overlay_state.h"
#include "overlay/interp.h"
#include "overlay/standin.h"

class InterpFixture : public ::testing::Test {
 protected:
  PsxCpuContext ctx{};

  void SetUp() override {
    psx_cycles_reset_for_boot();
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
    psx_cpu_context_reset(&ctx);
    ctx.pc = 0;  // these tests place code in RAM and run with SR clear
    ctx.cop0[PSX_COP0_SR] = 0;
    memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    interp_ld_delay_discard();
    interp_reset_transient_state();
    g_unsupported_seen = 0;
    g_unsupported_reason = nullptr;
    g_interp_whole_machine = 0;
    // Timing tests switch the cache on themselves; semantics tests want exact cycle counts free of
    // refills.
    g_psx_icache_active = 0;
    g_psx_load_delay = 1;
  }

  void TearDown() override {
    memory_set_sr_ptr(nullptr);
    g_interp_whole_machine = 0;
  }

  static void put_words(u32 addr, std::initializer_list<u32> words) {
    u8 *ram = memory_get_ram_ptr();
    u32 off = addr & 0x1FFFFC;
    for (u32 w : words) {
      std::memcpy(ram + off, &w, 4);
      off += 4;
    }
  }

  static u32 ram_word(u32 addr) {
    u32 w;
    std::memcpy(&w, memory_get_ram_ptr() + (addr & 0x1FFFFC), 4);
    return w;
  }

  // One instruction at pc; returns the next PC.
  u32 step(u32 pc) {
    u32 next = 0;
    const u32 insn = g_interp_whole_machine ? interp_fetch_any(&ctx, pc) : fetch_word(pc & 0x1FFFFC);
    const int r = exec_one_fetched(&ctx, pc, insn, &next);
    return r ? ctx.pc : next;
  }

  // Runs from pc until end (or a refusal, or max instructions); pending load writes are applied.
  u32 run(u32 pc, u32 end, int max = 1000) {
    for (int i = 0; i < max && pc != end && !g_unsupported_seen; ++i) pc = step(pc);
    dirty_ram_ld_delay_flush(&ctx);
    return pc;
  }
};

// The interpreter with the stand-in backend active over devices without events: guest code in
// game text runs as "translated" code, code above the overlay floor through the interpreter.
class StandinInterpFixture : public InterpFixture {
 protected:
  void SetUp() override {
    InterpFixture::SetUp();
    psx_clock_set_device_ops(&quiet_devices::kOps);
    interrupts_init();
    psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
    psx_bios_activate(&kStandinBackend);
    g_psx_dispatch_depth = 0;
    g_async_rfe_resume_pc = 0;
  }
  void TearDown() override {
    psx_bios_active = nullptr;
    psx_clock_set_device_ops(nullptr);
    InterpFixture::TearDown();
  }

 private:
  static inline const PsxBiosImage kStandinImage = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "interp-test", 0};
  static inline const PsxBiosBackend kStandinBackend = {&kStandinImage, psx_standin_dispatch,
                                                        psx_standin_dispatch_call, nullptr, 0};
};
