// The memory-card byte protocol through serial port 0: read, write, identify and the
// transaction records.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "devices/memcard.h"
#include "devices/memcard_writer.h"
#include "devices/sio.h"
#include "memcard_test_support.h"
#include "sio_test_support.h"

using namespace sio_test;
using namespace memcard_test;

namespace {

std::vector<u8> read_cmd(u16 sector) {
  std::vector<u8> b = {0x81, 0x52, 0x00, 0x00, u8(sector >> 8), u8(sector), 0, 0, 0, 0};
  b.insert(b.end(), 128 + 2, 0x00);
  return b;
}

std::vector<u8> write_cmd(u16 sector, const u8 data[128], int checksum_error = 0) {
  std::vector<u8> b = {0x81, 0x57, 0x00, 0x00, u8(sector >> 8), u8(sector)};
  u8 c = u8((sector >> 8) ^ (sector & 0xFF));
  for (int i = 0; i < 128; ++i) {
    b.push_back(data[i]);
    c ^= data[i];
  }
  b.push_back(u8(c + checksum_error));
  b.insert(b.end(), {0x00, 0x00, 0x00});
  return b;
}

const std::vector<u8> kIdentify = {0x81, 0x53, 0, 0, 0, 0, 0, 0};

class MemcardProtocolTest : public ::testing::Test {
 protected:
  TempCardDir dir;
  void SetUp() override {
    reset_port();
    init_cards(dir.path);
  }
  void TearDown() override { memcard_init_slots(nullptr, nullptr); }
  static Transfer card(const std::vector<u8> &bytes, u16 ctrl = CTRL_PORT1) { return transfer(ctrl, bytes); }
  static std::vector<u8> image(int port) {
    std::vector<u8> v(MEMCARD_IMAGE_BYTES);
    EXPECT_EQ(memcard_export_raw(port, v.data()), 0);
    return v;
  }
  static const SioCardTxn &last_txn() {
    const SioCardTxn *ring = nullptr;
    u32 idx = 0;
    sio_get_card_txns(&ring, &idx, nullptr);
    return ring[(idx + SIO_TXN_RING_SIZE - 1) % SIO_TXN_RING_SIZE];
  }
};

TEST_F(MemcardProtocolTest, ReadSectorZeroOfAFreshCard) {
  const Transfer t = card(read_cmd(0));
  const std::vector<u8> head = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00};
  EXPECT_EQ(std::vector<u8>(t.answers.begin(), t.answers.begin() + 10), head);
  EXPECT_EQ(t.answers[10], 'M');
  EXPECT_EQ(t.answers[11], 'C');
  for (int i = 12; i < 10 + 127; ++i) EXPECT_EQ(t.answers[i], 0) << i;
  EXPECT_EQ(t.answers[10 + 127], 0x0E);
  EXPECT_EQ(t.answers[138], 0x00);  // checksum
  EXPECT_EQ(t.answers[139], 0x47);
  std::vector<bool> acks(140, true);
  acks.back() = false;
  EXPECT_EQ(t.acks, acks);
  EXPECT_EQ(last_txn().close_kind, SIO_TXN_COMPLETE);
  EXPECT_EQ(last_txn().sector, 0);
  EXPECT_EQ(last_txn().cmd, 0x52);
  EXPECT_EQ(card(kIdentify).answers[1], 0x08);  // a read leaves FLAG alone
}

TEST_F(MemcardProtocolTest, Identify) {
  const Transfer t = card(kIdentify);
  EXPECT_EQ(t.answers, (std::vector<u8>{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80}));
  EXPECT_EQ(t.acks, (std::vector<bool>{true, true, true, true, true, true, true, false}));
}

// A one-block save is 64 sector writes. Each used to rewrite and fsync the whole card on the
// emulation thread (milliseconds each, dozens of dropped frames); now the writer thread writes the
// newest image when it is free, so every sector written while it is busy costs no file write of
// its own, and the file ends up holding every sector. The writer is kept busy for the whole burst,
// so that how many writes it makes does not depend on how fast this machine is.
TEST_F(MemcardProtocolTest, SectorBurstCoalescesIntoFewFileWrites) {
  const u32 before = memcard_debug_file_writes();
  u8 data[128];
  {
    const auto busy = memcard_writer_hold();
    for (u16 sector = 128; sector < 192; ++sector) {
      std::memset(data, sector & 0xFF, sizeof data);
      card(write_cmd(sector, data));
    }
  }
  memcard_flush_all();
  const u32 writes = memcard_debug_file_writes() - before;
  EXPECT_GE(writes, 1u);
  // One write of the port taken up before the burst reached it, and at most one more for what
  // came in while that one waited.
  EXPECT_LE(writes, 2u);
  const std::vector<u8> file = read_file(dir.card(1));
  ASSERT_EQ(file.size(), MEMCARD_IMAGE_BYTES);
  for (u16 sector = 128; sector < 192; ++sector) EXPECT_EQ(file[sector * 128 + 5], sector & 0xFF) << sector;
}

TEST_F(MemcardProtocolTest, WriteReachesTheImageAndTheFile) {
  u8 data[128];
  for (int i = 0; i < 128; ++i) data[i] = u8(i * 7 + 1);
  const u16 sector = 0x0123;
  const Transfer t = card(write_cmd(sector, data));
  std::vector<u8> expect = {0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x01, 0x23};
  expect.insert(expect.end(), 127 + 1, 0x00);  // data bytes 2-128 and the checksum
  expect.insert(expect.end(), {0x5C, 0x5D, 0x47});
  EXPECT_EQ(t.answers, expect);
  EXPECT_FALSE(t.acks.back());
  EXPECT_EQ(std::memcmp(image(0).data() + sector * 128, data, 128), 0);
  memcard_flush_all();  // waits for the card writer thread
  const std::vector<u8> file = read_file(dir.card(1));
  ASSERT_EQ(file.size(), MEMCARD_IMAGE_BYTES);
  EXPECT_EQ(std::memcmp(file.data() + sector * 128, data, 128), 0);
  int dirty = 1;
  memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
  EXPECT_EQ(dirty, 0);
  // The next command's FLAG says the card has been written; the other port's card has not.
  EXPECT_EQ(card(kIdentify).answers[1], 0x00);
  EXPECT_EQ(card(kIdentify, CTRL_PORT2).answers[1], 0x08);
  // And it reads back.
  const Transfer r = card(read_cmd(sector));
  EXPECT_TRUE(std::equal(data, data + 128, r.answers.begin() + 10));
}

TEST_F(MemcardProtocolTest, WriteWithBadChecksumChangesNothing) {
  u8 data[128];
  std::memset(data, 0x5A, sizeof data);
  const std::vector<u8> before = image(0);
  const Transfer t = card(write_cmd(5, data, 1));
  EXPECT_EQ(t.answers.back(), 0x4E);
  EXPECT_EQ(image(0), before);
}

TEST_F(MemcardProtocolTest, SectorsPastTheEnd) {
  const Transfer r = card(read_cmd(0x0400));
  for (int i = 10; i < 138; ++i) EXPECT_EQ(r.answers[i], 0xFF) << i;
  EXPECT_EQ(r.answers[138], 0x04);  // 0x04 ^ 0x00 ^ 128 x 0xFF
  EXPECT_EQ(r.answers[139], 0xFF);
  u8 data[128] = {};
  const std::vector<u8> before = image(0);
  EXPECT_EQ(card(write_cmd(0x0400, data)).answers.back(), 0xFF);
  EXPECT_EQ(image(0), before);
}

TEST_F(MemcardProtocolTest, UnknownCommandIsRefused) {
  const Transfer t = card({0x81, 0x41, 0x00});
  EXPECT_EQ(t.answers, (std::vector<u8>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(t.acks, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(last_txn().close_kind, SIO_TXN_BAD_COMMAND);
}

TEST_F(MemcardProtocolTest, EmptyPortDoesNotAcknowledge) {
  MemcardSlotConfig cfg[2] = {{nullptr, 1}, {nullptr, 0}};
  init_cards(dir.path, cfg);
  const Transfer t = card({0x81, 0x52}, CTRL_PORT2);
  EXPECT_EQ(t.answers, (std::vector<u8>{0xFF, 0xFF}));
  EXPECT_EQ(t.acks, (std::vector<bool>{false, false}));
}

TEST_F(MemcardProtocolTest, DeselectMidReadAbortsAndKeepsFlag) {
  u8 data[128] = {1};
  card(write_cmd(3, data));
  const u32 seq = sio_get_card_txns(nullptr, nullptr, nullptr);
  card({0x81, 0x52, 0x00, 0x00, 0x00, 0x03, 0x00});
  EXPECT_EQ(sio_get_card_txns(nullptr, nullptr, nullptr), seq + 1);
  EXPECT_EQ(last_txn().close_kind, SIO_TXN_ABORT_OTHER);
  EXPECT_EQ(sio_card_protocol_active(), 0);
  EXPECT_EQ(card(kIdentify).answers[1], 0x00);
}

TEST_F(MemcardProtocolTest, ResetMidCommandCountsAnAbort) {
  const u32 aborts = sio_get_mc_abort_count();
  transfer(CTRL_PORT1, {0x81, 0x52, 0x00}, false);
  sio_write(SIO_REG_CTRL, SIO_CTRL_RESET);
  EXPECT_EQ(sio_get_mc_abort_count(), aborts + 1);
  EXPECT_EQ(sio_get_mc_abort_state(), 3u);
  EXPECT_EQ(last_txn().close_kind, SIO_TXN_ABORT_RESET);
  EXPECT_EQ(sio_card_protocol_active(), 0);
}

TEST_F(MemcardProtocolTest, CardAcknowledgeWaitsForTheGuestToAcknowledgeLine7) {
  sio_write(SIO_REG_CTRL, CTRL_PORT1);
  i_stat = LINE7;  // the previous edge is still pending
  sio_write(SIO_REG_DATA, 0x81);
  advance(SIO_BYTE_CYCLES);
  advance(SIO_ACK_DELAY_CYCLES);
  EXPECT_FALSE(sio_peek_stat() & SIO_STAT_IRQ);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 16u);
    advance(16);
    EXPECT_FALSE(sio_peek_stat() & SIO_STAT_IRQ);
  }
  i_stat = 0;
  advance(16);
  EXPECT_TRUE(sio_peek_stat() & SIO_STAT_IRQ);
  EXPECT_EQ(i_stat & LINE7, LINE7);
}

TEST_F(MemcardProtocolTest, PresentHoldWhileACardCommandIsOpen) {
  EXPECT_EQ(sio_hold_present_for_card(), 0);
  transfer(CTRL_PORT1, {0x81, 0x52, 0x00}, false);
  EXPECT_EQ(sio_hold_present_for_card(), 1);
  psx_cycle_count += 5644800 - 1;
  EXPECT_EQ(sio_hold_present_for_card(), 1);
  psx_cycle_count += 1;
  EXPECT_EQ(sio_hold_present_for_card(), 0);  // no progress for ten frames
  exchange(0x00);
  EXPECT_EQ(sio_hold_present_for_card(), 1);  // progress re-arms it
  sio_write(SIO_REG_CTRL, 0);
  EXPECT_EQ(sio_hold_present_for_card(), 0);
}

}  // namespace
