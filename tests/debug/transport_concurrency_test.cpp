// The transport under clients that misbehave: silent connections, a reader that never reads,
// over-long lines. The test thread plays the emulation thread: it runs "frames" of fixed work
// and polls the server once per frame, as the host frame does.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "debug_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct EmuRun {
  int frames = 0;
  double wall_ms = 0;
  double in_poll_ms = 0;
};

// Frames of about 2 ms of guest work each, polling once per frame, until done() or the deadline.
// The work is a sleep: what is measured is the time spent in the poll, and a test that spins
// would only slow the tests running beside it.
EmuRun run_emulation(const std::function<bool()> &done, double max_ms) {
  EmuRun r;
  const auto start = Clock::now();
  while (!done() && ms_since(start) < max_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto p = Clock::now();
    alarm(60);
    debug_server_poll();
    alarm(0);
    r.in_poll_ms += ms_since(p);
    ++r.frames;
  }
  r.wall_ms = ms_since(start);
  return r;
}

// While it lives, a poll that does not return within 60 s ends the test program with a message:
// the emulation thread must never wait on a client, and a wait on one that never reads or never
// sends would last for ever.
struct PollGuard {
  static void on_alarm(int) {
    static const char msg[] = "debug_server_poll did not return within 60 s: it waited on a client\n";
    (void)!write(2, msg, sizeof msg - 1);
    _exit(1);
  }
  struct sigaction old {};
  PollGuard() {
    struct sigaction sa {};
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, &old);
  }
  ~PollGuard() {
    alarm(0);
    sigaction(SIGALRM, &old, nullptr);
  }
};

// Reads until the server closes; *reset tells whether the connection ended in an error rather
// than an orderly close.
std::string read_all(int fd, bool *reset) {
  std::string reply;
  char buf[65536];
  *reset = false;
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *reset = true;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  return reply;
}

void send_all(int fd, const std::string &bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

TEST(DebugTransport, SilentClientsAndASlowReaderDelayNobody) {
  const int port = dbg_test_server_port();
  std::vector<int> silent;
  for (int i = 0; i < 16; ++i) {
    const int fd = dbg_test_connect(port, 10);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  // The slow reader asks for a 4 MiB reply and never reads it.
  const int slow = socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(slow, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  send_all(slow, "{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"0x80000000\",\"len\":2097152}\n");

  // The big command runs on the emulation thread; its reply starts to arrive and then sits unread.
  // Every poll below is bounded (a poll that waited on a client would wait for ever here).
  PollGuard guard;
  int unread = 0;
  const EmuRun served = run_emulation(
      [&] { return ioctl(slow, FIONREAD, &unread) == 0 && unread > 0; }, 120000);
  ASSERT_GT(unread, 0) << "the 4 MiB reply never started within 120 s (" << served.frames << " polls)";

  // Pings are the I/O thread's own: they are answered while the emulation thread does not poll
  // at all, past the silent clients and the reply nobody reads.
  for (int i = 0; i < 3; ++i) {
    const int fd = dbg_test_connect(port, 60);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dbg_test_talk_fd(fd, "{\"cmd\":\"ping\",\"id\":2}\n"),
              "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n")
        << "ping " << i << " within 60 s, with no poll running";
  }

  // A command waits only for the emulation thread's next polls, not for the other clients.
  std::atomic<bool> client_done{false};
  std::string command_reply;
  std::thread client([&] {
    const int fd = dbg_test_connect(port, 60);
    if (fd >= 0) command_reply = dbg_test_talk_fd(fd, "{\"cmd\":\"frame\",\"id\":3}\n");
    client_done = true;
  });
  const EmuRun loaded = run_emulation([&] { return client_done.load(); }, 120000);
  client.join();
  EXPECT_EQ(command_reply.rfind("{\"id\":3,\"ok\":true,\"frame\":", 0), 0u)
      << "after " << loaded.frames << " polls: " << command_reply;

  for (int fd : silent) close(fd);
  close(slow);
}

TEST(DebugTransport, LongLinesAndTrailingBytesCloseWithoutAReset) {
  const int port = dbg_test_server_port();
  struct Case {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"a line of 20,000 characters", "{\"cmd\":\"frame\",\"id\":7,\"pad\":\"" + std::string(20000, 'x') + "\"}\n"},
      {"a line cut, then more lines", "{\"cmd\":\"frame\",\"id\":7,\"pad\":\"" + std::string(9000, 'y') + "\"}\nsecond\nthird\n"},
      {"a second line after the request", "{\"cmd\":\"frame\",\"id\":7}\n{\"cmd\":\"frame\",\"id\":8}\n"},
  };
  for (const Case &c : cases) {
    std::atomic<bool> done{false};
    std::string reply;
    bool reset = true;
    std::thread client([&] {
      const int fd = dbg_test_connect(port, 10);
      send_all(fd, c.bytes);
      reply = read_all(fd, &reset);
      close(fd);
      done = true;
    });
    run_emulation([&] { return done.load(); }, 20000);
    client.join();
    EXPECT_EQ(reply.rfind("{\"id\":7,\"ok\":true,\"frame\":", 0), 0u) << c.what << ": " << reply.substr(0, 80);
    EXPECT_EQ(reply.find("\"id\":8"), std::string::npos) << c.what << ": one request per connection";
    EXPECT_FALSE(reset) << c.what << ": the connection must end in an orderly close";
  }
}

TEST(DebugTransport, ManyClientsAtOnceAreEachAnswered) {
  const int port = dbg_test_server_port();
  constexpr int kClients = 40;
  std::atomic<int> finished{0};
  std::vector<std::string> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      replies[static_cast<size_t>(i)] =
          dbg_test_exchange_raw(port, "{\"cmd\":\"frame\",\"id\":" + std::to_string(100 + i) + "}\n");
      ++finished;
    });
  }
  run_emulation([&] { return finished.load() == kClients; }, 20000);
  for (auto &t : clients) t.join();
  for (int i = 0; i < kClients; ++i)
    EXPECT_EQ(replies[static_cast<size_t>(i)].rfind("{\"id\":" + std::to_string(100 + i) + ",\"ok\":true", 0), 0u)
        << "each reply reaches the client that asked";
}

}  // namespace

namespace {

double process_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

TEST(DebugTransport, AClientThatResetsWhileWaitingCostsNothing) {
  const int port = dbg_test_server_port();
  const int fd = dbg_test_connect(port, 10);
  ASSERT_GE(fd, 0);
  send_all(fd, "{\"cmd\":\"frame\",\"id\":1}\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the request is posted
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);  // a reset, with the request still waiting for the emulation thread
  const double cpu0 = process_cpu_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_LT(process_cpu_ms() - cpu0, 150.0) << "the I/O thread must not spin on the dead connection";
  // The emulation thread still runs the request later; the next client is served as usual.
  debug_server_poll();
  EXPECT_EQ(dbg_test_request(port, "{\"cmd\":\"nope\",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"unknown command\"}\n");
}

}  // namespace
