// DMA diagnostics rings and the snapshot section.
#include <vector>

#include "devices/dma_diag.h"
#include "devices/mdec/mdec.h"
#include "tests/devices/dma_test_support.h"

namespace {

// Checks what the DMA controller records about its own work, and whether its state survives a save
// and restore. Channels are programmed through register writes and time moves on with dma_advance;
// the tests then read the trace ring, the CD-ROM history, the debug state or a snapshot. The
// capture and the CD log are also fed directly, without a transfer. Snapshot tests compare whole
// byte images where they can, so a field that is lost, or changed by a refused load, shows up as a
// difference.
constexpr int CH_GPU = 2, CH_CDROM = 3, CH_SPU = 4, CH_OTC = 6;

// Channel 6 completes inside the CHCR write that starts it, so no time has to pass before the
// completion entry exists. The DPCR write made by enable() leaves no entry, which is why the count
// is 3.
TEST_F(DmaTest, TraceRecordsStartCompletionAndDicrWrite) {
  enable(CH_OTC);  // one DICR write
  start(CH_OTC, 0x100, 3, CHCR_OTC_RUN);
  const DmaTraceEntry *ring = nullptr;
  const u64 seq = dma_debug_get_trace(&ring);
  ASSERT_EQ(seq, 3u);
  EXPECT_EQ(ring[0].kind, static_cast<u32>('W'));
  EXPECT_EQ(ring[0].channel, -1);
  EXPECT_EQ(ring[0].address, DMA_REG_DICR);
  EXPECT_EQ(ring[0].mask, 0xFFFFFFFFu);
  EXPECT_EQ(ring[1].kind, static_cast<u32>('S'));
  EXPECT_EQ(ring[1].channel, CH_OTC);
  EXPECT_EQ(ring[1].count, 3u);
  EXPECT_EQ(ring[2].kind, static_cast<u32>('C'));
  EXPECT_EQ(ring[2].chcr & CHCR_START, 0u);
  // Bit 31 goes from 0 to 1 across the completion, and that rising edge is what sets the line in
  // i_stat.
  EXPECT_EQ(ring[2].dicr_before >> 31, 0u);
  EXPECT_EQ(ring[2].dicr_after >> 31, 1u);
  EXPECT_EQ(ring[2].istat_after & DMA_LINE_BIT, DMA_LINE_BIT);
}

// The returned value counts the entries written, not those held. Entry 16384 lands in slot 16384 %
// 16384 = 0, while slot 1 still holds sequence 1.
TEST_F(DmaTest, TraceRingWrapsAfter16384Entries) {
  for (int i = 0; i < 16385; i++) dma_write(DMA_REG_DICR, 0);
  const DmaTraceEntry *ring = nullptr;
  EXPECT_EQ(dma_debug_get_trace(&ring), 16385u);
  EXPECT_EQ(ring[0].sequence, 16384u);
  EXPECT_EQ(ring[1].sequence, 1u);
  dma_debug_clear_trace();
  EXPECT_EQ(dma_debug_get_trace(nullptr), 0u);
}

// With 20 words the two windows overlap: the first holds words 1-16 and the last holds 5-20. The
// last window must come out oldest first, although words 17-20 arrived after it was full. The end
// address is 0x1000 + 20 * 4 = 0x1050.
TEST_F(DmaTest, CdromCaptureKeepsFirstAndLastSixteenWords) {
  dma_cdrom_capture_open(0x1000, 20);
  for (u32 w = 1; w <= 20; w++) dma_cdrom_capture_word(w);
  finish_cdrom_dma_capture(0x1050, 1);
  const CdromDmaHistoryEntry *h = nullptr;
  ASSERT_EQ(dma_debug_get_cdrom_history(&h), 1u);
  EXPECT_EQ(h[0].words_done, 20u);
  EXPECT_EQ(h[0].first_count, 16);
  EXPECT_EQ(h[0].last_count, 16);
  EXPECT_EQ(h[0].first_words[0], 1u);
  EXPECT_EQ(h[0].first_words[15], 16u);
  EXPECT_EQ(h[0].last_words[0], 5u);
  EXPECT_EQ(h[0].last_words[15], 20u);
  EXPECT_EQ(h[0].end_address, 0x1050u);
  EXPECT_EQ(h[0].completed, 1);
  EXPECT_FALSE(dma_cdrom_capture_is_open());
}

TEST_F(DmaTest, CancelledCdromTransferLeavesAnIncompleteHistoryEntry) {
  enable(CH_CDROM);
  start(CH_CDROM, 0x80012340, 0x10, CHCR_START);
  EXPECT_EQ(dma_cdrom_transfer_active(), 1);
  ASSERT_TRUE(dma_cdrom_capture_is_open());
  dma_advance(100);  // no drive data: nothing moves, no credit
  EXPECT_EQ(dma_state.cdrom_async.credit, 0u);
  // Clearing the start bit cancels the transfer, which closes the capture as a history entry with
  // completed 0 and sets no flag. Both addresses are the masked 0x12340 because no word moved.
  dma_write(dma_reg(CH_CDROM, 8), 0);
  EXPECT_EQ(dma_cdrom_transfer_active(), 0);
  const CdromDmaHistoryEntry *h = nullptr;
  ASSERT_EQ(dma_debug_get_cdrom_history(&h), 1u);
  EXPECT_EQ(h[0].completed, 0);
  EXPECT_EQ(h[0].start_address, 0x12340u);
  EXPECT_EQ(h[0].end_address, 0x12340u);
  EXPECT_EQ(h[0].words_requested, 0x10u);
  EXPECT_FALSE(flag(CH_CDROM));
}

TEST_F(DmaTest, CdromTransferWaitsWhileDisabled) {
  enable(CH_CDROM);
  start(CH_CDROM, 0x1000, 0x10, CHCR_START);
  // Disabling the channel only pauses it: the transfer record stays active although the query
  // reports that nothing is running.
  dma_write(DMA_REG_DPCR, 0);
  EXPECT_EQ(dma_cdrom_transfer_active(), 0);
  EXPECT_TRUE(dma_state.cdrom_async.active);
  EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFFF), 0x10u);  // remaining - credit, ignoring enables
}

TEST(CdDmaLogTest, OverwrittenAndUnwrittenIndicesGiveMinusOne) {
  // The log has no reset here and may already hold entries, so indices are taken relative to the
  // running total.
  const u32 base = cd_dma_log_get_total();
  for (u32 i = 0; i < CD_DMA_LOG_ENTRIES + 2; i++) cd_dma_log_append(static_cast<i32>(i), i * 4, 2048);
  const u32 total = cd_dma_log_get_total();
  ASSERT_EQ(total, base + CD_DMA_LOG_ENTRIES + 2);
  i32 lba = 0;
  u32 addr = 0xAAAA, len = 0xBBBB;
  // This index belongs to i = 1, which the last append overwrote. Only lba is set, to -1; the
  // other outputs keep their old values.
  cd_dma_log_get_entry(total - CD_DMA_LOG_ENTRIES - 1, &lba, &addr, &len);
  EXPECT_EQ(lba, -1);
  EXPECT_EQ(addr, 0xAAAAu);
  cd_dma_log_get_entry(total, &lba, &addr, &len);
  EXPECT_EQ(lba, -1);
  cd_dma_log_get_entry(total - 1, &lba, &addr, &len);
  EXPECT_EQ(lba, static_cast<i32>(CD_DMA_LOG_ENTRIES + 1));
  EXPECT_EQ(addr, (CD_DMA_LOG_ENTRIES + 1) * 4);
  EXPECT_EQ(len, 2048u);
  // The oldest entry still held is i = 2, because N + 2 appends into N slots drop the first two.
  // Null outputs are accepted.
  cd_dma_log_get_entry(total - CD_DMA_LOG_ENTRIES, &lba, nullptr, nullptr);
  EXPECT_EQ(lba, 2);
}

// The progress fields change meaning with the transfer. For the SPU they are 2 words and 2 * 48 =
// 96 cycles left, for the linked list progress_b is the 8 cycles to the first header, and for the
// CD-ROM progress_a is the words remaining.
TEST_F(DmaTest, DebugStateReportsProgressByKindOfTransfer) {
  enable(CH_SPU);
  enable(CH_GPU);
  enable(CH_CDROM);
  start(CH_SPU, 0x1000, 2, CHCR_START | 1u);
  set_ram_word(0x2000, 0x00FFFFFF);
  start(CH_GPU, 0x2000, 0, CHCR_START | (2u << 9) | 1u);
  start(CH_CDROM, 0x3000, 8, CHCR_START);
  DmaDebugState s;
  dma_debug_get_state(&s);
  EXPECT_EQ(s.dpcr, dma_read(DMA_REG_DPCR));
  EXPECT_EQ(s.channels[CH_SPU].busy, 1u);
  EXPECT_EQ(s.channels[CH_SPU].progress_a, 2u);
  EXPECT_EQ(s.channels[CH_SPU].progress_b, 96u);
  EXPECT_EQ(s.channels[CH_GPU].busy, 1u);
  EXPECT_EQ(s.channels[CH_GPU].progress_b, 8u);
  EXPECT_EQ(s.channels[CH_CDROM].busy, 1u);
  EXPECT_EQ(s.channels[CH_CDROM].progress_a, 8u);
  EXPECT_EQ(s.channels[CH_OTC].busy, 0u);
  dma_debug_get_state(nullptr);
}

TEST_F(DmaTest, SnapshotIs249BytesAndRefusesWrongLengths) {
  EXPECT_EQ(dma_snapshot_bytes(), 249u);
  // One byte longer than the section, so the fill value in the last byte reveals a write past the
  // end.
  std::vector<u8> buf(250, 0x5A);
  dma_snapshot_write(buf.data());
  EXPECT_EQ(buf[249], 0x5A);  // nothing past the section
  EXPECT_EQ(buf[84], 0x21);   // DPCR, little-endian
  // Changes a register after the save, so a refused load (value kept) can be told from an accepted
  // one (back to 0).
  dma_write(dma_reg(1, 0), 0x1234);
  EXPECT_EQ(dma_snapshot_read(buf.data(), 248), 0);
  EXPECT_EQ(dma_snapshot_read(buf.data(), 250), 0);
  EXPECT_EQ(dma_snapshot_read(nullptr, 249), 0);
  EXPECT_EQ(dma_read(dma_reg(1, 0)), 0x1234u);
  EXPECT_EQ(dma_snapshot_read(buf.data(), 249), 1);
  EXPECT_EQ(dma_read(dma_reg(1, 0)), 0u);
  dma_snapshot_write(nullptr);
}

TEST_F(DmaTest, SnapshotRestoresALinkedListWalkInTheMiddleOfANode) {
  enable(CH_GPU);
  // The header carries the payload length in its top byte and the next address below it: 3 words,
  // then 0x2010. That second node is empty and ends the list.
  set_ram_word(0x2000, 0x03002010);
  set_ram_word(0x2010, 0x00FFFFFF);
  start(CH_GPU, 0x2000, 0, CHCR_START | (2u << 9) | 1u);
  dma_advance(8);  // header read; payload due in 5
  ASSERT_EQ(dma_state.gpu_linked_list.state, 2);
  std::vector<u8> saved(249);
  dma_snapshot_write(saved.data());

  // Resets the controller but not RAM, so the restored walk finds its second node still in place.
  dma_init();
  ASSERT_EQ(dma_snapshot_read(saved.data(), 249), 1);
  std::vector<u8> again(249);
  dma_snapshot_write(again.data());
  EXPECT_EQ(saved, again);

  EXPECT_EQ(dma_cycles_to_internal_event(), 5u);
  dma_advance(5);   // payload
  dma_advance(11);  // 3 + 8 to the last header, which ends the list
  EXPECT_FALSE(busy(CH_GPU));
  EXPECT_TRUE(flag(CH_GPU));
  // Two headers and three payload words make 5.
  EXPECT_EQ(dma_state.gpu_linked_list.words_done, 5u);
}

// The walker's node length was trusted: 0xFFFFFFFF payload words made one step walk for ever.
// A section with values the controller cannot reach is refused and changes nothing.
TEST_F(DmaTest, SnapshotRefusesValuesTheControllerCannotReach) {
  enable(CH_GPU);
  set_ram_word(0x2000, 0x03002010);
  set_ram_word(0x2010, 0x00FFFFFF);
  start(CH_GPU, 0x2000, 0, CHCR_START | (2u << 9) | 1u);
  dma_advance(8);
  std::vector<u8> good(249);
  dma_snapshot_write(good.data());
  // Stores v with its low byte first, so 0x01000000 becomes 00 00 00 01.
  auto put32 = [](std::vector<u8> &b, size_t off, u32 v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<u8>(v >> (8 * i));
  };
  // Offsets are the start of a record plus the field's place in it; pending completions take 9
  // bytes per channel, so channel 2 starts at 186 + 18. The byte flag limits the change to one
  // byte, since a four-byte store would also spoil the neighbouring fields and could be refused
  // because of them.
  struct Case {
    const char *name;
    size_t offset;
    u32 value;
    bool byte;
  } cases[] = {
      {"walker node words", 146 + 16, 0xFFFFFFFFu, false},
      {"walker link past 24 bits", 146 + 12, 0x01000000u, false},
      {"walker state", 146 + 1, 4, true},
      {"walker active", 146, 2, true},
      {"walker rank", 146 + 36, 0xFFFFFFF0u, false},
      {"walker rank at the largest integer", 146 + 36, 0x7FFFFFFFu, false},
      {"walker rank past the headers read", 146 + 36, 2, false},
      {"walker node limit", 146 + 28, 0xFFFFFFFFu, false},
      {"MDEC in remaining past total", 92 + 6, 0xFFFFFFFFu, false},
      {"CD-ROM active", 128, 7, true},
      {"pending completion", 186 + 9 * 2, 3, true},
  };
  for (const Case &c : cases) {
    std::vector<u8> bad = good;
    if (c.byte) bad[c.offset] = static_cast<u8>(c.value);
    else put32(bad, c.offset, c.value);
    EXPECT_EQ(dma_snapshot_read(bad.data(), 249), 0) << c.name;
    // No time has passed since the good image was saved, so an untouched controller must write
    // exactly the same bytes again.
    std::vector<u8> now(249);
    dma_snapshot_write(now.data());
    EXPECT_EQ(now, good) << c.name << ": the controller changed";
  }
  // The unmodified image still loads, so each refusal above came from the one altered field.
  EXPECT_EQ(dma_snapshot_read(good.data(), 249), 1);
}

// One SPU word takes 48 cycles, and 10 have passed at the save, so 38 must remain after the load.
// The flag can only appear if the DICR enables came back too.
TEST_F(DmaTest, SnapshotKeepsPendingCompletionsAndDicrAsStored) {
  enable(CH_SPU);
  start(CH_SPU, 0x1000, 1, CHCR_START | 1u);
  dma_advance(10);
  std::vector<u8> saved(249);
  dma_snapshot_write(saved.data());
  dma_init();
  dma_snapshot_read(saved.data(), 249);
  EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFFF), 38u);
  dma_advance(38);
  EXPECT_TRUE(flag(CH_SPU));
}

TEST_F(DmaTest, DecoderChannelStartedInTheWrongDirectionCompletesOnTheNextAdvance) {
  struct Case {
    int channel;
    u32 chcr;
  } cases[] = {{0, CHCR_START}, {1, CHCR_START | 1u}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.channel);
    // Run by hand for each case so that the flag and registers of the first channel do not carry
    // over to the second.
    SetUp();
    enable(c.channel);
    start(c.channel, 0x1000, 8, c.chcr);
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    EXPECT_TRUE(busy(c.channel));
    dma_advance(1);
    EXPECT_FALSE(busy(c.channel));
    EXPECT_TRUE(flag(c.channel));
    EXPECT_FALSE(dma_state.mdec_async[c.channel].active);
    // The address has not moved, so the transfer ended without touching a word.
    EXPECT_EQ(dma_read(dma_reg(c.channel, 0)), 0x1000u);
  }
}

TEST_F(DmaTest, DecoderTransferWaitsForTheDecoderAndCancelsSilently) {
  // Two decoded macroblocks wait to be read and a third one's 36 words wait behind them: the
  // decoder's input FIFO is full, so it takes no input until output is read.
  mdec_init();
  // The command announces 116 words and the loop below sends 18 blocks of 6, or 108. The decoder
  // still expects 8, the length of the DMA transfer started later.
  mdec_write(MDEC_DATA_PORT, 0x38000000u | (3 * 36 + 8));
  for (int block = 0; block < 3 * 6; ++block) {
    mdec_write(MDEC_DATA_PORT, 0x00010000u);  // DC 0, then ten coefficients of 1
    for (int i = 0; i < 4; ++i) mdec_write(MDEC_DATA_PORT, 0x00010001u);
    mdec_write(MDEC_DATA_PORT, 0xFE000001u);
  }
  ASSERT_TRUE(mdec_dma_read_ready());
  ASSERT_EQ(mdec_read(MDEC_CONTROL_PORT) & (1u << 30), 1u << 30) << "input FIFO full";
  enable(0);
  start(0, 0x1000, 8, CHCR_START | 1u);
  dma_advance(100);  // the decoder takes nothing: no credit, nothing moves
  EXPECT_EQ(dma_state.mdec_async[0].credit, 0u);
  EXPECT_EQ(dma_state.mdec_async[0].remaining, 8u);
  EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFFF), 8u);
  // Keeps the direction bit but drops the start bit, which cancels the transfer without a flag or
  // an interrupt.
  dma_write(dma_reg(0, 8), 1u);
  EXPECT_FALSE(dma_state.mdec_async[0].active);
  EXPECT_FALSE(flag(0));
  EXPECT_EQ(i_stat, 0u);
}

}  // namespace
