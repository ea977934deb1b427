/* Two guest threads (see threads.h). Thread A is main(); thread B only counts its turns and hands
 * the CPU back. A first switches to B with the ChangeThread SYSCALL a few times; then it enables
 * vblank interrupts and the interrupt callback makes B current once, the way a kernel's event
 * handler would, while A spins. */
#include "threads.h"

#define TCB(n) (THREADS_TCB_BASE + (n) * THREADS_TCB_SIZE)
#define TCB_REG(n, r) (TCB(n) + 8u + 4u * (r))

static guest_u32 stack_b[256];

/* ChangeThread: SYSCALL with a0 = 3 and a1 = the thread to run. The caller resumes at its return
 * address when its thread is run again. */
static void __attribute__((noinline)) change_thread(guest_u32 tcb) {
  register guest_u32 a0 __asm__("$4") = 3;
  register guest_u32 a1 __asm__("$5") = tcb;
  __asm__ volatile("syscall" : "+r"(a0), "+r"(a1) : : "$2", "$3", "memory");
}

static void __attribute__((noreturn)) thread_b(void) {
  for (;;) {
    GUEST_WORD(THREADS_B_RUNS_ADDR) += 1;
    change_thread(TCB(0));
  }
}

static void on_interrupt(guest_u32 cause) {
  (void)cause;
  if (GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_VBLANK) {
    GUEST_WORD(PSX_I_STAT_ADDR) = ~PSX_IRQ_VBLANK;
    if (GUEST_WORD(THREADS_IRQ_SWITCH_ADDR) == 0) {
      GUEST_WORD(THREADS_IRQ_SWITCH_ADDR) = 1;
      GUEST_WORD(THREADS_CELL_ADDR) = TCB(1);
    }
  }
}

int main(void) {
  for (guest_u32 i = 0; i < 2 * THREADS_TCB_SIZE / 4; ++i) GUEST_WORD(TCB(0) + 4 * i) = 0;
  GUEST_WORD(TCB(0)) = THREADS_TCB_STATUS_USED;
  GUEST_WORD(TCB(1)) = THREADS_TCB_STATUS_USED;
  GUEST_WORD(TCB(1) + THREADS_TCB_OFF_PC) = (guest_u32)thread_b;
  GUEST_WORD(TCB_REG(1, 29)) = (guest_u32)&stack_b[252];
  /* B runs with interrupts as A has them (the saved SR is the pushed form). */
  GUEST_WORD(TCB(1) + THREADS_TCB_OFF_SR) = 0x400u | (1u << 2);
  GUEST_WORD(THREADS_CELL_ADDR) = TCB(0);
  GUEST_WORD(0x80000108u) = THREADS_CELL_ADDR;
  GUEST_WORD(0x80000110u) = TCB(0);
  GUEST_WORD(0x80000114u) = 2 * THREADS_TCB_SIZE;

  for (guest_u32 i = 0; i < THREADS_SYSCALL_ROUNDS; ++i) {
    change_thread(TCB(1));
    GUEST_WORD(THREADS_A_BACK_ADDR) += 1;
  }

  guest_set_irq_callback(on_interrupt);
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;
  GUEST_WORD(PSX_I_STAT_ADDR) = 0;
  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_VBLANK;
  guest_set_sr(PSX_SR_IEC_IM2);
  while (GUEST_WORD(THREADS_B_RUNS_ADDR) < THREADS_SYSCALL_ROUNDS + 1) GUEST_WORD(THREADS_A_SPINS_ADDR) += 1;
  guest_set_sr(0);
  return (int)GUEST_WORD(THREADS_B_RUNS_ADDR);
}
