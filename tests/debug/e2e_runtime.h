#pragma once
// The test product run in a process of its own, and the loopback requests the process tests send it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "guest/guest_files.h"
#include "guest/programs/pad_watch.h"
#include "debug_test_support.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline std::string binary_dir() {
  const char *v = std::getenv("PSX_BINARY_DIR");
  return v ? v : "";
}
inline fs::path product() { return fs::path(binary_dir()) / "testproduct" / "psx-runtime-testproduct"; }
inline fs::path exit_rom() { return fs::path(binary_dir()) / "testproduct" / "checksum_exit.rom"; }
inline fs::path zeros_rom() { return fs::path(binary_dir()) / "testproduct" / "zeros.rom"; }
// Zeros whose last two words jump back to the reset vector: straight-line code for ever.
inline fs::path zeros_loop_rom() { return fs::path(binary_dir()) / "testproduct" / "zeros_loop.rom"; }

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// How many times `part` stands in `text`, not overlapping.
inline size_t occurrences(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

inline std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline long long ms_since(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A loopback port nobody listens on right now.
inline int free_port() { return test_free_loopback_port(); }

// Sends bytes as they are and reads until the server closes (or 40 s pass: longer than the
// server's own 30 s busy limit). "<no connection>" when nothing listens.
inline std::string talk(int port, const std::string &bytes) {
  const int fd = dbg_test_connect(port, 40);
  return fd < 0 ? std::string("<no connection>") : dbg_test_talk_fd(fd, bytes);
}

inline std::string request(int port, const std::string &line) { return talk(port, line + "\n"); }

// The text after "key": up to the next ',' or '}' (quotes removed).
inline std::string field(const std::string &reply, const std::string &key) {
  const std::string k = "\"" + key + "\":";
  const size_t at = reply.find(k);
  if (at == std::string::npos) return "";
  size_t b = at + k.size();
  size_t e = b;
  if (reply[b] == '"') {
    e = reply.find('"', b + 1);
    return e == std::string::npos ? "" : reply.substr(b + 1, e - b - 1);
  }
  while (e < reply.size() && reply[e] != ',' && reply[e] != '}') ++e;
  return reply.substr(b, e - b);
}

// The number after "key": in a reply; -1 when it is missing.
inline long long number_field(const std::string &reply, const std::string &key) {
  const std::string v = field(reply, key);
  return v.empty() ? -1 : std::stoll(v);
}

inline long long frame_of(int port) {
  const std::string r = request(port, "{\"cmd\":\"frame\",\"id\":1}");
  const std::string f = field(r, "frame");
  return f.empty() ? -1 : std::stoll(f);
}

inline std::string ram_hex(int port, uint32_t addr, int len) {
  char line[128];
  std::snprintf(line, sizeof line, "{\"cmd\":\"read_ram\",\"id\":2,\"addr\":\"0x%08X\",\"len\":%d}", addr, len);
  return field(request(port, line), "hex");
}

// A little-endian guest word read through read_ram; ~0 when the reply is unusable.
inline uint32_t ram_word(int port, uint32_t addr) {
  const std::string hex = ram_hex(port, addr, 4);
  if (hex.size() != 8) return 0xFFFFFFFFu;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint32_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return v;
}

inline bool write_byte(int port, uint32_t addr, uint8_t value) {
  char line[128];
  std::snprintf(line, sizeof line, "{\"cmd\":\"write_ram\",\"id\":4,\"addr\":\"0x%08X\",\"val\":\"0x%02X\"}", addr, value);
  return request(port, line) == "{\"id\":4,\"ok\":true}\n";
}

inline std::string lower_hex(const std::vector<uint8_t> &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Runs a program from an argument vector and returns its exit status (-1 when it did not run)
// with its standard output in *out.
inline int run_capture(const std::vector<std::string> &argv, std::string *out) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipefd[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The address of a symbol of a guest program, from its ELF file; 0 when it cannot be read.
inline uint32_t guest_elf_symbol(const char *elf, const std::string &name) {
  std::string out;
  if (run_capture({"mipsel-linux-gnu-nm", psx_guest_path(elf)}, &out) != 0) return 0;
  std::istringstream lines(out);
  std::string addr, kind, sym;
  while (lines >> addr >> kind >> sym)
    if (sym == name) return static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
  return 0;
}

// The program running in a folder of its own (which is also where fatal dumps land), with a
// dump folder for the files that requests name, and its output kept in files.
class Runtime {
 public:
  Runtime() { fs::create_directories(dump_dir()); }
  ~Runtime() { stop(); }
  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;

  const fs::path &dir() const { return dir_; }
  fs::path dump_dir() const { return dir_ / "dumps"; }

  // Starts the program by a link in the run's folder, so that the settings it reads beside
  // itself are the run's own (written there before).
  void start_by_link(const std::string &name) {
    std::error_code ec;
    fs::create_symlink(product(), dir_ / name, ec);
    exe_ = dir_ / name;
  }

  // The folder of the memory cards (and game options) from the next start on.
  void set_cards_dir(const fs::path &dir) { cards_ = dir; }

  // Starts the program; the memory cards stay inside the run's folder unless set otherwise.
  bool start(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), exe_.empty() ? product().string() : exe_.string());
    args.push_back("--memcard-dir");
    args.push_back((cards_.empty() ? dir_ / "cards" : cards_).string());
    env.insert(env.begin(), "PSX_DEBUG_DUMP_DIR=" + dump_dir().string());  // the caller's own wins
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      const int fo = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int fe = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fo < 0 || fe < 0) _exit(126);
      dup2(fo, 1);
      dup2(fe, 2);
      for (const char *name : {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "PSX_EXIT_HALT", "APPIMAGE"}) unsetenv(name);
      for (const std::string &kv : env) putenv(const_cast<char *>(kv.c_str()));
      std::vector<char *> argv;
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid_ > 0;
  }

  std::string out() const { return slurp(dir_ / "stdout.txt"); }
  std::string err() const { return slurp(dir_ / "stderr.txt"); }
  std::string both() const { return "--- stdout ---\n" + out() + "--- stderr ---\n" + err(); }

  pid_t pid() const { return pid_; }

  // CPU time the running program has used so far, all its threads, in ms; -1 once it has ended.
  double cpu_ms() const {
    if (pid_ <= 0) return -1;
    std::ifstream f("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // Fields 3 to 13 come before utime (14) and stime (15).
    for (int i = 3; i <= 13 && fields >> field; ++i) {
    }
    if (!(fields >> utime >> stime)) return -1;
    return double(utime + stime) * 1000.0 / double(sysconf(_SC_CLK_TCK));
  }

  // The CPU time the program had used in all when it ended, in ms; -1 while it runs.
  double cpu_ms_at_exit() const { return exit_cpu_ms_; }

  bool alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    rusage used{};
    const pid_t w = wait4(pid_, &status, WNOHANG, &used);
    if (w == pid_) {
      exit_cpu_ms_ = (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000.0 +
                     (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000.0;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
      return false;
    }
    return true;
  }

  // Waits for text on standard output while the program runs. The bound only catches a hang: a
  // loaded machine has taken over half a minute to start the program.
  bool wait_for_out(const std::string &text, int timeout_ms = 120000) {
    const auto t0 = Clock::now();
    while (ms_since(t0) < timeout_ms) {
      if (has(out(), text)) return true;
      if (!alive()) return has(out(), text);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The exit status once the program ends within the time, else -1.
  int wait_exit(int timeout_ms) {
    const auto t0 = Clock::now();
    while (ms_since(t0) < timeout_ms) {
      if (!alive()) return status_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  // SIGTERM to the program while it runs. Never kill(pid(), ...) instead: once the program has
  // ended, pid() is -1, and a signal to -1 goes to every process the user owns.
  void terminate() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  test_files::TempDir temp_{"psx_dbg_e2e"};
  fs::path dir_ = temp_.path();
  fs::path exe_;
  fs::path cards_;
  pid_t pid_ = -1;
  int status_ = -1;
  double exit_cpu_ms_ = -1;
};

#define REQUIRE_PRODUCT()                                                                          \
  do {                                                                                             \
    PSX_REQUIRE_GUEST_PROGRAMS();                                                                  \
    if (!fs::exists(product()))                                                                    \
      GTEST_SKIP() << "psx-runtime-testproduct not built (run through ctest, which sets PSX_BINARY_DIR)"; \
  } while (0)

// A headless run of pad_watch.rom with the server on a fresh port, ready for requests.
struct ServedRun {
  Runtime rt;
  int port = free_port();
  bool ready = false;
  explicit ServedRun(const char *rom = "pad_watch.rom", std::vector<std::string> env = {}) {
    ready = rt.start({"--headless", "--bios", psx_guest_path(rom), "--debug-port", std::to_string(port)}, env) &&
            rt.wait_for_out("vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n");
  }
};

// Waits until the guest has polled the pad at least once (its picture is up by then).
inline bool guest_polling(int port) {
  const auto t0 = Clock::now();
  while (ms_since(t0) < 120000) {
    const uint32_t polls = ram_word(port, PAD_WATCH_POLLS_ADDR);
    if (polls != 0xFFFFFFFFu && polls > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Listening sockets on port in /proc/net/tcp (IPv4) and tcp6: their local address fields.
inline std::vector<std::string> listeners(const char *table, int port) {
  std::vector<std::string> found;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);
  char want[8];
  std::snprintf(want, sizeof want, "%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos || local.substr(colon + 1) != want || state != "0A") continue;
    found.push_back(local.substr(0, colon));
  }
  return found;
}


// One headless run of a guest program to its end: started with the server on a fresh port, polled
// until the guest reports done (or the time runs out), asked the given requests and for the given
// guest words, then ended the way a user ends it (SIGTERM), so that everything written at exit is
// written.
struct GuestRun {
  bool done = false;
  std::vector<uint32_t> words;
  std::vector<std::string> replies;
  std::string out;  // standard output and error
  int exit_status = -1;
};

inline GuestRun run_guest_to_done(std::vector<std::string> args, std::vector<std::string> env,
                                  const std::vector<uint32_t> &words, const std::vector<std::string> &requests) {
  GuestRun r;
  Runtime rt;
  const int port = free_port();
  args.push_back("--debug-port");
  args.push_back(std::to_string(port));
  if (!rt.start(args, env) ||
      !rt.wait_for_out("vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n")) {
    r.out = rt.both();
    return r;
  }
  const auto t0 = Clock::now();
  while (ms_since(t0) < 90000 && rt.alive()) {
    if (ram_word(port, 0x8000F004u) == 0x444F4E45u) {  // GUEST_DONE_ADDR holds GUEST_DONE_MAGIC
      r.done = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (uint32_t a : words) r.words.push_back(ram_word(port, a));
  for (const std::string &q : requests) r.replies.push_back(request(port, q));
  rt.terminate();
  r.exit_status = rt.wait_exit(60000);
  r.out = rt.both();
  return r;
}
