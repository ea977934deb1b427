/* Code that rewrites itself after running: every rewrite must be what runs next (see
 * self_modify.h for what is recorded where). */
#include "self_modify.h"

#define LI_V0(v) (0x24020000u | (v)) /* addiu v0, zero, v */
#define JR_RA 0x03E00008u
#define NOP 0u

static guest_u32 routine[4] __attribute__((aligned(16)));

typedef guest_u32 (*routine_fn)(void);

static guest_u32 run_routine(void) {
  routine_fn fn = (routine_fn)(void *)routine;
  return fn();
}

static void put_routine(guest_u32 value) {
  volatile guest_u32 *w = routine;
  w[0] = JR_RA;
  w[1] = LI_V0(value); /* in the return's delay slot */
  w[2] = NOP;
}

/* Pass i adds the addend the previous pass wrote into the addiu (the first pass adds 1). */
static guest_u32 self_rewriting_loop(void) {
  guest_u32 sum;
  __asm__ volatile(
      ".set noreorder\n\t"
      "li $8, 0\n\t"
      "li $9, 1\n\t"
      "la $10, 1f\n\t"
      "lui $12, 0x2508\n\t" /* addiu $8, $8, 0 */
      "1: addiu $8, $8, 1\n\t"
      "addiu $9, $9, 1\n\t"
      "or $11, $12, $9\n\t"
      "sw $11, 0($10)\n\t"
      "sltiu $13, $9, %1\n\t"
      "bne $13, $0, 1b\n\t"
      "nop\n\t"
      "move %0, $8\n\t"
      ".set reorder"
      : "=r"(sum)
      : "i"(SMC_LOOP_PASSES + 1)
      : "$8", "$9", "$10", "$11", "$12", "$13", "memory");
  return sum;
}

int main(void) {
  put_routine(SMC_FIRST_VALUE);
  GUEST_WORD(SMC_FIRST_ADDR) = run_routine();

  GUEST_WORD((guest_u32)&routine[1]) = LI_V0(SMC_SECOND_VALUE);
  GUEST_WORD(SMC_AFTER_WORD_STORE_ADDR) = run_routine();

  /* Little-endian: byte 0 of the word is the low byte of the immediate. */
  *(volatile unsigned char *)&routine[1] = (unsigned char)(SMC_BYTE_VALUE & 0xFF);
  GUEST_WORD(SMC_AFTER_BYTE_STORE_ADDR) = run_routine();

  GUEST_WORD(SMC_LOOP_SUM_ADDR) = self_rewriting_loop();
  return 0;
}
