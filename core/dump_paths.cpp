// Files that debug requests name are confined to one dump folder: a client on the loopback port
// must not be able to write over arbitrary files of the user.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/atomic_file.h"
#include "core/env.h"
#include "core/dump_paths.h"

// The user's state folder for this program: $XDG_STATE_HOME/<program>, by default
// ~/.local/state/<program>, made when missing. A relative XDG_STATE_HOME is not a base folder.
static int state_folder(const char *program, char *out, size_t size) {
  const char *xdg = psx_env_get("XDG_STATE_HOME");
  const char *home = psx_env_get("HOME");
  int n = 0;
  if (xdg && xdg[0] == '/') n = std::snprintf(out, size, "%s/%s", xdg, program);
  else if (home && home[0] == '/') n = std::snprintf(out, size, "%s/.local/state/%s", home, program);
  else return 0;
  if (n < 0 || static_cast<size_t>(n) >= size) return 0;
  for (char *p = out + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    mkdir(out, 0700);
    *p = '/';
  }
  mkdir(out, 0700);
  return access(out, W_OK | X_OK) == 0;
}

int dbg_dump_folder(char *out, int size) {
  if (!out || size <= 0) return 0;
  const size_t cap = static_cast<size_t>(size);
  const char *env = psx_env_get("PSX_DEBUG_DUMP_DIR");
  if (env && *env) return std::snprintf(out, cap, "%s", env) < size;
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 0;
  exe[n] = '\0';
  char *slash = std::strrchr(exe, '/');
  if (!slash) return 0;
  *slash = '\0';
  const char *folder = exe[0] ? exe : "/";
  // Judged once for the run (again only when the environment it depends on changes): the stop asks
  // for the folder as it writes its reports, and the check would otherwise be made there on the
  // stopping thread, in a folder that may no longer answer.
  const char *xdg = psx_env_get("XDG_STATE_HOME"), *home = psx_env_get("HOME");
  const std::string key = std::string(exe) + '\n' + (xdg ? xdg : "") + '\n' + (home ? home : "");
  // Never freed: a report written by a thread the stop left behind may still ask.
  struct Judged {
    std::mutex lock;
    std::string key, folder;
  };
  static Judged *const judged = new Judged;
  {
    std::lock_guard<std::mutex> hold(judged->lock);
    if (judged->key == key) return std::snprintf(out, cap, "%s", judged->folder.c_str()) < size;
  }
  // An install folder the user cannot write to (a system or read-only install) is left alone.
  int ok = 0;
  if (access(folder, W_OK | X_OK) == 0) ok = std::snprintf(out, cap, "%s", folder) < size;
  else ok = state_folder(slash + 1, out, cap);
  if (!ok) return 0;
  std::lock_guard<std::mutex> hold(judged->lock);
  judged->key = key;
  judged->folder = out;
  return 1;
}

static int has_dotdot_component(const char *p) {
  while (*p) {
    const char *end = std::strchr(p, '/');
    const size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (len == 2 && p[0] == '.' && p[1] == '.') return 1;
    if (!end) break;
    p = end + 1;
  }
  return 0;
}

int dbg_resolve_dump_path(const char *requested, const char *default_name, char *out, int size,
                          const char **error) {
  const char *name = (requested && *requested) ? requested : default_name;
  if (!name || !*name) {
    *error = "missing path";
    return 0;
  }
  if (name[0] == '/') {
    *error = "path must be relative to the dump folder";
    return 0;
  }
  if (has_dotdot_component(name) || name[std::strlen(name) - 1] == '/') {
    *error = "path must name a file inside the dump folder";
    return 0;
  }
  char base[PATH_MAX];
  if (!dbg_dump_folder(base, sizeof base)) {
    *error = "dump folder unavailable";
    return 0;
  }
  char base_real[PATH_MAX];
  if (!realpath(base, base_real)) {
    *error = "dump folder unavailable";
    return 0;
  }
  const int n = std::snprintf(out, static_cast<size_t>(size), "%s/%s", base_real, name);
  if (n < 0 || n >= size) {
    *error = "path too long";
    return 0;
  }
  // The file's folder must resolve inside the dump folder (no symbolic link leading out of it).
  char parent[PATH_MAX];
  std::snprintf(parent, sizeof parent, "%s", out);
  char *slash = std::strrchr(parent, '/');
  *slash = '\0';
  char parent_real[PATH_MAX];
  if (!realpath(parent, parent_real)) {
    *error = "folder of path does not exist";
    return 0;
  }
  const size_t blen = std::strlen(base_real);
  const bool inside = std::strncmp(parent_real, base_real, blen) == 0 &&
                      (parent_real[blen] == '\0' || parent_real[blen] == '/' || (blen == 1 && base_real[0] == '/'));
  if (!inside) {
    *error = "path leads outside the dump folder";
    return 0;
  }
  struct stat st;
  if (lstat(out, &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = "path exists and is not a regular file";
    return 0;
  }
  return 1;
}

int dbg_write_file_atomic(const char *path, int (*write_fn)(std::FILE *f, void *user), void *user, int *open_failed,
                          std::string *error) {
  if (open_failed) *open_failed = 1;
  std::string why;
  // A folder another running copy holds is named with that copy; any other failure by its errno.
  auto reason = [&](int err) {
    return err == EBUSY && !why.empty() ? why : std::string("cannot write ") + path + ": " + std::strerror(err);
  };
  PsxAtomicFile file;
  if (!psx_atomic_begin(path, &file, &why)) {
    if (error) *error = reason(errno);
    return 0;
  }
  const int fd = dup(file.fd);
  std::FILE *f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!f) {
    const int err = errno;
    if (fd >= 0) close(fd);
    psx_atomic_discard(&file);
    if (error) *error = reason(err);
    return 0;
  }
  if (open_failed) *open_failed = 0;
  int ok = write_fn(f, user);
  if (std::fflush(f) != 0 || std::ferror(f)) ok = 0;
  const int write_errno = errno;
  if (std::fclose(f) != 0) ok = 0;
  if (!ok) {
    psx_atomic_discard(&file);
    if (error) *error = reason(write_errno ? write_errno : EIO);
    return 0;
  }
  if (!psx_atomic_commit(&file, &why)) {
    if (error) *error = reason(errno);
    return 0;
  }
  return 1;
}
