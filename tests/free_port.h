#pragma once
// A loopback port that nobody listened on a moment ago, so that tests and benchmarks running side
// by side never reach for the same fixed port. It is taken below the range the kernel hands out to
// connections of its own choosing: a port from that range, free when it was looked at, may be
// given to another test's connection before the program binds it (seen with many tests at once).
// And it is claimed for as long as the process that took it lives: two tests that pick at once
// would otherwise both find the same port free before either program binds it (seen too).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

namespace free_port_detail {

// 0 when nobody holds the port now; otherwise, for port 0, the kernel's choice of a free one.
inline int bind_loopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<unsigned short>(port));
  socklen_t len = sizeof a;
  int got = 0;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    got = ntohs(a.sin_port);
  close(fd);
  return got;
}

// The lowest port the kernel gives a connection that names none (32768 on most systems).
inline int first_ephemeral_port() {
  int low = 0, high = 0;
  if (FILE *f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 0;
    std::fclose(f);
  }
  return low;
}

// Claims the port for this process until it ends: a lock on a file named after the port, in a
// folder every test process shares, held by a descriptor left open on purpose (and closed in the
// programs the process starts). False when another process, or this one, holds it already. Where
// no claim can be made, the port is taken unclaimed, as it was before claims.
inline bool claim(int port) {
  static const std::string folder = [] {
    const std::string f = "/tmp/psx-test-ports";
    mkdir(f.c_str(), 01777);
    return f;
  }();
  const int fd = open((folder + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;
}

}  // namespace free_port_detail

inline int test_free_loopback_port() {
  constexpr int kLowest = 10000;
  const int below = free_port_detail::first_ephemeral_port();
  if (below > kLowest + 1000) {
    static thread_local std::mt19937 pick{std::random_device{}()};
    std::uniform_int_distribution<int> in_range(kLowest, below - 1);
    for (int tries = 0; tries < 64; ++tries) {
      const int port = in_range(pick);
      if (free_port_detail::claim(port) && free_port_detail::bind_loopback(port) == port) return port;
    }
  }
  return free_port_detail::bind_loopback(0);
}
