// The dialog of long mod work: the provider's job runs while the window is drawn, and the
// launcher learns its end by asking once a frame.
#include "launcher/ui/mods/mod_work.h"

#include <imgui.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/long_work.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/mods/mods_page.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"

namespace {

const char *tr(const char *s) { return launcher_i18n_text(s); }

// 0 none, 1 Play's commit, 2 an install, 3 a removal.
int s_kind = 0;
bool s_cancel_asked = false;

void play_refused(LauncherModel *m) {
  const char *why = m->mod_provider && m->mod_provider->error ? m->mod_provider->error(m->mod_provider->user_data)
                                                              : nullptr;
  // The launcher stays open, and says why where the player pressed Play as well as on the mods
  // page.
  std::snprintf(m->mod_status, sizeof m->mod_status, "%s", why && why[0] ? why : tr("The mod operation failed."));
  launcher_model_format_notice(m, "%s%s\n%s", tr("Play did not start: "), m->mod_status,
                               tr("The Mods page lists the mods in use."));
}

void installed(LauncherModel *m, int ok) {
  if (ok)
    mod_set_status(m, tr("Package installed. Changes apply when you press PLAY."));
  else
    mod_set_failure(m);
}

void removed(LauncherModel *m, int ok) {
  if (!ok) {
    mod_set_failure(m);
    return;
  }
  if (m->mod_selected_package > 0) --m->mod_selected_package;
  mod_set_status(m, tr("Package removed."));
}

void begin(LauncherModel *m, int kind) {
  s_kind = kind;
  s_cancel_asked = false;
  launcher_model_set_notice(m, "");
}

std::uint64_t bytes_of(int64_t n) { return n > 0 ? static_cast<std::uint64_t>(n) : 0; }

// What the window says of the work: the step and the bytes done of the whole, or that the folder
// has not answered. It is the notice line too, so that it is read where the player looks.
void describe(const OrlixLauncherCModWork &w, char *out, size_t size) {
  std::snprintf(out, size, "%s", psx_long_work_line(w.step, bytes_of(w.done), bytes_of(w.total), w.quiet).c_str());
}

}  // namespace

bool mod_work_pending() { return s_kind != 0; }

void mod_work_commit_for_play(LauncherModel *m) {
  const OrlixLauncherCModProvider *p = m->mod_provider;
  if (!p || (!p->commit && !p->commit_start)) {
    m->result = 1;
    return;
  }
  const int r = p->commit_start && p->work_poll ? p->commit_start(p->user_data, launcher_model_effective_rom_path(m))
                                                : p->commit(p->user_data, launcher_model_effective_rom_path(m));
  if (r == 2)
    begin(m, 1);
  else if (r == 1)
    m->result = 1;
  else
    play_refused(m);
}

void mod_work_install(LauncherModel *m, const char *path) {
  const OrlixLauncherCModProvider *p = m->mod_provider;
  if (!p) return;
  const int r = p->install_start && p->work_poll ? p->install_start(p->user_data, path)
                                                 : p->install ? p->install(p->user_data, path) : 0;
  if (r == 2)
    begin(m, 2);
  else
    installed(m, r);
}

void mod_work_remove(LauncherModel *m, const char *id, const char *version) {
  const OrlixLauncherCModProvider *p = m->mod_provider;
  if (!p || !p->remove) return;
  const int r = p->remove(p->user_data, id, version);
  if (r == 2 && p->work_poll)
    begin(m, 3);
  else
    removed(m, r);
}

void draw_mod_work_modal(LauncherModel *m, const LauncherTheme &t) {
  // Drawn every frame: the provider has the launcher's reads from the first one on.
  mod_reads_attach(m);
  if (s_kind == 0 || !m || !m->mod_provider || !m->mod_provider->work_poll) {
    s_kind = 0;
    return;
  }
  const OrlixLauncherCModProvider *p = m->mod_provider;
  OrlixLauncherCModWork w;
  std::memset(&w, 0, sizeof w);
  const int r = p->work_poll(p->user_data, &w);
  const char *title = s_kind == 1   ? tr("Building the derived disc")
                      : s_kind == 3 ? tr("Removing the mod")
                                    : tr("Installing the mod");
  if (r != 2) {
    const int kind = s_kind;
    s_kind = 0;
    launcher_model_set_notice(m, "");
    // A dialog not drawn would stay open and hold every press: it is closed from within.
    if (ImGui::IsPopupOpen(title) &&
        ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    if (kind == 1 && r == 1)
      m->result = 1;
    else if (kind == 1)
      play_refused(m);
    else if (kind == 3)
      removed(m, r);
    else
      installed(m, r);
    return;
  }
  char line[sizeof m->notice];
  describe(w, line, sizeof line);
  if (std::strcmp(line, m->notice) != 0) launcher_model_set_notice(m, line);
  if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  ui_centre_next_dialog();
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings))
    return;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 440);
  ImGui::TextUnformatted(w.step);
  ImGui::PopTextWrapPos();
  const float fraction = w.total > 0 ? float(double(w.done) / double(w.total)) : 0.0f;
  char overlay[96] = "";
  if (w.total > 0)
    std::snprintf(overlay, sizeof overlay, "%s / %s", psx_long_work_bytes(bytes_of(w.done)).c_str(),
                  psx_long_work_bytes(bytes_of(w.total)).c_str());
  ImGui::ProgressBar(fraction, ImVec2(440, 0), overlay);
  if (w.quiet[0]) ui_text_colored(t.warn, w.quiet);
  ImGui::Spacing();
  if (s_kind == 3) {
    // A folder half removed cannot be put back: the removal runs to its end.
  } else if (s_cancel_asked || w.cancelled) {
    // The job ends as soon as its folder lets it remove what it made.
    ImGui::TextUnformatted(tr("Cancelling\xE2\x80\xA6"));
  } else {
    const bool pressed = ui_button(tr("Cancel"), ImVec2(120, 0));
    ImGui::SetItemDefaultFocus();
    if (pressed || ui_dialog_cancel_pressed()) {
      s_cancel_asked = true;
      if (p->work_cancel) p->work_cancel(p->user_data);
    }
  }
  ImGui::EndPopup();
}
