#pragma once
// BIOS image files for bus tests.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cpu_context.h"
#include "core/crc32.h"

inline std::string memory_test_write_file(const std::string &name, const std::vector<u8> &bytes) {
  const std::string path = testing::TempDir() + name;
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

// Sets the last four bytes of the image so that its CRC-32 becomes target: the CRC register
// is run backwards from the wanted final state over those four bytes.
inline void memory_test_force_crc32(std::vector<u8> &img, u32 target) {
  u32 table[256];
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int b = 0; b < 8; ++b) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  const std::size_t n = img.size() - 4;
  const u32 reg = crc32_update(0xFFFFFFFFu, img.data(), n);
  u32 s = ~target;
  for (int k = 0; k < 4; ++k) {
    u32 idx = 0;
    while ((table[idx] >> 24) != (s >> 24)) ++idx;
    s = ((s ^ table[idx]) << 8) | idx;
  }
  s ^= reg;
  for (int k = 0; k < 4; ++k) img[n + k] = u8(s >> (8 * k));
}
