// The confirmation dialogs: each shows while its flag is set and closes when an action clears
// it; "Generate & rebuild…" needs a disc and the setup host, and says which is missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "launcher/ui/home/modals.h"
#include "launcher/ui/ui_harness.h"

namespace {

// Sets launcher model fields by hand and checks what the dialogs make of them. The generate rule
// is queried directly, without drawing a frame; the dialogs themselves are drawn, clicked by
// label, and checked first on the model's flag and then on the labels of a later frame.
TEST(Modals, GenerateNeedsADiscAndTheSetupHost) {
  UiHarness h;
  EXPECT_FALSE(modal_generate_enabled(h.m.get()));
  EXPECT_NE(std::strstr(modal_generate_disabled_reason(h.m.get()), "project/SDK not found"), nullptr);
  // With the callback set but still no disc, the reason moves on to the disc, so the missing host
  // is reported ahead of it.
  h.m->prepare_disc = [](const char *, char *, int, char *, int) { return 0; };
  EXPECT_STREQ(modal_generate_disabled_reason(h.m.get()), "Select a disc image first");
  h.m->rom_set = 1;
  std::snprintf(h.m->rom_path, sizeof h.m->rom_path, "%s", "/games/castavel.cue");
  EXPECT_TRUE(modal_generate_enabled(h.m.get()));
}

TEST(Modals, SwitchBiosShowsThePendingPathAndUseOpenBiosClearsTheChoice) {
  UiHarness h;
  h.m->offers_bios_panel = 1;
  h.m->bios_confirm_open = 1;
  std::snprintf(h.m->bios_pending_path, sizeof h.m->bios_pending_path, "%s", "/bios/SCPH1001.BIN");
  h.frames(2);
  ASSERT_TRUE(h.saw("Switch BIOS?"));
  EXPECT_TRUE(h.saw("Selected:"));
  // No prepare_disc is set here, so hovering the button has to bring up the missing-host reason.
  ASSERT_TRUE(h.hover("Generate & rebuild\xE2\x80\xA6"));
  EXPECT_TRUE(h.saw_part("project/SDK not found"));
  ASSERT_TRUE(h.click("Use OpenBIOS"));
  EXPECT_FALSE(h.m->bios_confirm_open);
  EXPECT_FALSE(h.m->settings.bios_path[0]);
  // The click changes the model; the title's absence can only be judged on a frame drawn
  // afterwards.
  h.frame();
  EXPECT_FALSE(h.saw("Switch BIOS?"));
}

TEST(Modals, EachConfirmationClosesWithItsFlag) {
  UiHarness h;
  const struct {
    // A pointer to member lets one loop set and read a different flag per case.
    uint8_t LauncherModel::*flag;
    const char *title, *cancel;
  } cases[] = {{&LauncherModel::pgo_confirm_open, "Optimize FMV Playback?", "Cancel"},
               {&LauncherModel::fmv_confirm_open, "Apply FMV Timing Opt?", "Cancel"},
               {&LauncherModel::bios_play_prompt_open, "BIOS not ready to Play", "Cancel"},
               {&LauncherModel::restore_confirm_open, "Restore default settings?", "Cancel"}};
  for (const auto &c : cases) {
    // All cases share one harness, so each must leave its dialog closed before the next opens.
    h.m.get()->*c.flag = 1;
    h.frames(2);
    ASSERT_TRUE(h.saw(c.title)) << c.title;
    ASSERT_TRUE(h.click(c.cancel)) << c.title;
    EXPECT_FALSE(h.m.get()->*c.flag) << c.title;
    h.frame();
    EXPECT_FALSE(h.saw(c.title)) << c.title;
  }
}

}  // namespace
