// The FPS readout of the host frame.
#include "host/frame/fps_readout.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "core/frame_counter.h"
#include "gpu/gpu.h"
#include "host/frame/host_globals.h"
#include "host/netplay/netplay_hooks.h"
#include "host/present/osd.h"

namespace {

// Measures guest and host speed over windows of at least a second and shows the result. The tick
// first records a base for each counter; once a second has passed it divides the differences by
// the real time elapsed, writes the title, status line and stderr, and moves the bases on.
// Switching the readout or resetting the bases makes the next tick start a new window.
int s_on = -1;  // unknown until first asked
int s_env = -1;
int s_log_cache = -1;  // PSX_FPS_TELEMETRY begins with "2": a log line per second too
bool s_have_bases = false;
uint64_t s_base_ns = 0, s_base_frames = 0, s_base_vblanks = 0, s_base_cycles = 0;
char s_base_title[256];

constexpr double kCpuHz = 33868800.0;

}  // namespace

int host_fps_readout_enabled() {
  if (s_on < 0) s_on = psx_env_flag("PSX_FPS_TELEMETRY", &s_env) ? 1 : 0;
  return s_on;
}

void host_fps_readout_set(int on) {
  s_on = on ? 1 : 0;
  s_have_bases = false;
  if (!s_on) {
    if (sdl_window && s_base_title[0]) SDL_SetWindowTitle(sdl_window, s_base_title);
    host_osd_set_status(nullptr);
  }
  s_base_title[0] = 0;
}

// The saved title stays: the window still shows the readout, and reading it back would add a
// second suffix to the first.
void host_fps_readout_reset_bases() { s_have_bases = false; }

void host_fps_readout_tick(uint64_t now_ns) {
  // A load barrier leaves the bases alone, so its time counts in the window that spans it.
  if (!host_fps_readout_enabled() || psx_netplay_in_load_barrier()) return;
  if (!s_have_bases) {
    s_have_bases = true;
    s_base_ns = now_ns;
    s_base_frames = s_frame_count;
    s_base_vblanks = g_vblank_raise_count;
    s_base_cycles = psx_get_cycle_count();
    if (!s_base_title[0] && sdl_window) std::snprintf(s_base_title, sizeof s_base_title, "%s", SDL_GetWindowTitle(sdl_window));
    return;
  }
  if (now_ns - s_base_ns < 1000000000ull) return;
  const double w = double(now_ns - s_base_ns) / 1e9;
  const uint64_t cycles = psx_get_cycle_count();
  const double guest_hz = double(g_vblank_raise_count - s_base_vblanks) / w;
  const double nominal = gpu_video_standard_is_pal() ? 50.0 : 59.94;
  const double speed = guest_hz / nominal;
  // Guest cycles against those due in the same real time: 33868800 cycles in 2 s give 0.5, shown
  // as 50% RT.
  const double real_time = double(cycles - s_base_cycles) / kCpuHz / w;
  const double host_fps = double(s_frame_count - s_base_frames) / w;
  if (!g_headless) {
    if (sdl_window) {
      // At most 255 characters reach the title.
      char title[1600];
      std::snprintf(title, sizeof title, "%s  [Guest %.1f Hz/%.0f  %.0f%% RT | Host %.0f fps]", s_base_title, guest_hz,
                    nominal, real_time * 100.0, host_fps);
      title[255] = 0;
      SDL_SetWindowTitle(sdl_window, title);
    }
    char status[400];
    std::snprintf(status, sizeof status, "Guest %.1f Hz/%.0f  %.0f%% RT | Host %.0f FPS", guest_hz, nominal,
                  real_time * 100.0, host_fps);
    status[95] = 0;
    host_osd_set_status(status);
  }
  if (s_log_cache < 0) {
    const char *v = psx_env_get("PSX_FPS_TELEMETRY");
    s_log_cache = (v && v[0] == '2') ? 1 : 0;
  }
  if (s_log_cache) {
    std::fprintf(stderr,
                 "[GUEST] vblank=%.2f Hz nominal=%.2f speed=%.3fx realtime=%.3f host_loop=%.1f fps window=%.2fs cycles=%llu\n",
                 guest_hz, nominal, speed, real_time, host_fps, w, static_cast<unsigned long long>(cycles - s_base_cycles));
  }
  // Goes out with each window, also when headless; the fps here is the guest's vblank rate, not
  // that of s_frame_count.
  std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", guest_hz, real_time,
               static_cast<unsigned long long>(s_frame_count));
  std::fflush(stderr);
  s_base_ns = now_ns;
  s_base_frames = s_frame_count;
  s_base_vblanks = g_vblank_raise_count;
  // Uses the count read above, so cycles run during the printing fall into the next window.
  s_base_cycles = cycles;
}
