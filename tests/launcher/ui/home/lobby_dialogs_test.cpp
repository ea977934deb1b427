// The four netplay dialogs over a fake netplay table (no socket is opened): the port check of
// "Join Direct", the rename rule of the lobby name, the room size and the join answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/ui/home/lobby_dialogs.h"
#include "launcher/ui/netplay/netplay_page.h"
#include "launcher/ui/ui_harness.h"

namespace {

// Records what the join callback was given and holds the answer it returns, so a test can play a
// failed join and then a good one.
struct FakeNet {
  int answer = 0;
  std::string id, password, bind, name;
};
FakeNet g_net;

TEST(LobbyDialogs, JoinDirectPortMustBe1To65535InDigits) {
  // Covers both ends of the range, a trailing letter, empty and null text, and a number too large
  // for 32 bits, which must be refused rather than wrap into range.
  const struct {
    const char *port;
    bool ok;
  } cases[] = {{"0", false}, {"65536", false}, {"80a", false}, {"", false}, {nullptr, false},
               {"99999999999", false}, {"65535", true}, {"1", true}, {"7777", true}};
  for (const auto &c : cases) EXPECT_EQ(lobby_port_text_ok(c.port), c.ok) << (c.port ? c.port : "(null)");
}

TEST(LobbyDialogs, RenamingKeepsACustomLobbyName) {
  UiHarness h;
  std::strcpy(h.m->settings.player_name, "Ann");
  // This is the name made from the current player name, so it follows the rename to "Bob's Lobby".
  // "Friday night" does not match that pattern and stays, though the player name itself still
  // changes.
  std::strcpy(h.m->lobby_name, "Ann's Lobby");
  lobby_apply_player_name(h.m.get(), "Bob");
  EXPECT_STREQ(h.m->lobby_name, "Bob's Lobby");
  std::strcpy(h.m->lobby_name, "Friday night");
  lobby_apply_player_name(h.m.get(), "Cy");
  EXPECT_STREQ(h.m->lobby_name, "Friday night");
  EXPECT_STREQ(h.m->settings.player_name, "Cy");
  // Room sizes are kept between 2 and 8: a request for 1 with no player count gives 2, a request
  // for 0 with a count of 12 gives 8, and a request for 4 within the limits is kept.
  h.m->player_count = 0;
  EXPECT_EQ(lobby_room_size(h.m.get(), 1), 2);
  h.m->player_count = 12;
  EXPECT_EQ(lobby_room_size(h.m.get(), 0), 8);
  EXPECT_EQ(lobby_room_size(h.m.get(), 4), 4);
}

TEST(LobbyDialogs, CancellingANameNeverStoredLeavesForTheDashboard) {
  UiHarness h;
  launcher_model_set_view(h.m.get(), 3);
  h.m->player_name_modal_open = 1;
  h.m->player_name_required = 1;
  ASSERT_TRUE(h.click("Cancel"));
  EXPECT_FALSE(h.m->player_name_modal_open);
  EXPECT_FALSE(h.m->player_name_required);
  // Page 3 needs a player name, so cancelling the required prompt goes back to page 0 instead of
  // staying there without one.
  EXPECT_EQ(h.m->page, 0);
}

TEST(LobbyDialogs, JoinDirectThroughTheTableReportsItsAnswers) {
  UiHarness h;
  OrlixLauncherCNetplayCallbacks table{};
  table.user_data = &g_net;
  table.join = [](void *u, const char *id, const char *password, const char *bind) {
    auto *f = static_cast<FakeNet *>(u);
    f->id = id, f->password = password, f->bind = bind;
    return f->answer;
  };
  h.m->netplay_enabled = 1;
  h.m->netplay = &table;
  // The port operations are global, so they are saved here and put back at the end for the tests
  // that follow. The replacement returns a fixed bind address.
  const NetplayPortOps saved = g_netplay_ports;
  g_netplay_ports.prepare_guest_bind = [](char *out, int size) {
    std::snprintf(out, size_t(size), "0.0.0.0:7778");
    return 0;
  };
  h.m->join_direct_open = 1;
  std::strcpy(h.m->join_host, "192.168.1.20");
  std::strcpy(h.m->join_port, "7777");
  g_net = FakeNet{};
  g_net.answer = -3;
  ASSERT_TRUE(h.click_last("Join Direct"));
  // The id handed to join is "lan:" followed by the host and port typed in the dialog.
  EXPECT_EQ(g_net.id, "lan:192.168.1.20:7777");
  EXPECT_EQ(g_net.bind, "0.0.0.0:7778");
  EXPECT_NE(std::string(h.m->netplay_status).find("No response from that IP:port."), std::string::npos);
  // After a failed join the dialog stays open, which is why the second click needs no reopening.
  // Success closes it, stores the address without the "lan:" prefix and clears the status text.
  EXPECT_TRUE(h.m->join_direct_open);
  g_net.answer = 0;
  ASSERT_TRUE(h.click_last("Join Direct"));
  EXPECT_FALSE(h.m->join_direct_open);
  EXPECT_TRUE(h.m->lan_joined);
  EXPECT_STREQ(h.m->lan_address, "192.168.1.20:7777");
  EXPECT_FALSE(h.m->netplay_status[0]);
  g_netplay_ports = saved;
  // The table is declared after the harness and so is destroyed before it; the model must not keep
  // a pointer to it.
  h.m->netplay = nullptr;
}

}  // namespace

namespace {

TEST(LobbyDialogs, NetplayButtonOnlyWithATableAndItOpensTheNetplayPage) {
  UiHarness h;
  h.frame();
  // Checked before a table is set, so the button's later appearance comes from the two netplay
  // fields.
  EXPECT_FALSE(h.saw("NETPLAY"));
  OrlixLauncherCNetplayCallbacks table{};
  h.m->netplay_enabled = 1;
  h.m->netplay = &table;
  std::strcpy(h.m->settings.player_name, "Ann");  // else the page asks for a name first
  ASSERT_TRUE(h.click_last("NETPLAY"));  // the footer's (a player card may show the word too)
  EXPECT_EQ(h.m->page, 3);
  h.frame();
  // The netplay page has its own actions and no Play.
  EXPECT_FALSE(h.saw("##play"));
  EXPECT_TRUE(h.saw("Host Lobby"));
  EXPECT_TRUE(h.saw("Join Direct"));
  ASSERT_TRUE(h.click_last("Join Direct"));
  EXPECT_TRUE(h.m->join_direct_open);
  h.m->join_direct_open = 0;
  h.m->netplay = nullptr;
}

}  // namespace
