#pragma once
// Writing the configuration files a user would hate to lose, and TOML text quoting.
#include <filesystem>
#include <string>

namespace VantrelV4 {

// Writes the whole file to a temporary file in the target's folder, flushes it to disk and
// renames it over the target, so a crash or a full disk leaves either the old file or the new
// one, never half of it. The target keeps its permission bits. Returns false (and leaves the
// old file untouched) on any failure; error, when given, receives the reason.
bool config_write_file_atomic(const std::filesystem::path &target, const std::string &contents,
                              std::string *error = nullptr);

// A TOML basic string with its quotes: quotes, backslashes and control characters escaped, so
// any text reads back as itself and cannot start a new key. Bytes that are not valid UTF-8
// (TOML files must be UTF-8) become U+FFFD.
std::string toml_quote(const std::string &text);

// True when the text is well-formed UTF-8; else the offset of the first bad byte.
bool config_utf8_valid(const std::string &text, std::size_t *bad_offset = nullptr);

}  // namespace VantrelV4
