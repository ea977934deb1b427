#pragma once
// The interpreter's decoded-instruction cache: every instruction word is taken apart once (its
// operation, register fields, immediate, timing roles and load-delay facts) and kept in a slot per
// word of RAM and of the BIOS ROM.
//
// A slot is valid only for the word it was decoded from, and every use compares that word with the
// word just fetched. Code that changes under the cache (a guest store, DMA, an overlay load, a
// state restore) is therefore decoded again the first time it runs, with no invalidation to miss.
#include "core/cpu_context.h"

// The operations the executor tells apart. Kind 0 must stay the reserved instruction: a slot that
// was never written holds kind 0 with the tag of word 0xFFFFFFFF, which is what that word decodes
// to.
enum InterpKind : u8 {
  IK_RESERVED = 0,   // reserved primary opcode: refused or raised as RI
  IK_COP_ABSENT,     // coprocessor 1 or 3 instruction: refused or raised as CpU
  IK_SPECIAL_OTHER,  // SYSCALL, BREAK, multiply/divide, HI/LO moves, reserved functs
  IK_SLL, IK_SRL, IK_SRA, IK_SLLV, IK_SRLV, IK_SRAV,
  IK_JR, IK_JALR,
  IK_ADD, IK_ADDU, IK_SUB, IK_SUBU, IK_AND, IK_OR, IK_XOR, IK_NOR, IK_SLT, IK_SLTU,
  IK_REGIMM, IK_J, IK_JAL, IK_BEQ, IK_BNE, IK_BLEZ, IK_BGTZ,
  IK_ADDI, IK_ADDIU, IK_SLTI, IK_SLTIU, IK_ANDI, IK_ORI, IK_XORI, IK_LUI,
  IK_COP0, IK_COP2,
  IK_LB, IK_LBU, IK_LH, IK_LHU, IK_LWL, IK_LWR, IK_LW,
  IK_SB, IK_SH, IK_SWL, IK_SWR, IK_SW,
  IK_LWC2, IK_SWC2,
  IK_COUNT
};

// Facts about a word that the load-delay step and the delay slot need.
enum : u8 {
  IDF_LOAD = 1,          // LB..LWR: charges through the load timing instead of the plain charge
  IDF_DELAYED_LOAD = 2,  // a load whose result arrives one instruction late (rt != 0)
  IDF_MFC0 = 4,          // MFC0/CFC0 into rt != 0: delayed like a load in whole-machine mode
  IDF_LWLR = 8,          // LWL/LWR: merges with a pending load into the same register
  IDF_CONTROL = 16,      // a jump or branch (refused in a delay slot)
  IDF_PGXP = 32,         // the precise-vertex shadow has a hook for it
  IDF_REGIMM_ODD = 64,   // REGIMM rt other than 0, 1, 16, 17 (refused in the overlay mode)
  IDF_REG_ONLY = 128,    // reads and writes general registers only, and cannot fault
};

struct InterpDecoded {
  u32 tag;    // ~word: a zero slot matches word 0xFFFFFFFF (see IK_RESERVED)
  u32 imm;    // sign-extended immediate; zero-extended for ANDI/ORI/XORI; LUI's value; J/JAL's target bits
  u8 kind;    // InterpKind
  u8 rs, rt, rd;
  u8 sa;
  u8 roles;    // registers whose load credits the instruction consumes (timing model)
  u8 written;  // general register the instruction writes (0: none)
  u8 flags;    // IDF_*
  // The general registers (other than r0) among the roles, each once, the rest of the three
  // filled with the first: the timing model clears their credits without testing each role.
  u8 clr[3];
  u8 nclr;  // how many of clr are distinct (0: none to clear)
};
static_assert(sizeof(InterpDecoded) == 20);

// Fills *d from word.
void interp_decode(u32 word, InterpDecoded *d);

constexpr u32 INTERP_DECODE_RAM_SLOTS = 0x200000u / 4;
constexpr u32 INTERP_DECODE_ROM_SLOTS = 0x80000u / 4;
extern InterpDecoded g_interp_decoded_ram[INTERP_DECODE_RAM_SLOTS];
extern InterpDecoded g_interp_decoded_rom[INTERP_DECODE_ROM_SLOTS];
// Words decoded (slot misses); the statistics of the cache.
extern u64 g_interp_decode_misses;

// The decoded form of word as fetched from pc. Addresses outside RAM and the BIOS ROM (code run
// from the expansion port) decode into *scratch each time.
inline const InterpDecoded &interp_decoded_at(u32 pc, u32 word, InterpDecoded *scratch) {
  InterpDecoded *slot;
  if ((pc & 0x1F800000u) == 0) {
    slot = &g_interp_decoded_ram[(pc & 0x1FFFFCu) >> 2];
  } else if (((pc & 0x1FFFFFFFu) - 0x1FC00000u) < 0x80000u) {
    slot = &g_interp_decoded_rom[(pc & 0x7FFFCu) >> 2];
  } else {
    interp_decode(word, scratch);
    return *scratch;
  }
  if (__builtin_expect(slot->tag != ~word, 0)) {
    ++g_interp_decode_misses;
    interp_decode(word, slot);
  }
  return *slot;
}
