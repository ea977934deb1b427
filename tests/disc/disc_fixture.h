#pragma once
// Disc images made by the tests themselves: raw Mode 2 data tracks carrying a small ISO 9660
// file system, audio tracks, cue sheets, and CHD conversions through chdman.
#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu_context.h"

namespace disc_test {

namespace fs = std::filesystem;

void write_file(const fs::path &path, const std::vector<u8> &bytes);
void write_text(const fs::path &path, const std::string &text);

// A game folder: game.toml (with `extra` appended) naming GAME.EXE, a little PS-X EXE (entry and
// load address 0x80010000, 0x100 bytes of text, a stack) and a small data disc, game.bin.
void write_game_folder(const fs::path &dir, const std::string &extra = "");
std::vector<u8> read_file(const fs::path &path);

// The 2,048 bytes of user data of sector lba of the test data track: sector 16 is the primary
// volume descriptor ("CASTLE  DISC"), 17 the terminator, 22-23 the root directory (SYSTEM.CNF,
// a DATA folder, BIG.BIN of 3,000 bytes in the second directory sector), 24 DATA (FILE.BIN,
// SUB), 25 SYSTEM.CNF ("BOOT = cdrom:\SLUS_907.31;1"), 26-27 BIG.BIN, 28 FILE.BIN; every other
// sector is a pattern made from its LBA.
std::vector<u8> data_track_user_data(u32 lba, u32 sector_count);

// A raw 2,352-byte Mode 2 Form 1 sector: sync, header for lba (+150 lead-in), subheader, user
// data, and P/Q parity over the header as CHD writers verify it.
std::vector<u8> make_raw_sector(u32 lba, const std::vector<u8> &user);

std::vector<u8> make_data_track_raw(u32 sectors);      // sectors × 2,352 bytes
std::vector<u8> make_data_track_cooked(u32 sectors);   // sectors × 2,048 bytes
std::vector<u8> make_audio_track(u32 sectors, u32 seed);  // little-endian PCM

// A two-track disc: data file "<stem>.bin" (MODE2/2352) and audio file "<stem> (Track 2).bin"
// with INDEX 00 00:00:00 and INDEX 01 00:02:00; writes the cue "<stem>.cue". The audio file holds
// the track's two seconds of pregap and some sound after them: audio_sectors must be more than
// kTwoTrackPregapSectors (std::invalid_argument otherwise), or the sheet places track 2 past the
// end of its file and no opening mounts the disc.
constexpr u32 kTwoTrackPregapSectors = 150;
struct TwoTrackDisc {
  fs::path cue, data_bin, audio_bin;
  u32 data_sectors, audio_sectors;
};
TwoTrackDisc make_two_track_disc(const fs::path &dir, const std::string &stem, u32 data_sectors,
                                 u32 audio_sectors);

// Runs a program from an argument vector (no shell); returns its exit status, -1 when it could
// not be started. Output goes to /dev/null.
int run_program(const std::vector<std::string> &argv);
bool chdman_available();
// chdman createcd with the given -c value ("" for chdman's default); true on success.
bool make_chd(const fs::path &cue, const fs::path &chd, const std::string &codec);

// Pieces of CHD files written by hand: big-endian fields, the map's CRC-16 and its bit stream.
void put_be(std::vector<u8> &v, size_t at, u64 value, int bytes);
u16 crc16_ccitt(const u8 *d, size_t n);
struct ChdMapBits {
  std::vector<u8> bytes;
  u64 bits = 0;
  void put(u32 value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<u8>(0x80 >> (bits % 8));
      ++bits;
    }
  }
};

// A CHD written without chdman, for map shapes chdman never writes: one MODE2_RAW track of the
// given raw sectors, four frames a hunk, every hunk stored uncompressed under a compressed map
// (codec cdzl named, none used), except the hunks that `hunks` marks otherwise.
struct HandChdHunk {
  // BadChecksum: stored, but the map's checksum for it is not its bytes' (the map itself is sound).
  enum Kind { Stored, CopyOf, FromParent, BadChecksum } kind = Stored;
  u32 target = 0;  // CopyOf: the hunk it repeats (a reader must accept only an earlier one)
};
constexpr u32 kHandChdFramesPerHunk = 4;
std::vector<u8> make_hand_chd(const std::vector<u8> &raw_sectors, const std::vector<HandChdHunk> &hunks = {});

// The test data track of kFarBadChdSectors sectors as a hand-written CHD whose hunks holding sectors
// kFarBadChdFirstSector to kFarBadChdFirstSector + kFarBadChdBadSectors - 1 (8,400-8,407) fail their
// checksums. They lie past the first 8,192 sectors, all that the launcher's check reads, so the check
// and the start pass the image and only a read of those sectors meets the damage. About 20 MB.
constexpr u32 kFarBadChdSectors = 8448;
constexpr u32 kFarBadChdFirstSector = 8400;
constexpr u32 kFarBadChdBadSectors = 8;
std::vector<u8> make_far_bad_hunk_chd();

// Cue sheets that break what a sheet can say (times that are no disc time, indexes and tracks out
// of order, two tracks at one place, a track past its file's end), each with the words the disc's
// opening refuses it in when it is saved as sheet_name beside the files
// write_broken_cue_sheet_files writes: "a.bin", a data track of 40 raw sectors, "four.bin" of 4, and
// kBrokenCueSheetControlFile of 4, whose name starts with a terminal's escape sequence.
inline constexpr char kBrokenCueSheetControlFile[] = "\x1b[31mred.bin";
struct BrokenCueSheet {
  const char *what;
  std::string text;
  std::string problem;
};
std::vector<BrokenCueSheet> broken_cue_sheets(const std::string &sheet_name);
void write_broken_cue_sheet_files(const fs::path &dir);

}  // namespace disc_test
