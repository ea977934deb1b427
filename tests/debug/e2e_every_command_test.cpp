// Every command of the table, sent to a running product with no arguments, with nonsense
// arguments, with plausible ones, with bytes that are not UTF-8 and with damaged requests: each
// must answer one well-formed JSON object carrying "ok" on exactly one line, and
// the process must go on answering. This is the net that catches a handler that crashes, hangs or
// prints half an object.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "debug/command_table.h"
#include "e2e_runtime.h"
#include "json_check.h"
#include "tests/fuzz_mutate.h"

namespace {

// The first line's "ok", or "" when absent.
std::string ok_of(const std::string &reply) { return field(reply, "ok"); }

}  // namespace

TEST(JsonCheckSelf, TellsObjectsFromNearMisses) {
  EXPECT_TRUE(JsonCheck("{\"id\":1,\"ok\":true,\"a\":[1,-2.5e3,\"x\\u0001\",null,{}]}\n").whole_object());
  EXPECT_TRUE(JsonCheck("{\"a\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"}").whole_object());
  for (const char *bad : {"", "{", "{\"a\":1,}", "{\"a\":01}", "{\"a\":\"x\ny\"}", "{\"a\":1}{\"b\":2}", "[1]",
                          "{\"a\":tru}", "{\"a\":\"\\q\"}", "{\"a\":\"\xff\"}", "{\"a\":\"\xc3\"}",
                          "{\"a\":\"\xed\xa0\x80\"}", "{\"a\":\"\xc0\xaf\"}"})
    EXPECT_FALSE(JsonCheck(bad).whole_object()) << bad;
}

TEST(DebugServerProcess, EveryCommandAnswersJsonWithOkAndTheProcessLives) {
  REQUIRE_PRODUCT();
  ServedRun run;
  ASSERT_TRUE(run.ready) << run.rt.both();
  const int port = run.port;

  int rows = 0;
  const DebugCommandEntry *table = debug_command_table(&rows);
  ASSERT_GT(rows, 250);

  // Wrong types, out-of-range numbers, huge counts, unparsable addresses and paths leading out.
  const std::string bad =
      ",\"addr\":\"zz\",\"lo\":\"-\",\"hi\":\"0xFFFFFFFFFFFF\",\"len\":-5,\"count\":-2147483648,\"window\":99999999,"
      "\"x\":-70000,\"y\":99999,\"w\":0,\"h\":-1,\"slot\":-3,\"port\":9,\"voice\":77,\"frame\":-1,\"n\":2147483647,"
      "\"top\":-9,\"set\":\"\",\"kind\":\"nope\",\"path\":\"../../escape\",\"file\":\"/tmp/../escape\","
      "\"dir\":\"..\",\"targets\":\"x,y,z\",\"pcs\":\"0x,,;;\",\"ranges\":\"1-\",\"enable\":7,\"arm\":\"maybe\","
      "\"rate\":-1,\"max\":-1,\"max_hits\":0,\"end\":\"0x1\",\"anchor\":\"\",\"val\":\"0x1FFFFFFFF\",\"size\":3}";

  // Arguments a client would send, the same with bytes that are not UTF-8 (a file name in another
  // encoding), and damaged copies of the plausible ones.
  const std::string plausible =
      ",\"addr\":\"0x80010000\",\"pc\":\"0x80010000\",\"lazy\":1,\"len\":16,\"n\":4,\"count\":2,\"frame\":1,"
      "\"x\":0,\"y\":0,\"w\":8,\"h\":2,\"slot\":0,\"voice\":1,\"path\":\"fuzz_plain.bin\",\"tail\":8}";
  const std::string not_utf8 =
      ",\"path\":\"sh\xff\xfet \xc3(.png\",\"file\":\"\xed\xa0\x80.json\",\"out\":\"\xc0\xaf.csv\","
      "\"name\":\"\xf8\x88\x80\x80\x80\",\"kind\":\"\xe9t\xe9\",\"addr\":\"0x\xff\",\"frame\":1}";
  std::mt19937 rng(0x51u);
  const char fill[] = "{}[]\":,\\u0x9-+ \t\xff\xc3\x80";

  int checked = 0;
  for (int r = 0; r < rows; ++r) {
    const std::string name = table[r].name;
    if (name == "quit") continue;  // it ends the process by design
    const std::string head = "{\"cmd\":\"" + name + "\",\"id\":" + std::to_string(1000 + r);
    std::vector<std::string> lines = {head + "}", head + bad, head + plausible, head + not_utf8};
    for (int k = 0; k < 2; ++k) {
      // The damage stays behind the command name, and a line end would make it two requests.
      std::string tail = fuzz_damage(plausible, rng, fill, sizeof fill - 1, 12);
      for (char &c : tail)
        if (c == '\n' || c == '\r' || c == '\0') c = ' ';
      lines.push_back(head + tail);
    }
    for (const std::string &line : lines) {
      SCOPED_TRACE(line);
      const std::string reply = request(port, line);
      // A first bad reply ends the run: after a hang every later request would wait for the
      // busy limit too.
      ASSERT_TRUE(JsonCheck(reply).whole_object()) << reply.substr(0, 2000) << "\n" << run.rt.err().substr(0, 4000);
      // One reply, one line: a client reads replies line by line.
      EXPECT_EQ(reply.find('\n'), reply.size() - 1) << reply.substr(0, 2000);
      const std::string ok = ok_of(reply);
      EXPECT_TRUE(ok == "true" || ok == "false") << reply.substr(0, 2000);
      ++checked;
    }
    ASSERT_TRUE(run.rt.alive()) << "after " << name << "\n" << run.rt.both();
  }
  EXPECT_GT(checked, 1500);
  EXPECT_EQ(request(port, "{\"cmd\":\"ping\",\"id\":1}"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
  EXPECT_EQ(field(request(port, "ping"), "ok"), "true");
  // Nothing was written outside the dump folder by the escaping paths.
  EXPECT_FALSE(fs::exists(run.rt.dir().parent_path() / "escape"));
  EXPECT_FALSE(fs::exists(fs::path("/tmp/escape")));
  // And a user can still end it the ordinary way.
  ASSERT_EQ(kill(run.rt.pid(), SIGTERM), 0);
  EXPECT_NE(run.rt.wait_exit(60000), -1) << "still running a minute after SIGTERM\n" << run.rt.err().substr(0, 4000);
}

namespace {

std::string unhex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace

// The guest's kernel putchar output comes back through guest_tty_dump, and bios_info's loaded
// word sum is the sum of the ROM file's little-endian words.
TEST(DebugServerProcess, GuestTextAndBiosWordSum) {
  REQUIRE_PRODUCT();
  ServedRun run("printf.rom");
  ASSERT_TRUE(run.ready) << run.rt.both();
  const std::string text = "guest says 1234 via A0\r\nand B0, line 2\n";
  std::string got;
  const auto t0 = Clock::now();
  while (ms_since(t0) < 120000) {
    got = unhex(field(request(run.port, "{\"cmd\":\"guest_tty_dump\",\"id\":1}"), "hex"));
    if (got.size() >= text.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(got, text);
  const std::string few = request(run.port, "{\"cmd\":\"guest_tty_dump\",\"id\":2,\"tail\":3}");
  EXPECT_EQ(field(few, "tail"), "3") << few;
  EXPECT_EQ(field(few, "hex"), "20320a") << few;
  EXPECT_EQ(field(few, "total"), std::to_string(text.size())) << few;

  std::vector<uint8_t> rom;
  ASSERT_TRUE(psx_guest_read("printf.rom", &rom));
  uint32_t sum = 0;
  for (size_t off = 0; off + 4 <= rom.size() && off < 512 * 1024; off += 4)
    sum += uint32_t(rom[off]) | uint32_t(rom[off + 1]) << 8 | uint32_t(rom[off + 2]) << 16 | uint32_t(rom[off + 3]) << 24;
  char want[16];
  std::snprintf(want, sizeof want, "%08X", sum);
  const std::string info = request(run.port, "{\"cmd\":\"bios_info\",\"id\":3}");
  EXPECT_EQ(field(info, "loaded_wordsum"), want) << info;
  EXPECT_EQ(field(info, "image_wordsum"), want) << info;
  EXPECT_EQ(field(info, "match"), "1") << info;
  EXPECT_EQ(info.substr(info.size() - 2), "}\n") << info;
}

// Every command that writes a file the request names: "..", an absolute name and symbolic links
// out of the dump folder are refused, and nothing appears outside it.
TEST(DebugServerProcess, EveryPathTakingCommandStaysInsideTheDumpFolder) {
  REQUIRE_PRODUCT();
  ServedRun run;
  ASSERT_TRUE(run.ready) << run.rt.both();
  ASSERT_TRUE(guest_polling(run.port)) << run.rt.both();
  const fs::path outside = run.rt.dir() / "outside";
  fs::create_directories(outside);
  const fs::path victim = outside / "victim.bin";
  { std::ofstream(victim) << "keep"; }
  fs::create_symlink(outside, run.rt.dump_dir() / "out_dir");
  fs::create_symlink(victim, run.rt.dump_dir() / "out_file");

  const char *commands[] = {"screenshot",       "screenshot_file", "screenshot_hires", "present_shot",
                            "wide_shot",        "wide_full",       "dump_buffer",      "display_ring_get",
                            "display_ring_aux", "event_ring_dump", "audio_wav",        "dirty_insn_dump_file",
                            "dirty_block_dump_file", "overlay_fp_dump"};
  const std::string paths[] = {"../outside/escape", (outside / "escape").string(), "a/../../outside/escape",
                               "out_dir/escape", "out_file", "/tmp/../" + (outside / "escape").string()};
  for (const char *cmd : commands) {
    for (const std::string &p : paths) {
      const std::string line = std::string("{\"cmd\":\"") + cmd + "\",\"id\":5,\"frame\":1,\"path\":\"" + p + "\"}";
      SCOPED_TRACE(line);
      const std::string reply = request(run.port, line);
      EXPECT_EQ(field(reply, "ok"), "false") << reply;
    }
  }
  // The census dump names its file with "out".
  for (const std::string &p : paths) {
    const std::string line = "{\"cmd\":\"ws_census\",\"id\":7,\"start\":0,\"end\":99,\"out\":\"" + p + "\"}";
    SCOPED_TRACE(line);
    EXPECT_EQ(field(request(run.port, line), "ok"), "false");
  }
  // The same request with a plain name inside the folder does write.
  EXPECT_EQ(field(request(run.port, "{\"cmd\":\"screenshot_file\",\"id\":6,\"path\":\"inside.png\"}"), "ok"), "true");
  EXPECT_TRUE(fs::exists(run.rt.dump_dir() / "inside.png"));
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(outside)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"victim.bin"});
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_TRUE(run.rt.alive());
}

// The lazy-manifest view of an address used to walk a chain that, with no cache scanned yet, led
// from record 0 back to itself: the request never came back and the server answered every later
// one with "busy". It answers at once with no entries, and the run goes on and stops on SIGTERM.
TEST(DebugServerProcess, LazyOverlayCandidatesAnswerBeforeAnyCacheScan) {
  REQUIRE_PRODUCT();
  ServedRun run;
  ASSERT_TRUE(run.ready) << run.rt.both();
  const std::string reply =
      request(run.port, "{\"cmd\":\"overlay_candidates\",\"id\":3,\"pc\":\"0x80010000\",\"lazy\":1}");
  EXPECT_TRUE(JsonCheck(reply).whole_object()) << reply;
  EXPECT_EQ(field(reply, "ok"), "true") << reply;
  EXPECT_NE(reply.find("\"entries\":[]"), std::string::npos) << reply;
  const long long frame = frame_of(run.port);
  EXPECT_GE(frame, 0) << "the server still answers";
  ASSERT_EQ(kill(run.rt.pid(), SIGTERM), 0);
  EXPECT_NE(run.rt.wait_exit(60000), -1) << "still running a minute after SIGTERM\n" << run.rt.err().substr(0, 4000);
}

namespace {

// Every file under a folder with its content: what a command wrote or overwrote shows as a
// difference between two of these.
std::map<std::string, std::string> files_under(const fs::path &root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string rel = fs::relative(it->path(), root).string();
    files[rel] = it->is_regular_file() ? slurp(it->path()) : std::string("(folder)");
  }
  return files;
}

// The names of a listing that differ from another's (added, removed or with other content).
std::string changes(const std::map<std::string, std::string> &before, const std::map<std::string, std::string> &after) {
  std::string out;
  for (const auto &[name, content] : after) {
    const auto it = before.find(name);
    if (it == before.end()) out += " +" + name;
    else if (it->second != content) out += " ~" + name;
  }
  for (const auto &entry : before)
    if (!after.count(entry.first)) out += " -" + entry.first;
  return out;
}

// Turns the census on (a guest that draws then gives its dump rows to write) and returns the
// frame before the one the server reports, which every frame-taking command holds; -1 when the
// census never answered or no frame ended.
long long census_on_and_frame(int port) {
  long long held = 0;
  for (const auto t0 = Clock::now(); held <= 0 && ms_since(t0) < 120000;) {
    held = number_field(request(port, "{\"cmd\":\"ws_census\",\"id\":1,\"action\":\"on\"}"), "seq");
    if (held <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (held <= 0) return -1;
  // The census can be on before the first frame has ended: wait for one the commands can name.
  long long frame = -1;
  for (const auto t0 = Clock::now(); frame < 0 && ms_since(t0) < 120000;) {
    frame = frame_of(port) - 1;
    if (frame < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return frame;
}

}  // namespace

// A file or folder name that is no text (bytes that are not UTF-8, half a surrogate pair, an
// escaped NUL) is refused by every command that writes a file or folder the request names,
// whatever its key: the file is never written under another name than the reply gives, and the
// command's own default file is never written in its place. The table says which key each
// command names its file with; every other command, sent the same names under every such key,
// must not write anything either, or it writes a file the table does not know of.
TEST(DebugServerProcess, EveryFileWritingCommandRefusesANameThatIsNoText) {
  REQUIRE_PRODUCT();
  // A guest that draws: the census then holds records, so its dump has rows to write.
  ServedRun run("draw_show.rom");
  ASSERT_TRUE(run.ready) << run.rt.both();
  const int port = run.port;
  const long long frame = census_on_and_frame(port);
  ASSERT_GE(frame, 0) << run.rt.both();

  // The user's own files under the commands' default names, which a refused request must leave.
  for (const char *name : {"psx_census.csv", "psx_screenshot.png", "event_ring.json", "overlay_fp.json",
                           "dirty_insn_log.json", "dirty_block_log.json"})
    std::ofstream(run.rt.dump_dir() / name) << "the user's own " << name;

  // As they stand in the request line.
  const char *const names[] = {"shot\xff\xfe.out", "\xc0\xaf", "ring\xe9.out", "\\ud800",
                               "name\\udc00.out", "\\u0000", "keep\\u0000.out", "\\ud83d\\u0041"};
  const std::string args = ",\"frame\":" + std::to_string(frame) +
                           ",\"start\":0,\"end\":2000000000,\"lo\":0,\"y\":0,\"seconds\":1,\"count\":4";

  int rows = 0;
  const DebugCommandEntry *table = debug_command_table(&rows);
  for (int r = 0; r < rows; ++r) {
    const DebugCommandEntry &c = table[r];
    if (std::string(c.name) == "quit") continue;
    const std::string head = std::string("{\"cmd\":\"") + c.name + "\",\"id\":" + std::to_string(r) + args;
    for (const char *name : names) {
      const auto before = files_under(run.rt.dump_dir());
      std::string line = head;
      if (c.file_key) {
        line += std::string(",\"") + c.file_key + "\":\"" + name + "\"}";
      } else {
        for (const char *key : {"path", "out", "dir", "file", "name", "folder"})
          line += std::string(",\"") + key + "\":\"" + name + "\"";
        line += "}";
      }
      SCOPED_TRACE(line);
      const std::string reply = request(port, line);
      ASSERT_TRUE(JsonCheck(reply).whole_object()) << reply.substr(0, 2000);
      if (c.file_key) {
        EXPECT_EQ(field(reply, "ok"), "false") << reply.substr(0, 2000);
        const std::string why = std::string(c.file_key) + " is not";
        EXPECT_TRUE(has(reply, why)) << reply.substr(0, 2000);
      }
      EXPECT_EQ(changes(before, files_under(run.rt.dump_dir())), "")
          << c.name << (c.file_key ? " wrote a file for a refused name" : " wrote a file the table names no key for");
    }
    ASSERT_TRUE(run.rt.alive()) << "after " << c.name << "\n" << run.rt.both();
  }
  // A plain name still works for a command whose key is not "path".
  const std::string census =
      request(port, "{\"cmd\":\"ws_census\",\"id\":1,\"start\":0,\"end\":2000000000,\"out\":\"census.csv\"}");
  EXPECT_EQ(field(census, "ok"), "true") << census;
  EXPECT_TRUE(fs::exists(run.rt.dump_dir() / "census.csv"));
  for (const char *name : {"psx_census.csv", "psx_screenshot.png", "event_ring.json"})
    EXPECT_EQ(slurp(run.rt.dump_dir() / name), std::string("the user's own ") + name);
}

namespace {

// A relative name of exactly `length` bytes made of short folder names ("d0000/d0001/..." with
// the letter given), so that a command which cut it would create a chain of real folders.
std::string folder_chain(size_t length, char letter = 'd') {
  std::string name;
  for (int i = 0; name.size() < length; ++i) {
    char part[16];
    std::snprintf(part, sizeof part, "%s%c%04d", name.empty() ? "" : "/", letter, i % 10000);
    name += part;
  }
  name.resize(length);
  if (name.back() == '/') name.back() = 'e';
  return name;
}

}  // namespace

// A file or folder name longer than a command takes under its key was cut to the first
// characters it does take: overlay_dump cut a 600-character "dir" at 511, created folders the
// request never named and answered ok. Every command that writes a file or folder the request
// names refuses a name longer than it takes, with the reason, and creates nothing; a name of
// the longest length a command takes is still taken whole.
TEST(DebugServerProcess, EveryFileWritingCommandRefusesANameLongerThanItTakesAndCreatesNothing) {
  REQUIRE_PRODUCT();
  ServedRun run("draw_show.rom");
  ASSERT_TRUE(run.ready) << run.rt.both();
  const int port = run.port;
  const long long frame = census_on_and_frame(port);
  ASSERT_GE(frame, 0) << run.rt.both();
  const std::string args = ",\"frame\":" + std::to_string(frame) +
                           ",\"start\":0,\"end\":2000000000,\"lo\":0,\"y\":0,\"seconds\":1,\"count\":4";

  // The case of the report: overlay_dump with a 600-character folder.
  {
    const auto before = files_under(run.rt.dump_dir());
    const std::string reply =
        request(port, "{\"cmd\":\"overlay_dump\",\"id\":2,\"lo\":0,\"dir\":\"" + folder_chain(600) + "\"}");
    EXPECT_EQ(reply, "{\"id\":2,\"ok\":false,\"error\":\"dir too long\"}\n");
    EXPECT_EQ(changes(before, files_under(run.rt.dump_dir())), "") << "overlay_dump created folders for a refused dir";
  }
  // 511 characters, the longest "dir" it takes, are the folder it makes, whole.
  {
    const std::string dir = folder_chain(511);
    const std::string reply = request(port, "{\"cmd\":\"overlay_dump\",\"id\":3,\"lo\":0,\"dir\":\"" + dir + "\"}");
    EXPECT_EQ(field(reply, "ok"), "true") << reply;
    EXPECT_TRUE(fs::is_directory(run.rt.dump_dir() / dir)) << reply;
  }

  // Every command of the table that names a file or folder, with a name longer than any of them
  // takes (quoted, and bare).
  int rows = 0;
  const DebugCommandEntry *table = debug_command_table(&rows);
  const std::string name = folder_chain(5000, 'n') + ".out";
  for (int r = 0; r < rows; ++r) {
    const DebugCommandEntry &c = table[r];
    if (!c.file_key) continue;
    for (const bool quoted : {true, false}) {
      const std::string value = quoted ? "\"" + name + "\"" : name;
      const std::string line = std::string("{\"cmd\":\"") + c.name + "\",\"id\":" + std::to_string(r) + args + ",\"" +
                               c.file_key + "\":" + value + "}";
      SCOPED_TRACE(std::string(c.name) + (quoted ? " quoted" : " bare"));
      const auto before = files_under(run.rt.dump_dir());
      const std::string reply = request(port, line);
      EXPECT_EQ(reply, "{\"id\":" + std::to_string(r) + ",\"ok\":false,\"error\":\"" + c.file_key + " too long\"}\n");
      EXPECT_EQ(changes(before, files_under(run.rt.dump_dir())), "") << c.name << " wrote for a refused name";
    }
    ASSERT_TRUE(run.rt.alive()) << "after " << c.name << "\n" << run.rt.both();
  }
}
