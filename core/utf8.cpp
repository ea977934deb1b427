/*
 * The lead byte sets the length, payload bits and smallest legal value; each continuation byte
 * then adds six bits.
 */
#include "core/utf8.h"

size_t psx_utf8_decode(const unsigned char *text, size_t length, unsigned *code) {
  if (length == 0) return 0;
  const unsigned char lead = text[0];
  size_t n = 0;
  unsigned value = 0, min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) n = 2, value = lead & 0x1Fu, min = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3, value = lead & 0x0Fu, min = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4, value = lead & 0x07u, min = 0x10000;
  else return 0;
  if (n > length) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((text[k] & 0xC0u) != 0x80u) return 0;
    value = (value << 6) | (text[k] & 0x3Fu);
  }
  // E0 80 80 passes the byte checks but yields 0, below 0x800, so it is refused.
  if (value < min || value > 0x10FFFFu || (value >= 0xD800u && value <= 0xDFFFu)) return 0;
  *code = value;
  return n;
}
