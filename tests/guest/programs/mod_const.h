/* Inputs and outputs of mod_const.c (shared with the host test). */
#ifndef PSX_GUEST_MOD_CONST_H
#define PSX_GUEST_MOD_CONST_H

#include "../guest_rt.h"

/* A constant in the program's read-only data; a mod may replace it before the program runs.
 * The host finds it in the EXE by its bytes. */
#define MOD_CONST_MAGIC 0x1234ABCDu

#endif
