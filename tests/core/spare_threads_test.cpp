// The roads' threads: work handed on wakes a thread that waits instead of starting one, what a work
// held goes as it ends (a stop job's too, by the time its end is told), and a child made by fork()
// gets its work done although its parent's waiting threads are not in it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>

#include "core/spare_threads.h"
#include "core/stop_deadline.h"
#include "tests/bounded_child.h"

namespace spare_threads_test {

// Polls until done() holds; false when it did not within the bound, which only bounds a hang.
template <typename F>
bool poll_until(F done, int seconds = 60) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::set<pid_t> threads_now() {
  std::set<pid_t> tids;
  if (DIR *d = opendir("/proc/self/task")) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') tids.insert(static_cast<pid_t>(std::atoi(e->d_name)));
    closedir(d);
  }
  return tids;
}

int processors_allowed() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

// The thread a work handed on ran on; 0 when it did not run within the bound. *processors: how
// many processors it was allowed as it ran.
pid_t thread_of_a_work(int *processors = nullptr) {
  auto ran_on = std::make_shared<std::atomic<pid_t>>(0);
  auto allowed = std::make_shared<std::atomic<int>>(0);
  if (!psx_spare_thread_run([ran_on, allowed] {
        *allowed = processors_allowed();
        *ran_on = gettid();
      }))
    return 0;
  if (!poll_until([&] { return *ran_on != 0; })) return 0;
  if (processors) *processors = allowed->load();
  return ran_on->load();
}

}  // namespace spare_threads_test

using namespace spare_threads_test;

TEST(SpareThreads, WorkHandedOnRunsOnAThreadThatWaitedAndWhichWaitsAgainAfter) {
  psx_spare_threads_ready(2);
  ASSERT_TRUE(poll_until([] { return psx_spare_threads_waiting() >= 2; })) << "no thread was readied";
  for (int round = 0; round < 3; ++round) {
    const std::set<pid_t> before = threads_now();
    int processors = 0;
    const pid_t tid = thread_of_a_work(&processors);
    ASSERT_NE(tid, 0) << "the work never ran";
    EXPECT_NE(tid, gettid()) << "the work ran on the caller's thread";
    // Woken off the caller's processor, it runs with every processor the process may use.
    EXPECT_EQ(processors, processors_allowed()) << "the work ran confined to fewer processors";
    EXPECT_TRUE(before.count(tid)) << "round " << round << ": a new thread was started while one waited";
    ASSERT_TRUE(poll_until([] { return psx_spare_threads_waiting() >= 2; })) << "the thread did not wait again";
  }
}

// A thread that keeps what its last work held would keep a slot save's capture (megabytes) until
// the next save; a stop job that keeps it until its last holder lets go of the job keeps it as long
// as whoever waited for the job.
TEST(SpareThreads, WhatAWorkHeldIsLetGoOfAsItEnds) {
  auto held = std::make_shared<int>(1);
  const std::weak_ptr<int> seen = held;
  ASSERT_TRUE(psx_spare_thread_run([held = std::move(held)] {}));
  EXPECT_TRUE(poll_until([&] { return seen.expired(); })) << "the thread kept what its work held";

  auto by_job = std::make_shared<int>(2);
  const std::weak_ptr<int> seen_by_job = by_job;
  const auto job = psx_stop_job_start([by_job = std::move(by_job)] {});
  ASSERT_TRUE(psx_stop_job_wait_ms(job, 60000));
  EXPECT_TRUE(seen_by_job.expired()) << "the stop job kept what its work held after its end was told";
}

TEST(SpareThreads, AForkedChildsWorkRunsThoughItsParentsWaitingThreadsAreNotInIt) {
  psx_spare_threads_ready(2);
  ASSERT_TRUE(poll_until([] { return psx_spare_threads_waiting() >= 1; })) << "no thread was readied";
  const int code = bounded_child::run_within(
      [] {
        if (thread_of_a_work() == 0) return 1;
        // And the child's own thread, once it waits, takes the next work.
        if (!poll_until([] { return psx_spare_threads_waiting() >= 1; }, 20)) return 2;
        return thread_of_a_work() != 0 ? 0 : 3;
      },
      120000);
  EXPECT_EQ(code, 0) << "1: the child's work never ran (handed to a parent's thread), 2: its thread never "
                        "waited, 3: its second work never ran, -2: the child hung";
}
