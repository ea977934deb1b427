// What the player meets around the game in the program's own window, on every renderer, read from
// the X server: the in-game menu's window scale never leaves part of the window off the display,
// and a save-state slot of another game is refused with a message that says why in words and is
// shown whole, on more lines where the window is too narrow for one.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_test_support.h"
#include "guest/guest_files.h"
#include "host/present/osd.h"
#include "host/present/window_program.h"
#include "host/xvfb_support.h"
#include "scoped_env.h"
#include "x_window_grab.h"

using namespace window_program;

namespace {

constexpr const char *kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
const char *const kRenderers[] = {"software", "opengl", "vulkan"};
// A 4:3 game window of 1280 x 960, as the settings ask for it.
const char *const kSettings = "[video]\nwindow_width = 1280\n";

// The X server of the display the test runs on, for reading windows.
struct XConnection {
  Display *dpy = XOpenDisplay(nullptr);
  ~XConnection() {
    if (dpy) XCloseDisplay(dpy);
  }
};

std::string place_text(const XWindowPlace &p) {
  return std::to_string(p.w) + "x" + std::to_string(p.h) + " at (" + std::to_string(p.x) + "," +
         std::to_string(p.y) + ") on a " + std::to_string(p.screen_w) + "x" + std::to_string(p.screen_h) + " screen";
}

class WindowFitProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    PSX_REQUIRE_GUEST_PROGRAMS();
    if (!fs::exists(test_product()))
      GTEST_SKIP() << "test product not built (run through ctest, which sets PSX_BINARY_DIR)";
    if (access(kLavapipe, R_OK) != 0) GTEST_SKIP() << "lavapipe (mesa-vulkan-drivers) is not installed";
    // A display of the player's size, of this test alone.
    display_ = std::make_unique<XvfbScreenScope>("1920x1080x24");
    if (!display_->why().empty()) GTEST_SKIP() << display_->why();
    if (!have_xdotool()) GTEST_SKIP() << "xdotool is not installed (tools/install_deps.sh installs it)";
    x_ = std::make_unique<XConnection>();
    ASSERT_NE(x_->dpy, nullptr) << "cannot open the test's X display";
  }
  void TearDown() override {
    x_.reset();
    display_.reset();
  }
  bool place_of(const std::string &id, XWindowPlace *p) {
    return x_window_place(x_->dpy, Window(std::stoul(id)), p);
  }
  bool pixels_of(const std::string &id, XWindowPixels *g) {
    return x_read_window(x_->dpy, Window(std::stoul(id)), g);
  }

  std::unique_ptr<XvfbScreenScope> display_;
  std::unique_ptr<XConnection> x_;
  ScopedEnv icd_{"VK_ICD_FILENAMES", kLavapipe};
};

}  // namespace

// On a 1920 x 1080 display the game window opens at 1280 x 960, centred. The in-game menu's
// Window scale one step up asks for 1920 x 1440, which this display cannot show: the window
// becomes 1440 x 1080, the largest that fits, and lies whole on the display, not below its edge.
TEST_F(WindowFitProcess, WindowScaleChangedInTheMenuKeepsTheWholeWindowOnTheDisplay) {
  for (const char *renderer : kRenderers) {
    SCOPED_TRACE(renderer);
    // Keys typed before the menu has opened go to the game: a run whose window never changes size
    // is started again, at most three times.
    for (int attempt = 1;; ++attempt) {
      const std::string title = unique_title("window-scale");
      const int port = dbg_test_free_port();
      Program p(test_product(),
                {"--no-launcher", "--bios", psx_guest_path("demo.rom"), "--renderer", renderer, "--window-title", title,
                 "--debug-port", std::to_string(port)},
                {{"settings.toml", kSettings}});
      const std::string id = wait_for_window(p, title, 120000);
      ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
      XWindowPlace place;
      ASSERT_TRUE(wait_until([&] { return place_of(id, &place) && place.w == 1280 && place.h == 960; }, 60000))
          << "the window opened as " << place_text(place) << "\n" << p.both();
      ASSERT_EQ(focus_window(id), "") << "the window never took the keyboard focus";
      // The game runs and its frames take keys.
      ASSERT_TRUE(wait_for_frames(p, port, 30)) << p.both();
      // F1 opens the menu on its sections; Display is the first, its second row the window scale.
      type_keys({"F1", "Return", "Down", "Right"});
      if (!wait_until([&] { return place_of(id, &place) && place.w == 1440; }, 20000)) {
        p.terminate();
        if (attempt < 3) continue;
        FAIL() << "the window scale never changed the window: " << place_text(place) << "\n" << p.both();
      }
      EXPECT_EQ(place.h, 1080) << place_text(place);
      // The window's place follows its size at once or a moment later.
      const bool inside = wait_until(
          [&] {
            return place_of(id, &place) && place.x >= 0 && place.y >= 0 && place.x + place.w <= place.screen_w &&
                   place.y + place.h <= place.screen_h;
          },
          10000);
      EXPECT_TRUE(inside) << "the window is " << place_text(place) << ": part of it is off the display";
      // The stop finishes the frame in flight (on a loaded machine a software-rasterised frame of
      // this size and a round trip to the X server take seconds), however long that takes.
      EXPECT_EQ(p.terminate(), 0) << p.both();
      break;
    }
  }
}

namespace {

// Whether the window shows the message's picture whole at scale k: in from its top left corner by
// 8 scaled pixels, inside the window, each window pixel as light or dark as the message's pixel it
// shows (a renderer may smooth the picture as it scales it).
bool shows_whole_at(const XWindowPixels &g, const OsdPicture &pic, int k, std::string *why) {
  const int m = 8 * k, pw = pic.width, ph = pic.height;
  if (m + pw * k > g.w || m + ph * k > g.h) {
    *why = "the message's picture (" + std::to_string(pw * k) + "x" + std::to_string(ph * k) +
           " window pixels) does not fit in the " + std::to_string(g.w) + "x" + std::to_string(g.h) + " window";
    return false;
  }
  int wrong = 0;
  for (int y = m; y < m + ph * k; ++y)
    for (int x = m; x < m + pw * k; ++x) {
      const uint32_t want = pic.argb[size_t((y - m) / k) * size_t(pw) + size_t((x - m) / k)];
      const bool want_ink = (want & 0xFF) > 0x80;
      const uint8_t *got = g.at(x, y);
      if ((got[0] + got[1] + got[2] > 3 * 0x80) != want_ink) ++wrong;
    }
  const int total = pw * k * ph * k;
  *why = std::to_string(wrong) + " of " + std::to_string(total) + " window pixels differ from the message's picture";
  return wrong * 50 < total;
}

// At the window's whole-number scale, as the presenters draw it, or at its own size, where a
// presenter draws its overlays unscaled.
bool shows_whole(const XWindowPixels &g, const OsdPicture &pic, std::string *why) {
  const int k = g.h < 480 ? 1 : std::min(g.h / 480, 8);
  if (shows_whole_at(g, pic, k, why)) return true;
  std::string at_one;
  if (k > 1 && shows_whole_at(g, pic, 1, &at_one)) return true;
  return false;
}

}  // namespace

// Slot 6 made by another game's product (another boot ROM, no game.toml for either, so the slot
// file has the same name) is refused on load. The player reads why in words, not checksums, on
// every renderer, and the whole message is in the window, on more lines where one would be wider.
TEST_F(WindowFitProcess, AnotherGamesSlotIsRefusedWithTheReasonInWordsShownWhole) {
  TempDir states;
  {
    const int port = dbg_test_free_port();
    Program other(test_product(), {"--headless", "--bios", psx_guest_path("draw_show.rom"), "--memcard-dir",
                                   states.path().string(), "--debug-port", std::to_string(port)});
    ASSERT_TRUE(wait_for_frames(other, port, 30)) << other.both();
    ASSERT_NE(dbg_test_exchange_raw(port, "{\"cmd\":\"savestate\",\"id\":1,\"op\":\"save\",\"slot\":5}\n")
                  .find("\"ok\":true"),
              std::string::npos)
        << other.both();
    ASSERT_TRUE(wait_until(
        [&] {
          return dbg_test_exchange_raw(port, "{\"cmd\":\"savestate_status\",\"id\":2}\n")
                     .find("\"pending\":0,\"last_ok\":1,\"last_op\":\"save\"") != std::string::npos;
        },
        60000))
        << other.both();
    EXPECT_EQ(other.terminate(), 0) << other.both();
  }
  const std::string text = "Load failed slot 6: load rejected: state apply failed (saved with another BIOS or game)";
  for (const char *renderer : kRenderers) {
    SCOPED_TRACE(renderer);
    const std::string title = unique_title("other-slot");
    const int port = dbg_test_free_port();
    Program p(test_product(),
              {"--no-launcher", "--bios", psx_guest_path("demo.rom"), "--renderer", renderer, "--window-title", title,
               "--memcard-dir", states.path().string(), "--debug-port", std::to_string(port)},
              {{"settings.toml", kSettings}});
    const std::string id = wait_for_window(p, title, 120000);
    ASSERT_FALSE(id.empty()) << "no window titled " << title << "\n" << p.both();
    ASSERT_TRUE(wait_for_frames(p, port, 10)) << p.both();
    XWindowPlace place;
    ASSERT_TRUE(place_of(id, &place));
    // The message as the program lays it out for this window.
    const OsdPicture pic = osd_picture_of(text, place.w, place.h);
    ASSERT_FALSE(pic.argb.empty());
    // The message shows for two seconds: a run whose frames are too slow to catch it asks again.
    bool shown = false;
    std::string why = "no picture of the window";
    XWindowPixels last;
    for (int attempt = 0; attempt < 5 && !shown && p.running(); ++attempt) {
      const std::string reply =
          dbg_test_exchange_raw(port, "{\"cmd\":\"savestate\",\"id\":3,\"op\":\"load\",\"slot\":5}\n");
      ASSERT_NE(reply.find("\"ok\":true"), std::string::npos) << reply << "\n" << p.both();
      const auto asked = std::chrono::steady_clock::now();
      while (!shown && std::chrono::steady_clock::now() - asked < std::chrono::seconds(10)) {
        if (pixels_of(id, &last)) shown = shows_whole(last, pic, &why);
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    }
    if (!shown && !last.rgb.empty()) {
      // The last picture of the window, for a look at what the player saw instead.
      const fs::path seen = fs::temp_directory_path() / ("window-fit-" + std::to_string(getpid()) + "-" + renderer + ".ppm");
      if (FILE *f = std::fopen(seen.c_str(), "wb")) {
        std::fprintf(f, "P6\n%d %d\n255\n", last.w, last.h);
        std::fwrite(last.rgb.data(), 1, last.rgb.size(), f);
        std::fclose(f);
        why += " (the window's last picture: " + seen.string() + ")";
      }
    }
    EXPECT_TRUE(shown) << "\"" << text << "\" is not shown whole: " << why << "\n" << p.both();
    EXPECT_NE(dbg_test_exchange_raw(port, "{\"cmd\":\"savestate_status\",\"id\":4}\n")
                  .find("\"last_ok\":0,\"last_op\":\"load\",\"last_slot\":5"),
              std::string::npos)
        << "the load was not refused\n" << p.both();
    EXPECT_EQ(p.terminate(), 0) << p.both();
  }
}
