// Serial port 0: byte pacing, acknowledge timing, interrupt 7 and the register set.
#include <gtest/gtest.h>

#include "devices/sio.h"
#include "sio_test_support.h"

using namespace sio_test;

namespace {

// The helpers below peek at STAT instead of reading it, because a guest read of STAT uses up the
// acknowledge bit after two reads and would disturb the timing under test.
class SioPacingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_port();
    sio_set_pad_connected(0, 1);
  }
  static u16 stat() { return sio_peek_stat(); }
  // True only when every bit of the mask is set. A false result does not mean that none is; the
  // helper below checks that.
  static bool bits(u16 mask) { return (stat() & mask) == mask; }
  static bool none(u16 mask) { return (stat() & mask) == 0; }
};

TEST_F(SioPacingTest, ByteTakes1088CyclesAndAcknowledgeFollows170Later) {
  sio_write(SIO_REG_CTRL, CTRL_PORT1);
  ASSERT_EQ(sio_read(SIO_REG_CTRL), 0x1003u);
  sio_write(SIO_REG_DATA, 0x01);
  EXPECT_TRUE(none(SIO_STAT_TX_READY | SIO_STAT_TX_IDLE));
  EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 1088u);

  // Each deadline is checked one cycle early and then exactly on time: 1087 + 1 here, 169 + 1 for
  // the acknowledge.
  advance(1087);
  EXPECT_TRUE(none(SIO_STAT_TX_READY | SIO_STAT_TX_IDLE));
  advance(1);
  EXPECT_TRUE(bits(SIO_STAT_TX_READY | SIO_STAT_RX_READY | SIO_STAT_TX_IDLE));
  EXPECT_TRUE(none(SIO_STAT_ACK));
  EXPECT_EQ(sio_peek_rx_data(), 0xFF);
  EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 170u);

  advance(169);
  EXPECT_TRUE(none(SIO_STAT_ACK | SIO_STAT_IRQ));
  EXPECT_EQ(i_stat & LINE7, 0u);
  advance(1);
  EXPECT_TRUE(bits(SIO_STAT_ACK | SIO_STAT_IRQ));
  EXPECT_EQ(i_stat & LINE7, LINE7);

  // Bit 7 is seen by exactly two STAT reads.
  EXPECT_TRUE(sio_read(SIO_REG_STAT) & SIO_STAT_ACK);
  EXPECT_TRUE(sio_read(SIO_REG_STAT) & SIO_STAT_ACK);
  EXPECT_FALSE(sio_read(SIO_REG_STAT) & SIO_STAT_ACK);
  // The interrupt flag stays latched after the acknowledge bit has gone.
  EXPECT_TRUE(stat() & SIO_STAT_IRQ);
}

TEST_F(SioPacingTest, ReadingDataClearsReceiveReady) {
  sio_write(SIO_REG_CTRL, CTRL_PORT1);
  sio_write(SIO_REG_DATA, 0x01);
  advance(1088);
  ASSERT_TRUE(stat() & SIO_STAT_RX_READY);
  EXPECT_EQ(sio_read(SIO_REG_DATA), 0xFFu);
  EXPECT_FALSE(stat() & SIO_STAT_RX_READY);
}

// One byte shifts, one waits and a further write is lost. The checks read pace words 2 (shifting),
// 3 (its cycles left), 4 (a byte waiting), 9 (bytes buffered) and 10 (bytes dropped). The last two
// are counters, so they are compared with their starting values.
TEST_F(SioPacingTest, SecondByteIsBufferedAndThirdDropped) {
  SioPaceState p;
  sio_get_pace_state(&p);
  const u64 buffered0 = p.v[9], dropped0 = p.v[10];
  sio_write(SIO_REG_CTRL, CTRL_PORT1);
  sio_write(SIO_REG_DATA, 0x01);
  sio_write(SIO_REG_DATA, 0x42);
  sio_write(SIO_REG_DATA, 0x99);
  sio_get_pace_state(&p);
  EXPECT_EQ(p.v[9], buffered0 + 1);
  EXPECT_EQ(p.v[10], dropped0 + 1);
  EXPECT_EQ(p.v[4], 1u);

  advance(1088);  // 0x01 completes and 0x42 starts shifting at once
  sio_get_pace_state(&p);
  EXPECT_EQ(p.v[2], 1u);
  EXPECT_EQ(p.v[3], 1088u);
  EXPECT_EQ(p.v[4], 0u);
  advance(170);  // the acknowledge of 0x01
  // 0x42 was already shifting while the acknowledge of 0x01 ran, so only 1088 - 170 = 918 cycles
  // of it remain.
  advance(1088 - 170);
  EXPECT_EQ(sio_peek_rx_data(), 0x41);  // 0x42 was answered with the pad's id
  sio_get_pace_state(&p);
  EXPECT_EQ(p.v[2], 0u);  // 0x99 never shifted
}

TEST_F(SioPacingTest, AcknowledgeWithoutInterruptEnable) {
  sio_write(SIO_REG_CTRL, SIO_CTRL_TX_ENABLE | SIO_CTRL_SELECT);
  sio_write(SIO_REG_DATA, 0x01);
  advance(1088);
  advance(170);
  EXPECT_TRUE(stat() & SIO_STAT_ACK);
  EXPECT_FALSE(stat() & SIO_STAT_IRQ);
  EXPECT_EQ(i_stat & LINE7, 0u);
}

TEST_F(SioPacingTest, TransmitDisabledIgnoresTheByte) {
  sio_write(SIO_REG_CTRL, SIO_CTRL_SELECT);
  const u32 gated = sio_get_tx_gated();
  const u32 seq = sio_get_seq();
  sio_write(SIO_REG_DATA, 0x01);
  EXPECT_EQ(sio_get_tx_gated(), gated + 1);
  // A byte and its acknowledge would take 1088 + 170 = 1258 cycles, so after 5000 an accepted byte
  // would have shown in the sequence count.
  advance(5000);
  EXPECT_EQ(sio_get_seq(), seq);
  EXPECT_EQ(sio_peek_stat(), SIO_STAT_TX_READY | SIO_STAT_TX_IDLE);
}

TEST_F(SioPacingTest, NextInterruptOnlyWhenLine7IsInTheMask) {
  sio_write(SIO_REG_CTRL, CTRL_PORT1);
  sio_write(SIO_REG_DATA, 0x01);
  EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu);
  EXPECT_EQ(sio_cycles_to_irq(0x80), 1088u);
  advance(1000);
  EXPECT_EQ(sio_cycles_to_irq(0x80), 88u);
}

TEST_F(SioPacingTest, CatchUpNeverStepsPastAnEvent) {
  // The walker handles one event per call and drops the rest of a longer step.
  sio_write(SIO_REG_CTRL, CTRL_PORT1);
  sio_write(SIO_REG_DATA, 0x01);
  // 5000 cycles would cover both events, but the step stops at the byte's end and the other 3912
  // are dropped, leaving the acknowledge its full 170. A caller must therefore step no further
  // than the next event.
  sio_advance(5000);
  EXPECT_TRUE(stat() & SIO_STAT_RX_READY);
  EXPECT_FALSE(stat() & SIO_STAT_ACK);
  EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 170u);
  sio_advance(170);
  EXPECT_TRUE(stat() & SIO_STAT_ACK);
}

TEST_F(SioPacingTest, TickWithZeroHandlesOnlyDueEvents) {
  sio_write(SIO_REG_CTRL, CTRL_PORT1);
  sio_write(SIO_REG_DATA, 0x01);
  sio_tick(0);
  EXPECT_FALSE(stat() & SIO_STAT_RX_READY);
  sio_tick(1088);
  EXPECT_TRUE(stat() & SIO_STAT_RX_READY);
}

TEST_F(SioPacingTest, PortTwoNeverFindsAController) {
  const Transfer t = transfer(CTRL_PORT2, {0x01, 0x42, 0x00});
  EXPECT_EQ(t.answers, (std::vector<u8>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(t.acks, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(i_stat & LINE7, 0u);
}

// The reset comes while a byte is shifting: the byte is abandoned, no event stays pending and the
// timing flag is cleared.
TEST_F(SioPacingTest, ResetRestoresPowerOnRegisters) {
  sio_write(SIO_REG_MODE, 0x000D);
  sio_write(SIO_REG_BAUD, 0x0088);
  sio_write(SIO_REG_CTRL, CTRL_PORT1);
  sio_write(SIO_REG_DATA, 0x01);
  sio_write(SIO_REG_CTRL, SIO_CTRL_RESET);
  EXPECT_EQ(sio_read(SIO_REG_STAT), 5u);
  EXPECT_EQ(sio_read(SIO_REG_MODE), 0u);
  EXPECT_EQ(sio_read(SIO_REG_CTRL), 0u);
  EXPECT_EQ(sio_read(SIO_REG_BAUD), 0u);
  EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(g_sio_timing_active, 0u);
}

TEST_F(SioPacingTest, RegistersAreDecodedByTheirOwnAddress) {
  struct Case {
    u32 addr;
    u32 value;
  };
  // MODE is written first and read again after CTRL, so a CTRL write that landed in MODE would
  // show.
  const Case cases[] = {{SIO_REG_MODE, 0x004D}, {SIO_REG_BAUD, 0x0088}, {SIO_REG_CTRL, SIO_CTRL_SELECT}};
  for (const Case &c : cases) {
    sio_write(c.addr, c.value);
    EXPECT_EQ(sio_read(c.addr), c.value) << std::hex << c.addr;
  }
  // CTRL at 0x1F80104A is not MODE at 0x1F801048.
  EXPECT_EQ(sio_read(SIO_REG_MODE), 0x004Du);
  // Addresses that name no register read 0 and ignore writes.
  sio_write(0x1F801050u, 0x1234);
  EXPECT_EQ(sio_read(0x1F801050u), 0u);
  EXPECT_EQ(sio_read(0x1F80104Cu), 0u);
}

// A step of zero cycles is not even counted as a call. A step on an idle port counts as a call
// without work.
TEST_F(SioPacingTest, AdvanceCountsOnlyCallsWithWork) {
  const u64 called = sio_get_advance_called(), work = sio_get_advance_with_work();
  sio_advance(0);
  sio_advance(100);
  EXPECT_EQ(sio_get_advance_called(), called + 1);
  EXPECT_EQ(sio_get_advance_with_work(), work);
  sio_write(SIO_REG_CTRL, CTRL_PORT1);
  sio_write(SIO_REG_DATA, 0x01);
  sio_advance(100);
  EXPECT_EQ(sio_get_advance_with_work(), work + 1);
}

TEST_F(SioPacingTest, ByteTraceRingWrapsOverItsOldestEntry) {
  const SioTraceEntry *ring = nullptr;
  u32 start = 0;
  const u32 seq0 = sio_get_trace(&ring, &start);
  sio_write(SIO_REG_CTRL, SIO_CTRL_TX_ENABLE);
  // One byte more than the ring holds, so the last one lands on the slot where the first was
  // written.
  const u32 total = SIO_TRACE_RING_SIZE + 1;
  for (u32 i = 0; i < total; ++i) {
    sio_write(SIO_REG_DATA, u8(i));
    // Each byte gets its whole shift time before the next write; otherwise writes would be
    // buffered or dropped and the total would fall short.
    advance(SIO_BYTE_CYCLES);
  }
  u32 idx = 0;
  EXPECT_EQ(sio_get_trace(&ring, &idx), seq0 + total);
  EXPECT_EQ(idx, (start + 1) % SIO_TRACE_RING_SIZE);
  // The first byte takes number seq0, so the last of total bytes is seq0 + total - 1.
  EXPECT_EQ(ring[start].seq, seq0 + total - 1);
  EXPECT_EQ(ring[start].tx, u8(total - 1));
}

}  // namespace
