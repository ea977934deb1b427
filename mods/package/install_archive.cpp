// Installing a mod archive: unpack into a fresh staging folder, validate the manifest, then
// publish the whole folder with one rename. A refused install leaves nothing in the tree.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>

#include "core/crc32.h"
#include "core/shown_text.h"
#include "mods/manifest/mod_values.h"
#include "mods/package/package_manager.h"
#include "mods/zip/zip_reader.h"

namespace fs = std::filesystem;

namespace VantrelV4 {
namespace {

bool fail(std::string *error, const std::string &message) {
  if (error) *error = message;
  return false;
}

using InstallWatch = std::function<bool(int step, std::uint64_t done, std::uint64_t total)>;

// The piece a file is written in between two reports of progress: a large entry on a slow stick
// shows it moving, and a Cancel is heard within one piece.
constexpr std::size_t kWritePiece = 1u << 20;

// 0, or the errno value of the failed write (a full disk shows at the write or at the close);
// ECANCELED when wrote_more answered false. wrote_more hears the bytes of each piece written.
int write_bytes(const fs::path &path, const ModBytes &bytes, const std::function<bool(std::size_t)> &wrote_more) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return errno ? errno : EIO;
  int err = 0;
  for (std::size_t at = 0; at < bytes.size() && !err;) {
    const std::size_t n = std::min(kWritePiece, bytes.size() - at);
    if (std::fwrite(bytes.data() + at, 1, n, f) != n) err = errno ? errno : EIO;
    at += n;
    if (!err && wrote_more && !wrote_more(n)) err = ECANCELED;
  }
  if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
  return err;
}

// Unpacks every entry under staging, writing each to its normalised name.
bool unpack(const ModBytes &archive, const std::vector<ZipEntry> &entries, const fs::path &staging,
            std::string *error, const InstallWatch &watch) {
  std::error_code ec;
  std::uint64_t total = 0, done = 0;
  for (const ZipEntry &e : entries) total += e.directory ? 0 : e.uncompressed_size;
  const auto wrote_more = [&](std::size_t n) {
    done += n;
    return !watch || watch(static_cast<int>(ModInstallStep::unpacking), done, total);
  };
  if (watch && !watch(static_cast<int>(ModInstallStep::unpacking), 0, total)) return fail(error, kModInstallCancelled);
  for (const ZipEntry &e : entries) {
    const fs::path target = staging / fs::path(e.name).lexically_normal();
    if (e.directory) {
      fs::create_directories(target, ec);
      if (ec) return fail(error, "cannot create archive directory: " + ec.message());
      continue;
    }
    ModBytes data;
    if (!extract_zip_entry(archive, e, data, error)) return false;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(error, "cannot create archive parent directory: " + ec.message());
    // A folder entry may not be overwritten by a file of the same name.
    if (fs::is_directory(fs::symlink_status(target, ec)))
      return fail(error, "cannot extract archive entry: " + e.name + ": " + std::strerror(EISDIR));
    if (const int err = write_bytes(target, data, wrote_more))
      return fail(error, err == ECANCELED ? std::string(kModInstallCancelled)
                                          : "cannot extract archive entry: " + e.name + ": " + std::strerror(err));
    // An empty file is progress too: the folder answered.
    if (data.empty() && !wrote_more(0)) return fail(error, kModInstallCancelled);
  }
  return true;
}

// The process id in a staging folder's name ("install-<crc>-<pid>"); 0 when it has none (folders
// of builds that did not record it, which no live install can be using any more).
long staging_owner(const std::string &name) {
  const std::size_t dash = name.rfind('-');
  if (name.rfind("install-", 0) != 0 || dash <= 7) return 0;
  const std::string digits = name.substr(dash + 1);
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stol(digits);
}

}  // namespace

void remove_abandoned_staging(const fs::path &mods_root) {
  std::error_code ec;
  const fs::path staging_root = mods_root / ".staging";
  if (!fs::is_directory(fs::symlink_status(staging_root, ec))) return;
  for (fs::directory_iterator it(staging_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("install-", 0) != 0) continue;  // only what an install made
    const long owner = staging_owner(name);
    if (owner > 0 && (owner == ::getpid() || ::kill(static_cast<pid_t>(owner), 0) == 0 || errno == EPERM)) continue;
    std::error_code ignored;
    if (fs::remove_all(it->path(), ignored) != static_cast<std::uintmax_t>(-1))
      std::printf("vantrel: removed the staging folder of an install that did not finish: %s\n",
                  psx_shown_text(it->path().string()).c_str());
  }
}

bool ModPackageManager::install_archive(const fs::path &archive_path, std::string *out_id, std::string *out_version,
                                        std::string *error, const InstallWatch &watch) {
  ModBytes archive;
  std::vector<ZipEntry> entries;
  const auto step = [&](ModInstallStep s) { return !watch || watch(static_cast<int>(s), 0, 0); };
  if (!step(ModInstallStep::reading)) return fail(error, kModInstallCancelled);
  if (!read_file(archive_path, archive, error) || !parse_zip(archive, entries, error)) return false;
  bool has_manifest = false;
  for (const ZipEntry &e : entries)
    if (e.name == "manifest.toml" && !e.directory) has_manifest = true;
  if (!has_manifest) return fail(error, "archive root does not contain manifest.toml");
  std::error_code ec;
  const fs::path staging_root = root / ".staging";
  fs::create_directories(staging_root, ec);
  if (ec) return fail(error, "cannot create install staging root: " + ec.message());
  remove_abandoned_staging(root);
  // The folder carries the installing process's id, so a later start can tell a killed install's
  // leftovers from one still being unpacked.
  const fs::path staging = staging_root / ("install-" + std::to_string(crc32_compute(archive.data(), archive.size())) +
                                           "-" + std::to_string(::getpid()));
  if (fs::exists(fs::symlink_status(staging, ec)))
    return fail(error, "install staging path already exists; remove " + staging.string());
  fs::create_directory(staging, ec);
  if (ec) return fail(error, "cannot create staging directory: " + ec.message());

  auto abandon = [&](const std::string *message) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    if (message) fail(error, *message);
    return false;
  };
  std::string message;
  if (!unpack(archive, entries, staging, &message, watch)) return abandon(&message);
  ModPackage pkg;
  if (!read_manifest(staging / "manifest.toml", pkg, &message)) return abandon(&message);
  // The manifest reader holds ids and versions to the folder-name rules; checked again here
  // because these texts become folder names under the mods root.
  if (!valid_id(pkg.id) || !parse_semver(pkg.version).valid) {
    message = "invalid package id or version";
    return abandon(&message);
  }
  const fs::path dest = root / "packages" / pkg.id / pkg.version;
  if (fs::exists(fs::symlink_status(dest, ec))) {
    message = "package version is already installed";
    return abandon(&message);
  }
  // The folders made for the new version are taken back when it cannot be published, so a
  // refused install leaves no empty package behind for the scan to meet.
  std::vector<fs::path> made;
  for (fs::path p = dest.parent_path(); p != root && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path())
    made.push_back(p);
  auto take_back = [&](const std::string &text) {
    std::error_code ignored;
    for (const fs::path &p : made) fs::remove(p, ignored);  // innermost first; only while empty
    message = text;
    return abandon(&message);
  };
  // The last moment a Cancel takes effect: once published, the version is installed.
  if (!step(ModInstallStep::publishing)) return take_back(kModInstallCancelled);
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return take_back("cannot create package directory: " + ec.message());
  fs::rename(staging, dest, ec);
  if (ec) return take_back("cannot publish installed package: " + ec.message());
  // Overlay and patch file paths were resolved inside the staging folder; read the manifest
  // again where it now lives so they point into the installed folder.
  ModPackage installed;
  if (!read_manifest(dest / "manifest.toml", installed, &message)) {
    std::error_code ignored;
    fs::remove_all(dest, ignored);
    return take_back(message);
  }
  if (out_id) *out_id = installed.id;
  if (out_version) *out_version = installed.version;
  packages[installed.id][installed.version] = std::move(installed);
  return true;
}

}  // namespace VantrelV4
