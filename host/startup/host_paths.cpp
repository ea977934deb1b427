// The executable's folder for the host's own configuration files.
#include "host/startup/host_paths.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static void parent_of(const char *path, char *buffer, int size) {
  const char *slash = std::strrchr(path, '/');
  if (!slash) {
    std::snprintf(buffer, size_t(size), ".");
  } else if (slash == path) {
    std::snprintf(buffer, size_t(size), "/");
  } else {
    std::snprintf(buffer, size_t(size), "%.*s", int(slash - path), path);
  }
}

// Drops "." components and repeated slashes, so that printed paths read as the user would
// write them. ".." is kept: across a symbolic link it does not mean the lexical parent.
static void drop_dot_components(char *path) {
  char *out = path;
  const char *in = path;
  while (*in) {
    if (*in == '/') {
      while (in[1] == '/') ++in;
      if (in[1] == '.' && (in[2] == '/' || in[2] == '\0') && out != path) {
        in += 2;
        continue;
      }
      if (in[1] == '.' && (in[2] == '/' || in[2] == '\0') && out == path) {
        // "/./x" at the very start: keep the root slash only.
        *out++ = '/';
        in += 2;
        while (*in == '/') ++in;
        continue;
      }
    }
    *out++ = *in++;
  }
  // A trailing slash left by a dropped component goes too (the root stays "/").
  if (out - path > 1 && out[-1] == '/') --out;
  *out = '\0';
}

const char *host_exe_folder(const char *argv0, char *buffer, int size) {
  if (!buffer || size <= 0) return "";
  char resolved[PATH_MAX];
  const char *appimage = std::getenv("APPIMAGE");
  if (appimage && *appimage) {
    if (realpath(appimage, resolved)) {
      parent_of(resolved, buffer, size);
    } else {
      parent_of(appimage, buffer, size);
    }
    return buffer;
  }
  // The folder of the path the program was started by (a link stays a link, so files sit beside
  // the path the user knows). A bare program name was found on the PATH: its folder is not the
  // current one, so it comes from /proc/self/exe.
  if (argv0 && std::strchr(argv0, '/')) {
    if (argv0[0] == '/') {
      char copy[PATH_MAX];
      std::snprintf(copy, sizeof copy, "%s", argv0);
      drop_dot_components(copy);
      parent_of(copy, buffer, size);
      return buffer;
    }
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) {
      char joined[2 * PATH_MAX + 2];
      std::snprintf(joined, sizeof joined, "%s/%s", cwd, argv0);
      drop_dot_components(joined);
      parent_of(joined, buffer, size);
      return buffer;
    }
  }
  const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (n > 0) {
    resolved[n] = 0;
    parent_of(resolved, buffer, size);
    return buffer;
  }
  std::snprintf(buffer, size_t(size), ".");
  return buffer;
}

const char *host_path_beside_exe(const char *argv0, const char *name, char *buffer, int size) {
  char folder[PATH_MAX];
  host_exe_folder(argv0, folder, int(sizeof folder));
  if (std::strcmp(folder, "/") == 0) {
    std::snprintf(buffer, size_t(size), "/%s", name);
  } else {
    std::snprintf(buffer, size_t(size), "%s/%s", folder, name);
  }
  return buffer;
}
