// The package tree under the mods root and the user's choices: scanning, queries and the
// mutators that keep choices within what the manifests declare.
#include "mods/package/package_manager.h"

#include <cstdio>

#include <system_error>
#include <vector>

#include "core/shown_text.h"
#include "mods/manifest/mod_values.h"

namespace fs = std::filesystem;

namespace VantrelV4 {
namespace {

// Returns false so that a caller can refuse and report in one statement; error may be null.
bool fail(std::string *error, const std::string &message) {
  if (error) *error = message;
  return false;
}

// Looks up without inserting, so that a query leaves no empty selection behind. The shared empty
// one is static because a reference to it is returned.
const ModSelection &selection_or_empty(const ModSelectionMap &selections, const std::string &id) {
  static const ModSelection kEmpty;
  auto it = selections.find(id);
  return it == selections.end() ? kEmpty : it->second;
}

// A missing path is an ordinary "no" and leaves ec clear; any other failure of the status call
// also answers false but stays in ec.
bool folder_exists(const fs::path &p, std::error_code &ec) {
  const fs::file_status st = fs::status(p, ec);
  if (ec == std::errc::no_such_file_or_directory) ec.clear();
  return !ec && fs::is_directory(st);
}

// An entry of a listed folder that cannot be resolved (a link to nothing, a link loop, a link
// through something that is no folder) is no folder: it is passed over like a file, so that one
// stray link does not hide every other package.
bool entry_is_folder(const fs::path &p) {
  std::error_code ec;
  return fs::is_directory(fs::status(p, ec)) && !ec;
}

// Tests the package's constraints on a working copy and commits it, or names the failure.
bool commit_checked(ModSelectionMap &selections, const ModPackage &pkg, const std::string &package_id,
                    const std::string &fallback_feature, ModSelection &copy, std::string *error) {
  std::string feature, message;
  if (!package_constraints_satisfied(pkg, copy, &feature, &message))
    return fail(error, package_id + "/" + (feature.empty() ? fallback_feature : feature) + ": " + message);
  // The copy is moved from here, so a caller must not use it after success. On a refusal the
  // stored choices keep their values.
  selections[package_id] = std::move(copy);
  return true;
}

}  // namespace

// Packages and choices belong to the old root, so both are dropped. Nothing is read here: packages
// stays empty until scan runs.
void ModPackageManager::set_root(fs::path new_root) {
  root = std::move(new_root);
  packages.clear();
  selections.clear();
}

// Rebuilds packages from the folders packages/<id>/<version>, leaving selections alone, so a
// choice may afterwards name a version that is no longer there. A manifest that cannot be read
// costs only its own version, while a listing error or a mismatched folder name ends the scan with
// false. The map then holds what was read up to that point.
bool ModPackageManager::scan(std::string *error) {
  packages.clear();
  const fs::path dir = root / "packages";
  std::error_code ec;
  if (!folder_exists(dir, ec)) return true;
  auto listing_failed = [&](const std::error_code &e) { return fail(error, "cannot scan packages: " + e.message()); };
  // The default-constructed iterator is the end mark for both the package loop and the version
  // loops.
  fs::directory_iterator pkg_it(dir, ec), end;
  if (ec) return listing_failed(ec);
  for (; pkg_it != end; pkg_it.increment(ec)) {
    if (ec) return listing_failed(ec);
    const fs::path pkg_dir = pkg_it->path();
    if (!entry_is_folder(pkg_dir)) continue;
    fs::directory_iterator ver_it(pkg_dir, ec);
    if (ec) return listing_failed(ec);
    for (; ver_it != end; ver_it.increment(ec)) {
      if (ec) return listing_failed(ec);
      const fs::path ver_dir = ver_it->path();
      if (!entry_is_folder(ver_dir)) continue;
      // A manifest that is a link (even one pointing nowhere) is the reader's to refuse by name.
      const fs::path manifest = ver_dir / "manifest.toml";
      if (!fs::exists(fs::symlink_status(manifest, ec))) {
        // A version folder without a manifest is passed over. Its error code has to be cleared, or
        // the check after the loop would take it for a failed listing.
        if (ec == std::errc::no_such_file_or_directory) ec.clear();
        if (ec) return listing_failed(ec);
        continue;
      }
      ModPackage pkg;
      std::string why;
      if (!read_manifest(manifest, pkg, &why)) {
        // A package the user installed and may have selected is not dropped in silence.
        std::fprintf(stderr, "vantrel: mod package skipped: %s\n", psx_shown_lines(why).c_str());
        continue;
      }
      // The folder names must repeat the manifest's id and version, because remove_version builds
      // the folder to delete from these map keys. With a mismatch it would delete a different
      // folder from the one the manifest was read from.
      if (pkg.id != pkg_dir.filename().string() || pkg.version != ver_dir.filename().string())
        return fail(error, "package path does not match manifest id/version: " + manifest.string());
      // The id and version are read for the keys before the assignment empties pkg, since
      // std::move by itself moves nothing.
      packages[pkg.id][pkg.version] = std::move(pkg);
    }
    // On an error increment(ec) turns the iterator into the end iterator, so a listing that broke
    // off leaves the loop just like a finished one. Only ec tells them apart, here and after the
    // outer loop.
    if (ec) return listing_failed(ec);
  }
  if (ec) return listing_failed(ec);
  return true;
}

// Judged per package, not per feature: once a selected version has one enabled feature, all its
// overlays, derived discs, targets and patches count, whichever feature they belong to. Patches to
// the main executable alone do not ask for the digest, and neither does a target without a disc
// hash.
bool ModPackageManager::needs_disc_digest() const {
  for (const auto &[id, versions] : packages) {
    (void)versions;
    const ModSelection &sel = selection_or_empty(selections, id);
    const ModPackage *pkg = find_selected(packages, id, sel);
    if (!pkg || !has_enabled_feature(*pkg, sel)) continue;
    if (!pkg->overlays.empty() || !pkg->derived_discs.empty()) return true;
    for (const ModTarget &t : pkg->targets)
      if (!t.disc_sha256.empty()) return true;
    for (const ModPatch &p : pkg->patches)
      if (p.target != ModPatchTarget::main_exe) return true;
  }
  return false;
}

// Worked out anew from the current selection at each call; null when no version is found. Do not
// hold the pointer across scan, set_root or remove_version, which clear or erase entries of
// packages.
const ModPackage *ModPackageManager::selected_package(const std::string &package_id) const {
  return find_selected(packages, package_id, selection_or_empty(selections, package_id));
}

const ModFeature *ModPackageManager::selected_feature(const std::string &package_id,
                                                      const std::string &feature_id) const {
  const ModPackage *pkg = selected_package(package_id);
  return pkg ? find_feature(*pkg, feature_id) : nullptr;
}

bool ModPackageManager::feature_enabled(const std::string &package_id, const std::string &feature_id) const {
  const ModPackage *pkg = selected_package(package_id);
  const ModFeature *f = pkg ? find_feature(*pkg, feature_id) : nullptr;
  // f can only be set when pkg is, so testing f also covers the use of *pkg.
  return f && is_feature_enabled(*pkg, selection_or_empty(selections, package_id), *f);
}

std::string ModPackageManager::feature_option_value(const std::string &package_id, const std::string &feature_id,
                                                    const std::string &option_id) const {
  const ModPackage *pkg = selected_package(package_id);
  if (!pkg) return {};
  return effective_option_value(*pkg, selection_or_empty(selections, package_id), feature_id, option_id);
}

// Gives the path as it was stored when chosen, without looking at the disk again. It is empty for
// an unknown or legacy feature and for a resource that has no choice yet.
fs::path ModPackageManager::feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                  const std::string &resource_id) const {
  const ModFeature *f = selected_feature(package_id, feature_id);
  if (!f || f->legacy) return {};
  auto s = selections.find(package_id);
  if (s == selections.end()) return {};
  auto fe = s->second.features.find(feature_id);
  if (fe == s->second.features.end()) return {};
  auto r = fe->second.resources.find(resource_id);
  return r == fe->second.resources.end() ? fs::path() : fs::path(r->second);
}

// The package-wide switch is for legacy packages only; others are switched through
// set_feature_enabled, where requirements and constraints are applied.
bool ModPackageManager::set_enabled(const std::string &package_id, bool enabled, std::string *error) {
  auto it = packages.find(package_id);
  if (it == packages.end() || it->second.empty()) return fail(error, "package is not installed");
  const ModPackage *pkg = selected_package(package_id);
  if (!pkg) return fail(error, "package/version is not installed");
  if (!is_legacy_package(*pkg)) return fail(error, "feature-style packages must be enabled per feature");
  selections[package_id].enabled = enabled;
  return true;
}

// Only the version changes; the feature, option and resource choices stored for the package are
// kept.
bool ModPackageManager::select_version(const std::string &package_id, const std::string &version,
                                       std::string *error) {
  auto it = packages.find(package_id);
  if (it == packages.end() || !it->second.count(version)) return fail(error, "package version is not installed");
  selections[package_id].version = version;
  return true;
}

bool ModPackageManager::set_option(const std::string &package_id, const std::string &option_id,
                                   const std::string &value, std::string *error) {
  const ModPackage *pkg = selected_package(package_id);
  if (!pkg) return fail(error, "package/version is not installed");
  if (!is_legacy_package(*pkg)) return fail(error, "feature-style package options must name a feature");
  // Options of a legacy package are looked up under the feature id "legacy", but their values are
  // stored on the selection itself and not under a feature.
  const ModOption *option = find_option(*pkg, "legacy", option_id);
  if (!option) return fail(error, "unknown package option");
  if (!valid_option_value(*option, value)) return fail(error, "invalid option value");
  selections[package_id].values[option_id] = value;
  return true;
}

bool ModPackageManager::set_feature_enabled(const std::string &package_id, const std::string &feature_id,
                                            bool enabled, std::string *error) {
  const ModPackage *pkg = selected_package(package_id);
  const ModFeature *f = pkg ? find_feature(*pkg, feature_id) : nullptr;
  if (!f || f->legacy) return fail(error, "unknown package feature");
  // All changes go into a copy, because applying requirements or the cascade may touch several
  // features before the constraints are known to hold. An early return simply drops it.
  ModSelection copy = selections[package_id];
  if (enabled) {
    std::set<std::string> visited;
    if (!apply_feature_requirements(*pkg, copy, feature_id, visited, error)) return false;
  }
  ModFeatureSelection &entry = copy.features[feature_id];
  entry.enabled = enabled;
  // Option and resource choices can create a feature entry too, without touching this flag. It
  // marks an entry whose state was set on purpose, off as well as on.
  entry.enabled_set = true;
  // Must follow the assignment above, since the cascade works from the copy and has to see the
  // feature as off.
  if (!enabled) cascade_unsatisfied_feature_requirements(*pkg, copy);
  return commit_checked(selections, *pkg, package_id, feature_id, copy, error);
}

bool ModPackageManager::set_feature_option(const std::string &package_id, const std::string &feature_id,
                                           const std::string &option_id, const std::string &value,
                                           std::string *error) {
  const ModPackage *pkg = selected_package(package_id);
  const ModFeature *f = pkg ? find_feature(*pkg, feature_id) : nullptr;
  const ModOption *option = pkg ? find_option(*pkg, feature_id, option_id) : nullptr;
  if (!f || f->legacy || !option) return fail(error, "unknown feature option");
  if (!valid_option_value(*option, value)) return fail(error, "invalid feature option value");
  ModSelection copy = selections[package_id];
  copy.features[feature_id].values[option_id] = value;
  // The new value has to be in the copy before the cascade and the constraint check judge it. The
  // feature's own enabled flag is not set here, so options can be chosen for a feature that is
  // off.
  cascade_unsatisfied_feature_requirements(*pkg, copy);
  return commit_checked(selections, *pkg, package_id, feature_id, copy, error);
}

// Links are followed. A path that is missing or cannot be examined becomes "other", which
// set_feature_resource_path refuses for files and folders alike.
ModPathKind mod_path_kind(const fs::path &path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  return fs::is_directory(st) ? ModPathKind::directory : fs::is_regular_file(st) ? ModPathKind::file : ModPathKind::other;
}

namespace {

// The resource a choice names, once the names and the path are known to be fit; the path itself is
// not looked at.
const ModResource *chosen_resource(const ModPackageManager &m, const std::string &package_id,
                                   const std::string &feature_id, const std::string &resource_id,
                                   const fs::path &path, std::string *error) {
  const ModPackage *pkg = m.selected_package(package_id);
  // Matched on feature and id together, so two features may each have a resource of the same id.
  const ModResource *resource = nullptr;
  if (pkg)
    for (const ModResource &r : pkg->resources)
      if (r.feature == feature_id && r.id == resource_id) {
        resource = &r;
        break;
      }
  const ModFeature *f = pkg ? find_feature(*pkg, feature_id) : nullptr;
  if (!resource || !f || f->legacy) {
    fail(error, "unknown feature resource");
    return nullptr;
  }
  if (path.empty()) {
    fail(error, "resource path is empty");
    return nullptr;
  }
  return resource;
}

}  // namespace

bool ModPackageManager::set_feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                  const std::string &resource_id, const fs::path &path,
                                                  std::string *error) {
  // A choice refused by its names never asks the path's folder.
  if (!chosen_resource(*this, package_id, feature_id, resource_id, path, error)) return false;
  return set_feature_resource_path(package_id, feature_id, resource_id, path, mod_path_kind(path), error);
}

// Takes the kind from the caller and does not touch the disk, for a caller that has already
// examined the path. The names are checked here as well, so it can be called directly.
bool ModPackageManager::set_feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                  const std::string &resource_id, const fs::path &path,
                                                  ModPathKind kind, std::string *error) {
  const ModResource *resource = chosen_resource(*this, package_id, feature_id, resource_id, path, error);
  if (!resource) return false;
  // These two formats ask for a folder; any other format asks for a regular file.
  const bool want_dir = resource->format == "directory" || resource->format == "folder";
  if (want_dir && kind != ModPathKind::directory) return fail(error, "selected resource path is not a directory");
  if (!want_dir && kind != ModPathKind::file) return fail(error, "selected resource path is not a file");
  selections[package_id].features[feature_id].resources[resource_id] = path.string();
  return true;
}

namespace {

// Removes a tree, each call's answer told: the folders' entries are listed, then removed deepest
// first. A tree already gone is removed.
void remove_tree(const fs::path &path, std::error_code &ec, const std::function<void()> &answered) {
  // One report follows each file system step. A folder holding one file gives five: the folder's
  // status, its listing, the file's status, the file's removal and the folder's removal.
  const auto told = [&] {
    if (answered) answered();
  };
  // The link itself is examined, not its target, so a link inside the tree is removed as an entry
  // and what it points to is left alone.
  const fs::file_status st = fs::symlink_status(path, ec);
  told();
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) ec.clear();
    return;
  }
  if (fs::is_directory(st)) {
    std::vector<fs::path> entries;
    // The listing is completed before anything is removed, because changing a folder while
    // iterating over it leaves open which entries are still seen.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    told();
    if (ec) return;
    for (const fs::path &entry : entries) {
      remove_tree(entry, ec, answered);
      // The first failure ends the whole removal; what was removed before it stays removed.
      if (ec) return;
    }
  }
  fs::remove(path, ec);
  told();
}

}  // namespace

// Every refusal comes before the disk is touched, and packages is changed only after the folder is
// gone. The choices in selections are kept.
bool ModPackageManager::remove_version(const std::string &package_id, const std::string &version,
                                       std::string *error, const std::function<void()> &answered) {
  const ModPackage *current = selected_package(package_id);
  // Being selected is not enough to protect a version: with no feature enabled it may be removed.
  if (current && current->version == version &&
      has_enabled_feature(*current, selection_or_empty(selections, package_id)))
    return fail(error, "cannot remove an active package version");
  for (const auto &[other_id, versions] : packages) {
    (void)versions;
    if (other_id == package_id) continue;
    const ModPackage *other = selected_package(other_id);
    if (!other || !has_enabled_feature(*other, selection_or_empty(selections, other_id))) continue;
    // A dependency of an active package blocks the removal even if another installed version would
    // satisfy it too.
    for (const ModRequirement &dep : other->dependencies)
      if (dep.id == package_id && version_satisfies(version, dep.version))
        return fail(error, "cannot remove a version required by " + other_id);
  }
  auto it = packages.find(package_id);
  if (it == packages.end() || !it->second.count(version)) return fail(error, "package version is not installed");
  // The folder is removed only where the package tree keeps it: a version that passed the
  // name rules, directly under its id under "packages" of this root.
  const fs::path folder = root / "packages" / package_id / version;
  if (!valid_id(package_id) || !parse_semver(version).valid)
    return fail(error, "cannot remove package version: invalid package folder");
  std::error_code ec;
  remove_tree(folder, ec, answered);
  // After a failure the version stays listed, so the removal can be tried again; remove_tree
  // accepts parts that are already gone.
  if (ec) return fail(error, "cannot remove package version: " + ec.message());
  it->second.erase(version);
  // An id without versions is dropped from the map. Its folder under packages stays on disk, and a
  // later scan finds no version in it and adds nothing.
  if (it->second.empty()) packages.erase(it);
  return true;
}

}  // namespace VantrelV4
