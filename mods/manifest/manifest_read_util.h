#pragma once
// Typed key access shared by the manifest reader's files. Required keys and strict optional
// keys let the TOML library raise its own message for a missing key or a wrong type; lenient
// keys treat a value of another type as absent.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <toml.hpp>

#include "mods/manifest/mod_package.h"

namespace VantrelV4 {

// A manifest rule failed; the text is the rule's message without the path.
struct ManifestRuleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void manifest_fail(const std::string &message) {
  throw ManifestRuleError(message);
}

template <typename T>
T manifest_required(const toml::value &table, const char *key) {
  return toml::find<T>(table, key);
}

template <typename T>
T manifest_strict(const toml::value &table, const char *key, T fallback) {
  if (!table.contains(key)) return fallback;
  return toml::find<T>(table, key);
}

inline std::string manifest_lenient_string(const toml::value &table, const char *key,
                                           std::string fallback) {
  if (!table.contains(key)) return fallback;
  const toml::value &v = table.at(key);
  return v.is_string() ? toml::get<std::string>(v) : fallback;
}

inline std::int64_t manifest_lenient_int(const toml::value &table, const char *key,
                                         std::int64_t fallback) {
  if (!table.contains(key)) return fallback;
  const toml::value &v = table.at(key);
  return v.is_integer() ? v.as_integer() : fallback;
}

inline bool manifest_lenient_bool(const toml::value &table, const char *key, bool fallback) {
  if (!table.contains(key)) return fallback;
  const toml::value &v = table.at(key);
  return v.is_boolean() ? v.as_boolean() : fallback;
}

// The entries of an array-of-tables key, or none when the key is absent.
inline toml::array manifest_entries(const toml::value &doc, const char *key) {
  if (!doc.contains(key)) return {};
  return toml::find<toml::array>(doc, key);
}

// The option a rule refers to when it must be an integer option of the given feature.
inline const ModOption *manifest_integer_option(const ModPackage &pkg, const std::string &feature,
                                                const std::string &option) {
  const ModOption *o = find_option(pkg, feature, option);
  return o && o->type == ModOptionType::integer ? o : nullptr;
}

// Entry conditions (when_option / when_value / when) of one patch, overlay, plugin or derived
// disc, checked against the options of the owning feature. kind begins every message.
void read_conditions(const toml::value &entry, const ModPackage &pkg, const std::string &feature,
                     ModStringMap &conditions, const std::string &kind);

// The manifest's constraint and patch tables, in reading order after the resources.
void read_constraints(const toml::value &doc, ModPackage &pkg);
void read_patches(const toml::value &doc, ModPackage &pkg);
void read_overlays_plugins_discs(const toml::value &doc, ModPackage &pkg);

}  // namespace VantrelV4
