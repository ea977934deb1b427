#pragma once
// The on-screen display's 8x8 font: glyphs for characters 32..126.
extern const unsigned char FONT8X8[95][8];
