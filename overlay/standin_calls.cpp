// Calls from stand-in code that translated code would hand to a service at the callee's entry.
//
// Translated code has no form for code the game loads at run time, so a call into overlay RAM goes
// through the overlay dispatch: a compiled object whose bytes still match RAM runs natively,
// anything else falls back to the interpreter with the loader's counters and messages. The
// callee's address is also marked as a dispatch entry, so that overlay capture names it as a
// function to compile.
//
// The game's VSync routine, when game.toml describes it, is offered to the VSync-query emulation,
// which answers VSync(-1) natively (and skips the clock to the next device event at the listed
// call sites while the disc loads).
#include "overlay/standin_calls.h"

#include "core/memory.h"
#include "core/overlay_state.h"
#include "core/vsync_query.h"
#include "overlay/interp.h"
#include "overlay/overlay_loader.h"

static inline bool in_overlay_ram(u32 target) {
  const u32 floor = g_overlay_region_floor;
  return (target & 0x1FFFFFFFu) - floor < PSX_RAM_SIZE - floor && (target & 3) == 0;
}

static inline void mark_dispatch_entry(u32 target) {
  const u32 word = (target & 0x1FFFFFFFu) >> 2;
  g_dirty_ram_dispatch_pc_bitmap[word >> 3] |= static_cast<u8>(1u << (word & 7));
}

static int overlay_call(PsxCpuContext *ctx, u32 call_pc, u32 target) {
  if (!in_overlay_ram(target)) return 0;
  mark_dispatch_entry(target);
  if (!overlay_loader_active()) return 0;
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

int standin_call_serviced(PsxCpuContext *ctx, u32 call_pc, u32 target) {
  // A load in the call's delay slot is still in flight: the callee's first instruction must see
  // the old register, which a service running the callee cannot model. That call is interpreted.
  if (interp_ld_pending_state() != 0) {
    if (in_overlay_ram(target)) mark_dispatch_entry(target);
    return 0;
  }
  const int whole = g_interp_whole_machine;
  const int handled = psx_vsync_query_hle_try(ctx, target);
  g_interp_whole_machine = whole;
  if (handled) {
    // The routine's closing interrupt check may have run a handler.
    interp_reset_transient_state();
    return 1;
  }
  return overlay_call(ctx, call_pc, target);
}
