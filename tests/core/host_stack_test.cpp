// The host stack's floor follows the stack that runs: a guest thread's fiber has its own, smaller
// stack, and the thread's own stack holds again once the fiber is switched away from or escaped.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/host_stack.h"
#include "core/threads.h"

namespace {

constexpr int kFrameBytes = 1024;

// Goes down the stack a kFrameBytes frame at a time until the floor is reached or limit frames
// were taken; returns the frames taken.
__attribute__((noinline)) int frames_until_low(int limit) {
  volatile char pad[kFrameBytes];
  pad[0] = 0;
  if (limit == 0 || host_stack_low()) return 0;
  return 1 + frames_until_low(limit - 1) + pad[0];
}

struct FiberRun {
  PsxFiber *back = nullptr;
  bool low_at_top = true;
  int frames = -1;
};

void fiber_body(void *arg) {
  auto *run = static_cast<FiberRun *>(arg);
  run->low_at_top = host_stack_low();
  run->frames = frames_until_low(1000);
  psx_fiber_switch(run->back);
}

TEST(HostStack, FloorFollowsTheFiberThatRuns) {
  constexpr std::size_t kFiberBytes = 256 * 1024;
  // The thread's own stack (8 MiB here) leaves room for far more than 512 frames.
  ASSERT_EQ(frames_until_low(512), 512);

  PsxFiber *main = psx_fiber_convert_thread();
  ASSERT_NE(main, nullptr);
  FiberRun run;
  run.back = main;
  PsxFiber *fiber = psx_fiber_create(kFiberBytes, fiber_body, &run);
  ASSERT_NE(fiber, nullptr);
  psx_fiber_switch(fiber);

  // On the fiber the floor is reached with part of its stack still free, well before its end.
  EXPECT_FALSE(run.low_at_top);
  EXPECT_GT(run.frames, 32);
  EXPECT_LT(run.frames, static_cast<int>(kFiberBytes / kFrameBytes) - 32);

  // Back on the thread's stack, its own floor holds again.
  EXPECT_EQ(frames_until_low(512), 512);
  psx_fiber_destroy(fiber);
}

TEST(HostStack, AnEscapeToTheMainFiberRestoresTheThreadsFloor) {
  ASSERT_NE(psx_fiber_convert_thread(), nullptr);
  host_stack_use_thread();
  const std::uintptr_t thread_floor = t_host_stack_floor;
  EXPECT_NE(thread_floor, 0u);
  // As if a fiber's stack were running when the escape long-jumped to the main fiber's loop.
  alignas(16) static char other_stack[64 * 1024];
  host_stack_use(other_stack, sizeof other_stack);
  EXPECT_NE(t_host_stack_floor, thread_floor);
  psx_fiber_note_escape_to_main();
  EXPECT_EQ(t_host_stack_floor, thread_floor);
}

}  // namespace
