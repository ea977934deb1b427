#pragma once
// One voice's output frame: block fetch when due, Gaussian interpolation (or noise), envelope
// and pitch. Inline: it runs for every active voice on every output frame.
#include "devices/spu/spu_envelope.h"
#include "devices/spu/spu_internal.h"

namespace spu_internal {

inline i32 gauss_interpolate(const Voice &voice) {
  const int i = (voice.pitch_counter >> 4) & 0xFF;
  const i16 *s = voice.samples + voice.index;  // s[0..3] are the samples at index - 3 .. index
  const i16 *g = kGaussRows[i].w;
  const i32 sum = g[0] * s[0] + g[1] * s[1] + g[2] * s[2] + g[3] * s[3];
  return sum >> 15;
}

inline i32 voice_step(int v, Voice &voice, bool noise) {
  if (voice.index >= 28) fetch_block(v, voice);
  const i32 sample = noise ? static_cast<i16>(g_spu.noise) : gauss_interpolate(voice);
  const i32 out = clamp16((sample * voice.env_level) >> 15);
  adsr_step(v, voice);
  voice.pitch_counter += voice_reg(v, 0x4) & 0x3FFF;
  while (voice.pitch_counter > 4095) {
    voice.pitch_counter -= 4096;
    if (++voice.index > 27) break;
  }
  return out;
}

}  // namespace spu_internal
