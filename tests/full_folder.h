#pragma once
// A folder on a small file system of its own, to meet the write failures a player meets: the
// disk full (no room for one more byte, or room for only so much), or the folder closed to
// writing (mounted read-only, which binds the superuser too, unlike permission bits). The files
// a test puts there first are its "old bytes"; then fill() or close() makes the failure.
// Mounting needs the superuser: why() says why the folder could not be made, for a skip.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace test_files {

class FullFolder {
 public:
  enum Failure { kFull, kReadOnly };

  // Mounts a small file system on `dir` (made when missing).
  explicit FullFolder(const std::filesystem::path &dir, const char *size = "1m") : dir_(dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string options = std::string("size=") + size + ",mode=0777";
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
      why_ = std::string("cannot mount a small file system for the full or closed folder: ") + std::strerror(errno);
    else
      mounted_ = true;
  }
  ~FullFolder() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  FullFolder(const FullFolder &) = delete;
  FullFolder &operator=(const FullFolder &) = delete;

  const std::string &why() const { return why_; }
  const std::filesystem::path &path() const { return dir_; }

  // Fills the file system, then gives back `room` bytes (whole pages): a file larger than that
  // finds no room.
  bool fill(std::size_t room = 0) {
    const std::string filler = (dir_ / ".filler").string();
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(64 * 1024, 'F');
    off_t written = 0;
    for (;;) {
      const ssize_t n = ::write(fd, block.data(), block.size());
      if (n <= 0) break;
      written += n;
    }
    // Smaller writes take the last part of a page.
    for (;;) {
      const ssize_t n = ::write(fd, block.data(), 1);
      if (n <= 0) break;
      written += n;
    }
    bool ok = errno == ENOSPC;
    if (room) {
      const off_t page = ::sysconf(_SC_PAGESIZE);
      const off_t give = ((off_t(room) + page - 1) / page) * page;
      ok = ok && give <= written && ::ftruncate(fd, (written - give) / page * page) == 0;
    }
    ::close(fd);
    return ok;
  }

  // Makes the folder read-only for everyone.
  bool close() { return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

  bool fail(Failure f, std::size_t room = 0) { return f == kFull ? fill(room) : close(); }

  // The words the system gives for the failure.
  static std::string cause(Failure f) { return std::strerror(f == kFull ? ENOSPC : EROFS); }

 private:
  std::filesystem::path dir_;
  std::string why_;
  bool mounted_ = false;
};

}  // namespace test_files
