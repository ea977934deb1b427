#include "core/write_worker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/file_reads.h"
#include "core/fork_rule.h"
#include "core/stop_deadline.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Job {
  unsigned long id = 0;
  std::string target, what;
  PsxWriteBody body;
  PsxWriteDone done;
  PsxWriteSlow slow;
  Clock::time_point posted;
  int seconds_said = 0;
  bool ended = false;
  // A background writer's (psx_write_worker_post_background): told to no one, named by its writer.
  bool background = false;
  std::function<void()> background_body;
  bool unwaited = false;  // a log's lines or a read: not waited for at the stop, no bounded thread
  bool untold = false;    // a read kept by its asker: done with once it ends
  PsxWriteOutcome outcome;
};

// Every write not yet told, oldest first. The state is never freed: a writer thread held for good
// by a folder that hangs may still touch it while the process ends.
struct Worker {
  std::mutex lock;
  std::condition_variable ended;
  std::vector<std::shared_ptr<Job>> jobs;
  int threads = 0;  // writer threads in flight that count against the bound
  unsigned long next_id = 1;
};
Worker &worker();

// A child made by fork() has none of its parent's writer threads: their writes never end there,
// and must not hold a write of the same file or a place of the bound.
void forget_parents_writes() {
  worker().jobs.clear();
  worker().threads = 0;
}
const PsxForkHooks kForkHooks = {[] { worker().lock.lock(); }, [] { worker().lock.unlock(); }, forget_parents_writes};

Worker &worker() {
  static Worker *w = (psx_fork_rule_add(&kForkHooks), new Worker);
  return *w;
}
std::atomic<bool> s_off_thread{false};

PsxWriteOutcome run_body(const Job &job) {
  PsxWriteOutcome o;
  if (job.background) {
    if (job.background_body) job.background_body();
    o.ok = true;
    return o;
  }
  int err = 0;
  o.ok = job.body ? job.body(&o.error, &err) : false;
  o.err = o.ok ? 0 : err;
  return o;
}

// Whether a write to the job's target was asked for before it and has not ended.
bool waits_behind(const Worker &w, const Job &job) {
  for (const auto &j : w.jobs) {
    if (j.get() == &job) return false;
    if (!j->ended && j->target == job.target) return true;
  }
  return false;
}

// A writer thread: the job, then each later job to the same target, in order. counted: the thread
// counts against the bound, and gives its place back when it ends.
void write_from(std::shared_ptr<Job> job, bool counted) {
  Worker &w = worker();
  while (job) {
    const PsxWriteOutcome o = run_body(*job);
    std::lock_guard<std::mutex> hold(w.lock);
    job->outcome = o;
    job->ended = true;
    // Nobody is told of a background write: it is done with once it ends.
    if (job->background || job->untold) w.jobs.erase(std::find(w.jobs.begin(), w.jobs.end(), job));
    std::shared_ptr<Job> next;
    for (const auto &j : w.jobs)
      if (!j->ended && j->target == job->target) {
        next = j;
        break;
      }
    job = next;
    if (!job && counted) --w.threads;
    w.ended.notify_all();
  }
}

// A thread for job; false when none could be had.
bool start_thread(const std::shared_ptr<Job> &job, bool counted) {
  try {
    std::thread(write_from, job, counted).detach();
    return true;
  } catch (const std::system_error &) {
    return false;
  }
}

// Ends and slow waits due now, taken out under the lock and told outside it: a caller's reply may
// post another write.
void deliver_now() {
  Worker &w = worker();
  std::vector<std::shared_ptr<Job>> ends;
  std::vector<std::pair<std::shared_ptr<Job>, int>> slow;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    const Clock::time_point now = Clock::now();
    for (auto it = w.jobs.begin(); it != w.jobs.end();) {
      if ((*it)->ended) {
        ends.push_back(*it);
        it = w.jobs.erase(it);
        continue;
      }
      const int waited = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - (*it)->posted).count());
      if (waited >= 1 && waited > (*it)->seconds_said && (*it)->slow) {
        (*it)->seconds_said = waited;
        slow.emplace_back(*it, waited);
      }
      ++it;
    }
  }
  for (auto &[job, seconds] : slow) job->slow(seconds);
  for (auto &job : ends)
    if (job->done) job->done(job->outcome);
}

}  // namespace

void psx_write_worker_set_off_thread(bool on) { s_off_thread.store(on); }
bool psx_write_worker_off_thread() { return s_off_thread.load(); }

namespace {

std::shared_ptr<Job> new_job(const std::string &target, const std::string &what, PsxWriteBody body, PsxWriteDone done,
                             PsxWriteSlow slow) {
  auto job = std::make_shared<Job>();
  job->target = target;
  job->what = what;
  job->body = std::move(body);
  job->done = std::move(done);
  job->slow = std::move(slow);
  job->posted = Clock::now();
  return job;
}

// The worker is off: the write is made on the caller's thread and told before this returns.
unsigned long write_here(const std::shared_ptr<Job> &job) {
  Worker &w = worker();
  {
    std::lock_guard<std::mutex> hold(w.lock);
    job->id = w.next_id++;
  }
  job->outcome = run_body(*job);
  if (job->done) job->done(job->outcome);
  return job->id;
}

// Queues job; true when no write to its target is ahead of it, so that it needs a thread of its
// own now. The caller holds w.lock.
bool enqueue_locked(Worker &w, const std::shared_ptr<Job> &job) {
  job->id = w.next_id++;
  w.jobs.push_back(job);
  return !waits_behind(w, *job);
}

}  // namespace

unsigned long psx_write_worker_post(const std::string &target, const std::string &what, PsxWriteBody body,
                                    PsxWriteDone done, PsxWriteSlow slow) {
  const auto job = new_job(target, what, std::move(body), std::move(done), std::move(slow));
  if (!s_off_thread.load()) return write_here(job);
  Worker &w = worker();
  bool start = false;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    if (enqueue_locked(w, job)) {
      if (w.threads >= kPsxWriteWorkerThreads) {
        // Every writer thread is held by a folder that does not answer: this write would only
        // wait behind them, so it fails now and says why.
        job->ended = true;
        job->outcome.ok = false;
        job->outcome.err = 0;
        job->outcome.error = std::to_string(kPsxWriteWorkerThreads) +
                             " earlier writes have not finished: the folder does not answer";
      } else {
        ++w.threads;
        start = true;
      }
    }
  }
  // No thread to be had: the write is made here, unbounded, rather than not at all.
  if (start && !start_thread(job, true)) write_from(job, true);
  return job->id;
}

bool psx_write_worker_post_background(const std::string &target, const std::string &what,
                                      std::function<void()> body) {
  const auto job = new_job(target, what, {}, {}, {});
  job->background = true;
  job->background_body = std::move(body);
  Worker &w = worker();
  bool start = false;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    start = enqueue_locked(w, job);
  }
  if (!start || start_thread(job, false)) return true;
  // Its writer may hold its own locks while it asks: the write is not made here but given back.
  std::lock_guard<std::mutex> hold(w.lock);
  w.jobs.erase(std::find(w.jobs.begin(), w.jobs.end(), job));
  return false;
}

unsigned long psx_write_worker_post_unwaited(const std::string &target, const std::string &what, PsxWriteBody body,
                                             PsxWriteDone done, PsxWriteSlow slow) {
  const auto job = new_job(target, what, std::move(body), std::move(done), std::move(slow));
  job->unwaited = true;
  if (!s_off_thread.load()) return write_here(job);
  Worker &w = worker();
  bool start = false;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    start = enqueue_locked(w, job);
  }
  if (start && !start_thread(job, false)) write_from(job, false);
  return job->id;
}

unsigned long psx_file_read_on_thread(const std::string &target, const std::string &what, std::function<void()> body) {
  const auto job = new_job(target, what, {}, {}, {});
  job->unwaited = job->untold = true;
  job->background = false;
  job->body = [body = std::move(body)](std::string *, int *) {
    if (body) body();
    return true;
  };
  Worker &w = worker();
  bool start = false;
  unsigned long id = 0;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    start = enqueue_locked(w, job);
    id = job->id;
  }
  // No thread to be had: the read is made here rather than never.
  if (start && !start_thread(job, false)) write_from(job, false);
  return id;
}

std::vector<PsxWriteWaiting> psx_write_worker_waiting() {
  Worker &w = worker();
  std::vector<PsxWriteWaiting> out;
  std::lock_guard<std::mutex> hold(w.lock);
  const Clock::time_point now = Clock::now();
  for (const auto &j : w.jobs) {
    if (j->ended || j->unwaited || j->background) continue;
    const int waited = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - j->posted).count());
    if (waited >= 1) out.push_back({j->what, waited});
  }
  return out;
}

void psx_write_worker_deliver() { deliver_now(); }

bool psx_write_worker_busy(const std::string &target) {
  Worker &w = worker();
  std::lock_guard<std::mutex> hold(w.lock);
  return std::any_of(w.jobs.begin(), w.jobs.end(),
                     [&](const auto &j) { return !j->ended && !j->unwaited && j->target == target; });
}

int psx_write_worker_unfinished() {
  Worker &w = worker();
  std::lock_guard<std::mutex> hold(w.lock);
  return static_cast<int>(std::count_if(w.jobs.begin(), w.jobs.end(), [](const auto &j) { return !j->ended && !j->unwaited; }));
}

namespace {

// True when no write is left; *named: the writes left that the stop names. with_background: a
// background writer's writes are waited for too (the stop leaves them to their writer's own wait,
// which says what it waits for and names what it could not write).
bool wait_until(Clock::time_point until, std::string *named, bool with_background) {
  Worker &w = worker();
  std::string left;
  bool none_left = false;
  const auto waited_for = [with_background](const std::shared_ptr<Job> &j) {
    return !j->ended && !j->unwaited && (with_background || !j->background);
  };
  {
    std::unique_lock<std::mutex> hold(w.lock);
    none_left = w.ended.wait_until(hold, until, [&] { return std::none_of(w.jobs.begin(), w.jobs.end(), waited_for); });
    for (const auto &j : w.jobs)
      if (!j->ended && !j->background && !j->unwaited) left += (left.empty() ? "" : ", ") + j->what;
  }
  deliver_now();
  if (named) *named = left;
  return none_left;
}

}  // namespace

bool psx_write_worker_wait_until_stop_deadline(std::string *not_done) {
  std::string named;
  wait_until(psx_stop_deadline(), &named, false);
  if (not_done) *not_done = named;
  return named.empty();
}

bool psx_write_worker_wait_for_tests(int ms) {
  return wait_until(Clock::now() + std::chrono::milliseconds(ms), nullptr, true);
}

namespace {
// Apart from the jobs: only the stop reads them, and a write without them is named all the same.
std::mutex s_contents_lock;
std::vector<std::pair<unsigned long, std::shared_ptr<const std::vector<unsigned char>>>> s_contents;
}  // namespace

void psx_write_worker_note_contents(unsigned long id, std::shared_ptr<const std::vector<unsigned char>> contents) {
  std::vector<unsigned long> live;
  {
    Worker &w = worker();
    std::lock_guard<std::mutex> hold(w.lock);
    for (const auto &j : w.jobs)
      if (!j->ended) live.push_back(j->id);
  }
  std::lock_guard<std::mutex> hold(s_contents_lock);
  // Those of writes that have ended go, so that a long run keeps only what is still being written.
  std::erase_if(s_contents, [&](const auto &c) { return std::find(live.begin(), live.end(), c.first) == live.end(); });
  if (std::find(live.begin(), live.end(), id) != live.end()) s_contents.emplace_back(id, std::move(contents));
}

std::vector<PsxWriteLeft> psx_write_worker_left() {
  std::vector<std::pair<unsigned long, PsxWriteLeft>> left;
  {
    Worker &w = worker();
    std::lock_guard<std::mutex> hold(w.lock);
    for (const auto &j : w.jobs) {
      // A log's lines and a background writer's writes are not the player's to be told of here.
      if (j->ended || j->unwaited || j->background) continue;
      // Oldest first: a later write to the same target carries what the file is to hold.
      auto same = std::find_if(left.begin(), left.end(), [&](const auto &l) { return l.second.target == j->target; });
      if (same == left.end()) left.push_back({j->id, {j->target, j->what, nullptr}});
      else *same = {j->id, {j->target, j->what, nullptr}};
    }
  }
  std::vector<PsxWriteLeft> out;
  std::lock_guard<std::mutex> hold(s_contents_lock);
  for (auto &[id, l] : left) {
    for (const auto &c : s_contents)
      if (c.first == id) l.contents = c.second;
    out.push_back(std::move(l));
  }
  return out;
}
