#pragma once
// One opening of a disc for the path a user chose: the path resolved (a cue sheet or a single
// image, the cue sheet that owns a chosen track file, a fallback from a broken sheet), the cue
// sheet read once, and the layout of what the reader mounts, or the first reason it cannot be
// used. The launcher's check, the start's validation, the identification, the drive and the text
// image guard all take this one result, so none of them judges the disc apart from the others.
#include <filesystem>

#include "disc/cue_sheet.h"
#include "disc/disc_layout.h"
#include "disc/disc_path.h"

namespace VantrelV4 {

struct DiscOpening {
  DiscPathResolution resolution;
  CueSheet sheet;     // the chosen cue sheet, or the one that owns a chosen track file
  DiscLayout layout;  // of resolution.mounted
};

// Never fails and never prints. A cue sheet that the resolution found unusable without a
// fallback gets the resolution's message as its layout's problem.
DiscOpening open_disc(const std::filesystem::path &path);

}  // namespace VantrelV4
