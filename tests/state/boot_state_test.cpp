// The state snapshot container: what it writes, what it restores, and that a container it
// refuses leaves the machine exactly as it was.
#include <zlib.h>

#include <algorithm>

#include "core/clock.h"
#include "core/interrupts.h"
#include "devices/gte/gte.h"
#include "devices/spu.h"
#include "disc/cdrom.h"
#include "disc/cdrom_snapshot.h"
#include "disc/cdrom_speed.h"
#include "debug/bus_hooks.h"
#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "core/machine_hooks.h"
#include "host/frame/load_turbo.h"
#include "gpu/vram_dirty.h"
#include "state_test_support.h"
#include "bounded_child.h"

namespace {

using state_test::Container;
using state_test::Section;
using state_test::DemoMachine;
using state_test::get32;
using state_test::kEntry;
using state_test::put32;

class BootState : public DemoMachine {};

TEST_F(BootState, HeaderAndSectionsInTheirOrder) {
  boot_demo(20);
  for (const auto &bytes : {save_raw(), save_compressed()}) {
    const u8 *h = bytes.data();
    EXPECT_EQ(get32(h), 0x50535842u);
    EXPECT_EQ(std::memcmp(h, "BXSP", 4), 0);
    EXPECT_EQ(get32(h + 4), 6u);
    EXPECT_EQ(get32(h + 8), memory_get_bios_checksum());
    EXPECT_EQ(get32(h + 12), kEntry);
    EXPECT_EQ(get32(h + 16), 0xA4319B6Fu);
    EXPECT_EQ(get32(h + 20), 21u);
    EXPECT_EQ(get32(h + 24), 10u);
    EXPECT_EQ(get32(h + 28), 19u);
    std::vector<u32> ids;
    for (const auto &s : Container::parse(bytes).sections) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<u32>{1, 2, 17, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 18, 19}));
  }
}

TEST_F(BootState, CompressionOnlyForLargePayloadsOutsideRawMode) {
  boot_demo(5);
  for (const auto &s : Container::parse(save_raw()).sections) EXPECT_EQ(s.flag, 0u) << s.id;
  for (const auto &s : Container::parse(save_compressed()).sections) {
    u32 raw = s.flag ? get32(s.payload.data()) : static_cast<u32>(s.payload.size());
    EXPECT_EQ(s.flag, raw >= 256 ? 1u : 0u) << "section " << s.id;
  }
}

TEST_F(BootState, RamVramAndRegistersRoundTripInBothModes) {
  boot_demo(30);
  const auto ram = state_test::ram_copy();
  const auto vram = state_test::vram_copy();
  for (u32 i = 0; i < spu_get_ram_bytes(); ++i) spu_get_ram_ptr()[i] = static_cast<u8>(i * 7 + (i >> 9));
  const std::vector<u8> sound(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
  // Loaded GTE registers come back in the form the hardware holds them.
  PsxCpuContext regs = ctx;
  gte_canonicalize_cpu_state(&regs);
  const u64 clock = psx_cycle_count;
  cdrom_write(0x1F801800u, 2);  // the drive's index register: a field its section must carry
  std::vector<u8> drive(cdrom_snapshot_bytes());
  cdrom_snapshot_write(drive.data());
  for (int compressed = 0; compressed < 2; ++compressed) {
    const auto bytes = compressed ? save_compressed() : save_raw();
    cdrom_write(0x1F801800u, 1);
    std::memset(memory_get_ram_ptr(), 0x5A, PSX_RAM_SIZE);
    std::memset(gpu_get_vram(), 0x33, GPU_VRAM_WIDTH * GPU_VRAM_HEIGHT * 2);
    ctx.gpr[29] = 0;
    ctx.pc = 0x1234;
    std::memset(spu_get_ram_ptr(), 0, spu_get_ram_bytes());
    ASSERT_EQ(load(bytes), 1) << boot_state_last_error();
    EXPECT_TRUE(state_test::ram_copy() == ram);
    EXPECT_TRUE(std::vector<u8>(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes()) == sound);
    EXPECT_TRUE(state_test::vram_copy() == vram);
    EXPECT_EQ(std::memcmp(ctx.gpr, regs.gpr, PSX_CPU_ARCH_BYTES), 0);
    EXPECT_EQ(psx_cycle_count, clock);
    std::vector<u8> drive_after(cdrom_snapshot_bytes());
    cdrom_snapshot_write(drive_after.data());
    EXPECT_TRUE(drive_after == drive);
  }
}

TEST_F(BootState, HeaderRejectReasons) {
  boot_demo(0);
  const u32 bios = memory_get_bios_checksum();
  char reason[256];
  std::vector<u8> small(35, 0);
  EXPECT_EQ(boot_state_check_buffer(small.data(), small.size(), bios, kEntry, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "missing_or_truncated");
  EXPECT_EQ(boot_state_check_buffer(nullptr, 100, bios, kEntry, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "missing_or_truncated");
  std::vector<u8> big(BOOT_STATE_MAX_BYTES + 1, 0);
  EXPECT_EQ(boot_state_check_buffer(big.data(), big.size(), bios, kEntry, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "too_large");

  auto good = save_raw();
  EXPECT_EQ(boot_state_check_buffer(good.data(), good.size(), bios, kEntry, nullptr, 0), 1);
  put32(good.data(), 0x11111111u);
  put32(good.data() + 8, bios ^ 1);
  EXPECT_EQ(boot_state_check_buffer(good.data(), good.size(), bios, kEntry, reason, sizeof reason), 0);
  char want[128];
  std::snprintf(want, sizeof want, "magic=11111111(want 50535842),bios=%08X(want %08X)", bios ^ 1, bios);
  EXPECT_STREQ(reason, want);
  // The verdict does not depend on having somewhere to write the reasons; a short text keeps
  // only the reasons that fit.
  EXPECT_EQ(boot_state_check_buffer(good.data(), good.size(), bios, kEntry, nullptr, 0), 0);
  char tiny[40];
  EXPECT_EQ(boot_state_check_buffer(good.data(), good.size(), bios, kEntry, tiny, sizeof tiny), 0);
  EXPECT_STREQ(tiny, "magic=11111111(want 50535842)");

  // A header reject prints the reasons and changes nothing.
  const auto ram = state_test::ram_copy();
  testing::internal::CaptureStderr();
  EXPECT_EQ(load(good), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(std::string("boot_state: reject — ") + want), std::string::npos) << err;
  EXPECT_TRUE(state_test::ram_copy() == ram);
}

// A section compressed from the given bytes, as a writer that compresses it would store it.
Section compressed_section(u32 id, const std::vector<u8> &payload) {
  std::vector<u8> z(compressBound(payload.size()) + 4);
  uLongf n = z.size() - 4;
  compress2(z.data() + 4, &n, payload.data(), payload.size(), 1);
  put32(z.data(), static_cast<u32>(payload.size()));
  z.resize(n + 4);
  return Section{id, 1, z};
}

// Each broken container is refused and leaves RAM, registers, VRAM and the clock untouched,
// even when the broken section comes after RAM and VRAM in the file. Where the reason matters to
// the user it is the one named: a section whose length its device never takes is refused for that
// length, stored or compressed, not for claiming more than the device holds.
TEST_F(BootState, BrokenContainersChangeNothing) {
  boot_demo(25);
  const auto good = save_raw();
  run(10);  // move on so that an applied load would show
  struct Case {
    const char *what;
    void (*edit)(Container *);
    const char *reason = nullptr;  // null: any
  };
  const char *const progress_of_one = "section game_progress: length 1, not the length of its device's state";
  const Case cases[] = {
      {"game progress compressed to one byte",
       [](Container *c) { *c->find(18) = compressed_section(18, {1}); }, progress_of_one},
      {"game progress of one byte", [](Container *c) { c->find(18)->payload.resize(1); }, progress_of_one},
      {"game progress compressed to six bytes",
       [](Container *c) { *c->find(18) = compressed_section(18, {1, 0, 0, 0, 0, 0}); },
       "section game_progress: length 6, not the length of its device's state"},
      {"scheduler section missing", [](Container *c) { c->remove(17); }},
      {"dirty-page section missing", [](Container *c) { c->remove(14); }},
      {"interrupt section of 10 bytes", [](Container *c) { c->find(4)->payload.resize(10); }},
      {"cpu section short", [](Container *c) { c->find(1)->payload.resize(520); }},
      {"gpu section refused by the GPU", [](Container *c) { c->find(7)->payload.resize(3); }},
      {"dma section refused by the DMA controller", [](Container *c) { c->find(12)->payload.resize(5); }},
      {"spu section refused by the SPU", [](Container *c) { c->find(9)->payload.resize(64); }},
      {"sound RAM section short", [](Container *c) { c->find(10)->payload.resize(1024); }},
      {"cdrom section of the wrong length", [](Container *c) { c->find(11)->payload.resize(64); }},
      {"cdrom section missing", [](Container *c) { c->remove(11); }},
      {"bad compressed flag", [](Container *c) { c->find(3)->flag = 2; }},
      {"compressed section inflating short",
       [](Container *c) {
         Section &s = *c->find(3);
         const u32 held = static_cast<u32>(s.payload.size());
         s = compressed_section(3, s.payload);
         put32(s.payload.data(), held + 8);  // claims more than it holds
       }},
  };
  for (const Case &c : cases) {
    Container k = Container::parse(good);
    c.edit(&k);
    const auto ram = state_test::ram_copy();
    const auto vram = state_test::vram_copy();
    const PsxCpuContext regs = ctx;
    const u64 clock = psx_cycle_count;
    const u32 stat = i_stat, mask = i_mask;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(k.bytes()), 0) << c.what;
    testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string(boot_state_last_error()), "") << c.what;
    if (c.reason) {
      EXPECT_EQ(std::string(boot_state_last_error()), c.reason) << c.what;
    }
    EXPECT_TRUE(state_test::ram_copy() == ram) << c.what;
    EXPECT_TRUE(state_test::vram_copy() == vram) << c.what;
    EXPECT_EQ(std::memcmp(ctx.gpr, regs.gpr, PSX_CPU_ARCH_BYTES), 0) << c.what;
    EXPECT_EQ(psx_cycle_count, clock) << c.what;
    EXPECT_EQ(i_stat, stat) << c.what;
    EXPECT_EQ(i_mask, mask) << c.what;
  }
}

// Slot files travel between players, so a section may hold values its device never reaches:
// a list walker's rank at the largest integer (the next node overflowed it), a node limit the
// controller never sets, a timer mode with bits the counter does not have (its refusal was
// dropped and the load went on with the old counters), a drawing offset or a sound address far
// outside what the hardware holds. Each such slot is refused as damaged, naming its section, and
// the machine is exactly as it was; it then runs on with a walk under way.
TEST_F(BootState, SectionValuesOutOfTheirRangeAreRefusedAndChangeNothing) {
  boot_demo(25);
  const auto good = save_raw();
  run(10);
  const auto before = save_raw();
  struct Case {
    const char *what;
    u32 section;
    u32 offset;
    u32 value;
    const char *reason;
  } cases[] = {
      {"dma walker rank at the largest integer", 12, 146 + 36, 0x7FFFFFFFu, "section dma refused by its device"},
      {"dma walker node limit past the controller's", 12, 146 + 28, 0xFFFFFFFFu,
       "section dma refused by its device"},
      {"timer 0 mode with bit 13", 5, 6, 0x2000u, "section timers refused by its device"},
      {"gpu drawing offset past 11 bits", 7, 64, 0x7FFFFFFFu, "section gpu refused by its device"},
      {"spu voice 0 address past sound RAM", 9, 516, 0xFFFFFFF0u, "section spu refused by its device"},
      {"spu noise timer at the largest integer", 9, 3079, 0x7FFFFFFFu, "section spu refused by its device"},
      {"cd-rom read countdown at the largest integer", 11, 4821, 0x7FFFFFFFu, "section cdrom refused by its device"},
      {"cd-rom last sector address at the smallest integer", 11, 4757, 0x80000000u,
       "section cdrom refused by its device"},
  };
  for (const Case &c : cases) {
    Container k = Container::parse(good);
    Section *s = k.find(c.section);
    ASSERT_TRUE(s && s->flag == 0 && s->payload.size() >= c.offset + 4) << c.what;
    put32(s->payload.data() + c.offset, c.value);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(k.bytes()), 0) << c.what << ": loaded";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(boot_state_last_error()), c.reason) << c.what;
    EXPECT_TRUE(save_raw() == before) << c.what << ": the machine changed";
  }
  // A walk with the largest rank the controller can reach still ends cleanly.
  Container k = Container::parse(good);
  u8 *walker = k.find(12)->payload.data() + 146;
  walker[0] = 1;  // active, about to read a header
  walker[1] = 1;
  put32(walker + 20, 1);
  put32(walker + 24, 0x3FFFF);
  put32(walker + 28, 0x40000);
  put32(walker + 36, 0x3FFFF);
  testing::internal::CaptureStderr();
  EXPECT_EQ(load(k.bytes()), 1);
  testing::internal::GetCapturedStderr();
  run(3);
}

// A small slot whose compressed sections each claim the container's largest size: an unknown
// section is skipped without being inflated, a known one is held to its device's state size and
// a section may not come twice. Each load runs in a child whose memory is capped, so a load that
// still inflated the claims would fail to allocate instead of passing.
TEST_F(BootState, InflateClaimsAreBoundedBeforeAnyAllocation) {
  boot_demo(15);
  const auto good = save_raw();
  const std::vector<u8> zeros(BOOT_STATE_MAX_BYTES, 0);
  std::vector<u8> bomb(compressBound(zeros.size()) + 4);
  uLongf n = bomb.size() - 4;
  ASSERT_EQ(compress2(bomb.data() + 4, &n, zeros.data(), zeros.size(), 9), Z_OK);
  put32(bomb.data(), static_cast<u32>(zeros.size()));
  bomb.resize(n + 4);
  struct Case {
    const char *what;
    u32 id;          // the section given the bomb (added when absent)
    bool twice;      // added as a second copy of a section that is there
    int loads;
    const char *reason;
  } cases[] = {
      {"unknown section", 20, false, 1, ""},
      {"gpu section", 7, false, 0, "section gpu: claims 67108864 bytes"},
      {"ram section", 2, false, 0, "section ram: claims 67108864 bytes"},
      {"second scheduler section", 17, true, 0, "section scheduler: appears twice"},
  };
  for (const Case &c : cases) {
    Container k = Container::parse(good);
    if (c.twice || !k.find(c.id)) k.sections.push_back({c.id, 1, bomb});
    else *k.find(c.id) = Section{c.id, 1, bomb};
    if (c.twice) k.sections.back().payload = k.find(c.id)->payload, k.sections.back().flag = 0;
    const auto bytes = k.bytes();
    const int code = bounded_child::run_capped(
        [&] {
          testing::internal::CaptureStderr();
          const int loaded = load(bytes);
          testing::internal::GetCapturedStderr();
          if (loaded != c.loads) return 2;
          return std::string(boot_state_last_error()).find(c.reason) == std::string::npos ? 3 : 0;
        },
        48ull << 20);
    EXPECT_EQ(code, 0) << c.what << " (2: loaded or refused wrongly, 3: another reason, 99/134: inflated the claim)";
  }
}

TEST_F(BootState, OptionalAndUnknownSectionsAndShortInterruptSection) {
  boot_demo(15);
  Container k = Container::parse(save_raw());
  k.remove(16);                                  // instruction-cache tags are optional
  k.sections.push_back({20, 0, {1, 2, 3}});      // unknown ids are skipped
  k.sections.push_back({40, 0, {}});
  k.find(4)->payload.resize(8);                  // an older 8-byte interrupt section
  ASSERT_EQ(load(k.bytes()), 1) << boot_state_last_error();
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

// Whether the game proper had started travels with the state: a load brings back what the session
// that saved it knew, in either direction, through the hook every reader asks (here the skipped
// BIOS boot's full-speed frames, which must end with the start). A container from
// before the game's progress was written settles it from the drive: a game with a disc speed of
// its own had started exactly when the live divisor is the game's; with native speed it counts as
// started. A load the drive refuses leaves the flag as it was.
TEST_F(BootState, GameStartTravelsWithTheStateAndOlderStatesSettleIt) {
  boot_demo(15);
  // A BIOS whose boot shell is skipped: its boot runs at full speed until the game starts.
  const PsxBiosImage bios = psx_bios_image;
  psx_bios_image.shell_entry_phys = 0x30000;
  psx_bios_hle_configure(0, 1);
  host_load_turbo_reset();
  struct Case {
    const char *name;
    int saved_started;
    bool older;  // written without the game's progress
    int game_divisor, live_divisor;
    int running_started;
    int want;
  };
  const Case cases[] = {
      {"started, loaded before the start", 1, false, 1, 1, 0, 1},
      {"before the start, loaded after it", 0, false, 1, 1, 1, 0},
      {"started at 4x, then its divisor native", 1, false, 4, 1, 0, 1},
      {"older, native speed", 0, true, 1, 1, 0, 1},
      {"older, 4x, still native", 1, true, 4, 1, 1, 0},
      {"older, 4x and running at it", 0, true, 4, 4, 0, 1},
      {"older, instant and running at it", 0, true, 0, 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fntrace_set_game_started(c.saved_started);
    cdrom_set_game_speed(c.game_divisor);
    cdrom_set_speed(c.live_divisor);
    Container k = Container::parse(save_raw());
    ASSERT_NE(k.find(18), nullptr);
    EXPECT_EQ(get32(k.find(18)->payload.data()), u32(c.saved_started));
    if (c.older) k.remove(18);
    fntrace_set_game_started(c.running_started);
    cdrom_set_game_speed(2);
    cdrom_set_speed(3);
    ASSERT_EQ(load(k.bytes()), 1) << boot_state_last_error();
    EXPECT_EQ(g_psx_debug_hooks.fntrace_is_game_started(), c.want);
    EXPECT_EQ(fntrace_is_game_started(), c.want);
    EXPECT_EQ(host_load_turbo_step(0, 0).turbo, c.want ? 0 : 1);
  }
  // Refused by a device after the progress was applied: the flag is put back with the rest.
  fntrace_set_game_started(1);
  Container k = Container::parse(save_raw());
  std::rotate(k.sections.begin(), k.sections.end() - 1, k.sections.end());  // the progress first
  k.find(7)->payload.resize(3);
  fntrace_set_game_started(0);
  EXPECT_EQ(load(k.bytes()), 0);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  cdrom_set_game_speed(1);
  cdrom_set_speed(1);
  psx_bios_hle_configure(0, 0);
  psx_bios_image = bios;
  host_load_turbo_reset();
}

// The cycles at which a divide's and a GTE command's results arrive and the load-delay credits
// travel with the CPU section;
// a section from an older writer (the 131 words alone) and an SPU section without the output
// position still load, with both units idle and the output restarting at the clock.
TEST_F(BootState, UnitReadyCyclesTravelAndOlderCpuAndSpuSectionsStillLoad) {
  boot_demo(15);
  const u64 now = psx_cycle_count;
  ctx.muldiv_ready_cycle = now + 33;
  ctx.gte_ready_cycle = now + 21;
  ctx.reg_delay[9] = 3;
  ctx.delay_reg = 9;
  ctx.pending_load_reg = 4;
  ctx.pending_load_cycles = 2;
  spu_set_output_cycle(now - 700);
  const std::vector<u8> saved = save_raw();
  Container k = Container::parse(saved);
  ASSERT_EQ(k.find(1)->payload.size(), PSX_CPU_ARCH_BYTES + 56u);
  ctx.muldiv_ready_cycle = ctx.gte_ready_cycle = 0;
  spu_set_output_cycle(0);
  ASSERT_EQ(load(saved), 1) << boot_state_last_error();
  psx_cycles_resync_after_restore(&ctx);
  EXPECT_EQ(ctx.muldiv_ready_cycle, now + 33);
  EXPECT_EQ(ctx.gte_ready_cycle, now + 21);
  EXPECT_EQ(ctx.reg_delay[9], 3);
  EXPECT_EQ(ctx.delay_reg, 9);
  EXPECT_EQ(ctx.pending_load_reg, 4);
  EXPECT_EQ(ctx.pending_load_cycles, 2u);
  EXPECT_EQ(spu_output_cycle(), now - 700);
  u32 pc = 0;
  EXPECT_EQ(boot_state_peek_cpu_context_buffer(saved.data(), saved.size(), &pc, nullptr, nullptr), 1);
  EXPECT_EQ(pc, ctx.pc);

  k.find(1)->payload.resize(PSX_CPU_ARCH_BYTES);
  k.find(9)->payload.resize(SPU_SNAPSHOT_BYTES_WITHOUT_POSITION);
  const std::vector<u8> older = k.bytes();
  EXPECT_EQ(boot_state_peek_cpu_context_buffer(older.data(), older.size(), &pc, nullptr, nullptr), 1);
  ASSERT_EQ(load(older), 1) << boot_state_last_error();
  psx_cycles_resync_after_restore(&ctx);
  EXPECT_LE(ctx.muldiv_ready_cycle, psx_cycle_count);
  EXPECT_LE(ctx.gte_ready_cycle, psx_cycle_count);
  EXPECT_EQ(ctx.reg_delay[9], 0);
  EXPECT_EQ(ctx.pending_load_reg, PSX_NO_REG);
  EXPECT_EQ(spu_output_cycle(), 0u);

  // A ready cycle far beyond any latency is not from this clock: the load does not stall on it.
  Container far = Container::parse(saved);
  for (int i = 0; i < 8; ++i) far.find(1)->payload[PSX_CPU_ARCH_BYTES + i] = 0xEE;
  ASSERT_EQ(load(far.bytes()), 1) << boot_state_last_error();
  psx_cycles_resync_after_restore(&ctx);
  EXPECT_EQ(ctx.muldiv_ready_cycle, psx_cycle_count);
  for (u32 bad : {PSX_CPU_ARCH_BYTES - 4, PSX_CPU_ARCH_BYTES + 8, PSX_CPU_ARCH_BYTES + 20}) {
    Container odd = Container::parse(saved);
    odd.find(1)->payload.resize(bad);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(odd.bytes()), 0) << bad;
    testing::internal::GetCapturedStderr();
  }
}

TEST_F(BootState, PeekReadsPcSpAndRaWithoutLoading) {
  boot_demo(10);
  ctx.pc = 0x80012340u;
  ctx.gpr[29] = 0x801FFF00u;
  ctx.gpr[31] = 0x80011110u;
  for (const auto &bytes : {save_raw(), save_compressed()}) {
    u32 pc = 0, sp = 0, ra = 0;
    ASSERT_EQ(boot_state_peek_cpu_context_buffer(bytes.data(), bytes.size(), &pc, &sp, &ra), 1);
    EXPECT_EQ(pc, 0x80012340u);
    EXPECT_EQ(sp, 0x801FFF00u);
    EXPECT_EQ(ra, 0x80011110u);
  }
  Container k = Container::parse(save_raw());
  k.remove(1);
  const auto no_cpu = k.bytes();
  u32 pc = 0;
  EXPECT_EQ(boot_state_peek_cpu_context_buffer(no_cpu.data(), no_cpu.size(), &pc, nullptr, nullptr), 0);
}

TEST_F(BootState, RawSnapshotsCopyOnlyDirtyVramRows) {
  boot_demo(5);
  gpu_vram_dirty_set_tracking(1);
  boot_state_vram_mirror_reset();
  save_raw();
  EXPECT_EQ(boot_state_last_vram_incremental(), 0);
  const auto second = save_raw();
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
  // A VRAM change through the renderer shows in the next snapshot.
  gr_vram_write(7, 300, 0x7FFF);
  const auto third = save_raw();
  EXPECT_EQ(boot_state_last_vram_incremental(), 1);
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 1u);
  Container c = Container::parse(third);
  const u8 *v = c.find(8)->payload.data();
  EXPECT_EQ(v[(300 * 1024 + 7) * 2] | (v[(300 * 1024 + 7) * 2 + 1] << 8), 0x7FFF);
  gpu_vram_dirty_set_tracking(0);
  (void)second;
}

// A raw snapshot written into a block that holds other bytes (the older snapshot it replaces, or
// one too short for it) is byte for byte the compressed container with its sections inflated:
// every payload is the machine's, padding reads as zero and nothing of the old bytes is left.
TEST_F(BootState, RawSnapshotIntoAUsedBlockIsTheCompressedContainerInflated) {
  boot_demo(20);
  struct Case {
    int tracking;
    std::size_t capacity;  // of the block before the save; 0 for none
  };
  const std::size_t length = boot_state_raw_bytes();
  const Case cases[] = {{0, length + 4096}, {1, length + 4096}, {0, 16}, {1, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE("tracking " + std::to_string(k.tracking) + " capacity " + std::to_string(k.capacity));
    gpu_vram_dirty_set_tracking(k.tracking);
    boot_state_vram_mirror_reset();
    Container c = Container::parse(save_compressed());
    for (Section &sec : c.sections) {
      if (!sec.flag) continue;
      std::vector<u8> raw(get32(sec.payload.data()));
      uLongf got = raw.size();
      ASSERT_EQ(uncompress(raw.data(), &got, sec.payload.data() + 4, sec.payload.size() - 4), Z_OK);
      sec.payload = raw;
      sec.flag = 0;
    }
    const std::vector<u8> want = c.bytes();
    ASSERT_EQ(want.size(), length);
    BootStateBlock b{k.capacity ? static_cast<u8 *>(std::malloc(k.capacity)) : nullptr, k.capacity, 7};
    if (b.data) std::memset(b.data, 0xA5, k.capacity);
    u8 *const first = b.data;
    ASSERT_EQ(boot_state_save_raw_into(&ctx, memory_get_bios_checksum(), kEntry, &b), 1);
    if (k.capacity >= length) {
      EXPECT_EQ(b.data, first) << "a block large enough is written in place";
    }
    EXPECT_GE(b.capacity, length);
    ASSERT_EQ(b.size, want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), b.data));
    EXPECT_TRUE(save_raw() == want);
    std::free(b.data);
  }
  gpu_vram_dirty_set_tracking(0);
}

TEST_F(BootState, FileSaveAndLoad) {
  boot_demo(12);
  const std::string path = dir + "/one.pst";
  ASSERT_EQ(boot_state_save(&ctx, memory_get_bios_checksum(), kEntry, path.c_str()), 1);
  const auto ram = state_test::ram_copy();
  run(5);
  ASSERT_EQ(boot_state_load(path.c_str(), memory_get_bios_checksum(), kEntry, &ctx), 1);
  EXPECT_TRUE(state_test::ram_copy() == ram);
  testing::internal::CaptureStderr();
  EXPECT_EQ(boot_state_load((dir + "/none.pst").c_str(), 0, 0, &ctx), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("boot_state: reject — missing"), std::string::npos);
}

}  // namespace
