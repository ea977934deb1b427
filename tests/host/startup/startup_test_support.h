#pragma once
// Temporary folders, fixture files and a runner that starts the built program as a user would:
// from an argument vector, in a folder of its own, with its output captured.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace startup_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "psx_startup_test_XXXXXX").string();
    if (char *made = ::mkdtemp(tmpl.data())) path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const fs::path &path() const { return path_; }
  fs::path operator/(const std::string &name) const { return path_ / name; }

 private:
  fs::path path_;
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
  std::string out;
  std::string err;
};

struct RunOptions {
  std::vector<std::string> env;  // "NAME=value" added to a clean copy of the environment
  std::vector<std::string> unset;
  int term_after_ms = -1;        // send term_signal after this many milliseconds
  int term_signal = SIGTERM;
  int timeout_ms = 60000;        // then SIGKILL
  int run_as_uid = -1;           // a user id (and the same group id) to run the program as
};

// Runs argv (argv[0] the program path) with cwd as working folder.
inline RunResult run_program(const std::vector<std::string> &argv, const fs::path &cwd, const RunOptions &o = {}) {
  RunResult r;
  const fs::path out_path = cwd / ".stdout.txt", err_path = cwd / ".stderr.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int fo = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fo < 0 || fe < 0) ::_exit(126);
    ::dup2(fo, 1);
    ::dup2(fe, 2);
    if (o.run_as_uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(o.run_as_uid) != 0 || ::setuid(o.run_as_uid) != 0))
      ::_exit(125);
    for (const std::string &name : o.unset) ::unsetenv(name.c_str());
    for (const std::string &kv : o.env) ::putenv(const_cast<char *>(kv.c_str()));
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) return r;
  const auto start = std::chrono::steady_clock::now();
  bool termed = false;
  int wstatus = 0;
  for (;;) {
    const pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
    if (w == pid) break;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (!termed && o.term_after_ms >= 0 && ms >= o.term_after_ms) {
      ::kill(pid, o.term_signal);
      termed = true;
    }
    if (ms >= o.timeout_ms) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  std::error_code ec;
  fs::remove(out_path, ec);
  fs::remove(err_path, ec);
  return r;
}

// The guarded stderr of a run, for failure messages.
inline std::string both(const RunResult &r) { return "--- stdout ---\n" + r.out + "--- stderr ---\n" + r.err; }

}  // namespace startup_test
