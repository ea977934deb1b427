#pragma once
// Sound processing unit: 24 ADPCM voices playing from 512 KiB of sound RAM, the mixer with CD
// audio input, capture buffers and reverb, the SPU interrupt and the two snapshot sections.
// Sources in devices/spu/.
#include "core/cpu_context.h"

void spu_init();
// Registers at 0x1F801C00-0x1F801DFF and the current-volume window at 0x1F801E00-0x1F801E5F,
// addressed by physical address; the bus hands every access over as 16-bit halves.
u16 spu_read(u32 addr);
void spu_write(u32 addr, u16 value);
// SPUCNT, read by the interrupt module's sample events.
u16 spu_get_control();

// DMA channel 4: one word into or out of sound RAM at the transfer address.
void spu_dma_write(u32 word);
u32 spu_dma_read();
int spu_dma_ready();

// Renders that many 44,100 Hz stereo frames of SPU output into an interleaved buffer and advances
// the SPU by as many samples.
void spu_render(i16 *stereo, int frames);

// CD audio input ring (8 seconds at 44,100 Hz), filled by the CD-ROM's XA and CD-DA paths.
constexpr u32 SPU_CD_RING_FRAMES = 352800;
void spu_cd_audio_push(const i16 *stereo, int frames);
void spu_cd_audio_reset();

// Sound RAM.
constexpr u32 SPU_RAM_BYTES = 0x80000;
u8 *spu_get_ram();
u8 *spu_get_ram_ptr();
u32 spu_get_ram_bytes();
u32 spu_ram_peek(u32 addr, u8 *dst, u32 length);

// The clock cycle up to which the output has been produced: the audio pump renders from here up
// to the clock. It travels with the snapshot, so that a load resumes the output exactly where the
// saved run stood; 0 before the first render and after a load of a section that lacks it.
u64 spu_output_cycle();
void spu_set_output_cycle(u64 cycle);

// Snapshot section 9 (registers, voices, mixer state, output position) and section 10 (sound RAM).
// Older writers stored the section without the output position.
constexpr u32 SPU_SNAPSHOT_BYTES = 3128;
constexpr u32 SPU_SNAPSHOT_BYTES_WITHOUT_POSITION = 3120;
u32 spu_snapshot_bytes();
void spu_snapshot_write(u8 *buffer);
int spu_snapshot_read(const u8 *buffer, u32 length);
// CRC-32 of the register file, the voice records and the remaining state.
void spu_snapshot_part_digests(u32 out[3]);
constexpr u32 SPU_RAM_SNAPSHOT_BYTES = SPU_RAM_BYTES;
void spu_ram_snapshot_write(u8 *buffer);
int spu_ram_snapshot_read(const u8 *buffer, u32 length);

// Read-only state for diagnostics.
struct SpuGlobalState {
  u16 spucnt, main_vol_l, main_vol_r;
  u32 kon, koff, pmon, non, eon, endx, active_mask;
  u16 irq_flag, reverb_writes;
  u32 irq_addr, reverb_start, reverb_current, capture_pos;
  u16 noise;
  i16 zero;
  u32 sweep_left_mask, sweep_right_mask, main_sweeps;
};
struct SpuVoiceState {
  i32 active;
  u16 regs[6];
  u16 repeat_reg;
  u32 cur_addr, repeat_addr;
  u8 flags, sample_index;
  u16 pitch_counter_lo;
  i16 env_level;
  u8 env_phase;
  i16 vol_l, vol_r;
};
struct SpuDebugInfo {
  u32 spucnt, active_mask;
  i16 main_vol_l, main_vol_r, cd_vol_l, cd_vol_r;
  u32 key_on_count;
  u64 rendered_frames, nonsilent_frames;
  u32 last_peak, peak, cd_fill;
  u64 cd_pushed, cd_overflow, cd_underflow;
};
void spu_get_global_state(SpuGlobalState *out);
void spu_get_voice_state(int voice, SpuVoiceState *out);
void spu_debug_info(SpuDebugInfo *out);

// Event ring for diagnostics.
enum SpuEventType : u8 {
  SPU_EV_KEY_ON = 1,
  SPU_EV_KEY_OFF = 2,
  SPU_EV_LOOP_END = 3,
  SPU_EV_LOOP = 4,
  SPU_EV_IRQ = 5,
};
struct SpuEvent {
  u64 seq;
  u32 frame;
  u8 type, voice;
  u16 pitch;
  u32 value;
  u16 adsr1, adsr2, vol_l, vol_r;
};
constexpr u32 SPU_EVENT_RING = 1u << 20;
u64 spu_event_total();
u32 spu_event_get(SpuEvent *out, u32 n);
void spu_event_reset();
void spu_event_record(u8 type, u8 voice, u32 value);

// Floating-point shadow mix ("high-quality sound"): used in place of the integer mix only while
// a verifier keeps confirming that the two sound alike.
struct SpuShadowInfo {
  i32 enabled, active;
  u64 fallbacks;
  float last_corr, last_ratio, gain;
  char last_message[160];
};
void spu_shadow_set_enabled(int on);
int spu_shadow_enabled();
void spu_shadow_reset();
void spu_shadow_process(i16 *stereo, int frames);
void spu_shadow_get_info(SpuShadowInfo *out);
