// CD-ROM diagnostics: the trace ring's sequence, the command and sector histories, the last
// sector copy and the timing statistics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdrom_test_support.h"
#include "disc/cdrom.h"
#include "disc/cdrom_debug.h"
#include "disc/cdrom_internal.h"
#include "disc/cdrom_speed.h"

namespace cdrom_test {
namespace {

// Runs the drive through its ports and checks what the diagnostics recorded about it. Commands and
// clock steps come from the shared fixture's helpers, and each test then reads the trace ring, the
// histories, the last-sector copy or the timing records back. The trace and the timing records are
// rings addressed by a running count, so old entries are overwritten while the count keeps
// growing. The timing figures also depend on when they were last reset, so their test resets first
// and reads afterwards.
class CdromDebugTest : public CdromTest {};

TEST_F(CdromDebugTest, TraceRingKeepsCountingPastItsSize) {
  cdrom_debug_clear_trace();
  for (u32 i = 0; i < 65537; i++) cdrom_write(0x1F801800u, 0);
  const CdromTraceEntry *ring = nullptr;
  EXPECT_EQ(cdrom_debug_get_trace(&ring), 65537u);
  ASSERT_NE(ring, nullptr);
  // The ring has 65,536 slots and numbers entries from 0, so the last of the 65,537 writes has
  // sequence 65,536 and wraps onto slot 0, while slot 1 still holds entry 1. The count returned is
  // the total written, not how many entries are still held.
  EXPECT_EQ(ring[0].seq, 65536u);
  EXPECT_EQ(ring[0].kind, 'W');
  EXPECT_EQ(ring[0].a, 0x1F801800u);
  EXPECT_EQ(ring[1].seq, 1u);
  cdrom_debug_clear_trace();
  EXPECT_EQ(cdrom_debug_get_trace(nullptr), 0u);
}

TEST_F(CdromDebugTest, CommandAndSectorHistoriesRecordTheRead) {
  command(0x0E, {0x80});
  ack();
  command(0x02, {0x00, 0x02, 0x05});
  ack();
  const CdromCommandRecord *cmds = nullptr;
  ASSERT_EQ(cdrom_debug_get_command_history(&cmds), 2u);
  EXPECT_EQ(cmds[1].kind, 'C');
  EXPECT_EQ(cmds[1].cmd, 0x02);
  EXPECT_EQ(cmds[1].param_count, 3);
  EXPECT_EQ(cmds[1].params[2], 0x05);
  EXPECT_EQ(cmds[1].mode, 0x80) << "state after the command";

  // A command written before the acknowledge is queued and recorded as such.
  command(0x06);
  command(0x01);
  // The four records are Setmode, Setloc, ReadN and this GetStat, which came while ReadN's
  // interrupt still stood and so is marked 'Q' instead of 'C'.
  ASSERT_EQ(cdrom_debug_get_command_history(&cmds), 4u);
  EXPECT_EQ(cmds[3].kind, 'Q');
  ack();
  run(451584);

  const CdromSectorRecord *secs = nullptr;
  ASSERT_GE(cdrom_debug_get_sector_history(&secs), 1u);
  // Setloc 00:02:05 is 2 * 75 + 5 = 155 sectors from the start, less the 150 of the lead-in gap:
  // LBA 5.
  EXPECT_EQ(secs[0].lba, 5u);
  EXPECT_EQ(secs[0].size, 2048u);
  EXPECT_EQ(secs[0].entered, 1);
  EXPECT_EQ(secs[0].bytes_len, 128);
  EXPECT_EQ(secs[0].bytes[1], user_byte(5, 1));

  u8 buf[16];
  CdromLastSectorInfo info{};
  // Only 2048 - 2040 = 8 bytes remain at this offset, so a request for 16 is cut to 8; an offset
  // right at the end copies none.
  EXPECT_EQ(cdrom_debug_copy_last_sector(2040, 16, buf, &info), 8u);
  EXPECT_EQ(buf[0], user_byte(5, 2040));
  EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 16, buf, &info), 0u);
  EXPECT_EQ(info.lba, 5u) << "the record is filled even when nothing is copied";
  EXPECT_EQ(info.size, 2048u);

  cdrom_init(nullptr);
  EXPECT_EQ(cdrom_debug_get_command_history(nullptr), 0u);
  EXPECT_EQ(cdrom_debug_get_sector_history(nullptr), 0u);
}

TEST_F(CdromDebugTest, TimingStatisticsCoverTheWindowSinceReset) {
  cdrom_timing_reset();
  char buf[2048];
  cdrom_timing_stats_json(buf, sizeof buf);
  const std::string empty = buf;
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // the text begins with these fields in this order.
  EXPECT_EQ(empty.rfind("\"stream_starts\":0,\"records\":0,\"dropped\":0,\"data_sectors\":0,\"schedule_exact\":0,", 0),
            0u)
      << empty;
  const char *keys[] = {"late_cycles_avg", "late_bins", "irq_armed", "intc_exposed", "exposure_over_1x_sector",
                        "dma_refills", "window_cycles", "read_start_count", "stop_cycles", "latency_upper_cycles"};
  size_t at = 0;
  for (const char *k : keys) {
    const size_t p = empty.find(std::string("\"") + k + "\":");
    ASSERT_NE(p, std::string::npos) << k;
    // Each key must sit after the one before it, which pins the order of the fields as well as
    // their presence.
    EXPECT_GT(p, at) << k << " out of order";
    at = p;
  }
  EXPECT_NE(empty.find("\"window_cycles\":0,"), std::string::npos);
  run(1000);
  cdrom_timing_stats_json(buf, sizeof buf);
  EXPECT_NE(std::string(buf).find("\"window_cycles\":1000,"), std::string::npos) << buf;

  // Three sectors read with their interrupts given at once.
  const u64 first = cdrom_timing_total();
  command(0x0E, {0x80});
  ack();
  command(0x06);
  ack();
  // Each run lets the sector's interrupt reach line 2 before it is acknowledged.
  for (int i = 0; i < 3; i++) {
    run(460000);
    ack();
  }
  cdrom_timing_stats_json(buf, sizeof buf);
  const std::string j = buf;
  EXPECT_NE(j.find("\"stream_starts\":1,"), std::string::npos) << j;
  EXPECT_NE(j.find("\"data_sectors\":"), std::string::npos);
  // The field was found above, so the absence of its zero form means the count is above zero.
  EXPECT_EQ(j.find("\"data_sectors\":0,"), std::string::npos) << j;
  CdromTimingRecord r{};
  ASSERT_EQ(cdrom_timing_record(static_cast<i64>(first), &r), 1);
  EXPECT_EQ(r.flags & 0x31, 0x31) << "delivered, armed and exposed";
  EXPECT_EQ(cdrom_timing_record(-1, &r), 0);
  // Records are numbered from 0, so the total is one past the newest and is refused, as are a
  // negative number and a null destination.
  EXPECT_EQ(cdrom_timing_record(static_cast<i64>(cdrom_timing_total()), &r), 0);
  EXPECT_EQ(cdrom_timing_record(static_cast<i64>(first), nullptr), 0);
}

TEST_F(CdromDebugTest, TimingRecordsOlderThanTheRingAreGone) {
  cdrom_set_instant_rate(4096);
  cdrom_internal::g_disc_speed_divisor = 0;
  const u64 first = cdrom_timing_total();
  command(0x0E, {0x80});
  ack();
  command(0x06);
  ack();
  while (cdrom_timing_total() < first + 4097) run(500);
  CdromTimingRecord r{};
  // The ring keeps 4,096 records. At least 4,097 have been added since `first`, so it has been
  // overwritten, while total - 4096 is the oldest one still held.
  EXPECT_EQ(cdrom_timing_record(static_cast<i64>(first), &r), 0);
  EXPECT_EQ(cdrom_timing_record(static_cast<i64>(cdrom_timing_total() - 4096), &r), 1);
  // The divisor is a global, so it is put back to 1 for the tests that follow in the same process.
  cdrom_internal::g_disc_speed_divisor = 1;
}

}  // namespace
}  // namespace cdrom_test
