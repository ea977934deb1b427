// The launcher's reads on the read road, and the notice line that says they wait.
#include "launcher/model/launcher_reads.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "core/file_reads.h"
#include "launcher/model/launcher_model.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Read {
  std::string kind, what;
  LauncherReadBody body;
  LauncherReadEnded ended;
  LauncherModel *model = nullptr;
  std::shared_ptr<LauncherReadNow> now;
  std::atomic<bool> done{false};
  std::atomic<pid_t> reader{0};  // the thread that reads, once it has begun
  std::atomic<Clock::rep> began{0};  // when it began, as Clock's count
  Clock::time_point seen_at_work{};  // when the reader was last seen working, not waiting
  long long cpu_seen = -1;           // the reader's processor time at the last look
};

// The reads waited for, oldest first: the newest of each kind only. A read left to its thread
// (overtaken, or the window closed under it) shares its record with that thread.
std::vector<std::shared_ptr<Read>> s_reads;
// The notice this file set last, so that it replaces only its own words, and the notice it
// covered, shown again once nothing is waited for.
std::string s_said, s_covered;
int s_seconds_said = 0;

void take_down(LauncherModel *m) {
  if (m && !s_said.empty() && s_said == m->notice) launcher_model_set_notice(m, s_covered.c_str());
  s_said.clear();
  s_covered.clear();
  s_seconds_said = 0;
}

}  // namespace

void launcher_read_later(LauncherModel *m, const std::string &kind, const std::string &what, LauncherReadBody body,
                         LauncherReadEnded ended) {
  launcher_read_later(m, kind, what, nullptr, std::move(body), std::move(ended));
}

void launcher_read_later(LauncherModel *m, const std::string &kind, const std::string &what,
                         std::shared_ptr<LauncherReadNow> now, LauncherReadBody body, LauncherReadEnded ended) {
  launcher_read_drop(kind);
  if (psx_write_worker_off_thread()) {
    auto r = std::make_shared<Read>();
    r->kind = kind;
    r->what = what;
    r->now = std::move(now);
    r->body = std::move(body);
    r->ended = std::move(ended);
    r->model = m;
    s_reads.push_back(r);
    // A target of its own: a newer ask never waits behind an older one its folder holds.
    static unsigned long s_asked = 0;
    psx_file_read_later("launcher read " + std::to_string(++s_asked), what, [r](std::string *, int *) {
      r->began.store(Clock::now().time_since_epoch().count());
      r->reader.store(psx_thread_id());
      if (r->body) r->body();
      r->done.store(true);
      return true;
    });
    return;
  }
  if (body) body();
  if (ended) ended(m);
}

void launcher_reads_poll(LauncherModel *m) {
  std::vector<std::shared_ptr<Read>> answered;
  for (auto it = s_reads.begin(); it != s_reads.end();) {
    if ((*it)->done.load()) {
      answered.push_back(*it);
      it = s_reads.erase(it);
    } else {
      ++it;
    }
  }
  if (s_reads.empty()) take_down(m);
  // An answer may ask for another read (a picked file judged): the list is no longer walked.
  for (const auto &r : answered)
    if (r->ended) r->ended(r->model);
  if (s_reads.empty() || !m) return;
  Read &oldest = *s_reads.front();
  const pid_t reader = oldest.reader.load();
  const Clock::time_point now_at = Clock::now();
  if (reader == 0) {
    // A read whose thread has not begun has asked nothing of the folder yet: on a loaded machine
    // a new thread can wait that long for a processor.
    oldest.seen_at_work = now_at;
  } else {
    // A reader whose processor time grew has had answers since the last look, and one at work on
    // the processor (or waiting for one) is answered too: its folder is not what it waits for.
    const long long cpu = psx_thread_cpu_ns(reader);
    const Clock::time_point began{Clock::duration(oldest.began.load())};
    if (oldest.cpu_seen < 0 && began > oldest.seen_at_work) oldest.seen_at_work = began;
    if (oldest.cpu_seen >= 0 && cpu != oldest.cpu_seen) oldest.seen_at_work = now_at;
    oldest.cpu_seen = cpu;
  }
  if (now_at - oldest.seen_at_work >= std::chrono::seconds(1) && psx_thread_at_work(reader))
    oldest.seen_at_work = now_at;
  Clock::time_point since = oldest.seen_at_work;
  std::string what = oldest.what;
  if (oldest.now) {
    Clock::time_point step_since;
    const std::string step = oldest.now->get(&step_since);
    if (!step.empty()) {
      what = step;
      if (step_since > since) since = step_since;
    }
  }
  const int seconds = int(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - since).count());
  if (seconds < 1) {
    // The wait's words went up while the reader waited; it is at work again.
    if (!s_said.empty()) take_down(m);
    return;
  }
  if (seconds == s_seconds_said) return;
  // A notice said over the wait's words (a write's failure) stays.
  if (!s_said.empty() && s_said != m->notice) return;
  if (s_said.empty()) s_covered = m->notice;
  s_seconds_said = seconds;
  const std::string lead = oldest.now ? oldest.now->lead() : "Reading";
  s_said = lead + " " + what + ": the folder has not answered for " + std::to_string(seconds) + " s";
  std::fprintf(stderr, "vantrel: %s\n", s_said.c_str());
  launcher_model_set_notice(m, s_said.c_str());
}

bool launcher_reads_pending() { return !s_reads.empty(); }

bool launcher_read_waits(const std::string &kind) {
  for (const auto &r : s_reads)
    if (r->kind == kind) return true;
  return false;
}

void launcher_read_drop(const std::string &kind) {
  for (auto it = s_reads.begin(); it != s_reads.end();)
    it = (*it)->kind == kind ? s_reads.erase(it) : it + 1;
}

void launcher_reads_forget() {
  s_reads.clear();
  s_said.clear();
  s_covered.clear();
  s_seconds_said = 0;
}
