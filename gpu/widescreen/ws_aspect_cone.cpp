// Aspect-cone object culling: a game that decides whether an object is worth processing by
// testing it against a view cone sized for 4:3 would reject objects visible at the widened edges.
// At configured compare sites the decision is made again with the cone widened by the cull
// margin, with per-object hysteresis against border flicker and a guard against filling the
// game's object queues.
#include <cmath>

#include "core/memory.h"
#include "gpu/widescreen/ws_internal.h"
#include "gpu/ws_diag.h"

namespace {

// Indexes into the global and per-site counter arrays. A decision counts kCalls plus exactly one
// of the seven outcomes, so those seven add up to kCalls. The statistics functions copy the arrays
// by position, so reordering changes what their readers see.
enum { kCalls, kIdentity, kVanillaKeep, kVisibleKeep, kGuardKeep, kHystKeep, kOutsideReject, kQueueReject };

struct ConeSite {
  u32 addr, word;
  i32 threshold;
  u8 obj_reg, x_reg, z_reg, y_reg;
  u8 queue_guard;
  u64 counters[8];
};

// What is remembered of one object at one compare site. An object of 0 marks a free slot; `frame`
// is the last lookup, from which the slot's age is taken.
struct ConeSlot {
  u32 site, object, frame;
  u8 inside;
};

ConeSite ws_aspect_cone_sites[64];
int ws_aspect_cone_site_count = 0;
u32 ws_aspect_cone_forward_addr = 0, ws_aspect_cone_object_type_offset = 0;
u32 ws_aspect_cone_hysteresis_pixels = 0, ws_aspect_cone_queue_reserve = 0;
u32 ws_aspect_cone_queue_count_addrs[3] = {}, ws_aspect_cone_queue_capacities[3] = {};
u32 ws_aspect_cone_queue_type_masks[3] = {};
ConeSlot ws_aspect_cone_state[512];
// Set while the margin is positive, so that the return to a zero margin clears the tracking table
// once instead of on every call.
int ws_aspect_cone_wide_latched = 0;
u64 ws_aspect_cone_counters[8] = {};
u32 ws_aspect_cone_queue_highwater[3] = {};

ConeSite *find_site(u32 pc) {
  pc &= 0x1FFFFFFFu;
  for (int i = 0; i < ws_aspect_cone_site_count; i++)
    if (ws_aspect_cone_sites[i].addr == pc) return &ws_aspect_cone_sites[i];
  return nullptr;
}

void count(ConeSite *s, int which) {
  ws_aspect_cone_counters[which]++;
  s->counters[which]++;
}

void clear_tracking() {
  for (ConeSlot &c : ws_aspect_cone_state) c = ConeSlot{};
}

// Finds or makes the slot of a site and object pair, probing eight neighbours from a hashed start,
// and never returns null. A new slot starts outside. When the eight are all in recent use, the one
// looked up longest ago is overwritten, which costs that object its hysteresis.
ConeSlot *track(u32 site, u32 object) {
  const u32 f = ws_frame();
  const u32 h = ((object >> 2) * 0x9E3779B1u) ^ ((site >> 2) * 0x85EBCA77u);
  ConeSlot *oldest = nullptr;
  for (u32 j = 0; j < 8; j++) {
    ConeSlot &c = ws_aspect_cone_state[(h + j) & 0x1FF];
    if (c.site == site && c.object == object) {
      c.frame = f;
      return &c;
    }
    if (c.object == 0 || f - c.frame > 120) {
      c = ConeSlot{site, object, f, 0};
      return &c;
    }
    if (!oldest || f - c.frame > f - oldest->frame) oldest = &c;
  }
  *oldest = ConeSlot{site, object, f, 0};
  return oldest;
}

// 1 when the object may take another queue place.
bool queue_accepts(u32 object) {
  if (object == 0) return false;
  const u32 type = psx_read_byte(object + ws_aspect_cone_object_type_offset);
  // Types above 31 have no bit in the queue masks, and shifting by them would be undefined, so
  // they count as unqueued.
  if (type > 31) return true;
  for (int q = 0; q < 3; q++) {
    if (!(ws_aspect_cone_queue_type_masks[q] & (1u << type))) continue;
    const u32 cap = ws_aspect_cone_queue_capacities[q], addr = ws_aspect_cone_queue_count_addrs[q];
    if (cap == 0 || addr == 0) return true;
    // Tested before the subtraction because it is unsigned: capacity 8 with reserve 10 would wrap
    // to a huge limit and accept everything. With capacity 32 and reserve 4, a count of 27 is
    // accepted and 28 refused.
    if (cap <= ws_aspect_cone_queue_reserve) return false;
    return psx_read_half(addr) < cap - ws_aspect_cone_queue_reserve;
  }
  return true;
}

}  // namespace

void gpu_ws_set_aspect_cone(const u32 *addrs, const u32 *words, const u32 *thresholds, const u32 *obj_regs,
                            const u32 *x_regs, const u32 *z_regs, const u32 *y_regs, const u32 *guards, int n,
                            u32 forward_addr, u32 type_offset, u32 hysteresis, u32 reserve, const u32 *count_addrs,
                            const u32 *capacities, const u32 *masks) {
  if (!addrs || !words || n < 0) n = 0;
  if (n > 64) n = 64;
  for (int i = 0; i < n; i++) {
    ConeSite &s = ws_aspect_cone_sites[i];
    s = ConeSite{};
    // Masking makes the mirrored addresses of one instruction equal, 0x80012340 and 0x00012340 for
    // instance; find_site() masks its argument the same way.
    s.addr = addrs[i] & 0x1FFFFFFFu;
    s.word = words[i];
    // Without a threshold list the value is 0, which the cone test refuses, so such a site keeps
    // only what the game itself keeps.
    s.threshold = thresholds ? static_cast<i32>(thresholds[i]) : 0;
    s.obj_reg = static_cast<u8>(obj_regs ? obj_regs[i] & 31 : 0);
    s.x_reg = static_cast<u8>(x_regs ? x_regs[i] & 31 : 0);
    s.z_reg = static_cast<u8>(z_regs ? z_regs[i] & 31 : 0);
    s.y_reg = static_cast<u8>(y_regs ? y_regs[i] & 31 : 0);
    s.queue_guard = guards ? (guards[i] ? 1 : 0) : 1;
  }
  ws_aspect_cone_site_count = n;
  ws_aspect_cone_forward_addr = forward_addr;
  ws_aspect_cone_object_type_offset = type_offset;
  ws_aspect_cone_hysteresis_pixels = hysteresis;
  ws_aspect_cone_queue_reserve = reserve;
  for (int q = 0; q < 3; q++) {
    ws_aspect_cone_queue_count_addrs[q] = count_addrs ? count_addrs[q] : 0;
    ws_aspect_cone_queue_capacities[q] = capacities ? capacities[q] : 0;
    ws_aspect_cone_queue_type_masks[q] = masks ? masks[q] : 0;
    ws_aspect_cone_queue_highwater[q] = 0;
  }
  // Slots recorded under the previous sites and margins would otherwise feed hysteresis to the new
  // ones.
  clear_tracking();
  ws_aspect_cone_wide_latched = 0;
  for (u64 &c : ws_aspect_cone_counters) c = 0;
  ws_guest_hooks_refresh();
}

int ws_aspect_cone_configured() { return ws_aspect_cone_site_count > 0; }

// Tests a point (a, b, c) against a cone around the forward vector (d, e, f), scaled so that 4096
// is 1. `w` is the depth along it, `v` the vertical and `s` the sideways distance from the axis;
// only the sideways limit grows with h. For g = 512 the cosine is 0.5 and the tangent 1.732, so at
// depth 1000 both limits are 1732, and h = 40 raises the sideways one to 2165.
int psx_ws_aspect_cone_contains(double a, double b, double c, double d, double e, double f, i32 g, i32 h) {
  // Keeps the cosine strictly between 0 and 1, so that the square root and the division by it are
  // defined.
  if (g < 1 || g > 1023 || h < 0) return 0;
  const double H = std::hypot(d, e);
  if (H < 1.0) return 0;
  const double w = (d * a + e * b + f * c) / 4096.0;
  if (w <= 0.0) return 0;
  const double cg = g / 1024.0;
  const double t = std::sqrt(1.0 - cg * cg) / cg;
  const double v = (f * (d * a + e * b) - c * H * H) / (4096.0 * H);
  if (std::fabs(v) > w * t) return 0;
  const double s = std::fabs(e * a - d * b) / H;
  return s <= w * t * (160.0 + h) / 160.0 ? 1 : 0;
}

// Returns 0 to keep the object and 1 to reject it, as the game's own compare does. A keep by the
// game is final; only its rejections are decided again.
int psx_ws_aspect_cone_result(u32 pc, int vanilla, u32 object, i32 x, i32 z, i32 y) {
  ConeSite *s = find_site(pc);
  if (!s) return vanilla;
  count(s, kCalls);
  const i32 m = psx_ws_x_margin();
  if (m <= 0) {
    count(s, kIdentity);
    if (ws_aspect_cone_wide_latched) {
      ws_aspect_cone_wide_latched = 0;
      clear_tracking();
    }
    return vanilla;
  }
  ws_aspect_cone_wide_latched = 1;
  for (int q = 0; q < 3; q++) {
    if (!ws_aspect_cone_queue_count_addrs[q]) continue;
    const u32 n = psx_read_half(ws_aspect_cone_queue_count_addrs[q]);
    if (n > ws_aspect_cone_queue_highwater[q]) ws_aspect_cone_queue_highwater[q] = n;
  }
  ConeSlot *slot = track(s->addr, object);
  if (vanilla == 0) {
    slot->inside = 1;
    count(s, kVanillaKeep);
    return 0;
  }
  const u32 fa = ws_aspect_cone_forward_addr;
  const double fx = static_cast<i16>(psx_read_half(fa)), fy = static_cast<i16>(psx_read_half(fa + 2)),
               fz = static_cast<i16>(psx_read_half(fa + 4));
  // The margin without its guard part: with m = 69 and 16 guard pixels, e is 53. Objects inside
  // this cone are kept without asking the queues.
  const i32 e = ws_cull_guard_pixels >= m ? 0 : m - ws_cull_guard_pixels;
  // The coordinates go in as x, z, y and pair in that order with the three halfwords at `fa`, so
  // `fy` multiplies z.
  auto inside = [&](i32 margin) { return psx_ws_aspect_cone_contains(x, z, y, fx, fy, fz, s->threshold, margin); };
  if (inside(e)) {
    slot->inside = 1;
    count(s, kVisibleKeep);
    return 0;
  }
  int band = -1;
  if (inside(m))
    band = kGuardKeep;
  else if (slot->inside && inside(m + static_cast<i32>(ws_aspect_cone_hysteresis_pixels)))
    band = kHystKeep;
  if (band < 0) {
    slot->inside = 0;
    count(s, kOutsideReject);
    return 1;
  }
  if (!s->queue_guard || queue_accepts(object)) {
    slot->inside = 1;
    count(s, band);
    return 0;
  }
  // Forgetting the object here means hysteresis cannot bring it back; it has to re-enter through
  // the margin itself.
  slot->inside = 0;
  count(s, kQueueReject);
  return 1;
}

// Returns 1 when the site applies. A word of 0 skips the instruction comparison, and a null `out`
// only asks, without deciding or counting. Coordinates are the sign-extended low halves of the
// registers, so 0xFFFF is -1.
int psx_ws_aspect_cone_site(const u32 *regs, u32 pc, u32 word, u32 vanilla, u32 *out) {
  ConeSite *s = find_site(pc);
  if (!s || (word != 0 && s->word != word)) return 0;
  if (!out) return 1;
  *out = static_cast<u32>(psx_ws_aspect_cone_result(pc, static_cast<int>(vanilla), regs[s->obj_reg],
                                                    static_cast<i16>(regs[s->x_reg] & 0xFFFF),
                                                    static_cast<i16>(regs[s->z_reg] & 0xFFFF),
                                                    static_cast<i16>(regs[s->y_reg] & 0xFFFF)));
  return 1;
}

int gpu_ws_get_aspect_cone_site_debug(u32 addr, ws_aspect_cone_site_stats *out) {
  ConeSite *s = find_site(addr);
  if (!s || !out) return 0;
  out->address = s->addr | 0x80000000u;
  for (int i = 0; i < 8; i++) out->counters[i] = s->counters[i];
  return 1;
}

void ws_aspect_cone_stats(u64 *counters8, u32 *highwater3) {
  for (int i = 0; i < 8; i++) counters8[i] = ws_aspect_cone_counters[i];
  for (int q = 0; q < 3; q++) highwater3[q] = ws_aspect_cone_queue_highwater[q];
}
