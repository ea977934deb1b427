// The serial port's snapshot section.
#include <gtest/gtest.h>

#include <vector>

#include "devices/pad.h"
#include "devices/sio.h"
#include "sio_test_support.h"

using namespace sio_test;

namespace {

class SioSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_port();
    sio_set_legacy_cfg(0);
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xFFFE);
  }
  static std::vector<u8> save() {
    // The 0xEE fill makes a byte that the writer skipped stand out from a genuine zero.
    std::vector<u8> buf(sio_snapshot_bytes(), 0xEE);
    sio_snapshot_write(buf.data());
    return buf;
  }
};

TEST_F(SioSnapshotTest, SizeAndPartEnds) {
  EXPECT_EQ(sio_snapshot_bytes(), 545u);
  u32 ends[5];
  sio_snapshot_section_ends(ends);
  // The ends are running totals, so the parts are 10, 24, 437, 58 and 16 bytes long, 545 together.
  EXPECT_EQ(std::vector<u32>(ends, ends + 5), (std::vector<u32>{10, 34, 471, 529, 545}));
}

// Fields of several bytes are stored low byte first. The saved card states of the two ports are
// 143 bytes each, starting at 181 and 324, with FLAG as the last byte, 142.
TEST_F(SioSnapshotTest, FieldsLandAtTheirOffsets) {
  sio_write(SIO_REG_MODE, 0x1234);
  sio_write(SIO_REG_CTRL, CTRL_PORT1);
  sio_write(SIO_REG_DATA, 0x01);
  const std::vector<u8> b = save();
  EXPECT_EQ(b[0], 0x01);                      // transmit data
  EXPECT_EQ(b[4] | b[5] << 8, 0x1234);        // MODE
  EXPECT_EQ(b[6] | b[7] << 8, 0x1003);        // CTRL
  EXPECT_EQ(b[11], 0x01);                     // controller connected
  EXPECT_EQ(b[32] | b[33] << 8, 0xFFFF);      // no type request, widened
  EXPECT_EQ(b[180], 0x08);                    // card FLAG
  EXPECT_EQ(b[181 + 142], 0x08);              // port 1 saved FLAG
  EXPECT_EQ(b[324 + 142], 0x08);              // port 2 saved FLAG
  EXPECT_EQ(b[471], 1);                       // timing active
  EXPECT_EQ(b[479], 0x01);                    // shifting byte
  EXPECT_EQ(b[480] | b[481] << 8, 1088);      // its remaining cycles
  EXPECT_EQ(std::vector<u8>(b.begin() + 537, b.begin() + 543), std::vector<u8>(6, 0xFF));
}

TEST_F(SioSnapshotTest, RoundTripResumesATransferMidway) {
  sio_write(SIO_REG_CTRL, CTRL_PORT1);
  exchange(0x01);
  sio_write(SIO_REG_DATA, 0x42);
  // The snapshot is taken with 0x42 partly shifted: 1088 - 500 = 588 cycles remain, which the
  // lambda below runs off.
  advance(500);
  const std::vector<u8> saved = save();

  auto finish = []() {
    std::vector<u8> out;
    advance(SIO_BYTE_CYCLES - 500);
    out.push_back(u8(sio_read(SIO_REG_DATA)));
    advance(SIO_ACK_DELAY_CYCLES);
    sio_write(SIO_REG_CTRL, u16(sio_peek_ctrl() | SIO_CTRL_ACK));
    i_stat = 0;
    for (int i = 0; i < 3; ++i) out.push_back(exchange(0x00).value);
    return out;
  };
  const std::vector<u8> first = finish();

  reset_port();
  sio_set_pad_state_slot(0, 0xFFFE);
  ASSERT_EQ(sio_snapshot_read(saved.data(), u32(saved.size())), 1);
  // Compared before finish() runs, because finishing the transfer changes the port.
  EXPECT_EQ(save(), saved);
  EXPECT_EQ(finish(), first);
  EXPECT_EQ(first, (std::vector<u8>{0x41, 0x5A, 0xFE, 0xFF}));
}

TEST_F(SioSnapshotTest, OlderLayoutGetsTheUsualRumbleMap) {
  std::vector<u8> saved = save();
  // The shorter layout lacks the last 8 bytes: the six of the rumble map, which get the usual
  // values, and two that are restored as zero.
  saved.resize(537);
  ASSERT_EQ(sio_snapshot_read(saved.data(), 537), 1);
  const std::vector<u8> now = save();
  EXPECT_EQ(std::vector<u8>(now.begin() + 537, now.end()), (std::vector<u8>{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
}

TEST_F(SioSnapshotTest, WrongLengthsAreRefused) {
  std::vector<u8> saved = save();
  // The buffer is made as long as the longest length tried, so no call is given a length beyond
  // it.
  saved.resize(546);
  for (u32 len : {0u, 536u, 544u, 546u}) EXPECT_EQ(sio_snapshot_read(saved.data(), len), 0) << len;
  EXPECT_EQ(sio_snapshot_read(nullptr, 545), 0);
}

// A response length that is too large does not refuse the snapshot: the controller goes back to
// idle and the rest is loaded.
TEST_F(SioSnapshotTest, OversizedResponseLengthRestoresIdle) {
  std::vector<u8> saved = save();
  saved[12] = 2;  // responding
  saved[28] = 9;  // response length
  ASSERT_EQ(sio_snapshot_read(saved.data(), 545), 1);
  const std::vector<u8> now = save();
  EXPECT_EQ(now[12], 0);
  EXPECT_EQ(now[28], 0);
}

// Indexes past the port's buffers are refused, and the port keeps its state.
TEST_F(SioSnapshotTest, IndexesPastTheBuffersAreRefusedUnchanged) {
  sio_write(SIO_REG_CTRL, CTRL_PORT1);
  exchange(0x01);
  const std::vector<u8> good = save();
  // The last case sets the upper byte of a two-byte index: 1 there means at least 256. The others
  // alter a low or single byte.
  struct Case {
    const char *name;
    size_t offset;
    u8 value;
  } cases[] = {
      {"controller response index", 29, 9},
      {"card slot", 38, 2},
      {"card data index", 175, 129},
      {"port 1 saved data index", 181 + 137, 200},
      {"port 2 saved data index", 324 + 138, 1},
  };
  for (const Case &c : cases) {
    std::vector<u8> bad = good;
    bad[c.offset] = c.value;
    EXPECT_EQ(sio_snapshot_read(bad.data(), 545), 0) << c.name;
    // A refused snapshot must leave no field half loaded, so the whole port is compared.
    EXPECT_EQ(save(), good) << c.name << ": the port changed";
  }
  // The unaltered snapshot still loads, so each refusal came from the one changed byte.
  EXPECT_EQ(sio_snapshot_read(good.data(), 545), 1);
}

// Bytes 533 to 536 hold the sequence number low byte first, so 78 56 34 12 reads as 0x12345678.
TEST_F(SioSnapshotTest, ByteSequenceComesFromThePendingDescription) {
  std::vector<u8> saved = save();
  saved[533] = 0x78;
  saved[534] = 0x56;
  saved[535] = 0x34;
  saved[536] = 0x12;
  ASSERT_EQ(sio_snapshot_read(saved.data(), 545), 1);
  EXPECT_EQ(sio_get_seq(), 0x12345678u);
}

}  // namespace
