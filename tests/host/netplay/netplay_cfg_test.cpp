// Netplay configuration defaults and overrides, the pad normaliser, and the null netplay layer's
// fixed answers.
#include <gtest/gtest.h>

#include <chrono>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host/netplay/netplay_config.h"
#include "host/netplay/netplay_hooks.h"
#include "host/netplay/netplay_present.h"
#include "host/frame/host_globals.h"

namespace {

// Checks the configuration field by field, then pad bytes at the edges of the dead zone, the
// answers given when no session can run, the once-per-change diagnostics, and the arithmetic of
// present gaps and barrier limits. The configuration tests go through NetplayEnv, which clears the
// variables listed here before and after each test, because the environment belongs to the whole
// process. Its with_env fills in the defaults, lays one variable over them and returns the result.
// The later tests set up the globals and variables they need themselves.
const char *const kNetVars[] = {"PSX_NETPLAY",       "PSX_NET_SLOT",       "PSX_NET_SLOTS",  "PSX_NET_INPUT_PLAYER",
                                "PSX_NET_DELAY",     "PSX_NET_PREDICTION", "PSX_NET_SESSION_ID", "PSX_NET_BIND",
                                "PSX_NET_PEER",      "PSX_NET_TRANSPORT",  "PSX_NET_FORCE_TURN", "PSX_NET_MODE"};

class NetplayEnv : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // A variable that is tested but missing from the list would carry its value into the cases after
  // it.
  static void clear() {
    for (const char *v : kNetVars) unsetenv(v);
  }
  // Only the named variable is set, and the defaults go in before the environment: they write the
  // fields the overrides touch, so the other order would wipe out the override. The variable stays
  // set until the next clear.
  static NetplayConfig with_env(const char *name, const char *value) {
    clear();
    setenv(name, value, 1);
    NetplayConfig c;
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    return c;
  }
};

}  // namespace

TEST_F(NetplayEnv, Defaults) {
  NetplayConfig c;
  // Fills the struct with junk, so a field the defaults fail to write shows up instead of passing
  // as a zero.
  std::memset(&c, 0x5A, sizeof c);
  psx_netplay_config_defaults(&c);
  EXPECT_EQ(c.enabled, 0);
  EXPECT_EQ(c.slot, 0);
  EXPECT_EQ(c.slot_count, 2);
  EXPECT_EQ(c.local_player_count, 0);
  EXPECT_EQ(c.input_player, -1);
  EXPECT_EQ(c.input_delay, 2);
  EXPECT_EQ(c.prediction, 4);
  EXPECT_EQ(c.transport, 0);
  EXPECT_EQ(c.mode, 0);
  EXPECT_EQ(c.session_id, 1u);
  EXPECT_STREQ(c.bind_addr, "0.0.0.0:7777");
  EXPECT_STREQ(c.peer_addr, "");
  // Both calls must accept a null configuration; the check is only that they return.
  psx_netplay_config_defaults(nullptr);
  psx_netplay_apply_env(nullptr);
  psx_netplay_apply_env(&c);  // nothing set: unchanged
  EXPECT_EQ(c.input_delay, 2);
}

TEST_F(NetplayEnv, Overrides) {
  EXPECT_EQ(with_env("PSX_NETPLAY", "0").enabled, 0);
  EXPECT_EQ(with_env("PSX_NETPLAY", "no").enabled, 1);  // only a leading '0' means off
  // Set but empty also leaves netplay off.
  EXPECT_EQ(with_env("PSX_NETPLAY", "").enabled, 0);
  EXPECT_EQ(with_env("PSX_NET_SLOT", "1").slot, 1);
  EXPECT_EQ(with_env("PSX_NET_SLOTS", "4").slot_count, 4);
  EXPECT_EQ(with_env("PSX_NET_INPUT_PLAYER", "2").input_player, 2);
  EXPECT_EQ(with_env("PSX_NET_DELAY", "-3").input_delay, -3);  // no range test
  EXPECT_EQ(with_env("PSX_NET_PREDICTION", "8").prediction, 8);
  // Above 2147483647, so the id has to be read as an unsigned number.
  EXPECT_EQ(with_env("PSX_NET_SESSION_ID", "4000000000").session_id, 4000000000u);
  EXPECT_STREQ(with_env("PSX_NET_PEER", "1.2.3.4:5").peer_addr, "1.2.3.4:5");
  // 100 characters are cut to 63 and still terminated. The temporary configuration lives until the
  // end of the statement, so its bind_addr can be read here.
  EXPECT_EQ(std::string(with_env("PSX_NET_BIND", std::string(100, 'x').c_str()).bind_addr), std::string(63, 'x'));

  // Words must match exactly: a transport is taken in all lower or all upper case but not mixed,
  // and a leading space spoils a mode. An unknown word leaves the default 0. Both fields are
  // checked each time, so one variable must not disturb the other's field.
  struct TextCase {
    const char *name, *value;
    int transport, mode;
  } texts[] = {
      {"PSX_NET_TRANSPORT", "ice", 1, 0}, {"PSX_NET_TRANSPORT", "ICE", 1, 0}, {"PSX_NET_TRANSPORT", "lan", 2, 0},
      {"PSX_NET_TRANSPORT", "LAN", 2, 0}, {"PSX_NET_TRANSPORT", "Ice", 0, 0}, {"PSX_NET_MODE", "rollback", 0, 1},
      {"PSX_NET_MODE", "rb", 0, 1},       {"PSX_NET_MODE", "Rollback", 0, 0}, {"PSX_NET_MODE", "delay", 0, 0},
      {"PSX_NET_MODE", " rb", 0, 0},
  };
  for (const TextCase &t : texts) {
    const NetplayConfig c = with_env(t.name, t.value);
    EXPECT_EQ(c.transport, t.transport) << t.name << "=" << t.value;
    EXPECT_EQ(c.mode, t.mode) << t.name << "=" << t.value;
  }
  EXPECT_EQ(with_env("PSX_NET_FORCE_TURN", "1").force_turn, 1);
  EXPECT_EQ(with_env("PSX_NET_FORCE_TURN", "0").force_turn, 0);
}

TEST(NetplayPad, NormaliserDeadZoneAndDigitalPads) {
  struct Case {
    u8 in;
    // Values from 105 to 151, up to 23 either side of 128, snap to the centre; those outside pass
    // through unscaled, so 152 stays 152.
    u8 out;
  } cases[] = {{104, 104}, {105, 128}, {128, 128}, {151, 128}, {152, 152}, {0, 0}, {255, 255}};
  for (const Case &c : cases) {
    PsxNetPad pad{0xFFFF, c.in, c.in, c.in, c.in, 1, 0};
    psx_netplay_normalize_pad(&pad);
    EXPECT_EQ(pad.lx, c.out) << int(c.in);
    EXPECT_EQ(pad.ry, c.out) << int(c.in);
    EXPECT_EQ(pad.valid, 1);
  }
  // The sixth value is 0 here and 1 above. With 0 the sticks are centred even from 0 and 255,
  // while the buttons stay as they were.
  PsxNetPad digital{0x1234, 0, 255, 10, 200, 0, 0};
  psx_netplay_normalize_pad(&digital);
  EXPECT_EQ(digital.lx, 0x80);
  EXPECT_EQ(digital.ly, 0x80);
  EXPECT_EQ(digital.rx, 0x80);
  EXPECT_EQ(digital.ry, 0x80);
  EXPECT_EQ(digital.buttons, 0x1234);
  psx_netplay_normalize_pad(nullptr);
}

TEST(NetplayHooks, NullLayerAnswersInactive) {
  NetplayConfig c;
  psx_netplay_config_defaults(&c);
  // Turned on, so that the refusal to start comes from the layer and not from a disabled
  // configuration.
  c.enabled = 1;
  EXPECT_EQ(psx_netplay_start(&c), -1);
  EXPECT_EQ(psx_netplay_active(), 0);
  EXPECT_EQ(psx_netplay_local_slot(), -1);
  EXPECT_STREQ(psx_netplay_transport_name(), "none");
  // Admits the frame at once; the barrier test at the end relies on this answer.
  EXPECT_EQ(psx_netplay_poll_admit(), 1);
  EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500);
  EXPECT_EQ(psx_netplay_input_delay(), 2);

  char text[8];
  std::memset(text, 'z', sizeof text);
  u64 tick = 9;
  int lead = 9;
  // A size of 1 has room for the terminator alone, so the text comes back empty; both numbers are
  // overwritten with 0. A size of 3 below leaves two letters, and there the number pointers may be
  // null.
  psx_netplay_admit_wait_info(text, 1, &tick, &lead);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(tick, 0u);
  EXPECT_EQ(lead, 0);
  psx_netplay_admit_wait_info(text, 3, nullptr, nullptr);
  EXPECT_STREQ(text, "of");
  psx_netplay_admit_wait_info(nullptr, 0, nullptr, nullptr);

  u16 buttons = 0;
  // Reports no live pad, yet still writes the buttons: all bits set means nothing pressed, as they
  // are active-low.
  EXPECT_EQ(psx_netplay_live_pad_buttons(&buttons), 0);
  EXPECT_EQ(buttons, 0xFFFF);

  char bios[16];
  std::memset(bios, 'z', sizeof bios);
  // The name has 8 letters and needs 9 bytes with its terminator. A buffer one byte short is
  // refused and left untouched, not given a cut name.
  EXPECT_EQ(psx_lobby_settle_session_bios(bios, 8), -1);
  EXPECT_EQ(bios[0], 'z');
  EXPECT_EQ(psx_lobby_settle_session_bios(bios, 9), 0);
  EXPECT_STREQ(bios, "openbios");
  EXPECT_EQ(psx_lobby_settle_session_bios(nullptr, 64), -1);

  const char *reason = nullptr;
  EXPECT_EQ(np_sched_on_remote_miss(1, 2, 3, 4, 5, &reason), 1);
  EXPECT_STREQ(reason, "stub");
  EXPECT_EQ(np_sched_wire_for_sim(77), 77u);
  EXPECT_EQ(psx_lobby_set_ready(1), -1);
  EXPECT_STREQ(psx_lobby_game_version(), "0.3.6");
  EXPECT_EQ(psx_lobby_list_get(0), nullptr);
  const PsxLobbyJoinInfo *join = psx_lobby_join_info();
  // A record is handed out even with no lobby joined, and it is all zeros.
  for (u8 b : join->bytes) EXPECT_EQ(b, 0);
}

TEST(NetplayHooks, LobbyUrlFromEnvironmentUnlessEmpty) {
  setenv("PSX_NET_LOBBY_URL", "", 1);
  // Copied into a string, to be compared after the variable has changed. The address is looked up
  // on each call: the empty value, the override and the removal all take effect within one
  // process.
  const std::string builtin = psx_lobby_default_url();
  EXPECT_EQ(builtin.rfind("ws://", 0), 0u);
  EXPECT_NE(builtin.find(":8765"), std::string::npos);
  setenv("PSX_NET_LOBBY_URL", "ws://127.0.0.1:9000", 1);
  EXPECT_STREQ(psx_lobby_default_url(), "ws://127.0.0.1:9000");
  unsetenv("PSX_NET_LOBBY_URL");
  EXPECT_EQ(std::string(psx_lobby_default_url()), builtin);
}

TEST(NetplayHooks, PresentDigestCopyClearsPc) {
  PsxCpuContext src{};
  src.pc = 0x80010000;
  src.gpr[4] = 7;
  PsxCpuContext dst{};
  // The copy keeps the registers but has pc 0, so contexts that differ only in pc give equal
  // copies. The destination is returned, or null when there is none.
  EXPECT_EQ(psx_netplay_rb_cpu_for_present_digest(&dst, &src), &dst);
  EXPECT_EQ(dst.pc, 0u);
  EXPECT_EQ(dst.gpr[4], 7u);
  EXPECT_EQ(psx_netplay_rb_cpu_for_present_digest(nullptr, &src), nullptr);
}

TEST(NetplayDiagnostics, ConsumerNotesPrintOncePerTickAndState) {
  // The switch is read once per process; this is the only test that turns it on.
  setenv("PSX_START_CONSUMER", "1", 1);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(psx_start_consumer_enabled(), 1);
  psx_start_consumer_note(0, 10, 0xFFFF);  // released
  psx_start_consumer_note(0, 10, 0xFFFF);  // same tick, same state: nothing
  psx_start_consumer_note(0, 11, 0xFFF7);  // Start pressed (active-low bit 3)
  psx_start_consumer_note(1, 12, 0xFFFF);  // online: nothing
  psx_start_consumer_note(0, 12, 0xFFFF);  // released again
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("PSX_START_CONSUMER");
  EXPECT_NE(err.find("start-consumer ON"), std::string::npos);
  // The numbers count printed lines, not calls: of the five notes, the repeated one and the online
  // one use up none. The first line has no earlier state to compare with, so its edge is a dash.
  EXPECT_NE(err.find("n=1 mode=offline sim=10 slot=0 start=0 edge=- buttons=ffff"), std::string::npos) << err;
  // The escaped bytes are the UTF-8 down arrow for a press; the next line expects the up arrow for
  // a release.
  EXPECT_NE(err.find("n=2 mode=offline sim=11 slot=0 start=1 edge=\xe2\x86\x93 buttons=fff7"), std::string::npos) << err;
  EXPECT_NE(err.find("n=3 mode=offline sim=12 slot=0 start=0 edge=\xe2\x86\x91"), std::string::npos) << err;
  EXPECT_EQ(err.find("n=4"), std::string::npos) << err;
  // Each call advances the counter, so asking for the frame number is not a plain read.
  EXPECT_EQ(psx_start_consumer_offline_frame(), 1);
  EXPECT_EQ(psx_start_consumer_offline_frame(), 2);
}

TEST(NetplayPresent, HoldSpacingRecorderAndBarrierLimits) {
  // Whole milliseconds, held between 8 and 33; a negative period gives the upper limit, not the
  // lower.
  EXPECT_EQ(netplay_hold_spacing_ms(16.68), 17);
  EXPECT_EQ(netplay_hold_spacing_ms(5.0), 8);
  EXPECT_EQ(netplay_hold_spacing_ms(50.0), 33);
  EXPECT_EQ(netplay_hold_spacing_ms(-1.0), 33);

  // The recorder's state is global and may hold presents from earlier tests; a last time of 0
  // means none yet.
  s_present_last_ms = 0;
  s_present_gaps_n = 0;
  netplay_note_present_at(1000);  // first present: no gap yet
  EXPECT_EQ(s_present_gaps_n, 0);
  for (u32 i = 1; i <= 130; ++i) netplay_note_present_at(1000 + 16 * i);
  EXPECT_EQ(s_present_gaps_n, NETPLAY_PRESENT_GAPS_MAX);  // the 129th gap is dropped
  EXPECT_EQ(s_present_gaps_ms[0], 16u);
  netplay_note_present_at(5);  // time went backwards: no gap, the time is taken
  EXPECT_EQ(s_present_last_ms, 5u);
  // Zero is reserved for no present yet, so a present at time 0 is stored as 1.
  netplay_note_present_at(0);
  EXPECT_EQ(s_present_last_ms, 1u);

  // The limits are exclusive: 90000 still waits and 90001 stalls. The first flag decides between a
  // load stall and a link stall. With only the second flag set, the 90000 limit no longer applies,
  // as 95000 shows, and the last argument counts instead, with a limit of 20000.
  EXPECT_EQ(netplay_barrier_limit(true, true, 90000, 0), NETPLAY_BARRIER_WAIT);
  EXPECT_EQ(netplay_barrier_limit(true, true, 90001, 0), NETPLAY_LOAD_STALL);
  EXPECT_EQ(netplay_barrier_limit(false, false, 90001, 0), NETPLAY_LINK_STALL);
  EXPECT_EQ(netplay_barrier_limit(false, false, 90000, 0), NETPLAY_BARRIER_WAIT);
  EXPECT_EQ(netplay_barrier_limit(false, true, 95000, 20001), NETPLAY_ADMIT_STALL);
  EXPECT_EQ(netplay_barrier_limit(false, true, 95000, 20000), NETPLAY_BARRIER_WAIT);
}

TEST(NetplayPresent, BarrierReturnsAtOnceWithTheNullLayer) {
  // poll_admit of the null layer admits every frame.
  const int saved = g_headless;
  g_headless = 1;
  const auto t0 = std::chrono::steady_clock::now();
  netplay_barrier_admit(-1);
  const auto waited = std::chrono::steady_clock::now() - t0;
  // Put back before the check, so later tests find the mode they expect whatever the outcome.
  g_headless = saved;
  // The real barrier may wait up to 90 s for a peer; the null layer returns without waiting for
  // one. The bound only tells "no wait" from the barrier's own, however loaded the machine.
  EXPECT_LT(waited, std::chrono::seconds(45));
}
