#pragma once
// The mod runtime's one process-wide record: the package manager, the committed plan and its
// per-sector indexes, the preview for the launcher, and the game's fingerprints.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/cpu_context.h"
#include "mods/package/package_manager.h"

namespace VantrelV4 {

struct DiscOpening;

enum class ModMainPlanState : std::uint8_t { undecided = 0, applied = 1, rejected = 2 };

using ModSectorIndex = std::map<u32, std::vector<std::uint64_t>>;

struct RuntimeMods {
  ModPackageManager manager;
  ModResolution plan;
  ModResolution preview;
  ModSectorIndex raw_write_index;
  ModSectorIndex user_write_index;
  ModSectorIndex raw_overlay_index;
  ModSectorIndex user_overlay_index;
  std::string game_id;
  std::string error;
  std::string exe_sha256;
  std::string disc_sha256;
  bool disc_digest_taken = false;  // disc_sha256 was computed for disc_path (not skipped)
  std::filesystem::path disc_path;
  // Size and modification time of the disc when it was fingerprinted: a disc replaced under the
  // same name is fingerprinted again.
  std::uintmax_t disc_size = 0;
  std::filesystem::file_time_type disc_mtime{};
  std::filesystem::path effective_disc_path;
  u32 entry_pc = 0;
  bool initialized = false;
  ModMainPlanState main_plan_state = ModMainPlanState::undecided;
  bool disc_patches_enabled = false;
  bool disc_plan_rejected = false;
  const ModResolution::Plugin *current_plugin = nullptr;
};

RuntimeMods &state();

// Rebuilds the four sector indexes from the plan.
void mod_runtime_rebuild_indexes(RuntimeMods &m);

// The file a package's disc fingerprint and derived disc are made from: the file of the data
// track as the drive mounts the disc (for a cue sheet, the file its first data track is in), or
// the CHD itself. Empty, with the disc's own reason in error, for a disc that cannot be mounted.
std::filesystem::path disc_data_file(const DiscOpening &disc, std::string *error);
// The bytes of one file (an executable, a patch, a derived image).
bool sha256_file(const std::filesystem::path &path, std::string &digest, std::string *error);
// The disc's fingerprint: its data file's bytes, or every raw sector of a CHD. *unreadable (may be
// null) is set when the disc mounts but a part of it cannot be read: a CHD sector that does not
// decode, named in error as the drive names it, or a file that cannot be read to its end.
bool sha256_disc(const DiscOpening &disc, std::string &digest, std::string *error, bool *unreadable = nullptr);
// The stock bytes an overlay replaces, read by sector as the drive reads them.
bool sha256_disc_range(const DiscOpening &disc, ModPatchTarget target, std::uint64_t offset, std::uint64_t length,
                       std::string &digest, std::string *error);

// Builds or reuses the derived disc of the plan from the disc's data file; fills the path to mount.
bool build_derived_disc(RuntimeMods &m, const ModResolution &plan, const DiscOpening &disc,
                        std::filesystem::path &out, std::string *error);

// Removes every derived image from the cache except keep (empty: all of them). An image is only
// ever needed by the plan it was built for, and each is as large as a whole disc.
void prune_derived_disc_cache(const RuntimeMods &m, const std::filesystem::path &keep);

// Replaces the decoder's time limit (0: the limit that follows from the output size).
void derived_disc_set_decoder_time_limit(std::chrono::milliseconds limit);

const std::string &mod_runtime_fingerprint();

}  // namespace VantrelV4
