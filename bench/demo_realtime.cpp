// The project's demo boot ROM run as a user runs it, as a child process:
//  - headless and unpaced with the debug server listening and no client: frames shown per
//    wall-clock second over the console's 59.94 ("x_realtime");
//  - in a window with the frame pacer (needs DISPLAY, e.g. under xvfb-run): the frame rate and
//    the share of one core the process used (user + system time over wall-clock time).
// Frames are read from the run report the program writes when it ends. BENCH_DEMO_EXE names
// another build of the demo to measure (an older one side by side); BENCH_DEMO_SECONDS sets the
// length of a run (default 10); BENCH_DEMO_RENDERER picks the window's renderer (default: the
// program's own choice).
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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
  long frames = -1;
};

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
  char templ[] = "/tmp/bench_demo_XXXXXX";
  if (!mkdtemp(templ)) return r;
  const std::string dir = templ;
  const std::string exe = demo_exe();
  std::string rom = exe.substr(0, exe.rfind('/')) + "/demo.rom";
  const std::string port_s = std::to_string(port);
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (headless) {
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
  std::this_thread::sleep_for(std::chrono::duration<double>(run_seconds()));
  kill(pid, SIGTERM);
  const auto t1 = std::chrono::steady_clock::now();
  int status = 0;
  struct rusage ru {};
  if (wait4(pid, &status, 0, &ru) != pid) return r;
  r.wall_s = std::chrono::duration<double>(t1 - t0).count();
  r.cpu_s = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  r.frames = report_frame(dir);
  r.ok = r.frames > 0;
  // The folder is this run's own (mkdtemp) and holds only what the run wrote.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return r;
}

void BM_DemoHeadless(benchmark::State &state) {
  double frames = 0, wall = 0;
  for (auto _ : state) {
    const DemoRun r = run_demo(true, 47000 + static_cast<int>(getpid() % 1000));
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
  const char *display = std::getenv("DISPLAY");
  if (!display || !*display) {
    state.SkipWithError("no DISPLAY (run under xvfb-run)");
    return;
  }
  double frames = 0, wall = 0, cpu = 0;
  for (auto _ : state) {
    const DemoRun r = run_demo(false, 48000 + static_cast<int>(getpid() % 1000));
    if (!r.ok) {
      state.SkipWithError("the demo did not run (no report)");
      return;
    }
    frames += static_cast<double>(r.frames);
    wall += r.wall_s;
    cpu += r.cpu_s;
    state.SetIterationTime(r.wall_s);
  }
  state.counters["frames_per_s"] = wall > 0 ? frames / wall : 0;
  state.counters["core_share"] = wall > 0 ? cpu / wall : 0;
}
BENCHMARK(BM_DemoWindowPaced)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
