// Where the mods page's "Remove mod package?" dialog opens: centred in the window like the
// launcher's other dialogs, and in the same place however often it is opened.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/launcher/ui/dialog_scenes.h"
#include "tests/launcher/ui/mods/mods_fixture.h"

namespace {

const char kRemoveTitle[] = "Remove mod package?";

}  // namespace

TEST(ModRemoveDialog, OpensCentredAndInTheSamePlaceEveryTime) {
  FakeMods fake;
  UiHarness h;
  h.m->mod_provider = &fake.table;
  h.m->page = 4;
  fake.table.feature_count = nullptr;  // the packages view
  fake.add_package("alpha", "Alpha");
  std::vector<ImRect> frames;
  for (int opening = 0; opening < 8; ++opening) {
    SCOPED_TRACE(opening + 1);
    mods_click_remove(h);
    const ImRect r = dialog_scenes::settled_frame([&] { h.frame(); }, kRemoveTitle);
    ASSERT_GT(r.GetWidth(), 0) << "the removal dialog did not open";
    frames.push_back(r);
    // Where the launcher's dialogs open: the window's centre.
    EXPECT_LE(std::fabs(r.GetCenter().x - h.width / 2), 1.0f)
        << "opened at x " << r.Min.x << " with width " << r.GetWidth() << " in a window " << h.width << " wide";
    EXPECT_LE(std::fabs(r.GetCenter().y - h.height / 2), 1.0f)
        << "opened at y " << r.Min.y << " with height " << r.GetHeight() << " in a window " << h.height << " high";
    ASSERT_TRUE(h.click_last("Cancel"));
    h.frames(2);
    const ImGuiWindow *w = ImGui::FindWindowByName(kRemoveTitle);
    ASSERT_TRUE(!w || !w->Active) << "Cancel did not close the dialog";
  }
  for (size_t i = 1; i < frames.size(); ++i)
    EXPECT_TRUE(frames[i].Min.x == frames[0].Min.x && frames[i].Min.y == frames[0].Min.y)
        << "opening " << i + 1 << " at (" << frames[i].Min.x << ", " << frames[i].Min.y << "), the first at ("
        << frames[0].Min.x << ", " << frames[0].Min.y << ")";
  EXPECT_TRUE(fake.calls.empty()) << "Cancel removed a package";
}
