/*
 * Takes a snapshot of a path's stat data and compares two snapshots field by field, down to the
 * nanoseconds of both times.
 */
#include "core/file_identity.h"

#include <sys/stat.h>

PsxFileIdentity psx_file_identity(const std::string &path) {
  PsxFileIdentity id;
  id.path = path;
  struct stat st {};
  // A stat that fails for whatever reason, a denied folder included, leaves only the path set.
  if (::stat(path.c_str(), &st) != 0) return id;
  id.there = true;
  id.regular = S_ISREG(st.st_mode);
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  return id;
}

bool psx_same_file_identity(const PsxFileIdentity &a, const PsxFileIdentity &b) {
  return a.path == b.path && a.there == b.there && a.regular == b.regular && a.dev == b.dev && a.ino == b.ino &&
         a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec &&
         a.ctime.tv_sec == b.ctime.tv_sec && a.ctime.tv_nsec == b.ctime.tv_nsec;
}
