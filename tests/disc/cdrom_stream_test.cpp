// CD-ROM controller: sector streaming on the guest clock, the sector ring drained through the
// data port and DMA, the data-ready hold-back, and the disc swap.
#include <gtest/gtest.h>

#include "cdrom_test_support.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"

namespace cdrom_test {
namespace {

using Bytes = std::vector<u8>;

class CdromStreamTest : public CdromTest {
 protected:
  // Setmode, Setloc (BCD) and ReadN, each acknowledged; returns the cycle ReadN ran at.
  u64 start_read(u8 mode, u8 m, u8 s, u8 f) {
    command(0x0E, {mode});
    ack();
    command(0x02, {m, s, f});
    ack();
    const u64 t = now();
    command(0x06);
    EXPECT_EQ(irq_type(), 3);
    EXPECT_EQ(response(), Bytes({0x22}));
    ack();
    return t;
  }
  // Runs to cycle t - 1 expecting sector lba not yet read, then to t expecting it with INT1.
  void expect_sector_at(u64 t, i32 lba) {
    ASSERT_GT(t, now());
    run(t - 1 - now());
    EXPECT_NE(cdrom_get_delivered_lba(), lba) << "early at cycle " << now();
    run(1);
    EXPECT_EQ(cdrom_get_delivered_lba(), lba) << "late at cycle " << now();
    EXPECT_EQ(irq_type(), 1);
  }
  void request_data(bool on) {
    port_write(0, 0);
    port_write(3, on ? 0x80 : 0x00);
  }
};

TEST_F(CdromStreamTest, SectorPeriodFollowsSpeedSettings) {
  struct Case {
    const char *name;
    u8 mode;
    i32 divisor, budget;
    u64 first, next;
  } cases[] = {
      {"double speed, native", 0x80, 1, 32, 451584, 225792},
      {"single speed, native", 0x00, 1, 32, 903168, 451584},
      {"double speed, divisor 4", 0x80, 4, 32, 112896, 56448},
      {"instant, default budget", 0x80, 0, 32, 17640, 17640},
      {"instant, largest budget", 0x80, 0, 4096, 500, 500},
      {"XA filter keeps native pace", 0x88, 4, 32, 451584, 225792},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    boot(raw_image.c_str());
    cdrom_internal::g_disc_speed_divisor = c.divisor;
    cdrom_internal::g_instant_max_per_frame = c.budget;
    const u64 t0 = start_read(c.mode, 0x00, 0x02, 0x00);
    expect_sector_at(t0 + c.first, 0);
    ack();
    for (i32 lba = 1; lba <= 3; lba++) {
      expect_sector_at(t0 + c.first + c.next * static_cast<u64>(lba), lba);
      EXPECT_EQ(response(), Bytes({0x22}));
      ack();
    }
  }
}

TEST_F(CdromStreamTest, DataPortAndDmaReadTheSectorsUserData) {
  const u64 t0 = start_read(0x80, 0x00, 0x02, 0x05);
  expect_sector_at(t0 + 451584, 5);
  EXPECT_EQ(cdrom_dma_ready(), 0);  // ReadN cleared the request bit
  EXPECT_EQ(cdrom_dma_read(), 0u);
  EXPECT_EQ(port_read(2), 0);
  request_data(true);
  EXPECT_EQ(port_read(0) & 0x40, 0x40);
  EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
  for (u32 i = 0; i < 4; i++) EXPECT_EQ(port_read(2), user_byte(5, i));
  for (u32 w = 1; w < 512; w++) {
    ASSERT_EQ(cdrom_dma_ready(), 1);
    const u32 word = cdrom_dma_read();
    for (u32 b = 0; b < 4; b++) ASSERT_EQ((word >> (8 * b)) & 0xFF, user_byte(5, w * 4 + b)) << w;
  }
  EXPECT_EQ(cdrom_dma_ready(), 0);
  EXPECT_EQ(cdrom_dma_read(), 0u);
  EXPECT_EQ(port_read(2), 0);
  EXPECT_EQ(port_read(0) & 0x40, 0);
  // Dropping the request rewinds the sector.
  request_data(false);
  request_data(true);
  EXPECT_EQ(port_read(2), user_byte(5, 0));
}

TEST_F(CdromStreamTest, WholeSectorModeSlotLayouts) {
  // Raw image: bytes 12..2,351 of the raw sector.
  const u64 t0 = start_read(0xA0, 0x00, 0x02, 0x03);
  EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);  // empty slot
  expect_sector_at(t0 + 451584, 3);
  request_data(true);
  EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
  const Bytes raw = raw_sector(3);
  Bytes got;
  while (cdrom_dma_ready()) {
    const u32 w = cdrom_dma_read();
    for (int b = 0; b < 4; b++) got.push_back(static_cast<u8>(w >> (8 * b)));
  }
  EXPECT_EQ(got, Bytes(raw.begin() + 12, raw.end()));

  // Cooked image: a made header, 8 zero bytes, then the user data.
  const fs::path iso = dir / "game.iso";
  write_cooked_image(iso, 64);
  boot(iso.c_str());
  const u64 t1 = start_read(0xA0, 0x00, 0x02, 0x03);
  expect_sector_at(t1 + 451584, 3);
  request_data(true);
  EXPECT_EQ(cdrom_dma_sector_word_count(), 515u);
  got.clear();
  while (cdrom_dma_ready()) {
    const u32 w = cdrom_dma_read();
    for (int b = 0; b < 4; b++) got.push_back(static_cast<u8>(w >> (8 * b)));
  }
  ASSERT_EQ(got.size(), 2060u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 12), Bytes({0x00, 0x02, 0x03, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
  for (u32 i = 0; i < 2048; i++) ASSERT_EQ(got[12 + i], user_byte(3, i)) << i;
}

TEST_F(CdromStreamTest, EmptySlotWordCountFollowsMode) {
  EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
  command(0x0E, {0x20});
  EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
}

TEST_F(CdromStreamTest, UnacknowledgedSectorsLoseTheOlderDataReady) {
  // The counters survive a controller reset: compare against their values before.
  CdromDebugState before;
  cdrom_debug_snapshot(&before);
  command(0x0E, {0x80});
  ack();
  command(0x02, {0x00, 0x02, 0x00});
  ack();
  const u64 t0 = now();
  command(0x06);  // INT3 is never acknowledged
  run(451584 + 225792);
  EXPECT_EQ(cdrom_get_delivered_lba(), 1);
  CdromDebugState st;
  cdrom_debug_snapshot(&st);
  EXPECT_EQ(st.int1_pended - before.int1_pended, 2u);
  EXPECT_EQ(st.int1_lost - before.int1_lost, 1u);
  EXPECT_EQ(st.dataready_held, 1);
  EXPECT_EQ(irq_type(), 3);

  // The acknowledge lets the newest sector's INT1 through 500 cycles later, and line 2 another
  // 5,000 cycles after that.
  clear_line2();
  const u64 t_ack = now();
  ack();
  run(499);
  EXPECT_EQ(irq_type(), 0);
  run(1);
  EXPECT_EQ(irq_type(), 1);
  EXPECT_EQ(response(), Bytes({0x22}));
  run(4999);
  EXPECT_FALSE(line2_raised());
  run(1);
  EXPECT_TRUE(line2_raised());
  EXPECT_EQ(now(), t_ack + 5500);
  EXPECT_LT(now(), t0 + 451584 + 2 * 225792);
  request_data(true);
  EXPECT_EQ(port_read(2), user_byte(1, 0));  // the guest sees only the newest sector
}

TEST_F(CdromStreamTest, UnreadSlotsOverwrittenCountAsDropped) {
  CdromDebugState before;
  cdrom_debug_snapshot(&before);
  start_read(0x80, 0x00, 0x02, 0x00);
  run(451584 + 8 * 225792);  // nine sectors into eight slots, none read
  EXPECT_EQ(cdrom_get_delivered_lba(), 8);
  CdromDebugState st;
  cdrom_debug_snapshot(&st);
  EXPECT_EQ(st.ring_dropped - before.ring_dropped, 1u);
}

TEST_F(CdromStreamTest, ReadPositionCarriesIntoNextMinute) {
  start_read(0x80, 0x00, 0x59, 0x74);
  run(451584);
  EXPECT_EQ(cdrom_get_delivered_lba(), 59 * 75 + 74 - 150);
  EXPECT_EQ(cdrom_internal::read_min, 1);
  EXPECT_EQ(cdrom_internal::read_sec, 0);
  EXPECT_EQ(cdrom_internal::read_sect, 0);
}

TEST_F(CdromStreamTest, ReadNDuringStreamContinuesUnlessSetlocMoved) {
  const u64 t0 = start_read(0x80, 0x00, 0x02, 0x00);
  run(200000);
  command(0x06);
  EXPECT_EQ(irq_type(), 3);
  EXPECT_EQ(response(), Bytes({0x22}));
  ack();
  expect_sector_at(t0 + 451584, 0);
  ack();
  // Setloc to the position the stream is at anyway: still the same stream.
  command(0x02, {0x00, 0x02, 0x01});
  ack();
  command(0x06);
  ack();
  expect_sector_at(t0 + 451584 + 225792, 1);
  ack();
  // Setloc elsewhere: the stream restarts with the first-sector delay.
  command(0x02, {0x00, 0x02, 0x20});
  ack();
  const u64 t1 = now();
  command(0x06);
  ack();
  expect_sector_at(t1 + 451584, 20);
}

TEST_F(CdromStreamTest, XaFilterKeepsRealTimeAudioOutOfTheRing) {
  Bytes image;
  for (u32 lba = 0; lba < 8; lba++) {
    const Bytes s = raw_sector(lba, lba == 1 ? 0x64 : 0x08);
    image.insert(image.end(), s.begin(), s.end());
  }
  const fs::path path = dir / "xa.bin";
  {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
  }
  boot(path.c_str());
  const u64 t0 = start_read(0x88, 0x00, 0x02, 0x00);
  expect_sector_at(t0 + 451584, 0);
  ack();
  run(225792);
  EXPECT_EQ(cdrom_get_delivered_lba(), 1);
  EXPECT_EQ(irq_type(), 0);  // no data-ready for the audio sector
  run(225792);
  EXPECT_EQ(cdrom_get_delivered_lba(), 2);
  EXPECT_EQ(irq_type(), 1);
  request_data(true);
  EXPECT_EQ(port_read(2), user_byte(2, 0));
}

TEST_F(CdromStreamTest, ReplaceDiscRefusesUnopenableImageAndKeepsReading) {
  const u64 t0 = start_read(0x80, 0x00, 0x02, 0x00);
  run(1000);
  EXPECT_EQ(cdrom_replace_disc((dir / "nope.bin").c_str()), 0);
  EXPECT_EQ(cdrom_replace_disc(""), 0);
  EXPECT_EQ(cdrom_replace_disc(nullptr), 0);
  EXPECT_EQ(cdrom_has_disc(), 1);
  expect_sector_at(t0 + 451584, 0);
}

TEST_F(CdromStreamTest, ReplaceDiscRunsTheLidSequence) {
  const fs::path other = dir / "other.bin";
  write_raw_image(other, 32);
  start_read(0x80, 0x00, 0x02, 0x00);
  run(1000);
  ASSERT_EQ(cdrom_replace_disc(other.c_str()), 1);
  EXPECT_EQ(cdrom_internal::reading, 0u);
  EXPECT_EQ(cdrom_has_disc(), 0);
  EXPECT_EQ(irq_type(), 5);
  EXPECT_EQ(response(), Bytes({0x11, 0x08}));
  ack();
  command(0x06);  // no disc while the lid is open
  EXPECT_EQ(irq_type(), 5);
  ack();
  run(67737600);
  EXPECT_EQ(cdrom_has_disc(), 1);
  command(0x14, {0x00});  // lead-out of the new image: 32 + 150 sectors = 00:02
  EXPECT_EQ(response(), Bytes({0x12, 0x00, 0x02}));
}

}  // namespace
}  // namespace cdrom_test
