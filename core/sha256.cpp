/*
 * Hashes a byte stream with SHA-256, in one call or piece by piece. Init loads the starting state,
 * update folds each full 64-byte block into it through compress and buffers the remainder, and
 * final pads that remainder and writes the digest. They must run in that order on one context,
 * which carries the state, the byte count and the partial block between calls.
 */
#include "core/sha256.h"

#include <cstring>

namespace {

constexpr u32 kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr u32 kInitialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must stay within 1 to 31: a 0 would make the left shift 32 bits wide, which is undefined for a
// u32.
inline u32 rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(u32 state[8], const u8 *block) {
  u32 w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (u32(block[4 * i]) << 24) | (u32(block[4 * i + 1]) << 16) |
           (u32(block[4 * i + 2]) << 8) | u32(block[4 * i + 3]);
  // Each further word mixes four earlier ones, so w[16] comes from w[0], w[1], w[9] and w[14].
  for (int i = 16; i < 64; ++i) {
    const u32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const u32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  u32 a = state[0], b = state[1], c = state[2], d = state[3];
  u32 e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    const u32 s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    const u32 ch = (e & f) ^ (~e & g);
    const u32 t1 = h + s1 + ch + kRoundConstants[i] + w[i];
    const u32 s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    const u32 maj = (a & b) ^ (a & c) ^ (b & c);
    const u32 t2 = s0 + maj;
    // The shift runs from h down to a so that each variable takes its neighbour's old value; t1
    // and t2 were computed before any of them changed.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

void psx_sha256_init(PsxSha256Ctx *ctx) {
  std::memcpy(ctx->state, kInitialHash, sizeof kInitialHash);
  ctx->total = 0;
  std::memset(ctx->buf, 0, sizeof ctx->buf);
  ctx->buf_len = 0;
}

void psx_sha256_update(PsxSha256Ctx *ctx, const void *data, std::size_t len) {
  const u8 *p = static_cast<const u8 *>(data);
  ctx->total += len;
  if (ctx->buf_len > 0) {
    // With 60 bytes buffered and 10 arriving, take is 4: the block is compressed and the other 6
    // bytes are buffered below.
    std::size_t take = 64 - ctx->buf_len;
    if (take > len) take = len;
    std::memcpy(ctx->buf + ctx->buf_len, p, take);
    ctx->buf_len += take;
    p += take;
    len -= take;
    // Past this point the buffer is empty, so buf_len is below 64 whenever update returns, and
    // final has room for its 0x80 byte.
    if (ctx->buf_len < 64) return;
    compress(ctx->state, ctx->buf);
    ctx->buf_len = 0;
  }
  while (len >= 64) {
    compress(ctx->state, p);
    p += 64;
    len -= 64;
  }
  if (len > 0) {
    std::memcpy(ctx->buf, p, len);
    ctx->buf_len = len;
  }
}

void psx_sha256_final(PsxSha256Ctx *ctx, u8 out[32]) {
  // Padding goes straight into buf, not through update, so total counts message bytes only.
  const u64 bit_len = ctx->total * 8;
  std::size_t n = ctx->buf_len;
  ctx->buf[n++] = 0x80;
  // The length needs the last 8 bytes of a block; with 56 or more bytes buffered it goes in a
  // second block.
  if (n > 56) {
    std::memset(ctx->buf + n, 0, 64 - n);
    compress(ctx->state, ctx->buf);
    n = 0;
  }
  std::memset(ctx->buf + n, 0, 56 - n);
  // Big-endian: a 3-byte message has bit_len 24, so buf[63] is 0x18 and the seven bytes before it
  // are 0.
  for (int i = 0; i < 8; ++i) ctx->buf[56 + i] = u8(bit_len >> (56 - 8 * i));
  compress(ctx->state, ctx->buf);
  ctx->buf_len = 0;
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = u8(ctx->state[i] >> 24);
    out[4 * i + 1] = u8(ctx->state[i] >> 16);
    out[4 * i + 2] = u8(ctx->state[i] >> 8);
    out[4 * i + 3] = u8(ctx->state[i]);
  }
}

void psx_sha256_compute(const void *data, std::size_t len, u8 out[32]) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  psx_sha256_update(&ctx, data, len);
  psx_sha256_final(&ctx, out);
}
