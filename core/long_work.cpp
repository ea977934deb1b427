#include "core/long_work.h"

#include <chrono>
#include <cstdio>

#include "core/stop_deadline.h"

namespace {

long long steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void psx_long_work_start(PsxLongWork *w, std::function<void()> body) {
  w->answered_ms = steady_ms();
  w->job = psx_stop_job_start(std::move(body));
}

void psx_long_work_answered(PsxLongWork *w) {
  if (w) w->answered_ms = steady_ms();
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
    const long long quiet = steady_ms() - w.answered_ms.load();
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

std::string psx_long_work_bytes(std::uint64_t bytes) {
  return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes >> 10) + " KiB";
}

std::string psx_long_work_line(const std::string &step, std::uint64_t done, std::uint64_t total,
                               const std::string &quiet) {
  if (!quiet.empty()) return quiet;
  if (total == 0) return step + "\xE2\x80\xA6";
  return step + ": " + psx_long_work_bytes(done) + " of " + psx_long_work_bytes(total);
}
