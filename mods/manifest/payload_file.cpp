/*
 * Checks a package's payload file in two independent ways: whether it really lies inside the
 * package folder, and what its SHA-256 and length are. The first compares resolved paths, so a
 * link is judged by where it leads; the second opens the file and hashes it piece by piece. They
 * share no state, so a caller that needs both answers asks for both. Each returns false on failure
 * and gives the reason only through a non-null pointer.
 */
#include "mods/manifest/payload_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <vector>

#include "core/regular_file.h"
#include "core/sha256.h"
#include "mods/manifest/mod_values.h"

namespace VantrelV4 {

bool package_file_is_own(const std::filesystem::path &package_dir, const std::filesystem::path &file,
                         std::string *why) {
  namespace fs = std::filesystem;
  auto fail = [&](const std::string &message) {
    if (why) *why = message;
    return false;
  };
  std::error_code ec;
  const fs::path name = file.lexically_relative(package_dir);
  const fs::path root = fs::canonical(package_dir, ec);
  if (ec) return fail("cannot open package folder " + package_dir.string() + ": " + ec.message());
  const fs::path real = fs::canonical(file, ec);
  if (ec) return fail("cannot open " + file.string());
  const fs::path inside = real.lexically_relative(root);
  // Both paths are resolved by now, so a leading ".." component means the file left the folder:
  // root /m/a and file /m/b/x give ../b/x. The folder itself gives "." and is refused below as no
  // regular file.
  if (inside.empty() || *inside.begin() == "..")
    return fail(name.string() + " is a link to a file outside its package (" + real.string() + ")");
  const fs::file_status st = fs::status(real, ec);
  if (ec) return fail("cannot open " + file.string() + ": " + ec.message());
  if (!fs::is_regular_file(st)) {
    struct stat raw {};
    const char *reason = ::stat(real.c_str(), &raw) == 0 ? psx_not_regular_reason(raw.st_mode) : "it is not a regular file";
    return fail("cannot open " + file.string() + ": " + reason);
  }
  return true;
}

bool hash_payload_file(const std::filesystem::path &path, std::string &sha256,
                       std::uint64_t &size, std::string *error) {
  auto fail = [&](const std::string &message) {
    if (error) *error = message;
    return false;
  };
  std::uint64_t claimed = 0;
  PsxFileStatus status = PsxFileStatus::Ok;
  std::string why;
  if (!psx_regular_file_size(path.c_str(), &claimed, &status, &why)) {
    if (status == PsxFileStatus::NotRegular) return fail("cannot open " + path.string() + ": " + why);
    return fail("cannot open " + path.string());
  }
  if (claimed > kModPayloadMaxBytes) return fail("archive is too large");
  const int fd = psx_open_regular_file(path.c_str(), &status, &why);
  if (fd < 0) return fail("cannot open " + path.string() + (why.empty() ? "" : ": " + why));
  std::FILE *f = ::fdopen(fd, "rb");
  // Until a stream exists the descriptor must be closed by hand; afterwards fclose closes it too.
  if (!f) {
    ::close(fd);
    return fail("cannot open " + path.string());
  }
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  std::vector<char> buf(1 << 16);
  size = 0;
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n == 0) break;
    size += n;
    // The file may have grown since its size was asked, so the bytes really read are counted as
    // well. Exactly 268435456 bytes still pass.
    if (size > kModPayloadMaxBytes) {
      std::fclose(f);
      return fail("archive is too large");
    }
    psx_sha256_update(&ctx, buf.data(), n);
  }
  // fread answers 0 both at the end and on an error, and the flag that tells them apart must be
  // read before fclose.
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return fail("cannot read " + path.string());
  u8 digest[32];
  psx_sha256_final(&ctx, digest);
  sha256 = hex_bytes(std::vector<std::uint8_t>(digest, digest + 32));
  return true;
}

}  // namespace VantrelV4
