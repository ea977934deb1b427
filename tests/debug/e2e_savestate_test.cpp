// Save states in a boot-ROM run (no game entry address, as in the demo): through the debug server a
// save to slot 0 and a later load of it are both taken and both carried out, the slot comes with
// its thumbnail, a slot file whose section has a length its device never takes is refused for that
// length, and a request the run cannot take says why.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "disc/disc_fixture.h"
#include "e2e_runtime.h"
#include "guest/programs/sound_disc.h"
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

// Waits for a text on standard error; false when the deadline passes or the run ends first.
bool wait_for_err(Runtime &rt, const std::string &text) {
  const auto t0 = Clock::now();
  while (ms_since(t0) < 60000 && rt.alive()) {
    if (has(rt.err(), text)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return has(rt.err(), text);
}

// The number after "boost=" in each of the host probe's detail lines, in order.
std::vector<int> probe_boosts(const std::string &err) {
  std::vector<int> boosts;
  for (size_t p = err.find("post_load_probe #"); p != std::string::npos; p = err.find("post_load_probe #", p + 1)) {
    const size_t end = err.find('\n', p);
    const size_t at = err.find(" boost=", p);
    if (at != std::string::npos && at < end) boosts.push_back(std::atoi(err.c_str() + at + 7));
  }
  return boosts;
}

// The slot file with section `id` replaced by `payload`, stored (flag 0) or compressed (flag 1,
// as a writer that compresses it stores it: the inflated length, then the zlib stream).
std::string with_section(const std::string &file, uint32_t id, const std::string &payload, bool compressed) {
  const auto get32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(file[at + i]);
    return v;
  };
  const auto le = [](uint64_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
  };
  std::string stored = payload;
  if (compressed) {
    std::string z(compressBound(payload.size()), '\0');
    uLongf n = z.size();
    compress2(reinterpret_cast<Bytef *>(z.data()), &n, reinterpret_cast<const Bytef *>(payload.data()),
              payload.size(), 1);
    stored = le(payload.size(), 4) + z.substr(0, n);
  }
  constexpr size_t kHeaderBytes = 36, kSectionHeaderBytes = 16;
  std::string out = file.substr(0, kHeaderBytes);
  for (size_t at = kHeaderBytes, k = 0, count = get32(28); k < count; ++k) {
    const uint64_t length = get32(at + 8) | uint64_t{get32(at + 12)} << 32;
    if (get32(at) == id)
      out += le(id, 4) + le(compressed ? 1 : 0, 4) + le(stored.size(), 8) + stored;
    else
      out += file.substr(at, kSectionHeaderBytes + length);
    at += kSectionHeaderBytes + length;
  }
  return out;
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
  fs::path slot;
  bool thumb = false;
  for (const auto &e : fs::recursive_directory_iterator(run.rt.dir() / "cards")) {
    const std::string name = e.path().filename().string();
    if (name.find("_slot00.pst") != std::string::npos) slot = e.path();
    thumb = thumb || name.find("_slot00.thumb") != std::string::npos;
  }
  ASSERT_FALSE(slot.empty()) << run.rt.both();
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

  // A slot whose game_progress section has a length that section never has, stored or compressed,
  // is refused for that length, and the run goes on.
  const std::string good_slot = slurp(slot);
  const std::string reason =
      "boot_state: reject — section game_progress: length 1, not the length of its device's state";
  size_t refusals = 0;
  for (const bool compressed : {true, false}) {
    SCOPED_TRACE(compressed ? "compressed" : "stored");
    std::ofstream(slot, std::ios::binary | std::ios::trunc)
        << with_section(good_slot, 18, std::string(1, '\1'), compressed) << std::flush;
    const long at = status_of(port).generation;
    ASSERT_EQ(request(port, "{\"cmd\":\"savestate\",\"id\":4,\"op\":\"load\",\"slot\":0}"),
              "{\"id\":4,\"ok\":true,\"op\":\"load\",\"slot\":0}\n")
        << run.rt.both();
    EXPECT_EQ(wait_finished(port, at).last_ok, "0") << run.rt.both();
    ++refusals;
    const auto t0 = Clock::now();
    while (occurrences(run.rt.err(), reason) < refusals && ms_since(t0) < 30000)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(occurrences(run.rt.err(), reason), refusals) << run.rt.both();
    ASSERT_TRUE(guest_polling(port)) << run.rt.both();
  }

  // A request the run cannot take names the reason.
  const std::string refused = request(port, "{\"cmd\":\"savestate\",\"id\":3,\"op\":\"load\",\"slot\":12}");
  EXPECT_TRUE(JsonCheck(refused).whole_object()) << refused;
  EXPECT_EQ(refused, "{\"id\":3,\"ok\":false,\"error\":\"savestate request refused: load rejected: invalid slot 12\"}\n");
}

// A slot load while the guest reads the disc, with the post-load probe on: the drive's boost is
// armed for 180 vblanks, and the host's probe sees it counted down vblank by vblank.
TEST(DebugServerProcess, SlotLoadDuringADiscReadArmsTheDrivesPostLoadBoost) {
  REQUIRE_PRODUCT();
  Runtime rt;
  disc_test::write_file(rt.dir() / "game.bin", disc_test::make_data_track_raw(64));
  const int port = free_port();
  ASSERT_TRUE(rt.start({"--headless", "--bios", psx_guest_path("sound_disc.rom"), "--disc",
                        (rt.dir() / "game.bin").string(), "--debug-port", std::to_string(port)},
                       {"PSX_POST_LOAD_PROBE=1"}))
      << rt.both();
  ASSERT_TRUE(rt.wait_for_out("vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n"))
      << rt.both();
  const auto read_past = [&](uint32_t count) {
    const auto t0 = Clock::now();
    while (ms_since(t0) < 60000 && rt.alive()) {
      const uint32_t n = ram_word(port, SOUND_DISC_SECTORS_ADDR);
      if (n != 0xFFFFFFFFu && n > count) return n;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0u;
  };
  const uint32_t at_save = read_past(16);
  ASSERT_GT(at_save, 16u) << "the guest never read the disc\n" << rt.both();

  const long before = status_of(port).generation;
  ASSERT_EQ(request(port, "{\"cmd\":\"savestate\",\"id\":1,\"op\":\"save\",\"slot\":0}"),
            "{\"id\":1,\"ok\":true,\"op\":\"save\",\"slot\":0}\n")
      << rt.both();
  Status s = wait_finished(port, before);
  ASSERT_EQ(s.last_ok, "1") << rt.both();
  ASSERT_GT(read_past(at_save + 8), at_save) << rt.both();
  ASSERT_EQ(request(port, "{\"cmd\":\"savestate\",\"id\":2,\"op\":\"load\",\"slot\":0}"),
            "{\"id\":2,\"ok\":true,\"op\":\"load\",\"slot\":0}\n")
      << rt.both();
  s = wait_finished(port, s.generation);
  ASSERT_EQ(s.last_ok, "1") << rt.both();

  ASSERT_TRUE(wait_for_err(rt, "cdrom: savestate boost armed for 180 vblanks (delay cap 4096)\n")) << rt.both();
  ASSERT_TRUE(wait_for_err(rt, "post_load_probe #20: ")) << rt.both();
  const std::vector<int> boosts = probe_boosts(rt.err());
  ASSERT_GE(boosts.size(), 20u) << rt.both();
  EXPECT_GT(boosts.front(), 150) << rt.both();
  EXPECT_LE(boosts.front(), 180) << rt.both();
  // The probe reports each of its first 32 vblanks.
  for (size_t i = 1; i < 20; ++i) EXPECT_EQ(boosts[i], boosts[i - 1] - 1) << "vblank " << i;
  // The guest reads on without a fault.
  EXPECT_GT(read_past(ram_word(port, SOUND_DISC_SECTORS_ADDR) + 8), 0u) << rt.both();
  EXPECT_EQ(ram_word(port, SOUND_DISC_ERRORS_ADDR), 0u) << rt.both();
  rt.stop();
}
