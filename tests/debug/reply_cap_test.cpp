// A reply that would pass the 64 MiB reply limit is refused as a whole with an error naming the
// limit, instead of reaching the client as a cut object.
#include <gtest/gtest.h>

#include <string>

#include "devices/sio.h"
#include "devices/sio_internal.h"
#include "debug_test_support.h"

namespace {

TEST(ReplyCap, OversizedReplyIsRefusedNamingTheLimit) {
  const int port = dbg_test_server_port();
  // A full serial byte trace printed line by line is about 250 MiB of text.
  for (u32 i = 0; i < SIO_TRACE_RING_SIZE; ++i) {
    sio_trace_record(static_cast<u8>(i), 0, 0, 0);
    sio_trace_seq++;
  }
  const std::string big = dbg_test_request(port, R"({"cmd":"sio_trace","id":7,"count":1048576})");
  EXPECT_EQ(big, "{\"id\":7,\"ok\":false,\"error\":\"reply larger than the 67108864-byte limit\"}\n");
  // The next request is served normally.
  const std::string small = dbg_test_request(port, R"({"cmd":"sio_trace","id":8,"count":1})");
  EXPECT_EQ(small.rfind("{\"id\":8,\"ok\":true,", 0), 0u) << small.substr(0, 200);
}

}  // namespace
