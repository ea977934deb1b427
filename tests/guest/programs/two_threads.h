/* two_threads.c: the main thread and a second thread hand control to each other five times
 * each through the ROM's minimal BIOS (B-table ChangeThread, which traps with SYSCALL a0 = 3), on
 * thread control blocks the program sets up itself in the words the BIOS would use (0x108, 0x110,
 * 0x114). */
#ifndef PSX_GUEST_TWO_THREADS_H
#define PSX_GUEST_TWO_THREADS_H

#include "../guest_rt.h"

#define TWO_THREADS_ROUNDS 5
/* Outputs. */
#define TWO_THREADS_LOG_ADDR GUEST_USER_ADDR(0)     /* 'A' or 'B' per turn, one word each */
#define TWO_THREADS_LOG_LEN_ADDR GUEST_USER_ADDR(16) /* words in the log */
#define TWO_THREADS_B_DONE_ADDR GUEST_USER_ADDR(17)  /* 1 once the second thread finished its rounds */
#define TWO_THREADS_OK 1
#define TWO_THREADS_BAD_ORDER 2
#define TWO_THREADS_B_NOT_DONE 3
#define TWO_THREADS_LOST_REGISTER 4

#endif
