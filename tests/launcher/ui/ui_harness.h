#pragma once
// The headless harness of the launcher interface: a Dear ImGui context without back ends, a real
// launcher model built from a fake host configuration (no window, no host callbacks unless a
// test gives them), and a recorder of every label the interface passes to the text lookup this
// frame, with the cursor position at the moment of the lookup (where the item that uses the
// label is placed). Synthetic SDL events are turned into Dear ImGui input the way the SDL back
// end does, so a test can click a labelled item and then assert the model.
//
//   UiHarness h;                 // PlayStation model, 1280 x 800
//   h.frame();                   // one whole launcher frame (draw_ui)
//   EXPECT_TRUE(h.saw("Settings"));
//   h.click("Settings");         // press and release on the label's item, two frames
//   EXPECT_EQ(h.m->page, 1);
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/ui_frame.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"
#include "tests/temp_dir.h"

struct UiLabel {
  std::string text;
  ImVec2 pos;          // cursor screen position when the label was looked up
  std::string window;  // name of the window being drawn, "" outside any
};

class UiHarness {
 public:
  std::unique_ptr<LauncherModel> m{new LauncherModel};
  OrlixLauncherCSettings settings{};
  OrlixLauncherCConfig cfg{};
  LauncherTheme theme = launcher_theme_for_id("psx");
  float width = 1280, height = 800;
  std::vector<UiLabel> labels;  // the last frame's lookups, in order

  // `init` false leaves the model for the test to build (set `cfg`, then call `init_model`).
  explicit UiHarness(bool init = true) {
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    static const int kKeys[][2] = {
        {ImGuiKey_Tab, SDL_SCANCODE_TAB},          {ImGuiKey_LeftArrow, SDL_SCANCODE_LEFT},
        {ImGuiKey_RightArrow, SDL_SCANCODE_RIGHT}, {ImGuiKey_UpArrow, SDL_SCANCODE_UP},
        {ImGuiKey_DownArrow, SDL_SCANCODE_DOWN},   {ImGuiKey_Home, SDL_SCANCODE_HOME},
        {ImGuiKey_End, SDL_SCANCODE_END},          {ImGuiKey_Delete, SDL_SCANCODE_DELETE},
        {ImGuiKey_Backspace, SDL_SCANCODE_BACKSPACE}, {ImGuiKey_Space, SDL_SCANCODE_SPACE},
        {ImGuiKey_Enter, SDL_SCANCODE_RETURN},     {ImGuiKey_Escape, SDL_SCANCODE_ESCAPE},
        {ImGuiKey_A, SDL_SCANCODE_A}};
    for (const auto &k : kKeys) io.KeyMap[k[0]] = k[1];
    unsigned char *px = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    launcher_style_from_theme(theme, &ImGui::GetStyle());
    g_th = &theme;
    current() = this;
    launcher_i18n_set_observer(&UiHarness::observe);
    g_rom_picker = BuiltinRomPicker{};
    g_disc_slot_target = -1;
    // The desktop's own picker would block a test: the built-in one is drawn instead.
    setenv("ORLIX_UI_BUILTIN_FILE_PICKER", "1", 1);
    // Setup sidecars (bios.cfg, disc.cfg) go to a folder of the harness, not beside the test.
    lm_set_sidecar_exe_dir(sidecars_.c_str());
    cfg.system_name = "PLAYSTATION";
    cfg.system_id = "psx";
    cfg.media_noun = "Disc";
    if (init) init_model();
  }
  ~UiHarness() {
    lm_set_sidecar_exe_dir("");
    launcher_i18n_set_observer(nullptr);
    current() = nullptr;
    g_th = nullptr;
    g_rom_picker = BuiltinRomPicker{};
    ImGui::DestroyContext();
  }
  UiHarness(const UiHarness &) = delete;
  UiHarness &operator=(const UiHarness &) = delete;

  void init_model(const char *current_image = nullptr) {
    *m = LauncherModel{};
    launcher_model_init(m.get(), &settings, &cfg, current_image);
  }

  // A frame does not wait for the discs' checks: each frame first lets the ones the frames
  // before asked for finish, so that what a test reads does not hang on how busy the machine is.
  // False leaves the checks running as in the launcher.
  bool settle_disc_checks = true;

  // One whole launcher frame at the harness size.
  void frame() {
    if (settle_disc_checks) launcher_model_wait_disc_checks();
    ImGuiIO &io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60;
    labels.clear();
    ImGui::NewFrame();
    draw_ui(m.get(), theme, int(width));
    ImGui::Render();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }

  bool saw(const char *label) const { return find(label) != nullptr; }
  // Whether any label of the last frame contains `part`.
  bool saw_part(const char *part) const {
    return std::any_of(labels.begin(), labels.end(),
                       [&](const UiLabel &l) { return l.text.find(part) != std::string::npos; });
  }
  const UiLabel *find(const char *label) const {
    for (const UiLabel &l : labels)
      if (l.text == label) return &l;
    return nullptr;
  }
  // The last lookup of `label` this frame: with the same label on a page and in a dialog, the
  // dialog's (dialogs are drawn last).
  const UiLabel *find_last(const char *label) const {
    for (auto it = labels.rbegin(); it != labels.rend(); ++it)
      if (it->text == label) return &*it;
    return nullptr;
  }

  // Dear ImGui input from an SDL event, as the SDL back end would give it.
  void feed(const SDL_Event &e) {
    ImGuiIO &io = ImGui::GetIO();
    switch (e.type) {
      case SDL_MOUSEMOTION:
        io.MousePos = ImVec2(float(e.motion.x), float(e.motion.y));
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        io.MousePos = ImVec2(float(e.button.x), float(e.button.y));
        if (e.button.button >= 1 && e.button.button <= 3)
          io.MouseDown[e.button.button - 1] = e.type == SDL_MOUSEBUTTONDOWN;
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (e.key.keysym.scancode < 512) io.KeysDown[e.key.keysym.scancode] = e.type == SDL_KEYDOWN;
        io.KeyCtrl = (e.key.keysym.mod & KMOD_CTRL) != 0;
        io.KeyShift = (e.key.keysym.mod & KMOD_SHIFT) != 0;
        break;
      case SDL_TEXTINPUT:
        io.AddInputCharactersUTF8(e.text.text);
        break;
      default:
        break;
    }
  }

  static SDL_Event mouse(Uint32 type, float x, float y) {
    SDL_Event e{};
    e.type = type;
    if (type == SDL_MOUSEMOTION) {
      e.motion.x = int(x);
      e.motion.y = int(y);
    } else {
      e.button.button = SDL_BUTTON_LEFT;
      e.button.x = int(x);
      e.button.y = int(y);
      e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    }
    return e;
  }
  static SDL_Event key(Uint32 type, SDL_Scancode sc) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    return e;
  }

  // Clicks at a point: motion, a frame, press, a frame, release, a frame.
  void click_at(float x, float y) {
    feed(mouse(SDL_MOUSEMOTION, x, y));
    frame();
    feed(mouse(SDL_MOUSEBUTTONDOWN, x, y));
    frame();
    feed(mouse(SDL_MOUSEBUTTONUP, x, y));
    frame();
  }
  // Clicks the item placed where `label` is looked up. Frames are drawn until the label stays in
  // place: a window that sizes itself is placed only in its second frame, and a dialog whose body
  // follows its content in its third. Returns false when the label is not drawn.
  bool click(const char *label, float dx = 6, float dy = 6) {
    settle(label, false);
    return click_found(find(label), dx, dy);
  }
  // Clicks the last item labelled `label` (the dialog's, when a page has one too).
  bool click_last(const char *label, float dx = 6, float dy = 6) {
    settle(label, true);
    return click_found(find_last(label), dx, dy);
  }
  void settle(const char *label, bool last) {
    frames(2);
    for (int i = 0; i < 8; ++i) {
      const UiLabel *l = last ? find_last(label) : find(label);
      if (!l) return;
      const ImVec2 before = l->pos;
      frame();
      l = last ? find_last(label) : find(label);
      if (!l || (l->pos.x == before.x && l->pos.y == before.y)) return;
    }
  }
  bool click_found(const UiLabel *l, float dx, float dy) {
    if (!l) return false;
    const ImVec2 p = l->pos;
    click_at(p.x + dx, p.y + dy);
    return true;
  }
  // Rests the mouse on the labelled item for a second of frames, so tooltips show.
  bool hover(const char *label, float dx = 6, float dy = 6) {
    frames(2);
    const UiLabel *l = find(label);
    if (!l) return false;
    const ImVec2 p = l->pos;
    feed(mouse(SDL_MOUSEMOTION, p.x + dx, p.y + dy));
    for (int i = 0; i < 70; ++i) frame();
    return true;
  }
  void press_key(SDL_Scancode sc) {
    feed(key(SDL_KEYDOWN, sc));
    frame();
    feed(key(SDL_KEYUP, sc));
    frame();
  }
  void type_text(const char *text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
    feed(e);
    frame();
  }

 private:
  test_files::TempDir sidecars_dir_{"psx-ui-harness"};
  std::string sidecars_ = sidecars_dir_.path().string();
  static UiHarness *&current() {
    static UiHarness *h = nullptr;
    return h;
  }
  static void observe(const char *key) {
    UiHarness *h = current();
    if (!h) return;
    UiLabel l{key, ImVec2(0, 0), ""};
    ImGuiContext *ctx = ImGui::GetCurrentContext();
    if (ctx && ctx->WithinFrameScope && ctx->CurrentWindow) {
      l.pos = ImGui::GetCursorScreenPos();
      l.window = ctx->CurrentWindow->Name;
    }
    h->labels.push_back(std::move(l));
  }
};
