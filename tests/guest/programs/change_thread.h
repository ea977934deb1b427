/* ChangeThread as a program calls the BIOS: B-table function 0x10 through the usual call stub,
 * with the function number loaded in the jump's delay slot. The ROM's minimal BIOS traps with
 * SYSCALL a0 = 3, a1 = the thread; the caller continues at its own ra when its thread runs again. */
#ifndef PSX_GUEST_CHANGE_THREAD_H
#define PSX_GUEST_CHANGE_THREAD_H

#include "../guest_rt.h"

void change_thread(volatile guest_u32 *tcb);
__asm__(".text\n"
        ".globl change_thread\n"
        ".set push\n.set noreorder\n"
        "change_thread:\n"
        "  addiu $10, $0, 0xB0\n"
        "  jr $10\n"
        "  addiu $9, $0, 0x10\n"
        ".set pop\n");

#endif
