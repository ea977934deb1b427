// PNG writer: layout checked byte by byte, checksums checked with zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <SDL.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <cstring>
#include <vector>

#include "debug/png_write.h"
#include "host/present/screenshot.h"
#include "bounded_child.h"
#include "png_check.h"
#include "tests/temp_dir.h"

namespace {


// One chunk as read back from the file. The length field is not kept because data.size() equals
// it, and crc is the value stored in the file, not a computed one.
struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
  uint32_t crc;
};

// Encodes a generated picture to a temporary file and reads the whole file back; rgb_out receives
// the source pixels so the caller can compare them with the decoded rows.
std::vector<uint8_t> write_png(int w, int h, std::vector<uint8_t> *rgb_out) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  // Without the i >> 9 term the bytes would repeat every 256, and at 640 pixels wide rows two
  // apart (3840 bytes, 15 * 256) would be identical, hiding a misplaced row.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + (i >> 9));
  FILE *f = std::tmpfile();
  EXPECT_EQ(png_write_rgb(f, rgb.data(), static_cast<u32>(w), static_cast<u32>(h)), 1);
  std::fseek(f, 0, SEEK_END);
  std::vector<uint8_t> bytes(size_t(std::ftell(f)));
  std::rewind(f);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  *rgb_out = rgb;
  return bytes;
}

// Splits the bytes after the 8-byte signature into chunks. Each takes 12 bytes besides its data:
// length, type and CRC, 4 each.
std::vector<Chunk> chunks(const std::vector<uint8_t> &b) {
  std::vector<Chunk> out;
  size_t o = 8;
  while (o + 12 <= b.size()) {
    const uint32_t len = png_be32(&b[o]);
    Chunk c{std::string(reinterpret_cast<const char *>(&b[o + 4]), 4), {b.begin() + long(o + 8), b.begin() + long(o + 8 + len)},
            png_be32(&b[o + 8 + len])};
    out.push_back(c);
    o += 12 + len;
  }
  // The last chunk must end exactly at the end of the file, with no stray bytes after it.
  EXPECT_EQ(o, b.size());
  return out;
}

}  // namespace

TEST(PngWriter, LayoutChecksumsAndBlocks) {
  // raw is h * (3 * w + 1), one filter byte per row: 480 * 1921 = 922080. A stored block holds at
  // most 65535 bytes, so that takes 14 full blocks (917490) and a last one of 4590.
  struct Case {
    int w, h;
    size_t raw;
    int blocks;
    uint32_t last_len;
  } cases[] = {{640, 480, 922080, 15, 4590}, {1, 1, 4, 1, 4}, {3, 2, 20, 1, 20}};
  for (const Case &c : cases) {
    std::vector<uint8_t> rgb;
    const std::vector<uint8_t> png = write_png(c.w, c.h, &rgb);
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    ASSERT_EQ(std::memcmp(png.data(), sig, 8), 0);
    const std::vector<Chunk> cs = chunks(png);
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[0].type, "IHDR");
    EXPECT_EQ(cs[1].type, "IDAT");
    EXPECT_EQ(cs[2].type, "IEND");
    EXPECT_EQ(png_be32(&cs[0].data[0]), uint32_t(c.w));
    EXPECT_EQ(png_be32(&cs[0].data[4]), uint32_t(c.h));
    // Bit depth 8 with colour type 2 means plain RGB, three bytes per pixel.
    EXPECT_EQ(cs[0].data[8], 8);
    EXPECT_EQ(cs[0].data[9], 2);
    for (const Chunk &ch : cs) {
      // The CRC covers type and data but not the length.
      uLong crc = crc32(0, reinterpret_cast<const Bytef *>(ch.type.data()), 4);
      // IEND has no data, and an empty vector may give a null pointer, for which crc32 returns its
      // initial value and would lose the CRC of the type.
      if (!ch.data.empty()) crc = crc32(crc, ch.data.data(), uInt(ch.data.size()));
      EXPECT_EQ(uint32_t(crc), ch.crc) << ch.type;
    }
    // Walk the stored blocks.
    const std::vector<uint8_t> &z = cs[1].data;
    // The two zlib header bytes read as a big-endian number must divide by 31: 0x7801 is 30721, or
    // 31 * 991.
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    size_t o = 2, raw_total = 0;
    int blocks = 0;
    uint32_t last_len = 0;
    std::vector<uint8_t> raw;
    for (;;) {
      // A stored block starts with a header byte whose bit 0 marks the last block, then the length
      // and its complement, both little-endian.
      const uint8_t hdr = z[o];
      const uint32_t len = z[o + 1] | z[o + 2] << 8;
      const uint32_t nlen = z[o + 3] | z[o + 4] << 8;
      EXPECT_EQ(len ^ 0xFFFF, nlen);
      EXPECT_LE(len, 65535u);
      raw.insert(raw.end(), z.begin() + long(o + 5), z.begin() + long(o + 5 + len));
      raw_total += len;
      last_len = len;
      ++blocks;
      o += 5 + len;
      // Leaving only after o has moved past the data puts it on the Adler-32 trailer, which is
      // big-endian unlike the block lengths.
      if (hdr & 1) break;
    }
    EXPECT_EQ(raw_total, c.raw);
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(last_len, c.last_len);
    const uLong adler = adler32(adler32(0, nullptr, 0), raw.data(), uInt(raw.size()));
    EXPECT_EQ(png_be32(&z[o]), uint32_t(adler));
    EXPECT_EQ(o + 4, z.size());
    // zlib itself accepts the stream and gives back the filtered rows.
    std::vector<uint8_t> back(c.raw);
    // Holds the buffer's capacity going in and the number of bytes produced coming out.
    uLongf back_len = back.size();
    ASSERT_EQ(uncompress(back.data(), &back_len, z.data(), uLong(z.size())), Z_OK);
    EXPECT_EQ(back_len, c.raw);
    const size_t row = size_t(c.w) * 3;
    for (int y = 0; y < c.h; ++y) {
      // Each decoded row is one byte longer than its source: at 3x2, row 1 has its filter byte at
      // 10 and its pixels from 11, matching rgb from 9.
      EXPECT_EQ(back[size_t(y) * (row + 1)], 0);
      EXPECT_EQ(std::memcmp(&back[size_t(y) * (row + 1) + 1], &rgb[size_t(y) * row], row), 0);
    }
  }
}

TEST(PresentShot, RequestSlotKeepsNewestAndCountsOnce) {
  char path[64];
  EXPECT_EQ(present_shot_request(nullptr), 0);
  EXPECT_EQ(present_shot_request(""), 0);
  ASSERT_EQ(present_shot_request("first.png"), 1);
  ASSERT_EQ(present_shot_request("second.png"), 1);
  // Read after both requests, so the check below shows that finishing the one surviving request
  // raises the count by one.
  const unsigned seq = present_shot_seq();
  ASSERT_EQ(present_shot_take(path, sizeof path), 1);
  EXPECT_STREQ(path, "second.png");
  EXPECT_EQ(present_shot_take(path, sizeof path), 0);
  present_shot_done(1);
  EXPECT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_ok(), 1u);
}

// A screenshot that cannot be written whole (here the file-size limit cuts it short) used to
// leave a partial PNG in place of the picture the user already had.
TEST(PresentShot, FailedWriteKeepsTheEarlierPicture) {
  const test_files::TempDir temp("psx_shot");
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = temp.path().string();
  const std::string shot = dir + "/shot.png";
  {
    FILE *f = std::fopen(shot.c_str(), "wb");
    std::fputs("earlier picture", f);
    std::fclose(f);
  }
  const int code = bounded_child::run_within(
      [&] {
        SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, 320, 240, 32, SDL_PIXELFORMAT_RGBA8888);
        SDL_Renderer *renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
        if (!renderer) return 2;
        // The default action of SIGXFSZ ends the process; ignored, the write past the limit fails
        // with an error that the code under test can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &rl);
        present_shot_request(shot.c_str());
        present_shot_serve_sdl(renderer);
        // 0 means the shot was reported as failed, 1 that it was reported as good, and 2 above
        // that no renderer could be made.
        return present_shot_ok() == 0 ? 0 : 1;
      },
      20000);
  EXPECT_EQ(code, 0);
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // The listing also catches a leftover partial file under another name.
  EXPECT_EQ(names, std::vector<std::string>{"shot.png"});
  FILE *f = std::fopen(shot.c_str(), "rb");
  char buf[64] = {};
  ASSERT_NE(f, nullptr);
  // "earlier picture" is 15 bytes; reading one less than the zeroed buffer holds keeps it
  // terminated for the string comparison.
  EXPECT_EQ(std::fread(buf, 1, sizeof buf - 1, f), 15u);
  std::fclose(f);
  EXPECT_STREQ(buf, "earlier picture");
}
