// The model's netplay state: the lobby form's defaults, the values the host's netplay service
// seeds it with, and opening the netplay page for a join request the host started with. Nothing
// here talks to a network; it only asks the service table, which is absent unless the host
// supplies one.
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"

static int players_to_seats(int players) { return players <= 1 ? 2 : players > 8 ? 8 : players; }

void lm_netplay_init_form(LauncherModel *m, const OrlixLauncherCConfig *c) {
  OrlixLauncherCSettings &s = m->settings;
  const OrlixLauncherCNetplayCallbacks *np = c ? c->netplay : nullptr;
  std::memset(&s.netplay_launch, 0, sizeof s.netplay_launch);
  if (!s.player_name[0] && np && np->get_player_name) {
    const char *name = np->get_player_name(np->user_data);
    lm_copy(s.player_name, sizeof s.player_name, name ? name : "");
  }
  lm_copy(m->player_name_edit, sizeof m->player_name_edit, s.player_name);
  if (np && np->get_lobby_server) {
    const char *server = np->get_lobby_server(np->user_data);
    lm_copy(m->lobby_server_edit, sizeof m->lobby_server_edit, server ? server : "");
  }
  if (s.player_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", s.player_name);
  lm_copy(m->lobby_port, sizeof m->lobby_port, "7777");
  lm_copy(m->host_ip, sizeof m->host_ip, "Detecting...");
  lm_copy(m->join_host, sizeof m->join_host, "127.0.0.1");
  lm_copy(m->join_port, sizeof m->join_port, "7777");
  m->selected_lobby = -1;
  m->input_delay = 2;
  m->manual_input_delay = 0;
  m->input_prediction = 6;
  m->manual_input_prediction = 0;
  m->public_ip_queried = 0;
  m->forced_turn = 0;
  m->rollback_enabled = 1;
  m->host_max_players = players_to_seats(m->player_count);
  m->room_max_players = 0;
  if (np) {
    if (np->rollback_enabled) m->rollback_enabled = np->rollback_enabled(np->user_data) != 0;
    if (np->get_input_delay) {
      const int d = np->get_input_delay(np->user_data);
      m->input_delay = d > 2 ? d : 2;
    }
  }
}

void lm_netplay_auto_open(LauncherModel *m, const OrlixLauncherCConfig *c) {
  if (!c || !c->netplay_join_request || !m->netplay_enabled || !m->netplay) return;
  const OrlixLauncherCNetplayCallbacks *np = m->netplay;
  // The host accepted an invite before starting the launcher: the service reports the lobby it
  // joined, and the page opens on it.
  if (!np->in_lobby || !np->in_lobby(np->user_data)) return;
  m->page = 3;
  m->netplay_page_opened = 1;
  lm_copy(m->netplay_invite, sizeof m->netplay_invite, c->netplay_join_text ? c->netplay_join_text : "");
}
