// The sanitizer run's allocation cap: the largest single allocation the program allows itself,
// compiled into the sanitizer's executable, so that an input the program accepts never trips the
// run while a size taken from bad input past every bound still does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/util/rom_patch.h"
#include "mods/zip/zip_reader.h"
#include "state/boot_state.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// The files read whole, at their largest: a launcher ROM or patch (held in a buffer one byte
// longer), a patched image, a save-state file, a mod archive (an entry of it is unpacked whole
// too, and all of them together are held to the same bound).
constexpr std::uint64_t kLargestAllocation =
    std::max({std::uint64_t(kRomFileMaxBytes) + 1, std::uint64_t(kRomPatchFileMaxBytes) + 1,
              std::uint64_t(kRomPatchMaxImageBytes), std::uint64_t(BOOT_STATE_MAX_BYTES), VantrelV4::kModArchiveMaxBytes});
constexpr std::uint64_t kCapMiB = (kLargestAllocation + kMiB - 1) / kMiB;

struct OptionText {
  char text[64];
};

constexpr OptionText option_text() {
  OptionText o{};
  const char prefix[] = "max_allocation_size_mb=";
  int n = 0;
  for (; prefix[n]; ++n) o.text[n] = prefix[n];
  char digits[24] = {};
  int d = 0;
  for (std::uint64_t v = kCapMiB; v; v /= 10) digits[d++] = char('0' + v % 10);
  while (d > 0) o.text[n++] = digits[--d];
  return o;
}

constexpr OptionText kOptions = option_text();

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Read by the address sanitizer before anything else runs; ASAN_OPTIONS adds to it.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() { return kOptions.text; }
#endif

TEST(SanitizerRun, TheAllocationCapIsTheLargestAllocationTheProgramAllows) {
  EXPECT_GE(kCapMiB * kMiB, kLargestAllocation);
  EXPECT_LT((kCapMiB - 1) * kMiB, kLargestAllocation);
  EXPECT_EQ(std::string(kOptions.text), "max_allocation_size_mb=" + std::to_string(kCapMiB));
#if defined(__SANITIZE_ADDRESS__)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The largest allocation is made; one byte past the cap is reported.
  // Through a volatile pointer, so the compiler cannot leave an unused allocation out.
  void *volatile largest = std::malloc(kLargestAllocation);
  EXPECT_NE(largest, nullptr);
  std::free(largest);
  EXPECT_DEATH(
      {
        void *volatile p = std::malloc(kCapMiB * kMiB + 1);
        std::free(p);
      },
      "allocation-size-too-big");
#endif
}
