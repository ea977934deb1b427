// The poll-loop fast-forward is invisible to the guest: a program that waits in poll loops
// (I_STAT with interrupts off, a RAM flag an interrupt sets, I_STAT with the scratchpad) ends
// with the same RAM, registers and cycle count whether the loops are fast-forwarded or run pass
// by pass, and its interrupts are taken at the same instructions; a single wait called and
// returned from runs the same instructions in the same cycles; loops that read a register
// computed at the read, or store, run pass by pass.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/memory.h"
#include "guest/guest_machine.h"
#include "guest/programs/poll_wait.h"
#include "overlay/interp.h"
#include "overlay/poll_skip.h"

namespace {

struct Outcome {
  bool done = false;
  std::vector<u8> ram;
  PsxCpuContext ctx{};
  u64 cycles = 0;
  u64 passes_skipped = 0;
};

class PollSkip : public guest_machine::Machine {
 protected:
  Outcome run_program(bool fast_forward) {
    Outcome o;
    g_poll_skip_enabled = fast_forward ? 1 : 0;
    poll_skip_reset();
    boot("poll_wait.rom");
    const u64 passes0 = g_poll_skip_passes;
    o.done = run(120);
    o.ram.assign(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_SIZE);
    o.ctx = ctx;
    o.cycles = psx_get_cycle_count();
    o.passes_skipped = g_poll_skip_passes - passes0;
    return o;
  }

  void TearDown() override {
    g_poll_skip_enabled = 1;
    guest_machine::Machine::TearDown();
  }
};

TEST_F(PollSkip, FastForwardedWaitsEndAsRunWaitsDo) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const Outcome slow = run_program(false);
  const Outcome fast = run_program(true);
  ASSERT_TRUE(slow.done);
  ASSERT_TRUE(fast.done);
  EXPECT_EQ(slow.passes_skipped, 0u);
  EXPECT_GT(fast.passes_skipped, 1000u) << "the waits were not fast-forwarded";

  // Every vblank of the interrupt rounds was taken inside the RAM-flag loop.
  const u32 lo = guest_machine::word(POLL_WAIT_LOOP_LO_ADDR);
  ASSERT_NE(lo, 0u);
  EXPECT_EQ(guest_machine::word(POLL_WAIT_CALLBACKS_ADDR), static_cast<u32>(POLL_WAIT_ROUNDS));
  EXPECT_EQ(guest_machine::word(POLL_WAIT_IN_LOOP_ADDR), static_cast<u32>(POLL_WAIT_ROUNDS));

  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(std::memcmp(fast.ctx.gpr, slow.ctx.gpr, sizeof slow.ctx.gpr), 0);
  EXPECT_EQ(fast.ctx.pc, slow.ctx.pc);
  EXPECT_EQ(fast.ctx.hi, slow.ctx.hi);
  EXPECT_EQ(fast.ctx.lo, slow.ctx.lo);
  EXPECT_EQ(std::memcmp(fast.ctx.cop0, slow.ctx.cop0, sizeof slow.ctx.cop0), 0);
  size_t first_diff = 0;
  while (first_diff < slow.ram.size() && fast.ram[first_diff] == slow.ram[first_diff]) ++first_diff;
  EXPECT_EQ(first_diff, slow.ram.size()) << "RAM differs first at 0x" << std::hex << first_diff;
}

constexpr u32 kLoopPc = 0x80100000u;
constexpr u32 kWorkPc = 0x80100200u;
constexpr u32 kReturnPc = 0x80100400u;
constexpr u32 kIStat = 0x1F801070u;
constexpr u32 kGpuStat = 0x1F801814u;

u32 enc_i(u32 op, u32 rs, u32 rt, u32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }
u32 enc_r(u32 rs, u32 rt, u32 rd, u32 sh, u32 fn) { return (rs << 21) | (rt << 16) | (rd << 11) | (sh << 6) | fn; }

// Loops that wait for the vblank bit of I_STAT (t1) with interrupts off; t3 points at GPUSTAT,
// t4 at RAM. With a masked line, another line is pending and enabled in I_MASK all the while,
// which the status register keeps from being taken.
struct WaitLoop {
  const char *what;
  std::vector<u32> words;
  bool fast_forwarded;
  bool masked_line = false;
};

const WaitLoop kWaitLoops[] = {
    {"I_STAT, value built in the delay slot",
     {enc_i(35, 9, 3, 0), 0, enc_i(12, 3, 3, 1), enc_i(4, 3, 0, 0xFFFC), enc_i(15, 0, 3, 0x0500)},
     true},
    {"I_STAT and RAM, a load in the delay slot",
     {enc_i(35, 9, 3, 0), enc_i(35, 12, 5, 0), enc_i(12, 3, 3, 1), enc_r(3, 5, 6, 0, 37), enc_i(4, 3, 0, 0xFFFB),
      enc_i(35, 12, 7, 4)},
     true},
    {"GPUSTAT read on the way",
     {enc_i(35, 11, 10, 0), enc_i(35, 9, 3, 0), 0, enc_i(12, 3, 3, 1), enc_i(4, 3, 0, 0xFFFB), 0},
     false},
    {"a store on the way",
     {enc_i(43, 12, 0, 8), enc_i(35, 9, 3, 0), 0, enc_i(12, 3, 3, 1), enc_i(4, 3, 0, 0xFFFB), 0},
     false},
    {"I_STAT with a masked line pending",
     {enc_i(35, 9, 3, 0), 0, enc_i(12, 3, 3, 1), enc_i(4, 3, 0, 0xFFFC), enc_i(15, 0, 3, 0x0500)},
     true,
     true},
};

struct CallOutcome {
  PsxCpuContext ctx{};
  u64 cycles = 0;
  u64 insns = 0;
  u64 passes_skipped = 0;
};

TEST_F(PollSkip, AWaitCalledAndReturnedFromRunsTheSameInstructionsAndCycles) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  for (const WaitLoop &loop : kWaitLoops) {
    SCOPED_TRACE(loop.what);
    CallOutcome out[2];
    for (int fast = 0; fast < 2; ++fast) {
      g_poll_skip_enabled = fast;
      poll_skip_reset();
      boot("poll_wait.rom");
      std::vector<u32> words = loop.words;
      words.push_back(enc_r(31, 0, 0, 0, 8));  // jr ra
      words.push_back(0);
      std::memcpy(memory_get_ram_ptr() + (kLoopPc & (PSX_RAM_SIZE - 1)), words.data(), words.size() * 4);
      // Other work first, so the wait starts part-way into a frame.
      const u32 countdown[] = {enc_i(9, 4, 4, 0xFFFF), enc_i(5, 4, 0, 0xFFFE), 0, enc_r(31, 0, 0, 0, 8), 0};
      std::memcpy(memory_get_ram_ptr() + (kWorkPc & (PSX_RAM_SIZE - 1)), countdown, sizeof countdown);
      ctx.gpr[4] = 54321;
      psx_standin_dispatch_call(&ctx, kWorkPc, kReturnPc);
      psx_write_word(kIStat + 4, loop.masked_line ? 1u << PSX_IRQ_DMA : 0);
      psx_write_word(kIStat, ~1u);
      if (loop.masked_line) psx_irq_raise(PSX_IRQ_DMA, 0);
      ctx.cop0[PSX_COP0_SR] = 0;
      ctx.gpr[9] = kIStat;
      ctx.gpr[11] = kGpuStat;
      ctx.gpr[12] = 0x80180000u;
      const u64 cycles0 = psx_get_cycle_count();
      const u64 insns0 = g_standin_insns_run;
      const u64 passes0 = g_poll_skip_passes;
      psx_standin_dispatch_call(&ctx, kLoopPc, kReturnPc);
      out[fast].ctx = ctx;
      out[fast].cycles = psx_get_cycle_count() - cycles0;
      out[fast].insns = g_standin_insns_run - insns0;
      out[fast].passes_skipped = g_poll_skip_passes - passes0;
      if (loop.masked_line) {
        EXPECT_NE(i_stat & (1u << PSX_IRQ_DMA), 0u) << "still pending, never taken";
      }
    }
    EXPECT_EQ(out[0].passes_skipped, 0u);
    EXPECT_EQ(out[1].passes_skipped != 0, loop.fast_forwarded);
    // The wait lasted most of a frame.
    EXPECT_GT(out[0].cycles, 100000u);
    EXPECT_EQ(out[1].cycles, out[0].cycles);
    EXPECT_EQ(out[1].insns, out[0].insns);
    EXPECT_EQ(std::memcmp(out[1].ctx.gpr, out[0].ctx.gpr, sizeof out[0].ctx.gpr), 0);
    EXPECT_EQ(std::memcmp(out[1].ctx.reg_delay, out[0].ctx.reg_delay, sizeof out[0].ctx.reg_delay), 0);
  }
}

}  // namespace
