// The player name, lobby server and join dialogs.
#include "launcher/ui/home/lobby_dialogs.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/netplay/netplay_page.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"

namespace {

// Draws the netplay popups over state kept in LauncherModel: each dialog has an open flag there,
// and begin_dialog turns that flag into an ImGui popup. A draw function edits text buffers in the
// model, and on Cancel or a finished action it clears the flag and closes the popup in the same
// frame. Both join dialogs run join_with_endpoint, which obtains a local bind address before
// calling the host's join, and after a result of 0 they run joined to record what was joined. A
// refused join keeps its dialog open and puts the reason in netplay_status, which status_line
// shows from the next frame.
const char *tr(const char *s) { return launcher_i18n_text(s); }
ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

// A true result means the popup has begun, so the caller must reach ImGui::EndPopup; after false
// it must not call it. OpenPopup runs just once per opening, because later frames find the popup
// already open. A first_width of 0 leaves the width to the content.
bool begin_dialog(const char *key, bool requested, float first_width = 0) {
  if (!requested && !ImGui::IsPopupOpen(key)) return false;
  const char *name = tr(key);
  if (requested && !ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
  ui_centre_next_dialog();
  // The width is applied when the dialog appears, not on each frame, and the height of 0 leaves
  // the height to fit the content.
  if (first_width > 0) ImGui::SetNextWindowSize(ImVec2(first_width, 0), ImGuiCond_Appearing);
  return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
}

// A null source empties the destination, so a callback's null answer can be passed straight in.
void copy(char *dst, size_t size, const char *src) { lm_copy(dst, int(size), src ? src : ""); }

void status_line(const LauncherModel *m, const LauncherTheme &t) {
  if (m->netplay_status[0]) ImGui::TextColored(col(t.warn), "%s", m->netplay_status);
}

// Prepares the local endpoint and joins; the answer, or -100 when no endpoint could be made.
int join_with_endpoint(LauncherModel *m, const OrlixLauncherCNetplayCallbacks *np, const char *id) {
  char bind[64] = "";
  // The local endpoint is settled before the host is asked to join, since its address is an
  // argument of join. On failure the message is already set, and -100 tells the callers not to
  // overwrite it with a join error.
  if (g_netplay_ports.prepare_guest_bind(bind, sizeof bind) != 0) {
    np_set_status(m, "%s", tr("No free UDP port near 7778. Try again."));
    return -100;
  }
  return np->join(np->user_data, id, m->join_password, bind);
}

// Records a successful join from its id alone. "lan:myhost:7778" sets lan_joined to 1 and
// lan_address to "myhost:7778"; an id without the prefix sets 0 and an empty address. Clearing the
// status removes the message of an earlier failed try.
void joined(LauncherModel *m, const char *id) {
  const bool lan = std::strncmp(id, "lan:", 4) == 0;
  m->lan_joined = lan ? 1 : 0;
  copy(m->lan_address, sizeof m->lan_address, lan ? id + 4 : "");
  m->netplay_status[0] = '\0';
}

}  // namespace

// Null and empty text are refused. Leading zeros pass, so "0080" counts as 80, while "0" gets
// through the loop and is refused by the lower bound at the end.
bool lobby_port_text_ok(const char *port) {
  if (!port || !port[0]) return false;
  long value = 0;
  for (const char *p = port; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
    // Checking inside the loop keeps a long digit string from overflowing: value is at most 65535
    // before the next multiplication. "65536" goes 6, 65, 655, 6553, 65536 and is refused at the
    // last digit.
    if (value > 65535) return false;
  }
  return value >= 1;
}

// The name must not point into settings.player_name, which is overwritten here. Null is taken as
// an empty name.
void lobby_apply_player_name(LauncherModel *m, const char *name) {
  char old_default[96];
  // The old default has to be built before the name changes, as it is the only way to tell an
  // untouched lobby name from one the player typed. Going from "Ann" to "Bob" turns "Ann's Lobby"
  // into "Bob's Lobby" but leaves "Friday games" alone.
  std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->settings.player_name);
  std::snprintf(m->settings.player_name, sizeof m->settings.player_name, "%.63s", name ? name : "");
  if (!m->lobby_name[0] || std::strcmp(m->lobby_name, old_default) == 0)
    std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", m->settings.player_name);
}

// The lobby's own size is not limited, so 12 stays 12. With a lobby size of 0, a configured count
// of 1 gives 2, 4 gives 4 and 16 gives 8.
int lobby_room_size(const LauncherModel *m, int lobby_max_players) {
  if (lobby_max_players > 1) return lobby_max_players;
  const int configured = m->player_count;
  return configured <= 1 ? 2 : configured > 8 ? 8 : configured;
}

void draw_player_name_modal(LauncherModel *m, const LauncherTheme &) {
  if (!begin_dialog("Player Name", m->player_name_modal_open)) return;
  ImGui::SetNextItemWidth(320);
  const bool enter = ImGui::InputText(tr("##player_name"), m->player_name_edit, sizeof m->player_name_edit,
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::Spacing();
  if (ui_button(tr("Cancel"), ImVec2(120, 0)) || ui_dialog_cancel_pressed()) {
    // Puts the saved name back in the edit buffer, so the abandoned text does not stay there.
    copy(m->player_name_edit, sizeof m->player_name_edit, m->settings.player_name);
    m->player_name_modal_open = 0;
    // Without a saved name the requirement is dropped and the model goes to view 0, so cancelling
    // does not leave the player on the view that asked for a name.
    if (!m->settings.player_name[0]) {
      m->player_name_required = 0;
      launcher_model_set_view(m, 0);
    }
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  const bool filled = m->player_name_edit[0] != '\0';
  ImGui::BeginDisabled(!filled);
  const bool save = ui_button(tr("Save"), ImVec2(120, 0));
  ImGui::EndDisabled();
  // Enter does not pass through the disabled button, so the emptiness test is repeated here for
  // it.
  if ((save || enter) && filled) {
    lobby_apply_player_name(m, m->player_name_edit);
    // The host gets the name as stored, after the cut to 63 characters, not the raw edit text.
    // Without a netplay table the local rename still stands.
    if (const OrlixLauncherCNetplayCallbacks *np = np_table(m))
      if (np->set_player_name) np->set_player_name(np->user_data, m->settings.player_name);
    m->player_name_modal_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_network_settings_modal(LauncherModel *m, const LauncherTheme &t) {
  if (!begin_dialog("Network Settings", m->network_settings_open, 520)) return;
  const OrlixLauncherCNetplayCallbacks *np = np_table(m);
  ImGui::TextColored(col(t.text_dim), "%s", tr("Lobby server URL"));
  ImGui::SetNextItemWidth(440);
  const bool enter = ImGui::InputText(tr("##lobby_server_url"), m->lobby_server_edit, sizeof m->lobby_server_edit,
                                      ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::Spacing();
  if (ui_button(tr("Cancel"), ImVec2(120, 0)) || ui_dialog_cancel_pressed()) {
    // The field is reset from the host's current address, not from a copy in the model. With no
    // table, no getter or a null answer the field becomes empty.
    const char *server = np && np->get_lobby_server ? np->get_lobby_server(np->user_data) : nullptr;
    copy(m->lobby_server_edit, sizeof m->lobby_server_edit, server);
    m->network_settings_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  const bool filled = m->lobby_server_edit[0] != '\0';
  ImGui::BeginDisabled(!filled);
  const bool save = ui_button(tr("Save"), ImVec2(120, 0));
  ImGui::EndDisabled();
  if ((save || enter) && filled) {
    // The new address goes to the host before the settings are saved and before the reconnect, so
    // neither step runs ahead of the change. Both still run when the host has no setter.
    if (np && np->set_lobby_server) np->set_lobby_server(np->user_data, m->lobby_server_edit);
    np_save_network_settings(m);
    np_connect_and_list(m);
    m->network_settings_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_join_lobby_modal(LauncherModel *m, const LauncherTheme &t) {
  if (!begin_dialog("Join Lobby", m->join_lobby_open)) return;
  ImGui::SetNextItemWidth(320);
  ImGui::InputText(tr("Password"), m->join_password, sizeof m->join_password, ImGuiInputTextFlags_Password);
  status_line(m, t);
  ImGui::Spacing();
  if (ui_button(tr("Cancel"), ImVec2(120, 0)) || ui_dialog_cancel_pressed()) {
    m->join_lobby_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  const OrlixLauncherCNetplayCallbacks *np = np_table(m);
  if (ui_button(tr("Join"), ImVec2(120, 0)) && np && np->get_lobby && np->join) {
    OrlixLauncherCNetplayLobby lobby;
    // The struct is zeroed before the host fills it, so fields the host leaves alone read as 0; a
    // max_players of 0 then makes lobby_room_size use the configured count.
    std::memset(&lobby, 0, sizeof lobby);
    if (np->get_lobby(np->user_data, m->selected_lobby, &lobby)) {
      // The id is used as a C string from here on, so it is terminated even if the host filled the
      // whole array.
      lobby.id[sizeof lobby.id - 1] = '\0';
      const int r = join_with_endpoint(m, np, lobby.id);
      if (r == 0) {
        joined(m, lobby.id);
        m->room_max_players = lobby_room_size(m, lobby.max_players);
        m->join_lobby_open = 0;
        ImGui::CloseCurrentPopup();
      } else if (r != -100) {
        np_set_status(m, "%s",
                      tr(r == -2   ? "Incorrect password."
                         : r == -3 ? "No LAN/Direct IP lobby at that address."
                                   : "Could not join lobby."));
      }
    }
  }
  ImGui::EndPopup();
}

void draw_join_direct_modal(LauncherModel *m, const LauncherTheme &t) {
  if (!begin_dialog("Join Direct", m->join_direct_open)) return;
  // The wrap position is a fixed distance from the cursor because the dialog sizes itself to its
  // content and so has no width of its own to wrap the text at.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
  ImGui::TextWrapped("%s", tr("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh "
                              "\xE2\x80\x94 hosts announce via UDP broadcast). The host must create with LAN/Direct IP "
                              "Only checked and keep the waiting room open. Use their LAN IP on the same network, or "
                              "their Public IP with UDP port-forwarded to the host PC. Online (Vyrn) lobbies: join "
                              "from the server list instead."));
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  ImGui::SetNextItemWidth(280);
  ImGui::InputText(tr("Host IP"), m->join_host, sizeof m->join_host);
  ImGui::SetNextItemWidth(160);
  ImGui::InputText(tr("Port"), m->join_port, sizeof m->join_port, ImGuiInputTextFlags_CharsDecimal);
  ImGui::SetNextItemWidth(280);
  ImGui::InputText(tr("Password (optional)"), m->join_password, sizeof m->join_password, ImGuiInputTextFlags_Password);
  ImGui::Spacing();
  status_line(m, t);
  if (ui_button(tr("Cancel"), ImVec2(120, 0)) || ui_dialog_cancel_pressed()) {
    m->join_direct_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  // The port is checked again although the field filters its input: ImGui's decimal filter also
  // lets through characters such as '.', '+' and '-'.
  const bool ready = m->join_host[0] && lobby_port_text_ok(m->join_port);
  ImGui::BeginDisabled(!ready);
  const bool join = ui_button(tr("Join Direct"), ImVec2(140, 0));
  ImGui::EndDisabled();
  const OrlixLauncherCNetplayCallbacks *np = np_table(m);
  if (join && ready && np && np->join) {
    char id[96];
    // The "lan:" prefix is what joined looks for; host "myhost" and port "7778" give
    // "lan:myhost:7778".
    std::snprintf(id, sizeof id, "lan:%s:%s", m->join_host, m->join_port);
    const int r = join_with_endpoint(m, np, id);
    if (r == 0) {
      joined(m, id);
      m->lan_joined = 1;
      // No lobby listing is at hand to tell the room size here, so 0 is passed and the configured
      // player count decides.
      m->room_max_players = lobby_room_size(m, 0);
      m->join_direct_open = 0;
      ImGui::CloseCurrentPopup();
    } else if (r != -100) {
      np_set_status(m, "%s",
                    tr(r == -2   ? "Incorrect password."
                       : r == -3 ? "No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                                   "forwarded, and the firewall allows the game port."
                                 : "Could not join (lobby full, already started, or game/version mismatch)."));
    }
  }
  ImGui::EndPopup();
}
