#pragma once
// The guarded patch plan for one game: which packages are active, which bytes of the main
// executable and the disc are replaced and what must be found there first, which disc ranges
// come from package files, which derived disc is built, and which plugins and user-picked files
// are in play. A failed plan carries its reasons instead. Plain value types.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/manifest/mod_package.h"

namespace VantrelV4 {

// The start of the resolver's message for an active package whose targets match neither the
// running game nor its executable and disc; the package id follows.
inline constexpr const char kPackageNotTargeted[] = "package does not target this game/image: ";

struct ModResolution {
  struct Write {
    struct Field {
      std::uint64_t offset = 0;
      ModBytes replace;
    };
    ModPatchTarget target = ModPatchTarget::main_exe;
    std::uint64_t offset = 0;
    ModBytes expected;
    ModBytes replace;
    std::vector<Field> fields;
    std::string package;
    std::string feature;
  };
  struct Overlay {
    ModPatchTarget target = ModPatchTarget::disc_raw;
    std::uint64_t offset = 0;
    ModBytes payload;
    std::string sha256;
    std::string expected_sha256;
    std::string package;
    std::string feature;
  };
  struct DerivedDisc {
    std::string kind;
    std::filesystem::path patch;
    std::string patch_sha256;
    std::int64_t output_size = 0;
    std::string output_sha256;
    std::string package;
  };
  struct Plugin {
    std::string id;
    std::string package;
    std::string feature;
  };
  struct Resource {
    std::string package;
    std::string feature;
    std::string id;
    std::filesystem::path path;
  };
  struct Diagnostic {
    std::string message;
    std::string resource;
    std::string package;
    std::string feature;
    std::string other_package;
    std::string other_feature;
  };

  bool ok = false;
  std::string fingerprint;
  std::vector<const ModPackage *> packages;
  std::vector<Write> writes;
  std::vector<Overlay> overlays;
  std::vector<DerivedDisc> derived_discs;
  std::vector<Plugin> plugins;
  std::vector<Resource> resources;
  std::vector<Diagnostic> diagnostics;
  std::vector<std::string> errors;
};

// "main_exe", "disc_raw" or "disc_user".
const char *mod_target_word(ModPatchTarget target);

}  // namespace VantrelV4
