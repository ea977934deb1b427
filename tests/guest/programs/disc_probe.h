/* What disc_probe.c reads and prints (shared with the host test). */
#ifndef PSX_GUEST_DISC_PROBE_H
#define PSX_GUEST_DISC_PROBE_H

#include "cd_read.h"

/* The sector and the user-data bytes printed as "disc lba 1e: <16 hex digits>". */
#define DISC_PROBE_LBA 30
#define DISC_PROBE_OFFSET 100
#define DISC_PROBE_BYTES 8

/* disc_probe_far.c reads these sectors, one line each ("disc lba 20ce: …"): far into a disc, past
 * the first 8,192 sectors, the last two before sector 8,400 and the first two from it. */
#define DISC_PROBE_FAR_LBA 8398
#define DISC_PROBE_FAR_COUNT 4

#endif
