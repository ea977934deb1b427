#include "host/frame/mod_setters.h"

#include <cstdio>
#include <vector>

#include "core/shown_text.h"
#include "host/frame/host_globals.h"
#include "host/startup/startup_settings.h"

int g_mod_controller_mode_override = -1;
int g_mod_load_wall_multiplier = -1;
int g_mod_load_release_frames = -1;
int g_mod_disc_speed_divisor = -1;
int g_mod_disc_instant_rate = -1;
float g_frame_interpolation_blend = 0.0f;
std::string g_mod_bezel_artwork;
int g_mod_geometry_correction = 0;
int g_mod_perspective_texturing = 0;
int g_mod_pgxp_cpu_mode = 0;

namespace {

constexpr int kRendererOpenGl = 1;
constexpr unsigned kMaxLoadMultiplier = 1024;
constexpr unsigned kMaxReleaseFrames = 60;
constexpr unsigned kMaxDiscDivisor = 1024;
constexpr unsigned kMaxInstantBudget = 256;
constexpr unsigned kMinPacedFps = 60;
constexpr unsigned kMaxPacedFps = 1000;

std::vector<ModFrameHookFn> &frame_hooks() {
  static std::vector<ModFrameHookFn> hooks;
  return hooks;
}

bool paced_rate_ok(unsigned fps) { return fps == 0 || (fps >= kMinPacedFps && fps <= kMaxPacedFps); }

}  // namespace

extern "C" int psx_mod_set_native_vblank_rate(unsigned fps) {
  if (!paced_rate_ok(fps)) {
    std::fprintf(stderr, "vantrel: mod rejected invalid native VBlank rate %u FPS\n", fps);
    return 0;
  }
  g_mod_native_vblank_rate = 1;
  if (fps == 0) {
    g_frame_period_ms = 0.0;
    g_video_vsync = 0;
    std::printf("vantrel: mod selected uncapped native guest VBlank pacing\n");
    return 1;
  }
  g_frame_period_ms = 1000.0 / fps;
  if (fps > 60) g_video_vsync = 0;
  std::printf("vantrel: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps, g_frame_period_ms);
  return 1;
}

extern "C" int psx_mod_set_frame_interpolation(unsigned fps) {
  if (!paced_rate_ok(fps)) {
    std::fprintf(stderr, "vantrel: mod rejected invalid interpolated frame rate %u FPS\n", fps);
    return 0;
  }
  g_frame_interpolation_fps = static_cast<int>(fps);
  g_frame_interpolation = 1;
  g_video_renderer = kRendererOpenGl;
  g_video_vsync = 0;
  if (fps)
    std::printf("vantrel: mod selected presentation-only temporal blending at %u presents/s; guest timing remains "
                "stock (no motion vectors)\n",
                fps);
  else
    std::printf("vantrel: mod selected display-refresh presentation-only temporal blending; guest timing remains "
                "stock (no motion vectors)\n");
  return 1;
}

extern "C" int psx_mod_set_frame_interpolation_blend(unsigned blend) {
  if (blend > 1) {
    std::fprintf(stderr, "vantrel: mod rejected invalid frame-interpolation blend %u\n", blend);
    return 0;
  }
  g_frame_interpolation_blend = static_cast<float>(blend);
  std::printf("vantrel: frame-interpolation blend = %s\n", blend ? "motion-adaptive clarity" : "linear crossfade");
  return 1;
}

extern "C" int psx_mod_set_auto_skip_fmv(int on) {
  if (on != 0 && on != 1) {
    std::fprintf(stderr, "vantrel: mod rejected invalid auto-skip-FMV value %d\n", on);
    return 0;
  }
  g_auto_skip_fmv = on;
  std::printf("vantrel: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
  return 1;
}

extern "C" int psx_mod_set_bezel_artwork(const char *path) {
  if (!path || !*path) {
    std::fprintf(stderr, "vantrel: mod rejected empty bezel artwork path\n");
    return 0;
  }
  g_mod_bezel_artwork = path;
  g_video_renderer = kRendererOpenGl;
  std::printf("vantrel: mod selected bezel artwork %s\n", psx_shown_text(path).c_str());
  return 1;
}

extern "C" int psx_mod_set_load_acceleration(unsigned multiplier, unsigned release_frames) {
  if (multiplier > kMaxLoadMultiplier || release_frames > kMaxReleaseFrames) {
    std::fprintf(stderr, "vantrel: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                 release_frames);
    return 0;
  }
  g_mod_load_wall_multiplier = static_cast<int>(multiplier);
  g_mod_load_release_frames = static_cast<int>(release_frames);
  return 1;
}

extern "C" int psx_mod_set_disc_speed(unsigned divisor, unsigned instant_budget) {
  if (divisor >= 1 && divisor <= kMaxDiscDivisor) {
    g_mod_disc_speed_divisor = static_cast<int>(divisor);
    g_mod_disc_instant_rate = -1;
    return 1;
  }
  if (divisor == 0 && instant_budget >= 1 && instant_budget <= kMaxInstantBudget) {
    g_mod_disc_speed_divisor = 0;
    g_mod_disc_instant_rate = static_cast<int>(instant_budget);
    return 1;
  }
  std::fprintf(stderr, "vantrel: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor, instant_budget);
  return 0;
}

extern "C" int psx_mod_set_controller_mode_override(unsigned player, unsigned mode) {
  if (player != 0 || (mode != 1 && mode != 2)) {
    std::fprintf(stderr, "vantrel: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
    return 0;
  }
  g_mod_controller_mode_override = static_cast<int>(mode);
  return 1;
}

extern "C" int psx_mod_set_controller_presentation_policy(unsigned player,
                                                          uint32_t (*callback)(const ControllerPolicyQuery *query),
                                                          unsigned initial_mode, int config_capable) {
  if (player != 0 || !callback || (initial_mode != 1 && initial_mode != 2)) {
    std::fprintf(stderr, "vantrel: mod rejected controller-presentation policy (player %u, initial mode %u)\n", player,
                 initial_mode);
    return 0;
  }
  g_mod_controller_policy = {callback, static_cast<int32_t>(initial_mode), config_capable ? 1 : 0};
  return 1;
}

extern "C" void mod_register_frame_hook(ModFrameHookFn fn) {
  if (fn) frame_hooks().push_back(fn);
}

void mod_run_frame_hooks() {
  for (ModFrameHookFn fn : frame_hooks()) fn();
}

void mod_setters_reset() {
  g_mod_controller_mode_override = -1;
  g_mod_controller_policy = {nullptr, 1, 0};
  g_mod_load_wall_multiplier = -1;
  g_mod_load_release_frames = -1;
  g_mod_disc_speed_divisor = -1;
  g_mod_disc_instant_rate = -1;
  g_frame_interpolation_blend = 0.0f;
  g_mod_geometry_correction = 0;
  g_mod_perspective_texturing = 0;
  g_mod_pgxp_cpu_mode = 0;
}
