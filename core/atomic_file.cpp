#include "core/atomic_file.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/regular_file.h"

namespace {

constexpr char kTempMark[] = ".tmp";
constexpr std::size_t kTempMarkLen = sizeof kTempMark - 1;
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

namespace {

bool all_of(const char *p, const char *end, int (*kind)(int)) {
  if (p == end) return false;
  for (; p < end; ++p)
    if (!kind(static_cast<unsigned char>(*p))) return false;
  return true;
}

// The forms earlier versions of the program's writers gave their temporary files, which a kill
// left behind as well: "<name>.tmp<pid>" (save slots and their pictures), "<name>.tmp.<pid>"
// (derived discs) and "<name>.tmp-XXXXXX" (memory cards).
bool earlier_temporary_name(const char *name, std::size_t len) {
  const char *end = name + len;
  const char *mark = nullptr;
  for (const char *p = end - kTempMarkLen; p > name; --p)
    if (std::memcmp(p, kTempMark, kTempMarkLen) == 0) {
      mark = p;
      break;
    }
  if (!mark) return false;
  const char *rest = mark + kTempMarkLen;
  if (all_of(rest, end, isdigit)) return true;
  if (*rest == '.') return all_of(rest + 1, end, isdigit);
  if (*rest == '-') return end - (rest + 1) == static_cast<std::ptrdiff_t>(kTempRandomLen) && all_of(rest + 1, end, isalnum);
  return false;
}

}  // namespace

bool psx_atomic_is_temporary_name(const char *name) {
  if (!name || !*name) return false;
  const std::size_t len = std::strlen(name);
  if (name[0] != '.') return earlier_temporary_name(name, len);
  // "." + at least one character of the target's name + ".tmp" + six random characters.
  if (len < 2 + kTempMarkLen + kTempRandomLen) return false;
  const char *mark = name + len - kTempRandomLen - kTempMarkLen;
  if (std::memcmp(mark, kTempMark, kTempMarkLen) != 0) return false;
  return all_of(name + len - kTempRandomLen, name + len, isalnum);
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
    if (older_than_process(st)) ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);
}

bool psx_atomic_begin(const char *target, PsxAtomicFile *file, std::string *error) {
  file->fd = -1;
  file->temp_path.clear();
  file->target.clear();
  if (!target || !*target) return fail(error, "cannot write a file without a name", EINVAL);
  // A target that is a symbolic link is replaced where it really lives; renaming over the link
  // itself would cut it off from the file the user keeps.
  std::string path = target;
  struct stat lst {};
  if (::lstat(target, &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (char *resolved = ::realpath(target, nullptr)) {
      path = resolved;
      std::free(resolved);
    }
  }
  const std::string folder = folder_of(path);
  const std::string name = name_of(path);
  if (name.empty()) return fail(error, "cannot write " + path, EISDIR);
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    const int err = S_ISDIR(existing.st_mode) ? EISDIR : EINVAL;
    if (error) *error = "cannot write " + path + ": " + psx_not_regular_reason(existing.st_mode);
    errno = err;
    return false;
  }
  psx_atomic_remove_stale(folder.c_str());

  // The temporary name must fit where the target's name just fits: its copy of the name is cut.
  const std::string temp_name = "." + name.substr(0, NAME_MAX - 1 - kTempMarkLen - kTempRandomLen) + kTempMark + "XXXXXX";
  std::string tmpl = (folder == "/" ? std::string("/") : folder + "/") + temp_name;
  if (path.find('/') == std::string::npos) tmpl = temp_name;
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail(error, "cannot create a temporary file in " + folder, errno);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);

  // mkstemp makes the file private; keep the permissions the target had, or the usual ones.
  struct stat st {};
  mode_t mode = 0;
  if (::stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode = 0666 & ~g_umask;
  }
  // A mode that cannot be set is not worth losing the new contents over.
  (void)::fchmod(fd, mode);
  file->fd = fd;
  file->temp_path = tmpl;
  file->target = path;
  return true;
}

void psx_atomic_discard(PsxAtomicFile *file) {
  const int saved = errno;
  if (file->fd >= 0) ::close(file->fd);
  file->fd = -1;
  if (!file->temp_path.empty()) ::unlink(file->temp_path.c_str());
  file->temp_path.clear();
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
  if (err) {
    psx_atomic_discard(file);
    return fail(error, "cannot write " + file->target, err);
  }
  if (::rename(file->temp_path.c_str(), file->target.c_str()) != 0) {
    err = errno;
    psx_atomic_discard(file);
    return fail(error, "cannot replace " + file->target, err);
  }
  file->temp_path.clear();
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
  // Everything written before this call must count as older than the "new" process, even on the
  // same coarse clock tick.
  const timespec before = coarse_now();
  timespec now = before;
  while (now.tv_sec == before.tv_sec && now.tv_nsec == before.tv_nsec) {
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
    now = coarse_now();
  }
  g_process_start = now;
}
