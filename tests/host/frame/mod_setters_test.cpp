// The host settings mods change: each setter takes exactly its documented range, a refused call
// prints its line and changes nothing, and start-up's reset puts the mod-owned values back.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "host/frame/host_globals.h"
#include "host/frame/mod_setters.h"
#include "host/startup/startup_settings.h"

namespace {

// The host values the setters write, taken whole so that "nothing changed" can be compared.
struct HostValues {
  // The field order matters: host_values() fills this struct by position, and two neighbouring
  // ints could change places without a compile error.
  int native = 0, vsync = 0, interpolation = 0, interpolation_fps = 0, renderer = 0, skip_fmv = 0;
  double period = 0;
  float blend = 0;
  std::string bezel;
  int load = 0, release = 0, divisor = 0, budget = 0, mode = 0;
  ModControllerPolicy policy{};
  // Floating-point fields are compared exactly, which is right here because an untouched value
  // stays identical. A new field must be added here and in host_values(), or a refused call could
  // change it unnoticed.
  bool operator==(const HostValues &o) const {
    return native == o.native && vsync == o.vsync && interpolation == o.interpolation &&
           interpolation_fps == o.interpolation_fps && renderer == o.renderer && skip_fmv == o.skip_fmv &&
           period == o.period && blend == o.blend && bezel == o.bezel && load == o.load && release == o.release &&
           divisor == o.divisor && budget == o.budget && mode == o.mode && policy.callback == o.policy.callback &&
           policy.initial_mode == o.policy.initial_mode && policy.config_capable == o.policy.config_capable;
  }
};

HostValues host_values() {
  return {g_mod_native_vblank_rate, g_video_vsync, g_frame_interpolation, g_frame_interpolation_fps,
          g_video_renderer, g_auto_skip_fmv, g_frame_period_ms, g_frame_interpolation_blend, g_mod_bezel_artwork,
          g_mod_load_wall_multiplier, g_mod_load_release_frames, g_mod_disc_speed_divisor, g_mod_disc_instant_rate,
          g_mod_controller_mode_override, g_mod_controller_policy};
}

// Gives each test fixed starting values and puts the shared globals back afterwards. Values that
// mod_setters_reset() owns, such as the load, disc and controller settings, go back to their
// defaults instead of to what was saved.
class ModSetters : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = host_values();
    g_mod_native_vblank_rate = 0;
    // Vsync starts at 1 and the renderer at 0 because accepted calls move them to 0 and 1.
    // Starting from the target values would hide a missing write.
    g_video_vsync = 1;
    g_frame_interpolation = 0;
    g_frame_interpolation_fps = 0;
    g_video_renderer = 0;
    g_auto_skip_fmv = 0;
    g_frame_period_ms = 1000.0 / 59.94;
    g_mod_bezel_artwork.clear();
    mod_setters_reset();
  }
  void TearDown() override {
    g_mod_native_vblank_rate = saved_.native;
    g_video_vsync = saved_.vsync;
    g_frame_interpolation = saved_.interpolation;
    g_frame_interpolation_fps = saved_.interpolation_fps;
    g_video_renderer = saved_.renderer;
    g_auto_skip_fmv = saved_.skip_fmv;
    g_frame_period_ms = saved_.period;
    g_mod_bezel_artwork = saved_.bezel;
    // Needed after the restores above, since they do not cover the interpolation blend or the
    // load, disc and controller values.
    mod_setters_reset();
  }

 private:
  HostValues saved_;
};

// Serves only as a non-null callback whose address can be compared; the tests here do not depend
// on its result.
std::uint32_t policy_a(const ControllerPolicyQuery *) { return 1; }

// Calls a setter with standard error captured: its result and what it printed there.
int call(const std::function<int()> &setter, std::string *err) {
  // Both streams are captured around the setter. Standard output is thrown away, so a test that
  // checks an acceptance message has to capture it without this helper.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const int r = setter();
  *err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  return r;
}

}  // namespace

// Runs each refusal through the same three checks: a result of 0, the exact line on standard
// error, and host values equal to those taken just before the call.
TEST_F(ModSetters, RefusedCallsPrintTheirLineAndChangeNothing) {
  // Becomes 4294967295 with a 32-bit unsigned, far above the limit of 1024, and the refusal line
  // prints it in that form.
  const unsigned minus_one = static_cast<unsigned>(-1);  // a negative value seen as unsigned
  struct Case {
    const char *name;
    std::function<int()> setter;
    // Only the middle of the line: the check adds the common "vantrel: mod rejected " in front and
    // the newline at the end.
    const char *message;
  };
  // Many rows sit one step outside a range: 59 and 1001 for the VBlank rate, 1025 for the
  // multiplier and the divisor, 61 for release frames, 257 for the instant budget. Disc speed 0, 0
  // is refused because a zero divisor needs a budget of at least 1.
  const Case cases[] = {
      {"vblank 59", [] { return psx_mod_set_native_vblank_rate(59); }, "invalid native VBlank rate 59 FPS"},
      {"vblank 1001", [] { return psx_mod_set_native_vblank_rate(1001); }, "invalid native VBlank rate 1001 FPS"},
      {"interpolation 30", [] { return psx_mod_set_frame_interpolation(30); }, "invalid interpolated frame rate 30 FPS"},
      {"interpolation 1001", [] { return psx_mod_set_frame_interpolation(1001); },
       "invalid interpolated frame rate 1001 FPS"},
      {"blend 2", [] { return psx_mod_set_frame_interpolation_blend(2); }, "invalid frame-interpolation blend 2"},
      {"skip FMV 2", [] { return psx_mod_set_auto_skip_fmv(2); }, "invalid auto-skip-FMV value 2"},
      {"skip FMV -1", [] { return psx_mod_set_auto_skip_fmv(-1); }, "invalid auto-skip-FMV value -1"},
      {"empty bezel", [] { return psx_mod_set_bezel_artwork(""); }, "empty bezel artwork path"},
      {"null bezel", [] { return psx_mod_set_bezel_artwork(nullptr); }, "empty bezel artwork path"},
      {"load multiplier 1025", [] { return psx_mod_set_load_acceleration(1025, 0); },
       "load acceleration (multiplier 1025, release frames 0)"},
      {"release frames 61", [] { return psx_mod_set_load_acceleration(2, 61); },
       "load acceleration (multiplier 2, release frames 61)"},
      {"negative multiplier", [=] { return psx_mod_set_load_acceleration(minus_one, 0); },
       "load acceleration (multiplier 4294967295, release frames 0)"},
      {"disc speed 0, 0", [] { return psx_mod_set_disc_speed(0, 0); }, "disc speed (divisor 0, instant budget 0)"},
      {"disc speed 0, 257", [] { return psx_mod_set_disc_speed(0, 257); },
       "disc speed (divisor 0, instant budget 257)"},
      {"divisor 1025", [] { return psx_mod_set_disc_speed(1025, 0); }, "disc speed (divisor 1025, instant budget 0)"},
      {"mode for player index 1", [] { return psx_mod_set_controller_mode_override(1, 1); },
       "controller-mode override (player 1, mode 1)"},
      {"mode 3", [] { return psx_mod_set_controller_mode_override(0, 3); }, "controller-mode override (player 0, mode 3)"},
      {"policy for player index 1", [] { return psx_mod_set_controller_presentation_policy(1, policy_a, 1, 1); },
       "controller-presentation policy (player 1, initial mode 1)"},
      {"policy without callback", [] { return psx_mod_set_controller_presentation_policy(0, nullptr, 1, 1); },
       "controller-presentation policy (player 0, initial mode 1)"},
      {"policy mode 0", [] { return psx_mod_set_controller_presentation_policy(0, policy_a, 0, 1); },
       "controller-presentation policy (player 0, initial mode 0)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, so a change is blamed on the call that made it.
    const HostValues before = host_values();
    std::string err;
    // This call also fills err, so it has to come before the message check.
    EXPECT_EQ(call(c.setter, &err), 0);
    // Compares the whole captured text, so an extra line would fail as well as a wrong one.
    EXPECT_EQ(err, std::string("vantrel: mod rejected ") + c.message + "\n");
    EXPECT_TRUE(host_values() == before);
  }
}

TEST_F(ModSetters, PacingAndPresentation) {
  // 60 FPS keeps vsync as it was; above 60 turns it off; 0 runs unpaced.
  EXPECT_EQ(psx_mod_set_native_vblank_rate(60), 1);
  // This is a flag and not the rate: it becomes 1 for 60 FPS, and the rate itself shows up in the
  // frame period, 1000 / 60 ms.
  EXPECT_EQ(g_mod_native_vblank_rate, 1);
  EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 60);
  EXPECT_EQ(g_video_vsync, 1);
  EXPECT_EQ(psx_mod_set_native_vblank_rate(1000), 1);
  EXPECT_DOUBLE_EQ(g_frame_period_ms, 1.0);
  EXPECT_EQ(g_video_vsync, 0);
  // The 1000 FPS call cleared vsync. Setting it again makes the check after the uncapped call
  // prove that this call clears it too.
  g_video_vsync = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_mod_set_native_vblank_rate(0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "vantrel: mod selected uncapped native guest VBlank pacing\n");
  // A period of zero is how uncapped pacing is stored; it is not the result of dividing by the
  // rate.
  EXPECT_EQ(g_frame_period_ms, 0.0);
  EXPECT_EQ(g_video_vsync, 0);

  // Interpolation needs the OpenGL presenter and its own timing.
  g_video_vsync = 1;
  // 0 is an accepted argument and does not mean off: interpolation is enabled with no fixed rate,
  // while 30 is refused as too low.
  EXPECT_EQ(psx_mod_set_frame_interpolation(0), 1);
  EXPECT_EQ(g_frame_interpolation, 1);
  EXPECT_EQ(g_frame_interpolation_fps, 0);
  EXPECT_EQ(g_video_renderer, 1);
  EXPECT_EQ(g_video_vsync, 0);
  EXPECT_EQ(psx_mod_set_frame_interpolation(120), 1);
  EXPECT_EQ(g_frame_interpolation_fps, 120);
  EXPECT_EQ(psx_mod_set_frame_interpolation_blend(1), 1);
  EXPECT_EQ(g_frame_interpolation_blend, 1.0f);

  EXPECT_EQ(psx_mod_set_auto_skip_fmv(1), 1);
  EXPECT_EQ(g_auto_skip_fmv, 1);
  // The interpolation call had already selected renderer 1, so it is put back to 0 to show that
  // bezel artwork selects it by itself.
  g_video_renderer = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_mod_set_bezel_artwork("/art/frame.png"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "vantrel: mod selected bezel artwork /art/frame.png\n");
  EXPECT_EQ(g_mod_bezel_artwork, "/art/frame.png");
  EXPECT_EQ(g_video_renderer, 1);
}

TEST_F(ModSetters, StartUpTakesOverValuesAndTheResetClearsThem) {
  // Both arguments are the largest accepted; 1025 and 61 are refused in the table above.
  EXPECT_EQ(psx_mod_set_load_acceleration(1024, 60), 1);
  EXPECT_EQ(g_mod_load_wall_multiplier, 1024);
  EXPECT_EQ(g_mod_load_release_frames, 60);
  EXPECT_EQ(psx_mod_set_load_acceleration(0, 0), 1) << "0 asks for no speed cap";
  EXPECT_EQ(g_mod_load_wall_multiplier, 0);

  // A zero divisor selects the instant budget, here at its upper limit of 256.
  EXPECT_EQ(psx_mod_set_disc_speed(0, 256), 1);
  EXPECT_EQ(g_mod_disc_speed_divisor, 0);
  EXPECT_EQ(g_mod_disc_instant_rate, 256);
  // 999 would be refused with a zero divisor. With a divisor of 4 it is not checked against the
  // range, and the stored budget becomes -1 instead of 999.
  EXPECT_EQ(psx_mod_set_disc_speed(4, 999), 1) << "a divisor ignores the budget";
  EXPECT_EQ(g_mod_disc_speed_divisor, 4);
  EXPECT_EQ(g_mod_disc_instant_rate, -1);

  EXPECT_EQ(psx_mod_set_controller_mode_override(0, 2), 1);
  EXPECT_EQ(g_mod_controller_mode_override, 2);
  // The last argument is treated as a truth value: 7 goes in and 1 is stored.
  EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, policy_a, 2, 7), 1);
  EXPECT_EQ(g_mod_controller_policy.callback, policy_a);
  EXPECT_EQ(g_mod_controller_policy.initial_mode, 2);
  EXPECT_EQ(g_mod_controller_policy.config_capable, 1);
  // Set to a non-zero blend so that the 0.0 expected after the reset is a real change.
  EXPECT_EQ(psx_mod_set_frame_interpolation_blend(1), 1);

  mod_setters_reset();
  // -1 stands for "no mod has chosen". It has to differ from 0, which is a valid choice for the
  // multiplier and the divisor.
  EXPECT_EQ(g_mod_load_wall_multiplier, -1);
  EXPECT_EQ(g_mod_load_release_frames, -1);
  EXPECT_EQ(g_mod_disc_speed_divisor, -1);
  EXPECT_EQ(g_mod_disc_instant_rate, -1);
  EXPECT_EQ(g_mod_controller_mode_override, -1);
  EXPECT_EQ(g_mod_controller_policy.callback, nullptr);
  // The policy does not follow the -1 pattern: without a callback its initial mode goes back to 1.
  EXPECT_EQ(g_mod_controller_policy.initial_mode, 1);
  EXPECT_EQ(g_mod_controller_policy.config_capable, 0);
  EXPECT_EQ(g_frame_interpolation_blend, 0.0f);
}

namespace {
// The hooks take no arguments, so they report through this list; its order is the order in which
// they ran.
std::vector<int> g_hook_calls;
void hook_one() { g_hook_calls.push_back(1); }
void hook_two() { g_hook_calls.push_back(2); }
}  // namespace

TEST_F(ModSetters, FrameHooksRunInRegistrationOrderDuplicatesIncluded) {
  g_hook_calls.clear();
  // A first run records what is already registered, so the test passes whichever tests ran before
  // it.
  mod_run_frame_hooks();
  const std::vector<int> earlier = g_hook_calls;  // hooks other tests left behind run first
  g_hook_calls.clear();
  mod_register_frame_hook(hook_one);
  // Placed between two real hooks: a null registration is ignored and leaves no gap, so the
  // expected order is still 1, 2, 1.
  mod_register_frame_hook(nullptr);
  mod_register_frame_hook(hook_two);
  mod_register_frame_hook(hook_one);
  mod_run_frame_hooks();
  std::vector<int> expected = earlier;
  expected.insert(expected.end(), {1, 2, 1});
  EXPECT_EQ(g_hook_calls, expected);
}
