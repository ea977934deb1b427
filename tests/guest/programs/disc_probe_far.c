/* disc_probe.c reading far into the disc: the sectors around sector 8,400, past the 8,192 sectors
 * that the launcher's check reads (see disc_probe.h). */
#include "disc_probe.h"

#define DISC_PROBE_READ_LBA DISC_PROBE_FAR_LBA
#define DISC_PROBE_READ_COUNT DISC_PROBE_FAR_COUNT
#include "disc_probe.c"
