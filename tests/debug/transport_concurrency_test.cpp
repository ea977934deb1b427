// The transport under clients that misbehave: silent connections, a reader that never reads,
// over-long lines. The test thread plays the emulation thread: it runs "frames" of fixed work
// and polls the server once per frame, as the host frame does.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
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
    debug_server_poll();
    r.in_poll_ms += ms_since(p);
    ++r.frames;
  }
  r.wall_ms = ms_since(start);
  return r;
}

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
  // Baseline: the emulation with no client at all.
  const EmuRun base = run_emulation([] { return false; }, 600);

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

  // The big command itself runs once on the emulation thread (formatting 4 MiB takes a few
  // frames' time); what is measured below is the time after it, while its reply sits unread.
  run_emulation([] { return false; }, 300);

  std::atomic<bool> client_done{false};
  std::vector<double> ping_ms;
  double command_ms = -1;
  std::string ping_reply, command_reply;
  std::thread client([&] {
    for (int i = 0; i < 3; ++i) {
      const auto t = Clock::now();
      ping_reply = dbg_test_exchange_raw(port, "{\"cmd\":\"ping\",\"id\":2}\n");
      ping_ms.push_back(ms_since(t));
    }
    const auto t = Clock::now();
    command_reply = dbg_test_exchange_raw(port, "{\"cmd\":\"frame\",\"id\":3}\n");
    command_ms = ms_since(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    client_done = true;
  });
  const EmuRun loaded = run_emulation([&] { return client_done.load(); }, 20000);
  client.join();

  EXPECT_EQ(ping_reply, "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
  ASSERT_EQ(ping_ms.size(), 3u);
  // The fastest of three, so that one unlucky scheduling slice on a loaded machine does not count.
  EXPECT_LT(*std::min_element(ping_ms.begin(), ping_ms.end()), 100.0);
  EXPECT_EQ(command_reply.rfind("{\"id\":3,\"ok\":true,\"frame\":", 0), 0u) << command_reply;
  EXPECT_LT(command_ms, 1000.0) << "a command waits for the next poll, not for other clients";

  // The emulation thread never waits on a client: the time it spent serving stays a small part
  // of every frame, so the frame rate stays within 5%.
  const double base_fps = base.frames * 1000.0 / base.wall_ms;
  const double loaded_fps = loaded.frames * 1000.0 / loaded.wall_ms;
  EXPECT_LT(loaded.in_poll_ms, 0.05 * loaded.wall_ms)
      << "frames/s without clients " << base_fps << ", with clients " << loaded_fps;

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
