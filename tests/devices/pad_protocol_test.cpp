// The controller protocol through serial port 0: polls, configuration mode, rumble, mode lock.
#include <gtest/gtest.h>

#include "devices/pad.h"
#include "devices/sio.h"
#include "sio_test_support.h"

using namespace sio_test;

namespace {

// Every test starts from a reset port with one pad in slot 0. The button word 0xFEDC and the four
// stick values differ byte by byte, so a swapped byte or axis shows in the expected answers. SetUp
// is also called by hand where one test needs several fresh ports.
class PadProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_port();
    sio_set_legacy_cfg(0);
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xFEDC);
    sio_set_pad_sticks(0, 0x11, 0x22, 0x33, 0x44);  // LX LY RX RY
  }
  // Puts the legacy variant back so that a test that switched it on does not pass it to a later
  // suite.
  void TearDown() override { sio_set_legacy_cfg(0); }
  static Transfer pad(const std::vector<u8> &bytes) { return transfer(CTRL_PORT1, bytes); }
  // The acknowledge pattern of an answer sent in full: every byte is acknowledged except the last,
  // where the pad has nothing more to send. n must be at least 1, since back() on an empty vector
  // is undefined.
  static std::vector<bool> acked_but_last(size_t n) {
    std::vector<bool> v(n, true);
    v.back() = false;
    return v;
  }
};

// With no pad, even the address byte 0x01 goes unacknowledged and both bytes read as 0xFF.
TEST_F(PadProtocolTest, NoControllerConnected) {
  sio_set_pad_connected(0, 0);
  const Transfer t = pad({0x01, 0x42});
  EXPECT_EQ(t.answers, (std::vector<u8>{0xFF, 0xFF}));
  EXPECT_EQ(t.acks, (std::vector<bool>{false, false}));
}

// The button word goes out low byte first: 0xFEDC arrives as 0xDC, 0xFE after the id 0x41 and
// 0x5A.
TEST_F(PadProtocolTest, DigitalPoll) {
  const Transfer t = pad({0x01, 0x42, 0x00, 0x00, 0x00});
  EXPECT_EQ(t.answers, (std::vector<u8>{0xFF, 0x41, 0x5A, 0xDC, 0xFE}));
  EXPECT_EQ(t.acks, acked_but_last(5));
}

// The setter takes LX LY RX RY, but the poll sends RX RY LX LY, so 0x11 0x22 0x33 0x44 comes back
// as 0x33 0x44 0x11 0x22.
TEST_F(PadProtocolTest, AnalogPollSendsRightStickFirst) {
  sio_set_pad_analog(0, 1, 0x11, 0x22, 0x33, 0x44);
  const Transfer t = pad({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(t.answers, (std::vector<u8>{0xFF, 0x73, 0x5A, 0xDC, 0xFE, 0x33, 0x44, 0x11, 0x22}));
  EXPECT_EQ(t.acks, acked_but_last(9));
}

TEST_F(PadProtocolTest, ConfigurationModeAnswersF3) {
  // The fourth byte, 0x01, enters configuration mode. The next poll then answers nine bytes with
  // sticks although the pad is still digital, as the id 0x41 after leaving shows.
  pad({0x01, 0x43, 0x00, 0x01, 0x00});
  const Transfer t = pad({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(t.answers, (std::vector<u8>{0xFF, 0xF3, 0x5A, 0xDC, 0xFE, 0x33, 0x44, 0x11, 0x22}));
  // 0x43 with 0x00 leaves it again.
  pad({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(pad({0x01, 0x42, 0, 0, 0}).answers[1], 0x41);
}

TEST_F(PadProtocolTest, ConfigurationCommandResponses) {
  struct Case {
    u8 cmd;
    std::vector<u8> answers;
  };
  const Case cases[] = {
      {0x44, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
      {0x45, {0xFF, 0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}},
      {0x46, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
      {0x47, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
      {0x4C, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
      {0x4D, {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0x4F, {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    // Each command needs a fresh port, because configuration mode and a map stored by 0x4D would
    // otherwise carry over into the next case.
    SetUp();
    pad({0x01, 0x43, 0x00, 0x01, 0x00});
    // Bytes that change nothing for the command under test (0x44 sets digital and no lock).
    const std::vector<u8> sent = {0x01, c.cmd, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    const Transfer t = pad(sent);
    EXPECT_EQ(t.answers, c.answers) << "command 0x" << std::hex << int(c.cmd);
  }
}

// The pad acknowledges its address but drops out at the command byte, so the third byte gets no
// answer either.
TEST_F(PadProtocolTest, ConfigurationCommandsRefusedOutsideConfigurationMode) {
  const Transfer t = pad({0x01, 0x45, 0x00});
  EXPECT_EQ(t.answers, (std::vector<u8>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(t.acks, (std::vector<bool>{true, false, false}));
}

TEST_F(PadProtocolTest, RumbleMapDrivesTheMotors) {
  pad({0x01, 0x43, 0x00, 0x01, 0x00});
  // The map names the motor each poll byte drives: 0x00 in the fourth byte is the small one, 0x01
  // in the fifth the large one. The command answers with the map held before it, so it is sent
  // twice and the second answer shows what the first stored.
  pad({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
  const Transfer map = pad({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(map.answers, (std::vector<u8>{0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
  pad({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
  pad({0x01, 0x42, 0x00, 0x7F, 0xC0, 0, 0});
  u8 small = 0, large = 0;
  EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0x7F);
  EXPECT_EQ(large, 0xC0);
  // Unplugging stops both motors; another port has none.
  EXPECT_EQ(sio_get_pad_rumble(1, &small, &large), 0);
  // The pad is plugged in again before the query, so the zeros prove that the stored strengths
  // were cleared, not merely that the slot is empty.
  sio_set_pad_connected(0, 0);
  sio_set_pad_connected(0, 1);
  EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0);
  EXPECT_EQ(large, 0);
}

TEST_F(PadProtocolTest, GuestModeLockHoldsHostRequests) {
  pad({0x01, 0x43, 0x00, 0x01, 0x00});
  pad({0x01, 0x44, 0x00, 0x01, 0x03, 0, 0, 0, 0});  // analog, locked
  pad({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
  EXPECT_EQ(sio_get_pad_analog(0), 1);
  // A host request for digital is applied at a poll. The lock makes this poll keep analog.
  sio_request_pad_type(0, 0);
  pad({0x01, 0x42, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(sio_get_pad_analog(0), 1);  // the request waits
  pad({0x01, 0x43, 0x00, 0x01, 0x00});
  // The unlock command selects analog again, so the change to 0x41 below can only come from the
  // host's request.
  pad({0x01, 0x44, 0x00, 0x01, 0x02, 0, 0, 0, 0});  // unlock
  pad({0x01, 0x43, 0x00, 0x00, 0, 0, 0, 0, 0});
  sio_request_pad_type(0, 0);
  EXPECT_EQ(pad({0x01, 0x42, 0, 0, 0}).answers[1], 0x41);
  EXPECT_EQ(sio_get_pad_analog(0), 0);
}

// The legacy variant answers 0x45 without configuration mode being entered, and its 0x43 returns
// zeros without changing mode.
TEST_F(PadProtocolTest, LegacyVariant) {
  sio_set_legacy_cfg(1);
  EXPECT_EQ(pad({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}).answers[1], 0xF3);
  const Transfer t = pad({0x01, 0x43, 0x00, 0x01, 0, 0, 0, 0, 0});
  EXPECT_EQ(t.answers, (std::vector<u8>{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(pad({0x01, 0x42, 0, 0, 0}).answers[1], 0x41);  // never entered configuration mode
  EXPECT_EQ(pad({0x01, 0x44, 0x00}).answers[1], 0xFF);
}

TEST_F(PadProtocolTest, WithoutConfigurationOnlyPollsAnswer) {
  sio_set_pad_config_capable(0, 0);
  for (u8 cmd : {u8(0x43), u8(0x44), u8(0x45), u8(0x4D)}) {
    EXPECT_EQ(pad({0x01, cmd, 0x00}).answers[1], 0xFF) << int(cmd);
  }
  EXPECT_EQ(pad({0x01, 0x42, 0, 0, 0}).answers[1], 0x41);
}

// Writes to slot 1 are dropped and its queries give the idle values: no buttons, centred sticks. A
// null stick buffer is accepted, and a nonzero multitap analog setting reads back as 1.
TEST_F(PadProtocolTest, HostSettersAndQueriesActOnPortZeroOnly) {
  sio_set_pad_state_slot(1, 0x0000);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFEDC);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
  EXPECT_EQ(sio_get_pad_connected(1), 0);
  u8 sticks[4];
  sio_get_pad_sticks(1, sticks);
  EXPECT_EQ(sticks[0], 0x80);
  sio_get_pad_sticks(0, sticks);
  EXPECT_EQ(sticks[2], 0x33);
  sio_get_pad_sticks(0, nullptr);
  sio_set_multitap(1);
  EXPECT_EQ(sio_get_multitap(), 0);
  sio_set_multitap_analog(5);
  EXPECT_EQ(sio_get_multitap_analog(), 1);
  sio_set_multitap_analog(0);
}

// Analog mode and an all-pressed button word are set first, so the digital, released state must
// come from the canonicalize call.
TEST_F(PadProtocolTest, NetplayCanonicalState) {
  sio_set_pad_analog(0, 1, 1, 2, 3, 4);
  sio_set_pad_state_slot(0, 0x0000);
  sio_netplay_canonicalize_session_pads();
  EXPECT_EQ(sio_get_pad_connected(0), 1);
  EXPECT_EQ(sio_get_pad_analog(0), 0);
  EXPECT_EQ(sio_get_pad_buttons(), 0xFFFF);
  EXPECT_EQ(pad({0x01, 0x42, 0, 0, 0}).answers, (std::vector<u8>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
}

}  // namespace
