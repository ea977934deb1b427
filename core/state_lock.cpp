#include "core/state_lock.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Hidden, and left in place: removing a lock file while another copy waits on it would let two
// copies hold "the" lock on two different files.
constexpr char kLockName[] = ".vantrel-state.lock";

struct Claim {
  std::string folder;  // canonical
  int fd;              // open for the life of the process while held; -1 when held elsewhere
  std::string holder;
};

std::mutex &claims_mutex() {
  static std::mutex &m = *new std::mutex;
  return m;
}
std::vector<Claim> &claims() {
  static std::vector<Claim> &v = *new std::vector<Claim>;
  return v;
}

std::string canonical(const char *path) {
  if (char *r = ::realpath(path, nullptr)) {
    std::string s = r;
    std::free(r);
    return s;
  }
  return path;
}

bool inside(const std::string &path, const std::string &folder) {
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

// The canonical folder of path: the path itself when it is a folder, else its parent.
std::string folder_of_target(const char *path) {
  struct stat st {};
  if (::stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return canonical(path);
  std::string p = path;
  const std::size_t slash = p.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  std::string folder = canonical(parent.c_str());
  return folder;
}

std::string read_holder(int fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return "";
  const long pid = std::strtol(buf, nullptr, 10);
  return pid > 0 ? "pid " + std::to_string(pid) : "";
}

}  // namespace

// Opens and locks the folder's lock file: the descriptor (>= 0), -1 when another live copy holds
// it (*who names it), -2 when the folder cannot carry a lock.
static int lock_folder(const std::string &dir, std::string *who) {
  const std::string path = dir + (dir == "/" ? "" : "/") + kLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return -2;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -2;
  }
  int r;
  do r = ::flock(fd, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    *who = read_holder(fd);
    ::close(fd);
    return -1;
  }
  // The holder's process id, for the message the next copy prints.
  char text[32];
  const int len = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, text, static_cast<std::size_t>(len), 0);
  return fd;
}

bool psx_state_claim_folder(const char *folder, std::string *holder) {
  if (!folder || !*folder) return true;
  const std::string dir = canonical(folder);
  const auto known = [&] {
    for (const Claim &c : claims())
      if (c.folder == dir) {
        if (holder) *holder = c.holder;
        return c.fd >= 0 ? 1 : 0;
      }
    return -1;
  };
  {
    std::lock_guard<std::mutex> lock(claims_mutex());
    if (const int was = known(); was >= 0) return was == 1;
  }
  // The folder's lock file is taken with the claims let go, for the same reason as above.
  std::string who;
  const int fd = lock_folder(dir, &who);
  if (fd == -2) return true;  // no lock can be kept here; the writes themselves will fail and say so
  std::lock_guard<std::mutex> lock(claims_mutex());
  if (const int was = known(); was >= 0) {
    // Claimed meanwhile by another thread of this process: its claim stands.
    if (fd >= 0) ::close(fd);
    return was == 1;
  }
  claims().push_back({dir, fd, who});
  if (holder) *holder = who;
  return fd >= 0;
}

bool psx_state_reclaim_folder(const char *folder) {
  if (!folder || !*folder) return true;
  const std::string dir = canonical(folder);
  std::lock_guard<std::mutex> lock(claims_mutex());
  for (Claim &c : claims()) {
    if (c.folder != dir || c.fd < 0) continue;
    std::string who;
    const int fd = lock_folder(dir, &who);
    if (fd == -2) return true;  // as at the first claim: the writes say what is wrong
    ::close(c.fd);
    c.fd = fd;
    c.holder = who;
    return fd >= 0;
  }
  return true;
}

bool psx_state_path_held_elsewhere(const char *path, std::string *reason) {
  if (!path || !*path) return false;
  {
    std::lock_guard<std::mutex> lock(claims_mutex());
    if (claims().empty()) return false;
  }
  // Looked up with the lock let go: a folder that hangs must hold only the write into it, never
  // every other writer's look at the claims.
  const std::string folder = folder_of_target(path);
  std::lock_guard<std::mutex> lock(claims_mutex());
  for (const Claim &c : claims()) {
    if (c.fd >= 0 || !inside(folder, c.folder)) continue;
    if (reason)
      *reason = "another running copy of the program" + (c.holder.empty() ? std::string() : " (" + c.holder + ")") +
                " is using " + c.folder;
    return true;
  }
  return false;
}

void psx_state_release_all_for_tests() {
  std::lock_guard<std::mutex> lock(claims_mutex());
  for (const Claim &c : claims())
    if (c.fd >= 0) ::close(c.fd);
  claims().clear();
}
