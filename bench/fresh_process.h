#pragma once
// Benchmarks of what a process meets first (a cold load, a ring filling from nothing) start their
// own executable again for each iteration, with a variable in the environment that makes it run
// one session and print its figures.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// Runs this executable again with `env` set; its standard output goes to `out`. False when it
// could not be started or did not exit with status 0 (`status` holds its exit status then).
inline bool run_fresh_process(const std::vector<std::pair<std::string, std::string>> &env, std::string *out,
                              int *status = nullptr) {
  out->clear();
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    for (const auto &[name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execl("/proc/self/exe", "bench", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  for (ssize_t n; pid > 0 && (n = read(fds[0], buf, sizeof buf)) > 0;) out->append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int st = 0;
  if (pid > 0) waitpid(pid, &st, 0);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return pid > 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}
