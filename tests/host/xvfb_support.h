#pragma once
// Starts a private Xvfb server for the window tests (once per process) and points SDL at it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

// A display the tests started is named in PSX_TEST_DISPLAY as well as in DISPLAY: a test program
// that runs itself again (a child test body) keeps it, while a DISPLAY that names anything else
// (the desktop the tests were started from) is never used.
inline void xvfb_use_display(const std::string &name) {
  setenv("DISPLAY", name.c_str(), 1);
  setenv("PSX_TEST_DISPLAY", name.c_str(), 1);
}
inline bool xvfb_display_is_the_tests_own() {
  const char *display = std::getenv("DISPLAY"), *own = std::getenv("PSX_TEST_DISPLAY");
  return display && *display && own && std::strcmp(display, own) == 0;
}

// Starts Xvfb on display :number and waits until it reports itself ready; 0 when it could not
// take that display (another server holds it), else the server's pid.
inline pid_t xvfb_start_on(int number, const char *screen = "640x480x24") {
  int fds[2];
  if (pipe(fds) != 0) return 0;
  const pid_t pid = fork();
  if (pid < 0) return 0;
  if (pid == 0) {
    close(fds[0]);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);  // a taken display is expected here, not an error
    char display[16], fd_text[16];
    std::snprintf(display, sizeof display, ":%d", number);
    std::snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
    // -noreset: by default the server starts over when its last client leaves, and a test that
    // closes its window and opens the next one at once may then find no server to connect to.
    const char *const argv[] = {"/usr/bin/Xvfb", display, "-displayfd", fd_text, "-screen", "0", screen,
                                "-nolisten", "tcp", "-noreset", nullptr};
    execv(argv[0], const_cast<char *const *>(argv));
    _exit(127);
  }
  close(fds[1]);
  char buf[32] = {};
  ssize_t n = 0, got = 0;
  while (got < ssize_t(sizeof buf - 1) && (n = read(fds[0], buf + got, sizeof buf - 1 - size_t(got))) > 0) {
    got += n;
    if (buf[got - 1] == '\n') break;
  }
  close(fds[0]);
  if (got <= 0 || std::atoi(buf) != number) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return 0;
  }
  return pid;
}

inline pid_t &xvfb_private_server_pid() {
  static pid_t pid = 0;
  return pid;
}

// Returns an empty text when a display is ready, else the reason it could not be started.
// The display is always a server of the process's own, never the DISPLAY it was started with:
// run from a desktop's terminal, the tests would otherwise open their windows on the user's
// screen and type their keys into whatever window has the user's focus.
// Test processes run many at once: each picks display numbers from its own pid, so two servers
// never race for the same number, and moves on when one is taken anyway. `screen` is the private
// server's screen ("WxHxDepth"); the first call of a process decides it.
inline std::string xvfb_ensure_display(const char *screen = "640x480x24") {
  static std::string result = [screen] {
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // A display the test that started this process made is kept; until a server of its own is up,
    // nothing of the process may reach any other.
    if (xvfb_display_is_the_tests_own()) return std::string();
    unsetenv("DISPLAY");
    if (access("/usr/bin/Xvfb", X_OK) != 0) return std::string("Xvfb is not installed");
    for (int attempt = 0; attempt < 16; ++attempt) {
      const int number = 100 + int((unsigned(getpid()) * 7u + unsigned(attempt) * 977u) % 20000u);
      const pid_t pid = xvfb_start_on(number, screen);
      if (!pid) continue;
      xvfb_private_server_pid() = pid;
      // A forked child that ends with exit() runs this too: only the process that started the
      // server stops it, or the rest of its tests would lose their display.
      static const pid_t owner = getpid();
      std::atexit([] {
        if (getpid() != owner) return;
        kill(xvfb_private_server_pid(), SIGTERM);
        waitpid(xvfb_private_server_pid(), nullptr, 0);
      });
      xvfb_use_display(":" + std::to_string(number));
      return std::string();
    }
    return std::string("Xvfb did not start on any display");
  }();
  return result;
}

// The private server's pid, or 0 when none could be started.
inline pid_t xvfb_server_pid() { return xvfb_private_server_pid(); }

// A display of its own for one test, at the size the test needs, made the process's display for
// the test's length (the process's shared display has the size its first test asked for). SDL
// reads the display when its video starts: a test that used it before quits it first.
class XvfbScreenScope {
 public:
  explicit XvfbScreenScope(const char *screen) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
      why_ = "Xvfb is not installed";
      return;
    }
    if (const char *d = std::getenv("DISPLAY")) old_display_ = d;
    if (const char *d = std::getenv("PSX_TEST_DISPLAY")) old_own_ = d;
    for (int attempt = 0; attempt < 16 && !pid_; ++attempt) {
      const int number = 100 + int((unsigned(getpid()) * 13u + unsigned(attempt) * 1291u + 7919u) % 20000u);
      pid_ = xvfb_start_on(number, screen);
      if (pid_) xvfb_use_display(":" + std::to_string(number));
    }
    if (!pid_) why_ = "Xvfb did not start on any display";
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  ~XvfbScreenScope() {
    if (!pid_) return;
    for (const auto &[name, was] : {std::pair<const char *, const std::string &>{"DISPLAY", old_display_},
                                    std::pair<const char *, const std::string &>{"PSX_TEST_DISPLAY", old_own_}}) {
      if (was.empty())
        unsetenv(name);
      else
        setenv(name, was.c_str(), 1);
    }
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  XvfbScreenScope(const XvfbScreenScope &) = delete;
  XvfbScreenScope &operator=(const XvfbScreenScope &) = delete;
  // Empty when the display is ready, else why not.
  const std::string &why() const { return why_; }

 private:
  pid_t pid_ = 0;
  std::string old_display_, old_own_, why_;
};
