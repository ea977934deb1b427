/*
 * Checks that text is UTF-8 and turns text into a quoted TOML string. Both walk the text one
 * character at a time through the same length helper, where a length of 0 marks a bad byte. The
 * check stops there and reports the offset, while the quoting replaces the byte and goes on.
 */
#include "config/config_file_write.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace VantrelV4 {

namespace {

// Length of the character at s[i] (an ASCII byte or a well-formed UTF-8 sequence), or 0 when the
// bytes there are not one.
std::size_t utf8_sequence_length(const std::string &s, std::size_t i) {
  if (static_cast<unsigned char>(s[i]) < 0x80) return 1;
  return psx_utf8_sequence_length(reinterpret_cast<const unsigned char *>(s.data()) + i, s.size() - i);
}

}  // namespace

bool config_utf8_valid(const std::string &text, std::size_t *bad_offset) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) {
      if (bad_offset) *bad_offset = i;
      return false;
    }
    i += len;
  }
  return true;
}

std::string toml_quote(const std::string &text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{:04X}", c);
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) {
      // Only one byte is skipped, so each bad byte gets its own U+FFFD and a valid character right
      // after it survives.
      out += "\\uFFFD";
      ++i;
      continue;
    }
    out.append(text, i, len);
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace VantrelV4
