#pragma once
// The shared headless harness (ui_harness.h) drawing one panel at a time instead of a whole
// launcher frame: the panel draws inside a plain window whose content is `width` wide, the text
// lookup is recorded by the shared harness, and clicks and typing go in as SDL events.
#include <functional>
#include <string>

#include "launcher/ui/ui_harness.h"

class PanelHarness {
 public:
  explicit PanelHarness(const char *theme_id) : h(false), theme(h.theme), labels(h.labels) {
    h.theme = launcher_theme_for_id(theme_id);
    launcher_style_from_theme(h.theme, &ImGui::GetStyle());
  }

  void frame(const std::function<void()> &body) {
    ImGuiIO &io = ImGui::GetIO();
    const float outer = width + 2 * ImGui::GetStyle().WindowPadding.x;
    io.DisplaySize = ImVec2(outer, 800);
    io.DeltaTime = 1.0f / 60;
    labels.clear();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(outer, 800));
    ImGui::Begin("##panel", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
    body();
    ImGui::End();
    ImGui::Render();
  }
  void frames(int n, const std::function<void()> &body) {
    for (int i = 0; i < n; ++i) frame(body);
  }

  // Where the nth lookup of `text` stood in the last frame; false when it was not looked up.
  bool find(const std::string &text, ImVec2 *at, int nth = 0) const {
    for (const UiLabel &l : labels)
      if (l.text == text && nth-- == 0) {
        *at = l.pos;
        return true;
      }
    return false;
  }
  bool seen(const std::string &text) const {
    ImVec2 at;
    return find(text, &at);
  }
  int count(const std::string &text) const {
    int n = 0;
    for (const UiLabel &l : labels) n += l.text == text;
    return n;
  }

  // Clicks the nth item labelled `text` over three frames, after one frame that lets a popup
  // that just opened take its place.
  bool click(const std::string &text, const std::function<void()> &body, int nth = 0) {
    frame(body);
    ImVec2 at;
    if (!find(text, &at, nth)) return false;
    const float x = at.x + 5, y = at.y + 5;
    h.feed(UiHarness::mouse(SDL_MOUSEMOTION, x, y));
    frame(body);
    h.feed(UiHarness::mouse(SDL_MOUSEBUTTONDOWN, x, y));
    frame(body);
    h.feed(UiHarness::mouse(SDL_MOUSEBUTTONUP, x, y));
    frame(body);
    return true;
  }
  void type(const char *text, const std::function<void()> &body) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    h.feed(e);
    frame(body);
  }
  void press(SDL_Scancode key, const std::function<void()> &body) {
    h.feed(UiHarness::key(SDL_KEYDOWN, key));
    frame(body);
    h.feed(UiHarness::key(SDL_KEYUP, key));
    frame(body);
  }

  UiHarness h;  // its model stays unused: the panel tests build their own
  LauncherTheme &theme;
  std::vector<UiLabel> &labels;
  float width = 1100;
};
