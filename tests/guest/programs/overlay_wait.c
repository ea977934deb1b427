/* Overlay routines that end, wait and stop (see overlay_wait.h). Mode 0 prints "results" with what
 * the harmless calls gave, then "waited" once the wait for the vblank has ended; a mode that names
 * a routine prints "calling" before that call, made with interrupts off (the boot state). */
#define OVERLAY_CALL_LOAD_ONLY
#include "overlay_call.c"
#include "overlay_wait.h"
#include "tty_print.h"

static void on_interrupt(guest_u32 cause) {
  guest_u32 epc;
  (void)cause;
  __asm__ volatile("mfc0 %0, $14\n\tnop" : "=r"(epc));
  if (GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_VBLANK) {
    GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
    if (epc - OVERLAY_WAIT_ENTRY(OVERLAY_WAIT_POLL) < OVERLAY_WAIT_STRIDE) GUEST_WORD(OVERLAY_WAIT_IN_LOOP_ADDR) += 1;
    GUEST_WORD(OVERLAY_WAIT_FLAG_ADDR) = 1;
  }
}

static guest_u32 call(guest_u32 r, guest_u32 a) { return ((routine_fn)OVERLAY_WAIT_ENTRY(r))(a); }

static void print_word(const char *label, guest_u32 v) {
  tty_puts(label);
  tty_puthex(v);
}

int main(void) {
  const int status = load_routine();
  if (status != (int)CD_READ_OK) return status;
  const guest_u32 mode = GUEST_WORD(OVERLAY_WAIT_MODE_ADDR);
  if (mode != 0) {
    /* The stop and the crash must come through with interrupts off too. */
    print_word("calling ", mode);
    tty_putchar('\n');
    print_word("returned ", call(mode >> 8, mode & 0xFFu));
    tty_putchar('\n');
    return 0;
  }

  guest_u32 loads = 0;
  for (guest_u32 n = 0; n < 64; ++n) loads = loads * 33u + call(OVERLAY_WAIT_LOADS, n * 0x01010101u);
  guest_u32 others = 0;
  for (guest_u32 r = 0; r < OVERLAY_WAIT_ROUTINES; ++r)
    if (r != OVERLAY_WAIT_POLL && r != OVERLAY_WAIT_LOADS) others = others * 33u + call(r, 0);
  print_word("results loads=", loads);
  print_word(" others=", others);
  tty_putchar('\n');

  GUEST_WORD(OVERLAY_WAIT_FLAG_ADDR) = 0;
  GUEST_WORD(OVERLAY_WAIT_IN_LOOP_ADDR) = 0;
  guest_set_irq_callback(on_interrupt);
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_VBLANK;
  guest_set_sr(PSX_SR_IEC_IM2);
  const guest_u32 polled = call(OVERLAY_WAIT_POLL, 0);
  guest_set_sr(0);
  print_word("waited polled=", polled);
  print_word(" in_loop=", GUEST_WORD(OVERLAY_WAIT_IN_LOOP_ADDR));
  tty_putchar('\n');
  return 0;
}
