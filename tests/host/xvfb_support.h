#pragma once
// Starts a private Xvfb server for the window tests (once per process) and points SDL at it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Returns an empty text when a display is ready, else the reason it could not be started.
inline std::string xvfb_ensure_display() {
  static std::string result = [] {
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const char *existing = std::getenv("DISPLAY");
    if (existing && *existing) return std::string();
    if (access("/usr/bin/Xvfb", X_OK) != 0) return std::string("Xvfb is not installed");
    int fds[2];
    if (pipe(fds) != 0) return std::string("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) return std::string("fork failed");
    if (pid == 0) {
      close(fds[0]);
      char fd_text[16];
      std::snprintf(fd_text, sizeof fd_text, "%d", fds[1]);
      const char *const argv[] = {"/usr/bin/Xvfb", "-displayfd", fd_text, "-screen", "0", "640x480x24",
                                  "-nolisten", "tcp", nullptr};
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
    if (got <= 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      return std::string("Xvfb did not report a display");
    }
    static pid_t s_pid = pid;
    std::atexit([] {
      kill(s_pid, SIGTERM);
      waitpid(s_pid, nullptr, 0);
    });
    std::string display = ":" + std::string(buf, size_t(got));
    while (!display.empty() && (display.back() == '\n' || display.back() == '\r')) display.pop_back();
    setenv("DISPLAY", display.c_str(), 1);
    return std::string();
  }();
  return result;
}
