#pragma once
// The on-screen display's 8x8 font: glyphs for characters 32..126.
extern const unsigned char FONT8X8[95][8];

#include <string>

// The text as the bitmap fonts can draw it: typographic punctuation becomes the nearest ASCII
// (dashes "-", an ellipsis "...", curly quotes straight ones, arrows "<-" and "->", a no-break
// space a space); any other character beyond ASCII, or a broken sequence, is one "?".
std::string osd_ascii_text(const char *utf8);
