// SPU ADPCM: 16-byte blocks of a header (shift and filter), a flag byte and 28 four-bit samples.
#include "devices/spu/spu_internal.h"

namespace spu_internal {

// Prediction filter pairs in units of 1/64; filters above 4 predict nothing.
const i32 kAdpcmF0[5] = {0, 60, 115, 98, 122};
const i32 kAdpcmF1[5] = {0, 0, -52, -55, -60};

void adpcm_decode_block(const u8 *block, i16 hist[2], i16 out[28]) {
  const u8 header = block[0];
  int shift = header & 0x0F;
  if (shift > 12) shift = 12;  // shifts 13-15 behave as 12 on the console
  const int filter = header >> 4;
  const i32 f0 = filter <= 4 ? kAdpcmF0[filter] : 0;
  const i32 f1 = filter <= 4 ? kAdpcmF1[filter] : 0;
  i32 s1 = hist[0], s2 = hist[1];
  for (int i = 0; i < 28; ++i) {
    const u32 byte = block[2 + i / 2];
    const u32 nibble = (i & 1) ? (byte >> 4) : (byte & 0x0F);
    // The nibble in the top bits, shifted back arithmetically: (n << 12) >> shift, sign kept.
    const i32 raw = static_cast<i32>(nibble << 28) >> (16 + shift);
    const i32 sample = clamp16(raw + ((f0 * s1 + f1 * s2 + 32) >> 6));
    out[i] = static_cast<i16>(sample);
    s2 = s1;
    s1 = sample;
  }
  hist[0] = static_cast<i16>(s1);
  hist[1] = static_cast<i16>(s2);
}

}  // namespace spu_internal
