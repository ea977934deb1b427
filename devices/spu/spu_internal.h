#pragma once
// The SPU's file-level state, shared by the files of devices/spu/ and the SPU's tests.
#include <array>

#include "devices/spu.h"

namespace spu_internal {

constexpr int VOICES = 24;
constexpr u32 RAM_MASK = SPU_RAM_BYTES - 1;
constexpr int SHADOW_FRAMES = 2048;

// Register offsets from 0x1F801C00 (bytes).
constexpr u32 R_MAIN_VOL_L = 0x180, R_MAIN_VOL_R = 0x182;
constexpr u32 R_REV_OUT_L = 0x184, R_REV_OUT_R = 0x186;
constexpr u32 R_KON = 0x188, R_KOFF = 0x18C, R_PMON = 0x190, R_NON = 0x194, R_EON = 0x198;
constexpr u32 R_ENDX = 0x19C, R_REV_BASE = 0x1A2, R_IRQ_ADDR = 0x1A4, R_XFER_ADDR = 0x1A6;
constexpr u32 R_XFER_DATA = 0x1A8, R_SPUCNT = 0x1AA, R_SPUSTAT = 0x1AE;
constexpr u32 R_CD_VOL_L = 0x1B0, R_CD_VOL_R = 0x1B2, R_CUR_MAIN_L = 0x1B8, R_CUR_MAIN_R = 0x1BA;

// SPUCNT bits.
constexpr u16 CNT_ENABLE = 0x8000, CNT_REVERB_WRITES = 0x80, CNT_IRQ_ENABLE = 0x40,
              CNT_CD_REVERB = 0x04, CNT_CD_AUDIO = 0x01;

enum EnvPhase : u8 { ENV_ATTACK = 0, ENV_DECAY = 1, ENV_SUSTAIN = 2, ENV_RELEASE = 3 };

struct Sweep {
  i16 level;
  i32 counter;
};

// samples[3..30] are the current block's 28 samples and samples[0..2] the previous block's last
// three, so the interpolation reads index - 3 .. index without a branch at the block boundary.
constexpr int BLOCK_AT = 3;

struct Voice {
  i32 active;
  u32 cur_addr;
  u32 repeat_addr;
  i16 samples[32];
  i32 index;
  u32 pitch_counter;
  i16 hist[2];  // [0] latest decoded sample, [1] the one before
  u8 flags;
  i16 env_level;
  i32 env_counter;
  u8 env_phase;
  Sweep vol[2];
};

struct Spu {
  u16 regs[256];
  Voice voices[VOICES];
  u32 xfer_addr;
  u32 key_on_count;
  u32 endx;
  u32 kon_latch, koff_latch;
  u8 irq_flag;
  u16 noise;
  i32 noise_timer;
  u32 reverb_cur;
  u8 reverb_phase;
  i32 rev_in_held[2];
  i32 rev_out[2];
  u32 capture_pos;
  Sweep main_vol[2];
  // The clock cycle up to which output has been produced; 0 until the first render.
  u64 output_cycle;
  // Statistics (not saved).
  u64 rendered_frames, nonsilent_frames;
  u32 last_peak, peak;
};
extern Spu g_spu;
extern u8 g_spu_ram[SPU_RAM_BYTES];

inline u16 reg(u32 offset) { return g_spu.regs[(offset >> 1) & 0xFF]; }
inline u16 voice_reg(int v, u32 offset) { return g_spu.regs[(v * 16 + offset) >> 1]; }
inline u16 spucnt() { return reg(R_SPUCNT); }

inline i32 clamp16(i32 v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); }
inline i64 clamp16(i64 v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v); }

inline i16 ram_read16(u32 addr) {
  addr &= RAM_MASK & ~1u;
  return static_cast<i16>(g_spu_ram[addr] | (g_spu_ram[addr + 1] << 8));
}
inline void ram_write16(u32 addr, i32 value) {
  addr &= RAM_MASK & ~1u;
  g_spu_ram[addr] = static_cast<u8>(value);
  g_spu_ram[addr + 1] = static_cast<u8>(value >> 8);
}

// spu_regs.cpp: tests an access of length bytes at a sound RAM address against the interrupt
// address and raises the SPU interrupt on a hit (only while SPUCNT enables it).
void irq_test_enabled(u32 addr, u32 length);
inline void irq_test(u32 addr, u32 length) {
  if (g_spu.regs[R_SPUCNT >> 1] & CNT_IRQ_ENABLE) irq_test_enabled(addr, length);
}
// The volume a register contributes: the sweep level in sweep mode, else the value doubled.
inline i16 volume_in_use(u16 reg_value, const Sweep &s) {
  return (reg_value & 0x8000) ? s.level : static_cast<i16>(static_cast<u16>(reg_value << 1));
}
// A write to a volume register: a fixed value sets the level now, a sweep restarts its counter.
void volume_register_written(Sweep &s, u16 value);

// The envelope step, the sweeps and the ADSR phases are inline in spu_envelope.h; the voice
// step and the interpolation in spu_voice.h.

// spu_adpcm.cpp: decodes one 16-byte block at addr into 28 samples, carrying the history.
void adpcm_decode_block(const u8 *block, i16 hist[2], i16 out[28]);
extern const i32 kAdpcmF0[5], kAdpcmF1[5];

// spu_voice.cpp
void key_on(u32 mask);
void key_off(u32 mask);
// Decodes the voice's next block, following a loop end first.
void fetch_block(int v, Voice &voice);
inline i16 voice_sample_at(const Voice &voice, int j) {
  return voice.samples[BLOCK_AT + j];
}
void noise_step();
extern const i16 kGaussTable[512];
struct GaussRow {
  i16 w[4];  // weights of the samples at index - 3, - 2, - 1 and index
};
extern const std::array<GaussRow, 256> kGaussRows;

// spu_reverb.cpp: one reverb step at 22,050 Hz; writes its outputs.
void reverb_step(i32 in_l, i32 in_r, i32 out[2]);

// spu_shadow.cpp: the tap the mixer fills for the shadow mix.
struct ShadowVoiceTap {
  i16 prev, cur, next, next2;
  float phase;
  i16 env_level, vol_l, vol_r;
  u8 active;
};
struct ShadowFrameTap {
  ShadowVoiceTap voice[VOICES];
  i16 main_l, main_r;
  i32 enabled;
};
ShadowFrameTap *spu_shadow_tap_buffer();
int spu_shadow_tap_count();
void spu_shadow_tap_set_count(int n);

struct ShadowVerifier {
  float follow[4];
  float canon_hist[1024][2];
  float shadow_hist[1024][2];
  u32 hist_index;
  u32 decimation;
  i32 strikes;
  float gain;
  u8 calibrated;
  float ratio_samples[3];
  u32 ratio_count;
  u8 active;
  u32 required_good;
  i32 good_windows;
  u64 fallbacks;
  char pending[160];
  float last_corr;
  float last_ratio;
  u8 last_bad;
};
void shadow_verifier_init(ShadowVerifier *v);
int shadow_verifier_judge(ShadowVerifier *v, float cl, float cr, float sl, float sr);

// spu_regs.cpp: CD ring state and the reset helpers used by spu_init.
void cd_ring_take(i32 frame[2], bool *had);
// The mixer found the ring empty while CD audio was on (counted once frames were ever pushed).
void cd_ring_note_underflow();
void event_ring_clear();

}  // namespace spu_internal
