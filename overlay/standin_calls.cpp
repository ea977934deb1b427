// Calls from stand-in code that translated code would hand to a service at the callee's entry.
//
// Translated code has no form for code the game loads at run time, so a call into overlay RAM, or a
// plain jump into it from code outside it (a tail call, a jump table), goes through the overlay
// dispatch: a compiled object whose bytes still match RAM runs natively, anything else falls back
// to the interpreter with the loader's counters and messages. The target is also marked as a
// dispatch entry, so that overlay capture names it as a function to compile.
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
#include "overlay/standin.h"

static inline bool in_overlay_ram(u32 target) {
  const u32 floor = g_overlay_region_floor;
  return (target & 0x1FFFFFFFu) - floor < PSX_RAM_SIZE - floor && (target & 3) == 0;
}

static inline void mark_dispatch_entry(u32 target) {
  const u32 word = (target & 0x1FFFFFFFu) >> 2;
  g_dirty_ram_dispatch_pc_bitmap[word >> 3] |= static_cast<u8>(1u << (word & 7));
}

// A call passes its return address; a jump passes 0: its routine returns to the jumping code's
// caller, wherever $ra then points.
static int overlay_entry(PsxCpuContext *ctx, u32 target, u32 return_address) {
  if (!in_overlay_ram(target)) return 0;
  mark_dispatch_entry(target);
  if (!overlay_loader_active()) return 0;
  const int whole = g_interp_whole_machine;
  ctx->pc = 0;
  // The stand-in is translated code here: the routine's loops take due interrupts and stop
  // requests at their check points as the interpreter's would.
  const int ran = overlay_loader_call_translated(ctx, target);
  g_interp_whole_machine = whole;
  if (!ran) {
    ctx->pc = target;
    return 0;
  }
  // A check point inside may have run a handler.
  interp_reset_transient_state();
  // A function that returned normally leaves pc 0: the guest continues where it returned to.
  if (ctx->pc == 0) ctx->pc = return_address != 0 ? return_address : ctx->gpr[31];
  return 1;
}

// A load in flight across the transfer must reach the target's first instruction late, which a
// service running the target cannot model: that entry is interpreted.
static bool load_in_flight(u32 target) {
  if (interp_ld_pending_state() == 0) return false;
  if (in_overlay_ram(target)) mark_dispatch_entry(target);
  return true;
}

int standin_call_serviced(PsxCpuContext *ctx, u32 call_pc, u32 target) {
  standin_note_call(ctx);
  if (load_in_flight(target)) return 0;
  const int whole = g_interp_whole_machine;
  const int handled = psx_vsync_query_hle_try(ctx, target);
  g_interp_whole_machine = whole;
  if (handled) {
    // The routine's closing interrupt check may have run a handler.
    interp_reset_transient_state();
    return 1;
  }
  return overlay_entry(ctx, target, call_pc + 8);
}

int standin_jump_serviced(PsxCpuContext *ctx, u32 target) {
  if (load_in_flight(target)) return 0;
  return overlay_entry(ctx, target, 0);
}
