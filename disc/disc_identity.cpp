#include "disc/disc_identity.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/crc32.h"
#include "core/regular_file.h"
#include "core/sha256.h"
#include "core/shown_text.h"
#include "disc/chd.h"
#include "disc/cue_sheet.h"
#include "disc/disc_layout.h"
#include "disc/disc_opening.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"

namespace VantrelV4 {

namespace {

constexpr u32 kSectorBytes = 2048;
constexpr u32 kRawSectorBytes = 2352;
// Sector 16 holds the primary volume descriptor: in a raw image its Mode 2 Form 1 user data
// begins 24 bytes into the sector.
constexpr u64 kRawProbeOffset = 16ull * kRawSectorBytes + 24;
constexpr u64 kCookedProbeOffset = 16ull * kSectorBytes;
constexpr u64 kScanBytes = 16ull << 20;
constexpr u32 kChdScanSectors = 8192;
constexpr u64 kCrcChunk = 1ull << 20;

bool is_volume_descriptor(const u8 *d) {
  return d[0] == 1 && std::memcmp(d + 1, "CD001", 5) == 0 && d[6] == 1;
}

std::string descriptor_volume_id(const u8 *d) {
  std::string id(reinterpret_cast<const char *>(d + 40), 32);
  while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.pop_back();
  return id;
}

bool read_at(std::ifstream &in, u64 offset, u8 *dst, u64 length) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return false;
  in.read(reinterpret_cast<char *>(dst), static_cast<std::streamsize>(length));
  return static_cast<u64>(in.gcount()) == length;
}

bool contains(const std::vector<u8> &hay, const std::string &needle) {
  if (needle.empty() || needle.size() > hay.size()) return needle.empty();
  const u8 first = static_cast<u8>(needle[0]);
  const size_t last = hay.size() - needle.size();
  for (size_t i = 0; i <= last; ++i) {
    if (hay[i] == first && std::memcmp(&hay[i], needle.data(), needle.size()) == 0) return true;
  }
  return false;
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string scan_boot_serial(const std::vector<u8> &bytes) {
  if (bytes.size() < 7) return {};
  for (size_t p = 0; p + 7 <= bytes.size(); ++p) {
    static const char kPrefix[] = "cdrom:";
    bool match = true;
    for (int i = 0; i < 6 && match; ++i) {
      match = std::tolower(bytes[p + i]) == kPrefix[i];
    }
    if (!match) continue;
    size_t q = p + 6;
    while (q < bytes.size() && (bytes[q] == '\\' || bytes[q] == '/')) ++q;
    std::string text;
    while (q < bytes.size() && text.size() < 33) {
      const u8 c = bytes[q];
      if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
      text.push_back(static_cast<char>(c));
      ++q;
    }
    const size_t sep = text.find_last_of("\\/");
    if (sep != std::string::npos) text = text.substr(sep + 1);
    std::string alnum;
    for (char c : text) {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        alnum.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      }
    }
    if (alnum.size() >= 9) {
      bool shape = true;
      for (int i = 0; i < 4; ++i) shape = shape && std::isalpha(static_cast<unsigned char>(alnum[i]));
      for (int i = 4; i < 9; ++i) shape = shape && std::isdigit(static_cast<unsigned char>(alnum[i]));
      if (shape) return alnum.substr(0, 4) + "-" + alnum.substr(4, 5);
    }
  }
  return {};
}

std::string region_from_serial(const std::string &serial) {
  if (serial.size() < 4) return {};
  const std::string prefix = upper(serial.substr(0, 4));
  static const char *const kNtscU[] = {"SCUS", "SLUS", "LSP9"};
  static const char *const kPal[] = {"SCES", "SLES", "SCED", "SLED"};
  static const char *const kNtscJ[] = {"SCPS", "SLPS", "SLPM", "SCPM", "ESPM"};
  for (const char *p : kNtscU) if (prefix == p) return "NTSC-U";
  for (const char *p : kPal) if (prefix == p) return "PAL";
  for (const char *p : kNtscJ) if (prefix == p) return "NTSC-J";
  return {};
}

bool serial_matches(const std::string &expected, const std::vector<u8> &scan,
                    const std::string &found) {
  const std::string e = upper(expected);
  if (contains(scan, e)) return true;
  // Boot file names write "ABCD-12345" as "ABCD_123.45".
  std::string alt = e;
  if (e.size() == 10 && e[4] == '-') alt = e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2);
  if (contains(scan, alt)) return true;
  return found == e;
}

// reader is the opening's layout mounted (or not, mounted false).
void fill_toc_from_mount(DiscIdentity &id, const DiscPathResolution &res, PS1::ISOReader &reader, bool mounted) {
  id.cue_mounted = res.cue_mounted;
  id.fell_back_from_cue = res.fell_back_from_cue;
  id.redirected_to_cue = res.redirected_to_cue;
  if (!mounted) {
    id.toc_mounted = false;
    if (id.message.empty()) {
      id.message = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
    }
    return;
  }
  id.toc_mounted = true;
  id.track_count = reader.TrackCount() < 1 ? 1 : reader.TrackCount();
  id.leadout_lba = reader.GetSectorCount();
  std::string text = "vantrel-toc-v1\ntracks=" + std::to_string(id.track_count) +
                     "\nleadout=" + std::to_string(id.leadout_lba) + "\n";
  for (int n = 1; n <= id.track_count; ++n) {
    text += "t=" + std::to_string(n) + ",a=" + (reader.TrackIsAudio(n) ? "1" : "0") +
            ",start=" + std::to_string(reader.TrackStartLBA(n)) +
            ",pregap=" + std::to_string(reader.TrackPregapLBA(n)) + "\n";
  }
  u8 digest[32];
  psx_sha256_compute(text.data(), text.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  id.toc_fingerprint.clear();
  for (u8 b : digest) {
    id.toc_fingerprint.push_back(kHex[b >> 4]);
    id.toc_fingerprint.push_back(kHex[b & 15]);
  }
}

// An image that cannot be opened is held to the netplay expectation when there is one; without
// one, netplay goes on only with a mounted table of contents.
void note_not_opened(DiscIdentity &id, const std::string &message, const NetplayDiscExpect *expect) {
  id.message = message;
  if (expect) {
    apply_netplay_disc_expect(id, *expect);
  } else {
    id.netplay_ok = id.toc_mounted;
  }
}

void note_no_iso_header(DiscIdentity &id, const char *message, const std::string &expected_serial,
                        const NetplayDiscExpect *expect) {
  id.message = message;
  id.region = region_from_serial(expected_serial);
  if (expect) apply_netplay_disc_expect(id, *expect);
}

// The volume descriptor pvd was found; scan (null when it could not be read) gives the boot
// file's serial, and the region follows the serial found or else the expected one.
void note_iso_header(DiscIdentity &id, const u8 *pvd, const std::vector<u8> *scan, const char *scan_failed,
                     const std::string &expected_serial) {
  id.iso_header_found = true;
  id.volume_id = descriptor_volume_id(pvd);
  if (!scan) {
    id.message = scan_failed;
  } else {
    id.serial = scan_boot_serial(*scan);
    if (id.serial_checked) id.serial_matched = serial_matches(expected_serial, *scan, id.serial);
  }
  id.region = region_from_serial(!id.serial.empty() ? id.serial : expected_serial);
}

// crc is the running CRC-32 register over the whole image.
void note_crc(DiscIdentity &id, u32 crc, bool check_crc, u32 expected_crc) {
  id.crc32 = ~crc;
  id.crc_computed = true;
  if (check_crc) id.crc_matched = id.crc32 == expected_crc;
}

// The layout's entry for the file that holds the data track.
const DiscTrackFile *data_track_file(const DiscLayout &layout) {
  if (layout.files.empty()) return nullptr;
  const u64 index = layout.kind == DiscImageKind::Cue ? layout.sheet.data_file_index() : 0;
  return &layout.files[index < layout.files.size() ? index : 0];
}

void identify_file(DiscIdentity &id, const DiscOpening &disc, bool mounted, const std::string &expected_serial,
                   u32 expected_crc, bool check_crc, bool compute_crc, const NetplayDiscExpect *expect) {
  const DiscPathResolution &res = disc.resolution;
  // The layout names the first file that keeps the disc from mounting, and why: a missing, empty
  // or special file, one without a whole sector, or a cue sheet that could not be mounted (which
  // is not probed as an image: that only produced a second, contradicting message).
  if (!disc.layout.usable()) {
    const std::string &why = disc.layout.problem;
    std::string text = why;
    // A chosen track file redirected to its sheet is refused for the sheet's file: the reason
    // comes first, the redirect only explains where that file came from.
    if (res.redirected_to_cue && !res.message.empty())
      text = why + "\n\n" + res.message;
    else if (!res.message.empty() && res.message != why)
      text = res.message + "\n\n" + why;
    note_not_opened(id, text, expect);
    return;
  }
  // The drive mounts nothing then: the run would start with an empty drive.
  if (!mounted) {
    note_not_opened(id, id.message, expect);
    return;
  }
  // Only a regular file is read: one swapped for a FIFO since it was laid out would block.
  u64 regular_size = 0;
  PsxFileStatus status = PsxFileStatus::Ok;
  std::string why;
  if (!psx_regular_file_size(res.data_file.c_str(), &regular_size, &status, &why)) {
    std::string text = !res.message.empty() ? res.message + "\n\n" : std::string();
    note_not_opened(id, text + disc_image_unreadable_text(res.data_file, why), expect);
    return;
  }
  std::ifstream in(res.data_file, std::ios::binary);
  if (!in.is_open()) {
    std::string text = !res.message.empty() ? res.message + "\n\n" : std::string();
    note_not_opened(id, text + disc_image_unreadable_text(res.data_file, std::strerror(errno)), expect);
    return;
  }
  id.opened = true;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  const u64 size = end > 0 ? static_cast<u64>(end) : 0;
  const DiscTrackFile *data = data_track_file(disc.layout);
  if (data && data->raw && data->bytes % kRawSectorBytes != 0)
    id.partial_sector_bytes = static_cast<u32>(data->bytes % kRawSectorBytes);

  std::vector<u8> pvd(kSectorBytes);
  bool found = false;
  if (size >= 39704) found = read_at(in, kRawProbeOffset, pvd.data(), kSectorBytes) && is_volume_descriptor(pvd.data());
  if (!found && size >= 34816) {
    found = read_at(in, kCookedProbeOffset, pvd.data(), kSectorBytes) && is_volume_descriptor(pvd.data());
  }
  if (!found) {
    note_no_iso_header(id, "No ISO9660 CD001 header was found at the standard PS1 disc locations.",
                       expected_serial, expect);
    return;
  }
  const u64 scan_len = size < kScanBytes ? size : kScanBytes;
  std::vector<u8> scan(scan_len, 0);
  const bool scanned = read_at(in, 0, scan.data(), scan_len);
  note_iso_header(id, pvd.data(), scanned ? &scan : nullptr,
                  "The ISO header is present, but the image could not be scanned.", expected_serial);

  if (compute_crc) {
    std::vector<u8> chunk(kCrcChunk);
    u32 crc = 0xFFFFFFFFu;
    in.clear();
    in.seekg(0);
    while (in) {
      in.read(reinterpret_cast<char *>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
      const std::streamsize got = in.gcount();
      if (got <= 0) break;
      crc = crc32_update(crc, chunk.data(), static_cast<size_t>(got));
    }
    note_crc(id, crc, check_crc, expected_crc);
  }
  if (expect) apply_netplay_disc_expect(id, *expect);
}

// Why a CHD does not mount, after the general line: the file's own fault where its header or
// map gives one, else its track layout.
std::string chd_unusable_text(const std::filesystem::path &path) {
  const std::string name =
      "Could not open or decode the CHD disc image. \"" + psx_shown_text(path.filename().string()) + "\"";
  ChdFile *file = nullptr;
  errno = 0;
  const ChdError err = chd_file_open(path.c_str(), &file);
  const int open_errno = errno;
  chd_file_close(file);
  switch (err) {
    case CHD_ERR_NONE:
      return name + " has no CD track layout this program reads (only MODE1_RAW, MODE2_RAW and AUDIO tracks).";
    case CHD_ERR_FILE_NOT_FOUND:
      return name + " can't be read: " + std::strerror(open_errno) + ".";
    case CHD_ERR_READ:
      return name + " is cut short inside its header or map.";
    case CHD_ERR_UNSUPPORTED_VERSION:
      return name + " is an older CHD version; only version 5 is read (chdman copy writes one).";
    case CHD_ERR_REQUIRES_PARENT:
      return name + " needs its parent image; only standalone images are read.";
    case CHD_ERR_UNSUPPORTED_CODEC:
      return name + " uses a compression other than the CD codecs cdlz, cdzl, cdfl and cdzs.";
    case CHD_ERR_INVALID_MAP:
      // chdman 0.251 writes such a map for a very short disc (32 sectors), and its own verify
      // refuses the file too: the image is damaged, not misread.
      return name + " is damaged: its hunk map does not match its checksum or points past the end of the file. "
                    "Convert the disc again.";
    case CHD_ERR_MAP_LATER_HUNK:
      return name + " is damaged: a hunk of its hunk map refers to itself or to a later hunk. Convert the disc again.";
    case CHD_ERR_MAP_NEEDS_PARENT:
      return name + " is damaged: a hunk of its hunk map needs a parent image. Convert the disc again.";
    default:
      return name + " is not a CHD image this program reads: its header is not valid.";
  }
}

void identify_chd(DiscIdentity &id, const DiscPathResolution &res, PS1::ISOReader &reader, bool mounted,
                  const std::string &expected_serial, u32 expected_crc, bool check_crc, bool compute_crc,
                  const NetplayDiscExpect *expect) {
  if (!mounted) {
    note_not_opened(id, chd_unusable_text(res.mounted), expect);
    return;
  }
  const u32 count = reader.GetSectorCount();
  const u32 n = count < kChdScanSectors ? count : kChdScanSectors;
  std::vector<u8> scan(static_cast<size_t>(n) * kSectorBytes, 0);
  for (u32 lba = 0; lba < n; ++lba) {
    if (!reader.ReadSector(lba, scan.data() + static_cast<size_t>(lba) * kSectorBytes)) {
      note_not_opened(id, chd_damaged_sector_text(res.mounted, lba), expect);
      return;
    }
  }
  id.opened = true;
  std::vector<u8> pvd(kSectorBytes);
  if (!reader.ReadSector(16, pvd.data()) || !is_volume_descriptor(pvd.data())) {
    note_no_iso_header(id, "No ISO9660 CD001 header was found in the CHD data track.", expected_serial, expect);
    return;
  }
  note_iso_header(id, pvd.data(), &scan, "", expected_serial);

  if (compute_crc) {
    u8 raw[kRawSectorBytes];
    u32 crc = 0xFFFFFFFFu;
    bool ok = true;
    for (u32 lba = 0; lba < count; ++lba) {
      if (!reader.ReadRawSector(lba, raw)) {
        ok = false;
        break;
      }
      crc = crc32_update(crc, raw, sizeof raw);
    }
    if (ok) {
      note_crc(id, crc, check_crc, expected_crc);
    } else {
      id.crc_computed = false;
      id.message = "The CHD opened, but a raw sector could not be decoded.";
    }
  }
  // A CHD's table of contents is held to the netplay expectation like any other image's.
  if (expect) apply_netplay_disc_expect(id, *expect);
}

}  // namespace

// The game would read nothing at such a sector, so the image is as damaged as one whose map is.
std::string chd_damaged_sector_text(const std::filesystem::path &path, u32 lba) {
  return "Could not open or decode the CHD disc image. \"" + psx_shown_text(path.filename().string()) +
         "\" is damaged: its sector " + std::to_string(lba) + " cannot be decoded. Convert the disc again.";
}

bool disc_identity_refused(const DiscIdentity &id) {
  return !id.opened || !id.iso_header_found || (id.serial_checked && !id.serial_matched);
}

void apply_netplay_disc_expect(DiscIdentity &id, const NetplayDiscExpect &expect) {
  id.netplay_ok = true;
  id.netplay_message.clear();
  char text[160];
  text[0] = '\0';
  if (!id.toc_mounted) {
    std::snprintf(text, sizeof text, "Disc TOC could not be opened for netplay.");
  } else if (expect.require_full_cue && !(id.cue_mounted && !id.fell_back_from_cue)) {
    std::snprintf(text, sizeof text,
                  "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
  } else if (expect.track_count > 0 && expect.track_count != id.track_count) {
    std::snprintf(text, sizeof text,
                  "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                  id.track_count, expect.track_count);
  } else if (expect.check_leadout && expect.leadout_lba != id.leadout_lba) {
    std::snprintf(text, sizeof text, "Disc lead-out LBA %u != required %u.", id.leadout_lba, expect.leadout_lba);
  } else if (!expect.toc_fingerprint.empty() && expect.toc_fingerprint != id.toc_fingerprint) {
    std::snprintf(text, sizeof text, "Disc TOC fingerprint does not match this build's required dump.");
  } else {
    return;
  }
  id.netplay_ok = false;
  id.netplay_message = text;
}

DiscIdentity identify_disc(const DiscOpening &disc, const std::string &expected_serial, u32 expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect *expect) {
  DiscIdentity id;
  id.netplay_ok = true;
  id.crc_checked = check_crc;
  id.serial_checked = !expected_serial.empty();
  const DiscPathResolution &res = disc.resolution;
  PS1::ISOReader reader;
  const bool mounted = reader.Mount(disc.layout);
  fill_toc_from_mount(id, res, reader, mounted);
  if (disc.layout.kind == DiscImageKind::Chd) {
    identify_chd(id, res, reader, mounted, expected_serial, expected_crc, check_crc, compute_crc, expect);
  } else {
    identify_file(id, disc, mounted, expected_serial, expected_crc, check_crc, compute_crc, expect);
  }
  // An image that opened can still lose part of what its cue sheet describes: the mount's own
  // note says what (a fallback to the data file without the CD audio tracks, a cut last sector,
  // a track file the sheet never gives a track).
  std::string untracked;
  if (id.opened && id.cue_mounted && !id.fell_back_from_cue) {
    const CueSheet &sheet = disc.layout.sheet;
    for (u64 i = 0; i < sheet.files.size() && untracked.empty(); ++i) {
      bool tracked = false;
      for (const CueTrackRef &t : sheet.tracks) tracked = tracked || t.file_index == i;
      if (!tracked) untracked = sheet.files[i].name;
    }
    id.cue_file_without_track = !untracked.empty();
  }
  // A redirect from a track file to its sheet loses nothing: its note is no fault to report.
  if (id.opened && id.message.empty()) {
    if (id.fell_back_from_cue && !res.message.empty())
      id.message = res.message;
    else if (id.cue_file_without_track)
      id.message = "The cue sheet \"" + psx_shown_text(res.mounted.filename().string()) +
                   "\" has no complete TRACK and INDEX 01 lines for \"" + psx_shown_text(untracked) +
                   "\": that file is left out of the disc.";
    else if (id.partial_sector_bytes)
      id.message = "The disc image \"" + psx_shown_text(res.data_file.filename().string()) +
                   "\" is not a whole number of 2,352-byte sectors: its last " +
                   std::to_string(id.partial_sector_bytes) + " bytes (a partial sector) are ignored.";
  }
  return id;
}

DiscIdentity identify_disc(const std::string &path, const std::string &expected_serial, u32 expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect *expect) {
  return identify_disc(open_disc(path), expected_serial, expected_crc, check_crc, compute_crc, expect);
}

}  // namespace VantrelV4
