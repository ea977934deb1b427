// PNG files of stored deflate blocks: no compressor needed, and a file is about as large as the
// raw picture.
#include "debug/png_write.h"

#include "debug/debug_internal.h"

#include <cstdlib>
#include <cstring>

// Encodes an RGB picture as a PNG in memory, then writes it to a stream. png_write_rgb puts a
// filter byte before each row, wraps the rows in a zlib stream of stored blocks and emits the
// chunks through write_chunk, which adds each CRC. png_write_rgb_file runs the same encoder as a
// callback on the stream dbg_write_file_atomic hands it. The shared CRC table must exist before
// the first chunk, so png_write_rgb builds it on first use.
static u32 s_png_crc_tbl[256];
static int s_png_crc_init = 0;

static void crc_table_build() {
  for (u32 n = 0; n < 256; ++n) {
    u32 c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    s_png_crc_tbl[n] = c;
  }
  s_png_crc_init = 1;
}

// Works on the raw register, without the inversions at start and end, so one CRC can run across
// several buffers.
static u32 crc_update(u32 crc, const u8 *p, size_t n) {
  for (size_t i = 0; i < n; ++i) crc = s_png_crc_tbl[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

static void put_be32(u8 *p, u32 v) {
  p[0] = static_cast<u8>(v >> 24);
  p[1] = static_cast<u8>(v >> 16);
  p[2] = static_cast<u8>(v >> 8);
  p[3] = static_cast<u8>(v);
}

static void write_chunk(std::FILE *f, const char *type, const u8 *data, u32 len) {
  u8 head[8];
  put_be32(head, len);
  std::memcpy(head + 4, type, 4);
  std::fwrite(head, 1, 8, f);
  if (len) std::fwrite(data, 1, len, f);
  // The CRC covers the type and the data but not the length field.
  u32 crc = crc_update(0xFFFFFFFFu, reinterpret_cast<const u8 *>(type), 4);
  crc = crc_update(crc, data, len) ^ 0xFFFFFFFFu;
  u8 tail[4];
  put_be32(tail, crc);
  std::fwrite(tail, 1, 4, f);
}

int png_write_rgb(std::FILE *f, const u8 *rgb, u32 width, u32 height) {
  if (!f || !rgb || !width || !height) return 0;
  if (!s_png_crc_init) crc_table_build();
  const u64 row = 1 + 3ull * width;
  const u64 raw_size = row * height;
  const u64 blocks = (raw_size + 65534) / 65535;
  // Each stored block holds at most 65535 bytes behind a 5-byte header; the other 6 bytes are the
  // zlib header and the Adler-32. A 100x100 picture has 30100 raw bytes, one block and 30111 bytes
  // in all.
  const u64 z_size = raw_size + 5 * blocks + 6;
  if (z_size > 0xFFFFFFFFull) return 0;
  u8 *raw = static_cast<u8 *>(std::malloc(raw_size));
  u8 *z = static_cast<u8 *>(std::malloc(z_size));
  if (!raw || !z) {
    std::free(raw);
    std::free(z);
    return 0;
  }
  for (u32 y = 0; y < height; ++y) {
    raw[y * row] = 0;  // filter type None
    std::memcpy(raw + y * row + 1, rgb + static_cast<u64>(y) * width * 3, 3ull * width);
  }
  u64 o = 0;
  z[o++] = 0x78;
  z[o++] = 0x01;
  for (u64 pos = 0; pos < raw_size;) {
    const u32 len = static_cast<u32>(raw_size - pos > 65535 ? 65535 : raw_size - pos);
    z[o++] = (pos + len == raw_size) ? 1 : 0;
    z[o++] = static_cast<u8>(len);
    z[o++] = static_cast<u8>(len >> 8);
    // The length is followed by its ones' complement, both low byte first.
    z[o++] = static_cast<u8>(~len);
    z[o++] = static_cast<u8>((~len) >> 8);
    std::memcpy(z + o, raw + pos, len);
    o += len;
    pos += len;
  }
  u32 s1 = 1, s2 = 0;
  for (u64 pos = 0; pos < raw_size;) {
    u64 run = raw_size - pos;
    // 5552 bytes is the longest run that cannot overflow s2 before the modulo.
    if (run > 5552) run = 5552;
    for (u64 i = 0; i < run; ++i) {
      s1 += raw[pos + i];
      s2 += s1;
    }
    s1 %= 65521;
    s2 %= 65521;
    pos += run;
  }
  put_be32(z + o, (s2 << 16) | s1);
  o += 4;

  static const u8 sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::fwrite(sig, 1, 8, f);
  u8 ihdr[13];
  put_be32(ihdr, width);
  put_be32(ihdr + 4, height);
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 2;   // truecolour RGB
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // no interlace
  write_chunk(f, "IHDR", ihdr, 13);
  write_chunk(f, "IDAT", z, static_cast<u32>(o));
  write_chunk(f, "IEND", nullptr, 0);
  std::free(raw);
  std::free(z);
  // The stream's error flag is sticky, so one check covers the unchecked fwrite calls above.
  return std::ferror(f) ? 0 : 1;
}

namespace {

struct PngFileJob {
  const u8 *rgb;
  u32 w, h;
};

int write_png_job(std::FILE *f, void *user) {
  const PngFileJob *j = static_cast<const PngFileJob *>(user);
  return png_write_rgb(f, j->rgb, j->w, j->h);
}

}  // namespace

int png_write_rgb_file(const char *path, const u8 *rgb, u32 width, u32 height) {
  if (!path || !*path) return 0;
  PngFileJob job{rgb, width, height};
  return dbg_write_file_atomic(path, write_png_job, &job, nullptr);
}
