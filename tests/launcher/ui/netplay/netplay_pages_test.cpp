// The netplay pages over a fake netplay table (this system's host passes none): listing and
// joining lobbies, the service's errors, this machine's addresses, the network settings file,
// hosting a lobby, the waiting room's seats, start and settings, and the launch hand-over. No
// socket is opened: the port probes are fakes too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/ui/netplay/netplay_page.h"
#include "tests/launcher/launcher_test_support.h"
#include "tests/launcher/ui/mods/mods_fixture.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the netplay service. Each slot of the table is a captureless lambda that finds its
// object through the user pointer, either answering from the plain fields or appending a line to
// `calls`. Tests therefore steer the pages by setting fields and check them by comparing strings
// in order. Slots not filled by the constructor stay null, and a test that needs one assigns it
// itself.
struct FakeNet {
  OrlixLauncherCNetplayCallbacks table{};
  std::vector<OrlixLauncherCNetplayLobby> lobbies;
  std::vector<OrlixLauncherCNetplayHostAddress> addresses;
  std::vector<OrlixLauncherCNetplayMember> members;
  std::vector<std::string> calls;
  // The table hands out pointers into `error_id` and `server`, so changing either string ends the
  // life of a pointer read earlier.
  std::string error_id, local = "192.168.1.20", server;
  // Zero means success for the three result fields; a test sets a negative code to make the
  // matching request fail.
  int join_result = 0, host_result = 0, start_result = 0, connected = 1, in_lobby = 0, host = 0;
  int launch_ready = 0, max_players = 0, address_asks = 0;
  OrlixLauncherCNetplayLaunch launch{};

  static FakeNet &of(void *u) { return *static_cast<FakeNet *>(u); }
  // The table keeps `this` as its user pointer, so a FakeNet must stay where it was built: a
  // copy's table would still act on the first object.
  FakeNet() {
    table.user_data = this;
    table.get_lobby_server = [](void *u) { return of(u).server.c_str(); };
    table.set_lobby_server = [](void *u, const char *a) { of(u).calls.push_back(std::string("server ") + a); };
    table.connect = [](void *u) { of(u).calls.push_back("connect"); };
    table.is_connected = [](void *u) { return of(u).connected; };
    table.set_player_name = [](void *u, const char *n) { of(u).calls.push_back(std::string("name ") + n); };
    table.request_lobby_list = [](void *u) { of(u).calls.push_back("list"); };
    table.lobby_count = [](void *u) { return int(of(u).lobbies.size()); };
    // The index is tested for being negative before it is cast to size_t, and a bad index returns
    // 0 with `out` untouched.
    table.get_lobby = [](void *u, int i, OrlixLauncherCNetplayLobby *out) {
      auto &f = of(u);
      if (i < 0 || size_t(i) >= f.lobbies.size()) return 0;
      *out = f.lobbies[size_t(i)];
      return 1;
    };
    table.local_address = [](void *u, char *out, int size) {
      std::snprintf(out, size_t(size), "%s", of(u).local.c_str());
      return of(u).local.empty() ? 0 : 1;
    };
    // Writes one line in the form "host NAME ENDPOINT 'PASSWORD' lan|online MAX" before returning
    // the result, so refused attempts are recorded too. Unlike join, success leaves `in_lobby`
    // alone, so a hosting test does not enter the room.
    table.host_lobby = [](void *u, const char *name, const char *endpoint, const char *pw, const OrlixLauncherCSettings *,
                          bool lan, int max) {
      of(u).calls.push_back(std::string("host ") + name + " " + endpoint + " '" + pw + "' " + (lan ? "lan" : "online") +
                            " " + std::to_string(max));
      return of(u).host_result;
    };
    // Only a zero result marks the service as being in a lobby; the attempt itself is recorded
    // either way, with the address the guest would bind.
    table.join = [](void *u, const char *id, const char *pw, const char *bind) {
      of(u).calls.push_back(std::string("join ") + id + " '" + pw + "' " + bind);
      if (of(u).join_result == 0) of(u).in_lobby = 1;
      return of(u).join_result;
    };
    // Leaving is recorded but `in_lobby` keeps its value, so a test can tell what the page clears
    // by itself from what follows once the service reports no lobby.
    table.leave_lobby = [](void *u) { of(u).calls.push_back("leave"); };
    table.in_lobby = [](void *u) { return of(u).in_lobby; };
    table.is_lobby_host = [](void *u) { return of(u).host; };
    table.member_count = [](void *u) { return int(of(u).members.size()); };
    table.get_member = [](void *u, int i, OrlixLauncherCNetplayMember *out) {
      auto &f = of(u);
      if (i < 0 || size_t(i) >= f.members.size()) return 0;
      *out = f.members[size_t(i)];
      return 1;
    };
    table.request_start = [](void *u, const OrlixLauncherCSettings *) {
      of(u).calls.push_back("start");
      return of(u).start_result;
    };
    table.launch_ready = [](void *u) { return of(u).launch_ready; };
    table.confirm_launch = [](void *u) { of(u).calls.push_back("confirm"); };
    table.launch_info = [](void *u, OrlixLauncherCNetplayLaunch *out) {
      *out = of(u).launch;
      return 1;
    };
    // Counts the question before the range check, so `address_asks` also includes asks past the
    // end of the list. That lets a test prove where the caller stops.
    table.get_host_address = [](void *u, int i, OrlixLauncherCNetplayHostAddress *out) {
      auto &f = of(u);
      ++f.address_asks;
      if (i < 0 || size_t(i) >= f.addresses.size()) return 0;
      *out = f.addresses[size_t(i)];
      return 1;
    };
    table.last_error = [](void *u) { return of(u).error_id.c_str(); };
    table.clear_last_error = [](void *u) { of(u).error_id.clear(); };
    table.set_input_delay = [](void *u, int d) { of(u).calls.push_back("delay " + std::to_string(d)); };
    table.set_input_prediction = [](void *u, int p) { of(u).calls.push_back("prediction " + std::to_string(p)); };
    table.max_players = [](void *u) { return of(u).max_players; };
    table.kick_member = [](void *u, int s) { of(u).calls.push_back("kick " + std::to_string(s)); };
  }
  // Adds a player whose mods are ready and whose ping is -1. The returned reference points into
  // the vector and may dangle after the next member() call, so adjust the player at once or go
  // through `members` later.
  OrlixLauncherCNetplayMember &member(int seat, const char *name, bool is_host = false, bool self = false) {
    OrlixLauncherCNetplayMember m{};
    m.seat = seat;
    std::snprintf(m.name, sizeof m.name, "%s", name);
    m.is_host = is_host;
    m.self = self;
    m.mods_ready = 1;
    m.ping_ms = -1;
    members.push_back(m);
    return members.back();
  }
};

// The probes take no user pointer, so their state has to be static. It outlives each test, which
// is why the fixture's SetUp resets both fields.
struct FakePorts {
  static inline std::vector<int> busy;
  static inline bool guest_free = true;
  static bool available(int port) {
    for (int b : busy)
      if (b == port) return false;
    return true;
  }
  // Tries the ports from `start` up to but not including start + count. With 7777 and 7778 busy, a
  // search from 7777 with a count of at least 3 gives 7779; when all are busy, or count is 0, it
  // gives -1.
  static int find(int start, int count) {
    for (int p = start; p < start + count; ++p)
      if (available(p)) return p;
    return -1;
  }
  // Answers with one fixed bind address and does not look at `busy`; only `guest_free` decides
  // whether it fails.
  static int guest(char *out, int size) {
    if (!guest_free) return -1;
    std::snprintf(out, size_t(size), "0.0.0.0:7778");
    return 0;
  }
};

// Runs each test in its own working directory with the port probes replaced, so that the settings
// file and the global probe table do not leak between tests. Derived fixtures must call this SetUp
// first, since it builds the model they go on to change.
struct Netplay : testing::Test {
  FakeNet net;
  UiHarness h{false};
  std::string old_cwd, dir;
  // Taken while the fixture is constructed, before SetUp overwrites the global, so TearDown can
  // put the real probes back.
  NetplayPortOps old_ports = g_netplay_ports;
  void SetUp() override {
    old_cwd = fs::current_path();
    dir = launcher_test_dir();
    fs::current_path(dir);
    // Takes no model, so what it resets lives outside the one built below. Without this, an
    // earlier test's page could leave the settings counted as already loaded.
    np_reset_network_settings_loaded();
    FakePorts::busy.clear();
    FakePorts::guest_free = true;
    g_netplay_ports = {FakePorts::available, FakePorts::find, FakePorts::guest};
    h.cfg.netplay_enabled = 1;
    h.cfg.netplay = &net.table;
    h.cfg.players = 2;
    std::snprintf(h.settings.player_name, sizeof h.settings.player_name, "Ann");
    // The model is seeded from the configuration and settings, so those are filled in first. A
    // test that changes either afterwards has to call init_model again, and that also replaces
    // what suit_disc set.
    h.init_model();
    suit_disc(true);
  }
  // The working directory is moved back before the test's folder is deleted, so the process is
  // never left standing in a removed directory.
  void TearDown() override {
    g_netplay_ports = old_ports;
    fs::current_path(old_cwd);
    fs::remove_all(dir);
  }
  // Sets all the disc fields together, so that the verdict, the netplay flag and the fingerprint
  // never contradict each other: either a set disc with a fingerprint, or none set and an empty
  // one.
  void suit_disc(bool ok) {
    h.m->rom_set = ok;
    h.m->disc_verdict.verdict = ok ? 1 : 3;
    h.m->disc_verdict.netplay_ok = ok;
    std::snprintf(h.m->disc_verdict.toc_fingerprint, sizeof h.m->disc_verdict.toc_fingerprint, "%s", ok ? "ab12" : "");
  }
  // Adds a lobby with a latency of -1 and no players. The reference is into the vector, so use it
  // before the next lobby() call, which may move the elements.
  OrlixLauncherCNetplayLobby &lobby(const char *id, const char *name, int max = 2, int locked = 0, int type = 0) {
    OrlixLauncherCNetplayLobby l{};
    std::snprintf(l.id, sizeof l.id, "%s", id);
    std::snprintf(l.name, sizeof l.name, "%s", name);
    l.max_players = max;
    l.locked = locked;
    l.lobby_type = type;
    l.latency_ms = -1;
    net.lobbies.push_back(l);
    return net.lobbies.back();
  }
  // One frame of the netplay page drawn alone, its text captured.
  std::string page() {
    return logged_view(h, [&] { draw_netplay(h.m.get(), h.theme); });
  }
};

// `netplay_enabled` in the configuration is still 1 here, so it is the null table alone that must
// switch the feature off in the rebuilt model.
TEST_F(Netplay, WithoutATableNothingShowsOrHappens) {
  h.cfg.netplay = nullptr;
  h.init_model();
  EXPECT_EQ(h.m->netplay_enabled, 0);
  h.m->page = 3;
  h.m->host_modal_open = 1;
  EXPECT_EQ(page(), "");
  h.frames(3);
  EXPECT_FALSE(h.saw("LOBBIES"));
  EXPECT_FALSE(h.saw("Create Lobby"));
  EXPECT_FALSE(fs::exists(kNetworkSettingsPath));
  // Called directly, past the hidden page, to show that each of these functions handles a model
  // without a table by itself and leaves the status and result as they were.
  np_connect_and_list(h.m.get());
  np_join_selected(h.m.get());
  np_try_launch(h.m.get());
  EXPECT_STREQ(h.m->netplay_status, "");
  EXPECT_EQ(h.m->result, 0);
}

TEST_F(Netplay, ModelSeedsTheLobbyFormFromTheService) {
  net.server = "wss://lobby.example";
  // With no saved name the service's name is used, and the lobby name is built from it: "Bea"
  // gives "Bea's Lobby".
  h.settings.player_name[0] = '\0';
  net.table.get_player_name = [](void *) { return "Bea"; };
  net.table.get_input_delay = [](void *) { return 5; };
  net.table.rollback_enabled = [](void *) { return 0; };
  // Twelve players is above what a lobby seats, so the form's seat count is expected to be cut to
  // 8.
  h.cfg.players = 12;
  h.init_model();
  EXPECT_STREQ(h.m->settings.player_name, "Bea");
  EXPECT_STREQ(h.m->player_name_edit, "Bea");
  EXPECT_STREQ(h.m->lobby_name, "Bea's Lobby");
  EXPECT_STREQ(h.m->lobby_server_edit, "wss://lobby.example");
  EXPECT_STREQ(h.m->lobby_port, "7777");
  EXPECT_STREQ(h.m->host_ip, "Detecting...");
  EXPECT_STREQ(h.m->join_host, "127.0.0.1");
  EXPECT_EQ(h.m->selected_lobby, -1);
  EXPECT_EQ(h.m->input_delay, 5);
  EXPECT_EQ(h.m->input_prediction, 6);
  EXPECT_EQ(h.m->rollback_enabled, 0);
  EXPECT_EQ(h.m->host_max_players, 8);
  EXPECT_EQ(h.m->page, 0);
  // A start-up join request opens the page when the service already holds the lobby.
  net.in_lobby = 1;
  h.cfg.netplay_join_request = 1;
  h.cfg.netplay_join_text = "Join Ann's race";
  h.init_model();
  EXPECT_EQ(h.m->page, 3);
  EXPECT_STREQ(h.m->netplay_invite, "Join Ann's race");
}

// Ids are matched whole and by exact case: "need_players" has a message, while the same id with a
// trailing space, or "NOT_HOST" in capitals, falls through to the general "Lobby error: " text
// with the id appended.
TEST_F(Netplay, ServiceErrorIdsBecomeMessages) {
  struct Case {
    const char *id, *status;
  } cases[] = {
      {"need_players", "Need two players before starting."},
      {"not_host", "Only the host can start the match."},
      {"game_mismatch", "This lobby is for a different game."},
      {"need_players ", "Lobby error: need_players "},
      {"NOT_HOST", "Lobby error: NOT_HOST"},
  };
  for (const Case &c : cases) {
    net.error_id = c.id;
    np_ingest_last_error(h.m.get(), &net.table);
    EXPECT_STREQ(h.m->netplay_status, c.status);
    // Taking an error must also clear it at the service, or the next poll would report the same
    // one over whatever the status says by then.
    EXPECT_EQ(net.error_id, "") << "the error stays pending";
  }
  h.m->netplay_status[0] = '\0';
  np_ingest_last_error(h.m.get(), &net.table);  // nothing pending
  EXPECT_STREQ(h.m->netplay_status, "");
  // The prefix is 13 characters, so with 300 more the text would be 313 long. The status keeps 159
  // of them, the prefix and 146 of the x's, and stays terminated.
  net.error_id = std::string(300, 'x');
  np_ingest_last_error(h.m.get(), &net.table);
  EXPECT_EQ(std::strlen(h.m->netplay_status), 159u);
}

TEST_F(Netplay, HostAddressesAreDeduplicatedAndThePreferredOneKept) {
  auto address = [&](const char *a, const char *label = "") {
    OrlixLauncherCNetplayHostAddress x{};
    std::snprintf(x.address, sizeof x.address, "%s", a);
    std::snprintf(x.label, sizeof x.label, "%s", label);
    net.addresses.push_back(x);
  };
  for (const char *a : {"10.0.0.2", "", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7",
                        "10.0.0.8", "10.0.0.9"})
    address(a);
  std::snprintf(h.m->preferred_ip, sizeof h.m->preferred_ip, "10.0.0.6");
  np_refresh_host_ip(h.m.get());
  EXPECT_EQ(net.address_asks, 8) << "index 8 is never asked for";
  EXPECT_EQ(h.m->host_address_count, 6);
  EXPECT_STREQ(h.m->host_ip, "10.0.0.6");
  // A preference that is not among the addresses gives way to the first one, and the preference
  // itself is overwritten, so a later save would store the new address.
  std::snprintf(h.m->preferred_ip, sizeof h.m->preferred_ip, "10.9.9.9");  // no longer offered
  np_refresh_host_ip(h.m.get());
  EXPECT_STREQ(h.m->host_ip, "10.0.0.2");
  EXPECT_STREQ(h.m->preferred_ip, "10.0.0.2");
  net.addresses.clear();
  np_refresh_host_ip(h.m.get());  // the local address stands in
  EXPECT_EQ(h.m->host_address_count, 1);
  EXPECT_STREQ(h.m->host_addresses[0].label, "Local network");
  EXPECT_STREQ(h.m->host_ip, "192.168.1.20");
  // With neither a list nor a local address the text becomes "Unavailable", one of the two
  // placeholders that the hosting dialog refuses as an address.
  net.local.clear();
  np_refresh_host_ip(h.m.get());
  EXPECT_STREQ(h.m->host_ip, "Unavailable");
}

TEST_F(Netplay, NetworkSettingsFileReadsLinesStrictlyAndWritesThreeKeys) {
  fs::create_directories("saves/netplay");
  launcher_test_write(kNetworkSettingsPath,
                      "lobby_url=\npreferred_ip=10.1.2.3\r\nPreferred_port=9\npreferred_port =8\n"
                      "junk line\nlobby_url=wss://a=b\npreferred_port=7000\n");
  std::snprintf(h.m->lobby_server_edit, sizeof h.m->lobby_server_edit, "keep");
  EXPECT_TRUE(np_load_network_settings(h.m.get()));
  EXPECT_STREQ(h.m->lobby_server_edit, "wss://a=b");
  EXPECT_STREQ(h.m->preferred_ip, "10.1.2.3");
  EXPECT_STREQ(h.m->host_ip, "10.1.2.3");
  EXPECT_STREQ(h.m->lobby_port, "7000");
  // Saving with no preferred address falls back to the host address, here 10.4.4.4.
  h.m->preferred_ip[0] = '\0';
  std::snprintf(h.m->host_ip, sizeof h.m->host_ip, "10.4.4.4");
  // The line break in this value must end it when it is written. Otherwise its second half would
  // become a preferred_port line of its own and compete with the real 7000.
  std::snprintf(h.m->lobby_server_edit, sizeof h.m->lobby_server_edit, "wss://x\npreferred_port=1");
  np_save_network_settings(h.m.get());
  EXPECT_EQ(launcher_test_read(kNetworkSettingsPath), "lobby_url=wss://x\npreferred_ip=10.4.4.4\npreferred_port=7000\n");
  fs::remove(kNetworkSettingsPath);
  EXPECT_FALSE(np_load_network_settings(h.m.get()));
}

TEST_F(Netplay, FirstPageFrameLoadsSettingsConnectsAndLists) {
  fs::create_directories("saves/netplay");
  launcher_test_write(kNetworkSettingsPath, "lobby_url=wss://mine\n");
  // Kept disconnected through the whole frame, so the page has to end its attempt with a failure
  // message instead of showing itself as still connecting.
  net.connected = 0;
  const std::string text = page();
  // The order matters: the address from the file and the player's name reach the service before
  // the connection is opened, and the list is asked for last.
  EXPECT_EQ(net.calls, (std::vector<std::string>{"server wss://mine", "name Ann", "connect", "list"}));
  EXPECT_EQ(h.m->netplay_page_opened, 1);
  EXPECT_STREQ(h.m->netplay_status, "Could not reach lobby server.");  // not connecting any more
  EXPECT_NE(text.find("No lobbies yet - host one."), std::string::npos);
  net.calls.clear();
  page();  // listed once per visit
  EXPECT_TRUE(net.calls.empty());
}

TEST_F(Netplay, LobbyRowsShowTypeLockAndName) {
  lobby("a1", "", 2);
  // Type 1 yields the "[PSX-Link]" tag and comes before "[locked]"; the next lobby has type 0 and
  // shows the lock alone. The zeroed player count and the maximum of 4 make "0 / 4".
  lobby("a2", "Race night", 4, 1, 1).latency_ms = 33;
  lobby("a3", "Quiet", 2, 1, 0);
  const std::string text = page();
  EXPECT_NE(text.find("Unnamed lobby"), std::string::npos);
  EXPECT_NE(text.find("Race night  [PSX-Link] [locked]"), std::string::npos);
  EXPECT_NE(text.find("Quiet  [locked]"), std::string::npos);
  EXPECT_NE(text.find("33 ms"), std::string::npos);
  EXPECT_NE(text.find("0 / 4"), std::string::npos);
}

TEST_F(Netplay, JoinIsRefusedForAnUnsuitedDiscAndBindsAGuestPortOtherwise) {
  // The "lan:" prefix on the id marks a direct lobby: after joining, the rest of the id is kept as
  // the LAN address. Its maximum of 0 says nothing about seats, so the room size comes from the
  // game's player count, 12, cut to 8.
  lobby("lan:10.0.0.9:7777", "Ann's Lobby", 0);
  h.m->page = 3;
  suit_disc(false);
  h.frames(2);
  for (const UiLabel &l : h.labels)
    if (l.text == "Join") h.click_at(l.pos.x + 10, l.pos.y + 10);
  EXPECT_EQ(std::count_if(net.calls.begin(), net.calls.end(), [](auto &c) { return c.rfind("join", 0) == 0; }), 0);
  suit_disc(true);
  h.m->player_count = 12;
  h.frames(2);
  const UiLabel *button = nullptr;  // the row's button, not the column header of the same name
  for (const UiLabel &l : h.labels)
    if (l.text == "Join") button = &l;
  ASSERT_NE(button, nullptr);
  h.click_at(button->pos.x + 10, button->pos.y + 10);
  // The empty quotes are the password of an unlocked lobby, and the last part is the bind address
  // that FakePorts::guest supplied.
  EXPECT_EQ(net.calls.back(), "join lan:10.0.0.9:7777 '' 0.0.0.0:7778");
  EXPECT_EQ(h.m->lan_joined, 1);
  EXPECT_STREQ(h.m->lan_address, "10.0.0.9:7777");
  EXPECT_EQ(h.m->room_max_players, 8);
}

// Walks np_join_selected through its exits with one model. Index -1 means nothing is chosen, and 5
// is past the two lobbies, as happens when the list shrinks under a selection. A locked lobby
// opens the password dialog instead of joining.
TEST_F(Netplay, JoinOutcomes) {
  lobby("srv-1", "Online", 1);
  lobby("srv-2", "Locked", 2, 1);
  h.m->selected_lobby = -1;
  np_join_selected(h.m.get());
  EXPECT_STREQ(h.m->netplay_status, "Select a lobby from the server list.");
  h.m->selected_lobby = 5;
  np_join_selected(h.m.get());
  EXPECT_STREQ(h.m->netplay_status, "Selected lobby is no longer available.");
  h.m->selected_lobby = 1;
  np_join_selected(h.m.get());
  EXPECT_EQ(h.m->join_lobby_open, 1);  // the password dialog joins it
  h.m->selected_lobby = 0;
  h.m->player_count = 1;
  // Set beforehand to show that joining a lobby without the "lan:" prefix clears it.
  h.m->lan_joined = 1;
  np_join_selected(h.m.get());
  EXPECT_EQ(h.m->lan_joined, 0);
  // The lobby and the game both say 1 player, yet a room never has fewer than 2 seats; this is the
  // lower end of the range whose upper end is 8.
  EXPECT_EQ(h.m->room_max_players, 2);
  net.join_result = -3;
  np_join_selected(h.m.get());
  EXPECT_STREQ(h.m->netplay_status,
               "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  net.join_result = -2;
  np_join_selected(h.m.get());
  EXPECT_STREQ(h.m->netplay_status, "Could not join lobby.");
  // No bind address can be had now, so this message appears in place of the one for the join
  // result, which is still -2.
  FakePorts::guest_free = false;
  np_join_selected(h.m.get());
  EXPECT_STREQ(h.m->netplay_status, "No free UDP port near 7778. Try again.");
}

// A match starts only once the mod provider has committed the lobby's plan. If that fails, the
// result stays 0 and both status lines carry the provider's reason, so the player can try again.
TEST_F(Netplay, ReadyMatchIsHandedOverOnlyAfterTheLobbysModsApply) {
  FakeMods mods;
  mods.table.commit_netplay = [](void *u, const char *) -> int32_t { return FakeMods::of(u).change("commit netplay"); };
  mods.error = "plan mismatch";
  // Failures are counted from call 0, so the first commit fails and the second goes through
  // without further setup.
  mods.fail_at_call = 0;
  h.m->mod_provider = &mods.table;
  net.launch.ready = 1;
  net.launch.local_seat = 1;
  // A reserved byte is given a value to check that the launch record is handed over whole, not
  // only the fields the launcher reads.
  net.launch.reserved[15] = 0x5A;
  np_try_launch(h.m.get());
  EXPECT_EQ(h.m->result, 0);
  EXPECT_STREQ(h.m->mod_status, "plan mismatch");
  EXPECT_STREQ(h.m->netplay_status, "Cannot start: plan mismatch");
  // The fake's `launch_ready` slot still answers 0 here; this direct call goes by the `ready`
  // field of the launch record instead.
  np_try_launch(h.m.get());  // a later try succeeds
  EXPECT_EQ(h.m->result, 1);
  EXPECT_EQ(h.m->settings.netplay_launch.local_seat, 1);
  EXPECT_EQ(h.m->settings.netplay_launch.reserved[15], 0x5A);
  EXPECT_EQ(net.calls.back(), "confirm");
}

// The pairs sit on either side of a step: for rollback on a direct link 49 ms gives 3 and 50 gives
// 4, and 119 gives 6 where 120 gives 7. Through a relay the delay starts at 7 and reaches 10 at
// 220 ms. Without rollback the step shown is between 33 and 34 ms, a relay makes no difference at
// 34 ms, and 600 ms gives 20.
TEST(NetplayDelay, AutomaticDelayAndPredictionFollowLatency) {
  struct Case {
    bool rollback, relay;
    int rtt, delay;
  } cases[] = {
      {true, false, 0, 3},    {true, false, 49, 3},   {true, false, 50, 4},   {true, false, 80, 6},
      {true, false, 119, 6},  {true, false, 120, 7},  {true, false, 160, 8},  {true, false, 200, 9},
      {true, false, 260, 10}, {true, true, 0, 7},     {true, true, 150, 8},   {true, true, 219, 9},
      {true, true, 220, 10},  {false, false, 0, 4},   {false, false, 1, 4},   {false, false, 33, 4},
      {false, false, 34, 5},  {false, false, 600, 20}, {false, true, 34, 5},
  };
  for (const Case &c : cases)
    EXPECT_EQ(np_auto_input_delay(c.rollback, c.relay, c.rtt), c.delay) << c.rollback << c.relay << " " << c.rtt;
  // The three values fit a prediction of delay plus four, held between 6 and 16: 7 gives 11, 13
  // would give 17 but gives 16, and 0 would give 4 but gives 6.
  EXPECT_EQ(np_auto_input_prediction(7), 11);
  EXPECT_EQ(np_auto_input_prediction(13), 16);
  EXPECT_EQ(np_auto_input_prediction(0), 6);
}

// Opens the hosting dialog with a usable address, because the model starts with "Detecting...",
// which would block every creation.
struct HostModal : Netplay {
  void SetUp() override {
    Netplay::SetUp();
    std::snprintf(h.m->host_ip, sizeof h.m->host_ip, "192.168.1.20");
    h.m->host_modal_open = 1;
  }
  // Counts the requests that reached the service, including those it refused, since the fake
  // records a request before answering.
  int hosted() {
    return int(std::count_if(net.calls.begin(), net.calls.end(), [](auto &c) { return c.rfind("host ", 0) == 0; }));
  }
};

// The port must be a whole number from 1 to 65535 with nothing else in the text, so "77a7" is
// refused rather than read as 77. Each refused row has one fault only, which shows that each check
// works alone.
TEST_F(HostModal, CreateNeedsAPortAnAddressAndASuitedDisc) {
  struct Case {
    const char *port, *ip;
    bool disc, creates;
  } cases[] = {
      {"0", "192.168.1.20", true, false},     {"65536", "192.168.1.20", true, false},
      {"77a7", "192.168.1.20", true, false},  {"", "192.168.1.20", true, false},
      {"1", "Detecting...", true, false},     {"1", "Unavailable", true, false},
      {"1", "192.168.1.20", false, false},    {"1", "192.168.1.20", true, true},
      {"65535", "192.168.1.20", true, true},
  };
  for (const Case &c : cases) {
    net.calls.clear();
    // A successful creation closes the dialog, so it is opened again for each case; the calls are
    // cleared for the same reason, to count this case only.
    h.m->host_modal_open = 1;
    std::snprintf(h.m->lobby_port, sizeof h.m->lobby_port, "%s", c.port);
    std::snprintf(h.m->host_ip, sizeof h.m->host_ip, "%s", c.ip);
    suit_disc(c.disc);
    ASSERT_TRUE(h.click("Create Lobby")) << c.port;
    EXPECT_EQ(hosted(), c.creates ? 1 : 0) << c.port << " " << c.ip << " " << c.disc;
    EXPECT_EQ(h.m->host_modal_open, c.creates ? 0 : 1);
  }
}

TEST_F(HostModal, SeatChoiceFollowsTheGame) {
  h.frames(3);
  EXPECT_TRUE(h.saw("(this game is 2-player)"));
  h.m->player_count = 12;
  // Above the limit on purpose: drawing the dialog is what pulls the stored choice back to 8.
  h.m->host_max_players = 20;
  h.frames(2);
  EXPECT_FALSE(h.saw("(this game is 2-player)"));
  EXPECT_EQ(h.m->host_max_players, 8);
  // Static because the table's slots are plain function pointers, so the lambda that reads it
  // cannot capture a local.
  static int type = 1;
  net.table.lobby_types_offered = [](void *) { return 1; };
  net.table.lobby_type = [](void *) { return type; };
  h.frames(2);
  EXPECT_TRUE(h.saw("(set by lobby type)"));
  // Once the service offers lobby types, the type decides the seats and the earlier choice of 8 is
  // overridden: type 1 gives 4, type 0 gives 2.
  EXPECT_EQ(h.m->host_max_players, 4);
  type = 0;
  h.frames(2);
  EXPECT_TRUE(h.saw("(one console seats 2)"));
  EXPECT_EQ(h.m->host_max_players, 2);
}

TEST_F(HostModal, LanLobbyOnABusyPortFailsAndAnOnlineOneMovesOn) {
  FakePorts::busy = {7777, 7778};
  h.m->host_lan_only = 1;
  ASSERT_TRUE(h.click("Create Lobby"));
  EXPECT_EQ(hosted(), 0);
  // The harness records a label's format string before its arguments are filled in, so the text to
  // look for still contains "%s".
  EXPECT_TRUE(h.saw("Port %s is already in use. Choose a different port for this LAN lobby."));
  EXPECT_EQ(h.m->host_modal_open, 1);
  // The same busy ports are handled differently for an online lobby: 7777 and 7778 are passed over
  // and 7779 is used. The new port has to show up in the request, the form, the address and the
  // saved settings alike, or guests and the next start would see the old one.
  h.m->host_lan_only = 0;
  net.connected = 1;
  ASSERT_TRUE(h.click("Create Lobby"));
  ASSERT_EQ(hosted(), 1);
  EXPECT_NE(std::find(net.calls.begin(), net.calls.end(), "host Ann's Lobby 192.168.1.20:7779 '' online 2"),
            net.calls.end());
  EXPECT_STREQ(h.m->lobby_port, "7779");
  EXPECT_STREQ(h.m->lan_address, "192.168.1.20:7779");
  EXPECT_EQ(h.m->lan_joined, 0);
  EXPECT_EQ(h.m->room_max_players, 2);
  EXPECT_NE(launcher_test_read(kNetworkSettingsPath).find("preferred_port=7779\n"), std::string::npos);
}

// Code -4 has a message of its own about ports, while -1 gets the general one. The dialog stays
// open after both, keeping what was typed, until Cancel closes it.
TEST_F(HostModal, ServiceRefusalsStayInTheDialog) {
  net.host_result = -4;
  ASSERT_TRUE(h.click("Create Lobby"));
  EXPECT_TRUE(h.saw("No free UDP port near %s. Try again."));
  net.host_result = -1;
  ASSERT_TRUE(h.click("Create Lobby"));
  EXPECT_TRUE(h.saw("Could not create lobby."));
  EXPECT_EQ(h.m->host_modal_open, 1);
  ASSERT_TRUE(h.click("Cancel"));
  EXPECT_EQ(h.m->host_modal_open, 0);
}

// Starts with the service already in a lobby, which is the condition for the room to be drawn.
// Tests here add members and then draw only the room, through room().
struct Room : Netplay {
  void SetUp() override {
    Netplay::SetUp();
    net.in_lobby = 1;
  }
  // Draws three frames and returns the text of the last, because an ImGui popup needs a frame or
  // more to open and settle its size before its content and positions can be relied on.
  std::string room() {
    std::string text;
    for (int i = 0; i < 3; ++i) text = logged_room();
    return text;
  }
  // The room's popup ends the log, so the text is taken from the clipboard the log fills.
  std::string logged_room() {
    // The clipboard callback cannot capture, so the text goes through a static that is emptied
    // before each frame.
    static std::string clip;
    clip.clear();
    ImGuiIO &io = ImGui::GetIO();
    io.SetClipboardTextFn = [](void *, const char *t) { clip += t; };
    io.DisplaySize = ImVec2(h.width, h.height);
    io.DeltaTime = 1.0f / 60;
    // Labels are kept for one frame only, so any UiLabel pointer taken from the harness is invalid
    // after this; copy the positions out first.
    h.labels.clear();
    ImGui::NewFrame();
    ImGui::Begin("##room_host");
    ImGui::LogToClipboard();
    draw_netplay_room_modal(h.m.get(), h.theme);
    // When no popup was drawn, as after leaving the lobby, the log is still running here and has
    // to be finished for the text to reach the clipboard.
    if (GImGui->LogEnabled) ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    return clip;
  }
};

TEST_F(Room, PlayWaitsForEveryGuestsMods) {
  net.host = 1;
  net.table.lobby_mod_count = [](void *) { return 2; };
  FakeMods mods;
  h.m->mod_provider = &mods.table;
  // The host's own entry is not ready either, yet only Bob is named below: the wait is for guests.
  net.member(0, "Ann", true, true).mods_ready = 0;
  net.member(1, "Bob").mods_ready = 0;
  const std::string text = room();
  EXPECT_NE(text.find("Waiting on: Bob \xE2\x80\x94"), std::string::npos) << text;
  ASSERT_TRUE(h.hover("\xE2\x96\xB6 Play"));
  EXPECT_TRUE(h.saw("Waiting for every player to install this lobby's mods"));
  EXPECT_EQ(std::find(net.calls.begin(), net.calls.end(), "start"), net.calls.end());
  net.members[1].mods_ready = 1;
  // A ping of 130 ms yields delay 7 and prediction 11, which agrees with the NetplayDelay rows for
  // 120 ms (7) and 160 ms (8). Both are sent to the service when Play is pressed.
  net.members[1].ping_ms = 130;
  ASSERT_TRUE(h.click("\xE2\x96\xB6 Play"));
  EXPECT_NE(std::find(net.calls.begin(), net.calls.end(), "delay 7"), net.calls.end());
  EXPECT_NE(std::find(net.calls.begin(), net.calls.end(), "prediction 11"), net.calls.end());
  EXPECT_NE(std::find(net.calls.begin(), net.calls.end(), "start"), net.calls.end());
  EXPECT_STREQ(h.m->netplay_status, "Starting match\xE2\x80\xA6");
}

TEST_F(Room, LinkedConsolesShowTwoTablesAndTheEmptyConsole) {
  // Four seats with lobby type 1 split the room into two consoles of two. Ann and Bob fill the
  // first, so the second is shown as empty along with what that means for the match.
  net.max_players = 4;
  net.table.lobby_type = [](void *) { return 1; };
  net.member(0, "Ann", true, true);
  net.member(1, "Bob");
  net.member(9, "Nobody");  // a seat outside 0..7 is ignored
  const std::string text = room();
  EXPECT_NE(text.find("Console A \xE2\x80\x94 Players 1 & 2"), std::string::npos);
  EXPECT_NE(text.find("Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race."),
            std::string::npos);
  EXPECT_EQ(text.find("Nobody"), std::string::npos);
  EXPECT_EQ(h.m->room_max_players, 4);
}

TEST_F(Room, GuestsCannotKickAndTheHostCannotKickItself) {
  net.member(0, "Ann", true);
  net.member(1, "Bob", false, true);
  room();
  EXPECT_TRUE(h.saw("Kick"));
  // Slot texts are recorded as the unformatted "P%d", so every row has the same label and find()
  // is used here for the first row, the host's.
  const UiLabel *slot = h.find("P%d");  // the first seat row's slot text
  ASSERT_NE(slot, nullptr);
  // The kick box is centred in the last column, at the right of the 640-wide room.
  const float x = h.width / 2 + 320 - ImGui::GetStyle().WindowPadding.x - 30;
  // Worked out now, since `slot` points into the labels that the next logged_room() clears.
  const float y = slot->pos.y + ImGui::GetTextLineHeight() / 2;
  h.feed(UiHarness::mouse(SDL_MOUSEMOTION, x, y));
  for (int i = 0; i < 3; ++i) logged_room();
  EXPECT_TRUE(h.saw("Only the host can kick"));
  // The pointer has not moved from the host's row; only the role changes, so the second reason can
  // come only from the row being the host's own.
  net.host = 1;
  for (int i = 0; i < 3; ++i) logged_room();
  EXPECT_TRUE(h.saw("Cannot kick the host"));
}

TEST_F(Room, LeavingClearsTheRoomState) {
  net.member(0, "Ann", true, true);
  // Set to values the page must clear itself: the fake only records "leave" and still reports
  // being in the lobby.
  h.m->lan_joined = 1;
  h.m->lobby_mods_open = 1;
  h.m->room_max_players = 2;
  room();
  ASSERT_TRUE(h.click("Leave Lobby"));
  EXPECT_NE(std::find(net.calls.begin(), net.calls.end(), "leave"), net.calls.end());
  EXPECT_EQ(h.m->lan_joined, 0);
  EXPECT_EQ(h.m->lobby_mods_open, 0);
  EXPECT_EQ(h.m->room_max_players, 0);
  // Now the service reports no lobby, and merely drawing the room must close the settings dialog,
  // or it would be open again on entering the next lobby.
  net.in_lobby = 0;
  h.m->lobby_settings_open = 1;
  room();
  EXPECT_EQ(h.m->lobby_settings_open, 0);
}

TEST_F(Room, GuestSeesTheLobbysModPlanAndTheDownload) {
  // Static so that the captureless slot lambdas can read them; the plan is cleared because it
  // would otherwise keep entries from an earlier run.
  static std::vector<OrlixLauncherCNetplayModEntry> plan;
  static int progress;
  plan.clear();
  auto entry = [](const char *name, int installed, const char *reason, int builtin) {
    OrlixLauncherCNetplayModEntry e{};
    std::snprintf(e.name, sizeof e.name, "%s", name);
    std::snprintf(e.version, sizeof e.version, "2.1");
    std::snprintf(e.reason, sizeof e.reason, "%s", reason);
    e.installed = installed;
    e.builtin = builtin;
    plan.push_back(e);
  };
  entry("Widescreen", 1, "", 1);
  entry("Remix", 0, "", 0);
  entry("Track pack", 0, "built for another image", 0);
  net.table.lobby_mod_count = [](void *) { return int(plan.size()); };
  // A fixed answer, not counted from the plan: keep it equal to the number of entries with
  // `installed` 0, here Remix and Track pack.
  net.table.missing_mod_count = [](void *) { return 2; };
  net.table.get_lobby_mod = [](void *, int i, OrlixLauncherCNetplayModEntry *out) {
    if (i < 0 || size_t(i) >= plan.size()) return 0;
    *out = plan[size_t(i)];
    return 1;
  };
  net.table.mod_download_progress = [](void *) { return progress; };
  FakeMods mods;
  h.m->mod_provider = &mods.table;
  h.m->lobby_mods_open = 1;
  net.member(0, "Ann", true);
  net.member(1, "Bob", false, true);
  // A progress of 40 counts as a download under way, so Cancel replaces the download button. At
  // 100 it is over, and since the service still reports two mods unavailable, the button is
  // offered again.
  progress = 40;
  std::string text = room();
  EXPECT_NE(text.find("2.1  [built-in]"), std::string::npos) << text;
  EXPECT_NE(text.find("2.1  \xE2\x80\x94 not installed"), std::string::npos);
  EXPECT_NE(text.find("2 mod(s) unavailable. The match cannot start until they are."), std::string::npos);
  EXPECT_NE(text.find("One or more mods target a different dump of this game than yours."), std::string::npos);
  EXPECT_TRUE(h.saw("Cancel"));
  EXPECT_FALSE(h.saw("Download from host"));
  progress = 100;
  room();
  EXPECT_TRUE(h.saw("Download from host"));
  ASSERT_TRUE(h.click("Download from host"));  // no download slot: the failure is reported
  EXPECT_STREQ(h.m->mod_status,
               "Could not start the download \xE2\x80\x94 ask the host to re-open the lobby, or install the mods "
               "manually.");
}

TEST_F(Room, DroppingTheOwnSeatOnAnOpenSeatAsksTheService) {
  // Three seats with two players leave P3 open as the place to drop on.
  net.max_players = 3;
  net.table.request_seat_swap = [](void *, int) { return 0; };  // makes the own seat draggable
  net.member(0, "Ann", true);
  net.member(1, "Bob", false, true);
  room();
  std::vector<const UiLabel *> slots;
  for (const UiLabel &l : h.labels)
    if (l.text == "P%d") slots.push_back(&l);
  ASSERT_EQ(slots.size(), 3u);
  // These pointers lead into the frame's labels, so all coordinates are copied out before the next
  // frame is drawn. The handle is aimed at 24 pixels left of the slot text.
  const float handle_x = slots[1]->pos.x - 24, from_y = slots[1]->pos.y + 6, to_y = slots[2]->pos.y + 6;
  // The pointer rests on the handle for a frame before the press, because ImGui decides which item
  // is hovered from the layout it already knows.
  h.feed(UiHarness::mouse(SDL_MOUSEMOTION, handle_x, from_y));
  logged_room();
  h.feed(UiHarness::mouse(SDL_MOUSEBUTTONDOWN, handle_x, from_y));
  logged_room();
  // Moves in steps of 8 pixels with a frame for each, so that ImGui sees a real drag pass its
  // threshold and the target row gets to notice it, instead of one jump.
  for (float y = from_y; y <= to_y; y += 8) {
    h.feed(UiHarness::mouse(SDL_MOUSEMOTION, handle_x + 60, y));
    logged_room();
  }
  // The loop can stop up to 8 pixels short of the row, so the pointer is put exactly on it before
  // the release.
  h.feed(UiHarness::mouse(SDL_MOUSEMOTION, handle_x + 60, to_y));
  logged_room();
  h.feed(UiHarness::mouse(SDL_MOUSEBUTTONUP, handle_x + 60, to_y));
  // The drop is delivered in the frame that sees the button released, so one more frame is drawn
  // before the status is read.
  logged_room();
  // Without a move_self slot the seat is refused.
  EXPECT_STREQ(h.m->netplay_status, "Could not move to P3 (seat refused by the host).");
}

}  // namespace
