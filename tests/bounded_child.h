#pragma once
// Runs a piece of code in a child process, bounded in memory or in time, so a test can show that a
// corrupt size field no longer sizes a huge buffer, or that a FIFO no longer blocks for ever,
// without taking the test run down with it. Under the address
// sanitizer (which reserves terabytes of shadow memory) the cap comes from its allocation limit
// instead (max_allocation_size_mb, compiled into the sanitizer's executable by
// tests/sanitizer_allocation_cap.cpp).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

namespace bounded_child {

inline unsigned long long current_vm_bytes() {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  unsigned long long kb = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmSize:", 7) == 0) kb = std::strtoull(line + 7, nullptr, 10);
  }
  std::fclose(f);
  return kb * 1024;
}

// The child's exit code, or 128 + signal when it died (an uncaught bad_alloc aborts).
inline int run_capped(const std::function<int()> &body, unsigned long long extra_bytes = 256ull << 20) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__)
    const unsigned long long cap = current_vm_bytes() + extra_bytes;
    struct rlimit rl {cap, cap};
    setrlimit(RLIMIT_AS, &rl);
#else
    (void)extra_bytes;
#endif
    int code = 0;
    try {
      code = body();
    } catch (...) {
      code = 99;
    }
    _exit(code);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// The child's exit code, or -2 when it had not finished after the deadline (it is then killed).
inline int run_within(const std::function<int()> &body, int deadline_ms) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 0;
    try {
      code = body();
    } catch (...) {
      code = 99;
    }
    _exit(code);
  }
  if (pid < 0) return -1;
  int status = 0;
  for (int waited = 0; waited < deadline_ms; waited += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -2;
}

}  // namespace bounded_child
