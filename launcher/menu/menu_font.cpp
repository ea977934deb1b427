// The menus' bitmap fonts.
#include "launcher/menu/menu_font.h"

namespace {

// One glyph per character from space to underscore: row r (0 at the top) in bits 5r..5r+4, bit 4
// of a row the leftmost column.
const uint64_t kFont[64] = {
    0x000000000ULL,  // ' '
    0x100421084ULL,  // '!'
    0x100420A2EULL,  // fallback
    0x295F57D4AULL,  // '#'
    0x100420A2EULL,  // fallback
    0x0E6820B38ULL,  // '%'
    0x100420A2EULL,  // fallback
    0x000002084ULL,  // "'"
    0x088842082ULL,  // '('
    0x208210888ULL,  // ')'
    0x100420A2EULL,  // fallback
    0x0084F9080ULL,  // '+'
    0x208400000ULL,  // ','
    0x0000F8000ULL,  // '-'
    0x108000000ULL,  // '.'
    0x020820820ULL,  // '/'
    0x3A39ACE2EULL,  // '0'
    0x388421184ULL,  // '1'
    0x7D041062EULL,  // '2'
    0x3A211105FULL,  // '3'
    0x085F928C2ULL,  // '4'
    0x3A210FA1FULL,  // '5'
    0x3A31F4106ULL,  // '6'
    0x21082083FULL,  // '7'
    0x3A317462EULL,  // '8'
    0x30417C62EULL,  // '9'
    0x008401080ULL,  // ':'
    0x100420A2EULL,  // fallback
    0x088882082ULL,  // '<'
    0x001F07C00ULL,  // '='
    0x208208888ULL,  // '>'
    0x10041062EULL,  // '?'
    0x100420A2EULL,  // fallback
    0x4631FC62EULL,  // 'A'
    0x7A31F463EULL,  // 'B'
    0x3A308422EULL,  // 'C'
    0x72518C65CULL,  // 'D'
    0x7E10F421FULL,  // 'E'
    0x4210F421FULL,  // 'F'
    0x3E31BC22EULL,  // 'G'
    0x4631FC631ULL,  // 'H'
    0x38842108EULL,  // 'I'
    0x324210847ULL,  // 'J'
    0x4654C5251ULL,  // 'K'
    0x7E1084210ULL,  // 'L'
    0x4631AD771ULL,  // 'M'
    0x4633AE631ULL,  // 'N'
    0x3A318C62EULL,  // 'O'
    0x4210F463EULL,  // 'P'
    0x36558C62EULL,  // 'Q'
    0x4654F463EULL,  // 'R'
    0x78217420FULL,  // 'S'
    0x10842109FULL,  // 'T'
    0x3A318C631ULL,  // 'U'
    0x11518C631ULL,  // 'V'
    0x2AB5AC631ULL,  // 'W'
    0x462A22A31ULL,  // 'X'
    0x108422A31ULL,  // 'Y'
    0x7E082083FULL,  // 'Z'
    0x39084210EULL,  // '['
    0x100420A2EULL,  // fallback
    0x38421084EULL,  // ']'
    0x100420A2EULL,  // fallback
    0x7C0000000ULL,  // '_'
};
constexpr uint64_t kFallbackGlyph = 0x100420A2EULL;


}  // namespace

uint64_t menu_font_glyph5x7(unsigned char ch) {
  if (ch >= 'a' && ch <= 'z') ch = static_cast<unsigned char>(ch - 32);
  if (ch < 32 || ch > 95) return kFallbackGlyph;
  return kFont[ch - 32];
}

const uint8_t *menu_font_glyph8x8(unsigned char ch) {
  // Built once from the 5 x 7 designs, one column in from the left, so both menus read alike.
  static uint8_t table[59][8];
  static uint8_t question[8];
  static const bool built = [] {
    auto convert = [](uint64_t g, uint8_t *rows) {
      for (int r = 0; r < 8; ++r) {
        rows[r] = 0;
        if (r == 7) continue;
        for (int c = 0; c < 5; ++c)
          if ((g >> (5 * r + 4 - c)) & 1) rows[r] = static_cast<uint8_t>(rows[r] | (1u << (c + 1)));
      }
    };
    for (int i = 0; i < 59; ++i) convert(kFont[i], table[i]);
    convert(kFont['?' - 32], question);
    return true;
  }();
  (void)built;
  if (ch >= 'a' && ch <= 'z') ch = static_cast<unsigned char>(ch - 32);
  if (ch < 32 || ch > 90) return question;
  return table[ch - 32];
}
