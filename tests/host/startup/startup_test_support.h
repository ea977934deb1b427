#pragma once
// Temporary folders, fixture files and a runner that starts the built program as a user would:
// from an argument vector, in a folder of its own, with its output captured.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/stop_deadline.h"
#include "tests/temp_dir.h"

namespace startup_test {

// The stop ends within its deadline and a margin. The program's own steps after the deadline (its
// verdict, the record's last look, the process's end) take milliseconds of work, but on a machine
// loaded with other builds and tests each wakes seconds late (17.4 s was seen for a 15 s deadline
// beside eight busy loops). A stop that waited twice, its clock started again or its waits run one
// after another, takes at least twice the deadline, and one that waits for good never ends: a
// bound three seconds under twice the deadline tells both from a loaded machine.
constexpr long long kStopBoundMs = 2LL * kPsxStopDeadlineSeconds * 1000 - 3000;

// The stop's words for a write its deadline left under way.
inline const std::string kUnfinishedAtTheDeadline =
    " (the write had not finished when the stop's " + std::to_string(kPsxStopDeadlineSeconds) + " s ran out)";

namespace fs = std::filesystem;

using test_files::TempDir;

// Why another user cannot reach p: the first folder from p up to the root that others may not
// enter (a checkout under /root, mode 0700, is such a place). Empty when every one may be entered.
inline std::string closed_to_others(const fs::path &p) {
  std::error_code ec;
  for (fs::path d = fs::absolute(p, ec);; d = d.parent_path()) {
    struct stat st;
    if (::stat(d.c_str(), &st) != 0) return d.string() + " cannot be read: " + std::strerror(errno);
    if (!(st.st_mode & S_IXOTH)) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
      return d.string() + " (mode " + mode + ") cannot be entered by other users";
    }
    if (d == d.root_path() || d.parent_path() == d) return "";
  }
}

// A copy of a built program, with the launcher's assets beside it, in a temporary folder every
// user can enter (mode 0755 up to the root): a test that runs the program as another user reaches
// it there wherever the checkout lies. why_not() says why that user still could not reach it or
// the folders named (those the test runs it in); the test then skips, naming the reason.
class ProgramForAnyUser {
 public:
  explicit ProgramForAnyUser(const fs::path &program, const std::vector<fs::path> &folders = {}) {
    std::error_code ec;
    if (!fs::is_regular_file(program, ec)) {
      why_ = program.string() + " is not built (run through ctest, which sets PSX_BINARY_DIR)";
      return;
    }
    fs::permissions(dir_.path(), fs::perms(0755), ec);
    for (const fs::path &f : folders)
      if (why_.empty()) why_ = closed_to_others(f);
    if (why_.empty()) why_ = closed_to_others(dir_.path());
    if (!why_.empty()) return;
    const fs::path copy = dir_ / program.filename().string();
    fs::copy_file(program, copy, ec);
    if (!ec) fs::permissions(copy, fs::perms(0755), ec);
    if (!ec && fs::is_directory(program.parent_path() / "assets"))
      fs::copy(program.parent_path() / "assets", dir_ / "assets",
               fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
      why_ = "cannot copy " + program.string() + " to " + dir_.path().string() + ": " + ec.message();
      return;
    }
    path_ = copy;
  }
  const fs::path &path() const { return path_; }
  const std::string &why_not() const { return why_; }

 private:
  TempDir dir_;
  fs::path path_;
  std::string why_;
};

inline void write_file(const fs::path &p, const std::string &text) {
  if (!p.parent_path().empty()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline void write_bytes(const fs::path &p, const std::vector<std::uint8_t> &bytes) {
  if (!p.parent_path().empty()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The counter the card-saving guest (card_save.h) keeps in its save sector, read from a card
// file; if_no_card for a file that is not a whole card, and 0 for a blank one.
inline std::uint32_t card_save_counter(const fs::path &card, std::uint32_t if_no_card = 0) {
  constexpr std::size_t kCardBytes = 131072, kCounterOffset = 64 * 128;
  const std::string bytes = read_file(card);
  if (bytes.size() != kCardBytes) return if_no_card;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[kCounterOffset + i]);
  return v == 0xFFFFFFFFu ? 0 : v;
}

// The number of the card-saving guest's last save it was told went through ("tty: card save N
// ok", a terminal's line end allowed); 0 for none.
inline std::uint32_t last_card_save_ok(const std::string &text) {
  std::istringstream lines(text);
  std::uint32_t last = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    unsigned n = 0;
    int end = 0;
    if (std::sscanf(line.c_str(), "tty: card save %u ok%n", &n, &end) == 1 && end == int(line.size())) last = n;
  }
  return last;
}

// The build folder: PSX_BINARY_DIR when set, else the folder above this test executable's
// (build/tests/test_host).
inline std::string binary_dir() {
  if (const char *v = std::getenv("PSX_BINARY_DIR"); v && v[0]) return v;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return self.parent_path().parent_path().string();
}

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  long long ms_after_term = -1;  // from term_signal to the end of the program
  std::string out;
  std::string err;
  std::string unmet;  // what the run waited for and never saw, or the hang that ended it
};

struct RunOptions {
  std::vector<std::string> env;  // "NAME=value" added to a clean copy of the environment
  std::vector<std::string> unset;
  int term_after_ms = -1;        // send term_signal after this many milliseconds
  std::string term_after_err;    // or term_delay_ms after the program's stderr holds this text
  std::string term_after_out;    // or its stdout
  std::function<bool()> term_when;  // or term_delay_ms after this first holds (asked between polls)
  int term_delay_ms = 0;
  int term_signal = SIGTERM;
  bool term_group = false;       // the program leads a process group of its own, all of which gets
                                 // term_signal, as an interrupt at a terminal reaches a job
  int timeout_ms = 60000;        // then SIGKILL: only bounds a hang, never paces a test
  int uid = -1;                  // run as this user and group (the superuser may write anywhere)
  std::string cgroup_procs;      // a control group's cgroup.procs: the program runs in that group
};

// Runs argv (argv[0] the program path) with cwd as working folder.
inline RunResult run_program(const std::vector<std::string> &argv, const fs::path &cwd, const RunOptions &o = {}) {
  RunResult r;
  const fs::path out_path = cwd / ".stdout.txt", err_path = cwd / ".stderr.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0 || (o.term_group && ::setpgid(0, 0) != 0)) ::_exit(126);
    // The stop signals at their defaults, as a shell starts a program, whatever the test run was
    // started with: under nohup the program would inherit SIGHUP ignored and keep it so, and a
    // test's SIGHUP would never stop it.
    for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::signal(sig, SIG_DFL);
    const int fo = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fo < 0 || fe < 0) ::_exit(126);
    ::dup2(fo, 1);
    ::dup2(fe, 2);
    if (o.uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(o.uid)) != 0 || ::setuid(uid_t(o.uid)) != 0))
      ::_exit(125);
    for (const std::string &name : o.unset) ::unsetenv(name.c_str());
    for (const std::string &kv : o.env) ::putenv(const_cast<char *>(kv.c_str()));
    if (!o.cgroup_procs.empty()) {
      // "0" moves the process that writes it.
      const int fd = ::open(o.cgroup_procs.c_str(), O_WRONLY);
      if (fd < 0 || ::write(fd, "0", 1) != 1) ::_exit(124);
      ::close(fd);
    }
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) return r;
  if (o.term_group) ::setpgid(pid, pid);  // whichever of the two comes first
  const auto start = std::chrono::steady_clock::now();
  bool termed = false, killed = false;
  long long term_ms = 0, seen_ms = -1;
  int wstatus = 0;
  for (;;) {
    const pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
    if (w == pid) break;
    const auto elapsed = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    };
    // The moment is timed once its checks have answered: a test's term_when may wait a long time
    // on a loaded machine, and that wait is not the program's.
    if (seen_ms < 0 && ((!o.term_after_err.empty() && read_file(err_path).find(o.term_after_err) != std::string::npos) ||
                        (!o.term_after_out.empty() && read_file(out_path).find(o.term_after_out) != std::string::npos) ||
                        (o.term_when && o.term_when())))
      seen_ms = elapsed();
    const long long ms = elapsed();
    const bool due = (o.term_after_ms >= 0 && ms >= o.term_after_ms) || (seen_ms >= 0 && ms >= seen_ms + o.term_delay_ms);
    if (!termed && due) {
      ::kill(o.term_group ? -pid : pid, o.term_signal);
      termed = true;
      term_ms = ms;
    }
    if (ms >= o.timeout_ms && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  const std::string awaited = !o.term_after_err.empty()   ? "\"" + o.term_after_err + "\" on stderr"
                              : !o.term_after_out.empty() ? "\"" + o.term_after_out + "\" on stdout"
                              : o.term_when               ? "the moment the test waited for"
                                                          : "";
  const std::string bound = std::to_string(o.timeout_ms / 1000) + " s";
  if (!awaited.empty() && seen_ms < 0)
    r.unmet = "never saw " + awaited + (killed ? " within " + bound + " (killed)" : " before the program ended");
  else if (killed)
    r.unmet = "the program did not end within " + bound + (termed ? " (signal " + std::to_string(o.term_signal) +
                                                                        " sent, then killed)"
                                                                  : " (killed)");
  if (termed)
    r.ms_after_term =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() -
        term_ms;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  std::error_code ec;
  fs::remove(out_path, ec);
  fs::remove(err_path, ec);
  return r;
}

// The output of a run, and what the runner waited for in vain, for failure messages.
inline std::string both(const RunResult &r) {
  return (r.unmet.empty() ? "" : "--- the runner " + r.unmet + "\n") + "--- stdout ---\n" + r.out +
         "--- stderr ---\n" + r.err;
}

// Builds a library to preload into the program from C source into dir (name.c, name.so), as a
// disk or a system library that is slower than ours would be; its path, or empty when the
// compiler failed.
inline fs::path build_preload(const fs::path &dir, const std::string &name, const std::string &source) {
  write_file(dir / (name + ".c"), source);
  const fs::path so = dir / (name + ".so");
  const RunResult r =
      run_program({"/usr/bin/gcc", "-shared", "-fPIC", "-o", so.string(), (dir / (name + ".c")).string(), "-ldl"}, dir);
  return r.status == 0 && fs::exists(so) ? so : fs::path();
}

// Preloaded into the program: a rename onto a file whose name ends in $SLOW_RENAME_SUFFIX first
// waits $SLOW_RENAME_MS, as a write to a slow or swapping disk does.
inline constexpr char kSlowRenameSource[] = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
int rename(const char *from, const char *to) {
  int (*real)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
  const char *suffix = getenv("SLOW_RENAME_SUFFIX"), *ms = getenv("SLOW_RENAME_MS");
  const size_t n = suffix ? strlen(suffix) : 0, m = to ? strlen(to) : 0;
  if (n > 0 && ms && m >= n && strcmp(to + m - n, suffix) == 0) {
    const long v = atol(ms);
    struct timespec left = {v / 1000, (v % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0) {
    }
  }
  return real(from, to);
}
)";

// Preloaded into the program: a rename onto a file whose name ends in $HOLD_RENAME_SUFFIX is held
// where it is, as a folder that hangs (a network or USB folder gone away) holds a writer. It makes
// the file $HOLD_DIR/held and waits until $HOLD_DIR/release exists: "fail" in it fails this rename
// and every later one onto such a file with EIO, as a broken disk does; anything else lets it go.
// Without a release the rename waits as long as the program lives.
inline constexpr char kHoldRenameSource[] = R"(
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
static int failing;
int rename(const char *from, const char *to) {
  int (*real)(const char *, const char *) = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
  const char *suffix = getenv("HOLD_RENAME_SUFFIX"), *dir = getenv("HOLD_DIR");
  const size_t n = suffix ? strlen(suffix) : 0, m = to ? strlen(to) : 0;
  if (!dir || n == 0 || m < n || strcmp(to + m - n, suffix) != 0) return real(from, to);
  if (__atomic_load_n(&failing, __ATOMIC_SEQ_CST)) {
    errno = EIO;
    return -1;
  }
  char held[4096], release[4096];
  snprintf(held, sizeof held, "%s/held", dir);
  snprintf(release, sizeof release, "%s/release", dir);
  close(open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  for (;;) {
    const int fd = open(release, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char word[8] = {0};
      const ssize_t got = read(fd, word, 4);
      close(fd);
      if (got == 4 && memcmp(word, "fail", 4) == 0) {
        __atomic_store_n(&failing, 1, __ATOMIC_SEQ_CST);
        errno = EIO;
        return -1;
      }
      break;
    }
    const struct timespec pause = {0, 5000000};
    nanosleep(&pause, NULL);
  }
  return real(from, to);
}
)";

}  // namespace startup_test
