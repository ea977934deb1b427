#pragma once
// The program's one reading of UTF-8: what the JSON escape, the shown-text escape and the settings
// writer all take for a character, so that a name one of them keeps whole the others keep too.
#include <cstddef>

// Length of the well-formed UTF-8 sequence (2 to 4 bytes) that starts text[0], with its code
// point in *code, or 0 for a byte that starts none: ASCII, overlong forms, surrogates and code
// points past U+10FFFF. Async-signal-safe: no allocation, no locale.
size_t psx_utf8_decode(const unsigned char *text, size_t length, unsigned *code);

// The same length, when the code point does not matter.
inline size_t psx_utf8_sequence_length(const unsigned char *text, size_t length) {
  unsigned code = 0;
  return psx_utf8_decode(text, length, &code);
}
