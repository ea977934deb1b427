// Every page drawn with the shipped interface font at the window sizes the launcher opens on the
// displays players use: no character falls back to the font's stand-in glyph, no text is cut at
// the side of its button, field or panel, and no text of a dialog's own frame (its buttons) is
// cut at the dialog's top or bottom edge. All are read from what was drawn (the glyph quads in
// the draw lists), so they hold for labels, values and formatted text alike.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/ui/ui_harness.h"
#include "launcher/ui/ui_run.h"
#include "launcher/window/launcher_platform.h"
#include "tests/temp_dir.h"

namespace {

struct GlyphFault {
  unsigned codepoint;
  ImVec2 pos;
  bool fallback;
  bool cut_in_dialog = false;  // cut at the top or bottom edge of a dialog's own frame
};

// A dialog's own frame: a popup window, not a child inside it. What it draws itself does not
// scroll away on purpose (a scrolled list is a child of its own), so a row cut at its top or
// bottom edge is a row the player cannot read or reach.
bool dialog_frame(const ImDrawList *dl) {
  const ImGuiWindow *w = dl->_OwnerName ? ImGui::FindWindowByName(dl->_OwnerName) : nullptr;
  return w && (w->Flags & ImGuiWindowFlags_Popup) && !(w->Flags & ImGuiWindowFlags_ChildWindow) &&
         !(w->Flags & ImGuiWindowFlags_Tooltip);
}

// The glyph a quad of the font texture shows, found by its texture corner; null for a quad that
// is no whole glyph (a glyph cut by the CPU clip of a text that did not fit its box).
const ImFontGlyph *glyph_at(const ImFont *font, ImVec2 uv0, ImVec2 uv1) {
  for (const ImFontGlyph &g : font->Glyphs)
    if (g.U0 == uv0.x && g.V0 == uv0.y && g.U1 == uv1.x && g.V1 == uv1.y) return &g;
  return nullptr;
}

// Looks at every textured quad drawn from the font atlas in the last frame.
std::vector<GlyphFault> glyph_faults(const ImFont *font, const ImFontGlyph *stand_in) {
  std::vector<GlyphFault> out;
  const ImDrawData *dd = ImGui::GetDrawData();
  const ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  for (int l = 0; dd && l < dd->CmdListsCount; ++l) {
    const ImDrawList *dl = dd->CmdLists[l];
    const bool dialog = dialog_frame(dl);
    for (const ImDrawCmd &cmd : dl->CmdBuffer) {
      if (cmd.UserCallback || cmd.TextureId != atlas) continue;
      const ImDrawIdx *idx = dl->IdxBuffer.Data;
      for (unsigned i = cmd.IdxOffset; i + 3 <= cmd.IdxOffset + cmd.ElemCount;) {
        // Glyphs are quads of two triangles over four fresh corners: a b c, a c d. Other shapes
        // (rounded frames, lines) take any number of triangles: step past them one at a time.
        const bool quad = i + 6 <= cmd.IdxOffset + cmd.ElemCount && idx[i + 1] == idx[i] + 1 &&
                          idx[i + 2] == idx[i] + 2 && idx[i + 3] == idx[i] && idx[i + 4] == idx[i] + 2 &&
                          idx[i + 5] == idx[i] + 3;
        const unsigned at = i;
        i += quad ? 6 : 3;
        if (!quad) continue;
        const ImDrawVert &a = dl->VtxBuffer[int(cmd.VtxOffset + idx[at])];
        const ImDrawVert &c = dl->VtxBuffer[int(cmd.VtxOffset + idx[at + 2])];
        if (a.uv.x == white.x && a.uv.y == white.y) continue;
        if (a.uv.x == c.uv.x || a.uv.y == c.uv.y) continue;  // not a quad (lines, shapes)
        const ImFontGlyph *g = glyph_at(font, a.uv, c.uv);
        if (g == stand_in) {
          out.push_back({0, a.pos, true});
          continue;
        }
        const ImVec4 &clip = cmd.ClipRect;
        const bool rows_shown = a.pos.y < clip.w && c.pos.y > clip.y;
        const bool cut_at_side = a.pos.x < clip.x - 0.5f || c.pos.x > clip.z + 0.5f;
        const bool cut_at_edge = a.pos.y < clip.y - 0.5f || c.pos.y > clip.w + 0.5f;
        // A text scrolled out at the top or bottom of a list is fine; one cut at the side is not,
        // nor one cut at a dialog's edge.
        if (!g || (rows_shown && cut_at_side))
          out.push_back({g ? g->Codepoint : 0u, a.pos, false});
        else if (dialog && rows_shown && cut_at_edge)
          out.push_back({g->Codepoint, a.pos, false, true});
      }
    }
  }
  return out;
}

class TextFit : public testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = PSX_TEST_BINARY_DIR;
    fonts_ = launcher_font_paths(folder.c_str());
    if (!std::filesystem::exists(fonts_.main))
      GTEST_SKIP() << fonts_.main << " is missing (tools/install_deps.sh installs the fonts; the build links them)";
  }

  // The shipped fonts in the harness; a stand-in glyph no text of the launcher uses ("¤") takes
  // the place of the fallback, so a missing character shows up as that glyph.
  void use_fonts(UiHarness &h) { use_fonts(h, fonts_); }
  void use_fonts(UiHarness &h, const LauncherFontPaths &fonts) {
    launcher_build_fonts(fonts, h.theme.font_size);
    ImFont *font = ImGui::GetIO().Fonts->Fonts[0];
    ASSERT_NE(font->FindGlyphNoFallback(0x2014), nullptr) << "the interface font has no em dash";
    stand_in_ = font->FindGlyphNoFallback(0x00A4);
    ASSERT_NE(stand_in_, nullptr);
    font->FallbackGlyph = stand_in_;
    font->FallbackChar = 0x00A4;
  }

  void expect_whole_text(UiHarness &h, const std::string &what) {
    h.frames(3);
    const ImFont *font = ImGui::GetIO().Fonts->Fonts[0];
    for (const GlyphFault &f : glyph_faults(font, stand_in_)) {
      if (f.fallback)
        ADD_FAILURE() << what << ": a character the font lacks at (" << f.pos.x << ", " << f.pos.y << ")";
      else if (f.cut_in_dialog)
        ADD_FAILURE() << what << ": text cut at a dialog's edge at (" << f.pos.x << ", " << f.pos.y
                      << "), character U+" << std::hex << f.codepoint;
      else
        ADD_FAILURE() << what << ": text cut at the side at (" << f.pos.x << ", " << f.pos.y << "), character U+"
                      << std::hex << f.codepoint;
    }
  }

  LauncherFontPaths fonts_;
  const ImFontGlyph *stand_in_ = nullptr;
};

// The probe itself: a character outside the font and a label wider than its button are found.
TEST_F(TextFit, TheProbeFindsAMissingCharacterAndACutLabel) {
  UiHarness h;
  use_fonts(h);
  const ImFont *font = ImGui::GetIO().Fonts->Fonts[0];
  const auto draw = [&](void (*content)()) {
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::SetNextWindowSize(ImVec2(400, 200));
    ImGui::Begin("probe");
    content();
    ImGui::End();
    ImGui::Render();
    return glyph_faults(font, stand_in_);
  };
  EXPECT_TRUE(draw([] { ImGui::TextUnformatted("fine text \xe2\x80\x94 with a dash\xe2\x80\xa6"); }).empty());
  std::vector<GlyphFault> f = draw([] { ImGui::TextUnformatted("\xd0\x96"); });  // U+0416: not in the font's ranges
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0].fallback);
  f = draw([] { ImGui::Button("Delete Gamepad Profile", ImVec2(90, 0)); });
  ASSERT_FALSE(f.empty());
  EXPECT_FALSE(f[0].fallback);
}

// The product's launcher reads its fonts from the product's own folder (the test product stands
// for a user's product build): the same pages draw with the same glyphs there.
TEST_F(TextFit, TheProductsLauncherDrawsItsPagesWithItsOwnFonts) {
  const std::string folder = std::string(PSX_TEST_BINARY_DIR) + "/testproduct";
  if (!std::filesystem::exists(folder + "/psx-runtime-testproduct")) GTEST_SKIP() << "the test product is not built";
  const LauncherFontPaths fonts = launcher_font_paths(folder.c_str());
  ASSERT_TRUE(std::filesystem::exists(fonts.main)) << fonts.main << " is missing beside the product";
  for (const int view : {0, 1, 2}) {
    UiHarness h;
    use_fonts(h, fonts);
    launcher_model_set_view(h.m.get(), view);
    expect_whole_text(h, "the product's page " + std::to_string(view));
  }
}

TEST_F(TextFit, EveryPageAtTheWindowSizesTheLauncherOpensUsesOnlyTheFontsGlyphsAndFitsItsText) {
  struct Page {
    const char *name;
    void (*setup)(UiHarness &h);
  };
  const Page pages[] = {
      {"dashboard", [](UiHarness &) {}},
      {"dashboard with a long disc path",
       [](UiHarness &h) {
         h.m->rom_set = 1;
         std::snprintf(h.m->rom_path, sizeof h.m->rom_path, "%s",
                       "/home/player/games/a folder with a rather long name/another one/Castavel (Disc 1).cue");
         std::snprintf(h.m->rom_file_name, sizeof h.m->rom_file_name, "%s", "Castavel (Disc 1) [Director's Cut].cue");
       }},
      {"settings", [](UiHarness &h) { launcher_model_set_view(h.m.get(), 1); }},
      {"controller", [](UiHarness &h) { launcher_model_set_view(h.m.get(), 2); }},
      {"first-run wizard", [](UiHarness &h) { h.m->setup_mode = 1, h.m->wizard_open = 1, h.m->offers_bios_panel = 1; }},
      // The longest first-run page: a build without OpenBIOS asks for its BIOS and a disc.
      {"first-run wizard asking for a BIOS and a disc",
       [](UiHarness &h) {
         h.m->setup_mode = 1, h.m->wizard_open = 1, h.m->offers_bios_panel = 1, h.m->openbios_unavailable = 1;
         std::snprintf(h.m->bios_message, sizeof h.m->bios_message, "%s", "PlayStation BIOS required (SCPH1001.BIN).");
       }},
      {"setup job", [](UiHarness &h) {
         h.m->setup_mode = 1, h.m->job_busy = 1;
         std::snprintf(h.m->job_title, sizeof h.m->job_title, "%s", "Generating BIOS + game sources\xe2\x80\xa6");
       }},
      {"file picker",
       [](UiHarness &h) { request_file_picker(h.m.get(), 0, "Select BIOS", nullptr, 0, nullptr, false); }},
      {"assist tools",
       [](UiHarness &h) {
         static const char *const kShortcuts[] = {"Rewind", "Save states"};
         h.cfg.offers_assist_tools = 1, h.cfg.offers_assist_bindings = 1;
         h.cfg.assist_labels = kShortcuts, h.cfg.assist_count = 2;
         h.cfg.fast_forward_min = 2, h.cfg.fast_forward_max = 16;
         h.settings.assist_keys[0] = 58;  // F1
         h.settings.assist_pads[0] = 1000 + 0x11;  // a chord of two buttons
         h.init_model();
         launcher_model_set_view(h.m.get(), 5);
         launcher_model_begin_assist_capture(h.m.get(), 1, 1);
       }},
      {"mods page with a ROM patch",
       [](UiHarness &h) {
         h.cfg.offers_rom_patch = 1;
         h.cfg.rom_patch_label = "Apply a fan translation or a fix to the disc image (IPS, IPS32 or BPS).";
         h.init_model();
         launcher_model_set_view(h.m.get(), 4);
         launcher_model_set_rom_patch(h.m.get(), "/home/player/patches/a folder with a rather long name/another "
                                                 "one/Castavel translation v1.2 (complete edition).bps");
         launcher_model_toggle_rom_patch(h.m.get());
         launcher_model_toggle_rom_patch(h.m.get());
         std::snprintf(h.m->rom_patch_message, sizeof h.m->rom_patch_message, "%s",
                       "The source ROM must verify before applying a patch.");
       }},
      {"notice", [](UiHarness &h) {
         launcher_model_set_notice(h.m.get(), "The disc chosen last time is missing: /games/gone.bin. Put the file "
                                              "back, or choose the disc again with Browse Disc.");
       }},
  };
  // The window the launcher opens on a 1280x800 and on a 1920x1080 display (920x736 and
  // 1100x880 today), not the display's size.
  std::vector<ImVec2> sizes;
  for (const ImVec2 display : {ImVec2(1280, 800), ImVec2(1920, 1080)}) {
    int w = 0, h = 0;
    launcher_window_fit_size(kLauncherWindowWidth, kLauncherWindowHeight, int(display.x), int(display.y), &w, &h);
    sizes.push_back(ImVec2(float(w), float(h)));
  }
  for (const ImVec2 &size : sizes) {
    for (const Page &p : pages) {
      UiHarness h;
      use_fonts(h);
      h.width = size.x;
      h.height = size.y;
      p.setup(h);
      expect_whole_text(h, std::string(p.name) + " at " + std::to_string(int(size.x)) + "x" + std::to_string(int(size.y)));
    }
  }
}

}  // namespace

namespace {

// The built-in picker's own refusal of a path longer than the launcher keeps is read whole, at
// both window sizes.
TEST_F(TextFit, TheBuiltInPickersTooLongMessageFitsTheDialog) {
  const test_files::TempDir temp("psx-fit-long-path");
  ASSERT_FALSE(temp.path().empty());
  std::filesystem::path dir = temp.path();
  for (int i = 0; i < 6; ++i) dir /= std::string(100, char('a' + i));
  std::filesystem::create_directories(dir);
  const std::filesystem::path disc = dir / "game.cue";
  std::FILE *f = std::fopen(disc.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  for (const ImVec2 display : {ImVec2(1280, 800), ImVec2(1920, 1080)}) {
    int w = 0, hgt = 0;
    launcher_window_fit_size(kLauncherWindowWidth, kLauncherWindowHeight, int(display.x), int(display.y), &w, &hgt);
    UiHarness h;
    use_fonts(h);
    h.width = float(w);
    h.height = float(hgt);
    const char *const patterns[] = {"*.cue"};
    request_file_picker(h.m.get(), kPickGameFile, "Select disc", patterns, 1, "Discs", false);
    std::snprintf(g_rom_picker.directory, sizeof g_rom_picker.directory, "%s", dir.c_str());
    h.frames(2);
    // The folder's one entry is the disc: the player picks it in the list.
    const ImGuiWindow *list = nullptr;
    for (const ImGuiWindow *win : ImGui::GetCurrentContext()->Windows)
      if (win->Active && std::strstr(win->Name, "##builtin_picker_entries")) list = win;
    ASSERT_NE(list, nullptr) << "the picker's list of files is not drawn";
    h.click_at(list->ContentRegionRect.Min.x + 20, list->ContentRegionRect.Min.y + ImGui::GetTextLineHeight() / 2);
    ASSERT_TRUE(h.click_last("Use selected file"));
    EXPECT_FALSE(h.m->rom_set);
    ASSERT_NE(std::string(g_rom_picker.error).find("too long"), std::string::npos) << g_rom_picker.error;
    // The File field above shows the long path scrolled within the field, as fields do: only the
    // message and what follows it are looked at.
    h.frames(3);
    const UiLabel *message = h.find_last(g_rom_picker.error);
    ASSERT_NE(message, nullptr) << "the refusal is not drawn";
    const ImFont *font = ImGui::GetIO().Fonts->Fonts[0];
    for (const GlyphFault &f : glyph_faults(font, stand_in_))
      if (f.pos.y >= message->pos.y - 1)
        ADD_FAILURE() << "the picker's too-long message at " << w << "x" << hgt << ": cut at (" << f.pos.x << ", "
                      << f.pos.y << ")";
  }
}

}  // namespace
