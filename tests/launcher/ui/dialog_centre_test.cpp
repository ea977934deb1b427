// Where the launcher's dialogs open: each in the window's centre, measured once it has sized
// itself to its content, and there again when it is opened after the window changed size (a
// window remembers where it was: only the centring places it anew).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/launcher/ui/dialog_scenes.h"

namespace dialog_centre {

using namespace dialog_scenes;

// Every dialog that opens over the page: the confirmations of the home page, the netplay
// dialogs and a mod package's removal. The lobby room's own dialogs open over the room instead.
const char *const kCentred[] = {
    "Switch BIOS?",    "BIOS not ready to Play",     "Optimize FMV Playback?",    "Apply FMV Timing Opt?",
    "Skip the launcher on boot?", "Restore default settings?", "Player Name",     "Network Settings",
    "Join Lobby",      "Join Direct",                "Host Lobby",                "Remove mod package?",
};

const Dialog &dialog_titled(const char *title) {
  for (const Dialog &d : dialogs())
    if (std::string(d.title) == title) return d;
  ADD_FAILURE() << "no dialog titled " << title;
  return dialogs().front();
}

TEST(DialogCentre, EveryDialogOpensCentredInTheWindowWhateverItsSize) {
  const ImVec2 sizes[] = {{1280, 800}, {1000, 640}, {1440, 900}};
  for (const char *title : kCentred) {
    Scene s;
    const Dialog &d = dialog_titled(title);
    for (const ImVec2 &size : sizes) {
      SCOPED_TRACE(std::string(title) + " in a window " + std::to_string(int(size.x)) + " by " +
                   std::to_string(int(size.y)));
      s.h.width = size.x;
      s.h.height = size.y;
      d.open(s);
      const ImRect r = settled_frame([&] { s.frame(); }, title);
      ASSERT_GT(r.GetWidth(), 0) << "the dialog did not open";
      EXPECT_LE(std::fabs(r.GetCenter().x - size.x / 2), 1.0f)
          << "opened at x " << r.Min.x << " with width " << r.GetWidth() << " in a window " << size.x << " wide";
      EXPECT_LE(std::fabs(r.GetCenter().y - size.y / 2), 1.0f)
          << "opened at y " << r.Min.y << " with height " << r.GetHeight() << " in a window " << size.y << " high";
      press_back(s, kEscape);
      s.frames(2);
      ASSERT_FALSE(on_top(title)) << "Escape did not close the dialog";
    }
  }
}

}  // namespace dialog_centre
