/*
 * Builds packages, patches and options directly as structs, so tests can fill a manager without
 * manifest files on disk. The feature builder starts from the legacy one and swaps its feature
 * list, and the patch and option builders return parts that a test adds to a package itself.
 * Nothing here validates what it builds.
 */
#pragma once
// Packages built in memory for the resolver, package manager and runtime tests.
#include <string>
#include <vector>

#include "mods/manifest/mod_values.h"
#include "mods/package/package_manager.h"

namespace mods_test {

using namespace VantrelV4;

// The parse result is not looked at, so callers must pass whole pairs of hex digits.
inline ModBytes hex(const std::string &text) {
  ModBytes out;
  parse_hex_bytes(text, out);
  return out;
}

inline ModPackage legacy_package(const std::string &id, const std::string &version = "1.0.0") {
  ModPackage p;
  p.format_version = 5;
  p.id = id;
  p.version = version;
  p.name = id;
  p.targets.push_back({"*", "", ""});
  ModFeature f;
  f.id = "legacy";
  f.legacy = true;
  p.features.push_back(f);
  return p;
}

inline ModPackage feature_package(const std::string &id, const std::vector<std::string> &features,
                                  const std::string &version = "1.0.0") {
  ModPackage p = legacy_package(id, version);
  // Drops the "legacy" feature that came with the base package, leaving only the named ones.
  p.features.clear();
  for (const std::string &f : features) {
    ModFeature feature;
    feature.id = f;
    feature.name = "Feature " + f;
    p.features.push_back(feature);
  }
  return p;
}

inline ModPatch literal_patch(ModPatchTarget target, std::int64_t offset, const std::string &expected,
                              const std::string &replace, const std::string &feature = "legacy") {
  ModPatch p;
  p.feature = feature;
  p.target = target;
  p.offset = offset;
  p.expected = hex(expected);
  p.replace = hex(replace);
  return p;
}

inline ModOption int_option(const std::string &feature, const std::string &id, std::int64_t min, std::int64_t max,
                            const std::string &def) {
  ModOption o;
  o.feature = feature;
  o.id = id;
  o.label = "Label " + id;
  o.type = ModOptionType::integer;
  o.min = min;
  o.max = max;
  o.default_value = def;
  return o;
}

// Installs the package in the manager's tree and switches it on.
inline void install_enabled(ModPackageManager &m, const ModPackage &p) {
  m.packages[p.id][p.version] = p;
  // Only legacy packages have a package-wide switch; for others the test must enable features
  // itself.
  if (is_legacy_package(p)) m.selections[p.id].enabled = true;
}

// 64 lower-case hex digits, the form valid_sha256 accepts.
const std::string kDisc(64, 'a');

}  // namespace mods_test
