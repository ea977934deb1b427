// End to end: a guest program runs two threads that hand control to each other through
// ChangeThread, in the TCB-switching model and in the host-fiber model.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/clock_devices.h"
#include "core/threads.h"
#include "gpu/renderer_ops.h"
#include "guest/guest_machine.h"
#include "guest/programs/two_threads.h"

namespace {

using guest_machine::word;

class ThreadsE2E : public guest_machine::Machine {
 protected:
  void SetUp() override {
    psx_clock_set_device_ops(nullptr);
    gr_set_backend(0);
    gr_set_scale(1);
    psx_thread_fibers_reset();
  }
  // 0 when the program finished with TWO_THREADS_OK, else a code naming what went wrong.
  int run_program() {
    boot("two_threads.rom");
    if (!run(120)) return 100;
    return static_cast<int>(word(GUEST_RESULT_ADDR));
  }
};

TEST_F(ThreadsE2E, TwoThreadsRunToCompletionWithTcbSwitching) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  ASSERT_EQ(psx_hle_scheduler_enabled(), 1);
  EXPECT_EQ(run_program(), TWO_THREADS_OK);
  EXPECT_EQ(word(TWO_THREADS_LOG_LEN_ADDR), 2u * TWO_THREADS_ROUNDS);
}

TEST_F(ThreadsE2E, TwoThreadsRunToCompletionOnHostFibers) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  // The thread model is fixed on first use: a fresh process chooses the fiber model.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PSX_HLE_SCHEDULER", "0", 1);
        if (psx_hle_scheduler_enabled() != 0) std::_Exit(101);
        const int r = run_program();
        std::_Exit(r == TWO_THREADS_OK && psx_thread_fiber_slots_used() == 2 ? 0 : r);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
