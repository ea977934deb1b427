#pragma once
// Another program's reading of a file this program wrote: python3 runs a short script on it, and
// the test compares what it printed. Started from an argument vector; its standard output is
// returned, and `ran` says whether python3 could be started at all (a test skips without it).
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace python_reader {

// The script gets the file's path as sys.argv[1]. Exit status 127: no python3.
inline std::string run(const std::string &script, const std::string &file, int *status) {
  int out[2];
  *status = 127;
  if (::pipe(out) != 0) return "";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char *> argv = {const_cast<char *>("python3"), const_cast<char *>("-c"),
                                const_cast<char *>(script.c_str()), const_cast<char *>(file.c_str()), nullptr};
    ::execvp("python3", argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0) continue;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int ws = 0;
  while (::waitpid(pid, &ws, 0) < 0) {
  }
  *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return text;
}

// Bytes as lower-case hex, the form the scripts print values in (no escaping to argue about).
inline std::string hex(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace python_reader
