#include "mods/package/install_job.h"

#include "core/long_work.h"

namespace fs = std::filesystem;

namespace VantrelV4 {

// Shared with the job, which may outlive the launcher's wait: never freed while it runs.
struct ModInstallJob {
  PsxLongWork work;
  // Written by the job before it ends; read only once it has.
  bool ok = false;
  std::string id, version, error;
  ModPackageTree packages;
};

std::shared_ptr<ModInstallJob> mod_install_start(const fs::path &mods_root, const fs::path &archive) {
  auto j = std::make_shared<ModInstallJob>();
  psx_long_work_start(&j->work, [j, mods_root, archive] {
    ModPackageManager installer(mods_root);
    const auto watch = [j](int step, std::uint64_t done, std::uint64_t total) {
      j->work.step = step;
      j->work.total = total;
      psx_long_work_count(&j->work, done);
      return !psx_long_work_cancelled(j->work);
    };
    std::string error;
    bool ok = installer.install_archive(archive, &j->id, &j->version, &error, watch);
    if (ok) {
      // Published: the version is installed whatever comes next, and the launcher shows the tree
      // as it now is.
      psx_long_work_step(&j->work, static_cast<int>(ModInstallStep::scanning), 0);
      ok = installer.scan(&error);
    }
    psx_long_work_answered(&j->work);
    j->packages = std::move(installer.packages);
    j->error = error;
    j->ok = ok;
  });
  return j;
}

bool mod_install_poll(const std::shared_ptr<ModInstallJob> &j, ModInstallProgress *progress) {
  if (!j) return true;
  return psx_long_work_poll<ModInstallStep>(j->work, progress);
}

void mod_install_cancel(const std::shared_ptr<ModInstallJob> &j) {
  if (j) psx_long_work_cancel(&j->work);
}

bool mod_install_wait_ms(const std::shared_ptr<ModInstallJob> &j, long ms) {
  return !j || psx_long_work_wait_ms(j->work, ms);
}

bool mod_install_result(const std::shared_ptr<ModInstallJob> &j, std::string *id, std::string *version,
                        ModPackageTree *packages, std::string *error) {
  if (!j || !psx_long_work_ended(j->work)) {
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
