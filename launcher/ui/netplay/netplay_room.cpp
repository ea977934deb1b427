// "LOBBY": the waiting room before a match. Connection details, the lobby's mods, the seat
// tables with drag-and-drop seat moves and kicks, the BIOS agreement, the host's start with the
// automatic input delay and prediction, seat-swap requests and the nested mods and settings
// dialogs.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/ui/ui_widgets.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/netplay/netplay_page.h"
#include "mods/provider/launcher_mod_provider.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"

namespace {

// Draws the waiting room and carries the host's Play press through to a launch.
// draw_netplay_room_modal runs per frame: it pumps the service, handles errors and a ready launch,
// then closes the popup if the room has ended. Otherwise read_room gathers seats, members and mod
// readiness into one Room, which the seat tables, the BIOS text and the buttons all read, so they
// agree within a frame. Seat moves, kicks and swap answers go straight to the service and show up
// when a later read_room sees them. host_play sends timing settings and readiness before it
// requests the start.
const char *tr(const char *s) { return launcher_i18n_text(s); }

ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

// A null source is written as an empty string, and the array reference supplies the size.
template <size_t N>
void put(char (&dst)[N], const char *src) {
  lm_copy(dst, int(N), src ? src : "");
}

// The drag source and the drop target in draw_lobby_seat_row must use the same type string, or
// ImGui does not deliver the drop. The payload itself is one int32_t seat index.
const char kSeatPayload[] = "NETPLAY_MEMBER_SLOT";
// Starts with a line break because it is appended to each of the BIOS sentences.
const char kBiosNote[] = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";

// One frame's view of the room, indexed by seat from 0. It is built new on each frame, and members
// has no initial value until read_room clears it.
struct Room {
  bool host = false;
  int seats = 2;
  OrlixLauncherCNetplayMember members[8];
  bool occupied[8] = {};
  int occupied_count = 0;
  std::string waiting;
  int waiting_count = 0;
};

// Expects a freshly made Room, since the counters and the waiting text are added to and not reset
// here.
void read_room(LauncherModel *m, const OrlixLauncherCNetplayCallbacks *np, Room *r) {
  r->host = np->is_lobby_host && np->is_lobby_host(np->user_data);
  const int mp = np->max_players ? np->max_players(np->user_data) : 0;
  // An answer of 0 or 1 counts as no answer. A larger one is remembered in the model, while the
  // seats shown stop at 8, so 12 is stored as 12 but shown as 8.
  if (mp > 1) {
    m->room_max_players = mp;
    r->seats = std::min(mp, 8);
  } else if (m->room_max_players <= 0) {
    // With neither the service nor an earlier join giving a size, the launcher's player count
    // decides, held between 2 and 8.
    r->seats = m->player_count <= 1 ? 2 : m->player_count > 8 ? 8 : m->player_count;
  } else {
    r->seats = m->room_max_players == 1 ? 2 : std::min(m->room_max_players, 8);
  }
  std::memset(r->members, 0, sizeof r->members);
  if (np->member_count && np->get_member) {
    const int n = np->member_count(np->user_data);
    for (int i = 0; i < n; ++i) {
      OrlixLauncherCNetplayMember rec;
      std::memset(&rec, 0, sizeof rec);
      if (!np->get_member(np->user_data, i, &rec)) continue;
      // The seat is used as an array index below, so anything outside 0 to 7 is dropped. If two
      // records name the same seat, the later one stays.
      if (rec.seat < 0 || rec.seat > 7) continue;
      rec.name[sizeof rec.name - 1] = '\0';
      r->members[rec.seat] = rec;
    }
  }
  // A seat counts as taken when its member has a name. All eight are worked out, not just the
  // visible ones, because the row code looks up any seat from 0 to 7.
  for (int s = 0; s < 8; ++s) r->occupied[s] = r->members[s].name[0] != '\0';
  for (int s = 0; s < r->seats; ++s) {
    if (!r->occupied[s]) continue;
    ++r->occupied_count;
    // The host is never waited for; a guest without mods_ready holds up the start.
    if (!r->members[s].is_host && !r->members[s].mods_ready) {
      if (!r->waiting.empty()) r->waiting += ", ";
      r->waiting += r->members[s].name;
      ++r->waiting_count;
    }
  }
  // Only the text is cut. waiting_count still holds the full number, and that count is what blocks
  // Play.
  if (r->waiting.size() > 159) r->waiting.resize(159);
}

// Draws seats first to last, both included. The six columns here must stay in step with column
// indexes 0 to 5 in draw_lobby_seat_row.
void seat_table(LauncherModel *m, const LauncherTheme &t, const OrlixLauncherCNetplayCallbacks *np, Room *r,
                const char *id, int first, int last) {
  if (!ImGui::BeginTable(id, 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH |
                                    ImGuiTableFlags_SizingStretchProp))
    return;
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
  ImGui::TableSetupColumn(tr("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
  ImGui::TableSetupColumn(tr("Player"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(tr("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
  ImGui::TableSetupColumn(tr("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
  ImGui::TableSetupColumn(tr("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
  ImGui::TableHeadersRow();
  for (int s = first; s <= last; ++s)
    draw_lobby_seat_row(m, t, np, s, r->members, r->occupied, r->host, ImGui::GetTextLineHeight());
  ImGui::EndTable();
}

// A LAN room shows address, port and public address for passing on to friends; any other room
// shows the lobby server instead.
void connection_block(LauncherModel *m, const LauncherTheme &t, const OrlixLauncherCNetplayCallbacks *np) {
  if (m->lan_joined) {
    char ip[64], port[16];
    // The last colon is the separator, so "somehost:7780" gives "somehost" and "7780". Without a
    // colon the whole text is the address and the port shown is 7777.
    const char *colon = std::strrchr(m->lan_address, ':');
    if (colon) {
      std::snprintf(ip, sizeof ip, "%.*s", int(colon - m->lan_address), m->lan_address);
      put(port, colon + 1);
    } else {
      put(ip, m->lan_address);
      put(port, "7777");
    }
    if (!m->public_ip_queried) {
      // Set before the query, so a failed lookup shows "Unavailable" and is not repeated on each
      // frame.
      m->public_ip_queried = 1;
      char out[64];
      std::memset(out, 0, sizeof out);
      // The comma expression terminates the buffer before its first character is tested, so an
      // empty answer also counts as unavailable.
      if (np->public_address && np->public_address(np->user_data, out, sizeof out) && (out[sizeof out - 1] = '\0', out[0]))
        put(m->public_ip, out);
      else
        put(m->public_ip, "Unavailable");
    }
    if (ImGui::BeginTable("##lobby_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
      ImGui::TableSetupColumn(tr("ip"), ImGuiTableColumnFlags_WidthFixed, 360);
      ImGui::TableSetupColumn(tr("port"), ImGuiTableColumnFlags_WidthFixed, 120);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ui_text_colored(t.text_dim, tr("LAN IP Address"));
      ImGui::TableSetColumnIndex(1);
      ui_text_colored(t.text_dim, tr("Port"));
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::SetNextItemWidth(-1);
      np_copyable_readonly_input("##lobby_ip", ip, sizeof ip, t);
      ImGui::TableSetColumnIndex(1);
      ImGui::SetNextItemWidth(-1);
      np_copyable_readonly_input("##lobby_port", port, sizeof port, t);
      ImGui::EndTable();
    }
    ImGui::Spacing();
    ui_text_colored(t.text_dim, tr("Public IP Address"));
    if (ImGui::BeginTable("##lobby_public_ip", 2, ImGuiTableFlags_SizingFixedFit)) {
      ImGui::TableSetupColumn(tr("ip"), ImGuiTableColumnFlags_WidthFixed, 440);
      ImGui::TableSetupColumn(tr("help"), ImGuiTableColumnFlags_WidthFixed, 36);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::SetNextItemWidth(-1);
      np_copyable_readonly_input("##lobby_public_ip", m->public_ip, sizeof m->public_ip, t);
      ImGui::TableSetColumnIndex(1);
      const float h = ImGui::GetFrameHeight();
      // The click result is ignored; the button is there to carry the tooltip, and having an id
      // lets the hover delay work.
      ImGui::Button("?", ImVec2(h, h));
      if (np_item_hovered_delayed()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(360);
        ImGui::TextUnformatted(tr(
            "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the "
            "Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join "
            "Direct with your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP "
            "Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while "
            "they connect."));
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
      }
      ImGui::EndTable();
    }
  } else {
    ui_text_colored(t.text_dim, tr("Lobby Server"));
    const char *server = np->get_lobby_server ? np->get_lobby_server(np->user_data) : nullptr;
    char shown[256];
    // The service's own answer comes first, then the address from the settings, then a plain
    // placeholder. The copy gives the input widget a writable buffer.
    put(shown, server && server[0] ? server : m->lobby_server_edit[0] ? m->lobby_server_edit : "lobby server");
    ImGui::SetNextItemWidth(480);
    np_copyable_readonly_input("##lobby_server", shown, sizeof shown, t);
  }
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
}

// The caller must have checked mod_provider, which is used here without a test.
void mods_line(const LauncherModel *m, const LauncherTheme &t) {
  const OrlixLauncherCModProvider *p = m->mod_provider;
  int count = 0;
  char first[128] = {0};
  if (p->feature_count) {
    const int n = p->feature_count(p->user_data);
    for (int i = 0; i < n; ++i) {
      OrlixLauncherCModFeature f;
      std::memset(&f, 0, sizeof f);
      if (!p->feature_get || !p->feature_get(p->user_data, i, &f) || !f.enabled) continue;
      // Only the first enabled mod's name is kept while the count goes on. Three enabled mods
      // print the first name followed by "+2 more".
      if (count++ == 0) put(first, f.name);
    }
  }
  char line[192];
  if (count == 0) {
    ui_text_colored(t.text_dim, tr("Mods: vanilla match."));
  } else {
    if (count == 1)
      std::snprintf(line, sizeof line, tr("Mods: %s"), first);
    else
      std::snprintf(line, sizeof line, tr("Mods: %s +%d more"), first, count - 1);
    ui_text_colored(t.link, line);
  }
  ImGui::Spacing();
}

// Works out which BIOS the session will use from the seated members. A host on OpenBIOS settles
// it; otherwise every seated player needs a known retail dump, and one without it turns the text
// into the OpenBIOS warning.
void bios_line(const LauncherTheme &t, const Room &r) {
  bool any_host = false, host_openbios = false, all_retail = true;
  for (int s = 0; s < r.seats; ++s) {
    if (!r.occupied[s]) continue;
    const OrlixLauncherCNetplayMember &mb = r.members[s];
    // A member whose BIOS is not known yet is treated as using OpenBIOS and as having no retail
    // dump, so the agreement text cannot appear too early.
    const bool openbios = !mb.bios_known || mb.uses_openbios;
    if (!(mb.bios_known && mb.has_retail_dump)) all_retail = false;
    if (mb.is_host) {
      any_host = true;
      host_openbios = openbios;
    }
  }
  // Until the host's own record has arrived there is no choice to report, so only the spacing is
  // drawn.
  if (any_host) {
    ImGui::Spacing();
    std::string text;
    if (host_openbios) {
      text = std::string(tr("Host has selected OpenBIOS for this session.")) + tr(kBiosNote);
      ui_text_colored_wrapped(t.ok, text.c_str());
    } else if (all_retail) {
      text = std::string(tr("All users agree on proprietary BIOS SCPH1001.bin for this session.")) + tr(kBiosNote);
      ui_text_colored_wrapped(t.ok, text.c_str());
    } else {
      text = std::string(tr("1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.")) + tr(kBiosNote);
      ui_text_colored_wrapped(t.warn, text.c_str());
    }
  }
  ImGui::Spacing();
}

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The order matters: rollback, delay, prediction and readiness are sent before request_start, so
// the service has them when it decides on the start.
void host_play(LauncherModel *m, const OrlixLauncherCNetplayCallbacks *np) {
  if (np->set_rollback_enabled) np->set_rollback_enabled(np->user_data, m->rollback_enabled != 0);
  // The slowest other player sets the pace. The local record is skipped, and starting from 0 keeps
  // negative, unmeasured pings from counting.
  int rtt = 0;
  if (np->member_count && np->get_member) {
    const int n = np->member_count(np->user_data);
    for (int i = 0; i < n; ++i) {
      OrlixLauncherCNetplayMember rec;
      std::memset(&rec, 0, sizeof rec);
      if (!np->get_member(np->user_data, i, &rec) || rec.self) continue;
      rtt = std::max(rtt, rec.ping_ms);
    }
  }
  if (!m->manual_input_delay && np->set_input_delay) {
    // The service's word on forced relaying goes before the model's own flag, which is used only
    // if the table has no such entry.
    const bool relay = np->forced_turn ? np->forced_turn(np->user_data) != 0 : m->forced_turn != 0;
    m->input_delay = np_auto_input_delay(m->rollback_enabled != 0, relay, rtt);
    np->set_input_delay(np->user_data, m->input_delay);
  }
  if (m->rollback_enabled && !m->manual_input_prediction && np->set_input_prediction) {
    // Derived from input_delay, so it has to follow the delay step. A manual delay feeds into it
    // too: a delay of 5 gives a prediction of 9.
    m->input_prediction = np_auto_input_prediction(m->input_delay);
    np->set_input_prediction(np->user_data, m->input_prediction);
  }
  // The host reports ready only with no missing mods. Without a counter to ask, it counts as
  // ready.
  if (np->set_ready)
    np->set_ready(np->user_data, np->missing_mod_count ? np->missing_mod_count(np->user_data) == 0 : true);
  if (!np->request_start || np->request_start(np->user_data, &m->settings) != 0) {
    np_set_status(m, "%s", tr("Could not start lobby (need at least two players, or server rejected start)."));
    return;
  }
  m->netplay_status[0] = '\0';
  // The start may be ready at once. If not, draw_netplay_room_modal checks again on each later
  // frame and launches from there.
  if (np->launch_ready && np->launch_ready(np->user_data))
    np_try_launch(m);
  else
    np_set_status(m, "%s", tr("Starting match\xE2\x80\xA6"));
}

void button_row(LauncherModel *m, const LauncherTheme &t, const OrlixLauncherCNetplayCallbacks *np, const Room &r) {
  // The row's origin. The later buttons are placed from it with fixed offsets, not by ImGui's own
  // flow.
  const ImVec2 at = ImGui::GetCursorPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  const bool leave = ui_button(tr("Leave Lobby"), ImVec2(130, 36));
  ImGui::PopStyleColor(4);
  if (leave) {
    // Local room state is dropped before the service is told, so neither nested dialog nor the old
    // seat count carries over into the next room.
    m->lan_joined = 0;
    m->lobby_settings_open = 0;
    m->lobby_mods_open = 0;
    m->room_max_players = 0;
    if (np->leave_lobby) np->leave_lobby(np->user_data);
    ImGui::CloseCurrentPopup();
  }
  if (r.host) {
    ImGui::SetCursorPos(ImVec2(at.x + 140, at.y));
    if (ui_button(tr("Settings"), ImVec2(110, 36))) {
      if (np->settings_refresh_34) np->settings_refresh_34(np->user_data);
      if (np->get_input_delay) m->input_delay = np->get_input_delay(np->user_data);
      // The service's values are brought into the dialog's ranges, 2 to 20 for delay and 2 to 16
      // for prediction, so a reported 0 opens as 2.
      m->input_delay = clampi(m->input_delay, 2, 20);
      if (np->get_input_prediction) m->input_prediction = np->get_input_prediction(np->user_data);
      m->input_prediction = clampi(m->input_prediction, 2, 16);
      if (np->rollback_enabled) m->rollback_enabled = np->rollback_enabled(np->user_data) != 0;
      // A LAN room always starts the dialog with forced relaying off, whatever the service
      // reports.
      if (m->lan_joined)
        m->forced_turn = 0;
      else if (np->forced_turn)
        m->forced_turn = np->forced_turn(np->user_data) != 0;
      m->lobby_settings_open = 1;
    }
  }
  if (m->mod_provider) {
    // Offsets leave gaps of 10: Leave is 130 wide, so the next button starts at 140, and Settings
    // adds 110, which puts the host's Mods at 260. Guests have no Settings, so theirs takes 140.
    ImGui::SetCursorPos(ImVec2(at.x + (r.host ? 260 : 140), at.y));
    if (ui_button(tr(r.host ? "Mods" : "View Mods"), ImVec2(110, 36))) m->lobby_mods_open = 1;
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr(r.host ? "Pick the mods everyone in this lobby will run"
                                        : "See the mods the host has enabled for this lobby"));
  }
  if (r.host) {
    // Right-aligned: the button is 150 wide, so it ends at the edge of the content area.
    ImGui::SetCursorPos(ImVec2(at.x + w - 150, at.y));
    const LauncherColor &ok = t.ok;
    ImGui::PushStyleColor(ImGuiCol_Button, col(ok));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(std::min(ok.r * 1.15f, 1.0f), std::min(ok.g * 1.15f, 1.0f),
                                                         std::min(ok.b * 1.15f, 1.0f), 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(ok.r * 0.85f, ok.g * 0.85f, ok.b * 0.85f, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    // Needs at least two seated players and no guest still short of the lobby's mods. The tooltip
    // below explains whichever condition fails, a missing player first.
    const bool can_play = r.occupied_count > 1 && r.waiting_count == 0;
    if (!can_play) ImGui::BeginDisabled();
    const bool play = ui_button(tr("\xE2\x96\xB6 Play"), ImVec2(150, 36));
    if (!can_play) ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    // Disabled items normally report no hover, and this flag is what lets the reason appear on the
    // greyed-out button.
    if (!can_play && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr(r.occupied_count <= 1 ? "Waiting for another player to join"
                                                       : "Waiting for every player to install this lobby's mods"));
    if (play) host_play(m, np);
  }
  // Moves below the row, 36 high, and submits an empty item so that the following content starts
  // there whichever buttons were drawn.
  ImGui::SetCursorPos(ImVec2(at.x, at.y + 36));
  ImGui::Dummy(ImVec2(w, 0));
}

// The caller checks lobby_mod_count before calling, so it is used here without a test.
void mods_readiness(const LauncherModel *m, const LauncherTheme &t, const OrlixLauncherCNetplayCallbacks *np,
                    const Room &r) {
  ImGui::Spacing();
  if (np->lobby_mod_count(np->user_data) < 1) {
    ui_text_colored(t.text_dim, tr("No mods required \xE2\x80\x94 vanilla match."));
    return;
  }
  (void)m;
  if (r.waiting_count > 0) {
    char text[512];
    std::snprintf(text, sizeof text,
                  tr("Waiting on: %s \xE2\x80\x94 this lobby's mods are not confirmed installed there yet. They can open "
                  "'View Mods' to download them from the host. The match cannot start until then."),
                  r.waiting.empty() ? tr("another player") : r.waiting.c_str());
    ui_text_colored_wrapped(t.warn, text);
  } else {
    ui_text_colored_wrapped(t.ok, tr("All players have this lobby's mods installed and are ready."));
  }
  ui_text_colored_wrapped(t.text_dim, tr("Mods are code that runs on your machine. Only download them from a host you trust."));
}

// Shows the two sides of a seat swap: another player's request as a popup to answer, and the
// progress of one's own request as a line of text.
void swap_lines(const LauncherTheme &t, const OrlixLauncherCNetplayCallbacks *np) {
  if (np->incoming_seat_swap) {
    char name[64];
    std::memset(name, 0, sizeof name);
    int from = -1;
    if (np->incoming_seat_swap(np->user_data, name, sizeof name, &from)) {
      name[sizeof name - 1] = '\0';
      // The request is polled on each frame, so the popup is opened only when it is not open
      // already.
      if (!ImGui::IsPopupOpen("Swap seats?")) ImGui::OpenPopup("Swap seats?");
      if (ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::Text(tr("%s wants to swap seats with you."), name[0] ? name : tr("Another player"));
        // from is a zero-based seat, shown one higher, so seat 2 reads as P3. If the service
        // leaves it at -1 the line is left out.
        if (from >= 0) {
          char where[64];
          std::snprintf(where, sizeof where, tr("They are in P%d; you would move there."), from + 1);
          ui_text_colored(t.text_dim, where);
        }
        ImGui::Spacing();
        if (ui_button(tr("Swap"), ImVec2(120, 0))) {
          if (np->answer_seat_swap) np->answer_seat_swap(np->user_data, true);
          ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (ui_button(tr("Keep my seat"), ImVec2(140, 0))) {
          if (np->answer_seat_swap) np->answer_seat_swap(np->user_data, false);
          ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
      }
    }
  }
  // 1 means still waiting and -1 means refused, which stays on screen until OK is pressed. 2 is
  // cleared without a message, and 0 shows nothing.
  const int status = np->seat_swap_status ? np->seat_swap_status(np->user_data) : 0;
  if (status == 1) {
    ui_text_colored(t.text_dim, tr("Waiting for the other player to accept the seat swap\xE2\x80\xA6"));
  } else if (status == -1) {
    ui_text_colored(t.warn, tr("That player kept their seat."));
    ImGui::SameLine();
    if (ImGui::SmallButton(tr("OK##swapres")) && np->clear_seat_swap_status) np->clear_seat_swap_status(np->user_data);
  } else if (status == 2) {
    if (np->clear_seat_swap_status) np->clear_seat_swap_status(np->user_data);
  }
}

}  // namespace

// Picks the delay from the largest ping in milliseconds. Rollback over a relay treats pings below
// 80 as 80 and adds 40, so 60 becomes 120 and gives 7, while 130 becomes 170 and gives 8. Direct
// rollback uses its own steps, where 100 gives 6.
int np_auto_input_delay(bool rollback, bool relay, int rtt) {
  if (rollback && relay) {
    const int e = std::max(rtt, 80) + 40;
    return e < 160 ? 7 : e < 200 ? 8 : e < 260 ? 9 : 10;
  }
  if (rollback) return rtt < 50 ? 3 : rtt < 80 ? 4 : rtt < 120 ? 6 : rtt < 160 ? 7 : rtt < 200 ? 8 : rtt < 260 ? 9 : 10;
  // No measurement gives 4; the formula below would give 3.
  if (rtt == 0) return 4;
  // Rounds up to whole steps of 33 ms and adds 3: a ping of 100 gives 4 + 3 = 7. From 529 ms on
  // the result stays at 20.
  return std::min((rtt + 32) / 33 + 3, 20);
}

// Four more than the delay, with the delay taken as at least 2 and the result at most 16. So 0
// gives 6, 7 gives 11, and 12 or more gives 16.
int np_auto_input_prediction(int input_delay) { return std::min(std::max(input_delay, 2) + 4, 16); }

void draw_netplay_room_modal(LauncherModel *m, const LauncherTheme &t) {
  const OrlixLauncherCNetplayCallbacks *np = np_table(m);
  if (!np) return;
  // Runs here as well as on the lobby page because this modal is drawn on any page, and the room
  // must keep getting news there.
  if (np->pump) np->pump(np->user_data);
  np_ingest_last_error(m, np);
  if (np->launch_ready && np->launch_ready(np->user_data)) np_try_launch(m);
  // A table without in_lobby relies on lan_joined, which a successful LAN join sets and Leave
  // Lobby clears.
  const bool in_room = np->in_lobby ? np->in_lobby(np->user_data) != 0 : m->lan_joined != 0;
  if (!in_room) {
    m->lan_joined = 0;
    m->lobby_settings_open = 0;
    m->lobby_mods_open = 0;
    // The room ended on the service's side: its popup, if open, goes with it.
    if (ImGui::IsPopupOpen("LOBBY") && ImGui::BeginPopupModal("LOBBY", nullptr, 0)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    return;
  }
  // Being in a room is what opens the popup, so a join made anywhere brings it up on the next pass
  // through here.
  if (!ImGui::IsPopupOpen("LOBBY")) ImGui::OpenPopup("LOBBY");
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  // Width is fixed at 640. Height 0 leaves it to the auto-resize flag, so the window grows with
  // its seats and messages, and the pivot above keeps it centred.
  ImGui::SetNextWindowSize(ImVec2(640, 0), ImGuiCond_Always);
  if (!ImGui::BeginPopupModal("LOBBY", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) return;

  connection_block(m, t, np);
  if (m->mod_provider) mods_line(m, t);
  if (m->netplay_status[0]) {
    ui_text_colored_wrapped(t.warn, m->netplay_status);
    ImGui::Spacing();
  }
  Room r;
  // Filled once, before the first use of r. The parts drawn below share it, so a change during
  // drawing shows on the next frame.
  read_room(m, np, &r);
  // The linked layout shows seats 0 to 3 in two tables, so it needs at least four seats as well as
  // a lobby of type 1 or a service that offers lobby types.
  const bool linked = r.seats > 3 && ((np->lobby_type && np->lobby_type(np->user_data) == 1) ||
                                      (np->lobby_types_offered && np->lobby_types_offered(np->user_data)));
  if (linked) {
    ui_text_colored(t.accent, tr("PSX-Link lobby"));
    ImGui::SameLine();
    ui_text_colored(t.text_dim, tr(" \xE2\x80\x94 two linked consoles, 2 players each"));
    ui_text_colored(t.text_dim, tr("Console A \xE2\x80\x94 Players 1 & 2"));
    seat_table(m, t, np, &r, "lobby_players_a", 0, 1);
    ImGui::Spacing();
    ui_text_colored(t.text_dim, tr("Console B \xE2\x80\x94 Players 3 & 4"));
    seat_table(m, t, np, &r, "lobby_players_b", 2, 3);
    if (!r.occupied[2] && !r.occupied[3])
      ui_text_colored(t.text_dim, tr("Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race."));
  } else {
    seat_table(m, t, np, &r, "lobby_players", 0, r.seats - 1);
  }
  bios_line(t, r);
  button_row(m, t, np, r);
  if (m->mod_provider && np->lobby_mod_count) mods_readiness(m, t, np, r);
  swap_lines(t, np);
  // Both nested dialogs are drawn before EndPopup, so ImGui treats them as children of this popup
  // and opening one does not close the room.
  draw_lobby_mods_dialog(m, t, r.host);
  draw_lobby_settings_dialog(m, t, r.host);
  ImGui::EndPopup();
}

// Draws one seat in layers: a selectable over the whole row as drop target, then the grip as drag
// source, then the texts and the kick cell. Must be called inside the six-column table that
// seat_table opens.
void draw_lobby_seat_row(LauncherModel *m, const LauncherTheme &t, const OrlixLauncherCNetplayCallbacks *np, int seat,
                         OrlixLauncherCNetplayMember *members, bool *occupied, bool local_is_host, float line_h) {
  const float row_h = 42;
  const OrlixLauncherCNetplayMember &mb = members[seat];
  const bool occ = occupied[seat];
  ImGui::PushID(seat);
  ImGui::TableNextRow(0, row_h);
  ImGui::TableSetColumnIndex(0);
  const ImVec2 c = ImGui::GetCursorPos();
  const float top = c.y - ImGui::GetStyle().CellPadding.y;
  // AllowItemOverlap lets the grip and the kick button, drawn over this item, receive the mouse.
  // It has to be the last item when BeginDragDropTarget is called.
  ImGui::Selectable("##member_row_drop", false,
                    ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, row_h));
  if (ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload *pl = ImGui::AcceptDragDropPayload(kSeatPayload)) {
      int s = -1;
      // A payload of any other size leaves s at -1, which the range check below rejects before s
      // is used as an index.
      if (pl->DataSize == int(sizeof(int32_t))) std::memcpy(&s, pl->Data, sizeof(int32_t));
      const int d = seat;
      if (s >= 0 && s < 8 && s != d) {
        // The host moves other players directly. Players dragging their own seat, the host
        // included, ask for a swap if the target is taken and move at once if it is empty.
        // Dropping a seat on itself does nothing.
        if (local_is_host && np->move_member && !members[s].self) {
          np->move_member(np->user_data, s, d);
        } else if (members[s].self) {
          if (occupied[d]) {
            // Both requests return 0 when accepted; any other value puts a message in the status
            // line.
            if (np->request_seat_swap && np->request_seat_swap(np->user_data, d) != 0)
              np_set_status(m, tr("Could not ask %s to swap seats."), members[d].name);
          } else if (!np->move_self || np->move_self(np->user_data, d) != 0) {
            np_set_status(m, tr("Could not move to P%d (seat refused by the host)."), d + 1);
          }
        }
      }
    }
    ImGui::EndDragDropTarget();
  }

  // Grip handle: dragging a seat moves its player.
  ImGui::SetCursorPos(c);
  ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, row_h));
  // The host may drag any seated player if move_member exists. Others may drag only their own
  // seat, and only if the service offers a way to move or swap.
  const bool draggable =
      occ && (mb.self ? ((local_is_host && np->move_member) || np->move_self || np->request_seat_swap)
                      : (local_is_host && np->move_member != nullptr));
  {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const ImVec2 mid((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
    const LauncherColor &gc = draggable ? t.text_dim : t.border;
    const ImU32 k = ImGui::GetColorU32(col(gc));
    // Three short lines, 4 pixels apart around the centre, drawn in the border colour when the
    // seat cannot be dragged.
    for (int dy = -4; dy <= 4; dy += 4)
      ImGui::GetWindowDrawList()->AddLine(ImVec2(mid.x - 7, mid.y + float(dy)), ImVec2(mid.x + 7, mid.y + float(dy)), k,
                                          1.5f);
  }
  if (draggable) {
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
      // Copied to a fixed-width integer so that the size matches the receiver's check. ImGui keeps
      // its own copy of the payload, so a local variable is enough.
      const int32_t s = seat;
      ImGui::SetDragDropPayload(kSeatPayload, &s, sizeof s);
      ImGui::Text(tr("P%d"), seat + 1);
      ImGui::SameLine(0, 28);
      ImGui::TextUnformatted(mb.name);
      ImGui::SameLine(0, 28);
      ui_text_colored(t.ok, tr(mb.is_host ? "Host" : "Connected"));
      ImGui::EndDragDropSource();
    }
  }

  const float text_y = top + 0.5f * (row_h - line_h);
  ImGui::TableSetColumnIndex(1);
  ImGui::SetCursorPosY(text_y);
  ImGui::Text(tr("P%d"), seat + 1);
  ImGui::TableSetColumnIndex(2);
  ImGui::SetCursorPosY(text_y);
  if (occ)
    ImGui::TextUnformatted(mb.name);
  else
    ui_text_colored(t.text_dim, tr("Open slot"));
  ImGui::TableSetColumnIndex(3);
  ImGui::SetCursorPosY(text_y);
  if (occ) {
    ui_text_colored(t.ok, tr(mb.is_host ? "Host" : "Connected"));
    // The hover test refers to the status text just drawn, so no other item may come between them.
    if (mb.bios_known && ImGui::IsItemHovered())
      ImGui::SetTooltip(tr("BIOS: %s%s"), mb.uses_openbios ? "OpenBIOS" : "SCPH-1001",
                        mb.has_retail_dump ? "" : tr(" (no SCPH dump)"));
  } else {
    ui_text_colored(t.text_dim, tr("Waiting"));
  }
  ImGui::TableSetColumnIndex(4);
  ImGui::SetCursorPosY(text_y);
  // One's own row shows a dash, as does a negative ping, which means not measured.
  if (occ && !mb.self && mb.ping_ms >= 0)
    ImGui::Text(tr("%d ms"), mb.ping_ms);
  else
    ui_text_colored(t.text_dim, "\xE2\x80\x94");

  ImGui::TableSetColumnIndex(5);
  // A cell 34 high in a row of 42 leaves 4 pixels above and below. Sideways, a width of 56 shifts
  // it by 11.
  ImGui::SetCursorPosY(top + 4);
  const float cell_w = ImGui::GetContentRegionAvail().x;
  if (cell_w > 34) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (cell_w - 34) / 2);
  // The boot glyph lies beyond the Basic Multilingual Plane, which Dear ImGui 1.86's 16-bit
  // characters cannot hold: a multiplication sign stands in there.
  const char *kBoot = ui_backend_wide_glyphs() ? "\xF0\x9F\xA5\xBE" : "\xC3\x97";
  // The host's own seat can never be kicked, and empty seats and guests' views get the inactive
  // cell below.
  const bool can_kick = local_is_host && occ && !mb.is_host && np->kick_member;
  if (can_kick) {
    // The button has no visible label; the glyph is measured and painted over its centre
    // afterwards. The row keeps working from the members already read, so a kick shows on a later
    // frame.
    if (ui_button("##kick", ImVec2(34, 34))) np->kick_member(np->user_data, seat);
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    const ImVec2 gs = ImGui::CalcTextSize(kBoot);
    ImGui::GetWindowDrawList()->AddText(ImVec2((a.x + b.x - gs.x) * 0.5f, (a.y + b.y - gs.y) * 0.5f),
                                        ImGui::GetColorU32(ImGuiCol_Text), kBoot);
    if (hovered) ImGui::SetTooltip("%s", tr("Kick player"));
  } else {
    // An empty item of the same size keeps the column aligned, and the outline and greyed glyph
    // are painted over it.
    ImGui::Dummy(ImVec2(34, 34));
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding, 0, 1.0f);
    const ImVec2 gs = ImGui::CalcTextSize(kBoot);
    dl->AddText(ImVec2((a.x + b.x - gs.x) * 0.5f, (a.y + b.y - gs.y) * 0.5f), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                kBoot);
    // The reasons are tested in order, so a guest is told that only the host can kick even when
    // pointing at an open slot.
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr(!local_is_host ? "Only the host can kick"
                              : !occ         ? "Open slot"
                              : mb.is_host   ? "Cannot kick the host"
                                             : "Kick unavailable"));
  }
  ImGui::PopID();
}
