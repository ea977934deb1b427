// The netplay page and the lobby helpers the footer, the small netplay dialogs and the netplay
// modals share: listing, the service's pending error, this machine's addresses, the network
// settings file, joining and handing a ready match to the run loop.
#include <imgui.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/atomic_file.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/netplay/netplay_page.h"
#include "mods/provider/launcher_mod_provider.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"

// Draws the lobby list and takes the player from a listed lobby to a launched match. On its first
// frame draw_netplay loads the saved settings and picks a host address. It then connects once per
// page opening, and on each frame pumps the service, shows a pending error and tries a launch when
// one is ready. A double-click or Join press in draw_lobby_row stores selected_lobby before
// np_join_selected reads it. np_try_launch ends the path by storing the launch record and setting
// the model's result. State is kept in LauncherModel, apart from this replaceable port table and
// the load flag.
NetplayPortOps g_netplay_ports = {launcher_udp_port_available, launcher_udp_find_free_port,
                                  launcher_udp_prepare_guest_bind};

const char *const kNetworkSettingsPath = "saves/netplay/network settings";

namespace {

const char *tr(const char *s) { return launcher_i18n_text(s); }

// Set by draw_netplay before it tries the file, so a missing file is not opened again on each
// frame.
bool g_network_settings_loaded = false;

ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

// The size is taken from the array type, so a plain pointer does not compile here. A null source
// is written as an empty string.
template <size_t N>
void put(char (&dst)[N], const char *src) {
  lm_copy(dst, int(N), src ? src : "");
}

struct ErrorMessage {
  const char *id, *message;
};
// Ids are compared whole and case-sensitively in np_ingest_last_error. The messages stay
// untranslated here and go through tr when shown, and an id without an entry is shown raw.
const ErrorMessage kErrors[] = {
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
    {"relay_unavailable",
     "Lobby UDP SFU is unavailable. Fix INPUT_RELAY_* on the lobby server (online matches require it)."},
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy orlix-net-server main."},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
};

// Keeps the seat count within 2 to 8: a player_count of 0 or 1 gives 2, 4 stays 4 and 12 gives 8.
int configured_seats(const LauncherModel *m) {
  return m->player_count <= 1 ? 2 : m->player_count > 8 ? 8 : m->player_count;
}

// A value written as one line: anything after a line break would read back as another key.
std::string one_line(const char *s) {
  // Null becomes an empty value. A field holding "7777", a line break and "lobby_url=x" is saved
  // as just "7777".
  std::string v = s ? s : "";
  const size_t cut = v.find_first_of("\r\n");
  if (cut != std::string::npos) v.resize(cut);
  return v;
}

// One lobby becomes one table row with five cells. The record is fetched again by index on each
// frame, so nothing about the lobby is kept between frames.
void draw_lobby_row(LauncherModel *m, const LauncherTheme &t, const OrlixLauncherCNetplayCallbacks *np, int i,
                    float row_h, float line_h) {
  OrlixLauncherCNetplayLobby lobby;
  std::memset(&lobby, 0, sizeof lobby);
  // Leaves before PushID and TableNextRow, so a lobby that cannot be read adds no row and leaves
  // the ID stack balanced.
  if (!np->get_lobby || !np->get_lobby(np->user_data, i, &lobby)) return;
  // The labels "##lobby_row" and "Join" repeat in each row; the pushed index keeps their ImGui ids
  // apart.
  ImGui::PushID(i);
  ImGui::TableNextRow(0, row_h);
  ImGui::TableSetColumnIndex(0);
  const float pad_y = ImGui::GetStyle().CellPadding.y;
  // The cursor starts below the cell padding, so subtracting it gives the row's top edge. With a
  // row of 48 and a text line of 16, text_y lands 16 pixels below that edge.
  const float top = ImGui::GetCursorPosY() - pad_y;
  const float text_y = top + 0.5f * (row_h - line_h);
  // The selectable covers the whole row, and AllowItemOverlap lets the Join button drawn on top of
  // it later still take the mouse.
  if (ImGui::Selectable("##lobby_row", i == m->selected_lobby,
                        ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                            ImGuiSelectableFlags_AllowItemOverlap,
                        ImVec2(0, row_h))) {
    m->selected_lobby = i;
    // The old message is cleared before the join, so whatever np_join_selected reports stays
    // visible.
    m->netplay_status[0] = '\0';
    if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) np_join_selected(m);
  }
  // The selectable has moved the cursor down by the row height, so the text has to be placed back
  // inside the row.
  ImGui::SetCursorPosY(text_y);
  const char *tag = "";
  if (lobby.lobby_type == 1)
    tag = lobby.locked ? "  [PSX-Link] [locked]" : "  [PSX-Link]";
  else if (lobby.locked)
    tag = "  [locked]";
  char name[96];
  std::snprintf(name, sizeof name, "%s%s", lobby.name[0] ? lobby.name : tr("Unnamed lobby"), tag);
  ImGui::TextUnformatted(name);

  ImGui::TableSetColumnIndex(1);
  ImGui::SetCursorPosY(text_y);
  if (lobby.game[0])
    ui_text_colored(t.text_dim, lobby.game);
  else
    ImGui::TextUnformatted("\xE2\x80\x94");

  ImGui::TableSetColumnIndex(2);
  ImGui::SetCursorPosY(text_y);
  ImGui::Text(tr("%d / %d"), lobby.players, lobby.max_players);

  ImGui::TableSetColumnIndex(3);
  ImGui::SetCursorPosY(text_y);
  // A negative latency means no measurement and shows a dash, while 0 is a real value and prints
  // as "0 ms".
  if (lobby.latency_ms >= 0)
    ImGui::Text(tr("%d ms"), lobby.latency_ms);
  else
    ui_text_colored(t.text_dim, "\xE2\x80\x94");

  ImGui::TableSetColumnIndex(4);
  // A button 30 high in a row of 48 leaves 9 pixels above and below. Sideways, a cell 88 wide
  // shifts the 72-wide button by 8.
  ImGui::SetCursorPosY(top + 9);
  const float cell_w = ImGui::GetContentRegionAvail().x;
  if (cell_w > 72) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (cell_w - 72) / 2);
  // Held in a constant because the button may run a join between BeginDisabled and EndDisabled,
  // and both must see the same answer to stay paired.
  const bool disc_ok = launcher_model_netplay_disc_ok(m) != 0;
  if (!disc_ok) ImGui::BeginDisabled();
  if (ui_button(tr("Join"), ImVec2(72, 30))) {
    m->selected_lobby = i;
    m->netplay_status[0] = '\0';
    np_join_selected(m);
  }
  if (!disc_ok) ImGui::EndDisabled();
  ImGui::PopID();
}

}  // namespace

// A non-null result does not mean the table is complete: single entries can still be null, so
// callers test each optional function pointer before using it.
const OrlixLauncherCNetplayCallbacks *np_table(const LauncherModel *m) {
  return (m && m->netplay_enabled && m->netplay) ? m->netplay : nullptr;
}

// Callers pass finished text through "%s", so a percent sign in it is not read as a conversion.
// Translations used as the format itself must keep the same conversions in the same order.
void np_set_status(LauncherModel *m, const char *fmt, ...) {
  if (!m) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(m->netplay_status, sizeof m->netplay_status, fmt, ap);
  va_end(ap);
}

void np_connect_and_list(LauncherModel *m) {
  const OrlixLauncherCNetplayCallbacks *np = np_table(m);
  if (!np) return;
  // The name is handed over before connect is called, so the service already has it when the
  // connection starts.
  if (np->set_player_name && m->settings.player_name[0]) np->set_player_name(np->user_data, m->settings.player_name);
  const bool connected = np->is_connected && np->is_connected(np->user_data);
  // A missing is_connecting entry counts as not connecting. When it is present, an attempt under
  // way is not started a second time.
  if (!connected && np->connect && (!np->is_connecting || !np->is_connecting(np->user_data))) np->connect(np->user_data);
  if (np->request_lobby_list) np->request_lobby_list(np->user_data);
  // Stops draw_netplay from calling this again on the next frame. The list request above is made
  // even if the connection is not up yet.
  m->netplay_page_opened = 1;
  if (!connected) np_set_status(m, "%s", tr("Connecting to lobby server\xE2\x80\xA6"));
}

// Moves the service's pending error into the status line, replacing what was there. It is called
// every frame, and without an error it leaves the status alone.
void np_ingest_last_error(LauncherModel *m, const OrlixLauncherCNetplayCallbacks *np) {
  if (!m || !np || !np->last_error) return;
  const char *id = np->last_error(np->user_data);
  if (!id || !id[0]) return;
  const char *message = nullptr;
  for (const ErrorMessage &e : kErrors)
    if (std::strcmp(e.id, id) == 0) message = e.message;
  if (message)
    np_set_status(m, "%s", tr(message));
  else
    np_set_status(m, tr("Lobby error: %s"), id);
  // Clearing comes last because id points at text the service handed out and is still needed for
  // the unknown-error message. Without clearing, the same error would overwrite the status on
  // every frame.
  if (np->clear_last_error) np->clear_last_error(np->user_data);
}

// Rebuilds the address list from nothing, then picks one entry for host_ip and preferred_ip. The
// service's own list comes first, and local_address is asked only when that list gave nothing
// usable.
void np_refresh_host_ip(LauncherModel *m) {
  const OrlixLauncherCNetplayCallbacks *np = np_table(m);
  if (!np) return;
  m->host_address_count = 0;
  // Drops empty addresses and repeats, so the first label given for an address wins.
  auto add = [&](const char *address, const char *label) {
    if (!address[0]) return;
    for (int k = 0; k < m->host_address_count; ++k)
      if (std::strcmp(m->host_addresses[k].address, address) == 0) return;
    // There is no bound check here. The loop below offers at most eight addresses and the fallback
    // runs only on an empty list, so host_addresses needs room for eight.
    OrlixLauncherCNetplayHostAddress &slot = m->host_addresses[m->host_address_count++];
    put(slot.address, address);
    put(slot.label, label);
  };
  if (np->get_host_address) {
    for (int i = 0; i < 8; ++i) {
      OrlixLauncherCNetplayHostAddress a;
      std::memset(&a, 0, sizeof a);
      // The first refusal ends the list, so the service has to number its addresses without gaps.
      if (!np->get_host_address(np->user_data, i, &a)) break;
      // Terminators are forced because add compares and copies these buffers as C strings.
      a.address[sizeof a.address - 1] = '\0';
      a.label[sizeof a.label - 1] = '\0';
      add(a.address, a.label);
    }
  }
  if (m->host_address_count == 0) {
    if (!np->local_address) {
      put(m->host_ip, "Unavailable");
      return;
    }
    char local[64];
    std::memset(local, 0, sizeof local);
    if (np->local_address(np->user_data, local, sizeof local)) {
      local[sizeof local - 1] = '\0';
      add(local, "Local network");
    }
  }
  if (m->host_address_count == 0) {
    // Only the shown address changes here. preferred_ip keeps the saved choice, so it can match
    // again once the address is back.
    put(m->host_ip, "Unavailable");
    return;
  }
  // The saved choice goes before the address shown last. If neither is in the list, as when
  // host_ip holds "Unavailable", chosen stays 0 and the first address is taken.
  const char *want = m->preferred_ip[0] ? m->preferred_ip : m->host_ip;
  int chosen = 0;
  for (int k = 0; k < m->host_address_count; ++k)
    if (std::strcmp(m->host_addresses[k].address, want) == 0) {
      chosen = k;
      break;
    }
  char address[64];
  put(address, m->host_addresses[chosen].address);
  put(m->host_ip, address);
  // Writing the result back replaces a preference that no longer matches, and the next save stores
  // the replacement.
  put(m->preferred_ip, address);
}

// Reads key=value lines into the model. Unknown keys, lines without "=" and empty values are
// passed over, so those fields keep what they had. True means only that the file opened, even if
// no key was recognised.
bool np_load_network_settings(LauncherModel *m) {
  std::FILE *f = std::fopen(kNetworkSettingsPath, "r");
  if (!f) return false;
  char piece[320];
  while (std::fgets(piece, sizeof piece, f)) {
    // Cutting at both characters makes files with CR LF line ends load the same as those with LF.
    piece[std::strcspn(piece, "\n")] = '\0';
    piece[std::strcspn(piece, "\r")] = '\0';
    // Splits at the first "=", so a lobby URL that itself contains "=" is kept whole.
    char *eq = std::strchr(piece, '=');
    if (!eq) continue;
    *eq = '\0';
    const char *key = piece, *value = eq + 1;
    if (!value[0]) continue;
    if (std::strcmp(key, "lobby_url") == 0) {
      put(m->lobby_server_edit, value);
    } else if (std::strcmp(key, "preferred_ip") == 0) {
      // Both fields are filled, so the address shows at once and np_refresh_host_ip then looks for
      // it among this machine's addresses.
      put(m->host_ip, value);
      put(m->preferred_ip, value);
    } else if (std::strcmp(key, "preferred_port") == 0) {
      put(m->lobby_port, value);
    }
  }
  std::fclose(f);
  return true;
}

// Makes the next draw_netplay frame read the file, set the lobby server and refresh the addresses
// again.
void np_reset_network_settings_loaded() { g_network_settings_loaded = false; }

// Creates the folders parent first, since mkdir makes one level at a time. Its result is ignored
// because the folders normally exist already.
void np_save_network_settings(const LauncherModel *m) {
  if (!m) return;
  ::mkdir("saves", 0755);
  ::mkdir("saves/netplay", 0755);
  // The key names must match those compared in np_load_network_settings, or the value is silently
  // skipped on the next load.
  std::string text = "lobby_url=" + one_line(m->lobby_server_edit) + "\n";
  text += "preferred_ip=" + one_line(m->preferred_ip[0] ? m->preferred_ip : m->host_ip) + "\n";
  text += "preferred_port=" + one_line(m->lobby_port) + "\n";
  psx_write_file_atomic(kNetworkSettingsPath, text);
}

// Joins the lobby at selected_lobby. The record is read again because the list may have changed
// since the click, and each refusal leaves a status message, except when the service has no join
// entry.
void np_join_selected(LauncherModel *m) {
  const OrlixLauncherCNetplayCallbacks *np = np_table(m);
  if (!np) return;
  if (m->selected_lobby < 0) {
    np_set_status(m, "%s", tr("Select a lobby from the server list."));
    return;
  }
  OrlixLauncherCNetplayLobby lobby;
  std::memset(&lobby, 0, sizeof lobby);
  if (!np->get_lobby || !np->get_lobby(np->user_data, m->selected_lobby, &lobby)) {
    np_set_status(m, "%s", tr("Selected lobby is no longer available."));
    return;
  }
  lobby.id[sizeof lobby.id - 1] = '\0';
  // A locked lobby is not joined here: the old password is wiped, the password dialog is flagged
  // open and the function stops before any port is prepared.
  if (lobby.locked) {
    m->join_password[0] = '\0';
    m->join_lobby_open = 1;
    return;
  }
  if (!np->join) return;
  char bind[64] = {0};
  // The port helper returns 0 on success and fills bind, which the join call then passes on.
  if (!g_netplay_ports.prepare_guest_bind || g_netplay_ports.prepare_guest_bind(bind, sizeof bind) != 0) {
    np_set_status(m, "%s", tr("No free UDP port near 7778. Try again."));
    return;
  }
  const int r = np->join(np->user_data, lobby.id, "", bind);
  if (r == 0) {
    // LAN lobbies carry their address in the id after "lan:". For example "lan:somehost:7777"
    // leaves "somehost:7777" in lan_address, which the room page splits into host and port.
    if (std::strncmp(lobby.id, "lan:", 4) == 0) {
      m->lan_joined = 1;
      put(m->lan_address, lobby.id + 4);
    } else {
      m->lan_joined = 0;
      m->lan_address[0] = '\0';
    }
    // Gives the room page a seat count for when the service cannot tell it. A lobby reporting
    // fewer than 2 seats falls back to the configured count.
    m->room_max_players = lobby.max_players >= 2 ? lobby.max_players : configured_seats(m);
  } else if (r == -3) {
    np_set_status(m, "%s", tr("No LAN/Direct IP lobby at that address. If the host is online, join from the server list."));
  } else {
    np_set_status(m, "%s", tr("Could not join lobby."));
  }
}

// Returns quietly while the launch is not ready, so it can be called on every frame until it is.
void np_try_launch(LauncherModel *m) {
  const OrlixLauncherCNetplayCallbacks *np = np_table(m);
  if (!np || !np->launch_info) return;
  OrlixLauncherCNetplayLaunch launch;
  std::memset(&launch, 0, sizeof launch);
  if (!np->launch_info(np->user_data, &launch) || !launch.ready) return;
  const OrlixLauncherCModProvider *p = m->mod_provider;
  // The mods are committed before anything is handed over. On failure neither confirm_launch nor
  // result is touched, so the match does not start and the reason is shown.
  if (p && p->commit_netplay && !p->commit_netplay(p->user_data, launcher_model_rom_path(m))) {
    const char *e = p->error ? p->error(p->user_data) : nullptr;
    put(m->mod_status, e && e[0] ? e : "The mod operation failed.");
    np_set_status(m, tr("Cannot start: %s"), m->mod_status);
    return;
  }
  m->settings.netplay_launch = launch;
  if (np->confirm_launch) np->confirm_launch(np->user_data);
  // Set last, after the launch record is in the settings and the service has been told.
  m->result = 1;
}

void np_copyable_readonly_input(const char *id, char *text, size_t size, const LauncherTheme &t) {
  const ImVec4 frame(t.control.r * 0.65f, t.control.g * 0.65f, t.control.b * 0.65f, t.control.a);
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.text_dim));
  // Idle, hovered and active frames share one colour, 65% of the control colour, so the field does
  // not look editable. The text can still be selected and copied.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, frame);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, frame);
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, frame);
  ImGui::InputText(id, text, size, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleColor(4);
}

// Call it directly after the item. The timer follows the hovered ImGui id, so it suits items that
// have one, such as buttons, rather than plain text.
bool np_item_hovered_delayed() {
  // Dear ImGui 1.86 has no delayed-hover flag (ImGuiHoveredFlags_DelayNormal): the hovered
  // item's own timer stands in, with the later versions' normal delay.
  return ImGui::IsItemHovered() && GImGui->HoveredIdTimer >= 0.40f;
}

void draw_netplay(LauncherModel *m, const LauncherTheme &t) {
  const OrlixLauncherCNetplayCallbacks *np = np_table(m);
  if (!np) return;
  if (!g_network_settings_loaded) {
    g_network_settings_loaded = true;
    // The saved server is set before np_connect_and_list runs below, so the first connection
    // already goes to it. The address refresh follows the load because it needs the saved
    // preference.
    const bool opened = np_load_network_settings(m);
    if (opened && np->set_lobby_server && m->lobby_server_edit[0])
      np->set_lobby_server(np->user_data, m->lobby_server_edit);
    np_refresh_host_ip(m);
  }
  // Testing both flags keeps this from raising the name dialog again while it is open or still
  // required.
  if (!m->settings.player_name[0] && !m->player_name_modal_open && !m->player_name_required) {
    m->player_name_modal_open = 1;
    m->player_name_required = 1;
  }
  if (!m->netplay_page_opened) {
    np_connect_and_list(m);
    // An index from an earlier visit could point at a different lobby in the new list, so the
    // selection is dropped.
    m->selected_lobby = -1;
  }
  // Pumping comes first, so the error and launch checks below see this frame's news.
  if (np->pump) np->pump(np->user_data);
  np_ingest_last_error(m, np);
  if (np->launch_ready && np->launch_ready(np->user_data)) np_try_launch(m);

  static const char kConnecting[] = "Connecting";
  const bool connecting_text = std::strncmp(m->netplay_status, kConnecting, sizeof kConnecting - 1) == 0;
  if (np->is_connected && np->is_connected(np->user_data)) {
    // Only a leftover connecting message is removed or replaced here; other status texts, such as
    // a failed join, stay.
    if (connecting_text) m->netplay_status[0] = '\0';
  } else if ((!np->is_connecting || !np->is_connecting(np->user_data)) && m->netplay_page_opened && connecting_text) {
    np_set_status(m, "%s", tr("Could not reach lobby server."));
  }

  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("netplay_lobbies", ImVec2(0, 0), false, ui_nav_region_child_flags());
  // BeginChild has already used the transparent background, so the colour is popped before the
  // contents are drawn.
  ImGui::PopStyleColor();
  ui_text_colored(t.link, tr("LOBBIES"));
  if (m->netplay_status[0]) ui_text_colored(t.warn, m->netplay_status);
  ImGui::Spacing();
  const int n = np->lobby_count ? np->lobby_count(np->user_data) : 0;
  const float row_h = 48, line_h = ImGui::GetTextLineHeight();
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 6));
  if (ImGui::BeginTable("netplay_lobby_table", 5,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn(tr("Lobby"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn(tr("Game"), ImGuiTableColumnFlags_WidthStretch, 0.7f);
    ImGui::TableSetupColumn(tr("Players"), ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn(tr("Join"), ImGuiTableColumnFlags_WidthFixed, 88);
    ImGui::TableHeadersRow();
    if (n < 1) {
      ImGui::TableNextRow(0, row_h);
      ImGui::TableSetColumnIndex(0);
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().CellPadding.y + 0.5f * (row_h - line_h));
      ImGui::TextUnformatted(tr("No lobbies yet - host one."));
    } else {
      for (int i = 0; i < n; ++i) draw_lobby_row(m, t, np, i, row_h, line_h);
    }
    // EndTable belongs only to a BeginTable that returned true, whereas PopStyleVar and EndChild
    // must run either way.
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  ImGui::EndChild();
}
