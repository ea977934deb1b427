// BIOS resolution: a user-given path becomes an existing image file, the file is matched with
// the build's BIOS backends by size and CRC-32, and the first-run notices explain what is missing.
#include "host/startup/startup_bios.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/bios_backend.h"
#include "core/crc32.h"
#include "core/regular_file.h"
#include "host/startup/startup_paths.h"
#include "core/shown_text.h"

namespace fs = std::filesystem;

// Settles on one BIOS image and switches on the linked backend made from it. Control enters at
// startup_select_bios, which wraps select_bios: a candidate comes from the chosen path through
// resolve_bios_path, or else from the cached bios.cfg, and validate_bios_for_launch looks it up
// with bios_backend_for_file and activates the match. The bundled image, tried by
// shipped_bios_branch, is the fallback while s_openbios_allowed is set. An empty path stands for
// no BIOS throughout. The globals here are inputs, so the configuration step has to fill them
// before selection runs.
unsigned char s_openbios_allowed = 1;
std::string s_picker_game_name = "Vantrel";
const char *const s_bundled_bios_rel = "bios/openbios.bin";

namespace {

constexpr u64 kBiosImageBytes = 524288;
// The validated retail image, model SCPH1001.
constexpr u32 kRetailBiosCrc = 0x37157331u;

}  // namespace

// Tries the path as typed, then what resolve_bios_rom makes of it, then the folders from the
// program's own upward, and last a vantrel-v4 folder up there. When nothing is found the typed
// path itself comes back, so a non-empty result need not exist and callers test path_exists
// themselves. Null or empty text gives an empty path.
fs::path resolve_bios_path(const char *text, const char *argv0) {
  if (!text || !text[0]) return {};
  const fs::path p(text);
  if (path_exists(p)) return absolute_or_same(p);
  const fs::path rom = VantrelV4::resolve_bios_rom(p);
  // A result equal to the input is read as "nothing found"; a different path is the hit.
  if (rom != p) return absolute_or_same(rom);
  // A rooted path names one place. Joining it to a folder would drop the folder anyway, so the
  // searches below could add nothing.
  if (p.has_root_directory()) return p;
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  const fs::path up = find_upward(exe_dir, p);
  // find_upward yields the folder in which p was found, not the file, hence the join.
  if (!up.empty()) return up / p;
  std::error_code ec;
  fs::path dir = fs::absolute(exe_dir, ec);
  if (!ec) {
    // Asks resolve_bios_rom at each level, where find_upward above was given just the exact name.
    // For a program in /a/b and bios/x.bin the candidates are /a/b/bios/x.bin, /a/bios/x.bin and
    // /bios/x.bin.
    for (;;) {
      const fs::path cand = dir / p;
      const fs::path r = VantrelV4::resolve_bios_rom(cand);
      if (r != cand && path_exists(r)) return r;
      const fs::path parent = dir.parent_path();
      // The parent of the root is the root itself; without this test the climb would not end.
      if (parent.empty() || parent == dir) break;
      dir = parent;
    }
  }
  const fs::path v4 = find_upward(exe_dir, fs::path("vantrel-v4") / p);
  if (!v4.empty()) return v4 / "vantrel-v4" / p;
  return p;
}

namespace {

// A BIOS image is a ROM dump of a fixed size; reading a file of any other size (a disc image given
// by mistake, a folder, a pipe) would only cost memory and time before being refused.
bool size_is_a_registered_image(u64 size) {
  // This size passes even if no registered backend has it, so such a file is still read and can be
  // reported with its CRC.
  if (size == kBiosImageBytes) return true;
  for (u32 i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosBackend *b = psx_bios_registry[i];
    if (b && b->image && b->image->size == size) return true;
  }
  return false;
}

}  // namespace

// A null result has two meanings, told apart by *status: not Ok means the file could not be read,
// Ok means it was read or sized but matches no backend. crc_out, size_out and why may be null;
// status may not, as it is written without a test.
const PsxBiosBackend *bios_backend_for_file(const fs::path &path, u32 *crc_out, u64 *size_out, PsxFileStatus *status,
                                            std::string *why) {
  if (crc_out) *crc_out = 0;
  if (size_out) *size_out = 0;
  u64 size = 0;
  if (!psx_regular_file_size(path.c_str(), &size, status, why)) return nullptr;
  if (size_out) *size_out = size;
  // Refused on size alone, before any reading: *size_out then holds the real size while *crc_out
  // stays 0.
  if (!size_is_a_registered_image(size)) return nullptr;
  std::vector<unsigned char> data;
  *status = psx_read_regular_file(path.c_str(), size, &data, why);
  if (*status != PsxFileStatus::Ok) return nullptr;
  // The file can change between the size look and the read. The CRC would then cover other bytes
  // than the size being compared, so this counts as unreadable, not as a mismatch.
  if (data.size() != size) {
    *status = PsxFileStatus::Unreadable;
    if (why) *why = "it changed size while it was read";
    return nullptr;
  }
  const u32 crc = crc32_compute(data.data(), data.size());
  if (crc_out) *crc_out = crc;
  for (u32 i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosBackend *b = psx_bios_registry[i];
    if (b && b->image && b->image->size == size && b->image->crc32 == crc) return b;
  }
  return nullptr;
}

// For callers that need just match or no match: an unreadable file and an unknown image both come
// back as null.
const PsxBiosBackend *bios_backend_for_file(const fs::path &path, u32 *crc_out, u64 *size_out) {
  PsxFileStatus status = PsxFileStatus::Ok;
  return bios_backend_for_file(path, crc_out, size_out, &status, nullptr);
}

std::string bios_accepted_images() {
  std::string out;
  for (u32 i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosBackend *b = psx_bios_registry[i];
    // Bundled images are left out because the user cannot be asked to supply them. If nothing else
    // is registered the list stays empty and the fallback text is returned.
    if (!b || !b->image || b->image->bundled != 0) continue;
    if (!out.empty()) out += ", ";
    out += b->image->image_id ? b->image->image_id : "";
    out += " (" + std::to_string(b->image->size / 1024) + " KB)";
  }
  return out.empty() ? "(this build ships its own BIOS)" : out;
}

// More than a check: a match also activates its backend, so true means the BIOS code has been
// switched to this image.
bool validate_bios_for_launch(const fs::path &path) {
  u32 crc = 0;
  u64 size = 0;
  PsxFileStatus status = PsxFileStatus::Ok;
  std::string why;
  if (const PsxBiosBackend *b = bios_backend_for_file(path, &crc, &size, &status, &why))
    return psx_bios_activate(b) != 0;
  // Has to come before the size test below, since an unreadable file may have left size at 0 and
  // would be reported as an image of the wrong size.
  if (status != PsxFileStatus::Ok) {
    std::fprintf(stderr, "BIOS Unreadable: the BIOS \"%s\" can't be read: %s.\n", psx_shown_text(path.string()).c_str(),
                 why.c_str());
    return false;
  }
  char text[512];
  if (!size_is_a_registered_image(size)) {
    std::snprintf(text, sizeof text,
                  "That BIOS (%llu bytes) is not an image this build was compiled from: a BIOS image is a "
                  "file of %llu bytes.\n\nThis build accepts: %s",
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(kBiosImageBytes),
                  bios_accepted_images().c_str());
  } else {
    std::snprintf(text, sizeof text,
                  "That BIOS (%llu bytes, CRC32 %08X) is not an image this build was compiled from.\n\n"
                  "This build accepts: %s\n\nThe compiled-in code would execute against mismatched data and crash.",
                  static_cast<unsigned long long>(size), crc, bios_accepted_images().c_str());
  }
  std::fprintf(stderr, "%s: %s\n", "BIOS Mismatch", text);
  return false;
}

// Tries 36 candidates a level, six subfolders by six spellings, from the program's folder up to
// the root. The nearest folder wins, then the order of the two tables.
fs::path discover_retail_bios_near(const char *argv0) {
  static const char *const kSubdirs[] = {"bios", "", "system", "firmware", "vantrel/bios", "vantrel-v4/bios"};
  static const char *const kNames[] = {"SCPH1001.BIN",  "scph1001.bin",  "SCPH-1001.BIN",
                                       "scph-1001.bin", "SCPH1001.bin", "scph1001.BIN"};
  fs::path dir = exe_dir_from_argv(argv0);
  while (!dir.empty()) {
    for (const char *sub : kSubdirs) {
      for (const char *name : kNames) {
        const fs::path cand = sub[0] ? dir / sub / name : dir / name;
        std::error_code ec;
        if (!fs::is_regular_file(cand, ec) || ec) continue;
        // The cheap size test spares reading and hashing files that cannot be the image.
        if (fs::file_size(cand, ec) != kBiosImageBytes || ec) continue;
        u32 crc = 0;
        u64 size = 0;
        bios_backend_for_file(cand, &crc, &size);
        // The backend returned above is ignored: the retail CRC decides, so a dump is found even
        // if this build has no backend for it. A failed read leaves crc at 0 and is passed over
        // here.
        if (size != kBiosImageBytes || crc != kRetailBiosCrc) continue;
        fs::path canon = fs::weakly_canonical(cand, ec);
        return ec ? absolute_or_same(cand) : canon;
      }
    }
    const fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) break;
    dir = parent;
  }
  return {};
}

void startup_print_no_picker(const std::string &title, const char *option, bool headless) {
  if (headless) {
    std::fprintf(stderr,
                 "vantrel: headless \xe2\x80\x94 cannot prompt for '%s'.\n  Supply it on the command line:  %s <path>"
                 "   (or set it in game.toml).\n",
                 title.c_str(), option);
  } else {
    std::fprintf(stderr,
                 "vantrel: no graphical file picker on this platform \xe2\x80\x94 '%s'\n  must be supplied on the "
                 "command line:  %s <path>\n  Example:  ./<game-exe> --game game.toml --bios /path/to/SCPH1001.BIN "
                 "--disc /path/to/game.cue\n  (or set the path in game.toml). See the game's README, \"Building "
                 "From Source\".\n",
                 title.c_str(), option);
  }
}

// The build's own open-source BIOS, expected at s_bundled_bios_rel.
static fs::path shipped_bios_branch(const PsxBiosBackend *bundled, const char *argv0) {
  const fs::path p = resolve_bios_path(s_bundled_bios_rel, argv0);
  // The match must be the bundled backend itself; another registered image lying at that path is
  // not accepted in its place.
  if (!p.empty() && path_exists(p) && bios_backend_for_file(p, nullptr, nullptr) == bundled &&
      psx_bios_activate(bundled))
    return p;
  const char *name = bundled->image && bundled->image->image_id ? bundled->image->image_id : "";
  const std::string rel = s_bundled_bios_rel[0] ? s_bundled_bios_rel : "(default path)";
  std::fprintf(stderr, "%s: %s\n", "Bundled BIOS Missing",
               ("This build ships its own BIOS (" + std::string(name) +
                "), but the bundled image is missing or does not match.\n\nExpected next to the executable:\n" + rel +
                "\n\nReinstall or rebuild.")
                   .c_str());
  return {};
}

static void first_run_bios_notice(bool headless) {
  const std::string &g = s_picker_game_name;
  const std::string a = bios_accepted_images();
  const std::string title = g + " \xe2\x80\x94 PlayStation BIOS needed";
  const std::string text =
      g + " requires a PlayStation BIOS.\n\nStep 1 of 2 \xe2\x80\x94 PlayStation BIOS\n\nIn the next window, select your "
          "PlayStation BIOS dump. This build requires the exact image it was compiled from: " +
      a +
      ". Usually named SCPH1001.BIN and exactly 512 KB. Dump from your own console or otherwise legally obtain "
      "it.\n\n(This is NOT the game disc \xe2\x80\x94 that is asked for next.)";
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  startup_print_no_picker(g + " \xe2\x80\x94 Step 1 of 2: select PlayStation BIOS (" + a + ")", "--bios", headless);
}

static fs::path select_bios(const std::string &bios_path, bool bios_chosen, const char *argv0, bool headless,
                            const std::string &own_boot_rom_missing) {
  const PsxBiosBackend *bundled = psx_bios_bundled();
  const bool shipped_possible = bundled != nullptr && s_openbios_allowed;
  // With no selectable image in the build, a path the user gave is not even looked at.
  if (!psx_bios_has_selectable() && shipped_possible) return shipped_bios_branch(bundled, argv0);

  fs::path cand;
  // The flag decides, not the text: StartupOptions starts with a non-empty default bios_path,
  // which must not pass for the user's choice.
  if (bios_chosen && !bios_path.empty()) {
    cand = resolve_bios_path(bios_path.c_str(), argv0);
  } else {
    const fs::path cached = read_cached_path(argv0, "bios.cfg");
    // A remembered path whose file has gone is dropped without a message, and the run goes on as
    // if none had been stored.
    if (!cached.empty() && path_exists(cached)) cand = cached;
  }
  if (!cand.empty() && path_exists(cand)) {
    if (validate_bios_for_launch(cand)) return cand;
    if (s_openbios_allowed == 1 && bundled) return shipped_bios_branch(bundled, argv0);
    return {};
  }
  // A BIOS the user named is not there: say so, rather than ask for one as on a first run.
  if (bios_chosen && !bios_path.empty()) {
    std::fprintf(stderr, "BIOS not found: the BIOS \"%s\" does not exist.\n", psx_shown_text(bios_path).c_str());
    if (shipped_possible) return shipped_bios_branch(bundled, argv0);
    return {};
  }
  if (shipped_possible) return shipped_bios_branch(bundled, argv0);
  if (!own_boot_rom_missing.empty()) {
    // The file it needs is named, never a retail dump it does not run on.
    std::fprintf(stderr, "vantrel: %s\n", own_boot_rom_missing.c_str());
    return {};
  }
  // With an empty registry no dump could ever match, so the setup message is printed in place of a
  // request for one.
  if (psx_bios_registry_count != 0) {
    first_run_bios_notice(headless);
    return {};
  }
  std::fprintf(stderr, "%s: %s\n", "Setup host \xe2\x80\x94 finish Generate & rebuild",
               "This executable is the first-run setup host (no game/BIOS code linked).\n\nUse Generate & rebuild in "
               "the launcher. After that succeeds, open this same shortcut again \xe2\x80\x94 it starts the game from "
               "build-release/ (where bios/, mods/, and settings live).\n\nOr run build-release/<game>.exe directly.");
  return {};
}

fs::path startup_select_bios(const std::string &bios_path, bool bios_chosen, const char *argv0, bool headless,
                             const std::string &own_boot_rom_missing) {
  fs::path chosen = select_bios(bios_path, bios_chosen, argv0, headless, own_boot_rom_missing);
  if (chosen.empty()) std::fprintf(stderr, "vantrel: no BIOS selected; exiting.\n");
  return chosen;
}
