#pragma once
// The CD-ROM controller's view of the disc image reader: free functions over a reader handle.
// Sector reads made here pass through the mod runtime's disc patches; every function accepts a
// null handle.
#include <cstddef>

#include "core/cpu_context.h"

namespace PS1 {
class ISOReader;
}
namespace VantrelV4 {
struct DiscLayout;
}
using IsoReaderHandle = PS1::ISOReader *;

// A new open reader, or null when path is null or the image cannot be mounted.
IsoReaderHandle iso_open(const char *path);
// A new reader over a layout made before, or null when it cannot be mounted.
IsoReaderHandle iso_mount(const VantrelV4::DiscLayout &layout);
void iso_close(IsoReaderHandle handle);
// buffer must hold 2,048 bytes; length is not checked.
int iso_read_sector(IsoReaderHandle handle, u32 lba, u8 *buffer, std::size_t length);
// Fails when length is below 2,352.
int iso_read_raw_sector(IsoReaderHandle handle, u32 lba, u8 *buffer, std::size_t length);
int iso_read_subq(IsoReaderHandle handle, u32 lba, u8 *buffer, std::size_t length, int *out_valid);
u32 iso_sector_count(IsoReaderHandle handle);
int iso_track_count(IsoReaderHandle handle);
u32 iso_track_start_lba(IsoReaderHandle handle, int track);
u32 iso_track_pregap_lba(IsoReaderHandle handle, int track);
int iso_track_is_audio(IsoReaderHandle handle, int track);
