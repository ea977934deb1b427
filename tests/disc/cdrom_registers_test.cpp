// CD-ROM controller: ports, FIFOs, interrupt presentation, command queue and the command set.
#include <gtest/gtest.h>

#include "cdrom_test_support.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"

namespace cdrom_test {
namespace {

using Bytes = std::vector<u8>;

// Drives the controller through its four ports as a guest would and checks the status bits,
// response bytes, interrupt type and cycle counts it gives back. A command's first response is
// there at once, and a later one comes after a delay but only once the earlier interrupt has been
// acknowledged, which is why nearly every step ends in an acknowledge. Time moves only when a test
// runs the clock, so deadlines can be checked to the cycle. Some tests boot again to start from a
// missing image or a fresh drive.
TEST_F(CdromTest, InitWithImageShowsEmptyFifosAndMotorOn) {
  EXPECT_EQ(port_read(0), 0x18);
  EXPECT_EQ(cdrom_has_disc(), 1);
  port_write(0, 1);
  EXPECT_EQ(port_read(3), 0xE0);  // no interrupt pending
  port_write(0, 0);
  EXPECT_EQ(port_read(3), 0x1F);  // enable bits after reset
  EXPECT_EQ(cdrom_get_setloc_lba(), -1);
  EXPECT_EQ(cdrom_get_delivered_lba(), -1);
}

TEST_F(CdromTest, InitWithUnopenableImageHasNoDisc) {
  boot((dir / "missing.bin").c_str());
  EXPECT_EQ(cdrom_has_disc(), 0);
  command(0x01);
  EXPECT_EQ(response(), Bytes({0x10}));
  EXPECT_EQ(irq_type(), 3);
}

TEST_F(CdromTest, GetstatAnswersInt3AndRaisesLine2After5000Cycles) {
  const u64 t0 = now();
  command(0x01);
  EXPECT_EQ(irq_type(), 3);
  EXPECT_EQ(response(), Bytes({0x02}));
  run(4999);
  EXPECT_FALSE(line2_raised());
  EXPECT_EQ(now(), t0 + 4999);
  run(1);
  EXPECT_TRUE(line2_raised());
  // Raised once: clearing the line does not bring it back while the same interrupt stands.
  clear_line2();
  run(20000);
  EXPECT_FALSE(line2_raised());
}

TEST_F(CdromTest, DisabledInterruptTypeNeverReachesLine2) {
  port_write(0, 1);
  port_write(2, 0x18);  // only bits 3 and 4: no type 1..5 can pass
  port_write(0, 0);
  command(0x01);
  run(10000);
  // The enable bits gate only the interrupt line: the type can still be read from the port, so a
  // guest that polls sees INT3 even with the line masked.
  EXPECT_EQ(irq_type(), 3);
  EXPECT_FALSE(line2_raised());
  EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST_F(CdromTest, TestCommandReportsVersionOnlyForSubfunction20) {
  command(0x19, {0x20});
  EXPECT_EQ(response(), Bytes({0x94, 0x09, 0x19, 0xC0}));
  EXPECT_EQ(irq_type(), 3);
  ack();
  command(0x19, {0x04});
  EXPECT_EQ(response(), Bytes({0x02}));
  ack();
  command(0x19);
  EXPECT_EQ(response(), Bytes({0x02}));
}

TEST_F(CdromTest, UnassignedCommandsAnswerErrorWithInt5) {
  std::vector<u8> cmds = {0x00, 0x04, 0x05, 0x12, 0x17, 0x18, 0x1C, 0x1D};
  // The counter is an int because a u8 would wrap from 0xFF to 0 and the loop would never end.
  for (int c = 0x1F; c <= 0xFF; c++) cmds.push_back(static_cast<u8>(c));
  for (u8 c : cmds) {
    SCOPED_TRACE(static_cast<int>(c));
    command(c);
    EXPECT_EQ(response(), Bytes({0x03}));
    EXPECT_EQ(irq_type(), 5);
    ack();
  }
}

TEST_F(CdromTest, CommandWrittenDuringUnacknowledgedInterruptWaitsForAcknowledge) {
  command(0x01);
  ASSERT_EQ(irq_type(), 3);
  response();
  command(0x02, {0x00, 0x02, 0x10});  // Setloc 00:02:10 while INT3 stands
  EXPECT_EQ(port_read(0) & 0x80, 0x80);
  EXPECT_EQ(port_read(0) & 0x08, 0x08);  // its parameters went with it
  EXPECT_EQ(cdrom_get_setloc_lba(), -1);
  ack();
  EXPECT_EQ(port_read(0) & 0x80, 0);
  // The acknowledge itself runs the waiting Setloc, with no clock step in between. The parameters
  // are BCD, so 0x10 is frame 10: 2 * 75 + 10 - 150 = 10.
  EXPECT_EQ(cdrom_get_setloc_lba(), 10);
  EXPECT_EQ(port_read(0) & 0x18, 0x18);
  // This INT3 belongs to the Setloc that has just run; GetStat's was the one acknowledged.
  EXPECT_EQ(irq_type(), 3);
}

TEST_F(CdromTest, OnlyTheNewestQueuedCommandSurvives) {
  command(0x01);
  command(0x19, {0x20});
  command(0x0F);  // Getparam replaces the queued Test
  ack();
  // Five bytes are Getparam's answer; the replaced Test would have given the four version bytes.
  EXPECT_EQ(response(), Bytes({0x02, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(CdromTest, AcknowledgeWithBit6EmptiesParameterFifo) {
  port_write(2, 0x11);
  port_write(2, 0x22);
  EXPECT_EQ(port_read(0) & 0x08, 0);
  ack(0x40);
  // Status bit 3 means the parameter FIFO is empty and bit 4 that it has room, so both set
  // together means it was emptied.
  EXPECT_EQ(port_read(0) & 0x18, 0x18);
}

TEST_F(CdromTest, FifosDropBytesBeyondSixteen) {
  for (int i = 0; i < 20; i++) port_write(2, static_cast<u8>(i));
  EXPECT_EQ(port_read(0) & 0x18, 0);  // not empty, not writable
  EXPECT_EQ(cdrom_internal::param_count, 16);
  command(0x01);
  EXPECT_EQ(response().size(), 1u);
  EXPECT_EQ(port_read(1), 0);  // past the end reads 0
}

TEST_F(CdromTest, CyclesToIrqNeedsMaskBit2) {
  command(0x01);
  // This mask has every bit but bit 2, the CD-ROM's line, so no interrupt can be due and the
  // result is the all-ones "none" value.
  EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFBu), 0xFFFFFFFFu);
  EXPECT_EQ(cdrom_cycles_to_irq(0x4u), 5000u);
  run(5000);
  // Raised and waiting for the guest: nothing more to service until the acknowledge.
  EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
}

TEST_F(CdromTest, GetTnAndGetTdDescribeTheImage) {
  command(0x13);
  EXPECT_EQ(response(), Bytes({0x02, 0x01, 0x01}));
  ack();
  // 64 sectors + 150: lead-out at 00:02:64, so minute 0, second 2.
  for (u8 track : {0x00, 0xAA}) {
    command(0x14, {track});
    EXPECT_EQ(response(), Bytes({0x02, 0x00, 0x02}));
    EXPECT_EQ(irq_type(), 3);
    ack();
  }
  command(0x14, {0x01});
  EXPECT_EQ(response(), Bytes({0x02, 0x00, 0x02}));
  ack();
}

TEST_F(CdromTest, DiscCommandsWithoutDiscAnswerErrors) {
  boot((dir / "missing.bin").c_str());
  ASSERT_EQ(cdrom_has_disc(), 0);
  struct Case {
    u8 cmd;
    Bytes expect;
  } cases[] = {
      {0x06, {0x11}}, {0x1B, {0x11}}, {0x03, {0x11}}, {0x15, {0x15}}, {0x16, {0x15}}, {0x14, {0x11, 0x80}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cmd));
    command(c.cmd);
    EXPECT_EQ(response(), c.expect);
    EXPECT_EQ(irq_type(), 5);
    ack();
  }
  command(0x13);  // GetTN answers without a disc
  EXPECT_EQ(response(), Bytes({0x10, 0x01, 0x01}));
  ack();
  command(0x1A);
  EXPECT_EQ(irq_type(), 3);
  ack();
  // Without a disc GetID still acknowledges with INT3; the failure comes only in the second
  // response, 33,868 cycles later.
  run(33868);
  EXPECT_EQ(irq_type(), 5);
  EXPECT_EQ(response(), Bytes({0x18, 0x80}));
}

TEST_F(CdromTest, GetIdSecondResponseFollowsAfter33868Cycles) {
  command(0x1A);
  ack();
  run(33867);
  EXPECT_EQ(irq_type(), 0);
  run(1);
  EXPECT_EQ(irq_type(), 2);
  const Bytes r = response();
  ASSERT_EQ(r.size(), 8u);
  EXPECT_EQ(r[0], 0x02);
  EXPECT_EQ(r[2], 0x20);
  EXPECT_EQ(r[3], 0x00);
}

TEST_F(CdromTest, SecondResponseWaitsForAcknowledgeOfFirst) {
  command(0x0A);  // Init: second response after 131,072 cycles
  // This runs well past the 131,072-cycle deadline, yet the second response is held back because
  // the first interrupt still stands.
  run(200000);
  EXPECT_EQ(irq_type(), 3);  // still the first
  ack();
  EXPECT_EQ(irq_type(), 2);  // delivered by the acknowledge itself
  EXPECT_EQ(response(), Bytes({0x02}));
}

TEST_F(CdromTest, NewCommandCancelsPendingSecondResponse) {
  command(0x0A);
  ack();
  command(0x01);
  ack();
  // The deadline of Init's second response passes in this run, so type 0 shows that GetStat
  // dropped it rather than delayed it.
  run(200000);
  EXPECT_EQ(irq_type(), 0);
}

TEST_F(CdromTest, MotorOnWithMotorRunningIsAnError) {
  command(0x07);
  EXPECT_EQ(response(), Bytes({0x03, 0x20}));
  EXPECT_EQ(irq_type(), 5);
}

TEST_F(CdromTest, StopThenMotorOnRestoresMotorBit) {
  command(0x08);
  // The first response carries the status from before the motor stops, with bit 1 set; the second
  // shows it cleared. MotorOn below goes the other way, from 0x00 to 0x02.
  EXPECT_EQ(response(), Bytes({0x02}));
  ack();
  run(30000);
  EXPECT_EQ(irq_type(), 2);
  EXPECT_EQ(response(), Bytes({0x00}));
  ack();
  command(0x07);
  EXPECT_EQ(response(), Bytes({0x00}));
  ack();
  run(30000);
  EXPECT_EQ(irq_type(), 2);
  EXPECT_EQ(response(), Bytes({0x02}));
}

TEST_F(CdromTest, SetmodeSetfilterGetparam) {
  command(0x0E, {0xA0});
  ack();
  command(0x0D, {0x01, 0x02});
  ack();
  command(0x0F);
  EXPECT_EQ(response(), Bytes({0x02, 0xA0, 0x00, 0x01, 0x02}));
  ack();
  command(0x0E);  // no parameter: nothing changes
  ack();
  command(0x0F);
  EXPECT_EQ(response()[1], 0xA0);
}

TEST_F(CdromTest, SeekDelayDependsOnDistance) {
  using namespace cdrom_internal;
  struct Case {
    u8 sec, sect;
    u64 delay;
  } cases[] = {{0x02, 0x16, 2048}, {0x02, 0x17, 1806336}};
  for (const Case &c : cases) {
    // A fresh boot for each case keeps the head position and timers of the previous one from
    // changing the measured delay.
    boot(raw_image.c_str());
    command(0x02, {0x00, 0x02, 0x00});
    ack();
    command(0x02, {0x00, c.sec, c.sect});  // 16 or 17 sectors from the previous target
    ack();
    command(0x15);
    EXPECT_EQ(response(), Bytes({0x42}));
    ASSERT_TRUE(pending.active);
    // The due time is an absolute cycle count, so the current time is taken off to get the delay.
    // One sector more of distance, 17 instead of 16, moves it from 2,048 to 1,806,336 cycles.
    EXPECT_EQ(pending.due - now(), c.delay);
    ack();
    run(c.delay);
    EXPECT_EQ(irq_type(), 2);
    EXPECT_EQ(response(), Bytes({0x22}));
  }
}

TEST_F(CdromTest, PauseDelayFollowsHeadPosition) {
  using namespace cdrom_internal;
  struct Case {
    u8 mode;
    bool read;
    u64 delay;
  } cases[] = {{0x80, true, 1124584}, {0x00, true, 2249168}, {0x80, false, 5000}};
  for (const Case &c : cases) {
    boot(raw_image.c_str());
    command(0x0E, {c.mode});
    ack();
    command(0x02, {0x00, 0x02, 0x00});
    ack();
    if (c.read) {
      command(0x06);
      ack();
    }
    command(0x09);
    ASSERT_TRUE(pending.active);
    // Double speed (mode 0x80) halves the delay of a pause during a read, 2,249,168 / 2 =
    // 1,124,584; with no read running it is a flat 5,000.
    EXPECT_EQ(pending.due - now(), c.delay);
    // Reading stops as soon as the command is taken, not when its second response arrives.
    EXPECT_EQ(reading, 0u);
  }
}

TEST_F(CdromTest, GetlocLReportsLastSectorHeader) {
  command(0x0E, {0x80});
  ack();
  command(0x02, {0x00, 0x02, 0x05});
  ack();
  command(0x06);
  ack();
  // At double speed a sector lasts 33,868,800 / 150 = 225,792 cycles, and the first one is in
  // after two such periods.
  run(451584);
  ASSERT_EQ(irq_type(), 1);
  ack();
  command(0x10);
  // The first four bytes are the sector's header, its BCD address 00:02:05 and mode 2; the last
  // four are the subheader: file, channel, submode and coding.
  EXPECT_EQ(response(), Bytes({0x00, 0x02, 0x05, 0x02, 0x01, 0x02, 0x08, 0x00}));
}

TEST_F(CdromTest, GetlocPReportsTrackAndPositions) {
  command(0x02, {0x00, 0x03, 0x00});  // LBA 75
  ack();
  command(0x11);
  // Track 1, index 1, then the position within the track, 00:01:00, and on the disc, 00:03:00. The
  // two differ by the 150-sector, two-second gap.
  EXPECT_EQ(response(), Bytes({0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00}));
}

TEST_F(CdromTest, LidReopenReportsShellOpenUntilGetstatAfterClose) {
  debug_force_cd_reinsert();
  EXPECT_EQ(cdrom_has_disc(), 0);
  EXPECT_EQ(irq_type(), 5);
  EXPECT_EQ(response(), Bytes({0x11, 0x08}));
  ack();
  command(0x01);
  EXPECT_EQ(response(), Bytes({0x11}));
  ack();
  // Two seconds at 33,868,800 cycles each, after which the lid closes.
  run(67737600);
  EXPECT_EQ(cdrom_has_disc(), 1);
  command(0x01);
  // The shell-open bit (0x10) stays latched after the lid closes. This GetStat reports it once
  // more and clears it, so the next one answers plain 0x02.
  EXPECT_EQ(response(), Bytes({0x12}));
  ack();
  command(0x01);
  EXPECT_EQ(response(), Bytes({0x02}));
}

TEST_F(CdromTest, LidErrorWaitsForAcknowledgeOfEarlierInterrupt) {
  command(0x01);
  debug_force_cd_reinsert();
  EXPECT_EQ(irq_type(), 3);
  run(100000000);  // the lid does not close while its error is undelivered
  EXPECT_EQ(cdrom_has_disc(), 0);
  // The acknowledge delivers the waiting lid error at once, with no clock step needed.
  ack();
  EXPECT_EQ(irq_type(), 5);
  EXPECT_EQ(response(), Bytes({0x11, 0x08}));
}

}  // namespace
}  // namespace cdrom_test
