/* What pad_poll.c leaves in guest RAM (shared with the host test). */
#ifndef PSX_GUEST_PAD_POLL_H
#define PSX_GUEST_PAD_POLL_H

#include "../guest_rt.h"

#define PAD_POLL_BYTES 5
/* The five answers to 01 42 00 00 00, one per word. */
#define PAD_POLL_ANSWER_ADDR(i) GUEST_USER_ADDR(i)
/* Bit i set when byte i was acknowledged. */
#define PAD_POLL_ACKS_ADDR GUEST_USER_ADDR(5)
/* The button word (low byte first on the wire), active low. */
#define PAD_POLL_BUTTONS_ADDR GUEST_USER_ADDR(6)

/* Result codes (main's return value). */
#define PAD_POLL_OK 0u
#define PAD_POLL_NO_CONTROLLER 1u /* the address byte 0x01 was not acknowledged */
#define PAD_POLL_BAD_ID 2u        /* the id/0x5A bytes were not FF 41 5A */
#define PAD_POLL_SHORT 3u         /* an acknowledge was missing inside the poll */

#endif
