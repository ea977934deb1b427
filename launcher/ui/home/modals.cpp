// The confirmation dialogs: one request flag each, centred, sized to their content.
#include "launcher/ui/home/modals.h"

#include <imgui.h>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"

namespace {

// Draws the confirmation dialogs, each tied to a request flag in LauncherModel that decides
// whether it shows. The buttons call launcher_model operations and leave the state to them. The
// BIOS and rebuild dialogs finish through end_modal_with_flag, which reads the flag after the
// buttons have run; the skip and restore dialogs close their popup themselves. The two BIOS
// dialogs share their selection text and a generate button, whose enabled test and tooltip come
// from the two public modal_generate functions.
const char *tr(const char *s) { return launcher_i18n_text(s); }
ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }
void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// Opens the dialog while its flag is set and begins it centred; false when it is not showing.
bool begin_modal(const char *key, bool requested) {
  // After a false result the caller must return without ending a popup; after true it must end it,
  // directly or through end_modal_with_flag.
  if (!requested && !ImGui::IsPopupOpen(key)) return false;
  const char *name = tr(key);
  if (requested && !ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
  ui_centre_next_dialog();
  return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
}

// A dialog that closes with its flag: once an action cleared it, the popup closes this frame.
void end_modal_with_flag(bool flag) {
  if (!flag) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// The caller gives the width because these dialogs fit their content and have no fixed edge to
// wrap at. A null colour keeps the current text colour. The text is not used as a format string,
// so a percent sign in a path prints as it is.
void wrapped(float width, const char *text, const ImVec4 *colour = nullptr) {
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  if (colour)
    ImGui::TextColored(*colour, "%s", text);
  else
    ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

// The accept function is the one difference between the two BIOS dialogs here: one confirms a
// pending switch, the other answers a press on Play. It cannot run while the button is disabled.
void generate_button(LauncherModel *m, void (*accept)(LauncherModel *)) {
  const bool enabled = modal_generate_enabled(m);
  ImGui::BeginDisabled(!enabled);
  if (ui_button(tr("Generate & rebuild\xE2\x80\xA6"), ImVec2(200, 32))) accept(m);
  ImGui::EndDisabled();
  // ImGui reports a disabled item as not hovered unless this flag is given. The test refers to the
  // last item drawn, so nothing may be drawn between the button and this line.
  if (!enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", modal_generate_disabled_reason(m));
}

// With a path, the label and the path take two lines; with an empty path the "none" text stands
// alone and already names OpenBIOS. A BIOS message from the model follows in the warning colour in
// both cases.
void selection_lines(const char *label, const char *none, const char *path, const LauncherModel *m,
                     const LauncherTheme &t, float width) {
  gap(8);
  const ImVec4 dim = col(t.text_dim), warn = col(t.warn);
  if (path[0]) {
    ImGui::TextColored(dim, "%s", tr(label));
    wrapped(width, path);
  } else {
    ImGui::TextColored(dim, "%s", tr(none));
  }
  if (m->bios_message[0]) {
    gap(6);
    wrapped(width, m->bios_message, &warn);
  }
  gap(12);
}

}  // namespace

// Needs a chosen image with a path and at least one of the two prepare callbacks; either callback
// is enough.
bool modal_generate_enabled(const LauncherModel *m) {
  return m->rom_set && m->rom_path[0] && (m->prepare_with_progress || m->prepare_disc);
}

// Meant to be asked while modal_generate_enabled is false, since it ends on the disc message
// without testing for it. The missing prepare callback comes first, because picking a disc would
// not enable the button then.
const char *modal_generate_disabled_reason(const LauncherModel *m) {
  if (!m->prepare_with_progress && !m->prepare_disc)
    return tr("Generate is unavailable (project/SDK not found).\nLaunch from Zendra, or run the game from its source "
              "tree (src/current).");
  return tr("Select a disc image first");
}

void draw_switch_bios_modal(LauncherModel *m, const LauncherTheme &t) {
  if (!begin_modal("Switch BIOS?", m->bios_confirm_open)) return;
  wrapped(420, tr("This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS C "
                  "and rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need "
                  "this \xE2\x80\x94 use Use OpenBIOS instead."));
  selection_lines("Selected:", "Selected: OpenBIOS", m->bios_pending_path, m, t, 420);
  generate_button(m, launcher_model_bios_confirm_accept);
  ImGui::SameLine();
  if (ui_button(tr("Use OpenBIOS"), ImVec2(130, 32))) {
    // The pending switch is dropped before OpenBIOS is requested with the empty path. In the other
    // order the cancel would come after the new request.
    launcher_model_bios_confirm_cancel(m);
    launcher_model_request_bios_path(m, "");
  }
  ImGui::SameLine();
  if (ui_button(tr("Cancel"), ImVec2(100, 32)) || ui_dialog_cancel_pressed()) launcher_model_bios_confirm_cancel(m);
  // The flag is read again here, after the buttons, so an answer given in this frame closes the
  // dialog in this frame.
  end_modal_with_flag(m->bios_confirm_open);
}

void draw_bios_play_modal(LauncherModel *m, const LauncherTheme &t) {
  if (!begin_modal("BIOS not ready to Play", m->bios_play_prompt_open)) return;
  wrapped(440, tr("The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc and "
                  "toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current "
                  "selection."));
  // Shows the BIOS path saved in the settings, where the switch dialog shows the pending one: here
  // the selection is already made and Play is what waits.
  selection_lines("Current selection:", "Current selection: OpenBIOS", m->settings.bios_path, m, t, 440);
  generate_button(m, launcher_model_bios_play_generate);
  ImGui::SameLine();
  if (ui_button(tr("Use OpenBIOS"), ImVec2(130, 32))) launcher_model_bios_play_use_openbios(m);
  ImGui::SameLine();
  if (ui_button(tr("Cancel"), ImVec2(100, 32)) || ui_dialog_cancel_pressed()) launcher_model_bios_play_cancel(m);
  end_modal_with_flag(m->bios_play_prompt_open);
}

// The three paragraphs share one wrap width of 460, which keeps the self-sizing dialog at a steady
// width whatever the length of the translated text.
void draw_pgo_confirm_modal(LauncherModel *m, const LauncherTheme &t) {
  if (!begin_modal("Optimize FMV Playback?", m->pgo_confirm_open)) return;
  const ImVec4 warn = col(t.warn), dim = col(t.text_dim);
  wrapped(460, tr("This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open "
                  "\xE2\x80\x94 do not close or interact with it), then rebuild the game with those profiles. Existing "
                  "generated C is reused; the setup wizard is not run."));
  gap(8);
  wrapped(460, tr("Expect several minutes. Keep this launcher open until training finishes, then the optimized binary "
                  "relaunches."),
          &warn);
  gap(6);
  wrapped(460, tr("Each peer may run this independently for rollback netplay. Digests must still match."), &dim);
  gap(12);
  if (ui_button(tr("Start training"), ImVec2(160, 32))) launcher_model_pgo_confirm_accept(m);
  ImGui::SameLine();
  if (ui_button(tr("Cancel"), ImVec2(100, 32)) || ui_dialog_cancel_pressed()) launcher_model_pgo_confirm_cancel(m);
  end_modal_with_flag(m->pgo_confirm_open);
}

// Follows the same pattern as the training dialog, with its own flag and its own pair of accept
// and cancel operations, so the two jobs can be requested apart from each other.
void draw_fmv_timing_modal(LauncherModel *m, const LauncherTheme &t) {
  if (!begin_modal("Apply FMV Timing Opt?", m->fmv_confirm_open)) return;
  const ImVec4 warn = col(t.warn), dim = col(t.text_dim);
  wrapped(460, tr("This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. "
                  "It does not disable load-delay and does not run PGO training."));
  gap(8);
  wrapped(460, tr("Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done."),
          &warn);
  gap(6);
  wrapped(460, tr("Both peers need the same load_charge_batch setting for matching rollback digests."), &dim);
  gap(12);
  if (ui_button(tr("Generate & rebuild"), ImVec2(180, 32))) launcher_model_fmv_timing_confirm_accept(m);
  ImGui::SameLine();
  if (ui_button(tr("Cancel"), ImVec2(100, 32)) || ui_dialog_cancel_pressed()) launcher_model_fmv_timing_confirm_cancel(m);
  end_modal_with_flag(m->fmv_confirm_open);
}

void draw_skip_confirm_modal(LauncherModel *m, const LauncherTheme &) {
  if (!begin_modal("Skip the launcher on boot?", m->skip_confirm_open)) return;
  wrapped(440, tr("The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" and untick "
                  "this box, or set \"skip_launcher = false\" under [launcher] in settings.toml, to bring it back."));
  ImGui::Spacing();
  if (ui_button(tr("Cancel"), ImVec2(120, 0)) || ui_dialog_cancel_pressed()) {
    // Closing the popup is not enough by itself: while skip_confirm_open stays set, begin_modal
    // opens the dialog again in the next frame. The model operation therefore has to clear the
    // flag.
    launcher_model_skip_cancel(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ui_button(tr("Skip on Boot"), ImVec2(140, 0))) {
    launcher_model_skip_confirm(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_restore_defaults_modal(LauncherModel *m, const LauncherTheme &) {
  if (!begin_modal("Restore default settings?", m->restore_confirm_open)) return;
  wrapped(440, tr("This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save "
                  "states are not changed."));
  ImGui::Spacing();
  // Cancel is drawn before the action, so it is the first button in the row;
  // ui_dialog_cancel_pressed takes the same path as the button.
  if (ui_button(tr("Cancel"), ImVec2(120, 0)) || ui_dialog_cancel_pressed()) {
    launcher_model_cancel_restore_defaults(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ui_button(tr("Restore Defaults"), ImVec2(150, 0))) {
    // The reset is left to the model; this dialog touches no setting itself.
    launcher_model_restore_defaults(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}
