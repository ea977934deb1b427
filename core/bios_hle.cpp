// BIOS call emulation and the boot-shell skip. The event functions walk the BIOS's own event
// control blocks in guest RAM exactly as the BIOS would, charging the cycles its loops take, so
// the guest sees the same table either way; anything unexpected runs the BIOS's own code.
#include "core/bios_hle.h"

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/exceptions.h"
#include "core/overlay_state.h"
#include "core/machine_hooks.h"

// Answers guest BIOS calls in place of the BIOS's own code where it can. Configuring installs the
// dispatcher in this hook only if call emulation or the boot skip is on; the dispatcher then
// returns 1 when it has done the work and 0 when the BIOS must run. Calls through the three BIOS
// vectors and a skipped shell are logged in a ring, with repeats folded together. The switches
// depend on the active image's anchors, so activation has to come before configuration.
int (*g_psx_bios_hle_hook)(PsxCpuContext *ctx, u32 vector) = nullptr;

static u32 s_call_emulation = 0;
static u32 s_boot_skip = 0;
// Limits the skip to one shell entry for each configuration.
static u32 s_shell_skipped = 0;

static PsxHleRingEntry s_ring[PSX_HLE_RING_SIZE];
// Counts the distinct entries written, not the calls made; an entry's slot is its number modulo
// the ring size.
static u64 s_ring_seq = 0;

namespace {

constexpr u32 VECTOR_A = 0xA0, VECTOR_B = 0xB0, VECTOR_C = 0xC0;
constexpr u32 FN_DELIVER_EVENT = 7, FN_OPEN_EVENT = 8, FN_CLOSE_EVENT = 9, FN_TEST_EVENT = 11,
              FN_ENABLE_EVENT = 12, FN_DISABLE_EVENT = 13;
constexpr u32 MAX_EVCBS = 4096;
constexpr u32 OPEN_EVENT_FAILED = 0xFFFFFFFFu;
constexpr u32 EVENT_HANDLE_BASE = 0xF1000000u;
constexpr u32 CURRENT_THREAD_CELL_UNCACHED = 0xA0000108u;
constexpr u32 RAM_BYTES = 0x200000u;
constexpr u32 DEDUP_WINDOW = 8;
enum : u32 { EV_CLASS = 0, EV_STATUS = 4, EV_SPEC = 8, EV_MODE = 12, EV_HANDLER = 16 };

// Follows a pointer to a pointer. A cell of 0x80001000 is masked to physical 0x1000 and read
// through 0xA0001000; a null cell or one past the 2 MB of RAM gives 0 instead of a stray read.
u32 current_tcb_uncached(PsxCpuContext *ctx) {
  const u32 cell = ctx->read_word(CURRENT_THREAD_CELL_UNCACHED);
  if (cell == 0 || (cell & 0x1FFFFFFFu) >= RAM_BYTES) return 0;
  return ctx->read_word(0xA0000000u | (cell & 0x1FFFFFFFu));
}

void record(PsxCpuContext *ctx, u32 vector, u32 function, u8 route, u32 result) {
  PsxHleRingEntry e{};
  e.vector = vector;
  e.function = function;
  e.a0 = ctx->gpr[4];
  e.a1 = ctx->gpr[5];
  e.a2 = ctx->gpr[6];
  e.a3 = ctx->gpr[7];
  e.ra = ctx->gpr[31];
  e.result = result;
  e.current_tcb = current_tcb_uncached(ctx);
  e.route = route;
  e.in_exception = psx_get_in_exception() ? 1 : 0;
  const u64 now = psx_get_cycle_count();
  // A polling loop makes the same call again and again: one entry with a repeat count.
  for (u64 back = 1; back <= DEDUP_WINDOW && back <= s_ring_seq; ++back) {
    // Looking back several entries also folds loops that alternate between a few calls. With
    // s_ring_seq at 10, entries 9 down to 2 are compared.
    PsxHleRingEntry &o = s_ring[(s_ring_seq - back) % PSX_HLE_RING_SIZE];
    if (o.vector == e.vector && o.function == e.function && o.route == e.route && o.a0 == e.a0 && o.a1 == e.a1 &&
        o.a2 == e.a2 && o.a3 == e.a3 && o.ra == e.ra && o.result == e.result && o.current_tcb == e.current_tcb &&
        o.in_exception == e.in_exception) {
      ++o.repeat;
      o.last_cycle = now;
      return;
    }
  }
  e.seq = s_ring_seq;
  e.first_cycle = e.last_cycle = now;
  e.repeat = 1;
  s_ring[s_ring_seq % PSX_HLE_RING_SIZE] = e;
  ++s_ring_seq;
}

u32 evcb(u32 table, u32 block, u32 field) { return table + PSX_EVCB_BYTES * block + field; }

// The handler returns to the anchor inside the BIOS, so ra is pointed there for the call. Only ra
// and the execution phase are restored afterwards; other registers keep what the handler left in
// them.
void call_event_handler(PsxCpuContext *ctx, u32 handler) {
  const u32 anchor = psx_bios_image.deliver_event_ret;
  if (anchor == 0) return;
  const u32 saved_ra = ctx->gpr[31];
  const int saved_phase = exec_phase_get();
  ctx->gpr[31] = anchor;
  exec_phase_set(EXEC_PHASE_TRANSLATED);
  psx_dispatch_call(ctx, handler, anchor);
  ctx->gpr[31] = saved_ra;
  exec_phase_set(saved_phase);
}

// Runs event function f on the n blocks at table; false when the BIOS should run it instead.
bool emulate_event_function(PsxCpuContext *ctx, u32 f, u32 table, u32 n, u32 *v0, u32 *cycles) {
  // Copied before the loop because an event handler may change these registers while later blocks
  // still have to be compared with the original arguments.
  const u32 a0 = ctx->gpr[4], a1 = ctx->gpr[5];
  if (f == FN_DELIVER_EVENT) {
    for (u32 i = 0; i < n; ++i) {
      // A block that is already ready is not delivered to again; it must first be tested or
      // enabled.
      if (ctx->read_word(evcb(table, i, EV_STATUS)) != PSX_EVCB_ENABLED) continue;
      if (ctx->read_word(evcb(table, i, EV_CLASS)) != a0 || ctx->read_word(evcb(table, i, EV_SPEC)) != a1) continue;
      const u32 mode = ctx->read_word(evcb(table, i, EV_MODE));
      if (mode == PSX_EVCB_MODE_MARK) {
        ctx->write_word(evcb(table, i, EV_STATUS), PSX_EVCB_READY);
      } else if (mode == PSX_EVCB_MODE_CALL) {
        const u32 handler = ctx->read_word(evcb(table, i, EV_HANDLER));
        if (handler) call_event_handler(ctx, handler);
      }
    }
    *v0 = 0;
    *cycles = 12 * n + 36;
    return true;
  }
  if (f == FN_OPEN_EVENT) {
    for (u32 i = 0; i < n; ++i) {
      // The first free block is taken. If blocks 0 and 1 are in use and 2 is free, the handle is
      // 0xF1000002 and the cost is 6 * 3 + 40 = 58 cycles.
      if (ctx->read_word(evcb(table, i, EV_STATUS)) != PSX_EVCB_FREE) continue;
      ctx->write_word(evcb(table, i, EV_CLASS), a0);
      ctx->write_word(evcb(table, i, EV_SPEC), a1);
      ctx->write_word(evcb(table, i, EV_MODE), ctx->gpr[6]);
      ctx->write_word(evcb(table, i, EV_HANDLER), ctx->gpr[7]);
      // A new event starts disabled, so deliveries pass it by until the guest enables it.
      ctx->write_word(evcb(table, i, EV_STATUS), PSX_EVCB_DISABLED);
      *v0 = EVENT_HANDLE_BASE + i;
      *cycles = 6 * (i + 1) + 40;
      return true;
    }
    *v0 = OPEN_EVENT_FAILED;
    *cycles = 6 * n + 40;
    return true;
  }
  // The remaining functions take an event handle; one outside the table is left to the BIOS.
  const u32 block = a0 & 0xFFFFu;
  // Only the low half of the handle is used, so 0xF1000002 means block 2. Refusing here happens
  // before any write, so the BIOS starts from an unchanged table.
  if (block >= n) return false;
  const u32 status_addr = evcb(table, block, EV_STATUS);
  const u32 status = ctx->read_word(status_addr);
  switch (f) {
    case FN_CLOSE_EVENT:
      ctx->write_word(status_addr, PSX_EVCB_FREE);
      *v0 = 1;
      *cycles = 36;
      return true;
    case FN_TEST_EVENT:
      *v0 = status == PSX_EVCB_READY ? 1 : 0;
      // A successful test uses up the delivery: the block goes back to enabled, and the next test
      // gives 0 until the event is delivered again.
      if (status == PSX_EVCB_READY) ctx->write_word(status_addr, PSX_EVCB_ENABLED);
      *cycles = 40;
      return true;
    case FN_ENABLE_EVENT:
    case FN_DISABLE_EVENT:
      // A status of zero is left as it is, though the call still reports 1. Enabling a ready block
      // drops its pending delivery.
      if (status != 0) ctx->write_word(status_addr, f == FN_ENABLE_EVENT ? PSX_EVCB_ENABLED : PSX_EVCB_DISABLED);
      *v0 = 1;
      *cycles = 40;
      return true;
    default:
      return false;
  }
}

}  // namespace

PsxBiosHlePlan psx_bios_hle_plan(PsxBiosHlePlanInputs in) {
  PsxBiosHlePlan p = {};
  p.call_emulation_on = in.call_emulation_wanted && in.deliver_event_anchor;
  p.call_emulation_unavailable = in.call_emulation_wanted && !in.deliver_event_anchor;
  // keep_intro holds back only the skip that comes with call emulation; fast_boot asks for it
  // regardless. Without a known game entry, both boot skip results stay 0.
  const bool considered = (in.call_emulation_wanted && !in.keep_intro) || in.fast_boot;
  if (considered && in.game_entry_known) {
    p.boot_skip_on = in.shell_entry_anchor ? 1 : 0;
    p.boot_skip_unavailable = in.shell_entry_anchor ? 0 : 1;
  }
  return p;
}

void psx_bios_hle_configure(int call_emulation, int boot_skip) {
  // A feature whose anchor is zero in the active image stays off even when asked for.
  s_call_emulation = (call_emulation && psx_bios_image.deliver_event_ret != 0) ? 1 : 0;
  s_boot_skip = (boot_skip && psx_bios_image.shell_entry_phys != 0) ? 1 : 0;
  s_shell_skipped = 0;
  g_psx_bios_hle_hook = (s_call_emulation || s_boot_skip) ? bios_hle_dispatch : nullptr;
}

int psx_bios_hle_enabled() { return static_cast<int>(s_call_emulation); }
int psx_bios_hle_boot_skip_enabled() { return static_cast<int>(s_boot_skip); }

const char *psx_bios_hle_backend_name() {
  return s_call_emulation ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

// Stays true after the shell has been skipped, until the game starts.
int psx_bios_hle_boot_turbo_active() { return s_boot_skip && !g_psx_debug_hooks.fntrace_is_game_started(); }

int bios_hle_dispatch(PsxCpuContext *ctx, u32 vector) {
  if (vector == VECTOR_A || vector == VECTOR_C) {
    record(ctx, vector, ctx->gpr[9], PSX_HLE_ROUTE_BIOS, 0);
    return 0;
  }
  const u32 anchor = psx_bios_image.shell_entry_phys;
  if (vector != VECTOR_B) {
    // The shell's entry address arrives here as a vector too. Any other address outside the three
    // call vectors goes back unrecorded.
    if (anchor != 0 && vector == anchor && s_boot_skip && !s_shell_skipped && !g_psx_debug_hooks.fntrace_is_game_started()) {
      // The shell never runs; the boot goes on as if it had returned 0.
      ctx->gpr[2] = 0;
      s_shell_skipped = 1;
      record(ctx, vector, 0, PSX_HLE_ROUTE_SHELL_SKIPPED, 0);
      return 1;
    }
    return 0;
  }
  const u32 f = ctx->gpr[9];
  const u32 table = ctx->read_word(PSX_EVCB_TABLE_PTR);
  if (!s_call_emulation || table == 0) {
    record(ctx, vector, f, PSX_HLE_ROUTE_BIOS, 0);
    return 0;
  }
  // A block is seven words of 4 bytes, so a table size of 448 bytes gives 16 blocks.
  const u32 n = ctx->read_word(PSX_EVCB_TABLE_SIZE) / 4 / 7;
  const bool handled_fn = f == FN_DELIVER_EVENT || f == FN_OPEN_EVENT || f == FN_CLOSE_EVENT ||
                          f == FN_TEST_EVENT || f == FN_ENABLE_EVENT || f == FN_DISABLE_EVENT;
  u32 v0 = 0, cycles = 0;
  // The emulation is tried last, once the block count and function number are known to be
  // acceptable.
  if (n == 0 || n > MAX_EVCBS || !handled_fn || !emulate_event_function(ctx, f, table, n, &v0, &cycles)) {
    record(ctx, vector, f, PSX_HLE_ROUTE_BIOS, 0);
    return 0;
  }
  // Set after the emulation, since a handler run by it may have changed v0.
  ctx->gpr[2] = v0;
  psx_cyc_fold(cycles);
  record(ctx, vector, f, PSX_HLE_ROUTE_EMULATED, v0);
  return 1;
}

u64 psx_hle_ring_seq() { return s_ring_seq; }

const PsxHleRingEntry *psx_hle_ring_entry(u64 seq) {
  // Refuses numbers not yet written and those already overwritten; a distance equal to the ring
  // size is the oldest entry still held. The pointer leads into the live ring, so later calls can
  // change what it shows.
  if (seq >= s_ring_seq || s_ring_seq - seq > PSX_HLE_RING_SIZE) return nullptr;
  return &s_ring[seq % PSX_HLE_RING_SIZE];
}
