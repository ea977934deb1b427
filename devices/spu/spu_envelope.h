/*
 * Advances the voice envelopes and volume sweeps by one step per call. envelope_step does the
 * arithmetic: a counter gathers an increment derived from the rate, and the level moves when the
 * counter reaches 0x8000. sweep_env_step and adsr_step decode their registers into its arguments
 * and store the level back. The counters belong to the caller's Sweep or Voice and must survive
 * between calls.
 */
#pragma once
// The SPU's envelope rate rule, shared by the four ADSR phases and the volume sweeps. Inline:
// it runs for every voice on every output frame.
#include "devices/spu/spu_internal.h"

namespace spu_internal {


inline void envelope_step(int rate, bool decreasing, bool exponential, bool release, i32 &level, i32 &counter) {
  const int shift = rate >> 2;
  i32 step = decreasing ? (rate & 3) - 8 : 7 - (rate & 3);
  i32 increment = 0x8000;
  // Rising at rate 0 adds 7 << 11 = 0x3800 on each call; at rate 48 the increment is 0x4000, so 7
  // is added on every second call.
  if (rate < 44) step *= 1 << (11 - shift);
  else if (rate >= 48) increment = 0x8000 >> (shift - 11);
  // The shift rounds down, so even level 1 still loses 1 and the fall reaches 0.
  if (exponential && decreasing) step = (step * level) >> 15;
  if (exponential && !decreasing && level >= 0x6000) {
    if (rate < 40) {
      step >>= 2;
    } else if (rate <= 43) {
      step >>= 1;
      increment >>= 1;
    } else {
      increment >>= 2;
    }
  }
  // The slowest rates would never move at all; the hardware keeps them creeping, except the
  // rates that mean "hold" (127, and release shift 31).
  if (increment == 0 && (release ? rate <= 123 : rate != 127)) increment = 1;
  counter += increment;
  if (counter & 0x8000) {
    counter = 0;
    level += step;
    if (decreasing) {
      if (level < 0) level = 0;
    } else if (level > 0x7FFF) {
      level = 0x7FFF;
    }
  }
}

inline void sweep_env_step(Sweep &s, u16 reg_value) {
  if (!(reg_value & 0x8000)) return;
  const bool exponential = reg_value & 0x4000;
  const bool decreasing = reg_value & 0x2000;
  const bool negative = reg_value & 0x1000;
  const int rate = reg_value & 0x7F;
  i32 magnitude;
  // A level of the wrong sign counts as 0, and -0x8000 becomes 0x7FFF to stay within
  // envelope_step's range.
  if (!negative) magnitude = s.level < 0 ? 0 : s.level;
  else magnitude = s.level > 0 ? 0 : (s.level == -0x8000 ? 0x7FFF : -s.level);
  envelope_step(rate, decreasing, exponential, false, magnitude, s.counter);
  s.level = static_cast<i16>(negative ? -magnitude : magnitude);
}

inline void adsr_step(int v, Voice &voice) {
  const u16 adsr1 = voice_reg(v, 0x8);
  const u16 adsr2 = voice_reg(v, 0xA);
  i32 level = voice.env_level;
  if (voice.env_phase == ENV_ATTACK && level == 0x7FFF) voice.env_phase = ENV_DECAY;
  switch (voice.env_phase) {
    case ENV_ATTACK:
      envelope_step((adsr1 >> 8) & 0x7F, false, adsr1 & 0x8000, false, level, voice.env_counter);
      break;
    case ENV_DECAY: {
      const i32 before = level;
      envelope_step(((adsr1 >> 4) & 0xF) * 4, true, true, false, level, voice.env_counter);
      // Nibble 7 gives a threshold of 0x4000. Nibble 15 gives 0x8000, above the highest level, so
      // the first real drop ends the decay.
      if (level != before && level < ((adsr1 & 0xF) + 1) * 0x800) voice.env_phase = ENV_SUSTAIN;
      break;
    }
    case ENV_SUSTAIN:
      envelope_step((adsr2 >> 6) & 0x7F, adsr2 & 0x4000, adsr2 & 0x8000, false, level, voice.env_counter);
      break;
    default:
      envelope_step((adsr2 & 0x1F) * 4, true, adsr2 & 0x20, true, level, voice.env_counter);
      break;
  }
  voice.env_level = static_cast<i16>(level);
  // Only release ends a voice; a sustain that falls to 0 leaves it active.
  if (voice.env_phase == ENV_RELEASE && level == 0) voice.active = 0;
}

}  // namespace spu_internal
