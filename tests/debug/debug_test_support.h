#pragma once
// A loopback client for the debug server tests. The server runs commands only inside
// debug_server_poll, so the client talks from a second thread while the test thread polls.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "debug/debug_server.h"
#include "tests/free_port.h"

// A loopback connection to port whose sends and receives give up after timeout_s seconds
// (0: never); -1 when nothing listens.
inline int dbg_test_connect(int port, int timeout_s = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (timeout_s > 0) {
    timeval tv{timeout_s, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends bytes as they are on a connection, reads until the server closes it, and closes it.
inline std::string dbg_test_talk_fd(int fd, const std::string &bytes, bool close_write = false) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  if (close_write) shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[65536];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

// Sends raw bytes (no newline added) and reads until the server closes; "" on connect failure.
inline std::string dbg_test_exchange_raw(int port, const std::string &bytes, bool close_write = false) {
  const int fd = dbg_test_connect(port);
  return fd < 0 ? std::string() : dbg_test_talk_fd(fd, bytes, close_write);
}

// Runs one request line from a client thread while this thread serves it.
inline std::string dbg_test_request(int port, const std::string &line) {
  std::atomic<bool> done{false};
  std::string reply;
  std::thread client([&] {
    reply = dbg_test_exchange_raw(port, line + "\n");
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    debug_server_poll();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  client.join();
  return reply;
}

// A loopback port that was free a moment ago.
inline int dbg_test_free_port() { return test_free_loopback_port(); }

// The server is one per process: every test that needs it shares this one.
int dbg_test_server_port();
// The CPU context the shared server was started with: a test that registers another puts this one
// back, so the tests after it in the same process find the server as it was.
PsxCpuContext *dbg_test_server_cpu();
