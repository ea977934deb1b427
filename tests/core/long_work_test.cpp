// Long work's word on its folder's silence. A worker that a busy machine keeps from the processor
// has a folder that answers: each answer waits for a processor to be taken, and that wait is the
// machine's, not the folder's. A worker held in a call, taking no processor time, is silent.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "core/long_work.h"

namespace {

// The processors this test may run on.
std::vector<int> usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  return cpus;
}

void pin_to(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Spends ms of this thread's own processor time, however long that takes on the clock.
void compute_for(long ms) {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  const long long until = ts.tv_sec * 1000000000LL + ts.tv_nsec + ms * 1000000LL;
  volatile unsigned long spin = 0;
  do {
    spin = spin + 1;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  } while (ts.tv_sec * 1000000000LL + ts.tv_nsec < until);
}

}  // namespace

TEST(LongWork, AWorkerKeptFromTheProcessorIsNotCalledSilentAndOneHeldInACallIs) {
  const std::vector<int> cpus = usable_cpus();
  if (cpus.size() < 2) GTEST_SKIP() << "needs two processors";
  const int crowded = cpus.front();
  enum class Worker { KeptFromTheProcessor, HeldInACall };
  for (const Worker kind : {Worker::KeptFromTheProcessor, Worker::HeldInACall}) {
    SCOPED_TRACE(kind == Worker::KeptFromTheProcessor ? "kept from the processor" : "held in a call");
    // A busy machine, made on demand: the worker shares one processor with a thread that never
    // rests, and yields to it whenever both are ready (the idle class).
    std::atomic<bool> busy{true};
    std::thread hog([&] {
      pin_to(crowded);
      volatile unsigned long spin = 0;
      while (busy.load()) spin = spin + 1;
    });
    std::mutex lock;
    std::condition_variable wake;
    bool let_go = false;
    PsxLongWork w;
    psx_long_work_start(&w, [&] {
      pin_to(crowded);
      const sched_param idle{};
      pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
      if (kind == Worker::HeldInACall) {
        std::unique_lock<std::mutex> hold(lock);
        wake.wait(hold, [&] { return let_go; });
        return;
      }
      // Each piece of the work is a call answered and a few milliseconds of processing, counted.
      for (int piece = 1; piece <= 4; ++piece) {
        compute_for(5);
        psx_long_work_count(&w, std::uint64_t(piece));
      }
    });
    long long quietest = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);  // bounds a hang only
    PsxLongWorkProgress<> p;
    while (!psx_long_work_poll(w, &p) && std::chrono::steady_clock::now() < until) {
      quietest = std::max(quietest, p.quiet_ms);
      if (kind == Worker::HeldInACall && p.quiet_ms >= 1000) {
        std::lock_guard<std::mutex> hold(lock);
        let_go = true;
        wake.notify_all();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    busy = false;
    hog.join();
    ASSERT_TRUE(psx_long_work_wait_ms(w, 60000)) << "the work never ended";
    if (kind == Worker::KeptFromTheProcessor)
      EXPECT_EQ(quietest, 0) << "a worker waiting for a processor was called silent";
    else
      EXPECT_GE(quietest, 1000) << "a worker held in a call was not called silent";
  }
}
