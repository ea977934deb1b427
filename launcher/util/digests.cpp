// CRC-32/ISO-HDLC and the FIPS 180-4 hashes over whole buffers.
#include "launcher/util/digests.h"

#include <cstring>

#include "core/crc32.h"
#include "core/sha256.h"

// Computes CRC-32, SHA-256 and SHA-1 digests of a whole buffer in one call. The first two pass
// straight to the core routines, while SHA-1 is worked out here: md_run cuts the input into
// 64-byte blocks, pads the end, and hands each block to a lambda that folds it into five state
// words. No state outlives a call, and turning a finished digest into hex text is a separate step.
uint32_t orlixui_crc32_compute(const void *data, size_t len) { return crc32_compute(data, len); }

// n must be 1 to 31: at 0 the right shift would be by 32, which is undefined for a 32-bit value.
static uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static uint32_t load_be32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

static void store_be32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// SHA-1 pads as SHA-256 does: 0x80, zeros, then the bit length big-endian at the end of the
// last 64-byte block.
template <typename Block>
static void md_run(const uint8_t *p, size_t len, Block block) {
  size_t whole = len / 64;
  for (size_t i = 0; i < whole; ++i) block(p + i * 64);
  uint8_t tail[128] = {};
  const size_t rest = len % 64;
  if (rest) std::memcpy(tail, p + whole * 64, rest);
  tail[rest] = 0x80;
  // The padding takes at least 9 bytes, the 0x80 and the 8-byte length. With 55 bytes left over it
  // just fills one block; with 56 the length moves to the end of a second.
  const size_t tail_len = rest < 56 ? 64 : 128;
  const uint64_t bits = uint64_t(len) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_len - 1 - i] = uint8_t(bits >> (8 * i));
  block(tail);
  if (tail_len == 128) block(tail + 64);
}

void orlixui_sha256_compute(const void *data, size_t len, uint8_t digest[32]) { psx_sha256_compute(data, len, digest); }

void orlixui_sha1_compute(const void *data, size_t len, uint8_t digest[20]) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  md_run(static_cast<const uint8_t *>(data), len, [&](const uint8_t *b) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(b + 4 * i);
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) { f = (bb & c) | (~bb & d); k = 0x5A827999; }
      else if (i < 40) { f = bb ^ c ^ d; k = 0x6ED9EBA1; }
      else if (i < 60) { f = (bb & c) | (bb & d) | (c & d); k = 0x8F1BBCDC; }
      else { f = bb ^ c ^ d; k = 0xCA62C1D6; }
      const uint32_t t = rotl(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = rotl(bb, 30);
      bb = a;
      a = t;
    }
    // The next block starts from these sums, so blocks must be folded in their order in the
    // message.
    h[0] += a; h[1] += bb; h[2] += c; h[3] += d; h[4] += e;
  });
  for (int i = 0; i < 5; ++i) store_be32(digest + 4 * i, h[i]);
}

void orlixui_sha1_hex(const uint8_t digest[20], char text[41]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  text[40] = '\0';
}
