#pragma once
// The installed mod packages under the mods root and the user's choices for them: scanning,
// selection queries and mutators, the state file, archive installation and resolution.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "mods/manifest/mod_package.h"
#include "mods/resolve/mod_resolution.h"

namespace VantrelV4 {

struct ModFeatureSelection {
  bool enabled = false;
  bool enabled_set = false;
  ModStringMap values;
  ModStringMap resources;
};

struct ModSelection {
  bool enabled = false;
  std::string version;
  ModStringMap values;
  std::map<std::string, ModFeatureSelection> features;
};

using ModPackageTree = std::map<std::string, std::map<std::string, ModPackage>>;
using ModSelectionMap = std::map<std::string, ModSelection>;

// Removes the staging folders under mods_root/.staging that installs left when they were killed
// (their process is gone); one still being unpacked by a live process is kept.
void remove_abandoned_staging(const std::filesystem::path &mods_root);

enum class ModInstallStep : int { reading = 0, unpacking = 1, publishing = 2, scanning = 3 };
// The words an install the player cancelled ends with.
inline constexpr const char *kModInstallCancelled = "cancelled";

// What a path chosen for a resource is. The one question a choice asks of the path's folder, which
// may not answer: it touches nothing else, so it may be asked on any thread.
enum class ModPathKind : int { other = 0, file = 1, directory = 2 };
ModPathKind mod_path_kind(const std::filesystem::path &path);

class ModPackageManager {
 public:
  ModPackageManager() = default;
  explicit ModPackageManager(std::filesystem::path root) : root(std::move(root)) {}

  // Parses and validates the manifest at path into out. On failure returns false and sets
  // *error (when given) to "<path>: <message>"; out then holds either its earlier value (the
  // file did not parse) or a partly read package that the caller discards.
  static bool read_manifest(const std::filesystem::path &path, ModPackage &out,
                            std::string *error);

  void set_root(std::filesystem::path new_root);
  bool scan(std::string *error);
  bool load_state(std::string *error);
  bool save_state(std::string *error) const;
  // watch, when given, hears each step (ModInstallStep) with the bytes done of its whole after
  // every piece of work, and ends the install with false: nothing of it is left in the tree.
  bool install_archive(const std::filesystem::path &archive, std::string *out_id,
                       std::string *out_version, std::string *error,
                       const std::function<bool(int step, std::uint64_t done, std::uint64_t total)> &watch = nullptr);
  ModResolution resolve(const std::string &game_id, const std::string &exe_sha256,
                        const std::string &disc_sha256) const;
  // Whether any package in use reads or targets the disc by its content, so that resolving needs
  // the disc's SHA-256 (hashing a whole image is only worth its time then).
  bool needs_disc_digest() const;

  const ModPackage *selected_package(const std::string &package_id) const;
  const ModFeature *selected_feature(const std::string &package_id,
                                     const std::string &feature_id) const;
  bool feature_enabled(const std::string &package_id, const std::string &feature_id) const;
  std::string feature_option_value(const std::string &package_id, const std::string &feature_id,
                                   const std::string &option_id) const;
  std::filesystem::path feature_resource_path(const std::string &package_id,
                                              const std::string &feature_id,
                                              const std::string &resource_id) const;

  bool set_enabled(const std::string &package_id, bool enabled, std::string *error);
  bool select_version(const std::string &package_id, const std::string &version,
                      std::string *error);
  bool set_option(const std::string &package_id, const std::string &option_id,
                  const std::string &value, std::string *error);
  bool set_feature_enabled(const std::string &package_id, const std::string &feature_id,
                           bool enabled, std::string *error);
  bool set_feature_option(const std::string &package_id, const std::string &feature_id,
                          const std::string &option_id, const std::string &value,
                          std::string *error);
  // The player's choice of a file or folder for a feature's resource: refused with the reason
  // unless the path is of the resource's kind. This form looks at the path itself, so the caller
  // waits for the path's folder.
  bool set_feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                 const std::string &resource_id,
                                 const std::filesystem::path &path, std::string *error);
  // The same with the path already looked at (mod_path_kind's answer, asked where a folder that
  // does not answer holds no one): the path's folder is not asked again.
  bool set_feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                 const std::string &resource_id, const std::filesystem::path &path,
                                 ModPathKind kind, std::string *error);
  // `answered`, when given, is told after each call the version's folder answered (the removal is
  // made call by call), so that whoever waits can tell a folder that is slow from one that is silent.
  bool remove_version(const std::string &package_id, const std::string &version,
                      std::string *error, const std::function<void()> &answered = {});

  std::filesystem::path root;
  ModPackageTree packages;
  ModSelectionMap selections;
};

// Selection rules shared by the resolver and the mutators.
const ModPackage *find_selected(const ModPackageTree &tree, const std::string &package_id,
                                const ModSelection &selection);
bool is_legacy_package(const ModPackage &pkg);
bool is_feature_enabled(const ModPackage &pkg, const ModSelection &selection,
                        const ModFeature &feature);
bool has_enabled_feature(const ModPackage &pkg, const ModSelection &selection);
std::string effective_option_value(const ModPackage &pkg, const ModSelection &selection,
                                   const std::string &feature_id, const std::string &option_id);
bool runtime_constraint_satisfied(const ModPackage &pkg, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *message);
bool package_constraints_satisfied(const ModPackage &pkg, const ModSelection &selection,
                                   std::string *feature, std::string *message);
bool apply_feature_requirements(const ModPackage &pkg, ModSelection &selection,
                                const std::string &feature_id, std::set<std::string> &visited,
                                std::string *error);
void cascade_unsatisfied_feature_requirements(const ModPackage &pkg, ModSelection &selection);

// The text save_state writes.
std::string mod_state_text(const ModPackageManager &manager);
// save_state's write of that text into root, on any thread: no_selections when the manager holds
// none (then a state that cannot be written loses nothing and is no failure).
bool write_mod_state(const std::filesystem::path &root, const std::string &text, bool no_selections,
                     std::string *error);

}  // namespace VantrelV4
