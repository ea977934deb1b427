#pragma once
// A mod install for a launcher that draws its window meanwhile: the archive is read, unpacked,
// published and the installed packages read again on a job of its own (the stop's job type), so
// that a folder that crawls or hangs never holds the window. The launcher's package tree is
// replaced only when the job has ended well; a failed or cancelled install leaves the versions
// installed before as they were.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/long_work.h"
#include "mods/package/package_manager.h"

namespace VantrelV4 {

struct ModInstallJob;
struct ModInstallProgress : PsxLongWorkProgress<ModInstallStep> {};

std::shared_ptr<ModInstallJob> mod_install_start(const std::filesystem::path &mods_root,
                                                 const std::filesystem::path &archive);
// True once the install has ended; progress is filled either way.
bool mod_install_poll(const std::shared_ptr<ModInstallJob> &job, ModInstallProgress *progress);
// Ends the install before it publishes the new version; what it unpacked goes as soon as the
// folder lets it.
void mod_install_cancel(const std::shared_ptr<ModInstallJob> &job);
bool mod_install_wait_ms(const std::shared_ptr<ModInstallJob> &job, long ms);
// Once ended: the version installed and every package as read after it, or why not.
bool mod_install_result(const std::shared_ptr<ModInstallJob> &job, std::string *id, std::string *version,
                        ModPackageTree *packages, std::string *error);

}  // namespace VantrelV4
