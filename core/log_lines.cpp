#include "core/log_lines.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "core/atomic_file.h"
#include "core/shown_text.h"
#include "core/state_lock.h"
#include "core/write_worker.h"

namespace {

struct Log {
  std::vector<std::string> queued;
  std::size_t lost = 0;      // lines past the bound, or in an append that failed
  bool writing = false;      // an append of this log is with the worker
  bool failure_said = false;  // said once until the log is written again
};

// Never freed: a writer held for good by a folder that hangs may still touch it as the process ends.
struct Logs {
  std::mutex lock;
  std::condition_variable idle;
  std::map<std::string, Log> by_path;
};
Logs &logs() {
  static Logs *l = new Logs;
  return *l;
}

std::string lost_line(std::size_t lost) {
  return "epoch=" + std::to_string(static_cast<long long>(std::time(nullptr))) + " event=log_lines_lost slot=-1 count=" +
         std::to_string(lost) + " reason=\"the folder did not answer or refused them\"\n";
}

// On the worker's thread: appends what is queued, batch by batch, until nothing is.
bool append_queued(const std::string &path) {
  Logs &l = logs();
  for (;;) {
    std::vector<std::string> batch;
    std::size_t lost = 0;
    {
      std::lock_guard<std::mutex> hold(l.lock);
      Log &log = l.by_path[path];
      if (log.queued.empty()) {
        log.writing = false;
        l.idle.notify_all();
        return true;
      }
      batch.swap(log.queued);
      lost = log.lost;
      log.lost = 0;
    }
    // A second copy of the program leaves the folder another copy holds alone, its log included.
    if (psx_state_path_held_elsewhere(path.c_str())) continue;
    std::string text;
    for (const std::string &line : batch) text += line;
    // The lines that were not kept came after those that were.
    if (lost) text += lost_line(lost);
    std::string why;
    const bool ok = psx_append_whole(path.c_str(), text, &why);
    bool say = false;
    {
      std::lock_guard<std::mutex> hold(l.lock);
      Log &log = l.by_path[path];
      if (ok) {
        log.failure_said = false;
      } else {
        log.lost += lost + batch.size();
        say = !log.failure_said;
        log.failure_said = true;
      }
    }
    if (say) {
      // Said once until the log is written again: every save and load adds a line.
      std::fprintf(stderr, "vantrel: %s not written: %s\n", psx_shown_text(path.substr(path.rfind('/') + 1)).c_str(),
                   psx_shown_text(why).c_str());
    }
  }
}

}  // namespace

void psx_log_line(const std::string &path, const std::string &line) {
  if (path.empty()) return;
  Logs &l = logs();
  bool post = false;
  {
    std::lock_guard<std::mutex> hold(l.lock);
    Log &log = l.by_path[path];
    if (log.queued.size() >= kPsxLogQueuedLines) {
      ++log.lost;
      return;
    }
    log.queued.push_back(line);
    if (!log.writing) post = log.writing = true;
  }
  if (!post) return;
  psx_write_worker_post_unwaited(path, path.substr(path.rfind('/') + 1), [path](std::string *, int *) {
    return append_queued(path);
  });
}

bool psx_log_lines_wait_until(std::chrono::steady_clock::time_point until) {
  Logs &l = logs();
  std::unique_lock<std::mutex> hold(l.lock);
  return l.idle.wait_until(hold, until, [&] {
    for (const auto &[path, log] : l.by_path)
      if (log.writing) return false;
    return true;
  });
}
