#pragma once
// Turns the disc image a user chose into the file the disc image reader should mount: a track
// file is replaced by the cue sheet that lists it (so CD audio is available), and a broken cue
// sheet falls back to its data track file or an image beside it.
#include <filesystem>
#include <string>

namespace VantrelV4 {

struct CueSheet;

struct DiscPathResolution {
  std::filesystem::path requested;  // the chosen path, absolute
  std::filesystem::path mounted;    // what the disc image reader opens
  std::filesystem::path data_file;  // the file holding the data track
  bool cue_mounted = false;
  bool redirected_to_cue = false;
  bool fell_back_from_cue = false;
  std::string message;  // a sentence for the user, empty when there is nothing to say
};

// Never fails and never prints; only reads cue sheets and looks at the file system. sheet
// (optional) receives the chosen cue sheet, or the one found to own a chosen track file, as it
// was read; an empty sheet when there is none.
DiscPathResolution resolve_disc_path(const std::filesystem::path &path, CueSheet *sheet = nullptr);

}  // namespace VantrelV4
