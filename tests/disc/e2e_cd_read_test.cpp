// CD-ROM end to end: a guest program drives the controller through its ports (Setmode, Setloc,
// ReadN, INT1 by polling the flag register) and copies each sector with DMA channel 3; the RAM
// must then hold the image's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cdrom_test_support.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "guest/guest_machine.h"
#include "guest/programs/cd_read.h"

namespace {

namespace fs = std::filesystem;
using guest_machine::word;

constexpr u32 kImageSectors = 80;
// Two seconds of double-speed reading plus Pause's stop is about six frames.
constexpr int kFrameBudget = 120;

class CdReadEndToEnd : public guest_machine::Machine {
 protected:
  test_files::TempDir temp{"e2e_cd_read"};
  fs::path dir = temp.path();
  fs::path image;

  void SetUp() override {
    image = dir / "disc.bin";
    cdrom_test::write_raw_image(image, kImageSectors);
  }

  void TearDown() override {
    cdrom_init(nullptr);
    iso_close(cdrom_internal::iso_handle);
    cdrom_internal::iso_handle = nullptr;
    guest_machine::Machine::TearDown();
  }
};

struct ReadCase {
  const char *name;
  u32 lba;
  u32 count;
  u8 mode;
};

TEST_F(CdReadEndToEnd, SectorsCopiedByDmaMatchTheImage) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const ReadCase cases[] = {
      // Crosses from second 2:73 into 3:00, so the BCD position rolls over mid-stream.
      {"double speed, data only", 73, 4, 0x80},
      // 2,340 bytes a sector: header, subheader, data and error-correction bytes.
      {"double speed, whole sector", 16, 2, 0xA0},
      {"single speed, first sector", 0, 1, 0x00},
  };
  for (const ReadCase &c : cases) {
    SCOPED_TRACE(c.name);
    boot("cd_read.rom");
    cdrom_init(image.c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    guest_machine::set_word(CD_READ_LBA_ADDR, c.lba);
    guest_machine::set_word(CD_READ_COUNT_ADDR, c.count);
    guest_machine::set_word(CD_READ_MODE_ADDR, c.mode);
    ASSERT_TRUE(run(kFrameBudget)) << "program did not finish";

    ASSERT_EQ(word(GUEST_RESULT_ADDR), CD_READ_OK) << std::hex << word(GUEST_RESULT_ADDR);
    EXPECT_EQ(word(CD_READ_DONE_COUNT_ADDR), c.count);
    const u32 msf = c.lba + 150;
    const u32 bcd_m = (msf / 4500) / 10 * 16 + (msf / 4500) % 10;
    const u32 s = (msf / 75) % 60, f = msf % 75;
    EXPECT_EQ(word(CD_READ_SETLOC_ADDR), bcd_m | (s / 10 * 16 + s % 10) << 8 | (f / 10 * 16 + f % 10) << 16);

    const bool whole = (c.mode & 0x20) != 0;
    const u32 size = whole ? 2340 : 2048;
    const u8 *ram = memory_get_ram_ptr();
    for (u32 n = 0; n < c.count; ++n) {
      SCOPED_TRACE(testing::Message() << "sector " << n);
      // Motor on and reading.
      EXPECT_EQ(word(CD_READ_INT1_STAT_ADDR(n)), 0x22u);
      const std::vector<u8> raw = cdrom_test::raw_sector(c.lba + n);
      const u8 *want = raw.data() + (whole ? 12 : 24);
      const u32 dest = (CD_READ_DEST + n * CD_READ_STRIDE) & (PSX_RAM_SIZE - 1);
      u32 differ = 0;
      for (u32 i = 0; i < size; ++i)
        if (ram[dest + i] != want[i] && differ++ == 0) ADD_FAILURE() << "first difference at byte " << i;
      EXPECT_EQ(differ, 0u);
      // The transfer stops at the sector's end.
      for (u32 i = size; i < CD_READ_STRIDE; ++i) ASSERT_EQ(ram[dest + i], 0) << "byte " << i << " past the sector";
    }
    // Past the last sector nothing was written either.
    const u32 after = (CD_READ_DEST + c.count * CD_READ_STRIDE) & (PSX_RAM_SIZE - 1);
    for (u32 i = 0; i < CD_READ_STRIDE; ++i) ASSERT_EQ(ram[after + i], 0) << "byte " << i << " after the last sector";
    // Pause's second response: motor on, no longer reading.
    EXPECT_EQ(word(CD_READ_PAUSE_STAT_ADDR), 0x02u);
    // The drive kept the console's pace: two sector times before the first sector, one between
    // sectors, and Pause takes over a million cycles to stop the spindle (twice at single speed).
    const u64 sector_time = (c.mode & 0x80) ? 225792 : 451584;
    const u64 pause_time = (c.mode & 0x80) ? 1124584 : 2249168;
    EXPECT_GE(guest_machine::g_run.done_cycle, 2 * sector_time + (c.count - 1) * sector_time + pause_time);
  }
}

}  // namespace
