#pragma once
// A folder on a small file system of its own, to meet the write failures a player meets: the
// disk full (no room for one more byte, or room for only so much), or the folder closed to
// writing (mounted read-only, which binds the superuser too, unlike permission bits). The files
// a test puts there first are its "old bytes"; then fill() or close() makes the failure.
// Mounting needs the superuser. For anyone else the folder is a plain one: it cannot be filled
// (ready() says so, why() says why, for a skip), but it is closed by its permission bits, which
// bind an ordinary user.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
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
    if (closed_by_bits_) set_bits(0755, 0644);
  }
  FullFolder(const FullFolder &) = delete;
  FullFolder &operator=(const FullFolder &) = delete;

  const std::string &why() const { return why_; }
  // Whether this failure can be made here.
  bool ready(Failure f) const { return mounted_ || (f == kReadOnly && ::geteuid() != 0); }
  const std::filesystem::path &path() const { return dir_; }

  // Fills the file system, then gives back `room` bytes (whole pages): a file larger than that
  // finds no room.
  bool fill(std::size_t room = 0) {
    if (!mounted_) return false;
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

  // Makes the folder read-only.
  bool close() {
    if (mounted_) return ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    // As a read-only mount would: no file there takes a byte more, none is made or replaced.
    closed_by_bits_ = ::geteuid() != 0 && set_bits(0555, 0444);
    return closed_by_bits_;
  }

  bool fail(Failure f, std::size_t room = 0) { return f == kFull ? fill(room) : close(); }

  // The words the system gives for the failure.
  std::string cause(Failure f) const { return std::strerror(f == kFull ? ENOSPC : mounted_ ? EROFS : EACCES); }

 private:
  // The folder, the folders in it and their files get these permission bits.
  bool set_bits(mode_t folders, mode_t files) {
    std::error_code ec;
    bool ok = ::chmod(dir_.c_str(), folders) == 0;
    for (auto it = std::filesystem::recursive_directory_iterator(dir_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_symlink(ec)) continue;
      ok = ::chmod(it->path().c_str(), it->is_directory(ec) ? folders : files) == 0 && ok;
    }
    return ok && !ec;
  }

  std::filesystem::path dir_;
  std::string why_;
  bool mounted_ = false;
  bool closed_by_bits_ = false;
};

}  // namespace test_files
