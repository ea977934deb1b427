// The debug server's dirty break and cycle watch seen from the stand-in's dispatch: guest calls
// run through the whole-machine interpreter fire them.
#include <string>

#include "debug/cycle_watch.h"
#include "debug/debug_internal.h"
#include "debug/frame_record.h"
#include "interp_fixture.h"
#include "mips_asm.h"

using namespace mips;

namespace {

// Runs a small guest program with a known call order, A, B, A, and checks what the debug server's
// watches recorded. Each test arms a watch by writing the server's globals directly, calls
// debug_server_dispatch_watch_update(), runs the program and reads the globals back. Those globals
// outlive a test, so the fixture clears them both before and after.
constexpr u32 TEXT_FN = 0x80040000u;
constexpr u32 FN_A = 0x80041000u;
constexpr u32 FN_B = 0x80042000u;
constexpr u32 RETURN = 0x80000400u;

class DispatchWatch : public StandinInterpFixture {
 protected:
  void SetUp() override {
    StandinInterpFixture::SetUp();
    // TEXT_FN calls A, B, A and returns; A and B count their calls in v0 and v1.
    put_words(TEXT_FN, {or_(16, 31, 0), jal(FN_A), nop(), jal(FN_B), nop(), jal(FN_A), nop(), jr(16), nop()});
    put_words(FN_A, {addiu(2, 2, 1), jr(31), nop()});
    put_words(FN_B, {addiu(3, 3, 1), jr(31), nop()});
    s_dirty_break_active = 0;
    s_cyc_watch = {};
    debug_server_dispatch_watch_update();
  }
  void TearDown() override {
    s_dirty_break_active = 0;
    s_cyc_watch = {};
    debug_server_dispatch_watch_update();
    StandinInterpFixture::TearDown();
  }
  // Zeroes both counters first, so a second run in the same test again ends with 2 and 1. A failed
  // ASSERT here leaves only this helper, not the calling test.
  void run_program() {
    ctx.gpr[2] = ctx.gpr[3] = 0;
    ctx.gpr[4] = 0xA0;
    psx_standin_dispatch_call(&ctx, TEXT_FN, RETURN);
    ASSERT_EQ(ctx.gpr[2], 2u);
    ASSERT_EQ(ctx.gpr[3], 1u);
  }
};

TEST_F(DispatchWatch, DirtyBreakFiresOnceAtTheFirstCallIntoItsRange) {
  // SetUp does not reset the hit count, so the test compares against its starting value.
  const u64 hits = s_dirty_break_hits;
  s_dirty_break_lo = FN_A;
  s_dirty_break_hi = FN_A + 4;
  s_dirty_break_active = 1;
  debug_server_dispatch_watch_update();
  run_program();
  EXPECT_EQ(s_dirty_break_hits, hits + 1) << "one-shot: the second call of A does not fire again";
  EXPECT_EQ(s_dirty_break_target, FN_A);
  // The first jal is the program's second word, at TEXT_FN + 4, with its delay slot at + 8, so the
  // call returns to + 12.
  EXPECT_EQ(s_dirty_break_ra, TEXT_FN + 12) << "the return address of the first jal";
  EXPECT_EQ(s_dirty_break_a0, 0xA0u);
  EXPECT_FALSE(s_dirty_break_active);
  EXPECT_FALSE(g_psx_dispatch_watch_armed) << "nothing armed: the dispatch is back to one flag test";
}

TEST_F(DispatchWatch, CycleWatchRecordsEachCallOfTheAnchorAndTheRegionToTheEnd) {
  // The mask drops the segment bits: 0x80041000 becomes 0x00041000.
  s_cyc_watch.anchor_phys = FN_A & 0x1FFFFFFFu;
  s_cyc_watch.max_hits = 16;
  // All ones lies above any masked address, so it cannot equal a real one.
  s_cyc_watch.last_phys = 0xFFFFFFFFu;
  s_cyc_watch.last_cycle = ~0ull;
  s_cyc_watch.armed = 1;
  debug_server_dispatch_watch_update();
  run_program();
  ASSERT_EQ(s_cyc_watch.hits, 2u) << "point mode: both calls of A";
  EXPECT_LT(s_cyc_watch.ring[0].cycles, s_cyc_watch.ring[1].cycles);

  // Clears the two hits of the point-mode run; there end_phys stayed zero.
  s_cyc_watch = {};
  s_cyc_watch.anchor_phys = FN_A & 0x1FFFFFFFu;
  s_cyc_watch.end_phys = FN_B & 0x1FFFFFFFu;
  s_cyc_watch.max_hits = 1;
  s_cyc_watch.last_phys = 0xFFFFFFFFu;
  s_cyc_watch.last_cycle = ~0ull;
  s_cyc_watch.armed = 1;
  debug_server_dispatch_watch_update();
  run_program();
  ASSERT_EQ(s_cyc_watch.hits, 1u) << "region mode: from the call of A to the call of B";
  // The entry carries the address that closed the region, not the anchor's.
  EXPECT_EQ(s_cyc_watch.ring[0].phys, FN_B & 0x1FFFFFFFu);
  EXPECT_GT(s_cyc_watch.ring[0].cycles, 0u);
  EXPECT_FALSE(s_cyc_watch.armed) << "disarmed after max_hits";
  EXPECT_FALSE(g_psx_dispatch_watch_armed);
}

}  // namespace
