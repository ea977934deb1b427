// What one frame of the launcher interface costs in a 1280x800 window (on Mesa's software
// OpenGL under Xvfb, when no display is set): the run loop draws a few hundred frames of one
// scene (the first-run wizard, the dashboard, the settings page) and each frame is split into its
// CPU part (events, Dear ImGui, GL calls queued, and the copy of the changed part to the X
// server where the window is not swapped), its raster part (bounded by glFinish before the frame
// is shown) and the swap itself (the copy of the whole frame to the X server). Each scene runs still, with the
// pointer jumping over the window every frame, and with every frame drawn whole. Reported: the
// median ms per frame and its split, with the 10th, 90th and 95th percentiles of the whole frame,
// and the median number of draw calls of the frames drawn.
// LP_NUM_THREADS sets llvmpipe's raster threads; LAUNCHER_BENCH_SHOTS=<dir> keeps each run's
// last frame as a PPM there (to compare pictures between builds).
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <SDL_opengl.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/render/ui_gl_renderer.h"
#include "launcher/ui/ui_run.h"
#include "launcher/window/launcher_platform.h"
#include "launcher/window/launcher_theme.h"
#include "tests/host/xvfb_support.h"

// Weak, so that the benchmark also links against a build whose renderer keeps no picture (to
// compare against it): there every frame is drawn whole anyway.
__attribute__((weak)) void ui_gl_invalidate();
// Weak too: a build whose renderer does not count its draw calls reports none.
__attribute__((weak)) int ui_gl_draw_calls();

namespace {

enum Scene { kWizard, kDashboard, kSettings };

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

struct FrameLog {
  Clock::time_point swap_begin, swap_end, hook;
  int seen = 0, motion = 0;
  bool started = false, swapped = false;
  std::string shot;  // where the last frame's pixels go (a PPM), when set
  std::vector<double> cpu, raster, swap, total, draws;
};
FrameLog g_log;

// After the frame is drawn and before it is shown: the raster work queued so far is waited for,
// and an event is queued so that the loop's wait for input returns at once.
enum Motion { kStill, kPointerMoves, kWholeFrames };

void write_shot(const std::string &path, int w, int h) {
  std::vector<unsigned char> px(size_t(w) * size_t(h) * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
  if (FILE *f = std::fopen(path.c_str(), "wb")) {
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (int y = h - 1; y >= 0; --y) std::fwrite(&px[size_t(y) * size_t(w) * 3], 1, size_t(w) * 3, f);
    std::fclose(f);
  }
}

void after_frame(LauncherPlatformWindow *w, LauncherModel *) {
  const Clock::time_point queued = Clock::now();
  glFinish();
  const Clock::time_point rastered = Clock::now();
  if (g_log.started) {
    // A window that shows only what changed is not swapped: its copy is in the CPU part.
    const double swap = g_log.swapped ? ms_since(g_log.swap_begin, g_log.swap_end) : 0.0;
    const double total = ms_since(g_log.hook, rastered), raster = ms_since(queued, rastered);
    g_log.cpu.push_back(total - raster - swap);
    g_log.raster.push_back(raster);
    g_log.swap.push_back(swap);
    g_log.total.push_back(total);
    if (ui_gl_draw_calls) g_log.draws.push_back(ui_gl_draw_calls());
  }
  g_log.hook = rastered;
  g_log.swapped = false;
  if (g_log.motion == kPointerMoves) {
    // The pointer jumps over the window on a coarse lattice, so hover states come and go.
    const int k = g_log.seen;
    SDL_WarpMouseInWindow(w->window, 40 + (k * 53) % 1200, 40 + (k * 29) % 720);
  } else if (g_log.motion == kWholeFrames && ui_gl_invalidate) {
    ui_gl_invalidate();
  }
  SDL_Event e{};
  e.type = SDL_USEREVENT;
  SDL_PushEvent(&e);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[size_t(p * double(v.size() - 1) + 0.5)];
}


void BM_LauncherFrame(benchmark::State &state) {
  const std::string why = xvfb_ensure_display("1280x800x24");
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  constexpr int kWarmFrames = 20, kFrames = 300;
  for (auto _ : state) {
    LauncherPlatformWindow w{};
    // The window is 1280x800 whatever the screen's usable area.
    setenv("LNG_FORCE_USABLE_BOUNDS", "1344x864", 0);
    // Opening right after the last window closed sometimes fails on Xvfb: one more try.
    if (!launcher_platform_open(&w, "launcher frame bench", 1280, 800) &&
        !launcher_platform_open(&w, "launcher frame bench", 1280, 800)) {
      state.SkipWithError("no OpenGL 3.3 window");
      return;
    }
    SDL_GL_SetSwapInterval(0);
    std::unique_ptr<LauncherModel> m(new LauncherModel);
    OrlixLauncherCSettings s{};
    OrlixLauncherCConfig cfg{};
    cfg.system_name = "PLAYSTATION";
    cfg.system_id = "psx";
    cfg.credits_text = "Made by the bench.";
    cfg.setup_mode = state.range(0) == kWizard;
    launcher_model_init(m.get(), &s, &cfg, nullptr);
    if (state.range(0) == kSettings) m->page = 1;
    const LauncherTheme theme = launcher_theme_for_id("psx");
    g_log = FrameLog{};
    g_log.motion = int(state.range(1));
    if (const char *dir = std::getenv("LAUNCHER_BENCH_SHOTS"))
      g_log.shot = std::string(dir) + "/scene" + std::to_string(state.range(0)) + "_" +
                   std::to_string(state.range(1)) + ".ppm";
    setenv("LNG_SMOKE_FRAMES", std::to_string(kWarmFrames + kFrames).c_str(), 1);
    launcher_after_frame_hook = [](LauncherPlatformWindow *pw, LauncherModel *pm) {
      if (++g_log.seen > kWarmFrames) g_log.started = true;
      if (g_log.seen == kWarmFrames + kFrames && !g_log.shot.empty()) write_shot(g_log.shot, pw->pixel_width, pw->pixel_height);
      after_frame(pw, pm);
    };
    launcher_backend_run(&w, m.get(), &theme);
    launcher_after_frame_hook = nullptr;
    launcher_platform_close(&w);
    const double median = percentile(g_log.total, 0.5);
    state.SetIterationTime(median / 1000.0);
    state.counters["frame_ms"] = median;
    state.counters["frame_p10"] = percentile(g_log.total, 0.1);
    state.counters["frame_p90"] = percentile(g_log.total, 0.9);
    state.counters["frame_p95"] = percentile(g_log.total, 0.95);
    state.counters["cpu_ms"] = percentile(g_log.cpu, 0.5);
    state.counters["raster_ms"] = percentile(g_log.raster, 0.5);
    state.counters["swap_ms"] = percentile(g_log.swap, 0.5);
    state.counters["draw_ms"] = percentile(g_log.cpu, 0.5) + percentile(g_log.raster, 0.5);
    state.counters["draw_calls"] = percentile(g_log.draws, 0.5);
  }
}
BENCHMARK(BM_LauncherFrame)
    ->ArgNames({"scene", "motion"})
    ->ArgsProduct({{kWizard, kDashboard, kSettings}, {kStill, kPointerMoves, kWholeFrames}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The run loop shows each frame through SDL: the swap is timed here, around SDL's own call.
extern "C" void SDL_GL_SwapWindow(SDL_Window *window) {
  using Swap = void (*)(SDL_Window *);
  static const Swap real = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
  g_log.swap_begin = Clock::now();
  real(window);
  g_log.swap_end = Clock::now();
  g_log.swapped = true;
}

PSX_BENCHMARK_MAIN();
