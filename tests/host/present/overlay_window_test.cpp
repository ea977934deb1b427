// The program in a real window under Xvfb on each renderer (software, OpenGL, Vulkan on lavapipe),
// driven with keys as a player drives it and read back from the X server: the runtime menu (F1),
// the save-state panel (F7) and the rewind strip (F8) are on screen where each renderer places
// them; a still picture shows again once the menu closes, while an unchanged picture in an
// unchanged window is still not presented again; and a full-screen request that leaves the window
// at its size leaves the picture where it was, with the message shown whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "guest/guest_files.h"
#include "host/present/window_program.h"
#include "host/xvfb_support.h"
#include "scoped_env.h"
#include "x_window_grab.h"

using namespace window_program;

namespace {

constexpr const char *kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr int kWinW = 1280, kWinH = 960;
constexpr const char *kSettings = "[video]\nwindow_width = 1280\nantialiasing = false\n";

enum Renderer { SOFTWARE, OPENGL, VULKAN };
const char *const kRendererName[3] = {"software", "opengl", "vulkan"};

using Grab = XWindowPixels;

int ignore_x_error(Display *, XErrorEvent *) { return 0; }

// The window's pixels as the X server holds them, its top `rows` rows only when rows > 0; false
// while the window cannot be read (not mapped yet, or gone). The tests start X servers of their
// own: each read opens the display the test is on now.
bool grab_window(const std::string &id, Grab *g, int rows = 0) {
  Display *dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  XSetErrorHandler(ignore_x_error);
  const bool read = x_read_window(dpy, Window(std::strtoul(id.c_str(), nullptr, 10)), g, rows);
  XCloseDisplay(dpy);
  return read;
}

using Box = XPixelBox;

// The window pixels of one colour (0xRRGGBB, each channel within 2).
Box colour_box(const Grab &g, uint32_t colour) {
  const int want[3] = {int(colour >> 16) & 0xFF, int(colour >> 8) & 0xFF, int(colour) & 0xFF};
  return x_pixel_box(g, [&](const uint8_t *p) {
    return std::abs(p[0] - want[0]) <= 2 && std::abs(p[1] - want[1]) <= 2 && std::abs(p[2] - want[2]) <= 2;
  });
}

// Where an overlay image (iw x ih) lands in a 1280 x 960 window: software and OpenGL scale the
// menus to the window (twice their size here) and lay the rewind strip over the window's width
// from its bottom edge; Vulkan copies each at its own size, the menus centred and the strip centred
// on the bottom edge.
struct Placement {
  int ox, oy, k;
};
Placement place(Renderer r, int iw, int ih, bool strip) {
  if (r == VULKAN) return {(kWinW - iw) / 2, strip ? kWinH - ih : (kWinH - ih) / 2, 1};
  const int k = kWinW / iw;
  return {0, strip ? kWinH - ih * k : 0, k};
}
Box to_window(const Placement &p, const Box &b) {
  return {p.ox + b.x0 * p.k, p.oy + b.y0 * p.k, p.ox + b.x1 * p.k + p.k - 1, p.oy + b.y1 * p.k + p.k - 1};
}
Box to_image(const Placement &p, const Box &b) {
  if (b.empty()) return b;
  return {(b.x0 - p.ox) / p.k, (b.y0 - p.oy) / p.k, (b.x1 - p.ox) / p.k, (b.y1 - p.oy) / p.k};
}

// Reads the window until `done` holds for a picture of it; the last picture read. The bound only
// catches a picture that never comes: a loaded machine may take seconds to present.
template <typename F>
Grab grab_until(Program &p, const std::string &id, F done, bool *held, int timeout_ms = 30000, int rows = 0) {
  Grab g;
  *held = wait_until([&] { return p.running() && grab_window(id, &g, rows) && done(g); }, timeout_ms);
  return g;
}

// Presents the OpenGL renderer has made so far (its present ring's total); -1 without an answer.
long long gl_presents(int port) {
  const std::string reply = dbg_test_exchange_raw(port, "{\"cmd\":\"gl_present_ring\",\"id\":7,\"n\":1}\n");
  const size_t at = reply.find("\"total\":");
  return at == std::string::npos ? -1 : std::atoll(reply.c_str() + at + 8);
}

// Whether the OpenGL renderer comes to a stretch of 60 frames without a present: a still picture
// in an unchanged window is presented once and then skipped. The stretch is looked for a number of
// times, as a message on screen (its time runs out) keeps the presents going meanwhile.
bool gl_skips_a_still_picture(Program &p, int port, std::string *why) {
  for (int round = 0; round < 20; ++round) {
    const long long f0 = program_frame(port), n0 = gl_presents(port);
    if (f0 < 0 || n0 < 0 || !wait_for_frames(p, port, f0 + 60)) {
      *why = "the program stopped answering";
      return false;
    }
    const long long n1 = gl_presents(port);
    if (n1 == n0) return true;
    *why = std::to_string(n1 - n0) + " presents in the last 60 frames";
  }
  return false;
}

bool vulkan_usable() { return access(kLavapipe, R_OK) == 0; }

class OverlayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    PSX_REQUIRE_GUEST_PROGRAMS();
    if (!fs::exists(test_product()))
      GTEST_SKIP() << "test product not built (run through ctest, which sets PSX_BINARY_DIR)";
    // The tests start their own X servers: xdotool is looked for where it is installed.
    if (access("/usr/bin/xdotool", X_OK) != 0)
      GTEST_SKIP() << "xdotool is not installed (tools/install_deps.sh installs it)";
    if (!vulkan_usable()) GTEST_SKIP() << "lavapipe (mesa-vulkan-drivers) is not installed";
  }
};

// One run of the program on a renderer, in the window the tests look at.
struct GameRun {
  ScopedEnv icd{"VK_ICD_FILENAMES", kLavapipe};
  int port = dbg_test_free_port();
  std::string title;
  Program p;
  std::string id;
  GameRun(Renderer r, const char *rom, const char *what)
      : title(unique_title(what)),
        p(test_product(),
          {"--no-launcher", "--bios", psx_guest_path(rom), "--renderer", kRendererName[r], "--window-title", title,
           "--debug-port", std::to_string(port)},
          {{"settings.toml", kSettings}}) {
    id = wait_for_window(p, title, 120000);
  }
};

// Twice the frames a message of 2,000 ms is up for at 60 frames a second.
constexpr long long kMessageFrames = 240;

// Reads the rows a message takes (drawn k window pixels a message pixel, m pixels in) until one
// read shows it, as often as reads can be made while it may show; whether one did. A message not
// seen once the program has presented kMessageFrames frames after `from_frame` has run out unseen,
// however slowly the machine ran those frames; the wall-clock bound only catches a hang.
bool see_message(GameRun &run, const OsdPicture &pic, int k, int m, long long from_frame) {
  const auto start = Clock::now();
  for (int reads = 1; elapsed_ms(start) < 120000 && run.p.running(); ++reads) {
    Grab g;
    if (grab_window(run.id, &g, m + pic.height * k + 8) && shows_osd_at(g.rgb, g.w, g.h, pic, k, m)) return true;
    if (reads % 16 == 0 && from_frame >= 0 && program_frame(run.port) > from_frame + kMessageFrames) return false;
  }
  return false;
}

}  // namespace

// F1, F7 and F8 (rewind on) open the runtime menu, the save-state panel and the rewind strip over
// the running demo; each is read back from the window where the renderer places it, and goes away
// with Escape.
TEST_F(OverlayWindow, MenusAndRewindStripShowWhereEachRendererPlacesThem) {
  XvfbScreenScope screen("1280x960x24");
  if (!screen.why().empty()) GTEST_SKIP() << screen.why();
  ScopedEnv rewind("PSX_REWIND", "1");
  ScopedEnv interval("PSX_REWIND_INTERVAL", "4");
  struct Overlay {
    const char *key, *what;
    uint32_t colour;  // a colour of the overlay that the demo's picture does not have
    int iw, ih;
    bool strip;
    Box in_image;  // the colour's box in the overlay's own pixels; empty: software's decides
  };
  const Overlay overlays[] = {
      // The runtime menu's frame, in its accent colour, around its 488-pixel-wide panel.
      {"F1", "runtime menu", 0x2D7CFF, 640, 480, false, {76, 12, 563, 467}},
      // The save-state panel's header and footer bands run from edge to edge.
      {"F7", "save-state panel", 0x171B25, 640, 480, false, {0, 0, 639, 479}},
      // The rewind strip's title and the frame of its selected thumbnail.
      {"F8", "rewind strip", 0xFFD24D, 640, 176, true, Box{}},
  };
  // The selected thumbnail's frame ends at this column and row of the strip: the strip is all in
  // once they are there. The strip slides in over 180 ms of the program's clock, a step at each
  // present; a loaded machine presents seldom, so that two reads in a row can agree while it is
  // still a few rows low (the strip 2 rows lower on one renderer than on another, read that way).
  constexpr int kStripFrameRight = 382, kStripFrameBottom = 112;
  Box strip_reference;
  for (Renderer r : {SOFTWARE, OPENGL, VULKAN}) {
    SCOPED_TRACE(kRendererName[r]);
    GameRun run(r, "demo.rom", "overlays");
    ASSERT_FALSE(run.id.empty()) << "no window titled " << run.title << "\n" << run.p.both();
    ASSERT_TRUE(debug_server_up(run.p, run.port)) << run.p.both();
    // Rewind points to browse: one every 4 frames.
    ASSERT_TRUE(wait_for_frames(run.p, run.port, 60)) << run.p.both();
    ASSERT_EQ(focus_window(run.id), "") << "the window never took the keyboard focus";
    for (const Overlay &o : overlays) {
      SCOPED_TRACE(o.what);
      type_keys({o.key});
      bool shown = false;
      Box last, box;
      const Placement at = place(r, o.iw, o.ih, o.strip);
      // Shown and still; the strip, all in.
      const Grab g = grab_until(
          run.p, run.id,
          [&](const Grab &grab) {
            box = colour_box(grab, o.colour);
            const bool still = !box.empty() && x_boxes_near(box, last, 0);
            last = box;
            if (!o.strip) return still;
            const Box mine = to_image(at, box);
            return !box.empty() && mine.x1 == kStripFrameRight && mine.y1 == kStripFrameBottom;
          },
          &shown);
      EXPECT_TRUE(shown) << "the " << o.what << (o.strip ? " never showed all in" : " never showed")
                         << ": its colour covers " << x_box_text(box) << "\n"
                         << run.p.both();
      EXPECT_EQ(g.w, kWinW);
      EXPECT_EQ(g.h, kWinH);
      if (shown) {
        if (!o.in_image.empty()) {
          EXPECT_TRUE(x_boxes_near(box, to_window(at, o.in_image), 2))
              << "the " << o.what << " covers " << x_box_text(box) << " instead of "
              << x_box_text(to_window(at, o.in_image));
        } else {
          const Box mine = to_image(at, box);
          if (r == SOFTWARE) strip_reference = mine;
          EXPECT_TRUE(x_boxes_near(mine, strip_reference, 1))
              << "the " << o.what << " covers " << x_box_text(box) << ": " << x_box_text(mine)
              << " of the strip, software shows " << x_box_text(strip_reference);
        }
      }
      type_keys({"Escape"});
      bool gone = false;
      grab_until(run.p, run.id, [&](const Grab &grab) { return colour_box(grab, o.colour).empty(); }, &gone);
      ASSERT_TRUE(gone) << "the " << o.what << " stayed after Escape\n" << run.p.both();
    }
    EXPECT_EQ(run.p.terminate(), 0) << run.p.both();
  }
}

// A still picture (drawn once, then only shown): the runtime menu opened over it and closed again
// leaves the picture as it was, on every renderer. OpenGL skips presenting the unchanged picture
// in the unchanged window before the menu and again after it.
TEST_F(OverlayWindow, StillPictureShowsAgainOnceTheMenuCloses) {
  XvfbScreenScope screen("1280x960x24");
  if (!screen.why().empty()) GTEST_SKIP() << screen.why();
  for (Renderer r : {SOFTWARE, OPENGL, VULKAN}) {
    SCOPED_TRACE(kRendererName[r]);
    GameRun run(r, "draw_show.rom", "still");
    ASSERT_FALSE(run.id.empty()) << "no window titled " << run.title << "\n" << run.p.both();
    ASSERT_TRUE(debug_server_up(run.p, run.port)) << run.p.both();
    ASSERT_TRUE(wait_for_frames(run.p, run.port, 30)) << run.p.both();
    std::string why;
    if (r == OPENGL) {
      ASSERT_TRUE(gl_skips_a_still_picture(run.p, run.port, &why)) << "before the menu: " << why;
    }
    // The picture, once two reads agree.
    bool still = false;
    Grab last;
    const Grab before = grab_until(
        run.p, run.id,
        [&](const Grab &g) {
          const bool same = g.rgb == last.rgb && !x_picture_box(g).empty();
          last = g;
          return same;
        },
        &still);
    ASSERT_TRUE(still) << "the still picture never settled\n" << run.p.both();
    ASSERT_EQ(focus_window(run.id), "") << "the window never took the keyboard focus";
    type_keys({"F1"});
    bool shown = false;
    grab_until(run.p, run.id, [](const Grab &g) { return !colour_box(g, 0x2D7CFF).empty(); }, &shown);
    ASSERT_TRUE(shown) << "the runtime menu never showed\n" << run.p.both();
    type_keys({"Escape"});
    // The menu's closing message comes and goes; then the window is the picture again.
    bool back = false;
    int off = 0;
    grab_until(
        run.p, run.id,
        [&](const Grab &g) {
          off = 0;
          for (size_t i = 0; i < g.rgb.size() && g.rgb.size() == before.rgb.size(); ++i)
            if (std::abs(int(g.rgb[i]) - int(before.rgb[i])) > 8) ++off;
          return g.rgb.size() == before.rgb.size() && off == 0;
        },
        &back);
    EXPECT_TRUE(back) << "the window never showed the picture again after the menu closed (" << off
                      << " channel values still differ)\n"
                      << run.p.both();
    if (r == OPENGL) {
      EXPECT_TRUE(gl_skips_a_still_picture(run.p, run.port, &why)) << "after the menu: " << why;
    }
    EXPECT_EQ(run.p.terminate(), 0) << run.p.both();
  }
}

// Full screen asked for and left again, with Ctrl+F, with Alt+Return and with the menu's Display
// item, on a screen without a window manager: the window keeps its size, and every renderer keeps
// the picture laid out for it and shows "Fullscreen" and "Windowed" whole. One run a screen size
// and renderer, each a test of its own: on a busy machine the six take minutes together.
struct FullScreenCase {
  const char *name, *screen;
  Renderer renderer;
};

void PrintTo(const FullScreenCase &c, std::ostream *os) { *os << c.screen << " " << kRendererName[c.renderer]; }

class OverlayWindowFullScreen : public OverlayWindow, public ::testing::WithParamInterface<FullScreenCase> {};

TEST_P(OverlayWindowFullScreen, FullScreenInAWindowThatKeepsItsSizeKeepsThePicture) {
  struct Request {
    const char *what;
    std::vector<const char *> keys;
    const char *message;  // null: the menu says only that it closed
  };
  // F1 opens the menu on its sections, Display first; Return enters it, its first row is the
  // full-screen choice (windowed, full screen, exclusive), Escape twice closes the menu.
  const Request requests[] = {
      {"Ctrl+F on", {"ctrl+f"}, "Fullscreen"},
      {"Ctrl+F off", {"ctrl+f"}, "Windowed"},
      {"Alt+Return on", {"alt+Return"}, "Fullscreen"},
      {"Alt+Return off", {"alt+Return"}, "Windowed"},
      {"menu full screen", {"F1", "Return", "Right", "Escape", "Escape"}, nullptr},
      {"menu windowed", {"F1", "Return", "Left", "Escape", "Escape"}, nullptr},
  };
  const Renderer r = GetParam().renderer;
  XvfbScreenScope screen(GetParam().screen);
  if (!screen.why().empty()) GTEST_SKIP() << screen.why();
  GameRun run(r, "demo.rom", "fullscreen");
  ASSERT_FALSE(run.id.empty()) << "no window titled " << run.title << "\n" << run.p.both();
  ASSERT_TRUE(debug_server_up(run.p, run.port)) << run.p.both();
  ASSERT_TRUE(wait_for_frames(run.p, run.port, 30)) << run.p.both();
  // The 4:3 picture fills the 4:3 window.
  const Box whole{0, 0, kWinW - 1, kWinH - 1};
  bool placed = false;
  Grab g = grab_until(
      run.p, run.id, [&](const Grab &grab) { return x_boxes_near(x_picture_box(grab), whole, 1); }, &placed);
  ASSERT_TRUE(placed) << "before full screen the picture covers " << x_box_text(x_picture_box(g)) << "\n"
                      << run.p.both();
  ASSERT_EQ(focus_window(run.id), "") << "the window never took the keyboard focus";
  for (const Request &q : requests) {
    SCOPED_TRACE(q.what);
    const long long asked = program_frame(run.port);
    type_keys(q.keys);
    if (q.message) {
      const OsdPicture pic = osd_picture_of(q.message, kWinW, kWinH);
      ASSERT_FALSE(pic.argb.empty());
      // Software and OpenGL draw the message at twice its size 16 pixels in, Vulkan at its size 8
      // pixels in; whole, it ends inside the window.
      const int k = r == VULKAN ? 1 : 2, m = 8 * k;
      ASSERT_LE(m + pic.width * k, kWinW);
      EXPECT_TRUE(see_message(run, pic, k, m, asked)) << "\"" << q.message << "\" was not shown whole\n"
                                                      << run.p.both();
    }
    // The request has been acted on, and the window has settled, a second of frames later.
    ASSERT_TRUE(wait_for_frames(run.p, run.port, asked + 60)) << run.p.both();
    g = grab_until(
        run.p, run.id, [&](const Grab &grab) { return x_boxes_near(x_picture_box(grab), whole, 1); }, &placed);
    EXPECT_EQ(g.w, kWinW) << "the window changed its size";
    EXPECT_EQ(g.h, kWinH) << "the window changed its size";
    EXPECT_TRUE(placed) << "the picture covers " << x_box_text(x_picture_box(g)) << " instead of "
                        << x_box_text(whole) << "\n"
                        << run.p.both();
  }
  EXPECT_EQ(run.p.terminate(), 0) << run.p.both();
}

INSTANTIATE_TEST_SUITE_P(ScreensAndRenderers, OverlayWindowFullScreen,
                         ::testing::Values(FullScreenCase{"WideSoftware", "1920x1080x24", SOFTWARE},
                                           FullScreenCase{"WideOpenGL", "1920x1080x24", OPENGL},
                                           FullScreenCase{"WideVulkan", "1920x1080x24", VULKAN},
                                           FullScreenCase{"TallSoftware", "1280x1024x24", SOFTWARE},
                                           FullScreenCase{"TallOpenGL", "1280x1024x24", OPENGL},
                                           FullScreenCase{"TallVulkan", "1280x1024x24", VULKAN}),
                         [](const ::testing::TestParamInfo<FullScreenCase> &info) { return info.param.name; });

namespace {

// Types keys, the last of which sets the message, and watches the rows the message takes until
// it has been shown and gone again (the in-process test of the panel's messages holds the
// program's clock and times it).
MessageSighting watch_message(GameRun &run, Renderer r, const std::vector<const char *> &keys, const std::string &text) {
  const OsdPicture pic = osd_picture_of(text, kWinW, kWinH);
  // Software and OpenGL draw it at twice its size 16 pixels in, Vulkan at its size 8 pixels in.
  const int k = r == VULKAN ? 1 : 2, m = 8 * k;
  type_keys(std::vector<const char *>(keys.begin(), keys.end() - 1));
  std::string ignored;
  run_tool({"xdotool", "key", keys.back()}, &ignored);
  return watch_message_come_and_go(run.p, run.port, kMessageFrames, [&](bool *shown) {
    Grab g;
    if (!grab_window(run.id, &g, m + pic.height * k + 8)) return false;
    *shown = shows_osd_at(g.rgb, g.w, g.h, pic, k, m);
    return true;
  });
}

}  // namespace

// A message the save-state panel sets ("Saved slot 7" after Shift+Return, "Load failed slot 7: …"
// after Return on a slot that holds no state) is on screen once the panel has closed, its text
// right, and then goes, on every renderer: over the game's picture, and over a display the game
// never turned on, where the window had shown nothing since its black frame but the panel, and
// kept showing the closed panel. Its 2,000 ms are timed in-process on a clock the test holds
// (SavestateMenu.AMessageFromThePanelShowsForItsWholeTimeAfterThePanelCloses). One run a game and
// renderer, each a test of its own.
struct PanelMessageCase {
  const char *name, *rom, *what;
  Renderer renderer;
};

void PrintTo(const PanelMessageCase &c, std::ostream *os) { *os << c.what << ", " << kRendererName[c.renderer]; }

class OverlayWindowPanelMessage : public OverlayWindow, public ::testing::WithParamInterface<PanelMessageCase> {};

TEST_P(OverlayWindowPanelMessage, MessageSetFromTheSaveStatePanelStaysItsTimeAfterThePanelCloses) {
  // A message is up for 2,000 ms of the program's clock: a machine too busy to present a frame in
  // that time never shows it, and the step is asked for again.
  constexpr int kMessageAttempts = 3;
  XvfbScreenScope screen("1280x960x24");
  if (!screen.why().empty()) GTEST_SKIP() << screen.why();
  const Renderer r = GetParam().renderer;
  const std::string load_failed = "Load failed slot 7: load rejected: invalid guest PC or stack";
  GameRun run(r, GetParam().rom, "panelmsg");
  ASSERT_FALSE(run.id.empty()) << "no window titled " << run.title << "\n" << run.p.both();
  ASSERT_TRUE(debug_server_up(run.p, run.port)) << run.p.both();
  ASSERT_TRUE(wait_for_frames(run.p, run.port, 30)) << run.p.both();
  ASSERT_EQ(focus_window(run.id), "") << "the window never took the keyboard focus";
  struct Step {
    std::vector<const char *> keys;
    std::string message;
  };
  const Step steps[] = {{{"F7", "7", "shift+Return"}, "Saved slot 7"}, {{"F7", "7", "Return"}, load_failed}};
  for (const Step &step : steps) {
    SCOPED_TRACE(step.message);
    if (&step != &steps[0]) {
      // The slot the first step saved is made into something that is no state.
      int spoiled = 0;
      for (const auto &e : fs::recursive_directory_iterator(run.p / "."))
        if (e.path().filename().string().find("slot06.pst") != std::string::npos) {
          startup_test::write_file(e.path(), "not a state");
          ++spoiled;
        }
      ASSERT_EQ(spoiled, 1) << "slot 7 was not saved\n" << run.p.both();
    }
    MessageSighting s;
    std::string attempts;
    for (int attempt = 0; attempt < kMessageAttempts && !s.shown && run.p.running(); ++attempt) {
      s = watch_message(run, r, step.keys, step.message);
      attempts += "attempt " + std::to_string(attempt + 1) + ": " + s.trace + "\n";
    }
    EXPECT_TRUE(s.shown) << "\"" << step.message << "\" never showed\n" << attempts << run.p.both();
    EXPECT_TRUE(!s.shown || s.gone) << "\"" << step.message << "\" stayed on screen\n" << attempts << run.p.both();
  }
  EXPECT_EQ(run.p.terminate(), 0) << run.p.both();
}

INSTANTIATE_TEST_SUITE_P(
    GamesAndRenderers, OverlayWindowPanelMessage,
    ::testing::Values(PanelMessageCase{"PictureSoftware", "demo.rom", "over a running picture", SOFTWARE},
                      PanelMessageCase{"PictureOpenGL", "demo.rom", "over a running picture", OPENGL},
                      PanelMessageCase{"PictureVulkan", "demo.rom", "over a running picture", VULKAN},
                      PanelMessageCase{"DisplayOffSoftware", "sound_ramp.rom", "over a display that is off", SOFTWARE},
                      PanelMessageCase{"DisplayOffOpenGL", "sound_ramp.rom", "over a display that is off", OPENGL},
                      PanelMessageCase{"DisplayOffVulkan", "sound_ramp.rom", "over a display that is off", VULKAN}),
    [](const ::testing::TestParamInfo<PanelMessageCase> &info) { return info.param.name; });
