// Dear ImGui 1.86's own SDL2 platform back end and the launcher's OpenGL renderer, wrapped for
// the launcher's run loop.
//
// The navigation helpers below read Dear ImGui's internals (the popup stack, the navigation
// inputs, the text field being typed in), which change from one release to the next without a
// word: built against another release they would fail to compile in unrelated-looking places, or
// compile and misbehave. So the release is checked first, before anything else is read.
#include <imgui.h>
#if IMGUI_VERSION_NUM != 18600
// An #error cannot name the release found: the message is made one string with it in.
#define PSX_IMGUI_TEXT(...) #__VA_ARGS__
#define PSX_IMGUI_QUOTE(...) PSX_IMGUI_TEXT(__VA_ARGS__)
_Pragma(PSX_IMGUI_QUOTE(GCC error PSX_IMGUI_QUOTE(Dear ImGui IMGUI_VERSION found: the launcher reads the internals of
                                                  Dear ImGui 1.86 and is built with that release only)))
#endif

#include "launcher/ui/imgui_backend.h"

#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <vector>

#include "launcher/ui/render/ui_gl_renderer.h"

bool ui_backend_init(SDL_Window *window, void *gl_context) {
  if (!ImGui_ImplSDL2_InitForOpenGL(window, gl_context)) return false;
  if (ui_gl_init()) return true;
  ImGui_ImplSDL2_Shutdown();
  return false;
}

void ui_backend_shutdown() {
  ui_gl_shutdown();
  ImGui_ImplSDL2_Shutdown();
}

bool ui_backend_process_event(const SDL_Event *e) { return ImGui_ImplSDL2_ProcessEvent(e); }

namespace {
float s_frame_step = 0.0f;
}

void ui_backend_set_frame_step(float seconds) { s_frame_step = seconds > 0.0f ? seconds : 0.0f; }

void ui_backend_new_frame() {
  ImGui_ImplSDL2_NewFrame();
  if (s_frame_step > 0.0f) ImGui::GetIO().DeltaTime = s_frame_step;
}

UiDamageRect ui_backend_render(const float clear_rgba[4], bool kept) {
  return ui_gl_render(ImGui::GetDrawData(), clear_rgba, kept);
}

void ui_backend_invalidate() { ui_gl_invalidate(); }

void ui_backend_rebuild_font_texture() {
  ui_gl_destroy_font_texture();
  ui_gl_create_font_texture();
}

void ui_backend_force_nav_cursor_visible() {
  if (GImGui) GImGui->NavDisableHighlight = false;
}

void ui_backend_set_gamepad_nav(bool on) {
  ImGuiIO &io = ImGui::GetIO();
  if (on)
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  else
    io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
}

bool ui_backend_wide_glyphs() { return sizeof(ImWchar) >= 4; }

namespace {
struct FitChild {
  ImGuiStorage *storage;
  ImGuiID key;
  bool visible;
};
std::vector<FitChild> s_fit_children;
}  // namespace

bool ui_begin_fit_child(const char *id, float width, bool border, int window_flags, float max_height) {
  ImGuiStorage *storage = ImGui::GetStateStorage();
  const ImGuiID key = ImGui::GetID(id);
  float h = storage->GetFloat(key, ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().WindowPadding.y * 2);
  const bool capped = max_height > 0 && h > max_height;
  if (capped) h = max_height;
  const int fit_flags =
      ui_nav_region_child_flags() | (capped ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  const bool visible = ImGui::BeginChild(id, ImVec2(width, h), border, window_flags | fit_flags);
  s_fit_children.push_back({storage, key, visible});
  return visible;
}

void ui_end_fit_child() {
  if (s_fit_children.empty()) return;
  const FitChild f = s_fit_children.back();
  s_fit_children.pop_back();
  const ImGuiWindow *w = ImGui::GetCurrentWindow();
  const float content = w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y;
  // A child that drew nothing this frame keeps the height it measured last.
  if (f.visible) f.storage->SetFloat(f.key, content + w->WindowPadding.y * 2);
  ImGui::EndChild();
}

namespace {
ImGuiWindow *s_nav_region = nullptr;

// Whether `a` is the nearer candidate of a move, by the order Dear ImGui ranks them: the distance
// between the boxes, then between the centres; when no box lies in the pressed direction, the
// distance along the axis.
bool nearer(const ImGuiNavItemData &a, const ImGuiNavItemData &b) {
  if (a.DistBox != b.DistBox) return a.DistBox < b.DistBox;
  if (a.DistBox != FLT_MAX) return a.DistCenter < b.DistCenter;
  return a.DistAxial < b.DistAxial;
}
}  // namespace

void ui_nav_region_begin() { s_nav_region = ImGui::GetCurrentWindow(); }

void ui_nav_region_end() {
  ImGuiWindow *region = s_nav_region;
  s_nav_region = nullptr;
  ImGuiContext &g = *GImGui;
  if (!region || !g.NavMoveScoringItems || !g.NavWindow || g.NavWindow->RootWindowForNav != region) return;
  if (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) {
    // A Tab request ranks by order, not by distance. From a control that is no Tab stop (Play
    // while it cannot start, focused by Backspace), Tab goes round to the first control.
    if (!(g.NavMoveFlags & ImGuiNavMoveFlags_FocusApi) && g.NavTabbingDir > 0 && g.NavMoveResultLocal.ID == 0 &&
        g.NavTabbingCounter != 1 && g.NavTabbingResultFirst.ID != 0)
      g.NavMoveResultLocal = g.NavTabbingResultFirst;
    return;
  }
  // Every item of the region has been ranked now: candidates of the focused item's own child
  // (local) and of the rest of the region (other) compete by distance alone.
  ImGuiNavItemData &local = g.NavMoveResultLocal, &other = g.NavMoveResultOther;
  if (other.ID != 0 && (local.ID == 0 || nearer(other, local))) local = other;
  other.Clear();
  // A panel scrolled wholly out of view draws no items, so none can be a candidate: with nothing
  // above or below, the arrow scrolls the nearest scrolling window around the cursor by half a
  // view to bring the next panel in.
  if (local.ID == 0 && (g.NavMoveDir == ImGuiDir_Down || g.NavMoveDir == ImGuiDir_Up)) {
    ImGuiWindow *w = g.NavWindow;
    while (w != region && w->ParentWindow && w->ScrollMax.y <= 0.0f) w = w->ParentWindow;
    const float half = w->InnerRect.GetHeight() * 0.5f;
    const float y = w->Scroll.y + (g.NavMoveDir == ImGuiDir_Down ? half : -half);
    ImGui::SetScrollY(w, ImClamp(y, 0.0f, w->ScrollMax.y));
  }
}

void ui_nav_focus_first_here() {
  ImGuiWindow *w = ImGui::GetCurrentWindow();
  ImGui::FocusWindow(w);
  // The first enabled item submitted from here on (or the one named the default focus) takes
  // the cursor when the next frame starts.
  ImGui::NavInitWindow(w, true);
}

void ui_nav_tab_stops_begin() { ImGui::PushItemFlag(ImGuiItemFlags_Inputable, true); }
void ui_nav_tab_stops_end() { ImGui::PopItemFlag(); }

void ui_backend_tab_from_cursor() {
  ImGuiContext &g = *GImGui;
  if (!g.NavMoveSubmitted || !(g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) ||
      (g.NavMoveFlags & ImGuiNavMoveFlags_FocusApi))
    return;
  // Dear ImGui 1.86 tabs onward only out of an active field: from a focused control, Tab would
  // go back to the window's first one. Tab goes on from the cursor, as in a desktop program.
  if (g.NavTabbingDir == 0 && g.NavId != 0) g.NavTabbingDir = +1;
  // The control Tab lands on shows the cursor, so that Space presses it.
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

namespace {
// The popups as a frame of a context began, for that frame only.
struct PopupsAtStart {
  const ImGuiContext *context;
  int frame;
  bool open;                // any popup was open
  const ImGuiWindow *top;   // the one on top
};
PopupsAtStart s_at_start{};

// The top popup as the frame began; a frame nobody noted the start of goes by the popups open now.
const ImGuiWindow *top_popup_at_start(bool *open) {
  const ImGuiContext &g = *GImGui;
  if (s_at_start.context == &g && s_at_start.frame == g.FrameCount) {
    *open = s_at_start.open;
    return s_at_start.top;
  }
  *open = g.OpenPopupStack.Size > 0;
  return *open ? g.OpenPopupStack.back().Window : nullptr;
}
}  // namespace

void ui_popups_frame_begin() {
  const ImGuiContext &g = *GImGui;
  const bool open = g.OpenPopupStack.Size > 0;
  // The frame about to begin is counted when it begins.
  s_at_start = {&g, g.FrameCount + 1, open, open ? g.OpenPopupStack.back().Window : nullptr};
}

bool ui_popup_holds_presses() {
  bool open = false;
  top_popup_at_start(&open);
  return open || ImGui::GetTopMostPopupModal() != nullptr;
}

std::vector<SDL_Event> ui_backend_frame_events(std::vector<SDL_Event> *held, std::vector<SDL_Event> batch) {
  std::vector<SDL_Event> now = std::move(*held);
  held->clear();
  std::vector<SDL_Scancode> pressed, waiting;
  const auto in = [](const std::vector<SDL_Scancode> &keys, SDL_Scancode k) {
    return std::find(keys.begin(), keys.end(), k) != keys.end();
  };
  for (const SDL_Event &e : batch) {
    const bool key = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP;
    const SDL_Scancode k = key ? e.key.keysym.scancode : SDL_SCANCODE_UNKNOWN;
    if (key && (in(waiting, k) || (e.type == SDL_KEYUP && in(pressed, k)))) {
      if (!in(waiting, k)) waiting.push_back(k);
      held->push_back(e);
      continue;
    }
    if (e.type == SDL_KEYDOWN) pressed.push_back(k);
    now.push_back(e);
  }
  return now;
}

bool ui_back_pressed() {
  const ImGuiContext &g = *GImGui;
  const ImGuiIO &io = g.IO;
  const bool typing = g.ActiveId != 0 && g.ActiveId == g.InputTextState.ID;
  return (!typing && ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Backspace], false)) ||
         (io.NavInputs[ImGuiNavInput_Cancel] > 0.0f && io.NavInputsDownDuration[ImGuiNavInput_Cancel] == 0.0f);
}

bool ui_dialog_cancel_pressed() {
  const ImGuiWindow *dialog = ImGui::GetCurrentWindow()->RootWindow;
  bool open = false;
  return dialog == top_popup_at_start(&open) && (dialog->Flags & ImGuiWindowFlags_Modal) && ui_back_pressed();
}

int ui_nav_region_child_flags() {
  return s_nav_region && ImGui::GetCurrentWindow()->RootWindowForNav == s_nav_region ? ImGuiWindowFlags_NavFlattened
                                                                                      : 0;
}
