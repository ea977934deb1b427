#pragma once
// A few MIPS I instruction encoders for hand-assembled test code.
#include <cstdint>

namespace mips {
using u32 = std::uint32_t;

// For example, addu(2, 4, 5) gives 0x00800000 | 0x00050000 | 0x1000 | 0x21 = 0x00851021.
constexpr u32 r_type(u32 rs, u32 rt, u32 rd, u32 sa, u32 funct) {
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// The mask keeps a negative immediate's sign bits out of the upper fields: addiu(29, 29, -8) ends
// in 0xFFF8 and encodes as 0x27BDFFF8.
constexpr u32 i_type(u32 op, u32 rs, u32 rt, u32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }

constexpr u32 nop() { return 0; }
constexpr u32 sll(u32 rd, u32 rt, u32 sa) { return r_type(0, rt, rd, sa, 0); }
constexpr u32 jr(u32 rs) { return r_type(rs, 0, 0, 0, 8); }
constexpr u32 jalr(u32 rd, u32 rs) { return r_type(rs, 0, rd, 0, 9); }
constexpr u32 syscall_(u32 code = 0) { return (code << 6) | 12; }
constexpr u32 break_(u32 code = 0) { return (code << 6) | 13; }
constexpr u32 mfhi(u32 rd) { return r_type(0, 0, rd, 0, 16); }
constexpr u32 mflo(u32 rd) { return r_type(0, 0, rd, 0, 18); }
constexpr u32 mult(u32 rs, u32 rt) { return r_type(rs, rt, 0, 0, 24); }
constexpr u32 div(u32 rs, u32 rt) { return r_type(rs, rt, 0, 0, 26); }
constexpr u32 divu(u32 rs, u32 rt) { return r_type(rs, rt, 0, 0, 27); }
constexpr u32 add(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 32); }
constexpr u32 addu(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 33); }
constexpr u32 sub(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 34); }
constexpr u32 subu(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 35); }
constexpr u32 or_(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 37); }
constexpr u32 slt(u32 rd, u32 rs, u32 rt) { return r_type(rs, rt, rd, 0, 42); }
// The field holds 26 bits of the word address. The processor takes the top four address bits from
// the delay slot's address, so the target must lie in the same 256 MB region.
constexpr u32 j(u32 target) { return (2u << 26) | ((target >> 2) & 0x3FFFFFF); }
constexpr u32 jal(u32 target) { return (3u << 26) | ((target >> 2) & 0x3FFFFFF); }
// Offsets count instructions from the delay slot, not bytes from the branch: beq(0, 0, 2) runs the
// slot, skips one instruction and lands on the next.
constexpr u32 beq(u32 rs, u32 rt, int off) { return i_type(4, rs, rt, static_cast<u32>(off)); }
constexpr u32 bne(u32 rs, u32 rt, int off) { return i_type(5, rs, rt, static_cast<u32>(off)); }
// Opcode 1 is shared by several branches, and the rt field picks the condition; 1 selects greater
// than or equal to zero.
constexpr u32 bgez(u32 rs, int off) { return i_type(1, rs, 1, static_cast<u32>(off)); }
constexpr u32 addi(u32 rt, u32 rs, int imm) { return i_type(8, rs, rt, static_cast<u32>(imm)); }
constexpr u32 addiu(u32 rt, u32 rs, int imm) { return i_type(9, rs, rt, static_cast<u32>(imm)); }
constexpr u32 ori(u32 rt, u32 rs, u32 imm) { return i_type(13, rs, rt, imm); }
constexpr u32 lui(u32 rt, u32 imm) { return i_type(15, 0, rt, imm); }
constexpr u32 mfc0(u32 rt, u32 rd) { return (16u << 26) | (0u << 21) | (rt << 16) | (rd << 11); }
// The operands keep the same order as mfc0, so the general register comes first even though it is
// the source here.
constexpr u32 mtc0(u32 rt, u32 rd) { return (16u << 26) | (4u << 21) | (rt << 16) | (rd << 11); }
constexpr u32 rfe() { return (16u << 26) | (16u << 21) | 16u; }
constexpr u32 cop2(u32 rs, u32 rt, u32 rd) { return (18u << 26) | (rs << 21) | (rt << 16) | (rd << 11); }
constexpr u32 lb(u32 rt, int off, u32 base) { return i_type(32, base, rt, static_cast<u32>(off)); }
constexpr u32 lh(u32 rt, int off, u32 base) { return i_type(33, base, rt, static_cast<u32>(off)); }
constexpr u32 lwl(u32 rt, int off, u32 base) { return i_type(34, base, rt, static_cast<u32>(off)); }
constexpr u32 lw(u32 rt, int off, u32 base) { return i_type(35, base, rt, static_cast<u32>(off)); }
constexpr u32 lwr(u32 rt, int off, u32 base) { return i_type(38, base, rt, static_cast<u32>(off)); }
constexpr u32 sb(u32 rt, int off, u32 base) { return i_type(40, base, rt, static_cast<u32>(off)); }
constexpr u32 sw(u32 rt, int off, u32 base) { return i_type(43, base, rt, static_cast<u32>(off)); }
}  // namespace mips
