/*
 * Checks crc32_compute and crc32_update against known values, a bit-by-bit reference and each
 * other, with input from a fixed generator so that a failure repeats with the same bytes.
 */
#include "core/crc32.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The plain one-byte-at-a-time algorithm the sliced one must match.
u32 crc32_bitwise(const u8 *p, std::size_t n) {
  // The register starts as all ones and is inverted at the end, so n = 0 gives ~0xFFFFFFFF = 0.
  u32 c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

std::vector<u8> pattern(std::size_t n) {
  std::vector<u8> v(n);
  u32 x = 0x12345678u;
  for (auto &b : v) {
    x = x * 1103515245u + 12345u;
    b = u8(x >> 16);
  }
  return v;
}

}  // namespace

TEST(Crc32, KnownValues) {
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
  EXPECT_EQ(crc32_compute("a", 1), 0xE8B7BE43u);
}

TEST(Crc32, SlicedMatchesBitwiseForEveryTailLength) {
  const std::vector<u8> data = pattern(100);
  for (std::size_t n = 0; n <= data.size(); ++n)
    EXPECT_EQ(crc32_compute(data.data(), n), crc32_bitwise(data.data(), n)) << "length " << n;
}

TEST(Crc32, ChainedUpdatesEqualOneUpdate) {
  const std::vector<u8> data = pattern(4096 + 13);
  // crc32_update takes and returns the raw register: the caller supplies the all-ones start and
  // does the final inversion.
  const u32 whole = crc32_update(0xFFFFFFFFu, data.data(), data.size());
  // Pieces of 1, 7, 8 and more bytes, also starting at odd offsets.
  const std::size_t pieces[] = {1, 7, 8, 9, 3, 64, 1000, 15};
  u32 reg = 0xFFFFFFFFu;
  std::size_t off = 0;
  for (std::size_t i = 0; off < data.size(); ++i) {
    std::size_t n = pieces[i % (sizeof pieces / sizeof pieces[0])];
    // Three full rounds of 1107 bytes leave 788 of the 4109; six more pieces take 92, and the 1000
    // is cut to the last 696.
    if (n > data.size() - off) n = data.size() - off;
    reg = crc32_update(reg, data.data() + off, n);
    off += n;
  }
  EXPECT_EQ(reg, whole);
  EXPECT_EQ(~whole, crc32_compute(data.data(), data.size()));
}
