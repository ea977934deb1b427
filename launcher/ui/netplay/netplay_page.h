#pragma once
// The netplay pages over the host's netplay service table: the lobby list page, the functions
// the footer and the small netplay dialogs share, the "Host Lobby" and "LOBBY" modals and the
// room's nested mods and settings dialogs. Everything returns at once without the model's
// netplay switch and table; this system's host supplies no table, so none of it shows.
#include <cstddef>

#include "launcher/launcher_records.h"

struct LauncherModel;
struct LauncherTheme;

// The netplay page body (page 3).
void draw_netplay(LauncherModel *model, const LauncherTheme &theme);
void np_connect_and_list(LauncherModel *model);
void np_ingest_last_error(LauncherModel *model, const OrlixLauncherCNetplayCallbacks *callbacks);
void np_refresh_host_ip(LauncherModel *model);
void np_save_network_settings(const LauncherModel *model);
void np_join_selected(LauncherModel *model);
void np_try_launch(LauncherModel *model);
void np_copyable_readonly_input(const char *id, char *text, size_t size, const LauncherTheme &theme);
// True when netplay is on and the service table is present.
const OrlixLauncherCNetplayCallbacks *np_table(const LauncherModel *model);
// The last item is hovered and has been for the normal tooltip delay.
bool np_item_hovered_delayed();
// Writes `netplay_status` (cut to its 160 bytes).
void np_set_status(LauncherModel *model, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The network settings file, relative to the working folder, read once per process on the
// first netplay page frame. Tests re-arm the one-time read.
extern const char *const kNetworkSettingsPath;
bool np_load_network_settings(LauncherModel *model);  // false when the file cannot be opened
void np_reset_network_settings_loaded();

// The automatic input delay and prediction the host's Play picks from the largest peer latency.
int np_auto_input_delay(bool rollback, bool relay, int rtt_ms);
int np_auto_input_prediction(int input_delay);

// The modals (drawn by the page frame on every frame, on any page).
void draw_netplay_host_modal(LauncherModel *model, const LauncherTheme &theme);
void draw_netplay_room_modal(LauncherModel *model, const LauncherTheme &theme);
void draw_lobby_seat_row(LauncherModel *model, const LauncherTheme &theme, const OrlixLauncherCNetplayCallbacks *callbacks,
                         int seat, OrlixLauncherCNetplayMember *members, bool *occupied, bool local_is_host,
                         float line_height);
// The room's nested "Lobby Mods" and "Lobby Settings" dialogs.
void draw_lobby_mods_dialog(LauncherModel *model, const LauncherTheme &theme, bool host);
void draw_lobby_settings_dialog(LauncherModel *model, const LauncherTheme &theme, bool host);

// The local UDP port probes netplay set-up uses (each binds and closes a socket); tests replace
// them so that no socket is opened.
struct NetplayPortOps {
  bool (*port_available)(int port);
  int (*find_free_port)(int start, int count);
  int (*prepare_guest_bind)(char *out, int size);
};
extern NetplayPortOps g_netplay_ports;
