#pragma once
// The four small netplay dialogs the page frame draws: the player name, the lobby server, the
// password of a listed lobby and joining by address. They act only through the host's netplay
// table; without one (this system) they show but their join buttons do nothing.
struct LauncherModel;
struct LauncherTheme;

void draw_player_name_modal(LauncherModel *m, const LauncherTheme &theme);
void draw_network_settings_modal(LauncherModel *m, const LauncherTheme &theme);
void draw_join_lobby_modal(LauncherModel *m, const LauncherTheme &theme);
void draw_join_direct_modal(LauncherModel *m, const LauncherTheme &theme);

// A port typed for "Join Direct": decimal digits only, 1..65535.
bool lobby_port_text_ok(const char *port);
// Renames the player: the name (cut to 63 characters) and, when the lobby name is empty or
// still the old default "<old>'s Lobby", the lobby name follow.
void lobby_apply_player_name(LauncherModel *m, const char *name);
// The room size a joined lobby gets: its own when above 1, else the configured player count
// limited to 2..8.
int lobby_room_size(const LauncherModel *m, int lobby_max_players);
