// Damage between frames of draw data: nothing when the frame repeats, the old and new places of
// what changed (inside its clip rectangle) and nothing else, and the whole frame when what the
// triangles are drawn over changed (size, scale, clear colour, nothing kept). Then the launcher's
// own frames through the headless harness: a hover damages the hovered button only.
#include <gtest/gtest.h>

#include <imgui.h>

#include <functional>
#include <vector>

#include "launcher/ui/render/ui_damage.h"
#include "launcher/ui/ui_harness.h"

namespace {

const float kClear[4] = {0.1f, 0.2f, 0.3f, 1.0f};

// A Dear ImGui context whose frames hold only what a test adds to the background list.
struct RawFrames : testing::Test {
  ImGuiContext *ctx = nullptr;
  UiDamageTracker t;
  ImVec2 size{400, 300};
  ImVec2 scale{1, 1};

  void SetUp() override {
    ctx = ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char *px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  }
  void TearDown() override { ImGui::DestroyContext(ctx); }

  UiDamageRect frame(const std::function<void(ImDrawList *)> &draw, const float *clear = kClear) {
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = size;
    io.DisplayFramebufferScale = scale;
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    draw(ImGui::GetBackgroundDrawList());
    ImGui::Render();
    const ImDrawData *d = ImGui::GetDrawData();
    return ui_damage_update(&t, d, int(size.x * scale.x), int(size.y * scale.y), clear);
  }
};

void expect_rect(const UiDamageRect &r, int x0, int y0, int x1, int y1, const char *what) {
  EXPECT_EQ(r.x0, x0) << what;
  EXPECT_EQ(r.y0, y0) << what;
  EXPECT_EQ(r.x1, x1) << what;
  EXPECT_EQ(r.y1, y1) << what;
}

TEST_F(RawFrames, WhatChangedIsDamagedAtItsOldAndNewPlaceAndNothingElse) {
  const ImU32 red = IM_COL32(255, 0, 0, 255), blue = IM_COL32(0, 0, 255, 255);
  // Each case: the frame kept, then the frame drawn, and the damage expected (one pixel of
  // margin round the changed shapes for the rasteriser's rounding).
  struct Case {
    const char *what;
    std::function<void(ImDrawList *)> before, after;
    UiDamageRect want;
  };
  auto two = [&](ImU32 second, ImVec2 at) {
    return [=](ImDrawList *l) {
      l->AddRectFilled(ImVec2(10, 10), ImVec2(50, 40), red);
      l->AddRectFilled(at, ImVec2(at.x + 20, at.y + 20), second);
      l->AddRectFilled(ImVec2(300, 200), ImVec2(380, 290), red);
    };
  };
  const Case cases[] = {
      {"same frame", two(blue, {100, 100}), two(blue, {100, 100}), {0, 0, 0, 0}},
      {"colour change", two(blue, {100, 100}), two(red, {100, 100}), {99, 99, 121, 121}},
      {"move", two(blue, {100, 100}), two(blue, {150, 120}), {99, 99, 171, 141}},
      {"shape added at the end", two(blue, {100, 100}),
       [&](ImDrawList *l) {
         two(blue, {100, 100})(l);
         l->AddRectFilled(ImVec2(200, 20), ImVec2(210, 30), blue);
       },
       {199, 19, 211, 31}},
      {"shape gone from the middle", two(blue, {100, 100}),
       [&](ImDrawList *l) {
         l->AddRectFilled(ImVec2(10, 10), ImVec2(50, 40), red);
         l->AddRectFilled(ImVec2(300, 200), ImVec2(380, 290), red);
       },
       {99, 99, 121, 121}},
      {"change cut by its clip rectangle",
       [&](ImDrawList *l) {
         l->PushClipRect(ImVec2(60, 60), ImVec2(80, 70));
         l->AddRectFilled(ImVec2(0, 0), ImVec2(400, 300), red);
         l->PopClipRect();
       },
       [&](ImDrawList *l) {
         l->PushClipRect(ImVec2(60, 60), ImVec2(80, 70));
         l->AddRectFilled(ImVec2(0, 0), ImVec2(400, 300), blue);
         l->PopClipRect();
       },
       {59, 59, 81, 71}},
      {"change reaching past the frame", two(blue, {390, 290}), two(red, {390, 290}), {389, 289, 400, 300}},
  };
  for (const Case &c : cases) {
    ui_damage_reset(&t);
    const UiDamageRect first = frame(c.before);
    expect_rect(first, 0, 0, 400, 300, "nothing kept: whole");
    const UiDamageRect r = frame(c.after);
    if (c.want.empty())
      EXPECT_TRUE(r.empty()) << c.what;
    else
      expect_rect(r, c.want.x0, c.want.y0, c.want.x1, c.want.y1, c.what);
  }
}

TEST_F(RawFrames, WhatTheTrianglesAreDrawnOverChangingDamagesTheWholeFrame) {
  const auto draw = [](ImDrawList *l) { l->AddRectFilled(ImVec2(10, 10), ImVec2(20, 20), IM_COL32_WHITE); };
  frame(draw);
  ASSERT_TRUE(frame(draw).empty());
  const float other[4] = {0.1f, 0.2f, 0.3f, 0.5f};
  expect_rect(frame(draw, other), 0, 0, 400, 300, "clear colour");
  ASSERT_TRUE(frame(draw, other).empty());
  size = ImVec2(500, 300);
  expect_rect(frame(draw, other), 0, 0, 500, 300, "window size");
  scale = ImVec2(2, 2);
  expect_rect(frame(draw, other), 0, 0, 1000, 600, "framebuffer scale");
  ASSERT_TRUE(frame(draw, other).empty());
  ui_damage_reset(&t);
  expect_rect(frame(draw, other), 0, 0, 1000, 600, "reset");
}

TEST_F(RawFrames, DamageIsInFramebufferPixelsAtAScale) {
  scale = ImVec2(2, 2);
  frame([](ImDrawList *l) { l->AddRectFilled(ImVec2(10, 10), ImVec2(20, 20), IM_COL32_WHITE); });
  const UiDamageRect r =
      frame([](ImDrawList *l) { l->AddRectFilled(ImVec2(10, 10), ImVec2(20, 20), IM_COL32_BLACK); });
  expect_rect(r, 19, 19, 41, 41, "scale 2");
}

TEST(LauncherFrameDamage, AHoverDamagesTheHoveredButtonOnlyAndAPageChangeTheBody) {
  UiHarness h;
  UiDamageTracker t;
  auto update = [&] {
    return ui_damage_update(&t, ImGui::GetDrawData(), int(h.width), int(h.height), kClear);
  };
  // Children sized by their content settle over the first frames; then a still launcher
  // redraws nothing.
  int still = 0;
  for (int i = 0; i < 20 && still < 2; ++i) {
    h.frame();
    still = update().empty() ? still + 1 : 0;
  }
  ASSERT_EQ(still, 2);
  h.frame();
  EXPECT_TRUE(update().empty());
  const UiLabel *settings = h.find("Settings");
  ASSERT_NE(settings, nullptr);
  const ImVec2 at(settings->pos.x + 10, settings->pos.y + 10);
  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.x = int(at.x);
  move.motion.y = int(at.y);
  h.feed(move);
  h.frame();
  const UiDamageRect hover = update();
  ASSERT_FALSE(hover.empty());
  EXPECT_LE(hover.x0, int(at.x));
  EXPECT_GT(hover.x1, int(at.x));
  EXPECT_LE(hover.y0, int(at.y));
  EXPECT_GT(hover.y1, int(at.y));
  EXPECT_LT((hover.x1 - hover.x0) * (hover.y1 - hover.y0), 200 * 80) << "about one button";
  h.m->page = 1;
  h.frames(2);
  const UiDamageRect page = update();
  EXPECT_GT((page.x1 - page.x0) * (page.y1 - page.y0), 1280 * 800 / 2);
}

}  // namespace
