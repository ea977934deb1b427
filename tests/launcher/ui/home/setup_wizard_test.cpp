// The first-run setup wizard over a real model: family texts, step numbers, the BIOS and image
// steps with the built-in picker, the track-image warning, the continue and quit buttons and the
// progress modal's texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/ui/home/setup_wizard.h"
#include "launcher/ui/ui_harness.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A folder of files of a given size (their bytes do not matter to the wizard).
struct TempFolder : test_files::TempDir {
  fs::path write(const char *name, size_t bytes) const {
    const fs::path p = path() / name;
    std::ofstream(p, std::ios::binary) << std::string(bytes, '\0');
    return p;
  }
};

// A new user's setup build: PlayStation, BIOS step offered, no disc.
void first_run(UiHarness &h) {
  h.cfg.offers_bios_panel = 1;
  h.cfg.setup_mode = 1;
  h.cfg.open_setup_wizard = 1;
  h.init_model();
}

TEST(SetupWizard, FamilyFromTheSystemName) {
  const struct {
    const char *name;
    SetupFamily family;
  } cases[] = {{"PLAYSTATION", kFamilyPlayStation}, {"Sony PlayStation", kFamilyPlayStation},
               {"my psx port", kFamilyPlayStation},  {"PS1", kFamilyPlayStation},
               {"Game Boy Advance SP", kFamilyGba},  {"gba", kFamilyGba},
               {"Super Nintendo", kFamilySnes},      {"snes", kFamilySnes},
               {"", kFamilyOther},                   {nullptr, kFamilyOther},
               {"Mega Drive", kFamilyOther}};
  for (const auto &c : cases) EXPECT_EQ(setup_family_of(c.name), c.family) << (c.name ? c.name : "(null)");
}

TEST(SetupWizard, ANewPlayStationUserSeesTheBiosAndDiscSteps) {
  UiHarness h(false);
  first_run(h);
  h.frames(2);
  EXPECT_TRUE(h.saw("Setup required"));
  EXPECT_TRUE(h.saw("%s needs a %s to launch. You must legally own the dumps."));
  EXPECT_TRUE(h.saw("1. PlayStation BIOS (optional)"));
  EXPECT_TRUE(h.saw("OpenBIOS"));
  EXPECT_TRUE(h.saw("%d. %s image"));
  EXPECT_TRUE(h.saw("Open redumper"));
  EXPECT_TRUE(h.saw("Continue to launcher"));
  EXPECT_FALSE(h.saw("Generate from disc"));  // no setup-host callbacks here
  // OpenBIOS is already in use: its button does nothing.
  ASSERT_TRUE(h.click("Use OpenBIOS##setup"));
  EXPECT_FALSE(h.m->settings.bios_path[0]);
  // Continue waits for a disc and names it.
  ASSERT_TRUE(h.hover("Continue to launcher"));
  EXPECT_TRUE(h.saw("Select a %s first"));
  EXPECT_TRUE(h.m->wizard_open);
}

// A program on a boot ROM of its own needs no disc: Continue waits for the ROM alone, named as a
// boot ROM, and lets the user on once the chosen ROM is usable.
TEST(SetupWizard, AProgramOnItsOwnBootRomContinuesOnceTheRomIsUsable) {
  UiHarness h(false);
  h.cfg.boot_rom_name = "demo.rom";
  h.cfg.disc_optional = 1;
  h.cfg.bios_verify = [](const char *path, OrlixLauncherCBiosVerify *out) {
    out->ok = path[0] ? 1 : 0;
    return 1;
  };
  first_run(h);
  h.frames(2);
  EXPECT_TRUE(h.saw("1. Boot ROM (required)"));
  ASSERT_TRUE(h.hover("Continue to launcher"));
  EXPECT_TRUE(h.saw("Boot ROM check required"));
  EXPECT_FALSE(h.saw("Select a %s first"));
  TempFolder t;
  launcher_model_request_bios_path(h.m.get(), t.write("demo.rom", 16).c_str());
  h.frames(2);
  ASSERT_TRUE(h.click("Continue to launcher"));
  h.frames(2);
  EXPECT_FALSE(h.m->wizard_open);
  EXPECT_FALSE(h.saw("Setup required"));
}

TEST(SetupWizard, WithoutABiosStepTheImageIsStepOneAndGenerateStepTwo) {
  UiHarness h(false);
  h.cfg.setup_mode = 1;
  h.cfg.open_setup_wizard = 1;
  h.cfg.prepare_disc = [](const char *, char *, int, char *, int) { return 0; };
  h.cfg.setup_needs_generate = 1;  // nothing generated yet: not a confirm-only build
  h.init_model();
  h.frame();
  EXPECT_FALSE(h.saw("1. PlayStation BIOS (optional)"));
  EXPECT_TRUE(h.saw("%s needs a playable %s before you can launch. Pick your file below (you must legally own this dump)."));
  EXPECT_TRUE(h.saw("Generate from disc"));
  EXPECT_TRUE(h.saw("Prepare disc\xE2\x80\xA6"));
  const UiLabel *image = h.find("%d. %s image");
  ASSERT_NE(image, nullptr);
}

TEST(SetupWizard, PicksBiosAndDiscThroughTheBuiltInPicker) {
  TempFolder dir;
  const fs::path bios = dir.write("SCPH1001.BIN", 512 * 1024);
  const fs::path disc = dir.write("game.cue", 64);
  UiHarness h(false);
  first_run(h);
  h.frame();
  ASSERT_TRUE(h.click("Browse BIOS##setup"));
  ASSERT_TRUE(g_rom_picker.open);
  EXPECT_TRUE(g_rom_picker.embedded);
  EXPECT_STREQ(g_rom_picker.title, "Select PlayStation BIOS (SCPH1001.BIN)");
  h.frame();
  EXPECT_TRUE(h.saw("Use selected file"));
  std::snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "%s", bios.c_str());
  ASSERT_TRUE(h.click("Use selected file"));
  EXPECT_FALSE(g_rom_picker.open);
  // A retail BIOS either becomes the choice at once or waits for the rebuild question.
  EXPECT_TRUE(std::string(h.m->settings.bios_path) == bios.string() ||
              std::string(h.m->bios_pending_path) == bios.string());
  if (h.m->bios_confirm_open) {
    h.frame();
    ASSERT_TRUE(h.saw("Switch BIOS?"));
    ASSERT_TRUE(h.click("Cancel"));
  }
  h.m->wizard_open = 1;
  h.frame();
  ASSERT_TRUE(h.click("Browse %s##setup") || h.click("Browse Disc##setup"));
  ASSERT_TRUE(g_rom_picker.open);
  EXPECT_STREQ(g_rom_picker.title, "Select Disc (.cue/.chd/.bin/.iso/.img/.car)");
  std::snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "%s", disc.c_str());
  ASSERT_TRUE(h.click("Use selected file"));
  EXPECT_TRUE(h.m->rom_set);
  EXPECT_EQ(std::string(h.m->rom_path), disc.string());
  h.frame();
  EXPECT_FALSE(h.saw("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                     "discs are handled correctly."));
}

TEST(SetupWizard, ATrackImageGetsTheCueWarningQuotingItsExtension) {
  TempFolder dir;
  const fs::path track = dir.write("GAME.BIN", 2352 * 16);
  UiHarness h(false);
  first_run(h);
  launcher_model_set_rom(h.m.get(), track.c_str());
  h.m->wizard_open = 1;
  h.frame();
  EXPECT_TRUE(h.saw("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs "
                    "are handled correctly."));
}

TEST(SetupWizard, QuitClosesTheLauncher) {
  UiHarness h(false);
  first_run(h);
  ASSERT_TRUE(h.click("Quit"));
  EXPECT_EQ(h.m->result, 2);
}

TEST(SetupWizard, ProgressModalTitleFallsBack) {
  UiHarness h;
  const struct {
    const char *job_title, *label, *want;
  } cases[] = {{"Rebuilding", "Go", "Rebuilding"}, {"", "Generate now", "Generate now"}, {"", nullptr, "Setup"}};
  for (const auto &c : cases) {
    std::snprintf(h.m->job_title, sizeof h.m->job_title, "%s", c.job_title);
    h.m->prepare_label = c.label;
    ImGui::GetIO().DisplaySize = ImVec2(1280, 800);
    h.labels.clear();
    ImGui::NewFrame();
    ImGui::Begin("host");
    draw_setup_progress_modal(h.m.get(), h.theme);
    ImGui::End();
    ImGui::Render();
    EXPECT_TRUE(h.saw("Please wait \xE2\x80\x94 %s is working. Do not close this window.")) << c.want;
    EXPECT_TRUE(h.saw("Working\xE2\x80\xA6"));
    if (std::string(c.want) == "Setup") {
      EXPECT_TRUE(h.saw("Setup"));
    }
  }
}

}  // namespace
