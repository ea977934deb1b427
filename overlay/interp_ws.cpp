// The interpreter's widescreen hooks. A 4:3 game culls and clips against its own screen edges;
// where the widescreen engine knows such an instruction (a configured site or a recognised code
// pattern) the interpreter writes the engine's widened value instead of the plain result. The two
// code-pattern tests look at the code around the PC once per PC and code version.
#include "overlay/interp_ws.h"

#include <cstring>

#include "core/code_coherency.h"
#include "core/debug_state.h"
#include "core/memory.h"
#include "core/overlay_state.h"

namespace {

// Replaces the result of selected guest instructions with a value from the widescreen engine.
// interp_ws_before decodes the instruction, asks the engine's site tests and the pattern tests
// here, and tells its caller whether the work is done, a branch is decided, a load needs adjusting
// or nothing applies. For a load, the caller performs it and then calls interp_ws_after_load.
// Pattern verdicts come from scanning a window of guest RAM around the PC and are kept in three
// direct-mapped caches tied to g_dirty_ram_code_gen, so a change of code generation forces a new
// scan.
constexpr u32 kRamBytes = 0x200000;

struct CacheEntry {
  u32 pc, gen, insn;
  i32 result;
  bool valid;
};

CacheEntry s_bd_cache[8192], s_bltz_cache[8192], s_cull_cache[8192];

// The index uses PC bits 2 to 14, so instructions 0x8000 bytes apart share a slot and evict each
// other; hit() compares the full PC to tell them apart.
inline CacheEntry &slot(CacheEntry *cache, u32 pc) { return cache[(pc >> 2) & 0x1FFF]; }

// The generation is part of the key because a verdict depends on neighbouring words too, which can
// change while this instruction stays the same.
inline bool hit(const CacheEntry &e, u32 pc, u32 insn) {
  return e.valid && e.pc == pc && e.gen == g_dirty_ram_code_gen && e.insn == insn;
}

inline void fill(CacheEntry &e, u32 pc, u32 insn, i32 result) {
  e = CacheEntry{pc, g_dirty_ram_code_gen, insn, result, true};
}

// Copies guest RAM words [lo, hi) (physical, word-aligned) into out; returns the count.
int copy_window(u32 lo, u32 hi, u32 *out) {
  // Zero is also the answer when guest RAM is absent. The caller must size out for the whole
  // window, as no capacity is passed.
  if (!g_psx_ram || lo >= hi) return 0;
  const int n = static_cast<int>((hi - lo) / 4);
  std::memcpy(out, g_psx_ram + lo, static_cast<size_t>(n) * 4);
  return n;
}

// Starts the window 128 words before the PC, clamped at address 0 and word-aligned: 0x1000 gives
// 0xE00, and 0x100 gives 0.
u32 window_lo(u32 phys) { return (phys > 512 ? phys - 512 : 0) & ~3u; }

// Whether the screen-cull pattern surrounds the PC (and, for a BLTZ, tests an x coordinate).
bool cull_pattern(u32 pc, bool bltz) {
  const u32 phys = pc & 0x1FFFFFFFu;
  if (phys >= kRamBytes) return false;
  // The window spans at most 512 bytes on each side plus alignment, which is 256 words, so it
  // fits.
  u32 words[260];
  const u32 lo = window_lo(phys);
  const u32 hi = phys + 512 < kRamBytes ? phys + 512 : kRamBytes;
  const int n = copy_window(lo, hi, words);
  if (!psx_ws_func_has_screen_cull(words, n)) return false;
  // The last argument is the PC's word index in the window: for phys 0x1000 and lo 0xE00 it is
  // 128, but less near the start of RAM.
  return !bltz || psx_ws_cull_bltz_at(words, n, static_cast<int>((phys - lo) / 4));
}

bool cached_cull(CacheEntry *cache, u32 pc, u32 insn, bool bltz) {
  CacheEntry &e = slot(cache, pc);
  if (!hit(e, pc, insn)) fill(e, pc, insn, cull_pattern(pc, bltz) ? 1 : 0);
  return e.result != 0;
}

inline u32 op_of(u32 w) { return w >> 26; }
inline u32 rs_of(u32 w) { return (w >> 21) & 31; }
inline u32 rt_of(u32 w) { return (w >> 16) & 31; }
inline u32 rd_of(u32 w) { return (w >> 11) & 31; }
inline u32 fn_of(u32 w) { return w & 0x3F; }
inline bool is_special(u32 w, u32 fn) { return op_of(w) == 0 && fn_of(w) == fn; }

// Opcodes 1 to 7 are the branches and direct jumps; SPECIAL functions 8 and 9 are JR and JALR.
bool is_control(u32 w) {
  const u32 op = op_of(w);
  return (op >= 1 && op <= 7) || is_special(w, 0x08) || is_special(w, 0x09);
}

struct BdSite {
  u32 addr;
  i32 kind, magnitude;
};

// The backdrop scroll computation: P = ((x * 0x66666667) >> 32) >> 5 (a division by 80) of a
// halfword loaded from offset 0x176, then moved and adjusted by a constant.
int find_backdrop_sites(const u32 *w, int n, u32 start, BdSite *sites) {
  int count = 0;
  // Overlapping matches can report the same address twice; the first one is kept. The limit of 32
  // matches the caller's array.
  auto add = [&](u32 addr, i32 kind, i32 mag) {
    for (int i = 0; i < count; i++)
      if (sites[i].addr == addr) return;
    if (count < 32) sites[count++] = BdSite{addr, kind, mag};
  };
  for (int i = 0; i < n; i++) {
    if (!is_special(w[i], 0x18)) continue;
    // MULT is commutative, so either operand may hold the constant: u is tried as the multiplier
    // register and t as the loaded halfword.
    for (int order = 0; order < 2; order++) {
      const u32 u = order ? rt_of(w[i]) : rs_of(w[i]), t = order ? rs_of(w[i]) : rt_of(w[i]);
      if (u == t) continue;
      bool lui = false, ori = false, lh = false;
      // The two halves of the constant and the load may appear in any order within the 32 words
      // before the multiply.
      for (int j = i - 1; j >= 0 && j >= i - 32; j--) {
        const u32 x = w[j];
        if (op_of(x) == 0x0F && rt_of(x) == u && (x & 0xFFFF) == 0x6666) lui = true;
        if (op_of(x) == 0x0D && rt_of(x) == u && rs_of(x) == u && (x & 0xFFFF) == 0x6667) ori = true;
        if ((op_of(x) == 0x21 || op_of(x) == 0x25) && rt_of(x) == t && (x & 0xFFFF) == 0x176) lh = true;
      }
      if (!(lui && ori && lh)) continue;
      int sra = -1;
      u32 d = 0;
      for (int j = i + 1, mfhi = -1; j < n && j <= i + 16; j++) {
        const u32 x = w[j];
        // The shift must follow the multiply in straight-line code, so a branch or jump ends the
        // search.
        if (is_control(x)) break;
        if (is_special(x, 0x10)) mfhi = static_cast<int>(rd_of(x));
        if (mfhi >= 0 && is_special(x, 0x03) && rt_of(x) == static_cast<u32>(mfhi) && ((x >> 6) & 31) == 5) {
          sra = j;
          d = rd_of(x);
          break;
        }
      }
      if (sra < 0) continue;
      int move = -1, addi = -1;
      u32 m = 0xFF;
      i32 k = 0;
      for (int j = sra + 1; j < n && j <= sra + 8; j++) {
        const u32 x = w[j];
        const bool alu = is_special(x, 0x21) || is_special(x, 0x23) || is_special(x, 0x25);
        // Only the first plain register copy of the quotient counts as the move; its destination m
        // is then followed alongside d.
        if (alu && (is_special(x, 0x21) || is_special(x, 0x25)) && move < 0 &&
            ((rs_of(x) == d && rt_of(x) == 0) || (rt_of(x) == d && rs_of(x) == 0)) && rd_of(x) != d) {
          move = j;
          m = rd_of(x);
          continue;
        }
        // When the quotient is combined with another register, the result becomes the value to
        // follow, so d changes to its destination.
        if (alu && rs_of(x) != 0 && rt_of(x) != 0 && (rs_of(x) == d || rt_of(x) == d)) {
          d = rd_of(x);
          continue;
        }
        if ((op_of(x) == 0x08 || op_of(x) == 0x09) && (x & 0xFFFF) != 0 &&
            (rs_of(x) == d || (move >= 0 && rs_of(x) == m))) {
          addi = j;
          k = static_cast<i16>(x & 0xFFFF);
          break;
        }
      }
      if (move < 0 || addi < 0) continue;
      const i32 mag = k < 0 ? -k : k;
      // The move and the adjustment get opposite kinds, chosen by the sign of k. With k = -24 the
      // move is kind 2 and the addition kind 1, both with magnitude 24; with k = 24 the kinds
      // swap.
      add(start + 4u * static_cast<u32>(move), k > 0 ? 1 : 2, mag);
      add(start + 4u * static_cast<u32>(addi), k > 0 ? 2 : 1, mag);
    }
  }
  return count;
}

// The backdrop-site step; true when it wrote the destination.
bool backdrop_step(PsxCpuContext *ctx, u32 pc, u32 insn) {
  if (!psx_ws_backdrop_preload()) return false;
  CacheEntry &e = slot(s_bd_cache, pc);
  if (!hit(e, pc, insn)) {
    i32 mag = 0;
    const u32 phys = pc & 0x1FFFFFFFu;
    int kind = 0;
    if (phys < kRamBytes) {
      const u32 lo = window_lo(phys);
      // Reaches one word further than the cull window, giving at most 257 words, which is within
      // the 258 that psx_ws_backdrop_kind_at accepts.
      const u32 hi = phys + 516 < kRamBytes ? phys + 516 : kRamBytes;
      kind = psx_ws_backdrop_kind_at(static_cast<int>((hi - lo) / 4), lo, phys, &mag);
    }
    // Packs both answers into one cached integer, kind in the low byte and magnitude in the high
    // half: kind 2 with magnitude 24 is stored as 0x00180002. A kind of 0 is cached too, so
    // ordinary instructions are not rescanned.
    fill(e, pc, insn, (kind & 0xFF) | (static_cast<i32>(static_cast<u16>(mag)) << 16));
  }
  const i32 kind = static_cast<i8>(e.result & 0xFF), mag = static_cast<i16>(e.result >> 16);
  if (kind == 0) return false;
  u32 *r = ctx->gpr;
  const u32 op = op_of(insn);
  u32 P, dest;
  // P is the result the plain instruction would give, which the engine then adjusts. For a
  // register copy it is whichever operand is not register 0.
  if (op == 0x08 || op == 0x09) {
    P = r[rs_of(insn)] + static_cast<u32>(static_cast<i32>(static_cast<i16>(insn & 0xFFFF)));
    dest = rt_of(insn);
  } else {
    P = rt_of(insn) != 0 ? r[rt_of(insn)] : r[rs_of(insn)];
    dest = rd_of(insn);
  }
  g_ws_bd_from_interp = 1;
  const i32 v = psx_ws_backdrop_value(static_cast<i32>(P), kind == 2, mag);
  r[dest] = static_cast<u32>(v);
  // The destination may be register 0, which must keep reading as zero.
  r[0] = 0;
  const i32 cam = static_cast<i16>(psx_read_word(0x1F800174u) >> 16);
  const i32 cnt = psx_read_byte(r[16] + 3);
  const i32 S = static_cast<i16>(r[23] & 0xFFFF);
  psx_ws_backdrop_ring_note(pc, kind, mag, static_cast<i32>(P), v, S, cam, cnt, r[20], r[16]);
  // S indexes a word table at r[20], so it is range-checked before the read: S = 3 reads the word
  // at r[20] + 12. Outside 1 to 256 the previous bounds stay.
  if (S >= 1 && S <= 256) {
    g_ws_backdrop_lo = r[20];
    g_ws_backdrop_hi = r[20] + 0x400 + psx_read_word(r[20] + static_cast<u32>(S) * 4);
  }
  return true;
}

}  // namespace

int psx_ws_backdrop_kind_at(int n, u32 start, u32 phys, i32 *magnitude) {
  if (n <= 0 || n > 258) return 0;
  u32 words[258];
  // A short count means guest RAM was unavailable, and words would then be uninitialised.
  if (copy_window(start, start + 4u * static_cast<u32>(n), words) != n) return 0;
  BdSite sites[32];
  const int count = find_backdrop_sites(words, n, start, sites);
  for (int i = 0; i < count; i++) {
    if (sites[i].addr == phys) {
      if (magnitude) *magnitude = sites[i].magnitude;
      return sites[i].kind;
    }
  }
  return 0;
}

// Uses the same cache as the SLTI and SLTIU paths below, so a verdict found by one serves the
// others.
int ws_cull_site(u32 pc) { return cached_cull(s_cull_cache, pc, psx_read_word(pc), false) ? 1 : 0; }

int interp_ws_before(PsxCpuContext *ctx, u32 pc, u32 insn) {
  u32 *r = ctx->gpr;
  const u32 op = op_of(insn), rs = rs_of(insn), rt = rt_of(insn);
  const u32 imm16 = insn & 0xFFFF;
  const u32 imm = static_cast<u32>(static_cast<i32>(static_cast<i16>(imm16)));
  switch (op) {
    case 0: {
      const u32 fn = fn_of(insn), rd = rd_of(insn);
      if (fn == 0x2A || fn == 0x2B) {
        // The plain comparison comes first because the engine's hooks take it as input and may
        // replace it through v.
        u32 v = fn == 0x2A ? (static_cast<i32>(r[rs]) < static_cast<i32>(r[rt]) ? 1u : 0u) : (r[rs] < r[rt] ? 1u : 0u);
        if ((fn == 0x2A && psx_ws_aspect_cone_site(r, pc, insn, v, &v)) || psx_ws_cull_keep_site(pc, insn, v, &v)) {
          r[rd] = v;
          return INTERP_WS_DONE;
        }
        return INTERP_WS_NONE;
      }
      // With rs as register 0 this is a negation, and the margin pushes the bound further out: 160
      // with a margin of 40 gives -200.
      if ((fn == 0x22 || fn == 0x23) && rs == 0 && psx_ws_is_cull_negsub_site(pc)) {
        r[rd] = static_cast<u32>(-static_cast<i32>(r[rt]) - psx_ws_x_margin());
        return INTERP_WS_DONE;
      }
      if ((fn == 0x21 || fn == 0x25) && backdrop_step(ctx, pc, insn)) return INTERP_WS_DONE;
      return INTERP_WS_NONE;
    }
    case 1:
      // rt 0 under opcode 1 is BLTZ. Only the decision is returned; the caller must carry out the
      // branch and its delay slot.
      if (rt == 0 && psx_ws_auto_cull_on() && cached_cull(s_bltz_cache, pc, insn, true))
        return psx_ws_cull_bltz(static_cast<i32>(r[rs])) ? INTERP_WS_BRANCH_TAKEN : INTERP_WS_BRANCH_NOT;
      return INTERP_WS_NONE;
    case 8:
    case 9: {
      u32 v = 0;
      if (psx_ws_angle_site(pc, insn, &v)) {
        r[rt] = v;
        return INTERP_WS_DONE;
      }
      if (psx_ws_is_cull_bias_site(pc)) {
        r[rt] = r[rs] + imm + static_cast<u32>(psx_ws_activation_margin());
        return INTERP_WS_DONE;
      }
      return backdrop_step(ctx, pc, insn) ? INTERP_WS_DONE : INTERP_WS_NONE;
    }
    case 10: {
      const i32 a = static_cast<i32>(r[rs]);
      u32 v = a < static_cast<i32>(imm) ? 1u : 0u;
      // The empty body is intentional: the hook that accepted the site has already put its answer
      // in v. Later tests run only if earlier ones decline, so configured sites win over the
      // pattern scan.
      if (psx_ws_aspect_cone_site(r, pc, insn, v, &v) || psx_ws_cull_keep_site(pc, insn, v, &v)) {
      } else if (psx_ws_is_cull_depth_site(pc)) {
        v = a < psx_ws_depth_bound(static_cast<i32>(imm)) ? 1u : 0u;
      } else if (psx_ws_is_cull_slti_lower_site(pc)) {
        v = static_cast<u32>(psx_ws_cull_slti_lower(a, imm16));
      } else if (psx_ws_is_cull_slti_site(pc) ||
                 (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm16) && cached_cull(s_cull_cache, pc, insn, false))) {
        v = static_cast<u32>(psx_ws_cull_slti(a, imm16));
      } else {
        return INTERP_WS_NONE;
      }
      r[rt] = v;
      return INTERP_WS_DONE;
    }
    case 11: {
      const u32 a = r[rs];
      // As SLTIU requires, the immediate is sign-extended and then compared as unsigned.
      u32 v = a < imm ? 1u : 0u;
      if (psx_ws_cull_keep_site(pc, insn, v, &v)) {
      } else if (psx_ws_is_cull_depth_site(pc)) {
        v = a < static_cast<u32>(psx_ws_depth_bound(static_cast<i32>(imm))) ? 1u : 0u;
      } else if (psx_ws_is_cull_vxrange_site(pc)) {
        v = static_cast<u32>(psx_ws_cull_vxrange(static_cast<i32>(a), imm16));
      } else if (psx_ws_is_cull_range_site(pc)) {
        // The range grows by the margin on both sides. With imm 320 and margin 40 the limit is
        // 400; if the value was first biased by 40, original values from -40 to 359 pass.
        v = a < imm + 2u * static_cast<u32>(psx_ws_activation_margin()) ? 1u : 0u;
      } else if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(imm16) && cached_cull(s_cull_cache, pc, insn, false)) {
        v = static_cast<u32>(psx_ws_cull_sltiu(static_cast<i32>(a), imm16));
      } else {
        return INTERP_WS_NONE;
      }
      r[rt] = v;
      return INTERP_WS_DONE;
    }
    case 13:
      return backdrop_step(ctx, pc, insn) ? INTERP_WS_DONE : INTERP_WS_NONE;
    case 15:
      if (!psx_ws_is_signed_x_bound_site(pc, insn)) return INTERP_WS_NONE;
      r[rt] = static_cast<u32>(psx_ws_player_x_bound(static_cast<i32>(imm16 << 16)));
      return INTERP_WS_DONE;
    case 35:
      // The value does not exist until the load has run, so the caller performs it and then lets
      // interp_ws_after_load rewrite the register.
      return psx_ws_is_cull_plane_nx_site(pc) || psx_ws_is_cull_xclip_load_site(pc) ? INTERP_WS_AFTER_LOAD
                                                                                    : INTERP_WS_NONE;
    case 41: {
      const u32 addr = r[rs] + imm;
      // An odd address is left to the interpreter's ordinary store path, before anything is
      // written.
      if ((addr & 1) || !psx_ws_is_backdrop_site(pc)) return INTERP_WS_NONE;
      // This store replaces the ordinary one, so it must record its own PC for the debug state.
      g_debug_last_store_pc = pc;
      ctx->write_half(addr, static_cast<u16>(psx_ws_backdrop_x(static_cast<i32>(r[rt]))));
      return INTERP_WS_DONE;
    }
    default:
      return INTERP_WS_NONE;
  }
}

void interp_ws_after_load(PsxCpuContext *ctx, u32 pc, u32 insn) {
  // The loaded value must already be in the register here, not still pending in the load delay,
  // because it is read and rewritten in place.
  u32 &v = ctx->gpr[rt_of(insn)];
  if (psx_ws_is_cull_plane_nx_site(pc))
    v = static_cast<u32>(psx_ws_plane_nx(static_cast<i32>(v)));
  else if (psx_ws_is_cull_xclip_load_site(pc))
    v = psx_ws_xclip_bound(v);
}
