#pragma once
// What a file looked like when an answer about its contents was reached: a change of any of these
// (the file or folder replaced, written, gone) calls for a new answer. The change time is the one
// no user can set back: touch -d, cp -p, tar and rsync -t set the modification time to what they
// like, so a file written at the same size with its modification time put back differs only there.
#include <sys/types.h>

#include <ctime>
#include <string>

struct PsxFileIdentity {
  std::string path;
  bool there = false;    // the path named something when it was looked at
  bool regular = false;  // and that was a regular file
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {}, ctime {};
};

// Looks at path (one stat); a path that names nothing gives an identity with `there` false.
PsxFileIdentity psx_file_identity(const std::string &path);

// Whether two looks saw the same thing at the same path.
bool psx_same_file_identity(const PsxFileIdentity &a, const PsxFileIdentity &b);
