/*
 * Holds a mod manifest in memory as plain records gathered in ModPackage. Records name each other
 * by text id, not by pointer: options and resources carry the id of their feature, and
 * find_feature and find_option turn ids back into records. A copied package therefore refers to
 * nothing in the one it came from. A pointer from a finder lasts only until the vector it points
 * into is reallocated or destroyed.
 */
#pragma once
// One installed mod package version as its manifest describes it, with every record it holds.
// Plain value types: public members, defaults below, member-wise copy and move.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace VantrelV4 {

// The numbers in these enums are explicit, so reordering the names changes no value.
enum class ModPatchTarget : std::int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : std::int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : std::int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };
enum class ModOptionType : std::int32_t { boolean = 0, choice = 1, integer = 2 };
enum class ModConstraintKind : std::int32_t { ordered_integer = 0, requires_feature = 1 };
enum class ModConstraintDirection : std::int32_t { nondecreasing = 0, nonincreasing = 1 };

using ModStringMap = std::map<std::string, std::string>;
using ModBytes = std::vector<std::uint8_t>;

struct ModAuthorLink {
  std::string name;
  std::string url;
};

// The reader insists on game_id; a hash left out of the manifest stays empty.
struct ModTarget {
  std::string game_id;
  std::string exe_sha256;
  std::string disc_sha256;
};

struct ModRequirement {
  std::string id;
  std::string version = "*";
};

struct ModFeature {
  std::string id;
  std::string name;
  std::string author;
  std::string description;
  std::string group = "General";
  bool default_enabled = false;
  bool hidden = false;
  // Set by the reader on the single feature it makes for a manifest without a feature key.
  bool legacy = false;
};

struct ModChoice {
  std::string value;
  std::string label;
};

// One setting of a feature. The type decides which members count: choices for a choice, and min,
// max and step for an integer. The default is kept as text for all three types, such as "true" or
// "5", in the form valid_option_value accepts.
struct ModOption {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group = "General";
  ModOptionType type = ModOptionType::boolean;
  std::string default_value;  // "default" is a keyword
  std::int64_t min = 0;
  std::int64_t max = 0;
  std::int64_t step = 1;
  std::vector<ModChoice> choices;
  // Id of a boolean option in the same feature, or empty for none; the reader refuses the option's
  // own id.
  std::string disabled_by;
};

struct ModResource {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string file_patterns;
  std::string file_description;
  // The reader may also store "directory" or "folder" here, whichever word the manifest uses.
  std::string format = "file";
  bool required = false;
};

struct ModConstraint {
  std::string feature;
  ModConstraintKind kind = ModConstraintKind::ordered_integer;
  ModConstraintDirection direction = ModConstraintDirection::nondecreasing;
  std::vector<std::string> options;
  std::string requires_feature;
  std::string requires_option;
  std::string requires_value;
};

struct ModPatchField {
  std::int64_t offset = 0;
  ModBytes replace;
  std::string option;
  ModValueEncoding encoding = ModValueEncoding::u8;
  std::int64_t addend = 0;
};

struct ModPatch {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::main_exe;
  std::int64_t offset = 0;
  ModBytes expected;
  ModBytes replace;
  std::string option;
  ModValueEncoding encoding = ModValueEncoding::u8;
  std::int64_t value_offset = 0;
  std::int64_t addend = 0;
  bool omit_when_default = false;
  std::string when_option;
  std::string when_value;
  ModStringMap conditions;
  // Tells whether there is an integer test at all; the defaults below, eq and 0, would otherwise
  // look like a real comparison with 0.
  bool has_when_integer = false;
  std::string when_integer_option;
  ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
  std::int64_t when_integer_value = 0;
  std::vector<ModPatchField> fields;
  std::int64_t order = 0;
};

struct ModOverlay {
  std::string feature;
  ModPatchTarget target = ModPatchTarget::disc_raw;
  std::int64_t offset = 0;
  std::filesystem::path file;
  std::string sha256;
  std::string expected_sha256;
  std::int64_t size = 0;
  ModStringMap conditions;
  // This flag, not when_feature_enabled, tells whether a feature condition exists, since that one
  // is true by default.
  bool has_when_feature = false;
  std::string when_feature_package;
  std::string when_feature_id;
  bool when_feature_enabled = true;
  std::int64_t order = 0;
};

struct ModPlugin {
  std::string feature;
  std::string id;
  ModStringMap conditions;
  std::int64_t order = 0;
};

// Unlike patches, overlays and plugins, this record has no feature member.
struct ModDerivedDisc {
  std::string kind;
  std::filesystem::path patch;
  std::string patch_sha256;
  std::int64_t output_size = 0;
  std::string output_sha256;
  std::string when_option;
  std::string when_value;
  ModStringMap conditions;
};

struct ModPackage {
  // Stays 0 until the reader has checked the manifest's number, then holds 1 to 5.
  std::int32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::vector<ModAuthorLink> author_links;
  std::string description;
  std::string license;
  std::string source_name;
  std::string source_url;
  std::string resolver = "declarative";
  std::string save_compatibility = "shared";
  // The folder that holds the manifest, not the manifest file itself.
  std::filesystem::path path;
  std::vector<ModTarget> targets;
  std::vector<ModRequirement> dependencies;
  std::vector<std::string> conflicts;
  std::vector<ModFeature> features;
  std::vector<ModOption> options;
  std::vector<ModConstraint> constraints;
  std::vector<ModPatch> patches;
  std::vector<ModOverlay> overlays;
  std::vector<ModPlugin> plugins;
  std::vector<ModResource> resources;
  std::vector<ModDerivedDisc> derived_discs;
};

// Width in bytes of a value encoding (the LUI/ORI pair is two 4-byte words).
std::int64_t encoding_width(ModValueEncoding e);
// Largest value an encoding can hold.
std::int64_t encoding_max(ModValueEncoding e);

// Both finders return null when nothing matches, so test the result before use.
const ModFeature *find_feature(const ModPackage &pkg, const std::string &feature_id);
const ModOption *find_option(const ModPackage &pkg, const std::string &feature_id,
                             const std::string &option_id);
// Booleans "true"/"false"; a declared choice value; a canonical integer on the option's grid.
bool valid_option_value(const ModOption &option, const std::string &value);

}  // namespace VantrelV4
