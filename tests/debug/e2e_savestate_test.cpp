// Save states in a boot-ROM run (no game entry address, as in the demo): through the debug server a
// save to slot 0 and a later load of it are both taken and both carried out, the slot comes with
// its thumbnail, and a request the run cannot take says why.
#include <gtest/gtest.h>

#include <string>

#include "e2e_runtime.h"
#include "json_check.h"

namespace {

struct Status {
  long generation = -1;
  std::string pending, last_ok, last_op;
};

Status status_of(int port) {
  const std::string r = request(port, "{\"cmd\":\"savestate_status\",\"id\":7}");
  Status s;
  const std::string g = field(r, "generation");
  if (!g.empty()) s.generation = std::stol(g);
  s.pending = field(r, "pending");
  s.last_ok = field(r, "last_ok");
  s.last_op = field(r, "last_op");
  return s;
}

// Waits until the operation staged after generation `after` has finished.
Status wait_finished(int port, long after) {
  const auto t0 = Clock::now();
  Status s;
  while (ms_since(t0) < 30000) {
    s = status_of(port);
    if (s.generation > after && s.pending == "0") return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return s;
}

}  // namespace

TEST(DebugServerProcess, BootRomRunSavesAndLoadsSlotsThroughTheServer) {
  REQUIRE_PRODUCT();
  ServedRun run;
  ASSERT_TRUE(run.ready) << run.rt.both();
  const int port = run.port;
  ASSERT_TRUE(guest_polling(port)) << run.rt.both();

  const long before = status_of(port).generation;
  ASSERT_GE(before, 0);
  const std::string saved = request(port, "{\"cmd\":\"savestate\",\"id\":1,\"op\":\"save\",\"slot\":0}");
  ASSERT_EQ(saved, "{\"id\":1,\"ok\":true,\"op\":\"save\",\"slot\":0}\n") << run.rt.both();
  Status s = wait_finished(port, before);
  EXPECT_EQ(s.last_op, "save");
  ASSERT_EQ(s.last_ok, "1") << run.rt.both();
  // The slot and its thumbnail sit in the run's writable folder.
  bool slot = false, thumb = false;
  for (const auto &e : fs::recursive_directory_iterator(run.rt.dir() / "cards")) {
    const std::string name = e.path().filename().string();
    slot = slot || name.find("_slot00.pst") != std::string::npos;
    thumb = thumb || name.find("_slot00.thumb") != std::string::npos;
  }
  EXPECT_TRUE(slot) << run.rt.both();
  EXPECT_TRUE(thumb) << run.rt.both();

  // Run on, then go back.
  const long long frame = frame_of(port);
  const auto t0 = Clock::now();
  while (frame_of(port) < frame + 30 && ms_since(t0) < 120000)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string loaded = request(port, "{\"cmd\":\"savestate\",\"id\":2,\"op\":\"load\",\"slot\":0}");
  ASSERT_EQ(loaded, "{\"id\":2,\"ok\":true,\"op\":\"load\",\"slot\":0}\n") << run.rt.both();
  s = wait_finished(port, s.generation);
  EXPECT_EQ(s.last_op, "load");
  EXPECT_EQ(s.last_ok, "1") << run.rt.both();
  EXPECT_NE(run.rt.err().find("savestate: LOADED slot 0"), std::string::npos) << run.rt.both();
  ASSERT_TRUE(guest_polling(port)) << run.rt.both();
  EXPECT_TRUE(run.rt.alive());

  // A request the run cannot take names the reason.
  const std::string refused = request(port, "{\"cmd\":\"savestate\",\"id\":3,\"op\":\"load\",\"slot\":12}");
  EXPECT_TRUE(JsonCheck(refused).whole_object()) << refused;
  EXPECT_EQ(refused, "{\"id\":3,\"ok\":false,\"error\":\"savestate request refused: load rejected: invalid slot 12\"}\n");
}
