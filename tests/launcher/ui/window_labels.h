#pragma once
// The labels a real launcher window looked up for drawing, as a test's text observer records them:
// where each was placed and in which window, for the frame being drawn and the one drawn last.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

struct Seen {
  std::string text;
  ImVec2 pos;
  ImGuiWindow *window;
};
inline std::vector<Seen> g_seen, g_frame;  // the frame being drawn, the frame drawn last

// The observer to hand to launcher_i18n_set_observer.
inline void observe(const char *key) {
  ImGuiContext *ctx = ImGui::GetCurrentContext();
  if (!ctx || !ctx->WithinFrameScope || !ctx->CurrentWindow) return;
  g_seen.push_back({key, ImGui::GetCursorScreenPos(), ctx->CurrentWindow});
}

// The label drawn in a window whose name holds `panel` (a child's name is its parent's, a
// slash, its own and a hash).
inline const Seen *find_seen(const std::vector<Seen> &frame, const char *label, const std::string &panel) {
  for (const Seen &s : frame)
    if (s.text == label && std::string(s.window->Name).find(panel) != std::string::npos) return &s;
  return nullptr;
}
