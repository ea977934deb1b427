// The page frame drawn headless (a Dear ImGui context without back ends): the panel registry,
// the header's page buttons, the shared widgets and style, and every page drawn without a crash.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/ui_frame.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/window/launcher_theme.h"
#include "mods/provider/launcher_mod_provider.h"

namespace {

// Fixture tests either call the panel, header, style and path-shortening helpers directly, or draw
// whole frames and read the outcome back from Dear ImGui's state. SetUp creates the context before
// touching its IO, builds the font atlas, fills the configuration before the model is initialised
// from it, and points the global g_th at the fixture's theme. TearDown clears that pointer before
// the context goes. Tests steer the pages by changing model fields between frames. The
// path-joining test needs neither context nor model.
struct Frame : testing::Test {
  std::unique_ptr<LauncherModel> m{new LauncherModel};
  OrlixLauncherCSettings s{};
  OrlixLauncherCConfig cfg{};
  LauncherTheme theme = launcher_theme_for_id("psx");
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char *px = nullptr;
    int w = 0, h = 0;
    // Asking for the pixels builds the font atlas, which NewFrame needs and no back end does here;
    // the pixels themselves go unused.
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    cfg.system_name = "PLAYSTATION";
    cfg.system_id = "psx";
    launcher_model_init(m.get(), &s, &cfg, nullptr);
    g_th = &theme;
  }
  void TearDown() override {
    g_th = nullptr;
    ImGui::DestroyContext();
  }
  void frame() {
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1100, 800);
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    draw_ui(m.get(), theme, 1100);
    ImGui::Render();
  }
};

TEST_F(Frame, RegistryRowsAndAvailability) {
  int rows = 0;
  // The table ends at a row with a null id, which is not counted.
  for (const LauncherPanelDef *p = launcher_panels_all(); p->id; ++p) ++rows;
  EXPECT_EQ(rows, 12);
  EXPECT_EQ(launcher_panel_find("controller"), launcher_panels_all() + 1);
  EXPECT_EQ(launcher_panel_find("Controller"), nullptr);
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
  EXPECT_EQ(launcher_panel_available(nullptr, m.get()), 0);
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("game"), m.get()), 1);
  // A PlayStation model keeps memory cards, so "save" is offered without a battery-save path.
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("save"), m.get()), 1);
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("tpak"), m.get()), 0);
  m->tpak_count = 2;
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("tpak"), m.get()), 1);
  // Dropping the profile turns "save" from 1 to 0, so the earlier 1 came from the profile.
  m->profile = nullptr;
  EXPECT_EQ(launcher_panel_available(launcher_panel_find("save"), m.get()), 0);
  EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
}

TEST_F(Frame, HeaderButtonsFollowWhatTheGameOffers) {
  HeaderButton b[4];
  m->mod_provider = nullptr;
  m->offers_assist_tools = 0;
  m->credits_text = nullptr;
  ASSERT_EQ(launcher_header_buttons(m.get(), b), 1);
  EXPECT_STREQ(b[0].label, "Settings");
  m->credits_text = "";  // an empty credits text shows no button
  EXPECT_EQ(launcher_header_buttons(m.get(), b), 1);
  // An all-zero provider is enough: the Mods button depends on the pointer being set.
  static const OrlixLauncherCModProvider provider{};
  m->mod_provider = &provider;
  m->offers_assist_tools = 1;
  m->credits_text = "Someone";
  ASSERT_EQ(launcher_header_buttons(m.get(), b), 4);
  const char *labels[] = {"Settings", "Mods", "Assist Tools", "Credits"};
  const int pages[] = {1, 4, 5, 6};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(b[i].label, labels[i]);
    EXPECT_EQ(b[i].page, pages[i]);
  }
}

TEST_F(Frame, EveryPageDrawsAndTheCreditsPageHasItsSentence) {
  // 42 lies outside the run 0 to 6 and checks that an odd page number still draws.
  for (int page : {0, 1, 2, 3, 4, 5, 6, 42}) {
    m->page = page;
    frame();
    frame();
  }
  m->page = 6;
  m->credits_text = nullptr;
  frame();
  bool found = false;
  // The context keeps windows of earlier frames, so Active is what ties the match to the last one.
  for (ImGuiWindow *w : GImGui->Windows)
    if (std::string(w->Name).find("credits_page") != std::string::npos && w->Active) found = true;
  EXPECT_TRUE(found);
}

TEST_F(Frame, ThePickerModalOpensWhileThePickerIsOpenAndNotEmbedded) {
  open_builtin_file_picker(m.get(), kPickBios, nullptr, nullptr, 0, nullptr, false);
  frame();
  frame();
  // With AnyPopupId, Dear ImGui accepts any open popup at this level and does not compare the
  // name.
  EXPECT_TRUE(ImGui::IsPopupOpen("Select BIOS file##builtin", ImGuiPopupFlags_AnyPopupId));
  // The picker state is global and outlives the fixture; left open, it would carry over into later
  // tests.
  g_rom_picker.open = false;
}

TEST_F(Frame, StyleCarriesTheThemeMetricsAndColours) {
  ImGuiStyle st;
  launcher_style_from_theme(theme, &st);
  EXPECT_EQ(st.WindowPadding.x, theme.gap_l);
  EXPECT_EQ(st.FramePadding.y, theme.gap_s);
  EXPECT_EQ(st.ItemSpacing.x, theme.gap_m);
  EXPECT_EQ(st.ChildRounding, theme.rounding_l);
  EXPECT_EQ(st.GrabRounding, theme.rounding_s);
  EXPECT_EQ(st.FrameBorderSize, 1.0f);
  EXPECT_EQ(st.Colors[ImGuiCol_CheckMark].x, theme.accent.r);
  EXPECT_EQ(st.Colors[ImGuiCol_ScrollbarBg].y, theme.panel.g);
  EXPECT_EQ(st.Colors[ImGuiCol_NavHighlight].z, theme.focus.b);
  EXPECT_EQ(st.Colors[ImGuiCol_TextDisabled].x, theme.text_dim.r);
}

TEST(Asset, PathsResolveBesideTheProgramUnlessAbsolute) {
  struct Case {
    const char *base, *name, *want;
  };
  // A slash is added only where the base lacks one. "C:\\x\\y.png" counts as absolute and gets
  // forward slashes, while a bare "C:" is joined like any relative name.
  const Case cases[] = {
      {"/opt/game/", "assets/img/pad.tga", "/opt/game/assets/img/pad.tga"},
      {"/opt/game", "assets/img/pad.tga", "/opt/game/assets/img/pad.tga"},
      {"/opt/game/", "C:\\x\\y.png", "C:/x/y.png"},
      {"/opt/game/", "C:", "/opt/game/C:"},
      {"/opt/game/", "/abs/f", "/abs/f"},
      {"/opt/game/", "", "/opt/game/"},
      {"", "rel/f", "rel/f"},
  };
  for (const Case &c : cases) EXPECT_EQ(asset_in(c.base, c.name), c.want) << c.name;
}

TEST_F(Frame, ElideLeftKeepsTheEndOfAPath) {
  ImGui::GetIO().DisplaySize = ImVec2(800, 600);
  // Measuring text needs the current font, which NewFrame sets.
  ImGui::NewFrame();
  char out[64];
  EXPECT_STREQ(elide_left("short", 1000, out, sizeof out), "short");
  const char *path = "/home/player/games/disc.cue";
  // The width is exactly that of the expected result, so one more character would not fit. The
  // literal is split because the "d" would otherwise be read as part of the hex escape.
  elide_left(path, ImGui::CalcTextSize("\xE2\x80\xA6" "disc.cue").x, out, sizeof out);
  EXPECT_STREQ(out, "\xE2\x80\xA6" "disc.cue");
  EXPECT_STREQ(elide_left("abc", 0.5f, out, sizeof out), "\xE2\x80\xA6");
  // Here the buffer is the limit, not the width: four bytes hold "/ho" and the terminator, so the
  // start of the path is kept.
  char tiny[4];
  elide_left(path, 1000, tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "/ho");
  ImGui::EndFrame();
}

}  // namespace
