// Fingerprints of the game's executable and disc, and of the stock disc bytes an overlay
// replaces. The disc is read as the drive mounts it, from the one opening of the disc the start
// made: the same cue sheet, track files and layout.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "core/fatal.h"
#include "core/sha256.h"
#include "disc/disc_identity.h"
#include "disc/disc_opening.h"
#include "disc/iso_reader.h"
#include "mods/manifest/mod_values.h"
#include "mods/runtime/runtime_mods.h"

namespace fs = std::filesystem;

namespace VantrelV4 {

const char *const kDiscFingerprintStopped = "stopped by a signal while fingerprinting the disc";

namespace {

constexpr std::uint64_t kRawSectorBytes = 2352;
constexpr std::uint64_t kUserSectorBytes = 2048;

bool fail(std::string *error, const std::string &message) {
  if (error) *error = message;
  return false;
}

std::string digest_text(PsxSha256Ctx &ctx) {
  u8 digest[32];
  psx_sha256_final(&ctx, digest);
  return hex_bytes(ModBytes(digest, digest + 32));
}

// Named as it is: the one who prints a message escapes it, once.
std::string path_text(const fs::path &p) { return p.string(); }

// A cooked image holds no raw sectors: a raw range over one is taken from its file's bytes as
// they lie, as though its sectors were 2,352 bytes long. False when they run past the file.
bool read_cooked_as_raw(PS1::BinSegment &seg, u32 lba, std::uint64_t at, std::uint64_t length, u8 *out) {
  const std::uint64_t pos = (static_cast<std::uint64_t>(lba - seg.start_lba) + seg.file_sector) * kRawSectorBytes + at;
  seg.stream.clear();
  seg.stream.seekg(static_cast<std::streamoff>(pos));
  seg.stream.read(reinterpret_cast<char *>(out), static_cast<std::streamsize>(length));
  const bool ok = static_cast<std::uint64_t>(seg.stream.gcount()) == length;
  seg.stream.clear();
  return ok;
}

// *unreadable is set when the file opened but could not be read to its end.
bool hash_file(const fs::path &path, std::string &digest, std::string *error, bool *unreadable,
               const std::function<bool(std::uint64_t)> &go_on = nullptr) {
  digest.clear();
  if (path.empty()) return true;
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(error, "cannot fingerprint image: " + path_text(path));
  std::vector<u8> block(1 << 20);
  std::size_t n;
  std::uint64_t hashed = 0;
  while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) {
    hashed += n;
    // A large image takes a while: a stop request ends the start instead of waiting for it.
    if (psx_soft_exit_signal_pending() || (go_on && !go_on(hashed))) {
      std::fclose(f);
      return fail(error, kDiscFingerprintStopped);
    }
    psx_sha256_update(&ctx, block.data(), n);
  }
  const bool at_end = std::feof(f) && !std::ferror(f);
  std::fclose(f);
  if (!at_end) {
    if (unreadable) *unreadable = true;
    return fail(error, "cannot finish fingerprinting image: " + path_text(path));
  }
  digest = digest_text(ctx);
  return true;
}

}  // namespace

fs::path disc_data_file(const DiscOpening &disc, std::string *error) {
  if (!disc.layout.usable()) {
    fail(error, disc.layout.problem);
    return {};
  }
  return disc.resolution.data_file;
}

bool sha256_file(const fs::path &path, std::string &digest, std::string *error) {
  return hash_file(path, digest, error, nullptr);
}

bool sha256_file(const fs::path &path, std::string &digest, std::string *error,
                 const std::function<bool(std::uint64_t)> &go_on) {
  return hash_file(path, digest, error, nullptr, go_on);
}

bool sha256_disc(const DiscOpening &disc, std::string &digest, std::string *error, bool *unreadable) {
  return sha256_disc(disc, digest, error, unreadable, nullptr);
}

bool sha256_disc(const DiscOpening &disc, std::string &digest, std::string *error, bool *unreadable,
                 const std::function<bool(std::uint64_t, std::uint64_t)> &go_on) {
  digest.clear();
  if (unreadable) *unreadable = false;
  if (disc.layout.kind != DiscImageKind::Chd) {
    const fs::path file = disc_data_file(disc, error);
    if (file.empty()) return false;
    if (!go_on) return hash_file(file, digest, error, unreadable);
    std::error_code ec;
    std::uint64_t total = fs::file_size(file, ec);
    if (ec) total = 0;
    if (!go_on(0, total)) return fail(error, kDiscFingerprintStopped);
    return hash_file(file, digest, error, unreadable, [&](std::uint64_t done) { return go_on(done, total); });
  }
  const fs::path &image = disc.layout.image;
  PS1::ISOReader reader;
  if (!reader.Mount(disc.layout)) return fail(error, "cannot decode image fingerprint: " + path_text(image));
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  std::vector<u8> sector(kRawSectorBytes);
  const std::uint64_t total = std::uint64_t(reader.GetSectorCount()) * kRawSectorBytes;
  for (u32 lba = 0; lba < reader.GetSectorCount(); ++lba) {
    if ((lba & 1023) == 0 &&
        (psx_soft_exit_signal_pending() || (go_on && !go_on(std::uint64_t(lba) * kRawSectorBytes, total))))
      return fail(error, kDiscFingerprintStopped);
    if (!reader.ReadRawSector(lba, sector.data())) {
      if (unreadable) *unreadable = true;
      return fail(error, chd_damaged_sector_text(image, lba));
    }
    psx_sha256_update(&ctx, sector.data(), sector.size());
  }
  if (go_on) go_on(total, total);  // read whole: nothing is left to end
  digest = digest_text(ctx);
  return true;
}

bool sha256_disc_range(const DiscOpening &disc, ModPatchTarget target, std::uint64_t offset, std::uint64_t length,
                       std::string &digest, std::string *error) {
  const DiscLayout &layout = disc.layout;
  if (!layout.usable()) return fail(error, layout.problem);
  const bool chd = layout.kind == DiscImageKind::Chd;
  PS1::ISOReader reader;
  if (!reader.Mount(layout))
    return fail(error, (chd ? "cannot open stock CHD range: " : "cannot open stock image range: ") + path_text(layout.image));
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  const bool user = target == ModPatchTarget::disc_user;
  const std::uint64_t size = user ? kUserSectorBytes : kRawSectorBytes;
  std::vector<u8> sector(kRawSectorBytes);
  while (length > 0) {
    const std::uint64_t lba = offset / size;
    const std::uint64_t at = offset % size;
    const std::uint64_t chunk = std::min(length, size - at);
    if (lba >= reader.GetSectorCount())
      return fail(error, chd ? "overlay expected range exceeds stock CHD" : "overlay expected range exceeds stock image");
    const u32 sector_lba = static_cast<u32>(lba);
    PS1::BinSegment *cooked = user || chd ? nullptr : reader.SegmentForLBA(sector_lba);
    if (cooked && !cooked->raw) {
      if (!read_cooked_as_raw(*cooked, sector_lba, at, chunk, sector.data()))
        return fail(error, "overlay expected range exceeds stock image");
      psx_sha256_update(&ctx, sector.data(), chunk);
    } else {
      const bool ok = user ? reader.ReadSector(sector_lba, sector.data()) : reader.ReadRawSector(sector_lba, sector.data());
      if (!ok) return fail(error, chd ? chd_damaged_sector_text(layout.image, sector_lba) : "cannot read stock image overlay range");
      psx_sha256_update(&ctx, sector.data() + at, chunk);
    }
    offset += chunk;
    length -= chunk;
  }
  digest = digest_text(ctx);
  return true;
}

}  // namespace VantrelV4
