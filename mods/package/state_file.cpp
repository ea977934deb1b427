// "state.toml": the user's mod choices between runs. Written whole to a temporary file that a
// rename moves over the old one, so a crash never leaves half a file.
#include <cstdio>
#include <system_error>

#include <toml.hpp>

#include "core/atomic_file.h"
#include "core/shown_text.h"
#include "core/state_lock.h"
#include "config/config_file_write.h"
#include "config/game_toml_read.h"
#include "mods/manifest/mod_values.h"
#include "mods/package/package_manager.h"


namespace fs = std::filesystem;

namespace VantrelV4 {
namespace {

bool fail(std::string *error, const std::string &message) {
  if (error) *error = message;
  return false;
}

void write_table(std::string &out, const char *header, const ModStringMap &map) {
  if (map.empty()) return;
  out += std::string(header) + "\n";
  // Ids may hold '.', which a bare key would turn into a dotted key.
  for (const auto &[k, v] : map) out += toml_quote(k) + " = " + toml_quote(v) + "\n";
}

struct LoadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string scalar_text(const toml::value &v, const char *message) {
  if (v.is_string()) return v.as_string().str;
  if (v.is_boolean()) return v.as_boolean() ? "true" : "false";
  if (v.is_integer()) return std::to_string(v.as_integer());
  throw LoadError(message);
}

ModStringMap read_values(const toml::value &table, const char *message) {
  ModStringMap out;
  if (!table.contains("values")) return out;
  const toml::table &values = toml::find(table, "values").as_table();
  for (const auto &[k, v] : values) out[k] = scalar_text(v, message);
  return out;
}

}  // namespace

std::string mod_state_text(const ModPackageManager &m) {
  std::string out = "format_version = 2\n";
  for (const auto &[id, sel] : m.selections) {
    out += "\n[[package]]\nid = " + toml_quote(id) + "\n";
    if (!sel.version.empty()) out += "version = " + toml_quote(sel.version) + "\n";
    const ModPackage *pkg = m.selected_package(id);
    if (pkg && is_legacy_package(*pkg)) {
      out += std::string("enabled = ") + (sel.enabled ? "true" : "false") + "\n";
      write_table(out, "[package.values]", sel.values);
    }
  }
  for (const auto &[id, sel] : m.selections) {
    const ModPackage *pkg = m.selected_package(id);
    for (const auto &[fid, fs_] : sel.features) {
      bool enabled = fs_.enabled;
      if (!fs_.enabled_set && pkg)
        if (const ModFeature *f = find_feature(*pkg, fid)) enabled = f->default_enabled;
      out += "\n[[feature]]\npackage_id = " + toml_quote(id) + "\nid = " + toml_quote(fid) +
             "\nenabled = " + (enabled ? "true" : "false") + "\n";
      write_table(out, "[feature.values]", fs_.values);
      write_table(out, "[feature.resources]", fs_.resources);
    }
  }
  return out;
}

bool ModPackageManager::save_state(std::string *error) const {
  return write_mod_state(root, mod_state_text(*this), selections.empty(), error);
}

bool write_mod_state(const fs::path &root, const std::string &text, bool no_selections, std::string *error) {
  std::error_code ec;
  // No selections and no state file read the same (load_state): when the state cannot be
  // written there is nothing lost, and a read-only install without mods must still start.
  const bool nothing_to_record = no_selections && !fs::exists(root / "state.toml", ec);
  // Another running copy of the program owns the mod choices: this copy plays with what it read and
  // leaves the file to the owner.
  std::string held;
  if (psx_state_path_held_elsewhere((root / "state.toml").c_str(), &held)) {
    std::fprintf(stderr, "vantrel: mod choices not saved: %s\n", psx_shown_text(held).c_str());
    return true;
  }
  fs::create_directories(root, ec);
  if (ec) return nothing_to_record || fail(error, "cannot create mods directory: " + ec.message());
  // One writer for the files users would hate to lose: a temporary file of its own (several
  // processes may publish at once), flushed, then renamed over the old state.
  std::string why;
  if (!psx_write_file_atomic(root / "state.toml", text, &why))
    return nothing_to_record || fail(error, "cannot publish state: " + why);
  return true;
}

bool ModPackageManager::load_state(std::string *error) {
  selections.clear();
  const fs::path path = root / "state.toml";
  std::error_code ec;
  if (!fs::exists(path, ec)) return true;
  try {
    const toml::value doc = config_parse_toml_file(path);
    const toml::integer version = toml::find<toml::integer>(doc, "format_version");
    if (version != 1 && version != 2) throw LoadError("unsupported state format_version");
    if (doc.contains("package")) {
      for (const toml::value &t : toml::find(doc, "package").as_array()) {
        const std::string id = toml::find<std::string>(t, "id");
        if (!valid_id(id)) throw LoadError("invalid state package id");
        ModSelection sel;
        if (t.contains("enabled") && toml::find(t, "enabled").is_boolean()) sel.enabled = toml::find(t, "enabled").as_boolean();
        if (t.contains("version") && toml::find(t, "version").is_string())
          sel.version = toml::find(t, "version").as_string().str;
        sel.values = read_values(t, "state option values must be scalar");
        selections[id] = std::move(sel);
      }
    }
    if (version == 2 && doc.contains("feature")) {
      for (const toml::value &t : toml::find(doc, "feature").as_array()) {
        const std::string package_id = toml::find<std::string>(t, "package_id");
        const std::string id = toml::find<std::string>(t, "id");
        if (!valid_id(package_id) || !valid_id(id)) throw LoadError("invalid state feature identity");
        ModFeatureSelection entry;
        entry.enabled = toml::find<bool>(t, "enabled");
        entry.enabled_set = true;
        entry.values = read_values(t, "state feature option values must be scalar");
        if (t.contains("resources")) {
          for (const auto &[k, v] : toml::find(t, "resources").as_table()) {
            if (!valid_id(k)) throw LoadError("invalid state feature resource id");
            if (!v.is_string()) throw LoadError("state feature resource paths must be strings");
            entry.resources[k] = v.as_string().str;
          }
        }
        selections[package_id].features[id] = std::move(entry);
      }
    }
    return true;
  } catch (const std::exception &e) {
    return fail(error, path.string() + ": " + e.what());
  }
}

}  // namespace VantrelV4
