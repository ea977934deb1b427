// The settings page drawn headless over a launcher model: which panels and rows a profile gets,
// the shader preset scan, the hotkey list, and what clicks and typing change in the model.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/settings/panel_fixture.h"
#include "launcher/ui/settings/settings_ui.h"
#include "launcher/ui/ui_frame.h"

namespace {

// `page` captures only `this` and reads `m` and `ui` on each call, so it stays valid when init()
// replaces the harness. It must not run before init(), because `ui` is null until then.
struct SettingsPage : PanelFixture {
  std::function<void()> page = [this] { draw_settings(m.get(), ui->theme); };
};

// The seven names expected here agree in number with the seven bits set in 0xC391, the mask that
// the next test expects for the same profile. The second list guards against hotkeys leaking in
// from outside that mask.
TEST_F(SettingsPage, PlayStationProfileShowsItsPanelsAndExactlyItsHotkeys) {
  cfg.offers_bios_panel = 1;
  cfg.offers_renderer = 1;
  init();
  ui->frames(3, page);
  for (const char *eyebrow : {"DISPLAY", "AUDIO", "SYSTEM", "HOTKEYS"}) EXPECT_TRUE(ui->seen(eyebrow)) << eyebrow;
  EXPECT_FALSE(ui->seen("INPUT"));  // two players: no multitap choice
  for (const char *hk : {"Fullscreen", "Fast-forward", "Volume up", "Volume down", "FPS readout", "Rewind",
                         "Save states menu"})
    EXPECT_TRUE(ui->seen(hk)) << hk;
  for (const char *hk : {"Reset", "Pause", "Pause (dimmed)", "Window bigger", "Toggle renderer", "Solar level up"})
    EXPECT_FALSE(ui->seen(hk)) << hk;

  // The hotkey column stacks under audio: its button sits right of the video column.
  ImVec2 video, hotkey;
  // find() reports positions from the last frame drawn, so both lookups have to come before the
  // next frame, which clears the recorded labels.
  ASSERT_TRUE(ui->find("DISPLAY", &video));
  ASSERT_TRUE(ui->find("HOTKEYS", &hotkey));
  EXPECT_GT(hotkey.x, video.x + 300);

  // Pressing a hotkey's button starts its capture.
  const std::string fullscreen_key = m->hotkey_labels[0][0] ? m->hotkey_labels[0] : "(unbound)";
  // A hotkey button is found by its caption, which is the bound key or "(unbound)". The click
  // lands on the first lookup of that text, which has to be Fullscreen's button for the capture
  // index to be 0.
  ASSERT_TRUE(ui->click(fullscreen_key, page));
  EXPECT_TRUE(m->hotkey_capture_active);
  EXPECT_EQ(m->hotkey_capture_index, 0);
  // click() ends with the frame that handles the release, whose caption may have been looked up
  // before capture began. One more frame records the caption as it reads during capture.
  ui->frame(page);
  EXPECT_TRUE(ui->seen("[ press... ]"));
}

TEST_F(SettingsPage, HotkeyColumnsFollowTheWidthAndSolarAddsItsHotkeys) {
  // The count is held between 1 and 3: 5000 gives no more columns than 900, and a width of 0 still
  // gives one, so a caller can lay out or divide by the result.
  EXPECT_EQ(settings_hotkey_columns(900), 3);
  EXPECT_EQ(settings_hotkey_columns(5000), 3);
  EXPECT_EQ(settings_hotkey_columns(600), 2);
  EXPECT_EQ(settings_hotkey_columns(279), 1);
  EXPECT_EQ(settings_hotkey_columns(0), 1);
  init();
  // 0xC391 has bits 0, 4, 7, 8, 9, 14 and 15 set. Solar support adds 0x3800, which is bits 11 to
  // 13, and leaves the profile's own bits as they were.
  EXPECT_EQ(settings_hotkey_mask(m.get()), 0xC391u);
  m->offers_solar = 1;
  EXPECT_EQ(settings_hotkey_mask(m.get()), 0xC391u | 0x3800u);
  // Without a profile the mask falls back to bits 0 to 10 (0x7FF). The solar flag is cleared as
  // well, so that its three bits cannot blur the fallback value.
  m->profile = nullptr;
  m->offers_solar = 0;
  EXPECT_EQ(settings_hotkey_mask(m.get()), 0x7FFu);
}

TEST_F(SettingsPage, ClickingRowsCyclesAndTogglesTheModel) {
  cfg.offers_rewind = 1;
  cfg.offers_antialiasing = 1;
  cfg.offers_fmv_filter = 1;
  cfg.offers_frame_interp = 1;
  init();
  // These values are set on the model after init(), so the checks below start from known states
  // instead of the defaults that init() leaves.
  m->settings.antialiasing = 0;
  m->settings.renderer = 0;
  m->settings.rewind_enabled = 0;
  ui->frames(3, page);
  // Antialiasing off: the FMV filter reads "Nearest" and does nothing.
  EXPECT_TRUE(ui->seen("Nearest"));
  const int fmv = m->settings.fmv_filter;
  ui->click("Nearest", page);
  EXPECT_EQ(m->settings.fmv_filter, fmv);
  // The software renderer hides interpolation.
  EXPECT_FALSE(ui->seen("Frame interpolation"));
  EXPECT_FALSE(ui->seen("Presentation target"));
  // Rewind off: its buffer button is drawn but pressing it changes nothing.
  const int depth = m->settings.rewind_depth;
  // The button's caption is its current value, so the label is asked of the model again before
  // each click. A caption kept from before a change would no longer be found.
  ASSERT_TRUE(ui->click(launcher_model_rewind_depth_label(m.get()), page));
  EXPECT_EQ(m->settings.rewind_depth, depth);
  // Dear ImGui hides everything from "##" on, so this checkbox has no visible caption. The name
  // still passes through the recorded text lookup, which is what lets click() find it.
  ASSERT_TRUE(ui->click("##rewind_enabled", page));
  EXPECT_EQ(m->settings.rewind_enabled, 1);
  ASSERT_TRUE(ui->click(launcher_model_rewind_depth_label(m.get()), page));
  EXPECT_NE(m->settings.rewind_depth, depth);
  const int fs = m->settings.fullscreen;
  ASSERT_TRUE(ui->click(launcher_model_fullscreen_label(m.get()), page));
  EXPECT_NE(m->settings.fullscreen, fs);
}

TEST_F(SettingsPage, CompactLayoutWithoutFullOptionsAndPanelsInPlaceWithoutAudio) {
  init();
  ui->frames(2, page);
  EXPECT_TRUE(ui->seen("Window scale"));
  EXPECT_TRUE(ui->seen("Linear filtering"));
  EXPECT_FALSE(ui->seen("Renderer"));
  EXPECT_FALSE(ui->seen("Window size"));
  const int lf = m->settings.linear_filter;
  ASSERT_TRUE(ui->click("##filter", page));
  EXPECT_NE(m->settings.linear_filter, lf);

  // A profile without "audio" draws its column-1 panels in place, under the video panel.
  static const char *const kPanels[] = {"video", "system", nullptr};
  // The profile is copied so that the panel list can change without touching the one other tests
  // share. The model then points at this local copy, so no frame may be drawn after the test body
  // returns.
  LauncherSystemProfile p = *m->profile;
  p.settings_panels = kPanels;
  m->profile = &p;
  // The flag goes straight onto the model because init() has already run, and a change to `cfg`
  // would not reach it without another init().
  m->offers_bios_panel = 1;
  ui->frames(3, page);
  ImVec2 disp, sys;
  ASSERT_TRUE(ui->find("DISPLAY", &disp));
  ASSERT_TRUE(ui->find("SYSTEM", &sys));
  // Being within 40 pixels sideways means the same column, and the larger y means below. In the
  // two-column layout the first test expects a gap of over 300 pixels instead.
  EXPECT_LT(sys.x, disp.x + 40);
  EXPECT_GT(sys.y, disp.y);
  EXPECT_FALSE(ui->seen("AUDIO"));
}

TEST_F(SettingsPage, ShaderPresetsAreScannedNamedAndSortedByBytes) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(dir) / "assets/shaders";
  // Three of these seven files should survive. The leading underscore or dot rules out a folder as
  // well as a file, at any depth shown here, and .txt is not a shader, while the upper-case .GLSLP
  // must still count.
  for (const char *f : {"crt/Scan_lines-soft.GLSLP", "_old/a.glsl", ".hidden.glsl", "a.txt", "b.glsl", "B.glsl",
                        "deep/.cache/x.glsl"}) {
    fs::create_directories((root / f).parent_path());
    std::ofstream(root / f) << "x";
  }
  char old[1024];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // The scan uses a path relative to the working folder, so the test moves into the scratch
  // folder. It moves back before checking the list, so that a failed check cannot leave later
  // tests running in the wrong folder.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  refresh_shader_presets();
  ASSERT_EQ(chdir(old), 0);
  ASSERT_EQ(g_shader_presets.size(), 3u);
  // Both B.glsl and b.glsl are shown as "B", so only the paths tell them apart: 'B' is byte 0x42
  // and 'b' is 0x62. The pair needs a case-sensitive file system to exist as two files.
  EXPECT_EQ(g_shader_presets[0].name, "B");  // upper case sorts first
  EXPECT_EQ(g_shader_presets[1].name, "B");
  EXPECT_EQ(g_shader_presets[0].path, "assets/shaders/B.glsl");
  EXPECT_EQ(g_shader_presets[1].path, "assets/shaders/b.glsl");
  // The name is made from the path below the root: the extension goes, the slash, underscore and
  // hyphen become spaces, and each word gets a capital, so crt/Scan_lines-soft.GLSLP reads "Crt
  // Scan Lines Soft".
  EXPECT_EQ(g_shader_presets[2].name, "Crt Scan Lines Soft");
  EXPECT_EQ(g_shader_presets[2].path, "assets/shaders/crt/Scan_lines-soft.GLSLP");

  // The list still holds three presets at this point, so an empty result shows that a missing
  // folder clears the old entries instead of keeping them.
  refresh_shader_presets_in((dir + "/missing").c_str());
  EXPECT_TRUE(g_shader_presets.empty());
}

TEST_F(SettingsPage, ShaderRowPicksPresetsBrowsesAndClears) {
  cfg.offers_shader_presets = 1;
  init();
  ui->frames(2, page);
  EXPECT_TRUE(ui->seen("Shader"));
  // The fake picker hands back this text as the user's choice. An empty result makes it return
  // false, which is how the cancelled case further down is played.
  FakePickers::result() = dir + "/mine.glsl";
  ASSERT_TRUE(ui->click("Browse", page));
  EXPECT_STREQ(m->settings.shader_path, (dir + "/mine.glsl").c_str());
  ASSERT_FALSE(FakePickers::titles().empty());
  EXPECT_EQ(FakePickers::titles().back(), "Select GLSL shader");
  // A shader outside the preset folder previews and lists as "Custom".
  ASSERT_TRUE(ui->click("##shader_preset", page));
  EXPECT_TRUE(ui->seen("Custom"));
  ASSERT_TRUE(ui->click("None", page));
  EXPECT_EQ(m->settings.shader_path[0], 0);
  FakePickers::result().clear();
  ui->frames(2, page);
  ASSERT_TRUE(ui->click("Browse", page));  // cancelled: nothing changes
  EXPECT_EQ(m->settings.shader_path[0], 0);

  // "Folder" makes the preset folder under the working folder and opens it.
  char old[1024];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // The click's result is kept and asserted only after the working folder is restored, since a
  // failing ASSERT returns from the test at once.
  const bool clicked = ui->click("Folder", page);
  ASSERT_EQ(chdir(old), 0);
  ASSERT_TRUE(clicked);
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/assets/shaders"));
  // click() draws four frames, so a count of one also shows that the button acts once per press
  // and not on each frame it is held.
  ASSERT_EQ(FakePickers::opened().size(), 1u);
  EXPECT_EQ(FakePickers::opened()[0], "assets/shaders");
}

struct SettingsPanels : PanelFixture {};

TEST_F(SettingsPanels, AudioDeviceChoicesSkipEmptyNamesAndDefaultEmpties) {
  static const char *const kDevices[] = {"Speakers", "", "Headset"};
  cfg.audio_devices = kDevices;
  cfg.audio_device_count = 3;
  init();
  auto body = [this] { panel_audio_draw(m.get(), ui->theme); };
  ui->frames(2, body);
  ASSERT_TRUE(ui->click("##audiodev", body));
  EXPECT_TRUE(ui->seen("(system default)"));
  // A lookup of the empty string would mean that the unnamed second device got a row of its own in
  // the open list.
  EXPECT_EQ(ui->count(""), 0);
  ui->frame(body);
  ASSERT_TRUE(ui->click("(system default)", body));
  // The system default is stored as an empty device name, not as the text of the row that was
  // clicked.
  EXPECT_EQ(m->settings.audio_device[0], 0);
}

// The lines of text the last frame drew, top to bottom, read back from the glyph quads of the
// font atlas (a glyph is found by its texture corner).
static std::vector<std::string> drawn_lines() {
  const ImFont *font = ImGui::GetFont();
  // Dear ImGui draws solid shapes with the atlas's white pixel, so vertices with that texture
  // coordinate belong to backgrounds and borders, not to text.
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  std::vector<std::pair<ImVec2, char>> glyphs;
  const ImDrawData *dd = ImGui::GetDrawData();
  for (int l = 0; dd && l < dd->CmdListsCount; ++l) {
    const ImDrawList *dl = dd->CmdLists[l];
    // A glyph is four vertices running clockwise from the top left, so `v` and `v + 2` are
    // opposite corners. A match skips the other three; anything else advances by one vertex,
    // because shapes have no fixed vertex count.
    for (int v = 0; v + 3 < dl->VtxBuffer.Size; ++v) {
      const ImDrawVert &a = dl->VtxBuffer[v], &c = dl->VtxBuffer[v + 2];
      if (a.uv.x == white.x && a.uv.y == white.y) continue;
      for (const ImFontGlyph &g : font->Glyphs)
        if (g.Codepoint < 128 && g.U0 == a.uv.x && g.V0 == a.uv.y && g.U1 == c.uv.x && g.V1 == c.uv.y) {
          glyphs.push_back({a.pos, char(g.Codepoint)});
          v += 3;
          break;
        }
    }
  }
  std::vector<std::pair<float, std::vector<std::pair<float, char>>>> rows;
  for (const auto &[pos, ch] : glyphs) {
    // Taking off the glyph's own offset gives the top of its line, whatever its height. A letter
    // drawn at y 105 with Y0 5 and one at 103 with Y0 3 both give 100 and share a row.
    const float top = pos.y - font->FindGlyph(ImWchar(ch))->Y0;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const auto &r) { return std::abs(r.first - top) < 2; });
    if (row == rows.end()) row = rows.insert(rows.end(), {top, {}});
    row->second.push_back({pos.x, ch});
  }
  std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<std::string> lines;
  for (auto &row : rows) {
    // Draw order need not be reading order, so each row is sorted by x before its letters are
    // joined. Spaces have no quad, so the words of a line come out run together.
    std::sort(row.second.begin(), row.second.end());
    std::string text;
    for (const auto &g : row.second) text += g.second;
    lines.push_back(text);
  }
  return lines;
}

// A refused BIOS choice's reason under the button wraps only between words: a file name (here
// the demo's own "demo.rom") is never broken at its dot, at any width of the panel.
TEST_F(SettingsPanels, TheRefusalUnderUseOpenBiosBreaksNoFileName) {
  cfg.offers_bios_panel = 1;
  init();
  std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "%s", "/home/player/demo/demo.rom");
  std::snprintf(m->bios_message, sizeof m->bios_message, "%s",
                "This demo runs only on its own boot ROM, demo.rom (at /home/player/demo/demo.rom): OpenBIOS cannot "
                "stand in for it.");
  // The refusal is written directly into the model, message and flag together, so the panel can be
  // drawn in that state without going through a click.
  m->bios_request_refused = 1;
  auto body = [this] { panel_system_draw(m.get(), ui->theme); };
  int broken = 0, shown = 0;
  // The sweep covers 91 widths, from 360 to 720 in steps of 4, so the wrap point moves through the
  // message and gets its chance to fall inside the file name.
  for (float width = 360; width <= 720; width += 4) {
    ui->width = width;
    ui->frames(2, body);
    const std::vector<std::string> lines = drawn_lines();
    std::string joined;
    for (const std::string &line : lines) joined += line + "|";
    // The words are matched without a space because none is drawn, and with "|" in case the line
    // wraps between them. Counting the hits keeps the test from passing when the message never
    // appears.
    shown += joined.find("OpenBIOScannot") != std::string::npos || joined.find("OpenBIOS|cannot") != std::string::npos;
    // A broken name leaves one line ending in "demo." or the next starting with "rom". The length
    // test comes first because `size() - 5` would wrap around on a shorter line and make compare()
    // throw.
    for (const std::string &line : lines)
      if (line.size() >= 5 && (line.compare(line.size() - 5, 5, "demo.") == 0 || line.rfind("rom", 0) == 0)) {
        ++broken;
        ADD_FAILURE() << "at width " << width << " a line is \"" << line << "\":\n" << joined;
      }
  }
  EXPECT_GT(shown, 0) << "the reason was never drawn";
  EXPECT_EQ(broken, 0);
}

TEST_F(SettingsPanels, SystemPanelPerProfile) {
  cfg.offers_bios_panel = 1;
  cfg.offers_scaling_filter = 1;
  init();
  auto body = [this] { panel_system_draw(m.get(), ui->theme); };
  ui->frames(2, body);
  EXPECT_TRUE(ui->seen("OpenBIOS"));
  EXPECT_TRUE(ui->seen("Use OpenBIOS"));
  ui->click("Use OpenBIOS", body);  // disabled while OpenBIOS is in use
  EXPECT_FALSE(m->bios_confirm_open);

  cfg.system_name = "GAME BOY ADVANCE";
  cfg.system_id = "gba";
  // The second init() refills the same model for the new system and builds a new harness. `body`
  // still works because it reaches both through `this`.
  init();
  ui->frames(2, body);
  EXPECT_TRUE(ui->seen("Retail GBA BIOS required"));
  EXPECT_FALSE(ui->seen("Clear"));
  EXPECT_FALSE(ui->seen("Use OpenBIOS"));
  std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "%s", "/bios/gba_bios.bin");
  ui->frames(2, body);
  EXPECT_TRUE(ui->seen("Clear"));
}

// "Use OpenBIOS" that this build turns down says why on the page where it was pressed.
TEST_F(SettingsPanels, RefusedOpenBiosSaysWhyOnTheSystemPanel) {
  cfg.offers_bios_panel = 1;
  // An empty path stands for the built-in OpenBIOS, so this check accepts any named file and turns
  // down OpenBIOS with a reason.
  cfg.bios_verify = [](const char *path, OrlixLauncherCBiosVerify *out) {
    std::memset(out, 0, sizeof *out);
    out->ok = path[0] ? 1 : 0;
    std::snprintf(out->message, sizeof out->message, "%s", path[0] ? "demo.rom (compiled in)." : "OpenBIOS is not part of this build.");
    return 1;
  };
  // The path is set in `s` before init(), which passes it to the model. The refused request must
  // then leave that path in place.
  std::snprintf(s.bios_path, sizeof s.bios_path, "%s", "/demo/demo.rom");
  init();
  auto body = [this] { panel_system_draw(m.get(), ui->theme); };
  ui->frames(2, body);
  EXPECT_FALSE(ui->seen("OpenBIOS is not part of this build."));
  ASSERT_TRUE(ui->click("Use OpenBIOS", body));
  ui->frames(2, body);
  EXPECT_STREQ(m->settings.bios_path, "/demo/demo.rom");
  EXPECT_TRUE(ui->seen("OpenBIOS is not part of this build."));
}

TEST_F(SettingsPanels, IdentityNameStopsAtSixtyThreeCharacters) {
  cfg.offers_identity_panel = 1;
  init();
  auto body = [this] { panel_identity_draw(m.get(), ui->theme); };
  ui->frames(2, body);
  EXPECT_TRUE(ui->seen("ONLINE"));
  ASSERT_TRUE(ui->click("##identity_name", body));
  // Four rounds of 26 letters make 104 characters, well past the limit of 63. They go in pieces
  // because an SDL2 text event holds 32 bytes, terminator included.
  for (int i = 0; i < 4; ++i) ui->type("abcdefghijklmnopqrstuvwxyz", body);
  ui->press(SDL_SCANCODE_RETURN, body);
  EXPECT_EQ(std::strlen(m->settings.identity_name), 63u);
  // The first letters are still there, so the excess was dropped from the end and the start was
  // not overwritten.
  EXPECT_EQ(std::string(m->settings.identity_name, 3), "abc");
}

TEST_F(SettingsPanels, MultitapCheckboxTogglesTheModel) {
  cfg.players = 4;
  cfg.analog_allowed = 1;
  init();
  auto body = [this] { panel_input_draw(m.get(), ui->theme); };
  ui->frames(2, body);
  ASSERT_TRUE(ui->seen("Multitap analog (hack)"));
  const int before = launcher_model_multitap_enabled(m.get());
  ASSERT_TRUE(ui->click("Multitap", body));
  EXPECT_NE(launcher_model_multitap_enabled(m.get()), before);
}

TEST(SettingsPadLabel, CodesToText) {
  // Codes from 1 name a button, so 1 is the first, "a". Codes from 100 name an axis, two per axis
  // with the odd one positive, so 103 is axis 1, "lefty+". Above 1000 the rest is a bit mask:
  // 0b101 holds buttons 0 and 2, "a + x". An empty mask, zero and negatives are unbound.
  struct Case {
    int code;
    const char *text;
  } cases[] = {
      {0, "(unbound)"},       {-5, "(unbound)"},          {1000, "(unbound)"},   {1, "a"},
      {5, "select"},          {8, "l3"},                  {10, "l1"},            {11, "r1"},
      {101, "leftx+"},        {100, "leftx-"},            {1000 + 0b101, "a + x"}, {103, "lefty+"},
  };
  for (const Case &c : cases) {
    char out[48];
    settings_pad_label(c.code, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.code;
  }
  char tiny[4];
  // Four bytes hold three characters and the terminator, so "a + x" is cut to "a +" and the buffer
  // still ends in a null.
  settings_pad_label(1000 + 0b101, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "a +");
  EXPECT_STREQ(settings_pad_button_label(-1), "button");
}

}  // namespace
