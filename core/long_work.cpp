#include "core/long_work.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include "core/file_reads.h"
#include "core/fork_rule.h"
#include "core/stop_deadline.h"

namespace {

long long steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A watcher whose last look is older than this, and that waits for a processor, has been kept
// from looking by a busy machine.
constexpr long long kWatcherKeptMs = 200;

// When the worker was last found waiting for a processor while its folder had been silent a
// second: on a loaded machine an answer waits that long to be taken, and the wait is the machine's.
// A watcher, whose thread runs as it looks whatever the program it watches does, counts only when
// it has been kept from looking.
long long worker_seen_at_work(const PsxLongWork &w, long long now, long long answered) {
  const pid_t worker = w.worker.load();
  const long long looked = w.looked_ms.load();
  const long long last = std::max(answered, w.at_work_ms.load());
  if (worker > 0 && now - last >= kPsxLongWorkSilentMs && (looked == 0 || now - looked > kWatcherKeptMs) &&
      psx_thread_at_work(worker))
    w.at_work_ms = now;
  return w.at_work_ms.load();
}

}  // namespace

void psx_long_work_start(PsxLongWork *w, std::function<void()> body) {
  w->answered_ms = steady_ms();
  w->job = psx_stop_job_start([w, body = std::move(body)] {
    w->worker = psx_thread_id();
    body();
  });
}

void psx_long_work_answered(PsxLongWork *w) {
  if (w) w->answered_ms = steady_ms();
}

void psx_long_work_looked(PsxLongWork *w) {
  if (w) w->looked_ms = steady_ms();
}

void psx_long_work_step(PsxLongWork *w, int step, std::uint64_t total) {
  w->step = step;
  w->done = 0;
  w->total = total;
  psx_long_work_answered(w);
}

void psx_long_work_count(PsxLongWork *w, std::uint64_t done) {
  w->done = done;
  psx_long_work_answered(w);
}

bool psx_long_work_cancelled(const PsxLongWork &w) { return w.cancelled.load(); }

bool psx_long_work_ended(const PsxLongWork &w) { return psx_stop_job_done(w.job); }

void psx_long_work_progress(const PsxLongWork &w, bool ended, PsxLongWorkProgress<> *progress) {
  if (!progress) return;
  progress->step = w.step.load();
  progress->done = w.done.load();
  progress->total = w.total.load();
  progress->cancelled = w.cancelled.load();
  const long long now = steady_ms();
  const long long answered = w.answered_ms.load();
  const long long quiet = now - std::max(answered, ended ? answered : worker_seen_at_work(w, now, answered));
  progress->quiet_ms = ended || quiet < kPsxLongWorkSilentMs ? 0 : quiet;
}

bool psx_long_work_poll(const PsxLongWork &w, PsxLongWorkProgress<> *progress) {
  const bool ended = psx_long_work_ended(w);
  psx_long_work_progress(w, ended, progress);
  return ended;
}

void psx_long_work_cancel(PsxLongWork *w) {
  if (w) w->cancelled = true;
}

bool psx_long_work_wait_ms(const PsxLongWork &w, long ms) { return psx_stop_job_wait_ms(w.job, ms); }

long psx_long_work_end_wait_ms() {
  const long left = psx_stop_deadline_left_ms();
  return left < kPsxLongWorkEndMs ? left : kPsxLongWorkEndMs;
}

std::string psx_long_work_quiet_line(const std::string &doing, long long quiet_ms, long long *told_s) {
  const long long quiet_s = quiet_ms / 1000;
  if (quiet_s == 0) {
    if (told_s) *told_s = 0;
    return {};
  }
  const std::string line = doing + ": the folder has not answered for " + std::to_string(quiet_s) + " s";
  if (told_s && (*told_s == 0 || quiet_s >= *told_s + kPsxLongWorkRetellSeconds)) {
    *told_s = quiet_s;
    std::fprintf(stderr, "vantrel: %s\n", line.c_str());
  }
  return line;
}

namespace {

// One item of a queue. Its work's counts are the item's own: a row asks for them by the key.
struct QueueItem {
  std::string key;
  PsxLongWorkBody body;
  PsxLongWork work;
};

}  // namespace

struct PsxLongWorkQueue {
  std::deque<std::shared_ptr<QueueItem>> waiting;
  std::shared_ptr<QueueItem> current;
  // Begun and cancelled, not ended yet: what a stop still names.
  std::vector<std::shared_ptr<QueueItem>> winding;
  std::condition_variable ended;
};

namespace {

// Every queue's state is under one lock, held only briefly: queues are few and an item's work runs
// outside it. Never freed, as the items' threads may outlive the process's statics.
std::mutex &queues_lock() {
  static std::mutex *m = new std::mutex;
  return *m;
}
constexpr int kMostQueues = 16;
PsxLongWorkQueue *s_queues[kMostQueues];
int s_queue_count = 0;

void hold_queues() { queues_lock().lock(); }
void release_queues() { queues_lock().unlock(); }
// In the child the parent's item threads are gone: the item one of them was doing waits again, and
// the child's next add begins it on a thread of the child's.
void forget_queues() {
  for (int i = 0; i < s_queue_count; ++i) {
    PsxLongWorkQueue *q = s_queues[i];
    q->winding.clear();
    if (q->current && !q->current->work.cancelled.load()) {
      auto again = std::make_shared<QueueItem>();
      again->key = q->current->key;
      again->body = q->current->body;
      q->waiting.push_front(again);
    }
    q->current.reset();
    // The parent's waiters are not the child's.
    new (&q->ended) std::condition_variable;
  }
}
const PsxForkHooks kQueueForkHooks = {hold_queues, release_queues, forget_queues};

void begin_next(PsxLongWorkQueue *q);

void run_item(PsxLongWorkQueue *q, const std::shared_ptr<QueueItem> &item) {
  item->body(&item->work);
  {
    std::lock_guard<std::mutex> hold(queues_lock());
    if (q->current == item) q->current.reset();
    for (auto it = q->winding.begin(); it != q->winding.end(); ++it)
      if (*it == item) {
        q->winding.erase(it);
        break;
      }
    q->ended.notify_all();
  }
  begin_next(q);
}

// Never under the queues' lock: where no thread is to be had the stop's job runs the item here.
void begin_next(PsxLongWorkQueue *q) {
  std::shared_ptr<QueueItem> item;
  {
    std::lock_guard<std::mutex> hold(queues_lock());
    // Work begun after the stop began would be the stop's to wait for, to its deadline.
    if (q->current || q->waiting.empty() || psx_stop_deadline_started()) return;
    item = q->waiting.front();
    q->waiting.pop_front();
    q->current = item;
  }
  // The item's job is written here and read by nobody: the queue tells an ended item by its
  // leaving current and winding, under the lock.
  psx_long_work_start(&item->work, [q, item] { run_item(q, item); });
}

bool is_live(const std::shared_ptr<QueueItem> &item, const std::string &key) {
  return item && item->key == key && !item->work.cancelled.load();
}

}  // namespace

PsxLongWorkQueue *psx_long_work_queue_new() {
  psx_fork_rule_add(&kQueueForkHooks);
  auto *q = new PsxLongWorkQueue;
  std::lock_guard<std::mutex> hold(queues_lock());
  if (s_queue_count < kMostQueues) s_queues[s_queue_count++] = q;
  return q;
}

bool psx_long_work_queue_add(PsxLongWorkQueue *q, const std::string &key, PsxLongWorkBody body) {
  bool added = false;
  {
    std::lock_guard<std::mutex> hold(queues_lock());
    bool there = is_live(q->current, key);
    for (const auto &w : q->waiting) there = there || w->key == key;
    if (!there) {
      auto item = std::make_shared<QueueItem>();
      item->key = key;
      item->body = std::move(body);
      q->waiting.push_back(std::move(item));
      added = true;
    }
  }
  begin_next(q);
  return added;
}

int psx_long_work_queue_find(PsxLongWorkQueue *q, const std::string &key, PsxLongWorkProgress<> *progress) {
  std::lock_guard<std::mutex> hold(queues_lock());
  if (is_live(q->current, key)) {
    psx_long_work_progress(q->current->work, false, progress);
    return 1;
  }
  if (progress) *progress = {};
  for (const auto &w : q->waiting)
    if (w->key == key) return 0;
  return -1;
}

bool psx_long_work_queue_under_way(PsxLongWorkQueue *q, std::string *key, PsxLongWorkProgress<> *progress) {
  std::lock_guard<std::mutex> hold(queues_lock());
  if (!q->current) return false;
  if (key) *key = q->current->key;
  psx_long_work_progress(q->current->work, false, progress);
  return true;
}

bool psx_long_work_queue_busy(PsxLongWorkQueue *q) {
  std::lock_guard<std::mutex> hold(queues_lock());
  return q->current || !q->waiting.empty();
}

void psx_long_work_queue_cancel(PsxLongWorkQueue *q, const std::string &key) {
  {
    std::lock_guard<std::mutex> hold(queues_lock());
    for (auto it = q->waiting.begin(); it != q->waiting.end();)
      it = (*it)->key == key ? q->waiting.erase(it) : it + 1;
    if (is_live(q->current, key)) {
      psx_long_work_cancel(&q->current->work);
      q->winding.push_back(q->current);
      q->current.reset();
    }
  }
  begin_next(q);
}

void psx_long_work_queue_cancel_all(PsxLongWorkQueue *q) {
  std::lock_guard<std::mutex> hold(queues_lock());
  q->waiting.clear();
  if (q->current) {
    psx_long_work_cancel(&q->current->work);
    q->winding.push_back(q->current);
    q->current.reset();
  }
}

bool psx_long_work_queue_wait_ms(PsxLongWorkQueue *q, long ms, std::string *left) {
  std::unique_lock<std::mutex> hold(queues_lock());
  const auto all_ended = [q] { return !q->current && q->winding.empty(); };
  const bool ended = q->ended.wait_for(hold, std::chrono::milliseconds(ms > 0 ? ms : 0), all_ended);
  if (left) {
    left->clear();
    std::vector<std::shared_ptr<QueueItem>> under_way = q->winding;
    if (q->current) under_way.push_back(q->current);
    // An item cancelled and asked again is named once.
    std::vector<std::string> named;
    for (const auto &item : under_way)
      if (std::find(named.begin(), named.end(), item->key) == named.end()) named.push_back(item->key);
    for (const std::string &key : named) *left += (left->empty() ? "" : ", ") + key;
  }
  return ended;
}

std::string psx_long_work_bytes(std::uint64_t bytes) {
  return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes >> 10) + " KiB";
}

std::string psx_long_work_line(const std::string &step, std::uint64_t done, std::uint64_t total,
                               const std::string &quiet) {
  if (!quiet.empty()) return quiet;
  if (total == 0) return step + "\xE2\x80\xA6";
  return step + ": " + psx_long_work_bytes(done) + " of " + psx_long_work_bytes(total);
}
