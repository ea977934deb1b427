// What the stand-in's check points cost and see while an interrupt is pending: a line the status
// register masks (IEc or IM2 clear) is not something a check point can act on, so the run goes on
// as if nothing were pending; the moment the guest unmasks it (SR or I_MASK), the handler runs
// at the next check point.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bench/bench_checksum_kernel.h"
#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "guest/quiet_devices.h"
#include "overlay/interp.h"
#include "overlay/mips_asm.h"
#include "overlay/standin.h"

namespace {

constexpr u32 CODE = 0x80010000u;
constexpr u32 TABLE = 0x80020000u;
constexpr u32 RET = 0x80000400u;
constexpr u32 HANDLER = 0x80000800u;
constexpr u32 DELIVERED_AT = 0x80000900u;  // the handler stores the interrupted loop count here

const PsxBiosImage kImage = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "irq-gate-test", 0};
const PsxBiosBackend kBackend = {&kImage, psx_standin_dispatch, psx_standin_dispatch_call, nullptr, 0};

u32 ram_word(u32 addr) {
  u32 v;
  std::memcpy(&v, memory_get_ram_ptr() + (addr & 0x1FFFFC), 4);
  return v;
}

void put_words(u32 addr, const std::vector<u32> &words) {
  std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFC), words.data(), 4 * words.size());
}

class StandinIrqGate : public ::testing::Test {
 protected:
  PsxCpuContext ctx{};

  void SetUp() override {
    quiet_devices::reset_machine(&ctx);
    interp_ld_delay_discard();
    std::memset(memory_get_ram_ptr(), 0, PSX_RAM_SIZE);
    ASSERT_EQ(psx_bios_activate(&kBackend), 1);
  }
  void TearDown() override {
    psx_bios_active = nullptr;
    psx_clock_set_device_ops(nullptr);
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    g_interp_whole_machine = 0;
    i_stat = 0;
    i_mask = 0;
  }
};

struct KernelRun {
  u64 checks, cycles;
  u32 result;
};

// The checksum kernel with the vblank line pending and enabled in I_MASK, under a given SR.
KernelRun run_kernel(PsxCpuContext *ctx, u32 sr, bool pending) {
  put_checksum_kernel(CODE, TABLE);
  ctx->cop0[PSX_COP0_SR] = sr;
  i_mask = pending ? 1u : 0u;
  i_stat = pending ? 1u : 0u;
  const u64 checks0 = g_standin_checks, cycles0 = psx_get_cycle_count();
  ctx->gpr[2] = 0;
  ctx->gpr[4] = 64;
  psx_standin_dispatch_call(ctx, CODE, RET);
  return {g_standin_checks - checks0, psx_get_cycle_count() - cycles0, ctx->gpr[2]};
}

TEST_F(StandinIrqGate, AMaskedPendingLineCostsNoCheckPoints) {
  const KernelRun quiet = run_kernel(&ctx, 0, false);
  ASSERT_GT(quiet.cycles, 100000u);
  struct Case {
    const char *what;
    u32 sr;
  } cases[] = {
      {"IEc clear", 0x00000400u},
      {"IM2 clear", 0x00000001u},
      {"both clear", 0x00000000u},
  };
  for (const Case &c : cases) {
    SetUp();
    const KernelRun masked = run_kernel(&ctx, c.sr, true);
    EXPECT_EQ(masked.result, quiet.result) << c.what;
    EXPECT_EQ(masked.cycles, quiet.cycles) << c.what;
    // The quiet run's check points are the periodic ones; a masked line adds none per branch.
    EXPECT_LE(masked.checks, quiet.checks + quiet.checks / 10 + 2) << c.what << ": " << masked.checks << " vs "
                                                                    << quiet.checks;
    EXPECT_EQ(i_stat & 1u, 1u) << c.what << ": still pending, nothing took it";
  }
}

// A loop that counts in v0 after unmasking the pending vblank line (by SR or by I_MASK); the
// handler records v0 when it is entered, acknowledges the line and returns.
TEST_F(StandinIrqGate, UnmaskingIsSeenAtTheNextCheckPoint) {
  using namespace mips;
  constexpr u32 T0 = 8, T1 = 9, V0 = 2, A0 = 4, K0 = 26, K1 = 27, RA = 31;
  // The RAM vector's first two instructions build the handler's address.
  put_words(0x80000080u, {lui(K0, HANDLER >> 16), addiu(K0, K0, HANDLER & 0xFFFF), jr(K0), nop()});
  put_words(HANDLER, {lui(K1, DELIVERED_AT >> 16), sw(V0, DELIVERED_AT & 0xFFFF, K1), lui(K1, 0x1F80),
                      sw(0, 0x1070, K1), mfc0(K0, 14), nop(), jr(K0), rfe()});
  struct Case {
    const char *what;
    u32 sr_before, mask_before;
    std::vector<u32> unmask;  // t0 = 0x401, t1 = I_MASK's address, t0 also 1 for the mask
  } cases[] = {
      {"SR", 0x00000400u, 1u, {ori(T0, 0, 0x401), mtc0(T0, 12)}},
      {"I_MASK", 0x00000401u, 0u, {ori(T0, 0, 1), lui(T1, 0x1F80), sw(T0, 0x1074, T1)}},
  };
  for (const Case &c : cases) {
    std::vector<u32> code = c.unmask;
    code.insert(code.end(), {addiu(V0, 0, 0), addiu(V0, V0, 1), bne(V0, A0, -2), nop(), jr(RA), nop()});
    put_words(CODE, code);
    put_words(DELIVERED_AT, {0xFFFFFFFFu});
    ctx.cop0[PSX_COP0_SR] = c.sr_before;
    i_mask = c.mask_before;
    i_stat = 1;
    ctx.gpr[4] = 1000;
    psx_standin_dispatch_call(&ctx, CODE, RET);
    EXPECT_EQ(ctx.gpr[2], 1000u) << c.what;
    EXPECT_LE(ram_word(DELIVERED_AT), 2u) << c.what << ": the handler ran late or never";
    EXPECT_EQ(i_stat & 1u, 0u) << c.what;
  }
}

}  // namespace
