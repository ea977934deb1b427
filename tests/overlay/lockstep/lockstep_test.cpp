// The lockstep checker: a function whose compiled run differs from the interpreter's only in r2
// is reported as a "gpr" divergence of register 2; a recording past 65,536 accesses overflows.
#include <string>

#include "../interp_fixture.h"
#include "../mips_asm.h"
#include "core/frame_counter.h"
#include "core/memory.h"
#include "overlay/lockstep/lockstep.h"

using namespace mips;

namespace {

// These are KSEG0 addresses. Masking with 0x1FFFFFFF gives the physical form, so ls_at_leader
// receives 0x00090000 for FN while ls_func_enter and ls_func_exit take the unmasked value.
constexpr u32 FN = 0x80090000u;
constexpr u32 RET = 0x80091000u;
constexpr u32 DATA = 0x80120000u;

class Lockstep : public InterpFixture {
 protected:
  void SetUp() override {
    InterpFixture::SetUp();
    // The checker is driven through free functions with no handle, so its state would outlive a
    // test unless both ends of the fixture reset it.
    ls_reset_for_tests();
  }
  void TearDown() override {
    ls_reset_for_tests();
    InterpFixture::TearDown();
  }
  std::string func_json() {
    char buf[8192];
    ls_get_func_json(buf, sizeof buf);
    return buf;
  }
};

TEST_F(Lockstep, R2DifferenceBetweenCompiledAndInterpretedRunsReportsGprRegister2) {
  // With 41 at DATA, the code loads 41 into r2, waits out the load delay in the nop, adds 1 and
  // stores 42 at DATA + 4.
  put_words(FN, {lw(2, 0, 4), nop(), addiu(2, 2, 1), sw(2, 4, 4), jr(31), nop()});
  psx_write_word(DATA, 41);
  ctx.gpr[4] = DATA;
  ctx.gpr[31] = RET;
  ls_func_set_window(0, 0xFFFFFFFFu);
  // The "compiled" side runs for real and is recorded; it stores the right value but leaves r2
  // one higher than the code computes.
  ls_func_enter(FN, 1);
  ls_at_leader(FN & 0x1FFFFFFFu, &ctx);
  const u32 v = psx_read_word(DATA);
  psx_write_word(DATA + 4, v + 1);
  // Memory gets the right 42, but r2 becomes 41 + 2 = 43, which is the 0x2B expected against the
  // interpreter's 0x2A.
  ctx.gpr[2] = v + 2;
  ctx.pc = RET;
  ls_func_exit(FN, &ctx, 1);
  const std::string j = func_json();
  EXPECT_EQ(j.rfind("{\"found\":1,\"kind\":\"gpr\",", 0), 0u) << j;
  EXPECT_NE(j.find("\"interp_expected\":\"0x0000002A\",\"compiled_actual\":\"0x0000002B\",\"reg\":2,"), std::string::npos)
      << j;
  EXPECT_NE(j.find("\"segments_checked\":1,"), std::string::npos) << j;
}

TEST_F(Lockstep, MatchingRunsKeepNothingAndAWrongStoreIsAWriteValueDivergence) {
  put_words(FN, {lw(2, 0, 4), nop(), addiu(2, 2, 1), sw(2, 4, 4), jr(31), nop()});
  psx_write_word(DATA, 41);
  ctx.gpr[4] = DATA;
  ctx.gpr[31] = RET;
  ls_func_set_window(0, 0xFFFFFFFFu);
  // The first run changes r2 and pc, so the second needs this copy to enter with the same
  // registers.
  PsxCpuContext start = ctx;
  ls_func_enter(FN, 1);
  ls_at_leader(FN & 0x1FFFFFFFu, &ctx);
  psx_write_word(DATA + 4, psx_read_word(DATA) + 1);
  ctx.gpr[2] = 42;
  ctx.pc = RET;
  ls_func_exit(FN, &ctx, 1);
  EXPECT_EQ(func_json().rfind("{\"found\":0,", 0), 0u) << func_json();

  ctx = start;
  ls_func_enter(FN, 1);
  ls_at_leader(FN & 0x1FFFFFFFu, &ctx);
  // This stores 41 + 7 = 48 where the code stores 42. r2 is still 42, so the store is the one
  // difference left to report.
  psx_write_word(DATA + 4, psx_read_word(DATA) + 7);
  ctx.gpr[2] = 42;
  ctx.pc = RET;
  ls_func_exit(FN, &ctx, 1);
  const std::string j = func_json();
  EXPECT_EQ(j.rfind("{\"found\":1,\"kind\":\"write-val\",", 0), 0u) << j;
}

TEST_F(Lockstep, The65537thAccessOverflowsTheShadowRecording) {
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  // Filling the trace exactly to its capacity must still succeed; one access more is the failing
  // case below.
  for (int i = 0; i < LS_TRACE_CAP; ++i) psx_read_word(DATA);
  u32 count = 0;
  ASSERT_EQ(ls_shadow_record_end(&count, nullptr), 1);
  EXPECT_EQ(count, static_cast<u32>(LS_TRACE_CAP));
  ASSERT_EQ(ls_shadow_record_begin(), 1);
  for (int i = 0; i < LS_TRACE_CAP + 1; ++i) psx_read_word(DATA);
  EXPECT_EQ(ls_shadow_record_end(&count, nullptr), 0);
  EXPECT_EQ(ls_shadow_replay_begin(), 0) << "an overflowed trace cannot be replayed";
}

}  // namespace
