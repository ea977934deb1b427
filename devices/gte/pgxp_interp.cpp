// Which interpreted instructions report to the precise-vertex hooks, and with which values:
// loads and stores with their address, COP2 moves with the moved word, the arithmetic that
// carries screen coordinates, and multiply/divide (which leave HI and LO without a shadow).
#include "devices/gte/gte.h"
#include "devices/gte/pgxp.h"

void pgxp_interp_note(PsxCpuContext *ctx, u32 insn, u32 rs_value, u32 rt_value) {
  const u32 op = insn >> 26;
  const u32 rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
  const u32 addr = rs_value + static_cast<u32>(static_cast<i32>(static_cast<i16>(insn & 0xFFFF)));
  const u32 *r = ctx->gpr;
  switch (op) {
    case 0: {
      const u32 funct = insn & 0x3F;
      switch (funct) {
        case 0: case 2: case 3:
          psx_pgxp_alu(ctx, insn, r[rd], rt_value, (insn >> 6) & 31);
          return;
        case 4: case 6: case 7:
          psx_pgxp_alu(ctx, insn, r[rd], rt_value, rs_value);
          return;
        case 16: psx_pgxp_alu(ctx, insn, ctx->hi, rs_value, rt_value); return;
        case 18: psx_pgxp_alu(ctx, insn, ctx->lo, rs_value, rt_value); return;
        case 17: case 19:
          psx_pgxp_alu(ctx, insn, rs_value, rs_value, rt_value);
          return;
        case 24: case 25: case 26: case 27:
          psx_pgxp_muldiv(ctx, insn, ctx->hi, ctx->lo);
          return;
        case 32: case 33: case 34: case 35: case 37:
          psx_pgxp_alu(ctx, insn, r[rd], rs_value, rt_value);
          return;
        default:
          return;
      }
    }
    case 8: case 9: case 13: case 15:
      psx_pgxp_alu(ctx, insn, r[rt], rs_value, rt_value);
      return;
    case 18: {
      const u32 rs = (insn >> 21) & 31;
      if (insn & (1u << 25)) return;
      if (rs == 0 || rs == 2) psx_pgxp_cop2(ctx, insn, r[rt], 0);
      if (rs == 4) psx_pgxp_cop2(ctx, insn, rt_value, 0);
      return;
    }
    case 32: case 33: case 34: case 35: case 36: case 37: case 38:
      psx_pgxp_load(ctx, insn, addr, r[rt]);
      return;
    case 40: case 41: case 42: case 43: case 46:
      psx_pgxp_store(ctx, insn, addr, rt_value);
      return;
    case 50: case 58:
      // The word the register now holds (LWC2) or that was stored (SWC2).
      psx_pgxp_cop2(ctx, insn, gte_read_data(ctx, rt), addr);
      return;
    default:
      return;
  }
}
