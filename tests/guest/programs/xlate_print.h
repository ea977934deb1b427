/* Inputs and outputs of xlate_print.c in guest RAM (shared with the host test). */
#ifndef PSX_GUEST_XLATE_PRINT_H
#define PSX_GUEST_XLATE_PRINT_H

#include "../guest_rt.h"

/* What the print routine received, copied up to and including its 0xFF 0xFF terminator. */
#define XLATE_PRINT_OUT 0x80100000u
#define XLATE_PRINT_LEN_ADDR GUEST_USER_ADDR(0) /* bytes copied, terminator included */
#define XLATE_PRINT_MAX 256u

#endif
