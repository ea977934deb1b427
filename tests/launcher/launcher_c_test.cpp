// Theme choice, window sizing, the launcher C interface without a display, the script
// driver's parsing, and the port helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <SDL.h>

#include "host/xvfb_support.h"
#include "launcher/launcher_c.h"
#include "launcher/launcher_ui_hooks.h"
#include "launcher/model/launcher_model.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_platform.h"
#include "launcher/window/launcher_script.h"
#include "launcher/window/launcher_theme.h"

// Matching ignores case and goes by prefix: "PS2" falls to psx through "ps", "ge" is enough for
// genesis, while "N6" and "x" match nothing and get the default. After "gb" the third letter
// decides, and "GBX", being neither gba nor gbc, lands on gb.
TEST(LauncherTheme, ChosenByTheIdsFirstCharacters) {
  const struct {
    const char *id, *theme;
  } cases[] = {{"psx", "psx"},   {"ps1", "psx"},         {"PS2", "psx"}, {"GBX", "gb"},     {"gba", "gba"},
               {"GBC", "gbc"},   {"genesis", "genesis"}, {"ge", "genesis"}, {"N6", "default"}, {"n64", "n64"},
               {"nES", "nes"},   {"nds", "nds"},         {"x", "default"}, {"", "default"}, {nullptr, "default"}};
  for (const auto &c : cases) EXPECT_STREQ(launcher_theme_name_for_id(c.id), c.theme) << (c.id ? c.id : "(null)");
  const LauncherTheme psx = launcher_theme_for_id("psx");
  EXPECT_FLOAT_EQ(psx.accent.r, 0.18f);
  EXPECT_FLOAT_EQ(psx.accent.b, 1.0f);
  EXPECT_EQ(psx.scanlines, 0);
  EXPECT_EQ(launcher_theme_for_id("nes").scanlines, 1);
  // A null id yields the default theme, which has scanlines on, unlike psx.
  EXPECT_EQ(launcher_theme_for_id(nullptr).scanlines, 1);
  EXPECT_FLOAT_EQ(psx.scanline.a, 0.18f);
  EXPECT_FLOAT_EQ(psx.row_height, 44.0f);
  EXPECT_FLOAT_EQ(psx.focus_thickness, 2.5f);
}

TEST(LauncherWindow, SizeFitsTheUsableScreen) {
  // Both shrunken heights are the usable height less 64: 720 gives 656 and 600 gives 536. Width
  // follows the requested 5:4 shape in the first case (656 * 1.25 = 820), but stays at 820 in the
  // second, where the ratio would give 670. A usable size of 0x0 leaves the request as it was.
  const struct {
    int uw, uh, w, h;
  } cases[] = {{1280, 720, 820, 656}, {1024, 600, 820, 536}, {1920, 1080, 1100, 880}, {0, 0, 1100, 880}};
  for (const auto &c : cases) {
    int w = 0, h = 0;
    launcher_window_fit_size(1100, 880, c.uw, c.uh, &w, &h);
    EXPECT_EQ(w, c.w) << c.uw << "x" << c.uh;
    EXPECT_EQ(h, c.h) << c.uw << "x" << c.uh;
  }
}

TEST(LauncherWindow, ColorKeyMakesNearTopLeftColoursTransparent) {
  // Four RGBA pixels in one row: the key colour, an identical one, one whose red is 2 higher, and
  // a distant one.
  unsigned char px[] = {10, 20, 30, 255, 10, 20, 30, 255, 12, 20, 30, 255, 200, 0, 0, 255};
  unsigned char exact[sizeof px];
  // The call edits alpha in place, so the exact-match pass works on a copy and the tolerance pass
  // starts from fresh pixels.
  std::memcpy(exact, px, sizeof px);
  // A negative tolerance behaves as zero: the identical pixel is cleared and the one 2 away is
  // kept.
  launcher_apply_colorkey(exact, 4, 1, -5);
  EXPECT_EQ(exact[3], 0);
  EXPECT_EQ(exact[7], 0);
  EXPECT_EQ(exact[11], 255);
  // The tolerance is inclusive, so a difference of exactly 2 is cleared.
  launcher_apply_colorkey(px, 4, 1, 2);
  EXPECT_EQ(px[11], 0);
  EXPECT_EQ(px[15], 255);
}

TEST(LauncherC, NoWindowReturnsTwoAndLeavesTheSettingsAlone) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  OrlixLauncherCSettings s;
  // A non-zero fill makes it visible if the failed run clears or defaults the settings.
  std::memset(&s, 0x5C, sizeof s);
  OrlixLauncherCSettings before = s;
  char out[16] = "untouched";
  testing::internal::CaptureStderr();
  const int r = orlix_launcher_run_window("T", &s, nullptr, nullptr, nullptr, out, sizeof out);
  const std::string err = testing::internal::GetCapturedStderr();
  // Dropped before the checks so that later tests don't inherit the dummy driver.
  unsetenv("SDL_VIDEODRIVER");
  EXPECT_EQ(r, 2);
  EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_NE(err.find("[launcher] SDL_CreateWindow failed: "), std::string::npos) << err;
  char buf[8];
  EXPECT_EQ(orlix_launcher_relaunch_exe(buf, sizeof buf), 0);
}

TEST(LauncherScript, CommandsAreSplitAndCountedUpToSixtyFour) {
  // Empty pieces between semicolons don't count, which leaves three commands.
  setenv("LNG_SCRIPT", ";;  view:settings;;wait:3 ;quit", 1);
  testing::internal::CaptureStderr();
  launcher_debug_init();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[dbg] script: 3 commands\n");
  EXPECT_TRUE(launcher_debug_active());
  std::string many;
  // Six commands more than the script holds; the excess is dropped rather than rejecting the
  // script.
  for (int i = 0; i < 70; ++i) many += "wait:0;";
  setenv("LNG_SCRIPT", many.c_str(), 1);
  testing::internal::CaptureStderr();
  launcher_debug_init();
  // The text is discarded, but the capture must be ended, since gtest allows one stderr capture at
  // a time.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(launcher_debug_command_count(), 64);
  unsetenv("LNG_SCRIPT");
  // Each init rereads the variable and replaces the previous script, so this one also leaves the
  // driver inactive for later tests.
  launcher_debug_init();
  EXPECT_FALSE(launcher_debug_active());
}

TEST(LauncherPorts, EndpointTextsAndProbes) {
  EXPECT_EQ(launcher_endpoint_port("[::1]:7000"), 7000);
  // A missing port, port 0 and a null text all fall back to 7777.
  EXPECT_EQ(launcher_endpoint_port("example.org"), 7777);
  EXPECT_EQ(launcher_endpoint_port("host:0"), 7777);
  EXPECT_EQ(launcher_endpoint_port(nullptr), 7777);
  // With no host before the colon, setting the port fills in 0.0.0.0.
  char buf[64] = ":1234";
  EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 9000), 0);
  EXPECT_STREQ(buf, "0.0.0.0:9000");
  std::strcpy(buf, "10.0.0.2");
  EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 9000), 0);
  EXPECT_STREQ(buf, "10.0.0.2:9000");
  // Fails because three bytes can't hold the result; the next call fails because 70000 is above
  // the highest port, 65535.
  EXPECT_EQ(launcher_endpoint_set_port(buf, 3, 9000), -1);
  EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, 70000), -1);
  EXPECT_FALSE(launcher_udp_port_available(0));
  // An out-of-range start falls back to 7777, and the result must lie among the 32 ports from
  // there, so the machine needs one of them free.
  const int p = launcher_udp_find_free_port(70000, 0);
  EXPECT_GE(p, 7777);
  EXPECT_LT(p, 7777 + 32);
  EXPECT_STREQ(launcher_i18n_language(), "en");
  EXPECT_STREQ(launcher_i18n_text("Play"), "Play");
  EXPECT_STREQ(launcher_i18n_text(nullptr), "");
}

namespace {

struct WindowSizesSeen {
  std::vector<std::string> offered;
  std::string note, oversize_label, oversize_note;
};
// Global because the hook is a plain function pointer with no argument for the test's own data.
WindowSizesSeen g_sizes_seen;

// What the settings page offers for the game's window, read from the model the launcher window
// built for the display it opened on.
int look_at_window_sizes(LauncherPlatformWindow *, LauncherModel *m, const LauncherTheme *) {
  WindowSizesSeen &s = g_sizes_seen;
  m->settings.view_mode = 0;
  m->settings.window_size = 960;
  // Cycling wraps round, so returning to 960 ends the list; the bound of 8 stops the loop if it
  // never does.
  for (int i = 0; i < 8; ++i) {
    s.offered.push_back(launcher_model_window_size_label(m));
    launcher_model_cycle_window_size(m);
    if (m->settings.window_size == 960) break;
  }
  const char *note = launcher_model_window_size_note(m);
  s.note = note ? note : "";
  // A size kept in settings.toml that the display cannot show.
  m->settings.window_size = 1920;
  s.oversize_label = launcher_model_window_size_label(m);
  note = launcher_model_window_size_note(m);
  s.oversize_note = note ? note : "";
  return 2;
}

}  // namespace

// The launcher offers only the game window sizes that fit the display it opens on, says why the
// larger ones are missing, and shows the size a too-large one from the file really opens at.
TEST(LauncherWindow, OffersOnlyTheGameWindowSizesThatFitTheDisplay) {
  // The \xc3\x97 bytes are the UTF-8 multiplication sign, and the space after them also ends the
  // hex escape before the digits. Sizes are 4:3, so height is the limit: 1280 needs 960 lines and
  // is not offered on 800. There 1920 shrinks to 800 * 4 / 3 = 1066 wide, then 1066 * 3 / 4 = 799
  // high, both rounded down.
  const struct {
    const char *screen;
    std::vector<std::string> offered;
    const char *note, *oversize_label, *oversize_note;
  } cases[] = {
      {"1280x800x24", {"960 \xc3\x97 720"}, "Larger sizes do not fit this display (1280 \xc3\x97 800).",
       "1066 \xc3\x97 799", "1920 \xc3\x97 1440 does not fit this display (1280 \xc3\x97 800): the window opens at 1066 \xc3\x97 799."},
      {"1920x1080x24", {"960 \xc3\x97 720", "1280 \xc3\x97 960"}, "Larger sizes do not fit this display (1920 \xc3\x97 1080).",
       "1440 \xc3\x97 1080", "1920 \xc3\x97 1440 does not fit this display (1920 \xc3\x97 1080): the window opens at 1440 \xc3\x97 1080."},
  };
  auto *const saved_hook = launcher_ui_run_hook;
  for (const auto &c : cases) {
    // SDL must be shut down first so that the run initialises it again on this case's display.
    SDL_Quit();
    const XvfbScreenScope display(c.screen);
    // Skipping leaves the test at once, which is why it comes before the hook is replaced.
    if (!display.why().empty()) GTEST_SKIP() << display.why();
    unsetenv("LNG_FORCE_USABLE_BOUNDS");
    // Cleared for each display, so if the hook never runs the comparisons fail instead of passing
    // on the previous case's results.
    g_sizes_seen = WindowSizesSeen{};
    launcher_ui_run_hook = look_at_window_sizes;
    OrlixLauncherCSettings s{};
    OrlixLauncherCConfig cfg{};
    cfg.system_name = "PLAYSTATION";
    cfg.system_id = "psx";
    cfg.media_noun = "Disc";
    cfg.offers_window_size = 1;
    char out[16] = "";
    orlix_launcher_run_window("sizes", &s, &cfg, nullptr, nullptr, out, sizeof out);
    launcher_ui_run_hook = saved_hook;
    // Closes SDL while the virtual display is still in scope, as that ends with the loop body.
    SDL_Quit();
    EXPECT_EQ(g_sizes_seen.offered, c.offered) << c.screen;
    EXPECT_EQ(g_sizes_seen.note, c.note) << c.screen;
    EXPECT_EQ(g_sizes_seen.oversize_label, c.oversize_label) << c.screen;
    EXPECT_EQ(g_sizes_seen.oversize_note, c.oversize_note) << c.screen;
  }
}
