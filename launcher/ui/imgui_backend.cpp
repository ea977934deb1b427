// Dear ImGui 1.86's own SDL2 platform back end and the launcher's OpenGL renderer, wrapped for
// the launcher's run loop.
#include "launcher/ui/imgui_backend.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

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

void ui_nav_region_begin() {
  ImGuiWindow *region = ImGui::GetCurrentWindow();
  s_nav_region = region;
  // The region holds no item of its own, only its panels': it counts as one for the window
  // around it, so that the player can enter it.
  region->DC.NavLayersActiveMaskNext |= 1 << ImGuiNavLayer_Main;
}

void ui_nav_region_end() {
  ImGuiWindow *region = s_nav_region;
  s_nav_region = nullptr;
  ImGuiContext &g = *GImGui;
  if (!region || !g.NavMoveScoringItems || !g.NavWindow || g.NavWindow->RootWindowForNav != region) return;
  // Every item of the region has been ranked now: candidates of the focused item's own child
  // (local) and of the rest of the region (other) compete by distance alone.
  ImGuiNavItemData &local = g.NavMoveResultLocal, &other = g.NavMoveResultOther;
  if (other.ID != 0 && (local.ID == 0 || nearer(other, local))) local = other;
  other.Clear();
  // A panel scrolled wholly out of view draws no items, so none can be a candidate: with nothing
  // above or below, the arrow scrolls the region by half a view to bring the next panel in.
  if (local.ID == 0 && (g.NavMoveDir == ImGuiDir_Down || g.NavMoveDir == ImGuiDir_Up)) {
    const float half = region->InnerRect.GetHeight() * 0.5f;
    const float y = region->Scroll.y + (g.NavMoveDir == ImGuiDir_Down ? half : -half);
    ImGui::SetScrollY(region, ImClamp(y, 0.0f, region->ScrollMax.y));
  }
}

int ui_nav_region_child_flags() {
  return s_nav_region && ImGui::GetCurrentWindow()->RootWindowForNav == s_nav_region ? ImGuiWindowFlags_NavFlattened
                                                                                      : 0;
}
