// Where the picture lands in the window: the demo ROM runs on the whole machine with the host
// frame presenting through the software, OpenGL and Vulkan renderers, at internal scales 1 and 4,
// each in a fresh process with a private 1280 x 960 X server; the window is read back from the
// server. The player's square and the stripes' edges land on the same window pixels (within
// one) as the console picture scaled by four puts them, and the card renderers' windows agree
// with each other and with software's to within 8 per channel in every pixel. In windows resized
// while the game runs, and in a squashed 16:9 window, every renderer puts the picture and the
// square where software does; with the linear filter every renderer smooths the square's edge.
// A display area running past VRAM's corner wraps to its other edges on every renderer.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/renderer_ops.h"
#include "guest/guest_machine.h"
#include "guest/programs/demo.h"
#include "guest/programs/display_wrap.h"
#include "host/frame/frame_events.h"
#include "host/frame/host_frame.h"
#include "host/frame/host_globals.h"
#include "host/frame/savestate_hooks.h"
#include "host/present/osd.h"
#include "host/present/present.h"
#include "host/present/window_setup.h"
#include "host/host_test_support.h"
#include "host/xvfb_support.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_internal.h"
#include "x_window_grab.h"

extern char **environ;

namespace {

constexpr int kWinW = 1280, kWinH = 960;  // the 320 x 240 display, four window pixels a pixel
constexpr int kFrames = 30;
constexpr const char *kLavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
const char *const kRendererName[3] = {"software", "opengl", "vulkan"};

using Grab = XWindowPixels;

// The window's pixels as the X server holds them.
bool read_window(SDL_Window *win, Grab *g) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  return x_read_window(info.info.x11.display, info.info.x11.window, g);
}

bool write_ppm(const std::string &path, const Grab &g) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", g.w, g.h);
  const bool ok = std::fwrite(g.rgb.data(), 1, g.rgb.size(), f) == g.rgb.size();
  return std::fclose(f) == 0 && ok;
}

bool read_ppm(const std::string &path, Grab *g) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int maxval = 0;
  bool ok = std::fscanf(f, "P6 %d %d %d", &g->w, &g->h, &maxval) == 3 && maxval == 255 && g->w > 0 && g->h > 0 &&
            std::fgetc(f) == '\n';
  if (ok) {
    g->rgb.resize(size_t(g->w) * g->h * 3);
    ok = std::fread(g->rgb.data(), 1, g->rgb.size(), f) == g->rgb.size();
  }
  std::fclose(f);
  return ok;
}

void present_each_frame(int) { sdl_vblank_present(); }

// Calls change on the window, then pumps SDL's events until the server reports the window in the
// given map state; false when it never does.
bool wait_map_state(SDL_Window *win, void (*change)(SDL_Window *), int state) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  change(win);
  for (int i = 0; i < 2000; ++i) {
    SDL_PumpEvents();
    XSync(info.info.x11.display, False);
    XWindowAttributes a{};
    if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &a) && a.map_state == state) {
      SDL_PumpEvents();
      return true;
    }
    SDL_Delay(5);
  }
  return false;
}

class WindowGrabChild : public guest_machine::Machine {};

}  // namespace

// One renderer at one scale; runs only inside the fresh process a RendererWindowGrab test starts,
// so that it owns its X server and its graphics driver from the start.
TEST_F(WindowGrabChild, Body) {
  const char *job = std::getenv("PSX_WINDOW_GRAB_JOB");
  if (!job) GTEST_SKIP() << "runs inside the RendererWindowGrab tests";
  PSX_REQUIRE_GUEST_PROGRAMS();
  int renderer = -1, scale = 0, screen_w = kWinW, screen_h = kWinH, resize_w = 0, resize_h = 0, aa = 0, wide = 0;
  int fit_screen = 0, remap = 0, frames_after = kFrames;
  char out[1024] = {}, rom[64] = "demo.rom";
  ASSERT_GE(std::sscanf(job, "%d %d %1023s %d %d %d %d %d %d %63s %d %d %d", &renderer, &scale, out, &screen_w,
                        &screen_h, &resize_w, &resize_h, &aa, &wide, rom, &fit_screen, &remap, &frames_after),
            3)
      << job;
  unsetenv("DISPLAY");
  const std::string screen = std::to_string(screen_w) + "x" + std::to_string(screen_h) + "x24";
  ASSERT_EQ(xvfb_ensure_display(screen.c_str()), "");
  if (renderer == 2) setenv("VK_ICD_FILENAMES", kLavapipe, 1);
  const std::string dir = host_test_tmpdir();
  const std::string exe = dir + "/psx-runtime";
  host_test_write(exe, "");

  gr_set_backend(renderer);
  boot(rom);
  gr_set_scale(scale);
  g_video_scale = scale;
  g_headless = 0;
  g_video_vsync = 0;
  g_video_aa = aa;
  g_fullscreen = 0;
  if (wide) {
    // A mod's 16:9 picture without the natively wide surface: the 4:3 picture is squashed
    // over the wide window.
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    g_ws_engaged = 1;
    g_ws_native_wide = 0;
    // The demo draws without the 3D engine; the wide picture is shown for 2D frames too.
    setenv("PSX_WS_FORCE_2D", "1", 1);
  }
  // Either the tests' own width, or no width asked for: start-up fits the window to the screen.
  g_video_win_w = fit_screen ? 0 : kWinW;
  g_video_win_w_explicit = fit_screen ? 0 : 1;
  ASSERT_EQ(host_window_setup("window grab", exe.c_str(), -1, -1, "keyboard", 1), 0) << SDL_GetError();
  ASSERT_EQ(gr_backend(), renderer) << "the renderer fell back";
  ASSERT_EQ(gr_scale(), scale);
  g_frame_period_ms = 0.0;  // unpaced
  host_osd_set_status(nullptr);
  if (resize_w > 0 || remap) {
    run(kFrames / 2, present_each_frame);
    // What the OpenGL presenter did with the frames so far: a still picture is presented once
    // and then skipped while nothing changes.
    uint64_t skips = 0, swaps = 0;
    if (renderer == 1) {
      gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
      std::printf("presents before the window changed: %llu skipped, %llu swapped\n", (unsigned long long)skips,
                  (unsigned long long)swaps);
      if (std::strcmp(rom, "demo.rom") != 0) {
        EXPECT_GT(skips, 0u) << "the still picture was presented again every frame";
      }
    }
  }
  if (resize_w > 0) {
    // As a player dragging the corner: the window changes size while the game runs.
    // Kept on the screen, so that the whole window can be read back.
    SDL_SetWindowPosition(sdl_window, 0, 0);
    SDL_SetWindowSize(sdl_window, resize_w, resize_h);
    int ww = 0, wh = 0;
    for (int i = 0; i < 400 && (ww != resize_w || wh != resize_h); ++i) {
      SDL_PumpEvents();
      SDL_Delay(5);
      SDL_GetWindowSize(sdl_window, &ww, &wh);
    }
    ASSERT_EQ(ww, resize_w) << "the X server did not resize the window";
    ASSERT_EQ(wh, resize_h);
  }
  if (remap) {
    // As a window hidden and shown again (minimised and restored): the server drops its pixels.
    ASSERT_TRUE(wait_map_state(sdl_window, SDL_HideWindow, IsUnmapped)) << "the X server did not unmap the window";
    ASSERT_TRUE(wait_map_state(sdl_window, SDL_ShowWindow, IsViewable)) << "the X server did not map the window";
  }
  run(frames_after, present_each_frame);
  if ((resize_w > 0 || remap) && renderer == 1) {
    uint64_t skips = 0, swaps = 0;
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    std::printf("presents after the window changed: %llu skipped, %llu swapped\n", (unsigned long long)skips,
                (unsigned long long)swaps);
  }
  ASSERT_FALSE(host_osd_needs_present());

  // Vulkan hands its last present to a thread of its own, which a loaded machine may not have run
  // yet: wait for it, so that the frame has gone to the server before the reads below.
  if (renderer == 2) vk_present_join();
  // The last present reaches the server in its own time: read until two reads agree.
  Grab g, again;
  bool stable = false;
  for (int i = 0; i < 400 && !stable; ++i) {
    SDL_Delay(25);
    ASSERT_TRUE(read_window(sdl_window, &again));
    stable = again.w == g.w && again.h == g.h && again.rgb == g.rgb;
    std::swap(g, again);
  }
  ASSERT_TRUE(stable);
  ASSERT_TRUE(write_ppm(out, g));

  host_frame_shutdown();
  host_present_shutdown();
  SDL_DestroyWindow(sdl_window);
  sdl_window = nullptr;
}

namespace {

// Runs the child body for each renderer at once; the grabs in software, OpenGL, Vulkan order.
// Fails the calling test (and returns false) when a child does not leave its grab.
// How a child starts its X server and window: the screen's size, the size the window is given
// while the game runs (0 to keep it), the linear presentation filter and
// the squashed 16:9 picture, and the boot ROM the game runs.
struct Layout {
  int screen_w = kWinW, screen_h = kWinH, resize_w = 0, resize_h = 0, aa = 0, wide = 0;
  const char *rom = "demo.rom";
  int fit_screen = 0;  // the window's first size is start-up's own, from the screen
  int remap = 0;       // the window is unmapped and mapped again while the game runs
  int frames_after = kFrames;  // frames run after the window changed, before the grab
};

bool grab_all(int scale, Grab grabs[3], const Layout &lay = Layout{}) {
  const std::string dir = host_test_tmpdir();
  pid_t pids[3] = {};
  std::string outs[3], logs[3];
  for (int r = 0; r < 3; ++r) {
    outs[r] = dir + "/" + kRendererName[r] + ".ppm";
    logs[r] = dir + "/" + kRendererName[r] + ".log";
    const std::string job = "PSX_WINDOW_GRAB_JOB=" + std::to_string(r) + " " + std::to_string(scale) + " " + outs[r] +
                            " " + std::to_string(lay.screen_w) + " " + std::to_string(lay.screen_h) + " " +
                            std::to_string(lay.resize_w) + " " +
                            std::to_string(lay.resize_h) + " " + std::to_string(lay.aa) + " " +
                            std::to_string(lay.wide) + " " + lay.rom + " " + std::to_string(lay.fit_screen) + " " +
                            std::to_string(lay.remap) + " " + std::to_string(lay.frames_after);
    std::vector<std::string> env_text{job};
    for (char **e = environ; *e; ++e)
      if (std::strncmp(*e, "PSX_WINDOW_GRAB_JOB=", 20) != 0) env_text.emplace_back(*e);
    std::vector<char *> envp;
    for (std::string &s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=WindowGrabChild.Body";
    char *argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, logs[r].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int rc = posix_spawn(&pids[r], "/proc/self/exe", &fa, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    EXPECT_EQ(rc, 0) << "cannot start the " << kRendererName[r] << " child";
    if (rc != 0) pids[r] = 0;
  }
  // Generous: three windows on a loaded machine, one of them a software Vulkan driver at scale 4.
  const uint32_t deadline = SDL_GetTicks() + 300000;
  int left = 0;
  for (pid_t p : pids) left += p ? 1 : 0;
  while (left > 0) {
    for (pid_t &p : pids) {
      if (!p) continue;
      int status = 0;
      if (waitpid(p, &status, WNOHANG) == p) {
        p = 0;
        --left;
      } else if (SDL_TICKS_PASSED(SDL_GetTicks(), deadline)) {
        kill(p, SIGKILL);
        waitpid(p, &status, 0);
        p = 0;
        --left;
      }
    }
    if (left) usleep(20000);
  }
  bool all = true;
  for (int r = 0; r < 3; ++r) {
    if (read_ppm(outs[r], &grabs[r])) continue;
    ADD_FAILURE() << kRendererName[r] << " at scale " << scale << " left no window grab:\n"
                  << host_test_read(logs[r]).substr(0, 6000);
    all = false;
  }
  return all;
}

using Box = XPixelBox;

// The player's square (yellow, nothing else in the picture is) as the window pixels it covers.
Box player_box(const Grab &g) {
  return x_pixel_box(g, [](const uint8_t *p) { return p[0] >= 0xA0 && p[1] >= 0xA0 && p[2] <= 0x60; });
}

// Window columns of a row where the colour changes from the column before: the stripes are
// shaded only from top to bottom, so along a row the colour changes only at their edges.
std::vector<int> edges_in_row(const Grab &g, int y) {
  std::vector<int> e;
  for (int x = 1; x < g.w; ++x) {
    const uint8_t *a = g.at(x - 1, y), *b = g.at(x, y);
    if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 6) e.push_back(x);
  }
  return e;
}

std::string list(const std::vector<int> &v) {
  std::string s;
  for (int x : v) s += " " + std::to_string(x);
  return s;
}

void compare_renderers(int scale) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  if (access(kLavapipe, R_OK) != 0) GTEST_SKIP() << "lavapipe (mesa-vulkan-drivers) is not installed";
  PSX_REQUIRE_GUEST_PROGRAMS();
  Grab g[3];
  if (!grab_all(scale, g)) return;
  for (int r = 0; r < 3; ++r) {
    ASSERT_EQ(g[r].w, kWinW) << kRendererName[r];
    ASSERT_EQ(g[r].h, kWinH) << kRendererName[r];
  }

  // The square and its corners: console pixels 148-171 by 108-131, four window pixels each.
  const int k = kWinW / 320;
  const Box want{DEMO_PLAYER_START_X * k, DEMO_PLAYER_START_Y * k, (DEMO_PLAYER_START_X + DEMO_PLAYER_SIZE) * k - 1,
                 (DEMO_PLAYER_START_Y + DEMO_PLAYER_SIZE) * k - 1};
  for (int r = 0; r < 3; ++r) {
    const Box b = player_box(g[r]);
    EXPECT_TRUE(x_boxes_near(b, want, 1)) << kRendererName[r] << " at scale " << scale << ": the square covers "
                                          << x_box_text(b) << " instead of " << x_box_text(want);
  }

  // The stripes below the square and the bouncing box: 36 console pixels of colour and a gap of
  // 4 every 40, so their edges come in pairs 144 and 16 window pixels apart, one period 160.
  const int row = 220 * k + k / 2;
  const std::vector<int> sw = edges_in_row(g[0], row);
  ASSERT_GE(sw.size(), 14u) << list(sw);
  for (size_t i = 2; i < sw.size(); ++i)
    EXPECT_EQ(sw[i] - sw[i - 2], 40 * k) << "software's stripes:" << list(sw);
  for (int r = 1; r < 3; ++r) {
    const std::vector<int> e = edges_in_row(g[r], row);
    bool near = e.size() == sw.size();
    for (size_t i = 0; near && i < e.size(); ++i) near = std::abs(e[i] - sw[i]) <= 1;
    EXPECT_TRUE(near) << kRendererName[r] << " at scale " << scale << " has stripe edges at" << list(e)
                      << "\nsoftware at" << list(sw);
  }

  // Every pixel: the card renderers against each other and against software.
  const int pairs[2][2] = {{1, 2}, {2, 0}};
  for (const auto &pr : pairs) {
    int off = 0, worst = 0;
    std::string first;
    for (int y = 0; y < kWinH; ++y)
      for (int x = 0; x < kWinW; ++x) {
        const uint8_t *a = g[pr[0]].at(x, y), *b = g[pr[1]].at(x, y);
        int d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(a[c] - b[c]));
        if (d <= 8) continue;
        if (off++ == 0)
          first = "(" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(a[0]) + "," +
                  std::to_string(a[1]) + "," + std::to_string(a[2]) + " against " + std::to_string(b[0]) + "," +
                  std::to_string(b[1]) + "," + std::to_string(b[2]);
        worst = std::max(worst, d);
      }
    EXPECT_EQ(off, 0) << kRendererName[pr[0]] << " and " << kRendererName[pr[1]] << " at scale " << scale
                      << " differ by more than 8 in " << off << " pixels (up to " << worst << "), first " << first;
  }
}

}  // namespace

TEST(RendererWindowGrab, PictureLandsOnTheSameWindowPixelsAtScaleOne) { compare_renderers(1); }

TEST(RendererWindowGrab, PictureLandsOnTheSameWindowPixelsAtScaleFour) { compare_renderers(4); }

namespace {

// Every renderer's window is the size asked for, and its picture and player's square land where
// the software renderer puts them, within one window pixel.
void placed_like_software(int scale, const Layout &lay, int win_w, int win_h) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  if (access(kLavapipe, R_OK) != 0) GTEST_SKIP() << "lavapipe (mesa-vulkan-drivers) is not installed";
  PSX_REQUIRE_GUEST_PROGRAMS();
  Grab g[3];
  if (!grab_all(scale, g, lay)) return;
  for (int r = 0; r < 3; ++r) {
    ASSERT_EQ(g[r].w, win_w) << kRendererName[r];
    ASSERT_EQ(g[r].h, win_h) << kRendererName[r];
  }
  const Box sw_pic = x_picture_box(g[0]), sw_sq = player_box(g[0]);
  // Software's own placement: the 4:3 picture as large as fits, centred, or the squashed picture
  // over the whole 16:9 window.
  const int pw = lay.wide ? win_w : std::min(win_w, win_h * 4 / 3), ph = lay.wide ? win_h : pw * 3 / 4;
  const Box want_pic{(win_w - pw) / 2, (win_h - ph) / 2, (win_w - pw) / 2 + pw - 1, (win_h - ph) / 2 + ph - 1};
  EXPECT_TRUE(x_boxes_near(sw_pic, want_pic, 1))
      << "software's picture covers " << x_box_text(sw_pic) << " instead of " << x_box_text(want_pic);
  for (int r = 1; r < 3; ++r) {
    const Box pic = x_picture_box(g[r]), sq = player_box(g[r]);
    EXPECT_TRUE(x_boxes_near(pic, sw_pic, 1))
        << kRendererName[r] << " at scale " << scale << " in a " << win_w << "x" << win_h
        << " window: the picture covers " << x_box_text(pic) << ", software's " << x_box_text(sw_pic);
    EXPECT_TRUE(x_boxes_near(sq, sw_sq, 1))
        << kRendererName[r] << " at scale " << scale << " in a " << win_w << "x" << win_h
        << " window: the square covers " << x_box_text(sq) << ", software's " << x_box_text(sw_sq);
  }
}

// The two screens the window tests use (a 1080p and a 720p display, at scales 1 and 2): `shape`
// makes each case's layout from the screen's size, and every renderer must place the picture as
// software does.
void placed_like_software_on_both_screens(void (*shape)(Layout *, int w, int h)) {
  const struct {
    int w, h, scale;
  } cases[] = {{1920, 1080, 1}, {1280, 720, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at scale " + std::to_string(c.scale));
    Layout lay;
    lay.screen_w = c.w;
    lay.screen_h = c.h;
    shape(&lay, c.w, c.h);
    placed_like_software(c.scale, lay, c.w, c.h);
  }
}

}  // namespace

// The window is made at the size start-up picks and then changed while the game runs, as a player
// dragging its corner or a full-screen switch does.
TEST(RendererWindowGrab, PictureFollowsAWindowResizedWhileTheGameRuns) {
  placed_like_software_on_both_screens([](Layout *lay, int w, int h) {
    lay->resize_w = w;
    lay->resize_h = h;
  });
}

// With the linear presentation filter the square's edge, four window pixels a console pixel,
// blends into the background over the pixels between: every renderer shows blended pixels there.
TEST(RendererWindowGrab, LinearFilterBlendsTheSquaresEdgeOnEveryRenderer) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  if (access(kLavapipe, R_OK) != 0) GTEST_SKIP() << "lavapipe (mesa-vulkan-drivers) is not installed";
  PSX_REQUIRE_GUEST_PROGRAMS();
  Layout lay;
  lay.aa = 1;
  Grab g[3];
  if (!grab_all(1, g, lay)) return;
  const int k = kWinW / 320;
  const int row = (DEMO_PLAYER_START_Y + DEMO_PLAYER_SIZE / 2) * k + k / 2;
  const int edge = DEMO_PLAYER_START_X * k;
  for (int r = 0; r < 3; ++r) {
    ASSERT_EQ(g[r].w, kWinW) << kRendererName[r];
    // Between the background well left of the edge and the square well inside it.
    const uint8_t *out = g[r].at(edge - 2 * k, row), *in = g[r].at(edge + 2 * k, row);
    int blended = 0;
    for (int x = edge - k; x < edge + k; ++x) {
      const uint8_t *p = g[r].at(x, row);
      bool like_out = true, like_in = true;
      for (int c = 0; c < 3; ++c) {
        like_out = like_out && std::abs(p[c] - out[c]) <= 8;
        like_in = like_in && std::abs(p[c] - in[c]) <= 8;
      }
      if (!like_out && !like_in) ++blended;
    }
    EXPECT_GE(blended, 2) << kRendererName[r] << " shows the square's edge unfiltered";
  }
}

// A 16:9 picture on a screen of that shape: the window starts at the whole screen's size, and
// every renderer places the picture where software does.
TEST(RendererWindowGrab, WindowStartedAtTheScreensSizeShowsThePictureLikeSoftware) {
  placed_like_software_on_both_screens([](Layout *lay, int, int) {
    lay->wide = 1;
    lay->fit_screen = 1;
  });
}

// A still picture (drawn once, then only shown) in a window resized to a 1080p and a 720p shape,
// or unmapped and mapped again, while the game runs: within a few frames of the change every
// renderer shows it where software does, as nothing is drawn that would make a renderer present.
TEST(RendererWindowGrab, StillPictureFollowsAWindowResizedOrMappedAgain) {
  const struct {
    const char *what;
    int scale, screen_w, screen_h, resize_w, resize_h, remap;
  } cases[] = {
      {"resized to 1920x1080", 1, 1920, 1080, 1920, 1080, 0},
      {"resized to 1280x720", 4, 1920, 1080, 1280, 720, 0},
      {"unmapped and mapped", 1, kWinW, kWinH, 0, 0, 1},
      {"unmapped and mapped", 4, kWinW, kWinH, 0, 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.what) + " at scale " + std::to_string(c.scale));
    Layout lay;
    lay.rom = "display_wrap.rom";
    lay.screen_w = c.screen_w;
    lay.screen_h = c.screen_h;
    lay.resize_w = c.resize_w;
    lay.resize_h = c.resize_h;
    lay.remap = c.remap;
    lay.frames_after = 3;
    placed_like_software(c.scale, lay, c.remap ? kWinW : c.resize_w, c.remap ? kWinH : c.resize_h);
    if (HasFatalFailure()) return;
  }
}

TEST(RendererWindowGrab, SquashedWidePictureFillsTheWideWindow) {
  Layout lay;
  lay.wide = 1;
  placed_like_software(1, lay, 1280, 720);
}

namespace {

// The GP0 colour 0x00BBGGRR as the window shows it.
bool shows(const uint8_t *p, uint32_t colour) {
  const int want[3] = {int(colour & 0xFF), int((colour >> 8) & 0xFF), int((colour >> 16) & 0xFF)};
  for (int c = 0; c < 3; ++c)
    if (std::abs(p[c] - want[c]) > 16) return false;
  return true;
}

}  // namespace

// A display area that runs past VRAM's right and bottom edges carries on from its left and top
// edges, as the console's video output wraps its VRAM addresses: the picture's four quarters
// show VRAM's four corners on every renderer, nothing smeared or stretched.
TEST(RendererWindowGrab, DisplayAreaPastVramsEdgesWrapsToItsOtherSide) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  if (access(kLavapipe, R_OK) != 0) GTEST_SKIP() << "lavapipe (mesa-vulkan-drivers) is not installed";
  PSX_REQUIRE_GUEST_PROGRAMS();
  for (int scale : {1, 2}) {
    Layout lay;
    lay.rom = "display_wrap.rom";
    Grab g[3];
    if (!grab_all(scale, g, lay)) return;
    const int k = kWinW / 320;
    const struct {
      const char *where;
      int x0, y0;
      uint32_t colour;
    } quarters[] = {
        {"top left", 0, 0, DISPLAY_WRAP_TOP_LEFT},
        {"top right", DISPLAY_WRAP_QUARTER_W, 0, DISPLAY_WRAP_TOP_RIGHT},
        {"bottom left", 0, DISPLAY_WRAP_QUARTER_H, DISPLAY_WRAP_BOTTOM_LEFT},
        {"bottom right", DISPLAY_WRAP_QUARTER_W, DISPLAY_WRAP_QUARTER_H, DISPLAY_WRAP_BOTTOM_RIGHT},
    };
    for (int r = 0; r < 3; ++r) {
      ASSERT_EQ(g[r].w, kWinW) << kRendererName[r];
      ASSERT_EQ(g[r].h, kWinH) << kRendererName[r];
      // Every console pixel of each quarter, the ones along the seams included, at the middle of
      // its window pixels.
      for (const auto &q : quarters) {
        int wrong = 0;
        std::string first;
        for (int y = q.y0; y < q.y0 + DISPLAY_WRAP_QUARTER_H; ++y)
          for (int x = q.x0; x < q.x0 + DISPLAY_WRAP_QUARTER_W; ++x) {
            const uint8_t *p = g[r].at(x * k + k / 2, y * k + k / 2);
            if (shows(p, q.colour)) continue;
            if (wrong++ == 0)
              first = "(" + std::to_string(x) + "," + std::to_string(y) + ") shows " + std::to_string(p[0]) + "," +
                      std::to_string(p[1]) + "," + std::to_string(p[2]);
          }
        EXPECT_EQ(wrong, 0) << kRendererName[r] << " at scale " << scale << ": " << wrong
                            << " console pixels of the " << q.where << " quarter are not its corner's colour, first "
                            << first;
      }
    }
  }
}
