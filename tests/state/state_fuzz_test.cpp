// Bounded random corpora over the save-state readers: whole containers (raw and compressed, made
// from a running machine) with bytes flipped, sizes cut and header fields changed, read back
// through the slot files and the thumbnail reader. A damaged container is refused or loaded;
// nothing crashes, and the sanitizer run checks more.
#include <fstream>
#include <random>

#include "fuzz_mutate.h"
#include "state_test_support.h"

namespace {

using state_test::DemoMachine;
using state_test::kEntry;

class StateFuzz : public DemoMachine {};

std::vector<u8> damage(std::mt19937 &rng, std::vector<u8> bytes) {
  const int flips = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < flips; ++i) {
    // Most flips land in the header and the section table, where sizes and offsets live.
    const std::size_t span = (rng() % 2) ? std::min<std::size_t>(bytes.size(), 512) : bytes.size();
    bytes[rng() % span] = static_cast<u8>(rng());
  }
  if (rng() % 5 == 0) bytes.resize(rng() % bytes.size());
  if (rng() % 7 == 0 && bytes.size() >= 32) state_test::put32(bytes.data() + 28, rng());
  return bytes;
}

TEST_F(StateFuzz, DamagedContainersSlotsAndThumbnails) {
  boot_demo(10);
  const std::vector<u8> seeds[] = {save_compressed(), save_raw()};
  ASSERT_EQ(savestate_capture_thumb(2), 1);
  char thumb_path[600], slot_path[600];
  ASSERT_EQ(savestate_thumb_path(2, thumb_path, sizeof thumb_path), 1);
  ASSERT_EQ(savestate_slot_path(2, slot_path, sizeof slot_path), 1);
  std::vector<u8> thumb;
  {
    std::ifstream f(thumb_path, std::ios::binary);
    thumb.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(thumb.empty());
  std::mt19937 rng(fuzz_seed(0x57A7E));
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  int loaded = 0;
  FuzzBudget budget("StateFuzz.DamagedContainersSlotsAndThumbnails");
  for (int i = 0; i < 120 && budget.round(i); ++i) {
    const std::vector<u8> bad = damage(rng, seeds[i % 2]);
    if (boot_state_check_buffer(bad.data(), bad.size(), memory_get_bios_checksum(), kEntry, nullptr, 0))
      loaded += load(bad);
    // The same bytes as a slot file written by something else.
    {
      std::ofstream f(slot_path, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char *>(bad.data()), static_cast<std::streamsize>(bad.size()));
    }
    u8 *data = nullptr;
    std::size_t size = 0;
    if (savestate_read_slot(2, &data, &size)) std::free(data);
    savestate_slot_compatible(2, nullptr, 0);
    const std::vector<u8> bad_thumb = damage(rng, thumb);
    {
      std::ofstream f(thumb_path, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char *>(bad_thumb.data()), static_cast<std::streamsize>(bad_thumb.size()));
    }
    std::vector<u32> px(128 * 96);
    savestate_read_thumb(2, px.data(), 128, 96);
  }
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  // The undamaged container still loads after all that.
  EXPECT_EQ(load(seeds[0]), 1);
  (void)loaded;
}

}  // namespace
