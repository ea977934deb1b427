// The one rule for a child made by fork(): a module's lock held by one of its threads at the fork
// is free in the child, whose module has forgotten what the parent's threads were to do.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/fork_rule.h"

namespace {

std::mutex s_module_lock;
bool s_module_has_thread = false;  // under s_module_lock
std::atomic<bool> s_forking{false};

const PsxForkHooks kModule = {
    [] { s_module_lock.lock(); },
    [] { s_module_lock.unlock(); },
    [] { s_module_has_thread = false; },
};
// Added after the module: held first, so that the test sees the fork begin before it waits for the
// module's lock.
const PsxForkHooks kWatch = {[] { s_forking = true; }, nullptr, nullptr};

// The child's answer: 0 when the module's lock was free and its thread forgotten.
int child_checks() {
  if (!s_module_lock.try_lock()) return 3;
  const bool had = s_module_has_thread;
  s_module_lock.unlock();
  return had ? 4 : 0;
}

}  // namespace

TEST(ForkRule, AChildGetsTheModulesLockFreeAndItsParentsThreadForgotten) {
  psx_fork_rule_add(&kModule);
  psx_fork_rule_add(&kWatch);
  {
    std::lock_guard<std::mutex> hold(s_module_lock);
    s_module_has_thread = true;
  }
  const unsigned generation = psx_fork_generation();
  // The module's thread is inside its lock when another thread forks.
  std::unique_lock<std::mutex> module_step(s_module_lock);
  std::atomic<bool> forked{false};
  pid_t child = -1;
  std::thread forker([&] {
    std::fflush(nullptr);
    child = fork();
    if (child == 0) _exit(psx_fork_generation() == generation + 1 ? child_checks() : 5);
    forked = true;
  });
  // The fork waits for the step to end (or, were the lock not held across it, is made at once). A
  // minute bounds a hang only.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!s_forking && !forked && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
  ASSERT_TRUE(s_forking || forked) << "the fork never began";
  module_step.unlock();
  forker.join();
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 3) << "the child inherited the lock taken by a thread it does not have";
  EXPECT_NE(WEXITSTATUS(status), 4) << "the child kept its parent's thread";
  EXPECT_NE(WEXITSTATUS(status), 5) << "the child's generation is not one past its parent's";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(psx_fork_generation(), generation) << "the parent's generation changed";
  EXPECT_TRUE(s_module_has_thread) << "the parent forgot its own thread";
}
