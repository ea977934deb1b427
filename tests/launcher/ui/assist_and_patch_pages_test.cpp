// The pages a host may add to the launcher: Assist Tools (its switch, the fast-forward speed and
// the shortcut bindings) and the ROM patch section at the top of the Mods page. The host offers
// them through its configuration; each test builds the model from such a configuration, draws
// whole launcher frames headless and works the page with clicks and routed input events.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_test_support.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/settings/settings_ui.h"
#include "launcher/ui/ui_run.h"
#include "launcher/window/launcher_platform.h"
#include "tests/launcher/ui/mods/mods_fixture.h"
#include "scoped_env.h"

namespace {

const char kDefaultAssistNote[] =
    "This optional host mode enables game-specific convenience features. The game window should disclose when "
    "it is active.";

// The characters one whole launcher frame drew, in drawing order, read back from the glyph quads
// of its draw lists (spaces draw nothing, so they are left out of both sides of a comparison).
std::string drawn_frame(UiHarness &h) {
  h.frame();
  const ImFont *font = ImGui::GetIO().Fonts->Fonts[0];
  const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
  std::string out;
  const ImDrawData *dd = ImGui::GetDrawData();
  for (int l = 0; dd && l < dd->CmdListsCount; ++l) {
    const ImDrawList *dl = dd->CmdLists[l];
    for (const ImDrawCmd &cmd : dl->CmdBuffer) {
      if (cmd.UserCallback || cmd.TextureId != atlas) continue;
      const ImDrawIdx *idx = dl->IdxBuffer.Data;
      for (unsigned i = cmd.IdxOffset; i + 3 <= cmd.IdxOffset + cmd.ElemCount; i += 3) {
        const ImDrawVert &a = dl->VtxBuffer[int(cmd.VtxOffset + idx[i])];
        const ImDrawVert &c = dl->VtxBuffer[int(cmd.VtxOffset + idx[i + 2])];
        for (const ImFontGlyph &g : font->Glyphs) {
          if (g.U0 != a.uv.x || g.V0 != a.uv.y || g.U1 != c.uv.x || g.V1 != c.uv.y) continue;
          char utf8[5] = {};
          ImTextCharToUtf8(utf8, g.Codepoint);
          out += utf8;
          i += 3;  // the glyph's second triangle
          break;
        }
      }
    }
  }
  return out;
}

bool contains(const std::string &drawn, const char *text) {
  std::string want;
  for (const char *p = text; *p; ++p)
    if (*p != ' ') want += *p;
  return drawn.find(want) != std::string::npos;
}

SDL_Event key_down(SDL_Scancode sc) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
  return e;
}

const char *const kShortcuts[] = {"Rewind", "Save states"};

// A host that offers the Assist Tools page with two shortcuts and a fast-forward range, and a
// defaults block the shortcuts can be reset to.
struct AssistHost {
  OrlixLauncherCSettings defaults{};
  explicit AssistHost(UiHarness &h) {
    h.cfg.offers_assist_tools = 1;
    h.cfg.assist_tools_note = "Infinite lives and a stage select for this game.";
    h.cfg.offers_assist_bindings = 1;
    h.cfg.assist_labels = kShortcuts;
    h.cfg.assist_count = 2;
    h.cfg.fast_forward_min = 2;
    h.cfg.fast_forward_max = 8;
    h.settings.fast_forward_speed = 4;
    h.settings.assist_keys[0] = SDL_SCANCODE_F1;
    h.settings.assist_pads[0] = 1000 + (1 << SDL_CONTROLLER_BUTTON_BACK) + (1 << SDL_CONTROLLER_BUTTON_A);
    defaults.assist_keys[0] = SDL_SCANCODE_F2;
    defaults.assist_keys[1] = SDL_SCANCODE_F3;
    defaults.assist_pads[1] = SDL_CONTROLLER_BUTTON_Y + 1;
    h.cfg.defaults = &defaults;
    h.init_model();
  }
};

TEST(AssistToolsPage, AHostThatOffersItReachesThePageAndItsSwitchAndSpeedGoBackOnPlay) {
  UiHarness h(false);
  AssistHost host(h);
  h.frame();
  ASSERT_TRUE(h.click("Assist Tools"));
  ASSERT_EQ(h.m->page, 5);

  const std::string text = drawn_frame(h);
  for (const char *label : {"ASSIST TOOLS / CHEATS", "Enable Assist Tools / Cheats", "FAST-FORWARD SPEED",
                            "Target emulation speed while Fast-forward is held or latched.", "ASSIST CONTROLS",
                            "Global controls; they only operate while Assist Tools is enabled.", "Action", "Keyboard",
                            "Controller", "Rewind", "Save states", "Reset Assist Controls"})
    EXPECT_TRUE(h.saw(label)) << label;
  EXPECT_TRUE(contains(text, "Infinite lives and a stage select for this game.")) << text;
  EXPECT_FALSE(contains(text, kDefaultAssistNote));
  EXPECT_TRUE(contains(text, "4x")) << text;  // the slider shows the kept speed
  EXPECT_FALSE(h.saw("Listening... (Esc cancels)"));

  // The switch flips with each click and travels back to the host with the settings block.
  EXPECT_EQ(h.m->settings.ui_extra, 0);
  ASSERT_TRUE(h.click("Enable Assist Tools / Cheats"));
  EXPECT_EQ(h.m->settings.ui_extra, 1);
  ASSERT_TRUE(h.click("Enable Assist Tools / Cheats"));
  EXPECT_EQ(h.m->settings.ui_extra, 0);
  ASSERT_TRUE(h.click("Enable Assist Tools / Cheats"));
  EXPECT_EQ(h.m->settings.ui_extra, 1);

  // The slider runs from the host's minimum to its maximum: its right end is the top speed, its
  // left end the lowest.
  h.frames(2);
  const UiLabel *slider = h.find("%dx");
  ASSERT_NE(slider, nullptr);
  h.click_at(slider->pos.x + 357, slider->pos.y + 6);
  EXPECT_EQ(h.m->settings.fast_forward_speed, 8);
  h.click_at(slider->pos.x + 2, slider->pos.y + 6);
  EXPECT_EQ(h.m->settings.fast_forward_speed, 2);
  h.click_at(slider->pos.x + 357, slider->pos.y + 6);

  OrlixLauncherCSettings out{};
  launcher_model_commit(h.m.get(), &out);
  EXPECT_EQ(out.ui_extra, 1);
  EXPECT_EQ(out.fast_forward_speed, 8);
}

TEST(AssistToolsPage, ShortcutButtonsCaptureThroughTheRunLoopAndResetToTheHostsDefaults) {
  UiHarness h(false);
  AssistHost host(h);
  launcher_model_set_view(h.m.get(), 5);
  h.frames(2);
  char chord[64];
  settings_pad_label(h.m->settings.assist_pads[0], chord, sizeof chord);
  EXPECT_TRUE(h.saw("F1"));
  EXPECT_TRUE(h.saw(chord)) << chord;

  // Row 1 is unbound on both columns; its keyboard button comes first.
  ASSERT_TRUE(h.click("(unbound)"));
  EXPECT_TRUE(h.m->capture_active);
  EXPECT_TRUE(h.m->capture_assist);
  EXPECT_FALSE(h.m->capture_from_pad);
  EXPECT_EQ(h.m->capture_button, 1);
  h.frame();
  EXPECT_TRUE(h.saw("[ press a key... ]"));
  EXPECT_FALSE(h.saw("[ press a button... ]"));
  EXPECT_TRUE(h.saw("Listening... (Esc cancels)"));
  LauncherPlatformWindow w{};
  EXPECT_FALSE(launcher_route_event(&w, h.m.get(), key_down(SDL_SCANCODE_F5)));
  EXPECT_EQ(h.m->settings.assist_keys[1], int(SDL_SCANCODE_F5));
  EXPECT_FALSE(h.m->capture_active);
  h.frame();
  EXPECT_TRUE(h.saw("F5"));
  EXPECT_FALSE(h.saw("Listening... (Esc cancels)"));

  // Row 1's controller button listens for a pad; Escape ends it with nothing bound.
  ASSERT_TRUE(h.click("(unbound)"));
  EXPECT_TRUE(h.m->capture_active && h.m->capture_assist && h.m->capture_from_pad);
  EXPECT_EQ(h.m->capture_button, 1);
  h.frame();
  EXPECT_TRUE(h.saw("[ press a button... ]"));
  EXPECT_FALSE(h.saw("[ press a key... ]"));
  EXPECT_TRUE(h.saw("Listening... (Esc cancels)"));
  EXPECT_FALSE(launcher_route_event(&w, h.m.get(), key_down(SDL_SCANCODE_ESCAPE)));
  EXPECT_FALSE(h.m->capture_active);
  EXPECT_EQ(h.m->settings.assist_pads[1], 0);

  ASSERT_TRUE(h.click("Reset Assist Controls"));
  EXPECT_EQ(h.m->settings.assist_keys[0], int(SDL_SCANCODE_F2));
  EXPECT_EQ(h.m->settings.assist_keys[1], int(SDL_SCANCODE_F3));
  EXPECT_EQ(h.m->settings.assist_pads[0], 0);
  EXPECT_EQ(h.m->settings.assist_pads[1], SDL_CONTROLLER_BUTTON_Y + 1);
  h.frame();
  EXPECT_TRUE(h.saw("F2"));
  EXPECT_TRUE(h.saw("F3"));
}

// What the page shows follows what the host offers: the shortcut table only with bindings and
// actions, the slider only with a speed range, the host's own words or the built-in sentence.
TEST(AssistToolsPage, ItsPartsFollowWhatTheHostOffers) {
  struct Case {
    const char *name;
    void (*setup)(OrlixLauncherCConfig &c);
    bool slider, table;
    const char *heading, *help, *reset;
    bool own_note;
  };
  const Case cases[] = {
      {"everything", [](OrlixLauncherCConfig &) {}, true, true, "ASSIST CONTROLS",
       "Global controls; they only operate while Assist Tools is enabled.", "Reset Assist Controls", true},
      {"no actions", [](OrlixLauncherCConfig &c) { c.assist_count = 0; }, true, false, nullptr, nullptr, nullptr,
       true},
      {"no labels", [](OrlixLauncherCConfig &c) { c.assist_labels = nullptr; }, true, false, nullptr, nullptr,
       nullptr, true},
      {"no bindings", [](OrlixLauncherCConfig &c) { c.offers_assist_bindings = 0; }, true, false, nullptr, nullptr,
       nullptr, true},
      {"one speed", [](OrlixLauncherCConfig &c) { c.fast_forward_min = c.fast_forward_max = 3; }, false, true,
       "ASSIST CONTROLS", "Global controls; they only operate while Assist Tools is enabled.",
       "Reset Assist Controls", true},
      {"no range given", [](OrlixLauncherCConfig &c) { c.fast_forward_min = c.fast_forward_max = 0; }, false, true,
       "ASSIST CONTROLS", "Global controls; they only operate while Assist Tools is enabled.",
       "Reset Assist Controls", true},
      {"empty note", [](OrlixLauncherCConfig &c) { c.assist_tools_note = ""; }, true, true, "ASSIST CONTROLS",
       "Global controls; they only operate while Assist Tools is enabled.", "Reset Assist Controls", false},
      // Reached without the page being offered (a launcher script's view), the bindings are the
      // host's own shortcuts.
      {"host shortcuts", [](OrlixLauncherCConfig &c) { c.offers_assist_tools = 0; }, true, true, "HOST SHORTCUTS",
       "Press a controller button or chord.", "Reset Host Shortcuts", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    UiHarness h(false);
    AssistHost host(h);
    c.setup(h.cfg);
    h.init_model();
    launcher_model_set_view(h.m.get(), 5);
    h.frame();
    const std::string text = drawn_frame(h);
    EXPECT_TRUE(h.saw("ASSIST TOOLS / CHEATS"));
    EXPECT_TRUE(h.saw("Enable Assist Tools / Cheats"));
    EXPECT_EQ(contains(text, "Infinite lives and a stage select for this game."), c.own_note);
    EXPECT_EQ(contains(text, kDefaultAssistNote), !c.own_note);
    EXPECT_EQ(h.saw("FAST-FORWARD SPEED"), c.slider);
    EXPECT_EQ(h.saw("%dx"), c.slider);
    EXPECT_EQ(h.saw("Keyboard"), c.table);
    EXPECT_EQ(h.saw("Rewind"), c.table);
    for (const char *label : {"ASSIST CONTROLS", "HOST SHORTCUTS", "Global controls; they only operate while Assist "
                              "Tools is enabled.", "Press a controller button or chord.", "Reset Assist Controls",
                              "Reset Host Shortcuts"}) {
      const std::string l = label;
      const bool expected = (c.heading && l == c.heading) || (c.help && l == c.help) || (c.reset && l == c.reset);
      EXPECT_EQ(h.saw(label), expected) << label;
    }
    // Without a table there is nothing to listen for, even with a capture left running.
    h.m->capture_active = h.m->capture_assist = 1;
    h.frame();
    EXPECT_EQ(h.saw("Listening... (Esc cancels)"), c.table);
  }
}

struct RomPatchHost {
  explicit RomPatchHost(UiHarness &h, const char *note = "Apply a fan translation (IPS, IPS32 or BPS).") {
    h.cfg.offers_rom_patch = 1;
    h.cfg.rom_patch_label = note;
    h.init_model();
  }
};

TEST(RomPatchSection, TheSwitchAsksForAFileFirstThenBrowseClearAndTheSwitchWorkThePatch) {
  UiHarness h(false);
  RomPatchHost host(h);
  launcher_model_set_view(h.m.get(), 4);
  h.frame();
  std::string text = drawn_frame(h);
  for (const char *label : {"ROM PATCH", "Enable ROM patch", "Browse...", "Clear", "No patch selected"})
    EXPECT_TRUE(h.saw(label)) << label;
  EXPECT_TRUE(contains(text, "Apply a fan translation (IPS, IPS32 or BPS).")) << text;
  EXPECT_FALSE(h.saw("Features"));  // no mod provider: the section is all there is

  // Without a file the model refuses the switch and says why.
  ASSERT_TRUE(h.click("Enable ROM patch"));
  EXPECT_EQ(h.m->settings.rom_patch_enabled, 0);
  EXPECT_STREQ(h.m->rom_patch_message, "Select a patch file first.");
  text = drawn_frame(h);
  EXPECT_TRUE(contains(text, "Select a patch file first.")) << text;

  // A Clear with no file does nothing; the message stays.
  ASSERT_TRUE(h.click("Clear"));
  EXPECT_STREQ(h.m->rom_patch_message, "Select a patch file first.");

  // The desktop's picker (the harness draws the built-in one unless told otherwise).
  const ScopedEnv desktop_picker("ORLIX_UI_BUILTIN_FILE_PICKER", "0");
  {
    FakeZenity zenity("/tmp/patches/translation-1.2.bps");
    ASSERT_TRUE(h.click("Browse..."));
    const std::string args = zenity.args();
    EXPECT_NE(args.find("--title=Select ROM patch"), std::string::npos) << args;
    for (const char *pattern : {"*.ips", "*.ips32", "*.bps", "ROM patches"})
      EXPECT_NE(args.find(pattern), std::string::npos) << pattern << " in " << args;
  }
  EXPECT_STREQ(h.m->settings.rom_patch_path, "/tmp/patches/translation-1.2.bps");
  EXPECT_EQ(h.m->settings.rom_patch_enabled, 1);
  EXPECT_STREQ(h.m->rom_patch_message, "");
  text = drawn_frame(h);
  EXPECT_TRUE(contains(text, "/tmp/patches/translation-1.2.bps")) << text;
  EXPECT_FALSE(h.saw("No patch selected"));
  EXPECT_FALSE(contains(text, "Select a patch file first."));

  // With a file the switch turns the patch off and on again and keeps the file.
  ASSERT_TRUE(h.click("Enable ROM patch"));
  EXPECT_EQ(h.m->settings.rom_patch_enabled, 0);
  ASSERT_TRUE(h.click("Enable ROM patch"));
  EXPECT_EQ(h.m->settings.rom_patch_enabled, 1);
  EXPECT_STREQ(h.m->settings.rom_patch_path, "/tmp/patches/translation-1.2.bps");

  // A cancelled picker keeps the file.
  {
    FakeZenity zenity("", 1);
    ASSERT_TRUE(h.click("Browse..."));
  }
  EXPECT_STREQ(h.m->settings.rom_patch_path, "/tmp/patches/translation-1.2.bps");

  ASSERT_TRUE(h.click("Clear"));
  EXPECT_STREQ(h.m->settings.rom_patch_path, "");
  EXPECT_EQ(h.m->settings.rom_patch_enabled, 0);
  h.frame();
  EXPECT_TRUE(h.saw("No patch selected"));
}

TEST(RomPatchSection, WithoutADesktopPickerTheBuiltInOneChoosesAPatchFile) {
  UiHarness h(false);
  RomPatchHost host(h);
  const std::filesystem::path dir = launcher_test_dir();
  launcher_test_write((dir / "notes.txt").string(), "not a patch");
  launcher_test_write((dir / "fix.ips").string(), "PATCHEOF");
  launcher_model_set_view(h.m.get(), 4);
  ASSERT_TRUE(h.click("Browse..."));  // the harness has no desktop picker
  ASSERT_TRUE(g_rom_picker.open);
  EXPECT_STREQ(g_rom_picker.title, "Select ROM patch");
  EXPECT_EQ(g_rom_picker.patterns, (std::vector<std::string>{"*.ips", "*.ips32", "*.bps"}));
  h.frame();
  EXPECT_TRUE(h.saw("Use selected file"));

  // A file of another kind is refused in the picker; the patch file is taken.
  std::snprintf(g_rom_picker.directory, sizeof g_rom_picker.directory, "%s", dir.c_str());
  std::snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "%s", (dir / "notes.txt").c_str());
  ASSERT_TRUE(h.click_last("Use selected file"));
  EXPECT_TRUE(g_rom_picker.open);
  EXPECT_STREQ(g_rom_picker.error, "Select an existing patch file (.ips, .ips32 or .bps).");
  EXPECT_STREQ(h.m->settings.rom_patch_path, "");
  std::snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "%s", (dir / "fix.ips").c_str());
  ASSERT_TRUE(h.click_last("Use selected file"));
  EXPECT_FALSE(g_rom_picker.open);
  EXPECT_EQ(std::string(h.m->settings.rom_patch_path), (dir / "fix.ips").string());
  EXPECT_EQ(h.m->settings.rom_patch_enabled, 1);
  std::filesystem::remove_all(dir);
}

TEST(RomPatchSection, ALongPathKeepsItsEndAndShowsWholeOnHover) {
  UiHarness h(false);
  RomPatchHost host(h, "");
  const std::string path = "/home/player/patches/" + std::string(120, 'd') + "/Castavel translation v1.2.ips";
  launcher_model_set_view(h.m.get(), 4);
  launcher_model_set_rom_patch(h.m.get(), path.c_str());
  h.frames(2);
  const std::string text = drawn_frame(h);
  EXPECT_FALSE(contains(text, path.c_str()));
  EXPECT_FALSE(contains(text, "/home/player/patches/")) << text;
  EXPECT_TRUE(contains(text, "Castavel translation v1.2.ips")) << text;

  // The path line sits below the switch: the mouse moved down from the switch meets it, and
  // resting there shows the whole path.
  const UiLabel *sw = h.find("Enable ROM patch");
  ASSERT_NE(sw, nullptr);
  bool tooltip = false;
  for (float dy = 10; dy < 90 && !tooltip; dy += 4) {
    h.feed(UiHarness::mouse(SDL_MOUSEMOTION, sw->pos.x + 30, sw->pos.y + dy));
    h.frames(2);
    for (ImGuiWindow *win : GImGui->Windows)
      if (win->Active && (win->Flags & ImGuiWindowFlags_Tooltip)) tooltip = true;
  }
  EXPECT_TRUE(tooltip) << "no tooltip over the shortened path";
}

TEST(RomPatchSection, ComesBeforeTheModViewsAndStaysAwayWhenNotOffered) {
  FakeMods fake;
  fake.add_feature("pack", "hud", "Bigger HUD");
  {
    UiHarness h(false);
    RomPatchHost host(h);
    h.m->mod_provider = &fake.table;
    launcher_model_set_view(h.m.get(), 4);
    h.frames(2);
    const UiLabel *patch = h.find("ROM PATCH");
    const UiLabel *features = h.find("Features");
    ASSERT_NE(patch, nullptr);
    ASSERT_NE(features, nullptr);
    EXPECT_LT(patch->pos.y + 170, features->pos.y + 1);  // the 170-pixel section, then the switch
  }
  {
    UiHarness h;
    h.m->mod_provider = &fake.table;
    launcher_model_set_view(h.m.get(), 4);
    h.frames(2);
    EXPECT_FALSE(h.saw("ROM PATCH"));
    EXPECT_TRUE(h.saw("Features"));
  }
}

}  // namespace
