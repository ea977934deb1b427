// Long launcher work on one worker thread (prepare disc, rebuild, toolchain, the FMV jobs) with
// progress handed to the main thread through one locked record, and the setup sidecars that
// tell the next start which image, discs and BIOS were chosen.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "core/shown_text.h"
#include "core/regular_file.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_writes.h"

namespace {
// Runs long launcher jobs on a worker thread and brings their outcome back into the model.
// start_job fills one global record and starts the worker, which calls the callback for the job's
// kind; the launcher then calls launcher_model_poll_prepare_disc repeatedly to copy progress and,
// once the job is done, to join the thread and apply the result. job_busy on the model keeps a
// second job from starting, and a finished disc prepare can lead straight into a rebuild. Choices
// are saved as small sidecar files through a queued write that works on copies, not on the model.
struct PrepJob {
  // The model awaiting this job. It is null once the result has been taken or when the thread
  // could not start, and poll ignores a record belonging to another model.
  LauncherModel *model;
  char input[512];
  char result[512];
  char error[256];
  char progress_text[256];
  char toolchain_zip[512];
  // Negative means no fraction is known; poll then leaves job_fraction as it is.
  float progress;
  int32_t kind;  // 0 prepare disc, 1 rebuild, 2 ensure toolchain, 3 FMV optimize, 4 FMV timing
  int32_t toolchain_mode;
  int32_t ok;
  int32_t done;
  // Set by the progress callback and cleared by poll, so each report is copied over once.
  int32_t progress_dirty;
  // Taken from the model when the job starts; the worker reads nothing else of it.
  OrlixLauncherCProgressJobFn with_progress;
  OrlixLauncherCPrepareDiscFn plain_prepare;
  OrlixLauncherCEnsureToolchainFn ensure;
};
}  // namespace

static PrepJob g_prep_job;
// Guards the fields both threads touch while a job runs. The worker reads the inputs and callbacks
// without it, which works because they are written before the thread starts and not changed until
// it has been joined.
static std::mutex g_prep_lock;
static std::thread g_prep_thread;
// When not empty, this takes the place of the running executable's folder in exe_dir.
static std::string g_sidecar_exe_dir_override;

void lm_set_sidecar_exe_dir(const char *dir) { g_sidecar_exe_dir_override = dir ? dir : ""; }

static void prep_progress_cb(void *user, const char *text, float fraction) {
  if (!user) return;
  PrepJob *job = static_cast<PrepJob *>(user);
  std::lock_guard<std::mutex> lock(g_prep_lock);
  job->progress = fraction;
  // A report without text changes only the fraction, so the last message stays on screen.
  if (text && text[0]) lm_copy(job->progress_text, sizeof job->progress_text, text);
  job->progress_dirty = 1;
}

static void prep_thread_main(PrepJob *job) {
  // The callback writes into local buffers and runs with the lock free. prep_progress_cb takes the
  // same non-recursive mutex on this thread, so holding it here would deadlock, and poll would
  // block for the whole job.
  char result[512] = "", error[256] = "";
  int ok = 0;
  const char *missing = nullptr;
  switch (job->kind) {
    case 0:
      if (job->with_progress)
        ok = job->with_progress(job->input, result, sizeof result, error, sizeof error, prep_progress_cb, job);
      else if (job->plain_prepare)
        ok = job->plain_prepare(job->input, result, sizeof result, error, sizeof error);
      else
        missing = "No prepare callback.";
      break;
    case 1:
    case 3:
    case 4:
      // Rebuild and both FMV jobs share one callback type, so kind only picks the message for a
      // missing callback.
      if (job->with_progress)
        ok = job->with_progress(job->input, result, sizeof result, error, sizeof error, prep_progress_cb, job);
      else
        missing = job->kind == 1 ? "No rebuild callback."
                  : job->kind == 3 ? "No PGO optimize callback."
                                   : "No FMV timing optimize callback.";
      break;
    case 2:
      if (job->ensure) {
        // An empty zip path is passed as null.
        ok = job->ensure(job->toolchain_mode, job->toolchain_zip[0] ? job->toolchain_zip : nullptr, error,
                         sizeof error, prep_progress_cb, job);
        // This job has no output path; poll judges it by ok alone.
        if (ok) lm_copy(result, sizeof result, "ok");
      } else {
        missing = "No toolchain ensure callback.";
      }
      break;
  }
  if (missing) lm_copy(error, sizeof error, missing);
  // Result, error, ok and done are published under one lock, so poll cannot see done without the
  // texts that belong to it.
  std::lock_guard<std::mutex> lock(g_prep_lock);
  lm_copy(job->result, sizeof job->result, result);
  lm_copy(job->error, sizeof job->error, error);
  job->ok = ok ? 1 : 0;
  job->done = 1;
}

void launcher_jobs_join(void) {
  // Joining leaves the thread object not joinable, so repeated calls do nothing. A std::thread
  // that is still joinable when it is assigned to or destroyed ends the program, so this must run
  // before a new job and before exit. It waits for as long as a running worker needs.
  if (g_prep_thread.joinable()) g_prep_thread.join();
}

static void start_job(LauncherModel *m, int kind, const char *input, const char *status,
                      OrlixLauncherCProgressJobFn with_progress, OrlixLauncherCPrepareDiscFn plain,
                      int toolchain_mode = 0, const char *zip = nullptr) {
  // The previous worker has finished (its result was taken); reap it before starting another.
  launcher_jobs_join();
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    // Clearing the record also clears the earlier job's done flag, which poll would otherwise take
    // as the new job's end.
    std::memset(&g_prep_job, 0, sizeof g_prep_job);
    g_prep_job.model = m;
    g_prep_job.progress = -1;
    g_prep_job.kind = kind;
    lm_copy(g_prep_job.input, sizeof g_prep_job.input, input);
    g_prep_job.with_progress = with_progress;
    g_prep_job.plain_prepare = plain;
    // The callback is copied so that the worker need not read the model.
    g_prep_job.ensure = m->ensure_toolchain;
    g_prep_job.toolchain_mode = toolchain_mode;
    lm_copy(g_prep_job.toolchain_zip, sizeof g_prep_job.toolchain_zip, zip);
  }
  m->job_busy = 1;
  m->job_pulse = 0;
  m->job_fraction = -1;
  m->job_error[0] = '\0';
  lm_copy(m->job_status, sizeof m->job_status, status);
  // Creating a std::thread throws when the system cannot supply one. The model goes back to idle
  // with an error, since no worker will ever set done.
  try {
    g_prep_thread = std::thread(prep_thread_main, &g_prep_job);
  } catch (...) {
    m->job_busy = 0;
    m->job_status[0] = '\0';
    lm_copy(m->job_error, sizeof m->job_error, "Failed to start prepare thread.");
    std::lock_guard<std::mutex> lock(g_prep_lock);
    g_prep_job.model = nullptr;
  }
}

static const char *or_text(const char *s, const char *fallback) { return (s && s[0]) ? s : fallback; }

void launcher_model_start_prepare_disc(LauncherModel *m, const char *path) {
  if (!m || m->job_busy || (!m->prepare_with_progress && !m->prepare_disc) || !path || !path[0]) return;
  // Copied first because path may point into the model, whose path fields the next calls can
  // change.
  std::string p = path;
  if (p != m->rom_path) launcher_model_set_rom(m, p.c_str());
  // The choice is saved before the work starts, so it does not depend on the job succeeding.
  lm_persist_setup_sidecars(m);
  start_job(m, 0, p.c_str(), or_text(m->generate_progress_text, "Preparing disc image\xe2\x80\xa6"),
            m->prepare_with_progress, m->prepare_disc);
}

void launcher_model_start_rebuild(LauncherModel *m) {
  if (!m || m->job_busy || !m->rebuild) return;
  // rebuild needs a chosen image as its input; without one the user gets an error and job_busy
  // stays 0.
  if (!m->rom_set) {
    lm_copy(m->job_error, sizeof m->job_error, "Select a ROM before rebuilding.");
    return;
  }
  m->job_title[0] = '\0';
  std::string p = m->rom_path;
  start_job(m, 1, p.c_str(), or_text(m->rebuild_progress_text, "Building game\xe2\x80\xa6"), m->rebuild, nullptr);
}

void launcher_model_start_ensure_toolchain(LauncherModel *m) {
  if (!m || m->job_busy) return;
  // Where no toolchain is offered, the step counts as finished at once.
  if (!m->offers_toolchain) {
    m->toolchain_present = 1;
    m->toolchain_step_done = 1;
    return;
  }
  // An update the user skipped counts as no update, so an existing toolchain is then used as it
  // is.
  const bool pending = m->toolchain_update_found && !m->toolchain_update_skipped;
  // Mode 0 goes with installing from a zip, 1 with a first download and 2 with a pending update.
  int mode = pending ? 2 : 1;
  auto ready_done = [&] {
    lm_copy(m->job_status, sizeof m->job_status, "Using existing portable toolchain.");
    m->job_error[0] = '\0';
    m->toolchain_present = 1;
    m->toolchain_step_done = 1;
  };
  if (m->toolchain_present && !pending) {
    ready_done();
    return;
  }
  // The probe is asked only when the model knows of no toolchain. If it finds one while an update
  // is pending, control goes on to the update branch below with toolchain_present now set.
  if (!m->toolchain_present && m->toolchain_ready_probe && m->toolchain_ready_probe()) {
    m->toolchain_present = 1;
    if (!pending) {
      ready_done();
      return;
    }
  }
  if (!m->ensure_toolchain) {
    // No toolchain is ever downloaded by this build.
    lm_copy(m->job_error, sizeof m->job_error, "Toolchain install is not available in this build.");
    return;
  }
  const char *zip = nullptr;
  if (pending && m->toolchain_present) {
    if (m->toolchain_auto_download) mode = 2;
    else {
      mode = 0;
      // An update may go ahead without a zip path, passing null, whereas a first install without
      // automatic download stops with an error.
      zip = m->toolchain_zip_path[0] ? m->toolchain_zip_path : nullptr;
    }
  } else if (!m->toolchain_auto_download) {
    if (!m->toolchain_zip_path[0]) {
      lm_copy(m->job_error, sizeof m->job_error,
              "Select a cmake-clang-v1 toolchain zip, or enable automatic download.");
      return;
    }
    mode = 0;
    zip = m->toolchain_zip_path;
  }
  lm_copy(m->job_title, sizeof m->job_title,
          pending ? "Updating build tools\xe2\x80\xa6" : "Installing build tools\xe2\x80\xa6");
  const char *status = !m->toolchain_auto_download ? "Installing toolchain from zip\xe2\x80\xa6"
                       : pending                   ? "Downloading toolchain update\xe2\x80\xa6"
                                                   : "Downloading portable cmake/clang\xe2\x80\xa6";
  start_job(m, 2, "", status, nullptr, nullptr, mode, zip);
}

void launcher_model_request_pgo_optimize(LauncherModel *m) {
  // Only opens the question; the job starts in the accept call.
  if (m && !m->job_busy && m->pgo_optimize) m->pgo_confirm_open = 1;
}
void launcher_model_pgo_confirm_cancel(LauncherModel *m) {
  if (m) m->pgo_confirm_open = 0;
}
void launcher_model_request_fmv_timing_optimize(LauncherModel *m) {
  if (m && !m->job_busy && m->fmv_timing_optimize) m->fmv_confirm_open = 1;
}
void launcher_model_fmv_timing_confirm_cancel(LauncherModel *m) {
  if (m) m->fmv_confirm_open = 0;
}

void launcher_model_pgo_confirm_accept(LauncherModel *m) {
  if (!m) return;
  m->pgo_confirm_open = 0;
  // Checked again because the model may have changed while the question was open. The dialog is
  // already closed by now, whatever the outcome.
  if (m->job_busy || !m->pgo_optimize) return;
  if (!m->rom_set) {
    lm_copy(m->job_error, sizeof m->job_error, "Select a disc image before optimizing FMV.");
    return;
  }
  lm_copy(m->job_title, sizeof m->job_title, "Optimize FMV Playback");
  std::string p = m->rom_path;
  start_job(m, 3, p.c_str(),
            or_text(m->pgo_progress_text, "Optimizing FMV (instrument \xe2\x86\x92 train \xe2\x86\x92 rebuild)\xe2\x80\xa6"),
            m->pgo_optimize, nullptr);
}

void launcher_model_fmv_timing_confirm_accept(LauncherModel *m) {
  if (!m) return;
  m->fmv_confirm_open = 0;
  if (m->job_busy || !m->fmv_timing_optimize) return;
  if (!m->rom_set) {
    lm_copy(m->job_error, sizeof m->job_error, "Select a disc image before applying FMV timing.");
    return;
  }
  lm_copy(m->job_title, sizeof m->job_title, "Apply FMV Timing Opt");
  std::string p = m->rom_path;
  start_job(m, 4, p.c_str(), or_text(m->fmv_timing_progress_text, "Regenerating sources and rebuilding\xe2\x80\xa6"),
            m->fmv_timing_optimize, nullptr);
}

static void keep_adopted_bios(LauncherModel *m) {
  // Makes a newly adopted BIOS permanent after a successful job by forgetting the previous path. A
  // failed job calls lm_bios_revert instead. With nothing adopted, nothing is written.
  if (m->bios_adopted) {
    m->bios_pending_path[0] = '\0';
    m->bios_adopted = 0;
    m->bios_previous_path[0] = '\0';
    lm_persist_setup_sidecars(m);
  }
}

void launcher_model_poll_prepare_disc(LauncherModel *m) {
  if (!m || !m->job_busy) return;
  // Moves by 0.02 a call and wraps past 1, so a full sweep takes about fifty polls whether or not
  // the job reports progress.
  m->job_pulse += 0.02f;
  if (m->job_pulse > 1.0f) m->job_pulse = 0;
  char result[512], error[256];
  int kind, ok;
  {
    std::lock_guard<std::mutex> lock(g_prep_lock);
    if (g_prep_job.model != m) return;
    if (g_prep_job.progress_dirty) {
      if (g_prep_job.progress >= 0) m->job_fraction = g_prep_job.progress;
      if (g_prep_job.progress_text[0]) lm_copy(m->job_status, sizeof m->job_status, g_prep_job.progress_text);
      g_prep_job.progress_dirty = 0;
    }
    if (!g_prep_job.done) return;
    lm_copy(result, sizeof result, g_prep_job.result);
    lm_copy(error, sizeof error, g_prep_job.error);
    kind = g_prep_job.kind;
    ok = g_prep_job.ok;
    // Marks the result as taken while the lock is still held.
    g_prep_job.model = nullptr;
  }
  // Once done is set the worker has only to return, so this wait is short.
  launcher_jobs_join();
  m->job_busy = 0;
  m->job_fraction = -1;
  // The toolchain job returns early because it has no path to apply and must leave the disc and
  // BIOS state alone.
  if (kind == 2) {
    m->job_title[0] = '\0';
    if (ok) {
      m->toolchain_present = 1;
      m->toolchain_update_found = 0;
      m->toolchain_step_done = 1;
      lm_copy(m->job_status, sizeof m->job_status, "Build tools ready \xe2\x80\x94 continue with BIOS and disc.");
      m->job_error[0] = '\0';
    } else {
      m->job_status[0] = '\0';
      lm_copy(m->job_error, sizeof m->job_error, error[0] ? error : "Toolchain install failed.");
    }
    return;
  }
  // These jobs must also hand back a path: ok with an empty result is handled as a failure.
  const bool success = ok && result[0];
  if (success && kind == 0) {
    launcher_model_set_rom(m, result);
    m->job_error[0] = '\0';
    // The rebuild starts before keep_adopted_bios and generate_done are reached, so the BIOS
    // choice stays revertible until the build succeeds. job_busy is set again and later polls
    // follow the new job.
    if (m->rebuild_after_generate && m->rebuild) {
      lm_copy(m->job_status, sizeof m->job_status, or_text(m->generate_done_text, "Sources ready \xe2\x80\x94 starting build\xe2\x80\xa6"));
      std::string p = m->rom_path;
      start_job(m, 1, p.c_str(), or_text(m->rebuild_progress_text, "Building game\xe2\x80\xa6"), m->rebuild, nullptr);
      return;
    }
    keep_adopted_bios(m);
    m->bios_confirm_from_wizard = 0;
    m->generate_done = 1;
    lm_copy(m->job_status, sizeof m->job_status, or_text(m->generate_done_text, "Disc ready."));
    return;
  }
  if (success) {
    // Must come before the sidecars are saved, since the second folder they go to is taken from
    // this path.
    lm_copy(m->relaunch_exe_path, sizeof m->relaunch_exe_path, result);
    keep_adopted_bios(m);
    m->bios_confirm_from_wizard = 0;
    // Needed although keep_adopted_bios can save too: that call writes only when a BIOS was
    // adopted, and the new executable's folder needs the files either way.
    lm_persist_setup_sidecars(m);
    m->generate_done = 1;
    m->job_error[0] = '\0';
    const char *done = kind == 1 ? or_text(m->rebuild_done_text, "Build complete.")
                       : kind == 3 ? or_text(m->pgo_done_text, "FMV optimize complete.")
                                   : or_text(m->fmv_timing_done_text, "FMV timing applied.");
    lm_copy(m->job_status, sizeof m->job_status, done);
    if (m->relaunch_after_rebuild) {
      lm_copy(m->job_status, sizeof m->job_status,
              kind == 1   ? "Build complete \xe2\x80\x94 restarting\xe2\x80\xa6"
              : kind == 3 ? "FMV optimize complete \xe2\x80\x94 restarting\xe2\x80\xa6"
                          : "FMV timing applied \xe2\x80\x94 restarting\xe2\x80\xa6");
      m->result = 3;
    }
    return;
  }
  // Also reached when ok was set but no path came back; if the callback left no error text, the
  // fallback for the kind is shown.
  lm_bios_revert(m);
  m->job_status[0] = '\0';
  const char *fallback = kind == 0 ? "Disc prepare failed."
                         : kind == 1 ? "Rebuild failed."
                         : kind == 3 ? "FMV optimize failed."
                                     : "FMV timing apply failed.";
  lm_copy(m->job_error, sizeof m->job_error, error[0] ? error : fallback);
  if (m->bios_confirm_from_wizard || m->setup_needs_generate) {
    m->wizard_open = 1;
    m->toolchain_step_done = 1;
  }
  m->bios_confirm_from_wizard = 0;
}

// --- sidecars ---

bool lm_write_sidecar_in_dir(const char *dir, const char *name, const char *text) {
  if (!name || !name[0]) return true;
  std::string path;
  // Without a folder the bare name is used, which means the current directory.
  if (dir && dir[0]) {
    path = dir;
    const char last = path.back();
    if (last != '/' && last != '\\') path += '/';
  }
  path += name;
  if (path.size() >= 1100) {
    // Set by hand because the caller reports errno as the cause.
    errno = ENAMETOOLONG;
    return false;
  }
  // Empty text deletes the file, and a file that was already absent counts as success. errno is
  // looked at only when remove fails.
  if (!text || !text[0]) return std::remove(path.c_str()) == 0 || errno == ENOENT;
  // A half-written choice file must never replace a good one.
  return psx_write_file_atomic(path, std::string(text) + "\n");
}

static std::string exe_dir() {
  if (!g_sidecar_exe_dir_override.empty()) return g_sidecar_exe_dir_override;
  char buf[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for it.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  buf[n] = '\0';
  std::string s = buf;
  const size_t cut = s.rfind('/');
  // "/opt/game/launcher" gives "/opt/game". An empty return, as for a failed lookup, makes the
  // caller skip the folder.
  return cut == std::string::npos ? "" : s.substr(0, cut);
}

void lm_persist_setup_sidecars(LauncherModel *m) {
  if (!m) return;
  const char *image = m->rom_path[0] ? m->rom_path : nullptr;
  const char *bios = (m->offers_bios_panel && m->settings.bios_path[0]) ? m->settings.bios_path : nullptr;
  std::string disc_text = image ? image : "";
  // A single disc is saved as the plain image path; the list form starts at two discs.
  const bool roster = m->disc_count >= 2;
  if (roster && launcher_model_discs_ready_count(m) > 0) {
    std::string joined;
    for (int i = 0; i < m->disc_count; ++i) {
      if (i) joined += '\n';
      joined += launcher_model_disc_path(m, i);
    }
    // A list of 4160 bytes or more is not used, and disc.cfg then gets the chosen image alone.
    if (joined.size() < 4160) disc_text = joined;
  }
  // Written beside this executable and beside the freshly built one only: the current folder
  // is wherever the user happened to start from.
  std::string dirs[2] = {exe_dir(), ""};
  const char *r = m->relaunch_exe_path;
  const char *a = std::strrchr(r, '/'), *b = std::strrchr(r, '\\');
  const char *cut = a > b ? a : b;
  // The folder is what precedes the last separator: "/build/game" gives "/build". A bare file
  // name, or a file directly under the root, leaves this entry empty.
  if (cut && cut > r && size_t(cut - r) < 1024) dirs[1].assign(r, size_t(cut - r));
  // Each file holds one path a line: a path holding a line break would read back as another, so
  // the file keeps its earlier choice instead.
  bool roster_one_a_line = true;
  // Each path is checked by itself, because the joined text has line breaks of its own between
  // discs.
  for (int i = 0; roster && i < m->disc_count; ++i)
    if (std::strpbrk(launcher_model_disc_path(m, i), "\r\n")) roster_one_a_line = false;
  const auto one_path_a_line = [&](const char *name, const char *text) {
    // Null text passes, since it means the file is to be deleted.
    if (!text || !std::strpbrk(text, "\r\n")) return true;
    return std::strcmp(name, "disc.cfg") == 0 && roster && roster_one_a_line;
  };
  // What each file gets, decided here; written off the launcher's thread, in the order asked for.
  struct Sidecar {
    std::string dir, name;
    // True when there is no choice to store, so an old file does not bring a cleared choice back
    // at the next start.
    bool remove;
    std::string text;
  };
  std::vector<Sidecar> files;
  for (const std::string &d : dirs) {
    // An empty folder would send the files to the current directory.
    if (d.empty()) continue;
    for (const auto &[name, text] : {std::pair<const char *, const char *>{"rom.cfg", image},
                                     {"disc.cfg", disc_text.empty() ? nullptr : disc_text.c_str()},
                                     {"bios.cfg", bios}})
      if (one_path_a_line(name, text)) files.push_back({d, name, !text, text ? text : ""});
  }
  // The set-up's own copies of the choices (a failure there is said by the set-up on standard
  // error, and here with its cause).
  std::vector<std::string> roster_paths;
  if (roster && m->persist_setup_discs)
    for (int i = 0; i < m->disc_count && i < 8; ++i) roster_paths.emplace_back(launcher_model_disc_path(m, i));
  // Null for a single disc, so the write step then uses persist_setup. A list without its own
  // callback falls back to it as well.
  const auto persist_discs = roster ? m->persist_setup_discs : nullptr;
  const auto persist = m->persist_setup;
  void *persist_user = m->persist_user;
  const std::string image_text = image ? image : "", bios_text = bios ? bios : "";
  const bool has_image = image != nullptr;
  // Shared by the two lambdas below: the write step stores the name of the first file that failed
  // and the report step reads it.
  const auto failed = std::make_shared<std::string>();
  launcher_write_later(
      m, (dirs[0].empty() ? std::string("bios.cfg") : dirs[0] + "/bios.cfg"), "the BIOS and disc choices",
      [files, roster_paths, persist_discs, persist, persist_user, image_text, bios_text, has_image,
       failed](std::string *, int *err) {
        // The write comes first in the condition, so the remaining files are still tried after a
        // failure while only the first one is recorded. errno is saved before the string work,
        // which could change it.
        for (const Sidecar &f : files)
          if (!lm_write_sidecar_in_dir(f.dir.c_str(), f.name.c_str(), f.remove ? nullptr : f.text.c_str()) &&
              failed->empty()) {
            *err = errno;
            *failed = f.dir + "/" + f.name;
          }
        int host_failed = 0;
        // Runs even when a sidecar failed, so the two sets of copies do not depend on each other.
        // A negative return means failure.
        if (persist_discs) {
          const char *paths[8];
          for (size_t i = 0; i < roster_paths.size(); ++i) paths[i] = roster_paths[i].c_str();
          host_failed = persist_discs(persist_user, paths, int(roster_paths.size()), bios_text.c_str()) < 0;
        } else if (persist) {
          host_failed = persist(persist_user, has_image ? image_text.c_str() : nullptr, bios_text.c_str()) < 0;
        }
        // An earlier sidecar failure keeps its own name and cause.
        if (failed->empty() && host_failed) {
          *err = errno;
          *failed = "the set-up's choice files";
        }
        return failed->empty();
      },
      [failed](LauncherModel *now, const PsxWriteOutcome &o) {
        if (o.ok) return;
        // No name is recorded if the write failed outside the loop above, so a general one is
        // used.
        const std::string what = failed->empty() ? "bios.cfg" : *failed;
        const std::string text = "Your BIOS and disc choices were not saved: " + psx_shown_text(what) +
                                 " could not be written (" + launcher_write_cause(o) +
                                 "). They hold until the launcher closes; " + launcher_model_write_advice(o.err) +
                                 " to keep them.";
        launcher_model_say_not_written(now, text.c_str());
      });
}

int lm_read_whole_file(const char *path, unsigned char **out, long *out_size, uint64_t max_bytes) {
  if (!path || !out || !out_size) return 0;
  std::vector<unsigned char> bytes;
  std::string why;
  // Refusals are logged and leave both outputs untouched.
  if (psx_read_regular_file(path, max_bytes, &bytes, &why) != PsxFileStatus::Ok) {
    std::fprintf(stderr, "launcher: cannot read %s: %s\n", psx_shown_text(path).c_str(), psx_shown_text(why).c_str());
    return 0;
  }
  // The extra byte keeps the request above zero for an empty file. It is neither set nor counted
  // in out_size. The caller owns the buffer and releases it with free.
  unsigned char *buf = static_cast<unsigned char *>(std::malloc(bytes.size() + 1));
  if (!buf) return 0;
  if (!bytes.empty()) std::memcpy(buf, bytes.data(), bytes.size());
  *out = buf;
  *out_size = long(bytes.size());
  return 1;
}

int lm_copy_file(const char *from, const char *to) {
  if (!from || !to) return 0;
  PsxFileStatus status = PsxFileStatus::Ok;
  const int in = psx_open_regular_file(from, &status);
  if (in < 0) return 0;
  PsxAtomicFile out;
  // The target changes only at the commit, so each earlier failure leaves an existing file as it
  // was.
  if (!psx_atomic_begin(to, &out)) {
    close(in);
    return 0;
  }
  char buf[8192];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(in, buf, sizeof buf);
    // A read interrupted by a signal is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file, while a negative count is a read error and must not commit a
      // shortened copy.
      ok = n == 0;
      break;
    }
    if (!psx_atomic_write(&out, buf, size_t(n))) {
      ok = false;
      break;
    }
  }
  close(in);
  if (!ok) {
    psx_atomic_discard(&out);
    return 0;
  }
  return psx_atomic_commit(&out) ? 1 : 0;
}
