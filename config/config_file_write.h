#pragma once
// TOML text quoting and the UTF-8 check of configuration text.
#include <filesystem>
#include <string>

namespace VantrelV4 {

// A TOML basic string with its quotes: quotes, backslashes and control characters escaped, so
// any text reads back as itself and cannot start a new key. Bytes that are not valid UTF-8
// (TOML files must be UTF-8) become U+FFFD.
std::string toml_quote(const std::string &text);

// True when the text is well-formed UTF-8; else the offset of the first bad byte.
bool config_utf8_valid(const std::string &text, std::size_t *bad_offset = nullptr);

}  // namespace VantrelV4
