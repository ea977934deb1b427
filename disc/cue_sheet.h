#pragma once
// Cue sheets: the text files that list the track files of a multi-file disc image and where
// each track's index points lie inside its file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu_context.h"

namespace VantrelV4 {

struct CueFileRef {
  std::string name;                 // as written in the sheet, quotes removed
  std::filesystem::path resolved;   // name resolved against the sheet's folder
  bool binary = false;              // type word BINARY (any case)
  bool exists = false;              // resolved names an existing non-directory
};

struct CueTrackRef {
  i32 number = 0;
  bool audio = false;
  u64 file_index = 0;  // last FILE line before the track's INDEX 01
  u32 index1 = 0;      // sectors from the start of its file
  u32 index0 = 0;
  bool has_index0 = false;
  u32 pregap = 0;   // PREGAP: silent sectors before INDEX 01 that the file does not hold
  u32 postgap = 0;  // POSTGAP: silent sectors after the track that the file does not hold
  u32 line = 0;         // the sheet's line (from 1) of the INDEX where the track begins: 00, else 01
  u32 index1_line = 0;  // the sheet's line of its INDEX 01
};

struct CueSheet {
  bool parsed = false;
  std::vector<CueFileRef> files;
  std::vector<CueTrackRef> tracks;
  // The first line that breaks what a cue sheet can say ("line 5: INDEX 01 -9:99:99 is not a
  // time of the form mm:ss:ff"): a time that is no disc time, indexes or tracks out of order, two
  // tracks at one place. Empty when there is none. The lines around it are still read; a disc
  // is never laid out from a sheet with a fault.
  std::string fault;

  bool usable() const;
  bool has_non_binary_file() const;
  u64 data_file_index() const;
};

// Never fails: an unreadable file gives parsed == false and empty lists.
CueSheet parse_cue_sheet(const std::filesystem::path &path);

// Why a sheet that is not usable cannot be mounted, as a sentence naming the sheet at path: it
// could not be read, names a non-BINARY file, names no FILE, or names files that are missing.
std::string cue_sheet_refusal(const std::filesystem::path &path, const CueSheet &sheet);

// A track or index number as a cue sheet writes it, in two digits at least.
std::string cue_number_text(i64 n);
// A disc position as a cue sheet writes it, mm:ss:ff.
std::string cue_time_text(u32 sectors);

// Backslashes become separators; a name that does not exist as written is looked up in its
// folder without regard to case. Returns the joined candidate when nothing matches.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path &folder,
                                                const std::string &name);

// ext carries its dot (".cue"); compared without regard to case.
bool path_has_extension_ci(const std::filesystem::path &path, const std::string &ext);

}  // namespace VantrelV4
