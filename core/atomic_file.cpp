#include "core/atomic_file.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/regular_file.h"
#include "core/state_lock.h"

namespace {

// A temporary file is ".vantrel-tmp.<target name>.<six random characters>": a name no user file
// is likely to have, so that the start-up sweep never mistakes a file of the user's for one of ours.
constexpr char kTempPrefix[] = ".vantrel-tmp.";
constexpr std::size_t kTempPrefixLen = sizeof kTempPrefix - 1;
constexpr std::size_t kTempRandomLen = 6;  // mkstemp's XXXXXX

// File times come from the kernel's coarse clock; reading the same clock here means a
// temporary file made after this process started is never dated before it.
timespec coarse_now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME_COARSE, &t);
  return t;
}

timespec g_process_start = coarse_now();

// The file-creation mask, read once while the process is still one thread: setting it to read it
// back would, for that moment, let another thread create files open to everyone.
mode_t read_umask() {
  if (FILE *f = std::fopen("/proc/self/status", "r")) {
    char line[128];
    unsigned mask = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f)) found = std::sscanf(line, "Umask: %o", &mask) == 1;
    std::fclose(f);
    if (found) return static_cast<mode_t>(mask);
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

const mode_t g_umask = read_umask();

bool fail(std::string *error, const std::string &what, int err) {
  if (error) *error = what + ": " + std::strerror(err);
  errno = err;
  return false;
}

std::string folder_of(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The rename reaches the disk with the folder's entry.
void sync_folder(const std::string &folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool older_than_process(const struct stat &st) {
  if (st.st_mtim.tv_sec != g_process_start.tv_sec) return st.st_mtim.tv_sec < g_process_start.tv_sec;
  return st.st_mtim.tv_nsec < g_process_start.tv_nsec;
}

bool write_all(int fd, const unsigned char *p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

bool psx_atomic_is_temporary_name(const char *name) {
  if (!name) return false;
  const std::size_t len = std::strlen(name);
  // The prefix, at least one character of the target's name, a dot and the random part.
  if (len < kTempPrefixLen + 2 + kTempRandomLen || std::memcmp(name, kTempPrefix, kTempPrefixLen) != 0) return false;
  if (name[len - kTempRandomLen - 1] != '.') return false;
  for (std::size_t i = len - kTempRandomLen; i < len; ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

void psx_atomic_remove_stale(const char *folder) {
  const std::string dir = folder && *folder ? folder : ".";
  DIR *d = ::opendir(dir.c_str());
  if (!d) return;
  const int dfd = ::dirfd(d);
  while (const dirent *e = ::readdir(d)) {
    if (!psx_atomic_is_temporary_name(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!older_than_process(st)) continue;
    // A writer holds a lock on its temporary file from creation to rename, in whatever process it
    // runs: a file that can be locked has no live writer, one that cannot is left alone.
    const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
        ::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && held.st_ino == st.st_ino && held.st_dev == st.st_dev)
      ::unlinkat(dfd, e->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);
}

namespace {

// An unnamed temporary is reached through this process's own descriptor table until it is named.
const bool g_fd_paths = ::access("/proc/self/fd", X_OK) == 0;

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// What every temporary name for path begins with: its folder, the prefix and the target's name,
// cut so that the whole name fits where the target's name just fits.
std::string temp_name_start(const std::string &path, const std::string &folder, const std::string &name) {
  const std::string start = kTempPrefix + name.substr(0, NAME_MAX - kTempPrefixLen - 1 - kTempRandomLen) + ".";
  if (path.find('/') == std::string::npos) return start;
  return (folder == "/" ? std::string("/") : folder + "/") + start;
}

// The checks before any temporary is made: the target where it really lives (path), refused when
// it cannot be replaced by a rename or its folder belongs to another running copy. Leftovers of
// killed writers in its folder go first.
bool prepare(const char *target, std::string *path, std::string *error) {
  if (!target || !*target) return fail(error, "cannot write a file without a name", EINVAL);
  // A target that is a symbolic link is replaced where it really lives; renaming over the link
  // itself would cut it off from the file the user keeps.
  *path = target;
  struct stat lst {};
  if (::lstat(target, &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char *resolved = ::realpath(target, nullptr)) {
      *path = resolved;
      std::free(resolved);
    }
  }
  if (name_of(*path).empty()) return fail(error, "cannot write " + *path, EISDIR);
  struct stat existing {};
  if (::stat(path->c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    const int err = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
    if (error) *error = "cannot write " + *path + ": " + psx_not_regular_reason(existing.st_mode);
    errno = err;
    return false;
  }
  std::string why;
  if (psx_state_path_held_elsewhere(path->c_str(), &why)) {
    if (error) *error = "cannot write " + *path + ": " + why;
    errno = EBUSY;
    return false;
  }
  psx_atomic_remove_stale(folder_of(*path).c_str());
  return true;
}

// A temporary with a hidden name from the start, locked before anyone else may take it.
int create_named(const std::string &start, const std::string &folder, std::string *made, std::string *error) {
  for (int attempt = 0;; ++attempt) {
    std::string candidate = start + "XXXXXX";
    const int fd = ::mkostemp(candidate.data(), O_CLOEXEC);
    if (fd < 0) {
      fail(error, "cannot create a temporary file in " + folder, errno);
      return -1;
    }
    // Locked until it is renamed, so that no sweep (of this or another running copy) takes it.
    // A sweep that came between creation and lock has removed it: make another.
    struct stat st {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      *made = candidate;
      return fd;
    }
    ::close(fd);
    if (attempt == 8) {
      fail(error, "cannot keep a temporary file in " + folder, EAGAIN);
      return -1;
    }
  }
}

// A temporary without a name in the folder: a process that ends before the commit (killed, or
// stopped while its folder held the write) leaves nothing there. -1 with errno EOPNOTSUPP when the
// folder's file system (or the system) cannot make one.
int create_unnamed(const std::string &folder) {
  if (!g_fd_paths) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    // Locked as a named one is, for the moment between its naming and its rename.
    if (::flock(fd, LOCK_EX) == 0) return fd;
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  // Older systems refuse the request as a folder opened for writing, or as flags they do not know.
  if (errno == EISDIR || errno == EINVAL) errno = EOPNOTSUPP;
  return -1;
}

// Six characters of the kind mkstemp picks.
std::string random_tail() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kTempRandomLen] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Never zero, which the shifts below would keep.
    std::uint64_t x = ((static_cast<std::uint64_t>(t.tv_nsec) << 20) ^ static_cast<std::uint64_t>(::getpid()) ^
                       reinterpret_cast<std::uintptr_t>(&t)) |
                      1;
    for (unsigned char &b : bytes) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      b = static_cast<unsigned char>(x);
    }
  }
  std::string tail;
  for (unsigned char b : bytes) tail += kChars[b % (sizeof kChars - 1)];
  return tail;
}

// Gives an unnamed temporary its hidden name beside the target, where the rename takes it from.
// 0, or the reason it could not be named.
int name_temporary(PsxAtomicFile *file) {
  const std::string start = temp_name_start(file->target, folder_of(file->target), name_of(file->target));
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string candidate = start + random_tail();
    if (::linkat(AT_FDCWD, file->temp_path.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      file->temp_path = candidate;
      file->unnamed = false;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

bool begin(const char *target, PsxAtomicFile *file, bool named, std::string *error) {
  file->fd = -1;
  file->lock_fd = -1;
  file->unnamed = false;
  file->temp_path.clear();
  file->target.clear();
  std::string path;
  if (!prepare(target, &path, error)) return false;
  const std::string folder = folder_of(path);
  std::string temp_path;
  int fd = named ? -1 : create_unnamed(folder);
  const bool unnamed = fd >= 0;
  if (fd < 0 && !named && errno != EOPNOTSUPP)
    return fail(error, "cannot create a temporary file in " + folder, errno);
  if (fd < 0) {
    fd = create_named(temp_name_start(path, folder, name_of(path)), folder, &temp_path, error);
    if (fd < 0) return false;
  }

  // The temporary starts private; keep the permissions the target had, or the usual ones.
  struct stat st {};
  mode_t mode = 0;
  if (::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode = 0666 & ~g_umask;
  }
  // A mode that cannot be set is not worth losing the new contents over.
  (void)::fchmod(fd, mode);
  // The lock lives as long as any descriptor of the open file: the caller may close fd. An unnamed
  // temporary is reached through this one until the commit names it.
  file->lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (unnamed && file->lock_fd < 0) {
    const int err = errno;
    ::close(fd);
    return fail(error, "cannot create a temporary file in " + folder, err);
  }
  file->fd = fd;
  file->unnamed = unnamed;
  file->temp_path = unnamed ? fd_path(file->lock_fd) : temp_path;
  file->target = path;
  return true;
}

}  // namespace

bool psx_atomic_begin(const char *target, PsxAtomicFile *file, std::string *error) {
  return begin(target, file, false, error);
}

bool psx_atomic_begin_named(const char *target, PsxAtomicFile *file, std::string *error) {
  return begin(target, file, true, error);
}

void psx_atomic_discard(PsxAtomicFile *file) {
  const int saved = errno;
  if (!file->temp_path.empty() && !file->unnamed) ::unlink(file->temp_path.c_str());
  file->temp_path.clear();
  file->unnamed = false;
  if (file->fd >= 0) ::close(file->fd);
  file->fd = -1;
  if (file->lock_fd >= 0) ::close(file->lock_fd);
  file->lock_fd = -1;
  errno = saved;
}

bool psx_atomic_commit(PsxAtomicFile *file, std::string *error) {
  if (file->temp_path.empty()) return fail(error, "cannot write " + file->target, EINVAL);
  int fd = file->fd;
  if (fd < 0) fd = ::open(file->temp_path.c_str(), O_RDONLY | O_CLOEXEC);
  int err = fd < 0 ? errno : 0;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (fd >= 0 && ::close(fd) != 0 && !err) err = errno;
  file->fd = -1;
  // Named only now, whole and on the disk: until here an ended process leaves nothing behind.
  if (!err && file->unnamed) err = name_temporary(file);
  if (err) {
    psx_atomic_discard(file);
    return fail(error, "cannot write " + file->target, err);
  }
  // The lock is given up only after the rename: until then a sweep must not take the file.
  if (::rename(file->temp_path.c_str(), file->target.c_str()) != 0) {
    err = errno;
    psx_atomic_discard(file);
    return fail(error, "cannot replace " + file->target, err);
  }
  file->temp_path.clear();
  if (file->lock_fd >= 0) ::close(file->lock_fd);
  file->lock_fd = -1;
  sync_folder(folder_of(file->target));
  return true;
}

bool psx_atomic_write(PsxAtomicFile *file, const void *data, std::size_t size) {
  if (file->fd < 0) {
    errno = EBADF;
    return false;
  }
  return write_all(file->fd, static_cast<const unsigned char *>(data), size);
}

bool psx_write_file_atomic(const char *target, const void *data, std::size_t size, std::string *error) {
  if (!data && size) return fail(error, "cannot write " + std::string(target ? target : ""), EINVAL);
  PsxAtomicFile f;
  if (!psx_atomic_begin(target, &f, error)) return false;
  if (!psx_atomic_write(&f, data, size)) {
    const int err = errno;
    psx_atomic_discard(&f);
    return fail(error, "cannot write " + f.target, err);
  }
  return psx_atomic_commit(&f, error);
}

bool psx_write_file_atomic(const std::string &target, const std::string &contents, std::string *error) {
  return psx_write_file_atomic(target.c_str(), contents.data(), contents.size(), error);
}

bool psx_append_whole(const char *path, const std::string &text, std::string *error) {
  if (!path || !*path) return fail(error, "cannot write a file without a name", EINVAL);
  const std::string p = path;
  bool made = true;
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    fd = ::open(path, O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) return fail(error, "cannot write " + p, errno);
  struct stat st {};
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    const int err = stated ? EINVAL : errno;
    ::close(fd);
    if (made) ::unlink(path);
    return fail(error, "cannot write " + p, err);
  }
  bool ok = write_all(fd, reinterpret_cast<const unsigned char *>(text.data()), text.size());
  int err = ok ? 0 : errno;
  if (ok && ::close(fd) != 0) {
    ok = false;
    err = errno;
    fd = -1;
  }
  if (ok) return true;
  // What did reach the file is taken back: a reader never meets half a line.
  if (made) {
    ::unlink(path);
  } else if (fd >= 0) {
    (void)::ftruncate(fd, st.st_size);
  }
  if (fd >= 0) ::close(fd);
  return fail(error, "cannot write " + p, err);
}

bool psx_set_aside_bad_file(const char *path, std::string *kept_as, std::string *error) {
  if (!path || !*path) return fail(error, "cannot keep a file without a name", EINVAL);
  // link() never replaces an existing file, so an older ".bad" copy is never lost.
  for (int n = 0; n < 1000; ++n) {
    const std::string bad = std::string(path) + (n == 0 ? std::string(".bad") : ".bad." + std::to_string(n));
    if (::link(path, bad.c_str()) == 0) {
      if (::unlink(path) != 0) {
        const int err = errno;
        ::unlink(bad.c_str());
        return fail(error, "cannot move " + std::string(path) + " aside", err);
      }
      if (kept_as) *kept_as = bad;
      return true;
    }
    if (errno != EEXIST) return fail(error, "cannot keep " + std::string(path) + " as " + bad, errno);
  }
  return fail(error, "cannot keep " + std::string(path) + ": too many earlier copies", EEXIST);
}

void psx_atomic_restart_for_tests() {
  // Everything written before this call must count as older than the "new" process. A file whose
  // times were looked at since its last change gets a fine-grained time at its next write, which
  // can lie past the coarse clock's latest tick: wait until the coarse clock has passed the precise
  // time of this call.
  timespec precise{};
  clock_gettime(CLOCK_REALTIME, &precise);
  timespec now = coarse_now();
  while (now.tv_sec < precise.tv_sec || (now.tv_sec == precise.tv_sec && now.tv_nsec <= precise.tv_nsec)) {
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
    now = coarse_now();
  }
  g_process_start = now;
}
