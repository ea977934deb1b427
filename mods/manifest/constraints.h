#pragma once
// Evaluating option constraints on a set of values: the reader checks defaults, the resolver
// and the selection operations check the user's effective values.
#include <functional>
#include <string>

#include "mods/manifest/mod_package.h"

namespace VantrelV4 {

// value_of gives the value text of an option id of the constraint's feature. True when an
// ordered_integer constraint holds; requires_feature constraints are judged elsewhere and give
// false here. On false, *error (when given) names the first broken pair.
bool constraint_satisfied(const ModPackage &pkg, const ModConstraint &constraint,
                          const std::function<std::string(const std::string &)> &value_of,
                          std::string *error);

}  // namespace VantrelV4
