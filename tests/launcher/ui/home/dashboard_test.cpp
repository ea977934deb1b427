// The dashboard drawn headless: one column below 820 pixels and two from 820, the verdict
// headlines and checklist, the browse button's disc number and the box art's fitting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/ui/home/dashboard.h"
#include "launcher/ui/ui_harness.h"

namespace {

TEST(Dashboard, StacksBelow820PixelsAndUsesTwoColumnsFrom820) {
  UiHarness h;
  for (float w : {819.0f, 820.0f, 1280.0f}) {
    h.width = w;
    h.frames(2);
    const UiLabel *browse = h.find("Browse For Disc");
    ASSERT_NE(browse, nullptr) << w;
    const bool in_left_column = browse->window.find("dash_l") != std::string::npos;
    EXPECT_EQ(in_left_column, w >= 820) << w << " " << browse->window;
  }
}

TEST(Dashboard, VerdictHeadlines) {
  UiHarness h;
  const struct {
    bool disc;
    int verdict;
    const char *headline;
    int colour;
  } cases[] = {{false, 1, "No disc selected", 3},
               {true, 1, "Disc verified", 0},
               {true, 2, "Disc verified (warnings)", 1},
               {true, 3, "Disc verification failed", 2},
               {true, 0, "Disc not recognized", 1},
               {true, 7, "Disc not recognized", 1}};
  for (const auto &c : cases) {
    h.m->rom_set = c.disc;
    h.m->disc_verdict.verdict = c.verdict;
    const VerdictHeadline v = verdict_headline(h.m.get());
    EXPECT_STREQ(v.text, c.headline);
    EXPECT_EQ(v.colour, c.colour) << c.headline;
    h.frame();
    EXPECT_TRUE(h.saw(c.headline)) << c.headline;
  }
}

TEST(Dashboard, ChecklistRowsFollowTheDisc) {
  UiHarness h;
  h.frame();
  EXPECT_TRUE(h.saw("Serial"));
  EXPECT_TRUE(h.saw("ISO header"));
  EXPECT_FALSE(h.saw("OK"));
  EXPECT_FALSE(h.saw("Tracks"));
  h.m->rom_set = 1;
  h.m->disc_verdict.iso_header_found = 0;
  h.frame();
  EXPECT_TRUE(h.saw("Mismatch"));
  // With netplay, a disc with no track count and no message has no Tracks row; a message adds it.
  OrlixLauncherCNetplayCallbacks table{};
  h.m->netplay_enabled = 1;
  h.m->netplay = &table;
  h.frame();
  EXPECT_FALSE(h.saw("Tracks"));
  std::snprintf(h.m->disc_verdict.message, sizeof h.m->disc_verdict.message, "%s", "Track 2 is missing.");
  h.frame();
  EXPECT_TRUE(h.saw("Tracks"));
  h.m->netplay = nullptr;
}

TEST(Dashboard, BrowseButtonNamesTheSelectedDiscAndOpensThePicker) {
  UiHarness h(false);
  static const OrlixLauncherCDisc discs[] = {{1, nullptr, "/games/d1.cue"}, {2, nullptr, "/games/d2.cue"}};
  h.cfg.discs = discs;
  h.cfg.disc_count = 2;
  h.init_model();
  launcher_model_select_disc(h.m.get(), 1);
  h.frame();
  EXPECT_TRUE(h.saw("Browse For Disc 2")) << "selected " << launcher_model_disc_selected(h.m.get());
  EXPECT_TRUE(h.saw("Disc Selection"));
  ASSERT_TRUE(h.click("Browse For Disc 2"));
  ASSERT_TRUE(g_rom_picker.open);
  EXPECT_FALSE(g_rom_picker.embedded);
  EXPECT_STREQ(g_rom_picker.title, "Select Disc 2");
  EXPECT_EQ(g_rom_picker.kind, kPickGameFile);
  h.frame();
  EXPECT_TRUE(h.saw("Use selected file"));
}

TEST(Dashboard, BoxArtKeepsItsAspectWithinThePanel) {
  UiHarness h;
  float w = 0, hh = 0;
  // A 2:1 landscape image on a 300-wide panel shrinks in height to fit the width.
  game_image_size(h.m.get(), 400, 200, 300, 800, &w, &hh);
  EXPECT_FLOAT_EQ(w, 300);
  EXPECT_FLOAT_EQ(hh, 150);
  // A portrait image takes the budget's height: 800 - 318 clamps to 368.
  game_image_size(h.m.get(), 300, 400, 380, 800, &w, &hh);
  EXPECT_FLOAT_EQ(hh, 368);
  EXPECT_FLOAT_EQ(w, 276);
  // No image: the placeholder is 0.72 of the height, at least 248 high.
  game_image_size(h.m.get(), 0, 0, 380, 300, &w, &hh);
  EXPECT_FLOAT_EQ(hh, 248);
  EXPECT_FLOAT_EQ(w, 0.72f * 248);
}

}  // namespace
