/*
 * Opens, reads and measures files, turning away folders, pipes, devices and sockets with a status
 * and a readable reason. Both read overloads share read_all, which gets its descriptor from
 * psx_open_regular_file and closes it on every path. The size query looks only at the path and
 * opens nothing. Callers that want no reason pass a null why.
 */
#include "core/regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void set_why(std::string *why, const char *text) {
  if (why) *why = text;
}


template <typename Buffer>
PsxFileStatus read_all(const char *path, std::uint64_t max_bytes, Buffer *out, std::string *why) {
  // Cleared before anything can fail, so every failure leaves the buffer empty.
  out->clear();
  PsxFileStatus status = PsxFileStatus::Ok;
  const int fd = psx_open_regular_file(path, &status, why);
  if (fd < 0) return status;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // The reason is taken before close, which may change errno.
    set_why(why, std::strerror(errno));
    close(fd);
    return PsxFileStatus::Unreadable;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // Checked before the resize, so an oversized file costs no memory.
  if (size > max_bytes) {
    set_why(why, "it is far larger than such a file can be");
    close(fd);
    return PsxFileStatus::TooLarge;
  }
  out->resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so it goes on until the size seen at opening
  // is reached. Bytes appended later are not read.
  while (got < out->size()) {
    const ssize_t n = read(fd, reinterpret_cast<char *>(out->data()) + got, out->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      set_why(why, std::strerror(errno));
      close(fd);
      out->clear();
      return PsxFileStatus::Unreadable;
    }
    if (n == 0) break;  // the file shrank while it was read
    got += static_cast<std::size_t>(n);
  }
  // Trims the buffer to what arrived; a file that shrank still counts as Ok.
  out->resize(got);
  close(fd);
  return PsxFileStatus::Ok;
}

}  // namespace

const char *psx_not_regular_reason(unsigned mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a pipe (FIFO), not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

// On success the caller owns the descriptor and must close it; on failure the result is -1. status
// must not be null.
int psx_open_regular_file(const char *path, PsxFileStatus *status, std::string *why) {
  struct stat st {};
  if (stat(path, &st) != 0) {
    const int err = errno;
    *status = (err == ENOENT || err == ENOTDIR) ? PsxFileStatus::Missing : PsxFileStatus::Unreadable;
    set_why(why, err == ENOENT || err == ENOTDIR ? "it does not exist" : std::strerror(err));
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *status = PsxFileStatus::NotRegular;
    set_why(why, psx_not_regular_reason(st.st_mode));
    return -1;
  }
  // The path may have been swapped for a FIFO after the check: non-blocking open cannot hang, and
  // the descriptor's own type is checked again below.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    *status = PsxFileStatus::Unreadable;
    set_why(why, std::strerror(errno));
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *status = PsxFileStatus::NotRegular;
    set_why(why, psx_not_regular_reason(st.st_mode));
    return -1;
  }
  // Non-blocking mode was needed only for the open, so it is taken off again before the caller
  // reads.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *status = PsxFileStatus::Ok;
  return fd;
}

PsxFileStatus psx_read_regular_file(const char *path, std::uint64_t max_bytes, std::string *out,
                                    std::string *why) {
  return read_all(path, max_bytes, out, why);
}

PsxFileStatus psx_read_regular_file(const char *path, std::uint64_t max_bytes,
                                    std::vector<unsigned char> *out, std::string *why) {
  return read_all(path, max_bytes, out, why);
}

// Writes the size only on success. It is a snapshot: the file may change before it is opened.
bool psx_regular_file_size(const char *path, std::uint64_t *size, PsxFileStatus *status, std::string *why) {
  struct stat st {};
  if (stat(path, &st) != 0) {
    const int err = errno;
    *status = (err == ENOENT || err == ENOTDIR) ? PsxFileStatus::Missing : PsxFileStatus::Unreadable;
    set_why(why, err == ENOENT || err == ENOTDIR ? "it does not exist" : std::strerror(err));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *status = PsxFileStatus::NotRegular;
    set_why(why, psx_not_regular_reason(st.st_mode));
    return false;
  }
  *size = static_cast<std::uint64_t>(st.st_size);
  *status = PsxFileStatus::Ok;
  return true;
}
