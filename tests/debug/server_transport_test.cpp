// The debug server over a real loopback socket: transport, request forms and the command table.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/memory.h"
#include "debug/command_table.h"
#include "debug/debug_internal.h"
#include "debug_test_support.h"
#include "gpu/gpu.h"

namespace {

int g_port = 0;
PsxCpuContext g_ctx;
std::string g_dump_dir;
std::vector<u8> g_rom;

int g_quit_status = -1;
void fake_exit(int status) { g_quit_status = status; }

std::string start_server() {
  if (g_port) return "";
  g_dump_dir = testing::TempDir() + "psx_dbg_dump";
  mkdir(g_dump_dir.c_str(), 0755);
  setenv("PSX_DEBUG_DUMP_DIR", g_dump_dir.c_str(), 1);
  g_rom.resize(PSX_BIOS_SIZE);
  for (size_t i = 0; i < g_rom.size(); ++i) g_rom[i] = static_cast<u8>(i * 7 + 3);
  const std::string rom_path = testing::TempDir() + "psx_dbg_rom.bin";
  std::FILE *f = std::fopen(rom_path.c_str(), "wb");
  std::fwrite(g_rom.data(), 1, g_rom.size(), f);
  std::fclose(f);
  memory_init(rom_path.c_str());
  gpu_init();
  for (int i = 0; i < 32; ++i) g_ctx.gpr[i] = 0x1000u + static_cast<u32>(i);
  g_ctx.pc = 0x80010000u;
  debug_server_set_cpu(&g_ctx);
  debug_server_set_quit_exit(fake_exit);
  g_port = dbg_test_free_port();
  debug_server_init(g_port);
  // The server's threads end before the program's statics are destroyed, as the runtime's own
  // shutdown does; left running, they could touch a destroyed object at exit.
  std::atexit([] { debug_server_shutdown(); });
  return "";
}

}  // namespace

int dbg_test_server_port() {
  start_server();
  return g_port;
}

PsxCpuContext *dbg_test_server_cpu() { return &g_ctx; }

namespace {

class DebugServer : public testing::Test {
 protected:
  void SetUp() override {
    port = dbg_test_server_port();
    int listening = 0;
    debug_server_get_status(&listening, nullptr, nullptr);
    ASSERT_EQ(listening, 1);
  }
  std::string req(const std::string &line) { return dbg_test_request(port, line); }
  int port = 0;
};

TEST_F(DebugServer, PingIsAnsweredByTheIoThreadWithoutPolling) {
  // Nobody polls here: only the I/O thread can answer.
  EXPECT_EQ(dbg_test_exchange_raw(port, "{\"cmd\":\"ping\",\"id\":3}\n"),
            "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
}

TEST_F(DebugServer, OnlyTheCommandPingTakesTheShortcut) {
  // "ping" as some other value reaches the emulation thread (and is an unknown command there).
  EXPECT_EQ(req("{\"cmd\":\"nope\",\"id\":4,\"note\":\"ping\"}"), "{\"id\":4,\"ok\":false,\"error\":\"unknown command\"}\n");
  // The bare word is the ordinary command of the table.
  const std::string r = req("ping");
  EXPECT_EQ(r.rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u) << r;
  EXPECT_NE(r.find("\"dispatch_miss_total\":"), std::string::npos);
}

TEST_F(DebugServer, RequestFormsAndUnknownCommands) {
  EXPECT_EQ(req("{\"cmd\":\"nope\",\"id\":12}"), "{\"id\":12,\"ok\":false,\"error\":\"unknown command\"}\n");
  for (const char *name : {"Quit", "Ping", "READ_RAM"})
    EXPECT_EQ(req(std::string("{\"cmd\":\"") + name + "\",\"id\":1}"), "{\"id\":1,\"ok\":false,\"error\":\"unknown command\"}\n");
  EXPECT_EQ(req("{\"cmd\":\"frame \",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"unknown command\"}\n")
      << "a trailing blank inside a JSON cmd does not match";
  // A bare word, also with trailing blanks and a carriage return, runs with id 0.
  const std::string a = req("frame");
  const std::string b = req("frame   \r");
  EXPECT_EQ(a.rfind("{\"id\":0,\"ok\":true,\"frame\":", 0), 0u) << a;
  EXPECT_EQ(a, b);
}

TEST_F(DebugServer, EmptyLineRunsNothing) { EXPECT_EQ(req(""), ""); }

// A command with nothing to do still answers its one line; the bare word too.
TEST_F(DebugServer, SynthRecurseAnswersOneErrorLine) {
  const std::string want = "{\"id\":1,\"ok\":false,\"error\":\"synth_recurse has no effect in this build\"}\n";
  EXPECT_EQ(req("{\"cmd\":\"synth_recurse\",\"id\":1}"), want);
  EXPECT_EQ(req("{\"cmd\":\"synth_recurse\",\"id\":1,\"depth\":\"\xff\",\"n\":-1}"), want);
  EXPECT_EQ(req("synth_recurse"), "{\"id\":0,\"ok\":false,\"error\":\"synth_recurse has no effect in this build\"}\n");
}

TEST_F(DebugServer, OverlongLineIsCutTo8191Characters) {
  // A command name of 10,000 letters: the first 8,191 form the line, the bare word keeps 63.
  std::string line = "{\"cmd\":\"read_ram\",\"id\":77,\"addr\":\"0xBFC00000\",\"len\":4,\"pad\":\"";
  line += std::string(10000 - line.size(), 'x');
  std::atomic<bool> done{false};
  std::string reply;
  std::thread client([&] {
    reply = dbg_test_exchange_raw(port, line, false);  // no newline: the full buffer is the line
    done = true;
  });
  while (!done) {
    debug_server_poll();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  client.join();
  EXPECT_EQ(reply.rfind("{\"id\":77,\"ok\":true,\"addr\":\"0xBFC00000\",\"len\":4,", 0), 0u) << reply.substr(0, 200);
}

TEST_F(DebugServer, AliasesShareTheirHandler) {
  EXPECT_EQ(req("{\"cmd\":\"read_ram\",\"id\":5,\"addr\":\"0xBFC00010\",\"len\":8}"),
            req("{\"cmd\":\"dump_ram\",\"id\":5,\"addr\":\"0xBFC00010\",\"len\":8}"));
}

TEST(DebugCommandTable, HoldsAllSlotsInOrder) {
  int count = 0;
  const DebugCommandEntry *t = debug_command_table(&count);
  ASSERT_EQ(count, 298);
  EXPECT_STREQ(t[0].name, "phase_profile");
  EXPECT_STREQ(t[9].name, "ping");
  EXPECT_STREQ(t[245].name, "quit");
  EXPECT_STREQ(t[297].name, "overlay_rescan");
  EXPECT_EQ(t[298].name, nullptr);
  EXPECT_EQ(t[29].handler, t[30].handler) << "dump_ram is read_ram";
  EXPECT_EQ(t[145].handler, t[167].handler) << "wtrace_arm is wtrace_add";
  EXPECT_EQ(t[146].handler, t[168].handler);
  EXPECT_EQ(t[148].handler, t[169].handler);
}

// A request line starting with NUL got no reply at all.
TEST_F(DebugServer, NulFirstLineIsAnswered) {
  for (const std::string &line : {std::string(1, '\0') + "{\"cmd\":\"frame\",\"id\":5}", std::string(1, '\0')}) {
    EXPECT_EQ(req(line), "{\"id\":0,\"ok\":false,\"error\":\"request starts with a NUL byte\"}\n") << line.size();
  }
  EXPECT_EQ(req(""), "") << "an empty line still runs nothing";
}

TEST_F(DebugServer, RobustAgainstGarbageSilenceAndFloods) {
  // Connect and close without a byte; binary garbage; a request with no newline and a half-close.
  EXPECT_EQ(dbg_test_exchange_raw(port, "", true), "");
  std::string garbage;
  for (int i = 0; i < 3000; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  garbage.push_back('\n');
  const std::string r = req(garbage);
  EXPECT_TRUE(r.empty() || r.find("\"ok\":false") != std::string::npos) << r.substr(0, 100);
  EXPECT_EQ(req(std::string(5000, '\x01') + "\"cmd\"\xFF{{{"), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
  // A bounded flood of requests, each answered.
  int answered = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string reply = req("{\"cmd\":\"frame\",\"id\":" + std::to_string(i) + "}");
    if (reply.rfind("{\"id\":" + std::to_string(i) + ",\"ok\":true", 0) == 0) ++answered;
  }
  EXPECT_EQ(answered, 2000);
  EXPECT_EQ(dbg_test_exchange_raw(port, "{\"cmd\":\"ping\",\"id\":1}\n"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
}

TEST_F(DebugServer, ServerHoldsItsPort) {
  // A listening socket elsewhere in the process already holds the port: a fresh bind must fail.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << "the server must hold its port";
  close(fd);
}

// ---- Frames, registers and memory ----

TEST_F(DebugServer, RegistersAndMemory) {
  const std::string regs = req("{\"cmd\":\"get_registers\",\"id\":2}");
  EXPECT_NE(regs.find("\"gpr\":[\"0x00001000\",\"0x00001001\""), std::string::npos) << regs;
  EXPECT_NE(regs.find("\"pc\":\"0x80010000\"}"), std::string::npos);

  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", g_rom[static_cast<size_t>(i)]);
  EXPECT_EQ(req("{\"cmd\":\"read_ram\",\"id\":3,\"addr\":\"0xBFC00000\",\"len\":16}"),
            std::string("{\"id\":3,\"ok\":true,\"addr\":\"0xBFC00000\",\"len\":16,\"hex\":\"") + hex + "\"}\n");

  EXPECT_EQ(req("{\"cmd\":\"write_ram\",\"id\":4,\"addr\":\"80001000\",\"val\":\"1A5\"}"), "{\"id\":4,\"ok\":true}\n");
  EXPECT_EQ(req("{\"cmd\":\"read_ram\",\"id\":5,\"addr\":\"0x80001000\"}"),
            "{\"id\":5,\"ok\":true,\"addr\":\"0x80001000\",\"len\":1,\"hex\":\"a5\"}\n")
      << "len 0/absent reads one byte; only the low byte of val is written";
  // An unquoted decimal address is decimal.
  EXPECT_NE(req("{\"cmd\":\"read_ram\",\"id\":6,\"addr\":2147487744}").find("\"addr\":\"0x80001000\""), std::string::npos);
  EXPECT_EQ(req("{\"cmd\":\"write_ram\",\"id\":7,\"addr\":\"0x80001000\"}"), "{\"id\":7,\"ok\":false,\"error\":\"missing val\"}\n");
  EXPECT_EQ(req("{\"cmd\":\"read_ram\",\"id\":8}"), "{\"id\":8,\"ok\":false,\"error\":\"missing addr\"}\n");

  auto word_count = [&](int count) {
    const std::string r = req("{\"cmd\":\"mem_words\",\"id\":9,\"addr\":\"0x80001000\",\"count\":" + std::to_string(count) + "}");
    size_t n = 0;
    for (size_t p = r.find("\"0x", r.find("\"words\"")); p != std::string::npos; p = r.find("\"0x", p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(word_count(-5), 1u);
  EXPECT_EQ(word_count(0), 1u);
  EXPECT_EQ(word_count(1000), 256u);
}

TEST_F(DebugServer, FingerprintFilterAndRecordDisarm) {
  // Other tests may have recorded frames: a lower bound past every frame selects nothing.
  const std::string total = std::to_string(s_fp_total);
  EXPECT_EQ(req("{\"cmd\":\"frame_fingerprint\",\"id\":1,\"frame_lo\":100000000}"),
            "{\"id\":1,\"ok\":true,\"total\":" + total + ",\"available\":" + total + ",\"entries\":[]}\n");
  EXPECT_EQ(req("{\"cmd\":\"record_frame\",\"id\":2,\"frame\":-4}").rfind("{\"id\":2,\"ok\":true,\"armed_frame\":-1,", 0), 0u);
  EXPECT_EQ(req("{\"cmd\":\"record_frame_dump\",\"id\":3,\"offset\":50}"),
            "{\"id\":3,\"ok\":true,\"frame\":-1,\"total\":0,\"overflow\":0,\"offset\":50,\"entries\":[]}\n")
      << "the reply text ends in its own newline, so an empty line follows";
}

// ---- Quit (last: it stops the server, which is then started again) ----

TEST_F(DebugServer, QuitAnswersThenShutsDownAndExits) {
  g_quit_status = -1;
  EXPECT_EQ(req("{\"cmd\":\"quit\",\"id\":5}"), "{\"id\":5,\"ok\":true}\n");
  EXPECT_EQ(g_quit_status, 0);
  int listening = 1;
  debug_server_get_status(&listening, nullptr, nullptr);
  EXPECT_EQ(listening, 0);

  // With the port taken, start-up reports the bind failure and the server stays absent.
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // the server's closed connections linger
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  testing::internal::CaptureStdout();
  debug_server_init(port);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "vantrel: debug server bind(" + std::to_string(port) +
                     ") FAILED: Address already in use (port in use, perhaps by another running copy of the program); "
                     "the game runs without the debug server\n");
  int err = 0;
  debug_server_get_status(&listening, nullptr, &err);
  EXPECT_EQ(listening, 0);
  EXPECT_EQ(err, EADDRINUSE);
  debug_server_poll();  // harmless without a listener
  close(holder);

  debug_server_init(port);
  debug_server_get_status(&listening, nullptr, nullptr);
  EXPECT_EQ(listening, 1);
  EXPECT_EQ(dbg_test_exchange_raw(port, "{\"cmd\":\"ping\",\"id\":1}\n"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
}

}  // namespace
