/*
 * Turns one manifest file into a ModPackage or a single error text. read_manifest runs the steps
 * in a fixed order over one shared package: top-level keys, targets, features, options and
 * resources, then the constraint and patch tables. Later steps look up what earlier ones stored,
 * so features must be in place before options and resources. A failed rule throws
 * ManifestRuleError from the step that finds it; read_manifest catches it, along with other
 * standard exceptions, and returns false.
 */
#include "mods/manifest/manifest_reader.h"

#include <set>
#include <utility>

#include "config/game_toml_read.h"
#include "mods/manifest/manifest_read_util.h"
#include "mods/manifest/payload_file.h"
#include "mods/manifest/mod_values.h"

namespace VantrelV4 {
namespace {

// Copies the top-level keys and leaves most of their rules to check_top_level. The format version
// goes out as a 64-bit number because pkg.format_version has only 32 bits and must not be filled
// before the range check.
void read_top_level(const toml::value &doc, ModPackage &pkg, std::int64_t &format_version) {
  format_version = manifest_required<std::int64_t>(doc, "format_version");
  pkg.id = manifest_required<std::string>(doc, "id");
  pkg.version = manifest_required<std::string>(doc, "version");
  pkg.name = manifest_required<std::string>(doc, "name");
  pkg.author = manifest_strict<std::string>(doc, "author", "");

  std::set<std::string> link_names;
  for (const toml::value &entry : manifest_entries(doc, "author_link")) {
    ModAuthorLink link;
    link.name = manifest_required<std::string>(entry, "name");
    link.url = manifest_required<std::string>(entry, "url");
    // insert reports false for a name already in the set, so the second of two links named Home is
    // refused.
    if (link.name.empty() || !link_names.insert(link.name).second)
      manifest_fail("empty or duplicate author link name");
    if (!valid_web_address(link.url)) manifest_fail("author link URL must use http or https");
    pkg.author_links.push_back(std::move(link));
  }

  pkg.description = manifest_strict<std::string>(doc, "description", "");
  pkg.license = manifest_strict<std::string>(doc, "license", "");
  pkg.source_name = manifest_strict<std::string>(doc, "source_name", "");
  pkg.source_url = manifest_strict<std::string>(doc, "source_url", "");
  // A URL without a name gets a default label; a name without a URL is kept as it is.
  if (!pkg.source_url.empty()) {
    if (!valid_web_address(pkg.source_url)) manifest_fail("source URL must use http or https");
    if (pkg.source_name.empty()) pkg.source_name = "Project page";
  }
  pkg.resolver = manifest_strict<std::string>(doc, "resolver", "declarative");
  pkg.save_compatibility = manifest_strict<std::string>(doc, "save_compatibility", "shared");
}

// Runs before read_manifest narrows the version to 32 bits, so a huge number is refused here
// instead of being cut down to one that looks supported.
void check_top_level(const ModPackage &pkg, std::int64_t format_version) {
  if (format_version < 1 || format_version > 5) manifest_fail("unsupported format_version");
  if (!valid_id(pkg.id)) manifest_fail("invalid package id");
  if (!parse_semver(pkg.version).valid) manifest_fail("invalid semantic version");
  if (pkg.name.empty()) manifest_fail("package name is empty");
  if (pkg.resolver != "declarative" && pkg.resolver.rfind("builtin:", 0) != 0)
    manifest_fail("resolver must be declarative or builtin:<id>");
  if (pkg.save_compatibility != "shared" && pkg.save_compatibility != "isolated")
    manifest_fail("save_compatibility must be shared or isolated");
}

void read_targets_and_links(const toml::value &doc, ModPackage &pkg) {
  for (const toml::value &entry : manifest_entries(doc, "target")) {
    ModTarget t;
    t.game_id = manifest_required<std::string>(entry, "game_id");
    t.exe_sha256 = manifest_strict<std::string>(entry, "exe_sha256", "");
    t.disc_sha256 = manifest_strict<std::string>(entry, "disc_sha256", "");
    if (t.game_id.empty()) manifest_fail("target game_id is empty");
    pkg.targets.push_back(std::move(t));
  }
  if (pkg.targets.empty()) manifest_fail("package has no [[target]] entries");

  for (const toml::value &entry : manifest_entries(doc, "dependency")) {
    ModRequirement r;
    r.id = manifest_required<std::string>(entry, "id");
    // "*" is satisfied by every version. Other text is not judged here, since version_satisfies
    // takes text without an operator as an exact match.
    r.version = manifest_strict<std::string>(entry, "version", "*");
    if (!valid_id(r.id)) manifest_fail("invalid dependency id");
    pkg.dependencies.push_back(std::move(r));
  }
  pkg.conflicts = manifest_strict<std::vector<std::string>>(doc, "conflicts", {});
  for (const std::string &id : pkg.conflicts)
    if (!valid_id(id)) manifest_fail("invalid conflict id");
}

// Fills pkg.features, which the option and resource steps search. A manifest without a feature key
// gets one feature with the id "legacy", built from the package's own name, author and
// description, so later steps handle both styles alike.
void read_features(const toml::value &doc, ModPackage &pkg, bool feature_style) {
  if (!feature_style) {
    ModFeature f;
    f.id = "legacy";
    f.name = pkg.name;
    f.author = pkg.author;
    f.description = pkg.description;
    f.legacy = true;
    pkg.features.push_back(std::move(f));
    return;
  }
  std::set<std::string> ids;
  for (const toml::value &entry : manifest_entries(doc, "feature")) {
    ModFeature f;
    f.id = manifest_required<std::string>(entry, "id");
    f.name = manifest_required<std::string>(entry, "name");
    f.author = manifest_strict<std::string>(entry, "author", "");
    f.description = manifest_strict<std::string>(entry, "description", "");
    f.group = manifest_strict<std::string>(entry, "group", "General");
    f.default_enabled = manifest_lenient_bool(entry, "default_enabled", false);
    f.hidden = manifest_lenient_bool(entry, "hidden", false);
    if (!valid_id(f.id) || !ids.insert(f.id).second)
      manifest_fail("invalid or duplicate feature id");
    if (f.name.empty()) manifest_fail("feature name is empty");
    pkg.features.push_back(std::move(f));
  }
  // Reached when the feature key exists but its array is empty.
  if (pkg.features.empty()) manifest_fail("package has no [[feature]] entries");
}

// Accepts a default only within min to max and on the grid that starts at min. With min -10, max
// 10 and step 5, a default of 5 lies 15 above min and 15 % 5 is 0, so it passes; 3 lies 13 above,
// leaves 3 and fails.
void read_integer_option(const toml::value &entry, ModOption &o) {
  o.min = manifest_required<std::int64_t>(entry, "min");
  o.max = manifest_required<std::int64_t>(entry, "max");
  o.step = manifest_lenient_int(entry, "step", 1);
  const std::int64_t def = manifest_required<std::int64_t>(entry, "default");
  // A step below 1 clears ok here, which keeps the remainder below from dividing by zero.
  bool ok = o.max >= o.min && def >= o.min && def <= o.max && o.step >= 1;
  // def >= min here, so the unsigned difference is exact even when the signed one overflows.
  if (ok)
    ok = (static_cast<std::uint64_t>(def) - static_cast<std::uint64_t>(o.min)) %
             static_cast<std::uint64_t>(o.step) ==
         0;
  if (!ok) manifest_fail("invalid integer bounds/default");
  // std::to_string gives the canonical text that parse_canonical_int64 demands, so
  // valid_option_value accepts the stored default.
  o.default_value = std::to_string(def);
}

// Works in two passes: entries are read and checked one by one, then the disabled_by links, which
// may name an option declared later.
void read_options(const toml::value &doc, ModPackage &pkg, bool feature_style) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const toml::value &entry : manifest_entries(doc, "option")) {
    ModOption o;
    o.feature = feature_style ? manifest_required<std::string>(entry, "feature") : "legacy";
    o.id = manifest_required<std::string>(entry, "id");
    o.label = manifest_required<std::string>(entry, "label");
    o.description = manifest_strict<std::string>(entry, "description", "");
    o.group = manifest_strict<std::string>(entry, "group", "General");
    o.disabled_by = manifest_strict<std::string>(entry, "disabled_by", "");
    const std::string type = manifest_required<std::string>(entry, "type");
    if (!find_feature(pkg, o.feature)) manifest_fail("option references unknown feature");
    // Option ids are unique per feature, not per package, so two features may both have an option
    // named speed.
    if (!valid_id(o.id) || !seen.insert({o.feature, o.id}).second)
      manifest_fail("invalid or duplicate option id");
    if (type == "boolean") {
      o.type = ModOptionType::boolean;
      // The default is expected as quoted text; a value of another type counts as absent and gives
      // "false".
      o.default_value = manifest_lenient_string(entry, "default", "false");
      if (o.default_value != "true" && o.default_value != "false")
        manifest_fail("boolean default must be true or false");
    } else if (type == "choice") {
      o.type = ModOptionType::choice;
      o.default_value = manifest_required<std::string>(entry, "default");
      for (const toml::value &c : manifest_required<toml::array>(entry, "choice"))
        o.choices.push_back({manifest_required<std::string>(c, "value"),
                             manifest_required<std::string>(c, "label")});
      // Needs o.type and o.choices filled first, since valid_option_value reads both. An empty
      // choice list fails here.
      if (!valid_option_value(o, o.default_value)) manifest_fail("choice default is not declared");
    } else if (type == "integer") {
      o.type = ModOptionType::integer;
      read_integer_option(entry, o);
    } else {
      manifest_fail("unknown option type");
    }
    pkg.options.push_back(std::move(o));
  }

  for (const ModOption &o : pkg.options) {
    if (o.disabled_by.empty()) continue;
    if (o.disabled_by == o.id) manifest_fail("option disabled_by references itself");
    const ModOption *by = find_option(pkg, o.feature, o.disabled_by);
    if (!by || by->type != ModOptionType::boolean)
      manifest_fail("option disabled_by must name a boolean option in the same feature");
  }
}

// Returns before the version test when there is no resource key, so formats 1 to 4 still load
// without one. pkg.format_version must already be set by read_manifest.
void read_resources(const toml::value &doc, ModPackage &pkg, bool feature_style) {
  if (!doc.contains("resource")) return;
  if (pkg.format_version < 5) manifest_fail("resources require format_version 5");
  std::set<std::pair<std::string, std::string>> seen;
  for (const toml::value &entry : manifest_entries(doc, "resource")) {
    ModResource r;
    r.feature = feature_style ? manifest_required<std::string>(entry, "feature") : "legacy";
    r.id = manifest_required<std::string>(entry, "id");
    r.label = manifest_required<std::string>(entry, "label");
    r.description = manifest_lenient_string(entry, "description", "");
    r.file_patterns = manifest_lenient_string(entry, "file_patterns", "");
    r.file_description = manifest_lenient_string(entry, "file_description", "");
    r.format = manifest_lenient_string(entry, "format", "file");
    r.required = manifest_lenient_bool(entry, "required", false);
    if (!find_feature(pkg, r.feature)) manifest_fail("resource references unknown feature");
    if (!valid_id(r.id) || !seen.insert({r.feature, r.id}).second)
      manifest_fail("invalid or duplicate resource id");
    if (r.label.empty()) manifest_fail("resource label is empty");
    // "directory" and "folder" are both stored as written, so code that tests the format has to
    // expect either.
    if (r.format != "file" && r.format != "directory" && r.format != "folder")
      manifest_fail("resource format must be file or directory");
    pkg.resources.push_back(std::move(r));
  }
}

}  // namespace

// On failure, error gets the path and message unless it is null. out is reset only after the file
// has parsed: a parse error leaves its former content, a later failure leaves it partly filled, so
// use it only after a true result.
bool ModPackageManager::read_manifest(const std::filesystem::path &path, ModPackage &out,
                                      std::string *error) {
  try {
    // A link leading out of the package would read a file that is not the package's, and a parse
    // error would quote its lines.
    std::error_code ec;
    std::string why;
    // symlink_status looks at the link itself, where status would follow it to its target.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)) &&
        !package_file_is_own(path.parent_path(), path, &why))
      manifest_fail(why);
    const toml::value doc = config_parse_toml_file(path);
    out = ModPackage();
    std::int64_t format_version = 0;
    read_top_level(doc, out, format_version);
    out.path = path.parent_path();
    check_top_level(out, format_version);
    out.format_version = static_cast<std::int32_t>(format_version);
    read_targets_and_links(doc, out);
    const bool feature_style = doc.contains("feature");
    read_features(doc, out, feature_style);
    read_options(doc, out, feature_style);
    read_resources(doc, out, feature_style);
    read_constraints(doc, out);
    read_patches(doc, out);
    read_overlays_plugins_discs(doc, out);
    return true;
  } catch (const std::exception &e) {
    if (error) *error = path.string() + ": " + e.what();
    return false;
  }
}

}  // namespace VantrelV4
