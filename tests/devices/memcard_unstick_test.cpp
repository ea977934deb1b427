// The card unstick: torn-read detection, paced line-7 pulses and the I_MASK bit-7 hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio_internal.h"
#include "memcard_test_support.h"
#include "sio_test_support.h"

using namespace sio_test;
using namespace memcard_test;

namespace {

void set_word(u32 addr, u32 value) {
  u8 *p = memory_get_ram_ptr() + (addr & 0x1FFFFF);
  for (int i = 0; i < 4; ++i) p[i] = u8(value >> (8 * i));
}

// The driver is waiting for its acknowledge: W1 >= 0, W2 != 0, W3 == 0.
void driver_waiting() {
  set_word(0x800A6C10u, 3);
  set_word(0x800B4E30u, 1);
  set_word(0x800B4E38u, 0);
}

u32 handoff_total() {
  u32 count = 0;
  sio_get_card_handoff(nullptr, &count);
  return count;
}

// How many hand-off log entries of a kind were written since the total was `before`.
u32 kinds_since(u32 before, u8 kind) {
  u32 idx = 0, count = 0;
  const SioCardHandoff *ring = sio_get_card_handoff(&idx, &count);
  EXPECT_LE(count - before, SIO_CARD_HANDOFF_CAP);
  u32 n = 0;
  for (u32 k = before; k < count; ++k) n += ring[k % SIO_CARD_HANDOFF_CAP].kind == kind ? 1 : 0;
  return n;
}

class MemcardUnstickTest : public ::testing::Test {
 protected:
  TempCardDir dir;
  void SetUp() override {
    reset_port();
    sio_card_unstick_reset_for_test();
    sio_card_unstick_enable_for_game(1);
    init_cards(dir.path);
    set_word(0x800A6C10u, 0);
    set_word(0x800B4E30u, 0);
    set_word(0x800B4E38u, 0);
  }
  void TearDown() override {
    unsetenv("PSX_WIX_CARD_UNSTICK");
    sio_card_unstick_reset_for_test();
    memcard_init_slots(nullptr, nullptr);
    set_word(0x800A6C10u, 0);
    set_word(0x800B4E30u, 0);
  }
  // A read torn after its first data byte: 81 52 00, then the guest deselects.
  static void torn_read() { transfer(CTRL_PORT1, {0x81, 0x52, 0x00}); }
};

TEST_F(MemcardUnstickTest, SwitchedOffOnlyLogs) {
  setenv("PSX_WIX_CARD_UNSTICK", "0", 1);
  driver_waiting();
  const u32 before = handoff_total();
  torn_read();
  EXPECT_EQ(kinds_since(before, 1), 1u);
  EXPECT_EQ(kinds_since(before, 9), 0u);
  EXPECT_EQ(sio_card_handoff_armed(), 1u);
  EXPECT_EQ(sio_should_defer_thread_switch(), 1);
  EXPECT_EQ(i_mask, 0u);
  EXPECT_EQ(i_stat & LINE7, 0u);
  EXPECT_EQ(sio_card_should_hold_imask_bit7(), 0);
}

// The workaround watches one game's driver words; in every other game it raised spurious line-7
// interrupts and overrode I_MASK. Without the game's switch it only logs, whatever the environment.
TEST_F(MemcardUnstickTest, OffUnlessTheGameSwitchesItOn) {
  sio_card_unstick_enable_for_game(0);
  setenv("PSX_WIX_CARD_UNSTICK", "1", 1);
  driver_waiting();
  const u32 before = handoff_total();
  torn_read();
  EXPECT_EQ(kinds_since(before, 1), 1u);
  EXPECT_EQ(kinds_since(before, 9), 0u);
  EXPECT_EQ(i_mask, 0u);
  EXPECT_EQ(i_stat & LINE7, 0u);
  psx_cycle_count += 17640;
  sio_wix_card_unstick_pump();
  EXPECT_EQ(i_stat & LINE7, 0u);
  EXPECT_EQ(sio_card_should_hold_imask_bit7(), 0);
}

TEST_F(MemcardUnstickTest, PulsesArePacedAndLimited) {
  driver_waiting();
  const u32 before = handoff_total();
  torn_read();
  // The torn-read pulse and the first check's pulse.
  EXPECT_EQ(i_mask & LINE7, LINE7);
  EXPECT_EQ(i_stat & LINE7, LINE7);
  EXPECT_EQ(kinds_since(before, 9), 1u);
  EXPECT_EQ(kinds_since(before, 6), 1u);
  u32 pulses = 1;
  for (int i = 0; i < 400; ++i) {
    i_stat = 0;
    psx_cycle_count += 17639;
    sio_wix_card_unstick_pump();
    EXPECT_EQ(i_stat & LINE7, 0u) << "pulse before the cool-down ended";
    psx_cycle_count += 1;
    sio_wix_card_unstick_pump();
    if (!(i_stat & LINE7)) break;
    pulses++;
  }
  EXPECT_EQ(pulses, 128u);
  EXPECT_EQ(kinds_since(before, 6), 128u);
}

TEST_F(MemcardUnstickTest, DriverThatGaveUpStopsTheUnstick) {
  driver_waiting();
  torn_read();
  set_word(0x800B4E38u, 1);
  i_stat = 0;
  psx_cycle_count += 20000;
  sio_wix_card_unstick_pump();
  EXPECT_EQ(i_stat & LINE7, 0u);
}

TEST_F(MemcardUnstickTest, HoldRefusesAtMost32Clears) {
  driver_waiting();
  torn_read();
  int refused = 0;
  for (int i = 0; i < 40; ++i) refused += sio_card_should_hold_imask_bit7();
  EXPECT_EQ(refused, 32);
  set_word(0x800A6C10u, 0xFFFFFFFFu);  // driver idle
  EXPECT_EQ(sio_card_should_hold_imask_bit7(), 0);
  set_word(0x800A6C10u, 3);
  EXPECT_EQ(sio_card_should_hold_imask_bit7(), 1);  // counting starts again
}

TEST_F(MemcardUnstickTest, ImaskObserverLogsEdgesWhileArmed) {
  const u32 before = handoff_total();
  sio_card_handoff_on_imask(0x00, 0x80);
  EXPECT_EQ(handoff_total(), before);  // not armed yet
  sio_write(SIO_REG_CTRL, CTRL_PORT1);
  sio_write(SIO_REG_DATA, 0x81);  // arms the log
  sio_write(SIO_REG_CTRL, 0);
  sio_card_handoff_on_imask(0x00, 0x80);
  sio_card_handoff_on_imask(0x80, 0x00);
  EXPECT_EQ(kinds_since(before, 4), 1u);
  EXPECT_EQ(kinds_since(before, 2), 1u);
  EXPECT_EQ(kinds_since(before, 3), 1u);
}

}  // namespace
