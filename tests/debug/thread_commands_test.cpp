// The thread-machinery traces and the core's thread-context ring over the socket.
#include <gtest/gtest.h>

#include <string>

#include "core/threads.h"
#include "debug_test_support.h"

namespace {

// Fills the thread-context ring by hand and asks the debug server for its last entries, then sends
// trace commands whose stores are empty and compares the whole replies. The sequence counter is
// shared with the core, so it is saved first and put back afterwards.
TEST(ThreadCommands, ContextRingShowsTheNewestAndTracesAnswerEmptyShapes) {
  const int port = dbg_test_server_port();
  const u64 saved = g_thread_ctx_seq;
  // Seqs 0 to 299 go round 256 slots, so the first 44 are overwritten and 44 to 299 remain. Odd
  // seqs are restores, which makes 298 a save and 299 a restore.
  for (u32 i = 0; i < 300; ++i) {
    PsxThreadCtxEntry &e = g_thread_ctx_ring[i % PSX_THREAD_CTX_RING_SIZE];
    e = PsxThreadCtxEntry{};
    e.seq = i;
    e.restore = i & 1;
  }
  // The counter holds the next seq to be given, one past the last entry stored.
  g_thread_ctx_seq = 300;
  const std::string ring = dbg_test_request(port, R"({"cmd":"thread_ctx_ring","id":1,"count":2})");
  EXPECT_EQ(ring.rfind("{\"id\":1,\"ok\":true,\"total\":300,\"available\":256,\"entries\":[{\"seq\":298,\"frame\":0,\"op\":\"save\",", 0), 0u)
      << ring;
  EXPECT_NE(ring.find(",{\"seq\":299,\"frame\":0,\"op\":\"restore\","), std::string::npos);
  EXPECT_EQ(ring.substr(ring.size() - 3), "]}\n");
  g_thread_ctx_seq = saved;

  const struct {
    const char *request, *reply;
  } cases[] = {
      {R"({"cmd":"restore_trace_window","id":2,"byte_seq":-1})", "{\"id\":2,\"ok\":false,\"error\":\"missing byte_seq\"}\n"},
      {R"({"cmd":"restore_trace","id":3,"count":0})", "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
      {R"({"cmd":"thread_trace","id":4,"kind":"8"})",
       "{\"id\":4,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0,\"oldest_seq\":0}\n"},
      {R"({"cmd":"sreg_trace_find","id":5})", "{\"id\":5,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n"},
      {R"({"cmd":"probe_trace","id":6})", "{\"id\":6,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(dbg_test_request(port, c.request), c.reply) << c.request;
}

}  // namespace
