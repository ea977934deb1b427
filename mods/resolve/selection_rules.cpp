// How a selection reads: which version is chosen, which features are on, which option values
// are in effect and whether the package's constraints hold on them.
#include "mods/manifest/mod_values.h"
#include "mods/package/package_manager.h"

namespace VantrelV4 {

// Returns a pointer into tree, so it lasts only as long as that entry. A pinned version that is
// not installed gives null rather than falling back to another one.
const ModPackage *find_selected(const ModPackageTree &tree, const std::string &package_id,
                                const ModSelection &selection) {
  auto it = tree.find(package_id);
  if (it == tree.end() || it->second.empty()) return nullptr;
  if (!selection.version.empty()) {
    auto v = it->second.find(selection.version);
    return v == it->second.end() ? nullptr : &v->second;
  }
  const ModPackage *best = nullptr;
  // Compared as semantic versions, so 1.10.0 beats 1.9.0, where plain text order would put it
  // lower.
  for (const auto &[version, pkg] : it->second)
    if (!best || compare_semver(version, best->version) > 0) best = &pkg;
  return best;
}

bool is_legacy_package(const ModPackage &pkg) {
  return pkg.features.size() == 1 && pkg.features[0].legacy;
}

// enabled_set separates a choice of off from no choice at all. An entry where it is false, such as
// one that holds nothing but option values, leaves the feature on its default.
bool is_feature_enabled(const ModPackage &, const ModSelection &selection,
                        const ModFeature &feature) {
  if (feature.legacy) return selection.enabled;
  auto it = selection.features.find(feature.id);
  if (it != selection.features.end() && it->second.enabled_set) return it->second.enabled;
  return feature.default_enabled;
}

bool has_enabled_feature(const ModPackage &pkg, const ModSelection &selection) {
  for (const ModFeature &f : pkg.features)
    if (is_feature_enabled(pkg, selection, f)) return true;
  return false;
}

// Takes the stored value, then the option's default, then an empty string for an unknown option.
// It neither validates the value nor asks whether the feature is on; callers that care must test
// that themselves.
std::string effective_option_value(const ModPackage &pkg, const ModSelection &selection,
                                   const std::string &feature_id, const std::string &option_id) {
  if (const ModFeature *feature = find_feature(pkg, feature_id)) {
    if (feature->legacy) {
      auto v = selection.values.find(option_id);
      if (v != selection.values.end()) return v->second;
    } else {
      auto f = selection.features.find(feature_id);
      if (f != selection.features.end()) {
        auto v = f->second.values.find(option_id);
        if (v != f->second.values.end()) return v->second;
      }
    }
  }
  const ModOption *option = find_option(pkg, feature_id, option_id);
  return option ? option->default_value : std::string();
}

static bool set_message(std::string *message, const std::string &text) {
  if (message) *message = text;
  return false;
}

static std::string option_label(const ModPackage &pkg, const std::string &feature,
                                const std::string &id) {
  const ModOption *o = find_option(pkg, feature, id);
  return o ? o->label : id;
}

// A constraint binds only while its owning feature exists and is enabled; otherwise it holds.
// message may be null.
bool runtime_constraint_satisfied(const ModPackage &pkg, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *message) {
  const ModFeature *owner = find_feature(pkg, constraint.feature);
  if (!owner || !is_feature_enabled(pkg, selection, *owner)) return true;
  switch (constraint.kind) {
    case ModConstraintKind::ordered_integer:
      // Testing neighbours settles the whole list, and a list of fewer than two options holds. For
      // nondecreasing values 3, 5, 4 the first pair passes, then 5 > 4 fails and the message names
      // the second and third options.
      for (std::size_t i = 1; i < constraint.options.size(); ++i) {
        const std::string &a = constraint.options[i - 1];
        const std::string &b = constraint.options[i];
        std::int64_t va = 0, vb = 0;
        if (!parse_canonical_int64(effective_option_value(pkg, selection, constraint.feature, a), va) ||
            !parse_canonical_int64(effective_option_value(pkg, selection, constraint.feature, b), vb))
          return set_message(message, "constraint references a non-integer value");
        const bool up = constraint.direction == ModConstraintDirection::nondecreasing;
        if (up ? va > vb : va < vb)
          return set_message(message, option_label(pkg, constraint.feature, a) +
                                          (up ? " must be less than or equal to "
                                              : " must be greater than or equal to ") +
                                          option_label(pkg, constraint.feature, b));
      }
      return true;
    // The required feature must exist and be on before its option is looked at, and the option's
    // value is compared as text. The message falls back to the id where a name or label is empty
    // or unknown.
    case ModConstraintKind::requires_feature: {
      const ModFeature *req = find_feature(pkg, constraint.requires_feature);
      const std::string name = req && !req->name.empty() ? req->name : constraint.requires_feature;
      if (!req || !is_feature_enabled(pkg, selection, *req))
        return set_message(message, "requires " + name + " to be enabled");
      if (constraint.requires_option.empty()) return true;
      if (effective_option_value(pkg, selection, constraint.requires_feature,
                                 constraint.requires_option) == constraint.requires_value)
        return true;
      const ModOption *o = find_option(pkg, constraint.requires_feature, constraint.requires_option);
      const std::string label = o && !o->label.empty() ? o->label : constraint.requires_option;
      return set_message(message, "requires " + name + " " + label + " = " + constraint.requires_value);
    }
  }
  return set_message(message, "unsupported constraint kind");
}

// Stops at the first failing constraint in package order. feature and message may be null and are
// left untouched when everything holds.
bool package_constraints_satisfied(const ModPackage &pkg, const ModSelection &selection,
                                   std::string *feature, std::string *message) {
  for (const ModConstraint &c : pkg.constraints) {
    std::string why;
    if (!runtime_constraint_satisfied(pkg, selection, c, &why)) {
      if (feature) *feature = c.feature;
      if (message) *message = why;
      return false;
    }
  }
  return true;
}

// Turns on what feature_id requires, directly and through other features. visited ends the
// recursion in a cycle, as when a requires b and b requires a. On failure the entries set so far
// remain in selection.
bool apply_feature_requirements(const ModPackage &pkg, ModSelection &selection,
                                const std::string &feature_id, std::set<std::string> &visited,
                                std::string *error) {
  if (!visited.insert(feature_id).second) return true;
  for (const ModConstraint &c : pkg.constraints) {
    if (c.kind != ModConstraintKind::requires_feature || c.feature != feature_id) continue;
    const ModFeature *req = find_feature(pkg, c.requires_feature);
    // A legacy feature reads selection.enabled, so an entry in selection.features would not turn
    // it on.
    if (!req || req->legacy) {
      if (error) *error = feature_id + ": has an invalid feature requirement";
      return false;
    }
    ModFeatureSelection &entry = selection.features[req->id];
    entry.enabled = true;
    entry.enabled_set = true;
    if (!c.requires_option.empty()) entry.values[c.requires_option] = c.requires_value;
    if (!apply_feature_requirements(pkg, selection, req->id, visited, error)) return false;
  }
  return true;
}

// Repeats whole passes because turning one feature off can break another checked earlier. If a
// requires b, b requires c, and c is off, with a's constraint listed first, pass one turns off b,
// pass two turns off a, and pass three finds nothing. Each change turns an enabled feature off and
// none on, so the loop ends.
void cascade_unsatisfied_feature_requirements(const ModPackage &pkg, ModSelection &selection) {
  for (bool changed = true; changed;) {
    changed = false;
    for (const ModConstraint &c : pkg.constraints) {
      if (c.kind != ModConstraintKind::requires_feature) continue;
      const ModFeature *owner = find_feature(pkg, c.feature);
      if (!owner || owner->legacy || !is_feature_enabled(pkg, selection, *owner)) continue;
      if (runtime_constraint_satisfied(pkg, selection, c, nullptr)) continue;
      ModFeatureSelection &entry = selection.features[owner->id];
      entry.enabled = false;
      // Without this flag a feature that is on by default would still read as enabled, and the
      // loop would not end.
      entry.enabled_set = true;
      changed = true;
    }
  }
}

}  // namespace VantrelV4
