#pragma once
// A small BPS writer for the tests: numbers in the format's encoding, little-endian checksums and
// a whole patch from its actions.
#include <cstdint>
#include <vector>

#include "launcher/util/digests.h"

using Bytes = std::vector<unsigned char>;

inline void bps_num(Bytes &b, uint64_t v) {
  for (;;) {
    const uint8_t x = v & 0x7F;
    v >>= 7;
    if (v == 0) {
      b.push_back(0x80 | x);
      return;
    }
    b.push_back(x);
    --v;
  }
}

inline void le32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline Bytes bps(const Bytes &src, const Bytes &target, const Bytes &actions) {
  Bytes p = {'B', 'P', 'S', '1'};
  bps_num(p, src.size());
  bps_num(p, target.size());
  bps_num(p, 0);
  p.insert(p.end(), actions.begin(), actions.end());
  le32(p, orlixui_crc32_compute(src.data(), src.size()));
  le32(p, orlixui_crc32_compute(target.data(), target.size()));
  le32(p, orlixui_crc32_compute(p.data(), p.size()));
  return p;
}
