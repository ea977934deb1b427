/* What disc_watch.c keeps in guest RAM (shared with the host tests). */
#ifndef PSX_GUEST_DISC_WATCH_H
#define PSX_GUEST_DISC_WATCH_H

#include "../guest_rt.h"

/* Rounds: each asks the drive's status (Getstat) and reads the volume descriptor, sector 16. */
#define DISC_WATCH_ROUNDS_ADDR GUEST_USER_ADDR(0)
/* Getstat answers that had the shell-open bit set. */
#define DISC_WATCH_SHELL_OPEN_ADDR GUEST_USER_ADDR(1)
/* Reads the drive refused or never finished (an open lid, an empty drive). */
#define DISC_WATCH_FAILED_READS_ADDR GUEST_USER_ADDR(2)
/* The status byte of the last Getstat. */
#define DISC_WATCH_LAST_STAT_ADDR GUEST_USER_ADDR(3)
/* The volume identifier (32 bytes, from offset 40 of the descriptor) the last good read found. */
#define DISC_WATCH_VOLUME_ID_ADDR GUEST_USER_ADDR(4)
#define DISC_WATCH_VOLUME_ID_BYTES 32

#define DISC_WATCH_LBA 16u

#endif
