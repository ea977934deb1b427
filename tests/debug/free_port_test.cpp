// The loopback ports the tests give the programs they start: tests running side by side must never
// be given the same one, nor one that a connection of the machine's may take.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "free_port.h"

namespace {

// Each of two processes takes many ports without binding any, as tests do between the pick and
// the moment their program binds: no port is given to both, nor twice to one. A process's ports
// are its own while it lives, so the other lives on until both have picked.
TEST(FreePort, TwoProcessesPickingAtOnceAreNeverGivenTheSamePort) {
  constexpr int kPicks = 400;
  int fds[2], done[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    close(done[1]);
    std::string picked;
    for (int i = 0; i < kPicks; ++i) picked += std::to_string(test_free_loopback_port()) + "\n";
    const ssize_t wrote = write(fds[1], picked.data(), picked.size());
    close(fds[1]);
    // Its ports stay taken until this test has picked its own: the end of the pipe says so.
    char byte;
    while (read(done[0], &byte, 1) > 0) {
    }
    _exit(wrote == ssize_t(picked.size()) ? 0 : 1);
  }
  close(fds[1]);
  close(done[0]);
  std::vector<int> mine;
  for (int i = 0; i < kPicks; ++i) mine.push_back(test_free_loopback_port());
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  close(fds[0]);
  close(done[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<int> theirs;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    theirs.push_back(std::stoi(text.substr(at, end - at)));
  ASSERT_EQ(theirs.size(), size_t(kPicks));
  const std::set<int> own(mine.begin(), mine.end()), other(theirs.begin(), theirs.end());
  EXPECT_EQ(own.size(), mine.size()) << "one process was given a port twice";
  EXPECT_EQ(other.size(), theirs.size()) << "one process was given a port twice";
  std::vector<int> both;
  std::set_intersection(own.begin(), own.end(), other.begin(), other.end(), std::back_inserter(both));
  EXPECT_TRUE(both.empty()) << both.size() << " ports given to both, the first " << (both.empty() ? 0 : both[0]);
  const int below = free_port_detail::first_ephemeral_port();
  for (const int port : mine) {
    EXPECT_GT(port, 0);
    if (below > 0) {
      EXPECT_LT(port, below) << "a connection may be given this port";
    }
  }
}

}  // namespace
