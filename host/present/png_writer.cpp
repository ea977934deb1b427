// PNG writer: uncompressed (stored) deflate blocks, so no compression library is needed.
#include <cstdlib>
#include <cstring>

#include "host/present/screenshot.h"

namespace {

// Writes an RGB image as a PNG to an open file: signature, header chunk, one data chunk, end
// chunk. png_write_rgb builds the whole zlib stream in memory first, because a chunk's length goes
// ahead of its data, and hands it to write_chunk, which frames it and adds the CRC. The CRC table
// is filled on first use and kept for later calls.
uint32_t s_crc_table[256];
bool s_crc_ready = false;

void build_crc_table() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    s_crc_table[n] = c;
  }
  s_crc_ready = true;
}

uint32_t crc_update(uint32_t crc, const uint8_t *p, size_t n) {
  if (!s_crc_ready) build_crc_table();
  for (size_t i = 0; i < n; ++i) crc = s_crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

void put_be32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// A chunk's CRC covers its type and data, not its length.
void write_chunk(FILE *f, const char *type, const uint8_t *data, uint32_t length) {
  uint8_t head[8];
  put_be32(head, length);
  std::memcpy(head + 4, type, 4);
  std::fwrite(head, 1, 8, f);
  if (length) std::fwrite(data, 1, length, f);
  // The running value starts as all ones and is inverted only at the end, so type and data can go
  // through crc_update in turn. IEND passes null with length 0, and the second call then reads
  // nothing.
  uint32_t crc = crc_update(0xFFFFFFFFu, head + 4, 4);
  crc = crc_update(crc, data, length) ^ 0xFFFFFFFFu;
  uint8_t tail[4];
  put_be32(tail, crc);
  std::fwrite(tail, 1, 4, f);
}

constexpr size_t STORED_BLOCK_MAX = 65535;
constexpr uint32_t ADLER_MOD = 65521;
constexpr size_t ADLER_NMAX = 5552;  // longest run before the sums must be reduced

}  // namespace

int png_write_rgb(FILE *f, const uint8_t *rgb, int width, int height) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::fwrite(signature, 1, 8, f);
  uint8_t ihdr[13];
  put_be32(ihdr, uint32_t(width));
  put_be32(ihdr + 4, uint32_t(height));
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 2;   // colour type RGB
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (every row uses filter 0)
  ihdr[12] = 0;  // no interlace
  write_chunk(f, "IHDR", ihdr, 13);

  const size_t row = size_t(width) * 3;
  const size_t raw_size = size_t(height) * (row + 1);
  uint8_t *raw = static_cast<uint8_t *>(std::malloc(raw_size ? raw_size : 1));
  if (!raw) return 0;
  const size_t blocks = raw_size ? (raw_size + STORED_BLOCK_MAX - 1) / STORED_BLOCK_MAX : 1;
  // Each stored block adds 5 header bytes; the other 6 are 2 of zlib header and 4 of checksum. 640
  // by 480 gives 480 * 1921 = 922080 raw bytes, 15 blocks and 922161 in all.
  const size_t z_cap = raw_size + 5 * blocks + 6;
  uint8_t *z = static_cast<uint8_t *>(std::malloc(z_cap));
  if (!z) {
    std::free(raw);
    return 0;
  }
  for (int y = 0; y < height; ++y) {
    uint8_t *dst = raw + size_t(y) * (row + 1);
    dst[0] = 0;
    std::memcpy(dst + 1, rgb + size_t(y) * row, row);
  }
  size_t o = 0;
  z[o++] = 0x78;
  z[o++] = 0x01;
  size_t pos = 0;
  // Runs once even with no raw bytes, since the stream needs a block marked last.
  do {
    const size_t len = raw_size - pos > STORED_BLOCK_MAX ? STORED_BLOCK_MAX : raw_size - pos;
    const bool last = pos + len >= raw_size;
    z[o++] = last ? 1 : 0;
    // The block length goes low byte first, then again with its bits inverted.
    z[o++] = uint8_t(len);
    z[o++] = uint8_t(len >> 8);
    z[o++] = uint8_t(~len);
    z[o++] = uint8_t(~len >> 8);
    std::memcpy(z + o, raw + pos, len);
    o += len;
    pos += len;
  } while (pos < raw_size);
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < raw_size;) {
    const size_t n = raw_size - i < ADLER_NMAX ? raw_size - i : ADLER_NMAX;
    for (size_t k = 0; k < n; ++k) {
      a += raw[i + k];
      b += a;
    }
    a %= ADLER_MOD;
    b %= ADLER_MOD;
    i += n;
  }
  // The Adler-32 checksum goes high byte first, unlike the block lengths.
  put_be32(z + o, (b << 16) | a);
  o += 4;
  write_chunk(f, "IDAT", z, uint32_t(o));
  write_chunk(f, "IEND", nullptr, 0);
  std::free(z);
  std::free(raw);
  return 1;
}
