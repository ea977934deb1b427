// Serial port 0 end to end: guest programs poll the pad and write and read back a memory-card
// sector through the port's registers, paced by the real clock, on the whole machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/memcard.h"
#include "devices/pad.h"
#include "guest/guest_machine.h"
#include "guest/programs/card_rw.h"
#include "guest/programs/pad_poll.h"
#include "memcard_test_support.h"

namespace {

using guest_machine::word;

u8 guest_byte(u32 addr) { return memory_get_ram_ptr()[addr & (PSX_RAM_SIZE - 1)]; }

std::vector<u8> guest_bytes(u32 addr, u32 n) {
  std::vector<u8> out;
  for (u32 i = 0; i < n; ++i) out.push_back(guest_byte(addr + i));
  return out;
}

// A poll takes five bytes of about 1,300 cycles: far less than one frame.
constexpr int kPadFrames = 10;
// A write and a read are 278 bytes: well under two frames.
constexpr int kCardFrames = 20;

class SioEndToEnd : public guest_machine::Machine {};

TEST_F(SioEndToEnd, PadPollReadsTheButtonsTheHostSet) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  // Active low: nothing pressed, one button, several, and every button at once.
  const u16 cases[] = {0xFFFF, 0xFFF7, 0xBF6E, 0x0000};
  for (u16 buttons : cases) {
    SCOPED_TRACE(testing::Message() << "buttons 0x" << std::hex << buttons);
    boot("pad_poll.rom");
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, buttons);
    ASSERT_TRUE(run(kPadFrames)) << "program did not finish";

    EXPECT_EQ(word(GUEST_RESULT_ADDR), PAD_POLL_OK);
    const u32 expected[PAD_POLL_BYTES] = {0xFF, 0x41, 0x5A, u32(buttons & 0xFF), u32(buttons >> 8)};
    for (int i = 0; i < PAD_POLL_BYTES; ++i) EXPECT_EQ(word(PAD_POLL_ANSWER_ADDR(i)), expected[i]) << "byte " << i;
    // Every byte but the last is acknowledged.
    EXPECT_EQ(word(PAD_POLL_ACKS_ADDR), 0x0Fu);
    EXPECT_EQ(word(PAD_POLL_BUTTONS_ADDR), buttons);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), buttons) << "the poll leaves the host's state alone";
  }
}

TEST_F(SioEndToEnd, PadPollWithoutAControllerSeesAnEmptyPort) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("pad_poll.rom");
  sio_set_pad_state_slot(0, 0x1234);  // buttons set, but nothing plugged in
  ASSERT_TRUE(run(kPadFrames)) << "program did not finish";

  EXPECT_EQ(word(GUEST_RESULT_ADDR), PAD_POLL_NO_CONTROLLER);
  EXPECT_EQ(word(PAD_POLL_ANSWER_ADDR(0)), 0xFFu);
  EXPECT_EQ(word(PAD_POLL_ACKS_ADDR), 0u);
}

std::vector<u8> formatted_card() {
  std::vector<u8> v(MEMCARD_IMAGE_BYTES);
  memcard_format_image(v.data());
  return v;
}

class CardEndToEnd : public guest_machine::Machine {
 protected:
  memcard_test::TempCardDir dir;
  void TearDown() override {
    memcard_init_slots(nullptr, nullptr);
    guest_machine::Machine::TearDown();
  }
};

struct CardCase {
  u32 port;
  u32 sector;
};

TEST_F(CardEndToEnd, SectorWrittenByTheGuestReadsBackAndReachesTheCardFile) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  // The sector number's high byte travels first; the last sector and both console ports.
  const CardCase cases[] = {{0, 0x0105}, {1, 0x03FF}, {0, 0x0040}};
  for (const CardCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "port " << c.port << " sector " << c.sector);
    std::filesystem::remove_all(dir.path);
    boot("card_rw.rom");
    memcard_test::init_cards(dir.path);
    guest_machine::set_word(CARD_RW_PORT_ADDR, c.port);
    guest_machine::set_word(CARD_RW_SECTOR_ADDR, c.sector);
    ASSERT_TRUE(run(kCardFrames)) << "program did not finish";

    ASSERT_EQ(word(GUEST_RESULT_ADDR), CARD_RW_OK);
    const u8 hi = u8(c.sector >> 8), lo = u8(c.sector);
    std::vector<u8> data;
    u8 sum = hi ^ lo;
    for (u32 i = 0; i < 128; ++i) {
      data.push_back(card_rw_pattern(c.sector, i));
      sum ^= data.back();
    }

    // Write: FF, FLAG 08 on a card never written, 5A 5D, then 00 hi lo for the address and the
    // first data byte, zeros, 5C 5D and the end byte "G"; nothing acknowledges the end byte.
    std::vector<u8> write_answers = {0xFF, 0x08, 0x5A, 0x5D, 0x00, hi, lo};
    write_answers.resize(135, 0x00);
    write_answers.insert(write_answers.end(), {0x5C, 0x5D, 0x47});
    EXPECT_EQ(guest_bytes(CARD_RW_WRITE_ANSWERS_ADDR, CARD_RW_WRITE_BYTES), write_answers);
    EXPECT_EQ(word(CARD_RW_WRITE_ACKS_ADDR), u32(CARD_RW_WRITE_BYTES - 1));

    // Read: the FLAG is 00 after the write; the card echoes the sector before the data.
    std::vector<u8> read_answers = {0xFF, 0x00, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, hi, lo};
    read_answers.insert(read_answers.end(), data.begin(), data.end());
    read_answers.insert(read_answers.end(), {sum, 0x47});
    EXPECT_EQ(guest_bytes(CARD_RW_READ_ANSWERS_ADDR, CARD_RW_READ_BYTES), read_answers);
    EXPECT_EQ(word(CARD_RW_READ_ACKS_ADDR), u32(CARD_RW_READ_BYTES - 1));
    EXPECT_EQ(guest_bytes(CARD_RW_READ_DATA_ADDR, 128), data);

    // The file of the port used holds the sector and nothing else changed; the other card is
    // still the blank one.
    memcard_flush_all();
    std::vector<u8> expected = formatted_card();
    std::copy(data.begin(), data.end(), expected.begin() + c.sector * MEMCARD_SECTOR_BYTES);
    const std::vector<u8> used = memcard_test::read_file(dir.card(int(c.port) + 1));
    ASSERT_EQ(used.size(), MEMCARD_IMAGE_BYTES);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), used.begin() + c.sector * MEMCARD_SECTOR_BYTES));
    EXPECT_TRUE(used == expected) << "bytes outside the sector changed";
    EXPECT_TRUE(memcard_test::read_file(dir.card(2 - int(c.port))) == formatted_card());
  }
}

}  // namespace
