/*
 * Drives the emulated PlayStation memory bus through its word, halfword and byte accessors, and
 * checks results both through the bus and behind it, by reading host RAM, counters and bitmaps
 * directly. Fixture tests start from a fresh memory_init with a generated ROM file, so RAM begins
 * at zero and a dropped store shows as 0. Registers, counters, modes and hooks are process-wide:
 * tests measure counters as differences from a value taken beforehand, and put back the modes or
 * hooks they change. A second ROM, forced to a chosen CRC, switches on the store filters tied to
 * one BIOS image. The last tests load ROM files without the fixture, to check size rules, checksum
 * and reset.
 */
#include "core/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bios_backend.h"
#include "core/code_coherency.h"
#include "core/interrupts.h"
#include "core/mod_arena.h"
#include "debug/bus_hooks.h"
#include "core/debug_state.h"
#include "core/debug_trace.h"
#include "core/machine_hooks.h"
#include "gpu/gpu.h"
#include "memory_test_support.h"
#include "core/overlay_state.h"

namespace {

// Builds a ROM of exactly PSX_BIOS_SIZE bytes. The second marker sits 8 bytes before the end, so
// with a 512 KiB ROM it is read back at 0xBFC7FFF8.
std::vector<u8> rom_image(u8 fill) {
  std::vector<u8> img(PSX_BIOS_SIZE, fill);
  // Recognisable words at both ends of the ROM.
  const u32 first = 0x3C080013u, last = 0xCAFEF00Du;
  std::memcpy(img.data(), &first, 4);
  std::memcpy(img.data() + PSX_BIOS_SIZE - 8, &last, 4);
  return img;
}

// The function-local static writes the file once per process, on first use; each later fixture
// loads the same file again.
const std::string &plain_rom_path() {
  static const std::string path = memory_test_write_file("bus_plain_rom.bin", rom_image(0));
  return path;
}

// The same zero-filled image with its CRC-32 forced to the value that the BIOS store filters look
// for. Tests load it over the plain ROM in mid-test to show a filter turning on.
const std::string &retail_crc_rom_path() {
  static const std::string path = [] {
    std::vector<u8> img = rom_image(0);
    memory_test_force_crc32(img, 0x37157331u);
    return memory_test_write_file("bus_retail_crc_rom.bin", img);
  }();
  return path;
}

// Gives every bus test a known machine: plain ROM loaded, no active BIOS backend, the status and
// cause registers held in the fixture itself, and the game marked as not started.
class MemoryBus : public testing::Test {
 protected:
  void SetUp() override {
    saved_active_ = psx_bios_active;
    // Saved before it is cleared, so that TearDown can hand back the backend that was active
    // before this test.
    psx_bios_active = nullptr;
    memory_init(plain_rom_path().c_str());
    sr_ = 0;
    memory_set_sr_ptr(&sr_);
    psx_irq_set_cause_ptr(&cause_);  // never a context an earlier fixture has freed
    fntrace_set_game_started(0);
    g_debug_last_store_pc = 0;
  }
  // The bus holds pointers to sr_ and cause_, which die with the fixture, so both are detached
  // here. The lockstep and recording modes are cleared too, since a test that ends with one still
  // set would change how the next test's stores behave.
  void TearDown() override {
    g_ls_mode = 0;
    g_ds_recording = 0;
    fntrace_set_game_started(0);
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);
    psx_bios_active = saved_active_;
  }
  // Reads RAM behind the bus, so it triggers no hook, counter or replay mode and shows what a
  // store really left. The offset is a physical RAM offset, not a guest address.
  u32 ram_word(u32 off) {
    u32 v;
    std::memcpy(&v, memory_get_ram_ptr() + off, 4);
    return v;
  }
  u32 sr_ = 0;
  u32 cause_ = 0;
  const PsxBiosBackend *saved_active_ = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Address map

TEST_F(MemoryBus, RamMirrorsInEverySegment) {
  // RAM is 2 MiB, repeated through each segment: 0x80600004 and 0xA0200004 both reduce to offset 4
  // under the mask 0x1FFFFF.
  psx_write_word(0x80000004u, 0x11223344u);
  for (u32 a : {0x00000004u, 0x00200004u, 0x00600004u, 0x80600004u, 0xA0000004u, 0xA0200004u})
    EXPECT_EQ(psx_read_word(a), 0x11223344u) << std::hex << a;
  EXPECT_EQ(psx_read_half(0xA0000006u), 0x1122u);
  EXPECT_EQ(psx_read_byte(0x00400005u), 0x33u);
  // Narrow stores through two other mirrors must merge into the same word: the halfword replaces
  // the upper 0x1122 and the byte replaces the lowest 0x44, which leaves 0x33 and gives
  // 0xBEEF3399.
  psx_write_half(0x00200006u, 0xBEEF);
  psx_write_byte(0xA0600004u, 0x99);
  EXPECT_EQ(ram_word(4), 0xBEEF3399u);
}

TEST_F(MemoryBus, Kseg2AndCacheControl) {
  psx_write_word(0x80000004u, 0x5555AAAAu);
  const u64 reads = g_kseg2_ignored_reads, writes = g_kseg2_ignored_writes;
  // KSEG2 shares its low bits with RAM addresses; it must not alias them.
  EXPECT_EQ(psx_read_word(0xC0000004u), 0u);
  // Stores of different widths each count once, so the ignored-write counter rises by 2 while RAM
  // offset 4 keeps its value.
  psx_write_word(0xC0000004u, 1);
  psx_write_byte(0xE0000004u, 1);
  EXPECT_EQ(ram_word(4), 0x5555AAAAu);
  EXPECT_EQ(g_kseg2_ignored_reads, reads + 1);
  EXPECT_EQ(g_kseg2_ignored_writes, writes + 2);

  // The cache control register is the one KSEG2 address here that answers. Its word accesses do
  // not count as ignored: after them the read counter has risen only for the 0xC0000004 read and
  // the halfword read.
  psx_write_word(0xFFFE0130u, 0x0001E988u);
  EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x0001E988u);
  EXPECT_EQ(psx_read_half(0xFFFE0130u), 0u);  // word accesses only
  EXPECT_EQ(g_kseg2_ignored_reads, reads + 2);
  psx_write_half(0xFFFE0130u, 0);
  EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x0001E988u);
}

TEST_F(MemoryBus, IsolatedCacheDropsStoresButCountsThem) {
  // Bit 16 of the status register isolates the cache. The bus reads it through the pointer given
  // in SetUp, so changing sr_ takes effect at the next store.
  sr_ = 0x00010000u;
  const u64 stores = g_guest_store_count;
  psx_write_word(0x80000010u, 0xDEADBEEFu);
  psx_write_half(0x80000010u, 0xBEEF);
  psx_write_byte(0x80000010u, 0xEF);
  EXPECT_EQ(ram_word(0x10), 0u);
  EXPECT_EQ(g_guest_store_count, stores + 3);
  // Isolation holds back RAM stores only; the cache control register must still accept a write,
  // because code has to reach it while the cache is isolated.
  psx_write_word(0xFFFE0130u, 0x00000804u);
  EXPECT_EQ(psx_read_word(0xFFFE0130u), 0x00000804u);
  sr_ = 0;
  psx_write_word(0x80000010u, 0xDEADBEEFu);
  EXPECT_EQ(ram_word(0x10), 0xDEADBEEFu);
}

TEST_F(MemoryBus, ScratchpadRomAndUnmapped) {
  for (u32 a : {0x1F800100u, 0x9F800100u, 0xBF800100u}) {
    // Each segment stores its own address, and the check reads through one fixed address, so a
    // segment that failed to alias would leave the previous value there.
    psx_write_word(a, a);
    EXPECT_EQ(psx_read_word(0x1F800100u), a);
  }
  psx_write_byte(0x1F8003FFu, 0x7E);
  EXPECT_EQ(memory_get_scratchpad_ptr()[0x3FF], 0x7E);

  for (u32 a : {0x1FC00000u, 0x9FC00000u, 0xBFC00000u}) EXPECT_EQ(psx_read_word(a), 0x3C080013u);
  EXPECT_EQ(psx_read_half(0xBFC00002u), 0x3C08u);
  EXPECT_EQ(psx_read_byte(0xBFC00003u), 0x3Cu);
  EXPECT_EQ(psx_read_word(0xBFC7FFF8u), 0xCAFEF00Du);
  // A store to ROM is discarded: the first word still reads as the marker.
  psx_write_word(0xBFC00000u, 0);
  EXPECT_EQ(psx_read_word(0xBFC00000u), 0x3C080013u);

  // Addresses outside every region read as 0 but are not I/O ports, so the open-bus counter must
  // stay put.
  const u64 ob = g_io_openbus_reads;
  EXPECT_EQ(psx_read_word(0x1F900000u), 0u);
  EXPECT_EQ(psx_read_word(0x1FD00000u), 0u);
  EXPECT_EQ(g_io_openbus_reads, ob);
}

TEST_F(MemoryBus, ExpansionRegionAndModArenas) {
  // Alignment rules first: these fail without touching the arena.
  EXPECT_EQ(psx_mod_memory_alloc(16, 3), 0u);
  EXPECT_EQ(psx_mod_memory_alloc(16, 8192), 0u);
  EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);

  EXPECT_EQ(psx_read_word(0x1F000000u), 0xFFFFFFFFu);
  EXPECT_EQ(psx_read_half(0x9F000000u), 0xFFFFu);
  EXPECT_EQ(psx_read_byte(0xBF7FFFFFu), 0xFFu);
  psx_write_word(0x1F000000u, 0);
  EXPECT_EQ(psx_read_word(0x1F000000u), 0xFFFFFFFFu);

  // An alignment of 0 is accepted, unlike 3 or 8192. From here the first 16 bytes of the region
  // read as arena memory, starting at zero, instead of all ones.
  ASSERT_EQ(psx_mod_memory_alloc(16, 0), 0x9F000000u);
  EXPECT_EQ(psx_read_word(0x1F000000u), 0u);
  psx_write_word(0x9F000000u, 0x01020304u);
  EXPECT_EQ(psx_read_word(0x1F000000u), 0x01020304u);
  EXPECT_EQ(psx_read_byte(0xBF000003u), 0x01u);
  // A word that would run past the used part still reads as the expansion region.
  EXPECT_EQ(psx_read_word(0x1F00000Eu), 0xFFFFFFFFu);
  // With 16 bytes used, alignment 64 moves the start up to 0x40 and the used count to 0x50.
  EXPECT_EQ(psx_mod_memory_alloc(16, 64), 0x9F000040u);
  EXPECT_EQ(psx_read_word(0x1F000020u), 0u);  // skipped bytes are inside the used count
  // A whole arena no longer fits. The refused request must leave the used count alone, which the
  // next allocation shows by starting at 0x50.
  EXPECT_EQ(psx_mod_memory_alloc(PSX_MOD_ARENA_SIZE, 1), 0u);
  EXPECT_EQ(psx_mod_memory_alloc(16, 1), 0x9F000050u);

  // This arena lies at physical 0xF00000, where RAM mirrors would otherwise answer. Only its 8
  // allocated bytes are taken over: offset 4 resolves to 0xF00004, while offset 8 falls back to
  // the mirror, 0xF00008 & 0x1FFFFF = 0x100008.
  ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(8, 4), 0x80F00000u);
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00004u), 0xF00004u);
  EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00008u), 0x100008u);
  psx_write_word(0x80F00004u, 0xA5A5A5A5u);
  for (u32 a : {0x80F00004u, 0x00F00004u, 0xA0F00004u, 0x1FF00004u}) EXPECT_EQ(psx_read_word(a), 0xA5A5A5A5u);
  EXPECT_EQ(psx_read_word(0x80F00008u), 0u);
}

// ---------------------------------------------------------------------------------------------
// I/O ports

TEST_F(MemoryBus, IStatAcknowledgeByLane) {
  // Writing a 0 bit acknowledges an interrupt and a 1 bit leaves it pending. A narrow store must
  // touch only its own lane: the byte at 0x1F801071 covers bits 8 to 15, so 0x7FF becomes 0x0FF
  // and the low byte survives.
  i_stat = 0x7FF;
  psx_write_byte(0x1F801071u, 0x00);
  EXPECT_EQ(i_stat, 0x0FFu);
  i_stat = 0x7FF;
  psx_write_half(0x1F801070u, 0xFFFE);
  EXPECT_EQ(i_stat, 0x7FEu);
  const u64 acks = g_vblank_ack_count;
  i_stat = 0x7FF;
  psx_write_word(0x1F801070u, 0xFFFFFFFEu);
  EXPECT_EQ(g_vblank_ack_count, acks + 1);
  // Bit 0 was already cleared by the store before, so this one acknowledges the remaining bits but
  // is no further vblank acknowledge.
  psx_write_word(0x1F801070u, 0);
  EXPECT_EQ(i_stat, 0u);
  EXPECT_EQ(g_vblank_ack_count, acks + 1);
  i_stat = 0x404;
  EXPECT_EQ(psx_read_word(0x1F801070u), 0x404u);
  EXPECT_EQ(psx_read_byte(0x1F801071u), 0x04u);
  EXPECT_EQ(psx_read_half(0x1F801072u), 0u);
}

TEST_F(MemoryBus, IMaskWriteAndTrace) {
  i_mask = 0;
  int idx0 = 0;
  u32 count0 = 0;
  // The trace ring and its counters outlive a single test, so the starting slot and counts are
  // taken first and the entries are looked up relative to them.
  memory_get_imask_trace(&idx0, &count0);
  const u32 set0 = memory_get_imask_bit7_set_count(), clr0 = memory_get_imask_bit7_clear_count();
  g_debug_last_store_pc = 0x80001234u;

  // Only 11 interrupt lines exist, so all ones is kept as 0x7FF.
  psx_write_word(0x1F801074u, 0xFFFFFFFFu);
  EXPECT_EQ(i_mask, 0x7FFu);
  psx_write_byte(0x1F801074u, 0x00);  // clears bit 7; the serial port asks for no hold
  EXPECT_EQ(i_mask, 0x700u);
  psx_write_half(0x1F801076u, 0xFFFF);  // upper lane: nothing exists there
  EXPECT_EQ(i_mask, 0x700u);
  EXPECT_EQ(psx_read_half(0x1F801074u), 0x700u);

  int idx = 0;
  u32 count = 0;
  const PsxImaskTraceEntry *ring = memory_get_imask_trace(&idx, &count);
  // Three stores make three entries: the upper-lane store is traced although it changes nothing.
  EXPECT_EQ(count, count0 + 3);
  EXPECT_EQ(idx, (idx0 + 3) % PSX_IMASK_TRACE_SIZE);
  const PsxImaskTraceEntry &first = ring[idx0];
  EXPECT_EQ(first.old_mask, 0u);
  EXPECT_EQ(first.new_mask, 0x7FFu);
  EXPECT_EQ(first.width_bits, 32);
  EXPECT_EQ(first.bit7_set, 1);
  EXPECT_EQ(first.store_pc, 0x80001234u);
  const PsxImaskTraceEntry &second = ring[(idx0 + 1) % PSX_IMASK_TRACE_SIZE];
  EXPECT_EQ(second.width_bits, 8);
  // The byte store took the mask from 0x7FF to 0x700, so bit 7 counts as cleared. The flags record
  // a change of bit 7, each in its own direction.
  EXPECT_EQ(second.bit7_cleared, 1);
  EXPECT_EQ(second.bit7_set, 0);
  EXPECT_EQ(memory_get_imask_bit7_set_count(), set0 + 1);
  EXPECT_EQ(memory_get_imask_bit7_clear_count(), clr0 + 1);
  // Both outputs are optional: with null pointers the call just returns the ring.
  EXPECT_EQ(memory_get_imask_trace(nullptr, nullptr), ring);
}

TEST_F(MemoryBus, GpuPortsByWidth) {
  // The two GPU ports answer words only. A narrower read gives 0 and a narrower write is dropped,
  // each counted as open bus, while a word read gives what the GPU itself returns.
  const u64 ob = g_io_openbus_reads, obw = g_io_openbus_writes;
  EXPECT_EQ(psx_read_half(0x1F801810u), 0u);
  EXPECT_EQ(g_io_openbus_reads, ob + 1);
  EXPECT_EQ(psx_read_byte(0x1F801814u), 0u);
  EXPECT_EQ(g_io_openbus_reads, ob + 2);
  EXPECT_EQ(psx_read_word(0x1F801810u), gpu_read_gpuread());
  EXPECT_EQ(psx_read_word(0x1F801814u), gpu_read_gpustat());
  psx_write_half(0x1F801810u, 0);
  psx_write_byte(0x1F801814u, 0);
  EXPECT_EQ(g_io_openbus_writes, obw + 2);
}

TEST_F(MemoryBus, MemoryControlRegistersAndCounters) {
  // Every access below counts once, whatever its width or direction: six stores and five reads
  // make the 11 expected at the end.
  const u64 mmio = g_mmio_access_count;
  psx_write_word(0x1F801000u, 0x11223344u);
  // A narrow store replaces only its own byte: byte 1 of 0x11223344 is 0x33, so the word becomes
  // 0x1122AA44.
  psx_write_byte(0x1F801001u, 0xAA);
  EXPECT_EQ(psx_read_word(0x1F801000u), 0x1122AA44u);
  EXPECT_EQ(psx_read_half(0x1F801002u), 0x1122u);
  psx_write_half(0x1F801002u, 0x5566);
  EXPECT_EQ(psx_read_word(0x1F801000u), 0x5566AA44u);
  psx_write_word(0x1F80103Cu, 7);
  EXPECT_EQ(psx_read_byte(0x1F80103Cu), 7u);
  psx_write_word(0x1F801060u, 0x00000B88u);
  psx_write_byte(0x1F801061u, 0x0C);
  EXPECT_EQ(psx_read_word(0x1F801060u), 0x00000C88u);
  EXPECT_EQ(g_mmio_access_count, mmio + 11);
}

TEST_F(MemoryBus, OpenBusCountingRules) {
  struct Case {
    int width;  // 1, 2, 4
    u32 addr;
    // Whether the read must raise the open-bus counter. It depends on width as well as address: at
    // 0x1F801800 a halfword counts and a byte does not, while at 0x1F801100 it is the other way
    // round.
    bool counted;
  } cases[] = {
      {4, 0x1F802000u, false}, {1, 0x1F802041u, false}, {2, 0x1F802000u, true},
      {4, 0x1F803000u, true},  {1, 0x1F801100u, true},  {1, 0x1F801C00u, true},
      {2, 0x1F801800u, true},  {1, 0x1F801050u, true},  {4, 0x1F801078u, true},
      {2, 0x1F801100u, false}, {1, 0x1F801800u, false}, {4, 0x1F801C00u, false},
  };
  for (const Case &c : cases) {
    const u64 before = g_io_openbus_reads;
    if (c.width == 4) psx_read_word(c.addr);
    else if (c.width == 2) psx_read_half(c.addr);
    else psx_read_byte(c.addr);
    EXPECT_EQ(g_io_openbus_reads - before, c.counted ? 1u : 0u) << c.width << " @ " << std::hex << c.addr;
  }
}

// ---------------------------------------------------------------------------------------------
// Store filters, lockstep, store ring

// The RAM-PC filters belong to the game that configures them; another game's code at that PC
// stores freely.
TEST_F(MemoryBus, GameStoreFilterAppliesOnlyToTheConfiguringGameAfterItStarts) {
  // The filter needs both a configured PC and a started game. The first part has the game without
  // the PC, the second the PC without the game, and only the third has both.
  fntrace_set_game_started(1);
  g_debug_last_store_pc = 0x80012434u;
  psx_write_word(0x80000000u, 0x12345678u);
  psx_write_word(0x80000000u, 0);
  EXPECT_EQ(ram_word(0), 0u) << "no game configured the filter";
  fntrace_set_game_started(0);

  const u32 pcs[] = {0x80012434u, 0x800125ACu};
  memory_set_game_store_filter_pcs(pcs, 2);
  psx_write_word(0x80000000u, 0x12345678u);
  EXPECT_EQ(ram_word(0), 0x12345678u);
  fntrace_set_game_started(1);
  const u64 stores = g_guest_store_count;
  // The dropped store leaves the old word in place but still counts as a guest store, as with an
  // isolated cache.
  psx_write_word(0x80000000u, 0);
  EXPECT_EQ(ram_word(0), 0x12345678u);
  EXPECT_EQ(g_guest_store_count, stores + 1);
  // The filter catches word stores only, so the byte lands and 0x12345678 becomes 0x12345600.
  psx_write_byte(0x80000000u, 0);
  EXPECT_EQ(ram_word(0), 0x12345600u);
  psx_write_word(0x80000004u, 0);  // only offset 0 is filtered for this PC
  EXPECT_EQ(ram_word(4), 0u);
  // The configured list is process-wide; emptying it shows the same store landing again and keeps
  // the filter from later tests.
  memory_set_game_store_filter_pcs(nullptr, 0);
  psx_write_word(0x80000000u, 0);
  EXPECT_EQ(ram_word(0), 0u);
}

TEST_F(MemoryBus, BiosPcFiltersNeedTheRetailImage) {
  fntrace_set_game_started(1);
  g_debug_last_store_pc = 0xBFC04E90u;
  psx_write_word(0x80000000u, 0xAAAAAAAAu);
  EXPECT_EQ(ram_word(0), 0xAAAAAAAAu);  // another BIOS: that PC holds other code

  // Loading the other ROM also clears RAM, so the 0 read back below means that the store was
  // dropped, not that an old value remained.
  memory_init(retail_crc_rom_path().c_str());
  ASSERT_EQ(memory_get_bios_crc32(), 0x37157331u);
  psx_write_word(0x80000000u, 0xAAAAAAAAu);
  EXPECT_EQ(ram_word(0), 0u);
  // Each filtered PC has its own target: this one loses its store to offset 0xC, while the same
  // value stored to 0x10 lands.
  g_debug_last_store_pc = 0xBFC10A00u;
  psx_write_word(0x8000000Cu, 0xBBBBBBBBu);
  psx_write_word(0x80000010u, 0xBBBBBBBBu);
  EXPECT_EQ(ram_word(0xC), 0u);
  EXPECT_EQ(ram_word(0x10), 0xBBBBBBBBu);
}

TEST_F(MemoryBus, CardEventBlockStatusProtection) {
  // Read once on first use; no earlier store reaches this filter.
  setenv("PSX_BREL_CARD_EVCB_PROTECT", "1", 1);
  fntrace_set_game_started(1);
  // Offset of the status word, the second of the block; the block itself therefore begins at r -
  // 4.
  const u32 r = 0x8100;
  // Copies the block straight into RAM, so that setting it up passes no store filter and only the
  // store under test can be dropped.
  auto write_block = [&](u32 spec) {
    const u32 words[4] = {0xF0000011u, 0x4000u, spec, 0x2000u};  // class, status, spec, mode
    std::memcpy(memory_get_ram_ptr() + r - 4, words, sizeof words);
  };
  g_debug_last_store_pc = 0xBFC117E4u;
  write_block(0x100);
  psx_write_word(0x80000000u + r, 0x2000);
  EXPECT_EQ(ram_word(r), 0x2000u);  // not the retail BIOS: the PC means nothing

  memory_init(retail_crc_rom_path().c_str());
  // The reload cleared RAM, so the block has to be laid down again before the filter can recognise
  // it from the words around the status.
  write_block(0x100);
  psx_write_word(0x80000000u + r, 0x2000);
  EXPECT_EQ(ram_word(r), 0x4000u);
  write_block(5);  // not a card event spec
  psx_write_word(0x80000000u + r, 0x2000);
  EXPECT_EQ(ram_word(r), 0x2000u);
  unsetenv("PSX_BREL_CARD_EVCB_PROTECT");
}

TEST_F(MemoryBus, LockstepReplayTouchesNoMemory) {
  psx_write_word(0x80000100u, 0x0BADF00Du);
  // In mode 2 the bus replays a recording: loads come from the hook and stores go nowhere. Mode 1
  // records, and there loads and stores still act on memory.
  g_ls_mode = 2;
  EXPECT_EQ(psx_read_word(0x80000100u), 0u);  // the hook's value, not memory
  psx_write_word(0x80000100u, 0x12345678u);
  psx_write_byte(0x1F801070u, 0);
  g_ls_mode = 0;
  EXPECT_EQ(ram_word(0x100), 0x0BADF00Du);
  g_ls_mode = 1;  // recording still loads and stores
  psx_write_half(0x80000100u, 0x1111);
  EXPECT_EQ(psx_read_word(0x80000100u), 0x0BAD1111u);
}

TEST_F(MemoryBus, StoreRingOfWatchedWord) {
  // Both the cached and the unsegmented address of the word must be recorded. The first store
  // takes number seq and the second seq + 1, which is why the entry checked below holds value 2
  // with 1 as its previous value.
  const u64 seq = g_d44_seq;
  g_debug_last_store_pc = 0x80045678u;
  psx_write_word(0x80079D44u, 1);
  psx_write_word(0x00079D44u, 2);
  psx_write_half(0x80079D44u, 3);  // word stores only
  ASSERT_EQ(g_d44_seq, seq + 2);
  const PsxD44Entry &e = g_d44_ring[(seq + 1) % PSX_D44_RING_SIZE];
  EXPECT_EQ(e.seq, seq + 1);
  EXPECT_EQ(e.value, 2u);
  EXPECT_EQ(e.prev, 1u);
  EXPECT_EQ(e.pc, 0x80045678u);
}

// A store to plain RAM takes the short path only while nothing watches it: with any watch,
// recording, pending flush or executed page, every width still runs the full store.
namespace {
// One counter shared by all the stub hooks. It is set to zero before each store, so it gives the
// total of hook calls that store caused.
u32 s_hook_calls;
void count_write_check(u32, u32, u32, u32) { ++s_hook_calls; }
void count_note_write(u32, u32, u32) { ++s_hook_calls; }
void count_ds_write(u32, u32) { ++s_hook_calls; }
void count_flush() { ++s_hook_calls; }
void count_ls_write(u32, u32, u32) { ++s_hook_calls; }
constexpr u32 kPlainAddr = 0x80056780u;
// The 4 KiB page of kPlainAddr: physical 0x56780 >> 12 = 0x56.
constexpr u32 kPlainPage = 0x56;
bool plain_page_executed() { return (g_dirty_ram_exec_page_bitmap[kPlainPage / 32] >> (kPlainPage % 32)) & 1u; }
}  // namespace

TEST_F(MemoryBus, WatchedStoresToPlainRamTakeTheFullPath) {
  struct Case {
    const char *name;
    void (*arm)();
    void (*disarm)();
    // Expected hook calls for each width. Armed store watches reach three hooks, hence 3;
    // data-shard recording notes words and halfwords but not bytes, hence 1, 1, 0.
    u32 calls[3];  // word, half, byte
    bool performed;
  };
  const Case cases[] = {
      {"store watches armed", [] { g_ram_store_watches_armed = 1; }, [] { g_ram_store_watches_armed = 0; },
       {3, 3, 3}, true},
      {"data-shard recording", [] { g_ds_recording = 1; }, [] { g_ds_recording = 0; }, {1, 1, 0}, true},
      {"pending cycle flush", [] { g_overlay_flush_pending_cycles = count_flush; },
       [] { g_overlay_flush_pending_cycles = nullptr; }, {1, 1, 1}, true},
      {"lockstep replay", [] { g_ls_mode = 2; }, [] { g_ls_mode = 0; }, {1, 1, 1}, false},
      // The executed-page mark is cleared by the full path when the store lands on a word that
      // ran: the count is the cleared mark.
      {"executed page",
       [] {
         g_dirty_ram_exec_page_bitmap[kPlainPage / 32] |= 1u << (kPlainPage % 32);
         // The mark is one bit per RAM word: 0x56780 >> 2 = 0x159E0, so byte 0x2B3C, bit 0. The
         // page bit alone is not enough, as the full path clears the page only when the stored
         // word itself ran.
         const u32 word = (kPlainAddr & 0x1FFFFFu) >> 2;
         g_dirty_ram_exec_pc_bitmap[word >> 3] |= static_cast<u8>(1u << (word & 7));
       },
       [] { s_hook_calls += plain_page_executed() ? 0 : 1; }, {1, 1, 1}, true},
  };
  // The hook tables are copied whole and put back at the end. The stubs stay installed through all
  // cases, so a count also shows that hooks of watches not armed were left uncalled.
  const PsxDebugHooks saved_debug = g_psx_debug_hooks;
  const PsxOverlayHooks saved_overlay = g_psx_overlay_hooks;
  g_psx_debug_hooks.debug_server_trace_write_check = count_write_check;
  g_psx_debug_hooks.parity_trace_note_write = count_note_write;
  g_psx_debug_hooks.card_data_writes_check = count_note_write;
  g_psx_overlay_hooks.ds_note_write = count_ds_write;
  g_psx_overlay_hooks.ls_write_hook = count_ls_write;
  for (const Case &c : cases) {
    for (int w = 0; w < 3; ++w) {
      SCOPED_TRACE(testing::Message() << c.name << ", width " << (4 >> w));
      // Cleared directly, not by a bus store, so that no hook runs and a narrow store leaves just
      // its own bytes set in the word.
      std::memset(memory_get_ram_ptr() + (kPlainAddr & 0x1FFFFFu), 0, 4);
      const u64 stores = g_guest_store_count;
      s_hook_calls = 0;
      c.arm();
      if (w == 0) psx_write_word(kPlainAddr, 0xA1B2C3D4u);
      else if (w == 1) psx_write_half(kPlainAddr, 0xC3D4);
      else psx_write_byte(kPlainAddr, 0xD4);
      // Must come before the count is checked: in the executed-page case it is disarm that adds
      // the 1, when it finds the page mark gone.
      c.disarm();
      EXPECT_EQ(s_hook_calls, c.calls[w]);
      static const u32 kLanded[3] = {0xA1B2C3D4u, 0xC3D4u, 0xD4u};
      EXPECT_EQ(ram_word(kPlainAddr & 0x1FFFFFu), c.performed ? kLanded[w] : 0u);
      // A replayed store is the recording's: it neither reaches memory nor counts as a bus store.
      EXPECT_EQ(g_guest_store_count, stores + (c.performed ? 1 : 0));
    }
  }
  g_psx_debug_hooks = saved_debug;
  g_psx_overlay_hooks = saved_overlay;
}

// ---------------------------------------------------------------------------------------------
// Code-coherency bookkeeping driven by stores

TEST_F(MemoryBus, KernelStoresMarkDirtyCodePages) {
  // The generation rises when a page is newly marked, not at each store: the second store, at the
  // end of page 8, finds the mark already set.
  const u32 gen = g_dirty_ram_code_gen;
  psx_write_word(0x80008000u, 1);
  EXPECT_EQ(dirty_ram_get_bitmap() & (1u << 8), 1u << 8);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  psx_write_byte(0x80008FFFu, 1);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 1);
  // Page 16 lies past the kernel area, so an ordinary store there marks nothing and leaves the
  // generation alone.
  psx_write_word(0x80010000u, 1);
  EXPECT_EQ(dirty_ram_get_bitmap_word(0) & (1u << 16), 0u);

  // The range runs one page past the end of RAM. Page 0x1FF is word 15, bit 31; the page after it
  // must neither be marked nor wrap round, and the whole call adds one generation.
  dirty_ram_mark_executable_range(0x1FF000u, 0x2000u);
  EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0x80000000u);
  EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);
  EXPECT_EQ(g_dirty_ram_code_gen, gen + 2);
}

TEST_F(MemoryBus, StoresResetExecutedPagesAndBumpOverlayGenerations) {
  const u32 page = 0x30;
  g_dirty_ram_exec_page_bitmap[page / 32] |= 1u << (page % 32);
  // A page has 1024 words at one bit each, so 128 bytes of bitmap. Byte 5 covers words 40 to 47,
  // and the store at page offset 0xA1 hits word 0xA1 >> 2 = 40.
  g_dirty_ram_exec_pc_bitmap[page * 128 + 5] = 0xFF;
  g_dirty_ram_dispatch_pc_bitmap[page * 128 + 127] = 0xFF;
  psx_write_byte(0x800300A1u, 0);  // into word 40, which ran
  EXPECT_EQ(g_dirty_ram_exec_page_bitmap[page / 32] & (1u << (page % 32)), 0u);
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[page * 128 + 5], 0);
  // The last byte of the page's dispatch map is far from the stored word: a hit on executed code
  // clears the marks of the whole page.
  EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[page * 128 + 127], 0);

  overlay_watch_set_range(0x40000u, 0x2000u);
  // The sum adds the generations of both watched pages, so one store in each raises it by 2 and
  // the store just past them adds nothing.
  const u32 sum = overlay_watch_pagegen_sum(0x40000u, 0x2000u);
  psx_write_word(0x80040000u, 1);
  psx_write_half(0x80041FFEu, 1);
  psx_write_word(0x80042000u, 1);  // outside the watched pages
  EXPECT_EQ(overlay_watch_pagegen_sum(0x40000u, 0x2000u), sum + 2);
}

TEST_F(MemoryBus, TextStoresOfReferenceValuesMarkNothing) {
  static u8 text[0x2000];
  for (u32 i = 0; i < sizeof text; ++i) text[i] = u8(i);
  // RAM must match the reference before stores begin, since a text page is marked by a difference
  // from the reference, not by the mere act of storing.
  std::memcpy(memory_get_ram_ptr() + 0x20000, text, sizeof text);
  dirty_ram_register_text_image(0x20000u, text, sizeof text);
  u32 ref;
  std::memcpy(&ref, text + 0x10, 4);
  psx_write_word(0x80020010u, ref);
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 0u);
  psx_write_byte(0x80021001u, 0xEE);
  EXPECT_EQ(dirty_ram_text_modified_bitmap_word(1), 1u << 1);  // page 0x21
}

// ---------------------------------------------------------------------------------------------
// BIOS load

TEST(MemoryBiosLoad, ShortFileIsFatal) {
  // One byte short of the required size. The exit checks run memory_init in a child process, so
  // its exit does not end the test run.
  const std::string path = memory_test_write_file("bus_short_rom.bin", std::vector<u8>(524287, 0));
  EXPECT_EXIT(memory_init(path.c_str()), testing::ExitedWithCode(1),
              "FATAL: BIOS file .*bus_short_rom.bin is 524287 bytes \\(expected 524288\\)");
  const std::string missing = testing::TempDir() + "bus_no_such_rom.bin";
  EXPECT_EXIT(memory_init(missing.c_str()), testing::ExitedWithCode(1), "FATAL: cannot open BIOS file: .*bus_no_such_rom.bin");
}

TEST(MemoryBiosLoad, LongFileLoadsItsFirst512KiB) {
  std::vector<u8> img(600000, 0x01);
  const u32 tail = 0x89ABCDEFu;
  std::memcpy(img.data() + PSX_BIOS_SIZE - 4, &tail, 4);
  // Everything past the ROM size is 0xFF, so any of it reaching memory or the checksum would
  // change the sums below.
  std::memset(img.data() + PSX_BIOS_SIZE, 0xFF, img.size() - PSX_BIOS_SIZE);
  memory_init(memory_test_write_file("bus_long_rom.bin", img).c_str());
  EXPECT_EQ(psx_read_word(0xBFC7FFFCu), 0x89ABCDEFu);
  EXPECT_EQ(psx_read_word(0xBFC00000u), 0x01010101u);
  // The checksum adds the ROM as 32-bit words, modulo 2^32. 524288 bytes are 131072 words: 131071
  // of the fill and the one tail word.
  EXPECT_EQ(memory_get_bios_checksum(), u32(131071u * 0x01010101u + 0x89ABCDEFu));

  memory_init(memory_test_write_file("bus_ones_rom.bin", std::vector<u8>(PSX_BIOS_SIZE, 0x01)).c_str());
  EXPECT_EQ(memory_get_bios_checksum(), u32(131072u * 0x01010101u));
  // A zero result after two non-zero ones shows that each load starts its sum afresh.
  memory_init(memory_test_write_file("bus_zero_rom.bin", std::vector<u8>(PSX_BIOS_SIZE, 0)).c_str());
  EXPECT_EQ(memory_get_bios_checksum(), 0u);
}

TEST(MemoryBiosLoad, InitClearsRamAndInterruptRegisters) {
  const std::string path = memory_test_write_file("bus_reset_rom.bin", std::vector<u8>(PSX_BIOS_SIZE, 0));
  memory_init(path.c_str());
  psx_write_word(0x80100000u, 5);
  psx_write_word(0x1F800000u, 5);
  i_stat = 3;
  i_mask = 3;
  // The second load must act as a full reset: RAM, scratchpad and both interrupt registers were
  // given non-zero values after the first.
  memory_init(path.c_str());
  EXPECT_EQ(psx_read_word(0x80100000u), 0u);
  EXPECT_EQ(psx_read_word(0x1F800000u), 0u);
  EXPECT_EQ(i_stat, 0u);
  EXPECT_EQ(i_mask, 0u);
}
