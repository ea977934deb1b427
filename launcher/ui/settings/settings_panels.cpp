// The smaller settings panels (audio, system, hotkeys, input), the dashboard's online-name panel
// and the text of gamepad binding codes.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/settings/settings_ui.h"
#include "launcher/ui/settings/ui_compat.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/window/launcher_theme.h"

namespace {

// Draws the smaller settings panels afresh every frame from LauncherModel and turns gamepad
// binding codes into text. Each panel_*_draw function opens a bordered child window and fills it;
// audio and system leave the contents to draw_*_controls, which can also be called alone. Values
// are read from the model at draw time, and clicks go back through launcher_model_* calls, so no
// widget state is kept here. The online name is the exception: its text field writes straight into
// the settings. Style and colour pushes must be popped in the same function, on whichever branch
// was taken.
const char *const kBiosPatterns[] = {"*.bin", "*.rom"};

const char *tr(const char *s) { return ui_tr(s); }

bool profile_is(const LauncherModel *m, const char *id) {
  // A missing profile or a profile without an id matches nothing, so callers need no null check of
  // their own.
  return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

void muted(const LauncherTheme &t, const char *text) { ImGui::TextColored(ui_col(t.text_dim), "%s", text); }

// With a positive column the next control starts that far from the row's start, so controls in
// several rows line up. Zero puts it one medium gap after the text instead.
void label_at(const char *label, const LauncherTheme &t, float column) {
  // Read before the label is drawn, because drawing moves the cursor on.
  const float x = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  muted(t, tr(label));
  if (column > 0)
    ImGui::SameLine(x + column);
  else
    ImGui::SameLine(0, t.gap_m);
}

void msu1_row(LauncherModel *m, const LauncherTheme &t) {
  const float row_x = ImGui::GetCursorPosX();
  const float right = ImGui::GetContentRegionMax().x;
  // The checkbox edits this local copy; the stored setting changes only through the model call,
  // and the box is filled from it again next frame.
  bool on = m->settings.msu1_enabled != 0;
  if (ImGui::Checkbox(tr("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
  if (m->msu1_help && m->msu1_help[0]) {
    ImGui::SameLine(0, 6);
    ImGui::TextColored(ui_col(t.accent), "(?)");
    ui_tooltip_now(m->msu1_help, false, 360);
  }
  ImGui::SameLine(0, 14);
  // Leaves space for the 78 px button and a gap. With 300 px available and a gap of 8 the path
  // gets 214 px; in a very narrow panel it still gets 50.
  const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - t.gap_s);
  char shown[192];
  elide_left(m->settings.msu1_dir[0] ? m->settings.msu1_dir : tr("(not set)"), room, shown, sizeof shown);
  ImGui::AlignTextToFramePadding();
  muted(t, shown);
  // Places the button against the right edge, but never left of where the row began.
  ImGui::SameLine(std::max(row_x, right - 78));
  if (ui_button(tr("Browse"), ImVec2(78, 30))) {
    char out[512] = "";
    // The table entry may be null, and the buffer is used only when the picker reports success, so
    // a cancelled dialog keeps the old folder.
    if (g_ui_pickers.pick_folder && g_ui_pickers.pick_folder(tr("Select MSU-1 music folder"), out, sizeof out))
      launcher_model_set_msu1_dir(m, out);
  }
}

}  // namespace

void draw_audio_controls(LauncherModel *m, const LauncherTheme &t) {
  eyebrow_tracked(tr("AUDIO"));
  // The column is measured on the translated labels, so it follows the language. The SPU label
  // widens it only when that row is drawn.
  float column = ImGui::CalcTextSize(tr("Sample rate")).x;
  if (m->offers_spu_hq) column = std::max(column, ImGui::CalcTextSize(tr("High-quality SPU")).x);
  column += 18;
  // No profile of this system fixes its sample rate, so the choice is always offered.
  label_at("Sample rate", t, column);
  // The label is a temporary that lives until this condition has been evaluated; keep it inside
  // the call rather than storing its text pointer for later.
  if (ui_button(ValueLabel(tr(launcher_model_freq_label(m)), "sample_rate").text, ImVec2(120, 30)))
    launcher_model_cycle_freq(m);
  label_at("Volume", t, column);
  int delta = 0;
  stepper("vol", m->settings.volume, "", &delta);
  // Zero means that no step was made this frame, so the model is left alone.
  if (delta) launcher_model_volume_delta(m, delta);
  if (m->audio_device_count > 0 && m->audio_devices) {
    label_at("Output device", t, column);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginCombo(tr("##audiodev"), tr(launcher_model_audio_device_label(m)))) {
      // An empty stored name stands for the system default, and choosing the default passes null
      // rather than a name.
      if (ImGui::Selectable(tr("(system default)"), m->settings.audio_device[0] == 0))
        launcher_model_set_audio_device(m, nullptr);
      for (int i = 0; i < m->audio_device_count; ++i) {
        const char *name = m->audio_devices[i];
        // An empty name would also compare equal to the stored default and show as a second
        // selected entry.
        if (!name || !name[0]) continue;
        // Devices may share a name, and ImGui derives ids from labels; the index keeps such
        // entries apart.
        ImGui::PushID(i);
        if (ImGui::Selectable(name, std::strcmp(name, m->settings.audio_device) == 0))
          launcher_model_set_audio_device(m, name);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  if (m->offers_spu_hq) {
    label_at("High-quality SPU", t, column);
    bool on = m->settings.spu_hq != 0;
    if (ImGui::Checkbox(tr("##spuhq"), &on)) launcher_model_toggle_spu_hq(m);
  }
  if (m->offers_msu1) msu1_row(m, t);
  if (m->language_count >= 1) {
    ImGui::Dummy(ImVec2(0, 6));
    eyebrow_tracked(tr("LOCALIZATION"));
    label_at("Language", t, 0);
    if (ui_button(ValueLabel(tr(launcher_model_language_label(m)), "language").text, ImVec2(140, 30)))
      launcher_model_cycle_language(m);
  }
}

void panel_audio_draw(LauncherModel *m, const LauncherTheme &t) {
  // With content the child takes the height of its rows; otherwise it fills the remaining space
  // and does not scroll. Either way the end call runs even when the begin call returns false, as
  // ImGui demands for child windows.
  if (settings_audio_has_content(m)) {
    if (ui_begin_fit_child("audio", 0, true, 0)) draw_audio_controls(m, t);
    ui_end_fit_child();
  } else {
    const int flags = ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ui_nav_region_child_flags();
    if (ImGui::BeginChild("audio", ImVec2(0, 0), true, flags))
      draw_audio_controls(m, t);
    ImGui::EndChild();
  }
}

void draw_system_controls(LauncherModel *m, const LauncherTheme &t) {
  eyebrow_tracked(tr("SYSTEM"));
  const bool gba = profile_is(m, "gba"), psx = profile_is(m, "psx");
  // The larger padding covers every control down to the pop at the end, so an early return in
  // between would leave the style stack unbalanced.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
  const char *bios = m->settings.bios_path;
  const float row_x = ImGui::GetCursorPosX();
  const float right = ImGui::GetContentRegionMax().x;
  label_at("BIOS", t, 0);
  const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 96 - t.gap_s);
  char shown[192];
  // Without a chosen file the row says what applies instead: the GBA profile needs a retail BIOS,
  // the others fall back to OpenBIOS. The dim colour marks this as a default rather than a path.
  elide_left(bios[0] ? bios : tr(gba ? "Retail GBA BIOS required" : "OpenBIOS"), room, shown, sizeof shown);
  ImGui::TextColored(ui_col(bios[0] ? t.text : t.text_dim), "%s", shown);
  ImGui::SameLine(std::max(row_x, right - 96));
  // The literal 2 is the number of entries in kBiosPatterns and must change with that array.
  if (ui_button(tr("Browse"), ImVec2(96, 34)))
    request_file_picker(m, kPickBios, tr(gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file"),
                        kBiosPatterns, 2, tr("BIOS image (.bin .rom)"), false);
  // The psx profile has this row at all times; the others get it only while a path is set, since
  // Clear would have nothing to remove.
  if (psx || bios[0]) {
    const float indent = ImGui::CalcTextSize(tr("BIOS")).x + t.gap_m;
    ImGui::SetCursorPosX(row_x + indent);
    if (psx) {
      // An empty path already means OpenBIOS, so the button is greyed out then. Its tooltip is
      // allowed over disabled items in order to explain that.
      const bool enabled = bios[0] != 0;
      ImGui::BeginDisabled(!enabled);
      if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
      ImGui::EndDisabled();
      ui_tooltip_delayed(tr(enabled ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."),
                         true);
      // A refused change says why here, where it was asked for.
      if (m->bios_request_refused && m->bios_message[0]) {
        ImGui::SetCursorPosX(row_x + indent);
        ImGui::PushStyleColor(ImGuiCol_Text, ui_col(t.warn));
        ui_text_wrapped_at_spaces(tr(m->bios_message), right);
        ImGui::PopStyleColor();
      }
      if (m->pgo_optimize) {
        ImGui::Dummy(ImVec2(0, 14));
        ImGui::SetCursorPosX(row_x + indent);
        ImGui::PushStyleColor(ImGuiCol_Text, ui_col(t.text_dim));
        ImGui::TextWrapped("%s", tr("Train this PC on the intro FMV, then rebuild with profile-guided optimization. "
                                    "Safe for rollback netplay \xE2\x80\x94 each peer may optimize independently."));
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::SetCursorPosX(row_x + indent);
        // A path alone is not enough: if the size label still reads "--", the disc counts as
        // unreadable and the button stays disabled.
        const bool readable = m->rom_set && m->rom_path[0] && std::strcmp(m->rom_size_label, "--") != 0;
        const bool busy = m->job_busy != 0;
        ImGui::BeginDisabled(!readable || busy);
        if (ImGui::Button(tr("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
        ImGui::EndDisabled();
        // When a job is running and no disc is readable, the running job is the reason given.
        if (!readable || busy)
          ui_tooltip_delayed(tr(busy ? "A build job is already running." : "Select a disc image first."), true);
        else
          ui_tooltip_delayed(tr("Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses "
                                "existing generated C (no setup wizard)."));
      }
    } else {
      if (ImGui::Button(tr("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
      ui_tooltip_delayed(tr(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                                : "Stop using this BIOS and go back to the one included with this build."));
    }
  }
  ImGui::PopStyleVar();
}

void panel_system_draw(LauncherModel *m, const LauncherTheme &t) {
  if (ui_begin_fit_child("system", 0, true, 0)) draw_system_controls(m, t);
  ui_end_fit_child();
}

unsigned settings_hotkey_mask(const LauncherModel *m) {
  // Without a profile, bits 0 to 10 are shown, which is eleven hotkeys. The solar option adds bits
  // 11 to 13, so both together give 0x3FFF.
  unsigned mask = m->profile ? m->profile->hotkey_mask : 0x7FFu;
  if (m->offers_solar) mask |= 0x3800u;
  return mask;
}

int settings_hotkey_columns(float available_width) {
  // Each column needs 280 px and the division rounds down: 600 px gives 2 columns, 200 px gives 0
  // and is raised to 1, and 1200 px gives 4 and is cut to 3.
  const int n = int(available_width / 280.0f);
  return std::clamp(n, 1, 3);
}

void panel_hotkeys_draw(LauncherModel *m, const LauncherTheme &t) {
  if (ui_begin_fit_child("hotkeys", 0, true, 0)) {
    eyebrow_tracked(tr("HOTKEYS"));
    const unsigned mask = settings_hotkey_mask(m);
    // The name column is as wide as the widest translated name among the hotkeys shown, so hidden
    // ones do not push the buttons aside.
    float name_col = 0;
    for (int i = 0; i < 16; ++i)
      if (mask & (1u << i)) name_col = std::max(name_col, ImGui::CalcTextSize(tr(launcher_hotkey_name(i))).x);
    name_col += 16;
    const int cols = settings_hotkey_columns(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginTable("hk", cols)) {
      for (int i = 0; i < 16; ++i) {
        if (!(mask & (1u << i))) continue;
        ImGui::TableNextColumn();
        // Several buttons can show the same text, such as "(unbound)", so the hotkey index makes
        // their ids distinct.
        ImGui::PushID(i);
        const char *name = tr(launcher_hotkey_name(i));
        const float x = ImGui::GetCursorPosX();
        ImGui::AlignTextToFramePadding();
        muted(t, name);
        ImGui::SameLine(x + name_col);
        // Kept in a local because the button below may start a capture; reading the model again
        // afterwards could pop a colour that was never pushed.
        const bool listening = m->hotkey_capture_active && m->hotkey_capture_index == i;
        if (listening) ImGui::PushStyleColor(ImGuiCol_Button, ui_col(t.accent));
        const char *text = listening ? tr("[ press... ]") : tr(m->hotkey_labels[i][0] ? m->hotkey_labels[i] : "(unbound)");
        if (ui_button(ValueLabel(text, "capture").text, ImVec2(130, 0))) launcher_model_begin_hk_capture(m, i);
        if (listening) ImGui::PopStyleColor();
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
  }
  ui_end_fit_child();
}

void panel_input_draw(LauncherModel *m, const LauncherTheme &t) {
  (void)t;
  if (ui_begin_fit_child("input", 0, true, 0)) {
    eyebrow_tracked(tr("INPUT"));
    const bool tap = launcher_model_multitap_available(m) != 0;
    if (tap) {
      bool on = launcher_model_multitap_enabled(m) != 0;
      // The model call is a toggle, so it is made only if the state the user asked for still
      // differs from the model's current one.
      if (ImGui::Checkbox(tr("Multitap"), &on) && on != (launcher_model_multitap_enabled(m) != 0))
        launcher_model_toggle_multitap(m);
      ui_tooltip_delayed(tr("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native "
                            "controller ports. Netplay lobbies with 3 or more players always use multitap."),
                         false, 320);
    }
    if (launcher_model_multitap_analog_available(m)) {
      // The gap separates the two options and is left out when this one stands alone.
      if (tap) ImGui::Dummy(ImVec2(0, t.gap_s));
      bool on = launcher_model_multitap_analog_enabled(m) != 0;
      if (ImGui::Checkbox(tr("Multitap analog (hack)"), &on) && on != (launcher_model_multitap_analog_enabled(m) != 0))
        launcher_model_toggle_multitap_analog(m);
      ui_tooltip_delayed(tr("Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles "
                            "expect digital taps). Saved to game.toml / settings. Netplay hosts can enforce this for "
                            "the lobby."),
                         false, 320);
    }
  }
  ui_end_fit_child();
}

void panel_identity_draw(LauncherModel *m, const LauncherTheme &t) {
  if (ui_begin_fit_child("identity", 0, true, 0)) {
    eyebrow_tracked(tr("ONLINE"));
    ImGui::TextUnformatted(tr("Player name"));
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    // Edits the settings buffer in place, with no model call. The size comes from sizeof, so
    // identity_name must remain an array; a pointer would cut the limit to the pointer's own size.
    ImGui::InputTextWithHint(tr("##identity_name"), tr("console default"), m->settings.identity_name,
                             sizeof m->settings.identity_name);
    ui_tooltip_now(tr("The name other players see online (the console nickname). Leave empty for the default."));
    if (m->identity_note && m->identity_note[0]) {
      ImGui::Dummy(ImVec2(0, 4));
      ImGui::PushStyleColor(ImGuiCol_Text, ui_col(t.text_dim));
      ImGui::TextWrapped("%s", m->identity_note);
      ImGui::PopStyleColor();
    }
  }
  ui_end_fit_child();
}

// Swaps some of SDL's names for console ones, for example "leftshoulder" for "l1", and passes the
// rest through. A button SDL has no name for becomes "button", so the result is never null.
const char *settings_pad_button_label(int button) {
  const char *n = ui_sdl_pad_button_name(button);
  if (!n || !n[0]) return "button";
  if (!std::strcmp(n, "back")) return "select";
  if (!std::strcmp(n, "leftstick")) return "l3";
  if (!std::strcmp(n, "rightstick")) return "r3";
  if (!std::strcmp(n, "leftshoulder")) return "l1";
  if (!std::strcmp(n, "rightshoulder")) return "r1";
  return n;
}

void settings_pad_label(int code, char *out, size_t out_size) {
  if (!out || out_size == 0) return;
  char buf[96] = "";
  // Single buttons are stored as SDL index plus one, which keeps 0 free for unbound. Code 5 is
  // button 4, SDL's "back", and reads "select".
  if (code >= 1 && code <= 99) {
    std::snprintf(buf, sizeof buf, "%s", settings_pad_button_label(code - 1));
  } else if (code >= 100 && code <= 999) {
    // Each axis takes two codes, even for negative and odd for positive: 102 gives axis 1 as
    // "lefty-" and 103 gives "lefty+".
    const char *axis = ui_sdl_pad_axis_name((code - 100) / 2);
    std::snprintf(buf, sizeof buf, "%s%c", axis && axis[0] ? axis : "axis", (code & 1) ? '+' : '-');
  } else if (code >= 1000) {
    // A chord is a bit mask of button indices plus 1000. Code 2536 leaves 1536, bits 9 and 10, and
    // reads "l1 + r1"; exactly 1000 has no bits and ends up unbound.
    const unsigned bits = unsigned(code - 1000);
    size_t len = 0;
    for (int i = 0; i < 32; ++i) {
      if (!(bits & (1u << i))) continue;
      const int n = std::snprintf(buf + len, sizeof buf - len, "%s%s", len ? " + " : "", settings_pad_button_label(i));
      if (n < 0) break;
      // snprintf returns the length it wanted, not what it wrote. The clamp keeps len inside buf,
      // so the remaining size never wraps below zero and a long chord is merely cut off.
      len = std::min(sizeof buf - 1, len + size_t(n));
    }
  }
  // Zero, negative codes and empty chords arrive here with nothing in buf. The copy is cut to
  // out_size and always terminated.
  std::snprintf(out, out_size, "%s", buf[0] ? buf : "(unbound)");
}
