#pragma once
// Writing the files a user would hate to lose (settings, game files, memory cards, save states
// and their pictures, mod state, derived discs, capture files, launcher and bindings files).
// The new contents go to a temporary file in the target's folder, reach the disk, and are renamed
// over the target: a crash, a kill or a full disk leaves the old file or the new one, never half of
// either. The temporary has no name in the folder until its contents are on the disk (where the
// file system allows it), so a process that ends before then (killed, or stopped while its folder
// held the write) leaves nothing behind. A temporary with a hidden name (on other file systems, for
// a caller that needs one from the start, and for the moment between naming and rename) is left
// behind by a writer killed before its rename; such leftovers are removed at start and before
// each write to their folder. Only files with this writer's own name form are ever removed, and
// only when no live writer (in this or another running copy of the program) holds them.
#include <cstddef>
#include <string>

// One write in progress. fd is the temporary file, open for writing; a caller that lets another
// program fill the file may close it and set it to -1 first.
struct PsxAtomicFile {
  int fd = -1;
  int lock_fd = -1;  // keeps the temporary file locked until it is renamed or removed
  // Where this process opens the temporary file; while it is unnamed, a path valid in this
  // process only, so it is never handed to another program.
  std::string temp_path;
  std::string target;  // where the file really lives (a symbolic link is followed)
  bool unnamed = false;
};

// Creates the temporary file for target, with the target's permission bits (or the usual ones
// for a new file). False with the reason in error (and errno kept) when it cannot be created, when
// the target is a folder, pipe, socket or device (renaming over one would replace it), or when its
// folder belongs to another running copy of the program (EBUSY).
bool psx_atomic_begin(const char *target, PsxAtomicFile *file, std::string *error = nullptr);

// The same, with a temporary that has its hidden name from the start: for a caller that hands the
// temporary's path to another program.
bool psx_atomic_begin_named(const char *target, PsxAtomicFile *file, std::string *error = nullptr);

// Appends bytes to the temporary file; false (errno kept) when they could not all be written.
bool psx_atomic_write(PsxAtomicFile *file, const void *data, std::size_t size);

// Flushes the temporary file to disk and renames it over the target. On failure the temporary
// file is removed, the target is unchanged, error gets the reason and errno is kept.
bool psx_atomic_commit(PsxAtomicFile *file, std::string *error = nullptr);

// Gives up a write: the temporary file is removed, the target is unchanged.
void psx_atomic_discard(PsxAtomicFile *file);

// The whole write in one call. errno is kept on failure.
bool psx_write_file_atomic(const char *target, const void *data, std::size_t size, std::string *error = nullptr);
bool psx_write_file_atomic(const std::string &target, const std::string &contents, std::string *error = nullptr);

// How long a memory card's flush outside the stop waits for its writer (a rebind, an import): a
// healthy disk writes and flushes a card in milliseconds, and a slow USB stick or a busy network
// folder within a few seconds; a folder that hangs never does. The stop itself waits on its own
// deadline (core/stop_deadline.h).
constexpr int kPsxSaveWaitSeconds = 10;

// Removes the temporary files of this writer in folder that were last written before the
// running process started and that no live writer holds locked (a writer that was killed). Files
// of a write still in progress, here or in another running copy of the program, are left alone.
void psx_atomic_remove_stale(const char *folder);

// Tests that play the program's next start in the same process: temporaries written so far count
// as left by an earlier process.
void psx_atomic_restart_for_tests();

// Adds text (a log's line) to the end of the file, whole or not at all: a write that runs out of
// room is taken back, and a file this call made is not left behind empty. False with the reason
// in error (and errno kept) when the text was not added.
bool psx_append_whole(const char *path, const std::string &text, std::string *error = nullptr);

// True when a file name has the form of this writer's temporary files.
bool psx_atomic_is_temporary_name(const char *name);

// Keeps a file that cannot be used under "<path>.bad" (".bad.1", ".bad.2", ... when earlier ones
// are still there, since they may hold what the user wants back), so defaults can be written in
// its place. True with the new name in kept_as; false (with the reason in error) when the file
// stays where it is.
bool psx_set_aside_bad_file(const char *path, std::string *kept_as, std::string *error = nullptr);
