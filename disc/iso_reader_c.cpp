/*
 * Wraps one heap-allocated ISOReader per handle and turns its bool results into 1 or 0. iso_open
 * or iso_mount creates the reader, and the caller owns it until iso_close. A sector read fills the
 * caller's buffer from the reader and then hands it to the patch hook, so patches change what the
 * caller gets and not the image; a failed read checks for damage to report instead. Position
 * frames and track queries pass through unpatched.
 */
#include "disc/iso_reader_c.h"

#include <cstdio>
#include <string>

#include "core/fatal.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"
#include "disc/disc_upper_hooks.h"


namespace {

void patch_sector(u32 lba, int raw, u8 *buffer, std::size_t length) {
  g_disc_upper_hooks.patch_sector(lba, raw, buffer, length);
}

// A sector the image holds damaged reads as any sector the drive cannot read, and the game is told
// nothing; the user is: the first such sector of the run is named once, on standard error and in
// the run report, as the launcher's check names damage within the sectors it reads.
void note_undecodable_sector(IsoReaderHandle handle, u32 lba) {
  // Must run right after the failed read, since the next CHD read resets the flag. The text is
  // built only while no damage has been noted yet.
  if (!handle->LastReadUndecodable() || psx_crash_report_disc_damage_noted()) return;
  const std::string text = VantrelV4::chd_damaged_sector_text(handle->GetBinPath(), lba);
  if (psx_crash_report_note_disc_damage(text.c_str())) std::fprintf(stderr, "%s\n", text.c_str());
}

constexpr std::size_t kUserDataBytes = 2048;
constexpr std::size_t kRawSectorBytes = 2352;
constexpr std::size_t kSubQBytes = 12;

}  // namespace

IsoReaderHandle iso_open(const char *path) {
  if (!path) return nullptr;
  PS1::ISOReader *reader = new PS1::ISOReader;
  if (!reader->Open(path)) {
    delete reader;
    return nullptr;
  }
  return reader;
}

IsoReaderHandle iso_mount(const VantrelV4::DiscLayout &layout) {
  PS1::ISOReader *reader = new PS1::ISOReader;
  if (!reader->Mount(layout)) {
    delete reader;
    return nullptr;
  }
  return reader;
}

void iso_close(IsoReaderHandle handle) {
  if (!handle) return;
  handle->Close();
  delete handle;
}

int iso_read_sector(IsoReaderHandle handle, u32 lba, u8 *buffer, std::size_t) {
  if (!handle) return 0;
  if (!handle->ReadSector(lba, buffer)) {
    note_undecodable_sector(handle, lba);
    return 0;
  }
  patch_sector(lba, 0, buffer, kUserDataBytes);
  return 1;
}

int iso_read_raw_sector(IsoReaderHandle handle, u32 lba, u8 *buffer, std::size_t length) {
  if (length < kRawSectorBytes || !handle) return 0;
  if (!handle->ReadRawSector(lba, buffer)) {
    note_undecodable_sector(handle, lba);
    return 0;
  }
  // The hook gets exactly 2,352 bytes, even when length is larger.
  patch_sector(lba, 1, buffer, kRawSectorBytes);
  return 1;
}

// out_valid is written only when 1 is returned.
int iso_read_subq(IsoReaderHandle handle, u32 lba, u8 *buffer, std::size_t length, int *out_valid) {
  if (!handle || !buffer || !out_valid || length < kSubQBytes) return 0;
  bool valid = false;
  if (!handle->ReadSubChannelQ(lba, buffer, valid)) return 0;
  *out_valid = valid ? 1 : 0;
  return 1;
}

u32 iso_sector_count(IsoReaderHandle handle) { return handle ? handle->GetSectorCount() : 0; }

// Without a reader this gives one track, not zero; the queries below then describe it as a data
// track starting at LBA 0.
int iso_track_count(IsoReaderHandle handle) { return handle ? handle->TrackCount() : 1; }

u32 iso_track_start_lba(IsoReaderHandle handle, int track) {
  return handle ? handle->TrackStartLBA(track) : 0;
}

u32 iso_track_pregap_lba(IsoReaderHandle handle, int track) {
  return handle ? handle->TrackPregapLBA(track) : 0;
}

int iso_track_is_audio(IsoReaderHandle handle, int track) {
  return handle && handle->TrackIsAudio(track) ? 1 : 0;
}
