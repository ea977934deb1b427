/*
 * Judges option values against a package's rules and reads those rules from the manifest.
 * read_constraints picks a reader by kind, and that reader fills a ModConstraint which is then
 * appended to pkg; an ordered_integer entry is also run through constraint_satisfied with the
 * option defaults. read_conditions stands apart and serves the patch, overlay, plugin and derived
 * disc readers. Lookups go through pkg, so its format version, features and options must be filled
 * in before these calls. The code after a manifest_fail counts on that call not returning.
 */
#include <algorithm>
#include <set>
#include <vector>

#include "mods/manifest/constraints.h"
#include "mods/manifest/manifest_read_util.h"
#include "mods/manifest/mod_values.h"

namespace VantrelV4 {

// Comparing neighbours is enough, because the order carries over from pair to pair: nondecreasing
// 2, 5, 5 holds, while 2, 5, 4 breaks at the second pair.
bool constraint_satisfied(const ModPackage &pkg, const ModConstraint &constraint,
                          const std::function<std::string(const std::string &)> &value_of,
                          std::string *error) {
  if (constraint.kind != ModConstraintKind::ordered_integer) return false;
  const bool up = constraint.direction == ModConstraintDirection::nondecreasing;
  // Messages show the option's label; an id that cannot be found is shown as it stands.
  auto label = [&](const std::string &id) {
    const ModOption *o = find_option(pkg, constraint.feature, id);
    return o ? o->label : id;
  };
  // Written as i + 1 < size because size - 1 would wrap round on an empty list. With fewer than
  // two options there is no pair to break and the result is true.
  for (std::size_t i = 0; i + 1 < constraint.options.size(); ++i) {
    const std::string &a = constraint.options[i];
    const std::string &b = constraint.options[i + 1];
    std::int64_t va = 0;
    std::int64_t vb = 0;
    // Text that is not a canonical integer breaks the constraint instead of being compared as 0.
    if (!parse_canonical_int64(value_of(a), va) || !parse_canonical_int64(value_of(b), vb)) {
      if (error) *error = "constraint references a non-integer value";
      return false;
    }
    // Equal neighbours pass in both directions.
    if (up ? va > vb : va < vb) {
      if (error)
        *error = label(a) +
                 (up ? " must be less than or equal to " : " must be greater than or equal to ") +
                 label(b);
      return false;
    }
  }
  return true;
}

// Merges the short form (when_option, when_value) and the "when" table into one map, then checks
// the merged result, so both forms meet the same rules. The options are looked up in the given
// feature.
void read_conditions(const toml::value &entry, const ModPackage &pkg, const std::string &feature,
                     ModStringMap &conditions, const std::string &kind) {
  const std::string when_option = manifest_strict<std::string>(entry, "when_option", "");
  const std::string when_value = manifest_strict<std::string>(entry, "when_value", "");
  // An empty text counts as absent here, so a when_value of "" beside a when_option is refused.
  if (when_option.empty() != when_value.empty())
    manifest_fail(kind + " condition requires both when_option and when_value");
  if (!when_option.empty()) conditions[when_option] = when_value;
  if (entry.contains("when")) {
    // The library keeps table keys unordered; conflicts are judged in byte order of the id.
    const auto table = toml::find<std::map<std::string, std::string>>(entry, "when");
    for (const auto &[option, value] : table) {
      auto it = conditions.find(option);
      // Naming an option in both forms is allowed if the values agree: mode = "fast" twice leaves
      // one condition, "fast" and "slow" fail.
      if (it != conditions.end() && it->second != value)
        manifest_fail(kind + " has conflicting conditions for " + option);
      conditions[option] = value;
    }
  }
  for (const auto &[option, value] : conditions) {
    const ModOption *o = find_option(pkg, feature, option);
    if (!o) manifest_fail(kind + " references unknown option");
    if (!valid_option_value(*o, value)) manifest_fail(kind + " condition has invalid option value");
  }
}

namespace {

// The option and value belong to the required feature, not to c.feature, which is why the lookup
// below uses c.requires_feature.
void read_requires_feature(const toml::value &entry, const ModPackage &pkg, ModConstraint &c) {
  if (pkg.format_version < 4)
    manifest_fail("requires_feature constraints require format_version 4");
  c.kind = ModConstraintKind::requires_feature;
  c.requires_feature = manifest_required<std::string>(entry, "requires_feature");
  if (!find_feature(pkg, c.requires_feature))
    manifest_fail("requires_feature references unknown feature");
  c.requires_option = manifest_lenient_string(entry, "requires_option", "");
  c.requires_value = manifest_lenient_string(entry, "requires_value", "");
  if (c.requires_option.empty() != c.requires_value.empty())
    manifest_fail(
        "requires_feature option constraint requires both requires_option and requires_value");
  // Without an option the constraint asks for the feature alone, and there is no value left to
  // check.
  if (c.requires_option.empty()) return;
  const ModOption *o = find_option(pkg, c.requires_feature, c.requires_option);
  if (!o) manifest_fail("requires_feature references unknown option");
  if (!valid_option_value(*o, c.requires_value))
    manifest_fail("requires_feature references invalid option value");
}

// The options must be distinct integer options of the constraint's own feature. Their order in the
// list is kept, since it is the order being compared.
void read_ordered_integer(const toml::value &entry, const ModPackage &pkg, ModConstraint &c) {
  c.kind = ModConstraintKind::ordered_integer;
  const std::string direction = manifest_required<std::string>(entry, "direction");
  c.options = manifest_required<std::vector<std::string>>(entry, "options");
  if (direction == "nondecreasing")
    c.direction = ModConstraintDirection::nondecreasing;
  else if (direction == "nonincreasing")
    c.direction = ModConstraintDirection::nonincreasing;
  else
    manifest_fail("ordered_integer direction must be nondecreasing or nonincreasing");
  if (c.options.size() < 2) manifest_fail("ordered_integer requires at least two options");
  std::set<std::string> seen;
  for (const std::string &id : c.options) {
    if (!manifest_integer_option(pkg, c.feature, id))
      manifest_fail("ordered_integer must reference same-feature integer options");
    if (!seen.insert(id).second) manifest_fail("ordered_integer contains a duplicate option");
  }
  // The defaults must satisfy the constraint themselves, so a package whose untouched settings
  // break its own rule is refused while it is being read.
  std::string detail;
  auto default_of = [&](const std::string &id) {
    const ModOption *o = find_option(pkg, c.feature, id);
    return o ? o->default_value : std::string();
  };
  if (!constraint_satisfied(pkg, c, default_of, &detail))
    manifest_fail("constraint defaults are invalid: " + detail);
}

}  // namespace

void read_constraints(const toml::value &doc, ModPackage &pkg) {
  if (!doc.contains("constraint")) return;
  // Version 3 opens the constraint table; requires_feature asks for version 4 in its own reader,
  // so a version 3 manifest can use ordered_integer alone.
  if (pkg.format_version < 3) manifest_fail("constraints require format_version 3");
  for (const toml::value &entry : manifest_entries(doc, "constraint")) {
    ModConstraint c;
    c.feature = manifest_required<std::string>(entry, "feature");
    const std::string kind = manifest_required<std::string>(entry, "kind");
    // This comes before the kind is judged because read_ordered_integer looks up its options
    // through c.feature.
    if (!find_feature(pkg, c.feature)) manifest_fail("constraint references unknown feature");
    if (kind == "requires_feature")
      read_requires_feature(entry, pkg, c);
    else if (kind == "ordered_integer")
      read_ordered_integer(entry, pkg, c);
    else
      manifest_fail("unknown constraint kind");
    pkg.constraints.push_back(std::move(c));
  }
}

}  // namespace VantrelV4
