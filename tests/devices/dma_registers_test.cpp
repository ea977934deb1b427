// DMA controller registers, DICR interrupt rules, channel starts and the simple channels.
#include <cstdio>
#include <cstdlib>

#include "core/debug_state.h"
#include "tests/devices/dma_test_support.h"

namespace {

// Checks the controller's register rules and the channels whose transfers finish at once or after
// a fixed delay. A test enables a channel, writes MADR, BCR and CHCR in that order, and the CHCR
// write starts the transfer. Results are then read from RAM, from the registers and from i_stat,
// with dma_advance supplying the time for delayed completions. Tests that look for a second
// interrupt clear i_stat by hand first, because the line is raised only on a rising edge of DICR
// bit 31.
constexpr int CH_GPU = 2, CH_CDROM = 3, CH_SPU = 4, CH_PIO = 5, CH_OTC = 6;
constexpr u32 TO_DEVICE = 1u << 0;
constexpr u32 BLOCK_MODE = 1u << 9;

// Channel 1 serves as plain storage here: without the start bit the CHCR write launches nothing,
// and the fourth word of the channel reads 0 whatever was written.
TEST_F(DmaTest, ResetValuesAndRegisterReadback) {
  EXPECT_EQ(dma_read(DMA_REG_DPCR), 0x07654321u);
  EXPECT_EQ(dma_read(DMA_REG_DICR), 0u);
  dma_write(dma_reg(1, 0), 0xDEADBEEF);
  dma_write(dma_reg(1, 4), 0x12345678);
  dma_write(dma_reg(1, 8), 0x00000200);  // no start bit
  dma_write(dma_reg(1, 0xC), 0xFFFFFFFF);
  EXPECT_EQ(dma_read(dma_reg(1, 0)), 0xDEADBEEFu);  // stored whole, not masked
  EXPECT_EQ(dma_read(dma_reg(1, 4)), 0x12345678u);
  EXPECT_EQ(dma_read(dma_reg(1, 8)), 0x00000200u);
  EXPECT_EQ(dma_read(dma_reg(1, 0xC)), 0u);
}

TEST_F(DmaTest, UndecodedAddressesCountAsOpenBus) {
  // The counters keep running from test to test, so only their increase is compared.
  const u64 reads = g_io_openbus_reads, writes = g_io_openbus_writes;
  EXPECT_EQ(dma_read(0x1F8010F8), 0u);
  EXPECT_EQ(dma_read(0x1F8010FC), 0u);
  dma_write(0x1F8010F8, 1);
  dma_write_masked(0x1F8010FC, 0xFF, 0xFF);
  EXPECT_EQ(g_io_openbus_reads, reads + 2);
  EXPECT_EQ(g_io_openbus_writes, writes + 2);
  // The unused fourth word of a channel is not open bus.
  EXPECT_EQ(dma_read(dma_reg(0, 0xC)), 0u);
  EXPECT_EQ(g_io_openbus_reads, reads + 2);
}

// Bit 31 is computed from the other bits. The first write takes it from 0 to 1 and raises the
// line; the second finds it already 1, so there is no edge.
TEST_F(DmaTest, DicrForceBitRaisesLineOnceOnTheRisingEdge) {
  dma_write(DMA_REG_DICR, 1u << 15);
  EXPECT_EQ(i_stat & DMA_LINE_BIT, DMA_LINE_BIT);
  EXPECT_EQ(dma_read(DMA_REG_DICR), 0x80008000u);
  i_stat = 0;
  dma_write(DMA_REG_DICR, 1u << 15);
  EXPECT_EQ(i_stat & DMA_LINE_BIT, 0u);
}

TEST_F(DmaTest, DicrOnlyWritableBitsAreStored) {
  // The value is 0x80FF7FFF. Bit 15 is left out because it would force bit 31 on in the value read
  // back.
  dma_write(DMA_REG_DICR, 0x80FFFFFFu & ~(1u << 15));
  // Bits 7-14 and 31 never take a written value; flags are acknowledged, not set.
  EXPECT_EQ(dma_read(DMA_REG_DICR), 0x00FF007Fu);
}

TEST_F(DmaTest, DicrFlagsClearOnOneAndStayOnZero) {
  enable(CH_OTC);
  enable(CH_PIO);
  start(CH_OTC, 0x100, 1, CHCR_OTC_RUN);
  start(CH_PIO, 0x200, 1, CHCR_START);
  ASSERT_TRUE(flag(CH_OTC));
  ASSERT_TRUE(flag(CH_PIO));
  // The enables are written back along with the acknowledging bit, since a plain write would clear
  // them. The flag for channel 6 gets a 0 and therefore stays.
  const u32 enables = dma_read(DMA_REG_DICR) & 0x00FF0000u;
  dma_write(DMA_REG_DICR, enables | (1u << (24 + CH_PIO)));
  EXPECT_TRUE(flag(CH_OTC));
  EXPECT_FALSE(flag(CH_PIO));
}

TEST_F(DmaTest, MaskedDicrStoreTouchesOnlyItsLanes) {
  enable(CH_OTC);
  start(CH_OTC, 0x100, 1, CHCR_OTC_RUN);
  ASSERT_TRUE(flag(CH_OTC));
  // A byte store to the enable lane leaves the flags lane alone, even with ones in it.
  dma_write_masked(DMA_REG_DICR, 0xFF000000u | 0x00800000u, 0x00FF0000u);
  EXPECT_TRUE(flag(CH_OTC));
  EXPECT_EQ(dma_read(DMA_REG_DICR) & 0x00FF0000u, 0x00800000u);
  // A byte store to the flags lane acknowledges.
  dma_write_masked(DMA_REG_DICR, 1u << (24 + CH_OTC), 0xFF000000u);
  EXPECT_FALSE(flag(CH_OTC));
}

TEST_F(DmaTest, CompletionFlagNeedsChannelEnableAndRaisesOnlyOnTheEdge) {
  // Sets the top bit of all seven 4-bit channel fields, which enables every channel.
  dma_write(DMA_REG_DPCR, 0x0FFFFFFF);
  dma_write(DMA_REG_DICR, 1u << 23);  // master enable only
  start(CH_OTC, 0x100, 1, CHCR_OTC_RUN);
  EXPECT_FALSE(flag(CH_OTC));
  EXPECT_EQ(i_stat, 0u);

  dma_write(DMA_REG_DICR, (1u << 23) | (1u << (16 + CH_OTC)) | (1u << (16 + CH_PIO)));
  start(CH_PIO, 0x200, 1, CHCR_START);
  EXPECT_TRUE(flag(CH_PIO));
  EXPECT_EQ(i_stat & DMA_LINE_BIT, DMA_LINE_BIT);
  // Clears only the latched interrupt. DICR bit 31 stays high through channel 5's flag, so channel
  // 6's completion sets its own flag but makes no new edge.
  i_stat = 0;
  start(CH_OTC, 0x100, 1, CHCR_OTC_RUN);  // another flag already pending
  EXPECT_TRUE(flag(CH_OTC));
  EXPECT_EQ(i_stat, 0u);
}

TEST_F(DmaTest, EnablingMasterWhileAFlagIsSetRaisesAtOnce) {
  dma_write(DMA_REG_DPCR, 0x0FFFFFFF);
  dma_write(DMA_REG_DICR, (1u << 23) | (1u << (16 + CH_OTC)));
  start(CH_OTC, 0x100, 1, CHCR_OTC_RUN);
  dma_write(DMA_REG_DICR, 1u << (16 + CH_OTC));  // master off, flag kept
  EXPECT_EQ(dma_read(DMA_REG_DICR) >> 31, 0u);
  // With the master off, bit 31 has dropped to 0 while the flag stayed, so turning the master on
  // again is a fresh rising edge.
  i_stat = 0;
  dma_write(DMA_REG_DICR, (1u << 23) | (1u << (16 + CH_OTC)));
  EXPECT_EQ(i_stat & DMA_LINE_BIT, DMA_LINE_BIT);
}

// A start is judged when CHCR is written. Enabling the channel later does not pick it up, although
// the start bit still reads as set.
TEST_F(DmaTest, StartWhileDpcrDisablesDoesNothingEvenAfterEnabling) {
  dma_write(DMA_REG_DPCR, 0);
  // Transfers on this channel write zeros, so a nonzero word shows whether one ran.
  set_ram_word(0x100, 0x12345678u);
  start(CH_PIO, 0x100, 1, CHCR_START | (1u << 28));
  EXPECT_TRUE(busy(CH_PIO));
  EXPECT_EQ(dma_read(dma_reg(CH_PIO, 8)) & (1u << 28), 1u << 28);
  EXPECT_EQ(ram_word(0x100), 0x12345678u);
  enable(CH_PIO);
  EXPECT_TRUE(busy(CH_PIO));
  EXPECT_EQ(ram_word(0x100), 0x12345678u);
}

TEST_F(DmaTest, MaskedChcrStoreStartsOnlyWhenItCoversTheStartBit) {
  enable(CH_OTC);
  dma_write(dma_reg(CH_OTC, 0), 0x100);
  dma_write(dma_reg(CH_OTC, 4), 1);
  // This store covers the low byte only, so no start is considered and RAM stays zero.
  dma_write_masked(dma_reg(CH_OTC, 8), 0x00000002u, 0x000000FFu);
  EXPECT_EQ(ram_word(0x100), 0u);
  // Now the top byte is covered. The one-entry table gets just the end marker, and completion
  // clears the start and trigger bits.
  dma_write_masked(dma_reg(CH_OTC, 8), CHCR_OTC_RUN, 0xFF000000u);
  EXPECT_EQ(ram_word(0x100), 0x00FFFFFFu);
  EXPECT_FALSE(busy(CH_OTC));
  EXPECT_EQ(dma_read(dma_reg(CH_OTC, 8)), 0x00000002u);  // merged bits kept
}

// Each entry points 4 bytes below itself and the last gets the end marker: 0x100 holds 0xFC, 0xFC
// holds 0xF8 and 0xF8 holds 0x00FFFFFF. MADR does not move, unlike on the parallel port channel.
TEST_F(DmaTest, OrderingTableClearBuildsBackwardLinks) {
  enable(CH_OTC);
  start(CH_OTC, 0x100, 3, CHCR_OTC_RUN);
  EXPECT_EQ(ram_word(0x100), 0xFCu);
  EXPECT_EQ(ram_word(0xFC), 0xF8u);
  EXPECT_EQ(ram_word(0xF8), 0x00FFFFFFu);
  EXPECT_EQ(ram_word(0xF4), 0u);
  EXPECT_EQ(dma_read(dma_reg(CH_OTC, 0)), 0x100u);
  EXPECT_FALSE(busy(CH_OTC));
  EXPECT_TRUE(flag(CH_OTC));

  set_ram_word(0x200, 0x12345678);
  start(CH_OTC, 0x200, 1, CHCR_OTC_RUN);
  EXPECT_EQ(ram_word(0x200), 0x00FFFFFFu);
  EXPECT_EQ(ram_word(0x1FC), 0u);
}

TEST_F(DmaTest, OrderingTableClearCountsZeroAsFullAndIgnoresBlockMode) {
  enable(CH_OTC);
  // 0x10000 entries ending at 0x40000 - 0x3FFFC = 0x4; block fields are ignored.
  start(CH_OTC, 0x40000, 0x00050000, CHCR_OTC_RUN | BLOCK_MODE);
  EXPECT_EQ(ram_word(0x40000), 0x3FFFCu);
  EXPECT_EQ(ram_word(0x4), 0x00FFFFFFu);
  EXPECT_EQ(ram_word(0x0), 0u);
}

// The low half of bcr is the burst length or block size and the high half the block count. In
// block mode 0x00020010 means 0x10 * 2 = 0x20 words.
struct CountCase {
  const char *name;
  u32 bcr;
  u32 chcr_mode;
  u32 words;
};

TEST_F(DmaTest, ParallelPortWordCountsFollowTheCountRule) {
  const CountCase cases[] = {
      {"burst BCR 0", 0x00000000u, 0, 0x10000},
      {"burst ignores block count", 0x00070010u, 0, 0x10},
      {"block size 0 counts 65536", 0x00010000u, BLOCK_MODE, 0x10000},
      {"block count 0 counts 1", 0x00000010u, BLOCK_MODE, 0x10},
      {"block 16 x 2", 0x00020010u, BLOCK_MODE, 0x20},
      {"mode 3 like burst", 0x00000004u, 3u << 9, 4},
  };
  u8 *ram = memory_get_ram_ptr();
  for (const CountCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a reset controller. The fill has to follow, since SetUp zeroes RAM.
    SetUp();
    // The channel writes zeros, so a nonzero fill shows exactly which words it reached. The
    // longest case ends at 0x1000 + 4 * 0x10000 = 0x41000, inside the filled area.
    std::memset(ram, 0xAA, 0x80000);
    enable(CH_PIO);
    start(CH_PIO, 0x1000, c.bcr, CHCR_START | c.chcr_mode);
    // The last word expected is cleared while its neighbours past the end and before the start
    // keep the fill, which pins the count from both sides.
    EXPECT_EQ(ram_word(0x1000 + 4 * (c.words - 1)), 0u);
    EXPECT_EQ(ram_word(0x1000 + 4 * c.words), 0xAAAAAAAAu);
    EXPECT_EQ(ram_word(0xFFC), 0xAAAAAAAAu);
    EXPECT_EQ(dma_read(dma_reg(CH_PIO, 0)), 0x1000u + 4 * c.words);
    EXPECT_TRUE(flag(CH_PIO));
  }
}

TEST_F(DmaTest, TransfersWrapInsideRamAndStepBackwards) {
  enable(CH_PIO);
  std::memset(memory_get_ram_ptr(), 0xAA, PSX_RAM_SIZE);
  // Four words from 0x1FFFF8 cross the end of RAM after two and go on at 0 and 4, leaving MADR at
  // 8 without its segment bits.
  start(CH_PIO, 0x801FFFF8, 4, CHCR_START);
  EXPECT_EQ(ram_word(0x1FFFF8), 0u);
  EXPECT_EQ(ram_word(0x1FFFFC), 0u);
  EXPECT_EQ(ram_word(0x0), 0u);
  EXPECT_EQ(ram_word(0x4), 0u);
  EXPECT_EQ(dma_read(dma_reg(CH_PIO, 0)), 0x8u);

  // CHCR bit 1 makes the address step down, so MADR ends one word below the last one written.
  start(CH_PIO, 0x400, 2, CHCR_START | (1u << 1));
  EXPECT_EQ(ram_word(0x400), 0u);
  EXPECT_EQ(ram_word(0x3FC), 0u);
  EXPECT_EQ(ram_word(0x3F8), 0xAAAAAAAAu);
  EXPECT_EQ(dma_read(dma_reg(CH_PIO, 0)), 0x3F8u);
}

// The data moves at the start, so MADR has already advanced, but the channel stays busy for 2 * 48
// = 96 cycles.
TEST_F(DmaTest, SpuCompletionIsDelayedBy48CyclesPerWord) {
  enable(CH_SPU);
  i_mask = 0x7FF;
  start(CH_SPU, 0x1000, 2, CHCR_START | TO_DEVICE);
  EXPECT_EQ(dma_read(dma_reg(CH_SPU, 0)), 0x1008u);
  EXPECT_TRUE(busy(CH_SPU));
  EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFFF), 96u);
  // The argument selects interrupt lines; with the DMA line masked out, the result is the no-event
  // value 0xFFFFFFFF.
  EXPECT_EQ(dma_cycles_to_irq(~DMA_LINE_BIT), 0xFFFFFFFFu);
  EXPECT_EQ(dma_cycles_to_internal_event(), 96u);
  dma_advance(95);
  EXPECT_TRUE(busy(CH_SPU));
  EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
  dma_advance(1);
  EXPECT_FALSE(busy(CH_SPU));
  EXPECT_TRUE(flag(CH_SPU));
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
}

TEST_F(DmaTest, DeliverableDistanceCountsOnlyFlaggingChannels) {
  // Enables the channel in DPCR only. The completion will still come after 48 cycles, but it
  // cannot set a flag, so it is not deliverable until the DICR write below.
  enable(CH_SPU, false);
  start(CH_SPU, 0x1000, 1, CHCR_START | TO_DEVICE);
  EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFFF), 48u);
  EXPECT_EQ(dma_cycles_to_deliverable_irq(0xFFFFFFFF), 0xFFFFFFFFu);
  dma_write(DMA_REG_DICR, (1u << 23) | (1u << (16 + CH_SPU)));
  EXPECT_EQ(dma_cycles_to_deliverable_irq(0xFFFFFFFF), 48u);
  EXPECT_EQ(dma_cycles_to_deliverable_irq(0), 0xFFFFFFFFu);
}

TEST_F(DmaTest, ZeroSpuBurstWaitsForItsFullLength) {
  enable(CH_SPU);
  start(CH_SPU, 0x1000, 0, CHCR_START);
  // A burst count of 0 means 0x10000 words, and 0x10000 * 48 = 0x300000 cycles.
  EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFFF), 0x300000u);
}

TEST_F(DmaTest, CancellingDropsTheDelayedCompletionSilently) {
  enable(CH_SPU);
  start(CH_SPU, 0x1000, 4, CHCR_START | TO_DEVICE);
  // The write without the start bit removes the pending completion, so even 1000 cycles later, far
  // beyond the 192 due, nothing fires.
  dma_write(dma_reg(CH_SPU, 8), TO_DEVICE);
  dma_advance(1000);
  EXPECT_FALSE(flag(CH_SPU));
  EXPECT_EQ(i_stat, 0u);
  EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu);
  EXPECT_EQ(dma_read(dma_reg(CH_SPU, 0)), 0x1010u);  // progress made stays
}

TEST_F(DmaTest, GpuBlockWithAZeroFieldCompletesAtOnceWithoutData) {
  enable(CH_GPU);
  // The block count is 0. The parallel port treats that as one block; the GPU channel completes
  // with nothing moved.
  start(CH_GPU, 0x1000, 0x00000010, CHCR_START | TO_DEVICE | BLOCK_MODE);
  EXPECT_FALSE(busy(CH_GPU));
  EXPECT_TRUE(flag(CH_GPU));
  EXPECT_EQ(dma_read(dma_reg(CH_GPU, 0)), 0x1000u);
}

TEST_F(DmaTest, GpuBurstCompletesOneCyclePerWordLater) {
  enable(CH_GPU);
  start(CH_GPU, 0x1000, 5, CHCR_START | TO_DEVICE);
  // All five words are taken at the start, 0x1000 + 5 * 4 = 0x1014, and only the completion waits.
  EXPECT_EQ(dma_read(dma_reg(CH_GPU, 0)), 0x1014u);
  EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFFF), 5u);
  dma_advance(5);
  EXPECT_TRUE(flag(CH_GPU));
}

TEST_F(DmaTest, GpuReadOutsideBlockModeCompletesAtOnce) {
  enable(CH_GPU);
  start(CH_GPU, 0x1000, 5, CHCR_START);  // burst, from the GPU
  EXPECT_FALSE(busy(CH_GPU));
  EXPECT_TRUE(flag(CH_GPU));
  EXPECT_EQ(dma_read(dma_reg(CH_GPU, 0)), 0x1000u);
}

TEST_F(DmaTest, CdromTowardsTheDriveIsDroppedWithoutCompletion) {
  enable(CH_CDROM);
  start(CH_CDROM, 0x1000, 4, CHCR_START | (1u << 28) | TO_DEVICE);
  // The start and trigger bits are removed at once, leaving just the direction bit, so the channel
  // does not hang as busy.
  EXPECT_EQ(dma_read(dma_reg(CH_CDROM, 8)), TO_DEVICE);
  EXPECT_FALSE(flag(CH_CDROM));
  EXPECT_EQ(i_stat, 0u);
}

TEST_F(DmaTest, InsaneBlockLengthIsFatalAndReported) {
  // Removes a report left by an earlier run, which could otherwise satisfy the checks below.
  std::remove("psx_last_run_report.json");
  // The statement runs in a child process that must exit with code 1; the parent then reads the
  // report the child left in the current folder. A block size of 0 counts as 0x10000 words, so 9
  // blocks make the 0x90000 in the message.
  EXPECT_EXIT(
      {
        setenv("PSX_DEBUG_DUMP_DIR", ".", 1);
        enable(CH_PIO);
        start(CH_PIO, 0x80010000, 0x00090000, CHCR_START | BLOCK_MODE);
      },
      ::testing::ExitedWithCode(1), "");
  FILE *f = std::fopen("psx_last_run_report.json", "rb");
  ASSERT_NE(f, nullptr);
  char text[4096] = {};
  // One byte is held back for the terminator that strstr needs.
  size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = 0;
  EXPECT_NE(std::strstr(text, "DMA ch5 insane transfer length 0x90000 words "
                              "(MADR=0x80010000 BCR=0x00090000 CHCR=0x01000200)"),
            nullptr)
      << text;
}

TEST_F(DmaTest, StartTagsTheInitiatorAndRestoresTheTransferTags) {
  enable(CH_OTC);
  // Stands in for the guest instruction that wrote the start. Its address stays in the initiator
  // tags after the transfer, while the current channel and the nesting depth go back to their idle
  // values.
  g_debug_last_store_pc = 0x80012344;
  start(CH_OTC, 0x100, 2, CHCR_OTC_RUN);
  EXPECT_EQ(g_dma_initiator_pc, 0x80012344u);
  EXPECT_EQ(s_dma_ch_initiator_pc[CH_OTC], 0x80012344u);
  EXPECT_EQ(g_dma_cur_ch, -1);
  EXPECT_EQ(g_dma_exec_depth, 0);
}

}  // namespace
