// Start-up check that the SSE2 and the scalar inverse DCT and colour conversion agree bit for
// bit on a fixed pseudo-random workload. Movie frames are shown from these numbers, so a
// disagreement stops the program before anything is decoded.
#include <cstdio>
#include <cstring>

#include "core/fatal.h"
#include "devices/mdec/mdec_internal.h"

namespace {

// Runs the vector and the scalar routines on the same generated input and halts at the first value
// that differs. The inverse DCT comes first, with a test matrix loaded into the shared decoder
// state; the matrix is then cleared and the colour conversion is checked with unsigned and then
// signed output. The check overwrites that shared state, so it has to run before the decoder holds
// anything worth keeping.
constexpr u32 LCG_MUL = 1664525u;
constexpr u32 LCG_ADD = 1013904223u;
constexpr u32 IDCT_SEED = 0xC0FFEEu;
constexpr u32 COLOUR_SEED = 0xBADC0DEEu;
constexpr int IDCT_BLOCKS = 512;
constexpr int DC_ONLY_BLOCKS = 8;
constexpr int UNSIGNED_ROWS = 256;
constexpr int SIGNED_ROWS = 64;

u32 step(u32 *x) { return *x = *x * LCG_MUL + LCG_ADD; }

[[noreturn]] void mismatch(const char *what, int index, int lane, int vec, int ref) {
  static char msg[192];
  std::snprintf(msg, sizeof msg,
                "MDEC self-test failed: %s mismatch in %s %d at %s %d (vector %d, scalar %d)", what,
                what[0] == 'I' ? "block" : "row", index, what[0] == 'I' ? "coefficient" : "byte", lane, vec, ref);
  psx_fatal_halt(msg);
}

// Entries are multiples of 256 from -1024 to 1024. A C++ remainder keeps its sign, hence the added
// 9: c - r = -1 gives 8 - 4 = 4, stored as 1024.
void load_test_matrix() {
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) mdec.scale_table[r * 8 + c] = static_cast<i16>(((((c - r) % 9) + 9) % 9 - 4) * 256);
}

void check_idct() {
  u32 x = IDCT_SEED;
  alignas(16) i16 coef[64], vec[64], ref[64];
  for (int blk = 0; blk < IDCT_BLOCKS; ++blk) {
    for (int n = 0; n < 64; ++n) {
      step(&x);
      coef[n] = static_cast<i16>(static_cast<int>(x >> 16) - 32768);
    }
    // Blocks 0 to 7 keep only coefficient 0, from 0 to 700. Their draws are still made above, so
    // the later blocks do not depend on this count.
    if (blk < DC_ONLY_BLOCKS) {
      std::memset(coef, 0, sizeof coef);
      coef[0] = static_cast<i16>(100 * blk);
    }
    std::memcpy(vec, coef, sizeof coef);
    std::memcpy(ref, coef, sizeof coef);
    idct_block_sse2(vec, mdec.scale_table);
    idct_block_scalar(ref, mdec.scale_table);
    for (int i = 0; i < 64; ++i)
      if (vec[i] != ref[i]) mismatch("IDCT", blk, i, vec[i], ref[i]);
  }
}

void check_colour_rows(u32 *x, int rows, int base) {
  alignas(16) i16 samples[16];
  u8 vec[24], ref[24];
  for (int row = 0; row < rows; ++row) {
    for (int i = 0; i < 16; ++i) samples[i] = static_cast<i16>(static_cast<int>(step(x) % 255) - 128);
    // Draws 0-7 are luma, 8-11 Cb, 12-15 Cr.
    const i16 *y = samples, *cb = samples + 8, *cr = samples + 12;
    mdec_encode_row24_sse2(y, cb, cr, mdec.signed_out ? 128 : 0, vec);
    u8 *p = ref;
    // One chroma sample serves two neighbouring pixels. Cr goes before Cb here, the reverse of the
    // vector call.
    for (int j = 0; j < 8; ++j) p = emit_rgb_pixel(p, y[j], cr[j / 2], cb[j / 2]);
    for (int i = 0; i < 24; ++i)
      if (vec[i] != ref[i]) mismatch("colour", base + row, i, vec[i], ref[i]);
  }
}

}  // namespace

void mdec_self_test() {
  load_test_matrix();
  check_idct();
  std::memset(mdec.scale_table, 0, sizeof mdec.scale_table);
  mdec.depth = MDEC_DEPTH_24;
  mdec.signed_out = 0;
  u32 x = COLOUR_SEED;
  check_colour_rows(&x, UNSIGNED_ROWS, 0);
  mdec.signed_out = 1;
  // The generator state carries on from the unsigned rows, and numbering from 256 keeps the row in
  // a message unambiguous.
  check_colour_rows(&x, SIGNED_ROWS, UNSIGNED_ROWS);
}
