// The SPU as the bus sees it: transfers into sound RAM, the interrupt, the register read rules,
// the CD input ring and the snapshot sections.
#include "core/memory.h"
#include "spu_test_support.h"

namespace {

using namespace spu_test;

u8 ram(u32 addr) { return spu_get_ram()[addr]; }
bool spu_line_raised() { return (i_stat & (1u << PSX_IRQ_SPU)) != 0; }

class SpuRegisters : public SpuTest {};

TEST_F(SpuRegisters, FifoAtTheTopOfSoundRamStoresBothBytesAndWrapsToZero) {
  w(0x1A6, 0xFFFF);  // 0x7FFF8
  for (u16 v : {0x1111, 0x2222, 0x3333, 0xBEEF, 0x5A5A}) w(0x1A8, v);
  EXPECT_EQ(ram(0x7FFFE), 0xEF);
  EXPECT_EQ(ram(0x7FFFF), 0xBE);
  EXPECT_EQ(ram(0), 0x5A);
  EXPECT_EQ(ram(1), 0x5A);
  EXPECT_EQ(spu_internal::g_spu.xfer_addr, 2u);
}

TEST_F(SpuRegisters, DmaWordCrossingTheEndIsDroppedButTheAddressStillMoves) {
  w(0x1A6, 0xFFFF);
  w(0x1A8, 0x1111);
  w(0x1A8, 0x2222);
  w(0x1A8, 0x3333);  // now at 0x7FFFE
  spu_dma_write(0xAABBCCDDu);
  EXPECT_EQ(ram(0x7FFFE), 0);
  EXPECT_EQ(ram(0x7FFFF), 0);
  EXPECT_EQ(ram(0), 0);
  EXPECT_EQ(spu_internal::g_spu.xfer_addr, 2u);
  // A word inside RAM is stored little-endian and read back the same way.
  w(0x1A6, 0x0010);
  spu_dma_write(0x11223344u);
  EXPECT_EQ(ram(0x80), 0x44);
  EXPECT_EQ(ram(0x83), 0x11);
  w(0x1A6, 0x0010);
  EXPECT_EQ(spu_dma_read(), 0x11223344u);
}

TEST_F(SpuRegisters, InterruptAtTheTransferAddressRaisesOnceUntilAcknowledged) {
  w(0x1A4, 0x0100);  // 0x800
  w(0x1A6, 0x0100);
  EXPECT_FALSE(spu_line_raised()) << "interrupts are still disabled";
  w(0x1AA, kEnable | 0x40);
  EXPECT_TRUE(spu_line_raised()) << "enabling with the address already hit raises at once";
  EXPECT_EQ(r(0x1AE) & 0x40, 0x40);
  i_stat = 0;
  // A second hit while the flag is set raises nothing.
  w(0x1A6, 0x0100);
  w(0x1A8, 0x1234);
  EXPECT_FALSE(spu_line_raised());
  // Clearing bit 6 acknowledges; the next hit raises again.
  w(0x1AA, kEnable);
  EXPECT_EQ(r(0x1AE) & 0x40, 0);
  w(0x1A6, 0x00FF);          // 0x7F8, tested only while enabled
  w(0x1AA, kEnable | 0x40);  // tests 0x7F8: no hit
  EXPECT_FALSE(spu_line_raised());
  spu_dma_write(0);
  spu_dma_write(0);  // 0x7F8..0x7FF: no hit
  EXPECT_FALSE(spu_line_raised());
  spu_dma_write(0);  // 0x800
  EXPECT_TRUE(spu_line_raised());
  SpuEvent ev[4];
  const u32 n = spu_event_get(ev, 4);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(ev[1].type, SPU_EV_IRQ);
  EXPECT_EQ(ev[1].value, 0x800u);
}

TEST_F(SpuRegisters, WordAccessFromTheBusIsTwoHalves) {
  // The key-on pair is the sharpest witness: one word store must reach both halves.
  setup_voice(0, 0x1000);
  setup_voice(17, 0x1000);
  memory_io_write_word(kBase + 0x188, 0x00020001u);
  SpuGlobalState g;
  spu_get_global_state(&g);
  EXPECT_EQ(g.kon, 0x20001u);
  EXPECT_EQ(g.active_mask, 0x20001u);
  // Volume pair: a word load returns the left volume in the low half, the right in the high.
  memory_io_write_word(kBase + 0x10 * 4, 0x12340567u);
  EXPECT_EQ(rv(4, 0x0), 0x0567);
  EXPECT_EQ(rv(4, 0x2), 0x1234);
  EXPECT_EQ(memory_io_read_word(kBase + 0x10 * 4), 0x12340567u);
}

TEST_F(SpuRegisters, ReadRulesOfTheSpecialRegisters) {
  struct Case {
    u16 written;
    u16 window;  // voice volume in use at 0x1E00
  } cases[] = {{0x3FFF, 0x7FFE}, {0x4000, 0x8000}, {0x0001, 0x0002}, {0x7FFF, 0xFFFE}};
  for (const Case &c : cases) {
    wv(5, 0x0, c.written);
    EXPECT_EQ(r(0x200 + 4 * 5), c.window) << std::hex << c.written;
    EXPECT_EQ(rv(5, 0x0), c.written) << "a fixed volume reads back as written";
  }
  // Main volume in use.
  w(0x180, 0x4000);
  EXPECT_EQ(r(0x1B8), 0x8000);
  // Outside the window and the register file.
  EXPECT_EQ(spu_read(kBase + 0x260), 0);
  // SPUSTAT mirrors SPUCNT's low six bits and bit 5 again in bit 7.
  w(0x1AA, kEnable | 0x3F);
  EXPECT_EQ(r(0x1AE) & 0xFF, 0x3F | 0x80) << "bit 6 is the interrupt flag, not the enable";
  w(0x1AA, kEnable | 0x05);
  EXPECT_EQ(r(0x1AE) & 0xFF, 0x05);
  // Plain registers read back what was written.
  w(0x1B4, 0x1234);
  EXPECT_EQ(r(0x1B4), 0x1234);
  // The repeat register sets the voice's repeat address.
  wv(2, 0xE, 0x0101);
  EXPECT_EQ(spu_internal::g_spu.voices[2].repeat_addr, 0x800u);
}

TEST_F(SpuRegisters, CdRingKeepsTheNewestFramesAndCountsOverflow) {
  for (int split : {0, 300000}) {
    spu_cd_audio_reset();
    std::vector<i16> frames(400000 * 2);
    for (int i = 0; i < 400000; ++i) frames[2 * i] = frames[2 * i + 1] = static_cast<i16>(i & 0x7FFF);
    if (split) {
      spu_cd_audio_push(frames.data(), split);
      spu_cd_audio_push(frames.data() + 2 * split, 400000 - split);
    } else {
      spu_cd_audio_push(frames.data(), 400000);
    }
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.cd_fill, 352800u) << split;
    EXPECT_EQ(info.cd_overflow, 47200u) << split;
    EXPECT_EQ(info.cd_pushed, 400000u) << split;
    i32 first[2];
    bool had;
    spu_internal::cd_ring_take(first, &had);
    ASSERT_TRUE(had);
    EXPECT_EQ(first[0], 47200 & 0x7FFF) << "the oldest kept frame is frame 47,200";
  }
  spu_cd_audio_push(nullptr, 5);
  spu_cd_audio_push(std::vector<i16>(2).data(), 0);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_pushed, 400000u) << "null or empty pushes are ignored";
}

TEST_F(SpuRegisters, SnapshotSectionsRoundTripAndAVoiceContinuesIdentically) {
  EXPECT_EQ(spu_snapshot_bytes(), 3128u);
  // A looping note mid-way, with reverb and a sweep running.
  std::vector<u8> blocks;
  for (int b = 0; b < 4; ++b) {
    const std::vector<u8> blk = block(0x14, b == 0 ? 0x04 : (b == 3 ? 0x03 : 0x00), {1, 3, 5, 7, -6, -2, 0});
    blocks.insert(blocks.end(), blk.begin(), blk.end());
  }
  put(0x2000, blocks);
  setup_voice(3, 0x2000, 0x4A3F, 0x8FC8);
  wv(3, 0x4, 0x0C37);
  wv(3, 0x0, 0xC03F);  // exponential sweep up
  w(0x180, 0x3FFF);
  w(0x182, 0x3FFF);
  w(0x198, 0x0008);
  w(0x184, 0x2000);
  w(0x186, 0x2000);
  w(0x1A2, 0xE000);
  w(0x1C4, 0x6000);
  w(0x1FC, 0x5000);
  w(0x1FE, 0x5000);
  w(0x1AA, kEnable | 0x80);
  key_on(3);
  render(777);
  spu_set_output_cycle(0x123456789ull);

  std::vector<u8> regs(3128), ram_copy(SPU_RAM_BYTES);
  spu_snapshot_write(regs.data());
  spu_ram_snapshot_write(ram_copy.data());
  u32 digests[3];
  spu_snapshot_part_digests(digests);
  const std::vector<i16> first = render(3000);

  spu_init();
  EXPECT_EQ(spu_snapshot_read(regs.data(), 3119), 0);
  EXPECT_EQ(spu_snapshot_read(regs.data(), 3127), 0);
  SpuVoiceState vs;
  spu_get_voice_state(3, &vs);
  EXPECT_EQ(vs.active, 0) << "a refused section leaves the state untouched";
  // An older writer's section, without the output position: the output restarts at the clock.
  ASSERT_EQ(spu_snapshot_read(regs.data(), 3120), 1);
  EXPECT_EQ(spu_output_cycle(), 0u);
  ASSERT_EQ(spu_snapshot_read(regs.data(), 3128), 1);
  EXPECT_EQ(spu_output_cycle(), 0x123456789ull);
  ASSERT_EQ(spu_ram_snapshot_read(ram_copy.data(), SPU_RAM_BYTES), 1);
  u32 again[3];
  spu_snapshot_part_digests(again);
  EXPECT_EQ(std::vector<u32>(digests, digests + 3), std::vector<u32>(again, again + 3));
  std::vector<u8> back(3128);
  spu_snapshot_write(back.data());
  EXPECT_EQ(back, regs) << "section 9 round-trips byte for byte";
  const std::vector<i16> second = render(3000);
  EXPECT_EQ(first, second) << "the note continues identically after the restore";
  bool loud = false;
  for (i16 s : first) loud |= s != 0;
  EXPECT_TRUE(loud);
}

TEST_F(SpuRegisters, DamagedSampleIndexInASnapshotStaysInsideTheBlock) {
  setup_voice(0, 0x1000);
  w(0x1AA, kEnable);
  key_on(0);
  render(3);
  std::vector<u8> regs(SPU_SNAPSHOT_BYTES);
  spu_snapshot_write(regs.data());
  // Voice 0's sample index lives after active, two addresses, 31 samples.
  const size_t at = 512 + 4 + 4 + 4 + 62;
  for (u32 bad : {0xFFFFFFF0u, 0x7FFFFFFFu}) {
    std::memcpy(regs.data() + at, &bad, 4);
    ASSERT_EQ(spu_snapshot_read(regs.data(), SPU_SNAPSHOT_BYTES), 1);
    EXPECT_EQ(spu_internal::g_spu.voices[0].index, 28);
    render(100);
    EXPECT_EQ(spu_internal::g_spu.voices[0].active, 1);
  }
}

}  // namespace
