#pragma once
// The program started in a real window under Xvfb as a user starts it, in a folder of its own, and
// what the window tests do to it as a player would: find its window by title, give it the
// keyboard focus, type keys (XTest, through xdotool), ask its debug server how far it ran, and
// look for its on-screen message as the window shows it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "debug/debug_test_support.h"
#include "host/present/osd.h"
#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"
#include "png_check.h"

namespace window_program {

namespace fs = std::filesystem;
using startup_test::TempDir;

using Clock = std::chrono::steady_clock;

inline int elapsed_ms(Clock::time_point since) {
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Runs a helper tool to its end (at most timeout_ms) and returns its exit status and output.
inline int run_tool(const std::vector<std::string> &argv, std::string *out, int timeout_ms = 10000) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const auto start = Clock::now();
  int status = 0;
  std::string text;
  for (;;) {
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (elapsed_ms(start) > timeout_ms) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(fds[0]);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline bool have_xdotool() {
  std::string out;
  return run_tool({"xdotool", "version"}, &out) == 0;
}

// The X window ids whose title is exactly `title` (empty when there is none).
inline std::vector<std::string> windows_titled(const std::string &title) {
  std::string out;
  std::vector<std::string> ids;
  if (run_tool({"xdotool", "search", "--name", "^" + title + "$"}, &out) != 0) return ids;
  size_t p = 0;
  while (p < out.size()) {
    const size_t nl = out.find('\n', p);
    const std::string line = out.substr(p, nl == std::string::npos ? std::string::npos : nl - p);
    if (!line.empty()) ids.push_back(line);
    if (nl == std::string::npos) break;
    p = nl + 1;
  }
  return ids;
}

// The program running in the background, from a folder of its own holding a link to it as
// "./game", with its output in files.
class Program {
 public:
  // files: names and contents written into the program's folder before it starts.
  // link: the name the program is started by; empty: started by exe itself.
  Program(const fs::path &exe, std::vector<std::string> args,
          const std::vector<std::pair<std::string, std::string>> &files = {}, const std::string &link = "game") {
    if (!link.empty()) fs::create_symlink(exe, dir_.path() / link);
    for (const auto &[name, text] : files) startup_test::write_file(dir_.path() / name, text);
    args.insert(args.begin(), link.empty() ? exe.string() : (dir_.path() / link).string());
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.path().c_str()) != 0) _exit(126);
      const int fo = open(".stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int fe = open(".stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fo < 0 || fe < 0) _exit(126);
      dup2(fo, 1);
      dup2(fe, 2);
      for (const char *name : {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT"}) unsetenv(name);
      // A stop signal gives the run 5 s of the machine's time to reach its next safe point, then
      // ends it by its alarm; a machine busy with other work can take longer, for a run that
      // would end in order. The alarm is held back (the mask is inherited across exec and the
      // program never lifts it): the stop the test asks for waits as long as the machine needs,
      // and terminate's bound still catches one that never comes.
      sigset_t alarm_signal;
      sigemptyset(&alarm_signal);
      sigaddset(&alarm_signal, SIGALRM);
      sigprocmask(SIG_BLOCK, &alarm_signal, nullptr);
      setenv("PSX_DEBUG_DUMP_DIR", dir_.path().c_str(), 1);  // the exit trace stays in the run's folder
      std::vector<char *> argv;
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Program() {
    if (running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  bool running() {
    if (pid_ <= 0 || status_ >= 0) return false;
    int ws = 0;
    if (waitpid(pid_, &ws, WNOHANG) == pid_) {
      status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
      return false;
    }
    return true;
  }
  // Waits for the end (at most timeout_ms, then kills) and returns the exit status.
  int wait(int timeout_ms) {
    const auto start = Clock::now();
    while (running()) {
      if (elapsed_ms(start) > timeout_ms) kill(pid_, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }
  // Ends the run as a user's terminal or session manager does. The bound only catches a hang: an
  // orderly end on a loaded machine (cards, options, the renderer's context) may take seconds.
  int terminate(int timeout_ms = 60000) {
    send(SIGTERM);
    return wait(timeout_ms);
  }
  // Sends sig to a run that has not ended, without waiting.
  void send(int sig) {
    if (running()) kill(pid_, sig);
  }
  std::string out() const { return startup_test::read_file(dir_.path() / ".stdout.txt"); }
  std::string err() const { return startup_test::read_file(dir_.path() / ".stderr.txt"); }
  std::string both() const { return "--- stdout ---\n" + out() + "--- stderr ---\n" + err(); }
  fs::path operator/(const std::string &name) const { return dir_.path() / name; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int status_ = -1;
};

inline fs::path test_product() { return fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct"; }
inline fs::path test_rom(const char *name) { return fs::path(startup_test::binary_dir()) / "testproduct" / name; }

inline size_t count_of(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// A title no other window of the shared X server carries.
inline std::string unique_title(const char *what) {
  static int serial = 0;
  return std::string("psx-e2e-") + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
}

// Polls until a window with the title exists; its id, or empty after timeout_ms or once the
// program has ended. The bound only catches a hang: a loaded machine has taken over half a
// minute to start the program and map its window.
inline std::string wait_for_window(Program &p, const std::string &title, int timeout_ms) {
  const auto start = Clock::now();
  while (elapsed_ms(start) < timeout_ms && p.running()) {
    // The software presenter's renderer may make the window again (SDL recreates a window for a
    // renderer that needs other flags), under a new id: the window is the program's for good
    // once it has reported its present cadence, which it does when its presenter is set up.
    const std::vector<std::string> ids =
        p.out().find("vantrel: present cadence: ") != std::string::npos ? windows_titled(title)
                                                                         : std::vector<std::string>();
    if (!ids.empty()) return ids.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::string();
}

// Polls until `done` holds, at most timeout_ms; whether it did.
template <typename F>
bool wait_until(F done, int timeout_ms) {
  const auto start = Clock::now();
  while (elapsed_ms(start) < timeout_ms) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// The frame the program with a debug server on port has reached; -1 while it does not answer.
inline long long program_frame(int port) {
  const int fd = dbg_test_connect(port, 60);
  if (fd < 0) return -1;
  const std::string reply = dbg_test_talk_fd(fd, "{\"cmd\":\"frame\",\"id\":1}\n");
  const size_t at = reply.find("\"frame\":");
  return at == std::string::npos ? -1 : std::atoll(reply.c_str() + at + 8);
}

// Waits until the program has run `frames` frames, however slowly the machine runs it (so that
// rewind, every 4 frames in those tests, has points to offer).
inline bool wait_for_frames(Program &p, int port, long long frames) {
  return wait_until([&] { return !p.running() || program_frame(port) >= frames; }, 120000) && p.running();
}

// Polls the program's frame until it has gone `more` frames past the first it answers; the frames
// it ran (-1 when it never answered). The bound only catches a game that stopped.
inline long long frames_go_on(Program &p, int port, long long more) {
  long long first = -1, last = -1;
  wait_until(
      [&] {
        const long long f = p.running() ? program_frame(port) : -1;
        if (f >= 0 && first < 0) first = f;
        if (f >= 0) last = f;
        return !p.running() || (first >= 0 && last >= first + more);
      },
      60000);
  return first < 0 ? -1 : last - first;
}

// What reads of the window saw of a message: whether one showed it, whether a later one showed
// it gone, and how the watch went, for a failure's report.
struct MessageSighting {
  bool shown = false, gone = false;
  std::string trace;
};

// Reads the window with `read` (false while the window cannot be read, else *shown says whether
// the read showed the message) until a read shows the message and a later one shows it gone. How
// long it stays is the program's to keep: read from outside, a busy machine shows it late, so only
// its coming and going is told here. Not seen once the program has run `frames` frames since the
// watch began, it was missed; still seen `frames` frames after it was first seen, it stayed,
// however slowly the machine ran them. The wall-clock bound only catches a hang. The program is
// asked for its frame between reads, not before each, as it answers nothing while a menu holds
// the game; until the message shows the window is read as often as it can be.
template <typename Read>
MessageSighting watch_message_come_and_go(Program &p, int port, long long frames, Read read) {
  MessageSighting s;
  const auto start = Clock::now();
  long long since = program_frame(port), frame = since;
  int reads = 0, unread = 0, seen_ms = -1;
  while (elapsed_ms(start) < 120000 && p.running()) {
    bool on = false;
    ++reads;
    if (!read(&on)) {
      ++unread;
    } else if (on && !s.shown) {
      s.shown = true;
      seen_ms = elapsed_ms(start);
      since = frame = program_frame(port);
    } else if (!on && s.shown) {
      s.gone = true;
      break;
    }
    if (reads % 8 == 0) {
      if (const long long now = program_frame(port); now >= 0) frame = now;
      if (since >= 0 && frame > since + frames) break;
    }
    if (s.shown) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  s.trace = !s.shown ? "not seen in " + std::to_string(elapsed_ms(start)) + " ms, the program at frame " +
                           std::to_string(frame)
                     : "seen " + std::to_string(seen_ms) + " ms into the watch at frame " + std::to_string(since) +
                           "; " + (s.gone ? "gone" : "still shown") + " " + std::to_string(elapsed_ms(start) - seen_ms) +
                           " ms later";
  s.trace += ", " + std::to_string(reads) + " reads (" + std::to_string(unread) + " failed), the program at frame " +
             std::to_string(frame);
  return s;
}

// Gives the keyboard focus to a window. A window found by its title may not be mapped yet, and
// X refuses the focus to an unmapped window; a window of another test may also take the focus
// between the request and its check. So the request is repeated until the display reports the
// focus on this window. The deadline only bounds a hang: on a loaded two-core machine a window
// has taken over 15 s to map. Returns nothing once focused, else what the display showed last.
inline std::string focus_window(const std::string &id) {
  std::string focused, map_state;
  const auto start = Clock::now();
  while (elapsed_ms(start) < 120000) {
    std::string ignored;
    run_tool({"xdotool", "windowfocus", id}, &ignored);
    const auto asked = Clock::now();
    do {
      focused.clear();
      run_tool({"xdotool", "getwindowfocus", "-f"}, &focused);
      while (!focused.empty() && (focused.back() == '\n' || focused.back() == ' ')) focused.pop_back();
      if (focused == id) return std::string();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (elapsed_ms(asked) < 2000);
  }
  run_tool({"xwininfo", "-id", id}, &map_state);
  const size_t at = map_state.find("Map State:");
  return "the focus stayed on window " + focused + "; window " + id + " " +
         (at == std::string::npos ? std::string("is unknown to xwininfo")
                                  : map_state.substr(at, map_state.find('\n', at) - at));
}

// The demo build and its boot ROM; empty when the demo was not built.
inline fs::path demo_program() {
  const fs::path p = fs::path(startup_test::binary_dir()) / "demo" / "psx-runtime-demo";
  return fs::exists(p) ? p : fs::path();
}
inline std::string demo_rom() { return (fs::path(startup_test::binary_dir()) / "demo" / "demo.rom").string(); }

// Why the demo's window tests cannot run here: empty when they can.
inline std::string demo_window_unavailable() {
  if (demo_program().empty()) return "psx-runtime-demo not built";
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) return "no X display for the window tests: " + why;
  if (!have_xdotool()) return "xdotool is not installed (tools/install_deps.sh installs it)";
  return {};
}

// A test of the demo's window: skipped where the window cannot run.
class DemoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = demo_window_unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
  }
};

// Types keys into the focused window one at a time, as a player does.
inline void type_keys(const std::vector<const char *> &keys) {
  std::string ignored;
  for (const char *k : keys) {
    ASSERT_EQ(run_tool({"xdotool", "key", k}, &ignored), 0) << k;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
}

// Types `keys` until `done` holds, each try waiting for it up to timeout_ms. A key typed while a
// menu was still opening is lost: the keys are typed again (the menu closed with Escape first), at
// most three times. Whether `done` held.
template <typename F>
bool type_keys_until(const std::vector<const char *> &keys, F done, int timeout_ms) {
  for (int attempt = 0; attempt < 3 && !done(); ++attempt) {
    if (attempt) type_keys({"Escape"});
    type_keys(keys);
    wait_until(done, timeout_ms);
  }
  return done();
}

// Saves slot 1 from the F7 panel (typed again as above); whether the program said it saved.
inline bool save_slot_1(Program &p) {
  return type_keys_until({"F7", "s"}, [&] { return p.err().find("savestate: SAVED slot 0") != std::string::npos; },
                         20000);
}

// Starts the demo with a window titled `title`, its debug server on `port` and `args` after
// those, `files` written in its folder first. `env` ("NAME=value", a preloaded seam's settings)
// holds for its start only: each name is put back as it was after. With a `root`, the program's
// folder is made under it (TMPDIR while it starts), so that a seam told of root covers it.
inline std::unique_ptr<Program> start_demo(const std::string &title, int port, const std::vector<std::string> &args,
                                           const std::vector<std::string> &env,
                                           const std::vector<std::pair<std::string, std::string>> &files = {},
                                           const fs::path &root = {}) {
  std::vector<std::string> set = env;
  if (!root.empty()) set.push_back("TMPDIR=" + root.string());
  std::vector<std::pair<std::string, std::optional<std::string>>> was;
  for (const std::string &kv : set) {
    const std::string name = kv.substr(0, kv.find('='));
    const char *before = std::getenv(name.c_str());
    was.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    setenv(name.c_str(), kv.substr(name.size() + 1).c_str(), 1);
  }
  std::vector<std::string> argv = {"--no-launcher", "--bios", demo_rom(), "--renderer", "opengl",
                                   "--window-title", title, "--debug-port", std::to_string(port)};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = std::make_unique<Program>(demo_program(), argv, files);
  for (auto it = was.rbegin(); it != was.rend(); ++it) {
    if (it->second)
      setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
  return run;
}

// Waits until the program's debug server answers.
inline bool debug_server_up(Program &p, int port) {
  return wait_until(
      [&] {
        return p.running() &&
               dbg_test_exchange_raw(port, "{\"cmd\":\"ping\",\"id\":1}\n").find("\"pong\":true") != std::string::npos;
      },
      30000);
}

// The on-screen message as the program draws it: the same text rendered by the same display
// code in this process.
struct OsdPicture {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;
};
// Laid out for a window of the given size, as the program lays it out for its own: a message too
// long for the window's width goes on over more lines.
inline OsdPicture osd_picture_of(const std::string &text, int window_w, int window_h) {
  host_osd_push(text.c_str(), 60000);
  const uint32_t *px = nullptr;
  OsdPicture pic;
  if (host_osd_image_for_view(window_w, window_h, &px, &pic.width, &pic.height))
    pic.argb.assign(px, px + size_t(pic.width) * size_t(pic.height));
  host_osd_push("-", 1);  // runs out at once, for the tests after this one
  return pic;
}

// Whether a picture of a window (w x h, RGB rows) shows the message at k window pixels a message
// pixel, m pixels from the top left corner, squeezed into what the window leaves of it when it is
// narrower. Window pixels are compared with the message pixel their centre samples; a centre that
// falls on the border of two message pixels is left out, as rounding may take either.
inline bool shows_osd_at(const std::vector<uint8_t> &rgb, int w, int h, const OsdPicture &pic, int k, int m) {
  if (pic.argb.empty()) return false;
  const int x1 = std::min(m + pic.width * k, w), y1 = std::min(m + pic.height * k, h);
  if (x1 <= m || y1 <= m) return false;
  auto texel = [](int at, int from, int to, int size, int *index) {
    const double u = (at - from + 0.5) * size / double(to - from);
    *index = int(u);
    const double frac = u - *index;
    return frac > 0.01 && frac < 0.99;
  };
  int compared = 0;
  for (int y = m; y < y1; ++y)
    for (int x = m; x < x1; ++x) {
      int tx = 0, ty = 0;
      if (!texel(x, m, x1, pic.width, &tx) || !texel(y, m, y1, pic.height, &ty)) continue;
      const uint32_t want = pic.argb[size_t(ty) * size_t(pic.width) + size_t(tx)];
      const uint8_t *got = rgb.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
      if (got[0] != ((want >> 16) & 0xFF) || got[1] != ((want >> 8) & 0xFF) || got[2] != (want & 0xFF)) return false;
      ++compared;
    }
  return compared > pic.width * pic.height / 2;
}

// The same for the OpenGL presenter's window: the message at the window's whole-number scale (one
// per 480 rows), eight scaled pixels from the top left corner.
inline bool shows_osd(const std::vector<uint8_t> &rgb, int w, int h, const OsdPicture &pic) {
  const int k = h < 480 ? 1 : std::min(h / 480, 8);
  return shows_osd_at(rgb, w, h, pic, k, 8 * k);
}

// Asks the program's debug server for the window as presented (with its on-screen display) and
// polls until the picture is written; false when none came within timeout_ms.
inline bool presented_picture(Program &p, int port, int serial, int *w, int *h, std::vector<uint8_t> *rgb,
                              std::string *why, int timeout_ms = 20000) {
  const std::string name = "presented_" + std::to_string(serial) + ".png";
  const std::string reply = dbg_test_exchange_raw(
      port, "{\"cmd\":\"present_shot\",\"id\":" + std::to_string(serial) + ",\"path\":\"" + name + "\"}\n");
  if (reply.find("\"ok\":true") == std::string::npos) {
    *why = "present_shot: " + reply;
    return false;
  }
  const bool written = wait_until(
      [&] { return decode_rgb_png(startup_test::read_file(p / name), w, h, rgb); }, timeout_ms);
  if (!written) *why = "no picture was written to " + (p / name).string();
  return written;
}

// Takes pictures of the OpenGL presenter's window until one shows the message, laid out for the
// picture's size (at most timeout_ms, or until the program ends); whether one did. *last_why says
// what the last picture showed instead.
inline bool message_on_screen(Program &p, int port, const std::string &text, int timeout_ms, std::string *last_why) {
  static int serial = 100;
  const auto start = Clock::now();
  while (elapsed_ms(start) < timeout_ms && p.running()) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    if (!presented_picture(p, port, ++serial, &w, &h, &rgb, last_why)) continue;
    const OsdPicture pic = osd_picture_of(text, w, h);
    if (pic.argb.empty()) {
      *last_why = "the message has no picture";
      return false;
    }
    if (shows_osd(rgb, w, h, pic)) return true;
    *last_why = "a " + std::to_string(w) + "x" + std::to_string(h) + " picture without \"" + text + "\"";
  }
  return false;
}

}  // namespace window_program
