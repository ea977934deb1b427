// The footer over a real model: Play's tooltips name the first missing input, Play hands over
// (or commits mods first, or asks about the BIOS), and the skip and restore controls ask first.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/user_settings.h"
#include "launcher/launcher_test_support.h"
#include "launcher/ui/home/footer.h"
#include "launcher/ui/ui_harness.h"
#include "mods/provider/launcher_mod_provider.h"

namespace {

// A model whose disc is chosen and verified: Play is enabled.
void make_playable(LauncherModel *m) {
  m->rom_set = 1;
  std::snprintf(m->rom_path, sizeof m->rom_path, "%s", "/games/castavel.cue");
  std::snprintf(m->rom_size_label, sizeof m->rom_size_label, "%s", "612 MB");
  // Verdict 1 is the value that lets Play start; the tests below use 0 and 3 as verdicts that keep
  // it disabled. A test that wants some other state calls this helper first and then overwrites
  // one field, since calling it afterwards would undo the change.
  m->disc_verdict.verdict = 1;
  m->bios_ok = 1;
}

TEST(Footer, DisabledPlayNamesTheFirstMissingInput) {
  UiHarness h;
  // Each setup is a plain function pointer, so the lambdas can capture nothing and work only on
  // the model they are handed. The name is printed when a row fails.
  struct Case {
    const char *name;
    void (*setup)(LauncherModel *);
    const char *want;
  } cases[] = {
      {"bios", [](LauncherModel *m) { m->offers_bios_panel = 1, m->bios_ok = 0; },
       "Select a valid BIOS first (or Use OpenBIOS when this build allows it)."},
      {"no disc", [](LauncherModel *m) { m->rom_set = 0; }, "Select a valid Disc first"},
      {"unreadable", [](LauncherModel *m) { make_playable(m), std::strcpy(m->rom_size_label, "--"); },
       "Select a valid Disc first"},
      {"unverified", [](LauncherModel *m) { make_playable(m), m->disc_verdict.verdict = 0; }, "Select a verified Disc first"},
      {"bad dump", [](LauncherModel *m) { make_playable(m), m->disc_verdict.verdict = 3; }, "Select a verified Disc first"},
      {"job", [](LauncherModel *m) { make_playable(m), m->job_busy = 1; }, "Wait for the current setup job to finish"},
      {"no noun", [](LauncherModel *m) { m->rom_set = 0, m->media_noun = nullptr; }, "Select a valid ROM first"},
  };
  // Every row starts from init_model(), because a setup writes only the fields it cares about and
  // would otherwise inherit, say, the busy job of the row before. The last row clears media_noun,
  // and the expected wording then falls back from "Disc" to "ROM".
  for (const Case &c : cases) {
    h.init_model();
    c.setup(h.m.get());
    char why[160];
    EXPECT_STREQ(footer_play_disabled_reason(h.m.get(), why, sizeof why), c.want) << c.name;
  }
  // Hovering the disabled button shows it.
  h.init_model();
  h.m->disc_verdict.verdict = 0;
  make_playable(h.m.get());
  // This has to follow make_playable, which sets the verdict to 1. With 3 written last, the
  // verdict is the one thing that holds Play back.
  h.m->disc_verdict.verdict = 3;
  ASSERT_TRUE(h.hover("##play", 100, 20));
  // The text looked for is the format with its %s still in place, while
  // footer_play_disabled_reason above gives the filled-in sentence.
  EXPECT_TRUE(h.saw("Select a verified %s first"));
  EXPECT_EQ(h.m->result, 0);
}

TEST(Footer, PlayHandsOverWhenEverythingIsReady) {
  UiHarness h;
  make_playable(h.m.get());
  ASSERT_TRUE(h.click("##play", 100, 20));
  EXPECT_EQ(h.m->result, 1);
}

// State behind the provider's callbacks: commit counts its calls, records the disc path it was
// given and returns answer, while the error callback returns error.
struct FooterMods {
  int commits = 0;
  int answer = 0;
  const char *error = nullptr;
  std::string disc;
};
// The provider's user_data points here, so a test resets it by assigning a fresh value in place
// and the pointer stays good.
FooterMods g_mods;

TEST(Footer, PlayCommitsModsFirstAndStaysOpenWhenTheCommitFails) {
  OrlixLauncherCModProvider p{};
  p.user_data = &g_mods;
  p.commit = [](void *u, const char *disc) -> int32_t {
    auto *f = static_cast<FooterMods *>(u);
    ++f->commits;
    // A null path is stored as an empty string, because a std::string cannot be assigned from a
    // null pointer.
    f->disc = disc ? disc : "";
    return f->answer;
  };
  // Three ways a failed commit can explain itself: no error callback at all, a callback that
  // returns an empty string, and one with real text. The cast is needed for the list to have a
  // single element type, since a bare nullptr has a type of its own.
  for (const char *error : {static_cast<const char *>(nullptr), "", "Feature X needs a newer game build."}) {
    UiHarness h;
    g_mods = FooterMods{};
    g_mods.error = error;
    // The provider outlives each pass, so the callback is cleared first; a null entry then means
    // that the callback itself is absent, not that it returns null.
    p.error = nullptr;
    if (error) p.error = [](void *u) { return static_cast<FooterMods *>(u)->error; };
    h.m->mod_provider = &p;
    make_playable(h.m.get());
    footer_press_play(h.m.get());
    EXPECT_EQ(g_mods.commits, 1);
    EXPECT_EQ(g_mods.disc, "/games/castavel.cue");
    EXPECT_EQ(h.m->result, 0);
    // A missing callback and an empty message both end in the general sentence; only real text is
    // shown as it is.
    EXPECT_STREQ(h.m->mod_status, error && error[0] ? error : "The mod operation failed.");
    // The same model is pressed again with a commit that now succeeds, which shows that an earlier
    // failure does not block a retry.
    g_mods.answer = 1;
    footer_press_play(h.m.get());
    EXPECT_EQ(h.m->result, 1);
  }
}

TEST(Footer, ARetailBiosWaitingForARebuildAsksInsteadOfCommitting) {
  UiHarness h;
  OrlixLauncherCModProvider p{};
  p.commit = [](void *, const char *) -> int32_t {
    // Reaching the commit at all fails the test: the question about the BIOS has to come before
    // any mod is committed.
    ADD_FAILURE() << "mods committed";
    return 1;
  };
  h.m->mod_provider = &p;
  make_playable(h.m.get());
  h.m->offers_bios_panel = 1;
  std::snprintf(h.m->settings.bios_path, sizeof h.m->settings.bios_path, "%s", "/bios/SCPH1001.BIN");
  // Set after make_playable, which marks the BIOS as good.
  h.m->bios_ok = 0;
  h.m->bios_needs_rebuild = 1;
  if (!launcher_model_bios_blocks_play(h.m.get())) GTEST_SKIP() << "the model does not hold this BIOS for a rebuild";
  ASSERT_TRUE(h.click("##play", 100, 20));
  EXPECT_EQ(h.m->result, 0);
  EXPECT_TRUE(h.m->bios_play_prompt_open);
  // The click only sets the flag that is checked above; another frame is drawn before its dialog
  // is looked for.
  h.frame();
  EXPECT_TRUE(h.saw("BIOS not ready to Play"));
  ASSERT_TRUE(h.click("Cancel"));
  EXPECT_FALSE(h.m->bios_play_prompt_open);
}

TEST(Footer, SkipLauncherAsksBeforeTurningOnButNotOff) {
  UiHarness h;
  ASSERT_TRUE(h.click("Skip launcher on boot"));
  // Turning the option on changes nothing until the dialog is confirmed, so the setting is still 0
  // here. Turning it off, further down, takes effect on the click itself.
  EXPECT_EQ(h.m->settings.skip_launcher, 0);
  EXPECT_TRUE(h.m->skip_confirm_open);
  h.frame();
  ASSERT_TRUE(h.saw("Skip the launcher on boot?"));
  ASSERT_TRUE(h.click("Skip on Boot"));
  EXPECT_EQ(h.m->settings.skip_launcher, 1);
  h.frame();
  EXPECT_FALSE(h.saw("Skip the launcher on boot?"));
  ASSERT_TRUE(h.click("Skip launcher on boot"));
  EXPECT_EQ(h.m->settings.skip_launcher, 0);
  EXPECT_FALSE(h.m->skip_confirm_open);
}

// The skip dialog's way back names the key start-up reads: following it brings the launcher back.
TEST(Footer, SkipLauncherDialogGivesAdviceThatBringsTheLauncherBack) {
  UiHarness h;
  ASSERT_TRUE(h.click("Skip launcher on boot"));
  h.frame();
  ASSERT_TRUE(h.saw("Skip the launcher on boot?"));
  // Neither this file name nor the other spelling of the key may appear in the dialog, as the
  // advice checked below is for settings.toml.
  EXPECT_FALSE(h.saw_part("config.ini"));
  EXPECT_FALSE(h.saw_part("SkipLauncher"));
  ASSERT_TRUE(h.saw_part("\"skip_launcher = false\" under [launcher] in settings.toml"));
  // The advice, followed in a settings file that skips the launcher, is what start-up reads.
  const std::string dir = launcher_test_dir();
  launcher_test_write(dir + "/settings.toml", "[launcher]\nskip_launcher = false\n");
  const VantrelV4::UserSettings us = VantrelV4::load_user_settings(dir + "/settings.toml");
  // A false value alone could also be a default; the _set flag shows that the key was found under
  // the name the dialog gives.
  EXPECT_TRUE(us.skip_launcher_set);
  EXPECT_FALSE(us.skip_launcher);
}

TEST(Footer, RestoreDefaultsOnTheSettingsPageAsksFirst) {
  UiHarness h(false);
  // The config keeps only a pointer to the defaults, so they are static and outlive the harness.
  // The model is set up after cfg is filled in.
  static OrlixLauncherCSettings defaults{};
  defaults.volume = 80;
  h.cfg.defaults = &defaults;
  h.init_model();
  ASSERT_TRUE(launcher_model_can_restore_defaults(h.m.get()));
  // Differs from the default of 80, so a cancel that restored anyway and a restore that did
  // nothing would both be noticed.
  h.m->settings.volume = 40;
  h.frame();
  EXPECT_FALSE(h.saw("Restore Defaults"));  // the dashboard has no such button
  launcher_model_set_view(h.m.get(), 1);
  ASSERT_TRUE(h.click("Restore Defaults"));
  EXPECT_TRUE(h.m->restore_confirm_open);
  h.frame();
  ASSERT_TRUE(h.saw("Restore default settings?"));
  ASSERT_TRUE(h.click("Cancel"));
  EXPECT_FALSE(h.m->restore_confirm_open);
  EXPECT_EQ(h.m->settings.volume, 40);
  launcher_model_request_restore_defaults(h.m.get());
  // The page's own button has the same label as the one in the dialog, so the last match is
  // clicked to confirm.
  ASSERT_TRUE(h.click_last("Restore Defaults"));
  EXPECT_FALSE(h.m->restore_confirm_open);
  EXPECT_EQ(h.m->settings.volume, 80);
}

TEST(Footer, ClickingDisabledPlayInASetupBuildOpensTheWizard) {
  UiHarness h;
  h.m->setup_mode = 1;
  // Closed by hand, so that an open wizard afterwards can only come from the click on Play.
  h.m->wizard_open = 0;
  ASSERT_TRUE(h.click("##play", 100, 20));
  EXPECT_TRUE(h.m->wizard_open);
  EXPECT_EQ(h.m->result, 0);
  h.frame();
  EXPECT_TRUE(h.saw("Setup required"));
}

// Where Play cannot start, the reason is on the page the player is looking at (and in the
// setup wizard when it covers the page), not only in a tooltip or on another page.
TEST(Footer, APlayThatCannotStartSaysWhyOnThePageAndInTheWizard) {
  const auto drawn_in = [](const UiHarness &h, const char *text, const char *window) {
    // The text must match whole, but the window name only in part, so text drawn in a child window
    // whose name includes its parent's is found too.
    for (const UiLabel &l : h.labels)
      if (l.text == text && l.window.find(window) != std::string::npos) return true;
    return false;
  };
  {
    UiHarness h;
    OrlixLauncherCModProvider p{};
    p.commit = [](void *, const char *) -> int32_t { return 0; };
    p.error = [](void *) { return "Feature X needs a newer game build."; };
    h.m->mod_provider = &p;
    make_playable(h.m.get());
    ASSERT_TRUE(h.click("##play", 100, 20));
    EXPECT_EQ(h.m->result, 0);
    h.frame();
    const std::string notice = h.m->notice;
    // The notice puts "Play did not start: " before the provider's own error. The whole notice, as
    // the model holds it, is then looked for on the page.
    EXPECT_NE(notice.find("Play did not start: Feature X needs a newer game build."), std::string::npos) << notice;
    EXPECT_TRUE(drawn_in(h, notice.c_str(), "##launcher")) << notice;
  }
  {
    UiHarness h;
    h.m->rom_set = 0;
    ASSERT_TRUE(h.click("##play", 100, 20));
    h.frame();
    EXPECT_STREQ(h.m->notice, "Select a valid Disc first");
    EXPECT_TRUE(drawn_in(h, "Select a valid Disc first", "##launcher"));
  }
  {
    UiHarness h(false);
    h.cfg.play_refusal = "This program cannot play: make a product build.";
    h.cfg.start_notice = "The disc chosen last time is missing: /games/gone.bin.";
    h.cfg.setup_mode = 1;
    h.cfg.open_setup_wizard = 1;
    h.init_model();
    // All the inputs are made ready, yet the refusal from the config still keeps Play disabled and
    // is the reason given.
    make_playable(h.m.get());
    EXPECT_FALSE(launcher_model_can_launch(h.m.get()));
    char why[256];
    EXPECT_STREQ(footer_play_disabled_reason(h.m.get(), why, sizeof why), "This program cannot play: make a product build.");
    h.frames(2);
    EXPECT_TRUE(drawn_in(h, "The disc chosen last time is missing: /games/gone.bin.", "##launcher"));
    // The wizard covers the page here, so the same start notice has to be drawn in both windows.
    EXPECT_TRUE(drawn_in(h, "The disc chosen last time is missing: /games/gone.bin.", "First-run setup"));
  }
}

}  // namespace
