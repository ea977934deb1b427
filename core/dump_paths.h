#pragma once
// Files that debug requests (and the other diagnostics dumps) name are confined to the dump folder.
#include <cstdio>
#include <string>

// The dump folder: PSX_DEBUG_DUMP_DIR, else the folder of the executable when the user can write
// there, else the user's state folder ($XDG_STATE_HOME/<program>, by default
// ~/.local/state/<program>, made when missing). 0 when there is none.
int dbg_dump_folder(char *out, int size);

// Resolves a requested file name inside the dump folder. A null or empty request takes
// default_name. Absolute names, ".." components
// and names whose folder leads outside the dump folder are refused: 0 with *error set.
int dbg_resolve_dump_path(const char *requested, const char *default_name, char *out, int size,
                          const char **error);
// Writes a file through a temporary sibling and a rename; write_fn writes the content and
// returns nonzero on success. 1 on success; on failure nothing is left behind, *open_failed
// (when given) tells whether the file could not even be created, and *error (when given) says
// why the file was not written (for example that another running copy holds its folder).
int dbg_write_file_atomic(const char *path, int (*write_fn)(std::FILE *f, void *user), void *user,
                          int *open_failed = nullptr, std::string *error = nullptr);
