// The hand-off window: Dear ImGui on the launcher's platform window, one frame a call.
#include "launcher/window/handoff_window.h"

#include <SDL.h>
#include <imgui.h>

#include <cstdio>

#include "core/fatal.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/window/launcher_platform.h"
#include "launcher/window/launcher_script.h"

namespace {
LauncherPlatformWindow s_window{};
bool s_open = false;
bool s_given_up = false;
constexpr int kHandoffWidth = 560, kHandoffHeight = 150;
}  // namespace

bool launcher_handoff_open(const std::string &title) {
  if (s_open) return true;
  s_given_up = false;
  // The game's own window follows this one, on the same SDL: closing this window must leave SDL up.
  launcher_platform_set_quit_sdl(0);
  if (!launcher_platform_open(&s_window, title.c_str(), kHandoffWidth, kHandoffHeight)) return false;
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  if (!ui_backend_init(s_window.window, s_window.gl_context)) {
    ImGui::DestroyContext();
    launcher_platform_close(&s_window);
    return false;
  }
  ImGui::GetIO().Fonts->AddFontDefault();
  ui_backend_rebuild_font_texture();
  s_open = true;
  launcher_handoff_frame("");
  return true;
}

bool launcher_handoff_frame(const char *what) {
  if (!s_open) return !psx_soft_exit_signal_pending();
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    ui_backend_process_event(&e);
    if (e.type == SDL_QUIT ||
        (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
      s_given_up = true;
  }
  const char *text = what && what[0] ? what : "Starting the game\xe2\x80\xa6";
  launcher_platform_refresh_metrics(&s_window);
  ui_backend_new_frame();
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(float(s_window.width), float(s_window.height)));
  ImGui::Begin("##handoff", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextWrapped("%s", text);
  ImGui::Spacing();
  if (ImGui::Button("Cancel")) s_given_up = true;
  ImGui::End();
  ImGui::Render();
  const float clear[4] = {0.08f, 0.08f, 0.1f, 1.0f};
  ui_backend_render(clear, false);
  launcher_platform_present(&s_window);
  launcher_script_watch_handoff(text);
  return !s_given_up && !psx_soft_exit_signal_pending();
}

void launcher_handoff_close() {
  if (!s_open) return;
  s_open = false;
  // The game's window may be up with its own context current: what this window made is let go in
  // its own context, and the game's is current again after.
  SDL_Window *const window_before = SDL_GL_GetCurrentWindow();
  const SDL_GLContext context_before = SDL_GL_GetCurrentContext();
  SDL_GL_MakeCurrent(s_window.window, s_window.gl_context);
  ui_backend_shutdown();
  ImGui::DestroyContext();
  launcher_platform_close(&s_window);
  if (context_before && context_before != s_window.gl_context) SDL_GL_MakeCurrent(window_before, context_before);
}
