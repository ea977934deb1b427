#pragma once
// The checksum kernel that the interpreter benchmarks run: a 256-word table summed a0 times, with
// loads, ALU work, a store and two loops, the mix of a typical compute kernel.
#include <cstring>

#include "core/cpu_context.h"
#include "core/memory.h"

inline u32 enc_r(u32 rs, u32 rt, u32 rd, u32 sa, u32 f) { return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | f; }
inline u32 enc_i(u32 op, u32 rs, u32 rt, u32 imm) { return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF); }

// Writes the kernel at loop_pc; it walks the table at table and returns through ra.
inline void put_checksum_kernel(u32 loop_pc, u32 table) {
  const u32 prog[] = {
      enc_i(15, 0, 8, table >> 16),   // outer: lui t0, table
      enc_i(9, 0, 9, 256),            //        addiu t1, zero, 256
      enc_i(35, 8, 10, 0),            // inner: lw t2, 0(t0)
      enc_i(9, 9, 9, 0xFFFF),         //        addiu t1, t1, -1
      enc_r(0, 2, 11, 5, 0),          //        sll t3, v0, 5
      enc_r(11, 10, 11, 0, 38),       //        xor t3, t3, t2
      enc_r(11, 2, 2, 0, 33),         //        addu v0, v0, t3
      enc_i(43, 8, 2, 0),             //        sw v0, 0(t0)
      enc_i(5, 9, 0, 0xFFF9),         //        bne t1, zero, inner
      enc_i(9, 8, 8, 4),              //        addiu t0, t0, 4   (delay slot)
      enc_i(9, 4, 4, 0xFFFF),         //        addiu a0, a0, -1
      enc_i(5, 4, 0, 0xFFF4),         //        bne a0, zero, outer
      0,                              //        nop
      enc_r(31, 0, 0, 0, 8),          //        jr ra
      0,                              //        nop
  };
  std::memcpy(memory_get_ram_ptr() + (loop_pc & 0x1FFFFF), prog, sizeof prog);
}
