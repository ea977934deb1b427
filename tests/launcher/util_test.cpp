// Digests, blank memory cards and ROM patches.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/util/digests.h"
#include "launcher/util/memcard_format.h"
#include "launcher/util/rom_patch.h"
#include "bounded_child.h"
#include "launcher/bps_writer.h"

namespace fs = std::filesystem;

static std::string hex(const uint8_t *d, int n) {
  std::string s;
  char b[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", d[i]);
    s += b;
  }
  return s;
}

TEST(LauncherDigests, PublishedVectorsIncludingOneAndTwoFinalBlocks) {
  struct Case {
    std::string data;
    uint32_t crc;
    const char *sha256, *sha1;
  } cases[] = {
      {"", 0x00000000, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", 0x352441c2, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string(55, 'a'), 0xaadfe34e, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318",
       "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(56, 'a'), 0x79790d37, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a",
       "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
      {std::string(63, 'a'), 0x6824c5de, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34",
       "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
      {std::string(64, 'a'), 0x89b46555, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb",
       "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {"123456789", 0xcbf43926, "15e2b0d3c33891ebb0f1ef609ec419420c20e320ce94c65fbc8c3312448eb225",
       "f7c3bc1d808e04732adf679965ccc34ca7ae3441"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.data.size());
    EXPECT_EQ(orlixui_crc32_compute(c.data.data(), c.data.size()), c.crc);
    uint8_t d256[32], d1[20];
    orlixui_sha256_compute(c.data.data(), c.data.size(), d256);
    orlixui_sha1_compute(c.data.data(), c.data.size(), d1);
    EXPECT_EQ(hex(d256, 32), c.sha256);
    char text[41];
    orlixui_sha1_hex(d1, text);
    EXPECT_STREQ(text, c.sha1);
  }
}

static fs::path temp_dir(const char *name) {
  fs::path d = fs::temp_directory_path() / (std::string("psx_launcher_") + name + "_" + std::to_string(getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

static std::vector<unsigned char> read_all(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(LauncherMemcard, BlankCardBytesAndReplacement) {
  const fs::path d = temp_dir("card");
  const fs::path card = d / "card1.mcd";
  { std::ofstream(card) << "an old card that is replaced"; }
  ASSERT_EQ(orlixui_memcard_format_file(card.c_str()), 0);
  const std::vector<unsigned char> b = read_all(card);
  ASSERT_EQ(b.size(), 131072u);
  EXPECT_EQ(b[0], 'M');
  EXPECT_EQ(b[1], 'C');
  EXPECT_EQ(b[0x7F], 0x0E);
  EXPECT_EQ(b[0x80], 0xA0);
  EXPECT_EQ(b[0x88], 0xFF);
  EXPECT_EQ(b[0xFF], 0xA0);
  EXPECT_EQ(b[0x800], 0xFF);
  EXPECT_EQ(b[0x87F], 0x00);
  EXPECT_EQ(b[0x1200], 0x00);
  EXPECT_EQ(b[0x2000], 0xFF);
  EXPECT_EQ(b[0x1FFFF], 0xFF);
  EXPECT_EQ(std::memcmp(&b[0x1F80], &b[0], 128), 0);
  EXPECT_FALSE(fs::exists(d / "card1.mcd.tmp"));
  EXPECT_EQ(orlixui_memcard_format_file(""), -1);
  EXPECT_EQ(orlixui_memcard_format_file((d / "no" / "such" / "dir.mcd").c_str()), -1);
  fs::remove_all(d);
}


static Bytes ips(std::initializer_list<Bytes> records, bool terminated = true) {
  Bytes p = {'P', 'A', 'T', 'C', 'H'};
  for (const Bytes &r : records) p.insert(p.end(), r.begin(), r.end());
  if (terminated) p.insert(p.end(), {'E', 'O', 'F'});
  return p;
}

static bool apply(const Bytes &src, const Bytes &patch, Bytes *out) {
  unsigned char *o = nullptr;
  size_t n = 0;
  if (rom_patch_apply(src.data(), src.size(), patch.data(), patch.size(), &o, &n) != 1) return false;
  out->assign(o, o + n);
  std::free(o);
  return true;
}

TEST(LauncherRomPatch, IpsRecordsRunsGrowthAndTerminator) {
  const Bytes src(1 << 20, 0x5A);
  Bytes out;
  ASSERT_TRUE(apply(src, ips({}), &out));
  EXPECT_EQ(out, src);

  const Bytes small = {1, 2, 3, 4, 5, 6, 7, 8};
  // A record at 0x10 past an 8-byte source: the gap is zero-filled.
  ASSERT_TRUE(apply(small, ips({{0x00, 0x00, 0x10, 0x00, 0x04, 0xA, 0xB, 0xC, 0xD}}), &out));
  Bytes want = small;
  want.resize(16, 0);
  want.insert(want.end(), {0xA, 0xB, 0xC, 0xD});
  EXPECT_EQ(out, want);

  // A run of 3 bytes of 0xEE at 2; no terminator after a complete record is accepted.
  ASSERT_TRUE(apply(small, ips({{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0xEE}}, false), &out));
  EXPECT_EQ(out, (Bytes{1, 2, 0xEE, 0xEE, 0xEE, 6, 7, 8}));

  // An offset spelling "EOF" ends the patch instead of writing.
  ASSERT_TRUE(apply(small, ips({{'E', 'O', 'F', 0x00, 0x01, 0x99}}, false), &out));
  EXPECT_EQ(out, small);

  // A record cut short fails.
  EXPECT_FALSE(apply(small, ips({{0x00, 0x00, 0x01, 0x00, 0x05, 0x1}}, false), &out));

  // IPS32: four-byte offsets and "EEOF".
  Bytes p32 = {'I', 'P', 'S', '3', '2', 0, 0, 0, 1, 0, 1, 0x77, 'E', 'E', 'O', 'F'};
  ASSERT_TRUE(apply(small, p32, &out));
  EXPECT_EQ(out[1], 0x77);

  // Records that reach past the bound of an image are refused as such, before anything that size
  // is allocated or zero-filled: a 4 GiB offset in IPS32, a run ending past 128 MiB.
  const struct {
    Bytes patch;
    int result;
  } bounds[] = {
      {{'I', 'P', 'S', '3', '2', 0x40, 0, 0, 0, 0, 1, 0x77, 'E', 'E', 'O', 'F'}, -1},
      {{'I', 'P', 'S', '3', '2', 0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0xFF, 0xFF, 0x00, 'E', 'E', 'O', 'F'}, -1},
      {{'I', 'P', 'S', '3', '2', 0x07, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 0x11, 'E', 'E', 'O', 'F'}, -1},
      {{'I', 'P', 'S', '3', '2', 0x00, 0x10, 0x00, 0x00, 0, 1, 0x11, 'E', 'E', 'O', 'F'}, 1},
  };
  for (const auto &c : bounds) {
    unsigned char *o = nullptr;
    size_t n = 0;
    EXPECT_EQ(rom_patch_apply(small.data(), small.size(), c.patch.data(), c.patch.size(), &o, &n), c.result);
    if (c.result == 1) {
      EXPECT_EQ(n, 0x100001u);
    }
    std::free(o);
  }

  const unsigned char patc[] = {'P', 'A', 'T', 'C'};
  const unsigned char bps1[] = {'B', 'P', 'S', '1'};
  EXPECT_EQ(ips_detect_format(patc, 4), 0);
  EXPECT_EQ(ips_detect_format(bps1, 4), 3);
  EXPECT_EQ(ips_detect_format(p32.data(), p32.size()), 2);
}

TEST(LauncherRomPatch, BpsActionsAndChecksums) {
  const Bytes src = {'H', 'E', 'L', 'L', 'O', '!', '!', '!'};
  // Target: "HELLO" (source read), "X" (target read), "XXXX" (target copy of the byte just
  // written: a run), "LL" (source copy from offset 2).
  const Bytes target = {'H', 'E', 'L', 'L', 'O', 'X', 'X', 'X', 'X', 'X', 'L', 'L'};
  Bytes acts;
  bps_num(acts, ((5 - 1) << 2) | 0);
  bps_num(acts, ((1 - 1) << 2) | 1);
  acts.push_back('X');
  bps_num(acts, ((4 - 1) << 2) | 3);
  bps_num(acts, (5u << 1) | 0);  // target offset +5
  bps_num(acts, ((2 - 1) << 2) | 2);
  bps_num(acts, (2u << 1) | 0);  // source offset +2
  const Bytes patch = bps(src, target, acts);
  Bytes out;
  ASSERT_TRUE(apply(src, patch, &out));
  EXPECT_EQ(out, target);

  Bytes broken = patch;
  broken[6] ^= 1;  // the patch's own CRC no longer matches
  EXPECT_FALSE(apply(src, broken, &out));
  Bytes other = src;
  other[0] = 'J';
  EXPECT_FALSE(apply(other, patch, &out));  // written for another source
  Bytes garbage = {'B', 'P', 'S', '1', 1, 2, 3};
  EXPECT_FALSE(apply(src, garbage, &out));
}

static Bytes ips32_record(size_t offset, Bytes data) {
  Bytes r = {uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset),
             uint8_t(data.size() >> 8), uint8_t(data.size())};
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

static Bytes ips32(std::initializer_list<Bytes> records) {
  Bytes p = {'I', 'P', 'S', '3', '2'};
  for (const Bytes &r : records) p.insert(p.end(), r.begin(), r.end());
  p.insert(p.end(), {'E', 'E', 'O', 'F'});
  return p;
}

// The patched image is a cartridge ROM, never larger than 64 MiB: an image of exactly that size is
// made (also under the sanitizer run's allocation cap), and a patch whose records reach one byte
// further is refused as too large before any of it is allocated, even when its first records stay
// inside the bound.
TEST(LauncherRomPatch, PatchedImageIsBoundedByTheLargestCartridge) {
  const size_t bound = size_t(64) << 20;
  ASSERT_EQ(kRomPatchMaxImageBytes, bound);
  const Bytes small = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char *o = nullptr;
  size_t n = 0;
  const Bytes last_byte = ips32({ips32_record(bound - 1, {0x77})});
  ASSERT_EQ(rom_patch_apply(small.data(), small.size(), last_byte.data(), last_byte.size(), &o, &n), 1);
  EXPECT_EQ(n, bound);
  EXPECT_EQ(o[bound - 1], 0x77);
  EXPECT_EQ(o[bound - 2], 0);
  EXPECT_EQ(o[7], 8);
  std::free(o);

  const struct {
    const char *name;
    Bytes patch;
  } too_large[] = {
      {"one byte past", ips32({ips32_record(bound, {0x77})})},
      {"the last record reaches past", ips32({ips32_record(60u << 20, {1}), ips32_record(bound - 2, {1, 2, 3})})},
  };
  for (const auto &c : too_large) {
    SCOPED_TRACE(c.name);
    // Allowed 16 MiB more than the test already holds: the image of the records that fit must not
    // be allocated before the one that does not is seen.
    const int result = bounded_child::run_capped(
        [&] {
          unsigned char *out = nullptr;
          size_t out_size = 0;
          return rom_patch_apply(small.data(), small.size(), c.patch.data(), c.patch.size(), &out, &out_size) == -1
                     ? 0
                     : 1;
        },
        16ull << 20);
    EXPECT_EQ(result, 0);
  }

  // A BPS patch whose target is one byte larger than the bound is refused by its header alone.
  Bytes p = {'B', 'P', 'S', '1'};
  bps_num(p, small.size());
  bps_num(p, bound + 1);
  bps_num(p, 0);
  bps_num(p, 0);  // an action, never reached
  le32(p, orlixui_crc32_compute(small.data(), small.size()));
  le32(p, 0);
  le32(p, orlixui_crc32_compute(p.data(), p.size()));
  EXPECT_EQ(rom_patch_apply(small.data(), small.size(), p.data(), p.size(), &o, &n), -1);
}
