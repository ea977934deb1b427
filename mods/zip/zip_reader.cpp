/*
 * Reads a ZIP archive held whole in memory and hands out the data of single entries. read_file
 * loads the bytes, parse_zip turns the central directory into a list of ZipEntry, and
 * extract_zip_entry takes one of those together with the same bytes and returns its data, stored
 * or inflated, once the CRC agrees. Sizes and the CRC are taken from the central directory; the
 * local header supplies only its signature and the two lengths that lead to the data. Nothing is
 * kept between calls, and a failure is reported as false, with a message where the function takes
 * a string for it.
 */
#include "mods/zip/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "core/crc32.h"
#include "core/regular_file.h"
#include "mods/manifest/mod_values.h"

namespace VantrelV4 {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::size_t kEndRecordBytes = 22;
constexpr std::size_t kCentralRecordBytes = 46;
constexpr std::size_t kLocalRecordBytes = 30;
// The end record sits before a comment of at most 65,535 bytes.
constexpr std::size_t kEndSearchSpan = kEndRecordBytes + 65535;

// Neither reader checks bounds: the caller must have shown that the two or four bytes at this
// offset lie inside the archive.
std::uint16_t le16(const ModBytes &b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t le32(const ModBytes &b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

bool fail(std::string *error, const std::string &message) {
  if (error) *error = message;
  return false;
}

}  // namespace

bool read_file(const std::filesystem::path &path, ModBytes &out, std::string *error) {
  std::string why;
  switch (psx_read_regular_file(path.c_str(), kModArchiveMaxBytes, &out, &why)) {
    case PsxFileStatus::Ok: return true;
    case PsxFileStatus::TooLarge: return fail(error, "archive is too large");
    case PsxFileStatus::Missing: return fail(error, "cannot open " + path.string());
    case PsxFileStatus::NotRegular: return fail(error, "cannot open " + path.string() + ": " + why);
    default: return fail(error, "cannot read " + path.string() + ": " + why);
  }
}

bool parse_zip(const ModBytes &b, std::vector<ZipEntry> &entries, std::string *error) {
  entries.clear();
  if (b.size() < kEndRecordBytes) return fail(error, "not a ZIP archive");
  std::size_t end = 0;
  bool found = false;
  const std::size_t lowest = b.size() > kEndSearchSpan ? b.size() - kEndSearchSpan : 0;
  // Searches backwards from the last offset where a whole record fits, so the signature nearest
  // the end wins. The test for the lowest offset comes after the comparison, because the unsigned
  // counter would wrap below zero when lowest is 0.
  for (std::size_t at = b.size() - kEndRecordBytes;; --at) {
    if (le32(b, at) == kEndSignature) {
      end = at;
      found = true;
      break;
    }
    if (at == lowest) break;
  }
  if (!found) return fail(error, "ZIP end record is missing");
  const std::uint32_t count = le16(b, end + 10);
  // Widened to 64 bits so that the sum of two 32-bit values below cannot wrap and pass the bounds
  // check.
  const std::uint64_t dir_size = le32(b, end + 12);
  const std::uint64_t dir_offset = le32(b, end + 16);
  if (count > kZipMaxEntries || dir_offset + dir_size > b.size())
    return fail(error, "ZIP central directory is invalid");
  std::uint64_t pos = dir_offset;
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // pos never exceeds the archive size, first through the directory check and then through the
    // check on next, so this subtraction cannot wrap.
    if (b.size() - pos < kCentralRecordBytes || le32(b, pos) != kCentralSignature)
      return fail(error, "ZIP entry record is invalid");
    if (le16(b, pos + 8) & 1) return fail(error, "encrypted ZIP entries are not supported");
    ZipEntry e;
    e.method = le16(b, pos + 10);
    if (e.method != 0 && e.method != 8) return fail(error, "ZIP compression method is not supported");
    e.crc32 = le32(b, pos + 16);
    e.compressed_size = le32(b, pos + 20);
    e.uncompressed_size = le32(b, pos + 24);
    const std::uint64_t name_len = le16(b, pos + 28);
    // A record is followed by its name, extra field and comment; with an 8-byte name and the other
    // two empty, the next one starts 54 bytes on.
    const std::uint64_t next = pos + kCentralRecordBytes + name_len + le16(b, pos + 30) + le16(b, pos + 32);
    if (next > b.size()) return fail(error, "ZIP entry name is truncated");
    e.local_offset = le32(b, pos + 42);
    e.name.assign(reinterpret_cast<const char *>(b.data() + pos + kCentralRecordBytes), name_len);
    for (char &c : e.name)
      if (c == '\\') c = '/';
    e.directory = !e.name.empty() && e.name.back() == '/';
    const std::string judged = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
    if (!safe_archive_name(judged)) return fail(error, "unsafe ZIP path: " + e.name);
    // The declared sizes are added up over the whole archive and tested per entry, which also
    // holds each single entry to the limit.
    total += e.uncompressed_size;
    if (total > kModArchiveMaxBytes) return fail(error, "expanded archive exceeds the size limit");
    entries.push_back(std::move(e));
    pos = next;
  }
  return true;
}

// The output grows with what the stream really produces, from this first step: an entry's
// declared size comes from the archive and is only checked, never allocated up front.
constexpr std::size_t kInflateFirstStep = 64 * 1024;

bool inflate_deflate(const std::uint8_t *data, std::size_t length, std::uint32_t expected_length, ModBytes &out) {
  out.clear();
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  z.next_in = const_cast<Bytef *>(data);
  z.avail_in = static_cast<uInt>(length);
  int rc = Z_OK;
  while (rc == Z_OK && out.size() < expected_length) {
    const std::size_t have = out.size();
    const std::size_t step = std::max(kInflateFirstStep, have);
    // The buffer at least doubles until the declared size caps it: for 200,000 bytes it is 65,536,
    // 131,072 and then 200,000.
    out.resize(std::min<std::size_t>(expected_length, have + step));
    z.next_out = out.data() + have;
    z.avail_out = static_cast<uInt>(out.size() - have);
    rc = inflate(&z, Z_NO_FLUSH);
    out.resize(out.size() - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the input ended before the stream did
  }
  // One spare byte: a stream that still has output once the declared size is full is too long.
  if (rc == Z_OK) {
    // With a declared size of 0 the loop above never runs, and this call alone reads the stream to
    // its end.
    std::uint8_t spare = 0;
    z.next_out = &spare;
    z.avail_out = 1;
    rc = inflate(&z, Z_FINISH);
  }
  const bool ok = rc == Z_STREAM_END && z.total_out == expected_length;
  inflateEnd(&z);
  return ok;
}

bool extract_zip_entry(const ModBytes &b, const ZipEntry &e, ModBytes &out, std::string *error) {
  const std::uint64_t at = e.local_offset;
  if (at + kLocalRecordBytes > b.size() || le32(b, at) != kLocalSignature)
    return fail(error, "ZIP local entry is invalid");
  // The local name and extra lengths are used here because they may differ from those in the
  // central directory.
  const std::uint64_t data = at + kLocalRecordBytes + le16(b, at + 26) + le16(b, at + 28);
  if (data > b.size() || b.size() - data < e.compressed_size) return fail(error, "ZIP entry payload is invalid");
  if (e.method == 8) {
    if (!inflate_deflate(b.data() + data, e.compressed_size, e.uncompressed_size, out))
      return fail(error, "cannot inflate ZIP entry: " + e.name);
  } else {
    if (e.compressed_size != e.uncompressed_size) return fail(error, "stored ZIP entry has inconsistent size");
    out.assign(b.begin() + static_cast<std::ptrdiff_t>(data),
               b.begin() + static_cast<std::ptrdiff_t>(data + e.uncompressed_size));
  }
  if (crc32_compute(out.data(), out.size()) != e.crc32) return fail(error, "ZIP entry checksum failed: " + e.name);
  return true;
}

}  // namespace VantrelV4
