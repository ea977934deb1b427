// Standard output and error that a stop does not wait on.
//
// A write to a full pipe waits until its reader reads. Once a stop signal has come, the run must
// reach its safe point and write its cards and report whatever becomes of its output, so each of
// the two streams gets a description of its own that does not wait (the one it had may be shared
// with the shell or the other programs of a pipeline, whose flags are theirs), and every thread
// waiting inside a write on the old description is interrupted: the interrupted write is
// restarted and finds the new one. A socket cannot be opened again, and its description is shared
// with whoever started the program (a service manager's log socket, a wrapper's socketpair), which
// must not find it non-blocking: the stop writes into a pipe of the program's own instead, handed
// on to the socket at the very end by sends that do not wait. The release and the drain run inside
// signal handlers: system calls only.
#include "core/stop_streams.h"

#include "core/signal_safe.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

// Default-ignored and used by nothing else here: a stray one only runs the empty handler.
constexpr int kWakeSignal = SIGURG;

// Set by whichever thread takes the stop signal, read by the others.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> s_machine_tid{0};
std::atomic<int> s_released{0};
std::atomic<int> s_draining{0};

// A socket on standard output (index 0) or error (index 1): a descriptor of it kept for the drain,
// and the pipe the stop writes into instead. Set up before any other thread or stop exists.
struct Relay {
  int socket = -1;
  int read = -1;
  int write = -1;
};
Relay s_relay[2];

// Its only purpose is to interrupt a waiting system call; SA_RESTART lets a write start again.
void on_wake(int) {}

// A write to a reader that has gone fails with EPIPE; the signal that comes with it does nothing.
void on_broken_pipe(int) {}

bool writable_now(int fd) {
  struct pollfd p = {fd, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLOUT) && !(p.revents & (POLLERR | POLLHUP));
}

void replace(int fd, int with) {
  if (with < 0 || with == fd) return;
  dup2(with, fd);
}

void release(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  // A file or a disk never waits on a reader; its offset and append mode stay as they are.
  if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode) || S_ISDIR(st.st_mode)) return;
  if (S_ISSOCK(st.st_mode)) {
    const int relay = s_relay[fd - 1].write;
    if (relay >= 0) {
      replace(fd, relay);
      return;
    }
    // No relay was readied (the handlers were installed elsewhere): what the stop writes is lost.
    const int null = open("/dev/null", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    replace(fd, null);
    if (null >= 0) close(null);
    return;
  }
  int fresh = -1;
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    // The same pipe or terminal, opened again: a description of our own, whose flag nobody else
    // sees. A pipe whose reader has gone cannot be opened this way.
    char path[32];
    sig_utoa(path, sig_strcpy(path, 0, sizeof path, "/proc/self/fd/"), sizeof path, static_cast<unsigned>(fd));
    fresh = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  if (fresh < 0) {
    // Without /proc the stream is kept while it takes bytes, and given up when it does not.
    if (writable_now(fd)) return;
    fresh = open("/dev/null", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  }
  if (fresh < 0) return;
  replace(fd, fresh);
  close(fresh);
}

// Interrupts every other thread of the process: whichever waits inside a write to the old
// description restarts it on the new one. A thread in any other restartable call just goes on.
// The thread that took the stop signal restarts its own write when the handler returns.
void wake_other_threads() {
  const long self = syscall(SYS_gettid);
  const pid_t process = getpid();
  const int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    // Without /proc only the machine's thread, the one that must reach the safe point.
    const int machine = s_machine_tid.load();
    if (machine != 0 && machine != self) syscall(SYS_tgkill, process, machine, kWakeSignal);
    return;
  }
  // struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
  constexpr std::size_t kLengthAt = 16, kNameAt = 19;
  alignas(8) char buf[4096];
  for (;;) {
    const long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      std::uint16_t length;
      std::memcpy(&length, buf + at + kLengthAt, sizeof length);
      long tid = 0;
      for (const char *c = buf + at + kNameAt; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
      if (tid > 0 && tid != self) syscall(SYS_tgkill, process, tid, kWakeSignal);
      if (length == 0) break;
      at += length;
    }
  }
  close(dir);
}

// A pipe the stop writes into for the socket on fd, and a descriptor of that socket for the drain.
Relay make_relay(int fd) {
  Relay r;
  int p[2];
  r.socket = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (r.socket < 0 || pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (r.socket >= 0) close(r.socket);
    return Relay{};
  }
  r.read = p[0];
  r.write = p[1];
  return r;
}

bool is_socket(int fd, struct stat *st) { return fstat(fd, st) == 0 && S_ISSOCK(st->st_mode); }

}  // namespace

void psx_std_streams_prepare() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, the ones below it being open by now.
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  // A handler rather than SIG_IGN: the programs this one starts get the default action back.
  set_signal_handler(SIGPIPE, on_broken_pipe, SA_RESTART);
}

void psx_stop_streams_install() {
  s_machine_tid.store(static_cast<int>(syscall(SYS_gettid)));
  set_signal_handler(kWakeSignal, on_wake, SA_RESTART);
  if (s_relay[0].read >= 0 || s_relay[1].read >= 0) return;
  struct stat out, err;
  const bool out_socket = is_socket(STDOUT_FILENO, &out), err_socket = is_socket(STDERR_FILENO, &err);
  if (out_socket) s_relay[0] = make_relay(STDOUT_FILENO);
  // One socket for both ("2>&1"): one relay, so that the lines keep their order.
  if (err_socket)
    s_relay[1] = out_socket && out.st_dev == err.st_dev && out.st_ino == err.st_ino ? s_relay[0]
                                                                                    : make_relay(STDERR_FILENO);
}

void psx_stop_streams_release() {
  if (s_released.exchange(1) != 0) return;
  const int saved_errno = errno;
  release(STDOUT_FILENO);
  release(STDERR_FILENO);
  wake_other_threads();
  errno = saved_errno;
}

void psx_stop_streams_drain() {
  if (s_draining.exchange(1) != 0) return;
  const int saved_errno = errno;
  for (int i = 0; i < 2; ++i) {
    const Relay &r = s_relay[i];
    if (r.read < 0 || (i == 1 && r.read == s_relay[0].read)) continue;
    char buf[4096];
    bool taking = true;
    for (ssize_t n; (n = read(r.read, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; taking && at < n;) {
        const ssize_t sent = send(r.socket, buf + at, static_cast<std::size_t>(n - at), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // A socket that would make us wait, or whose reader has gone, gets nothing more.
        if (sent <= 0) taking = false;
        else at += sent;
      }
    }
  }
  s_draining.store(0);
  errno = saved_errno;
}
