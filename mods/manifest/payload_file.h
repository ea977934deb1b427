#pragma once
// Package payload files (disc overlays) are hashed while being read in pieces, so a large
// payload never sits in memory whole.
#include <cstdint>
#include <filesystem>
#include <string>

namespace VantrelV4 {

// Payloads longer than this are refused, like archives.
constexpr std::uint64_t kModPayloadMaxBytes = 268435456;

// SHA-256 text and length of the file. Fails with "cannot open <path>", "cannot read <path>"
// or "archive is too large".
bool hash_payload_file(const std::filesystem::path &path, std::string &sha256,
                       std::uint64_t &size, std::string *error);

}  // namespace VantrelV4
