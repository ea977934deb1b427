// The panels' thin layer over Dear ImGui 1.86 and SDL2.
#include "launcher/ui/settings/ui_compat.h"

#include <SDL.h>
#include <imgui_internal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"
#include "launcher/window/pickers.h"

namespace {

// Opens an existing folder in the desktop's file manager: xdg-open from an argument vector, never
// a shell, with the absolute path (so it can never be read as an option).
void open_folder(const char *path) {
  std::error_code ec;
  if (!path || !std::filesystem::is_directory(path, ec) || ec) return;
  const std::string abs = std::filesystem::absolute(path, ec).string();
  if (ec || abs.empty() || abs[0] != '/') return;
  // The file manager outlives the launcher: a short-lived middle child starts it, so nothing is
  // left unreaped here.
  const pid_t mid = fork();
  if (mid < 0) return;
  if (mid == 0) {
    if (fork() == 0) {
      char *const argv[] = {const_cast<char *>("xdg-open"), const_cast<char *>(abs.c_str()), nullptr};
      execvp(argv[0], argv);
      _exit(127);
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

UiPickers g_ui_pickers = {launcher_pick_file, launcher_pick_save_file, launcher_pick_folder, open_folder};

namespace {


// Dear ImGui's normal tooltip delay for hovered items.
constexpr float kHoverDelay = 0.40f;

bool hovered(bool when_disabled) {
  return ImGui::IsItemHovered(when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : ImGuiHoveredFlags_None);
}

void show(const char *text, float wrap) {
  ImGui::BeginTooltip();
  if (wrap > 0) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::TextUnformatted(text ? text : "");
  if (wrap > 0) ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

}  // namespace

void ui_tooltip_delayed(const char *text, bool when_disabled, float wrap) {
  if (!hovered(when_disabled)) return;
  const ImGuiContext &g = *GImGui;
  // Items without an id (plain text) and disabled items have no hover timer; they show at once.
  const ImGuiID id = g.LastItemData.ID;
  if (id != 0 && g.HoveredId == id && g.HoveredIdTimer < kHoverDelay) return;
  show(text, wrap);
}

void ui_tooltip_now(const char *text, bool when_disabled, float wrap) {
  if (hovered(when_disabled)) show(text, wrap);
}

ImVec4 ui_col(const LauncherColor &c, float alpha_scale) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }
ImU32 ui_u32(const LauncherColor &c, float alpha_scale) { return ImGui::GetColorU32(ui_col(c, alpha_scale)); }
const char *ui_tr(const char *text) { return launcher_i18n_text(text); }

const char *ui_sdl_pad_button_name(int button) {
  return SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
}

const char *ui_sdl_pad_axis_name(int axis) {
  return SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(axis));
}

const char *ui_sdl_scancode_name(int scancode) {
  if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return nullptr;
  return SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
}
