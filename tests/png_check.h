// Reading back the PNG files the runtime writes, through zlib as an independent inflater.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline uint32_t png_be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Decodes an 8-bit RGB PNG whose rows use no filter (as the runtime writes them); false unless it
// is exactly that.
inline bool decode_rgb_png(const std::string &bytes, int *w, int *h, std::vector<uint8_t> *rgb) {
  const uint8_t *b = reinterpret_cast<const uint8_t *>(bytes.data());
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (bytes.size() < 33 || std::memcmp(b, kSignature, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
  if (b[24] != 8 || b[25] != 2) return false;  // 8 bits, colour type 2 (RGB)
  *w = int(png_be32(b + 16));
  *h = int(png_be32(b + 20));
  size_t o = 33;
  std::vector<uint8_t> z;
  while (o + 12 <= bytes.size()) {
    const uint32_t len = png_be32(b + o);
    if (o + 12 + len > bytes.size()) return false;
    if (std::memcmp(b + o + 4, "IDAT", 4) == 0) z.insert(z.end(), b + o + 8, b + o + 8 + len);
    o += 12 + len;
  }
  std::vector<uint8_t> raw(size_t(*h) * (size_t(*w) * 3 + 1));
  uLongf n = raw.size();
  if (uncompress(raw.data(), &n, z.data(), uLong(z.size())) != Z_OK || n != raw.size()) return false;
  rgb->resize(size_t(*w) * *h * 3);
  for (int y = 0; y < *h; ++y) {
    if (raw[size_t(y) * (size_t(*w) * 3 + 1)] != 0) return false;  // filter type none
    std::memcpy(rgb->data() + size_t(y) * *w * 3, raw.data() + size_t(y) * (size_t(*w) * 3 + 1) + 1, size_t(*w) * 3);
  }
  return true;
}
