#pragma once
// The layout of a disc image as the reader mounts it, worked out once from the file system: the
// kind of image, the files that make up the disc with their sizes and whole sectors, where each
// track and each run of a file's sectors lies on the disc, or the first reason the image cannot
// be mounted. Whoever judges a disc and whoever mounts it read the same layout, so they cannot
// see two different discs.
#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu_context.h"
#include "disc/cue_sheet.h"

namespace VantrelV4 {

enum class DiscImageKind { Single, Cue, Chd };

struct DiscTrackFile {
  std::filesystem::path path;
  u64 bytes = 0;
  u32 sectors = 0;    // whole sectors; a partial last one is never read
  bool raw = false;   // 2,352-byte sectors, else 2,048
  u32 start_lba = 0;  // where the file's first sector lies when no cue gap moves it
};

// A run of one file's sectors on the disc.
struct DiscPiece {
  u64 file = 0;  // index into DiscLayout::files
  u32 start_lba = 0;
  u32 sector_count = 0;
  u32 file_sector = 0;  // the file's sector that start_lba reads
};

struct DiscTrack {
  i32 number = 0;
  bool audio = false;
  u32 start_lba = 0;   // index 1
  u32 pregap_lba = 0;  // index 0, or start_lba without a pregap
};

struct DiscLayout {
  DiscImageKind kind = DiscImageKind::Single;
  std::filesystem::path image;  // what the reader mounts: the cue sheet, the image or the CHD
  CueSheet sheet;               // kind Cue: the sheet as it was read
  std::vector<DiscTrackFile> files;
  std::vector<DiscPiece> pieces;
  std::vector<DiscTrack> tracks;  // a CHD's tracks come from the CHD itself when it is mounted
  u32 sector_count = 0;           // cue gaps included
  std::string problem;            // a sentence for the user; empty when the image can be mounted
  bool problem_in_sheet = false;  // the problem is a line of the cue sheet itself, whatever its files

  bool usable() const { return problem.empty(); }
};

// Lays out the image at path as its extension says (".cue", ".chd", anything else a single
// image), reading a cue sheet itself. Never fails and never prints.
DiscLayout lay_out_disc_image(const std::filesystem::path &image);

// Lays out a cue sheet that has already been read.
DiscLayout lay_out_cue_sheet(const std::filesystem::path &cue, CueSheet sheet);

// Measures one track file: its size, whole sectors and their size (a size that is a whole number
// of 2,352-byte sectors, or a file that starts with a raw sector's sync pattern, is raw). False
// with why set when it is not a regular file that can be opened.
bool measure_disc_track_file(const std::filesystem::path &path, DiscTrackFile *out, std::string *why);

// "The disc image "<name>" can't be read: <why>."
std::string disc_image_unreadable_text(const std::filesystem::path &file, const std::string &why);

}  // namespace VantrelV4
