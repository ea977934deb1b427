#include "host/startup/start_wait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/fatal.h"
#include "core/file_reads.h"
#include "core/shown_text.h"

bool (*g_startup_wait_shown)(const char *what) = nullptr;

namespace {

// What the start's thread and the read share: the file the read is at and its end.
struct StartRead {
  std::mutex m;
  std::condition_variable cv;
  std::string path;
  bool done = false;
};

// How often the waiting start draws and looks whether a stop signal came.
constexpr auto kFrame = std::chrono::milliseconds(50);

// The last part of a path (a folder's too): what the player knows the file by.
std::string base_name_of(const std::string &path) {
  std::filesystem::path p(path);
  if (!p.has_filename()) p = p.parent_path();
  return p.filename().empty() ? path : p.filename().string();
}

void tell(const std::string &text) {
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool startup_wait_for_reads(const std::string &first_path, std::function<void(const StartupWaitSay &say)> work) {
  const auto read = std::make_shared<StartRead>();
  read->path = first_path;
  psx_file_read_later(first_path, "the start's files", [read, work = std::move(work)](std::string *, int *) {
    work([read](const std::string &path) {
      std::lock_guard<std::mutex> lock(read->m);
      read->path = path;
    });
    {
      std::lock_guard<std::mutex> lock(read->m);
      read->done = true;
    }
    read->cv.notify_all();
    return true;
  });
  const auto began = std::chrono::steady_clock::now();
  long told = 0;
  for (;;) {
    std::string path;
    {
      std::unique_lock<std::mutex> lock(read->m);
      if (read->cv.wait_for(lock, kFrame, [&] { return read->done; })) break;
      path = read->path;
    }
    psx_write_worker_deliver();
    const long waited = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count());
    const std::string file = psx_shown_text(base_name_of(path));
    const std::string since = "its folder had not answered for " + std::to_string(waited) + " s: " + psx_shown_text(path);
    const std::string shown =
        waited < 1 ? std::string() : "Reading " + file + ": the folder has not answered for " + std::to_string(waited) + " s";
    // The window gives the wait up at a stop signal too: the signal is the cause then.
    const bool closed = g_startup_wait_shown && !g_startup_wait_shown(shown.c_str());
    if (psx_soft_exit_signal_pending()) {
      tell("vantrel: the game did not start: " + file + " was not read before the stop (" + since + ")\n");
      return false;
    }
    if (closed) {
      tell("vantrel: the game did not start: " + file + " was not read before its window was closed (" + since + ")\n");
      return false;
    }
    if (waited >= 1 && waited > told) {
      told = waited;
      tell("vantrel: " + shown + " (" + psx_shown_text(path) + ")\n");
    }
  }
  psx_write_worker_deliver();
  return true;
}
