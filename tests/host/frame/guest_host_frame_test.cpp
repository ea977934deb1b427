// Guest boot ROMs running on the whole machine with the host frame in the loop: a drawn picture
// reaches the window and comes back through the screenshot hand-off, a virtual gamepad's button
// reaches the guest's pad poll, and the demo ROM moves by itself and answers the pad.
#include <gtest/gtest.h>
#include <zlib.h>

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devices/audio_trace.h"
#include "devices/pad.h"
#include "gpu/gpu.h"
#include "gpu/renderer_ops.h"
#include "guest/guest_machine.h"
#include "guest/programs/demo.h"
#include "guest/programs/draw_show.h"
#include "guest/programs/pad_wait.h"
#include "host/frame/frame_events.h"
#include "host/frame/host_frame.h"
#include "host/frame/host_globals.h"
#include "host/input/input_map.h"
#include "host/present/osd.h"
#include "host/frame/pacer.h"
#include "host/input/pad_sampling.h"
#include "host/present/present.h"
#include "host/present/screenshot.h"
#include "host/present/window_setup.h"
#include "host/host_test_support.h"
#include "png_check.h"
#include "host/xvfb_support.h"
#include "devices/audio_trace.h"
#include "core/memory.h"
#include "debug/fntrace.h"
#include "render/gl/gl_renderer.h"
#include "scoped_env.h"
#include "state/selfcheck.h"

namespace {

using guest_machine::word;

class GuestHostFrame : public guest_machine::Machine {
 protected:
  void SetUp() override { PSX_REQUIRE_GUEST_PROGRAMS(); }
};

void present_each_frame(int) { sdl_vblank_present(); }

}  // namespace

// draw_show.rom draws its picture through GP0, sets a 320 x 240 display through GP1 and switches
// it on; the GPU's vblank runs the host frame, which presents it in the window.
TEST_F(GuestHostFrame, DrawnPictureComesBackThroughTheScreenshotHandOff) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << "no X display: " << why;
  const std::string dir = host_test_tmpdir();
  const std::string exe = dir + "/psx-runtime";
  host_test_write(exe, "");

  boot("draw_show.rom");
  g_headless = 0;
  g_video_vsync = 0;
  g_video_aa = 0;
  ::testing::internal::CaptureStdout();
  const int rc = host_window_setup("guest picture", exe.c_str(), -1, -1, "keyboard", 1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(rc, 0) << SDL_GetError();
  ASSERT_NE(sdl_window, nullptr);
  size_t cadence_lines = 0;
  for (size_t p = out.find("vantrel: present cadence: "); p != std::string::npos;
       p = out.find("vantrel: present cadence: ", p + 1))
    ++cadence_lines;
  EXPECT_EQ(cadence_lines, 1u) << out;

  g_frame_period_ms = 0.0;  // unpaced: the test needs no wall-clock frames
  const uint64_t presents_before = present_ring_total();
  ASSERT_TRUE(run(120, present_each_frame)) << "draw_show.rom did not finish";
  EXPECT_EQ(word(GUEST_RESULT_ADDR), 0u);
  EXPECT_GT(present_ring_total(), presents_before);

  gpu_display_info d{};
  gpu_get_display_info(&d);
  ASSERT_EQ(d.disabled, 0);
  ASSERT_EQ(d.display_x, DRAW_SHOW_X);
  ASSERT_EQ(d.display_y, DRAW_SHOW_Y);
  ASSERT_EQ(d.width, DRAW_SHOW_W);
  ASSERT_EQ(d.height, DRAW_SHOW_H);

  // The screenshot is what the player sees, on-screen display included: let any message or
  // volume bar an earlier test left behind run out first.
  host_osd_set_status(nullptr);
  for (int i = 0; i < 200 && host_osd_needs_present(); ++i) {
    sdl_vblank_present();
    SDL_Delay(25);
  }
  ASSERT_FALSE(host_osd_needs_present());

  const std::string shot = dir + "/shot.png";
  ASSERT_EQ(present_shot_request(shot.c_str()), 1);
  const unsigned seq = present_shot_seq();
  sdl_vblank_present();  // the next host frame serves the request
  ASSERT_EQ(present_shot_seq(), seq + 1);
  ASSERT_EQ(present_shot_ok(), 1u);

  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(decode_rgb_png(host_test_read(shot), &w, &h, &rgb)) << "not an RGB PNG: " << shot;
  int sw = 0, sh = 0;
  SDL_GetRendererOutputSize(SDL_GetRenderer(sdl_window), &sw, &sh);
  EXPECT_EQ(w, sw);
  EXPECT_EQ(h, sh);

  // The 4:3 logical area, letterboxed into the window, shows the display rectangle stretched to
  // fill it. Every VRAM pixel whose neighbours share its colour is compared at the centre of the
  // window pixels it covers (so that rounding of the scaled edges does not matter).
  const double scale = std::min(w / 640.0, h / 480.0);
  const double vx = (w - 640.0 * scale) / 2.0, vy = (h - 480.0 * scale) / 2.0;
  const double px_w = 640.0 * scale / d.width, px_h = 480.0 * scale / d.height;
  const u16 *vram = gpu_get_vram();
  auto vram_at = [&](int x, int y) { return vram[(d.display_y + y) * 1024 + d.display_x + x] & 0x7FFF; };
  int compared = 0, mismatched = 0;
  std::string first_mismatch;
  for (int y = 1; y + 1 < d.height; ++y)
    for (int x = 1; x + 1 < d.width; ++x) {
      const u16 c = vram_at(x, y);
      bool uniform = true;
      for (int dy = -1; dy <= 1 && uniform; ++dy)
        for (int dx = -1; dx <= 1; ++dx) uniform = uniform && vram_at(x + dx, y + dy) == c;
      if (!uniform) continue;
      const int sx = int(vx + (x + 0.5) * px_w), sy = int(vy + (y + 0.5) * px_h);
      const uint32_t want = gpu_display_pixel_argb(&d, u32(x), u32(y));
      const uint8_t *got = rgb.data() + (size_t(sy) * w + sx) * 3;
      ++compared;
      if (got[0] != uint8_t(want >> 16) || got[1] != uint8_t(want >> 8) || got[2] != uint8_t(want)) {
        if (++mismatched == 1)
          first_mismatch = "VRAM (" + std::to_string(x) + "," + std::to_string(y) + ") at window (" +
                           std::to_string(sx) + "," + std::to_string(sy) + ")";
      }
    }
  EXPECT_GT(compared, d.width * d.height / 2);
  EXPECT_EQ(mismatched, 0) << "first: " << first_mismatch << " of " << compared;

  // And the picture is the one drawn: the green rectangle at the drawing offset, on the grey fill.
  const uint8_t *green = rgb.data() + (size_t(vy + 17.5 * px_h) * w + size_t(vx + 35.5 * px_w)) * 3;
  EXPECT_EQ(green[0], 0);
  EXPECT_GE(green[1], 0xF0);
  EXPECT_EQ(green[2], 0);
  const uint8_t *fill = rgb.data() + (size_t(vy + 235.5 * px_h) * w + size_t(vx + 300.5 * px_w)) * 3;
  EXPECT_EQ(fill[0], 0x10);
  EXPECT_EQ(fill[1], 0x10);
  EXPECT_EQ(fill[2], 0x10);

  // A headless frame of the same machine never presents.
  g_headless = 1;
  const uint64_t before = present_ring_total();
  EXPECT_EQ(present_shot_request(shot.c_str()), 0);
  sdl_vblank_present();
  EXPECT_EQ(present_ring_total(), before);
  EXPECT_EQ(present_shot_seq(), seq + 1);
  g_headless = 0;

  g_frame_period_ms = 1000.0 / 59.94;
  host_frame_shutdown();
  host_present_shutdown();
  SDL_DestroyWindow(sdl_window);
  sdl_window = nullptr;
}

// The OpenGL renderer skips presenting a picture that has not changed; a screenshot asked for
// while the picture stands still is still written by the next host frame.
TEST_F(GuestHostFrame, OpenGlScreenshotOfAStillPictureIsWritten) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << "no X display: " << why;
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  const std::string dir = host_test_tmpdir();
  const std::string exe = dir + "/psx-runtime";
  host_test_write(exe, "");
  gr_set_backend(1);
  boot("draw_show.rom");
  g_headless = 0;
  g_video_vsync = 0;
  g_video_aa = 0;
  ASSERT_EQ(host_window_setup("still picture", exe.c_str(), -1, -1, "keyboard", 1), 0) << SDL_GetError();
  if (gr_backend() != 1) {
    host_frame_shutdown();
    host_present_shutdown();
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    FAIL() << "no OpenGL context";
  }
  g_frame_period_ms = 0.0;
  ASSERT_TRUE(run(120, present_each_frame)) << "draw_show.rom did not finish";
  host_osd_set_status(nullptr);
  for (int i = 0; i < 200 && host_osd_needs_present(); ++i) {
    sdl_vblank_present();
    SDL_Delay(25);
  }
  ASSERT_FALSE(host_osd_needs_present());
  // The picture has been shown and stays as it is.
  for (int i = 0; i < 3; ++i) sdl_vblank_present();

  const std::string shot = dir + "/still.png";
  ASSERT_EQ(present_shot_request(shot.c_str()), 1);
  const unsigned seq = present_shot_seq();
  sdl_vblank_present();
  EXPECT_EQ(present_shot_seq(), seq + 1) << "the screenshot of a still picture was never taken";
  EXPECT_EQ(present_shot_ok(), 1u);
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  EXPECT_TRUE(decode_rgb_png(host_test_read(shot), &w, &h, &rgb)) << "no RGB PNG at " << shot;

  g_frame_period_ms = 1000.0 / 59.94;
  host_frame_shutdown();
  host_present_shutdown();
  SDL_DestroyWindow(sdl_window);
  sdl_window = nullptr;
  gr_set_backend(0);
}

namespace {

VirtualPad *s_pad = nullptr;
constexpr int kPressFrame = 20;

// At every vblank the host samples the pads into the serial port, as the host frame does; the
// gamepad's Cross (SDL's A) goes down at kPressFrame.
void gamepad_frame(int frame) {
  if (frame == kPressFrame) s_pad->button(SDL_CONTROLLER_BUTTON_A, true);
  sample_pad_into_sio();
}

}  // namespace

TEST_F(GuestHostFrame, VirtualGamepadButtonReachesTheGuestPadPoll) {
  VirtualPad vp;
  if (!vp.open()) GTEST_SKIP() << "no SDL virtual gamepad: " << SDL_GetError();
  boot("pad_wait.rom");
  controller_map_reset_defaults();
  controller_settle_deadzones(-1, -1);
  g_players[0].device_kind = 2;
  g_players[0].guid[0] = 0;
  g_players[0].pad_mode = 2;
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  s_pad = &vp;
  const bool done = run(kPressFrame + 60, gamepad_frame);
  vp.button(SDL_CONTROLLER_BUTTON_A, false);
  close_player_gamepad();
  vp.close();
  g_players[0].device_kind = 1;
  s_pad = nullptr;
  ASSERT_TRUE(done) << "the guest never saw a button; failed polls " << word(PAD_WAIT_FAILED_POLLS_ADDR);
  EXPECT_EQ(word(PAD_WAIT_BUTTONS_ADDR), 0xFFFFu & ~0x4000u);
  EXPECT_EQ(word(PAD_WAIT_FAILED_POLLS_ADDR), 0u);
  // It polled the idle pad before the press, once a frame.
  EXPECT_GE(word(PAD_WAIT_IDLE_POLLS_ADDR), u32(kPressFrame - 3));
  EXPECT_LE(word(PAD_WAIT_IDLE_POLLS_ADDR), u32(kPressFrame + 1));
}

namespace {

struct DemoSample {
  u32 frames, box_x, box_y, player_x, player_y, color;
  uint64_t picture;  // hash of the displayed picture
};
DemoSample s_demo[4];

uint64_t displayed_picture_hash() {
  gpu_display_info d{};
  gpu_get_display_info(&d);
  const u16 *vram = gpu_get_vram();
  uint64_t hash = 0xCBF29CE484222325ull;
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) hash = (hash ^ vram[(d.display_y + y) * 1024 + d.display_x + x]) * 0x100000001B3ull;
  return hash;
}

void demo_sample(int i) {
  s_demo[i] = {word(DEMO_FRAMES_ADDR),   word(DEMO_BOX_X_ADDR),       word(DEMO_BOX_Y_ADDR), word(DEMO_PLAYER_X_ADDR),
               word(DEMO_PLAYER_Y_ADDR), word(DEMO_PLAYER_COLOR_ADDR), displayed_picture_hash()};
}

// Frames 1-39 nothing pressed, 40-79 Right and Cross held, 80-99 Start held.
void demo_frame(int frame) {
  u16 buttons = 0xFFFF;
  if (frame >= 40 && frame < 80) buttons = u16(0xFFFF & ~0x0020 & ~0x4000);
  if (frame >= 80) buttons = u16(0xFFFF & ~0x0008);
  sio_set_pad_state_slot(0, buttons);
  if (frame == 20) demo_sample(0);
  if (frame == 39) demo_sample(1);
  if (frame == 79) demo_sample(2);
  if (frame == 99) demo_sample(3);
}

}  // namespace

TEST_F(GuestHostFrame, DemoMovesByItselfAndAnswersThePad) {
  boot("demo.rom");
  sio_set_pad_connected(0, 1);
  sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
  EXPECT_FALSE(run(100, demo_frame));  // the demo never ends
  const DemoSample &idle = s_demo[1], &held = s_demo[2], &start = s_demo[3];
  // About one picture a frame, and the picture moves with nothing pressed.
  EXPECT_GE(idle.frames, 30u);
  EXPECT_NE(s_demo[0].picture, idle.picture);
  EXPECT_NE(s_demo[0].box_x, idle.box_x);
  EXPECT_EQ(idle.player_x, u32(DEMO_PLAYER_START_X));
  EXPECT_EQ(idle.player_y, u32(DEMO_PLAYER_START_Y));
  EXPECT_EQ(idle.color, DEMO_COLOR_IDLE);
  // Right moves the square two pixels a frame; Cross colours it.
  EXPECT_GE(held.player_x, u32(DEMO_PLAYER_START_X + 2 * 30));
  EXPECT_EQ(held.player_y, u32(DEMO_PLAYER_START_Y));
  EXPECT_EQ(held.color, DEMO_COLOR_CROSS);
  // Start puts it back; released Cross gives the idle colour again.
  EXPECT_EQ(start.player_x, u32(DEMO_PLAYER_START_X));
  EXPECT_EQ(start.color, DEMO_COLOR_IDLE);
  // The displayed picture shows the square's colour at its place.
  gpu_display_info d{};
  gpu_get_display_info(&d);
  EXPECT_EQ(d.disabled, 0);
  EXPECT_EQ(d.width, 320);
  EXPECT_EQ(d.height, 240);
  const u16 c = gpu_get_vram()[(d.display_y + DEMO_PLAYER_START_Y + 12) * 1024 + d.display_x + DEMO_PLAYER_START_X + 12];
  EXPECT_EQ(c & 0x7FFF, ((0xE0 >> 3) | ((0xE0 >> 3) << 5)));  // yellow: red and green 0xE0
}

namespace {

// The frame pacer on a clock of the test's own: every wait is counted, together with the waits
// that came while the self-check re-simulated; sleeping only moves the clock on.
struct PacerCount {
  uint64_t now = 0;
  int waits = 0;
  int waits_in_resim = 0;
  u64 pumps_in_resim = 0;
  u64 pumps_outside = 0;
};
PacerCount s_pacer;
const PacerClock kCountingClock = {
    [] { return s_pacer.now += 10; },
    [] {
      // Read once at the top of every wait.
      ++s_pacer.waits;
      if (psx_selfcheck_resim_active()) ++s_pacer.waits_in_resim;
      return uint64_t(1000000);
    },
    [](uint32_t ms) { s_pacer.now += uint64_t(ms) * 1000; }};

class PacedHostFrame : public GuestHostFrame {
 protected:
  std::string exe;
  void SetUp() override {
    GuestHostFrame::SetUp();
    exe = host_test_tmpdir() + "/psx-runtime";
    host_test_write(exe, "");
    s_pacer = PacerCount{};
    frame_pacer_set_clock(&kCountingClock);
  }
  void TearDown() override {
    frame_pacer_set_clock(nullptr);
    psx_selfcheck_reset_for_tests();
    g_idle_skip_enabled = -1;
    g_frame_interpolation = 0;
    g_frame_period_ms = 1000.0 / 59.94;
    if (sdl_window) {
      host_frame_shutdown();
      host_present_shutdown();
      SDL_DestroyWindow(sdl_window);
      sdl_window = nullptr;
    }
    gr_set_backend(0);
    GuestHostFrame::TearDown();
  }
  bool open_window(const char *title) {
    g_headless = 0;
    g_video_vsync = 0;
    ::testing::internal::CaptureStdout();
    const int rc = host_window_setup(title, exe.c_str(), -1, -1, "keyboard", 1);
    ::testing::internal::GetCapturedStdout();
    return rc == 0 && sdl_window;
  }
};

void selfcheck_host_frame(int) {
  AudioTraceStats before{}, after{};
  const bool resim = psx_selfcheck_resim_active();
  audio_trace_get_stats(&before);
  sdl_vblank_present();
  audio_trace_get_stats(&after);
  const u64 pumps = after.pump_calls - before.pump_calls;
  if (resim && psx_selfcheck_resim_active()) {
    s_pacer.pumps_in_resim += pumps;
  } else {
    s_pacer.pumps_outside += pumps;
  }
  u32 passed = 0, failed = 0;
  psx_selfcheck_counts(&passed, &failed);
  if (passed + failed > 0) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
}

}  // namespace

// While the self-check records and replays its window the host frame does not wait for the wall
// clock: those frames are the machine going over the same ground again. Around the window every
// frame waits.
TEST_F(PacedHostFrame, NoPacingWhileTheSelfCheckReSimulates) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << "no X display: " << why;
  ScopedEnv on("PSX_RB_SELFCHECK", "1");
  ScopedEnv span("PSX_RB_SELFCHECK_SPAN", "16");
  ScopedEnv prime("PSX_RB_SELFCHECK_PRIME", "0");
  boot("demo.rom");
  ASSERT_TRUE(open_window("self-check pacing")) << SDL_GetError();
  g_frame_period_ms = 1000.0 / 59.94;
  fntrace_mark_game_started(&ctx);
  ::testing::internal::CaptureStderr();
  psx_selfcheck_init(&ctx, memory_get_bios_checksum(), 0x80010000u);
  ASSERT_EQ(psx_selfcheck_enabled(), 1);
  run(1400, selfcheck_host_frame);
  const std::string log = ::testing::internal::GetCapturedStderr();
  u32 passed = 0, failed = 0;
  psx_selfcheck_counts(&passed, &failed);
  ASSERT_EQ(passed, 1u) << log;
  EXPECT_EQ(s_pacer.waits_in_resim, 0) << "paced frames while the self-check re-simulated";
  // Nor is their sound handed to the player again: it was heard when the frames first ran.
  EXPECT_EQ(s_pacer.pumps_in_resim, 0u) << "audio pumped while the self-check re-simulated";
  EXPECT_GT(s_pacer.pumps_outside, 0u) << "the host frame never pumped audio";
  // The frames before the window (boundary 900 and on) were paced.
  EXPECT_GE(s_pacer.waits, 850) << log;
}

// With OpenGL frame blending on, the blended presents set the cadence: the host frame's pacer
// never waits, and the blender presents. With blending off the pacer waits every frame.
TEST_F(PacedHostFrame, WithFrameBlendingOnlyTheBlenderPaces) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << "no X display: " << why;
  ScopedEnv gl("LIBGL_ALWAYS_SOFTWARE", "1");
  for (const bool blend : {false, true}) {
    SCOPED_TRACE(blend ? "blending" : "no blending");
    s_pacer = PacerCount{};
    gr_set_backend(1);
    boot("demo.rom");
    g_frame_interpolation = blend ? 1 : 0;
    const double refresh = g_host_refresh_hz;
    // A panel twice as fast as the guest, when the X server names no rate of its own.
    if (g_host_refresh_hz <= 0.0) g_host_refresh_hz = 120.0;
    g_frame_period_ms = 1000.0 / 59.94;
    ASSERT_TRUE(open_window("blended pacing")) << SDL_GetError();
    ASSERT_EQ(gr_backend(), 1) << "no OpenGL context";
    int enabled = 0;
    uint64_t swaps_before = 0, swaps_after = 0;
    gl_renderer_interpolation_diag(&enabled, nullptr, nullptr, nullptr, nullptr, &swaps_before);
    ASSERT_EQ(enabled, blend ? 1 : 0);
    constexpr int kFrames = 30;
    EXPECT_FALSE(run(kFrames, present_each_frame));  // the demo never ends
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps_after);
    if (blend) {
      EXPECT_EQ(s_pacer.waits, 0);
      EXPECT_GE(swaps_after - swaps_before, uint64_t(kFrames / 2));
    } else {
      EXPECT_EQ(s_pacer.waits, kFrames);
      EXPECT_EQ(swaps_after, swaps_before);
    }
    gl_renderer_set_interpolation(0, 0, g_host_refresh_hz, 0.0, 0.0);
    g_host_refresh_hz = refresh;
    host_frame_shutdown();
    host_present_shutdown();
    SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
    gr_set_backend(0);
  }
}
