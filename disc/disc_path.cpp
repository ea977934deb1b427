/*
 * Chooses what to mount by the path's extension: a cue sheet is mounted itself or replaced by one
 * image, a track image is looked up in the cue sheets beside it, and other paths pass through
 * unchanged. The result starts with its three paths equal to the absolute request, and each branch
 * overwrites what it settles. The sheet behind the decision is left in the caller's object, so
 * open_disc can lay it out without reading it again.
 */
#include "disc/disc_path.h"

#include <unistd.h>

#include <system_error>

#include "core/regular_file.h"
#include "core/shown_text.h"
#include "disc/cue_sheet.h"
#include "disc/disc_layout.h"

namespace fs = std::filesystem;

namespace VantrelV4 {

namespace {

// The single-image extensions looked for beside a cue sheet, in order of preference.
const char *const kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

bool has_image_extension(const fs::path &p) {
  for (const char *ext : kImageExtensions) {
    if (path_has_extension_ci(p, ext)) return true;
  }
  return false;
}

// Follows links, so a link whose target is gone counts as absent.
bool is_existing_file(const fs::path &p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// Two existing files are compared by identity, so a link or another spelling of the path still
// matches. Otherwise only the text is compared: "a/./b.bin" equals "a/b.bin".
bool same_file_path(const fs::path &a, const fs::path &b) {
  std::error_code ec;
  if (fs::exists(a, ec) && !ec && fs::exists(b, ec) && !ec) {
    bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
  }
  return a.lexically_normal() == b.lexically_normal();
}

fs::path absolute_or_self(const fs::path &p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return ec ? p : abs;
}

std::string quoted_name(const fs::path &p) { return "\"" + psx_shown_text(p.filename().string()) + "\""; }

// For game.cue this tries game.bin, game.img, game.iso and game.car in that order. The folder scan
// then catches spellings those exact names miss, such as game.BIN; there the folder's own order
// decides, not the extension's.
fs::path find_sibling_image(const fs::path &cue) {
  for (const char *ext : kImageExtensions) {
    fs::path candidate = cue;
    candidate.replace_extension(ext);
    if (is_existing_file(candidate)) return candidate;
  }
  std::error_code ec;
  const fs::path folder = cue.parent_path();
  if (!fs::is_directory(folder, ec) || ec) return {};
  const fs::path stem = cue.stem();
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path &entry = it->path();
    if (entry.stem() == stem && has_image_extension(entry)) return entry;
  }
  return {};
}

// An unusable sheet owns nothing, so a chosen track file is not redirected to a sheet that could
// not be mounted.
bool sheet_owns_image(const CueSheet &sheet, const fs::path &image) {
  if (!sheet.usable()) return false;
  for (const CueFileRef &f : sheet.files) {
    if (same_file_path(f.resolved, image)) return true;
  }
  return false;
}

// *owner receives the sheet as it was read, so that the caller need not read it again.
fs::path find_owning_cue(const fs::path &image, CueSheet *owner) {
  // The sheet of the same name is tried first, which usually spares parsing the others in the
  // folder.
  fs::path candidate = image;
  candidate.replace_extension(".cue");
  if (is_existing_file(candidate)) {
    CueSheet sheet = parse_cue_sheet(candidate);
    if (sheet_owns_image(sheet, image)) {
      *owner = std::move(sheet);
      return candidate;
    }
  }
  std::error_code ec;
  const fs::path folder = image.parent_path();
  if (!fs::is_directory(folder, ec) || ec) return {};
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path &entry = it->path();
    // The candidate was already judged above.
    if (!path_has_extension_ci(entry, ".cue") || same_file_path(entry, candidate)) continue;
    CueSheet sheet = parse_cue_sheet(entry);
    if (sheet_owns_image(sheet, image)) {
      *owner = std::move(sheet);
      return entry;
    }
  }
  return {};
}

// Why an unusable sheet cannot be mounted whole: a file it names that is there but can't be read
// (a folder, a link loop) is named with what it is; otherwise the sheet's own refusal.
std::string unusable_sheet_reason(const fs::path &cue, const CueSheet &sheet) {
  if (sheet.parsed && !sheet.has_non_binary_file()) {
    for (const CueFileRef &f : sheet.files) {
      // A file that is merely missing is left to the sheet's own refusal; the open here is just a
      // probe for the status and reason.
      if (f.exists) continue;
      PsxFileStatus status = PsxFileStatus::Ok;
      std::string why;
      const int fd = psx_open_regular_file(f.resolved.c_str(), &status, &why);
      if (fd >= 0) close(fd);
      if (fd < 0 && status != PsxFileStatus::Missing) return disc_image_unreadable_text(f.resolved, why);
    }
  }
  return cue_sheet_refusal(cue, sheet);
}

void resolve_cue(DiscPathResolution *r, CueSheet *read) {
  *read = parse_cue_sheet(r->requested);
  const CueSheet &sheet = *read;
  const u64 data_index = sheet.data_file_index();
  if (sheet.usable()) {
    r->cue_mounted = true;
    r->data_file = sheet.files[data_index].resolved;
    return;
  }

  // Preference: the data track's file, then the first binary file listed that exists, then an
  // image named like the sheet. If game.cue lists only a missing old.bin, game.bin beside it is
  // taken.
  fs::path fallback;
  if (data_index < sheet.files.size() && sheet.files[data_index].binary &&
      sheet.files[data_index].exists) {
    fallback = sheet.files[data_index].resolved;
  } else {
    for (const CueFileRef &f : sheet.files) {
      if (f.binary && f.exists) {
        fallback = f.resolved;
        break;
      }
    }
    if (fallback.empty()) fallback = find_sibling_image(r->requested);
  }

  const std::string sheet_name = "The cue sheet " + quoted_name(r->requested);
  if (!fallback.empty()) {
    r->mounted = absolute_or_self(fallback);
    r->data_file = r->mounted;
    r->fell_back_from_cue = true;
    // The reason comes first: a reader that shows only the start of the text (the launcher's
    // check) must still say why the CD audio is lost.
    r->message = unusable_sheet_reason(r->requested, sheet) + "\n\n" + sheet_name +
                 " does not resolve to a usable BINARY payload; falling back to " + quoted_name(r->mounted) +
                 ". CD audio tracks described by the cue will not be available.";
    return;
  }

  // With no fallback, mounted stays the cue sheet and both flags stay false; open_disc recognises
  // an unusable sheet by that and reports this message as the layout's problem.
  r->message = unusable_sheet_reason(r->requested, sheet);
}

void resolve_track_file(DiscPathResolution *r, CueSheet *read) {
  fs::path cue = find_owning_cue(r->requested, read);
  // Without an owner the result is untouched, and the image is mounted alone.
  if (cue.empty()) return;
  const CueSheet &sheet = *read;
  r->mounted = absolute_or_self(cue);
  const u64 data_index = sheet.data_file_index();
  r->data_file = data_index < sheet.files.size() ? sheet.files[data_index].resolved : r->requested;
  r->cue_mounted = true;
  r->redirected_to_cue = true;
  // A one-track sheet is still mounted, but without a message.
  if (sheet.tracks.size() >= 2) {
    r->message = "Mounting " + quoted_name(r->mounted) + " instead of " +
                 quoted_name(r->requested) + " so the disc's " +
                 std::to_string(sheet.tracks.size()) +
                 " tracks (including CD audio) are available.";
  }
}

}  // namespace

DiscPathResolution resolve_disc_path(const fs::path &path, CueSheet *sheet) {
  CueSheet unused;
  CueSheet *read = sheet ? sheet : &unused;
  *read = CueSheet();
  DiscPathResolution r;
  // Made absolute before any search: a bare "game.bin" has an empty parent path, and the folder
  // scans would give up on it.
  r.requested = absolute_or_self(path);
  r.mounted = r.requested;
  r.data_file = r.requested;
  if (path.empty() || path_has_extension_ci(path, ".chd")) return r;
  if (path_has_extension_ci(path, ".cue")) {
    resolve_cue(&r, read);
  } else if (has_image_extension(path)) {
    resolve_track_file(&r, read);
  }
  return r;
}

}  // namespace VantrelV4
