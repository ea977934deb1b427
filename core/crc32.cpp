#include "core/crc32.h"

#include <array>
#include <cstring>

namespace {

constexpr u32 kCrcPolyReflected = 0xEDB88320u;

// Table k holds the CRC of a byte followed by k zero bytes, so eight input bytes can be folded
// with eight independent look-ups per step. Built by the compiler: no first-call race.
using CrcTables = std::array<std::array<u32, 256>, 8>;

constexpr CrcTables build_tables() {
  CrcTables t{};
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int b = 0; b < 8; ++b) c = (c & 1u) ? (c >> 1) ^ kCrcPolyReflected : (c >> 1);
    t[0][i] = c;
  }
  for (int k = 1; k < 8; ++k)
    for (u32 i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  return t;
}

constexpr CrcTables kCrcTables = build_tables();

static_assert(kCrcTables[0][1] == 0x77073096u, "byte table of the reflected polynomial");

inline u32 load_le32(const u8 *p) {
  return u32(p[0]) | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
}

}  // namespace

u32 crc32_update(u32 crc, const void *data, std::size_t len) {
  const u8 *p = static_cast<const u8 *>(data);
  const auto &t = kCrcTables;
  while (len >= 8) {
    const u32 lo = load_le32(p) ^ crc;
    const u32 hi = load_le32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    len -= 8;
  }
  while (len--) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

u32 crc32_compute(const void *data, std::size_t len) {
  return ~crc32_update(0xFFFFFFFFu, data, len);
}
