#pragma once
// The menus' bitmap fonts: a 5 x 7 font for characters 32..95 (row r in bits 5r..5r+4, bit 4 of a
// row the leftmost column; lower case drawn as upper case, anything else as a fallback glyph) and
// an 8 x 8 font for characters 32..90 (one byte a row from the top, bit 0 the leftmost pixel;
// lower case as upper case, anything else as "?").
#include <cstdint>

uint64_t menu_font_glyph5x7(unsigned char ch);
const uint8_t *menu_font_glyph8x8(unsigned char ch);
