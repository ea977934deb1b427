// Steps of the host frame: the adaptive display aspect, the gamepad hotkeys after the event
// pump, the FPS readout, the disc reinsert key, fast-forward and rumble forwarding.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/frame_counter.h"
#include "debug/debug_internal.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"
#include "host/frame/display_aspect.h"
#include "host/frame/fps_readout.h"
#include "host/frame/frame_events.h"
#include "host/frame/host_frame.h"
#include "host/frame/host_globals.h"
#include "host/input/hotkeys.h"
#include "host/input/input_map.h"
#include "gpu/gpu.h"
#include "host/present/osd.h"
#include "host/present/present.h"
#include "host/present/window_setup.h"
#include "host/input/pad_sampling.h"
#include "host/host_test_support.h"
#include "host/xvfb_support.h"

namespace {

// The expected pairs are the ones stored, not just equal ratios. 2560x1080 under a 21:9 maximum
// gives 21:9 and not the reduced 7:3, while a shape between the limits is divided by its common
// divisor: 2400x1080 over 120 gives 20:9, and 802x600 over 2 gives 401:300. 1280x1024 is 5:4,
// narrower than 4:3, so it is raised to 4:3.
TEST(AdaptiveAspect, WindowShapesGiveTheirAspect) {
  struct Case {
    int w, h, max_num, max_den, num, den;
  } cases[] = {
      {801, 600, 16, 9, 4, 3},     // 3 x 800 <= 4 x 600: still 4:3
      {802, 600, 16, 9, 401, 300},  // a little wider: its own shape
      {1920, 1080, 16, 9, 16, 9},
      {1280, 1024, 16, 9, 4, 3},
      {2560, 1080, 16, 9, 16, 9},   // wider than the maximum: the maximum
      {1600, 1000, 16, 9, 8, 5},    // between 4:3 and 16:9: reduced by the common divisor
      {2560, 1080, 21, 9, 21, 9},   // wider than a 21:9 maximum too
      {2400, 1080, 21, 9, 20, 9},   // under a 21:9 maximum the window's own shape
  };
  for (const Case &c : cases) {
    int num = 0, den = 0;
    ASSERT_EQ(host_adaptive_aspect_for(c.w, c.h, c.max_num, c.max_den, &num, &den), 1) << c.w << "x" << c.h;
    EXPECT_EQ(num, c.num) << c.w << "x" << c.h;
    EXPECT_EQ(den, c.den) << c.w << "x" << c.h;
  }
  int num = 0, den = 0;
  // A window without area has no aspect: a zero width or a negative height returns 0.
  EXPECT_EQ(host_adaptive_aspect_for(0, 600, 16, 9, &num, &den), 0);
  EXPECT_EQ(host_adaptive_aspect_for(800, -1, 16, 9, &num, &den), 0);
}

TEST(AdaptiveAspect, ModSettersCheckTheirBounds) {
  // The display aspect is process-wide state shared with the other tests, so it is kept here and
  // put back at the end.
  const int n = g_video_aspect_num, d = g_video_aspect_den;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_mod_set_adaptive_display_aspect(33, 9), 0) << "wider than 32:9";
  // Bounds are compared as ratios: 5 x 3 = 15 is less than 4 x 4 = 16, so 5:4 falls below the
  // minimum.
  EXPECT_EQ(psx_mod_set_adaptive_display_aspect(5, 4), 0) << "narrower than 4:3";
  // 100:75 is exactly 4:3, so its shape would pass; only the size of its terms gets it refused.
  EXPECT_EQ(psx_mod_set_fixed_display_aspect(100, 75), 0) << "terms above 99";
  EXPECT_EQ(psx_mod_set_adaptive_display_aspect(21, 9), 1);
  // GoogleTest allows one capture per stream at a time, so this one has to be fetched before
  // standard output is captured again below.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_ws_adaptive_view, 1);
  EXPECT_EQ(g_ws_adaptive_max_num, 21);
  EXPECT_NE(err.find("vantrel: mod rejected invalid adaptive display aspect 33:9\n"), std::string::npos) << err;
  EXPECT_NE(out.find("vantrel: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n"),
            std::string::npos)
      << out;
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_mod_set_fixed_display_aspect(16, 9), 1);
  // The text is dropped; the call is needed to end the capture and give standard output back.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_ws_adaptive_view, 0) << "a fixed aspect ends the adaptive view";
  g_video_aspect_num = n;
  g_video_aspect_den = d;
  // The 21:9 call above changed the maximum. It goes back to a plain 16:9, which
  // TheFrameFollowsTheWindow relies on as its upper limit.
  g_ws_adaptive_max_num = 16;
  g_ws_adaptive_max_den = 9;
}

TEST(AdaptiveAspect, TheFrameFollowsTheWindow) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << "no X display: " << why;
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window *w = SDL_CreateWindow("aspect", 0, 0, 1600, 1000, SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr) << SDL_GetError();
  // The frame step takes no window argument and works on this global, so the test window is
  // swapped in for its duration.
  SDL_Window *saved = sdl_window;
  sdl_window = w;
  g_ws_adaptive_view = 1;
  // 1600x1000 divided by 200 is 8:5, which lies between 4:3 and the 16:9 maximum and is therefore
  // taken as it is.
  host_frame_adaptive_display_aspect();
  EXPECT_EQ(g_video_aspect_num, 8);
  EXPECT_EQ(g_video_aspect_den, 5);
  SDL_SetWindowSize(w, 801, 600);
  host_frame_adaptive_display_aspect();
  EXPECT_EQ(g_video_aspect_num, 4);
  EXPECT_EQ(g_video_aspect_den, 3);
  // With the adaptive view off, the step must leave the aspect alone. The new 1920x1080 size would
  // otherwise give 16:9, so a numerator still at 4 shows that nothing was written.
  g_ws_adaptive_view = 0;
  SDL_SetWindowSize(w, 1920, 1080);
  host_frame_adaptive_display_aspect();
  EXPECT_EQ(g_video_aspect_num, 4) << "a fixed aspect does not follow the window";
  // Put back before the window is destroyed, so that the global does not keep pointing at a dead
  // window.
  sdl_window = saved;
  SDL_DestroyWindow(w);
}

// Counts what the host frame asks of the menus.
int g_savestate_toggles = 0, g_last_open_key = -1, g_rewind_toggles = 0, g_rewind_frames = 0;
// Unlike the counters above, this is an input: the rewind_is_open hook returns it, so a test sets
// it to pretend that the strip is showing.
int g_rewind_open = 0;

// Feeds the pad bindings from an SDL virtual gamepad and replaces the menu hooks with counters.
// The hooks capture nothing, which is why the counters live at namespace scope and must be cleared
// for each test.
struct PadHotkeys : ::testing::Test {
  VirtualPad vp;
  int saved_save = 0, saved_rewind = 0;
  void SetUp() override {
    if (!vp.open()) GTEST_SKIP() << "no SDL virtual gamepad: " << SDL_GetError();
    controller_map_reset_defaults();
    // Together with the empty GUID this lets refresh_player_devices give the player the virtual
    // pad, so the pad has to be open before the refresh. The assertion below stops the set-up if
    // no gamepad was attached.
    g_players[0].device_kind = 2;
    g_players[0].guid[0] = 0;
    sio_init();
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    saved_save = g_hotkey_pad_save_state_menu;
    saved_rewind = g_hotkey_pad_rewind;
    // Back + right shoulder opens the save-state menu, Back + left stick (L3) the rewind strip.
    g_hotkey_pad_save_state_menu = 1000 + (1 << SDL_CONTROLLER_BUTTON_BACK) + (1 << SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    // Two encodings are in use. The chord above is 1000 plus a mask with one bit per button: 16
    // for Back and 1024 for the right shoulder make 2040. A binding of this second kind is 1 plus
    // the button number, so the left stick, button 7, gives 8.
    g_hotkey_pad_rewind = 1 + SDL_CONTROLLER_BUTTON_LEFTSTICK;
    g_savestate_toggles = g_rewind_toggles = g_rewind_frames = g_rewind_open = 0;
    // A pad press passes key 0, so -1 tells "hook not called yet" apart from "opened from the
    // gamepad".
    g_last_open_key = -1;
    g_host_menu_hooks.savestate_menu_toggle = [](int key) {
      ++g_savestate_toggles;
      g_last_open_key = key;
    };
    g_host_menu_hooks.rewind_toggle = [] { ++g_rewind_toggles; };
    g_host_menu_hooks.rewind_is_open = [] { return g_rewind_open; };
    g_host_menu_hooks.rewind_note_frame = [] { ++g_rewind_frames; };
    host_frame_poll_pad_hotkeys();  // settles the press edges
  }
  void TearDown() override {
    // The hooks write to this file's counters, so they are removed before any other test can run
    // the host frame with them.
    g_host_menu_hooks = {};
    g_hotkey_pad_save_state_menu = saved_save;
    g_hotkey_pad_rewind = saved_rewind;
    // The player's handle is released before the virtual device behind it goes away.
    close_player_gamepad();
    vp.close();
    g_players[0].device_kind = 1;
  }
};

TEST_F(PadHotkeys, BindingsActOnThePressEdgeAfterTheEventPump) {
  // Back stays down until the last lines of the test, so from here on the right shoulder or the
  // left stick alone completes a binding.
  vp.button(SDL_CONTROLLER_BUTTON_BACK, true);
  vp.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
  host_frame_pump_events();
  EXPECT_EQ(g_savestate_toggles, 1) << "the pump polls the pad bindings";
  EXPECT_EQ(g_last_open_key, 0) << "opened from the gamepad";
  host_frame_poll_pad_hotkeys();
  host_frame_poll_pad_hotkeys();
  EXPECT_EQ(g_savestate_toggles, 1) << "holding the chord does not toggle again";
  vp.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
  // The release has to be polled. Without a poll between the release and the next press, the
  // binding would look held throughout and no new edge would be seen.
  host_frame_poll_pad_hotkeys();
  vp.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
  host_frame_poll_pad_hotkeys();
  EXPECT_EQ(g_savestate_toggles, 2) << "release and press again";
  vp.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);

  vp.button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true);
  host_frame_poll_pad_hotkeys();
  host_frame_poll_pad_hotkeys();
  EXPECT_EQ(g_rewind_toggles, 1);
  vp.button(SDL_CONTROLLER_BUTTON_LEFTSTICK, false);
  host_frame_poll_pad_hotkeys();
  // Nine polls: one in SetUp, one inside the pump, two while the chord is held, two for its
  // release and second press, two with the stick down and one after its release. Adding a poll
  // above changes this number.
  EXPECT_EQ(g_rewind_frames, 9) << "the rewind strip counts every polled frame, the set-up's included";

  // While the rewind strip is open, neither binding opens anything.
  g_rewind_open = 1;
  // Back is still held, so both bindings are complete and on a fresh press; only the open strip
  // keeps the two counters from rising.
  vp.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
  vp.button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true);
  host_frame_poll_pad_hotkeys();
  EXPECT_EQ(g_savestate_toggles, 2);
  EXPECT_EQ(g_rewind_toggles, 1);
  vp.button(SDL_CONTROLLER_BUTTON_BACK, false);
  vp.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
  vp.button(SDL_CONTROLLER_BUTTON_LEFTSTICK, false);
}

TEST(FpsReadout, TheToggleDrawsTheReadoutOncePerSecond) {
  host_osd_set_status(nullptr);
  host_keymap_load(nullptr);  // the default bindings
  const HostKeyAction *perf = host_keymap_action(HK_DISPLAY_PERF);
  ASSERT_NE(perf, nullptr);
  ASSERT_GT(perf->count, 0);
  // The key is taken from the loaded map instead of being written out, so the test still works if
  // the default binding changes.
  const HostKeyBinding b = perf->bindings[0];
  testing::internal::CaptureStderr();
  const int was = host_fps_readout_enabled();
  // The key toggles, so a readout left on by another test is switched off first. The next press
  // then turns it on in either case.
  if (was) host_frame_key_down(b.key, b.scancode, b.mods, 0);
  host_frame_key_down(b.key, b.scancode, b.mods, 0);
  ASSERT_EQ(host_fps_readout_enabled(), 1);

  // Times are in nanoseconds: this is 5 seconds, and the ticks below fall half a second and one
  // second later.
  const uint64_t t0 = 5'000'000'000ull;
  host_fps_readout_tick(t0);  // takes the bases
  // Both counters are moved on by hand after the first tick took its bases, so the tick at one
  // second sees a difference of 60 in each.
  s_frame_count += 60;
  g_vblank_raise_count += 60;
  // Half a second is too early for new bases. If they were taken here, the tick at one second
  // would find no new frames instead of 60.
  host_fps_readout_tick(t0 + 500'000'000ull);
  const uint32_t *px = nullptr;
  int w = 0, h = 0;
  // The toggle's own notice covers the status line while it shows; the readout sits behind it.
  host_fps_readout_tick(t0 + 1'000'000'000ull);
  // Replaces the toggle's longer notice with one that has run out after the 5 ms delay, which
  // uncovers the status line.
  host_osd_push("x", 1);
  SDL_Delay(5);
  ASSERT_EQ(host_osd_image(&px, &w, &h), 1) << "the status line is drawn";
  ASSERT_GT(w, 0);
  int lit = 0;
  // The top byte of each pixel is its alpha, so this counts the pixels that are not fully
  // transparent.
  for (int i = 0; i < w * h; ++i) lit += (px[i] >> 24) != 0;
  EXPECT_GT(lit, 50) << "pixels of the readout's text";
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[FPS] game: 60.0 fps"), std::string::npos) << err;  // 60 vblanks in one second

  host_frame_key_down(b.key, b.scancode, b.mods, 0);
  EXPECT_EQ(host_fps_readout_enabled(), 0);
  host_osd_push("x", 1);
  SDL_Delay(5);
  // The short notice has expired again and there is no status text left, so there is no image to
  // return.
  EXPECT_EQ(host_osd_image(&px, &w, &h), 0) << "off clears the status line";
}

TEST(DiscReinsertKey, ActsOnThePressOnly) {
  testing::internal::CaptureStdout();
  // The last argument is the key-repeat flag: 0 for the real press, 1 for the two repeats sent
  // while the key is held.
  host_frame_key_down(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL, 0);
  host_frame_key_down(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL, 1);
  host_frame_key_down(SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  size_t n = 0;
  // Each search starts one character after the last match, so a second reinsert message anywhere
  // in the output would raise the count to 2.
  for (size_t p = out.find("[DEBUG] Forzando"); p != std::string::npos; p = out.find("[DEBUG] Forzando", p + 1)) ++n;
  EXPECT_EQ(n, 1u) << "key repeats of a held Ctrl+C do not reinsert again";
}

// Unset, empty, out-of-range and malformed values ("17", "1", "4x") fall back to 4x. "max", "MAX"
// and "0" give -1, while the mixed-case "Max" is not recognised and falls back too. The period is
// the number of frames per present: 2 for multipliers 3 and 4, and 4 for 8, 16 and -1.
TEST(FastForward, MultiplierTableAndPresentCadence) {
  struct Case {
    const char *value;
    int multiplier, period;
  } cases[] = {
      {nullptr, 4, 2}, {"", 4, 2},   {"3", 3, 2},   {"8", 8, 4},  {"16", 16, 4}, {"max", -1, 4},
      {"MAX", -1, 4},  {"0", -1, 4}, {"17", 4, 2},  {"1", 4, 2},  {"Max", 4, 2}, {"4x", 4, 2},
  };
  for (const Case &c : cases) {
    const int m = host_fast_forward_multiplier_parse(c.value);
    EXPECT_EQ(m, c.multiplier) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(host_fast_forward_present_period(m), c.period) << (c.value ? c.value : "(unset)");
  }
}

// One request as the sender received it: both motor strengths and the duration in milliseconds.
struct RumbleCall {
  uint16_t low, high;
  uint32_t ms;
};
std::vector<RumbleCall> g_rumble_calls;

// Gives player index 0 a virtual pad and puts a recorder in place of the rumble sender, so the
// tests read the requests themselves and need no motor.
struct Rumble : ::testing::Test {
  VirtualPad vp;
  void SetUp() override {
    if (!vp.open()) GTEST_SKIP() << "no SDL virtual gamepad: " << SDL_GetError();
    g_players[0].device_kind = 2;
    g_players[0].guid[0] = 0;
    // A swap left on by another test could otherwise decide which pad the rumble goes to.
    g_controller_ports_swapped = 0;
    sio_init();
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    g_rumble_calls.clear();
    host_set_rumble_sender([](_SDL_GameController *, uint16_t low, uint16_t high, uint32_t ms) {
      g_rumble_calls.push_back({low, high, ms});
      return 1;
    });
  }
  void TearDown() override {
    host_set_rumble_sender(nullptr);
    // The motor values outlive the test, so they are cleared here to let the next one start from
    // silence.
    pad_rumble_small = pad_rumble_large = 0;
    close_player_gamepad();
    vp.close();
    g_players[0].device_kind = 1;
  }
  // One call stands for one host frame, the rate at which rumble is forwarded.
  void frames(int n) {
    for (int i = 0; i < n; ++i) host_forward_rumble();
  }
};

// Both motors are at zero here as well, but a stop is owed only after a non-zero request has gone
// out.
TEST_F(Rumble, AGamepadThatNeverRumbledGetsNoStop) {
  frames(5);
  EXPECT_TRUE(g_rumble_calls.empty());
}

TEST_F(Rumble, MotorsAreSentEveryFrameAndTheStopExactlyOnce) {
  pad_rumble_large = 128;
  frames(3);
  ASSERT_EQ(g_rumble_calls.size(), 3u) << "sent every frame so that it lapses when frames stop";
  // The large motor's byte is widened to 16 bits by multiplying by 257: 128 gives 32896, and 255
  // would give exactly 65535.
  EXPECT_EQ(g_rumble_calls[0].low, 128 * 257);
  EXPECT_EQ(g_rumble_calls[0].high, 0);
  // 100 ms outlasts several frames, so the renewal in each frame keeps the motor running without
  // gaps.
  EXPECT_EQ(g_rumble_calls[0].ms, 100u);
  pad_rumble_small = 1;
  frames(1);
  EXPECT_EQ(g_rumble_calls.back().high, 0xFFFF) << "the small motor runs at full strength";
  pad_rumble_small = 0;
  pad_rumble_large = 0;
  // Drops the earlier requests, so the size checked below counts only what the six silent frames
  // send.
  g_rumble_calls.clear();
  frames(6);
  ASSERT_EQ(g_rumble_calls.size(), 1u) << "one stop request, then nothing";
  EXPECT_EQ(g_rumble_calls[0].low, 0);
  EXPECT_EQ(g_rumble_calls[0].high, 0);
  EXPECT_EQ(g_rumble_calls[0].ms, 0u);
}

}  // namespace

namespace {

// Checks that the debug server's flag alone gives the fast-forward cadence, with no key held, and
// that clearing it brings normal presenting back. It needs a real window, so it is skipped without
// a display.
TEST(DebugTurbo, HoldsFastForwardAsTheKeyWould) {
  const std::string why = xvfb_ensure_display();
  if (!why.empty()) GTEST_SKIP() << "no X display: " << why;
  const std::string dir = host_test_tmpdir();
  const std::string exe = dir + "/psx-runtime";
  host_test_write(exe, "");
  gpu_init();
  gpu_write_gp1(0x03000000);  // display on
  g_headless = 0;
  // Set before the window is created, so that waiting for the panel plays no part in the cadence
  // measured below.
  g_video_vsync = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(host_window_setup("test", exe.c_str(), -1, -1, "keyboard", 1), 0) << SDL_GetError();
  testing::internal::GetCapturedStdout();
  host_keymap_load(nullptr);
  g_frame_period_ms = 1.0;  // short waits keep the test quick; the cadence is what counts

  // Runs the given number of vblank steps and returns how many presents they made. The ring total
  // is a running count, so the difference is taken. The number of steps that asked the wrapper not
  // to pace them comes back through the pointer.
  auto presents_over = [](int frames, int *skipped) {
    const uint64_t before = present_ring_total();
    *skipped = 0;
    for (int i = 0; i < frames; ++i) *skipped += sdl_vblank_present_body().skip_wrapper_pacing;
    return present_ring_total() - before;
  };
  int skipped = 0;
  EXPECT_EQ(presents_over(8, &skipped), 8u) << "without turbo every frame is presented";
  EXPECT_EQ(skipped, 0);
  s_turbo_enabled = 1;  // what the debug server's turbo command sets
  // The default multiplier of 4 has a present period of 2, so 8 frames give 4 presents and 4
  // skips.
  EXPECT_EQ(presents_over(8, &skipped), 4u) << "fast-forward at 4x presents every second frame";
  EXPECT_EQ(skipped, 4) << "and the skipped ones are not paced again by the wrapper";
  s_turbo_enabled = 0;
  // Presenting is back on each frame at once, with no skip carried over from turbo.
  EXPECT_EQ(presents_over(4, &skipped), 4u);
  // The 1 ms period was only for this test; other tests share the global and expect the NTSC
  // value.
  g_frame_period_ms = 1000.0 / 59.94;
  host_frame_shutdown();
  host_present_shutdown();
}

}  // namespace
