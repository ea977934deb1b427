#include "core/stop_deadline.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/atomic_file.h"

// Nanoseconds since the steady clock's epoch; 0 while no stop has begun. Read from any thread
// that waits for a write, and set from a signal handler: hence the clock read with clock_gettime,
// which a handler may call, on the clock steady_clock reads too.
static std::atomic<long long> s_deadline_ns{0};
static std::atomic<int> s_jobs_unfinished{0};

static long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

static std::chrono::steady_clock::time_point budget_from_now() {
  return std::chrono::steady_clock::now() + std::chrono::seconds(kPsxStopDeadlineSeconds);
}

void psx_stop_deadline_start() {
  long long unset = 0;
  const long long ns = now_ns() + static_cast<long long>(kPsxStopDeadlineSeconds) * 1000000000LL;
  s_deadline_ns.compare_exchange_strong(unset, ns);
}

bool psx_stop_deadline_started() { return s_deadline_ns.load() != 0; }

std::chrono::steady_clock::time_point psx_stop_deadline() {
  static_assert(std::is_same_v<std::chrono::steady_clock::duration, std::chrono::nanoseconds>);
  const long long ns = s_deadline_ns.load();
  if (ns == 0) return budget_from_now();
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

long psx_stop_deadline_left_ms() {
  const auto left = psx_stop_deadline() - std::chrono::steady_clock::now();
  const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
  return ms > 0 ? ms : 0;
}

// Shared with the thread, which may outlive the wait and the caller; never freed while the thread
// runs, since the process may end under it.
struct PsxStopJob {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::function<void()> work;
};

// The jobs begun once the stop had begun, for its one wait; never freed, as the jobs may outlive it.
static std::mutex &s_its_jobs_lock = *new std::mutex;
static std::vector<std::shared_ptr<PsxStopJob>> &s_its_jobs = *new std::vector<std::shared_ptr<PsxStopJob>>;

std::shared_ptr<PsxStopJob> psx_stop_job_start(std::function<void()> work) {
  auto job = std::make_shared<PsxStopJob>();
  job->work = std::move(work);
  if (psx_stop_deadline_started()) {
    std::lock_guard<std::mutex> hold(s_its_jobs_lock);
    s_its_jobs.push_back(job);
  }
  ++s_jobs_unfinished;
  try {
    std::thread([job] {
      job->work();
      std::lock_guard<std::mutex> lock(job->m);
      job->done = true;
      --s_jobs_unfinished;
      job->cv.notify_all();
    }).detach();
  } catch (const std::system_error &) {
    --s_jobs_unfinished;
    // No thread to be had: the work is done here, unbounded, rather than not at all.
    job->work();
    job->done = true;
  }
  return job;
}

static std::chrono::steady_clock::time_point wait_ends(int extra_ms) {
  return std::max(psx_stop_deadline() + std::chrono::milliseconds(extra_ms),
                  std::chrono::steady_clock::now() + std::chrono::milliseconds(kPsxStopLateJobMs));
}

static bool wait_until(const std::shared_ptr<PsxStopJob> &job, std::chrono::steady_clock::time_point until) {
  if (!job) return true;
  std::unique_lock<std::mutex> lock(job->m);
  return job->cv.wait_until(lock, until, [&] { return job->done; });
}

bool psx_stop_job_wait(const std::shared_ptr<PsxStopJob> &job, int extra_ms) {
  return !job || wait_until(job, wait_ends(extra_ms));
}

bool psx_stop_wait_for_its_jobs(int extra_ms) {
  std::vector<std::shared_ptr<PsxStopJob>> jobs;
  {
    std::lock_guard<std::mutex> hold(s_its_jobs_lock);
    jobs = s_its_jobs;
  }
  // One moment for them all: a late job does not add its own to the others'.
  const auto until = wait_ends(extra_ms);
  bool all = true;
  for (const auto &job : jobs) all = wait_until(job, until) && all;
  return all;
}

bool psx_stop_job_done(const std::shared_ptr<PsxStopJob> &job) {
  if (!job) return true;
  std::lock_guard<std::mutex> lock(job->m);
  return job->done;
}

bool psx_stop_job_wait_ms(const std::shared_ptr<PsxStopJob> &job, long ms) {
  if (!job) return true;
  std::unique_lock<std::mutex> lock(job->m);
  return job->cv.wait_for(lock, std::chrono::milliseconds(ms > 0 ? ms : 0), [&] { return job->done; });
}

bool psx_stop_run_bounded(std::function<void()> work, int extra_ms) {
  return psx_stop_job_wait(psx_stop_job_start(std::move(work)), extra_ms);
}

int psx_stop_jobs_unfinished() { return s_jobs_unfinished.load(); }

std::string psx_stop_write_unfinished_reason() {
  return "the write had not finished when the stop's " + std::to_string(kPsxStopDeadlineSeconds) + " s ran out";
}

bool psx_stop_write_file(const std::string &target, const std::string &contents, std::string *error, int extra_ms) {
  struct Result {
    bool ok = false;
    int err = 0;
    std::string why;
  };
  auto result = std::make_shared<Result>();
  const bool ended = psx_stop_run_bounded(
      [result, target, contents] {
        std::string why;
        const bool ok = psx_write_file_atomic(target, contents, &why);
        result->err = errno;
        result->why = why;
        result->ok = ok;
      },
      extra_ms);
  if (!ended) {
    if (error) *error = psx_stop_write_unfinished_reason();
    errno = ETIMEDOUT;
    return false;
  }
  if (result->ok) return true;
  if (error) *error = result->why;
  errno = result->err;
  return false;
}

void psx_stop_deadline_reset_for_tests() {
  s_deadline_ns.store(0);
  std::lock_guard<std::mutex> hold(s_its_jobs_lock);
  s_its_jobs.clear();
}
