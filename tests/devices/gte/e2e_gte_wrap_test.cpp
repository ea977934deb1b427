// End to end: an RTPT whose depth sum overflows the 44-bit accumulator twice, run by a guest
// program on the whole-machine interpreter. The console wraps the last addition as well, so the
// depth comes out huge and saturates SZ3, and the depth cue follows from that.
#include <gtest/gtest.h>

#include "core/clock_devices.h"
#include "gpu/renderer_ops.h"
#include "guest/guest_machine.h"
#include "guest/programs/gte_wrap.h"

namespace {

class GteWrapE2E : public guest_machine::Machine {
 protected:
  void SetUp() override {
    psx_clock_set_device_ops(nullptr);
    gr_set_backend(0);
  }
};

TEST_F(GteWrapE2E, PerspectiveDepthWrapsItsLastAdditionTo44Bits) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("gte_wrap.rom");
  ASSERT_TRUE(run(30)) << "gte_wrap did not finish in 30 frames";
  using guest_machine::word;
  EXPECT_EQ(word(GUEST_RESULT_ADDR), static_cast<u32>(GTE_WRAP_OK));
  EXPECT_EQ(word(GTE_WRAP_SZ3_ADDR), 0xFFFFu);
  EXPECT_EQ(word(GTE_WRAP_MAC0_ADDR), 0x0000CFE9u);
  EXPECT_EQ(word(GTE_WRAP_IR0_ADDR), 0x000Cu);
  EXPECT_EQ(word(GTE_WRAP_SXY2_ADDR), 0x03FFFC00u);
  EXPECT_EQ(word(GTE_WRAP_FLAG_ADDR), 0x93C7E000u) << std::hex << word(GTE_WRAP_FLAG_ADDR);
}

}  // namespace
