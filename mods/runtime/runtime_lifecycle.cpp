// The mod runtime's life: initialise from the installed packages before the launcher, commit
// the user's choices for the chosen disc after it, or clear everything for a netplay session.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include "core/write_worker.h"
#include "core/fatal.h"
#include "core/shown_text.h"
#include "core/long_work.h"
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
bool plan_can_apply(const fs::path &disc_path, u32 entry_pc, const ModResolution &r, std::string &error) {
  if (disc_path.empty()) {
    std::string package;
    for (const ModResolution::Write &w : r.writes)
      if (w.target != ModPatchTarget::main_exe && package.empty()) package = w.package;
    if (package.empty() && !r.overlays.empty()) package = r.overlays.front().package;
    if (package.empty() && !r.derived_discs.empty()) package = r.derived_discs.front().package;
    if (!package.empty()) {
      error = kPackageNotTargeted + package + disc_label(disc_path);
      return false;
    }
  }
  if (entry_pc == 0) {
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

// What the runtime knows of the disc its plan was last judged against.
struct DiscFacts {
  fs::path path;
  std::string sha256;
  bool digest_taken = false;  // sha256 was computed for path (not skipped)
  std::uintmax_t size = 0;
  fs::file_time_type mtime{};
};

// The part of the commit that reads the disc and judges the plan, up to the derived disc. It makes
// every call on the player's folders the commit makes before the build and changes nothing of the
// runtime, so that Play can run it on a job while the launcher draws its window and reads only the
// progress; the start without a window runs it on its own thread. The outcome is taken into the
// runtime afterwards (take_judgement).
struct CommitJudgement {
  // Inputs, fixed before the judging starts.
  std::string disc_path;
  std::string game_id, exe_sha256;
  u32 entry_pc = 0;
  DiscFacts known;
  // The packages as they were when Play was pressed, for a judging on a job.
  std::optional<ModPackageManager> manager;
  // Progress, read while the judging runs on its job: the bytes of the disc read of its whole, the
  // moment the folder last answered, and the Cancel.
  PsxLongWork work;
  // The outcome, written before the judging ends and read only after.
  bool facts_taken = false;  // facts is the disc as read now
  DiscFacts facts;
  bool resolved = false;
  ModResolution plan;
  bool ok = false;
  std::string error;
  // The disc as the drive will mount it, when this judging had to open it.
  std::optional<DiscOpening> opened_here;
};

std::shared_ptr<CommitJudgement> judgement_for(const RuntimeMods &m, const std::string &disc_path) {
  auto j = std::make_shared<CommitJudgement>();
  j->disc_path = disc_path;
  j->game_id = m.game_id;
  j->exe_sha256 = m.exe_sha256;
  j->entry_pc = m.entry_pc;
  j->known = DiscFacts{m.disc_path, m.disc_sha256, m.disc_digest_taken, m.disc_size, m.disc_mtime};
  j->work.step = static_cast<int>(DerivedDiscStep::fingerprinting);
  psx_long_work_answered(&j->work);
  return j;
}

bool judged_wrong(CommitJudgement &j, std::string why) {
  j.error = std::move(why);
  j.ok = false;
  return false;
}

// opened: the caller's opening of the disc, or null for one made here at most once, and only when
// a mod reads the disc.
bool judge_commit(const ModPackageManager &manager, CommitJudgement &j, const DiscOpening *opened) {
  const auto heard = [&j] { psx_long_work_answered(&j.work); };
  auto disc = [&]() -> const DiscOpening & {
    if (opened) return *opened;
    if (!j.opened_here) {
      heard();
      j.opened_here = open_disc(j.disc_path);
      heard();
    }
    return *j.opened_here;
  };
  heard();
  std::uintmax_t size = 0;
  fs::file_time_type mtime{};
  disc_identity(j.disc_path, size, mtime);
  heard();
  // Only a package that works on the disc's content needs its digest: with none, a large image
  // is not read whole at every start.
  const bool need_digest = manager.needs_disc_digest();
  const bool same_disc = fs::path(j.disc_path) == j.known.path && size == j.known.size && mtime == j.known.mtime;
  DiscFacts facts = j.known;
  if (!same_disc || (need_digest && !j.known.digest_taken)) {
    std::string digest;
    if (need_digest) {
      // Reading a large image whole takes a while: the user learns why the start pauses.
      std::printf("vantrel: fingerprinting the disc for the mods that need it (reads the whole image): %s\n",
                  psx_shown_text(j.disc_path).c_str());
      std::fflush(stdout);
    }
    bool unreadable = false;
    std::string why;
    const auto go_on = [&](std::uint64_t done, std::uint64_t total) {
      j.work.total = total;
      psx_long_work_count(&j.work, done);
      return !psx_long_work_cancelled(j.work);
    };
    if (need_digest && !j.disc_path.empty() && !sha256_disc(disc(), digest, &why, &unreadable, go_on)) {
      digest.clear();
      if (psx_long_work_cancelled(j.work)) return judged_wrong(j, kDiscFingerprintCancelled);
      if (psx_soft_exit_signal_pending()) return judged_wrong(j, why);  // stopped: no plan to judge
      // Judged without its fingerprint, a damaged disc would read as another game's.
      if (unreadable) return judged_wrong(j, why);
      j.error = why;
    }
    facts = DiscFacts{j.disc_path, digest, need_digest, size, mtime};
  }
  j.facts = facts;
  j.facts_taken = true;
  j.plan = manager.resolve(j.game_id, j.exe_sha256, j.facts.sha256);
  j.resolved = true;
  if (!j.plan.ok) return judged_wrong(j, resolution_failure(j.plan, j.facts.path));
  std::string why;
  if (!plan_can_apply(j.facts.path, j.entry_pc, j.plan, why)) return judged_wrong(j, why);
  for (const ModResolution::Overlay &o : j.plan.overlays) {
    if (o.expected_sha256.empty()) continue;
    std::string digest;
    if (!sha256_disc_range(disc(), o.target, o.offset, o.payload.size(), digest, &why)) return judged_wrong(j, why);
    if (digest != o.expected_sha256)
      return judged_wrong(j, o.package + "/" + o.feature + ": stock overlay range checksum failed");
  }
  // The derived disc is built from the disc as the drive mounts it.
  if (!j.plan.derived_discs.empty()) disc();
  heard();
  j.ok = true;
  return true;
}

// The judging's outcome taken into the runtime: what it learnt of the disc, the plan as the
// launcher's preview, and the reason it was refused.
bool take_judgement(RuntimeMods &m, const CommitJudgement &j, std::string *error) {
  if (j.facts_taken) {
    m.disc_path = j.facts.path;
    m.disc_sha256 = j.facts.sha256;
    m.disc_digest_taken = j.facts.digest_taken;
    m.disc_size = j.facts.size;
    m.disc_mtime = j.facts.mtime;
  }
  if (j.resolved) m.preview = j.plan;
  if (!j.error.empty()) m.error = j.error;
  if (!j.ok) return report(m, error);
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

// Play's commit while its disc is read and its plan judged (judging), then while its derived disc
// is built (build).
struct PendingCommit {
  std::shared_ptr<CommitJudgement> judging;
  ModResolution plan;
  std::shared_ptr<DerivedDiscBuild> build;
};
std::optional<PendingCommit> s_pending;

}  // namespace

const char *const kDiscFingerprintCancelled = "the disc was not fingerprinted: cancelled";

bool mod_runtime_commit(const std::string &disc_path, const DiscOpening *opened, std::string *error) {
  RuntimeMods &m = state();
  if (!m.initialized) return true;
  const std::shared_ptr<CommitJudgement> j = judgement_for(m, disc_path);
  judge_commit(m.manager, *j, opened);
  if (!take_judgement(m, *j, error)) return false;
  ModResolution r = std::move(j->plan);
  fs::path effective;
  if (!r.derived_discs.empty() &&
      !build_derived_disc(m, r, opened ? *opened : *j->opened_here, effective, &m.error))
    return report(m, error);
  return finish_commit(std::move(r), effective);
}

int mod_runtime_commit_begin(const std::string &disc_path, std::string *error) {
  RuntimeMods &m = state();
  if (!m.initialized) return 1;
  if (s_pending) return 2;
  if (error) error->clear();
  // The disc may be large, its folder slow or hung: it is read on a job of the stop's type, as the
  // derived disc is built, from a copy of the packages, so that the launcher's pages may go on
  // reading the runtime's own while it runs.
  const std::shared_ptr<CommitJudgement> j = judgement_for(m, disc_path);
  j->manager = m.manager;
  psx_long_work_start(&j->work, [j] {
    judge_commit(*j->manager, *j, nullptr);
    // The plan outlives the copy it was judged from: its pointers into the copy go.
    j->plan.packages.clear();
  });
  s_pending = PendingCommit{j, {}, {}};
  return 2;
}

namespace {

// While the disc is read and the plan judged: 2 still under way, else as mod_runtime_commit_poll.
int judging_poll(DerivedDiscProgress *progress, std::string *error) {
  RuntimeMods &m = state();
  const std::shared_ptr<CommitJudgement> j = s_pending->judging;
  DerivedDiscProgress p;
  const bool done = psx_long_work_poll<DerivedDiscStep>(j->work, &p);
  if (progress) *progress = p;
  if (p.cancelled) {
    // Nothing to take back: the reading makes no file. One its folder holds is left to end by
    // itself; the launcher need not wait for it.
    s_pending.reset();
    m.error = kDiscFingerprintCancelled;
    report(m, error);
    return 0;
  }
  if (!done) return 2;
  if (!take_judgement(m, *j, error)) {
    s_pending.reset();
    return 0;
  }
  if (j->plan.derived_discs.empty()) {
    s_pending.reset();
    return finish_commit(std::move(j->plan), {}) ? 1 : 0;
  }
  s_pending->build = derived_disc_build_start(m, j->plan, *j->opened_here);
  s_pending->plan = std::move(j->plan);
  s_pending->judging.reset();
  return 2;
}

}  // namespace

int mod_runtime_commit_poll(DerivedDiscProgress *progress, std::string *error) {
  if (!s_pending) return 1;
  if (s_pending->judging) return judging_poll(progress, error);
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
  if (!s_pending) return;
  if (s_pending->judging)
    psx_long_work_cancel(&s_pending->judging->work);
  else
    derived_disc_build_cancel(s_pending->build);
}

bool mod_runtime_commit_abandon(long wait_ms) {
  if (!s_pending) return true;
  bool ended;
  if (s_pending->judging) {
    psx_long_work_cancel(&s_pending->judging->work);
    ended = psx_long_work_wait_ms(s_pending->judging->work, wait_ms);
  } else {
    derived_disc_build_cancel(s_pending->build);
    ended = derived_disc_build_wait_ms(s_pending->build, wait_ms);
  }
  s_pending.reset();
  return ended;
}

const char *derived_disc_step_text(DerivedDiscStep step) {
  switch (step) {
    case DerivedDiscStep::checking: return "Checking the mod's patch";
    case DerivedDiscStep::decoding: return "Building the derived disc";
    case DerivedDiscStep::verifying: return "Checking the derived disc";
    case DerivedDiscStep::publishing: return "Saving the derived disc";
    case DerivedDiscStep::fingerprinting: return "Fingerprinting the disc";
  }
  return "";
}

const char *derived_disc_doing_text(DerivedDiscStep step) {
  return step == DerivedDiscStep::fingerprinting ? "fingerprinting the disc" : "building the derived disc";
}

bool mod_runtime_commit_wait_ms(long ms) {
  if (!s_pending) return true;
  if (s_pending->judging) return psx_long_work_wait_ms(s_pending->judging->work, ms);
  return derived_disc_build_wait_ms(s_pending->build, ms);
}

namespace {

// How long the start waits for the commit's work between two frames of its window.
constexpr long kCommitFrameMs = 20;

}  // namespace

ModCommitEnd mod_runtime_commit_drawn(const std::string &disc_path, bool (*frame)(const char *line),
                                      std::string *error) {
  using Clock = std::chrono::steady_clock;
  int r = mod_runtime_commit_begin(disc_path, error);
  const Clock::time_point began = Clock::now();
  long long told_s = 0;
  bool stopped = false, given_up = false;
  Clock::time_point end_by{};
  DerivedDiscProgress p;
  while (r == 2) {
    r = mod_runtime_commit_poll(&p, error);
    if (r != 2) break;
    const std::string quiet = psx_long_work_quiet_line(derived_disc_doing_text(p.step), p.quiet_ms, &told_s);
    const std::string line = given_up ? "Cancelling\xE2\x80\xA6"
                                      : psx_long_work_line(derived_disc_step_text(p.step), p.done, p.total, quiet);
    // The window's words wait for a second of work, as every wait of the start's does: a commit
    // done sooner shows none, and no window is put up for it.
    const bool said = given_up || Clock::now() - began >= std::chrono::seconds(1);
    const bool go_on = !frame || frame(said ? line.c_str() : "");
    if (!stopped && !given_up) {
      // A stop ends the work by itself, in its own words; the player's close or Cancel cancels it.
      stopped = psx_soft_exit_signal_pending();
      given_up = !stopped && !go_on;
      if (given_up) mod_runtime_commit_cancel();
      if (stopped || given_up) end_by = Clock::now() + std::chrono::milliseconds(psx_long_work_end_wait_ms());
    } else if (Clock::now() >= end_by) {
      // Its folder holds it: it is left to its job, a temporary image to the next start's sweep, so
      // that the stop keeps its deadline.
      const bool reading = p.step == DerivedDiscStep::fingerprinting;
      mod_runtime_commit_abandon(0);
      std::fprintf(stderr, "vantrel: %s: its folder did not answer\n",
                   reading ? "the disc was not fingerprinted" : "the derived disc was not built");
      if (error && stopped) *error = reading ? kDiscFingerprintStopped : kDerivedDiscStopped;
      if (error && given_up) *error = reading ? kDiscFingerprintCancelled : kDerivedDiscCancelled;
      return given_up ? ModCommitEnd::given_up : ModCommitEnd::refused;
    }
    mod_runtime_commit_wait_ms(kCommitFrameMs);
  }
  if (given_up) {
    // Ended in time, by the Cancel in its own words or done just before it: the start is given up
    // either way.
    if (error && r == 1)
      *error = p.step == DerivedDiscStep::fingerprinting ? kDiscFingerprintCancelled : kDerivedDiscCancelled;
    return ModCommitEnd::given_up;
  }
  return r == 1 ? ModCommitEnd::committed : ModCommitEnd::refused;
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
