/* Two guest threads switching through the ROM BIOS's ChangeThread. Outputs are described in
 * two_threads.h. */
#include "../guest_rt.h"
#include "change_thread.h"
#include "two_threads.h"

#define TCB_WORDS 48 /* 192 bytes */
#define TCB_STATUS_USED 0x4000u
#define TCB_REG(i) (2 + (i)) /* register i at byte 8 + 4i */
#define TCB_PC 34            /* byte 136: resume PC */
#define CURRENT_THREAD_CELL_PTR 0x108u
#define TCB_ARRAY_BASE 0x110u
#define TCB_ARRAY_SIZE 0x114u

/* The kernel's words sit in the first page, which the compiler takes for null: the address goes
 * through an empty asm so that it is a plain store. */
static void kernel_word(guest_u32 addr, guest_u32 value) {
  volatile guest_u32 *p;
  __asm__("" : "=r"(p) : "0"(addr));
  *p = value;
}

static volatile guest_u32 s_tcbs[2][TCB_WORDS];
static volatile guest_u32 s_current;
static guest_u32 s_b_stack[1024];

#define LOG ((volatile guest_u32 *)TWO_THREADS_LOG_ADDR)

static void log_turn(guest_u32 who) {
  guest_u32 n = GUEST_WORD(TWO_THREADS_LOG_LEN_ADDR);
  if (n < 16) LOG[n] = who;
  GUEST_WORD(TWO_THREADS_LOG_LEN_ADDR) = n + 1;
}

static void thread_b(void) {
  for (int i = 0; i < TWO_THREADS_ROUNDS; ++i) {
    log_turn('B');
    change_thread(s_tcbs[0]);
  }
  GUEST_WORD(TWO_THREADS_B_DONE_ADDR) = 1;
  for (;;) change_thread(s_tcbs[0]);
}

int main(void) {
  guest_u32 gp;
  __asm__ volatile("move %0, $28" : "=r"(gp));
  GUEST_WORD(TWO_THREADS_LOG_LEN_ADDR) = 0;
  GUEST_WORD(TWO_THREADS_B_DONE_ADDR) = 0;
  s_current = (guest_u32)s_tcbs[0];
  kernel_word(CURRENT_THREAD_CELL_PTR, (guest_u32)&s_current);
  kernel_word(TCB_ARRAY_BASE, (guest_u32)s_tcbs);
  kernel_word(TCB_ARRAY_SIZE, sizeof s_tcbs);
  s_tcbs[0][0] = TCB_STATUS_USED;
  s_tcbs[1][0] = TCB_STATUS_USED;
  s_tcbs[1][TCB_PC] = (guest_u32)thread_b;
  s_tcbs[1][TCB_REG(28)] = gp;
  s_tcbs[1][TCB_REG(29)] = (guest_u32)&s_b_stack[1020];

  /* A callee-saved register must survive the other thread's turns. */
  register guest_u32 keep __asm__("$16") = 0x5EED5EEDu;
  __asm__ volatile("" : "+r"(keep));
  for (int i = 0; i < TWO_THREADS_ROUNDS; ++i) {
    log_turn('A');
    change_thread(s_tcbs[1]);
  }
  __asm__ volatile("" : "+r"(keep));
  if (keep != 0x5EED5EEDu) return TWO_THREADS_LOST_REGISTER;
  change_thread(s_tcbs[1]); /* let the second thread finish its last round */
  for (int i = 0; i < 2 * TWO_THREADS_ROUNDS; ++i)
    if (LOG[i] != (i & 1 ? 'B' : 'A')) return TWO_THREADS_BAD_ORDER;
  if (!GUEST_WORD(TWO_THREADS_B_DONE_ADDR)) return TWO_THREADS_B_NOT_DONE;
  return TWO_THREADS_OK;
}
