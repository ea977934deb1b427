// The game's memory-card driver can stall when a card read is torn after its first data byte:
// it then waits for a line-7 edge that never comes, with I_MASK bit 7 cleared by its own
// hand-off code. The unstick gives it paced line-7 pulses while its driver state (three words in
// guest RAM) says it is still waiting, and briefly refuses to let I_MASK bit 7 be cleared.
// Every step is written to the hand-off log for the debug server.
#include <cstring>

#include "core/clock.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/debug_state.h"
#include "devices/memcard.h"
#include "devices/sio_internal.h"

// The driver's words: W1 its state (negative when idle), W2 nonzero while it waits for the
// acknowledge, W3 nonzero once it has given up on the card.
constexpr u32 W1_ADDR = 0x800A6C10u;
constexpr u32 W2_ADDR = 0x800B4E30u;
constexpr u32 W3_ADDR = 0x800B4E38u;
// Half an NTSC frame between pulses, at most 128 pulses per stall.
constexpr u64 PULSE_COOL_CYCLES = 17640;
constexpr u32 MAX_TORN_PULSES = 128;
// Consecutive guest attempts to clear I_MASK bit 7 that are refused before one goes through.
constexpr i32 HOLD_REFUSALS = 32;
constexpr u32 SIO_BIT = 1u << PSX_IRQ_SIO0;

u32 sio_wix_unstick_pending = 0;
static u64 s_wix_unstick_cool_cyc = 0;
static u32 s_wix_torn_pulses = 0;
static int s_wix_unstick_env = -1;
static i32 s_hold_left = -1;
static SioCardTxn s_wix_last_txn;

static u32 s_card_handoff_armed = 0;
static SioCardHandoff s_card_handoff[SIO_CARD_HANDOFF_CAP];
static u32 s_card_handoff_idx = 0;
static u32 s_card_handoff_count = 0;

// The driver words above belong to one game: in any other game the pulses would be spurious
// line-7 interrupts and the hold would override its I_MASK. The game's configuration switches the
// workaround on; the environment switch can still turn it off.
static int s_unstick_for_game = 0;

void sio_card_unstick_enable_for_game(int on) { s_unstick_for_game = on ? 1 : 0; }

static int unstick_enabled() {
  return s_unstick_for_game && psx_env_flag("PSX_WIX_CARD_UNSTICK", &s_wix_unstick_env, PsxEnvRule::OnUnlessZero);
}

// The words are read straight from RAM: this is the runtime looking, not the guest loading, so
// no load hook (lockstep, data shards, read watch) may see it.
static u32 guest_word(u32 addr) {
  const u8 *p = memory_get_ram_ptr() + (addr & (PSX_RAM_SIZE - 1));
  return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}
static i32 w1() { return i32(guest_word(W1_ADDR)); }

void sio_card_handoff_log(u8 kind, u8 byte) {
  SioCardHandoff &e = s_card_handoff[s_card_handoff_idx];
  e.kind = kind;
  e.byte = byte;
  e.imask = u16(i_mask & 0x7FF);
  e.store_pc = g_debug_last_store_pc;
  e.func = g_debug_current_func_addr;
  e.w1 = guest_word(W1_ADDR);
  e.w2 = guest_word(W2_ADDR);
  e.w3 = guest_word(W3_ADDR);
  e.cycle = psx_cycle_count;
  s_card_handoff_idx = (s_card_handoff_idx + 1) % SIO_CARD_HANDOFF_CAP;
  s_card_handoff_count++;
}

void sio_card_handoff_arm() { s_card_handoff_armed = 1; }

static void force_line7_edge() {
  if (!(i_mask & SIO_BIT)) i_mask |= SIO_BIT;
  i_stat &= ~SIO_BIT;
}

static void unstick_check() {
  if (psx_cycle_count < s_wix_unstick_cool_cyc) return;
  const i32 a = w1();
  const u32 waiting = guest_word(W2_ADDR);
  const u32 gave_up = guest_word(W3_ADDR);
  if (gave_up != 0 || a < 0) {
    sio_wix_unstick_pending = 0;
    s_wix_torn_pulses = 0;
    return;
  }
  if (waiting == 0) {
    sio_wix_unstick_pending = 0;
    return;
  }
  force_line7_edge();
  psx_irq_raise(PSX_IRQ_SIO0, 0);
  s_wix_unstick_cool_cyc = psx_cycle_count + PULSE_COOL_CYCLES;
  if (s_card_handoff_armed) sio_card_handoff_log(HANDOFF_UNSTICK_PULSE, u8(a));
  if (++s_wix_torn_pulses >= MAX_TORN_PULSES) sio_wix_unstick_pending = 0;
}

void sio_wix_card_unstick_pump() {
  if (sio_wix_unstick_pending && unstick_enabled() && !sio_txn_open) unstick_check();
}

void sio_card_unstick_on_txn_close(const SioCardTxn *rec) {
  const bool torn_read = rec->close_kind == SIO_TXN_ABORT_OTHER && rec->nbytes == 3 && rec->sent[0] == 0x81 &&
                         rec->sent[1] == 0x52;
  if (torn_read) {
    s_card_handoff_armed = 1;
    s_wix_torn_pulses = 0;
    sio_card_handoff_log(HANDOFF_TORN_READ, 0x52);
    sio_card_defer_thread_switch();
    const i32 a = w1();
    if (unstick_enabled() && a >= 0 && guest_word(W3_ADDR) == 0) {
      force_line7_edge();
      sio_card_handoff_log(HANDOFF_TORN_PULSE, u8(a));
      psx_irq_raise(PSX_IRQ_SIO0, 0);
    }
  }
  if (unstick_enabled()) {
    sio_wix_unstick_pending = 1;
    s_wix_last_txn = *rec;
    unstick_check();
  }
}

int sio_card_should_hold_imask_bit7() {
  if (!unstick_enabled() || (!s_card_handoff_armed && !sio_wix_unstick_pending)) {
    s_hold_left = -1;
    return 0;
  }
  const i32 a = w1();
  if (a < 0 || guest_word(W3_ADDR) != 0) {
    s_hold_left = -1;
    return 0;
  }
  if (s_hold_left < 0) s_hold_left = HOLD_REFUSALS;
  if (s_hold_left == 0) return 0;
  s_hold_left--;
  if (s_card_handoff_armed) sio_card_handoff_log(HANDOFF_HOLD_REFUSED, u8(a));
  return 1;
}

void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask) {
  if (!s_card_handoff_armed) return;
  if ((old_mask & SIO_BIT) && !(new_mask & SIO_BIT)) {
    sio_card_handoff_log(HANDOFF_IMASK_CLEARED, 0);
    if (unstick_enabled() && sio_wix_unstick_pending && !sio_txn_open) unstick_check();
  } else if (!(old_mask & SIO_BIT) && (new_mask & SIO_BIT)) {
    sio_card_handoff_log(HANDOFF_IMASK_SET, 0);
  }
}

const SioCardHandoff *sio_get_card_handoff(u32 *index, u32 *count) {
  if (index) *index = s_card_handoff_idx;
  if (count) *count = s_card_handoff_count;
  return s_card_handoff;
}

u32 sio_card_handoff_cap() { return SIO_CARD_HANDOFF_CAP; }
u32 sio_card_handoff_armed() { return s_card_handoff_armed; }

void sio_card_unstick_reset_for_test() {
  sio_wix_unstick_pending = 0;
  s_wix_unstick_cool_cyc = 0;
  s_wix_torn_pulses = 0;
  s_wix_unstick_env = -1;
  s_unstick_for_game = 0;
  s_hold_left = -1;
  s_card_handoff_armed = 0;
  std::memset(&s_wix_last_txn, 0, sizeof s_wix_last_txn);
}
