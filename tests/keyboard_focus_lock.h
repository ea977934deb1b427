#pragma once
// The keyboard focus of the shared X display is one for all tests: tests that type into their
// window hold this lock from giving the focus until their program has read the key, so two of
// them running at once cannot take the focus from each other.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

class KeyboardFocusLock {
 public:
  KeyboardFocusLock() : fd_(open("/tmp/psx-runtime-test-keyboard.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~KeyboardFocusLock() {
    if (fd_ >= 0) close(fd_);
  }
  KeyboardFocusLock(const KeyboardFocusLock &) = delete;
  KeyboardFocusLock &operator=(const KeyboardFocusLock &) = delete;

 private:
  int fd_;
};
