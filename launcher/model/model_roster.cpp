// The chosen image with what is known about it, and the disc roster of a multi-disc game.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/file_reads.h"
#include "core/fork_rule.h"
#include "core/file_identity.h"
#include "core/regular_file.h"
#include "core/shown_text.h"
#include "disc/cue_sheet.h"
#include "disc/disc_identity.h"
#include "disc/disc_layout.h"
#include "disc/disc_opening.h"
#include "disc/image_crc.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_reads.h"
#include "launcher/util/digests.h"
#include "launcher/util/rom_patch.h"

static bool in_roster(const LauncherModel *m, int i) { return m && i >= 0 && i < m->disc_count; }

int launcher_model_disc_count(const LauncherModel *m) { return m ? m->disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel *m) {
  if (!m || m->disc_count <= 0) return -1;
  int i = m->selected_disc_index;
  return i < 0 ? 0 : i >= m->disc_count ? m->disc_count - 1 : i;
}

int launcher_model_disc_number(const LauncherModel *m, int i) {
  if (!in_roster(m, i)) return 0;
  return m->discs[i].number > 0 ? m->discs[i].number : i + 1;
}

const char *launcher_model_disc_label(LauncherModel *m, int i) {
  if (!in_roster(m, i)) return "";
  if (m->discs[i].label && m->discs[i].label[0])
    lm_copy(m->disc_label_buf[i], 32, m->discs[i].label);
  else
    std::snprintf(m->disc_label_buf[i], 32, "Disc %d", launcher_model_disc_number(m, i));
  return m->disc_label_buf[i];
}

const char *launcher_model_disc_path(const LauncherModel *m, int i) {
  if (!in_roster(m, i)) return "";
  if (m->disc_path_override[i][0]) return m->disc_path_override[i];
  return m->discs[i].path ? m->discs[i].path : "";
}

const char *launcher_model_disc_suggested_name(const LauncherModel *m, int i) {
  if (!in_roster(m, i) || !m->discs[i].path) return "";
  const char *p = m->discs[i].path;
  const char *a = std::strrchr(p, '/'), *b = std::strrchr(p, '\\');
  const char *cut = a > b ? a : b;
  return cut ? cut + 1 : p;
}

// Whether path names a disc image the drive can open; *status and *why say why not. A folder
// opens for reading on Linux and a FIFO waits in open() for a writer: only a regular file that
// opens counts, and it is opened without blocking.
static bool disc_file_opens(const char *path, PsxFileStatus *status = nullptr, std::string *why = nullptr) {
  PsxFileStatus unused = PsxFileStatus::Missing;
  if (!status) status = &unused;
  if (!path || !path[0]) {
    *status = PsxFileStatus::Missing;
    return false;
  }
  const int fd = psx_open_regular_file(path, status, why);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// What a file looked like when a verdict was reached: a change of any of it calls for a new one.
using FileLook = PsxFileIdentity;
static FileLook look_at(const std::string &path) { return psx_file_identity(path); }
static bool looks_the_same(const FileLook &a, const FileLook &b) { return psx_same_file_identity(a, b); }

static bool all_look_the_same(const std::vector<FileLook> &a, const std::vector<FileLook> &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!looks_the_same(a[i], b[i])) return false;
  return true;
}

// A disc's verdict as the launcher's check reaches it, with every file and folder it rests on
// looked at before the opening reads them, so that a change made meanwhile is seen next time.
struct DiscJudgement {
  std::vector<FileLook> rests_on;  // the picked file first
  bool opened = false;              // the picked file is a regular file that opens
  bool missing = false;             // nothing is at its path
  std::string crc_file;             // the file whose CRC-32 the check reads
  bool refused = false;
  std::string problem;  // the check's words when refused
  bool have_record = false;
  OrlixLauncherCDiscVerify record{};  // the check's own answer
  unsigned long crc_readings = 0;     // the image CRC readings finished before the check was asked
};

// check: the host's disc check, the dashboard's verdict, whose refusal is the verdict here too;
// without one only a sheet's own broken line refuses a disc, as the dashboard's fallback verdict
// passes any disc that opens.
static DiscJudgement judge_disc(const std::string &path, OrlixLauncherCDiscVerifyFn check) {
  namespace fs = std::filesystem;
  DiscJudgement j;
  j.crc_readings = VantrelV4::image_crc_readings_finished();
  const fs::path picked(path);
  fs::path own_sheet = picked;
  own_sheet.replace_extension(".cue");
  for (const fs::path &p : {picked, picked.parent_path(), own_sheet}) j.rests_on.push_back(look_at(p.string()));
  // A path that is no file the drive can open is refused before anything reads it; the looks
  // above tell when something is put there.
  PsxFileStatus status = PsxFileStatus::Ok;
  std::string why;
  j.opened = disc_file_opens(path.c_str(), &status, &why);
  j.missing = status == PsxFileStatus::Missing;
  if (!j.opened) {
    j.refused = true;
    j.problem = VantrelV4::disc_image_unreadable_text(path, why);
    return j;
  }
  // A track file is taken to the first sheet of its folder, in the folder's order, that names it
  // (after the sheet of its own name), and any sheet read before that one can be written in place,
  // which leaves the folder as it was, to name it. The sheets after it are never read.
  std::vector<FileLook> sheets;
  if (!VantrelV4::path_has_extension_ci(picked, ".cue") && !VantrelV4::path_has_extension_ci(picked, ".chd")) {
    std::error_code ec;
    fs::directory_iterator it(picked.parent_path().empty() ? fs::path(".") : picked.parent_path(), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
      if (VantrelV4::path_has_extension_ci(it->path(), ".cue")) sheets.push_back(look_at(it->path().string()));
  }
  const VantrelV4::DiscOpening disc = VantrelV4::open_disc(picked);
  const VantrelV4::DiscPathResolution &r = disc.resolution;
  j.crc_file = (disc.layout.kind == VantrelV4::DiscImageKind::Chd ? r.mounted : r.data_file).string();
  const fs::path owner = r.redirected_to_cue ? r.mounted.filename() : fs::path();
  if (!owner.empty() && owner == own_sheet.filename()) sheets.clear();
  for (const FileLook &l : sheets) {
    j.rests_on.push_back(l);
    if (!owner.empty() && fs::path(l.path).filename() == owner) break;
  }
  for (const fs::path &p : {r.mounted, r.data_file}) {
    j.rests_on.push_back(look_at(p.string()));
    j.rests_on.push_back(look_at(p.parent_path().string()));
  }
  // A name is matched without case in its folder: a file of the exact name added there later is
  // the one taken.
  for (const VantrelV4::CueFileRef &f : disc.sheet.files) {
    j.rests_on.push_back(look_at(f.resolved.string()));
    j.rests_on.push_back(look_at(f.resolved.parent_path().string()));
  }
  OrlixLauncherCDiscVerify &verdict = j.record;
  if (!check || !check(path.c_str(), &verdict)) {
    std::memset(&verdict, 0, sizeof verdict);
    j.refused = disc.layout.problem_in_sheet;
    if (j.refused) j.problem = disc.layout.problem;
    return j;
  }
  j.have_record = true;
  j.refused = verdict.verdict == 3;
  if (!j.refused) return j;
  // The check's record is short and shortens the names in its words: the wizard has room for
  // them whole. A track file taken to its sheet is refused for what the sheet's disc lacks; that
  // it was taken there is no part of why.
  const VantrelV4::DiscIdentity id = VantrelV4::identify_disc(disc, std::string(), 0, false, false, nullptr);
  if (VantrelV4::disc_identity_refused(id))
    j.problem = r.redirected_to_cue && !disc.layout.usable() ? disc.layout.problem : id.message;
  else
    j.problem = std::string(verdict.message, strnlen(verdict.message, sizeof verdict.message));
  return j;
}

// What an ask gets: the verdict without the looks it rests on.
struct DiscSeen {
  bool checking = false;  // no verdict yet for the files as they are now
  bool opened = false;
  bool missing = false;
  long long size = -1;    // the picked file's, when it is a regular file
  bool refused = false;
  std::string problem;
  bool have_record = false;
  OrlixLauncherCDiscVerify record{};
};

static DiscSeen seen_of(const DiscJudgement &j) {
  DiscSeen s;
  s.opened = j.opened;
  s.missing = j.missing;
  if (!j.rests_on.empty() && j.rests_on[0].regular) s.size = (long long)j.rests_on[0].size;
  s.refused = j.refused;
  s.problem = j.problem;
  s.have_record = j.have_record;
  s.record = j.record;
  // The check said how far this disc's image was read when it answered; the reading has gone on
  // since (another disc's image may be the one being read now: that is no part of this one's).
  if (s.record.checking) {
    const float now = VantrelV4::image_crc_progress_of(j.crc_file);
    if (now >= 0) s.record.check_progress = now;
  }
  return s;
}

struct KeptVerdict {
  std::string path;
  OrlixLauncherCDiscVerifyFn check = nullptr;
  bool have = false;  // judgement holds for the files as last looked at
  DiscJudgement judgement;
  std::chrono::steady_clock::time_point reached;
  bool confirmed = false;
  unsigned long looked_in_frame = 0;
  unsigned long version = 0;   // changes whenever what an ask gets may have changed
  unsigned long wanted = 0;    // the ticket of the judgement last asked for; earlier ones are dropped
  bool queued = false;         // a judgement is queued for the judging
  std::vector<FileLook> earlier;  // the looks a second judgement is to confirm
};

// The wizard asks for every member's verdict several times a frame, and judging a track file
// means finding the cue sheet that owns it, which reads every sheet in its folder when none shares
// its name: in a folder of a few thousand games that is most of a second, and a check that reads
// the whole image takes longer. A verdict is kept while the files it rests on look the same. A
// change time is kept to a tick (milliseconds here, two seconds on FAT), so a file written again
// within the tick of the look that judged it looks the same: a verdict is reached once more when
// that tick has surely passed, and is kept for good only if its files still look as they did.
// Nothing here compares a file's times with the clock, so files dated ahead of it (another time
// zone, a share whose clock runs ahead) are kept like any others. Where times tell nothing (FAT
// sets the change time with the modification time, some shares report fixed times) a verdict is
// reached afresh when the wizard opens, a disc is picked, or the player asks.
//
// Within a frame nothing touches the player's files: a folder that does not answer, or answers a
// call in milliseconds, would stop the window. A verdict to reach is queued for the judging, which
// runs on the read road (core/file_reads.h), one job at a time, and the disc is "checking" until it
// is reached; the judging also looks at the files of the verdicts kept once for each frame that
// has begun since its last round, so that a change is seen while the window is drawn. A run of
// the judging ends once nothing is left to do, and the next ask or frame asks for another.
// Outside a frame (the model's own operations, the start) an ask waits for its verdict.
// A run may be judging or held by a folder when the process ends: what it shares is never
// destroyed (destroying a condition a thread waits on never returns).
static std::mutex &s_verdicts_lock = *new std::mutex;
static std::condition_variable &s_verdicts_changed = *new std::condition_variable;
static std::vector<KeptVerdict> &s_verdicts = *new std::vector<KeptVerdict>;
static constexpr std::size_t kVerdictsKept = 16;  // a roster's members and the chosen image
static constexpr std::chrono::milliseconds kTimeTick{2100};

struct JudgingJob {
  std::string path;
  OrlixLauncherCDiscVerifyFn check = nullptr;
  unsigned long ticket = 0;
};
static std::deque<JudgingJob> &s_jobs = *new std::deque<JudgingJob>;
// s_run_asked: a run of the judging is asked of the read road or under way; one at a time.
// s_rounds_on: rounds of looks are made, from the first judgement queued on. The start judges the
// disc it opens on outside any frame and then writes its own files (input.ini, keybinds.ini) into
// the game's folder, which is often the disc's: a round made as the window opens would see that
// folder changed and take Play away for as long as the disc is judged again, which on a busy
// machine is longer than a player takes to press it. The verdict's second judgement, a tick
// later, takes the folder as it is by then.
static bool s_judging_now = false, s_looking_now = false, s_run_asked = false, s_rounds_on = false;
static unsigned long s_tickets = 0, s_versions = 0;
// Frames are counted so that a verdict's answer is taken once a frame (0 is no frame), and the
// judging looks at the kept verdicts' files once for each frame begun since its last round.
static unsigned long s_frames_begun = 0, s_frame = 0, s_round_for_frame = 0;
// The host's check keeps state of its own: it is asked by one thread at a time.
static std::mutex &s_check_lock = *new std::mutex;

static DiscJudgement judge_alone(const std::string &path, OrlixLauncherCDiscVerifyFn check) {
  std::lock_guard<std::mutex> one(s_check_lock);
  return judge_disc(path, check);
}

static KeptVerdict *kept_for(const char *path, OrlixLauncherCDiscVerifyFn check) {
  for (KeptVerdict &v : s_verdicts)
    if (v.path == path && v.check == check) return &v;
  return nullptr;
}

// Takes a reached judgement in, unless a later one has been asked for since. Under the lock.
static void take_judgement(KeptVerdict &v, DiscJudgement j) {
  v.confirmed = !v.earlier.empty() && all_look_the_same(v.earlier, j.rests_on);
  v.earlier.clear();
  v.judgement = std::move(j);
  v.have = true;
  v.reached = std::chrono::steady_clock::now();
  v.queued = false;
  v.version = ++s_versions;
}

static void queue_judgement(KeptVerdict &v);

// One round of looks at the files every settled verdict rests on, off the lock; a verdict whose
// files changed is "checking" again and judged afresh. Called and returning under the lock.
static void look_round(std::unique_lock<std::mutex> &lock) {
  struct Looked {
    std::string path;
    OrlixLauncherCDiscVerifyFn check;
    unsigned long ticket;
    std::vector<FileLook> looks;
  };
  std::vector<Looked> round;
  for (const KeptVerdict &v : s_verdicts)
    if (v.have && !v.queued) round.push_back(Looked{v.path, v.check, v.wanted, v.judgement.rests_on});
  s_looking_now = true;
  lock.unlock();
  // The members of a roster in one folder rest on many of the same sheets: each is looked at once.
  std::unordered_map<std::string, FileLook> seen;
  std::vector<bool> changed(round.size(), false);
  for (std::size_t i = 0; i < round.size(); ++i)
    for (const FileLook &l : round[i].looks) {
      auto at = seen.find(l.path);
      if (at == seen.end()) at = seen.emplace(l.path, look_at(l.path)).first;
      if (!looks_the_same(l, at->second)) {
        changed[i] = true;
        break;
      }
    }
  lock.lock();
  s_looking_now = false;
  for (std::size_t i = 0; i < round.size(); ++i) {
    KeptVerdict *v = changed[i] ? kept_for(round[i].path.c_str(), round[i].check) : nullptr;
    if (!v || !v->have || v->queued || v->wanted != round[i].ticket) continue;
    v->have = false;
    v->version = ++s_versions;
    v->earlier.clear();
    queue_judgement(*v);
  }
}

// Whether a round of looks is due: a frame has begun since the last one, and a verdict is settled.
// Under the lock.
static bool round_due() {
  if (!s_rounds_on || s_round_for_frame == s_frames_begun) return false;
  for (const KeptVerdict &v : s_verdicts)
    if (v.have && !v.queued) return true;
  return false;
}

// One run of the judging, on the read road: the queued judgements one at a time, and a round of
// looks for the frames begun meanwhile, until nothing is left.
static void judging_run() {
  std::unique_lock<std::mutex> lock(s_verdicts_lock);
  for (;;) {
    if (s_jobs.empty()) {
      if (!round_due()) {
        s_round_for_frame = s_frames_begun;
        s_run_asked = false;
        s_verdicts_changed.notify_all();
        return;
      }
      s_round_for_frame = s_frames_begun;
      look_round(lock);
      s_verdicts_changed.notify_all();
      continue;
    }
      const JudgingJob job = s_jobs.front();
    s_jobs.pop_front();
    s_judging_now = true;
    lock.unlock();
    DiscJudgement j = judge_alone(job.path, job.check);
    lock.lock();
    s_judging_now = false;
    KeptVerdict *v = kept_for(job.path.c_str(), job.check);
      if (v && v->wanted == job.ticket) take_judgement(*v, std::move(j));
    s_verdicts_changed.notify_all();
  }
}

// A process forked from this one has no run of the judging: its asks start one of its own, and
// what was asked of the parent's is asked again. The verdicts' lock is held across the fork so
// that the child does not inherit it taken by the run. The check's lock is held for as long as a
// check reads its files, which a folder that does not answer makes for good: the fork never waits
// for it, and the child, where no check is under way, has one of its own.
static void before_fork() { s_verdicts_lock.lock(); }
static void after_fork_parent() { s_verdicts_lock.unlock(); }
static void after_fork_child() {
  new (&s_check_lock) std::mutex;
  s_run_asked = false;
  s_rounds_on = false;
  s_judging_now = false;
  s_looking_now = false;
  s_jobs.clear();
  for (KeptVerdict &v : s_verdicts) v.queued = false;
  // The parent's waiters may have been waiting on the condition: the child's starts afresh.
  new (&s_verdicts_changed) std::condition_variable;
}
static const PsxForkHooks kForkHooks = {before_fork, after_fork_parent, after_fork_child};
// Before the first run. Not at the first check: the verdicts' lock is held while the image CRC's is
// taken, so the fork, which takes the locks of the modules added last first, must find this
// module added after the image CRC's (which the first check starts).
static void keep_fork_rule() {
  static const bool kept = (psx_fork_rule_add(&kForkHooks), true);
  (void)kept;
}

// Under the lock.
static void queue_judgement(KeptVerdict &v) {
  if (!s_rounds_on) {
    // The rounds look for changes from the frames on, not before: the first is for this frame.
    s_rounds_on = true;
    s_round_for_frame = s_frames_begun;
  }
  v.wanted = ++s_tickets;
  v.queued = true;
  s_jobs.push_back(JudgingJob{v.path, v.check, v.wanted});
  s_verdicts_changed.notify_all();
}

// Asks the read road for a run of the judging when there is work and none is under way. Called
// with the lock not held: the read road has a lock of its own, and a fork takes the two in the
// order their modules first asked.
static void ask_for_run() {
  keep_fork_rule();
  {
    std::lock_guard<std::mutex> lock(s_verdicts_lock);
    if (s_run_asked || (s_jobs.empty() && !round_due())) return;
    s_run_asked = true;
  }
  psx_file_read_on_thread("disc verdicts", "the discs' verdicts", judging_run);
}

static KeptVerdict &keep(const char *path, OrlixLauncherCDiscVerifyFn check) {
  if (KeptVerdict *v = kept_for(path, check)) return *v;
  if (s_verdicts.size() >= kVerdictsKept) s_verdicts.erase(s_verdicts.begin());
  s_verdicts.emplace_back();
  s_verdicts.back().path = path;
  s_verdicts.back().check = check;
  s_verdicts.back().version = ++s_versions;
  return s_verdicts.back();
}

// The version of the verdict kept for path, 0 when none is kept.
static unsigned long verdict_version(const char *path, OrlixLauncherCDiscVerifyFn check) {
  std::lock_guard<std::mutex> lock(s_verdicts_lock);
  const KeptVerdict *v = kept_for(path, check);
  return v ? v->version : 0;
}

void lm_forget_disc_verdicts() {
  std::lock_guard<std::mutex> lock(s_verdicts_lock);
  s_verdicts.clear();
}

static void forget_disc_verdict(const char *path) {
  std::lock_guard<std::mutex> lock(s_verdicts_lock);
  for (auto it = s_verdicts.begin(); it != s_verdicts.end();)
    it = it->path == path ? s_verdicts.erase(it) : it + 1;
}

void launcher_model_wait_disc_checks() {
  std::unique_lock<std::mutex> lock(s_verdicts_lock);
  s_verdicts_changed.wait(lock, [] { return s_jobs.empty() && !s_judging_now && !s_looking_now; });
}

int launcher_model_disc_checks_pending() {
  std::lock_guard<std::mutex> lock(s_verdicts_lock);
  if (!s_jobs.empty() || s_judging_now) return 1;
  for (const KeptVerdict &v : s_verdicts)
    if (v.have && v.judgement.record.checking) return 1;
  return 0;
}

void launcher_model_frame_begin() {
  {
    std::lock_guard<std::mutex> lock(s_verdicts_lock);
    s_frame = ++s_frames_begun;
  }
  ask_for_run();
}

void launcher_model_frame_end() {
  std::lock_guard<std::mutex> lock(s_verdicts_lock);
  s_frame = 0;
}

static bool all_looks_hold(const KeptVerdict &v) {
  for (const FileLook &l : v.judgement.rests_on)
    if (!looks_the_same(l, look_at(l.path))) return false;
  return true;
}

// Whether a check that was still reading the image's CRC when it answered has more to say now.
static bool crc_since(const KeptVerdict &v) {
  return v.judgement.record.checking && VantrelV4::image_crc_readings_finished() != v.judgement.crc_readings;
}

static DiscSeen disc_verdict(const char *path, OrlixLauncherCDiscVerifyFn check) {
  std::unique_lock<std::mutex> lock(s_verdicts_lock);
  const auto now = std::chrono::steady_clock::now();
  KeptVerdict &v = keep(path, check);
  if (s_frame != 0) {
    DiscSeen checking;
    checking.checking = true;
    if (v.looked_in_frame == s_frame) return v.have ? seen_of(v.judgement) : checking;
    v.looked_in_frame = s_frame;
    if (!v.have) {
      if (!v.queued) queue_judgement(v);
      lock.unlock();
      ask_for_run();
      return checking;
    }
    if (!v.queued && (crc_since(v) || (!v.confirmed && now - v.reached >= kTimeTick))) {
      if (!crc_since(v)) v.earlier = v.judgement.rests_on;
      queue_judgement(v);
    }
    const DiscSeen seen = seen_of(v.judgement);
    lock.unlock();
    ask_for_run();
    return seen;
  }
  if (v.have && all_looks_hold(v)) {
    if (!crc_since(v) && (v.confirmed || now - v.reached < kTimeTick)) return seen_of(v.judgement);
    v.earlier = crc_since(v) ? std::vector<FileLook>() : v.judgement.rests_on;
  } else {
    v.earlier.clear();
  }
  // Reached here and now; a judgement the thread is reaching meanwhile is dropped.
  const unsigned long ticket = v.wanted = ++s_tickets;
  const std::string kept_path = v.path;
  lock.unlock();
  DiscJudgement j = judge_alone(kept_path, check);
  lock.lock();
  const DiscSeen seen = seen_of(j);
  KeptVerdict *still = kept_for(path, check);
  if (still && still->wanted == ticket) take_judgement(*still, std::move(j));
  return seen;
}

// The words for a disc refused with nothing said of why but its serial: the serial read from the
// disc and the one the game's description expects of it.
static std::string serial_words(const DiscSeen &s, int number) {
  const OrlixLauncherCDiscVerify &r = s.record;
  const std::string found(r.serial, strnlen(r.serial, sizeof r.serial));
  const std::string expected(r.expected_serial, strnlen(r.expected_serial, sizeof r.expected_serial));
  if (!s.have_record || expected.empty()) return {};
  char text[160];
  // The check names the expected serial as the disc's when it read none.
  if (found.empty() || found == expected)
    std::snprintf(text, sizeof text, "disc %d has no serial in its boot file; game.toml expects %s", number,
                  expected.c_str());
  else
    std::snprintf(text, sizeof text, "this is disc %d's serial %s; game.toml expects %s", number, found.c_str(),
                  expected.c_str());
  return text;
}

// Whether the image at path is no disc Play would start, or not known yet, with why in the disc
// check's words in problem. A disc the host's check fails, for any reason, is no disc here either;
// a track file is judged with the cue sheet that owns it, as the check, the start and Change disc
// open it. number is the disc's in the roster, for the words.
struct DiscAsk {
  DiscSeen seen;
  bool opened = false;
  bool missing = false;
};

static DiscAsk ask_disc(const LauncherModel *m, const char *path, int number) {
  DiscAsk a;
  if (!path || !path[0]) {
    a.missing = true;
    a.seen.refused = true;
    a.seen.problem = VantrelV4::disc_image_unreadable_text("", "");
    return a;
  }
  a.seen = disc_verdict(path, m->disc_verify);
  a.opened = a.seen.opened;
  a.missing = a.seen.missing;
  if (a.seen.refused && a.seen.problem.empty()) a.seen.problem = serial_words(a.seen, number);
  return a;
}

// Whether the disc's verdict is still to come: not reached yet, or its image's CRC-32 still being
// read, which may yet turn it to warnings.
static bool still_checking(const DiscSeen &s) {
  return s.checking || (!s.refused && s.have_record && s.record.checking);
}

int launcher_model_disc_ready(const LauncherModel *m, int i) {
  if (!in_roster(m, i)) return 0;
  const DiscAsk a = ask_disc(m, launcher_model_disc_path(m, i), launcher_model_disc_number(m, i));
  return !still_checking(a.seen) && !a.seen.refused;
}

int launcher_model_disc_problem(const LauncherModel *m, int i, char *out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = '\0';
  if (!in_roster(m, i)) return 0;
  const DiscAsk a = ask_disc(m, launcher_model_disc_path(m, i), launcher_model_disc_number(m, i));
  if (still_checking(a.seen) || !a.seen.refused || a.seen.problem.empty() || a.missing) return 0;
  lm_copy(out, size, a.seen.problem.c_str());
  return 1;
}

int launcher_model_disc_checking(const LauncherModel *m, int i, float *progress) {
  if (progress) *progress = -1;
  if (!in_roster(m, i)) return 0;
  const DiscAsk a = ask_disc(m, launcher_model_disc_path(m, i), launcher_model_disc_number(m, i));
  if (a.seen.checking) return 1;
  if (a.seen.refused || !a.seen.have_record || !a.seen.record.checking) return 0;
  if (progress) *progress = a.seen.record.check_progress;
  return 1;
}

void launcher_model_look_again(LauncherModel *m) {
  (void)m;
  lm_forget_disc_verdicts();
  // Where times tell nothing an image written in place at its size keeps its identity: its
  // checksum is read afresh too.
  VantrelV4::image_crc_forget();
}

int launcher_model_discs_checking_count(const LauncherModel *m) {
  int n = 0;
  float progress = 0;
  for (int i = 0; m && i < m->disc_count; ++i) n += launcher_model_disc_checking(m, i, &progress);
  return n;
}

int launcher_model_discs_ready_count(const LauncherModel *m) {
  int n = 0;
  for (int i = 0; m && i < m->disc_count; ++i) n += launcher_model_disc_ready(m, i);
  return n;
}

static const char *file_name_of(const char *p) {
  const char *a = std::strrchr(p, '/'), *b = std::strrchr(p, '\\');
  const char *cut = a > b ? a : b;
  return cut ? cut + 1 : p;
}

static std::string stem_of(const char *path) {
  std::string name = file_name_of(path ? path : "");
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  if (name.size() > 127) name.resize(127);
  for (char &ch : name) ch = char(std::tolower((unsigned char)ch));
  return name;
}

static void hash_cartridge(LauncherModel *m, long size) {
  unsigned char *data = nullptr;
  long n = 0;
  if (!lm_read_whole_file(m->rom_path, &data, &n, kRomFileMaxBytes) || n != size) {
    std::free(data);
    return;
  }
  size_t skip = 0;
  if (n > 16 && std::memcmp(data, "NES\x1a", 4) == 0) skip = 16;
  else if (n % 1024 == 512) skip = 512;
  const unsigned char *body = data + skip;
  const size_t len = size_t(n) - skip;
  if (m->check_crc32 && orlixui_crc32_compute(body, len) == m->expected_crc32) m->rom_crc_ok = 1;
  if (m->sha256_list && m->sha256_count > 0) {
    uint8_t d[32];
    orlixui_sha256_compute(body, len, d);
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    for (int64_t i = 0; i < m->sha256_count; ++i) {
      const char *e = m->sha256_list[i];
      if (e && std::strlen(e) == 64 && strncasecmp(e, hex, 64) == 0) m->rom_sha256_ok = 1;
    }
  }
  if (m->sha1_list && m->sha1_count > 0) {
    uint8_t d[20];
    orlixui_sha1_compute(body, len, d);
    orlixui_sha1_hex(d, m->rom_sha1_hex);
    for (int64_t i = 0; i < m->sha1_count; ++i) {
      const char *e = m->sha1_list[i];
      if (e && std::strlen(e) == 40 && strncasecmp(e, m->rom_sha1_hex, 40) == 0) m->rom_sha1_ok = 1;
    }
  }
  std::free(data);
}

// Field by field: the host's texts may be unterminated at their full size.
static void copy_record(OrlixLauncherCDiscVerify &v, const OrlixLauncherCDiscVerify &r) {
  std::snprintf(v.serial, sizeof v.serial, "%.*s", int(sizeof r.serial), r.serial);
  std::snprintf(v.region, sizeof v.region, "%.*s", int(sizeof r.region), r.region);
  std::snprintf(v.expected_serial, sizeof v.expected_serial, "%.*s", int(sizeof r.expected_serial),
                r.expected_serial);
  v.iso_header_found = r.iso_header_found;
  v.verdict = r.verdict;
  v.tracks = r.tracks;
  v.netplay_ok = r.netplay_ok;
  std::snprintf(v.toc_fingerprint, sizeof v.toc_fingerprint, "%.*s", int(sizeof r.toc_fingerprint), r.toc_fingerprint);
  std::snprintf(v.message, sizeof v.message, "%.*s", int(sizeof r.message), r.message);
  v.checking = r.checking;
  v.check_progress = r.check_progress;
}

static void make_disc_verdict(LauncherModel *m) {
  OrlixLauncherCDiscVerify &v = m->disc_verdict;
  std::memset(&v, 0, sizeof v);
  // What Play acts on: a path that is no disc file fails here, even where the disc's own check
  // would find an image beside it to mount in its place.
  if (m->rom_set) {
    const int number = m->disc_count > 0 ? launcher_model_disc_number(m, launcher_model_disc_selected(m)) : 1;
    const DiscAsk a = ask_disc(m, m->rom_path, number);
    m->disc_verdict_version = verdict_version(m->rom_path, m->disc_verify);
    if (a.seen.checking) {
      v.checking = 1;
      v.check_progress = -1;
      return;
    }
    // The size is the judging's look: the launcher's thread never waits on the folder.
    if (a.seen.size > 0)
      std::snprintf(m->rom_size_label, sizeof m->rom_size_label, "%.2f MB (%lld Mbit)", double(a.seen.size) / 1048576.0,
                    a.seen.size >> 17);
    else
      lm_copy(m->rom_size_label, sizeof m->rom_size_label, "--");
    if (a.seen.refused) {
      // What was read of the disc stays shown beside why it is refused.
      if (a.seen.have_record) copy_record(v, a.seen.record);
      v.verdict = 3;
      v.checking = 0;
      // As the disc check fits its reason: a long name must not cost the reason its end.
      lm_copy(v.message, sizeof v.message, psx_fit_shown_message(a.seen.problem, sizeof v.message).c_str());
      return;
    }
    if (a.seen.have_record) {
      copy_record(v, a.seen.record);
      // Until the image's CRC-32 is read the disc is neither verified nor playable: the reading
      // may yet turn it to warnings. What was read of it stays shown.
      if (v.checking) v.verdict = 0;
      return;
    }
  }
  if (m->profile && m->profile->disc_check && m->profile->disc_check(m, &v)) return;
  if (m->rom_set) {
    lm_copy(v.serial, sizeof v.serial, "SCUS-90718");
    lm_copy(v.region, sizeof v.region, (m->region && m->region[0]) ? m->region : "NTSC-U");
    v.iso_header_found = 1;
    v.verdict = 1;
  }
}

void launcher_model_refresh_disc_verdict(LauncherModel *m) {
  // In a frame this reads only the answers kept: a verdict reached again (the files changed, the
  // player looked again, the checksum came in) shows in the frame after.
  if (!m || !m->rom_set || (m->profile && !m->profile->disc_system)) return;
  if (m->disc_verdict.checking || verdict_version(m->rom_path, m->disc_verify) != m->disc_verdict_version)
    make_disc_verdict(m);
}

void launcher_model_set_rom(LauncherModel *m, const char *path) {
  if (!m) return;
  // A disc picked is looked at afresh: where file times tell nothing, a kept verdict may be stale.
  if (path && path[0]) forget_disc_verdict(path);
  m->rom_set = path && path[0];
  lm_copy(m->rom_path, sizeof m->rom_path, m->rom_set ? path : "");
  m->rom_sha1_hex[0] = '\0';
  m->patched_rom_path[0] = '\0';
  m->patched_rom_sha1[0] = '\0';
  lm_copy(m->rom_file_name, sizeof m->rom_file_name, m->rom_set ? file_name_of(m->rom_path) : "(none)");
  m->rom_size_label[0] = '\0';
  const bool disc = !m->profile || m->profile->disc_system;
  m->rom_crc_ok = m->rom_sha256_ok = m->rom_sha1_ok = 0;
  if (m->rom_set && !disc) {
    // Only a regular file has a size to show: opening a FIFO would wait for a writer. A disc's
    // size comes with its verdict, from the judging.
    std::uint64_t file_size = 0;
    PsxFileStatus status = PsxFileStatus::Ok;
    if (psx_regular_file_size(m->rom_path, &file_size, &status)) {
      const long size = long(file_size);
      if (size > 0) {
        std::snprintf(m->rom_size_label, sizeof m->rom_size_label, "%.2f MB (%ld Mbit)",
                      double(size) / 1048576.0, size >> 17);
        hash_cartridge(m, size);
      }
    }
  }
  if (!m->rom_size_label[0]) lm_copy(m->rom_size_label, sizeof m->rom_size_label, "--");

  if (m->disc_count <= 0) {
    m->selected_disc_index = -1;
  } else {
    if (m->selected_disc_index < 0 || m->selected_disc_index >= m->disc_count) m->selected_disc_index = 0;
    if (m->rom_set) {
      const std::string stem = stem_of(m->rom_path);
      for (int i = 0; i < m->disc_count; ++i) {
        const char *p = launcher_model_disc_path(m, i);
        const std::string s = stem_of(p);
        if (std::strcmp(p, m->rom_path) == 0 || (!stem.empty() && !s.empty() && s == stem)) {
          m->selected_disc_index = i;
          break;
        }
      }
    }
    lm_copy(m->disc_path_override[m->selected_disc_index], 512, m->rom_path);
  }
  m->settings.selected_disc = m->disc_count > 0 ? launcher_model_disc_number(m, m->selected_disc_index) : 0;

  if (disc) make_disc_verdict(m);
  m->msu1_offer = m->offers_msu1 && m->msu1_patch_path && m->msu1_patch_path[0] && m->rom_set &&
                  m->rom_crc_ok && !m->msu1_done;
}

void launcher_model_select_disc(LauncherModel *m, int i) {
  if (!in_roster(m, i) || i == m->selected_disc_index) return;
  m->selected_disc_index = i;
  std::string p = launcher_model_disc_path(m, i);
  launcher_model_set_rom(m, p.c_str());
}

static void place_disc_path(LauncherModel *m, int i, const char *path) {
  if (path && path[0]) forget_disc_verdict(path);
  lm_copy(m->disc_path_override[i], 512, path);
  if (i == m->selected_disc_index) {
    std::string p = launcher_model_disc_path(m, i);
    launcher_model_set_rom(m, p.c_str());
  }
}

void launcher_model_set_disc_path(LauncherModel *m, int i, const char *path) {
  if (!in_roster(m, i)) return;
  m->disc_picked[i] = path && path[0] ? 1 : 0;
  place_disc_path(m, i, path);
}

// Copies `anchor` replacing every needle (word matched without case, then separator and number
// exactly) that is not followed by a digit; keeps the anchor's own spelling of the word.
static int rewrite_number(const char *anchor, const char *word, const char *sep, int n, int to,
                          std::string *out) {
  char num[16];
  std::snprintf(num, sizeof num, "%d", n);
  const size_t wl = std::strlen(word), sl = std::strlen(sep), nl = std::strlen(num);
  if (wl + sl + nl > 23) return 0;
  int replaced = 0;
  out->clear();
  const size_t len = std::strlen(anchor);
  for (size_t i = 0; i < len;) {
    if (i + wl + sl + nl <= len && strncasecmp(anchor + i, word, wl) == 0 &&
        std::strncmp(anchor + i + wl, sep, sl) == 0 && std::strncmp(anchor + i + wl + sl, num, nl) == 0 &&
        !std::isdigit((unsigned char)anchor[i + wl + sl + nl])) {
      out->append(anchor + i, wl + sl);
      out->append(std::to_string(to));
      i += wl + sl + nl;
      ++replaced;
    } else {
      out->push_back(anchor[i++]);
    }
  }
  return replaced;
}

namespace {

// A guess for one disc: the files to try, in order, and the file the disc had when it was asked.
struct DiscGuess {
  int target = 0;
  std::string had;
  std::vector<std::string> tries;
  std::string found;  // the first try that opens, filled in by the search
};

}  // namespace

// Takes the search's finds in, as a frame would: a guess goes only where the disc still has the
// file it had when it was asked, the player has picked none since and none is located there.
static int place_guesses(LauncherModel *m, const std::vector<DiscGuess> &guesses) {
  std::unique_lock<std::mutex> lock(s_verdicts_lock);
  const bool framed = s_frame != 0;
  lock.unlock();
  // Placing a guess on the chosen disc asks for its verdict: between frames it must not be judged
  // here, on the launcher's thread.
  if (!framed) launcher_model_frame_begin();
  int placed = 0;
  for (const DiscGuess &g : guesses) {
    if (g.found.empty() || m->disc_picked[g.target] || g.had != launcher_model_disc_path(m, g.target) ||
        launcher_model_disc_ready(m, g.target))
      continue;
    place_disc_path(m, g.target, g.found.c_str());
    ++placed;
  }
  if (!framed) launcher_model_frame_end();
  return placed;
}

int launcher_model_autofill_sibling_discs(LauncherModel *m) {
  if (!m || m->disc_count < 2 || m->disc_search_state == 1) return 0;
  int anchor = -1;
  for (int i = 0; i < m->disc_count && anchor < 0; ++i)
    if (launcher_model_disc_ready(m, i)) anchor = i;
  if (anchor < 0) return 0;
  const std::string a = launcher_model_disc_path(m, anchor);
  const int n = launcher_model_disc_number(m, anchor);
  // The guesses are names only: the files are opened off the launcher's thread.
  auto guesses = std::make_shared<std::vector<DiscGuess>>();
  static const char *const kWords[] = {"disc", "cd"};
  static const char *const kSeps[] = {" ", ""};
  for (int t = 0; t < m->disc_count; ++t) {
    // A file the player chose stays, whatever its verdict (or while it is still being checked).
    if (t == anchor || m->disc_picked[t] || launcher_model_disc_ready(m, t)) continue;
    float progress = 0;
    if (launcher_model_disc_checking(m, t, &progress)) continue;
    const int mnum = launcher_model_disc_number(m, t);
    if (mnum == n) continue;
    DiscGuess g;
    g.target = t;
    g.had = launcher_model_disc_path(m, t);
    for (const char *w : kWords)
      for (const char *sep : kSeps) {
        std::string cand;
        if (rewrite_number(a.c_str(), w, sep, n, mnum, &cand) && cand.size() <= 511) g.tries.push_back(cand);
      }
    if (!g.tries.empty()) guesses->push_back(std::move(g));
  }
  m->disc_search_state = 1;
  m->disc_search_found = 0;
  launcher_read_later(
      m, "disc search", std::string("the discs beside ") + file_name_of(a.c_str()),
      [guesses] {
        for (DiscGuess &g : *guesses)
          for (const std::string &cand : g.tries)
            if (disc_file_opens(cand.c_str())) {
              g.found = cand;
              break;
            }
      },
      [guesses](LauncherModel *model) {
        if (!model) return;
        model->disc_search_found = place_guesses(model, *guesses);
        model->disc_search_state = 2;
      });
  return m->disc_search_state == 2 ? m->disc_search_found : -1;
}

const char *launcher_model_rom_path(const LauncherModel *m) { return m ? m->rom_path : ""; }

const char *launcher_model_effective_rom_path(const LauncherModel *m) {
  if (!m) return "";
  return m->patched_rom_path[0] ? m->patched_rom_path : m->rom_path;
}

int launcher_model_rom_verified(const LauncherModel *m) {
  if (!m || !m->rom_set) return 0;
  const bool crc = m->check_crc32 != 0, sha256 = m->sha256_list && m->sha256_count > 0,
             sha1 = m->sha1_list && m->sha1_count > 0;
  if (!crc && !sha256 && !sha1) return 0;
  return (!crc || m->rom_crc_ok) && (!sha256 || m->rom_sha256_ok) && (!sha1 || m->rom_sha1_ok);
}
