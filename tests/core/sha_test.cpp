/*
 * Checks SHA-256 digests as lowercase hex, first through the one-shot call and then through init,
 * update and final. The message lengths and the update sizes are chosen around the 64-byte block,
 * where padding and buffering change course.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The high half of each byte comes first, so 0x0A gives "0a" and the result is 64 characters long.
std::string hex(const u8 d[32]) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

// Bytes run 1, 8, 15 and so on modulo 256. As 7 is odd, they repeat only after 256 bytes, so
// neighbouring blocks differ and a skipped or swapped one changes the digest.
std::vector<u8> msg(std::size_t n) {
  std::vector<u8> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = u8(i * 7 + 1);
  return v;
}

}  // namespace

TEST(Sha256, PublishedVectors) {
  u8 d[32];
  psx_sha256_compute("", 0, d);
  EXPECT_EQ(hex(d), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  psx_sha256_compute("abc", 3, d);
  EXPECT_EQ(hex(d), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const char *two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // 56 bytes plus the 0x80 marker and the 8-byte length make 65, one more than a block holds.
  psx_sha256_compute(two_blocks, 56, d);
  EXPECT_EQ(hex(d), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// 55 bytes leave room for the length in the last block; 56 and 63 need a second block; 64 fill
// a block exactly.
TEST(Sha256, FinalBlockLayouts) {
  const struct {
    std::size_t len;
    const char *digest;
  } cases[] = {
      {55, "16fa57a0a3423a715d594516339f36189d6b5f93754a9714fef202616a9fabfe"},
      {56, "c37b44e5f1b18554b36966f4f8e08bfbf3164c4b6c10374d12d89850892073c5"},
      {63, "bbba992d2c85af960fb2987a1fd05e0aa82a3db3c740dd8982a9e273b75e36a3"},
      {64, "66bd4633ed6f71c4ecfa4763bf7ba1c8ec7612de9aa6c0578a7b675207c71e0b"},
      {65, "9f7dc47107b750a1f3d35db5d9547f24ef40da5b731b9540d4f43710a154f6c9"},
      {119, "a3ed307b730fa77c07531300c6e4a282330011d4d4caf6bb7b63ae05950f4b66"},
  };
  for (const auto &c : cases) {
    const std::vector<u8> m = msg(c.len);
    u8 d[32];
    psx_sha256_compute(m.data(), m.size(), d);
    EXPECT_EQ(hex(d), c.digest) << "length " << c.len;
  }
}

TEST(Sha256, SplitUpdatesEqualOneShot) {
  const std::vector<u8> m = msg(1000);
  const std::string expect = "095ecb62e30793ab4b954cd6a0586d0cc91f7ea5b1332694d8da780e98676d78";
  // 1 and 3 fill a block piecemeal, 63 and 65 shift the block boundary with each call, 64 keeps to
  // it, and 200 spans several blocks at once.
  for (std::size_t step : {1u, 3u, 63u, 64u, 65u, 200u}) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    // The last piece may be shorter: with step 65, fifteen calls cover 975 bytes and the last adds
    // 25.
    for (std::size_t off = 0; off < m.size(); off += step)
      psx_sha256_update(&ctx, m.data() + off, std::min(step, m.size() - off));
    u8 d[32];
    psx_sha256_final(&ctx, d);
    EXPECT_EQ(hex(d), expect) << "step " << step;
  }
}
