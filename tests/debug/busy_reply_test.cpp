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
  // Nobody polls: the emulation thread is "stuck".
  const std::string busy = dbg_test_exchange_raw(port, "{\"cmd\":\"frame\",\"id\":1}\n");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(busy, "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
  EXPECT_GE(waited, std::chrono::seconds(29));
  EXPECT_LE(waited, std::chrono::seconds(40));
  // The stuck request is still posted; the emulation thread runs it at its next safe point, and its
  // reply is discarded. The next client gets its own reply.
  debug_server_poll();
  EXPECT_EQ(dbg_test_request(port, "{\"cmd\":\"nope\",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"unknown command\"}\n");
}

}  // namespace
