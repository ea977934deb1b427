// The mod runtime's life: initialise from the installed packages before the launcher, commit
// the user's choices for the chosen disc after it, or clear everything for a netplay session.
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>

#include "core/write_worker.h"
#include "core/fatal.h"
#include "core/shown_text.h"
#include "disc/disc_opening.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/runtime_mods.h"

namespace fs = std::filesystem;

namespace VantrelV4 {

RuntimeMods &state() {
  static RuntimeMods instance;
  return instance;
}

namespace {

constexpr u32 kSegmentMask = 0x1FFFFFFF;
constexpr std::uint64_t kRawSectorBytes = 2352;
constexpr std::uint64_t kUserSectorBytes = 2048;

bool report(RuntimeMods &m, std::string *error) {
  if (error) *error = m.error;
  return false;
}

void clear_plan(RuntimeMods &m) {
  m.plan = ModResolution();
  m.preview = ModResolution();
  m.raw_write_index.clear();
  m.user_write_index.clear();
  m.raw_overlay_index.clear();
  m.user_overlay_index.clear();
  m.effective_disc_path.clear();
  m.main_plan_state = ModMainPlanState::undecided;
}

// Size and modification time, so a disc replaced under the same name is noticed.
void disc_identity(const fs::path &p, std::uintmax_t &size, fs::file_time_type &mtime) {
  std::error_code ec;
  size = fs::file_size(p, ec);
  if (ec) size = 0;
  mtime = fs::last_write_time(p, ec);
  if (ec) mtime = {};
}

// How a message names the disc the plan was checked against.
std::string disc_label(const fs::path &disc) {
  return disc.empty() ? " (no disc)" : " (disc " + disc.string() + ")";
}

// Joins the resolution's errors; a package refused for its targets is reported with the disc it
// was checked against, since that disc is not always the one the user expects.
std::string resolution_failure(const ModResolution &r, const fs::path &disc) {
  std::string text;
  for (std::size_t i = 0; i < r.errors.size(); ++i) {
    text += (i ? "\n" : "") + r.errors[i];
    if (r.errors[i].rfind(kPackageNotTargeted, 0) == 0) text += disc_label(disc);
  }
  return text;
}

// Refuses contributions that could never take effect, before anything is written. Disc writes,
// overlays and derived discs need a disc; main-executable writes are applied when the game's
// entry address is first dispatched, so without that address they would be dropped silently.
bool plan_can_apply(const RuntimeMods &m, const ModResolution &r, std::string &error) {
  if (m.disc_path.empty()) {
    std::string package;
    for (const ModResolution::Write &w : r.writes)
      if (w.target != ModPatchTarget::main_exe && package.empty()) package = w.package;
    if (package.empty() && !r.overlays.empty()) package = r.overlays.front().package;
    if (package.empty() && !r.derived_discs.empty()) package = r.derived_discs.front().package;
    if (!package.empty()) {
      error = kPackageNotTargeted + package + disc_label(m.disc_path);
      return false;
    }
  }
  if (m.entry_pc == 0) {
    for (const ModResolution::Write &w : r.writes)
      if (w.target == ModPatchTarget::main_exe) {
        error = w.package + "/" + w.feature +
                ": main-executable patches need the game's entry address, which is unknown without a game "
                "description";
        return false;
      }
  }
  return true;
}

}  // namespace

void mod_runtime_rebuild_indexes(RuntimeMods &m) {
  m.raw_write_index.clear();
  m.user_write_index.clear();
  m.raw_overlay_index.clear();
  m.user_overlay_index.clear();
  for (std::uint64_t i = 0; i < m.plan.writes.size(); ++i) {
    const ModResolution::Write &w = m.plan.writes[i];
    if (w.target == ModPatchTarget::disc_raw)
      m.raw_write_index[static_cast<u32>(w.offset / kRawSectorBytes)].push_back(i);
    else if (w.target == ModPatchTarget::disc_user)
      m.user_write_index[static_cast<u32>(w.offset / kUserSectorBytes)].push_back(i);
  }
  for (std::uint64_t i = 0; i < m.plan.overlays.size(); ++i) {
    const ModResolution::Overlay &o = m.plan.overlays[i];
    if (o.payload.empty()) continue;
    const bool raw = o.target == ModPatchTarget::disc_raw;
    const std::uint64_t size = raw ? kRawSectorBytes : kUserSectorBytes;
    ModSectorIndex &index = raw ? m.raw_overlay_index : m.user_overlay_index;
    const std::uint64_t last = (o.offset - 1 + o.payload.size()) / size;
    for (std::uint64_t lba = o.offset / size; lba <= last; ++lba) index[static_cast<u32>(lba)].push_back(i);
  }
}

const std::string &mod_runtime_fingerprint() { return state().plan.fingerprint; }

bool mod_runtime_initialize(const std::string &mods_dir, const std::string &game_id, u32 entry_pc,
                            const std::string &exe_path, std::string *error) {
  RuntimeMods &m = state();
  m.manager.set_root({});
  clear_plan(m);
  m.game_id.clear();
  m.error.clear();
  m.exe_sha256.clear();
  m.disc_sha256.clear();
  m.disc_digest_taken = false;
  m.disc_path.clear();
  m.disc_size = 0;
  m.disc_mtime = {};
  m.entry_pc = 0;
  m.initialized = false;
  m.disc_patches_enabled = false;
  m.disc_plan_rejected = false;
  m.current_plugin = nullptr;

  m.manager.set_root(mods_dir);
  remove_abandoned_staging(m.manager.root);
  m.game_id = game_id;
  m.entry_pc = entry_pc & kSegmentMask;
  if (!m.manager.scan(&m.error) || !m.manager.load_state(&m.error)) return report(m, error);
  if (!sha256_file(exe_path, m.exe_sha256, &m.error)) {
    m.exe_sha256.clear();
    m.error.clear();
  }
  m.initialized = true;
  return true;
}

namespace {

// The mod choices are written by the worker (core/write_worker.h): the run goes by the plan in
// memory, and a folder that crawls or hangs never holds Play or the start. A failure is said with
// its cause once the write ends. Play and the start commit the same choices: a text still being
// written is not handed over twice.
void post_state_write(const RuntimeMods &m) {
  static std::string last_posted;
  std::string text = mod_state_text(m.manager);
  const fs::path root = m.manager.root;
  const std::string target = (root / "state.toml").string();
  if (target + '\n' + text == last_posted && psx_write_worker_busy(target)) return;
  last_posted = target + '\n' + text;
  const bool no_selections = m.manager.selections.empty();
  psx_write_worker_post(
      target, "mods/state.toml",
      [root, text = std::move(text), no_selections](std::string *why, int *err) {
        errno = 0;
        const bool ok = write_mod_state(root, text, no_selections, why);
        *err = errno;
        return ok;
      },
      [](const PsxWriteOutcome &o) {
        if (o.ok) return;
        std::fprintf(stderr,
                     "vantrel: the mod choices were not saved to mods/state.toml: %s; the next start uses the ones "
                     "saved before\n",
                     psx_shown_text(o.error).c_str());
      },
      [](int seconds) {
        std::fprintf(stderr, "vantrel: Saving mods/state.toml: the folder has not answered for %d s\n", seconds);
      });
}

}  // namespace

bool mod_runtime_commit(const std::string &disc_path, std::string *error) {
  return mod_runtime_commit(disc_path, nullptr, error);
}

namespace {

// The part of the commit that judges the plan, up to the derived disc: r is the plan to use.
// open_here holds a disc this part had to open itself.
bool prepare_commit(const std::string &disc_path, const DiscOpening *opened, std::optional<DiscOpening> &opened_here,
                    ModResolution &r, std::string *error) {
  RuntimeMods &m = state();
  // The disc as the drive will mount it: the caller's opening, or one made here at most once, and
  // only when a mod reads the disc.
  auto disc = [&]() -> const DiscOpening & {
    if (opened) return *opened;
    if (!opened_here) opened_here = open_disc(disc_path);
    return *opened_here;
  };
  std::uintmax_t size = 0;
  fs::file_time_type mtime{};
  disc_identity(disc_path, size, mtime);
  // Only a package that works on the disc's content needs its digest: with none, a large image
  // is not read whole at every start.
  const bool need_digest = m.manager.needs_disc_digest();
  const bool same_disc = fs::path(disc_path) == m.disc_path && size == m.disc_size && mtime == m.disc_mtime;
  if (!same_disc || (need_digest && !m.disc_digest_taken)) {
    std::string digest;
    if (need_digest) {
      // Reading a large image whole takes a while: the user learns why the start pauses.
      std::printf("vantrel: fingerprinting the disc for the mods that need it (reads the whole image): %s\n",
                  psx_shown_text(disc_path).c_str());
      std::fflush(stdout);
    }
    bool unreadable = false;
    if (need_digest && !disc_path.empty() && !sha256_disc(disc(), digest, &m.error, &unreadable)) {
      digest.clear();
      if (psx_soft_exit_signal_pending()) return report(m, error);  // stopped: no plan to judge
      // Judged without its fingerprint, a damaged disc would read as another game's.
      if (unreadable) return report(m, error);
    }
    m.disc_path = disc_path;
    m.disc_sha256 = digest;
    m.disc_digest_taken = need_digest;
    m.disc_size = size;
    m.disc_mtime = mtime;
  }
  r = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256);
  m.preview = r;
  if (!r.ok) {
    m.error = resolution_failure(r, m.disc_path);
    return report(m, error);
  }
  if (!plan_can_apply(m, r, m.error)) return report(m, error);
  for (const ModResolution::Overlay &o : r.overlays) {
    if (o.expected_sha256.empty()) continue;
    std::string digest;
    if (!sha256_disc_range(disc(), o.target, o.offset, o.payload.size(), digest, &m.error))
      return report(m, error);
    if (digest != o.expected_sha256) {
      m.error = o.package + "/" + o.feature + ": stock overlay range checksum failed";
      return report(m, error);
    }
  }
  return true;
}

// The plan r takes effect, mounted from effective (empty: the player's own disc).
bool finish_commit(ModResolution r, const fs::path &effective) {
  RuntimeMods &m = state();
  post_state_write(m);
  m.plan = std::move(r);
  mod_runtime_rebuild_indexes(m);
  m.effective_disc_path = effective;
  // A built image's job has left only its own in the cache.
  if (effective.empty()) prune_derived_disc_cache(m, effective);
  m.main_plan_state = ModMainPlanState::undecided;
  m.error.clear();
  return true;
}

// Play's commit while its derived disc is being built.
struct PendingCommit {
  ModResolution plan;
  std::shared_ptr<DerivedDiscBuild> build;
};
std::optional<PendingCommit> s_pending;

}  // namespace

bool mod_runtime_commit(const std::string &disc_path, const DiscOpening *opened, std::string *error) {
  RuntimeMods &m = state();
  if (!m.initialized) return true;
  std::optional<DiscOpening> opened_here;
  ModResolution r;
  if (!prepare_commit(disc_path, opened, opened_here, r, error)) return false;
  fs::path effective;
  if (!r.derived_discs.empty()) {
    if (!opened && !opened_here) opened_here = open_disc(disc_path);
    if (!build_derived_disc(m, r, opened ? *opened : *opened_here, effective, &m.error)) return report(m, error);
  }
  return finish_commit(std::move(r), effective);
}

int mod_runtime_commit_begin(const std::string &disc_path, std::string *error) {
  RuntimeMods &m = state();
  if (!m.initialized) return 1;
  if (s_pending) return 2;
  std::optional<DiscOpening> opened_here;
  ModResolution r;
  if (!prepare_commit(disc_path, nullptr, opened_here, r, error)) return 0;
  if (r.derived_discs.empty()) return finish_commit(std::move(r), {}) ? 1 : 0;
  if (!opened_here) opened_here = open_disc(disc_path);
  std::shared_ptr<DerivedDiscBuild> build = derived_disc_build_start(m, r, *opened_here);
  s_pending = PendingCommit{std::move(r), std::move(build)};
  return 2;
}

int mod_runtime_commit_poll(DerivedDiscProgress *progress, std::string *error) {
  if (!s_pending) return 1;
  if (!derived_disc_build_poll(s_pending->build, progress)) return 2;
  PendingCommit done = std::move(*s_pending);
  s_pending.reset();
  RuntimeMods &m = state();
  fs::path effective;
  if (!derived_disc_build_result(done.build, effective, &m.error)) {
    report(m, error);
    return 0;
  }
  return finish_commit(std::move(done.plan), effective) ? 1 : 0;
}

void mod_runtime_commit_cancel() {
  if (s_pending) derived_disc_build_cancel(s_pending->build);
}

bool mod_runtime_commit_abandon(long wait_ms) {
  if (!s_pending) return true;
  derived_disc_build_cancel(s_pending->build);
  const bool ended = derived_disc_build_wait_ms(s_pending->build, wait_ms);
  s_pending.reset();
  return ended;
}

bool mod_runtime_clear_for_netplay(std::string *error) {
  RuntimeMods &m = state();
  if (m.initialized) {
    clear_plan(m);
    m.disc_patches_enabled = false;
    m.disc_plan_rejected = false;
    m.error.clear();
    std::printf("vantrel: mods cleared for netplay (vanilla session)\n");
  }
  if (error) error->clear();
  return true;
}

std::string mod_runtime_effective_disc_path() { return state().effective_disc_path.string(); }

}  // namespace VantrelV4
