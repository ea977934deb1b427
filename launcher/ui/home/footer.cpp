// The footer: divider, skip-launcher or restore-defaults on the left, Play on the right.
#include "launcher/ui/home/footer.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_play.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/mods/mod_work.h"
#include "launcher/ui/netplay/netplay_page.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"
#include "mods/provider/launcher_mod_provider.h"

namespace {

// Draws the footer for the current page and decides what a press on Play does. draw_footer puts
// the page's own controls on the left, and the netplay page replaces the whole row with its
// actions and returns before Play. play_enabled decides whether the button accepts a press; an
// accepted one goes to footer_press_play, while a refused one turns the text of
// footer_play_disabled_reason into a notice. footer_drop_settled_refusal later clears that notice
// by building the reason again and comparing, so both sides must produce the same text.
const char *tr(const char *s) { return launcher_i18n_text(s); }
ImU32 u32(const LauncherColor &c, float alpha_scale = 1.0f) {
  return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}
const char *noun_of(const LauncherModel *m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }

constexpr float kBand = 46, kPlayW = 210;

void draw_play_button(const ImRect &r, bool hovered, bool focused, const LauncherTheme &t) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const float g = hovered ? 0.16f : 0.1f;
  // The glow is six stacked rectangles, the largest and faintest first. Unhovered, n = 6 reaches
  // 12 out at alpha 0.1 / 6, and n = 1 reaches 2 out at 0.1, so the overlap grows denser towards
  // the button.
  for (int n = 6; n >= 1; --n) {
    const float e = float(2 * n);
    dl->AddRectFilled(ImVec2(r.Min.x - e, r.Min.y - e), ImVec2(r.Max.x + e, r.Max.y + e),
                      u32(t.accent, float(7 - n) * g / 6), t.rounding_s + e);
  }
  dl->AddRectFilled(r.Min, r.Max, u32(t.accent_dim), t.rounding_s);
  dl->PushClipRect(r.Min, r.Max, true);
  dl->AddRectFilledMultiColor(r.Min, r.Max, u32(t.accent), u32(t.accent), u32(t.accent_dim), u32(t.accent_dim));
  dl->PopClipRect();
  dl->AddRect(r.Min, r.Max, u32(t.accent, hovered ? 0.9f : 0.5f), t.rounding_s, 0, 1.0f);
  if (focused)
    dl->AddRect(ImVec2(r.Min.x - 2, r.Min.y - 2), ImVec2(r.Max.x + 2, r.Max.y + 2), u32(t.focus), t.rounding_s + 2, 0,
                t.focus_thickness);
  const char *text = tr("PLAY");
  const ImVec2 ts = ImGui::CalcTextSize(text);
  // 21 is the triangle's width of 11 plus a gap of 10. A text 49 wide makes a unit of 70, which
  // starts (210 - 70) / 2 = 70 from the left edge.
  const float left = r.Min.x + (kPlayW - (ts.x + 21)) / 2;
  const float mid = (r.Min.y + r.Max.y) / 2;
  dl->AddTriangleFilled(ImVec2(left, mid - 6.05f), ImVec2(left, mid + 6.05f), ImVec2(left + 11, mid), u32(t.on_accent));
  dl->AddText(ImVec2(left + 21, mid - ts.y / 2), u32(t.on_accent), text);
}

// Checks the disc first and the player name second, and returns before anything connects if either
// is missing. Otherwise it connects, clears the LAN-only choice and the password left from an
// earlier lobby, and opens the dialog. A lobby name already entered is kept; an empty one becomes,
// for example, "Player1's Lobby".
void host_lobby(LauncherModel *m) {
  if (!launcher_model_netplay_disc_ok(m)) {
    np_set_status(m, "%s", m->disc_verdict.message[0] ? m->disc_verdict.message
                                                      : tr("Mount the supported .cue dump before hosting."));
    return;
  }
  if (!m->settings.player_name[0]) {
    m->player_name_modal_open = 1;
    return;
  }
  np_connect_and_list(m);
  m->host_lan_only = 0;
  np_refresh_host_ip(m);
  if (!m->lobby_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", m->settings.player_name);
  m->host_password[0] = '\0';
  m->host_modal_open = 1;
}

// The callback table, the callback and its result may each be null; the edit field then starts
// empty.
void network_settings(LauncherModel *m) {
  const OrlixLauncherCNetplayCallbacks *np = np_table(m);
  const char *server = np && np->get_lobby_server ? np->get_lobby_server(np->user_data) : nullptr;
  std::snprintf(m->lobby_server_edit, sizeof m->lobby_server_edit, "%s", server ? server : "");
  m->network_settings_open = 1;
}

void refresh(LauncherModel *m) {
  np_connect_and_list(m);
  // The index belongs to the list as it was before the reload, so the selection is dropped.
  m->selected_lobby = -1;
}

const char *const kRefreshTip = "Reload server lobbies and rescan LAN/Direct IP";

// The netplay page's actions: four buttons on a wide footer, an "Actions" menu on a narrow one.
void draw_netplay_actions(LauncherModel *m, float x, float Y, float W) {
  // The wide row needs this width: Refresh ends at 380 + 120 = 500, and at W = 708 the
  // right-aligned Join Direct starts at 518.
  if (W < 708) {
    ImGui::SetCursorPos(ImVec2(x, Y));
    if (ui_button(tr("Actions##np_footer"), ImVec2(160, kBand))) ImGui::OpenPopup("##netplay_footer_menu");
    if (ImGui::BeginPopup("##netplay_footer_menu")) {
      ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
      if (ImGui::Selectable(tr("Host Lobby"))) host_lobby(m);
      if (ImGui::Selectable(tr("Network Settings"))) network_settings(m);
      if (ImGui::Selectable(tr("Refresh"))) refresh(m);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(kRefreshTip));
      if (ImGui::Selectable(tr("Join Direct"))) m->join_direct_open = 1;
      ImGui::EndChild();
      ImGui::EndPopup();
    }
    return;
  }
  ImGui::SetCursorPos(ImVec2(x, Y));
  if (ui_button(tr("Host Lobby"), ImVec2(190, kBand))) host_lobby(m);
  ImGui::SetCursorPos(ImVec2(x + 200, Y));
  if (ui_button(tr("Network Settings"), ImVec2(170, kBand))) network_settings(m);
  ImGui::SetCursorPos(ImVec2(x + 380, Y));
  if (ui_button(tr("Refresh"), ImVec2(120, kBand))) refresh(m);
  // Asks about the last item drawn, so it has to stay directly after the Refresh button.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(kRefreshTip));
  ImGui::SetCursorPos(ImVec2(x + W - 190, Y));
  if (ui_button(tr("Join Direct"), ImVec2(190, kBand))) m->join_direct_open = 1;
}

}  // namespace

// The first matching case wins, so a refusal set by the model hides the others and a missing BIOS
// is named before a missing game. A size label of "--" counts as no game. For disc systems
// verdicts 0 and 3 block, while 1 and 2 pass. Writes into out, cut to size, and returns it.
const char *footer_play_disabled_reason(const LauncherModel *m, char *out, int size) {
  const char *noun = noun_of(m);
  const bool disc = m->profile && m->profile->disc_system;
  const int verdict = m->disc_verdict.verdict;
  if (m->play_refusal)
    std::snprintf(out, size_t(size), "%s", tr(m->play_refusal));
  else if (m->offers_bios_panel && !m->bios_ok)
    std::snprintf(out, size_t(size), "%s", tr("Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
  else if (!m->rom_set || std::strcmp(m->rom_size_label, "--") == 0)
    std::snprintf(out, size_t(size), tr("Select a valid %s first"), noun);
  else if (disc && (verdict == 0 || verdict == 3))
    std::snprintf(out, size_t(size), tr("Select a verified %s first"), noun);
  else if (m->job_busy)
    std::snprintf(out, size_t(size), "%s", tr("Wait for the current setup job to finish"));
  else
    std::snprintf(out, size_t(size), tr("Select a valid %s first"), noun);
  return out;
}

// Play takes a press when the game can start, and when the BIOS blocks it (the press then prompts).
static bool play_enabled(const LauncherModel *m) {
  return launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
}

// Clears the notice once Play accepts a press or the reason has changed. This buffer and the one
// in draw_footer both have the size of m->notice, so a long reason is cut at the same place and
// still compares equal.
void footer_drop_settled_refusal(LauncherModel *m) {
  if (!m || !m->notice_says_play_refused) return;
  char why[sizeof m->notice];
  if (play_enabled(m) || std::strcmp(footer_play_disabled_reason(m, why, sizeof why), m->notice) != 0)
    launcher_model_set_notice(m, "");
}

// Runs in a fixed order: the BIOS prompt, then the wait for the file answers, then the ROM patch
// preparation, whose success hands over to mod_work_commit_for_play.
void footer_press_play(LauncherModel *m) {
  if (launcher_model_bios_blocks_play(m)) {
    launcher_model_bios_play_prompt(m);
    return;
  }
  // The disc and the BIOS are read off this thread first; the press comes again once they answer.
  if (!launcher_play_files_answered(m)) return;
  if (launcher_model_prepare_rom_patch(m)) {
    mod_work_commit_for_play(m);
    return;
  }
  // Reached when the preparation did not succeed; with the ROM patch offered and switched on, the
  // launcher moves to view 4.
  if (m->offers_rom_patch && m->settings.rom_patch_enabled) launcher_model_set_view(m, 4);
}

void draw_footer(LauncherModel *m, const LauncherTheme &t) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // The draw list works in screen coordinates and SetCursorPos in window coordinates, so the start
  // is kept in both.
  const ImVec2 local = ImGui::GetCursorPos();
  const float W = ImGui::GetContentRegionAvail().x;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  dl->AddRectFilledMultiColor(origin, ImVec2(origin.x + W, origin.y + 1.5f), u32(t.border, 0.2f), u32(t.link, 0.7f),
                              u32(t.link, 0.7f), u32(t.border, 0.2f));
  const float Y = local.y + 1.5f + 22.25f;

  if (m->page == 0) {
    const float frame_h = ImGui::GetFrameHeight();
    ImGui::SetCursorPos(ImVec2(local.x, Y + (kBand - frame_h) / 2));
    // The checkbox flips only this copy. The change is requested from the model, and the next
    // frame shows whatever the settings then hold.
    bool skip = m->settings.skip_launcher != 0;
    if (ImGui::Checkbox(tr("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
  } else if (m->page == 1 && launcher_model_can_restore_defaults(m)) {
    ImGui::SetCursorPos(ImVec2(local.x, Y + 6));
    if (ui_button(tr("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
  }

  if (m->page == 3) {
    draw_netplay_actions(m, local.x, Y, W);
    return;
  }

  // Dear ImGui 1.86 has no gamepad Start among its navigation inputs: "back" (the right face
  // button, Escape, Backspace outside a text being typed) moves the focus to Play, unless a dialog
  // or list over the page holds the press.
  if (ui_back_pressed() && !ui_popup_holds_presses()) {
    ImGui::SetKeyboardFocusHere();
    // Play is a Tab stop, and Dear ImGui leaves the cursor hidden on a Tab stop it focuses: it is
    // shown, so that the player sees where the focus went and Space or A presses Play.
    GImGui->NavDisableHighlight = false;
  }
  if (m->page <= 2 && np_table(m)) {
    ImGui::SetCursorPos(ImVec2(local.x + W - kPlayW - 170 - 12, Y));
    if (ui_button(tr("NETPLAY"), ImVec2(170, kBand))) {
      np_set_status(m, "%s", tr("Connecting to lobby server\xE2\x80\xA6"));
      m->netplay_page_opened = 0;
      launcher_model_set_view(m, 3);
    }
  }
  ImGui::SetCursorPos(ImVec2(local.x + W - kPlayW, Y));
  const bool enabled = play_enabled(m);
  const ImVec2 pmin = ImGui::GetCursorScreenPos();
  const ImRect r(pmin, ImVec2(pmin.x + kPlayW, pmin.y + kBand));
  // A disabled item reports no press, yet it can still be asked for hover with AllowWhenDisabled,
  // which the tooltip and the refusal below depend on.
  ImGui::PushItemFlag(ImGuiItemFlags_Disabled, !enabled);
  const bool pressed = ImGui::InvisibleButton(tr("##play"), ImVec2(kPlayW, kBand));
  ImGui::PopItemFlag();
  const ImGuiID id = ImGui::GetItemID();
  const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
  const bool focused = GImGui->NavId == id && !GImGui->NavDisableHighlight;
  // GetColorU32 multiplies by the style's alpha, so this dims everything draw_play_button paints
  // through u32.
  if (!enabled) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.45f);
  draw_play_button(r, hovered && enabled, focused, t);
  if (!enabled) ImGui::PopStyleVar();
  if (ImGui::IsWindowAppearing()) ImGui::SetItemDefaultFocus();
  if (enabled && pressed) {
    footer_press_play(m);
    ImGui::SetItemDefaultFocus();
  } else if (!enabled && hovered) {
    char why[sizeof m->notice];
    ImGui::SetTooltip("%s", footer_play_disabled_reason(m, why, sizeof why));
    // The button returns no press while disabled, so the mouse click is read directly.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
      // A press on a Play that cannot start is answered where the player looks, not only in
      // a tooltip that a touch or a gamepad never shows.
      launcher_model_set_play_refused_notice(m, why);
      if (m->setup_mode) m->wizard_open = 1;
    }
  }
}
