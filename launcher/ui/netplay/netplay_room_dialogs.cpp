// The room's nested dialogs: "Lobby Mods" (the host picks the features everyone runs; a guest
// sees that set, what it is missing and the download from the host) and "Lobby Settings"
// (rollback or delay-sync, manual input delay and prediction, analog multitap pads).
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/ui/ui_widgets.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/mods/mods_page.h"
#include "launcher/ui/netplay/netplay_page.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"

namespace {

const char *tr(const char *s) { return launcher_i18n_text(s); }


// Applies to whichever widget was submitted last, so call it directly after that widget; anything
// drawn in between would take over the hover test. Text wraps at 360 pixels.
void delayed_tooltip(const char *text) {
  if (!np_item_hovered_delayed()) return;
  ImGui::BeginTooltip();
  ImGui::PushTextWrapPos(360);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// Expects lo <= hi. With the delay range 2..20, 25 becomes 20, 0 becomes 2 and 7 is unchanged.
int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Reads m->mod_provider without a null check, so the caller must have tested it;
// draw_lobby_mods_dialog does. The list is fetched from the provider again on every frame and
// nothing is cached here, so a toggle shows its real outcome on the next frame.
void host_mod_list(LauncherModel *m, const LauncherTheme &t, const OrlixLauncherCNetplayCallbacks *np) {
  const OrlixLauncherCModProvider *p = m->mod_provider;
  ui_text_colored(t.text_dim, tr("Everyone in this lobby runs the mods you pick here."));
  ImGui::Spacing();
  ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), true);
  const int n = p->feature_count ? p->feature_count(p->user_data) : 0;
  int shown = 0;
  for (int i = 0; i < n; ++i) {
    OrlixLauncherCModFeature f;
    // Zeroed first so that a field the provider leaves alone reads as 0 or an empty string.
    std::memset(&f, 0, sizeof f);
    if (!p->feature_get || !p->feature_get(p->user_data, i, &f)) continue;
    // A hidden feature that is already enabled still gets a row, so the host can see it and switch
    // it off.
    if (f.hidden && !f.enabled) continue;
    ++shown;
    // Each row's checkbox is labelled "##en", so the package id and feature id together keep the
    // ImGui ids apart. Both pushes need their own PopID at the end of the row, and a `continue`
    // added between them would unbalance the stack.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##en", &on)) {
      // A nonzero result means the provider accepted the change, and only then is the lobby told.
      // A missing callback takes the same failure path as a refusal, which goes through
      // mod_set_failure.
      if (p->feature_enable && p->feature_enable(p->user_data, f.package_id, f.id, on ? 1 : 0)) {
        if (np->lobby_mods_changed) np->lobby_mods_changed(np->user_data);
      } else {
        mod_set_failure(m);
      }
    }
    ImGui::SameLine();
    if (f.has_diagnostic) {
      ui_text_colored(t.warn, tr("!"));
      if (ImGui::IsItemHovered() && f.diagnostic[0]) ImGui::SetTooltip("%s", f.diagnostic);
      ImGui::SameLine();
    }
    ImGui::TextUnformatted(f.name);
    if (f.package_name[0] || f.version[0]) {
      ImGui::SameLine();
      char from[192];
      // The package id stands in when a version is known but the package name is empty, giving for
      // example "(some_id 1.2)".
      std::snprintf(from, sizeof from, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id, f.version);
      ui_text_colored(t.text_dim, from);
    }
    // Tests the local `on`, not f.enabled, so the options appear or vanish in the same frame as
    // the click.
    if (on && f.option_count > 0 && p->feature_option_get) {
      ImGui::Indent(24);
      for (int k = 0; k < f.option_count; ++k) {
        OrlixLauncherCModOption o;
        std::memset(&o, 0, sizeof o);
        if (p->feature_option_get(p->user_data, f.package_id, f.id, k, &o)) draw_mod_feature_option(m, f, o);
      }
      ImGui::Unindent(24);
    }
    ImGui::Separator();
    ImGui::PopID();
    ImGui::PopID();
  }
  // n == 0 means the provider lists nothing at all; otherwise there were features, but each was
  // skipped as hidden and disabled or could not be read.
  if (shown == 0) ui_text_colored(t.text_dim, n == 0 ? "No mod features installed." : "No mods enabled \xE2\x80\x94 vanilla match.");
  ImGui::EndChild();
}

// Read-only view of the host's set: rows come from the netplay callbacks, not from the local mod
// provider. The only model field written here is mod_status, and only when the download button is
// pressed.
void guest_mod_plan(LauncherModel *m, const LauncherTheme &t, const OrlixLauncherCNetplayCallbacks *np) {
  ui_text_colored_wrapped(t.text_dim, tr("The host picks this lobby's mods. You will run this set when the match starts."));
  ImGui::Spacing();
  const int count = np->lobby_mod_count ? np->lobby_mod_count(np->user_data) : 0;
  const int missing = np->missing_mod_count ? np->missing_mod_count(np->user_data) : 0;
  // -1 stands for "no download running", so a missing callback leads to the download button and
  // not to a progress bar.
  const int progress = np->mod_download_progress ? np->mod_download_progress(np->user_data) : -1;
  bool other_dump = false;
  ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
  if (count == 0) ui_text_colored(t.text_dim, tr("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
  for (int i = 0; i < count; ++i) {
    OrlixLauncherCNetplayModEntry e;
    std::memset(&e, 0, sizeof e);
    if (!np->get_lobby_mod || !np->get_lobby_mod(np->user_data, i, &e)) continue;
    // Forces a terminator into the three text buffers the callback filled, because they are used
    // below as C strings.
    e.version[sizeof e.version - 1] = e.name[sizeof e.name - 1] = e.reason[sizeof e.reason - 1] = '\0';
    ImGui::PushID(i);
    if (e.installed)
      ui_text_colored(t.ok, tr("OK"));
    else
      ui_text_colored(t.warn, tr("--"));
    ImGui::SameLine();
    ImGui::TextUnformatted(e.name);
    ImGui::SameLine();
    char detail[256];
    // An installed built-in mod reads "1.2  [built-in]"; a missing one with no reason given reads
    // "1.2  — not installed".
    std::snprintf(detail, sizeof detail, "%s%s%s%s", e.version, e.installed ? "" : "  \xE2\x80\x94 ",
                  e.installed ? "" : (e.reason[0] ? e.reason : "not installed"), e.builtin ? "  [built-in]" : "");
    ui_text_colored(t.text_dim, detail);
    // The cause is recognised by the lowercase word "image" in the reason text, so rewording those
    // reasons would silence the disc image warning below.
    if (!e.installed && std::strstr(e.reason, "image")) other_dump = true;
    ImGui::Separator();
    ImGui::PopID();
  }
  ImGui::EndChild();
  // Relies on the separate missing count, not on the rows drawn above. With an empty list the
  // success line is left out, since the list has already said it is a vanilla match. Returning
  // here also skips the download controls and the transfer error.
  if (missing <= 0) {
    if (count > 0) {
      ImGui::Spacing();
      ui_text_colored(t.ok, tr("You have every mod this lobby needs."));
    }
    return;
  }
  ImGui::Spacing();
  char line[128];
  std::snprintf(line, sizeof line, "%d mod(s) unavailable. The match cannot start until they are.", missing);
  ui_text_colored_wrapped(t.warn, line);
  if (count > 0 && other_dump)
    ui_text_colored_wrapped(t.warn, tr("One or more mods target a different dump of this game than yours. Downloading will not "
                            "help \xE2\x80\x94 the host and you need the same disc image."));
  ui_text_colored_wrapped(t.text_dim, tr("Downloading runs the host's code on your machine. Only accept mods from a host you trust."));
  // Only 0 to 99 counts as a running transfer: 45 draws a bar at 0.45 with a Cancel button, while
  // -1 and 100 both bring back the download button.
  if (progress < 0 || progress > 99) {
    if (ui_button(tr("Download from host"), ImVec2(200, 0))) {
      // Here 0 means the download started, unlike feature_enable, where nonzero is success.
      // Starting one clears the message left by an earlier failure.
      if (!np->download_lobby_mods || np->download_lobby_mods(np->user_data) != 0)
        mod_set_status(m, tr("Could not start the download \xE2\x80\x94 ask the host to re-open the lobby, or install the "
                          "mods manually."));
      else
        m->mod_status[0] = '\0';
    }
  } else {
    ImGui::ProgressBar(float(progress) / 100.0f, ImVec2(320, 0));
    ImGui::SameLine();
    if (ui_button(tr("Cancel"), ImVec2(100, 0)) && np->cancel_mod_download) np->cancel_mod_download(np->user_data);
  }
  if (np->mod_transfer_error) {
    char err[160];
    std::memset(err, 0, sizeof err);
    // The order matters: the callback must report an error first, then the comma expression
    // terminates the buffer before its first character is tested. An empty message draws nothing.
    if (np->mod_transfer_error(np->user_data, err, sizeof err) && (err[sizeof err - 1] = '\0', err[0])) {
      char shown[192];
      // The prefix is 17 characters and err holds at most 159, so the 192-byte buffer never
      // truncates.
      std::snprintf(shown, sizeof shown, "Transfer failed: %s", err);
      ui_text_colored_wrapped(t.warn, shown);
    }
  }
}

}  // namespace

// Called every frame; m->lobby_mods_open is the request to show the dialog and the ImGui popup
// follows it. Without a callback table or mod provider nothing is drawn and the flag is left as it
// was.
void draw_lobby_mods_dialog(LauncherModel *m, const LauncherTheme &t, bool host) {
  const OrlixLauncherCNetplayCallbacks *np = np_table(m);
  if (!np || !m->mod_provider) return;
  // The untranslated title is also the popup's id, so the text must match in all three calls. The
  // IsPopupOpen test keeps an open popup from being opened again each frame.
  if (m->lobby_mods_open && !ImGui::IsPopupOpen("Lobby Mods")) ImGui::OpenPopup("Lobby Mods");
  bool open = true;
  if (!ImGui::BeginPopupModal("Lobby Mods", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
    // The title bar's close button clears `open` and BeginPopupModal then returns false, so the
    // flag has to be dropped on this path or the popup would reopen next frame. EndPopup must not
    // be called here.
    if (!open) m->lobby_mods_open = 0;
    return;
  }
  if (!open) m->lobby_mods_open = 0;
  if (host)
    host_mod_list(m, t, np);
  else
    guest_mod_plan(m, t, np);
  // Drawn after the list so that a failure set by a click above shows in the same frame.
  if (m->mod_status[0]) ui_text_colored_wrapped(t.warn, m->mod_status);
  ImGui::Spacing();
  if (ui_button(tr("Close"), ImVec2(120, 0)) || ui_dialog_cancel_pressed()) {
    // Both steps are needed: closing the popup with the flag still set would reopen it on the next
    // frame.
    m->lobby_mods_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Edits are written to the model at once and, where a setter callback exists, passed on to
// netplay; there is no apply step, and closing undoes nothing. Only the host can open the popup
// from here.
void draw_lobby_settings_dialog(LauncherModel *m, const LauncherTheme &t, bool host) {
  const OrlixLauncherCNetplayCallbacks *np = np_table(m);
  if (!np) return;
  if (host && m->lobby_settings_open && !ImGui::IsPopupOpen("Lobby Settings")) ImGui::OpenPopup("Lobby Settings");
  bool open = true;
  if (!ImGui::BeginPopupModal("Lobby Settings", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
    if (!open) m->lobby_settings_open = 0;
    return;
  }
  if (!open) m->lobby_settings_open = 0;

  // The netplay layer's value wins over the model's copy, which is used only when the callback is
  // absent. The checkbox shows the inverse of this setting.
  const bool rollback_now = np->rollback_enabled ? np->rollback_enabled(np->user_data) != 0 : m->rollback_enabled != 0;
  bool disable_rollback = !rollback_now;
  if (ImGui::Checkbox(tr("Disable Rollback"), &disable_rollback)) {
    m->rollback_enabled = !disable_rollback;
    if (np->set_rollback_enabled) np->set_rollback_enabled(np->user_data, m->rollback_enabled != 0);
  }
  delayed_tooltip(tr("Off (default): invent missing remote inputs and correct with rollback episodes "
                  "(match_caps.rollback=1).\n\nOn: force delay-sync for the match. Manual Input Prediction is locked "
                  "out; only Input Delay applies."));

  ImGui::Spacing();
  ImGui::TextUnformatted(tr("Manual Input Delay"));
  ImGui::SameLine();
  ui_text_colored(t.text_dim, tr("(frames)"));
  bool manual_delay = m->manual_input_delay != 0;
  // This switch is kept in the model only; no callback is told about it, unlike the frame value
  // beside it.
  if (ImGui::Checkbox("##manual_input_delay", &manual_delay)) m->manual_input_delay = manual_delay;
  delayed_tooltip(tr("Off (default): at match start the host sets input delay from the highest peer latency in the "
                  "lobby.\n\nOn: use the frame value to the right for every player."));
  ImGui::SameLine();
  // The checkbox has already updated the model, so the field unlocks in the same frame. Nothing
  // before the matching EndDisabled may change manual_input_delay, because that call tests it
  // again.
  if (!m->manual_input_delay) ImGui::BeginDisabled();
  ImGui::SetNextItemWidth(140);
  int delay = m->input_delay;
  const bool delay_changed = ImGui::InputInt("##lobby_input_delay", &delay, 1, 0);
  // Edits a local copy, so the model only ever receives the clamped number: typing 25 stores 20.
  // The second test also catches the moment the field loses focus after an edit.
  if (delay_changed || ImGui::IsItemDeactivatedAfterEdit()) {
    m->input_delay = clampi(delay, 2, 20);
    if (np->set_input_delay) np->set_input_delay(np->user_data, m->input_delay);
  }
  ImGui::SameLine();
  const float h = ImGui::GetFrameHeight();
  ImGui::Button(tr("?##input_delay_help"), ImVec2(h, h));
  // The literals are split after the hex escapes because a \x escape swallows every hex digit that
  // follows; "\xA7" joined to "59" would be read as one oversized value. Worked example of the
  // delay-sync formula: 90 ms / 33.3 rounds up to 3, plus 3 gives D = 6.
  delayed_tooltip(
      "Committed input delay D (send lead / buffer).\n\nWith rollback (Disable Rollback off), auto D from max peer RTT "
      "(\xC2\xA7" "59/\xC2\xA7" "60 WAN-aware):\n  0\xE2\x80\x93" "50 ms \xE2\x86\x92 3, 50\xE2\x80\x93" "80 \xE2\x86\x92 4, "
      "80\xE2\x80\x93" "120 \xE2\x86\x92 6,\n  120\xE2\x80\x93" "160 \xE2\x86\x92 7, then steps up (floor 3).\nForced "
      "TURN floors at 6 (lobby RTT underestimates the relay path).\n\nWith delay-sync (Disable Rollback on), auto D "
      "covers one-way RTT at 60 Hz plus a 3-frame jitter pad:\n  D = ceil(RTT_ms / 33.3) + 3  (min 3, max 20)\n\nToo "
      "low stalls when packets arrive late. Too high adds input lag for everyone.");
  if (!m->manual_input_delay) ImGui::EndDisabled();

  ImGui::Spacing();
  ImGui::TextUnformatted(tr("Manual Input Prediction"));
  ImGui::SameLine();
  ui_text_colored(t.text_dim, tr("(frames)"));
  const bool prediction_line = m->rollback_enabled != 0;
  // This disabled block covers the whole prediction row, and the one below covers only the number
  // field. They nest, so the inner one must be ended first.
  if (!prediction_line) ImGui::BeginDisabled();
  bool manual_prediction = m->manual_input_prediction != 0;
  if (ImGui::Checkbox("##manual_input_prediction", &manual_prediction)) m->manual_input_prediction = manual_prediction;
  delayed_tooltip(tr("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: use the "
                  "frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync)."));
  ImGui::SameLine();
  // Taken after the checkbox so the field reacts at once, and kept in a local so that begin and
  // end test the same value.
  const bool field_on = m->manual_input_prediction != 0;
  if (!field_on) ImGui::BeginDisabled();
  ImGui::SetNextItemWidth(140);
  int prediction = m->input_prediction;
  const bool prediction_changed = ImGui::InputInt("##lobby_input_prediction", &prediction, 1, 0);
  if (prediction_changed || ImGui::IsItemDeactivatedAfterEdit()) {
    // Changing the delay does not move this value. By the tooltip's 4 + delay rule, a delay of 12
    // gives 16, the upper limit, so for longer delays the rule can no longer be met.
    m->input_prediction = clampi(prediction, 2, 16);
    if (np->set_input_prediction) np->set_input_prediction(np->user_data, m->input_prediction);
  }
  if (!field_on) ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::Button(tr("?##input_prediction_help"), ImVec2(h, h));
  delayed_tooltip(tr("How far ahead of the remote tip a peer may invent hold-last inputs before stalling "
                  "(phase_lock).\n\nTip: prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (clamped "
                  "6..16).\nManual: keep the same relationship unless you are deliberately tuning.\n\nOutside this "
                  "window the fast peer freezes until the buffer refills; sustained freezes raise delay."));
  if (!prediction_line) ImGui::EndDisabled();

  ImGui::Spacing();
  // The row exists only while the model reports analog multitap as available; otherwise the stored
  // setting is left untouched.
  if (launcher_model_multitap_analog_available(m)) {
    bool analog = np->multitap_analog ? np->multitap_analog(np->user_data) != 0 : m->settings.multitap_analog != 0;
    if (ImGui::Checkbox(tr("Multitap analog (hack)"), &analog)) {
      m->settings.multitap_analog = analog ? 1 : 0;
      if (np->set_multitap_analog) np->set_multitap_analog(np->user_data, analog);
    }
    delayed_tooltip(tr("Host-enforced DualShock sticks on multitap tap seats for this match "
                    "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host setting at launch."));
    ImGui::Spacing();
  }
  if (ui_button(tr("Close"), ImVec2(120, 0)) || ui_dialog_cancel_pressed()) {
    m->lobby_settings_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}
