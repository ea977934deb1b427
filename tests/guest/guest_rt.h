/* Conventions shared by the BIOS-less guest test programs, their boot ROM and the host tests.
 *
 * Included from guest C (mipsel cross compiler), from guest assembly (__ASSEMBLER__) and from
 * host C++ tests, so it holds only preprocessor constants and, for guest C, a few inline
 * helpers.
 *
 * Start: the boot ROM's loader copies the EXE to its load address, zeroes its BSS, sets sp and
 * gp from the header and calls the entry point (jalr, as the BIOS Exec does); crt0 calls main().
 *
 * Result: when main() returns, crt0 stores its return value at GUEST_RESULT_ADDR, then
 * GUEST_DONE_MAGIC at GUEST_DONE_ADDR, and spins in place (a tight `b .` loop) for ever. A
 * program that defines `const int guest_return_at_end = 1;` returns to the loader instead, which
 * returns to the address it was entered with (0 at reset): the top-level program ends.
 * A host test runs the machine until GUEST_DONE_ADDR holds the magic and reads the result.
 *
 * Interrupts (ROM built with the exception handler): the loader writes at 0x80000080
 *     lui   k0, %hi(handler)
 *     addiu k0, k0, %lo(handler)
 *     jr    k0
 *     nop
 * so both the console (which runs the vector) and the runtime (which reads the address the
 * first two instructions build) reach the handler at 0xBFC00180, which is also the vector
 * used while SR.BEV is set. The handler counts its entries at GUEST_IRQ_ENTRIES_ADDR, saves
 * the caller-saved registers and HI/LO, calls the function whose address the program stored
 * at GUEST_IRQ_CALLBACK_ADDR (0 = none) with CAUSE as its one argument, restores, and returns
 * with `mfc0 k0, EPC; jr k0; rfe` (EPC + 4 after a SYSCALL). The callback acknowledges
 * I_STAT itself: writing a 0 bit clears that line.
 *
 * BIOS calls (ROM built with the call stubs): 0xA0 and 0xC0 hold `jr ra; nop`, so a program
 * may call BIOS functions (t1 = function number) without a BIOS; they do nothing unless the
 * runtime's BIOS-call hook answers them. 0xB0 jumps (through t2) to a ROM routine that makes
 * ChangeThread (t1 = 0x10, a0 = the thread's TCB) the BIOS way, SYSCALL with a0 = 3 and a1 = the
 * TCB, continuing at ra; every other B function returns at once.
 *
 * Program-specific outputs live at GUEST_USER_ADDR(n).
 */
#ifndef PSX_GUEST_RT_H
#define PSX_GUEST_RT_H

#define GUEST_RESULT_ADDR 0x8000F000u
#define GUEST_DONE_ADDR 0x8000F004u
#define GUEST_IRQ_CALLBACK_ADDR 0x8000F008u
#define GUEST_IRQ_ENTRIES_ADDR 0x8000F00Cu
#define GUEST_USER_ADDR(n) (0x8000F010u + 4u * (n))
#define GUEST_DONE_MAGIC 0x444F4E45u /* "DONE" */

/* Load address of the programs' text, their entry point and the loader's default stack. */
#define GUEST_TEXT_ADDR 0x80010000u
#define GUEST_STACK_TOP 0x801FFF00u

/* Interrupt controller. */
#define PSX_I_STAT_ADDR 0x1F801070u
#define PSX_I_MASK_ADDR 0x1F801074u
#define PSX_IRQ_VBLANK 0x001u
/* SR value that lets the vblank line in: IEc (bit 0) and IM2 (bit 10). */
#define PSX_SR_IEC_IM2 0x401u

/* Outputs of the programs built in tests/guest/programs. */
#define GUEST_VBLANK_COUNT_ADDR GUEST_USER_ADDR(0) /* vblank.c: vblanks counted so far */
#define GUEST_TTY_CHARS_ADDR GUEST_USER_ADDR(0)    /* tty.c: characters handed to putchar */
#define GUEST_TTY_BREAK_CODE 0x1234u               /* tty.c: code of its final BREAK */
#define GUEST_TTY_CAUSE_ADDR GUEST_USER_ADDR(1)    /* tty.c: CAUSE its handler callback saw */
#define GUEST_TTY_EPC_ADDR GUEST_USER_ADDR(2)      /* tty.c: EPC its handler callback saw */

#if !defined(__ASSEMBLER__) && defined(__mips__)
typedef unsigned int guest_u32;

#define GUEST_WORD(addr) (*(volatile guest_u32 *)(addr))

typedef void (*guest_irq_callback)(guest_u32 cause);

static inline void guest_set_irq_callback(guest_irq_callback fn) {
  GUEST_WORD(GUEST_IRQ_CALLBACK_ADDR) = (guest_u32)fn;
}

static inline void guest_set_sr(guest_u32 sr) {
  __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr) : "memory");
}

static inline guest_u32 guest_get_sr(void) {
  guest_u32 sr;
  __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
  return sr;
}
#endif

#endif
