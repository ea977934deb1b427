// The controller configuration page: one player's input source, saved gamepad profiles,
// deadzone, Transfer Pak, mouse, motion sensor, camera keys, binding tables, Zapper and the
// assist or host shortcuts.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/bindings/binding_model.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/controllers/controllers_ui.h"
#include "launcher/ui/saves/saves_ui.h"
#include "launcher/ui/settings/settings_ui.h"
#include "launcher/ui/settings/ui_compat.h"
#include "launcher/ui/ui_textures.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/window/launcher_platform.h"
#include "launcher/window/launcher_theme.h"
#include "mods/provider/launcher_mod_provider.h"

// Draws the controller page of the player in config_player, rebuilding each section from
// LauncherModel on each frame. Widgets hand edits to launcher_model_ and launcher_binds_ calls; a
// binding button starts a capture, and the model's capture fields then decide which button shows a
// prompt. A PSX pad capture started while the pad is still held also raises
// g_capture_wait_release, which controller_capture_release_gate lowers once the pad is at rest.
// The rename dialog and the saved-profile notice live in file statics, so they are shared by all
// players.
const int kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4,
                                      20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};
// True while a new pad capture has to wait for the held pad to come to rest. gate_on_release
// raises it, controller_capture_release_gate lowers it, and psx_bindings clears it before starting
// a capture and picks the prompt text by it.
bool g_capture_wait_release = false;

namespace {

// Indexed by camera action: entry j belongs with camera_labels[j], kPadDefaults[j] and capture
// index j, so the tables must keep the same order and length.
const char *const kActionLabels[12] = {"Look up",  "Look down", "Look left",       "Look right",
                                       "Roll left", "Roll right", "Zoom in",       "Zoom out",
                                       "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
// Display text alone; no binding is read from it. A dash marks an action with no gamepad default.
const char *const kPadDefaults[12] = {"Right stick up", "Right stick down", "Right stick left", "Right stick right",
                                      "-", "-", "-", "-", "-", "-", "-", "-"};
const char *const kMouseRows[3] = {"Left click", "Right click", "Middle click"};

// Carries the click on Rename Gamepad to the dialog code below it, and doubles as the dialog's
// open flag, so the title bar's close button clears it as well.
bool s_rename_open = false;
char s_rename_buf[64] = "";
// Compared with ImGui::GetTime(), in seconds; the starting 0 means that no notice is due.
double s_profile_saved_until = 0;

const char *tr(const char *s) { return ui_tr(s); }
bool is_psx(const LauncherModel *m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }
void muted(const LauncherTheme &t, const char *s) { ImGui::TextColored(ui_col(t.text_dim), "%s", s); }

void row_label(const LauncherTheme &t, const char *label) {
  ImGui::AlignTextToFramePadding();
  muted(t, tr(label));
  ImGui::SameLine(0, t.gap_m);
}

// Gives "?" for a missing profile or an index outside its buttons, so callers may pass an index
// without checking it first.
const char *action_name(const LauncherModel *m, int j) {
  if (!m->profile || !m->profile->buttons || j < 0 || j >= m->profile->button_count) return "?";
  return m->profile->buttons[j].label;
}

// Source value 2 alone is not enough: the player must also have a device string stored.
bool has_pad(const LauncherModel *m, int a) { return m->settings.player_source[a] == 2 && m->settings.player_device[a][0]; }

// Starts a pad capture from this page; a pad still held (a button or stick off centre) must be
// released first, or the press that clicked would be bound.
void gate_on_release(LauncherModel *m, int a) {
  // Tests capture_active, so it must run after the call that begins the capture; earlier it would
  // find no capture and leave the gate down.
  if (m->capture_active && m->pad_device_id[a].present() && !launcher_input_gamepad_at_rest(m->pad_device_id[a]))
    g_capture_wait_release = true;
}

// Push and pop must get the same value. Callers store it in a local before drawing the button,
// because the click itself can start a capture and change the model fields it was computed from.
void accent_button_push(const LauncherTheme &t, bool on) {
  if (on) ImGui::PushStyleColor(ImGuiCol_Button, ui_col(t.accent));
}
void accent_button_pop(bool on) {
  if (on) ImGui::PopStyleColor();
}

// Codes of zero or below, and codes whose name is null or empty, all read as "(unbound)".
const char *key_name(int code) {
  const char *n = code > 0 ? ui_sdl_scancode_name(code) : nullptr;
  return tr(n && n[0] ? n : "(unbound)");
}

void source_section(LauncherModel *m, const LauncherTheme &t, int a) {
  if (!ui_begin_fit_child("cfg_src", 0, true, 0)) {
    // The end call is made on this path too, since the child must be closed even when its content
    // is skipped.
    ui_end_fit_child();
    return;
  }
  char head[64];
  std::snprintf(head, sizeof head, "%s %d", tr("CONTROLLER - PLAYER"), a + 1);
  ImGui::TextColored(ui_col(t.link), "%s", head);
  ImGui::Spacing();
  row_label(t, "Input source");
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo(tr("##csrc"), tr(launcher_model_player_src_label(m, a)))) {
    draw_source_selectables(m, a);
    ImGui::EndCombo();
  }
  if (is_psx(m)) {
    const bool pad = has_pad(m, a);
    ImGui::SameLine();
    // Renaming and deleting act on the player's gamepad, so both buttons are greyed out until one
    // is chosen as the source.
    ImGui::BeginDisabled(!pad);
    if (ImGui::Button(tr("Rename Gamepad"))) {
      // Starts the edit from the current name; anything beyond 63 characters is cut to fit the
      // buffer.
      std::snprintf(s_rename_buf, sizeof s_rename_buf, "%s", m->pad_device_name[a]);
      s_rename_open = true;
    }
    const float delete_w = ui_button_width(tr("Delete Gamepad"), 130);
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - delete_w);
    // The launcher_binds_ calls on this page take player numbers from 1, while the launcher_model_
    // calls take the index from 0, hence a + 1 here and plain a for the deadzone.
    if (ui_button(tr("Delete Gamepad"), ImVec2(delete_w, 0))) launcher_binds_delete_psx_gamepad(m, a + 1);
    ImGui::EndDisabled();
    // The popup is requested on each frame the flag is set. Cancel and OK must therefore clear the
    // flag as well as close the popup, or the next frame would open it again.
    if (s_rename_open) {
      ImGui::OpenPopup(tr("Rename Gamepad"));
      const ImGuiViewport *vp = ImGui::GetMainViewport();
      // The 0.5 pivot puts the dialog's middle, not its corner, at the viewport's centre.
      // ImGuiCond_Appearing applies this just when the dialog appears, so it can be dragged
      // afterwards.
      ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                              ImVec2(0.5f, 0.5f));
    }
    if (ImGui::BeginPopupModal(tr("Rename Gamepad"), &s_rename_open, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::TextUnformatted(tr("Display name for this gamepad:"));
      ImGui::SetNextItemWidth(320);
      const bool enter = ImGui::InputText(tr("##rename_pad"), s_rename_buf, sizeof s_rename_buf,
                                          ImGuiInputTextFlags_EnterReturnsTrue);
      ImGui::Spacing();
      if (ui_button(tr("Cancel"), ImVec2(120, 0)) || ui_dialog_cancel_pressed()) {
        s_rename_open = false;
        ImGui::CloseCurrentPopup();
      }
      ImGui::SameLine();
      ImGui::BeginDisabled(!s_rename_buf[0]);
      const bool ok = ui_button(tr("OK"), ImVec2(120, 0));
      ImGui::EndDisabled();
      // Enter in the text field bypasses the disabled OK button, so the empty name has to be
      // refused here again.
      if ((ok || enter) && s_rename_buf[0]) {
        launcher_binds_rename_psx_gamepad(m, a + 1, s_rename_buf);
        s_rename_open = false;
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
  }
  row_label(t, "Deadzone");
  // Stays 0 unless the stepper reports a change, and the model is called for a non-zero step
  // alone.
  int step = 0;
  stepper("dz", m->settings.deadzone_pct[a], "%", &step);
  if (step) launcher_model_deadzone_delta(m, a, step);
  ui_end_fit_child();
}

void mouse_section(LauncherModel *m, const LauncherTheme &t) {
  if (ui_begin_fit_child("cfg_mouse", 0, true, 0)) {
    OrlixLauncherCSettings &s = m->settings;
    eyebrow_tracked(tr("MOUSE"));
    row_label(t, "Sensitivity");
    ImGui::SetNextItemWidth(200);
    float v = s.mouse_sensitivity;
    if (ImGui::SliderFloat(tr("##msens"), &v, 0.01f, 0.5f, "%.2f")) launcher_model_set_mouse_sensitivity(m, v);
    // Local copies for the checkboxes to flip. A click calls the model's toggle once, and the next
    // frame copies the result back.
    bool ix = s.mouse_invert_x != 0, iy = s.mouse_invert_y != 0;
    if (ImGui::Checkbox(tr("Invert X"), &ix)) launcher_model_toggle_mouse_invert_x(m);
    ImGui::SameLine();
    if (ImGui::Checkbox(tr("Invert Y"), &iy)) launcher_model_toggle_mouse_invert_y(m);
    const int count = m->profile ? m->profile->button_count : 0;
    for (int r = 0; r < 3; ++r) {
      ImGui::PushID(r);
      row_label(t, kMouseRows[r]);
      const int cur = s.mouse_binds[r];
      ImGui::SetNextItemWidth(200);
      // A negative bind means None. An index past the current profile's buttons is shown as None
      // too, without changing the stored value.
      if (ImGui::BeginCombo(tr("##mbtn"), cur >= 0 && cur < count ? tr(action_name(m, cur)) : tr("None"))) {
        if (ImGui::Selectable(tr("None"), cur < 0)) launcher_model_set_mouse_bind(m, r, -1);
        for (int j = 0; j < count; ++j) {
          ImGui::PushID(j);
          if (ImGui::Selectable(tr(action_name(m, j)), cur == j)) launcher_model_set_mouse_bind(m, r, j);
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      ImGui::PopID();
    }
  }
  ui_end_fit_child();
}

// Looks up player 1's pad among the first eight entries of g_pads, by live instance id or by the
// stored GUID, which can still match when no instance id is set. Empty GUIDs are never compared.
// The result is null when the source is not a gamepad or nothing matches, and otherwise points
// into g_pads.
const LauncherPadInfo *gyro_pad(const LauncherModel *m) {
  if (m->settings.player_source[0] != 2 || g_pad_count < 1) return nullptr;
  const LauncherPadId inst = m->pad_device_id[0];
  const char *guid = m->settings.player_device[0];
  for (int i = 0; i < g_pad_count && i < 8; ++i) {
    if (inst.present() && g_pads[i].instance_id == inst) return &g_pads[i];
    if (guid[0] && g_pads[i].guid[0] && std::strcmp(g_pads[i].guid, guid) == 0) return &g_pads[i];
  }
  return nullptr;
}

void motion_section(LauncherModel *m, const LauncherTheme &t) {
  if (ui_begin_fit_child("cfg_motion", 0, true, 0)) {
    eyebrow_tracked(tr("MOTION"));
    row_label(t, "Gyro sensitivity");
    ImGui::SetNextItemWidth(200);
    float v = m->settings.gyro_sensitivity;
    if (ImGui::SliderFloat(tr("##gyrosens"), &v, 0.25f, 4.0f, "%.2fx")) launcher_model_set_gyro_sensitivity(m, v);
    const LauncherPadInfo *pad = gyro_pad(m);
    const bool gyro = pad && pad->gyro_valid;
    // Without a valid sensor the reading is taken as 0, so the meter rests at its centre and the
    // text shows zero instead of a stale value.
    const float sensor = gyro ? pad->gyro : 0.0f;
    const float out = controller_gyro_output(sensor, m->settings.gyro_sensitivity);
    // controller_gyro_output limits its result to 1536 either way, so this fraction stays within
    // -1 to 1 and the needle cannot leave the meter.
    const float frac = out / 1536.0f;
    ImGui::Spacing();
    ImGui::TextUnformatted(gyro  ? pad->name
                           : pad ? tr("Selected controller has no gyro sensor")
                                 : tr("No gyro controller detected"));
    const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
    ImGui::InvisibleButton(tr("##gyro_meter"), ImVec2(w, 26));
    const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
    const float cx = (p0.x + p1.x) / 2;
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p0, p1, ui_u32(t.control), t.rounding_s);
    dl->AddRect(p0, p1, ui_u32(t.border), t.rounding_s, 0, 1);
    // Five ticks, a fifth of the width apart. On a 360 pixel meter they are 72 pixels apart, so
    // the outer ones sit 144 pixels from the centre, at 80 percent of full output.
    for (int k = -2; k <= 2; ++k) {
      const float x = cx + float(k) * 0.2f * w;
      dl->AddLine(ImVec2(x, p0.y + 7), ImVec2(x, p1.y - 7), ui_u32(k == 0 ? t.text_dim : t.border), k == 0 ? 2.0f : 1.0f);
    }
    // Half the width stands for full output in one direction: an output of 768 gives a fraction of
    // 0.5, which on a 360 pixel meter is 90 pixels right of the centre.
    const float nx = cx + w * frac * 0.5f;
    // For a negative output the needle lies left of the centre, so min and max put the rectangle's
    // corners back in order.
    if (frac != 0) dl->AddRectFilled(ImVec2(std::min(cx, nx), p0.y + 9), ImVec2(std::max(cx, nx), p1.y - 9), ui_u32(t.accent), 3);
    dl->AddLine(ImVec2(nx, p0.y + 3), ImVec2(nx, p1.y - 3), ui_u32(gyro ? t.ok : t.warn), 3);
    ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", double(out), double(sensor));
    ImGui::PushStyleColor(ImGuiCol_Text, ui_col(t.text_dim));
    ImGui::TextWrapped("%s", tr("A compatible controller motion sensor is used automatically. Mouse drag remains "
                                "available as a fallback."));
    ImGui::PopStyleColor();
  }
  ui_end_fit_child();
}

// True as soon as one enabled feature carries the camera flag. A missing provider, or one lacking
// either callback, counts as having none.
bool camera_mod_enabled(const LauncherModel *m) {
  const OrlixLauncherCModProvider *p = m->mod_provider;
  if (!p || !p->feature_count || !p->feature_get) return false;
  const int n = p->feature_count(p->user_data);
  for (int i = 0; i < n; ++i) {
    OrlixLauncherCModFeature f;
    // Cleared for each feature, so a field the provider does not fill reads as zero and not as the
    // previous feature's value.
    std::memset(&f, 0, sizeof f);
    // The provider's record keeps the camera-controls flag in the word before `hidden`.
    if (p->feature_get(p->user_data, i, &f) && f.enabled && f.reserved) return true;
  }
  return false;
}

void camera_section(LauncherModel *m, const LauncherTheme &t) {
  // Runs before the table because the key buttons below show m->camera_labels.
  launcher_binds_refresh_camera(m);
  if (ui_begin_fit_child("cfg_camera", 0, true, 0)) {
    eyebrow_tracked(tr("3D CAMERA"));
    muted(t, tr("Active while the enabled Voxel mod is running. Right-stick look is the gamepad default; keyboard "
                "actions use the numpad."));
    ImGui::Spacing();
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg)) {
      ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
      ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
      ImGui::TableSetupColumn(tr("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
      ImGui::TableHeadersRow();
      for (int j = 0; j < 12; ++j) {
        ImGui::PushID(j);
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(tr(kActionLabels[j]));
        ImGui::TableNextColumn();
        // Camera captures have their own active flag and index, separate from the capture fields
        // of the player and assist bindings.
        const bool on = m->camera_capture_active && m->camera_capture_index == j;
        accent_button_push(t, on);
        const ValueLabel key(on ? tr("[ press a key... ]") : tr(m->camera_labels[j]), "capture");
        // The width of -1 stretches the button to the right edge of its column.
        if (ImGui::Button(key.text, ImVec2(-1, 0)))
          launcher_model_begin_camera_capture(m, j);
        accent_button_pop(on);
        ImGui::TableNextColumn();
        muted(t, tr(kPadDefaults[j]));
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button(tr("Reset Camera Bindings"))) launcher_binds_reset_camera(m);
    if (m->camera_capture_active) ImGui::TextColored(ui_col(t.warn), "%s", tr("Listening... (Esc cancels)"));
  }
  ui_end_fit_child();
}

// Lays out the 24 pad bindings in three columns of eight, with Map All, reset and save below. Each
// binding button starts a capture for its profile button index j, not for its place in the grid.
void psx_bindings(LauncherModel *m, const LauncherTheme &t, int a) {
  char head[64];
  // The translated text is used as the format string, so a translation must keep the same
  // conversions in the same order. That holds for the other translated formats on this page as
  // well.
  std::snprintf(head, sizeof head, tr("GAMEPAD BINDINGS - PLAYER %d"), a + 1);
  ImGui::TextColored(ui_col(t.link), "%s", head);
  ImGui::Spacing();
  if (!has_pad(m, a)) {
    muted(t, tr("Select a gamepad as Input source to configure bindings."));
    return;
  }
  // Width of the name part of a cell: the widest translated name plus 20, and at least 90. A
  // widest name of 100 pixels gives 120, and a cell of 120 + 140 + 16 = 276.
  float L = 90;
  for (int j = 0; j < 24 && m->profile && j < m->profile->button_count; ++j)
    L = std::max(L, ImGui::CalcTextSize(tr(action_name(m, j))).x + 20);
  const float cell = L + 140 + 16;
  if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < 3; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 3; ++c) {
        ImGui::TableNextColumn();
        // ImGui fills the table row by row, but the order array is written column by column, eight
        // entries each. The first row thus takes entries 0, 8 and 16, which are buttons 0, 6 and
        // 8, and the second row gets 1, 5 and 9.
        const int j = kPsxGamepadBindOrder[c * 8 + r];
        ImGui::PushID(j);
        const float x = ImGui::GetCursorPosX();
        ImGui::AlignTextToFramePadding();
        muted(t, tr(action_name(m, j)));
        ImGui::SameLine();
        // Measured from the cell's own start, so the buttons line up whatever the length of the
        // name.
        ImGui::SetCursorPosX(x + L);
        const bool on = m->capture_active && m->capture_from_pad && m->capture_button == j;
        const char *text = on ? tr(g_capture_wait_release ? "[ release button... ]" : "[ press a button... ]")
                           : tr(m->pad_labels[a][j][0] ? m->pad_labels[a][j] : "(unbound)");
        accent_button_push(t, on);
        if (ui_button(ValueLabel(text, "capture").text, ImVec2(140, 0))) {
          // Choosing one binding ends a running Map All. The old gate is cleared next, then the
          // capture begins, and gate_on_release comes last because it needs the capture to be
          // active.
          m->map_all_active = 0;
          g_capture_wait_release = false;
          launcher_model_begin_pad_capture(m, j);
          gate_on_release(m, a);
        }
        accent_button_pop(on);
        ImGui::PopID();
      }
    ImGui::EndTable();
  }
  ImGui::Spacing();
  if (ImGui::Button(tr("Map All Bindings"))) {
    // Same order as for a single binding: drop the old gate, begin, then raise it again if the pad
    // is still held.
    g_capture_wait_release = false;
    launcher_model_begin_map_all(m);
    gate_on_release(m, a);
  }
  ImGui::SameLine();
  if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, m->config_player + 1);
  ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 120);
  if (ui_button(tr("Save Profile"), ImVec2(120, 0))) {
    launcher_binds_save_psx_gamepad(m, a + 1);
    // Keeps the notice on screen for 2.5 seconds; saving again restarts the time.
    s_profile_saved_until = ImGui::GetTime() + 2.5;
  }
  if (m->capture_active && m->capture_from_pad) {
    const char *suffix = m->map_all_active ? " \xE2\x80\x94 Map All" : "";
    char line[160];
    // While the gate is up a press is not taken as a binding, so the line asks for the release
    // first and names the wanted input afterwards.
    if (g_capture_wait_release)
      std::snprintf(line, sizeof line, tr("Release Button (Esc cancels)%s"), suffix);
    else
      std::snprintf(line, sizeof line, tr("Map an input to %s (Esc cancels)%s"),
                    m->capture_button > 23 ? "?" : tr(action_name(m, m->capture_button)), suffix);
    ImGui::TextColored(ui_col(t.warn), "%s", line);
  }
  if (ImGui::GetTime() < s_profile_saved_until) ImGui::TextColored(ui_col(t.link), "%s", tr("Input Profile Saved!"));
}

// The generic binding table, and the assist-tools form of it (one key column and a pad column
// holding raw codes).
void generic_bindings(LauncherModel *m, const LauncherTheme &t, int a, bool assist) {
  const int key_columns = m->profile ? m->profile->key_slots : 1;
  // Key buttons per row: one in the assist form, otherwise the profile's key slots but never fewer
  // than one. A missing profile also gives one.
  const int K = assist ? 1 : std::max(1, key_columns);
  // With several key columns the rows below show m->key_labels, so the refresh has to come before
  // they are drawn.
  if (!assist && key_columns > 1) launcher_binds_refresh(m);
  const bool key_and_pad = assist;  // no profile of this system pairs keys and pads outside assist
  char head[64];
  if (assist || key_and_pad)
    std::snprintf(head, sizeof head, tr("INPUT BINDINGS - PLAYER %d"), a + 1);
  else if (launcher_binds_wants_pad_capture(m, a + 1))
    std::snprintf(head, sizeof head, "%s", tr("CONTROLLER BINDINGS"));
  else
    std::snprintf(head, sizeof head, tr("KEYBOARD BINDINGS - PLAYER %d"), a + 1);
  ImGui::TextColored(ui_col(t.link), "%s", head);
  ImGui::Spacing();
  const int n = launcher_model_active_button_count(m, a);
  // Grows from a minimum of 70 to the widest name plus 20, so that no name runs into its button.
  float L = 70;
  for (int j = 0; j < n; ++j) L = std::max(L, ImGui::CalcTextSize(tr(action_name(m, j))).x + 20);
  const bool wide = K > 1 || key_and_pad;
  const float bw = wide ? 118 : 160;
  // A wide cell holds the name, two 118 pixel buttons with a gap of 6 between them, and 16 of
  // spacing. With the minimum name width of 70 that is 328, against 240 for a single-button cell.
  const float cell = wide ? L + 118 + 6 + 118 + 16 : L + 170;
  // As many cells as fit, held to 1 to 4. At 1000 pixels, cells of 328 give three columns; at 300
  // pixels the division gives 0, which is raised to 1 because a table needs a column.
  const int cols = std::clamp(int(ImGui::GetContentRegionAvail().x / cell), 1, 4);
  const bool pad_wanted = launcher_binds_wants_pad_capture(m, a + 1) != 0;
  if (ImGui::BeginTable("binds", cols, ImGuiTableFlags_SizingFixedFit)) {
    for (int c = 0; c < cols; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell);
    // Stops at 24 rows even if the active count is higher.
    for (int j = 0; j < n && j < 24; ++j) {
      ImGui::TableNextColumn();
      ImGui::PushID(j);
      const float x = ImGui::GetCursorPosX();
      ImGui::AlignTextToFramePadding();
      muted(t, tr(action_name(m, j)));
      ImGui::SameLine();
      ImGui::SetCursorPosX(x + L);
      if (K == 1) {
        const bool on = m->capture_active && !m->capture_from_pad && m->capture_button == j;
        // The assist form names the raw key code from the settings here, while the ordinary form
        // shows the label text held by the model.
        const char *text = on ? tr("[ press a key... ]") : assist ? key_name(m->settings.key_binds[a][j]) : tr(m->key_labels[a][0][j]);
        accent_button_push(t, on);
        if (ImGui::Button(ValueLabel(text, "capture").text, ImVec2(bw, 0))) launcher_model_begin_capture(m, j);
        accent_button_pop(on);
        if (key_and_pad) {
          ImGui::SameLine(0, 6);
          ImGui::PushID("pad");
          const bool pon = m->capture_active && m->capture_from_pad && m->capture_button == j;
          char code[48];
          // The buffer is filled in the assist form alone, and the text choice below reads it
          // under the same condition.
          if (assist) settings_pad_label(m->settings.pad_binds[a][j], code, sizeof code);
          const char *ptext = pon                      ? tr("[ press a button... ]")
                              : assist                 ? tr(code)
                              : tr(m->pad_labels[a][j][0] ? m->pad_labels[a][j] : "(unbound)");
          accent_button_push(t, pon);
          if (ui_button(ValueLabel(ptext, "capture").text, ImVec2(118, 0))) launcher_model_begin_pad_capture(m, j);
          accent_button_pop(pon);
          ImGui::PopID();
        }
      } else {
        for (int c = 0; c < K; ++c) {
          if (c) ImGui::SameLine(0, 6);
          ImGui::PushID(c);
          // The slot must match as well as the button, so one key column shows the prompt and not
          // the whole row. Labels for slot 0 come from the first label set and those for later
          // slots from the second.
          const bool on = m->capture_active && m->capture_button == j && m->capture_slot == c;
          const char *text = on ? tr(pad_wanted ? "[ press a key / pad... ]" : "[ press a key... ]")
                                : tr(m->key_labels[a][c == 0 ? 0 : 1][j]);
          accent_button_push(t, on);
          if (ImGui::Button(ValueLabel(text, "capture").text, ImVec2(bw, 0)))
            launcher_model_begin_capture_slot(m, j, c);
          accent_button_pop(on);
          ImGui::PopID();
        }
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::Spacing();
  if (ImGui::Button(tr("Reset to Defaults"))) {
    // The two forms reset through different calls: the model's takes the player index from 0, the
    // binding store's a number from 1.
    if (assist)
      launcher_model_reset_player_bindings(m, m->config_player);
    else
      launcher_binds_reset_player(m, m->config_player + 1);
  }
  if (m->capture_active) ImGui::TextColored(ui_col(t.warn), "%s", tr("Listening... (Esc cancels)"));
}

void zapper_section(LauncherModel *m, const LauncherTheme &t) {
  if (ui_begin_fit_child("cfg_zapper", 0, true, 0)) {
    ImGui::TextColored(ui_col(t.accent), "%s", tr("ZAPPER (LIGHT GUN)"));
    ImGui::Spacing();
    muted(t, tr("The mouse is the Zapper: move to aim, left-click to fire."));
    ImGui::Dummy(ImVec2(0, 4));
    // Copies for the checkboxes; a change goes through the model's toggle, never straight into the
    // fields.
    bool mouse = m->zapper_mouse != 0, cross = m->zapper_crosshair != 0;
    if (ImGui::Checkbox(tr("Mouse acts as the Zapper"), &mouse)) launcher_model_toggle_zapper_mouse(m);
    if (ImGui::Checkbox(tr("Show crosshair (hides the OS cursor)"), &cross)) launcher_model_toggle_zapper_crosshair(m);
  }
  ui_end_fit_child();
}

// Shows at most the first two shortcuts, side by side. The keyboard button appears if the host
// offers Assist Tools; otherwise the controller button stands alone and is widened from 135 to
// 170.
void assist_section(LauncherModel *m, const LauncherTheme &t) {
  if (ui_begin_fit_child("cfg_assist_binds", 0, true, 0)) {
    const bool offered = m->offers_assist_tools != 0;
    ImGui::TextColored(ui_col(t.link), "%s", tr(offered ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
    ImGui::SameLine();
    muted(t, tr(offered ? "(global; requires Assist Tools)" : "(button chords supported)"));
    if (ImGui::BeginTable("controller_assist_binds", 2)) {
      ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthStretch, 1.0f);
      ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthStretch, 1.0f);
      for (int i = 0; i < m->assist_count && i < 2; ++i) {
        ImGui::TableNextColumn();
        ImGui::PushID(i);
        ImGui::AlignTextToFramePadding();
        // Unlike the Assist Tools page, nothing before this point has checked the label array, so
        // both the array and the entry are tested here.
        ImGui::TextUnformatted(m->assist_labels && m->assist_labels[i] ? tr(m->assist_labels[i]) : "");
        ImGui::SameLine(0, 8);
        if (offered) {
          // capture_assist is part of the test because player bindings use the same capture_button
          // field, and their button 0 would otherwise light up shortcut 0.
          const bool on = m->capture_active && m->capture_assist && !m->capture_from_pad && m->capture_button == i;
          accent_button_push(t, on);
          const ValueLabel key(on ? tr("[ key... ]") : key_name(m->settings.assist_keys[i]), "capture");
          if (ui_button(key.text, ImVec2(105, 0)))
            launcher_model_begin_assist_capture(m, i, 0);
          accent_button_pop(on);
          ImGui::SameLine(0, 5);
        }
        const bool pon = m->capture_active && m->capture_assist && m->capture_from_pad && m->capture_button == i;
        char code[48];
        settings_pad_label(m->settings.assist_pads[i], code, sizeof code);
        // Keeps the controller button's ID apart from the keyboard button's, which passes the same
        // "capture" argument in the same row.
        ImGui::PushID("pad");
        accent_button_push(t, pon);
        const ValueLabel pad(tr(pon ? "[ button... ]" : code), "capture");
        if (ImGui::Button(pad.text, ImVec2(offered ? 135.0f : 170.0f, 0)))
          launcher_model_begin_assist_capture(m, i, 1);
        accent_button_pop(pon);
        ImGui::PopID();
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
    if (m->capture_active && m->capture_assist)
      ImGui::TextColored(ui_col(t.warn), "%s", tr("Listening... (Esc cancels)"));
  }
  ui_end_fit_child();
}

}  // namespace

// Turns the sensor's rad/s into the output value: negated, times 128, times the sensitivity, and
// limited to 1536 either way. At sensitivity 1, a reading of 2 gives -256, while -15 would give
// 1920 and is held at 1536.
float controller_gyro_output(float sensor, float sensitivity) {
  return std::clamp(-sensor * 128.0f * sensitivity, -1536.0f, 1536.0f);
}

// Tells whether a pad capture must still wait for the release, and lowers the flag itself,
// although the model is const. The wait ends when the capture is over, when the player has no pad
// id, or when the pad is at rest. Once lowered, the flag stays down until gate_on_release raises
// it again.
bool controller_capture_release_gate(const LauncherModel *m) {
  if (!g_capture_wait_release) return false;
  const int a = std::clamp(m->config_player, 0, 7);
  if (!m->capture_active || !m->pad_device_id[a].present() || launcher_input_gamepad_at_rest(m->pad_device_id[a]))
    g_capture_wait_release = false;
  return g_capture_wait_release;
}

void draw_controller_config_view(LauncherModel *m, const LauncherTheme &t) {
  // Keeps the index within the eight player slots, since the sections use it on the per-player
  // arrays without checking it.
  const int a = std::clamp(m->config_player, 0, 7);
  // Done before the source section because the rename dialog takes its starting text from this
  // name. An already known name skips the call.
  if (is_psx(m) && has_pad(m, a) && !m->pad_device_name[a][0]) launcher_binds_hydrate_psx_pad_names(m);
  source_section(m, t, a);
  // Players beyond the number of Transfer Pak slots get no tile.
  if (a < m->tpak_count) {
    if (ui_begin_fit_child("cfg_tpak", 0, true, 0)) draw_tpak_tile(m, t, a);
    ui_end_fit_child();
  }
  // Source value 1 is the one that shows the mouse settings, and the host must offer a mouse
  // source as well.
  if (m->offers_mouse_source && m->settings.player_source[a] == 1) mouse_section(m, t);
  // Drawn for the first player alone, matching gyro_pad, which reads player index 0.
  if (a == 0 && m->offers_gyro) motion_section(m, t);
  if (a == 0 && camera_mod_enabled(m)) camera_section(m, t);
  // The host's controller-page flag hides the binding tables (its bindings live elsewhere).
  if (m->controller_page_flag) return;
  // Reached when the page flag is off. The early return above also skips the Zapper and assist
  // sections, so a section that must show regardless of the flag belongs before it.
  if (ui_begin_fit_child("cfg_binds", 0, true, 0)) {
    if (is_psx(m))
      psx_bindings(m, t, a);
    else
      generic_bindings(m, t, a, m->offers_assist_bindings != 0);
  }
  ui_end_fit_child();
  if (m->offers_zapper) zapper_section(m, t);
  if (m->offers_assist_bindings) assist_section(m, t);
}

void panel_controller_config_draw(LauncherModel *m, const LauncherTheme &t) { draw_controller_config_view(m, t); }
