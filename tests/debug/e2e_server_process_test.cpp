// The debug server seen from outside: the test product runs a guest boot ROM in a process of its
// own, and the tests talk to it over loopback TCP as a script or a developer would.
#include <gtest/gtest.h>

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "disc/disc_fixture.h"
#include "guest/guest_files.h"
#include "guest/programs/pad_watch.h"
#include "host/startup/startup_cmdline.h"
#include "host/xvfb_support.h"
#include "debug_test_support.h"

// The disc tests' image builders, for the game project below.
#include "disc/disc_fixture.cpp"

#include "e2e_runtime.h"


// --debug-port takes one word: a decimal port 1..65535 starts the server there; anything else is
// reported and ignored, and the word never becomes a BIOS path.
TEST(DebugPortOption, ParsesOnlyRealPortNumbers) {
  struct Case {
    const char *value;
    int port;
    bool notice;
  };
  const Case cases[] = {{"4370", 4370, false}, {"1", 1, false},      {"65535", 65535, false}, {"0", 0, true},
                        {"65536", 0, true},    {"-1", 0, true},      {"43x", 0, true},        {"", 0, true},
                        {"0x10", 0, true},     {"99999999999", 0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    std::string a0 = "prog", a1 = "--debug-port", a2 = c.value;
    char *argv[] = {a0.data(), a1.data(), a2.data()};
    StartupOptions opt;
    char *text = nullptr;
    size_t size = 0;
    std::FILE *err = open_memstream(&text, &size);
    parse_command_line(3, argv, &opt, err);
    std::fclose(err);
    const std::string notice(text ? text : "");
    std::free(text);
    EXPECT_EQ(opt.debug_port, c.port);
    EXPECT_EQ(notice.find("vantrel: ignoring --debug-port") != std::string::npos, c.notice) << notice;
    EXPECT_FALSE(opt.bios_chosen);
  }
}

TEST(DebugServerProcess, ListensOnLoopbackOnlyAndServesTheMachine) {
  REQUIRE_PRODUCT();
  ServedRun run;
  ASSERT_TRUE(run.ready) << run.rt.both();
  const int port = run.port;

  // Bound to 127.0.0.1 alone: one IPv4 listener at 0100007F, none on IPv6.
  EXPECT_EQ(listeners("/proc/net/tcp", port), std::vector<std::string>{"0100007F"});
  EXPECT_TRUE(listeners("/proc/net/tcp6", port).empty());

  EXPECT_EQ(request(port, "{\"cmd\":\"ping\",\"id\":3}"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
  EXPECT_EQ(request(port, "{\"cmd\":\"nope\",\"id\":12}"), "{\"id\":12,\"ok\":false,\"error\":\"unknown command\"}\n");
  EXPECT_EQ(request(port, ""), "") << "an empty line gets an empty reply";

  const std::string regs = request(port, "{\"cmd\":\"get_registers\",\"id\":6}");
  const size_t gpr = regs.find("\"gpr\":[");
  ASSERT_NE(gpr, std::string::npos) << regs;
  const std::string list = regs.substr(gpr + 7, regs.find(']', gpr) - gpr - 7);
  int entries = 0;
  for (size_t at = list.find("\"0x"); at != std::string::npos; at = list.find("\"0x", at + 1)) ++entries;
  EXPECT_EQ(entries, 32) << regs;
  EXPECT_EQ(field(regs, "pc").size(), 10u) << regs;

  // The BIOS window shows the ROM file itself, in lower-case hex.
  std::vector<uint8_t> rom;
  ASSERT_TRUE(psx_guest_read("pad_watch.rom", &rom));
  rom.resize(16);
  EXPECT_EQ(ram_hex(port, 0xBFC00000u, 16), lower_hex(rom));

  // A RAM byte the guest does not use: written, then read back through another alias.
  const uint32_t scratch = GUEST_USER_ADDR(40);
  ASSERT_TRUE(write_byte(port, scratch, 0xA5));
  ASSERT_TRUE(write_byte(port, scratch + 1, 0x3C));
  EXPECT_EQ(ram_hex(port, scratch, 2), "a53c");
  EXPECT_EQ(ram_hex(port, scratch & 0x1FFFFFFFu, 2), "a53c");

  // A 10,000-character line counts as its first 8,191 characters: a command within them runs,
  // one beyond them is cut off.
  EXPECT_EQ(field(request(port, "{\"cmd\":\"frame\",\"id\":7,\"pad\":\"" + std::string(10000, 'x') + "\"}"), "id"), "7");
  EXPECT_EQ(request(port, "{\"pad\":\"" + std::string(9000, 'x') + "\",\"cmd\":\"frame\",\"id\":8}"),
            "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
}

TEST(DebugServerProcess, QuitAnswersThenEndsTheProcessWithStatusZero) {
  REQUIRE_PRODUCT();
  ServedRun run;
  ASSERT_TRUE(run.ready) << run.rt.both();
  EXPECT_EQ(request(run.port, "{\"cmd\":\"quit\",\"id\":5}"), "{\"id\":5,\"ok\":true}\n");
  EXPECT_EQ(run.rt.wait_exit(120000), 0) << run.rt.both();
  EXPECT_EQ(request(run.port, "{\"cmd\":\"ping\",\"id\":1}"), "<no connection>");
}

// Headless frames are not paced (they skip the wall-clock wait and never present), so the
// counter rises as fast as the machine runs, one step per guest vblank.
TEST(DebugServerProcess, FrameCounterAdvancesOncePerGuestVblankHeadless) {
  REQUIRE_PRODUCT();
  ServedRun run("vblank.rom");
  ASSERT_TRUE(run.ready) << run.rt.both();
  const int port = run.port;
  // Each guest word is read between two frame reads: a headless run goes on between requests, so
  // only these brackets say which frames the word's read fell in.
  const long long f0a = frame_of(port);
  const uint32_t v0 = ram_word(port, GUEST_VBLANK_COUNT_ADDR);
  const long long f0b = frame_of(port);
  ASSERT_GE(f0a, 0);
  // A second's worth of frames, however long the machine takes to run them.
  const auto t0 = Clock::now();
  while (frame_of(port) < f0b + 60 && ms_since(t0) < 120000)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const long long f1a = frame_of(port);
  const uint32_t v1 = ram_word(port, GUEST_VBLANK_COUNT_ADDR);
  const long long f1b = frame_of(port);
  ASSERT_GE(f1a, f0b + 60) << "frame counter does not move";
  const long long vblanks = static_cast<long long>(v1 - v0);
  std::printf("headless: %lld..%lld frames and %lld guest vblanks\n", f1a - f0b, f1b - f0a, vblanks);
  // One frame per vblank: the guest counts within the frames that passed between the two reads,
  // give or take the frame its handler runs in and one in twenty.
  const long long slack = 2 + (f1b - f0a) / 20;
  EXPECT_GE(vblanks, f1a - f0b - slack) << "fewer vblanks than frames";
  EXPECT_LE(vblanks, f1b - f0a + slack) << "more vblanks than frames";
}

// Nanoseconds the threads of a process spent runnable but waiting for a CPU (the second field of
// each thread's schedstat); 0 for pid 0 or when the kernel keeps no schedule statistics. The
// runtime emulates and presents on its main thread and takes requests on its I/O thread; Xvfb
// serves on its own. A thread id (not a process) counts that thread alone.
long long run_queue_wait_ns(pid_t pid) {
  if (pid <= 0) return 0;
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code ec;
  long long total = 0;
  bool any = false;
  for (const auto &task : fs::directory_iterator(base + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    long long cpu = 0, wait = 0;
    if (in >> cpu >> wait) {
      total += wait;
      any = true;
    }
  }
  if (any) return total;
  std::ifstream in(base + "/schedstat");
  long long cpu = 0, wait = 0;
  return in >> cpu >> wait ? wait : 0;
}
long long on_cpu_ns(pid_t pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long cpu = 0;
  return in >> cpu ? cpu : 0;
}

// The vblank ROM in a window on the test display, drawn by software, serving on port.
bool start_windowed_vblank(Runtime &rt, int port) {
  return rt.start({"--no-launcher", "--renderer", "software", "--bios", psx_guest_path("vblank.rom"), "--debug-port",
                   std::to_string(port)},
                  {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", std::string("DISPLAY=") + std::getenv("DISPLAY")}) &&
         rt.wait_for_out("vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n");
}

// A run with a window paces its frames against the wall clock: 59.94 a second on NTSC.
TEST(DebugServerProcess, FrameCounterRisesAboutSixtyASecondWithAWindow) {
  REQUIRE_PRODUCT();
  const std::string display = xvfb_ensure_display();
  if (!display.empty()) GTEST_SKIP() << display;
  Runtime rt;
  const int port = free_port();
  ASSERT_TRUE(start_windowed_vblank(rt, port)) << rt.both();
  // Let start-up settle (half a second of frames), then measure over two seconds.
  const auto settle = Clock::now();
  while (frame_of(port) < 30 && ms_since(settle) < 120000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto waited = [&] { return run_queue_wait_ns(rt.pid()) + run_queue_wait_ns(xvfb_server_pid()); };
  const auto worked = [&] { return on_cpu_ns(rt.pid()) + on_cpu_ns(xvfb_server_pid()); };
  const long long w0 = waited(), c0 = worked();
  const auto t0 = Clock::now();
  const long long f0 = frame_of(port);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long long f1 = frame_of(port);
  const double seconds = static_cast<double>(ms_since(t0)) / 1000.0;
  const double starved = static_cast<double>(waited() - w0) / 1e9;
  const double busy = static_cast<double>(worked() - c0) / 1e9;
  ASSERT_GE(f0, 0) << rt.both();
  const double frames = static_cast<double>(f1 - f0);
  std::printf("windowed: %.1f frames a second; %.3f s waiting for a CPU, %.3f s on one\n", frames / seconds, starved, busy);
  // The pacer holds the rate at the console's 59.94 exactly, never above (two frames of slack
  // for the two separate reads), and catches up on late frames. So whenever the runtime had time
  // to spare (half the window or more left after its own and its display server's work and
  // waits), it falls below only by the time the machine kept either waiting for a CPU. A machine
  // too busy to leave that much spare time can only show that frames still come.
  EXPECT_LE(frames, 59.94 * seconds + 2.0);
  const double asleep = seconds - busy - starved;
  if (asleep >= 0.5 * seconds)
    EXPECT_GE(frames, 59.94 * (seconds - starved) - 2.0) << asleep << " s asleep";
  else
    EXPECT_GT(frames, 0.0) << "only " << asleep << " s asleep: the machine left no spare time";
}

TEST(DebugServerProcess, InAWindowARequestWaitsAtMostOneFrame) {
  REQUIRE_PRODUCT();
  const std::string display = xvfb_ensure_display();
  if (!display.empty()) GTEST_SKIP() << display;
  Runtime rt;
  const int port = free_port();
  ASSERT_TRUE(start_windowed_vblank(rt, port)) << rt.both();
  // Back-to-back requests: each is sent as soon as the one before is answered, so each waits for
  // the next safe point only. Measured in frames, the wait does not depend on how fast the test
  // machine is; but the pacer keeps counting frames against the wall clock while the runtime, the
  // display server or this client waits for a CPU, so a request during which any of them was kept
  // waiting for more than a quarter of a frame says nothing about the server and is not counted.
  // Nor is one in the dozen frames after such a wait: a runtime that was kept waiting runs up to
  // twelve late frames back to back to catch up, and a frame that short can pass between a reply
  // and the next request without any wait for a CPU.
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  const auto waited = [&] {
    return run_queue_wait_ns(rt.pid()) + run_queue_wait_ns(xvfb_server_pid()) + run_queue_wait_ns(self);
  };
  long long last = frame_of(port);
  ASSERT_GE(last, 0) << rt.both();
  constexpr long long kCatchUpFrames = 12;
  // Start-up may have left the runtime late too.
  long long starved_at = last;
  std::vector<long long> waits;
  // On a busy machine most requests say nothing; ask until thirty do, or four hundred were asked.
  int starved = 0, catching_up = 0, asked = 0;
  for (; asked < 400 && waits.size() < 30; ++asked) {
    const long long w0 = waited();
    const long long f = frame_of(port);
    ASSERT_GE(f, last) << rt.both();
    if (waited() - w0 > 4'000'000) {
      ++starved;
      starved_at = f;
    } else if (last - starved_at <= kCatchUpFrames) {
      ++catching_up;
    } else {
      waits.push_back(f - last);
    }
    last = f;
  }
  std::string seen;
  for (const long long w : waits) seen += " " + std::to_string(w);
  std::printf("windowed requests: %d of %d kept waiting for a CPU, %d in the frames after; waits:%s\n", starved,
              asked, catching_up, seen.c_str());
  if (waits.size() < 10)
    GTEST_SKIP() << starved << " of " << asked << " requests were kept waiting for a CPU and " << catching_up
                 << " came in the frames after";
  std::sort(waits.begin(), waits.end());
  EXPECT_LE(waits[waits.size() * 9 / 10], 1) << "nine requests in ten are served within one frame (waits in frames:"
                                              << seen << ")";
}

TEST(DebugServerProcess, PortTakenIsReportedAndTheEmulationGoesOn) {
  REQUIRE_PRODUCT();
  // Hold the port with a listener of our own.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len), 0);
  const int port = ntohs(a.sin_port);

  Runtime rt;
  ASSERT_TRUE(rt.start({"--headless", "--bios", exit_rom().string(), "--debug-port", std::to_string(port)}));
  // checksum_exit.rom runs to its end: the run completes normally after the failed bind.
  EXPECT_EQ(rt.wait_exit(60000), 0) << rt.both();
  close(holder);
  const std::string out = rt.out();
  // The line says why: the port is taken.
  EXPECT_TRUE(has(out, "vantrel: debug server bind(" + std::to_string(port) + ") FAILED: Address already in use (port in use"))
      << rt.both();
  EXPECT_FALSE(has(out, "LISTENING")) << rt.both();
  EXPECT_TRUE(has(out, "vantrel runtime: execution completed, PC=0x00000000\n")) << rt.both();
}

// The port comes from the command line or from game.toml's [runtime] debug_port, the command
// line winning; with neither the server is not started.
// A game in the run's folder, which marks a project's root.
void write_game(const Runtime &rt, const std::string &extra) {
  fs::create_directories(rt.dir() / ".git");
  disc_test::write_game_folder(rt.dir(), extra);
}

TEST(DebugServerProcess, PortFromGameTomlAndCommandLine) {
  REQUIRE_PRODUCT();
  struct Case {
    const char *name;
    bool toml_port;
    bool cli_port;
  };
  const Case cases[] = {{"neither", false, false}, {"game.toml only", true, false}, {"both", true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Runtime rt;
    const int toml_port = free_port();
    int cli_port = free_port();
    while (cli_port == toml_port) cli_port = free_port();
    write_game(rt, "[runtime]\n" + (c.toml_port ? "debug_port = " + std::to_string(toml_port) + "\n" : std::string()));
    std::vector<std::string> args = {"--headless", "--game", (rt.dir() / "game.toml").string(), "--bios",
                                     exit_rom().string(), "--disc", (rt.dir() / "game.bin").string()};
    if (c.cli_port) {
      args.push_back("--debug-port");
      args.push_back(std::to_string(cli_port));
    }
    ASSERT_TRUE(rt.start(args));
    EXPECT_EQ(rt.wait_exit(60000), 0) << rt.both();
    const std::string out = rt.out();
    EXPECT_TRUE(has(out, "vantrel runtime: execution completed")) << rt.both();
    const int expected = c.cli_port ? cli_port : (c.toml_port ? toml_port : 0);
    if (expected) {
      EXPECT_TRUE(has(out, "vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(expected) + "\n"))
          << rt.both();
    } else {
      EXPECT_FALSE(has(out, "debug server")) << rt.both();
    }
    if (c.cli_port) {
      EXPECT_FALSE(has(out, ":" + std::to_string(toml_port) + "\n")) << rt.both();
    }
  }
}

TEST(DebugServerProcess, InjectedButtonReachesThePollingGuest) {
  REQUIRE_PRODUCT();
  ServedRun run;
  ASSERT_TRUE(run.ready) << run.rt.both();
  const int port = run.port;
  ASSERT_TRUE(guest_polling(port)) << run.rt.both();
  EXPECT_EQ(ram_word(port, PAD_WATCH_SEEN_ADDR), 0xFFFFu) << "nothing pressed before the injection";

  EXPECT_EQ(request(port, "{\"cmd\":\"set_input\",\"id\":9,\"buttons\":\"FFFE\"}"),
            "{\"id\":9,\"ok\":true,\"buttons_active_low\":\"0xFFFE\"}\n");
  // The override applies from the next host frame on.
  const auto t0 = Clock::now();
  std::string status;
  while (ms_since(t0) < 10000) {
    status = request(port, "{\"cmd\":\"pad_status\",\"id\":10}");
    if (has(status, "\"slot0\":{\"buttons\":\"0xFFFE\"")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(field(status, "override"), "65534") << status;
  EXPECT_EQ(field(status, "override_frames"), "0") << status;
  EXPECT_TRUE(has(status, "\"slot0\":{\"buttons\":\"0xFFFE\"")) << status;

  // The guest's own poll over the serial port sees the button (bit 0 low: SELECT).
  uint32_t buttons = 0;
  const auto t1 = Clock::now();
  while (ms_since(t1) < 10000) {
    buttons = ram_word(port, PAD_WATCH_BUTTONS_ADDR);
    if (buttons == 0xFFFEu) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(buttons, 0xFFFEu);

  // Cleared: the guest sees nothing pressed again.
  EXPECT_TRUE(has(request(port, "{\"cmd\":\"clear_input\",\"id\":11}"), "\"ok\":true"));
  const auto t2 = Clock::now();
  while (ms_since(t2) < 10000) {
    buttons = ram_word(port, PAD_WATCH_BUTTONS_ADDR);
    if (buttons == 0xFFFFu) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(buttons, 0xFFFFu);
}

namespace {

uint32_t be32(const std::string &s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}

// An RGB PNG written with stored deflate blocks: width, height and the rows without their
// filter bytes. False for anything else.
bool decode_stored_png(const std::string &png, uint32_t *w, uint32_t *h, std::vector<uint8_t> *rgb) {
  if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
  std::string idat;
  size_t at = 8;
  while (at + 12 <= png.size()) {
    const uint32_t len = be32(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (at + 12 + len > png.size()) return false;
    if (type == "IHDR") {
      *w = be32(png, at + 8);
      *h = be32(png, at + 12);
      if (png[at + 16] != 8 || png[at + 17] != 2) return false;  // 8-bit RGB
    } else if (type == "IDAT") {
      idat += png.substr(at + 8, len);
    }
    at += 12 + len;
  }
  std::string raw;
  size_t p = 2;  // zlib header
  for (;;) {
    if (p + 5 > idat.size()) return false;
    const uint8_t header = uint8_t(idat[p]);
    if ((header & 6) != 0) return false;  // stored blocks only
    const uint32_t len = uint8_t(idat[p + 1]) | (uint32_t(uint8_t(idat[p + 2])) << 8);
    p += 5;
    if (p + len > idat.size()) return false;
    raw += idat.substr(p, len);
    p += len;
    if (header & 1) break;
  }
  const size_t stride = size_t(*w) * 3 + 1;
  if (raw.size() != stride * *h) return false;
  rgb->clear();
  for (uint32_t y = 0; y < *h; ++y) rgb->insert(rgb->end(), raw.begin() + y * stride + 1, raw.begin() + (y + 1) * stride);
  return true;
}

}  // namespace

TEST(DebugServerProcess, ScreenshotFileIsConfinedToTheDumpFolder) {
  REQUIRE_PRODUCT();
  ServedRun run;
  ASSERT_TRUE(run.ready) << run.rt.both();
  const int port = run.port;
  ASSERT_TRUE(guest_polling(port)) << run.rt.both();

  const std::string r = request(port, "{\"cmd\":\"screenshot_file\",\"id\":13,\"path\":\"shot.png\"}");
  const fs::path shot = run.rt.dump_dir() / "shot.png";
  ASSERT_TRUE(fs::exists(shot)) << r;
  EXPECT_EQ(field(r, "ok"), "true") << r;
  EXPECT_EQ(field(r, "path"), fs::canonical(shot).string()) << r;

  // The displayed 320 x 240 picture: left half red, right half blue.
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(decode_stored_png(slurp(shot), &w, &h, &rgb));
  ASSERT_EQ(w, uint32_t(PAD_WATCH_SCREEN_W));
  ASSERT_EQ(h, uint32_t(PAD_WATCH_SCREEN_H));
  int wrong = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t *px = &rgb[(size_t(y) * w + x) * 3];
      const bool left = x < w / 2;
      const bool ok = left ? (px[0] >= 0xF8 && px[1] == 0 && px[2] == 0) : (px[0] == 0 && px[1] == 0 && px[2] >= 0xF8);
      if (!ok) ++wrong;
    }
  EXPECT_EQ(wrong, 0);

  // Absolute paths and ".." are refused and write nothing.
  const fs::path outside = run.rt.dir() / "outside.png";
  const std::string refused[] = {outside.string(), "../outside.png", "sub/../../outside.png", "/tmp/../" + outside.string()};
  for (const std::string &path : refused) {
    SCOPED_TRACE(path);
    const std::string reply = request(port, "{\"cmd\":\"screenshot_file\",\"id\":14,\"path\":\"" + path + "\"}");
    EXPECT_EQ(field(reply, "ok"), "false") << reply;
    EXPECT_FALSE(fs::exists(outside));
  }
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(run.rt.dump_dir())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"shot.png"});
}

// A file name a reply could not name as it is (bytes that are no UTF-8 text) or a request could
// not carry (an escape of half a surrogate pair) is refused with the reason: the file is never
// written under another name, nor the command's own default file in its place.
TEST(DebugServerProcess, FileNamesThatAreNoTextAreRefusedAndNoDefaultFileIsWritten) {
  REQUIRE_PRODUCT();
  ServedRun run;
  ASSERT_TRUE(run.ready) << run.rt.both();
  const int port = run.port;
  ASSERT_TRUE(guest_polling(port)) << run.rt.both();
  // The commands' default files are there already, with the user's own bytes.
  for (const char *name : {"psx_screenshot.png", "event_ring.json"}) {
    std::ofstream(run.rt.dump_dir() / name) << "the user's own " << name;
  }
  const struct {
    const char *cmd;
    const char *path;  // as it stands in the request line
  } cases[] = {
      {"screenshot_file", "shot\xff\xfe.png"},     {"screenshot_file", "\\ud800.png"},
      {"screenshot_file", "shot\\udc00.png"},      {"event_ring_dump", "ring\xe9.json"},
      {"event_ring_dump", "\\ud83d"},              {"audio_wav", "tone\xc3(.wav"},
      {"audio_wav", "\\udfff.wav"},
  };
  int id = 20;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.path);
    const std::string reply =
        request(port, "{\"cmd\":\"" + std::string(c.cmd) + "\",\"id\":" + std::to_string(++id) + ",\"path\":\"" +
                          c.path + "\"}");
    EXPECT_TRUE(has(reply, "\"ok\":false")) << reply;
    EXPECT_TRUE(has(reply, "path is not") || has(reply, "path is no ")) << reply;
  }
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(run.rt.dump_dir())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"event_ring.json", "psx_screenshot.png"}));
  for (const char *name : {"psx_screenshot.png", "event_ring.json"})
    EXPECT_EQ(slurp(run.rt.dump_dir() / name), std::string("the user's own ") + name);
  // The server goes on answering.
  EXPECT_TRUE(has(request(port, "{\"cmd\":\"ping\",\"id\":99}"), "\"pong\":true"));
}

namespace {

// The pad-watch guest sends GP0 0x1F, which the GPU takes for a fatal fault, once its word
// reads "HALT".
bool ask_guest_to_halt(int port) {
  for (int i = 3; i >= 0; --i)
    if (!write_byte(port, PAD_WATCH_HALT_ADDR + uint32_t(i), uint8_t(PAD_WATCH_HALT_MAGIC >> (8 * i)))) return false;
  return true;
}

}  // namespace

TEST(DebugServerProcess, FatalHaltWritesOneDumpAndTheServerStaysUp) {
  REQUIRE_PRODUCT();
  ServedRun run;
  ASSERT_TRUE(run.ready) << run.rt.both();
  const int port = run.port;
  ASSERT_TRUE(guest_polling(port)) << run.rt.both();

  ASSERT_TRUE(ask_guest_to_halt(port));

  const std::string prefix = "psx_freeze_dump_psx-runtime_";
  std::vector<fs::path> dumps;
  const auto t0 = Clock::now();
  while (ms_since(t0) < 20000 && dumps.empty()) {
    if (has(run.rt.err(), "emulation halted")) {
      for (const auto &e : fs::directory_iterator(run.rt.dir())) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) dumps.push_back(e.path());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(dumps.size(), 1u) << run.rt.both();
  const std::string name = dumps[0].filename().string();
  // psx_freeze_dump_psx-runtime_<epoch>_0.json
  const std::string rest = name.substr(prefix.size());
  const size_t us = rest.find('_');
  ASSERT_NE(us, std::string::npos) << name;
  EXPECT_GT(std::stoll(rest.substr(0, us)), 1600000000LL) << name;
  EXPECT_EQ(rest.substr(us), "_0.json") << name;
  EXPECT_TRUE(has(run.rt.err(), "FATAL: GPU GP0 unimplemented command 0x1F")) << run.rt.both();

  std::string py_out;
  const int py = run_capture({"python3", "-c",
                              "import json,sys\nd=json.load(open(sys.argv[1]))\nprint(d['wedge_kind'])",
                              dumps[0].string()},
                             &py_out);
  if (py == 127) GTEST_SKIP() << "python3 not available";
  EXPECT_EQ(py, 0) << py_out;
  EXPECT_EQ(py_out, "4\n");

  // Halted, the process keeps answering: the I/O thread's ping and commands run by the halt loop.
  EXPECT_EQ(request(port, "{\"cmd\":\"ping\",\"id\":3}"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
  const long long f0 = frame_of(port);
  EXPECT_GE(f0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(frame_of(port), f0) << "no frames after the halt";
  EXPECT_TRUE(run.rt.alive());
  // Still one dump.
  int count = 0;
  for (const auto &e : fs::directory_iterator(run.rt.dir()))
    if (e.path().filename().string().rfind(prefix, 0) == 0) ++count;
  EXPECT_EQ(count, 1);
}

// A stop signal during the fatal halt, with a client connected and its requests still coming,
// ends the process in order, with the fatal halt's status and its report kept. The halt's exit
// runs the exit hooks and then destroys the process's objects; the debug server's I/O thread,
// which still reads and queues the client's requests then, is stopped first (a ThreadSanitizer
// build saw it post into a queue the exit had freed, and ends with its own status when it sees
// a race).
TEST(DebugServerProcess, StopSignalDuringTheFatalHaltWithAClientConnectedEndsInOrder) {
  REQUIRE_PRODUCT();
  ServedRun run;
  ASSERT_TRUE(run.ready) << run.rt.both();
  const int port = run.port;
  ASSERT_TRUE(guest_polling(port)) << run.rt.both();
  ASSERT_TRUE(ask_guest_to_halt(port));
  const auto t0 = Clock::now();
  while (ms_since(t0) < 60000 && run.rt.alive() && !has(run.rt.err(), "emulation halted"))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(has(run.rt.err(), "emulation halted")) << run.rt.both();

  // One client has sent half a request and waits; another sends request after request.
  const int waiting = dbg_test_connect(port, 60);
  ASSERT_GE(waiting, 0);
  const std::string half = "{\"cmd\":\"frame\"";
  ASSERT_EQ(send(waiting, half.data(), half.size(), MSG_NOSIGNAL), ssize_t(half.size()));
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::thread client([&] {
    while (!stop) {
      const int fd = dbg_test_connect(port, 10);
      if (fd < 0) break;  // the process is gone
      if (has(dbg_test_talk_fd(fd, "{\"cmd\":\"frame\",\"id\":5}\n"), "\"ok\":true")) ++answered;
    }
  });
  const auto t1 = Clock::now();
  while (answered < 20 && ms_since(t1) < 60000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const int answered_before = answered;
  run.rt.terminate();
  const int status = run.rt.wait_exit(60000);
  stop = true;
  client.join();
  close(waiting);
  EXPECT_GE(answered_before, 20) << "the halted process served the client";
  EXPECT_EQ(status, 1) << "a fatal halt ends with status 1\n" << run.rt.both();
  EXPECT_TRUE(has(run.rt.err(), "vantrel: signal 15 during the fatal halt; exiting.\n")) << run.rt.both();
  // The exit hooks ran, and the report still names the fatal reason.
  const std::string report = slurp(run.rt.dump_dir() / "psx_last_run_report.json");
  EXPECT_TRUE(has(report, "GPU GP0 unimplemented command 0x1F")) << report.substr(0, 2000);
  EXPECT_EQ(request(port, "{\"cmd\":\"ping\",\"id\":1}"), "<no connection>");
}

TEST(DebugServerProcess, GarbageSilenceAndFloodsNeverBreakTheServer) {
  REQUIRE_PRODUCT();
  ServedRun run;
  ASSERT_TRUE(run.ready) << run.rt.both();
  const int port = run.port;
  ASSERT_TRUE(guest_polling(port)) << run.rt.both();

  const std::string garbage[] = {
      std::string("\x00\x01\x02\xff\xfe\n", 6),
      "{\"cmd\":\n",
      "{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"0xZZZ\",\"len\":-5}\n",
      "{\"cmd\":\"write_ram\",\"id\":1}\n",
      "{\"cmd\":\"screenshot_file\",\"id\":1,\"path\":\"\\u0000/../x\"}\n",
      "}}}}{{{{\"\"\"\n",
      std::string(20000, '{') + "\n",
      "no newline at all",
  };
  for (const std::string &g : garbage) (void)talk(port, g);

  // Connections that close without sending, and one that stays silent (the server gives it a
  // few seconds, then serves the next client).
  for (int i = 0; i < 20; ++i) {
    const int fd = dbg_test_connect(port, 5);
    if (fd >= 0) close(fd);
  }
  const int silent = dbg_test_connect(port, 5);
  const auto t_silent = Clock::now();
  EXPECT_EQ(request(port, "{\"cmd\":\"ping\",\"id\":3}"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
  EXPECT_LT(ms_since(t_silent), 15000);
  if (silent >= 0) close(silent);

  // 10,000 requests in a loop, half answered by the I/O thread and half by the emulation
  // thread; bounded in count and in time.
  const uint32_t polls0 = ram_word(port, PAD_WATCH_POLLS_ADDR);
  const auto t0 = Clock::now();
  int answered = 0, sent = 0;
  for (; sent < 10000 && ms_since(t0) < 240000; ++sent) {
    const std::string reply = (sent & 1) ? request(port, "{\"cmd\":\"frame\",\"id\":21}")
                                         : request(port, "{\"cmd\":\"ping\",\"id\":20}");
    if (has(reply, "\"ok\":true")) ++answered;
  }
  std::printf("flood: %d of %d requests answered in %lld ms\n", answered, sent, ms_since(t0));
  EXPECT_EQ(sent, 10000) << "the loop ran out of time";
  EXPECT_EQ(answered, sent);

  EXPECT_TRUE(run.rt.alive()) << run.rt.both();
  EXPECT_EQ(request(port, "{\"cmd\":\"ping\",\"id\":3}"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
  // The guest kept running through it all.
  const uint32_t polls1 = ram_word(port, PAD_WATCH_POLLS_ADDR);
  EXPECT_GT(polls1, polls0);
}

// A ROM of NOPs with one jump back at its very end runs 131,070 instructions between branches:
// the debug server still answers while it runs and SIGTERM ends it at once. A ROM of zeros alone
// runs off the end of the ROM, where no memory answers a fetch and no exception handler is
// installed: a fatal halt rather than a normal end.
TEST(DebugServerProcess, StraightLineGuestStaysServedAndStoppableAndFallingOffMemoryIsFatal) {
  REQUIRE_PRODUCT();
  {
    Runtime rt;
    const int port = free_port();
    ASSERT_TRUE(rt.start({"--headless", "--bios", zeros_loop_rom().string(), "--debug-port", std::to_string(port)}));
    ASSERT_TRUE(rt.wait_for_out("vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n"))
        << rt.both();
    const auto asked = Clock::now();
    EXPECT_GE(frame_of(port), 0) << rt.both();
    EXPECT_LT(ms_since(asked), 2000) << "request waited for the guest to branch";
  }
  {
    // Without the server (whose own shutdown takes its poll period) the stop is the guest's alone.
    Runtime rt;
    ASSERT_TRUE(rt.start({"--headless", "--bios", zeros_loop_rom().string()}));
    ASSERT_TRUE(rt.wait_for_out("vantrel runtime: executing from PC=")) << rt.both();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(rt.alive()) << rt.both();
    // The guest stops at its next check point (microseconds away) and the shutdown takes some
    // 10 ms on an idle machine; a run that waits for the guest to branch spends seconds running
    // it first. What the program spends after the signal is counted in its CPU time, which a busy
    // machine does not stretch as it does the wall clock; the wall-clock bound only catches a hang.
    const double cpu_before = rt.cpu_ms();
    ASSERT_GE(cpu_before, 0) << rt.both();
    ASSERT_EQ(kill(rt.pid(), SIGTERM), 0);
    const auto sent = Clock::now();
    while (rt.alive() && ms_since(sent) < 60000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(rt.alive()) << "still running a minute after SIGTERM\n" << rt.both();
    EXPECT_LT(rt.cpu_ms_at_exit() - cpu_before, 1000) << rt.both();
  }
  Runtime rt;
  ASSERT_TRUE(rt.start({"--headless", "--bios", zeros_rom().string()}));
  const int status = rt.wait_exit(120000);
  EXPECT_NE(status, 0) << rt.both();
  EXPECT_NE(status, -1) << "still running";
  const std::string crash = slurp(rt.dump_dir() / "psx_crash.txt");
  EXPECT_TRUE(has(crash, "FAIL-FAST unknown dispatch: addr=0xBFC80000")) << crash << rt.both();
  EXPECT_TRUE(has(rt.err(), "FAIL-FAST unknown dispatch: addr=0xBFC80000")) << rt.both();
  EXPECT_FALSE(has(rt.out(), "execution completed")) << rt.both();
}

namespace {

// The 320 x 240 picture of draw_show.rom through the debug server, taken by screenshot_file and
// (its VRAM area) by dump_buffer, from a windowed run on the given renderer; false when the run
// could not be made. With vk_perf set, also the Vulkan report of the last five presents followed
// by the reply to a presented-image screenshot.
bool draw_show_pictures(const char *renderer, std::vector<uint8_t> *shot, std::vector<uint8_t> *buffer,
                        std::string *vk_perf, std::string *log) {
  Runtime rt;
  const int port = free_port();
  std::vector<std::string> env = {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                                  std::string("DISPLAY=") + std::getenv("DISPLAY")};
  if (std::string(renderer) == "vulkan") env.push_back("VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
  if (!rt.start({"--no-launcher", "--renderer", renderer, "--bios", psx_guest_path("draw_show.rom"), "--debug-port",
                 std::to_string(port)},
                env) ||
      !rt.wait_for_out("vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n")) {
    *log = rt.both();
    return false;
  }
  // The display is switched on once the picture is drawn: until then the screenshot is refused.
  const auto t0 = Clock::now();
  std::string a;
  while (field(a = request(port, R"({"cmd":"screenshot_file","id":8,"path":"shot.png"})"), "ok") != "true" &&
         ms_since(t0) < 20000)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (vk_perf) {
    do {
      *vk_perf = request(port, R"({"cmd":"vk_perf","id":7,"count":5})");
    } while (vk_perf->find("\"f\":4,") == std::string::npos && ms_since(t0) < 20000);
    *vk_perf += request(port, R"({"cmd":"present_shot","id":10})");
  }
  uint32_t w = 0, h = 0;
  const std::string b = request(port, R"({"cmd":"dump_buffer","id":9,"path":"buffer.png"})");
  const bool ok = decode_stored_png(slurp(rt.dump_dir() / "shot.png"), &w, &h, shot) && w == 320 && h == 240 &&
                  decode_stored_png(slurp(rt.dump_dir() / "buffer.png"), &w, &h, buffer) && w == 512 && h == 240;
  *log = a + b + rt.both();
  return ok;
}

}  // namespace

// Under the Vulkan renderer the report holds one record per present, the newest last. Pictures of
// VRAM are taken after the card's drawing is read back, so they show what the card drew, like the
// software renderer's; the presented-image screenshot is refused, the presenter reads nothing back.
TEST(DebugServerProcess, VulkanReportAndPicturesOfVram) {
  REQUIRE_PRODUCT();
  const std::string display = xvfb_ensure_display();
  if (!display.empty()) GTEST_SKIP() << display;
  if (access("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", R_OK) != 0)
    GTEST_SKIP() << "lavapipe (mesa-vulkan-drivers) is not installed";
  std::vector<uint8_t> sw_shot, sw_buffer, vk_shot, vk_buffer;
  std::string log, report;
  ASSERT_TRUE(draw_show_pictures("software", &sw_shot, &sw_buffer, nullptr, &log)) << log;
  ASSERT_TRUE(draw_show_pictures("vulkan", &vk_shot, &vk_buffer, &report, &log)) << log;
  ASSERT_TRUE(has(log, "pipelines ready")) << log;

  ASSERT_EQ(report.rfind("{\"id\":7,\"ok\":true,\"vk_perf\":[{\"f\":", 0), 0u) << report;
  size_t records = 0;
  for (size_t p = 0; (p = report.find("{\"f\":", p)) != std::string::npos; p++) records++;
  EXPECT_EQ(records, 5u) << report;
  EXPECT_TRUE(has(report, "\"wclr\":")) << report;
  EXPECT_TRUE(has(report, "}]}\n{\"id\":10,\"ok\":false,\"error\":\"present_shot unavailable")) << report;

  // The triangle and line rows may differ where the card interpolates differently (as in the
  // renderer's own tests); everything else is the same picture.
  auto differing = [](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, uint32_t w, int band0, int band1) {
    int outside = 0, inside = 0;
    for (size_t i = 0; i + 2 < a.size() && i + 2 < b.size(); i += 3) {
      if ((a[i] >> 3) == (b[i] >> 3) && (a[i + 1] >> 3) == (b[i + 1] >> 3) && (a[i + 2] >> 3) == (b[i + 2] >> 3)) continue;
      const int y = int(i / 3 / w);
      if (y >= band0 && y < band1) inside++;
      else outside++;
    }
    return std::make_pair(outside, inside);
  };
  const auto shot = differing(vk_shot, sw_shot, 320, 48, 160);
  EXPECT_EQ(shot.first, 0) << log;
  EXPECT_LE(shot.second, 3000) << log;
  const auto buffer = differing(vk_buffer, sw_buffer, 512, 48, 160);
  EXPECT_EQ(buffer.first, 0) << log;
  EXPECT_LE(buffer.second, 3000) << log;
}

namespace {

// draw_show.rom's drawing area (384 x 256 from VRAM (0, 0)), word for word as the debug server
// reads VRAM back, from a windowed run on a renderer at an internal scale set in the settings
// file beside the program; empty when the run could not be made.
std::vector<uint16_t> draw_show_words(const char *renderer, int scale, std::string *log) {
  Runtime rt;
  rt.start_by_link("game");
  std::ofstream(rt.dir() / "settings.toml") << "[video]\nsupersampling = " << scale << "\n";
  const int port = free_port();
  std::vector<std::string> env = {"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                                  std::string("DISPLAY=") + std::getenv("DISPLAY")};
  if (std::string(renderer) == "vulkan") env.push_back("VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json");
  if (!rt.start({"--no-launcher", "--renderer", renderer, "--bios", psx_guest_path("draw_show.rom"), "--debug-port",
                 std::to_string(port)},
                env) ||
      !rt.wait_for_out("vantrel: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n")) {
    *log = rt.both();
    return {};
  }
  // The display is switched on once the picture is drawn: until then the screenshot is refused.
  const auto t0 = Clock::now();
  while (field(request(port, R"({"cmd":"screenshot_file","id":8,"path":"shot.png"})"), "ok") != "true") {
    if (ms_since(t0) > 60000) {
      *log = "the display never came on\n" + rt.both();
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  constexpr int kW = 384, kH = 256, kTile = 128;
  std::vector<uint16_t> words(size_t(kW) * kH);
  for (int ty = 0; ty < kH; ty += kTile)
    for (int tx = 0; tx < kW; tx += kTile) {
      const std::string r = request(port, "{\"cmd\":\"vram_peek\",\"id\":3,\"x\":" + std::to_string(tx) +
                                              ",\"y\":" + std::to_string(ty) + ",\"w\":128,\"h\":128}");
      const std::string hex = field(r, "hex");
      if (hex.size() != size_t(kTile) * kTile * 4) {
        *log = r + "\n" + rt.both();
        return {};
      }
      for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x)
          words[size_t(ty + y) * kW + tx + x] =
              uint16_t(std::stoul(hex.substr((size_t(y) * kTile + x) * 4, 4), nullptr, 16));
    }
  if (!has(rt.out(), std::string("vantrel: ") + (scale > 1 ? "supersampling " + std::to_string(scale) + "x" : ""))) {
    *log = "the scale was not taken\n" + rt.both();
    return {};
  }
  *log = rt.both();
  return words;
}

}  // namespace

// The card renderers draw into a VRAM image scaled up 1, 2 or 4 times; read back, it holds the
// words the software renderer writes, every one of them, triangle edges included.
TEST(DebugServerProcess, ScaledVramReadsBackAsTheSoftwareRenderersWords) {
  REQUIRE_PRODUCT();
  const std::string display = xvfb_ensure_display();
  if (!display.empty()) GTEST_SKIP() << display;
  if (access("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", R_OK) != 0)
    GTEST_SKIP() << "lavapipe (mesa-vulkan-drivers) is not installed";
  std::string log;
  const std::vector<uint16_t> sw = draw_show_words("software", 1, &log);
  ASSERT_FALSE(sw.empty()) << log;
  for (const char *renderer : {"opengl", "vulkan"})
    for (int scale : {1, 2, 4}) {
      const std::vector<uint16_t> hw = draw_show_words(renderer, scale, &log);
      ASSERT_EQ(hw.size(), sw.size()) << renderer << " at scale " << scale << "\n" << log;
      int differ = 0;
      std::string first;
      for (size_t i = 0; i < sw.size(); ++i) {
        if (hw[i] == sw[i]) continue;
        if (differ++ < 6) {
          char text[80];
          std::snprintf(text, sizeof text, " (%zu,%zu) %04x for %04x", i % 384, i / 384, hw[i], sw[i]);
          first += text;
        }
      }
      EXPECT_EQ(differ, 0) << renderer << " at scale " << scale << " differs from software in " << differ
                           << " words:" << first;
    }
}

// The replay self-check starts its windows once the game proper has started, at the entry point
// its description names. A run without one says so and runs on without the check, instead of
// saying the check is on and then never making one.
TEST(DebugServerProcess, SelfCheckWithoutAGameEntryPointSaysWhyItIsOff) {
  REQUIRE_PRODUCT();
  Runtime rt;
  ASSERT_TRUE(rt.start({"--headless", "--bios", exit_rom().string()},
                       {"PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_SPAN=16", "PSX_RB_SELFCHECK_INTERVAL=120"}));
  EXPECT_EQ(rt.wait_exit(60000), 0) << rt.both();
  const std::string err = rt.err();
  EXPECT_TRUE(has(err, "vantrel: selfcheck off: it replays the game from its entry point, and this run has none "
                       "(no game description naming entry_pc)"))
      << rt.both();
  EXPECT_FALSE(has(err, "vantrel: selfcheck enabled")) << rt.both();
  EXPECT_TRUE(has(rt.out(), "vantrel runtime: executing from PC=")) << rt.both();
}

// The replay self-check in a headless game run: with no present to wait for, its reloads come
// from the safe points, so its windows are checked (and pass) instead of being abandoned.
TEST(DebugServerProcess, HeadlessSelfCheckChecksItsWindows) {
  REQUIRE_PRODUCT();
  Runtime rt;
  // The game's entry is where the guest ROM starts its program, so the game proper starts there.
  write_game(rt, "");
  ASSERT_TRUE(rt.start({"--headless", "--game", (rt.dir() / "game.toml").string(), "--bios",
                        psx_guest_path("vblank.rom"), "--disc", (rt.dir() / "game.bin").string()},
                       {"PSX_RB_SELFCHECK=1", "PSX_RB_SELFCHECK_SPAN=16", "PSX_RB_SELFCHECK_INTERVAL=120"}));
  const auto t0 = Clock::now();
  while (ms_since(t0) < 60000 && rt.alive() && !has(rt.err(), "vantrel: selfcheck win#2 "))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  rt.stop();
  const std::string err = rt.err();
  EXPECT_TRUE(has(err, "vantrel: selfcheck enabled interval=120 span=16")) << rt.both();
  EXPECT_TRUE(has(err, "vantrel: selfcheck win#1 PASS ")) << rt.both();
  EXPECT_FALSE(has(err, "aborted")) << rt.both();
  EXPECT_FALSE(has(err, " FAIL ")) << rt.both();
}
