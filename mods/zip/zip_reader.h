#pragma once
// The mod archive reader: whole files read under a size limit, the ZIP central directory with
// its safety checks, and one entry's data inflated under its declared size.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/manifest/mod_package.h"

namespace VantrelV4 {

// Archives and overlay payloads larger than this are refused.
constexpr std::uint64_t kModArchiveMaxBytes = 268435456;
constexpr std::uint32_t kZipMaxEntries = 4096;

struct ZipEntry {
  std::string name;  // backslashes turned into '/'; a folder keeps its trailing '/'
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t local_offset = 0;
  bool directory = false;
};

// Fails with "cannot open <path>", "archive is too large" or "cannot read <path>".
bool read_file(const std::filesystem::path &path, ModBytes &out, std::string *error);
bool parse_zip(const ModBytes &archive, std::vector<ZipEntry> &entries, std::string *error);
// Raw DEFLATE into exactly expected_length bytes; any stream that would produce more, fewer,
// or is damaged fails.
bool inflate_deflate(const std::uint8_t *data, std::size_t length, std::uint32_t expected_length,
                     ModBytes &out);
// The entry's bytes after its local header checks, inflation and CRC check; messages as the
// installer reports them.
bool extract_zip_entry(const ModBytes &archive, const ZipEntry &entry, ModBytes &out, std::string *error);

}  // namespace VantrelV4
