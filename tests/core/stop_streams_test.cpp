// Standard output and error during a stop, in a child process of their own: the stream set-up is
// once per process.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/stop_streams.h"

namespace {

// One socket as both standard output and error ("2>&1" into a service manager's log socket):
// the lines a stop writes to the two, one after the other, reach the socket in the order they
// were written. What the child wrote arrives when it ends: its last descriptor of the socket goes.
std::string lines_through_one_socket_during_a_stop() {
  int s[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0) return "socketpair failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(s[1], STDOUT_FILENO) < 0 || ::dup2(s[1], STDERR_FILENO) < 0) ::_exit(2);
    ::close(s[0]);
    ::close(s[1]);
    psx_stop_streams_install();
    psx_stop_streams_release();
    for (const char *line : {"out1\n", "err1\n", "out2\n", "err2\n", "out3\n", "err3\n"}) {
      const int fd = line[0] == 'o' ? STDOUT_FILENO : STDERR_FILENO;
      if (::write(fd, line, std::strlen(line)) != ssize_t(std::strlen(line))) ::_exit(3);
    }
    psx_stop_streams_drain();
    ::_exit(0);
  }
  ::close(s[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(s[0], buf, sizeof buf)) != 0;) {
    if (n > 0) got.append(buf, std::size_t(n));
    else if (errno != EINTR) break;
  }
  ::close(s[0]);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) got += "[the child failed: status " + std::to_string(ws) + "]";
  return got;
}

}  // namespace

TEST(StopStreams, OneSocketForOutputAndErrorKeepsTheOrderOfTheLines) {
  EXPECT_EQ(lines_through_one_socket_during_a_stop(), "out1\nerr1\nout2\nerr2\nout3\nerr3\n");
}
