/* Pipeline rules of the R3000A that programs written for the console rely on (see
 * r3000_rules.h for what is recorded where). */
#include "r3000_rules.h"

static volatile guest_u32 loaded_word = R3K_LOADED_VALUE;

/* beq taken with lw in its delay slot; the target's first instruction is the load's delay slot. */
static guest_u32 load_in_branch_slot(void) {
  guest_u32 out;
  __asm__ volatile(
      ".set noreorder\n\t"
      "li $2, %1\n\t"
      "beq $0, $0, 1f\n\t"
      "lw $2, 0(%2)\n\t"
      "1: move %0, $2\n\t"
      "nop\n\t"
      ".set reorder"
      : "=r"(out)
      : "i"(R3K_OLD_VALUE), "r"(&loaded_word)
      : "$2", "memory");
  return out;
}

static guest_u32 write_in_load_slot(void) {
  guest_u32 out;
  __asm__ volatile(
      ".set noreorder\n\t"
      "li $2, %1\n\t"
      "lw $2, 0(%2)\n\t"
      "li $2, %3\n\t"
      "nop\n\t"
      "move %0, $2\n\t"
      ".set reorder"
      : "=r"(out)
      : "i"(R3K_OLD_VALUE), "r"(&loaded_word), "i"(R3K_WRITTEN_VALUE)
      : "$2", "memory");
  return out;
}

static void mfc0_delay(guest_u32 *next, guest_u32 *later) {
  guest_u32 a, b;
  /* EPC is plain storage while no exception is taken. */
  __asm__ volatile(
      ".set noreorder\n\t"
      "li $2, %2\n\t"
      "li $3, %3\n\t"
      "mtc0 $3, $14\n\t"
      "nop\n\t"
      "mfc0 $2, $14\n\t"
      "move %0, $2\n\t"
      "move %1, $2\n\t"
      ".set reorder"
      : "=&r"(a), "=&r"(b)
      : "i"(R3K_OLD_VALUE), "i"(R3K_LOADED_VALUE)
      : "$2", "$3");
  *next = a;
  *later = b;
}

/* REGIMM rt 3 on a non-negative value: taken (bit 0 set, BGEZ). rt 18 on a negative value:
 * taken (bit 0 clear, BLTZ) and r31 untouched. */
static void regimm_odd_rt(guest_u32 *rt3, guest_u32 *rt18, guest_u32 *ra18) {
  guest_u32 a, b, c;
  __asm__ volatile(
      ".set noreorder\n\t"
      "li %0, 0\n\t"
      "li $8, 5\n\t"
      ".word 0x05030002\n\t" /* rt 3, rs $8, offset 2 */
      "nop\n\t"
      "b 2f\n\t"
      "nop\n\t"
      "li %0, 1\n\t"
      "2: li %1, 0\n\t"
      "li $8, -5\n\t"
      "move $9, $31\n\t"
      "li $31, 0x1234\n\t"
      ".word 0x05120002\n\t" /* rt 18, rs $8, offset 2 */
      "nop\n\t"
      "b 3f\n\t"
      "nop\n\t"
      "li %1, 1\n\t"
      "3: move %2, $31\n\t"
      "move $31, $9\n\t"
      ".set reorder"
      : "=&r"(a), "=&r"(b), "=&r"(c)
      :
      : "$8", "$9", "$31");
  *rt3 = a;
  *rt18 = b;
  *ra18 = c;
}

int main(void) {
  GUEST_WORD(R3K_SLOT_LOAD_QUIET_ADDR) = load_in_branch_slot();

  /* A vblank pending and enabled in I_MASK, but masked in SR: it is never delivered. */
  guest_set_sr(0);
  GUEST_WORD(PSX_I_MASK_ADDR) = PSX_IRQ_VBLANK;
  while ((GUEST_WORD(PSX_I_STAT_ADDR) & PSX_IRQ_VBLANK) == 0) {
  }
  GUEST_WORD(R3K_SLOT_LOAD_MASKED_ADDR) = load_in_branch_slot();
  GUEST_WORD(PSX_I_MASK_ADDR) = 0;

  GUEST_WORD(R3K_SLOT_WRITE_WINS_ADDR) = write_in_load_slot();
  guest_u32 next, later;
  mfc0_delay(&next, &later);
  GUEST_WORD(R3K_MFC0_NEXT_ADDR) = next;
  GUEST_WORD(R3K_MFC0_LATER_ADDR) = later;
  guest_u32 rt3, rt18, ra18;
  regimm_odd_rt(&rt3, &rt18, &ra18);
  GUEST_WORD(R3K_REGIMM_RT3_ADDR) = rt3;
  GUEST_WORD(R3K_REGIMM_RT18_ADDR) = rt18;
  GUEST_WORD(R3K_REGIMM_RT18_RA_ADDR) = ra18;
  return 0;
}
