#pragma once
// The mod runtime's one process-wide record: the package manager, the committed plan and its
// per-sector indexes, the preview for the launcher, and the game's fingerprints.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/cpu_context.h"
#include "core/long_work.h"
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
// The same, telling go_on the bytes read so far after each block; it ends the reading with false.
bool sha256_file(const std::filesystem::path &path, std::string &digest, std::string *error,
                 const std::function<bool(std::uint64_t)> &go_on);
// The disc's fingerprint: its data file's bytes, or every raw sector of a CHD. *unreadable (may be
// null) is set when the disc mounts but a part of it cannot be read: a CHD sector that does not
// decode, named in error as the drive names it, or a file that cannot be read to its end.
bool sha256_disc(const DiscOpening &disc, std::string &digest, std::string *error, bool *unreadable = nullptr);
// The same, telling go_on the bytes read so far of the whole after each block (the whole 0 when
// the size cannot be learnt); it ends the reading with false.
bool sha256_disc(const DiscOpening &disc, std::string &digest, std::string *error, bool *unreadable,
                 const std::function<bool(std::uint64_t done, std::uint64_t total)> &go_on);
// The stock bytes an overlay replaces, read by sector as the drive reads them.
bool sha256_disc_range(const DiscOpening &disc, ModPatchTarget target, std::uint64_t offset, std::uint64_t length,
                       std::string &digest, std::string *error);

// Builds or reuses the derived disc of the plan from the disc's data file; fills the path to mount.
// Waits for the build, naming a folder that has gone quiet on standard error (the start without
// a window).
bool build_derived_disc(RuntimeMods &m, const ModResolution &plan, const DiscOpening &disc,
                        std::filesystem::path &out, std::string *error);

// The same in steps, for a caller that draws a window meanwhile. Every call on the player's
// folders (the patch's and the cached image's checksums, the cache folder, the decoder's output)
// is made on the build's own job (the stop's job type); these functions make none.
struct DerivedDiscBuild;
// Play's commit reports its first step, the disc read whole for its fingerprint, in the same terms.
enum class DerivedDiscStep : int { checking = 0, decoding = 1, verifying = 2, publishing = 3, fingerprinting = 4 };
struct DerivedDiscProgress : PsxLongWorkProgress<DerivedDiscStep> {};
std::shared_ptr<DerivedDiscBuild> derived_disc_build_start(const RuntimeMods &m, const ModResolution &plan,
                                                            const DiscOpening &disc);
// True once the build has ended (its result is then read with derived_disc_build_result).
bool derived_disc_build_poll(const std::shared_ptr<DerivedDiscBuild> &build, DerivedDiscProgress *progress);
// Ends the build: its decoder at once, its temporary file as soon as the folder lets it.
void derived_disc_build_cancel(const std::shared_ptr<DerivedDiscBuild> &build);
bool derived_disc_build_wait_ms(const std::shared_ptr<DerivedDiscBuild> &build, long ms);
bool derived_disc_build_result(const std::shared_ptr<DerivedDiscBuild> &build, std::filesystem::path &out,
                               std::string *error);
// The words a build cancelled by the player ends with, and one a stop signal ended.
extern const char *const kDerivedDiscCancelled;
extern const char *const kDerivedDiscStopped;
// The words Play's commit ends with when the player cancels it while the disc is being read, and
// when a stop signal ends that reading.
extern const char *const kDiscFingerprintCancelled;
extern const char *const kDiscFingerprintStopped;
// The commit's step as the player reads it ("Building the derived disc"), and what it is doing in
// the line that says its folder has gone quiet ("building the derived disc").
const char *derived_disc_step_text(DerivedDiscStep step);
const char *derived_disc_doing_text(DerivedDiscStep step);

// Removes every derived image from the cache except keep (empty: all of them). An image is only
// ever needed by the plan it was built for, and each is as large as a whole disc.
// The removal runs on a job of its own (the folder may not answer) and returns at once; a build
// begun later waits for it before it looks at the cache.
void prune_derived_disc_cache(const RuntimeMods &m, const std::filesystem::path &keep);
// Waits up to ms for the last prune to end; true once it has (or there was none).
bool derived_disc_prune_wait_ms(long ms);

// Replaces the decoder's time limit (0: the limit that follows from the output size).
void derived_disc_set_decoder_time_limit(std::chrono::milliseconds limit);

const std::string &mod_runtime_fingerprint();

}  // namespace VantrelV4
