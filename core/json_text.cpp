/*
 * Turns arbitrary bytes into the body of a JSON string. One helper takes the next character or
 * stray byte, builds its output in a small buffer and reports how much input it used, and both
 * public functions walk the text with it. One copies into a caller's fixed buffer and stops at the
 * first piece that does not fit; the other appends to a growing string.
 */
#include "core/json_text.h"

#include <cstring>

#include "core/utf8.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

// The escaped form of the character or byte at text[i] into piece (at most 6 bytes, or the
// character itself up to 4); returns how many input bytes it stands for.
size_t escape_one(const unsigned char *text, size_t length, char piece[8], size_t *piece_len) {
  const unsigned char c = text[0];
  auto unicode = [&](unsigned code) {
    piece[0] = '\\';
    piece[1] = 'u';
    for (int k = 0; k < 4; ++k) piece[2 + k] = kHex[(code >> (12 - 4 * k)) & 15];
    *piece_len = 6;
  };
  if (c == '"' || c == '\\') {
    piece[0] = '\\';
    piece[1] = static_cast<char>(c);
    *piece_len = 2;
    return 1;
  }
  if (c < 0x20 || c == 0x7F) {
    unicode(c);
    return 1;
  }
  if (c < 0x80) {
    piece[0] = static_cast<char>(c);
    *piece_len = 1;
    return 1;
  }
  const size_t n = psx_utf8_sequence_length(text, length);
  if (n == 0) {
    unicode(PSX_JSON_BYTE_BASE + c);
    // Only this one byte is consumed, so a valid character right after it is still recognised.
    return 1;
  }
  // U+2028 and U+2029: E2 80 A8 and E2 80 A9.
  if (n == 3 && c == 0xE2 && text[1] == 0x80 && (text[2] == 0xA8 || text[2] == 0xA9)) {
    unicode(text[2] == 0xA8 ? 0x2028u : 0x2029u);
    return 3;
  }
  std::memcpy(piece, text, n);
  *piece_len = n;
  return n;
}

}  // namespace

size_t psx_json_escape_into(char *dst, size_t size, std::string_view text) {
  if (!dst || size == 0) return 0;
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  size_t i = 0, o = 0;
  while (i < text.size()) {
    char piece[8];
    size_t piece_len = 0;
    const size_t used = escape_one(p + i, text.size() - i, piece, &piece_len);
    // The extra 1 keeps room for the NUL: with size 8 and 2 bytes written, a 6-byte escape needs 9
    // and ends the loop.
    if (o + piece_len + 1 > size) break;
    std::memcpy(dst + o, piece, piece_len);
    o += piece_len;
    i += used;
  }
  dst[o] = '\0';
  return o;
}

std::string psx_json_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  for (size_t i = 0; i < text.size();) {
    char piece[8];
    size_t piece_len = 0;
    i += escape_one(p + i, text.size() - i, piece, &piece_len);
    out.append(piece, piece_len);
  }
  return out;
}
