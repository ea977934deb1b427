// Overlays, plugins and derived discs: the manifest entries that carry files or name code
// rather than patch bytes.
#include <limits>

#include "mods/manifest/manifest_read_util.h"
#include "mods/manifest/mod_values.h"
#include "mods/manifest/payload_file.h"

namespace VantrelV4 {
namespace {

// The package and feature ids are checked for their form but not looked up in pkg, unlike the ids
// in read_conditions, so they may name something outside this package.
void read_when_feature(const toml::value &entry, const ModPackage &pkg, ModOverlay &o) {
  if (pkg.format_version < 4) manifest_fail("overlay when_feature requires format_version 4");
  const toml::value &wf = entry.at("when_feature");
  // The key set is closed: a misspelt key stops the read instead of being ignored.
  for (const auto &kv : toml::get<toml::table>(wf))
    if (kv.first != "package" && kv.first != "feature" && kv.first != "enabled")
      manifest_fail("overlay when_feature has unknown field: " + kv.first);
  o.when_feature_package = manifest_required<std::string>(wf, "package");
  o.when_feature_id = manifest_required<std::string>(wf, "feature");
  o.when_feature_enabled = manifest_required<bool>(wf, "enabled");
  if (!valid_id(o.when_feature_package) || !valid_id(o.when_feature_id))
    manifest_fail("overlay when_feature references an invalid id");
  // Set once the three fields have passed. It tells a condition with enabled = false from an
  // overlay that has no when_feature.
  o.has_when_feature = true;
}

// Checks the entry's text first and touches the file afterwards. position is the entry's index and
// serves as its default order.
ModOverlay read_overlay(const toml::value &entry, const ModPackage &pkg, std::int64_t position) {
  ModOverlay o;
  o.feature = manifest_required<std::string>(entry, "feature");
  if (!find_feature(pkg, o.feature)) manifest_fail("overlay references unknown feature");
  const std::string target = manifest_required<std::string>(entry, "target");
  if (target == "disc_raw")
    o.target = ModPatchTarget::disc_raw;
  else if (target == "disc_user")
    o.target = ModPatchTarget::disc_user;
  else
    manifest_fail("overlay target must be disc_raw or disc_user");
  o.offset = manifest_required<std::int64_t>(entry, "offset");
  if (o.offset < 0) manifest_fail("overlay offset is negative");
  const std::string file = manifest_required<std::string>(entry, "file");
  // The name is judged before it is joined, since joining an absolute path with / would drop
  // pkg.path altogether.
  if (!safe_archive_name(file)) manifest_fail("overlay file path is unsafe");
  o.file = pkg.path / file;
  o.sha256 = manifest_required<std::string>(entry, "sha256");
  o.expected_sha256 = manifest_strict<std::string>(entry, "expected_sha256", "");
  // expected_sha256 is optional and an empty text stands for none; sha256 must be present and well
  // formed.
  if (!valid_sha256(o.sha256) || (!o.expected_sha256.empty() && !valid_sha256(o.expected_sha256)))
    manifest_fail("overlay hashes must be lowercase SHA-256");

  std::string actual;
  std::uint64_t size = 0;
  std::string error;
  // Ownership is settled before hashing, so a file that fails this test is not read by the next
  // step.
  if (!package_file_is_own(pkg.path, o.file, &error)) manifest_fail(error);
  if (!hash_payload_file(o.file, actual, size, &error)) manifest_fail(error);
  if (size == 0) manifest_fail("overlay payload is empty");
  if (actual != o.sha256) manifest_fail("overlay payload checksum failed");
  // offset is known to be non-negative here, so the cast keeps its value. Subtracting size from
  // the maximum avoids forming a sum that could wrap.
  if (static_cast<std::uint64_t>(o.offset) > std::numeric_limits<std::uint64_t>::max() - size)
    manifest_fail("overlay range overflows");
  o.size = static_cast<std::int64_t>(size);  // at most the payload limit

  // Without an order key the third overlay gets 2, its index counted from 0. An explicit order may
  // equal another entry's, as no uniqueness is checked here.
  o.order = manifest_lenient_int(entry, "order", position);
  read_conditions(entry, pkg, o.feature, o.conditions, "overlay");
  if (entry.contains("when_feature")) read_when_feature(entry, pkg, o);
  return o;
}

// The two hashes and output_size are checked for form and range and kept in the record; the patch
// must exist and belong to the package.
ModDerivedDisc read_derived_disc(const toml::value &entry, const ModPackage &pkg) {
  ModDerivedDisc d;
  d.kind = manifest_lenient_string(entry, "kind", "vcdiff");
  const std::string patch = manifest_required<std::string>(entry, "patch");
  d.patch_sha256 = manifest_required<std::string>(entry, "patch_sha256");
  d.output_size = manifest_required<std::int64_t>(entry, "output_size");
  d.output_sha256 = manifest_required<std::string>(entry, "output_sha256");
  if (d.kind != "vcdiff") manifest_fail("derived_disc kind must be vcdiff");
  if (!safe_archive_name(patch)) manifest_fail("derived_disc patch path is unsafe");
  if (!valid_sha256(d.patch_sha256) || !valid_sha256(d.output_sha256))
    manifest_fail("derived_disc hashes must be lowercase SHA-256");
  if (d.output_size < 1) manifest_fail("derived_disc output_size must be positive");
  // A derived disc has no feature key, so its conditions refer to options of the feature with the
  // id "legacy".
  read_conditions(entry, pkg, "legacy", d.conditions, "derived_disc");
  if (!d.conditions.empty()) {
    // when_option and when_value repeat the first pair of the map. With two or more conditions the
    // others are found in d.conditions alone, so code that needs them all must read the map.
    d.when_option = d.conditions.begin()->first;
    d.when_value = d.conditions.begin()->second;
  }
  d.patch = pkg.path / patch;
  // The error_code form does not throw on a file system error; a failed query ends as a missing
  // asset.
  std::error_code ec;
  if (!std::filesystem::exists(d.patch, ec)) manifest_fail("derived_disc patch asset is missing: " + patch);
  std::string why;
  if (!package_file_is_own(pkg.path, d.patch, &why)) manifest_fail(why);
  return d;
}

}  // namespace

// Overlays and plugins need feature-style manifests, derived discs need the opposite, so a
// manifest with a derived_disc cannot also carry overlays or plugins. The features and targets
// must already be in pkg.
void read_overlays_plugins_discs(const toml::value &doc, ModPackage &pkg) {
  const bool feature_style = doc.contains("feature");
  if (doc.contains("overlay")) {
    if (!feature_style) manifest_fail("disc overlays require explicit [[feature]] ownership");
    std::int64_t counter = 0;
    for (const toml::value &entry : manifest_entries(doc, "overlay"))
      pkg.overlays.push_back(read_overlay(entry, pkg, counter++));
    // One overlay is enough to demand a well-formed disc_sha256 from each target; an empty overlay
    // list demands nothing.
    if (!pkg.overlays.empty())
      for (const ModTarget &t : pkg.targets)
        if (!valid_sha256(t.disc_sha256))
          manifest_fail("feature disc overlays require an exact disc_sha256 on every [[target]]");
  }
  if (doc.contains("plugin")) {
    if (!feature_style) manifest_fail("plugins require explicit [[feature]] ownership");
    if (pkg.format_version < 5) manifest_fail("plugins require format_version 5");
    std::int64_t counter = 0;
    for (const toml::value &entry : manifest_entries(doc, "plugin")) {
      ModPlugin p;
      p.feature = manifest_required<std::string>(entry, "feature");
      if (!find_feature(pkg, p.feature)) manifest_fail("plugin references unknown feature");
      p.id = manifest_required<std::string>(entry, "id");
      if (!valid_id(p.id)) manifest_fail("invalid plugin id");
      // The default order counts plugins alone, apart from the counter used for overlays, so both
      // lists can hold the same order numbers.
      p.order = manifest_lenient_int(entry, "order", counter);
      read_conditions(entry, pkg, p.feature, p.conditions, "plugin");
      pkg.plugins.push_back(std::move(p));
      ++counter;
    }
  }
  if (doc.contains("derived_disc")) {
    // The test is on the presence of the "feature" key, so it refuses the mix before a derived
    // disc entry is read.
    if (feature_style)
      manifest_fail(
          "derived_disc is a legacy conversion artifact and may not be used by feature-style "
          "packages");
    for (const toml::value &entry : manifest_entries(doc, "derived_disc"))
      pkg.derived_discs.push_back(read_derived_disc(entry, pkg));
  }
}

}  // namespace VantrelV4
