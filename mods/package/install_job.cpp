#include "mods/package/install_job.h"

#include <atomic>
#include <chrono>

#include "core/stop_deadline.h"

namespace fs = std::filesystem;

namespace VantrelV4 {

// Shared with the job, which may outlive the launcher's wait: never freed while it runs.
struct ModInstallJob {
  std::shared_ptr<PsxStopJob> job;
  std::atomic<int> step{0};
  std::atomic<std::uint64_t> done{0}, total{0};
  // The moment the folder last answered: a piece of the install ended (steady clock, ms).
  std::atomic<long long> answered_ms{0};
  std::atomic<bool> cancelled{false};
  // Written by the job before it ends; read only once it has.
  bool ok = false;
  std::string id, version, error;
  ModPackageTree packages;
};

namespace {

long long steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::shared_ptr<ModInstallJob> mod_install_start(const fs::path &mods_root, const fs::path &archive) {
  auto j = std::make_shared<ModInstallJob>();
  j->answered_ms = steady_ms();
  j->job = psx_stop_job_start([j, mods_root, archive] {
    ModPackageManager installer(mods_root);
    const auto watch = [j](int step, std::uint64_t done, std::uint64_t total) {
      j->step = step;
      j->done = done;
      j->total = total;
      j->answered_ms = steady_ms();
      return !j->cancelled.load();
    };
    std::string error;
    bool ok = installer.install_archive(archive, &j->id, &j->version, &error, watch);
    if (ok) {
      // Published: the version is installed whatever comes next, and the launcher shows the tree
      // as it now is.
      watch(static_cast<int>(ModInstallStep::scanning), 0, 0);
      ok = installer.scan(&error);
    }
    j->answered_ms = steady_ms();
    j->packages = std::move(installer.packages);
    j->error = error;
    j->ok = ok;
  });
  return j;
}

bool mod_install_poll(const std::shared_ptr<ModInstallJob> &j, ModInstallProgress *progress) {
  if (!j) return true;
  const bool done = psx_stop_job_done(j->job);
  if (progress) {
    progress->step = static_cast<ModInstallStep>(j->step.load());
    progress->done = j->done;
    progress->total = j->total;
    progress->cancelled = j->cancelled;
    const long long quiet = steady_ms() - j->answered_ms.load();
    // A second without an answer is silence; less is a busy disk or machine.
    progress->quiet_ms = done || quiet < 1000 ? 0 : quiet;
  }
  return done;
}

void mod_install_cancel(const std::shared_ptr<ModInstallJob> &j) {
  if (j) j->cancelled = true;
}

bool mod_install_wait_ms(const std::shared_ptr<ModInstallJob> &j, long ms) { return !j || psx_stop_job_wait_ms(j->job, ms); }

bool mod_install_result(const std::shared_ptr<ModInstallJob> &j, std::string *id, std::string *version,
                        ModPackageTree *packages, std::string *error) {
  if (!j || !psx_stop_job_done(j->job)) {
    if (error) *error = "the install has not ended";
    return false;
  }
  if (!j->ok) {
    if (error) *error = j->error;
    return false;
  }
  if (id) *id = j->id;
  if (version) *version = j->version;
  if (packages) *packages = j->packages;
  return true;
}

}  // namespace VantrelV4
