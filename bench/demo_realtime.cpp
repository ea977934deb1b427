// The project's demo boot ROM run as a user runs it, as a child process:
//  - headless and unpaced with the debug server listening and no client: frames shown per
//    wall-clock second over the console's 59.94 ("x_realtime");
//  - in a window with the frame pacer, on an X server of the benchmark's own (Xvfb, never the
//    desktop it was started from): once start-up is
//    over, the frame rate and the share of one core the process used (user + system time of
//    all its threads over wall-clock time), and the share its main thread used (emulation and
//    the host frame; the rest is the display driver's and the helper threads' work).
// Headless frames are read from the run report the program writes when it ends; windowed frames
// from the debug server's frame counter at both ends of the measured span. BENCH_DEMO_EXE names
// another program to measure (an older build of the demo side by side, or the test product,
// <build>/testproduct/psx-runtime-testproduct), BENCH_DEMO_ROM another boot ROM it accepts: a
// product runs only the images it was built for, so tests/guest's ROMs (pad_watch.rom for the
// pad-polling guest) need the test product; BENCH_DEMO_SECONDS sets the length of a run or of the
// measured span (default 10); BENCH_DEMO_RENDERER picks the window's renderer (default: the
// program's own choice).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "bench/bench_temp.h"
#include "tests/free_port.h"
#include "tests/host/xvfb_support.h"

namespace {

constexpr double kConsoleFps = 59.94;

std::string demo_exe() {
  const char *e = std::getenv("BENCH_DEMO_EXE");
  return e && *e ? e : PSX_DEMO_EXE;
}

double run_seconds() {
  const char *e = std::getenv("BENCH_DEMO_SECONDS");
  const double s = e ? std::atof(e) : 0.0;
  return s > 0.0 ? s : 10.0;
}

struct DemoRun {
  bool ok = false;
  double wall_s = 0;
  double cpu_s = 0;
  double main_cpu_s = 0;
  long frames = -1;
  // Set when the program ended on its own before the run was over: its wait status.
  bool ended_early = false;
  int early_status = 0;
};

// The debug server's frame counter, or -1 when it does not answer.
long debug_frame(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
    const char req[] = "{\"cmd\":\"frame\",\"id\":1}\n";
    if (send(fd, req, sizeof req - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof req - 1)) {
      char buf[512];
      ssize_t n;
      while (reply.find('\n') == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, size_t(n));
    }
  }
  close(fd);
  const auto at = reply.find("\"frame\":");
  return at == std::string::npos ? -1 : std::strtol(reply.c_str() + at + 8, nullptr, 10);
}

// User + system seconds of a process (all its threads) or, with tid, of one thread.
double proc_cpu_s(pid_t pid, pid_t tid = 0) {
  const std::string path =
      "/proc/" + std::to_string(pid) + (tid ? "/task/" + std::to_string(tid) : std::string()) + "/stat";
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close_paren = text.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::istringstream fields(text.substr(close_paren + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  unsigned long long utime = 0, stime = 0;
  if (!(fields >> utime >> stime)) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Measures the running window: waits until the debug server answers (start-up over), lets the
// frame rate settle for a second, then counts frames and processor time over the run length.
bool measure_window(pid_t pid, int port, DemoRun *r) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (debug_frame(port) < 0) {
    if (std::chrono::steady_clock::now() > give_up || waitpid(pid, nullptr, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long f0 = debug_frame(port);
  const double c0 = proc_cpu_s(pid), m0 = proc_cpu_s(pid, pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(run_seconds()));
  const long f1 = debug_frame(port);
  const double c1 = proc_cpu_s(pid), m1 = proc_cpu_s(pid, pid);
  const auto t1 = std::chrono::steady_clock::now();
  if (f0 < 0 || f1 < f0 || c0 < 0 || c1 < 0 || m0 < 0 || m1 < 0) return false;
  r->wall_s = std::chrono::duration<double>(t1 - t0).count();
  r->frames = f1 - f0;
  r->cpu_s = c1 - c0;
  r->main_cpu_s = m1 - m0;
  return true;
}

long report_frame(const std::string &dir) {
  std::ifstream in(dir + "/psx_last_run_report.json");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const auto at = text.find("\"frame\":");
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + 8, nullptr, 10);
}

// Runs the demo for the given time in a fresh folder, then stops it with SIGTERM.
DemoRun run_demo(bool headless, int port) {
  DemoRun r;
  std::string templ = bench_temp_template("bench_demo_XXXXXX");
  if (!mkdtemp(templ.data())) return r;
  const std::string dir = templ;
  const std::string exe = demo_exe();
  const char *rom_env = std::getenv("BENCH_DEMO_ROM");
  const std::string rom = rom_env && *rom_env ? rom_env : exe.substr(0, exe.rfind('/')) + "/demo.rom";
  const std::string port_s = std::to_string(port);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // The run report is read from this run's own folder.
    setenv("PSX_DEBUG_DUMP_DIR", dir.c_str(), 1);
    if (headless) {
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      execl(exe.c_str(), exe.c_str(), "--headless", "--debug-port", port_s.c_str(), "--bios", rom.c_str(),
            static_cast<char *>(nullptr));
    } else {
      const char *renderer = std::getenv("BENCH_DEMO_RENDERER");
      if (renderer && *renderer) {
        execl(exe.c_str(), exe.c_str(), "--no-launcher", "--renderer", renderer, "--debug-port", port_s.c_str(),
              "--bios", rom.c_str(), static_cast<char *>(nullptr));
      } else {
        execl(exe.c_str(), exe.c_str(), "--no-launcher", "--debug-port", port_s.c_str(), "--bios", rom.c_str(),
              static_cast<char *>(nullptr));
      }
    }
    _exit(127);
  }
  if (pid < 0) return r;
  bool measured = false;
  if (headless) {
    // A loaded machine may take longer than the whole run to reach the first frame: the run is
    // timed only once the demo answers with a frame (a hang guard bounds the wait), so a short
    // run always has frames to report.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int early = 0;
    while (debug_frame(port) <= 0 && std::chrono::steady_clock::now() < give_up) {
      if (waitpid(pid, &early, WNOHANG) == pid) {
        // A program that refuses the boot ROM (a product built for other images) ends at once.
        r.ended_early = true;
        r.early_status = early;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(run_seconds()));
  } else {
    measured = measure_window(pid, port, &r);
  }
  kill(pid, SIGTERM);
  const auto t1 = std::chrono::steady_clock::now();
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return r;
  if (headless) {
    r.wall_s = std::chrono::duration<double>(t1 - t0).count();
    r.frames = report_frame(dir);
    r.ok = r.frames > 0;
  } else {
    r.ok = measured && r.frames > 0;
  }
  // The folder is this run's own (mkdtemp) and holds only what the run wrote.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return r;
}

void BM_DemoHeadless(benchmark::State &state) {
  double frames = 0, wall = 0;
  for (auto _ : state) {
    const DemoRun r = run_demo(true, test_free_loopback_port());
    if (r.ended_early) {
      const std::string why = "the program ended before its first frame (" +
                              (WIFEXITED(r.early_status) ? "exit status " + std::to_string(WEXITSTATUS(r.early_status))
                                                         : "signal " + std::to_string(WTERMSIG(r.early_status))) +
                              "): a product runs only the boot ROMs it was built for; tests/guest's ROMs run on "
                              "the test product (BENCH_DEMO_EXE=<build>/testproduct/psx-runtime-testproduct)";
      state.SkipWithError(why.c_str());
      return;
    }
    if (!r.ok) {
      state.SkipWithError("the demo did not run (no report)");
      return;
    }
    frames += static_cast<double>(r.frames);
    wall += r.wall_s;
    state.SetIterationTime(r.wall_s);
  }
  state.counters["frames_per_s"] = wall > 0 ? frames / wall : 0;
  state.counters["x_realtime"] = wall > 0 ? frames / wall / kConsoleFps : 0;
}
BENCHMARK(BM_DemoHeadless)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_DemoWindowPaced(benchmark::State &state) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) {
    state.SkipWithError(("no X display: " + why).c_str());
    return;
  }
  double frames = 0, wall = 0, cpu = 0, main_cpu = 0;
  for (auto _ : state) {
    const DemoRun r = run_demo(false, test_free_loopback_port());
    if (!r.ok) {
      state.SkipWithError("the demo did not run (its debug server did not answer)");
      return;
    }
    frames += static_cast<double>(r.frames);
    wall += r.wall_s;
    cpu += r.cpu_s;
    main_cpu += r.main_cpu_s;
    state.SetIterationTime(r.wall_s);
  }
  state.counters["frames_per_s"] = wall > 0 ? frames / wall : 0;
  state.counters["core_share"] = wall > 0 ? cpu / wall : 0;
  state.counters["main_thread_share"] = wall > 0 ? main_cpu / wall : 0;
}
BENCHMARK(BM_DemoWindowPaced)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
