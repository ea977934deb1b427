// "Back" in a dialog is its Cancel: Escape, Backspace and the pad's B each close every dialog that
// has a Cancel (or Close) button as that button closes it, and change nothing else. Drawn through
// the headless harness, so that the dialogs the demo's launcher never opens (the BIOS and rebuild
// confirmations, the netplay dialogs over a fake netplay table, a mod package's removal over a
// fake mod provider) are opened too. The walk in a real window (page_navigation_window_test.cpp)
// checks the same of the dialogs the demo opens, with the cursor's place besides; the controller
// page's Rename Gamepad is left to it, as it needs a gamepad attached.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "launcher/ui/imgui_backend.h"
#include "tests/launcher/ui/dialog_scenes.h"

namespace dialog_back {

using namespace dialog_scenes;

TEST(DialogBack, EscapeBackspaceAndThePadsBAreEachDialogsCancel) {
  for (const Dialog &d : dialogs())
    for (const Back back : {kEscape, kBackspace, kPadB}) {
      SCOPED_TRACE(std::string(d.title) + ", " + kBackNames[back]);
      Scene s;
      d.open(s);
      for (int i = 0; i < 10 && !on_top(d.title); ++i) s.frame();
      ASSERT_TRUE(on_top(d.title)) << "the dialog did not open";
      // A dialog that sizes itself is placed in its first frames: back is pressed once it is still.
      s.frames(3);
      const LauncherModel before = *s.h.m;
      press_back(s, back);
      s.frames(2);
      EXPECT_FALSE(on_top(d.title)) << kBackNames[back] << " left the dialog open";
      if (d.under) {
        EXPECT_TRUE(on_top(d.under)) << "the dialog it was opened over closed with it";
      }
      EXPECT_EQ(d.cancelled(s), "");
      EXPECT_EQ(s.h.m->page, before.page) << "the page behind switched";
      EXPECT_EQ(std::memcmp(&s.h.m->settings, &before.settings, sizeof before.settings), 0)
          << "the settings changed";
      EXPECT_EQ(s.h.m->result, 0) << "Play started";
      EXPECT_TRUE(s.net.calls.empty()) << "the netplay service was asked to " << s.net.calls.front();
    }
}

// Escape tapped quicker than a frame (a loaded machine's frame is long): its press and release come
// in one batch of the window's events, and the dialog still takes it as its Cancel.
TEST(DialogBack, EscapeTappedWithinOneFrameIsEachDialogsCancel) {
  for (const Dialog &d : dialogs()) {
    SCOPED_TRACE(d.title);
    Scene s;
    d.open(s);
    for (int i = 0; i < 10 && !on_top(d.title); ++i) s.frame();
    ASSERT_TRUE(on_top(d.title)) << "the dialog did not open";
    s.frames(3);
    std::vector<SDL_Event> held;
    const std::vector<SDL_Event> tap = {UiHarness::key(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE),
                                        UiHarness::key(SDL_KEYUP, SDL_SCANCODE_ESCAPE)};
    for (const SDL_Event &e : ui_backend_frame_events(&held, tap)) s.h.feed(e);
    s.frame();
    for (const SDL_Event &e : ui_backend_frame_events(&held, {})) s.h.feed(e);
    s.frame();
    EXPECT_TRUE(held.empty()) << "a release was kept past the frame after its press";
    EXPECT_FALSE(on_top(d.title)) << "a tap of Escape within one frame left the dialog open";
    EXPECT_EQ(d.cancelled(s), "");
  }
}

}  // namespace dialog_back
