#pragma once
// The overlay loader's contact with the file system and the dynamic loader: object names,
// directory walks and shared-object handles. Only files the running user owns and that nobody
// else may change are ever listed or opened: dlopen runs the object's constructors, so an object
// another user could have written would run that user's code in this process.
#include "core/cpu_context.h"

constexpr int OVERLAY_PATH_MAX = 768;  // paths hold at most 767 characters

struct OverlayPosixCacheFile {
  char name[40];
  char path[OVERLAY_PATH_MAX];
  u32 region;
  u32 region_crc;
  i64 mtime;
};

// 1 when name is XXXXXXXX_YYYYYYYY.so or XXXXXXXX_YYYYYYYY_ZZZZZZZZ.so (hexadecimal, either case).
int psx_overlay_cache_name_parse(const char *name, u32 *region, u32 *region_crc);

// Lists the qualifying object files of a trusted directory; a non-zero callback result stops the
// walk. Returns the number of qualifying files seen.
using OverlayCacheFileFn = int (*)(const OverlayPosixCacheFile *file, void *user);
int psx_overlay_posix_scan_cache_dir(const char *dir, OverlayCacheFileFn fn, void *user);

// 1 when another "cg..." tag directory under the flavour directory holds an object file.
int psx_overlay_posix_find_other_cache_tag(const char *flavour_dir, const char *own_tag, char *out, int out_size);

// Trust test: path must be owned by the running user and writable by nobody else, and so must
// its folder. Returns nullptr when trusted, else why not.
const char *psx_overlay_posix_untrusted_reason(const char *path, int want_dir);

// dlopen with RTLD_NOW after the trust test; on failure the reason is copied into err.
void *psx_overlay_posix_library_open(const char *path, char *err, int err_size);
void *psx_overlay_posix_library_symbol(void *handle, const char *name);
// The object's func_%08X export for a guest address (upper-case hexadecimal, as stored).
void *psx_overlay_posix_library_entry(void *handle, u32 guest_addr);
void psx_overlay_posix_library_close(void *handle);

int path_component_eq(const char *path, const char *name);
int overlay_path_canonicalize(const char *path, char *out, int size);
