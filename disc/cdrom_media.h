#pragma once
// The disc in the drive and the drive's lid, as a whole-machine state snapshot records them: the
// image the drive mounted (its path, and a fingerprint of its contents that tells one disc from
// another wherever its file lies), whether the lid is open and how long until it closes. A load
// puts the recorded disc back into the drive, so that the game never reads another disc's sectors
// at the addresses it expects of its own.
#include <cstddef>

#include "core/cpu_context.h"

// The section's fixed length.
u32 cdrom_media_snapshot_bytes();
// Writes cdrom_media_snapshot_bytes() bytes.
void cdrom_media_snapshot_write(u8 *buffer);
// Before anything of a state is applied: opens the disc the payload names when it is not the disc
// in the drive, and holds it for cdrom_media_snapshot_read. 0 when that disc cannot be opened, or
// the file is no longer that disc, with a sentence naming it in why; the drive is not touched
// either way. A null payload lets go of a disc held by an earlier call.
int cdrom_media_snapshot_stage(const u8 *buffer, u32 length, char *why, std::size_t why_size);
// Puts the recorded disc into the drive (the one staged, or opened here when none was) and the lid
// where it was; 0, with nothing changed, for a payload that does not parse or a disc that does not
// open.
int cdrom_media_snapshot_read(const u8 *buffer, u32 length);
// Longer payloads are accepted (a later writer may add to the end).
int cdrom_media_snapshot_size_ok(u64 length);

// The image the drive mounted ("" with an empty drive); recorded by every mount.
const char *cdrom_media_path();
