#pragma once
// What the window tests share to follow the launcher from outside: the display of their own, its
// window found by title, the "watch:" file the launcher's script rewrites after every frame, and
// a wait that polls and only bounds a hang.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "folder_seam.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"

namespace launcher_watch {

// Bounds only a hang: every wait polls for what it waits for.
constexpr auto kHang = std::chrono::seconds(90);

inline bool wait_for(const std::function<bool()> &done) {
  const auto until = std::chrono::steady_clock::now() + kHang;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A display of its own, large enough for the launcher's whole window, for one test.
struct Display1080 {
  pid_t server = 0;
  int number = 0;
  explicit Display1080(int base) {
    for (int n = base + int(getpid() % 200); n < base + 1000 && !server; n += 200) server = xvfb_start_on(number = n, "1920x1080x24");
  }
  ~Display1080() {
    if (!server) return;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
  }
  Display1080(const Display1080 &) = delete;
  Display1080 &operator=(const Display1080 &) = delete;
  std::string name() const { return ":" + std::to_string(number); }
};

// While the test looks at the display: a window the program makes and drops at once (it may be
// gone between the listing and the question) is an error the test passes over, not one that ends
// the test's process, as Xlib's own handler would.
struct QuietXErrors {
  XErrorHandler before = XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
  ~QuietXErrors() { XSetErrorHandler(before); }
};

// The launcher's window on that display, once it is up (0 before); with another tail, the window
// whose title ends so (" - Starting": the one between Play and the game's).
inline Window launcher_window(Display *d, const std::string &tail = " - Launcher") {
  Window root = DefaultRootWindow(d), parent = 0, *kids = nullptr, found = 0;
  unsigned n = 0;
  if (XQueryTree(d, root, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; ++i) {
      char *name = nullptr;
      if (!XFetchName(d, kids[i], &name) || !name) continue;
      const std::string title = name;
      XFree(name);
      if (title.size() > tail.size() && title.compare(title.size() - tail.size(), tail.size(), tail) == 0) found = kids[i];
    }
    if (kids) XFree(kids);
  }
  return found;
}

// What the launcher's "watch:" file says after its latest frame.
struct Watched {
  long frames = -1;
  bool files_read = false;      // the files the launcher opened on have answered
  bool writes_waiting = false;  // a write of the launcher's is under way
  std::string notice, text;
};

inline Watched read_watch(const std::filesystem::path &watch) {
  Watched w;
  w.text = startup_test::read_file(watch);
  std::istringstream in(w.text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("frames: ", 0) == 0) w.frames = std::atol(line.c_str() + 8);
    if (line.rfind("notice: ", 0) == 0) w.notice = line.substr(8);
    if (line == "files read: 1") w.files_read = true;
    if (line == "writes waiting: 1") w.writes_waiting = true;
  }
  return w;
}

// Empty when the window draws ten frames more while the folder holds a call, and no held call is
// the launcher thread's; otherwise what went wrong.
inline std::string drew_on_while_held(const std::filesystem::path &watch, const folder_seam::FolderSeam &seam) {
  const long from = read_watch(watch).frames;
  if (!wait_for([&] { return read_watch(watch).frames > from + 10 || !seam.calls_on_main_thread().empty(); }) ||
      read_watch(watch).frames <= from + 10)
    return "the window stopped drawing while the folder was held (frames " + std::to_string(from) + ")";
  return "";
}

// What a run whose folder was held ends with: nothing amiss seen on the way, no held call on the
// launcher's thread, the game never started, and the launcher closed in order within the stop's
// bound.
inline void expect_closed_in_order(const startup_test::RunResult &r, const folder_seam::FolderSeam &seam,
                                   const std::string &seen) {
  const std::string run = startup_test::both(r);
  const auto said = [&](const char *words) { return r.out.find(words) != std::string::npos; };
  EXPECT_TRUE(seen.empty()) << seen << "\n" << run;
  EXPECT_TRUE(seam.calls_on_main_thread().empty()) << "the launcher's thread met the held folder:\n"
                                                   << seam.calls_on_main_thread().front() << "\n" << run;
  EXPECT_FALSE(said("vantrel runtime: executing from PC=")) << "the game started\n" << run;
  EXPECT_TRUE(said("vantrel: launcher closed")) << run;
  EXPECT_EQ(r.status, 0) << run;
  EXPECT_GE(r.ms_after_term, 0) << run;
  EXPECT_LT(r.ms_after_term, startup_test::kStopBoundMs) << run;
}

}  // namespace launcher_watch
