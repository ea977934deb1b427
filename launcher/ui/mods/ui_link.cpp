// Links and folder opening through the desktop's opener.
#include "launcher/ui/mods/ui_link.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <imgui.h>

#include <cstring>
#include <string>
#include <thread>

#include "launcher/window/launcher_theme.h"

extern char **environ;

namespace {

bool spawn_detached(const char *const *argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char *const *>(argv), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  // The opener hands the address to the browser and exits; reap it without holding the frame.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

bool has_prefix_nocase(const char *s, const char *prefix) {
  for (; *prefix; ++s, ++prefix) {
    const char c = (*s >= 'A' && *s <= 'Z') ? char(*s - 'A' + 'a') : *s;
    if (c != *prefix) return false;
  }
  return true;
}

}  // namespace

bool (*launcher_open_spawn_hook)(const char *const *argv) = spawn_detached;

bool launcher_url_openable(const char *url) {
  if (!url) return false;
  const char *rest = nullptr;
  if (has_prefix_nocase(url, "https://"))
    rest = url + 8;
  else if (has_prefix_nocase(url, "http://"))
    rest = url + 7;
  if (!rest || !*rest) return false;
  // Control bytes and blanks never belong in an address; the opener must not see them.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(url); *p; ++p)
    if (*p <= 0x20 || *p == 0x7F) return false;
  return true;
}

bool launcher_open_url(const char *url) {
  if (!launcher_url_openable(url)) return false;
  const char *argv[] = {"xdg-open", url, nullptr};
  return launcher_open_spawn_hook && launcher_open_spawn_hook(argv);
}

bool launcher_open_folder(const char *path) {
  if (!path || !path[0]) return false;
  struct stat st{};
  if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // A relative name that starts with '-' would read as an option.
  const std::string arg = path[0] == '-' ? std::string("./") + path : std::string(path);
  const char *argv[] = {"xdg-open", arg.c_str(), nullptr};
  return launcher_open_spawn_hook && launcher_open_spawn_hook(argv);
}

bool ui_text_link(const char *label, const char *url, const LauncherTheme &theme) {
  const char *text = label ? label : "";
  const char *end = text + std::strlen(text);
  const ImVec2 size = ImGui::CalcTextSize(text, end);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::PushID(text);
  ImGui::PushID(url ? url : "");
  // Dear ImGui 1.86 has no text link: an invisible button carries hover, click and navigation,
  // and the text is drawn over it.
  const bool pressed = ImGui::InvisibleButton("##link", ImVec2(size.x > 0 ? size.x : 1, size.y));
  const bool hovered = ImGui::IsItemHovered();
  ImGui::PopID();
  ImGui::PopID();
  const ImU32 c = ImGui::GetColorU32(ImVec4(theme.link.r, theme.link.g, theme.link.b, theme.link.a));
  ImDrawList *dl = ImGui::GetWindowDrawList();
  dl->AddText(at, c, text, end);
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    dl->AddLine(ImVec2(at.x, at.y + size.y), ImVec2(at.x + size.x, at.y + size.y), c, 1.0f);
  }
  if (pressed) launcher_open_url(url);
  return pressed;
}
