// One SPU voice's signal path per output frame: key on/off, block fetch with loop flags, pitch,
// Gaussian interpolation and the noise generator.
#include <cstring>

#include "devices/spu/spu_internal.h"

namespace spu_internal {

// ADPCM block flag bits.
constexpr u8 FLAG_LOOP_END = 0x01, FLAG_REPEAT = 0x02, FLAG_LOOP_START = 0x04;

void key_on(u32 mask) {
  for (int v = 0; v < VOICES; ++v) {
    if (!(mask & (1u << v))) continue;
    Voice &voice = g_spu.voices[v];
    const Sweep vol_l = voice.vol[0], vol_r = voice.vol[1];
    // Clears the decoder history, old samples, flags and envelope, so nothing of the previous note
    // leaks into this one.
    std::memset(&voice, 0, sizeof voice);
    // The volume sweeps belong to the volume registers, not to the note.
    voice.vol[0] = vol_l;
    voice.vol[1] = vol_r;
    voice.active = 1;
    // Counts as past the block's end, so the next voice_step fetches the first block before it
    // interpolates.
    voice.index = 28;
    voice.env_phase = ENV_ATTACK;
    // The register counts 8-byte units and blocks are 16 bytes, so odd values round down: 0x1001
    // gives 0x8008, then 0x8000.
    voice.cur_addr = (static_cast<u32>(voice_reg(v, 0x6)) << 3) & 0x7FFF0u;
    voice.repeat_addr = (static_cast<u32>(voice_reg(v, 0xE)) << 3) & 0x7FFF0u;
    g_spu.endx &= ~(1u << v);
    ++g_spu.key_on_count;
    spu_event_record(SPU_EV_KEY_ON, static_cast<u8>(v), voice.cur_addr);
  }
}

void key_off(u32 mask) {
  for (int v = 0; v < VOICES; ++v) {
    if (!(mask & (1u << v))) continue;
    Voice &voice = g_spu.voices[v];
    if (!voice.active) continue;
    voice.env_phase = ENV_RELEASE;
    // The level is kept, so the release falls from wherever the envelope stands.
    voice.env_counter = 0;
    spu_event_record(SPU_EV_KEY_OFF, static_cast<u8>(v), voice.cur_addr);
  }
}

void fetch_block(int v, Voice &voice) {
  // These are the flags of the block just played, so the jump waits until its samples are used up.
  if (voice.flags & FLAG_LOOP_END) {
    voice.cur_addr = voice.repeat_addr & RAM_MASK;
    if (voice.flags & FLAG_REPEAT) {
      spu_event_record(SPU_EV_LOOP, static_cast<u8>(v), voice.repeat_addr);
    } else {
      spu_event_record(SPU_EV_LOOP_END, static_cast<u8>(v), voice.cur_addr);
      voice.env_phase = ENV_RELEASE;
      // Silences the voice at once, though it goes on from the repeat address.
      voice.env_level = 0;
      voice.env_counter = 0;
    }
  }
  u32 addr = voice.cur_addr;
  // A block starting later would run past the end of sound RAM.
  if (addr > 0x7FFF0u) addr = 0;
  irq_test(addr, 16);
  const u8 *block = g_spu_ram + addr;
  // Must precede the decode, which overwrites them: interpolation at index 0 still needs the three
  // samples before it.
  voice.samples[0] = voice.samples[BLOCK_AT + 25];
  voice.samples[1] = voice.samples[BLOCK_AT + 26];
  voice.samples[2] = voice.samples[BLOCK_AT + 27];
  adpcm_decode_block(block, voice.hist, voice.samples + BLOCK_AT);
  voice.cur_addr = (addr + 16) & RAM_MASK;
  const u8 flags = block[1];
  if (flags & FLAG_LOOP_START) {
    voice.repeat_addr = addr;
    // Keeps the register in step, in 8-byte units. A later key-on reads it back.
    g_spu.regs[(v * 16 + 0xE) >> 1] = static_cast<u16>(addr >> 3);
  }
  if (flags & FLAG_LOOP_END) g_spu.endx |= 1u << v;
  voice.flags = flags;
  voice.index = 0;
}

void noise_step() {
  const u16 cnt = spucnt();
  g_spu.noise_timer -= ((cnt >> 8) & 3) | 4;
  if (g_spu.noise_timer >= 0) return;
  const u16 r = g_spu.noise;
  const u16 parity = ((r >> 15) ^ (r >> 12) ^ (r >> 11) ^ (r >> 10)) & 1;
  // Feeding in the inverted parity lets the generator leave zero: 0 becomes 1.
  g_spu.noise = static_cast<u16>((r << 1) | (1 - parity));
  const i32 period = 0x20000 >> ((cnt >> 10) & 0xF);
  g_spu.noise_timer += period;
  // The shortest period is 4 but a step can be 7, so one top-up may not do: 0 - 7 + 4 = -3, then
  // 1.
  if (g_spu.noise_timer < 0) g_spu.noise_timer += period;
}

}  // namespace spu_internal
