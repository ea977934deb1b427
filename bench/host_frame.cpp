// The host frame's own cost per frame (events, pads, audio hand-off, software present at 1x),
// without pacing. Runs on an X server of its own (Xvfb, never the desktop it was started from), or
// on SDL's dummy video driver where Xvfb is not installed.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>

#include "bench/bench_main.h"
#include "bench/bench_temp.h"
#include "core/clock.h"
#include "gpu/gpu.h"
#include "host/frame/frame_events.h"
#include "host/frame/host_frame.h"
#include "host/frame/host_globals.h"
#include "host/input/hotkeys.h"
#include "host/present/present.h"
#include "host/present/window_setup.h"
#include "tests/host/xvfb_support.h"

static void BM_HostFrame(benchmark::State &state) {
  if (!xvfb_ensure_display().empty()) setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  gpu_init();
  gpu_write_gp1(0x03000000);
  u16 *vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = u16(i * 2654435761u >> 17);
  g_video_scale = 1;
  g_video_vsync = 0;
  // The settings files (input.ini, keybinds.ini) go beside this made-up program path.
  const std::string argv0 = bench_temp_template("psx-bench");
  if (host_window_setup("bench", argv0.c_str(), -1, -1, "keyboard", 1) != 0) {
    state.SkipWithError("window set-up failed");
    return;
  }
  host_keymap_load(nullptr);
  g_frame_period_ms = 0.0;  // no pacing: only the frame's own work is timed
  for (auto _ : state) {
    psx_cycle_count += 564480;  // one NTSC guest frame of audio due
    sdl_vblank_present();
  }
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  // The console's own rate is 59.94 frames a second: the ratio says how far ahead the host frame is.
  state.counters["x_realtime"] = benchmark::Counter(double(state.iterations()) / 59.94, benchmark::Counter::kIsRate);
  host_frame_shutdown();
  host_present_shutdown();
}
BENCHMARK(BM_HostFrame)->Unit(benchmark::kMicrosecond);

PSX_BENCHMARK_MAIN();
