#include "disc/disc_layout.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/regular_file.h"
#include "core/shown_text.h"
#include "disc/cd_ecc.h"

namespace fs = std::filesystem;

namespace VantrelV4 {

namespace {

constexpr u32 kRawSectorBytes = 2352;
constexpr u32 kCookedSectorBytes = 2048;

bool starts_with_cd_sync(int fd) {
  u8 head[CD_SYNC_BYTES] = {};
  return pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
         std::memcmp(head, cd_sync_pattern, sizeof head) == 0;
}

// Why a measured file gives the disc no sector, or empty when it gives at least one.
std::string no_sector_reason(const DiscTrackFile &f) {
  if (f.bytes == 0) return "it is empty (0 bytes)";
  if (f.sectors != 0) return {};
  return "it holds less than one sector (" + std::to_string(f.bytes) + " bytes; a sector is " +
         (f.raw ? "2,352" : "2,048") + " bytes)";
}

// Measures every file in order; the first that gives no sector is the layout's problem.
bool measure_files(const std::vector<fs::path> &paths, DiscLayout *layout) {
  u32 next = 0;
  for (const fs::path &p : paths) {
    DiscTrackFile f;
    std::string why;
    if (measure_disc_track_file(p, &f, &why)) why = no_sector_reason(f);
    if (!why.empty()) {
      layout->problem = disc_image_unreadable_text(p, why);
      return false;
    }
    f.start_lba = next;
    next += f.sectors;
    layout->files.push_back(std::move(f));
  }
  return true;
}

// The first track that begins (at its INDEX 00, else its INDEX 01), or whose INDEX 01 lies, at or
// past the end of its file, as the sheet's line that places it there; empty when every track's
// INDEX 01 lies inside its file. A file's last track runs to the file's end, so such a track would
// hold no sector of its own, and the drive would be sent to a track start past the disc's end.
std::string track_outside_its_file(const DiscLayout &layout) {
  for (const CueTrackRef &t : layout.sheet.tracks) {
    if (t.file_index >= layout.files.size()) continue;
    const DiscTrackFile &file = layout.files[t.file_index];
    const u32 begins = t.has_index0 ? t.index0 : t.index1;
    std::string where;
    if (begins >= file.sectors)
      where = "line " + std::to_string(t.line) + ": TRACK " + cue_number_text(t.number) + " begins at " +
              cue_time_text(begins);
    else if (t.index1 >= file.sectors)
      where = "line " + std::to_string(t.index1_line) + ": INDEX 01 of TRACK " + cue_number_text(t.number) +
              " lies at " + cue_time_text(t.index1);
    else
      continue;
    return where + ", past the end of \"" + psx_shown_text(file.path.filename().string()) + "\", which holds " +
           std::to_string(file.sectors) + (file.sectors == 1 ? " sector (" : " sectors (") +
           cue_time_text(file.sectors) + ")";
  }
  return {};
}

// Places each track's part of its file on the disc. PREGAP and POSTGAP add silent sectors that no
// file holds, so every later sector moves back by them: without this a cue sheet and the CHD made
// from it disagree on every track start and on the lead-out.
bool lay_out_cue_tracks(DiscLayout *layout) {
  const std::vector<CueTrackRef> &refs = layout->sheet.tracks;
  const std::vector<DiscTrackFile> &files = layout->files;
  u64 shift = 0;
  u64 end = 0;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const CueTrackRef &t = refs[i];
    if (t.file_index >= files.size()) continue;
    const DiscTrackFile &file = files[t.file_index];
    const bool first_in_file = i == 0 || refs[i - 1].file_index != t.file_index;
    const bool last_in_file = i + 1 == refs.size() || refs[i + 1].file_index != t.file_index;
    const u32 from = first_in_file ? 0 : (t.has_index0 ? t.index0 : t.index1);
    const CueTrackRef *next = last_in_file ? nullptr : &refs[i + 1];
    u32 to = next ? (next->has_index0 ? next->index0 : next->index1) : file.sectors;
    if (to > file.sectors) to = file.sectors;
    shift += t.pregap;
    const u64 base = static_cast<u64>(file.start_lba) + shift;
    if (from < to) layout->pieces.push_back(DiscPiece{t.file_index, static_cast<u32>(base + from), to - from, from});
    DiscTrack track;
    track.number = t.number;
    track.audio = t.audio;
    track.start_lba = static_cast<u32>(base + t.index1);
    track.pregap_lba = t.has_index0 ? static_cast<u32>(base + t.index0) : static_cast<u32>(base + t.index1 - t.pregap);
    layout->tracks.push_back(track);
    shift += t.postgap;
    end = std::max<u64>(end, base + std::max<u32>(to, from) + t.postgap);
    if (end > 0xFFFFFFFFull) return false;
  }
  // A file that no track names keeps its place (it is read only when the sheet has no gaps).
  std::vector<bool> named(files.size(), false);
  for (const CueTrackRef &t : refs)
    if (t.file_index < files.size()) named[t.file_index] = true;
  for (std::size_t f = 0; f < files.size(); ++f) {
    if (named[f]) continue;
    end = std::max<u64>(end, static_cast<u64>(files[f].start_lba) + files[f].sectors);
    layout->pieces.push_back(DiscPiece{f, files[f].start_lba, files[f].sectors, 0});
  }
  layout->sector_count = static_cast<u32>(std::min<u64>(end, 0xFFFFFFFFull));
  return true;
}

// The sector count as the reader answers it: past the last piece, or past the last cue gap.
void finish_layout(DiscLayout *layout) {
  if (layout->tracks.empty()) layout->tracks.push_back(DiscTrack{1, false, 0, 0});
  if (!layout->pieces.empty()) {
    const DiscPiece &last = layout->pieces.back();
    layout->sector_count = std::max(layout->sector_count, last.start_lba + last.sector_count);
  }
}

}  // namespace

bool measure_disc_track_file(const fs::path &path, DiscTrackFile *out, std::string *why) {
  // A folder "opens" for reading on Linux and reports a nonsense size, a FIFO blocks in open()
  // and a device never ends: only a regular file is an image.
  PsxFileStatus status = PsxFileStatus::Ok;
  const int fd = psx_open_regular_file(path.c_str(), &status, why);
  if (fd < 0) return false;
  const off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0) {
    if (why) *why = std::strerror(errno);
    close(fd);
    return false;
  }
  out->path = path;
  out->bytes = static_cast<u64>(size);
  out->raw = out->bytes != 0 && (out->bytes % kRawSectorBytes == 0 || starts_with_cd_sync(fd));
  out->sectors = static_cast<u32>(
      std::min<u64>(out->bytes / (out->raw ? kRawSectorBytes : kCookedSectorBytes), 0xFFFFFFFFu));
  close(fd);
  return true;
}

std::string disc_image_unreadable_text(const fs::path &file, const std::string &why) {
  return "The disc image \"" + psx_shown_text(file.filename().string()) + "\" can't be read: " + why + ".";
}

DiscLayout lay_out_cue_sheet(const fs::path &cue, CueSheet sheet) {
  DiscLayout layout;
  layout.kind = DiscImageKind::Cue;
  layout.image = cue;
  layout.sheet = std::move(sheet);
  const CueSheet &s = layout.sheet;
  if (!s.parsed || s.files.empty() || s.has_non_binary_file()) {
    layout.problem = cue_sheet_refusal(cue, s);
    return layout;
  }
  const std::string sheet_name = "The cue sheet \"" + psx_shown_text(cue.filename().string()) + "\"";
  if (!s.fault.empty()) {
    layout.problem = sheet_name + " can't be used: " + s.fault + ".";
    layout.problem_in_sheet = true;
    return layout;
  }
  std::vector<fs::path> paths;
  for (const CueFileRef &f : s.files) paths.push_back(f.resolved);
  if (!measure_files(paths, &layout)) return layout;
  const std::string outside = track_outside_its_file(layout);
  if (!outside.empty()) {
    layout.problem = sheet_name + " can't be used: " + outside + ".";
    layout.problem_in_sheet = true;
    return layout;
  }
  if (!lay_out_cue_tracks(&layout) || layout.pieces.empty()) {
    layout.problem = sheet_name + " places its tracks past the end of a disc.";
    return layout;
  }
  finish_layout(&layout);
  return layout;
}

DiscLayout lay_out_disc_image(const fs::path &image) {
  if (path_has_extension_ci(image, ".cue")) return lay_out_cue_sheet(image, parse_cue_sheet(image));
  DiscLayout layout;
  layout.image = image;
  if (path_has_extension_ci(image, ".chd")) {
    // A CHD carries its own track layout, which the reader takes from the CHD when it mounts it.
    layout.kind = DiscImageKind::Chd;
    return layout;
  }
  if (!measure_files({image}, &layout)) return layout;
  layout.pieces.push_back(DiscPiece{0, 0, layout.files[0].sectors, 0});
  finish_layout(&layout);
  return layout;
}

}  // namespace VantrelV4
