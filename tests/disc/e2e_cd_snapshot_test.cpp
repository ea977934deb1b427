// CD-ROM state section end to end: a guest program streams a run of sectors with ReadN and hashes
// every word DMA brings in. Saving the controller's section and restoring it at every vblank
// while the stream runs must leave the guest with exactly the bytes of an uninterrupted run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cdrom_test_support.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "disc/cdrom_snapshot.h"
#include "disc/cdrom_speed.h"
#include "guest/guest_machine.h"
#include "guest/programs/cd_stream.h"

namespace {

namespace fs = std::filesystem;
using guest_machine::word;

constexpr u32 kImageSectors = 48;
constexpr u32 kFirst = 3, kCount = 40;

int s_restores = 0;
void snapshot_and_restore(int) {
  std::vector<u8> b(cdrom_snapshot_bytes());
  cdrom_snapshot_write(b.data());
  if (cdrom_snapshot_read(b.data(), static_cast<u32>(b.size()))) s_restores++;
}

u32 expected_hash() {
  u32 h = CD_STREAM_HASH_BASIS;
  for (u32 lba = kFirst; lba < kFirst + kCount; ++lba)
    for (u32 i = 0; i < 2048; i += 4) {
      const u32 w = cdrom_test::user_byte(lba, i) | cdrom_test::user_byte(lba, i + 1) << 8 |
                    cdrom_test::user_byte(lba, i + 2) << 16 | static_cast<u32>(cdrom_test::user_byte(lba, i + 3)) << 24;
      h = (h ^ w) * CD_STREAM_HASH_PRIME;
    }
  return h;
}

class CdSnapshotEndToEnd : public guest_machine::Machine {
 protected:
  test_files::TempDir temp{"e2e_cd_snapshot"};
  fs::path dir = temp.path(), image;
  void SetUp() override {
    image = dir / "disc.bin";
    cdrom_test::write_raw_image(image, kImageSectors);
  }
  void TearDown() override {
    cdrom_set_speed(1);
    cdrom_set_instant_rate(32);
    cdrom_init(nullptr);
    iso_close(cdrom_internal::iso_handle);
    cdrom_internal::iso_handle = nullptr;
    guest_machine::Machine::TearDown();
  }
  // Runs the stream; returns the guest's hash.
  u32 stream(int divisor, bool interrupt) {
    boot("cd_stream.rom");
    cdrom_init(image.c_str());
    cdrom_set_speed(divisor);
    guest_machine::set_word(CD_STREAM_LBA_ADDR, kFirst);
    guest_machine::set_word(CD_STREAM_COUNT_ADDR, kCount);
    s_restores = 0;
    EXPECT_TRUE(run(600, interrupt ? snapshot_and_restore : nullptr)) << "program did not finish";
    EXPECT_EQ(word(GUEST_RESULT_ADDR), CD_STREAM_OK) << std::hex << word(GUEST_RESULT_ADDR);
    EXPECT_EQ(word(CD_STREAM_DONE_ADDR), kCount);
    return word(CD_STREAM_HASH_ADDR);
  }
};

TEST_F(CdSnapshotEndToEnd, RestoringMidReadGivesTheSameBytes) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  const u32 want = expected_hash();
  for (int divisor : {1, 0}) {
    SCOPED_TRACE(divisor == 1 ? "native double speed" : "instant");
    EXPECT_EQ(stream(divisor, false), want);
    EXPECT_EQ(stream(divisor, true), want);
    EXPECT_GT(s_restores, divisor == 1 ? 10 : 1) << "restores while the stream ran";
  }
}

}  // namespace
