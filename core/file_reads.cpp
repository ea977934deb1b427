#include "core/file_reads.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

unsigned long psx_file_read_later(const std::string &target, const std::string &what, PsxReadBody body,
                                  PsxReadDone done, PsxReadSlow slow) {
  // A read is unwaited: the stop has nothing of the player's to save in it.
  return psx_write_worker_post_unwaited(target, what, std::move(body), std::move(done), std::move(slow));
}

pid_t psx_thread_id() { return pid_t(::syscall(SYS_gettid)); }

bool psx_thread_at_work(pid_t tid) {
  if (tid <= 0) return false;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(tid));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // The state follows the name, which is in parentheses and may itself hold one.
  const char *close = std::strrchr(buf, ')');
  return close && close[1] == ' ' && close[2] == 'R';
}

long long psx_thread_cpu_ns(pid_t tid) {
  if (tid <= 0) return -1;
  // The kernel's clock of one thread's processor time, named by its id (the form
  // pthread_getcpuclockid makes): no file is read for it.
  const clockid_t clock = clockid_t((~unsigned(tid) << 3) | 6);
  struct timespec ts {};
  if (::clock_gettime(clock, &ts) != 0) return -1;
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}
