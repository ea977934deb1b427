// The SPU reverb, run at half the output rate on a work area at the top of sound RAM: same-side
// and cross reflections, four comb taps and two all-pass stages.
#include "devices/spu/spu_internal.h"

namespace spu_internal {

namespace {

// Register offsets of the reverb configuration.
enum : u32 {
  dAPF1 = 0x1C0, dAPF2 = 0x1C2, vIIR = 0x1C4, vCOMB1 = 0x1C6, vCOMB2 = 0x1C8, vCOMB3 = 0x1CA,
  vCOMB4 = 0x1CC, vWALL = 0x1CE, vAPF1 = 0x1D0, vAPF2 = 0x1D2, mLSAME = 0x1D4, mRSAME = 0x1D6,
  mLCOMB1 = 0x1D8, mRCOMB1 = 0x1DA, mLCOMB2 = 0x1DC, mRCOMB2 = 0x1DE, dLSAME = 0x1E0,
  dRSAME = 0x1E2, mLDIFF = 0x1E4, mRDIFF = 0x1E6, mLCOMB3 = 0x1E8, mRCOMB3 = 0x1EA,
  mLCOMB4 = 0x1EC, mRCOMB4 = 0x1EE, dLDIFF = 0x1F0, dRDIFF = 0x1F2, mLAPF1 = 0x1F4,
  mRAPF1 = 0x1F6, mLAPF2 = 0x1F8, mRAPF2 = 0x1FA, vLIN = 0x1FC, vRIN = 0x1FE,
};

inline i64 vol(u32 r) { return static_cast<i16>(reg(r)); }
inline i64 off(u32 r) { return static_cast<i64>(reg(r)) * 8; }

struct Area {
  i64 base, size, cur;
  // The sound RAM address of a byte offset from the current position, wrapped in the work area.
  u32 addr(i64 offset) const {
    // Offsets reach at most 512 KiB past the position: a subtraction or two wraps them unless
    // the work area is tiny, where the division is worth it.
    i64 rel = cur - base + offset;
    if (rel >= size) {
      rel -= size;
      if (rel >= size) rel %= size;
    } else if (rel < 0) {
      rel += size;
      if (rel < 0) rel = ((rel % size) + size) % size;
    }
    return static_cast<u32>(rel + base) & 0x7FFFEu;
  }
  i64 read(i64 offset) const {
    const u32 a = addr(offset);
    irq_test(a, 2);
    return ram_read16(a);
  }
  void write(i64 offset, i64 value, bool enabled) const {
    if (!enabled) return;
    const u32 a = addr(offset);
    irq_test(a, 2);
    ram_write16(a, static_cast<i32>(clamp16(value)));
  }
};

}  // namespace

void reverb_step(i32 in_l, i32 in_r, i32 out[2]) {
  Area area;
  area.base = static_cast<i64>(reg(R_REV_BASE)) * 8;
  area.size = 0x80000 - area.base;
  area.cur = g_spu.reverb_cur;
  const bool w = spucnt() & CNT_REVERB_WRITES;

  const i64 lin = (vol(vLIN) * in_l) >> 15;
  const i64 rin = (vol(vRIN) * in_r) >> 15;

  // Same-side reflection.
  {
    const i64 prev = area.read(off(mLSAME) - 2);
    const i64 wall = (area.read(off(dLSAME)) * vol(vWALL)) >> 15;
    area.write(off(mLSAME), prev + ((vol(vIIR) * (lin + wall - prev)) >> 15), w);
  }
  {
    const i64 prev = area.read(off(mRSAME) - 2);
    const i64 wall = (area.read(off(dRSAME)) * vol(vWALL)) >> 15;
    area.write(off(mRSAME), prev + ((vol(vIIR) * (rin + wall - prev)) >> 15), w);
  }
  // Reflection from the other side.
  {
    const i64 prev = area.read(off(mLDIFF) - 2);
    const i64 wall = (area.read(off(dRDIFF)) * vol(vWALL)) >> 15;
    area.write(off(mLDIFF), prev + ((vol(vIIR) * (lin + wall - prev)) >> 15), w);
  }
  {
    const i64 prev = area.read(off(mRDIFF) - 2);
    const i64 wall = (area.read(off(dLDIFF)) * vol(vWALL)) >> 15;
    area.write(off(mRDIFF), prev + ((vol(vIIR) * (rin + wall - prev)) >> 15), w);
  }
  // Early echo from the four comb taps.
  i64 l = ((area.read(off(mLCOMB1)) * vol(vCOMB1)) >> 15) + ((area.read(off(mLCOMB2)) * vol(vCOMB2)) >> 15) +
          ((area.read(off(mLCOMB3)) * vol(vCOMB3)) >> 15) + ((area.read(off(mLCOMB4)) * vol(vCOMB4)) >> 15);
  i64 r = ((area.read(off(mRCOMB1)) * vol(vCOMB1)) >> 15) + ((area.read(off(mRCOMB2)) * vol(vCOMB2)) >> 15) +
          ((area.read(off(mRCOMB3)) * vol(vCOMB3)) >> 15) + ((area.read(off(mRCOMB4)) * vol(vCOMB4)) >> 15);
  // First all-pass.
  l -= (area.read(off(mLAPF1) - off(dAPF1)) * vol(vAPF1)) >> 15;
  area.write(off(mLAPF1), l, w);
  l = clamp16(l);
  r -= (area.read(off(mRAPF1) - off(dAPF1)) * vol(vAPF1)) >> 15;
  area.write(off(mRAPF1), r, w);
  r = clamp16(r);
  // Second all-pass.
  i64 l2 = ((vol(vAPF1) * l) >> 15) + area.read(off(mLAPF1) - off(dAPF1)) -
           ((vol(vAPF2) * area.read(off(mLAPF2) - off(dAPF2))) >> 15);
  area.write(off(mLAPF2), l2, w);
  l2 = clamp16(l2);
  i64 r2 = ((vol(vAPF1) * r) >> 15) + area.read(off(mRAPF1) - off(dAPF1)) -
           ((vol(vAPF2) * area.read(off(mRAPF2) - off(dAPF2))) >> 15);
  area.write(off(mRAPF2), r2, w);
  r2 = clamp16(r2);
  // Output.
  const i64 ol = clamp16(((vol(vAPF2) * l2) >> 15) + area.read(off(mLAPF2) - off(dAPF2)));
  const i64 orr = clamp16(((vol(vAPF2) * r2) >> 15) + area.read(off(mRAPF2) - off(dAPF2)));
  out[0] = static_cast<i32>((ol * vol(R_REV_OUT_L)) >> 15);
  out[1] = static_cast<i32>((orr * vol(R_REV_OUT_R)) >> 15);

  const u32 next = (g_spu.reverb_cur + 2) & 0x7FFFEu;
  g_spu.reverb_cur = next < area.base ? static_cast<u32>(area.base) : next;
}

}  // namespace spu_internal
