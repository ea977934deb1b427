#pragma once
// A small headless harness for the launcher's panels: a Dear ImGui context without back ends,
// every label passed to the text lookup recorded with where the cursor stood, and synthetic SDL
// events turned into Dear ImGui 1.86 input (its io fields; 1.87+ would take io.Add*Event).
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

#include "launcher/ui/ui_widgets.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"

struct UiLabel {
  std::string text;
  ImVec2 at;  // the cursor's screen position when the label was looked up
};

class UiHarness {
 public:
  explicit UiHarness(const char *theme_id = "psx") : theme(launcher_theme_for_id(theme_id)) {
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60;
    unsigned char *px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    ImGuiStyle style;
    launcher_style_from_theme(theme, &style);
    ImGui::GetStyle() = style;
    g_th = &theme;
    current() = this;
    launcher_i18n_set_observer(&UiHarness::observe);
  }
  ~UiHarness() {
    launcher_i18n_set_observer(nullptr);
    current() = nullptr;
    g_th = nullptr;
    ImGui::DestroyContext();
  }
  UiHarness(const UiHarness &) = delete;
  UiHarness &operator=(const UiHarness &) = delete;

  // One frame: a window whose content is `width` wide, in which `body` draws.
  void frame(const std::function<void()> &body) {
    labels.clear();
    ImGuiIO &io = ImGui::GetIO();
    const float outer = width + 2 * ImGui::GetStyle().WindowPadding.x;
    io.DisplaySize = ImVec2(outer, 800);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(outer, 800));
    ImGui::Begin("##harness", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
    body();
    ImGui::End();
    ImGui::Render();
  }
  void frames(int n, const std::function<void()> &body) {
    for (int i = 0; i < n; ++i) frame(body);
  }

  // SDL2 events as the launcher's back end would hand them on.
  void send(const SDL_Event &e) {
    ImGuiIO &io = ImGui::GetIO();
    switch (e.type) {
      case SDL_MOUSEMOTION: io.MousePos = ImVec2(float(e.motion.x), float(e.motion.y)); break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (e.button.button >= 1 && e.button.button <= 5) io.MouseDown[e.button.button - 1] = e.type == SDL_MOUSEBUTTONDOWN;
        break;
      case SDL_TEXTINPUT: io.AddInputCharactersUTF8(e.text.text); break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (e.key.keysym.scancode < 512) io.KeysDown[e.key.keysym.scancode] = e.type == SDL_KEYDOWN;
        break;
      default: break;
    }
  }

  // Where the nth lookup of `text` stood in the last frame; false when it was not looked up.
  bool find(const std::string &text, ImVec2 *at, int nth = 0) const {
    for (const UiLabel &l : labels)
      if (l.text == text && nth-- == 0) {
        *at = l.at;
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

  // Moves the mouse onto the nth control labelled `text` and clicks it over three frames. One
  // frame first lets a popup that just opened take its place.
  bool click(const std::string &text, const std::function<void()> &body, int nth = 0) {
    frame(body);
    ImVec2 at;
    if (!find(text, &at, nth)) return false;
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = int(at.x + 5);
    e.motion.y = int(at.y + 5);
    send(e);
    frame(body);
    e = SDL_Event{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    send(e);
    frame(body);
    e.type = SDL_MOUSEBUTTONUP;
    send(e);
    frame(body);
    return true;
  }

  void type(const char *text, const std::function<void()> &body) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    send(e);
    frame(body);
  }

  void press(SDL_Scancode key, const std::function<void()> &body) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = key;
    send(e);
    frame(body);
    e.type = SDL_KEYUP;
    send(e);
    frame(body);
  }

  void hover_nowhere() {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = -100;
    e.motion.y = -100;
    send(e);
  }

  LauncherTheme theme;
  float width = 1100;
  std::vector<UiLabel> labels;

 private:
  static UiHarness *&current() {
    static UiHarness *h = nullptr;
    return h;
  }
  static void observe(const char *key) {
    UiHarness *h = current();
    if (!h) return;
    const ImGuiContext *g = GImGui;
    const ImVec2 at = g && g->CurrentWindow ? ImGui::GetCursorScreenPos() : ImVec2(-1, -1);
    h->labels.push_back({key, at});
  }
};
