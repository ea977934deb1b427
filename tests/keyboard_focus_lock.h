#pragma once
// The keyboard focus of the shared X display is one for all tests: tests that type into their
// window hold this lock from giving the focus until their program has read the key, so two of
// them running at once cannot take the focus from each other. The lock file is the build's, where
// every test of the run finds it, not the system's temporary folder, which a run leaves as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class KeyboardFocusLock {
 public:
  KeyboardFocusLock() : fd_(open(path().c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~KeyboardFocusLock() {
    if (fd_ >= 0) close(fd_);
  }
  KeyboardFocusLock(const KeyboardFocusLock &) = delete;
  KeyboardFocusLock &operator=(const KeyboardFocusLock &) = delete;

 private:
  static std::string path() {
    const char *build = std::getenv("PSX_BINARY_DIR");
    return std::string(build && *build ? build : ".") + "/psx-runtime-test-keyboard.lock";
  }
  int fd_;
};
