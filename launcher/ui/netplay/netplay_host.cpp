// "Host Lobby": naming, typing and sizing a lobby, the advertised address and port, and creating
// it through the netplay service after checking the local UDP port.
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/ui/ui_widgets.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/netplay/netplay_page.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"

namespace {

const char *tr(const char *s) { return launcher_i18n_text(s); }

// The reason the last attempt at creating a lobby failed, shown at the foot of the dialog. It
// lasts across frames, so each way out of the dialog empties it; otherwise an old failure would
// greet the next opening.
char g_host_create_status[160];


// The size is deduced from the array itself, so a plain pointer will not compile here. A null
// source empties the destination.
template <size_t N>
void put(char (&dst)[N], const char *src) {
  lm_copy(dst, int(N), src ? src : "");
}

// The most seats the game allows, kept within 2..8: a player_count of 1 gives 2, 4 gives 4 and 12
// gives 8. It is never below 2, so the range that clamp_seats works in is never empty.
int seat_cap(const LauncherModel *m) { return m->player_count <= 1 ? 2 : m->player_count > 8 ? 8 : m->player_count; }

int clamp_seats(int v, int cap) { return v < 2 ? 2 : v > cap ? cap : v; }

// A port text of decimal digits only whose value is 1..65535.
bool port_text_ok(const char *s) {
  if (!s || !s[0]) return false;
  long v = 0;
  for (const char *c = s; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + (*c - '0');
    // Stopping here keeps v small however long the text is: "70000" fails once v reaches 70000,
    // before another digit could overflow it.
    if (v > 65535) return false;
  }
  // Zero is caught only here, so "0" and "000" fail while "0080" passes as 80.
  return v >= 1;
}

// Runs inside the open dialog. The port is settled first, then the session options, then the lobby
// itself; the model's port, address and room fields are written only after host_lobby returns 0. A
// failure leaves its reason in g_host_create_status and the dialog open for another try.
void create_lobby(LauncherModel *m, const OrlixLauncherCNetplayCallbacks *np) {
  if (!np->host_lobby) return;
  const char *port_text = m->lobby_port[0] ? m->lobby_port : "7777";
  if (!m->host_lan_only) np_connect_and_list(m);
  char endpoint[96];
  std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->host_ip[0] ? m->host_ip : "127.0.0.1", port_text);
  const int port = launcher_endpoint_port(endpoint);
  if (m->host_lan_only) {
    // A LAN lobby takes exactly the port that was typed or none at all. With no port check to ask,
    // the port counts as taken.
    if (!g_netplay_ports.port_available || !g_netplay_ports.port_available(port)) {
      std::snprintf(g_host_create_status, sizeof g_host_create_status,
                    tr("Port %s is already in use. Choose a different port for this LAN lobby."), port_text);
      return;
    }
  } else {
    // Outside LAN mode a neighbouring port will do. If 7777 is taken and the search returns 7778,
    // the endpoint is rewritten in place to end in 7778; if the typed port is free, the endpoint
    // is left as it is.
    const int free = g_netplay_ports.find_free_port ? g_netplay_ports.find_free_port(port, 32) : -1;
    if (free < 0 || (free != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, free) != 0)) {
      std::snprintf(g_host_create_status, sizeof g_host_create_status, tr("No free UDP port near %s. Try again."),
                    port_text);
      return;
    }
  }
  const char *name = m->lobby_name[0] ? m->lobby_name : "Netplay Lobby";
  m->host_max_players = clamp_seats(m->host_max_players, seat_cap(m));
  // The rollback and input settings go to the service before host_lobby, so they are in place when
  // the lobby is made. Each of these callbacks is optional.
  if (np->set_rollback_enabled) np->set_rollback_enabled(np->user_data, m->rollback_enabled != 0);
  if (np->set_input_prediction) np->set_input_prediction(np->user_data, m->input_prediction);
  if (np->set_input_delay) np->set_input_delay(np->user_data, m->input_delay);
  const int r = np->host_lobby(np->user_data, name, endpoint, m->host_password, &m->settings, m->host_lan_only != 0,
                               m->host_max_players);
  // The service can still report a port clash after the local check has passed, so -4 gives the
  // same messages as that check.
  if (r == -4) {
    if (m->host_lan_only)
      std::snprintf(g_host_create_status, sizeof g_host_create_status,
                    tr("Port %s is already in use. Choose a different port for this LAN lobby."), port_text);
    else
      std::snprintf(g_host_create_status, sizeof g_host_create_status, tr("No free UDP port near %s. Try again."),
                    port_text);
    return;
  }
  if (r != 0) {
    put(g_host_create_status, tr("Could not create lobby."));
    return;
  }
  // The port is read back from the endpoint, not from the typed text, because the search may have
  // moved it: 7777 typed and 7778 found leaves 7778 in the field and in the saved settings.
  const char *colon = std::strrchr(endpoint, ':');
  put(m->lobby_port, colon ? colon + 1 : "");
  put(m->lan_address, endpoint);
  char ip[64];
  put(ip, m->host_ip);
  put(m->preferred_ip, ip);
  np_save_network_settings(m);
  m->room_max_players = m->host_max_players;
  g_host_create_status[0] = '\0';
  // A lobby created without a lobby-server connection runs as a LAN room.
  m->lan_joined = m->host_lan_only ? 1 : (!np->is_connected || !np->is_connected(np->user_data)) ? 1 : 0;
  // Both steps are needed: with the flag still set, the next frame would open the popup again.
  // CloseCurrentPopup acts on the popup being drawn, so this must run before the dialog's
  // EndPopup.
  m->host_modal_open = 0;
  ImGui::CloseCurrentPopup();
}

}  // namespace

void draw_netplay_host_modal(LauncherModel *m, const LauncherTheme &t) {
  const OrlixLauncherCNetplayCallbacks *np = np_table(m);
  if (!np) {
    g_host_create_status[0] = '\0';
    return;
  }
  // host_modal_open is the launcher's wish and the popup is ImGui's own state; this opens the
  // popup when only the wish is set.
  if (m->host_modal_open && !ImGui::IsPopupOpen("Host Lobby")) ImGui::OpenPopup("Host Lobby");
  ui_centre_next_dialog();
  ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal("Host Lobby", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
    g_host_create_status[0] = '\0';
    return;
  }
  ui_text_colored(t.text_dim, tr("Lobby name"));
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_lobby_name", m->lobby_name, sizeof m->lobby_name);
  ImGui::Spacing();

  const bool typed = np && np->lobby_types_offered && np->lobby_types_offered(np->user_data);
  int type = 0;
  if (typed) {
    type = np->lobby_type ? np->lobby_type(np->user_data) : 0;
    ui_text_colored(t.text_dim, tr("Lobby Type"));
    ImGui::SetNextItemWidth(220);
    const char *kLinked = tr("PSX-Link \xE2\x80\x94 2 consoles, 4 players");
    const char *kStandard = tr("Standard \xE2\x80\x94 1 console, 2 players");
    if (ImGui::BeginCombo("##host_lobby_kind", type == 1 ? kLinked : kStandard)) {
      if (ImGui::Selectable(kStandard, type != 1) && np->set_lobby_type) np->set_lobby_type(np->user_data, 0);
      if (ImGui::Selectable(kLinked, type == 1) && np->set_lobby_type) np->set_lobby_type(np->user_data, 1);
      ImGui::EndCombo();
    }
    // Asked again because a pick in the combo above may just have changed it; the seats and the
    // notes below then follow in the same frame.
    if (np->lobby_type) type = np->lobby_type(np->user_data);
    if (type == 1) {
      ImGui::SameLine();
      ui_text_colored(t.text_dim, tr("P1/P2 on console A, P3/P4 on console B"));
      m->host_max_players = 4;
    } else {
      m->host_max_players = 2;
    }
    ImGui::Spacing();
  }

  const int cap = seat_cap(m);
  // The seat count is fixed when the lobby type decides it or when the game has no more than two
  // players. The combo is then greyed, with the reason beside it.
  const bool locked = typed || m->player_count <= 2;
  m->host_max_players = clamp_seats(m->host_max_players, cap);
  ui_text_colored(t.text_dim, tr("Max Players"));
  ImGui::SetNextItemWidth(140);
  if (locked) ImGui::BeginDisabled();
  char preview[16];
  std::snprintf(preview, sizeof preview, "%d", m->host_max_players);
  if (ImGui::BeginCombo("##host_max_players", preview)) {
    for (int v = 2; v <= cap; ++v) {
      char item[16];
      std::snprintf(item, sizeof item, "%d", v);
      if (ImGui::Selectable(item, v == m->host_max_players)) m->host_max_players = v;
    }
    ImGui::EndCombo();
  }
  if (locked) {
    ImGui::EndDisabled();
    ImGui::SameLine();
    ui_text_colored(t.text_dim,
            tr(!typed ? "(this game is 2-player)" : type == 1 ? "(set by lobby type)" : "(one console seats 2)"));
  }
  ImGui::Spacing();

  bool lan = m->host_lan_only != 0;
  if (ImGui::Checkbox(tr("LAN/Direct IP Only"), &lan)) {
    m->host_lan_only = lan;
    // Switching the box either way looks for the host's addresses if none are known yet.
    if (m->host_address_count == 0) np_refresh_host_ip(m);
  }
  if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn(tr("ip"), ImGuiTableColumnFlags_WidthFixed, 300);
    ImGui::TableSetupColumn(tr("port"), ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ui_text_colored(t.text_dim, tr("Advertised IP Address"));
    ImGui::TableSetColumnIndex(1);
    ui_text_colored(t.text_dim, tr("Port"));
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::SetNextItemWidth(-1);
    // With fewer than two addresses there is nothing to choose, so the field only shows host_ip.
    if (m->host_address_count < 2) {
      ImGui::InputText("##host_ip", m->host_ip, sizeof m->host_ip, ImGuiInputTextFlags_ReadOnly);
    } else {
      int current = 0;
      for (int k = 0; k < m->host_address_count; ++k)
        if (std::strcmp(m->host_addresses[k].address, m->host_ip) == 0) {
          current = k;
          break;
        }
      auto entry = [&](int k, char *out, size_t size) {
        const OrlixLauncherCNetplayHostAddress &a = m->host_addresses[k];
        if (a.label[0])
          std::snprintf(out, size, "%s (%s)", a.label, a.address);
        else
          std::snprintf(out, size, "%s", a.address);
      };
      char shown[144];
      entry(current, shown, sizeof shown);
      if (ImGui::BeginCombo("##host_ip", shown)) {
        for (int k = 0; k < m->host_address_count; ++k) {
          char item[144];
          entry(k, item, sizeof item);
          // The index keeps entries apart for ImGui even when two of them read the same.
          ImGui::PushID(k);
          if (ImGui::Selectable(item, k == current)) {
            char address[64];
            put(address, m->host_addresses[k].address);
            put(m->host_ip, address);
            // A picked address is advertised at once through host_ip and also kept as the
            // preferred one when the settings are saved.
            put(m->preferred_ip, address);
            np_save_network_settings(m);
          }
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
    }
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(-1);
    // The decimal filter still lets signs and points through, so port_text_ok checks the text
    // again before Create is enabled.
    ImGui::InputText("##host_port", m->lobby_port, sizeof m->lobby_port, ImGuiInputTextFlags_CharsDecimal);
    // Saves once, when the field is left after a change, not at every keystroke.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
    ImGui::EndTable();
  }
  ImGui::Spacing();
  ui_text_colored(t.text_dim, tr("Password (optional)"));
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_password", m->host_password, sizeof m->host_password, ImGuiInputTextFlags_Password);
  ImGui::Spacing();

  if (ui_button(tr("Cancel"), ImVec2(120, 0)) || ui_dialog_cancel_pressed()) {
    m->host_modal_open = 0;
    g_host_create_status[0] = '\0';
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  const bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
  // host_ip can hold one of these two status words instead of an address. The comparison is exact,
  // so a changed wording elsewhere would let Create through.
  const bool ip_ok = m->host_ip[0] && std::strcmp(m->host_ip, "Unavailable") != 0 &&
                     std::strcmp(m->host_ip, "Detecting...") != 0;
  const bool can_create = port_text_ok(m->lobby_port) && ip_ok && disc_ok;
  if (!can_create) ImGui::BeginDisabled();
  const bool pressed = ui_button(tr("Create Lobby"), ImVec2(150, 0));
  if (!can_create) ImGui::EndDisabled();
  // Must follow the button directly, since it asks about the last item drawn. Without the flag a
  // disabled button never counts as hovered, and the player would not learn why it is greyed.
  if (!disc_ok && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", m->disc_verdict.message[0] ? m->disc_verdict.message
                                                       : tr("Mount the supported .cue dump for netplay."));
  if (pressed) create_lobby(m, np);
  // Drawn after create_lobby, so a failure shows in the frame of the press.
  if (g_host_create_status[0]) ui_text_colored(t.warn, g_host_create_status);
  ImGui::EndPopup();
}
