// Calls from stand-in code into overlay RAM. Translated code has no form for code the game loads
// at run time, so a call there goes through the overlay dispatch: a compiled object whose bytes
// still match RAM runs natively, anything else falls back to the interpreter with the loader's
// counters and messages. The callee's address is also marked as a dispatch entry, so that overlay
// capture names it as a function to compile.
#include "overlay/standin_overlay.h"

#include "core/memory.h"
#include "core/overlay_state.h"
#include "overlay/interp.h"
#include "overlay/overlay_loader.h"

static inline void mark_dispatch_entry(u32 phys) {
  const u32 word = phys >> 2;
  g_dirty_ram_dispatch_pc_bitmap[word >> 3] |= static_cast<u8>(1u << (word & 7));
}

int standin_overlay_call(PsxCpuContext *ctx, u32 call_pc, u32 target) {
  const u32 phys = target & 0x1FFFFFFFu;
  const u32 floor = g_overlay_region_floor;
  if (phys - floor >= PSX_RAM_SIZE - floor || (target & 3) != 0) return 0;
  mark_dispatch_entry(phys);
  if (!overlay_loader_active()) return 0;
  // A load in the call's delay slot is still in flight: the callee's first instruction must see
  // the old register, which compiled code cannot model. That call is interpreted.
  if (interp_ld_pending_state() != 0) return 0;
  const int whole = g_interp_whole_machine;
  ctx->pc = 0;
  const int ran = overlay_loader_call_native(ctx, target);
  g_interp_whole_machine = whole;
  if (!ran) {
    ctx->pc = target;
    return 0;
  }
  // A function that returned normally leaves pc 0: the guest continues after the call.
  if (ctx->pc == 0) ctx->pc = call_pc + 8;
  return 1;
}
