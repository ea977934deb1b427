#pragma once
// The package manager's manifest reader: one manifest.toml into a fully validated ModPackage.
#include <filesystem>
#include <string>

#include "mods/manifest/mod_package.h"

namespace VantrelV4 {

class ModPackageManager {
 public:
  // Parses and validates the manifest at path into out. On failure returns false and sets
  // *error (when given) to "<path>: <message>"; out then holds either its earlier value (the
  // file did not parse) or a partly read package that the caller discards.
  static bool read_manifest(const std::filesystem::path &path, ModPackage &out,
                            std::string *error);
};

}  // namespace VantrelV4
