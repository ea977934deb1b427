// The 30-second hand-off limit (this test takes about half a minute).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "debug_test_support.h"

namespace {

TEST(DebugServerBusy, UnservedRequestGetsBusyReplyAndTheNextOneIsServed) {
  const int port = dbg_test_server_port();
  const auto start = std::chrono::steady_clock::now();
  // Nobody polls: the emulation thread is "stuck". The receive gives up after 300 s, ten times
  // the limit, so a server that never answers fails here instead of hanging the run.
  const int fd = dbg_test_connect(port, 300);
  ASSERT_GE(fd, 0);
  const std::string busy = dbg_test_talk_fd(fd, "{\"cmd\":\"frame\",\"id\":1}\n");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(busy, "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n")
      << "no busy reply within 300 s of an unserved request";
  // The client is told only once the limit has passed (whole milliseconds on the server's clock,
  // started after this test's; a loaded machine can only make the wait look longer).
  EXPECT_GE(waited, std::chrono::milliseconds(29990));
  // The stuck request is still posted; the emulation thread runs it at its next safe point, and its
  // reply is discarded. The next client gets its own reply.
  debug_server_poll();
  EXPECT_EQ(dbg_test_request(port, "{\"cmd\":\"nope\",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"unknown command\"}\n");
}

}  // namespace
