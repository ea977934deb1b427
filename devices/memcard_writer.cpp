// The memory cards' writer: its queue per card, its writes through the write worker, and the waits
// for them.
#include "devices/memcard_writer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>

#include "core/fork_rule.h"
#include "core/stop_deadline.h"
#include "core/write_worker.h"

// Never destroyed: a writer thread held by a folder that hangs may touch them while the process
// exits, and destroying a condition variable with a waiter blocks the exit for ever.
// Lock order: s_io (held shared across a card's file write, and whole by memcard_writer_hold)
// before s_mtx (the queue and the counts, held only briefly). The card module's own lock is taken
// inside ops->write, with s_io held and s_mtx not, and inside ops->target with neither held; s_mtx
// is never held while the card module's lock is taken.
static std::shared_mutex &s_io = *new std::shared_mutex;
static std::mutex &s_mtx = *new std::mutex;
static std::condition_variable &s_wake = *new std::condition_variable;
static std::condition_variable &s_done = *new std::condition_variable;
static const MemcardWriterOps *s_ops = nullptr;

namespace {
struct Port {
  unsigned queued = 0;  // the kinds asked for (bits of 1 << kind)
  // Writes taken up and writes ended (their lines out), over the whole process: a waiter knows
  // which write carries the image it waits for.
  unsigned long long begun = 0, ended = 0;
  bool held_up = false;
  bool with_worker = false;  // the port's writes are with the worker (under way, or about to be)
};
}  // namespace

static Port s_ports[2];

// A child made by fork() has none of its parent's writer threads: its asks hand the port's writes
// to its own worker.
static void forget_parents_writer() {
  for (Port &p : s_ports) p.with_worker = false;
}
static const PsxForkHooks kForkHooks = {[] { s_mtx.lock(); }, [] { s_mtx.unlock(); }, forget_parents_writer};
static const bool s_fork_rule_added = (psx_fork_rule_add(&kForkHooks), true);
static unsigned long long s_forgotten;  // counts memcard_writer_forget

// A card that could not be written is tried again this often while the program runs.
constexpr auto kRetryInterval = std::chrono::milliseconds(1000);
// After this long a waiter says what it waits for.
constexpr auto kWaitTold = std::chrono::seconds(1);

static unsigned bit(MemcardWriteKind kind) { return 1u << static_cast<unsigned>(kind); }

static void tell(const std::string &text) {
  if (text.empty()) return;
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

static bool retry_due(int port) { return s_ops && s_ops->retry_due(port); }

// The port's writes, on a writer thread of the worker: each write asked for, the newest image
// carrying every earlier one, then the retries of a card whose write failed, until the port has
// nothing left to write.
static void write_port(int port) {
  Port &p = s_ports[port];
  std::unique_lock<std::mutex> lock(s_mtx);
  bool retry_now = false;
  for (;;) {
    const unsigned kinds = p.queued;
    if (!kinds && !retry_now) {
      // A card whose last write failed is tried again after a while, so that a save survives a
      // disk that fills up for a moment or a folder the player makes writable again. Not once
      // the stop has begun: it asks for the card's last try itself and waits for no other.
      lock.unlock();
      const bool again = retry_due(port) && !psx_stop_deadline_started();
      lock.lock();
      if (p.queued) continue;
      if (!again) {
        p.with_worker = false;
        return;
      }
      retry_now = !s_wake.wait_for(lock, kRetryInterval, [&p] { return p.queued != 0; });
      continue;
    }
    retry_now = false;
    p.queued = 0;
    ++p.begun;
    lock.unlock();
    std::string told;
    {
      std::shared_lock<std::shared_mutex> io(s_io);
      if (s_ops) s_ops->write(port, (kinds & bit(MemcardWriteKind::Save)) != 0, &told);
    }
    tell(told);
    lock.lock();
    // Ended only once its lines are out: a stop that waited for this write must not end the
    // process before the player has read why the save failed.
    ++p.ended;
    p.held_up = false;
    s_done.notify_all();
  }
}

void memcard_writer_set_ops(const MemcardWriterOps *ops) {
  std::lock_guard<std::mutex> lock(s_mtx);
  s_ops = ops;
}

static std::string port_target(int port) {
  const MemcardWriterOps *ops;
  {
    std::lock_guard<std::mutex> lock(s_mtx);
    ops = s_ops;
  }
  std::string target = ops && ops->target ? ops->target(port) : std::string();
  return target.empty() ? "memory card " + std::to_string(port + 1) : target;
}

// Asks for a write of port; the caller holds s_mtx through `lock`, which is let go and taken again
// when the port's writes have to be handed to the worker.
static void queue_locked(int port, MemcardWriteKind kind, std::unique_lock<std::mutex> &lock,
                         const std::string &target) {
  Port &p = s_ports[port];
  p.queued |= bit(kind);
  if (p.with_worker) {
    s_wake.notify_all();
    return;
  }
  p.with_worker = true;
  lock.unlock();
  const bool posted =
      psx_write_worker_post_background(target, "memory card " + std::to_string(port + 1), [port] { write_port(port); });
  lock.lock();
  // No thread to be had: the write stays asked for, and the next asking tries again.
  if (!posted) p.with_worker = false;
}

void memcard_writer_queue(int port, MemcardWriteKind kind) {
  if (port != 0 && port != 1) return;
  const std::string target = port_target(port);
  std::unique_lock<std::mutex> lock(s_mtx);
  queue_locked(port, kind, lock, target);
}

bool memcard_writer_flush(int port, MemcardWriteKind kind, std::chrono::steady_clock::time_point until,
                          void (*waiting)(int port, long seconds_left)) {
  if (port != 0 && port != 1) return true;
  const std::string target = port_target(port);
  Port &p = s_ports[port];
  std::unique_lock<std::mutex> lock(s_mtx);
  // Once the stop has begun its wait is the one that counts: a write held up earlier may still end
  // within the stop's time.
  if (p.held_up && !psx_stop_deadline_started()) return false;
  // The write taken up next carries the newest image; one under way now may carry an older one.
  const unsigned long long carrier = p.begun + 1;
  const unsigned long long forgotten = s_forgotten;
  queue_locked(port, kind, lock, target);
  const auto done = [&] { return p.ended >= carrier || s_forgotten != forgotten; };
  const auto told_at = std::min(until, std::chrono::steady_clock::now() + kWaitTold);
  if (!s_done.wait_until(lock, told_at, done) && waiting && told_at < until) {
    const auto left = until - std::chrono::steady_clock::now();
    const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    lock.unlock();
    waiting(port, ms > 0 ? (ms + 999) / 1000 : 0);
    lock.lock();
  }
  if (s_done.wait_until(lock, until, done)) return true;
  p.held_up = true;
  return false;
}

bool memcard_writer_pending(int port) {
  if (port != 0 && port != 1) return false;
  std::lock_guard<std::mutex> lock(s_mtx);
  const Port &p = s_ports[port];
  return p.queued != 0 || p.begun != p.ended;
}

bool memcard_writer_wait_current(int port, std::chrono::steady_clock::time_point until) {
  if (port != 0 && port != 1) return true;
  std::unique_lock<std::mutex> lock(s_mtx);
  const Port &p = s_ports[port];
  const unsigned long long current = p.begun;
  return s_done.wait_until(lock, until, [&] { return p.ended >= current; });
}

bool memcard_writer_held_up(int port) {
  if (port != 0 && port != 1) return false;
  std::lock_guard<std::mutex> lock(s_mtx);
  return s_ports[port].held_up;
}

std::unique_lock<std::shared_mutex> memcard_writer_hold() { return std::unique_lock<std::shared_mutex>(s_io); }

void memcard_writer_forget() {
  std::lock_guard<std::mutex> lock(s_mtx);
  for (Port &p : s_ports) p.queued = 0;
  ++s_forgotten;
  s_done.notify_all();
  s_wake.notify_all();
}
