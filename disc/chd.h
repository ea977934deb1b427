#pragma once
// Reader of CHD ("MComprHD") version 5 hunk files: the header, the hunk map (compressed or
// not, with its CRC), the metadata list, and hunk decoding through the CD codecs cdzl, cdlz,
// cdfl and cdzs. Images bound to a parent and older versions are refused.
#include "core/cpu_context.h"

struct ChdFile;

enum ChdError : int {
  CHD_ERR_NONE = 0,
  CHD_ERR_FILE_NOT_FOUND = 1,
  CHD_ERR_READ = 2,
  CHD_ERR_INVALID_FILE = 3,
  CHD_ERR_UNSUPPORTED_VERSION = 4,
  CHD_ERR_REQUIRES_PARENT = 5,
  CHD_ERR_INVALID_MAP = 6,
  CHD_ERR_HUNK_OUT_OF_RANGE = 7,
  CHD_ERR_DECOMPRESSION = 8,
  CHD_ERR_UNSUPPORTED_CODEC = 9,
  CHD_ERR_HUNK_CRC = 10,
  CHD_ERR_INVALID_PARAMETER = 11,
  // Asking for a metadata entry past the last one of its tag.
  CHD_ERR_METADATA_NOT_FOUND = 19,
  // A map that matches its checksum yet cannot be followed: a hunk copies itself or a later hunk
  // (a copy of a copy can then loop), or a hunk is kept in a parent that the header does not name.
  CHD_ERR_MAP_LATER_HUNK = 20,
  CHD_ERR_MAP_NEEDS_PARENT = 21,
};

struct ChdHeader {
  u32 version;
  u32 compressors[4];  // codec tags; 0 = none
  u64 logical_bytes;
  u64 map_offset;
  u64 meta_offset;
  u32 hunk_bytes;
  u32 unit_bytes;
  u32 hunk_count;
};

// The four-character tags of the codecs and metadata entries, as stored (big-endian).
constexpr u32 chd_tag(char a, char b, char c, char d) {
  return (static_cast<u32>(static_cast<u8>(a)) << 24) | (static_cast<u32>(static_cast<u8>(b)) << 16) |
         (static_cast<u32>(static_cast<u8>(c)) << 8) | static_cast<u32>(static_cast<u8>(d));
}
constexpr u32 CHD_CODEC_CD_ZLIB = chd_tag('c', 'd', 'z', 'l');
constexpr u32 CHD_CODEC_CD_LZMA = chd_tag('c', 'd', 'l', 'z');
constexpr u32 CHD_CODEC_CD_FLAC = chd_tag('c', 'd', 'f', 'l');
constexpr u32 CHD_CODEC_CD_ZSTD = chd_tag('c', 'd', 'z', 's');
constexpr u32 CHD_META_CD_TRACK2 = chd_tag('C', 'H', 'T', '2');
constexpr u32 CHD_META_CD_TRACK = chd_tag('C', 'H', 'T', 'R');

// Opens read-only; on failure *out is null.
ChdError chd_file_open(const char *path, ChdFile **out);
void chd_file_close(ChdFile *file);
const ChdHeader *chd_file_header(const ChdFile *file);

// Decodes hunk `index` into buffer (hunk_bytes bytes). Allocates nothing.
ChdError chd_file_read_hunk(ChdFile *file, u32 index, u8 *buffer);

// Copies entry `index` of the metadata entries tagged `tag` into out (cut to out_size - 1 bytes
// and NUL-terminated); *out_len receives the stored length.
ChdError chd_file_get_metadata(ChdFile *file, u32 tag, u32 index, char *out, u32 out_size,
                               u32 *out_len);

// How many CD sectors were stored without their sync and parity and rebuilt while decoding.
u64 chd_file_sectors_rebuilt(const ChdFile *file);
