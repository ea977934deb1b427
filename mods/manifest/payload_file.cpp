#include "mods/manifest/payload_file.h"

#include <cstdio>
#include <vector>

#include "core/sha256.h"
#include "mods/manifest/mod_values.h"

namespace VantrelV4 {

bool hash_payload_file(const std::filesystem::path &path, std::string &sha256,
                       std::uint64_t &size, std::string *error) {
  auto fail = [&](const std::string &message) {
    if (error) *error = message;
    return false;
  };
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return fail("cannot open " + path.string());
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  std::vector<char> buf(1 << 16);
  size = 0;
  for (;;) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
    if (n == 0) break;
    size += n;
    if (size > kModPayloadMaxBytes) {
      std::fclose(f);
      return fail("archive is too large");
    }
    psx_sha256_update(&ctx, buf.data(), n);
  }
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return fail("cannot read " + path.string());
  u8 digest[32];
  psx_sha256_final(&ctx, digest);
  sha256 = hex_bytes(std::vector<std::uint8_t>(digest, digest + 32));
  return true;
}

}  // namespace VantrelV4
