#include "core/spare_threads.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/fork_rule.h"

namespace {

// A waiting thread's own place: the work given to it, and its own wake-up, so that a wake-up is
// never taken by another waiter.
struct Waiter {
  pid_t tid = 0;
  std::condition_variable wake;
  std::function<void()> work;
  bool given = false;
};

// Never freed: a thread may still wait in it as the process ends.
struct Spare {
  std::mutex lock;
  std::vector<Waiter *> waiting;  // the last to wait is woken first: its stack is warm
  int readying = 0;               // threads readied ahead that do not wait yet
};
Spare &spare();

// A child made by fork() has none of the parent's waiting threads: their places are dropped (never
// freed, as no thread of the child owns them), and the child's first work starts a thread.
const PsxForkHooks kForkHooks = {[] { spare().lock.lock(); }, [] { spare().lock.unlock(); },
                                 [] {
                                   spare().waiting.clear();
                                   spare().readying = 0;
                                 }};

Spare &spare() {
  static Spare *s = (psx_fork_rule_add(&kForkHooks), new Spare);
  return *s;
}

// A thread's life: its first work (none for a thread readied ahead), then each work it is given
// while it waits, until enough others wait.
void serve(std::function<void()> work, bool readied) {
  // The roads' work is the background's: woken, it waits for its turn rather than taking the
  // processor from the watched thread that handed it on (the game's frame, the launcher's loop).
  // Its share of the processor is the same.
  const sched_param batch{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
  cpu_set_t anywhere;
  const bool placed = sched_getaffinity(0, sizeof anywhere, &anywhere) == 0;
  Spare &s = spare();
  std::unique_ptr<Waiter> me;
  for (;;) {
    if (work) work();
    work = nullptr;  // what the work held goes now, not when the next work comes
    if (!me) {
      me = std::make_unique<Waiter>();
      me->tid = gettid();
    }
    std::unique_lock<std::mutex> hold(s.lock);
    if (readied && s.readying > 0) --s.readying;
    readied = false;
    if (static_cast<int>(s.waiting.size()) >= kPsxSpareThreadsKept) return;
    s.waiting.push_back(me.get());
    me->wake.wait(hold, [&] { return me->given; });
    me->given = false;
    work = std::move(me->work);
    hold.unlock();
    // Woken off the processor of the thread that handed the work on (see below); from now on it
    // may run anywhere again.
    if (placed) sched_setaffinity(0, sizeof anywhere, &anywhere);
  }
}

bool start_thread(std::function<void()> &work, bool readied) {
  auto held = std::make_unique<std::function<void()>>(std::move(work));
  try {
    std::thread([w = held.get(), readied] {
      std::function<void()> mine = std::move(*w);
      delete w;
      serve(std::move(mine), readied);
    }).detach();
    held.release();
    return true;
  } catch (const std::system_error &) {
    work = std::move(*held);
    return false;
  }
}

}  // namespace

bool psx_spare_thread_run(std::function<void()> &&work) {
  Spare &s = spare();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.waiting.empty()) {
      Waiter *w = s.waiting.back();
      s.waiting.pop_back();
      // A thread woken on the processor of the thread that woke it takes turns with it there at the
      // next tick, on a busy machine above all, where no processor is idle to take it: the watched
      // thread would lose a time slice to its own background work. It is woken on another.
      cpu_set_t elsewhere;
      const int here = sched_getcpu();
      if (here >= 0 && sched_getaffinity(0, sizeof elsewhere, &elsewhere) == 0) {
        CPU_CLR(here, &elsewhere);
        if (CPU_COUNT(&elsewhere) > 0) sched_setaffinity(w->tid, sizeof elsewhere, &elsewhere);
      }
      w->work = std::move(work);
      w->given = true;
      w->wake.notify_one();
      return true;
    }
  }
  return start_thread(work, false);
}

void psx_spare_threads_ready(int n) {
  Spare &s = spare();
  int missing = 0;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    missing = std::min(n, kPsxSpareThreadsKept) - static_cast<int>(s.waiting.size()) - s.readying;
    if (missing > 0) s.readying += missing;
  }
  for (; missing > 0; --missing) {
    std::function<void()> none;
    if (start_thread(none, true)) continue;
    std::lock_guard<std::mutex> hold(s.lock);
    s.readying -= missing;
    return;
  }
}

int psx_spare_threads_waiting() {
  Spare &s = spare();
  std::lock_guard<std::mutex> hold(s.lock);
  return static_cast<int>(s.waiting.size());
}
