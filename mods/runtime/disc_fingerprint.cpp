// Fingerprints of the game's executable and disc, and of the stock disc bytes an overlay
// replaces.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "core/fatal.h"
#include "core/sha256.h"
#include "disc/disc_path.h"
#include "disc/iso_reader.h"
#include "mods/manifest/mod_values.h"
#include "mods/runtime/runtime_mods.h"

namespace fs = std::filesystem;

namespace VantrelV4 {
namespace {

constexpr std::uint64_t kRawSectorBytes = 2352;
constexpr std::uint64_t kUserSectorBytes = 2048;
// A Mode 2 Form 1 sector's user data follows 12 sync, 4 header and 8 subheader bytes.
constexpr std::uint64_t kForm1UserOffset = 24;

bool fail(std::string *error, const std::string &message) {
  if (error) *error = message;
  return false;
}

std::string lower_extension(const fs::path &p) {
  std::string ext = p.extension().string();
  for (char &c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

std::string digest_text(PsxSha256Ctx &ctx) {
  u8 digest[32];
  psx_sha256_final(&ctx, digest);
  return hex_bytes(ModBytes(digest, digest + 32));
}

}  // namespace

fs::path raw_image_path(const fs::path &path, std::string *error) {
  if (lower_extension(path) != ".cue") return path;
  std::ifstream in(path);
  if (!in) {
    fail(error, "cannot open disc CUE: " + path.string());
    return {};
  }
  std::string line;
  while (std::getline(in, line)) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.size() - i < 4) continue;
    std::string word = line.substr(i, 4);
    for (char &c : word)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (word != "FILE") continue;
    i = line.find_first_not_of(" \t", i + 4);
    if (i == std::string::npos) continue;
    std::string name;
    if (line[i] == '"') {
      const std::size_t close = line.find('"', i + 1);
      if (close == std::string::npos) continue;
      name = line.substr(i + 1, close - i - 1);
    } else {
      const std::size_t stop = line.find_first_of(" \t\r", i);
      name = line.substr(i, stop == std::string::npos ? std::string::npos : stop - i);
    }
    return (path.parent_path() / name).lexically_normal();
  }
  fail(error, "disc CUE has no source file: " + path.string());
  return {};
}

constexpr const char *kStoppedWhileHashing = "stopped by a signal while fingerprinting the disc";

bool sha256_file(const fs::path &path, std::string &digest, std::string *error) {
  digest.clear();
  if (path.empty()) return true;
  const DiscPathResolution r = resolve_disc_path(path);
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  if (lower_extension(r.mounted) == ".chd") {
    PS1::ISOReader reader;
    if (!reader.Open(r.mounted.string())) return fail(error, "cannot decode image fingerprint: " + r.mounted.string());
    std::vector<u8> sector(kRawSectorBytes);
    for (u32 lba = 0; lba < reader.GetSectorCount(); ++lba) {
      if ((lba & 1023) == 0 && psx_soft_exit_signal_pending()) return fail(error, kStoppedWhileHashing);
      if (!reader.ReadRawSector(lba, sector.data()))
        return fail(error, "cannot finish decoding image fingerprint: " + r.mounted.string());
      psx_sha256_update(&ctx, sector.data(), sector.size());
    }
  } else {
    const fs::path file = r.data_file.empty() ? path : r.data_file;
    std::FILE *f = std::fopen(file.c_str(), "rb");
    if (!f) return fail(error, "cannot fingerprint image: " + file.string());
    std::vector<u8> block(1 << 20);
    std::size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), f)) > 0) {
      // A large image takes a while: a stop request ends the start instead of waiting for it.
      if (psx_soft_exit_signal_pending()) {
        std::fclose(f);
        return fail(error, kStoppedWhileHashing);
      }
      psx_sha256_update(&ctx, block.data(), n);
    }
    const bool at_end = std::feof(f) && !std::ferror(f);
    std::fclose(f);
    if (!at_end) return fail(error, "cannot finish fingerprinting image: " + file.string());
  }
  digest = digest_text(ctx);
  return true;
}

bool sha256_disc_range(const fs::path &path, ModPatchTarget target, std::uint64_t offset, std::uint64_t length,
                       std::string &digest, std::string *error) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  const bool user = target == ModPatchTarget::disc_user;
  if (lower_extension(path) == ".chd") {
    PS1::ISOReader reader;
    if (!reader.Open(path.string())) return fail(error, "cannot open stock CHD range: " + path.string());
    const std::uint64_t size = user ? kUserSectorBytes : kRawSectorBytes;
    std::vector<u8> sector(kRawSectorBytes);
    while (length > 0) {
      const std::uint64_t lba = offset / size;
      if (lba >= reader.GetSectorCount()) return fail(error, "overlay expected range exceeds stock CHD");
      const bool ok = user ? reader.ReadSector(static_cast<u32>(lba), sector.data())
                           : reader.ReadRawSector(static_cast<u32>(lba), sector.data());
      if (!ok) return fail(error, "cannot decode stock CHD overlay range");
      const std::uint64_t at = offset % size;
      const std::uint64_t chunk = std::min(length, size - at);
      psx_sha256_update(&ctx, sector.data() + at, chunk);
      offset += chunk;
      length -= chunk;
    }
    digest = digest_text(ctx);
    return true;
  }
  const fs::path file = raw_image_path(path, error);
  if (file.empty()) return false;
  std::FILE *f = std::fopen(file.c_str(), "rb");
  if (!f) return fail(error, "cannot open stock image range: " + file.string());
  long end = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) end = std::ftell(f);
  if (end < 0) {
    std::fclose(f);
    return fail(error, "cannot size stock image: " + file.string());
  }
  const std::uint64_t size = static_cast<std::uint64_t>(end);
  const bool raw_image = size != 0 && size % kRawSectorBytes == 0;
  std::vector<u8> buf(kUserSectorBytes);
  std::string message;
  while (length > 0) {
    std::uint64_t pos, chunk;
    if (user && raw_image) {
      const std::uint64_t at = offset % kUserSectorBytes;
      pos = at + (offset / kUserSectorBytes) * kRawSectorBytes + kForm1UserOffset;
      chunk = std::min(length, kUserSectorBytes - at);
    } else {
      pos = offset;
      chunk = std::min(length, kUserSectorBytes);
    }
    if (pos > size || size - pos < chunk) {
      message = "overlay expected range exceeds stock image";
      break;
    }
    if (std::fseek(f, static_cast<long>(pos), SEEK_SET) != 0 || std::fread(buf.data(), 1, chunk, f) != chunk) {
      message = "cannot read stock image overlay range";
      break;
    }
    psx_sha256_update(&ctx, buf.data(), chunk);
    offset += chunk;
    length -= chunk;
  }
  std::fclose(f);
  if (!message.empty()) return fail(error, message);
  digest = digest_text(ctx);
  return true;
}

}  // namespace VantrelV4
