// The Assist Tools page.
#include "launcher/ui/assist/assist_page.h"

#include <imgui.h>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/settings/settings_ui.h"
#include "launcher/ui/settings/ui_compat.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/window/launcher_theme.h"

namespace {

// Draws the assist switch, its note, the speed slider and the shortcut table straight from
// LauncherModel on each frame. The checkbox and slider write m->settings directly, while the
// binding buttons merely start a capture through launcher_model_begin_assist_capture. As long as
// that capture runs, the model's capture fields turn the matching button's text into a prompt;
// otherwise the text comes from the bound codes in the settings. draw_assist_tools_page checks the
// speed range and the label array before it calls the helpers that rely on them.
const char *tr(const char *s) { return ui_tr(s); }

const char kDefaultNote[] =
    "This optional host mode enables game-specific convenience features. The game window should disclose when "
    "it is active.";

const char *key_name(int code) {
  const char *n = code > 0 ? ui_sdl_scancode_name(code) : nullptr;
  return tr(n && n[0] ? n : "(unbound)");
}

// A capture is identified by row and column together: capture_button holds the row,
// capture_from_pad the column, and capture_assist tells it from a player's button capture that
// could carry the same index.
bool listening(const LauncherModel *m, int row, bool pad) {
  return m->capture_active && m->capture_assist && (m->capture_from_pad != 0) == pad && m->capture_button == row;
}

void fast_forward_speed(LauncherModel *m, const LauncherTheme &t) {
  ImGui::Dummy(ImVec2(0, 8));
  ui_text_colored(t.link, tr("FAST-FORWARD SPEED"));
  ui_text_colored(t.text_dim, tr("Target emulation speed while Fast-forward is held or latched."));
  int speed = m->settings.fast_forward_speed;
  ImGui::SetNextItemWidth(360);
  // Typed values (Ctrl+click) are held to the host's range like dragged ones.
  if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, m->fast_forward_min, m->fast_forward_max, tr("%dx"),
                       ImGuiSliderFlags_AlwaysClamp))
    m->settings.fast_forward_speed = speed;
}

void shortcut_bindings(LauncherModel *m, const LauncherTheme &t) {
  const bool offered = m->offers_assist_tools != 0;
  ui_text_colored(t.link, tr(offered ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
  ui_text_colored(t.text_dim, tr(offered ? "Global controls; they only operate while Assist Tools is enabled."
                                         : "Press a controller button or chord."));
  if (ImGui::BeginTable("assist_binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
    ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
    ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
    ImGui::TableHeadersRow();
    for (int i = 0; i < m->assist_count; ++i) {
      // Several rows can show the same text, such as "(unbound)", so the row index keeps their
      // button IDs apart.
      ImGui::PushID(i);
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::AlignTextToFramePadding();
      // A single missing label leaves its cell blank; the array itself was checked by the caller.
      ImGui::TextUnformatted(m->assist_labels[i] ? tr(m->assist_labels[i]) : "");
      ImGui::TableNextColumn();
      const bool key_on = listening(m, i, false);
      const ValueLabel key(key_on ? tr("[ press a key... ]") : key_name(m->settings.assist_keys[i]), "capture");
      if (ImGui::Button(key.text, ImVec2(170, 0)))
        launcher_model_begin_assist_capture(m, i, 0);
      ImGui::TableNextColumn();
      const bool pad_on = listening(m, i, true);
      char code[96];
      settings_pad_label(m->settings.assist_pads[i], code, sizeof code);
      // Both buttons of a row pass the same "capture" argument, so this extra scope separates the
      // controller button from the keyboard one.
      ImGui::PushID("pad");
      // The temporary ValueLabel lives until the end of the whole condition, so its text stays
      // valid during the Button call.
      if (ImGui::Button(ValueLabel(pad_on ? tr("[ press a button... ]") : tr(code), "capture").text, ImVec2(170, 0)))
        launcher_model_begin_assist_capture(m, i, 1);
      ImGui::PopID();
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  if (ui_button(tr(offered ? "Reset Assist Controls" : "Reset Host Shortcuts"), ImVec2(0, 0)))
    launcher_model_reset_assist_bindings(m);
  if (m->capture_active && m->capture_assist) ui_text_colored(t.warn, tr("Listening... (Esc cancels)"));
}

}  // namespace

void draw_assist_tools_page(LauncherModel *m, const LauncherTheme &t) {
  if (ui_begin_fit_child("assist_tools_page", 0, true, 0)) {
    eyebrow_tracked(tr("ASSIST TOOLS / CHEATS"));
    bool enabled = m->settings.ui_extra != 0;
    if (ImGui::Checkbox(tr("Enable Assist Tools / Cheats"), &enabled)) m->settings.ui_extra = enabled ? 1 : 0;
    ImGui::Dummy(ImVec2(0, 6));
    const char *note = m->assist_tools_note && m->assist_tools_note[0] ? m->assist_tools_note : kDefaultNote;
    ui_text_colored_wrapped(t.text_dim, tr(note));
    // A range without at least two values leaves nothing to choose: with both limits at 1 the
    // slider is not drawn.
    if (m->fast_forward_max > m->fast_forward_min) fast_forward_speed(m, t);
    if (m->offers_assist_bindings) {
      ImGui::Dummy(ImVec2(0, 8));
      if (m->assist_count > 0 && m->assist_labels) shortcut_bindings(m, t);
    }
  }
  // Called whether or not the begin call returned true, as the pair must stay balanced.
  ui_end_fit_child();
}
