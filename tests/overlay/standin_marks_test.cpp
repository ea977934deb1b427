// Executed-code marks in whole-machine mode: code run from overlay RAM is marked word by word as
// the interpreter would mark it one instruction at a time (delay slots included, words skipped by
// a branch left out), whether it runs in straight runs, whole blocks or the general path; a call
// into it, or a plain jump into it from code outside overlay RAM, marks the target as a dispatch
// entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/memory.h"
#include "core/overlay_state.h"
#include "guest/quiet_devices.h"
#include "mips_asm.h"
#include "overlay/interp.h"
#include "overlay/standin.h"

namespace {

using namespace mips;

constexpr u32 kBase = 0x80100000u;
constexpr u32 kReturn = 0x80000400u;
constexpr u32 V0 = 2, T0 = 8, S0 = 16, S1 = 17, T9 = 25, K0 = 26, RA = 31;

const u32 kProgram[] = {
    or_(S0, RA, 0),       // 0x00
    addiu(T0, 0, 5),      // 0x04
    addiu(V0, 0, 0),      // 0x08
    addu(V0, V0, T0),     // 0x0C loop
    addiu(T0, T0, -1),    // 0x10
    bne(T0, 0, -3),       // 0x14
    nop(),                // 0x18
    beq(0, 0, 2),         // 0x1C to 0x28
    addiu(V0, V0, 100),   // 0x20 its delay slot
    addiu(V0, V0, 1000),  // 0x24 skipped
    jal(kBase + 0x40),    // 0x28
    nop(),                // 0x2C
    jr(S0),               // 0x30
    nop(),                // 0x34
    addiu(V0, V0, 9999),  // 0x38 never run
    addiu(V0, V0, 9999),  // 0x3C never run
    addiu(V0, V0, 7),     // 0x40 the callee
    jr(RA),               // 0x44
    nop(),                // 0x48
};

const PsxBiosImage kImage = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "marks", 0};
const PsxBiosBackend kBackend = {&kImage, psx_standin_dispatch, psx_standin_dispatch_call, nullptr, 0};

bool bit(const u8 *bitmap, u32 addr) {
  const u32 w = (addr & 0x1FFFFF) >> 2;
  return (bitmap[w >> 3] >> (w & 7)) & 1u;
}

class StandinMarks : public ::testing::Test {
 protected:
  PsxCpuContext ctx{};
  void TearDown() override {
    g_event_step_conservative = 0;
    psx_bios_active = nullptr;
    psx_clock_set_device_ops(nullptr);
    memory_set_sr_ptr(nullptr);
    g_interp_whole_machine = 0;
  }
};

TEST_F(StandinMarks, OverlayCodeIsMarkedAsItRanInEveryRunMode) {
  struct Mode {
    const char *name;
    int conservative;  // the general per-instruction path instead of straight runs and blocks
    int passes;        // later passes run the code from its built blocks and decoded words
  };
  for (const Mode m : {Mode{"fast", 0, 1}, Mode{"fast, blocks built", 0, 3}, Mode{"general", 1, 1}}) {
    SCOPED_TRACE(m.name);
    quiet_devices::reset_machine(&ctx);
    ASSERT_EQ(psx_bios_activate(&kBackend), 1);
    std::memcpy(memory_get_ram_ptr() + (kBase & 0x1FFFFF), kProgram, sizeof kProgram);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    g_event_step_conservative = m.conservative;
    for (int pass = 0; pass < m.passes; ++pass) {
      psx_standin_dispatch_call(&ctx, kBase, kReturn);
      ASSERT_EQ(ctx.gpr[V0], 15u + 100u + 7u);
    }
    for (u32 off = 0; off < sizeof kProgram; off += 4) {
      const bool skipped = off == 0x24 || off == 0x38 || off == 0x3C;
      EXPECT_EQ(bit(g_dirty_ram_exec_pc_bitmap, kBase + off), !skipped) << "word +0x" << std::hex << off;
      EXPECT_EQ(bit(g_dirty_ram_dispatch_pc_bitmap, kBase + off), off == 0 || off == 0x40) << "word +0x" << std::hex << off;
    }
    const u32 page = (kBase & 0x1FFFFF) >> 12;
    EXPECT_TRUE((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u);
  }
}

TEST_F(StandinMarks, CallHandedToTheStandinMarksItsEntry) {
  // A kernel callback or native overlay code calls into overlay RAM through the backend's
  // dispatch_call, not through an interpreted JAL: the callee is a dispatch entry all the same.
  quiet_devices::reset_machine(&ctx);
  ASSERT_EQ(psx_bios_activate(&kBackend), 1);
  std::memcpy(memory_get_ram_ptr() + (kBase & 0x1FFFFF), kProgram, sizeof kProgram);
  std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
  ctx.gpr[V0] = 1;
  psx_standin_dispatch_call(&ctx, kBase + 0x40, kReturn);
  EXPECT_EQ(ctx.gpr[V0], 8u);
  EXPECT_TRUE(bit(g_dirty_ram_dispatch_pc_bitmap, kBase + 0x40));
  EXPECT_TRUE(bit(g_dirty_ram_exec_pc_bitmap, kBase + 0x44));
}

TEST_F(StandinMarks, JumpFromOutsideIntoOverlayCodeMarksItsTargetButReturnsAndInnerJumpsDoNot) {
  // The main program's code reaches an overlay routine by a tail jump (J), through a jump table
  // (JR through a register), or calls it; the routine jumps inside itself and calls back into the
  // main program, whose JR $ra returns into the routine; an exception handler returns into it.
  // Only the first entries are dispatch entries: the routine's inner jump and the returns into it
  // continue a frame already entered.
  constexpr u32 kOut = 0x80010000u;  // below the overlay floor: the game's own code
  struct Case {
    const char *name;
    std::vector<u32> outside, overlay;
    u32 v0;
    std::vector<u32> entries;  // offsets into the overlay code
  };
  const std::vector<u32> kRoutine = {addiu(V0, V0, 7), jr(RA), nop()};
  auto caller = [&](u32 callee, std::vector<u32> stub) {
    std::vector<u32> w = {or_(S0, RA, 0), jal(callee), addiu(V0, 0, 1), jr(S0), nop(), nop()};
    w.insert(w.end(), stub.begin(), stub.end());
    return w;
  };
  const Case cases[] = {
      {"tail jump", caller(kOut + 0x18, {j(kBase), addiu(V0, V0, 10)}), kRoutine, 18, {0}},
      {"jump through a register",
       caller(kOut + 0x18, {lui(T9, kBase >> 16), jr(T9), addiu(V0, V0, 10)}), kRoutine, 18, {0}},
      // The exception return's jump through k0, the RFE in its slot, resumes interrupted code.
      {"return from an exception into the routine",
       caller(kOut + 0x18, {lui(K0, kBase >> 16), jr(K0), rfe()}), kRoutine, 8, {}},
      {"return into the routine, jump inside it",
       caller(kBase, {jr(RA), addiu(V0, V0, 10)}),
       {or_(S1, RA, 0), jal(kOut + 0x18), addiu(V0, V0, 100), j(kBase + 0x18), addiu(V0, V0, 1000),
        addiu(V0, V0, 9999), jr(S1), addiu(V0, V0, 7)},
       1118, {0}},
  };
  struct Mode {
    const char *name;
    int conservative;
    int passes;
  };
  for (const Case &c : cases) {
    for (const Mode m : {Mode{"fast", 0, 1}, Mode{"fast, blocks built", 0, 3}, Mode{"general", 1, 1}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + m.name);
      quiet_devices::reset_machine(&ctx);
      ASSERT_EQ(psx_bios_activate(&kBackend), 1);
      u8 *ram = memory_get_ram_ptr();
      std::memcpy(ram + (kOut & 0x1FFFFF), c.outside.data(), 4 * c.outside.size());
      std::memcpy(ram + (kBase & 0x1FFFFF), c.overlay.data(), 4 * c.overlay.size());
      g_event_step_conservative = m.conservative;
      for (int pass = 0; pass < m.passes; ++pass) {
        // The marks the last pass leaves: later passes take other paths than the first.
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        psx_standin_dispatch_call(&ctx, kOut, kReturn);
        ASSERT_EQ(ctx.gpr[V0], c.v0);
      }
      for (u32 i = 0; i < c.overlay.size(); ++i) {
        const bool entry = std::find(c.entries.begin(), c.entries.end(), 4 * i) != c.entries.end();
        EXPECT_EQ(bit(g_dirty_ram_dispatch_pc_bitmap, kBase + 4 * i), entry) << "word +0x" << std::hex << 4 * i;
      }
    }
  }
}

}  // namespace
