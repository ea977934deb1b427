/*
 * Finds shared objects by name on disk, loads them and looks up their exports. A fixed-form file
 * name yields two numbers, and the ownership check stands before both the folder scan and dlopen.
 * The scan fills one local record per matching file and passes it to a callback, so that pointer
 * holds only during the call. Opening hands out the raw dlopen handle, which the symbol lookups
 * and the close take back. The two path helpers at the end work apart from this.
 */
#include "overlay/cache/overlay_posix.h"

#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads exactly eight digits and stops at the first other character, a terminating zero included,
// so a short string is not read past its end. A null out makes it a pure check.
static int hex_field(const char *s, u32 *out) {
  u32 v = 0;
  for (int i = 0; i < 8; ++i) {
    const char c = s[i];
    u32 d;
    if (c >= '0' && c <= '9') d = static_cast<u32>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<u32>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<u32>(c - 'A' + 10);
    else return 0;
    v = (v << 4) | d;
  }
  if (out) *out = v;
  return 1;
}

int psx_overlay_cache_name_parse(const char *name, u32 *region, u32 *region_crc) {
  if (!name) return 0;
  const size_t n = std::strlen(name);
  // 8 + 1 + 8 + 3 characters make 20, and a further underscore with eight digits makes 29. With
  // the length settled first, the fixed offsets below stay inside the string.
  if (n != 20 && n != 29) return 0;
  u32 r = 0, c = 0;
  if (!hex_field(name, &r) || name[8] != '_' || !hex_field(name + 9, &c)) return 0;
  const char *tail = name + 17;
  if (n == 29) {
    if (tail[0] != '_' || !hex_field(tail + 1, nullptr)) return 0;
    tail += 9;
  }
  if (std::strcmp(tail, ".so") != 0) return 0;
  if (region) *region = r;
  if (region_crc) *region_crc = c;
  return 1;
}

static const char *stat_untrusted(const struct stat &st, int want_dir) {
  if (want_dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return want_dir ? "not a directory" : "not a regular file";
  if (st.st_uid != geteuid()) return "not owned by this user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by group or others";
  return nullptr;
}

const char *psx_overlay_posix_untrusted_reason(const char *path, int want_dir) {
  struct stat st;
  // A symbolic link could point anywhere: the object itself must be the file named.
  if (!path || lstat(path, &st) != 0) return "cannot be examined";
  if (const char *why = stat_untrusted(st, want_dir)) return why;
  if (want_dir) return nullptr;
  char dir[OVERLAY_PATH_MAX + 8];
  std::snprintf(dir, sizeof dir, "%s", path);
  char *slash = std::strrchr(dir, '/');
  // A bare name lives in the current folder. For "/x.so" the slash is kept, so the folder is "/"
  // and not an empty string.
  if (!slash) std::snprintf(dir, sizeof dir, ".");
  else if (slash == dir) slash[1] = '\0';
  else *slash = '\0';
  // stat, not lstat: a folder reached through a link is judged by the link's target.
  if (stat(dir, &st) != 0) return "its folder cannot be examined";
  if (stat_untrusted(st, 1)) return "its folder is not owned by this user or is writable by group or others";
  return nullptr;
}

int psx_overlay_posix_scan_cache_dir(const char *dir, OverlayCacheFileFn fn, void *user) {
  if (!dir || psx_overlay_posix_untrusted_reason(dir, 1)) return 0;
  DIR *d = opendir(dir);
  if (!d) return 0;
  int seen = 0;
  while (struct dirent *e = readdir(d)) {
    OverlayPosixCacheFile f{};
    if (!psx_overlay_cache_name_parse(e->d_name, &f.region, &f.region_crc)) continue;
    const int n = std::snprintf(f.path, sizeof f.path, "%s/%s", dir, e->d_name);
    // snprintf returns the length it wanted, so a path over 767 characters is skipped here instead
    // of being used cut short.
    if (n < 0 || n > OVERLAY_PATH_MAX - 1) continue;
    struct stat st;
    if (lstat(f.path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::memcpy(f.name, e->d_name, std::strlen(e->d_name) + 1);  // a qualifying name has at most 29 characters
    f.mtime = static_cast<i64>(st.st_mtime);
    // Counted before the callback runs, so the file that stops the walk is part of the result.
    ++seen;
    if (fn && fn(&f, user)) break;
  }
  closedir(d);
  return seen;
}

// 1 when the folder lists at least one regular file with an object name.
static int holds_object(const char *dir) {
  DIR *d = opendir(dir);
  if (!d) return 0;
  int any = 0;
  while (!any) {
    struct dirent *f = readdir(d);
    if (!f) break;
    if (!psx_overlay_cache_name_parse(f->d_name, nullptr, nullptr)) continue;
    char p[OVERLAY_PATH_MAX * 2];
    std::snprintf(p, sizeof p, "%s/%s", dir, f->d_name);
    struct stat st;
    any = stat(p, &st) == 0 && S_ISREG(st.st_mode);
  }
  closedir(d);
  return any;
}

int psx_overlay_posix_find_other_cache_tag(const char *flavour_dir, const char *own_tag, char *out, int out_size) {
  DIR *d = flavour_dir ? opendir(flavour_dir) : nullptr;
  if (!d) return 0;
  int found = 0;
  while (struct dirent *e = readdir(d)) {
    if (std::strncmp(e->d_name, "cg", 2) != 0 || (own_tag && std::strcmp(e->d_name, own_tag) == 0)) continue;
    char sub[OVERLAY_PATH_MAX];
    const int n = std::snprintf(sub, sizeof sub, "%s/%s", flavour_dir, e->d_name);
    if (n < 0 || n >= static_cast<int>(sizeof sub) || !holds_object(sub)) continue;
    if (out && out_size > 0) std::snprintf(out, static_cast<size_t>(out_size), "%s", e->d_name);
    found = 1;
    break;
  }
  closedir(d);
  return found;
}

void *psx_overlay_posix_library_open(const char *path, char *err, int err_size) {
  // Clears an older error so that the text read after a failed dlopen belongs to that call.
  dlerror();
  if (const char *why = psx_overlay_posix_untrusted_reason(path, 0)) {
    if (err && err_size > 0) std::snprintf(err, static_cast<size_t>(err_size), "untrusted object: %s", why);
    return nullptr;
  }
  // RTLD_NOW makes an unresolved function fail here and not at a later call; RTLD_LOCAL keeps one
  // object's func_ names from resolving references in objects loaded afterwards.
  void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h && err && err_size > 0) {
    const char *e = dlerror();
    std::snprintf(err, static_cast<size_t>(err_size), "%s", e ? e : "unknown dlopen error");
  }
  return h;
}

void *psx_overlay_posix_library_symbol(void *handle, const char *name) {
  return handle ? dlsym(handle, name) : nullptr;
}

void *psx_overlay_posix_library_entry(void *handle, u32 guest_addr) {
  if (!handle) return nullptr;
  char name[32];
  std::snprintf(name, sizeof name, "func_%08X", guest_addr);
  return dlsym(handle, name);
}

void psx_overlay_posix_library_close(void *handle) {
  if (handle) dlclose(handle);
}

int path_component_eq(const char *path, const char *name) {
  if (!path || !name) return 0;
  const size_t n = std::strlen(name);
  const char *p = path;
  while (*p) {
    const char *end = p;
    while (*end && *end != '/' && *end != '\\') ++end;
    // Length and text must both match, ignoring case: "cache" is found in "/a/Cache/b" but not in
    // "/a/cache2/b".
    if (static_cast<size_t>(end - p) == n && strncasecmp(p, name, n) == 0) return 1;
    p = *end ? end + 1 : end;
  }
  return 0;
}

int overlay_path_canonicalize(const char *path, char *out, int size) {
  if (!path || !*path || !out || size < 2) return 0;
  char buf[4096];
  if (!realpath(path, buf)) return 0;
  const size_t n = std::strlen(buf);
  // A result that does not fit with its terminator is refused, not cut, and out stays untouched.
  if (n + 1 > static_cast<size_t>(size)) return 0;
  std::memcpy(out, buf, n + 1);
  return 1;
}
