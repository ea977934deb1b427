#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "disc/chd.h"
#include "disc/chd_internal.h"

namespace {

constexpr u32 kHeaderBytesV5 = 124;
// A hunk holds at least one CD frame and a CD at most about 450,000 frames: a header asking for
// more is corrupt, and believing it would make the map allocation run away.
constexpr u64 kMaxHunks = 1u << 19;
constexpr u32 kMaxHunkBytes = 1u << 24;

// Hunk kinds of a V5 map entry.
enum : u8 {
  kCompressedFirst = 0,  // 0..3: compressed with codec 0..3 of the header
  kUncompressed = 4,
  kSelf = 5,    // a copy of an earlier hunk
  kParent = 6,  // lives in the parent image
  // Codes that only appear in the compressed map stream.
  kRleSmall = 7,
  kRleLarge = 8,
  kSelf0 = 9,
  kSelf1 = 10,
  kParentSelf = 11,
  kParent0 = 12,
  kParent1 = 13,
};

struct MapEntry {
  u8 kind;
  u32 length;
  u64 offset;  // file offset, or hunk index for kSelf
  u16 crc;
};

u16 be16(const u8 *p) { return static_cast<u16>((p[0] << 8) | p[1]); }
u32 be32(const u8 *p) {
  return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) |
         (static_cast<u32>(p[2]) << 8) | p[3];
}
u64 be48(const u8 *p) { return (static_cast<u64>(be16(p)) << 32) | be32(p + 2); }
u64 be64(const u8 *p) { return (static_cast<u64>(be32(p)) << 32) | be32(p + 4); }

}  // namespace

struct ChdFile {
  int fd = -1;
  u64 file_size = 0;
  ChdHeader header{};
  std::vector<MapEntry> map;
  std::vector<u8> compressed;  // one hunk's stored bytes
  ChdCodecs *codecs = nullptr;
  u64 rebuilt = 0;
};

namespace {

bool read_at(const ChdFile *f, u64 offset, void *dst, u64 length) {
  if (offset > f->file_size || length > f->file_size - offset) return false;
  u8 *out = static_cast<u8 *>(dst);
  while (length > 0) {
    const ssize_t n = pread(f->fd, out, length, static_cast<off_t>(offset));
    if (n <= 0) return false;
    out += n;
    offset += static_cast<u64>(n);
    length -= static_cast<u64>(n);
  }
  return true;
}

ChdError read_header(ChdFile *f) {
  u8 raw[kHeaderBytesV5];
  if (f->file_size < 16 || !read_at(f, 0, raw, 16)) return CHD_ERR_INVALID_FILE;
  if (std::memcmp(raw, "MComprHD", 8) != 0) return CHD_ERR_INVALID_FILE;
  const u32 length = be32(raw + 8);
  const u32 version = be32(raw + 12);
  if (version != 5) return CHD_ERR_UNSUPPORTED_VERSION;
  if (length != kHeaderBytesV5 || !read_at(f, 0, raw, kHeaderBytesV5)) return CHD_ERR_INVALID_FILE;

  ChdHeader &h = f->header;
  h.version = version;
  for (int i = 0; i < 4; ++i) h.compressors[i] = be32(raw + 16 + 4 * i);
  h.logical_bytes = be64(raw + 32);
  h.map_offset = be64(raw + 40);
  h.meta_offset = be64(raw + 48);
  h.hunk_bytes = be32(raw + 56);
  h.unit_bytes = be32(raw + 60);
  // A non-zero parent digest binds the image to another one that this reader never opens.
  for (int i = 0; i < 20; ++i) {
    if (raw[104 + i] != 0) return CHD_ERR_REQUIRES_PARENT;
  }
  // Only the CD codecs are read; an image made with others would open and then fail every read.
  for (u32 codec : h.compressors) {
    if (codec != 0 && codec != CHD_CODEC_CD_ZLIB && codec != CHD_CODEC_CD_LZMA && codec != CHD_CODEC_CD_FLAC &&
        codec != CHD_CODEC_CD_ZSTD)
      return CHD_ERR_UNSUPPORTED_CODEC;
  }
  if (h.hunk_bytes == 0 || h.hunk_bytes > kMaxHunkBytes || h.unit_bytes == 0 ||
      h.hunk_bytes % h.unit_bytes != 0) {
    return CHD_ERR_INVALID_FILE;
  }
  const u64 hunks = (h.logical_bytes + h.hunk_bytes - 1) / h.hunk_bytes;
  if (hunks == 0 || hunks > kMaxHunks) return CHD_ERR_INVALID_FILE;
  h.hunk_count = static_cast<u32>(hunks);
  return CHD_ERR_NONE;
}

ChdError read_uncompressed_map(ChdFile *f) {
  const u32 hunks = f->header.hunk_count;
  const u64 map_bytes = static_cast<u64>(hunks) * 4;
  if (f->header.map_offset > f->file_size || map_bytes > f->file_size - f->header.map_offset)
    return CHD_ERR_INVALID_MAP;
  std::vector<u8> raw(static_cast<size_t>(map_bytes));
  if (!read_at(f, f->header.map_offset, raw.data(), raw.size())) return CHD_ERR_INVALID_MAP;
  f->map.resize(hunks);
  for (u32 i = 0; i < hunks; ++i) {
    // Entries count in hunks; 0 is a hunk that was never written and reads as zeros.
    const u64 offset = static_cast<u64>(be32(&raw[static_cast<size_t>(i) * 4])) * f->header.hunk_bytes;
    if (offset != 0 && (offset > f->file_size || f->header.hunk_bytes > f->file_size - offset))
      return CHD_ERR_INVALID_MAP;
    f->map[i] = MapEntry{kUncompressed, offset ? f->header.hunk_bytes : 0, offset, 0};
  }
  return CHD_ERR_NONE;
}

ChdError read_compressed_map(ChdFile *f) {
  const ChdHeader &h = f->header;
  u8 mh[16];
  if (!read_at(f, h.map_offset, mh, sizeof mh)) return CHD_ERR_INVALID_MAP;
  const u32 stream_len = be32(mh);
  u64 next_offset = be48(mh + 4);
  const u16 map_crc = be16(mh + 10);
  const int length_bits = mh[12];
  const int self_bits = mh[13];
  const int parent_bits = mh[14];
  if (length_bits > 32 || self_bits > 32 || parent_bits > 32) return CHD_ERR_INVALID_MAP;
  // Every length is checked against the file before it sizes a buffer.
  if (h.map_offset + 16 > f->file_size || stream_len > f->file_size - (h.map_offset + 16)) return CHD_ERR_INVALID_MAP;
  std::vector<u8> stream(stream_len);
  if (!read_at(f, h.map_offset + 16, stream.data(), stream_len)) return CHD_ERR_INVALID_MAP;

  ChdBitReader bits{stream.data(), stream_len, 0, false};
  ChdHuffman huff;
  if (!chd_huffman_import_rle(&huff, &bits, 16, 8)) return CHD_ERR_INVALID_MAP;

  // First pass: the kind of every hunk, with runs of the previous kind coded as repeats.
  const u32 hunks = h.hunk_count;
  std::vector<u8> kinds(hunks);
  u8 last = 0;
  u32 repeat = 0;
  for (u32 i = 0; i < hunks; ++i) {
    if (repeat > 0) {
      kinds[i] = last;
      --repeat;
      continue;
    }
    const u32 code = chd_huffman_decode(&huff, &bits);
    if (code == kRleSmall) {
      kinds[i] = last;
      repeat = 2 + chd_huffman_decode(&huff, &bits);
    } else if (code == kRleLarge) {
      kinds[i] = last;
      repeat = 2 + 16 + (chd_huffman_decode(&huff, &bits) << 4);
      repeat += chd_huffman_decode(&huff, &bits);
    } else {
      kinds[i] = last = static_cast<u8>(code);
    }
  }

  // Second pass: lengths, offsets and CRCs; the CRC-16 of the 12-byte packed entries guards
  // the whole map.
  std::vector<u8> packed(static_cast<size_t>(hunks) * 12);
  f->map.resize(hunks);
  u64 last_self = 0;
  u64 last_parent = 0;
  // A map that cannot be followed is only named so once it matches its checksum: a damaged map
  // reads as any entries at all.
  ChdError unfollowable = CHD_ERR_NONE;
  for (u32 i = 0; i < hunks; ++i) {
    u8 kind = kinds[i];
    u64 offset = next_offset;
    u32 length = 0;
    u16 crc = 0;
    switch (kind) {
      case 0: case 1: case 2: case 3:
        length = chd_bits_read(&bits, length_bits);
        next_offset += length;
        crc = static_cast<u16>(chd_bits_read(&bits, 16));
        break;
      case kUncompressed:
        length = h.hunk_bytes;
        next_offset += length;
        crc = static_cast<u16>(chd_bits_read(&bits, 16));
        break;
      case kSelf:
        offset = last_self = chd_bits_read(&bits, self_bits);
        break;
      case kParent:
        offset = last_parent = chd_bits_read(&bits, parent_bits);
        break;
      case kSelf1:
        ++last_self;
        [[fallthrough]];
      case kSelf0:
        kind = kSelf;
        offset = last_self;
        break;
      case kParentSelf:
        kind = kParent;
        offset = last_parent = (static_cast<u64>(i) * h.hunk_bytes) / h.unit_bytes;
        break;
      case kParent1:
        last_parent += h.hunk_bytes / h.unit_bytes;
        [[fallthrough]];
      case kParent0:
        kind = kParent;
        offset = last_parent;
        break;
      default:
        return CHD_ERR_INVALID_MAP;
    }
    // Stored hunks lie inside the file; a compressed one is never larger than the hunk itself.
    if (kind <= kUncompressed &&
        (length > h.hunk_bytes || offset > f->file_size || length > f->file_size - offset))
      return CHD_ERR_INVALID_MAP;
    // A copy names an earlier hunk (one that names itself or a later one can loop, and would never
    // be decoded); a hunk kept in a parent cannot be read from an image that has none (one bound
    // to a parent was refused with its header).
    if (unfollowable == CHD_ERR_NONE && kind == kSelf && offset >= i) unfollowable = CHD_ERR_MAP_LATER_HUNK;
    if (unfollowable == CHD_ERR_NONE && kind == kParent) unfollowable = CHD_ERR_MAP_NEEDS_PARENT;
    u8 *p = &packed[static_cast<size_t>(i) * 12];
    p[0] = kind;
    p[1] = static_cast<u8>(length >> 16);
    p[2] = static_cast<u8>(length >> 8);
    p[3] = static_cast<u8>(length);
    for (int b = 0; b < 6; ++b) p[4 + b] = static_cast<u8>(offset >> (40 - 8 * b));
    p[10] = static_cast<u8>(crc >> 8);
    p[11] = static_cast<u8>(crc);
    f->map[i] = MapEntry{kind, length, offset & 0xFFFFFFFFFFFFull, crc};
  }
  if (bits.overrun) return CHD_ERR_INVALID_MAP;
  if (chd_crc16(packed.data(), packed.size()) != map_crc) return CHD_ERR_INVALID_MAP;
  return unfollowable;
}

}  // namespace

ChdError chd_file_open(const char *path, ChdFile **out) {
  if (!out) return CHD_ERR_INVALID_PARAMETER;
  *out = nullptr;
  if (!path) return CHD_ERR_INVALID_PARAMETER;
  // Non-blocking, so a FIFO named .chd cannot hang the open; it is refused below as no regular file.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return CHD_ERR_FILE_NOT_FOUND;
  ChdFile *f = new ChdFile;
  f->fd = fd;
  struct stat st {};
  ChdError err = CHD_ERR_NONE;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    err = CHD_ERR_INVALID_FILE;
  } else {
    f->file_size = static_cast<u64>(st.st_size);
    err = read_header(f);
  }
  if (err == CHD_ERR_NONE) {
    err = f->header.compressors[0] == 0 ? read_uncompressed_map(f) : read_compressed_map(f);
  }
  if (err == CHD_ERR_NONE) {
    u32 largest = f->header.hunk_bytes;
    for (const MapEntry &e : f->map) {
      if (e.kind < kUncompressed && e.length > largest) largest = e.length;
    }
    f->compressed.resize(largest);
    f->codecs = chd_codecs_create(f->header.hunk_bytes);
    if (!f->codecs) err = CHD_ERR_DECOMPRESSION;
  }
  if (err != CHD_ERR_NONE) {
    chd_file_close(f);
    return err;
  }
  *out = f;
  return CHD_ERR_NONE;
}

void chd_file_close(ChdFile *f) {
  if (!f) return;
  if (f->fd >= 0) close(f->fd);
  chd_codecs_destroy(f->codecs);
  delete f;
}

const ChdHeader *chd_file_header(const ChdFile *f) { return f ? &f->header : nullptr; }

u64 chd_file_sectors_rebuilt(const ChdFile *f) { return f ? f->rebuilt : 0; }

ChdError chd_file_read_hunk(ChdFile *f, u32 index, u8 *buffer) {
  if (!f || !buffer) return CHD_ERR_INVALID_PARAMETER;
  if (index >= f->header.hunk_count) return CHD_ERR_HUNK_OUT_OF_RANGE;
  const u32 hunk_bytes = f->header.hunk_bytes;
  // A self reference always names an earlier hunk, so following them ends.
  const MapEntry *e = &f->map[index];
  while (e->kind == kSelf) {
    if (e->offset >= index) return CHD_ERR_INVALID_MAP;
    index = static_cast<u32>(e->offset);
    e = &f->map[index];
  }
  const bool compressed_map = f->header.compressors[0] != 0;
  switch (e->kind) {
    case kUncompressed:
      if (e->length == 0) {
        std::memset(buffer, 0, hunk_bytes);
        return CHD_ERR_NONE;
      }
      if (!read_at(f, e->offset, buffer, hunk_bytes)) return CHD_ERR_READ;
      if (compressed_map && chd_crc16(buffer, hunk_bytes) != e->crc) return CHD_ERR_HUNK_CRC;
      return CHD_ERR_NONE;
    case 0: case 1: case 2: case 3: {
      const u32 codec = f->header.compressors[e->kind];
      if (codec == 0) return CHD_ERR_UNSUPPORTED_CODEC;
      if (e->length > f->compressed.size() || !read_at(f, e->offset, f->compressed.data(), e->length)) {
        return CHD_ERR_READ;
      }
      if (!chd_codecs_decompress(f->codecs, codec, f->compressed.data(), e->length, buffer,
                                 hunk_bytes, &f->rebuilt)) {
        return CHD_ERR_DECOMPRESSION;
      }
      if (chd_crc16(buffer, hunk_bytes) != e->crc) return CHD_ERR_HUNK_CRC;
      return CHD_ERR_NONE;
    }
    case kParent:
      return CHD_ERR_REQUIRES_PARENT;
    default:
      return CHD_ERR_INVALID_MAP;
  }
}

ChdError chd_file_get_metadata(ChdFile *f, u32 tag, u32 index, char *out, u32 out_size,
                               u32 *out_len) {
  if (!f || !out || out_size == 0) return CHD_ERR_INVALID_PARAMETER;
  u64 offset = f->header.meta_offset;
  u32 seen = 0;
  // Each entry: tag, flags and 24-bit length, next entry's offset, then the data. A list that
  // loops or runs out of the file ends the walk.
  for (u32 guard = 0; offset != 0 && guard < 65536; ++guard) {
    u8 eh[16];
    if (!read_at(f, offset, eh, sizeof eh)) return CHD_ERR_READ;
    const u32 entry_tag = be32(eh);
    const u32 length = be32(eh + 4) & 0xFFFFFFu;
    const u64 next = be64(eh + 8);
    if (entry_tag == tag) {
      if (seen == index) {
        const u32 n = length < out_size - 1 ? length : out_size - 1;
        if (!read_at(f, offset + 16, out, n)) return CHD_ERR_READ;
        out[n] = '\0';
        if (out_len) *out_len = length;
        return CHD_ERR_NONE;
      }
      ++seen;
    }
    offset = next;
  }
  return CHD_ERR_METADATA_NOT_FOUND;
}
