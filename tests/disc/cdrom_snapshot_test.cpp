// CD-ROM controller state section: its fixed size, deadlines kept as distances, the sector the
// guest is reading, the lid sequence, and a damaged or mis-sized buffer.
#include <gtest/gtest.h>

#include <vector>

#include "cdrom_test_support.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "disc/cdrom_media.h"
#include "disc/cdrom_snapshot.h"
#include "disc/cdrom_speed.h"

namespace cdrom_test {
namespace {

using Bytes = std::vector<u8>;
using cdrom_internal::CD_RING_SLOTS;
using cdrom_internal::CD_SLOT_BYTES;
constexpr u32 kSectionBytes = 4931;

Bytes save() {
  Bytes b(cdrom_snapshot_bytes());
  cdrom_snapshot_write(b.data());
  return b;
}

void put_u32(Bytes &b, size_t off, u32 v) {
  for (int i = 0; i < 4; i++) b[off + i] = static_cast<u8>(v >> (8 * i));
}

u32 get_u32(const Bytes &b, size_t off) {
  return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<u32>(b[off + 3]) << 24;
}

class CdromSnapshotTest : public CdromTest {
 protected:
  // Setmode double speed data-only, ReadN from LBA 4, first sector in the ring, data wanted.
  void read_first_sector() {
    command(0x0E, {0x80});
    ack();
    command(0x02, {0x00, 0x02, 0x04});
    ack();
    command(0x06);
    ack();
    run(451584);
    ASSERT_EQ(irq_type(), 1);
    ack();
    port_write(0, 0);
    port_write(3, 0x80);
  }
};

TEST_F(CdromSnapshotTest, SectionSizeIsFixed) {
  EXPECT_EQ(cdrom_snapshot_bytes(), kSectionBytes);
  read_first_sector();
  EXPECT_EQ(cdrom_snapshot_bytes(), kSectionBytes);
  cdrom_snapshot_write(nullptr);  // only counts
}

TEST_F(CdromSnapshotTest, InterruptDeadlineIsRestoredAsADistance) {
  command(0x01);  // GetStat: INT3, presented 5,000 cycles after it is set
  run(2000);
  const Bytes b = save();
  EXPECT_EQ(get_u32(b, 17), 3000u);
  run(10000000);
  ack();
  clear_line2();
  ASSERT_EQ(cdrom_snapshot_read(b.data(), static_cast<u32>(b.size())), 1);
  run(2999);
  EXPECT_FALSE(line2_raised());
  run(1);
  EXPECT_TRUE(line2_raised());
}

TEST_F(CdromSnapshotTest, WriteRestoreWriteIsIdentical) {
  read_first_sector();
  for (int i = 0; i < 100; i++) port_read(2);
  const Bytes a = save();
  EXPECT_EQ(get_u32(a, 4781), 0u) << "the last-sector frame is never stored";
  ASSERT_EQ(cdrom_snapshot_read(a.data(), static_cast<u32>(a.size())), 1);
  EXPECT_EQ(save(), a);
}

TEST_F(CdromSnapshotTest, RestoredSectorContinuesAtTheSavedReadPosition) {
  read_first_sector();
  for (int i = 0; i < 100; i++) port_read(2);
  const Bytes b = save();
  Bytes expected;
  for (int i = 0; i < 200; i++) expected.push_back(port_read(2));
  // Move on: more sectors, another position.
  run(2000000);
  ack();
  ASSERT_EQ(cdrom_snapshot_read(b.data(), static_cast<u32>(b.size())), 1);
  Bytes got;
  for (int i = 0; i < 200; i++) got.push_back(port_read(2));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got[0], user_byte(4, 100));
}

// A new read empties the ring; the slot the guest would read next then holds no sector, only the
// bytes of one read a lap of the ring earlier. Those can never be read again, so the section
// stores the empty slot as empty: two runs that stand at the same point save the same bytes.
TEST_F(CdromSnapshotTest, AnEmptiedSlotStoresNoneOfTheSectorItOnceHeld) {
  read_first_sector();
  // Once round the ring, so that the first slot has been filled too.
  for (u32 n = 1; n <= CD_RING_SLOTS; ++n) {
    run(225792);
    ASSERT_EQ(irq_type(), 1) << "sector " << n;
    ack();
  }
  // Pause, then a new read from where the first one began: the ring starts empty.
  command(0x09);
  ack();
  run(2000000);
  ack();
  command(0x02, {0x00, 0x02, 0x04});
  ack();
  command(0x06);
  ack();
  const Bytes b = save();
  constexpr size_t kSlotAt = 65;
  ASSERT_EQ(get_u32(b, kSlotAt + CD_SLOT_BYTES + 8), 0u) << "the slot holds no sector";
  size_t stale = 0;
  for (size_t i = 0; i < CD_SLOT_BYTES; ++i) stale += b[kSlotAt + i] != 0;
  EXPECT_EQ(stale, 0u);
}

TEST_F(CdromSnapshotTest, WrongLengthChangesNothing) {
  read_first_sector();
  const Bytes before = save();
  Bytes other = before;
  other[4] ^= 0x07;
  for (u32 len : {0u, kSectionBytes - 1, kSectionBytes + 1}) {
    Bytes buf(len + 1, 0xAB);
    EXPECT_EQ(cdrom_snapshot_read(buf.data(), len), 0) << len;
  }
  EXPECT_EQ(cdrom_snapshot_read(nullptr, kSectionBytes), 0);
  EXPECT_EQ(save(), before);
}

TEST_F(CdromSnapshotTest, DamagedCountsNeverReachPastTheFifosOrTheSlot) {
  const Bytes good = save();
  Bytes bad = good;
  put_u32(bad, 37, 0xFFFFFFF0u);  // parameter count
  put_u32(bad, 57, 0);            // response read position
  put_u32(bad, 61, 1000000);      // response count
  put_u32(bad, 2405, 5000);       // slot read position
  put_u32(bad, 2413, 9000);       // slot size
  put_u32(bad, 4761, 70000);      // last sector size
  ASSERT_EQ(cdrom_snapshot_read(bad.data(), static_cast<u32>(bad.size())), 1);
  EXPECT_LE(cdrom_internal::response_count, 16);
  EXPECT_LE(cdrom_internal::param_count, 16);
  EXPECT_EQ(cdrom_internal::s_sector_ring[0].size, 0);
  EXPECT_EQ(cdrom_internal::s_sector_ring[0].read_pos, 0);
  EXPECT_LE(cdrom_internal::last_sector_size, 2340u);
  // Draining the response FIFO stops at its end.
  int n = 0;
  while ((port_read(0) & 0x20) && n < 100) {
    port_read(1);
    n++;
  }
  EXPECT_LE(n, 16);
}

TEST_F(CdromSnapshotTest, RandomSectionsRestoreIntoAWorkingController) {
  // A buffer of the right length whose sector addresses and countdowns are ones the drive reaches
  // restores, however random the rest; the controller must then keep within its arrays while the
  // guest pokes at it and the clock runs. With any of those out of range it is refused and the
  // controller stays as it was.
  u32 seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  auto put32 = [](Bytes &b, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<u8>(v >> (8 * i));
  };
  // last sector, setloc and CD-DA addresses; the read and CD-DA countdowns
  const size_t kLbas[] = {4757, 4795, 4836}, kDelays[] = {4821, 4840};
  for (int round = 0; round < 50; ++round) {
    Bytes b(kSectionBytes);
    for (u8 &v : b) v = static_cast<u8>(next() >> 16);
    const size_t bad = next() % 5;
    for (size_t at : kLbas) put32(b, at, static_cast<u32>(static_cast<i32>(next() % 900000) - 450000));
    for (size_t at : kDelays) put32(b, at, static_cast<u32>(static_cast<i32>(next() % 2000000) - 1000000));
    if (round % 2) {
      put32(b, bad < 3 ? kLbas[bad] : kDelays[bad - 3], bad < 3 ? 0x80000000u + next() % 1000 : 0x7FFFFFF0u);
      const Bytes before = save();
      EXPECT_EQ(cdrom_snapshot_read(b.data(), kSectionBytes), 0) << "field " << bad;
      EXPECT_EQ(save(), before) << "field " << bad;
      continue;
    }
    ASSERT_EQ(cdrom_snapshot_read(b.data(), kSectionBytes), 1);
    EXPECT_LE(cdrom_internal::read_min, 99);
    EXPECT_LE(cdrom_internal::read_sec, 59);
    EXPECT_LE(cdrom_internal::read_sect, 74);
    for (int i = 0; i < 40; ++i) {
      port_read(static_cast<u32>(next() >> 20) & 3);
      if (i % 8 == 0) ack();
    }
    run(600000);
    EXPECT_LE(cdrom_internal::response_read, 16);
    EXPECT_LE(cdrom_internal::s_sector_ring[cdrom_internal::s_ring_read].read_pos,
              cdrom_internal::s_sector_ring[cdrom_internal::s_ring_read].size);
  }
}

TEST_F(CdromSnapshotTest, LidSequenceRestartsAfterRestore) {
  debug_force_cd_reinsert();
  ack();
  const Bytes b = save();
  run(100000000);
  EXPECT_EQ(cdrom_has_disc(), 1);
  ASSERT_EQ(cdrom_snapshot_read(b.data(), static_cast<u32>(b.size())), 1);
  EXPECT_EQ(cdrom_has_disc(), 0) << "the lid is closing again";
  run(67737600 - 1);
  EXPECT_EQ(cdrom_has_disc(), 0);
  run(1);
  EXPECT_EQ(cdrom_has_disc(), 1);
}

TEST_F(CdromSnapshotTest, WarmRoutesAndVolumesAreNotPartOfTheState) {
  const i32 route[] = {7};
  cdrom_register_warm_route(3, route, 1, 50);
  command(0x02, {0x00, 0x02, 0x03});  // arms the route
  ack();
  const Bytes b = save();
  char before[512];
  cdrom_warm_route_stats_json(before, sizeof before);
  cdrom_internal::cd_decode_vol[1] = 0x33;
  ASSERT_EQ(cdrom_snapshot_read(b.data(), static_cast<u32>(b.size())), 1);
  char after[512];
  cdrom_warm_route_stats_json(after, sizeof after);
  EXPECT_STREQ(after, before);
  EXPECT_EQ(cdrom_internal::cd_decode_vol[1], 0x33);
  cdrom_internal::cd_decode_vol[1] = 0;
}

// A state whose media section says a disc was in the drive but records no path for it (one longer
// than its field is left out) is refused saying so, not with a name left empty.
TEST_F(CdromSnapshotTest, AMediaSectionWithADiscButNoPathSaysSo) {
  Bytes media(cdrom_media_snapshot_bytes(), 0);
  put_u32(media, 0, 1);            // a disc in the drive
  put_u32(media, 8, 0xFFFFFFFFu);  // of a size no disc in the drive has
  char why[256] = "-";
  EXPECT_EQ(cdrom_media_snapshot_stage(media.data(), static_cast<u32>(media.size()), why, sizeof why), 0);
  EXPECT_STREQ(why, "the state names no disc file");
  cdrom_media_snapshot_stage(nullptr, 0, nullptr, 0);
}

}  // namespace
}  // namespace cdrom_test
