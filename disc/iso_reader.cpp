/*
 * Mounts a laid-out disc image and answers sector, track and position queries from it. Mount
 * clears the reader, lets OpenChd or OpenPieces fill in the tracks and the data source, then
 * parses the volume descriptor through the reader's own ReadSector. Reads branch on chd: with it
 * set they go to the hunk decoder, otherwise to the segment that covers the LBA and its file
 * stream. Reads move those streams and replace the cached hunk without a lock, so calls on one
 * reader must not overlap.
 */
#include "disc/iso_reader.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "core/regular_file.h"
#include "core/shown_text.h"
#include "disc/chd.h"
#include "disc/disc_layout.h"

namespace fs = std::filesystem;

namespace PS1 {

namespace {

constexpr u32 kRawSectorBytes = 2352;
constexpr u32 kCookedSectorBytes = 2048;
// Mode 2 Form 1 user data follows 12 sync, 4 header and 8 subheader bytes.
constexpr u32 kMode2UserDataOffset = 24;
// The lead-in before LBA 0 that absolute disc time counts: two seconds of 75 sectors.
constexpr u32 kLeadInSectors = 150;

// Packs two decimal digits, 59 becoming 0x59; the wrap at 100 keeps the tens digit within its four
// bits.
u8 to_bcd(u32 v) {
  v %= 100;
  return static_cast<u8>(((v / 10) << 4) | (v % 10));
}

// Subchannel Q is guarded by CRC-16 with polynomial x^16+x^12+x^5+1, most significant bit first.
u16 subq_crc16(const u8 *data, u32 length) {
  u16 crc = 0;
  for (u32 i = 0; i < length; ++i) {
    crc ^= static_cast<u16>(data[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<u16>((crc << 1) ^ 0x1021) : static_cast<u16>(crc << 1);
  }
  return crc;
}

}  // namespace

bool iso_track_file_sectors(const std::string &path, u64 *bytes, u32 *sectors, u32 *sector_bytes) {
  VantrelV4::DiscTrackFile f;
  if (!VantrelV4::measure_disc_track_file(path, &f, nullptr)) return false;
  *bytes = f.bytes;
  *sectors = f.sectors;
  *sector_bytes = f.raw ? kRawSectorBytes : kCookedSectorBytes;
  return true;
}

// The state owns the open file, so an early return in OpenChd closes it along with the state.
CHDState::~CHDState() { chd_file_close(file); }

ISOReader::ISOReader() = default;

ISOReader::~ISOReader() { Close(); }

// Mount calls this first and again after a failure, since OpenPieces may already have pushed some
// segments. Clearing segments closes their streams.
void ISOReader::Close() {
  is_open = false;
  volume_id.clear();
  bin_path.clear();
  root_lba = 0;
  root_size = 0;
  tracks.clear();
  segments.clear();
  layout_end = 0;
  chd.reset();
  chd_hunk_reads = 0;
}

namespace {

// One image is opened several times in a run (its identity, the start-up checks, the drive); a
// warning about the file is for the user once.
bool first_warning_for(const std::string &file) {
  static std::mutex mutex;
  static std::set<std::string> warned;
  std::lock_guard<std::mutex> lock(mutex);
  return warned.insert(file).second;
}

}  // namespace

bool ISOReader::Open(const std::string &path) { return Mount(VantrelV4::lay_out_disc_image(path)); }

bool ISOReader::Mount(const VantrelV4::DiscLayout &layout) {
  Close();
  if (!layout.usable()) return false;
  bool mounted = false;
  if (layout.kind == VantrelV4::DiscImageKind::Chd) {
    std::error_code ec;
    // The error_code form makes a file system error fail the mount instead of throwing.
    fs::file_status st = fs::status(layout.image, ec);
    mounted = !ec && fs::exists(st) && OpenChd(layout.image.string());
  } else {
    mounted = OpenPieces(layout);
  }
  if (!mounted) {
    Close();
    return false;
  }
  // Must be set before the parse, because ReadSector refuses while the reader is closed. A failed
  // parse does not undo the mount, so an audio disc still reads by sector; root_lba 0 then makes
  // the file listings empty.
  is_open = true;
  if (!ParseVolumeDescriptor()) {
    volume_id.clear();
    root_lba = 0;
    root_size = 0;
  }
  return true;
}

bool ISOReader::OpenPieces(const VantrelV4::DiscLayout &layout) {
  if (layout.pieces.empty()) return false;
  for (const VantrelV4::DiscTrackFile &f : layout.files) {
    if (f.raw && f.bytes % kRawSectorBytes != 0 && first_warning_for(f.path.string()))
      std::fprintf(stderr,
                   "vantrel: the disc image \"%s\" is %llu bytes, not a whole number of 2,352-byte sectors; "
                   "the last %llu bytes (a partial sector) are ignored.\n",
                   psx_shown_text(f.path.string()).c_str(), static_cast<unsigned long long>(f.bytes),
                   static_cast<unsigned long long>(f.bytes % kRawSectorBytes));
  }
  for (const VantrelV4::DiscPiece &p : layout.pieces) {
    if (p.file >= layout.files.size()) return false;
    const VantrelV4::DiscTrackFile &f = layout.files[p.file];
    // The file was a regular file when it was laid out; one swapped for a FIFO since would block
    // the open.
    u64 regular_size = 0;
    PsxFileStatus status = PsxFileStatus::Ok;
    if (!psx_regular_file_size(f.path.c_str(), &regular_size, &status)) return false;
    BinSegment seg;
    seg.path = f.path.string();
    seg.raw = f.raw;
    seg.start_lba = p.start_lba;
    seg.sector_count = p.sector_count;
    seg.file_sector = p.file_sector;
    seg.stream.open(f.path, std::ios::binary);
    if (!seg.stream.is_open()) return false;
    segments.push_back(std::move(seg));
  }
  tracks = layout.tracks;
  layout_end = layout.sector_count;
  bin_path = segments.front().path;
  return true;
}

// The layout can end past the last piece: a last segment of 500 sectors at 1,000 ends at 1,500,
// but a layout_end of 1,650 gives 1,650. Reads answer the sectors between with zeros and fail from
// 1,650 on.
u32 ISOReader::GetSectorCount() const {
  if (!is_open) return 0;
  if (chd) return chd->total_sectors;
  if (segments.empty()) return 0;
  return std::max(layout_end, segments.back().start_lba + segments.back().sector_count);
}

int ISOReader::TrackCount() const { return is_open ? static_cast<int>(tracks.size()) : 0; }

// Looks up by track number, not by position. The track queries below answer 0 or false for a
// number that is not there, so a start of 0 does not prove that the track exists.
const CDTrack *ISOReader::FindTrack(int number) const {
  for (const CDTrack &t : tracks) {
    if (t.number == number) return &t;
  }
  return nullptr;
}

u32 ISOReader::TrackStartLBA(int track) const {
  const CDTrack *t = FindTrack(track);
  return t ? t->start_lba : 0;
}

u32 ISOReader::TrackPregapLBA(int track) const {
  const CDTrack *t = FindTrack(track);
  return t ? t->pregap_lba : 0;
}

bool ISOReader::TrackIsAudio(int track) const {
  const CDTrack *t = FindTrack(track);
  return t && t->audio;
}

// Comparing the distance from start_lba avoids the overflow that start_lba + sector_count could
// have; testing lba first keeps the subtraction from wrapping. The pointer is valid until the next
// Close or Mount.
BinSegment *ISOReader::SegmentForLBA(u32 lba) {
  for (BinSegment &s : segments) {
    if (lba >= s.start_lba && lba - s.start_lba < s.sector_count) return &s;
  }
  return nullptr;
}

bool ISOReader::ReadSector(u32 lba, u8 *buffer) {
  if (!is_open || !buffer) return false;
  if (chd) {
    u8 raw[kRawSectorBytes];
    CHDTrackMode mode = CHDTrackMode::Mode2Raw;
    if (!read_chd_raw(*chd, lba, raw, &mode, &chd_hunk_reads)) return false;
    // Mode 1 user data follows 12 sync and 4 header bytes; every other mode is read as Mode 2.
    const u32 offset = (mode == CHDTrackMode::Mode1 || mode == CHDTrackMode::Mode1Raw) ? 16 : kMode2UserDataOffset;
    std::memcpy(buffer, raw + offset, kCookedSectorBytes);
    return true;
  }
  BinSegment *seg = SegmentForLBA(lba);
  if (!seg && lba < GetSectorCount()) {
    std::memset(buffer, 0, kCookedSectorBytes);  // a cue gap: silence no file holds
    return true;
  }
  if (!seg) return false;
  // With start_lba 1,000 and file_sector 150, LBA 1,010 is the file's sector 160: byte 376,344
  // when raw (160 * 2,352 + 24), 327,680 when cooked.
  const u64 index = lba - seg->start_lba + seg->file_sector;
  const u64 offset = seg->raw ? index * kRawSectorBytes + kMode2UserDataOffset : index * kCookedSectorBytes;
  // An earlier failed read can leave failbit set, and the seek would then fail too.
  seg->stream.clear();
  seg->stream.seekg(static_cast<std::streamoff>(offset));
  if (!seg->stream) {
    seg->stream.clear();
    return false;
  }
  seg->stream.read(reinterpret_cast<char *>(buffer), kCookedSectorBytes);
  const bool ok = seg->stream.gcount() == kCookedSectorBytes;
  seg->stream.clear();
  return ok;
}

bool ISOReader::ReadRawSector(u32 lba, u8 *buffer) {
  if (!is_open || !buffer) return false;
  if (chd) return read_chd_raw(*chd, lba, buffer, nullptr, &chd_hunk_reads);
  BinSegment *seg = SegmentForLBA(lba);
  if (!seg && lba < GetSectorCount()) {
    std::memset(buffer, 0, kRawSectorBytes);  // a cue gap: silence no file holds
    return true;
  }
  // A cooked file has no raw form; the controller then falls back to the user data.
  if (!seg || !seg->raw) return false;
  seg->stream.clear();
  // Widened before the multiplication: in 32 bits the offset would wrap from sector 1,826,092 on.
  seg->stream.seekg(
      static_cast<std::streamoff>((static_cast<u64>(lba - seg->start_lba) + seg->file_sector) * kRawSectorBytes));
  if (!seg->stream) {
    seg->stream.clear();
    return false;
  }
  seg->stream.read(reinterpret_cast<char *>(buffer), kRawSectorBytes);
  const bool ok = seg->stream.gcount() == kRawSectorBytes;
  seg->stream.clear();
  return ok;
}

// The frame is worked out from the track table, not read from the image.
bool ISOReader::ReadSubChannelQ(u32 lba, u8 *buffer, bool &out_valid) const {
  if (!buffer || !is_open) return false;
  int track = 1;
  // Relies on tracks being in ascending start order: takes the last one starting at or before lba,
  // or track 1 when none does.
  for (const CDTrack &t : tracks) {
    if (t.start_lba > lba) break;
    track = t.number;
  }
  const CDTrack *entry = FindTrack(track);
  u32 rel = lba;
  if (entry) rel = entry->start_lba <= lba ? lba - entry->start_lba : 0;
  const u32 abs = lba + kLeadInSectors;

  buffer[0] = (entry && entry->audio) ? 0x01 : 0x41;  // control: data track bit, address mode 1
  buffer[1] = to_bcd(static_cast<u32>(track) % 100);
  buffer[2] = 0x01;
  // Minutes, seconds and frames, at 75 frames a second: rel 4,650 gives 1, 62 % 60 = 2 and 0,
  // stored as 01 02 00.
  buffer[3] = to_bcd(rel / 4500);
  buffer[4] = to_bcd((rel / 75) % 60);
  buffer[5] = to_bcd(rel % 75);
  buffer[6] = to_bcd(abs / 4500);
  buffer[7] = to_bcd((abs / 75) % 60);
  buffer[8] = to_bcd(abs % 75);
  buffer[9] = 0;
  // The disc stores the CRC inverted.
  const u16 crc = static_cast<u16>(~subq_crc16(buffer, 10));
  buffer[10] = static_cast<u8>(crc);
  buffer[11] = static_cast<u8>(crc >> 8);
  out_valid = true;
  return true;
}

}  // namespace PS1
