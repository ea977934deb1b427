/*
 * Builds the disc images, cue sheets and CHD files that the disc tests read, with the same bytes
 * on every run. Contents grow in layers: data_track_user_data gives a sector's 2,048 bytes,
 * make_raw_sector frames them as 2,352, make_data_track_raw strings those into a track, and
 * make_hand_chd packs a track into a CHD. Tests can therefore work out the expected bytes of a
 * sector again from its LBA and the track's length. make_chd instead runs the external chdman
 * through run_program. The state kept between calls is the CRC table and the answer to whether
 * chdman is there.
 */
#include "disc_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "disc/cd_ecc.h"

// posix_spawnp needs the environment passed explicitly, and POSIX leaves this declaration to the
// program.
extern char **environ;

namespace disc_test {

// Replaces an existing file. The stream closes on return, so the caller can open the file at once;
// the folder must already exist.
void write_file(const fs::path &path, const std::vector<u8> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Binary mode keeps line endings as given, which the CRLF cases of the cue sheet tests rely on.
void write_text(const fs::path &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<u8> read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

// Writes 8 bytes: the value with its low byte first, then again with its high byte first, as ISO
// 9660 stores such numbers. 22 becomes 16 00 00 00 00 00 00 16 in hex.
void put733(u8 *p, u32 v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<u8>(v >> (8 * i));
    p[7 - i] = static_cast<u8>(v >> (8 * i));
  }
}

// Appends one directory record at *pos; returns its length.
void put_record(std::vector<u8> &sector, size_t *pos, const std::string &name, u8 raw_name_byte,
                u32 lba, u32 size, bool dir) {
  // An empty name stands for the special one-byte names: raw_name_byte is then 0x00 for the
  // directory itself or 0x01 for its parent. With a real name that argument is ignored.
  const size_t name_len = name.empty() ? 1 : name.size();
  size_t len = 33 + name_len;
  // Records have an even length: "DATA" takes 33 + 4 = 37 bytes, padded to 38. The length must fit
  // the one byte at r[0], so a name may have at most 221 characters.
  if (len & 1) ++len;
  // The caller provides a zeroed sector with room left for the record; fields not set here stay
  // zero.
  u8 *r = &sector[*pos];
  r[0] = static_cast<u8>(len);
  put733(r + 2, lba);
  put733(r + 10, size);
  r[25] = dir ? 0x02 : 0x00;
  r[32] = static_cast<u8>(name_len);
  if (name.empty()) {
    r[33] = raw_name_byte;
  } else {
    std::memcpy(r + 33, name.data(), name.size());
  }
  *pos += len;
}

// Packs two decimal digits into one byte, 74 becoming 0x74; the value must be below 100.
u8 bcd(u32 v) { return static_cast<u8>(((v / 10) << 4) | (v % 10)); }

}  // namespace

// A small ISO 9660 disc, one sector per call. Sector 16 is the volume descriptor and 17 ends the
// descriptors; the root directory spans 22 and 23; DATA is at 24, SYSTEM.CNF at 25, BIG.BIN at 26
// and 27, FILE.BIN at 28. The LBAs inside the records must agree with the case labels, so moving
// one means changing both. sector_count matters to sector 16 alone.
std::vector<u8> data_track_user_data(u32 lba, u32 sector_count) {
  std::vector<u8> s(2048, 0);
  size_t pos = 0;
  switch (lba) {
    case 16: {
      s[0] = 1;
      std::memcpy(&s[1], "CD001", 5);
      s[6] = 1;
      // The volume name is a 32-byte field padded with spaces. The two spaces inside the name are
      // part of it, and tests expect them back while the padding is dropped.
      std::memset(&s[40], ' ', 32);
      std::memcpy(&s[40], "CASTLE  DISC", 12);
      put733(&s[80], sector_count);
      // The root directory's record sits at byte 156 of the descriptor; its 4,096 bytes are why
      // the root takes two sectors.
      pos = 156;
      put_record(s, &pos, "", 0x00, 22, 4096, true);
      return s;
    }
    case 17:
      s[0] = 255;
      std::memcpy(&s[1], "CD001", 5);
      s[6] = 1;
      return s;
    case 22:
      // The root is its own parent, so both special entries point at sector 22. The four records
      // end at byte 34 + 34 + 38 + 46 = 152, and the zero length that follows ends this sector's
      // list.
      put_record(s, &pos, "", 0x00, 22, 4096, true);
      put_record(s, &pos, "", 0x01, 22, 4096, true);
      put_record(s, &pos, "DATA", 0, 24, 0, true);  // size 0: listed as one sector
      put_record(s, &pos, "SYSTEM.CNF;1", 0, 25, 40, false);
      return s;
    case 23:
      // Lies in the root's second sector, so a reader that stops after the first one misses it.
      // 3,000 bytes need two sectors, 2,048 + 952.
      put_record(s, &pos, "BIG.BIN;1", 0, 26, 3000, false);
      return s;
    case 24:
      put_record(s, &pos, "", 0x00, 24, 2048, true);
      put_record(s, &pos, "", 0x01, 22, 4096, true);
      put_record(s, &pos, "FILE.BIN;1", 0, 28, 100, false);
      put_record(s, &pos, "SUB", 0, 29, 2048, true);
      return s;
    case 25: {
      const char text[] = "BOOT = cdrom:\\SLUS_907.31;1\r\nTCB = 4\r\n";
      // Leaves out the string's closing NUL. The text is 38 bytes and its record says 40, so the
      // file ends with two zero bytes of the sector.
      std::memcpy(s.data(), text, sizeof text - 1);
      return s;
    }
    default:
      // Since 13 * 256 is a multiple of 256, the i term alone would repeat every 256 bytes; adding
      // i >> 8 shifts each block. In sector 0, byte 0 is 0 and byte 256 is 1. The lba term makes
      // neighbouring sectors differ, so a read from the wrong place shows up.
      for (u32 i = 0; i < 2048; ++i) s[i] = static_cast<u8>((lba * 7 + i * 13 + (i >> 8)) & 0xFF);
      return s;
  }
}

// Lays out a Mode 2 Form 1 sector: 12 sync bytes, a 4-byte header, the 4-byte subheader twice,
// then the user data at 24. user must hold at least 2,048 bytes.
std::vector<u8> make_raw_sector(u32 lba, const std::vector<u8> &user) {
  std::vector<u8> s(2352, 0);
  std::memcpy(s.data(), cd_sync_pattern, 12);
  // Header addresses count from two seconds (150 frames) before LBA 0. LBA 30 gives 180, which is
  // 00:02:30, stored as the bytes 00 02 30.
  const u32 a = lba + 150;
  s[12] = bcd(a / 4500);
  s[13] = bcd((a / 75) % 60);
  s[14] = bcd(a % 75);
  s[15] = 2;
  const u8 sub[4] = {0, 0, 0x08, 0};
  std::memcpy(&s[16], sub, 4);
  std::memcpy(&s[20], sub, 4);
  std::memcpy(&s[24], user.data(), 2048);
  // The four bytes after the user data carry the LBA, low byte first. The filler pattern repeats
  // every 256 sectors, and this keeps such sectors distinct.
  for (int i = 0; i < 4; ++i) s[2072 + i] = static_cast<u8>(lba >> (8 * i));
  // Runs last, so that it works on the finished header, user data and LBA bytes.
  cd_ecc_generate(s.data());
  return s;
}

// The length goes to every sector because the volume descriptor states it. A track of fewer than
// 17 sectors has no descriptor and so no file system.
std::vector<u8> make_data_track_raw(u32 sectors) {
  std::vector<u8> out;
  out.reserve(static_cast<size_t>(sectors) * 2352);
  for (u32 lba = 0; lba < sectors; ++lba) {
    std::vector<u8> raw = make_raw_sector(lba, data_track_user_data(lba, sectors));
    out.insert(out.end(), raw.begin(), raw.end());
  }
  return out;
}

// The same user data at 2,048 bytes a sector, with no framing, so its sector n can be compared
// with the user data of raw sector n.
std::vector<u8> make_data_track_cooked(u32 sectors) {
  std::vector<u8> out;
  for (u32 lba = 0; lba < sectors; ++lba) {
    std::vector<u8> u = data_track_user_data(lba, sectors);
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// Gives 16-bit stereo samples, low byte first, 588 pairs to a sector. The same seed gives the same
// samples.
std::vector<u8> make_audio_track(u32 sectors, u32 seed) {
  std::vector<u8> out(static_cast<size_t>(sectors) * 2352);
  u32 x = seed * 2654435761u + 1;
  for (size_t i = 0; i < out.size(); i += 4) {
    // A wandering tone with noise: compressible enough for FLAC, not constant.
    x = x * 1664525u + 1013904223u;
    // A ramp of 200 steps from -15000 to 14850, plus 0 to 15 of noise from the top bits of x,
    // which stays inside 16 bits. The right channel is half of it inverted, with up to 255 of
    // noise.
    const i16 l = static_cast<i16>(static_cast<i32>((i / 4) % 200) * 150 - 15000 + static_cast<i32>(x >> 28));
    const i16 r = static_cast<i16>(-l / 2 + static_cast<i32>((x >> 20) & 0xFF));
    out[i] = static_cast<u8>(l);
    out[i + 1] = static_cast<u8>(static_cast<u16>(l) >> 8);
    out[i + 2] = static_cast<u8>(r);
    out[i + 3] = static_cast<u8>(static_cast<u16>(r) >> 8);
  }
  return out;
}

TwoTrackDisc make_two_track_disc(const fs::path &dir, const std::string &stem, u32 data_sectors,
                                 u32 audio_sectors) {
  // Equality is refused too: INDEX 01 would then sit exactly at the end of the file, with no
  // sector left to play.
  if (audio_sectors <= kTwoTrackPregapSectors)
    throw std::invalid_argument("make_two_track_disc: track 2's INDEX 01 would lie past the end of its file");
  TwoTrackDisc d;
  d.cue = dir / (stem + ".cue");
  d.data_bin = dir / (stem + ".bin");
  d.audio_bin = dir / (stem + " (Track 2).bin");
  d.data_sectors = data_sectors;
  d.audio_sectors = audio_sectors;
  write_file(d.data_bin, make_data_track_raw(data_sectors));
  write_file(d.audio_bin, make_audio_track(audio_sectors, 7));
  // The sheet names its files without a folder, so both must stay beside it. INDEX 00 at 00:00:00
  // puts the pregap inside the audio file, and the audio proper starts 150 sectors in.
  write_text(d.cue, "FILE \"" + d.data_bin.filename().string() + "\" BINARY\n"
                    "  TRACK 01 MODE2/2352\n"
                    "    INDEX 01 00:00:00\n"
                    "FILE \"" + d.audio_bin.filename().string() + "\" BINARY\n"
                    "  TRACK 02 AUDIO\n"
                    "    INDEX 00 00:00:00\n"
                    "    INDEX 01 00:02:00\n");
  return d;
}

// Returns the exit status, or -1 if the program could not be started or waited for, or was ended
// by a signal. argv must hold at least the program's name.
int run_program(const std::vector<std::string> &argv) {
  std::vector<char *> args;
  // The pointers refer to the caller's strings, which stay unchanged until the call ends. The null
  // added after the loop marks the end of the list.
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the program's output and errors to /dev/null, to keep them out of the test log.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Looks the name up in PATH and returns an error number instead of setting errno, hence the
  // comparison with 0.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // Waiting also reaps the child, and makes sure its output files are complete before the caller
  // looks at them.
  if (waitpid(pid, &status, 0) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool chdman_available() {
  // Runs once per process and keeps the answer. A nonzero exit status still counts, since it shows
  // that the program started.
  static const int available = run_program({"chdman", "help"}) >= 0 ? 1 : 0;
  return available == 1;
}

// An empty codec leaves the choice to chdman. -f lets it replace an output left by an earlier
// call.
bool make_chd(const fs::path &cue, const fs::path &chd, const std::string &codec) {
  std::vector<std::string> argv = {"chdman", "createcd", "-i", cue.string(), "-o", chd.string(), "-f"};
  if (!codec.empty()) {
    argv.push_back("-c");
    argv.push_back(codec);
  }
  return run_program(argv) == 0 && fs::exists(chd);
}

// Overwrites bytes already in v, high byte first, and never grows it, so at + bytes must lie
// within its size. put_be(file, 8, 124, 4) writes 00 00 00 7C in hex. Higher bytes of a value too
// big for the field are dropped.
void put_be(std::vector<u8> &v, size_t at, u64 value, int bytes) {
  for (int i = 0; i < bytes; ++i) v[at + i] = static_cast<u8>(value >> (8 * (bytes - 1 - i)));
}

u16 crc16_ccitt(const u8 *d, size_t n) {
  // A byte at a time through a table: the tests are built without the optimiser, and an image of
  // thousands of hunks would take a second bit by bit.
  static const std::vector<u16> table = [] {
    std::vector<u16> t(256);
    for (u32 i = 0; i < 256; ++i) {
      // Each entry is the effect of one byte on an empty register. For i = 1, seven shifts bring
      // 0x0100 to 0x8000, and the eighth pushes the bit out and leaves 0x1021.
      u16 crc = static_cast<u16>(i << 8);
      for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<u16>((crc << 1) ^ 0x1021) : static_cast<u16>(crc << 1);
      t[i] = crc;
    }
    return t;
  }();
  // The start value is part of the checksum, so a reader has to use the same one. Zero bytes of
  // input give 0xFFFF.
  u16 crc = 0xFFFF;
  for (size_t i = 0; i < n; ++i) crc = static_cast<u16>((crc << 8) ^ table[((crc >> 8) ^ d[i]) & 0xFF]);
  return crc;
}


// Writes a minimal game project into a folder that must already exist: an executable, its
// game.toml and a 64-sector disc image. extra is added after the seeds line, so its keys fall
// under [recompiler] unless it opens a table of its own.
void write_game_folder(const fs::path &dir, const std::string &extra) {
  std::vector<u8> exe(2048 + 0x100, 0);
  std::memcpy(exe.data(), "PS-X EXE", 8);
  // PS-X EXE header fields, stored low byte first: the entry point, the load address, the size of
  // the code and the stack's start. The size, 0x100, has to match the bytes that follow the
  // 2,048-byte header.
  const std::pair<size_t, u32> header[] = {{0x10, 0x80010000u}, {0x18, 0x80010000u}, {0x1C, 0x100u},
                                           {0x30, 0x801FFF00u}};
  for (const auto &[offset, value] : header)
    for (int i = 0; i < 4; ++i) exe[offset + size_t(i)] = u8(value >> (8 * i));
  write_file(dir / "GAME.EXE", exe);
  write_text(dir / "game.toml", "[game]\nname = \"Castavel\"\nid = \"SLUS-00001\"\nexe = \"GAME.EXE\"\n"
                                "[recompiler]\nseeds = \"seeds.txt\"\n" + extra);
  write_file(dir / "game.bin", make_data_track_raw(64));
}

// Writes a version 5 CHD with its hunks uncompressed, in this order: header, metadata, hunk data,
// map. hunks says how each hunk is stored; those past its end get a default entry, so an empty
// list gives an intact image. References are written as asked, even ones that loop, since tests
// need maps no reader can follow.
std::vector<u8> make_hand_chd(const std::vector<u8> &raw_sectors, const std::vector<HandChdHunk> &hunks) {
  constexpr u32 kUnit = 2448;
  constexpr u32 kHunkBytes = kHandChdFramesPerHunk * kUnit;
  const u32 frames = static_cast<u32>(raw_sectors.size() / 2352);
  // Rounds up: at 4 frames a hunk, 41 frames need 11 hunks, and the unused frames of the last stay
  // zero.
  const u32 hunk_count = (frames + kHandChdFramesPerHunk - 1) / kHandChdFramesPerHunk;
  std::vector<u8> logical(static_cast<size_t>(hunk_count) * kHunkBytes, 0);
  // Each 2,352-byte sector goes into a 2,448-byte unit; the other 96 bytes, the subcode, stay
  // zero.
  for (u32 f = 0; f < frames; ++f) std::memcpy(&logical[static_cast<size_t>(f) * kUnit], &raw_sectors[static_cast<size_t>(f) * 2352], 2352);

  std::vector<u8> file(124, 0);
  std::memcpy(file.data(), "MComprHD", 8);
  put_be(file, 8, 124, 4);
  put_be(file, 12, 5, 4);
  put_be(file, 16, 0x63647A6Cu, 4);  // "cdzl": a compressed map, though no hunk is compressed
  put_be(file, 32, logical.size(), 8);
  // The file is still just the header here, so this records 124, where the metadata entry is about
  // to be added.
  put_be(file, 48, file.size(), 8);
  put_be(file, 56, kHunkBytes, 4);
  put_be(file, 60, kUnit, 4);
  const std::string meta = "TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
                           " PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:0";
  std::vector<u8> entry(16, 0);
  put_be(entry, 0, 0x43485432u, 4);  // "CHT2"
  // The top byte holds flags and the low 24 bits the length, counting the NUL added after the
  // text. The next-entry field stays zero, as this is the sole entry.
  put_be(entry, 4, (1u << 24) | (meta.size() + 1), 4);
  entry.insert(entry.end(), meta.begin(), meta.end());
  entry.push_back(0);
  file.insert(file.end(), entry.begin(), entry.end());

  // Every kind is coded in four bits (sixteen codes of length 4: code = kind).
  ChdMapBits bits;
  // The sixteen lengths fill 8 bytes, so the hunks' kinds start at byte 8 of the map's bits. A
  // test that flips byte 9 to damage the kinds depends on that.
  for (int i = 0; i < 16; ++i) bits.put(4, 4);
  const auto kind_of = [&](u32 h) { return h < hunks.size() ? hunks[h] : HandChdHunk{}; };
  // The kinds of all hunks come first in the bit stream and their fields after them, which is why
  // the hunks are gone through twice.
  for (u32 h = 0; h < hunk_count; ++h) {
    const HandChdHunk k = kind_of(h);
    bits.put(k.kind == HandChdHunk::CopyOf ? 5 : k.kind == HandChdHunk::FromParent ? 6 : 4, 4);
  }
  // Taken before any hunk is added, so it is the offset of the first hunk's data.
  const u64 first_offset = file.size();
  // The map as a reader rebuilds it, 12 bytes a hunk: kind, 3 bytes of length, 6 of offset, 2 of
  // CRC. It is not written to the file; it serves for the map's checksum, so it must say the same
  // as the bits.
  std::vector<u8> packed;
  for (u32 h = 0; h < hunk_count; ++h) {
    const HandChdHunk k = kind_of(h);
    std::vector<u8> p(12, 0);
    if (k.kind == HandChdHunk::Stored || k.kind == HandChdHunk::BadChecksum) {
      const u8 *data = &logical[static_cast<size_t>(h) * kHunkBytes];
      // For BadChecksum the data is written intact and its CRC altered. The altered value goes
      // into both the bits and packed, so the map's own checksum still holds and the image opens;
      // the failure comes when that hunk is decoded.
      const u16 crc = static_cast<u16>(crc16_ccitt(data, kHunkBytes) ^ (k.kind == HandChdHunk::BadChecksum ? 0x5A5A : 0));
      bits.put(crc, 16);
      p[0] = 4;
      put_be(p, 1, kHunkBytes, 3);
      // The offset has to be read before the data is added below, or it would point past this
      // hunk.
      put_be(p, 4, file.size(), 6);
      put_be(p, 10, crc, 2);
      file.insert(file.end(), data, data + kHunkBytes);
    } else {
      bits.put(k.target, 16);  // self and parent references: 16 bits each
      p[0] = k.kind == HandChdHunk::CopyOf ? 5 : 6;
      // A reference keeps the target's hunk number in the offset field, with length and CRC left
      // zero. The target must fit the 16 bits given to it above.
      put_be(p, 4, k.target, 6);
    }
    packed.insert(packed.end(), p.begin(), p.end());
  }
  // The map's place is known once all hunks are written, so this header field is filled in last.
  put_be(file, 40, file.size(), 8);
  std::vector<u8> map_header(16, 0);
  put_be(map_header, 0, bits.bytes.size(), 4);
  put_be(map_header, 4, first_offset, 6);
  // A reader compares this with the entries it decodes, so a changed kind or field is found on
  // opening.
  put_be(map_header, 10, crc16_ccitt(packed.data(), packed.size()), 2);
  map_header[12] = 24;  // length bits
  map_header[13] = 16;  // self bits
  map_header[14] = 16;  // parent bits
  file.insert(file.end(), map_header.begin(), map_header.end());
  file.insert(file.end(), bits.bytes.begin(), bits.bytes.end());
  return file;
}

std::vector<u8> make_far_bad_hunk_chd() {
  std::vector<HandChdHunk> hunks(kFarBadChdSectors / kHandChdFramesPerHunk);
  // Goes a hunk at a time, since one checksum covers all the frames of a hunk. The first sector
  // and the count must be whole multiples of a hunk, or sectors outside the range would fail as
  // well.
  for (u32 s = kFarBadChdFirstSector; s < kFarBadChdFirstSector + kFarBadChdBadSectors; s += kHandChdFramesPerHunk)
    hunks[s / kHandChdFramesPerHunk].kind = HandChdHunk::BadChecksum;
  return make_hand_chd(make_data_track_raw(kFarBadChdSectors), hunks);
}

// The lengths, 40 and 4 sectors, are quoted in the messages below and decide which positions lie
// past the end, so they change together.
void write_broken_cue_sheet_files(const fs::path &dir) {
  write_file(dir / "a.bin", make_data_track_raw(40));
  write_file(dir / "four.bin", make_data_track_raw(4));
  write_file(dir / kBrokenCueSheetControlFile, make_data_track_raw(4));
}

// Each case has a label, the sheet's text and the exact message expected. sheet_name must be the
// name the sheet is saved under, because the message quotes it. The files from
// write_broken_cue_sheet_files must lie beside it for the cases that depend on a length.
std::vector<BrokenCueSheet> broken_cue_sheets(const std::string &sheet_name) {
  const std::string head = "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  const std::string t2 = "  TRACK 02 AUDIO\n";
  const std::string refused = "The cue sheet \"" + sheet_name + "\" can't be used: ";
  // Limits are tested on the exact edge: with 40 sectors numbered 0 to 39, a start at 00:00:40 is
  // already refused. A long line is quoted up to 45 characters and then "...", and control bytes
  // are spelled out, such as \x1b, so that a message cannot act on the terminal.
  return {
      {"a negative time", head + t2 + "    INDEX 01 -9:99:99\n",
       refused + "line 5: INDEX 01 -9:99:99 is not a time of the form mm:ss:ff."},
      {"60 seconds", head + t2 + "    INDEX 01 00:60:00\n",
       refused + "line 5: INDEX 01 00:60:00 is not a time of the form mm:ss:ff."},
      {"75 frames", head + t2 + "    INDEX 01 00:00:75\n",
       refused + "line 5: INDEX 01 00:00:75 is not a time of the form mm:ss:ff."},
      {"a signed field", head + t2 + "    INDEX 01 +0:00:10\n",
       refused + "line 5: INDEX 01 +0:00:10 is not a time of the form mm:ss:ff."},
      {"an overlong minute", head + t2 + "    INDEX 01 4294967296:00:10\n",
       refused + "line 5: INDEX 01 4294967296:00:10 is not a time of the form mm:ss:ff."},
      {"an overlong frame", head + t2 + "    INDEX 01 00:00:010\n",
       refused + "line 5: INDEX 01 00:00:010 is not a time of the form mm:ss:ff."},
      {"a fourth field", head + t2 + "    INDEX 01 00:00:10:00\n",
       refused + "line 5: INDEX 01 00:00:10:00 is not a time of the form mm:ss:ff."},
      {"a line of any length", head + t2 + "    INDEX 01 00:00:1" + std::string(5000, '0') + "\n",
       refused + "line 5: INDEX 01 00:00:1" + std::string(29, '0') + "... is not a time of the form mm:ss:ff."},
      {"an index number that is no number", head + t2 + "    INDEX -1 00:00:10\n",
       refused + "line 5: INDEX -1 00:00:10 is not of the form INDEX nn mm:ss:ff."},
      {"a bad PREGAP", head + t2 + "    PREGAP 00:02:-1\n    INDEX 01 00:00:10\n",
       refused + "line 5: PREGAP 00:02:-1 is not a time of the form mm:ss:ff."},
      {"a bad POSTGAP", head + "    POSTGAP 1:2\n" + t2 + "    INDEX 01 00:00:10\n",
       refused + "line 4: POSTGAP 1:2 is not a time of the form mm:ss:ff."},
      {"a bad time before any track", "INDEX 01 00:00:99\n" + head,
       refused + "line 1: INDEX 01 00:00:99 is not a time of the form mm:ss:ff."},
      {"INDEX 00 after INDEX 01", head + t2 + "    INDEX 01 00:00:10\n    INDEX 00 00:00:05\n",
       refused + "line 6: INDEX 00 00:00:05 follows INDEX 01 of TRACK 02: a track's indexes go up in order."},
      {"INDEX 01 before INDEX 00", head + t2 + "    INDEX 00 00:00:20\n    INDEX 01 00:00:10\n",
       refused + "line 6: INDEX 01 00:00:10 lies before INDEX 00 of TRACK 02 at 00:00:20."},
      {"INDEX 01 twice", head + t2 + "    INDEX 01 00:00:10\n    INDEX 01 00:00:20\n",
       refused + "line 6: INDEX 01 00:00:20 follows INDEX 01 of TRACK 02: a track's indexes go up in order."},
      {"tracks out of order", "FILE \"a.bin\" BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n"
                              "  TRACK 01 AUDIO\n    INDEX 01 00:00:10\n",
       refused + "line 4: TRACK 01 AUDIO follows TRACK 02: a disc's tracks go up in order."},
      {"two tracks at one place", head + t2 + "    INDEX 01 00:00:00\n",
       refused + "line 5: TRACK 02 begins at 00:00:00, not after TRACK 01 at 00:00:00 in the same file."},
      {"a track before the one above it", "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:20\n" + t2 +
                                              "    INDEX 00 00:00:10\n    INDEX 01 00:00:30\n",
       refused + "line 5: TRACK 02 begins at 00:00:10, not after TRACK 01 at 00:00:20 in the same file."},
      {"a track past its file's end", head + t2 + "    INDEX 01 00:00:50\n",
       refused + "line 5: TRACK 02 begins at 00:00:50, past the end of \"a.bin\", which holds 40 sectors (00:00:40)."},
      {"a track at its file's end", head + t2 + "    INDEX 00 00:00:40\n    INDEX 01 00:00:41\n",
       refused + "line 5: TRACK 02 begins at 00:00:40, past the end of \"a.bin\", which holds 40 sectors (00:00:40)."},
      {"INDEX 01 past its file's end after an INDEX 00 inside it", head + t2 + "    INDEX 00 00:00:30\n    INDEX 01 00:00:50\n",
       refused + "line 6: INDEX 01 of TRACK 02 lies at 00:00:50, past the end of \"a.bin\", which holds 40 sectors (00:00:40)."},
      {"INDEX 01 at its file's end after an INDEX 00 inside it", head + t2 + "    INDEX 00 00:00:39\n    INDEX 01 00:00:40\n",
       refused + "line 6: INDEX 01 of TRACK 02 lies at 00:00:40, past the end of \"a.bin\", which holds 40 sectors (00:00:40)."},
      {"text after a time", head + t2 + "    INDEX 01 00:00:10 junk\n",
       refused + "line 5: INDEX 01 00:00:10 junk is not of the form INDEX nn mm:ss:ff."},
      {"text after a PREGAP's time", head + t2 + "    PREGAP 00:00:02 x\n    INDEX 01 00:00:10\n",
       refused + "line 5: PREGAP 00:00:02 x is not of the form PREGAP mm:ss:ff."},
      {"a track number repeated", head + "  TRACK 01 AUDIO\n    INDEX 01 00:00:10\n",
       refused + "line 4: TRACK 01 AUDIO follows TRACK 01: a disc's tracks go up in order."},
      {"a track number repeated in the next file", head + "FILE \"four.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
       refused + "line 5: TRACK 01 AUDIO follows TRACK 01: a disc's tracks go up in order."},
      {"control bytes in the line quoted", head + t2 + "    INDEX 01 00:\x1b[31m:\x07\xc2\x9b\n",
       refused + "line 5: INDEX 01 00:\\x1b[31m:\\x07\\xc2\\x9b is not a time of the form mm:ss:ff."},
      {"control bytes in the name of the file a track runs past",
       head + "FILE \"" + kBrokenCueSheetControlFile + "\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:05\n",
       refused + "line 6: TRACK 02 begins at 00:00:05, past the end of \"\\x1b[31mred.bin\", which holds 4 sectors (00:00:04)."},
      {"control bytes in the name of the file an INDEX 01 runs past",
       head + "FILE \"" + kBrokenCueSheetControlFile + "\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:04\n",
       refused + "line 7: INDEX 01 of TRACK 02 lies at 00:00:04, past the end of \"\\x1b[31mred.bin\", which holds 4 sectors (00:00:04)."},
      {"the issue's sheet over 4 sectors", "FILE \"four.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n" + t2 +
                                                "    INDEX 01 -9:99:99\n",
       refused + "line 5: INDEX 01 -9:99:99 is not a time of the form mm:ss:ff."},
  };
}


}  // namespace disc_test
