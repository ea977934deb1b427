#pragma once
// The CD-ROM controller's section of a whole-machine state snapshot: a fixed-size little-endian
// byte image. Deadlines are stored as distances from the current cycle, so a state restores
// correctly at any clock value. The disc image, the diagnostics, the warm routes and the CD
// audio volumes are not part of it.
#include "core/cpu_context.h"

u32 cdrom_snapshot_bytes();
// Writes cdrom_snapshot_bytes() bytes; a null buffer writes nothing.
void cdrom_snapshot_write(u8 *buffer);
// 1 when restored; 0, with nothing changed, for a null buffer or a length other than the
// section's.
int cdrom_snapshot_read(const u8 *buffer, u32 length);
// Recomputes the next-sector deadline from the read delay and clears the lid sequence.
void cdrom_resync_deadlines_after_restore();
