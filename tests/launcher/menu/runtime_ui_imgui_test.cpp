// The menu's Dear ImGui renderer: two panes on a wide display, one pane with "< Back" on a
// narrow one, and the "Resume" and step buttons driven by the mouse.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "launcher/menu/runtime_ui.h"
#include "launcher/menu/runtime_ui_imgui.h"

namespace {

int g_volume = 50;
int get_value(void *, const OrlixRuntimeUiItem *, int *v) {
  *v = g_volume;
  return 1;
}
int set_value(void *, const OrlixRuntimeUiItem *, int v) {
  g_volume = v;
  return 1;
}

const OrlixRuntimeUiItem kItems[] = {
    {"audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", ORLIX_UI_RANGE, 0, 100, 5, nullptr, 0, nullptr},
    {"system.resume", "System", "Resume game", "", ORLIX_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
};

struct ImGuiFixture : testing::Test {
  OrlixRuntimeUi *ui = nullptr;
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    OrlixRuntimeUiDesc d{};
    d.items = kItems;
    d.item_count = 2;
    d.get_value = get_value;
    d.set_value = set_value;
    d.system_id = "psx";
    ui = orlix_runtime_ui_create(&d);
    orlix_runtime_ui_open(ui);
  }
  void TearDown() override {
    orlix_runtime_ui_destroy(ui);
    ImGui::DestroyContext();
  }
  // One frame at the display size with the mouse at (x, y), the left button held or not.
  void frame(float w, float h, float x = -1, float y = -1, bool down = false) {
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(w, h);
    io.DeltaTime = 1.0f / 60;
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    orlix_runtime_ui_render_imgui(ui);
    ImGui::Render();
  }
  bool has_window(const char *part) {
    for (ImGuiWindow *w : GImGui->Windows)
      if (std::string(w->Name).find(part) != std::string::npos && w->Active) return true;
    return false;
  }
  ImGuiWindow *window(const char *part) {
    for (ImGuiWindow *w : GImGui->Windows)
      if (std::string(w->Name).find(part) != std::string::npos) return w;
    return nullptr;
  }
  void click(float w, float h, float x, float y) {
    frame(w, h, x, y, false);
    frame(w, h, x, y, true);
    frame(w, h, x, y, false);
  }
};

}  // namespace

TEST_F(ImGuiFixture, TwoPanesWideOnePaneWithBackNarrow) {
  frame(1280, 720);
  EXPECT_TRUE(has_window("##sections"));
  EXPECT_TRUE(has_window("##items"));
  EXPECT_FALSE(has_window("##content"));
  ImGuiWindow *main = window("##orlix-runtime-ui");
  ASSERT_NE(main, nullptr);
  EXPECT_FLOAT_EQ(main->Size.x, 780);
  EXPECT_FLOAT_EQ(main->Size.y, 672);

  // Narrow: one pane; inside a section its first item is "< Back", which leaves the section.
  orlix_runtime_ui_enter_section(ui, 0);
  frame(600, 600);
  frame(600, 600);
  EXPECT_TRUE(has_window("##content"));
  EXPECT_FALSE(has_window("##sections"));
  ImGuiWindow *content = window("##content");
  ASSERT_NE(content, nullptr);
  const ImVec2 start = content->DC.CursorStartPos;
  click(600, 600, start.x + 6, start.y + 4);
  EXPECT_EQ(ui->in_section, 0);
}

TEST_F(ImGuiFixture, ZeroDisplayDrawsNothingAndResumeCloses) {
  frame(0, 0);
  EXPECT_FALSE(has_window("##orlix-runtime-ui"));
  frame(1280, 720);
  ImGuiWindow *main = window("##orlix-runtime-ui");
  ASSERT_NE(main, nullptr);
  // "Resume" sits at the right end of the footer line, the window's last line.
  click(1280, 720, main->ContentRegionRect.Max.x - 10, main->DC.CursorMaxPos.y - 8);
  EXPECT_EQ(orlix_runtime_ui_is_open(ui), 0);
}
