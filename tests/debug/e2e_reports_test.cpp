// What the debug server and the runtime's own report lines say about a running product: the
// presenter named by the latency summary, the cadence line's SPU rate and OpenGL upload counters,
// the widescreen engine's and the vertical split's state, the CD-ROM interrupts a guest took, and
// the memory-card reads and data stores of a guest that uses a card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disc/disc_fixture.h"
#include "e2e_runtime.h"
#include "guest/programs/card_rw.h"
#include "guest/programs/cd_irq.h"
#include "guest/programs/sound_disc.h"
#include "guest/programs/sound_ramp.h"
#include "host/xvfb_support.h"

namespace {

// A game folder in a folder that marks a project's root.
void write_game_folder(const fs::path &dir, const std::string &extra) {
  fs::create_directories(dir / ".git");
  disc_test::write_game_folder(dir, extra);
}

// The text of an object member ("key":{...}) of a reply, braces included; "" when absent.
std::string object_field(const std::string &reply, const std::string &key) {
  const size_t at = reply.find("\"" + key + "\":{");
  if (at == std::string::npos) return "";
  const size_t open = reply.find('{', at);
  int depth = 0;
  for (size_t i = open; i < reply.size(); ++i) {
    if (reply[i] == '{') ++depth;
    if (reply[i] == '}' && --depth == 0) return reply.substr(open, i - open + 1);
  }
  return "";
}

// The number after "name=" in a report line; -1 when absent.
double line_number(const std::string &line, const std::string &name) {
  const size_t at = line.find(name + "=");
  return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + name.size() + 1);
}

// The cadence lines printed so far.
std::vector<std::string> cadence_lines(const std::string &out) {
  std::vector<std::string> lines;
  const std::string tag = "vantrel: runtime cadence: ";
  for (size_t p = out.find(tag); p != std::string::npos; p = out.find(tag, p + 1)) {
    const size_t end = out.find('\n', p);
    if (end == std::string::npos) break;
    lines.push_back(out.substr(p, end - p));
  }
  return lines;
}

}  // namespace

// A windowed run of the demo with the runtime's performance report on: the latency summary names
// the presenter that was chosen, the cadence line counts the SPU's output (735.7 sample frames per
// guest frame: 44,100 a second at 59.94 frames) and, under OpenGL, the uploads of the VRAM tile the
// demo writes every frame; gpu_state carries the widescreen engine's state and frame counter.
TEST(DebugServerReports, WindowedDemoReportsItsPresenterCadenceAndWidescreen) {
  REQUIRE_PRODUCT();
  const std::string display = xvfb_ensure_display();
  if (!display.empty()) GTEST_SKIP() << display;
  struct Case {
    const char *renderer;
    const char *backend;
  };
  const Case cases[] = {{"software", "software"}, {"opengl", "opengl"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.renderer);
    Runtime rt;
    write_game_folder(rt.dir(), "");
    const int port = free_port();
    ASSERT_TRUE(rt.start({"--no-launcher", "--renderer", c.renderer, "--game", (rt.dir() / "game.toml").string(),
                          "--bios", psx_guest_path("demo.rom"), "--disc", (rt.dir() / "game.bin").string(),
                          "--debug-port", std::to_string(port)},
                         {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1",
                          std::string("DISPLAY=") + std::getenv("DISPLAY"), "PSX_RUNTIME_PERF_DIAG=1",
                          "PSX_RUNTIME_PERF_DIAG_MS=250"}))
        << rt.both();
    ASSERT_TRUE(rt.wait_for_out("vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n", 60000))
        << rt.both();

    // Two cadence lines after the first: the guest has run for a while with its presenter.
    const auto t0 = Clock::now();
    while (ms_since(t0) < 120000 && rt.alive() && cadence_lines(rt.out()).size() < 3)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::vector<std::string> lines = cadence_lines(rt.out());
    ASSERT_GE(lines.size(), 3u) << "waited for three runtime cadence lines\n" << rt.both();

    const std::string latency = request(port, "{\"cmd\":\"latency\",\"id\":1}");
    const std::string summary = object_field(latency, "summary");
    EXPECT_EQ(field(summary, "backend"), c.backend) << latency;
    EXPECT_GT(number_field(summary, "frames"), 0) << latency;
    // Every present stamps its swap: each frame of the window has its input-to-swap time, and
    // none of the newest frames lacks its swap marks.
    const long long frames = number_field(summary, "frames");
    EXPECT_EQ(number_field(object_field(summary, "input_to_swap"), "n"), frames < 240 ? frames : 240) << latency;
    const std::string raw = request(port, "{\"cmd\":\"latency\",\"id\":3,\"raw\":1,\"count\":60}");
    EXPECT_NE(raw.find("\"swap_begin\":"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("\"swap_begin\":-1.0"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("\"swap_end\":-1.0"), std::string::npos) << raw;

    // The last line covers a quarter second or more of a running guest.
    const std::string &line = lines.back();
    const double guest = line_number(line, "guest"), spu = line_number(line, "spu");
    ASSERT_GT(guest, 0.0) << line;
    EXPECT_NEAR(spu / guest, 44100.0 / 59.94, 44100.0 / 59.94 * 0.2) << line;
    const size_t gl_at = line.find("GL upload=");
    ASSERT_NE(gl_at, std::string::npos) << line;
    const double upload_calls = std::atof(line.c_str() + gl_at + std::strlen("GL upload="));
    if (std::string(c.renderer) == "opengl")
      EXPECT_GT(upload_calls, 0.0) << line;
    else
      EXPECT_EQ(upload_calls, 0.0) << line;

    // A 4:3 game: the engine's 1:1 squash, its frame counter running, no split screen drawn.
    const std::string gpu = request(port, "{\"cmd\":\"gpu_state\",\"id\":2}");
    const std::string ws = object_field(gpu, "ws");
    EXPECT_EQ(number_field(ws, "configured"), 0) << gpu;
    EXPECT_EQ(number_field(ws, "x_margin"), 0) << gpu;
    EXPECT_EQ(field(ws, "squash"), "[1") << gpu;
    EXPECT_GT(number_field(ws, "cur_frame"), 0) << gpu;
    EXPECT_GT(number_field(ws, "last_3d_frame"), 0) << gpu;
    const std::string split = object_field(gpu, "vertical_split");
    EXPECT_EQ(number_field(split, "active"), 0) << gpu;
    EXPECT_GE(number_field(split, "left_age"), 9) << gpu;
    rt.stop();
  }
}

// A guest that reads the disc with the drive's interrupt unmasked: fmv_state counts every
// delivery the handler took for the drive.
TEST(DebugServerReports, FmvStateCountsTheCdInterruptsTheGuestTook) {
  REQUIRE_PRODUCT();
  Runtime scratch;  // only for its folder
  write_game_folder(scratch.dir(), "");
  const GuestRun r = run_guest_to_done(
      {"--headless", "--game", (scratch.dir() / "game.toml").string(), "--bios", psx_guest_path("cd_irq.rom"),
       "--disc", (scratch.dir() / "game.bin").string()},
      {}, {GUEST_RESULT_ADDR, CD_IRQ_ENTRIES_ADDR, CD_IRQ_INT1_ADDR}, {"{\"cmd\":\"fmv_state\",\"id\":1}"});
  ASSERT_TRUE(r.done) << r.out;
  ASSERT_EQ(r.words[0], CD_IRQ_OK) << r.out;
  EXPECT_GE(r.words[2], u32(CD_IRQ_SECTORS));
  const long long delivered = number_field(r.replies[0], "cd_irq_delivered");
  // Every handler entry that found the drive's line was a delivery with that line pending.
  EXPECT_GE(delivered, static_cast<long long>(r.words[1])) << r.replies[0];
  EXPECT_GT(delivered, 0) << r.replies[0];
}

// A guest that writes a card sector and reads it back: the read is summarised with the sector's
// first bytes, and the stores of the bytes it took from the card are captured where they landed.
TEST(DebugServerReports, CardReadsAndDataStoresOfTheGuestAreRecorded) {
  REQUIRE_PRODUCT();
  const GuestRun r = run_guest_to_done(
      {"--headless", "--bios", psx_guest_path("card_rw.rom")}, {}, {GUEST_RESULT_ADDR},
      {"{\"cmd\":\"card_read_summary\",\"id\":1}", "{\"cmd\":\"card_data_writes\",\"id\":2,\"count\":4096}"});
  ASSERT_TRUE(r.done) << r.out;
  ASSERT_EQ(r.words[0], CARD_RW_OK) << r.out;

  // Port 0, sector 0: the one read of the run.
  const std::string &reads = r.replies[0];
  EXPECT_EQ(number_field(reads, "count"), 1) << reads;
  EXPECT_EQ(number_field(reads, "sector"), 0) << reads;
  EXPECT_EQ(number_field(reads, "slot"), 0) << reads;
  EXPECT_EQ(field(reads, "cmd"), "0x52") << reads;
  std::string peek;
  for (unsigned i = 0; i < 16; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", card_rw_pattern(0, i));
    peek += two;
  }
  EXPECT_EQ(field(reads, "data_peek"), peek) << reads;

  // Every data byte the CPU took from the card is caught where the guest stored it, in order.
  const std::string &writes = r.replies[1];
  EXPECT_GE(number_field(writes, "total_seq"), 128) << writes;
  std::string stored;
  for (size_t p = writes.find("\"value\":\"0x"); p != std::string::npos; p = writes.find("\"value\":\"0x", p + 1))
    stored += writes.substr(p + 17, 2);
  EXPECT_NE(stored.find(peek), std::string::npos) << writes;
}

// The replay self-check in a headless game run: overlay loading stays frozen while a window
// replays, and a replay that differs from the one before it (here the injected fault) is
// reported with the newest vblank interrupt context after it.
TEST(SelfCheckProcess, ReplaysRunFrozenAndAColdMismatchShowsTheVblankContext) {
  REQUIRE_PRODUCT();
  Runtime rt;
  write_game_folder(rt.dir(), "");
  ASSERT_TRUE(rt.start({"--headless", "--game", (rt.dir() / "game.toml").string(), "--bios",
                        psx_guest_path("vblank.rom"), "--disc", (rt.dir() / "game.bin").string()},
                       {"PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_SPAN=16", "PSX_RB_SELFCHECK_INTERVAL=120",
                        "PSX_RB_SELFCHECK_FAULT=1"}));
  const auto t0 = Clock::now();
  while (ms_since(t0) < 120000 && rt.alive() && !has(rt.err(), "vantrel: selfcheck win#1 FAIL ") &&
         !has(rt.err(), "vantrel: selfcheck win#1 PASS "))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  rt.stop();
  const std::string err = rt.err();
  ASSERT_TRUE(has(err, "vantrel: selfcheck win#1 replay#1 begin ")) << "waited for the first window\n" << rt.both();
  for (const char *replay : {"replay#1", "replay#2", "replay#3"}) {
    const size_t at = err.find(std::string("vantrel: selfcheck win#1 ") + replay + " begin ");
    ASSERT_NE(at, std::string::npos) << replay << "\n" << rt.both();
    const std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_TRUE(has(line, " freeze=1")) << line;
  }
  const size_t cold = err.find("vantrel: selfcheck win#1 COLD idx=8 ");
  ASSERT_NE(cold, std::string::npos) << rt.both();
  const size_t irqctx = err.find("vantrel: rb irqctx selfcheck cold vb seq=", cold);
  EXPECT_NE(irqctx, std::string::npos) << rt.both();
  // The newest vblank context comes before the replay goes on.
  EXPECT_LT(irqctx, err.find("vantrel: selfcheck win#1 replay#3 begin ")) << rt.both();
}

// Slot saves and loads sent through the debug server while the self-check runs, as a player's keys
// or a tool would send them: whichever phase of a window one lands in (recording, warm-up, a
// replay), that window is aborted with the reason and judged not at all, so no window fails
// although nothing drifted; once the requests stop, the next window passes.
TEST(SelfCheckProcess, SlotSavesAndLoadsSentWhileWindowsRunAbortThemAndNoneFails) {
  REQUIRE_PRODUCT();
  Runtime rt;
  write_game_folder(rt.dir(), "");
  const int port = free_port();
  ASSERT_TRUE(rt.start({"--headless", "--game", (rt.dir() / "game.toml").string(), "--bios",
                        psx_guest_path("vblank.rom"), "--disc", (rt.dir() / "game.bin").string(), "--debug-port",
                        std::to_string(port)},
                       {"PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_SPAN=16", "PSX_RB_SELFCHECK_INTERVAL=120"}));
  ASSERT_TRUE(rt.wait_for_out("vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n"))
      << rt.both();
  request(port, "{\"cmd\":\"savestate\",\"id\":1,\"op\":\"save\",\"slot\":0}");
  // Requests one after another, loads and saves in turn, until three windows were aborted by them
  // (the bound only catches a hang).
  const auto t0 = Clock::now();
  int id = 2;
  while (ms_since(t0) < 180000 && rt.alive() && occurrences(rt.err(), "aborted (user savestate during ") < 3) {
    const char *op = id % 2 ? "save" : "load";
    request(port, "{\"cmd\":\"savestate\",\"id\":" + std::to_string(id++) + ",\"op\":\"" + op + "\",\"slot\":0}");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // Then none: a window after the last request is judged, and passes.
  const size_t before = rt.err().size();
  while (ms_since(t0) < 300000 && rt.alive() && rt.err().find(" PASS ", before) == std::string::npos &&
         rt.err().find(" FAIL ", before) == std::string::npos)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  rt.stop();
  const std::string err = rt.err();
  EXPECT_GE(occurrences(err, "aborted (user savestate during "), 3u) << rt.both();
  EXPECT_GT(occurrences(err, "savestate: LOADED slot 0"), 0u) << rt.both();
  EXPECT_EQ(occurrences(err, " FAIL "), 0u) << rt.both();
  EXPECT_NE(err.find(" PASS ", before), std::string::npos) << "no window passed after the requests stopped\n"
                                                             << rt.both();
}

// A session started from a slot (PSX_LOAD_SLOT) that was saved once the game had started resumes
// past the game's entry, which it never reaches again: the game still counts as started, as it did
// in the session that saved it. So the self-check, which checks the game only, opens its windows
// and they pass, and the debug server reports the start right after the load.
TEST(SelfCheckProcess, ASessionStartedFromASlotSavedInPlayCountsTheGameAsStarted) {
  REQUIRE_PRODUCT();
  Runtime rt;
  write_game_folder(rt.dir(), "");
  const int port = free_port();
  const std::vector<std::string> args = {"--headless", "--game", (rt.dir() / "game.toml").string(), "--bios",
                                         psx_guest_path("vblank.rom"), "--disc", (rt.dir() / "game.bin").string(),
                                         "--debug-port", std::to_string(port)};
  const std::string listening = "vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n";
  const std::string started = "\"game_started\":1";
  const std::string turbo_loads = "{\"cmd\":\"turbo_loads\",\"id\":1}";
  ASSERT_TRUE(rt.start(args));
  ASSERT_TRUE(rt.wait_for_out(listening)) << rt.both();
  const auto t0 = Clock::now();
  while (ms_since(t0) < 120000 && rt.alive() && !has(request(port, turbo_loads), started))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(has(request(port, turbo_loads), started)) << rt.both();
  request(port, "{\"cmd\":\"savestate\",\"id\":2,\"op\":\"save\",\"slot\":0}");
  while (ms_since(t0) < 180000 && rt.alive() && !has(rt.err(), "savestate: SAVED slot 0"))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(has(rt.err(), "savestate: SAVED slot 0")) << rt.both();
  rt.stop();

  ASSERT_TRUE(rt.start(args, {"PSX_LOAD_SLOT=0", "PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_SPAN=16",
                              "PSX_RB_SELFCHECK_INTERVAL=120"}));
  ASSERT_TRUE(rt.wait_for_out(listening)) << rt.both();
  const auto t1 = Clock::now();
  while (ms_since(t1) < 120000 && rt.alive() && !has(rt.err(), "savestate: LOADED slot 0"))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(has(rt.err(), "savestate: LOADED slot 0")) << rt.both();
  const std::string after_load = request(port, turbo_loads);
  EXPECT_TRUE(has(after_load, started)) << after_load << "\n" << rt.both();
  // The first window opens at frame 900; the bound on frames says when none will.
  long long frame = 0;
  while (ms_since(t1) < 300000 && rt.alive() && frame < 4000 && !has(rt.err(), "vantrel: selfcheck win#1 PASS ") &&
         !has(rt.err(), "vantrel: selfcheck win#1 FAIL ")) {
    const std::string reply = request(port, "{\"cmd\":\"frame\",\"id\":3}");
    const size_t at = reply.find("\"frame\":");
    if (at != std::string::npos) frame = std::atoll(reply.c_str() + at + 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  rt.stop();
  const std::string err = rt.err();
  EXPECT_TRUE(has(err, "vantrel: selfcheck win#1 snap boundary=")) << "no window opened by frame " << frame << "\n"
                                                                    << rt.both();
  EXPECT_TRUE(has(err, "vantrel: selfcheck win#1 PASS ")) << rt.both();
}

// The replay self-check on a guest that plays a looping tone (with the audio pump the headless
// run installs) and reads the disc the whole time: clean windows pass; with the devices put
// behind the CPU after every reload, the windows fail. The two runs go side by side, and each is
// waited for as long as it runs on: the first window opens at frame 900, and a headless run goes
// as fast as the machine lets it.
TEST(SelfCheckProcess, AGuestThatPlaysSoundAndReadsTheDiscPassesCleanWindowsAndFailsInjectedDrift) {
  REQUIRE_PRODUCT();
  struct Run {
    bool drift;
    Runtime rt;
    int port = free_port();
    long long frame = -1;
    uint32_t spu_irqs = 0, sectors = 0, errors = 0;
  };
  Run runs[2] = {{false, {}}, {true, {}}};
  for (Run &r : runs) {
    write_game_folder(r.rt.dir(), "");
    std::vector<std::string> env = {"PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_SPAN=16", "PSX_RB_SELFCHECK_INTERVAL=120"};
    if (r.drift) env.push_back("PSX_RB_SELFCHECK_FAULT=2");
    ASSERT_TRUE(r.rt.start({"--headless", "--game", (r.rt.dir() / "game.toml").string(), "--bios",
                            psx_guest_path("sound_disc.rom"), "--disc", (r.rt.dir() / "game.bin").string(),
                            "--debug-port", std::to_string(r.port)},
                           env));
  }
  // Two windows: the second one starts from a machine that has been reloaded three times. It opens
  // about 150 frames after the first: a run past frame 4000 without its verdict will not give it,
  // and one whose frames stand still for two minutes hangs.
  const auto verdict = [](Run &r) {
    return has(r.rt.err(), "vantrel: selfcheck win#2 FAIL ") || has(r.rt.err(), "vantrel: selfcheck win#2 PASS ");
  };
  const auto waiting = [&](Run &r) { return r.rt.alive() && !verdict(r) && r.frame < 4000; };
  auto moved = Clock::now();
  while (ms_since(moved) < 120000 && (waiting(runs[0]) || waiting(runs[1]))) {
    for (Run &r : runs) {
      if (!waiting(r)) continue;
      const long long frame = frame_of(r.port);
      if (frame > r.frame) moved = Clock::now();
      r.frame = std::max(r.frame, frame);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (Run &r : runs) {
    r.spu_irqs = ram_word(r.port, SOUND_DISC_SPU_IRQS_ADDR);
    r.sectors = ram_word(r.port, SOUND_DISC_SECTORS_ADDR);
    r.errors = ram_word(r.port, SOUND_DISC_ERRORS_ADDR);
    r.rt.stop();
  }
  for (Run &r : runs) {
    SCOPED_TRACE(r.drift ? "injected drift" : "clean");
    const std::string err = r.rt.err();
    ASSERT_TRUE(has(err, "vantrel: selfcheck win#2 "))
        << "waited for the second window's verdict up to frame " << r.frame << "\n" << r.rt.both();
    // The guest really played and read while it was checked.
    EXPECT_TRUE(r.spu_irqs > 10u && r.spu_irqs != 0xFFFFFFFFu) << r.spu_irqs << "\n" << r.rt.both();
    EXPECT_TRUE(r.sectors > 100u && r.sectors != 0xFFFFFFFFu) << r.sectors << "\n" << r.rt.both();
    EXPECT_EQ(r.errors, 0u) << r.rt.both();
    EXPECT_FALSE(has(err, "aborted")) << r.rt.both();
    for (const char *win : {"win#1", "win#2"}) {
      const std::string verdict_line = std::string("vantrel: selfcheck ") + win + (r.drift ? " FAIL " : " PASS ");
      EXPECT_TRUE(has(err, verdict_line)) << verdict_line << "\n" << r.rt.both();
    }
    if (!r.drift) {
      EXPECT_FALSE(has(err, " FAIL ")) << r.rt.both();
    }
  }
}

namespace {

// The loudness of a 16-bit stereo recording, one value a block of 512 frames: the upper quartile
// of the left channel's magnitude, which for a square wave is the height of its flat tops. Blocks
// that hold silence (a run of near-zero samples: the device ran dry, or nothing played yet) are
// left out, and so are their neighbours, which the silence may reach into.
std::vector<double> block_levels(const std::string &bytes) {
  constexpr size_t kBlock = 512;
  std::vector<int> left;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4)
    left.push_back(std::abs(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8))));
  std::vector<double> level;
  std::vector<bool> clean;
  for (size_t b = 0; (b + 1) * kBlock <= left.size(); ++b) {
    std::vector<int> block(left.begin() + static_cast<long>(b * kBlock), left.begin() + static_cast<long>((b + 1) * kBlock));
    int quiet_run = 0, longest = 0;
    for (int v : block) {
      quiet_run = v < 200 ? quiet_run + 1 : 0;
      longest = std::max(longest, quiet_run);
    }
    std::nth_element(block.begin(), block.begin() + kBlock * 3 / 4, block.end());
    level.push_back(block[kBlock * 3 / 4]);
    clean.push_back(longest < 8);
  }
  std::vector<double> out;
  for (size_t b = 1; b + 1 < level.size(); ++b)
    if (clean[b - 1] && clean[b] && clean[b + 1]) out.push_back(level[b]);
  return out;
}

// Where a rising tone's level falls back by more than one per cent below the loudest block
// before it (a stretch of sound heard twice, or out of order); empty when it only rises.
std::string fallbacks(const std::vector<double> &levels) {
  double top = 0, worst = 0;
  size_t falls = 0, first_fall = 0;
  for (size_t b = 0; b < levels.size(); ++b) {
    top = std::max(top, levels[b]);
    const double fall = (top - levels[b]) / top;
    if (fall > 0.01 && falls++ == 0) first_fall = b;
    worst = std::max(worst, fall);
  }
  if (falls == 0) return "";
  return std::to_string(falls) + " times, first at block " + std::to_string(first_fall) + " of " +
         std::to_string(levels.size()) + " (deepest " + std::to_string(worst * 100) + " %)";
}

}  // namespace

// The replay self-check in a windowed run with sound: the recorded frames of a window are heard
// as they run, but the warm-up and the three replays go over the same frames again and must not
// be heard again, whether the output pulls from the ring or the frames are queued on the device.
// The guest's tone grows louder with every vblank, so the sound the audio device played (SDL's
// disk driver writes it to a file) only ever gets louder; a frame heard twice would show as the
// level falling back to where the window began.
TEST(SelfCheckProcess, TheAudioDeviceHearsEachFrameOfAWindowOnce) {
  REQUIRE_PRODUCT();
  const std::string display = xvfb_ensure_display();
  if (!display.empty()) GTEST_SKIP() << display;
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy push" : "ring");
    Runtime rt;
    write_game_folder(rt.dir(), "");
    const fs::path sound = rt.dir() / "sound.raw";
    const int port = free_port();
    std::vector<std::string> env = {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound.string(),
                                    std::string("DISPLAY=") + std::getenv("DISPLAY"), "PSX_RB_SELFCHECK=1",
                                    "PSX_RB_SELFCHECK_INTERVAL=120"};
    if (legacy) env.push_back("VANTREL_AUDIO_LEGACY=1");
    ASSERT_TRUE(rt.start({"--no-launcher", "--renderer", "software", "--game", (rt.dir() / "game.toml").string(),
                          "--bios", psx_guest_path("sound_ramp.rom"), "--disc", (rt.dir() / "game.bin").string(),
                          "--debug-port", std::to_string(port)},
                         env))
        << rt.both();
    // The first window opens after 900 paced frames.
    const auto t0 = Clock::now();
    while (ms_since(t0) < 300000 && rt.alive() && !has(rt.err(), "vantrel: selfcheck win#1 PASS ") &&
           !has(rt.err(), "vantrel: selfcheck win#1 FAIL "))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(has(rt.err(), "vantrel: selfcheck win#1 PASS ")) << "waited for the first window to pass\n" << rt.both();
    // A second of sound after the window reaches the device (the driver writes as it plays).
    std::error_code ec;
    const uintmax_t at_verdict = fs::file_size(sound, ec);
    const auto t1 = Clock::now();
    while (ms_since(t1) < 120000 && rt.alive() && fs::file_size(sound, ec) < at_verdict + 44100u * 4u)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint32_t end_vblanks = ram_word(port, SOUND_RAMP_VBLANKS_ADDR);
    rt.stop();
    ASSERT_NE(end_vblanks, 0xFFFFFFFFu) << rt.both();
    ASSERT_LT(end_vblanks, (SOUND_RAMP_TOP - SOUND_RAMP_BASE) / SOUND_RAMP_STEP) << "the ramp ran into its top";
    const std::vector<double> levels = block_levels(slurp(sound));
    // About as many blocks of sound as the guest ran frames (735 sample frames each).
    ASSERT_GT(levels.size(), size_t(end_vblanks) * 735 / 512 / 2) << rt.both();
    // A window of 32 frames heard again would fall back by 32 steps of the ramp, a few per cent of
    // the level there; a block's own unevenness is far below one per cent.
    EXPECT_EQ(fallbacks(levels), "") << "the sound fell back";
  }
}

namespace {

// Frames the audio device has played so far (the host tap's count), from audio_stats; -1 when
// the reply has none.
long long host_tap_frames(int port) {
  const std::string r = request(port, "{\"cmd\":\"audio_stats\",\"id\":1}");
  const std::string tag = "{\"name\":\"host\",\"frames\":";
  const size_t at = r.find(tag);
  return at == std::string::npos ? -1 : std::atoll(r.c_str() + at + tag.size());
}

}  // namespace

// audio_wav of the host tap, the sound the audio device played, while it plays on after the
// tap's ring (4,194,304 frames, some 95 seconds) has wrapped: the SDL audio thread overwrites
// the oldest frames, the very ones a dump starts with, while the dump reads them on the
// emulation thread. The guest's tone gets louder with every vblank for four minutes, so a dump
// in order only ever gets louder; newer frames at its start would make it fall back. (The SDL
// disk driver plays in real time, so this takes the ring's 95 seconds.)
TEST(AudioDumpProcess, HostTapDumpedAfterTheRingWrappedHoldsTheSoundInOrder) {
  REQUIRE_PRODUCT();
  const std::string display = xvfb_ensure_display();
  if (!display.empty()) GTEST_SKIP() << display;
  constexpr long long kRing = 4194304;
  Runtime rt;
  const int port = free_port();
  ASSERT_TRUE(rt.start({"--no-launcher", "--renderer", "software", "--bios", psx_guest_path("sound_ramp_slow.rom"),
                        "--debug-port", std::to_string(port)},
                       {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null",
                        std::string("DISPLAY=") + std::getenv("DISPLAY")}))
      << rt.both();
  ASSERT_TRUE(rt.wait_for_out("vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n"))
      << rt.both();
  // Two seconds past the wrap.
  long long played = 0;
  const auto t0 = Clock::now();
  while (ms_since(t0) < 400000 && rt.alive() && (played = host_tap_frames(port)) < kRing + 88200)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_GE(played, kRing + 88200) << "the device did not play past the ring\n" << rt.both();

  // The vblank after which the tone stays at its top: only sound from before it climbs.
  constexpr uint32_t kTopVblank = (SOUND_RAMP_TOP - SOUND_RAMP_BASE) / SOUND_RAMP_SLOW_STEP;
  for (int dump = 0; dump < 8; ++dump) {
    SCOPED_TRACE("dump " + std::to_string(dump));
    const uint32_t vblanks = ram_word(port, SOUND_RAMP_VBLANKS_ADDR);
    ASSERT_NE(vblanks, 0xFFFFFFFFu) << rt.both();
    // A machine slow enough to take four minutes over the dumps has run the guest to its top.
    if (dump > 0 && vblanks >= kTopVblank) break;
    ASSERT_LT(vblanks, kTopVblank) << "the ramp reached its top before the ring wrapped";
    // The dump is the ring's frames as they stood when it was asked for; those the device
    // overwrote before the copy reached them are left out with all before them, so a busy machine
    // may give a dump shorter by at most what the device played meanwhile.
    const long long before = host_tap_frames(port);
    ASSERT_GE(before, kRing) << rt.both();
    const std::string reply = request(port, "{\"cmd\":\"audio_wav\",\"id\":7,\"tap\":2,\"path\":\"host.wav\"}");
    ASSERT_EQ(field(reply, "ok"), "true") << reply;
    const long long frames = number_field(reply, "frames");
    EXPECT_LE(frames, kRing) << reply;
    EXPECT_GE(frames, kRing - (number_field(reply, "tap_total") - before)) << reply;
    const std::string wav = slurp(rt.dump_dir() / "host.wav");
    ASSERT_EQ(wav.size(), size_t(44 + 4 * frames));
    ASSERT_EQ(wav.compare(0, 4, "RIFF"), 0);
    const std::vector<double> levels = block_levels(wav.substr(44));
    // Blocks the device played in full (a machine too busy to render the sound in time leaves
    // the rest quiet), at least a second of them.
    ASSERT_GT(levels.size(), 100u) << rt.both();
    EXPECT_EQ(fallbacks(levels), "") << "the dump fell back";
    // The ramp climbed over the stretch (from some 2,100 steps to some 7,800 when the sound
    // was rendered in time all along): the sound of two guest frames apart differs.
    EXPECT_GT(levels.back(), levels.front());
    std::this_thread::sleep_for(std::chrono::milliseconds(37 * dump));
  }
  rt.terminate();
  EXPECT_EQ(rt.wait_exit(60000), 0) << rt.both();
}
