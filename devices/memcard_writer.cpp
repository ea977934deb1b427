// The memory cards' writer thread, its queue and the waits for it.
#include "devices/memcard_writer.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <thread>

// Never destroyed: the detached writer thread waits on them while the process exits, and
// destroying a condition variable with a waiter blocks the exit for ever.
// Lock order: s_io (held across a file write, and by memcard_writer_hold) before s_mtx (the queue
// and the counts, held only briefly). The card module's own lock is taken inside ops->write, with
// s_io held and s_mtx not; s_mtx is never held while the card module's lock is taken.
static std::mutex &s_io = *new std::mutex;
static std::mutex &s_mtx = *new std::mutex;
static std::condition_variable &s_wake = *new std::condition_variable;
static std::condition_variable &s_done = *new std::condition_variable;
static const MemcardWriterOps *s_ops = nullptr;
static pid_t s_thread_pid = 0;  // the process the writer thread runs in
// The kinds asked for, per port (bits of 1 << kind).
static unsigned s_queued[2];
// Writes taken up and writes ended (their lines out), per port, over the whole process: a waiter
// knows which write carries the image it waits for. s_forgotten counts memcard_writer_forget.
static unsigned long long s_begun[2], s_ended[2], s_forgotten;
static bool s_held_up = false;

// A card that could not be written is tried again this often while the program runs.
constexpr auto kRetryInterval = std::chrono::milliseconds(1000);
// After this long a waiter says what it waits for.
constexpr auto kWaitTold = std::chrono::seconds(1);

static unsigned bit(MemcardWriteKind kind) { return 1u << static_cast<unsigned>(kind); }
static bool any_queued() { return s_queued[0] || s_queued[1]; }

static void tell(const std::string &text) {
  if (text.empty()) return;
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

static bool retry_due(int port) { return s_ops && s_ops->retry_due(port); }

static void writer_main() {
  std::unique_lock<std::mutex> lock(s_mtx);
  for (;;) {
    // A card whose last write failed is tried again after a while, so that a save survives a
    // disk that fills up for a moment or a folder the player makes writable again.
    const bool woken = s_wake.wait_for(lock, kRetryInterval, [] { return any_queued(); });
    for (int port = 0; port < 2; ++port) {
      const unsigned queued = s_queued[port];
      if (!queued) {
        if (woken) continue;
        lock.unlock();
        const bool retry = retry_due(port);
        lock.lock();
        if (!retry) continue;
      }
      s_queued[port] = 0;
      ++s_begun[port];
      lock.unlock();
      std::string told;
      {
        std::lock_guard<std::mutex> io(s_io);
        if (s_ops) s_ops->write(port, (queued & bit(MemcardWriteKind::Save)) != 0, &told);
      }
      tell(told);
      lock.lock();
      // Ended only once its lines are out: a stop that waited for this write must not end the
      // process before the player has read why the save failed.
      ++s_ended[port];
      s_held_up = false;
      s_done.notify_all();
    }
    if (woken) continue;
    lock.unlock();
    const bool retry = retry_due(0) || retry_due(1);
    lock.lock();
    if (!retry) s_wake.wait(lock, [] { return any_queued(); });
  }
}

void memcard_writer_set_ops(const MemcardWriterOps *ops) {
  std::lock_guard<std::mutex> lock(s_mtx);
  s_ops = ops;
}

// The caller holds s_mtx.
static void queue_locked(int port, MemcardWriteKind kind) {
  if (s_thread_pid != ::getpid()) {
    // Never joined: the stop waits for the writes it needs, and then the thread idles.
    std::thread(writer_main).detach();
    s_thread_pid = ::getpid();
  }
  s_queued[port] |= bit(kind);
  s_wake.notify_all();
}

void memcard_writer_queue(int port, MemcardWriteKind kind) {
  if (port != 0 && port != 1) return;
  std::lock_guard<std::mutex> lock(s_mtx);
  queue_locked(port, kind);
}

bool memcard_writer_flush(int port, MemcardWriteKind kind, std::chrono::steady_clock::time_point until,
                          void (*waiting)(int port, long seconds_left)) {
  if (port != 0 && port != 1) return true;
  std::unique_lock<std::mutex> lock(s_mtx);
  if (s_held_up) return false;
  queue_locked(port, kind);
  // The write taken up next carries the newest image; one under way now may carry an older one.
  const unsigned long long carrier = s_begun[port] + 1;
  const unsigned long long forgotten = s_forgotten;
  const auto done = [&] { return s_ended[port] >= carrier || s_forgotten != forgotten; };
  const auto told_at = std::min(until, std::chrono::steady_clock::now() + kWaitTold);
  if (!s_done.wait_until(lock, told_at, done) && waiting && told_at < until) {
    const auto left = until - std::chrono::steady_clock::now();
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    lock.unlock();
    waiting(port, ms > 0 ? (ms + 999) / 1000 : 0);
    lock.lock();
  }
  if (s_done.wait_until(lock, until, done)) return true;
  s_held_up = true;
  return false;
}

bool memcard_writer_pending(int port) {
  if (port != 0 && port != 1) return false;
  std::lock_guard<std::mutex> lock(s_mtx);
  return s_queued[port] != 0 || s_begun[port] != s_ended[port];
}

bool memcard_writer_wait_current(int port, std::chrono::steady_clock::time_point until) {
  if (port != 0 && port != 1) return true;
  std::unique_lock<std::mutex> lock(s_mtx);
  const unsigned long long current = s_begun[port];
  return s_done.wait_until(lock, until, [&] { return s_ended[port] >= current; });
}

bool memcard_writer_held_up() {
  std::lock_guard<std::mutex> lock(s_mtx);
  return s_held_up;
}

std::unique_lock<std::mutex> memcard_writer_hold() { return std::unique_lock<std::mutex>(s_io); }

void memcard_writer_forget() {
  std::lock_guard<std::mutex> lock(s_mtx);
  s_queued[0] = s_queued[1] = 0;
  ++s_forgotten;
  s_done.notify_all();
}
