// The SPU's two save-state sections: registers with voice and mixer state and the output position
// (3,128 bytes), and sound RAM as it is. Packed little-endian fields in a fixed order.
#include <cstdlib>
#include <cstring>

#include "core/crc32.h"
#include "devices/spu/spu_internal.h"

namespace {

using namespace spu_internal;

// One writer and one reader walk the same field list, so the two can never drift apart.
struct Out {
  u8 *p;
  void put(u64 v, int bytes) {
    for (int i = 0; i < bytes; ++i) *p++ = static_cast<u8>(v >> (8 * i));
  }
};
struct In {
  const u8 *p;
  u64 get(int bytes) {
    u64 v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<u64>(*p++) << (8 * i);
    return v;
  }
};

template <class T>
void field(Out &o, T &v, int bytes) { o.put(static_cast<u64>(v), bytes); }
template <class T>
void field(In &in, T &v, int bytes) { v = static_cast<T>(in.get(bytes)); }

template <class S>
void sweep(S &s, Sweep &w) {
  field(s, w.level, 2);
  field(s, w.counter, 4);
}

template <class S>
void voice(S &s, Voice &v) {
  field(s, v.active, 4);
  field(s, v.cur_addr, 4);
  field(s, v.repeat_addr, 4);
  // The block's 28 samples, then the previous block's last three.
  for (int i = 0; i < 28; ++i) field(s, v.samples[BLOCK_AT + i], 2);
  for (int i = 0; i < 3; ++i) field(s, v.samples[i], 2);
  field(s, v.index, 4);
  field(s, v.pitch_counter, 4);
  field(s, v.hist[0], 2);
  field(s, v.hist[1], 2);
  field(s, v.flags, 1);
  field(s, v.env_level, 2);
  field(s, v.env_counter, 4);
  field(s, v.env_phase, 1);
  sweep(s, v.vol[0]);
  sweep(s, v.vol[1]);
}

template <class S>
void walk(S &s, Spu &g) {
  for (u16 &r : g.regs) field(s, r, 2);
  for (Voice &v : g.voices) voice(s, v);
  field(s, g.xfer_addr, 4);
  field(s, g.key_on_count, 4);
  field(s, g.endx, 4);
  field(s, g.kon_latch, 4);
  field(s, g.koff_latch, 4);
  field(s, g.irq_flag, 1);
  field(s, g.noise, 2);
  field(s, g.noise_timer, 4);
  field(s, g.reverb_cur, 4);
  field(s, g.reverb_phase, 1);
  field(s, g.rev_in_held[0], 4);
  field(s, g.rev_in_held[1], 4);
  field(s, g.rev_out[0], 4);
  field(s, g.rev_out[1], 4);
  field(s, g.capture_pos, 4);
  sweep(s, g.main_vol[0]);
  sweep(s, g.main_vol[1]);
}

u8 *s_digest_buf;

}  // namespace

u32 spu_snapshot_bytes() { return SPU_SNAPSHOT_BYTES; }

u64 spu_output_cycle() { return g_spu.output_cycle; }
void spu_set_output_cycle(u64 cycle) { g_spu.output_cycle = cycle; }

void spu_snapshot_write(u8 *buffer) {
  Out o{buffer};
  walk(o, g_spu);
  field(o, g_spu.output_cycle, 8);
}

namespace {

bool within(i64 v, i64 lo, i64 hi) { return v >= lo && v <= hi; }

// An envelope or sweep counter is cleared as soon as it reaches 0x8000.
bool counter_valid(i32 counter) { return within(counter, 0, 0x7FFF); }

// Only values the SPU itself reaches: the addresses and positions index sound RAM and the capture
// buffers, and the counters and the mixer's held sums are added to on every frame, so a crafted
// value would write outside RAM or overflow.
bool snapshot_values_valid(const Spu &g) {
  for (const Voice &v : g.voices) {
    if (v.cur_addr > RAM_MASK || v.repeat_addr > RAM_MASK || v.env_phase > ENV_RELEASE ||
        !counter_valid(v.env_counter) || !counter_valid(v.vol[0].counter) || !counter_valid(v.vol[1].counter))
      return false;
  }
  // The noise timer is topped up by its period (at most 0x20000) whenever it runs below zero.
  return g.xfer_addr <= RAM_MASK && g.reverb_cur <= RAM_MASK && g.capture_pos <= 0x3FF && g.irq_flag <= 1 &&
         g.reverb_phase <= 1 && within(g.noise_timer, 0, 2 * 0x20000) && counter_valid(g.main_vol[0].counter) &&
         counter_valid(g.main_vol[1].counter) && within(g.rev_out[0], -0x8000, 0x7FFF) &&
         within(g.rev_out[1], -0x8000, 0x7FFF) && within(g.rev_in_held[0], -(1 << 24), 1 << 24) &&
         within(g.rev_in_held[1], -(1 << 24), 1 << 24);
}

}  // namespace

int spu_snapshot_read(const u8 *buffer, u32 length) {
  if (!buffer || (length != SPU_SNAPSHOT_BYTES && length != SPU_SNAPSHOT_BYTES_WITHOUT_POSITION)) return 0;
  // Read aside and checked first, so a refused section leaves the SPU as it was.
  Spu next = g_spu;
  In in{buffer};
  walk(in, next);
  // Without the position the output restarts at the clock, one pump's samples short.
  if (length == SPU_SNAPSHOT_BYTES) field(in, next.output_cycle, 8);
  else next.output_cycle = 0;
  if (!snapshot_values_valid(next)) return 0;
  // The sample index addresses the decoded block: a damaged file must not send the interpolation
  // outside it. Anything past the block means "decode the next one", as 28 does.
  for (Voice &v : next.voices)
    if (v.index < 0 || v.index > 28) v.index = 28;
  g_spu = next;
  return 1;
}

void spu_snapshot_part_digests(u32 out[3]) {
  if (!out) return;
  if (!s_digest_buf) s_digest_buf = static_cast<u8 *>(std::malloc(SPU_SNAPSHOT_BYTES));
  if (!s_digest_buf) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  spu_snapshot_write(s_digest_buf);
  out[0] = ~crc32_update(0xFFFFFFFFu, s_digest_buf, 512);
  out[1] = ~crc32_update(0xFFFFFFFFu, s_digest_buf + 512, 3056 - 512);
  // The output position is the host pump's bookkeeping, not the sound: peers and self-checks
  // compare the sound alone.
  out[2] = ~crc32_update(0xFFFFFFFFu, s_digest_buf + 3056, SPU_SNAPSHOT_BYTES_WITHOUT_POSITION - 3056);
}

void spu_ram_snapshot_write(u8 *buffer) { std::memcpy(buffer, g_spu_ram, SPU_RAM_BYTES); }

int spu_ram_snapshot_read(const u8 *buffer, u32 length) {
  if (!buffer || length != SPU_RAM_BYTES) return 0;
  std::memcpy(g_spu_ram, buffer, SPU_RAM_BYTES);
  return 1;
}
