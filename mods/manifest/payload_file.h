#pragma once
// Package payload files (disc overlays) are hashed while being read in pieces, so a large
// payload never sits in memory whole.
#include <cstdint>
#include <filesystem>
#include <string>

namespace VantrelV4 {

// Payloads longer than this are refused, like archives.
constexpr std::uint64_t kModPayloadMaxBytes = 268435456;

// Whether a file a manifest names really belongs to its package: followed through any links (the
// package folder itself may be one), it is a regular file inside the package's resolved folder.
// why names the fault otherwise, without a word of the file's content.
bool package_file_is_own(const std::filesystem::path &package_dir, const std::filesystem::path &file,
                         std::string *why);

// SHA-256 text and length of the file. Fails with "cannot open <path>", "cannot read <path>"
// or "archive is too large". Only a regular file is opened, without blocking, and one larger than the
// limit is refused before it is read.
bool hash_payload_file(const std::filesystem::path &path, std::string &sha256,
                       std::uint64_t &size, std::string *error);

}  // namespace VantrelV4
