// Standard output and error that a stop does not wait on.
//
// A write to a full pipe waits until its reader reads. Once a stop signal has come, the run must
// reach its safe point and write its cards and report whatever becomes of its output, so each of
// the two streams gets a description of its own that does not wait (the one it had may be shared
// with the shell or the other programs of a pipeline, whose flags are theirs), and the machine's
// thread, waiting inside a write on the old description, is interrupted: the interrupted write
// is restarted and finds the new one. Everything here runs inside a signal handler: system calls
// only.
#include "core/stop_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

namespace {

// Default-ignored and used by nothing else here: a stray one only runs the empty handler.
constexpr int kWakeSignal = SIGURG;

volatile std::sig_atomic_t s_machine_tid = 0;
volatile std::sig_atomic_t s_released = 0;

// Its only purpose is to interrupt a waiting system call; SA_RESTART lets a write start again.
void on_wake(int) {}

// "/proc/self/fd/<fd>" for 0 <= fd < 10.
void fd_link_path(int fd, char out[20]) {
  const char prefix[] = "/proc/self/fd/";
  int n = 0;
  while (prefix[n]) {
    out[n] = prefix[n];
    ++n;
  }
  out[n++] = char('0' + fd);
  out[n] = '\0';
}

bool writable_now(int fd) {
  struct pollfd p = {fd, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP));
}

void release(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  // A file or a disk never waits on a reader; its offset and append mode stay as they are.
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode)) return;
  if (S_ISSOCK(st.st_mode)) {
    // A socket cannot be opened again; the description is shared at most with the programs this
    // one started, which end with it.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return;
  }
  int fresh = -1;
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    // The same pipe or terminal, opened again: a description of our own, whose flag nobody else
    // sees.
    char path[20];
    fd_link_path(fd, path);
    fresh = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY);
  }
  if (fresh < 0) {
    // Without /proc the stream is kept while it takes bytes, and given up when it does not.
    if (writable_now(fd)) return;
    fresh = open("/dev/null", O_WRONLY | O_NOCTTY);
  }
  if (fresh < 0) return;
  if (fresh != fd) {
    dup2(fresh, fd);
    close(fresh);
  }
}

}  // namespace

void psx_stop_streams_install() {
  s_machine_tid = static_cast<std::sig_atomic_t>(syscall(SYS_gettid));
  struct sigaction sa {};
  sa.sa_handler = on_wake;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(kWakeSignal, &sa, nullptr);
}

void psx_stop_streams_release() {
  if (s_released) return;
  s_released = 1;
  const int saved_errno = errno;
  release(STDOUT_FILENO);
  release(STDERR_FILENO);
  // The stop signal may have landed on another thread: the machine's may still wait on the old
  // description. On its own thread the handler's return restarts the write anyway.
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  if (s_machine_tid != 0 && self != s_machine_tid) syscall(SYS_tgkill, getpid(), static_cast<pid_t>(s_machine_tid), kWakeSignal);
  errno = saved_errno;
}
