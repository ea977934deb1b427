// The window tests run from a desktop's terminal: DISPLAY then names the user's screen. A window
// test started so must keep to a display of its own: no window of it appears on the user's screen,
// and no key it types reaches any window there. The user's screen is stood for by an X server this
// test starts, with a window that holds the keyboard focus as a terminal would.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "host/startup/startup_test_support.h"
#include "host/xvfb_support.h"
#include "host/launcher_watch.h"

namespace desktop_display_test {

namespace fs = std::filesystem;
using startup_test::TempDir;

// What reached the stand-in desktop while a window test ran with DISPLAY naming it.
struct DesktopWatch {
  Display *d = nullptr;
  Window terminal = 0;
  std::set<Window> windows;  // top-level windows made by others
  std::vector<std::string> keys;  // key presses, with the window they reached

  explicit DesktopWatch(const std::string &name) : d(XOpenDisplay(name.c_str())) {
    if (!d) return;
    const Window root = DefaultRootWindow(d);
    terminal = XCreateSimpleWindow(d, root, 0, 0, 200, 100, 0, 0, 0);
    XStoreName(d, terminal, "desktop terminal");
    XSelectInput(d, terminal, KeyPressMask | StructureNotifyMask);
    XMapWindow(d, terminal);
    for (XEvent e; XWindowEvent(d, terminal, StructureNotifyMask, &e), e.type != MapNotify;) {
    }
    XSetInputFocus(d, terminal, RevertToParent, CurrentTime);
    // Every window made on the screen from now on is heard of, and every key typed into one.
    XSelectInput(d, root, SubstructureNotifyMask | KeyPressMask);
    XSync(d, False);
  }
  ~DesktopWatch() {
    if (d) XCloseDisplay(d);
  }
  DesktopWatch(const DesktopWatch &) = delete;
  DesktopWatch &operator=(const DesktopWatch &) = delete;

  // Takes in what the screen has reported so far. A key press is reported to this client for the
  // windows it listens to: the terminal, the root, and every window made since (listened to as
  // soon as it is heard of, long before a test could type into it).
  void poll() {
    const launcher_watch::QuietXErrors quiet;
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == CreateNotify && e.xcreatewindow.window != terminal) {
        windows.insert(e.xcreatewindow.window);
        XSelectInput(d, e.xcreatewindow.window, KeyPressMask);
      } else if (e.type == KeyPress) {
        keys.push_back(std::string(e.xkey.window == terminal ? "the terminal" : "another window") + ", key code " +
                       std::to_string(e.xkey.keycode));
      }
    }
  }
};

struct WindowTest {
  const char *executable;  // in the build's tests folder
  const char *filter;      // one test that opens a window and types into it
};

}  // namespace desktop_display_test

using namespace desktop_display_test;

TEST(DesktopDisplay, AWindowTestStartedFromADesktopNeitherDrawsNorTypesThere) {
  const WindowTest cases[] = {
      // The process's display (xvfb_ensure_display), keys through XTest to the focused window.
      {"test_host", "WindowProcess.KeyPressedOnTheServerReachesTheGuestPadPoll"},
      // A display made for one test at its own size (XvfbScreenScope), keys the same way.
      {"test_host", "GamesAndRenderers/OverlayWindowPanelMessage.MessageSetFromTheSaveStatePanelStaysItsTimeAfterThe"
                    "PanelCloses/PictureSoftware"},
  };
  for (const WindowTest &c : cases) {
    SCOPED_TRACE(c.filter);
    const fs::path exe = fs::path(startup_test::binary_dir()) / "tests" / c.executable;
    if (!fs::exists(exe)) GTEST_SKIP() << exe << " is not built";
    const launcher_watch::Display1080 stand_in(2300);
    if (!stand_in.server) GTEST_SKIP() << "no X server could be started to stand for the desktop";
    DesktopWatch desktop(stand_in.name());
    ASSERT_NE(desktop.d, nullptr) << "the stand-in desktop did not answer";

    TempDir dir;
    startup_test::RunOptions o;
    o.env = {"DISPLAY=" + stand_in.name()};
    o.timeout_ms = 240000;  // only bounds a hang
    o.term_when = [&] {
      desktop.poll();
      return false;
    };
    const startup_test::RunResult r = startup_test::run_program(
        {exe.string(), "--gtest_filter=" + std::string(c.filter), "--gtest_color=no"}, dir.path(), o);
    desktop.poll();
    const std::string shown = r.out + r.err;
    if (shown.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << "the window test was skipped\n" << shown;
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_TRUE(desktop.windows.empty()) << desktop.windows.size() << " window(s) appeared on the desktop\n" << shown;
    for (const std::string &k : desktop.keys) ADD_FAILURE() << "a key reached the desktop: " << k;
  }
}
