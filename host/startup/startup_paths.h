#pragma once
// Runtime files are found relative to the executable (or the AppImage file), not the working
// folder; bios.cfg and disc.cfg remember the last chosen BIOS and disc image, one path a file.
#include <filesystem>

std::filesystem::path exe_dir_from_argv(const char *argv0);
std::filesystem::path find_upward(const std::filesystem::path &start, const std::filesystem::path &relative);
std::filesystem::path sidecar_cfg_path(const char *argv0, const char *name);
std::filesystem::path resolve_existing_runtime_path(const char *text, const char *argv0);
std::filesystem::path read_cached_path(const char *argv0, const char *name);
void write_cached_path(const char *argv0, const char *name, const std::filesystem::path &path);

// Error-code forms: an unreadable status counts as missing.
bool path_exists(const std::filesystem::path &p);
bool path_is_regular_file(const std::filesystem::path &p);
// Absolute form, or p unchanged when that fails.
std::filesystem::path absolute_or_same(const std::filesystem::path &p);
