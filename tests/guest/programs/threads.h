/* Outputs of threads.c: two guest threads that hand the CPU to each other through ChangeThread,
 * once by the SYSCALL itself and once by an interrupt handler that makes the other thread
 * current (the switch the runtime carries out after the handler). */
#ifndef PSX_GUEST_THREADS_H
#define PSX_GUEST_THREADS_H

#include "../guest_rt.h"

#define THREADS_B_RUNS_ADDR GUEST_USER_ADDR(0)     /* out: times thread B got the CPU */
#define THREADS_A_BACK_ADDR GUEST_USER_ADDR(1)     /* out: SYSCALL round trips completed by A */
#define THREADS_IRQ_SWITCH_ADDR GUEST_USER_ADDR(2) /* out: switches made by the interrupt handler */
#define THREADS_A_SPINS_ADDR GUEST_USER_ADDR(3)    /* out: loop passes of A while B was due */
#define THREADS_SYSCALL_ROUNDS 3u

/* The thread words the BIOS keeps: the current-thread cell and a two-entry TCB array. */
#define THREADS_CELL_ADDR 0x8000E000u
#define THREADS_TCB_BASE 0x8000E100u
#define THREADS_TCB_SIZE 192u
#define THREADS_TCB_STATUS_USED 0x4000u
#define THREADS_TCB_OFF_PC 136u
#define THREADS_TCB_OFF_SR 148u

#endif
