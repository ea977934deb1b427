#pragma once
// Runtime files are found relative to the executable (or the AppImage file), not the working
// folder; bios.cfg and disc.cfg remember the last chosen BIOS and disc image, one path a file.
#include <filesystem>
#include <string>

std::filesystem::path exe_dir_from_argv(const char *argv0);
std::filesystem::path find_upward(const std::filesystem::path &start, const std::filesystem::path &relative);
std::filesystem::path sidecar_cfg_path(const char *argv0, const char *name);
std::filesystem::path resolve_existing_runtime_path(const char *text, const char *argv0);
std::filesystem::path read_cached_path(const char *argv0, const char *name);
// A remembered choice is a line of the file, and the file has no escape for a line break: a path
// holding one (or a carriage return, which ends a line too) cannot be remembered. Empty when `path`
// can be; otherwise the sentence that refuses it, naming it as `what` ("The disc image").
std::string cached_path_refusal(const char *what, const char *file, const std::string &path);
// Writes the choice (an empty path empties the file), whole or not at all. False, with the file
// as it was, for a path that cannot be remembered (the refusal also on standard error) or a
// file that cannot be written; *error (when given) says why.
bool write_cached_path(const char *argv0, const char *name, const std::filesystem::path &path,
                       std::string *error = nullptr);

// The choice made in this run, handed to be written off the thread: read_cached_path answers it from
// now on, whether or not its write has ended (called on the thread that reads).
void note_cached_path_chosen(const char *argv0, const char *name, const std::filesystem::path &path);

// Error-code forms: an unreadable status counts as missing.
bool path_exists(const std::filesystem::path &p);
bool path_is_regular_file(const std::filesystem::path &p);
// Absolute form, or p unchanged when that fails.
std::filesystem::path absolute_or_same(const std::filesystem::path &p);
