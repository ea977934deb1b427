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
#include "disc/chd.h"
#include "disc/cue_sheet.h"

namespace fs = std::filesystem;

// Every raw data sector starts with the 12-byte sync pattern 00 FF x10 00.
bool iso_starts_with_cd_sync(std::ifstream &in) {
  static const u8 kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  u8 head[12] = {};
  in.seekg(0);
  in.read(reinterpret_cast<char *>(head), sizeof head);
  const bool sync = in.gcount() == static_cast<std::streamsize>(sizeof head) && std::memcmp(head, kSync, sizeof head) == 0;
  in.clear();
  return sync;
}

namespace PS1 {

namespace {

constexpr u32 kRawSectorBytes = 2352;
constexpr u32 kCookedSectorBytes = 2048;
// Mode 2 Form 1 user data follows 12 sync, 4 header and 8 subheader bytes.
constexpr u32 kMode2UserDataOffset = 24;
// The lead-in before LBA 0 that absolute disc time counts: two seconds of 75 sectors.
constexpr u32 kLeadInSectors = 150;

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


// The size of an open track file and the sectors the reader takes from it: a size that is a
// whole number of 2,352-byte sectors, or a file that starts with the sync pattern (a raw dump cut
// short or padded mid-sector), is raw; anything else is 2,048-byte sectors. A partial last sector
// is ignored.
bool measure_track_file(std::ifstream &in, u64 *bytes, bool *raw, u32 *sectors) {
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (!in || size <= 0) return false;
  *bytes = static_cast<u64>(size);
  *raw = *bytes % kRawSectorBytes == 0 || iso_starts_with_cd_sync(in);
  *sectors = static_cast<u32>(std::min<u64>(*bytes / (*raw ? kRawSectorBytes : kCookedSectorBytes), 0xFFFFFFFFu));
  return true;
}

}  // namespace

bool iso_track_file_sectors(const std::string &path, u64 *bytes, u32 *sectors, u32 *sector_bytes) {
  u64 regular_size = 0;
  PsxFileStatus status = PsxFileStatus::Ok;
  if (!psx_regular_file_size(path.c_str(), &regular_size, &status)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  bool raw = false;
  *bytes = 0;
  *sectors = 0;
  if (regular_size != 0 && !measure_track_file(in, bytes, &raw, sectors)) return false;
  *sector_bytes = raw ? kRawSectorBytes : kCookedSectorBytes;
  return true;
}

CHDState::~CHDState() { chd_file_close(file); }

ISOReader::ISOReader() = default;

ISOReader::~ISOReader() { Close(); }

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

bool ISOReader::Open(const std::string &path) {
  Close();
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return false;

  bool mounted = false;
  if (VantrelV4::path_has_extension_ci(path, ".chd")) {
    mounted = OpenChd(path);
  } else if (VantrelV4::path_has_extension_ci(path, ".cue")) {
    VantrelV4::CueSheet sheet = VantrelV4::parse_cue_sheet(path);
    if (!sheet.parsed || sheet.files.empty() || sheet.has_non_binary_file()) return false;
    std::vector<std::string> files;
    for (const VantrelV4::CueFileRef &f : sheet.files) files.push_back(f.resolved.string());
    if (!OpenSegments(files)) return false;
    mounted = LayOutCueTracks(sheet);
  } else {
    mounted = OpenSegments({path});
  }
  // A layout in which no file contributes a sector has nothing for the drive to read.
  if (!mounted || (!chd && segments.empty())) {
    Close();
    return false;
  }
  if (!chd && tracks.empty()) tracks.push_back(CDTrack{1, false, 0, 0});
  if (!chd) bin_path = segments.front().path;

  is_open = true;
  if (!ParseVolumeDescriptor()) {
    volume_id.clear();
    root_lba = 0;
    root_size = 0;
  }
  return true;
}

bool ISOReader::OpenSegments(const std::vector<std::string> &files) {
  u32 next = 0;
  for (const std::string &file : files) {
    BinSegment seg;
    seg.path = file;
    // A folder "opens" for reading on Linux and reports a nonsense size, a FIFO blocks in open()
    // and a device never ends: only a regular file is an image.
    u64 regular_size = 0;
    PsxFileStatus status = PsxFileStatus::Ok;
    if (!psx_regular_file_size(file.c_str(), &regular_size, &status)) {
      Close();
      return false;
    }
    seg.stream.open(file, std::ios::binary);
    if (!seg.stream.is_open()) {
      Close();
      return false;
    }
    u64 bytes = 0;
    if (!measure_track_file(seg.stream, &bytes, &seg.raw, &seg.sector_count) || seg.sector_count == 0) {
      // Less than one whole sector (a stray small file, or a cue sheet named as its own track
      // file) is no track: it would give the disc a track without a sector to read.
      Close();
      return false;
    }
    if (bytes % kRawSectorBytes != 0 && seg.raw) {
      if (first_warning_for(file))
        std::fprintf(stderr,
                     "vantrel: the disc image \"%s\" is %llu bytes, not a whole number of 2,352-byte sectors; "
                     "the last %llu bytes (a partial sector) are ignored.\n",
                     file.c_str(), static_cast<unsigned long long>(bytes),
                     static_cast<unsigned long long>(bytes % kRawSectorBytes));
    }
    seg.start_lba = next;
    next += seg.sector_count;
    segments.push_back(std::move(seg));
  }
  return !segments.empty();
}

// Places each track's part of its file on the disc. PREGAP and POSTGAP add silent sectors that
// no file holds, so every later sector moves back by them: without this a cue sheet and the CHD
// made from it disagree on every track start and on the lead-out.
bool ISOReader::LayOutCueTracks(const VantrelV4::CueSheet &sheet) {
  const std::vector<VantrelV4::CueTrackRef> &refs = sheet.tracks;
  std::vector<BinSegment> files = std::move(segments);
  segments.clear();
  u64 shift = 0;
  u64 end = 0;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const VantrelV4::CueTrackRef &t = refs[i];
    if (t.file_index >= files.size()) continue;
    BinSegment &file = files[t.file_index];
    const bool first_in_file = i == 0 || refs[i - 1].file_index != t.file_index;
    const bool last_in_file = i + 1 == refs.size() || refs[i + 1].file_index != t.file_index;
    const u32 from = first_in_file ? 0 : (t.has_index0 ? t.index0 : t.index1);
    const VantrelV4::CueTrackRef *next = last_in_file ? nullptr : &refs[i + 1];
    u32 to = next ? (next->has_index0 ? next->index0 : next->index1) : file.sector_count;
    if (to > file.sector_count) to = file.sector_count;
    shift += t.pregap;
    const u64 base = static_cast<u64>(file.start_lba) + shift;
    if (from < to) {
      BinSegment piece;
      piece.path = file.path;
      piece.raw = file.raw;
      piece.start_lba = static_cast<u32>(base + from);
      piece.sector_count = to - from;
      piece.file_sector = from;
      piece.stream.open(file.path, std::ios::binary);
      if (!piece.stream.is_open()) return false;
      segments.push_back(std::move(piece));
    }
    CDTrack track;
    track.number = t.number;
    track.audio = t.audio;
    track.start_lba = static_cast<u32>(base + t.index1);
    track.pregap_lba = t.has_index0 ? static_cast<u32>(base + t.index0) : static_cast<u32>(base + t.index1 - t.pregap);
    tracks.push_back(track);
    shift += t.postgap;
    end = std::max<u64>(end, base + std::max<u32>(to, from) + t.postgap);
    if (end > 0xFFFFFFFFull) return false;
  }
  // A file that no track names keeps its place (it is read only when the sheet has no gaps).
  std::vector<bool> named(files.size(), false);
  for (const VantrelV4::CueTrackRef &t : refs)
    if (t.file_index < files.size()) named[t.file_index] = true;
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (named[f]) continue;
    end = std::max<u64>(end, static_cast<u64>(files[f].start_lba) + files[f].sector_count);
    segments.push_back(std::move(files[f]));
  }
  layout_end = static_cast<u32>(std::min<u64>(end, 0xFFFFFFFFull));
  return true;
}

u32 ISOReader::GetSectorCount() const {
  if (!is_open) return 0;
  if (chd) return chd->total_sectors;
  if (segments.empty()) return 0;
  return std::max(layout_end, segments.back().start_lba + segments.back().sector_count);
}

int ISOReader::TrackCount() const { return is_open ? static_cast<int>(tracks.size()) : 0; }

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
  const u64 index = lba - seg->start_lba + seg->file_sector;
  const u64 offset = seg->raw ? index * kRawSectorBytes + kMode2UserDataOffset : index * kCookedSectorBytes;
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

bool ISOReader::ReadSubChannelQ(u32 lba, u8 *buffer, bool &out_valid) const {
  if (!buffer || !is_open) return false;
  int track = 1;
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
