// The SPU as the bus sees it: the register file, sound RAM and its transfer paths (FIFO and
// DMA channel 4), the SPU interrupt, the CD audio input ring, the event ring and reset.
#include <algorithm>
#include <cstring>

#include "core/clock.h"
#include "core/interrupts.h"
#include "debug/frame_counter.h"
#include "devices/audio_trace.h"
#include "devices/spu/spu_internal.h"

namespace spu_internal {

// spu_init clears this with memset, so its members must stay plain data.
Spu g_spu;
u8 g_spu_ram[SPU_RAM_BYTES];

namespace {

constexpr u32 kRegBase = 0x1F801C00u;
constexpr u32 kVolumeWindow = 0x200u;  // 0x1F801E00: the voice volumes in use

// Positions and fill count stereo frames; frame k lies at samples 2k and 2k + 1. The two positions
// are equal both when the ring is empty and when it is full, and only fill tells these apart.
struct CdRing {
  i16 frames[SPU_CD_RING_FRAMES * 2];
  u32 write_pos, read_pos, fill;
  u64 pushed, overflow, underflow;
};
CdRing s_cd;

// The size is a power of two, which lets positions wrap with a mask.
SpuEvent s_events[SPU_EVENT_RING];
u32 s_event_pos;
// Counts all events since the last clear, including overwritten ones. s_event_pos equals it modulo
// the ring size, and spu_event_get relies on that.
u64 s_event_count;

// Offset 0x12 is voice 1, right side: 0x12 >> 4 = 1, and bit 1 selects vol[1].
Sweep &voice_sweep(u32 off) { return g_spu.voices[off >> 4].vol[(off >> 1) & 1]; }

void write_fifo(u16 value) {
  // The test uses the address being written, so it must come before the advance below, which wraps
  // from 0x7FFFE to 0.
  irq_test(g_spu.xfer_addr, 2);
  if (g_spu.xfer_addr <= 0x7FFFEu) {
    g_spu_ram[g_spu.xfer_addr] = static_cast<u8>(value);
    g_spu_ram[g_spu.xfer_addr + 1] = static_cast<u8>(value >> 8);
  }
  g_spu.xfer_addr = (g_spu.xfer_addr + 2) & RAM_MASK;
}

}  // namespace

void irq_test_enabled(u32 addr, u32 length) {
  // Both ends are in units of 8 bytes, like the interrupt address register. An access of 16 bytes
  // at 0x1000 covers units 0x200 and 0x201, and a register value of either one hits.
  const u32 first = (addr >> 3) & 0xFFFFu;
  const u32 last = ((addr & RAM_MASK) + length - 1) >> 3;
  if (last < first) return;
  const u32 target = reg(R_IRQ_ADDR);
  if (target < first || target > last) return;
  // The flag is a latch: further hits raise nothing until SPUCNT is written with its interrupt bit
  // clear.
  if (g_spu.irq_flag) return;
  g_spu.irq_flag = 1;
  psx_irq_raise(PSX_IRQ_SPU, target << 3);
  // Voice 0xFF is out of range, so the event carries no voice registers.
  spu_event_record(SPU_EV_IRQ, 0xFF, target << 3);
}

void volume_register_written(Sweep &s, u16 value) {
  if (value & 0x8000) {
    // The level is kept, so a sweep starts from the volume last in use.
    s.counter = 0;
  } else {
    // The shift drops bit 15 and makes bit 14 the sign: 0x3FFF gives 0x7FFE, and 0x4000 gives
    // -0x8000.
    s.level = static_cast<i16>(static_cast<u16>(value << 1));
    s.counter = 0;
  }
}

void cd_ring_take(i32 frame[2], bool *had) {
  if (s_cd.fill == 0) {
    frame[0] = frame[1] = 0;
    *had = false;
    return;
  }
  frame[0] = s_cd.frames[s_cd.read_pos * 2];
  frame[1] = s_cd.frames[s_cd.read_pos * 2 + 1];
  s_cd.read_pos = (s_cd.read_pos + 1) % SPU_CD_RING_FRAMES;
  --s_cd.fill;
  *had = true;
}

void cd_ring_note_underflow() {
  if (s_cd.pushed) ++s_cd.underflow;
}

void event_ring_clear() {
  // The entries themselves stay in memory; a count of 0 is enough to hide them from spu_event_get.
  s_event_pos = 0;
  s_event_count = 0;
}

}  // namespace spu_internal

using namespace spu_internal;

void spu_init() {
  std::memset(g_spu_ram, 0, sizeof g_spu_ram);
  // All voices become inactive with zero volumes. The event and CD rings live outside g_spu, so
  // they are reset separately.
  std::memset(&g_spu, 0, sizeof g_spu);
  event_ring_clear();
  spu_cd_audio_reset();
  spu_shadow_tap_set_count(0);
  spu_shadow_reset();
}

u16 spu_get_control() { return spucnt(); }

u16 spu_read(u32 addr) {
  // An address below the base wraps to a huge offset and reads as 0 through the window check.
  const u32 off = addr - kRegBase;
  if (off >= kVolumeWindow) {
    // Four bytes per voice, left then right: window offset 6 is voice 1, right side.
    const u32 w = off - kVolumeWindow;
    if (w >= VOICES * 4) return 0;
    const int v = static_cast<int>(w >> 2);
    const int side = (w >> 1) & 1;
    return static_cast<u16>(volume_in_use(voice_reg(v, side * 2u), g_spu.voices[v].vol[side]));
  }
  const u32 o = off & ~1u;
  if (o < 0x180) {
    const int v = static_cast<int>(o >> 4);
    const u32 r = o & 0xF;
    // In sweep mode the register reads back the moving level instead of the value written, and
    // offset 0xC reads the live envelope.
    if (r <= 2 && (voice_reg(v, r) & 0x8000)) return static_cast<u16>(g_spu.voices[v].vol[r >> 1].level);
    if (r == 0xC) return static_cast<u16>(g_spu.voices[v].env_level);
    return reg(o);
  }
  switch (o) {
    case R_MAIN_VOL_L:
    case R_MAIN_VOL_R:
      if (reg(o) & 0x8000) return static_cast<u16>(g_spu.main_vol[(o >> 1) & 1].level);
      return reg(o);
    // The end flags come from g_spu.endx; a value written to this register is stored in regs but
    // does not show here.
    case R_ENDX: return static_cast<u16>(g_spu.endx);
    case R_ENDX + 2: return static_cast<u16>((g_spu.endx >> 16) & 0xFF);
    case R_SPUSTAT: {
      const u16 cnt = spucnt();
      // The low six bits mirror SPUCNT, and bit 7 repeats its bit 5. Bit 11 tells which half of
      // the capture buffers is being filled: it is set from position 0x200 on.
      u16 v = cnt & 0x3F;
      if (g_spu.irq_flag) v |= 0x40;
      if (cnt & 0x20) v |= 0x80;
      if (g_spu.capture_pos & 0x200) v |= 0x800;
      return v;
    }
    case R_CUR_MAIN_L:
    case R_CUR_MAIN_R: {
      const u32 side = (o >> 1) & 1;
      return static_cast<u16>(volume_in_use(reg(R_MAIN_VOL_L + 2 * side), g_spu.main_vol[side]));
    }
    default: return reg(o);
  }
}

void spu_write(u32 addr, u16 value) {
  const u32 off = addr - kRegBase;
  if (off >= kVolumeWindow) return;
  const u32 o = off & ~1u;
  audio_trace_event(1, addr, value);
  // Stored before the handlers run, because the interrupt tests below read the target address and
  // the enable bit back from regs.
  g_spu.regs[o >> 1] = value;
  if (o < 0x180) {
    const u32 r = o & 0xF;
    if (r <= 2) volume_register_written(voice_sweep(o), value);
    else if (r == 0xE) g_spu.voices[o >> 4].repeat_addr = (static_cast<u32>(value) << 3) & 0x7FFF0u;
    return;
  }
  switch (o) {
    case R_MAIN_VOL_L:
    case R_MAIN_VOL_R: volume_register_written(g_spu.main_vol[(o >> 1) & 1], value); break;
    case R_KON:
      // The latch remembers both halves for diagnostics, but key_on gets only the bits of this
      // write. Passing the whole latch would start the other half's voices again.
      g_spu.kon_latch = (g_spu.kon_latch & 0xFFFF0000u) | value;
      key_on(value);
      break;
    case R_KON + 2:
      g_spu.kon_latch = (g_spu.kon_latch & 0xFFFFu) | (static_cast<u32>(value) << 16);
      key_on(static_cast<u32>(value) << 16);
      break;
    case R_KOFF:
      g_spu.koff_latch = (g_spu.koff_latch & 0xFFFF0000u) | value;
      key_off(value);
      break;
    case R_KOFF + 2:
      g_spu.koff_latch = (g_spu.koff_latch & 0xFFFFu) | (static_cast<u32>(value) << 16);
      key_off(static_cast<u32>(value) << 16);
      break;
    case R_REV_BASE: g_spu.reverb_cur = static_cast<u32>(value) << 3; break;
    // Moving the target onto the current transfer address counts as a hit at once, without waiting
    // for a transfer.
    case R_IRQ_ADDR: irq_test(g_spu.xfer_addr, 2); break;
    case R_XFER_ADDR:
      g_spu.xfer_addr = (static_cast<u32>(value) << 3) & RAM_MASK;
      irq_test(g_spu.xfer_addr, 2);
      break;
    case R_XFER_DATA: write_fifo(value); break;
    case R_SPUCNT:
      // Clearing the enable bit is what acknowledges the interrupt and allows the next one.
      // Setting it tests the current transfer address immediately.
      if (!(value & CNT_IRQ_ENABLE)) g_spu.irq_flag = 0;
      else irq_test(g_spu.xfer_addr, 2);
      break;
    default: break;
  }
}

void spu_dma_write(u32 word) {
  irq_test(g_spu.xfer_addr, 4);
  // FIFO writes advance by 2, so the address can be 0x7FFFE here. Such a word would run past the
  // array and is dropped, and the address moves on to 2.
  if (g_spu.xfer_addr <= 0x7FFFCu) std::memcpy(g_spu_ram + g_spu.xfer_addr, &word, 4);
  g_spu.xfer_addr = (g_spu.xfer_addr + 4) & RAM_MASK;
}

u32 spu_dma_read() {
  irq_test(g_spu.xfer_addr, 4);
  // Stays 0 when the word would cross the end of sound RAM; the address advances all the same.
  u32 word = 0;
  if (g_spu.xfer_addr <= 0x7FFFCu) std::memcpy(&word, g_spu_ram + g_spu.xfer_addr, 4);
  g_spu.xfer_addr = (g_spu.xfer_addr + 4) & RAM_MASK;
  return word;
}

int spu_dma_ready() { return 1; }

void spu_cd_audio_push(const i16 *stereo, int frames) {
  if (!stereo || frames <= 0) return;
  u32 n = static_cast<u32>(frames);
  const i16 *src = stereo;
  // A push larger than the ring keeps only its newest frames, and the skipped ones count as
  // overflow.
  if (n > SPU_CD_RING_FRAMES) {
    const u32 skip = n - SPU_CD_RING_FRAMES;
    s_cd.overflow += skip;
    src += 2 * skip;
    n = SPU_CD_RING_FRAMES;
  }
  // Makes room by dropping the oldest unread frames: with 352000 queued, a push of 1000 drops 200
  // and leaves the ring exactly full.
  if (s_cd.fill + n > SPU_CD_RING_FRAMES) {
    const u32 drop = s_cd.fill + n - SPU_CD_RING_FRAMES;
    s_cd.read_pos = (s_cd.read_pos + drop) % SPU_CD_RING_FRAMES;
    s_cd.fill -= drop;
    s_cd.overflow += drop;
  }
  u32 left = n;
  const i16 *p = src;
  // Copies up to the end of the array, then the rest from its start; n is at most the ring size,
  // so two runs are enough.
  while (left) {
    const u32 run = std::min(left, SPU_CD_RING_FRAMES - s_cd.write_pos);
    std::memcpy(&s_cd.frames[s_cd.write_pos * 2], p, run * 4);
    s_cd.write_pos = (s_cd.write_pos + run) % SPU_CD_RING_FRAMES;
    p += run * 2;
    left -= run;
  }
  s_cd.fill += n;
  // Counts the frames offered, including those dropped above.
  s_cd.pushed += static_cast<u64>(frames);
  audio_trace_pcm(1, stereo, frames);
  audio_trace_event(7, static_cast<u32>(psx_get_cycle_count()), s_cd.fill);
}

void spu_cd_audio_reset() {
  // The old samples stay in the array, but with fill at 0 they cannot be taken.
  s_cd.write_pos = s_cd.read_pos = s_cd.fill = 0;
  s_cd.pushed = s_cd.overflow = s_cd.underflow = 0;
}

u8 *spu_get_ram() { return g_spu_ram; }
u8 *spu_get_ram_ptr() { return g_spu_ram; }
u32 spu_get_ram_bytes() { return SPU_RAM_BYTES; }

u32 spu_ram_peek(u32 addr, u8 *dst, u32 length) {
  // Peeking neither wraps nor tests the interrupt address: 16 bytes asked for at 0x7FFFF return 1.
  if (!dst || addr > RAM_MASK) return 0;
  const u32 n = std::min(length, SPU_RAM_BYTES - addr);
  std::memcpy(dst, g_spu_ram + addr, n);
  return n;
}

static u32 active_mask() {
  u32 m = 0;
  for (int v = 0; v < VOICES; ++v)
    if (g_spu.voices[v].active) m |= 1u << v;
  return m;
}

void spu_get_global_state(SpuGlobalState *out) {
  if (!out) return;
  *out = SpuGlobalState{};
  out->spucnt = spucnt();
  out->main_vol_l = reg(R_MAIN_VOL_L);
  out->main_vol_r = reg(R_MAIN_VOL_R);
  // The latches show the last values written to the key registers, not which voices sound;
  // active_mask tells that.
  out->kon = g_spu.kon_latch & 0xFFFFFF;
  out->koff = g_spu.koff_latch & 0xFFFFFF;
  out->pmon = reg(R_PMON) | (static_cast<u32>(reg(R_PMON + 2)) << 16);
  out->non = reg(R_NON) | (static_cast<u32>(reg(R_NON + 2)) << 16);
  out->eon = reg(R_EON) | (static_cast<u32>(reg(R_EON + 2)) << 16);
  out->endx = g_spu.endx & 0xFFFFFF;
  out->active_mask = active_mask();
  out->irq_flag = g_spu.irq_flag;
  out->reverb_writes = (spucnt() & CNT_REVERB_WRITES) ? 1 : 0;
  out->irq_addr = static_cast<u32>(reg(R_IRQ_ADDR)) << 3;
  out->reverb_start = static_cast<u32>(reg(R_REV_BASE)) << 3;
  out->reverb_current = g_spu.reverb_cur;
  out->capture_pos = g_spu.capture_pos;
  out->noise = g_spu.noise;
  for (int v = 0; v < VOICES; ++v) {
    if (voice_reg(v, 0) & 0x8000) out->sweep_left_mask |= 1u << v;
    if (voice_reg(v, 2) & 0x8000) out->sweep_right_mask |= 1u << v;
  }
  // Bit 0 stands for a left sweep, bit 1 for a right one.
  out->main_sweeps = ((reg(R_MAIN_VOL_L) >> 15) & 1) | (((reg(R_MAIN_VOL_R) >> 15) & 1) << 1);
}

void spu_get_voice_state(int voice, SpuVoiceState *out) {
  if (!out) return;
  *out = SpuVoiceState{};
  // A voice number out of range leaves the caller a zeroed record.
  if (voice < 0 || voice >= VOICES) return;
  const Voice &vs = g_spu.voices[voice];
  out->active = vs.active;
  // Offsets 0 to 0xA only; the envelope at 0xC and the repeat address at 0xE have fields of their
  // own.
  for (int i = 0; i < 6; ++i) out->regs[i] = voice_reg(voice, 2u * i);
  out->repeat_reg = voice_reg(voice, 0xE);
  out->cur_addr = vs.cur_addr;
  out->repeat_addr = vs.repeat_addr;
  out->flags = vs.flags;
  out->sample_index = static_cast<u8>(vs.index);
  out->pitch_counter_lo = static_cast<u16>(vs.pitch_counter);
  out->env_level = vs.env_level;
  out->env_phase = vs.env_phase;
  out->vol_l = volume_in_use(voice_reg(voice, 0), vs.vol[0]);
  out->vol_r = volume_in_use(voice_reg(voice, 2), vs.vol[1]);
}

void spu_debug_info(SpuDebugInfo *out) {
  if (!out) return;
  *out = SpuDebugInfo{};
  out->spucnt = spucnt();
  out->active_mask = active_mask();
  for (int side = 0; side < 2; ++side) {
    const u16 r = reg(R_MAIN_VOL_L + 2 * side);
    // Reported at half the scale of volume_in_use, with the sign kept: a fixed register of 0x3FFF
    // gives 0x3FFF, and 0x4000 gives -0x4000.
    const i16 v = (r & 0x8000) ? static_cast<i16>(g_spu.main_vol[side].level >> 1)
                               : static_cast<i16>(static_cast<u16>(r << 1)) >> 1;
    (side ? out->main_vol_r : out->main_vol_l) = v;
  }
  out->cd_vol_l = static_cast<i16>(reg(R_CD_VOL_L));
  out->cd_vol_r = static_cast<i16>(reg(R_CD_VOL_R));
  out->key_on_count = g_spu.key_on_count;
  out->rendered_frames = g_spu.rendered_frames;
  out->nonsilent_frames = g_spu.nonsilent_frames;
  out->last_peak = g_spu.last_peak;
  out->peak = g_spu.peak;
  out->cd_fill = s_cd.fill;
  out->cd_pushed = s_cd.pushed;
  out->cd_overflow = s_cd.overflow;
  out->cd_underflow = s_cd.underflow;
}

u64 spu_event_total() { return s_event_count; }

u32 spu_event_get(SpuEvent *out, u32 n) {
  if (!out || n == 0) return 0;
  const u64 retained = std::min<u64>(s_event_count, SPU_EVENT_RING);
  const u32 count = static_cast<u32>(std::min<u64>(n, retained));
  // The newest count events are returned, oldest first: after 10 events a request for 3 yields
  // numbers 7, 8 and 9. Overwritten events are out of reach because count is limited to the ring
  // size.
  const u64 first = s_event_count - count;
  for (u32 i = 0; i < count; ++i) out[i] = s_events[(first + i) & (SPU_EVENT_RING - 1)];
  return count;
}

void spu_event_reset() { event_ring_clear(); }

void spu_event_record(u8 type, u8 voice, u32 value) {
  SpuEvent &e = s_events[s_event_pos & (SPU_EVENT_RING - 1)];
  e = SpuEvent{};
  // The number is taken before the count goes up, so the first event after a clear is 0.
  e.seq = s_event_count;
  e.frame = static_cast<u32>(s_frame_count);
  e.type = type;
  e.voice = voice;
  e.value = value;
  // Copies the registers as they stand now, since later writes would change them before the event
  // is read.
  if (voice < VOICES) {
    e.pitch = voice_reg(voice, 0x4);
    e.adsr1 = voice_reg(voice, 0x8);
    e.adsr2 = voice_reg(voice, 0xA);
    e.vol_l = voice_reg(voice, 0x0);
    e.vol_r = voice_reg(voice, 0x2);
  }
  s_event_pos = (s_event_pos + 1) & (SPU_EVENT_RING - 1);
  ++s_event_count;
}
