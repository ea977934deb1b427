// The ROM patch section at the top of the Mods page: the patch switch, the file and its note.
// The model decides every change (a switch without a file is refused with a message).
#include <imgui.h>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/mods/mods_page.h"
#include "launcher/ui/settings/ui_compat.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/window/launcher_theme.h"

namespace {

const char *tr(const char *s) { return ui_tr(s); }

// The desktop's own picker, or the built-in one where the desktop has none.
void browse_for_patch(LauncherModel *m) {
  static const char *const kPatterns[] = {"*.ips", "*.ips32", "*.bps"};
  request_file_picker(m, kPickRomPatch, tr("Select ROM patch"), kPatterns, 3, tr("ROM patches"), false);
}

}  // namespace

void draw_rom_patch_section(LauncherModel *m, const LauncherTheme &t) {
  ImGui::BeginChild("##rom_patch", ImVec2(0, 170), true, ui_nav_region_child_flags());
  eyebrow_tracked(tr("ROM PATCH"));
  const char *path = m->settings.rom_patch_path;
  bool enabled = m->settings.rom_patch_enabled != 0;
  if (ImGui::Checkbox(tr("Enable ROM patch"), &enabled)) launcher_model_toggle_rom_patch(m);

  // Browse and Clear close the line at the right edge.
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - (95 + 8 + 70));
  if (ui_button(tr("Browse..."), ImVec2(95, 28))) browse_for_patch(m);
  ImGui::SameLine(0, 8);
  const bool no_file = !path[0];
  if (no_file) ImGui::BeginDisabled();
  if (ui_button(tr("Clear"), ImVec2(70, 28))) launcher_model_clear_rom_patch(m);
  if (no_file) ImGui::EndDisabled();

  if (path[0]) {
    char shown[384];
    ui_text_colored(t.text_dim, elide_left(path, ImGui::GetContentRegionAvail().x, shown, sizeof shown));
    ui_tooltip_now(path);
  } else {
    ui_text_colored(t.text_dim, tr("No patch selected"));
  }
  if (m->rom_patch_label && m->rom_patch_label[0]) ImGui::TextWrapped("%s", tr(m->rom_patch_label));
  if (m->rom_patch_message[0]) ui_text_colored_wrapped(t.accent, tr(m->rom_patch_message));
  ImGui::EndChild();
}
