#pragma once
// A folder that hangs or crawls, for process tests: a library preloaded into the program holds (or
// slows) every call the program makes on a path inside the named folders or on a file it opened
// there: open and fopen, stat and access, mkdir, rename and unlink, a listing, realpath, and read,
// write, fsync, truncate and room reservation through the descriptor or the stdio stream. A hung
// network or USB folder holds whichever of these comes first, so a seam that held only the rename
// would let a program that opens the file on its game's thread look sound.
//
// The library is told through the environment:
//   FOLDER_SEAM_DIRS  the folders, absolute, separated by ':'
//   FOLDER_SEAM_CTL   a folder of its own (outside those) where the test and the library talk
//   FOLDER_SEAM_SLOW_MS  when set, each call waits that long and goes on, as a crawling disk does;
//                    otherwise each call is held until the test lets it go
//   FOLDER_SEAM_EXCEPT  file-name prefixes, separated by spaces, that are left alone
//   FOLDER_SEAM_CALLS  when set, only these kinds of call (the words of CTL/calls, separated by
//                    spaces) are held or slowed; the others go through, as a folder that takes
//                    a file's creation and then hangs on its contents does
//   FOLDER_SEAM_FAIL  when set (an errno number), each call fails at once with it instead of being
//                    held, as a full, read-only or broken folder refuses (with FOLDER_SEAM_CALLS,
//                    only those kinds of call: "write rename unlink mkdir" for a read-only one)
//   FOLDER_SEAM_NO_TMPFILE  when set (an errno number), an open that asks for a file without a name
//                    (O_TMPFILE) in the folders is refused with it, armed or not, as a file system
//                    that cannot make one refuses; every other call goes on as above
// It acts once CTL/armed exists (the test arms it when the program's start is done, or before
// the start with arm()). A held call makes CTL/held, adds a line "<call> <main|other> <path>" to
// CTL/calls ("main" when the caller is the process's first thread) and waits for CTL/release:
// "fail" in it fails that call and every later one in the folders with EIO, as a broken disk does;
// anything else lets them go, and the library acts no more.
// A call failed with FOLDER_SEAM_FAIL is noted the same way (CTL/held and its line in CTL/calls).
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/startup/startup_test_support.h"

namespace folder_seam {

inline constexpr char kSource[] = R"(
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static int failing, released;

// The errno of a refused call: FOLDER_SEAM_FAIL's when set, else a broken disk's.
static int fail_errno(void) {
  const char *e = getenv("FOLDER_SEAM_FAIL");
  return e && *e ? atoi(e) : EIO;
}

static int raw_exists(const char *path) { return syscall(SYS_faccessat, AT_FDCWD, path, F_OK, 0) == 0; }
static void ctl_path(char *out, size_t n, const char *name) {
  const char *ctl = getenv("FOLDER_SEAM_CTL");
  snprintf(out, n, "%s/%s", ctl ? ctl : "/nonexistent", name);
}
static void pause_ms(long ms) {
  struct timespec left = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}
static void absolute(const char *path, int dirfd, char *out, size_t n) {
  if (!path) {
    out[0] = 0;
    return;
  }
  if (path[0] == '/') {
    snprintf(out, n, "%s", path);
    return;
  }
  char base[4096] = {0};
  if (dirfd == AT_FDCWD) {
    if (syscall(SYS_getcwd, base, sizeof base - 1) < 0) base[0] = 0;
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const long got = syscall(SYS_readlinkat, AT_FDCWD, link, base, sizeof base - 1);
    base[got > 0 ? got : 0] = 0;
  }
  snprintf(out, n, "%s/%s", base, path);
}
static int inside(const char *abs) {
  const char *dirs = getenv("FOLDER_SEAM_DIRS");
  if (!dirs || !abs[0]) return 0;
  const char *except = getenv("FOLDER_SEAM_EXCEPT"), *base = strrchr(abs, '/');
  if (except && base && base[1]) {
    char words[1024];
    snprintf(words, sizeof words, "%s", except);
    for (char *save = NULL, *w = strtok_r(words, " ", &save); w; w = strtok_r(NULL, " ", &save))
      if (strncmp(base + 1, w, strlen(w)) == 0) return 0;
  }
  for (const char *d = dirs; *d;) {
    const char *end = strchr(d, ':');
    const size_t n = end ? (size_t)(end - d) : strlen(d);
    if (n > 0 && strncmp(abs, d, n) == 0 && (abs[n] == 0 || abs[n] == '/')) return 1;
    if (!end) break;
    d = end + 1;
  }
  return 0;
}
static void note(const char *call, const char *abs) {
  char path[4096], line[4352];
  ctl_path(path, sizeof path, "held");
  long fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) syscall(SYS_close, fd);
  ctl_path(path, sizeof path, "calls");
  const int n = snprintf(line, sizeof line, "%s %s %s\n", call,
                         syscall(SYS_gettid) == getpid() ? "main" : "other", abs);
  fd = syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0) {
    syscall(SYS_write, fd, line, n > 0 && n < (int)sizeof line ? n : 0);
    syscall(SYS_close, fd);
  }
}
// 0: go on with the call; -1: fail it with EIO.
static int chosen(const char *call) {
  const char *calls = getenv("FOLDER_SEAM_CALLS");
  if (!calls || !*calls) return 1;
  char words[256];
  snprintf(words, sizeof words, "%s", calls);
  for (char *save = NULL, *w = strtok_r(words, " ", &save); w; w = strtok_r(NULL, " ", &save))
    if (strcmp(w, call) == 0) return 1;
  return 0;
}
static int seam(const char *call, const char *abs) {
  if (__atomic_load_n(&released, __ATOMIC_SEQ_CST) || !chosen(call) || !inside(abs)) return 0;
  char path[4096];
  ctl_path(path, sizeof path, "armed");
  if (!raw_exists(path)) return 0;
  if (__atomic_load_n(&failing, __ATOMIC_SEQ_CST)) return -1;
  const char *fail_now = getenv("FOLDER_SEAM_FAIL");
  if (fail_now && *fail_now) {
    note(call, abs);
    return -1;
  }
  const char *slow = getenv("FOLDER_SEAM_SLOW_MS");
  if (slow && *slow) {
    note(call, abs);
    pause_ms(atol(slow));
    return 0;
  }
  note(call, abs);
  ctl_path(path, sizeof path, "release");
  for (;;) {
    const long fd = syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char word[8] = {0};
      const long got = syscall(SYS_read, fd, word, 4);
      syscall(SYS_close, fd);
      if (got == 4 && memcmp(word, "fail", 4) == 0) {
        __atomic_store_n(&failing, 1, __ATOMIC_SEQ_CST);
        return -1;
      }
      __atomic_store_n(&released, 1, __ATOMIC_SEQ_CST);
      return 0;
    }
    pause_ms(5);
  }
}
static int seam_at(const char *call, int dirfd, const char *p) {
  char abs[4096];
  absolute(p, dirfd, abs, sizeof abs);
  return seam(call, abs);
}
static int seam_path(const char *call, const char *p) { return seam_at(call, AT_FDCWD, p); }
static int seam_fd(const char *call, int fd) {
  if (fd <= 2 || !getenv("FOLDER_SEAM_DIRS")) return 0;
  char link[64], abs[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const long n = syscall(SYS_readlinkat, AT_FDCWD, link, abs, sizeof abs - 1);
  if (n <= 0) return 0;
  abs[n] = 0;
  return seam(call, abs);
}
#define REAL(name) static __typeof__(&name) real_##name; if (!real_##name) real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)
#define FAIL_INT(expr) do { if (expr) { errno = fail_errno(); return -1; } } while (0)
#define FAIL_PTR(expr) do { if (expr) { errno = fail_errno(); return NULL; } } while (0)
// An open for a file without a name in the folders, refused when FOLDER_SEAM_NO_TMPFILE says so.
static int refuse_unnamed(int dirfd, const char *p, int flags) {
  const char *e = getenv("FOLDER_SEAM_NO_TMPFILE");
  if (!e || !*e || (flags & O_TMPFILE) != O_TMPFILE) return 0;
  char abs[4096];
  absolute(p, dirfd, abs, sizeof abs);
  if (!inside(abs)) return 0;
  errno = atoi(e);
  return 1;
}

static mode_t mode_of(int flags, va_list ap) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0; }
int open(const char *p, int flags, ...) {
  va_list ap; va_start(ap, flags); const mode_t m = mode_of(flags, ap); va_end(ap);
  REAL(open);
  if (refuse_unnamed(AT_FDCWD, p, flags)) return -1;
  FAIL_INT(seam_path("open", p));
  return real_open(p, flags, m);
}
int open64(const char *p, int flags, ...) {
  va_list ap; va_start(ap, flags); const mode_t m = mode_of(flags, ap); va_end(ap);
  REAL(open64);
  if (refuse_unnamed(AT_FDCWD, p, flags)) return -1;
  FAIL_INT(seam_path("open", p));
  return real_open64(p, flags, m);
}
int openat(int d, const char *p, int flags, ...) {
  va_list ap; va_start(ap, flags); const mode_t m = mode_of(flags, ap); va_end(ap);
  REAL(openat);
  if (refuse_unnamed(d, p, flags)) return -1;
  FAIL_INT(seam_at("open", d, p));
  return real_openat(d, p, flags, m);
}
int openat64(int d, const char *p, int flags, ...) {
  va_list ap; va_start(ap, flags); const mode_t m = mode_of(flags, ap); va_end(ap);
  REAL(openat64);
  if (refuse_unnamed(d, p, flags)) return -1;
  FAIL_INT(seam_at("open", d, p));
  return real_openat64(d, p, flags, m);
}
int creat(const char *p, mode_t m) { REAL(creat); FAIL_INT(seam_path("open", p)); return real_creat(p, m); }
int creat64(const char *p, mode_t m) { REAL(creat64); FAIL_INT(seam_path("open", p)); return real_creat64(p, m); }
FILE *fopen(const char *p, const char *m) { REAL(fopen); FAIL_PTR(seam_path("open", p)); return real_fopen(p, m); }
FILE *fopen64(const char *p, const char *m) { REAL(fopen64); FAIL_PTR(seam_path("open", p)); return real_fopen64(p, m); }
int stat(const char *p, struct stat *s) { REAL(stat); FAIL_INT(seam_path("stat", p)); return real_stat(p, s); }
int stat64(const char *p, struct stat64 *s) { REAL(stat64); FAIL_INT(seam_path("stat", p)); return real_stat64(p, s); }
int lstat(const char *p, struct stat *s) { REAL(lstat); FAIL_INT(seam_path("stat", p)); return real_lstat(p, s); }
int lstat64(const char *p, struct stat64 *s) { REAL(lstat64); FAIL_INT(seam_path("stat", p)); return real_lstat64(p, s); }
int fstatat(int d, const char *p, struct stat *s, int f) { REAL(fstatat); FAIL_INT(seam_at("stat", d, p)); return real_fstatat(d, p, s, f); }
int fstatat64(int d, const char *p, struct stat64 *s, int f) { REAL(fstatat64); FAIL_INT(seam_at("stat", d, p)); return real_fstatat64(d, p, s, f); }
int statx(int d, const char *p, int f, unsigned int mask, struct statx *s) { REAL(statx); FAIL_INT(seam_at("stat", d, p)); return real_statx(d, p, f, mask, s); }
int fstat(int fd, struct stat *s) { REAL(fstat); FAIL_INT(seam_fd("stat", fd)); return real_fstat(fd, s); }
int fstat64(int fd, struct stat64 *s) { REAL(fstat64); FAIL_INT(seam_fd("stat", fd)); return real_fstat64(fd, s); }
int access(const char *p, int m) { REAL(access); FAIL_INT(seam_path("stat", p)); return real_access(p, m); }
int faccessat(int d, const char *p, int m, int f) { REAL(faccessat); FAIL_INT(seam_at("stat", d, p)); return real_faccessat(d, p, m, f); }
int mkdir(const char *p, mode_t m) { REAL(mkdir); FAIL_INT(seam_path("mkdir", p)); return real_mkdir(p, m); }
int mkdirat(int d, const char *p, mode_t m) { REAL(mkdirat); FAIL_INT(seam_at("mkdir", d, p)); return real_mkdirat(d, p, m); }
int rename(const char *a, const char *b) { REAL(rename); FAIL_INT(seam_path("rename", b) || seam_path("rename", a)); return real_rename(a, b); }
int renameat(int da, const char *a, int db, const char *b) { REAL(renameat); FAIL_INT(seam_at("rename", db, b) || seam_at("rename", da, a)); return real_renameat(da, a, db, b); }
int renameat2(int da, const char *a, int db, const char *b, unsigned f) { REAL(renameat2); FAIL_INT(seam_at("rename", db, b) || seam_at("rename", da, a)); return real_renameat2(da, a, db, b, f); }
int link(const char *a, const char *b) { REAL(link); FAIL_INT(seam_path("rename", b)); return real_link(a, b); }
int linkat(int da, const char *a, int db, const char *b, int f) { REAL(linkat); FAIL_INT(seam_at("rename", db, b)); return real_linkat(da, a, db, b, f); }
int unlink(const char *p) { REAL(unlink); FAIL_INT(seam_path("unlink", p)); return real_unlink(p); }
int unlinkat(int d, const char *p, int f) { REAL(unlinkat); FAIL_INT(seam_at("unlink", d, p)); return real_unlinkat(d, p, f); }
int rmdir(const char *p) { REAL(rmdir); FAIL_INT(seam_path("unlink", p)); return real_rmdir(p); }
int remove(const char *p) { REAL(remove); FAIL_INT(seam_path("unlink", p)); return real_remove(p); }
int truncate(const char *p, off_t n) { REAL(truncate); FAIL_INT(seam_path("write", p)); return real_truncate(p, n); }
DIR *opendir(const char *p) { REAL(opendir); FAIL_PTR(seam_path("list", p)); return real_opendir(p); }
char *realpath(const char *p, char *out) { REAL(realpath); FAIL_PTR(seam_path("stat", p)); return real_realpath(p, out); }
ssize_t readlink(const char *p, char *b, size_t n) { REAL(readlink); FAIL_INT(seam_path("stat", p)); return real_readlink(p, b, n); }
ssize_t read(int fd, void *b, size_t n) { REAL(read); FAIL_INT(seam_fd("read", fd)); return real_read(fd, b, n); }
ssize_t pread(int fd, void *b, size_t n, off_t o) { REAL(pread); FAIL_INT(seam_fd("read", fd)); return real_pread(fd, b, n, o); }
ssize_t pread64(int fd, void *b, size_t n, off_t o) { REAL(pread64); FAIL_INT(seam_fd("read", fd)); return real_pread64(fd, b, n, o); }
ssize_t write(int fd, const void *b, size_t n) { REAL(write); FAIL_INT(seam_fd("write", fd)); return real_write(fd, b, n); }
ssize_t pwrite(int fd, const void *b, size_t n, off_t o) { REAL(pwrite); FAIL_INT(seam_fd("write", fd)); return real_pwrite(fd, b, n, o); }
ssize_t pwrite64(int fd, const void *b, size_t n, off_t o) { REAL(pwrite64); FAIL_INT(seam_fd("write", fd)); return real_pwrite64(fd, b, n, o); }
ssize_t writev(int fd, const struct iovec *v, int n) { REAL(writev); FAIL_INT(seam_fd("write", fd)); return real_writev(fd, v, n); }
int fsync(int fd) { REAL(fsync); FAIL_INT(seam_fd("fsync", fd)); return real_fsync(fd); }
int fdatasync(int fd) { REAL(fdatasync); FAIL_INT(seam_fd("fsync", fd)); return real_fdatasync(fd); }
int syncfs(int fd) { REAL(syncfs); FAIL_INT(seam_fd("fsync", fd)); return real_syncfs(fd); }
int ftruncate(int fd, off_t n) { REAL(ftruncate); FAIL_INT(seam_fd("write", fd)); return real_ftruncate(fd, n); }
int ftruncate64(int fd, off_t n) { REAL(ftruncate64); FAIL_INT(seam_fd("write", fd)); return real_ftruncate64(fd, n); }
int fallocate(int fd, int m, off_t o, off_t n) { REAL(fallocate); FAIL_INT(seam_fd("write", fd)); return real_fallocate(fd, m, o, n); }
int fallocate64(int fd, int m, off_t o, off_t n) { REAL(fallocate64); FAIL_INT(seam_fd("write", fd)); return real_fallocate64(fd, m, o, n); }
int posix_fallocate(int fd, off_t o, off_t n) { REAL(posix_fallocate); if (seam_fd("write", fd)) return fail_errno(); return real_posix_fallocate(fd, o, n); }
int posix_fallocate64(int fd, off_t o, off_t n) { REAL(posix_fallocate64); if (seam_fd("write", fd)) return fail_errno(); return real_posix_fallocate64(fd, o, n); }
ssize_t copy_file_range(int a, off_t *ao, int b, off_t *bo, size_t n, unsigned f) { REAL(copy_file_range); FAIL_INT(seam_fd("write", b) || seam_fd("read", a)); return real_copy_file_range(a, ao, b, bo, n, f); }
ssize_t sendfile(int b, int a, off_t *o, size_t n) { REAL(sendfile); FAIL_INT(seam_fd("write", b) || seam_fd("read", a)); return real_sendfile(b, a, o, n); }
ssize_t sendfile64(int b, int a, off_t *o, size_t n) { REAL(sendfile64); FAIL_INT(seam_fd("write", b) || seam_fd("read", a)); return real_sendfile64(b, a, o, n); }
// stdio writes and reads through glibc's own calls, which a preloaded write() never sees.
static int seam_file(const char *call, FILE *f) { return f ? seam_fd(call, fileno(f)) : 0; }
size_t fwrite(const void *b, size_t s, size_t n, FILE *f) { REAL(fwrite); if (seam_file("write", f)) { errno = fail_errno(); return 0; } return real_fwrite(b, s, n, f); }
size_t fread(void *b, size_t s, size_t n, FILE *f) { REAL(fread); if (seam_file("read", f)) { errno = fail_errno(); return 0; } return real_fread(b, s, n, f); }
int fputs(const char *s, FILE *f) { REAL(fputs); if (seam_file("write", f)) { errno = fail_errno(); return EOF; } return real_fputs(s, f); }
char *fgets(char *s, int n, FILE *f) { REAL(fgets); FAIL_PTR(seam_file("read", f)); return real_fgets(s, n, f); }
int vfprintf(FILE *f, const char *fmt, va_list ap) { REAL(vfprintf); if (seam_file("write", f)) { errno = fail_errno(); return -1; } return real_vfprintf(f, fmt, ap); }
int fprintf(FILE *f, const char *fmt, ...) { va_list ap; va_start(ap, fmt); const int r = vfprintf(f, fmt, ap); va_end(ap); return r; }
int fflush(FILE *f) { REAL(fflush); if (seam_file("fsync", f)) { errno = fail_errno(); return EOF; } return real_fflush(f); }
int fclose(FILE *f) { REAL(fclose); if (seam_file("fsync", f)) { real_fclose(f); errno = fail_errno(); return EOF; } return real_fclose(f); }
)";

namespace fs = std::filesystem;

// The seam for one test: its control folder, and the environment a program started under it gets.
struct FolderSeam {
  startup_test::TempDir ctl;
  fs::path library = startup_test::build_preload(ctl.path(), "folder_seam", kSource);

  // When not 0, the errno every call in the folders fails with at once once armed, instead of
  // being held or slowed (a full, read-only or broken folder).
  int fail_with = 0;
  // When not 0, the errno an open for a file without a name (O_TMPFILE) in the folders is refused
  // with, armed or not (a file system that cannot make one).
  int no_unnamed_files = 0;

  bool built() const { return !library.empty(); }
  // The environment for the program: every call in dirs held (slow_ms 0) or slowed by slow_ms.
  // calls, when not empty, limits the seam to those kinds of call ("write fsync").
  std::vector<std::string> env(const std::vector<fs::path> &dirs, long slow_ms = 0,
                               const std::string &except = "", const std::string &calls = "") const {
    std::string list;
    for (const fs::path &d : dirs) list += (list.empty() ? "" : ":") + fs::absolute(d).lexically_normal().string();
    while (list.size() > 1 && list.back() == '/') list.pop_back();
    std::vector<std::string> e = {"LD_PRELOAD=" + library.string(), "FOLDER_SEAM_DIRS=" + list,
                                  "FOLDER_SEAM_CTL=" + ctl.path().string()};
    if (slow_ms > 0) e.push_back("FOLDER_SEAM_SLOW_MS=" + std::to_string(slow_ms));
    if (!except.empty()) e.push_back("FOLDER_SEAM_EXCEPT=" + except);
    if (!calls.empty()) e.push_back("FOLDER_SEAM_CALLS=" + calls);
    if (fail_with != 0) e.push_back("FOLDER_SEAM_FAIL=" + std::to_string(fail_with));
    if (no_unnamed_files != 0) e.push_back("FOLDER_SEAM_NO_TMPFILE=" + std::to_string(no_unnamed_files));
    return e;
  }
  // The same, set in this process's environment for a program it starts that way.
  void set_for_next_program(const std::vector<fs::path> &dirs, long slow_ms = 0, const std::string &except = "") const {
    for (const std::string &kv : env(dirs, slow_ms, except)) {
      const size_t eq = kv.find('=');
      setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
  }
  // How a test program runs one of its own tests again as a child under the seam: the environment
  // above, and the child's one test run whatever share of the tests this program was given. Under
  // the address sanitizer the seam is preloaded ahead of its runtime, which then refuses to start
  // unless told that the order is meant.
  startup_test::RunOptions child_test_options(const std::vector<fs::path> &dirs, long slow_ms = 0,
                                              const std::string &except = "", const std::string &calls = "") const {
    startup_test::RunOptions o;
    o.env = env(dirs, slow_ms, except, calls);
    const char *asan = std::getenv("ASAN_OPTIONS");
    o.env.push_back(std::string("ASAN_OPTIONS=") + (asan && asan[0] ? std::string(asan) + ":" : "") +
                    "verify_asan_link_order=0");
    o.unset = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"};
    return o;
  }
  static void unset() {
    for (const char *name : {"LD_PRELOAD", "FOLDER_SEAM_DIRS", "FOLDER_SEAM_CTL", "FOLDER_SEAM_SLOW_MS",
                             "FOLDER_SEAM_EXCEPT", "FOLDER_SEAM_CALLS", "FOLDER_SEAM_FAIL", "FOLDER_SEAM_NO_TMPFILE"})
      unsetenv(name);
  }
  void arm() const { startup_test::write_file(ctl / "armed", ""); }
  bool held() const { return fs::exists(ctl / "held"); }
  // Whole at once: a held call never reads half a word.
  void release(const std::string &word) const {
    startup_test::write_file(ctl / "release.new", word);
    fs::rename(ctl / "release.new", ctl / "release");
  }
  // The calls held or slowed so far, one "<call> <main|other> <path>" a line.
  std::vector<std::string> calls() const {
    std::ifstream in(ctl / "calls");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Those made on the process's first thread.
  std::vector<std::string> calls_on_main_thread() const {
    std::vector<std::string> out;
    for (const std::string &c : calls())
      if (c.find(" main ") != std::string::npos) out.push_back(c);
    return out;
  }
};

}  // namespace folder_seam
