/*
 * Builds a complete ZIP archive in memory from a list of entry descriptions. Each entry adds a
 * local header, name and data to the output and a matching record to a separate central directory,
 * which is appended after the last entry and closed by the end record. Overridden CRCs and sizes
 * go into both headers alike, while the stored bytes stay as they are. Multi-byte fields pass
 * through the little-endian put helpers.
 */
#pragma once
// Small ZIP archives built byte by byte, so a test can damage exactly the field it is about.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mods_test {

// The overrides are 64-bit so that every 32-bit value, 0xFFFFFFFF included, can be forced while a
// negative number still means "compute it".
struct ZipSpec {
  std::string name;
  std::string data;
  bool deflate = false;
  std::uint16_t flags = 0;
  std::int64_t crc = -1;                // -1: the real CRC
  std::int64_t declared_size = -1;      // -1: the real size
  std::int64_t declared_compressed = -1;
};

// Low byte first, as ZIP requires; bits above 16 are dropped, so 0x12345 is written as 45 23.
inline void put16(std::vector<std::uint8_t> &b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(std::vector<std::uint8_t> &b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

inline std::string raw_deflate(const std::string &data) {
  z_stream z{};
  // Negative window bits give a bare deflate stream without zlib header or checksum, the form ZIP
  // method 8 stores.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Sized from the worst-case bound so that a single Z_FINISH call can emit the whole stream;
  // total_out trims the rest.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A nonzero comment_length also appends that many 'c' bytes, so the field and the tail agree. A
// nonnegative entry_count replaces the real count, cut to 16 bits.
inline std::vector<std::uint8_t> build_zip(const std::vector<ZipSpec> &specs, std::uint16_t comment_length = 0,
                                           std::int64_t entry_count = -1) {
  std::vector<std::uint8_t> out, central;
  for (const ZipSpec &s : specs) {
    const std::string stored = s.deflate ? raw_deflate(s.data) : s.data;
    // The CRC covers the uncompressed data, even for deflated entries.
    const std::uint32_t crc = s.crc >= 0 ? static_cast<std::uint32_t>(s.crc)
                                         : static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(s.data.data()),
                                                                            static_cast<uInt>(s.data.size())));
    const std::uint32_t usize = s.declared_size >= 0 ? static_cast<std::uint32_t>(s.declared_size)
                                                     : static_cast<std::uint32_t>(s.data.size());
    const std::uint32_t csize = s.declared_compressed >= 0 ? static_cast<std::uint32_t>(s.declared_compressed)
                                                           : static_cast<std::uint32_t>(stored.size());
    // Taken before the header is appended, since the central record must point at the local
    // header's first byte.
    const std::uint32_t local = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034B50);
    put16(out, 20);
    put16(out, s.flags);
    put16(out, s.deflate ? 8 : 0);
    put32(out, 0);
    put32(out, crc);
    put32(out, csize);
    put32(out, usize);
    put16(out, static_cast<std::uint32_t>(s.name.size()));
    put16(out, 0);
    out.insert(out.end(), s.name.begin(), s.name.end());
    out.insert(out.end(), stored.begin(), stored.end());
    put32(central, 0x02014B50);
    put16(central, 20);
    put16(central, 20);
    put16(central, s.flags);
    put16(central, s.deflate ? 8 : 0);
    put32(central, 0);
    put32(central, crc);
    put32(central, csize);
    put32(central, usize);
    put16(central, static_cast<std::uint32_t>(s.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, local);
    central.insert(central.end(), s.name.begin(), s.name.end());
  }
  // Read before the directory is appended, so it marks where the directory starts.
  const std::uint32_t dir_offset = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  const std::uint32_t count = entry_count >= 0 ? static_cast<std::uint32_t>(entry_count)
                                               : static_cast<std::uint32_t>(specs.size());
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  // Written twice: entries on this disk, then entries in total, equal for a single-disk archive.
  put16(out, count);
  put16(out, count);
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, dir_offset);
  put16(out, comment_length);
  out.insert(out.end(), comment_length, 'c');
  return out;
}

}  // namespace mods_test
