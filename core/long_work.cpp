#include "core/long_work.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/file_reads.h"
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

bool psx_long_work_poll(const PsxLongWork &w, PsxLongWorkProgress<> *progress) {
  const bool ended = psx_long_work_ended(w);
  if (progress) {
    progress->step = w.step.load();
    progress->done = w.done.load();
    progress->total = w.total.load();
    progress->cancelled = w.cancelled.load();
    const long long now = steady_ms();
    const long long answered = w.answered_ms.load();
    const long long quiet = now - std::max(answered, ended ? answered : worker_seen_at_work(w, now, answered));
    progress->quiet_ms = ended || quiet < kPsxLongWorkSilentMs ? 0 : quiet;
  }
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
