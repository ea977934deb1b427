// A load taken back to the middle of a disc read resumes the drive at the saved timing: every
// vblank after the load sees the same sectors delivered, the same clock and the same RAM as the
// uninterrupted run, and the bytes read are the disc's.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "disc/cdrom_speed.h"
#include "state_test_support.h"
#include "../disc/cdrom_test_support.h"
// Guest-side addresses; after the host headers, whose names its macros would shadow.
#include "guest/programs/cd_stream.h"

namespace {

namespace fs = std::filesystem;
using state_test::DemoMachine;

constexpr u32 kImageSectors = 320;
constexpr u32 kFirst = 4, kCount = 300;
constexpr int kSaveFrame = 20, kLoadFrame = 32, kBudget = 400;

struct Frame {
  u64 cycle;
  u32 done, hash, ram;
  bool operator==(const Frame &) const = default;
};

std::string describe(const Frame &f) {
  return "cycle=" + std::to_string(f.cycle) + " sectors=" + std::to_string(f.done) + " hash=" + std::to_string(f.hash) +
         " ram=" + std::to_string(f.ram);
}

Frame take_frame() {
  return {psx_get_cycle_count(), guest_machine::word(CD_STREAM_DONE_ADDR), guest_machine::word(CD_STREAM_HASH_ADDR),
          crc32_compute(memory_get_ram_ptr(), PSX_RAM_SIZE)};
}

struct StreamRun {
  std::vector<Frame> frames;  // the uninterrupted run, or the frames after the load
  bool saved = false, load_requested = false;
  int loads = 0;
  u64 loaded_clock = 0;
  u32 sectors_at_save = 0;
};
StreamRun g_run;

// The host frame gives the drive its per-vblank turn after a load.
void host_frame_drive_turn() { cdrom_savestate_boost_vblank(); }

void reference_frame(int) {
  host_frame_drive_turn();
  g_run.frames.push_back(take_frame());
}

void trial_frame(int frame) {
  host_frame_drive_turn();
  StreamRun &r = g_run;
  if (r.loads) {
    r.frames.push_back(take_frame());
    return;
  }
  if (frame == kSaveFrame) {
    r.sectors_at_save = guest_machine::word(CD_STREAM_DONE_ADDR);
    savestate_request_save(0);
  }
  if (frame == kLoadFrame && r.saved && !r.load_requested) {
    r.load_requested = true;
    savestate_request_load(0);
  }
}

void on_notify(int op, int, int ok) {
  if (op == 0 && ok) g_run.saved = true;
}
void on_loaded() {
  ++g_run.loads;
  g_run.loaded_clock = psx_get_cycle_count();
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

class ExactCdRead : public DemoMachine {
 protected:
  fs::path image;
  void SetUp() override {
    DemoMachine::SetUp();
    image = fs::path(dir) / "disc.bin";
    cdrom_test::write_raw_image(image, kImageSectors);
    g_idle_skip_enabled = 0;
  }
  void TearDown() override {
    g_idle_skip_enabled = -1;
    cdrom_set_speed(1);
    cdrom_init(nullptr);
    iso_close(cdrom_internal::iso_handle);
    cdrom_internal::iso_handle = nullptr;
    DemoMachine::TearDown();
  }
  bool stream(void (*per_frame)(int)) {
    boot_rom("cd_stream.rom");
    cdrom_init(image.c_str());
    cdrom_set_speed(1);
    guest_machine::set_word(CD_STREAM_LBA_ADDR, kFirst);
    guest_machine::set_word(CD_STREAM_COUNT_ADDR, kCount);
    return run(kBudget, per_frame);
  }
};

TEST_F(ExactCdRead, LoadDuringAReadKeepsTheDrivesTiming) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  g_run = StreamRun{};
  ASSERT_TRUE(stream(reference_frame)) << "the uninterrupted stream did not finish";
  ASSERT_EQ(guest_machine::word(GUEST_RESULT_ADDR), CD_STREAM_OK);
  ASSERT_EQ(guest_machine::word(CD_STREAM_HASH_ADDR), expected_hash());
  const std::vector<Frame> reference = g_run.frames;
  // The read is still going at the save and long after the load.
  ASSERT_GT(reference.size(), static_cast<std::size_t>(kLoadFrame + 30));

  g_run = StreamRun{};
  static const SavestateFrontendHooks hooks = {on_notify, on_loaded, nullptr, nullptr};
  savestate_set_frontend_hooks(&hooks);
  testing::internal::CaptureStderr();
  const bool finished = stream(trial_frame);
  const std::string log = testing::internal::GetCapturedStderr();
  savestate_set_frontend_hooks(nullptr);
  ASSERT_TRUE(g_run.saved) << log;
  ASSERT_EQ(g_run.loads, 1) << log;
  ASSERT_GT(g_run.sectors_at_save, 0u);
  ASSERT_LT(g_run.sectors_at_save, kCount) << "the save fell outside the read";
  EXPECT_TRUE(finished) << log;
  EXPECT_EQ(guest_machine::word(GUEST_RESULT_ADDR), CD_STREAM_OK);
  EXPECT_EQ(guest_machine::word(CD_STREAM_HASH_ADDR), expected_hash()) << "the bytes read differ";

  std::size_t first = 0;
  while (first < reference.size() && reference[first].cycle <= g_run.loaded_clock) ++first;
  ASSERT_EQ(g_run.frames.size(), reference.size() - first) << "the stream ended at another frame after the load";
  for (std::size_t k = 0; k < g_run.frames.size(); ++k)
    ASSERT_EQ(g_run.frames[k], reference[first + k]) << "frame " << k << " after the load: "
                                                     << describe(g_run.frames[k]) << " vs "
                                                     << describe(reference[first + k]);
}

}  // namespace
