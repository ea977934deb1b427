#pragma once
// What a disc image is, found before the game starts: whether it opens, its ISO 9660 volume
// identifier, the boot executable's serial and region, optionally its CRC-32, its table of
// contents with a fingerprint, and whether it is the dump that netplay requires.
#include <filesystem>
#include <string>

#include "core/cpu_context.h"

namespace VantrelV4 {

struct DiscIdentity {
  bool opened = false;
  bool iso_header_found = false;
  std::string volume_id;
  std::string serial;
  std::string region;
  bool serial_checked = false;
  bool serial_matched = false;
  bool crc_computed = false;
  u32 crc32 = 0;
  bool crc_checked = false;
  bool crc_matched = false;
  bool cue_mounted = false;
  bool fell_back_from_cue = false;
  bool redirected_to_cue = false;
  bool toc_mounted = false;
  // Bytes past the last whole 2,352-byte sector of a raw image, which the drive never reads.
  u32 partial_sector_bytes = 0;
  // A FILE of the mounted cue sheet that no complete TRACK and INDEX 01 lines describe: the
  // drive never plays it.
  bool cue_file_without_track = false;
  i32 track_count = 0;
  u32 leadout_lba = 0;
  std::string toc_fingerprint;
  bool netplay_ok = true;
  std::string netplay_message;
  std::string message;
};

struct NetplayDiscExpect {
  bool require_full_cue = false;
  i32 track_count = 0;  // 0 or less: any
  bool check_leadout = false;
  u32 leadout_lba = 0;
  std::string toc_fingerprint;  // empty: any
};

struct DiscOpening;

// Identifies a disc opened before (its cue sheet is not read again). Never throws for a bad
// image and prints nothing.
DiscIdentity identify_disc(const DiscOpening &disc, const std::string &expected_serial, u32 expected_crc,
                           bool check_crc, bool compute_crc, const NetplayDiscExpect *expect);
// Opens the disc at path, then identifies it.
DiscIdentity identify_disc(const std::string &path, const std::string &expected_serial,
                           u32 expected_crc, bool check_crc, bool compute_crc,
                           const NetplayDiscExpect *expect);

// Whether the launcher's check fails the disc, so that Play does not start it and the set-up
// wizard does not count it as located: it does not open, it has no ISO 9660 header, or it is not
// the game expected. id.message says why.
bool disc_identity_refused(const DiscIdentity &id);

void apply_netplay_disc_expect(DiscIdentity &identity, const NetplayDiscExpect &expect);

// The words for a sector of the CHD at path whose hunk does not decode (it fails its checksum or
// its codec), its name shown escaped: the check that refuses such an image and the drive that meets
// one in play name the damage alike.
std::string chd_damaged_sector_text(const std::filesystem::path &path, u32 lba);

}  // namespace VantrelV4
