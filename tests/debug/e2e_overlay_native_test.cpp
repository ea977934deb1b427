// Overlay code in the running program: a guest reads a routine from the disc into overlay RAM and
// runs it 2,000 times, calling it (overlay_call) or reaching it by a tail jump from a stub of the
// main program, a plain J or a jump through a register (overlay_jump). The first run captures the routine; the project's own tool builds an
// overlay object from the capture; the next run finds the object and runs the routine natively,
// with the same guest result. An object that no longer fits the routine (its manifest's checksum,
// or a missing function) is refused and the routine is interpreted.
#include "e2e_runtime.h"
#include "guest/programs/overlay_call.h"
#include "guest/programs/overlay_recurse.h"
#include "guest/programs/overlay_trap.h"
#include "guest/programs/overlay_wait.h"
#include "overlay/mips_asm.h"
#include "overlay/overlay_objects.h"

namespace {

const std::vector<uint32_t> kRoutine = OVERLAY_CALL_ROUTINE_WORDS;

// What the routine computes.
uint32_t routine_model(uint32_t a) {
  for (int i = 0; i < 64; ++i) {
    a ^= (a << 5) + (a >> 2);
    a += 0x9E3779B9u;
  }
  return a;
}

uint32_t expected_result() {
  uint32_t acc = 0;
  for (uint32_t n = 0; n < OVERLAY_CALL_TIMES; ++n) acc = routine_model(acc + n);
  return acc;
}

// A 2,048-byte-sector image with the routine's words at the start of its sector.
void write_disc(const fs::path &path, const std::vector<uint32_t> &words) {
  std::vector<uint8_t> image(32 * 2048, 0);
  for (size_t i = 0; i < words.size(); ++i)
    for (int b = 0; b < 4; ++b) image[OVERLAY_CALL_LBA * 2048 + 4 * i + b] = static_cast<uint8_t>(words[i] >> (8 * b));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(image.data()), image.size());
}

struct RunResult {
  bool done = false;
  uint32_t result = 0, calls = 0;
  std::vector<uint32_t> words;  // the extra guest words asked for
  std::string status;  // overlay_loader_status
  std::string out;
  int exit_status = -1;
};

// A game whose overlay routines the disc holds, run by the test product with overlay capture on.
class OverlayRun : public ::testing::Test {
 protected:
  test_files::TempDir temp{"psx_ovl_e2e"};
  fs::path project = temp.path();
  std::string game_id = "OVLT-" + std::to_string(getpid());
  fs::path captures;
  std::string guest;                         // the guest program under test
  std::vector<uint32_t> disc_words = kRoutine;  // what its overlay sector holds

  void SetUp() override {
    ASSERT_FALSE(project.empty());
    captures = project / "overlay_captures.json";
  }
  void TearDown() override {
    std::error_code ec;
    // The cache lies beside the program, one folder per game.
    fs::remove_all(product().parent_path() / "cache" / game_id, ec);
  }

  std::string program() const { return guest; }

  bool write_game(uint32_t entry) {
    write_disc(project / "disc.iso", disc_words);
    const std::string exe = program() + ".exe";
    fs::copy_file(psx_guest_path(exe.c_str()), project / exe, fs::copy_options::overwrite_existing);
    char text[512];
    std::snprintf(text, sizeof text,
                  "[game]\nname = \"Overlay call\"\nid = \"%s\"\nexe = \"%s\"\nentry_pc = \"0x%08X\"\n"
                  "[recompiler]\nseeds = \"seeds.txt\"\n[runtime]\noverlay_cache = true\n",
                  game_id.c_str(), exe.c_str(), entry);
    std::ofstream(project / "game.toml") << text;
    return fs::exists(project / "game.toml");
  }

  RunResult run(const std::vector<uint32_t> &extra = {}) {
    std::vector<uint32_t> words = {OVERLAY_CALL_RESULT_ADDR, OVERLAY_CALL_COUNT_ADDR};
    words.insert(words.end(), extra.begin(), extra.end());
    const GuestRun g = run_guest_to_done(
        {"--headless", "--bios", psx_guest_path((program() + ".rom").c_str()), "--game", (project / "game.toml").string(), "--disc",
         (project / "disc.iso").string()},
        {"PSX_OVERLAY_CAPTURES=" + captures.string()}, words, {"{\"cmd\":\"overlay_loader_status\",\"id\":7}"});
    RunResult r;
    r.done = g.done;
    r.out = g.out;
    r.exit_status = g.exit_status;
    if (g.words.size() == words.size()) {
      r.result = g.words[0];
      r.calls = g.words[1];
      r.words.assign(g.words.begin() + 2, g.words.end());
      r.status = g.replies[0];
    }
    return r;
  }

  // The project's tool run on the capture into folder: its exit status, with its output.
  int build_objects(const std::string &folder, std::string *out) const {
    return run_capture({"python3", std::string(PSX_TEST_SOURCE_DIR) + "/tools/overlay_build.py", "--captures",
                        captures.string(), "--out-dir", folder},
                       out);
  }

  struct Ended {
    int status = -1;
    std::string err, out;
    std::string report;  // psx_last_run_report.json
    bool cards = false;
    long long ms_after_term = -1;
  };

  // A run of the game with the disc's present words to its end without the debug server: a crash
  // or the program's end ends it, or SIGTERM once standard error holds stop_after (when given).
  // Native off: the interpreter runs every routine. extra_env: more settings for the program.
  Ended run_to_end(bool native, const char *stop_after, const std::vector<std::string> &extra_env = {}) {
    write_disc(project / "disc.iso", disc_words);
    Runtime rt;
    std::vector<std::string> env = {"PSX_OVERLAY_CAPTURES=" + (project / "later_captures.json").string()};
    if (!native) env.push_back("PSX_OVERLAY_NATIVE_OFF=1");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    Ended e;
    if (!rt.start({"--headless", "--bios", psx_guest_path((program() + ".rom").c_str()), "--game",
                   (project / "game.toml").string(), "--disc", (project / "disc.iso").string()},
                  env))
      return e;
    if (stop_after) {
      const auto t0 = Clock::now();
      while (ms_since(t0) < 90000 && rt.alive() && !has(rt.err(), stop_after))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      rt.terminate();
      const auto term = Clock::now();
      e.status = rt.wait_exit(60000);
      e.ms_after_term = ms_since(term);
    } else {
      e.status = rt.wait_exit(90000);
    }
    e.err = rt.err();
    e.out = rt.out();
    e.report = slurp(rt.dump_dir() / "psx_last_run_report.json");
    e.cards = fs::exists(rt.dir() / "cards" / "card1.mcd") && fs::exists(rt.dir() / "cards" / "card2.mcd");
    return e;
  }

  // The folder the program reads objects from, as it reports it.
  static std::string objects_folder(const std::string &out) {
    const std::string key = "vantrel: overlay objects are read from ";
    const size_t at = out.find(key);
    if (at == std::string::npos) return "";
    const size_t end = out.find('\n', at);
    return out.substr(at + key.size(), end - at - key.size());
  }
};

class OverlayNative : public OverlayRun, public ::testing::WithParamInterface<const char *> {
 protected:
  void SetUp() override {
    guest = GetParam();
    OverlayRun::SetUp();
  }
};

TEST_P(OverlayNative, CapturedRoutineBuiltIntoAnObjectRunsNativelyWithTheSameResult) {
  REQUIRE_PRODUCT();
  const uint32_t entry = guest_elf_symbol((program() + ".elf").c_str(), "main");
  ASSERT_NE(entry, 0u) << "main not found in " << program() << ".elf";
  ASSERT_TRUE(write_game(entry));
  const uint32_t want = expected_result();

  // 1. Interpreted, with capture on: no object yet.
  const RunResult first = run();
  ASSERT_TRUE(first.done) << first.out;
  EXPECT_EQ(first.result, want);
  EXPECT_EQ(first.calls, OVERLAY_CALL_TIMES);
  EXPECT_EQ(number_field(first.status, "loads"), 0) << first.status;
  EXPECT_EQ(number_field(first.status, "dispatch_native"), 0) << first.status;
  EXPECT_EQ(first.exit_status, 0) << first.out;

  // The capture holds the routine's window: its bytes, every word it ran and its entry.
  const std::string cap = slurp(captures);
  ASSERT_TRUE(has(cap, "\"load_addr\": \"0x80100000\"")) << cap.substr(0, 400);
  for (uint32_t i = 0; i < kRoutine.size(); ++i) {
    char pc[16];
    std::snprintf(pc, sizeof pc, "\"0x%08X\"", 0x80100000u + 4 * i);
    EXPECT_TRUE(has(cap, pc)) << pc;
  }
  EXPECT_TRUE(has(cap, "\"dispatch_entry_pcs\": [\"0x80100000\"]")) << cap.substr(0, 400);

  // 2. The project's tool builds the object where the program reads objects.
  const std::string folder = objects_folder(first.out);
  ASSERT_FALSE(folder.empty()) << first.out;
  std::string tool_out;
  ASSERT_EQ(build_objects(folder, &tool_out), 0) << tool_out;

  // 3. The next run loads it and runs the routine natively, with the interpreted run's result.
  const RunResult second = run();
  ASSERT_TRUE(second.done) << second.out;
  EXPECT_EQ(second.result, first.result);
  EXPECT_EQ(second.calls, OVERLAY_CALL_TIMES);
  EXPECT_GE(number_field(second.status, "loads"), 1) << second.status;
  // Every entry into the routine, however the guest reached it, ran natively.
  EXPECT_EQ(number_field(second.status, "dispatch_native"), OVERLAY_CALL_TIMES) << second.status;
  EXPECT_TRUE(has(field(second.status, "last_msg"), "loaded ")) << second.status;

  // The routine ran natively, so the run captured nothing new: the tool says so and is content.
  tool_out.clear();
  EXPECT_EQ(build_objects(folder, &tool_out), 0) << tool_out << slurp(captures);
  EXPECT_TRUE(has(tool_out, "nothing new was captured")) << tool_out;

  // 4. Objects that no longer fit the routine are refused and the routine is interpreted, with
  // the same result.
  fs::path manifest, object;
  for (const auto &e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".ranges") manifest = e.path();
    if (e.path().extension() == ".so") object = e.path();
  }
  ASSERT_FALSE(manifest.empty());
  ASSERT_FALSE(object.empty());
  const std::string good_manifest = slurp(manifest);
  struct Tamper {
    const char *name;
    void (*apply)(const fs::path &manifest, const fs::path &object);
    const char *message;  // in the loader's last message, when the refusal names one
  };
  const Tamper tampers[] = {
      {"the manifest's checksum differs from the routine's bytes",
       [](const fs::path &m, const fs::path &) {
         std::string text = slurp(m);
         const size_t f = text.find("F 80100000 ");
         if (f != std::string::npos) text[f + 11] = text[f + 11] == '0' ? '1' : '0';
         std::ofstream(m, std::ios::trunc) << text;
       },
       nullptr},
      {"the object lacks the function its manifest names",
       [](const fs::path &, const fs::path &o) {
         overlay_objects::build_object(overlay_objects::object_source(21, ""), o.string());
       },
       "manifest/export mismatch"},
  };
  for (const Tamper &t : tampers) {
    SCOPED_TRACE(t.name);
    std::ofstream(manifest, std::ios::trunc) << good_manifest;
    t.apply(manifest, object);
    const RunResult r = run();
    ASSERT_TRUE(r.done) << r.out;
    EXPECT_EQ(r.result, first.result);
    EXPECT_EQ(number_field(r.status, "loads"), 0) << r.status;
    EXPECT_EQ(number_field(r.status, "dispatch_native"), 0) << r.status;
    EXPECT_GT(number_field(r.status, "dispatch_interp_fallback"), 0) << r.status;
    if (t.message) {
      EXPECT_TRUE(has(field(r.status, "last_msg"), t.message)) << r.status;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Guests, OverlayNative, ::testing::Values("overlay_call", "overlay_jump"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

}  // namespace

namespace {

using namespace mips;
constexpr uint32_t V0 = 2, V1 = 3, A0 = 4, A1 = 5, T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12, T5 = 13, RA = 31;
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return i_type(12, rs, rt, imm); }
constexpr uint32_t sh(uint32_t rt, int off, uint32_t base) { return i_type(41, base, rt, static_cast<uint32_t>(off)); }
constexpr uint32_t xor_(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 0, 38); }
constexpr uint32_t sll_(uint32_t rd, uint32_t rt, uint32_t sa) { return r_type(0, rt, rd, sa, 0); }
constexpr uint32_t kTrapData = OVERLAY_TRAP_DATA >> 16;

// The routines of overlay_trap.c, OVERLAY_TRAP_STRIDE bytes apart (see overlay_trap.h).
const std::vector<uint32_t> kTrapRoutines[OVERLAY_TRAP_ROUTINES] = {
    // Overflowing ADD, ADDI and SUB, one ADD in a branch delay slot.
    {addiu(V1, 0, 0), addiu(V0, A0, 0), add(V0, A0, A0), addi(V0, V0, 0x7FF0), sub(V1, A1, V0), beq(0, 0, 2),
     add(V1, V0, V0), addiu(V1, V1, 3), addu(V0, V0, V1), jr(RA), xor_(V0, V0, A1)},
    // Word and halfword loads and stores at the alignment a1 & 3 gives.
    {lui(T0, kTrapData), andi(T1, A1, 3), addu(T0, T0, T1), addiu(V0, 0, 0x11), addiu(V1, 0, 0x22), lw(V0, 12, T0),
     lh(V1, 8, T0), sh(A0, 8, T0), sw(A0, 12, T0), addu(V0, V0, V1), jr(RA), xor_(V0, V0, A0)},
    // Loads whose next instruction reads, stores or overwrites the loaded register, and a load in a
    // branch's delay slot read by both of the branch's successors.
    {lui(T0, kTrapData), sw(A0, 32, T0), addiu(T1, 0, 5), lw(T1, 32, T0), addu(V0, T1, A1), addu(V0, V0, T1),
     addiu(T2, 0, 3), lw(T2, 32, T0), sw(T2, 36, T0), lw(V1, 36, T0), andi(T3, A1, 1), addiu(T4, 0, 7),
     beq(T3, 0, 2), lw(T4, 32, T0), addu(V1, V1, T4), addu(V0, V0, T4), addu(V0, V0, V1), lw(T5, 36, T0),
     addiu(T5, 0, 9), addu(V0, V0, T5), jr(RA), xor_(V0, V0, A1)},
    // A load in the return's delay slot: the caller's first instruction overwrites v0 before the
    // load lands, so the routine returns a + 1.
    {addiu(V0, A0, 1), lui(T0, kTrapData), sw(A1, 40, T0), jr(RA), lw(V0, 40, T0)},
};

std::vector<uint32_t> trap_disc() {
  std::vector<uint32_t> words(OVERLAY_TRAP_ROUTINES * OVERLAY_TRAP_STRIDE / 4, 0);
  for (size_t r = 0; r < OVERLAY_TRAP_ROUTINES; ++r)
    std::copy(kTrapRoutines[r].begin(), kTrapRoutines[r].end(), words.begin() + r * OVERLAY_TRAP_STRIDE / 4);
  return words;
}

constexpr uint32_t kAdEL = 4, kAdES = 5, kOv = 12;

class OverlayTraps : public OverlayRun {
 protected:
  void SetUp() override {
    guest = "overlay_trap";
    disc_words = trap_disc();
    OverlayRun::SetUp();
  }
  static std::vector<uint32_t> outputs() {
    std::vector<uint32_t> w;
    for (uint32_t r = 0; r < OVERLAY_TRAP_ROUTINES; ++r) w.push_back(OVERLAY_TRAP_RESULT_ADDR(r));
    for (uint32_t c : {kAdEL, kAdES, kOv}) w.push_back(OVERLAY_TRAP_COUNT_ADDR(c));
    return w;
  }
};

// Routines that raise the console's exceptions and use the load delay slot give, run from the
// tool's objects, what they give interpreted: the same results and the same exceptions taken.
TEST_F(OverlayTraps, ObjectsRaiseTheConsolesExceptionsAndKeepItsLoadDelay) {
  REQUIRE_PRODUCT();
  const uint32_t entry = guest_elf_symbol("overlay_trap.elf", "main");
  ASSERT_NE(entry, 0u);
  ASSERT_TRUE(write_game(entry));

  const RunResult interpreted = run(outputs());
  ASSERT_TRUE(interpreted.done) << interpreted.out;
  ASSERT_EQ(interpreted.words.size(), outputs().size()) << interpreted.out;
  EXPECT_EQ(interpreted.calls, OVERLAY_TRAP_ROUTINES * OVERLAY_CALL_TIMES);
  EXPECT_EQ(number_field(interpreted.status, "dispatch_native"), 0) << interpreted.status;
  // Every kind of exception was taken, and the caller never saw the return slot's late load.
  EXPECT_GT(interpreted.words[4], 0u) << "address errors on loads";
  EXPECT_GT(interpreted.words[5], 0u) << "address errors on stores";
  EXPECT_GT(interpreted.words[6], 0u) << "overflows";
  EXPECT_EQ(interpreted.words[3], OVERLAY_CALL_TIMES * (OVERLAY_CALL_TIMES + 1) / 2);

  const std::string folder = objects_folder(interpreted.out);
  ASSERT_FALSE(folder.empty()) << interpreted.out;
  std::string tool_out;
  ASSERT_EQ(build_objects(folder, &tool_out), 0) << tool_out;

  const RunResult native = run(outputs());
  ASSERT_TRUE(native.done) << native.out;
  ASSERT_EQ(native.words.size(), outputs().size()) << native.out;
  EXPECT_EQ(native.calls, interpreted.calls);
  EXPECT_GT(number_field(native.status, "dispatch_native"), 0) << native.status;
  const char *names[] = {"overflowing adds", "unaligned accesses", "load delay slots", "return slot load",
                         "address errors on loads", "address errors on stores", "overflows"};
  for (size_t i = 0; i < outputs().size(); ++i)
    EXPECT_EQ(native.words[i], interpreted.words[i]) << names[i] << "\n" << native.status;
}

// A small overlay keeps its variables in its own page: the routine counts its calls in a word
// just past its code. The capture still names the routine's entry, the tool builds it and the
// next run runs it natively.
TEST_F(OverlayRun, RoutineWithItsDataInItsPageIsBuiltAndRunsNatively) {
  REQUIRE_PRODUCT();
  guest = "overlay_call";
  // v0 = (a ^ (a << 5)) + calls so far, the count kept at 0x80100800 (the page the sector fills
  // the first half of).
  disc_words = {lui(T0, 0x8010), lw(T1, 0x800, T0), nop(), addiu(T1, T1, 1), sw(T1, 0x800, T0),
                sll_(T2, A0, 5), xor_(V0, A0, T2), jr(RA), addu(V0, V0, T1)};
  uint32_t want = 0;
  for (uint32_t n = 0; n < OVERLAY_CALL_TIMES; ++n) {
    const uint32_t a = want + n;
    want = (a ^ (a << 5)) + n + 1;
  }
  const uint32_t entry = guest_elf_symbol("overlay_call.elf", "main");
  ASSERT_NE(entry, 0u);
  ASSERT_TRUE(write_game(entry));

  const RunResult first = run();
  ASSERT_TRUE(first.done) << first.out;
  EXPECT_EQ(first.result, want);
  EXPECT_TRUE(has(slurp(captures), "\"dispatch_entry_pcs\": [\"0x80100000\"]")) << slurp(captures).substr(0, 600);

  const std::string folder = objects_folder(first.out);
  ASSERT_FALSE(folder.empty()) << first.out;
  std::string tool_out;
  ASSERT_EQ(build_objects(folder, &tool_out), 0) << tool_out;

  const RunResult second = run();
  ASSERT_TRUE(second.done) << second.out;
  EXPECT_EQ(second.result, want);
  EXPECT_EQ(number_field(second.status, "dispatch_native"), OVERLAY_CALL_TIMES) << second.status;
}

}  // namespace

namespace {

constexpr uint32_t SP = 29;
constexpr uint32_t kWaitFlagLo = OVERLAY_WAIT_FLAG_ADDR - 0x80010000u;  // below lui 0x8001

// The routines of overlay_wait.c, OVERLAY_WAIT_STRIDE bytes apart (see overlay_wait.h).
const std::vector<uint32_t> kWaitRoutines[OVERLAY_WAIT_ROUTINES] = {
    // a != 0: ra cleared, then the return jumps to 0.
    {beq(A0, 0, 2), nop(), or_(RA, 0, 0), jr(RA), addiu(V0, A0, 1)},
    // a != 0: the saved return address on the stack is zeroed before it is loaded back.
    {addiu(SP, SP, -8), sw(RA, 4, SP), beq(A0, 0, 2), nop(), sw(0, 4, SP), lw(RA, 4, SP), addiu(V0, A0, 2),
     jr(RA), addiu(SP, SP, 8)},
    // Waits for the flag the vblank callback sets, and returns it.
    {lui(T0, 0x8001), lw(T1, static_cast<int>(kWaitFlagLo), T0), nop(), beq(T1, 0, -3), nop(), jr(RA), or_(V0, T1, 0)},
    // a != 0: a jump to itself for ever.
    {beq(A0, 0, 3), nop(), j(OVERLAY_WAIT_ENTRY(3) + 8), nop(), jr(RA), addiu(V0, A0, 3)},
    // Two and three loads into one register back to back, read right after the last; a load in a
    // branch's delay slot that the taken path loads again at once.
    {lui(T0, OVERLAY_WAIT_DATA >> 16), sw(A0, 0, T0), addiu(T1, A0, 7), sw(T1, 4, T0), addiu(V0, 0, 5), lw(V0, 0, T0),
     lw(V0, 4, T0), or_(V1, V0, 0), addiu(T2, 0, 9), lw(T2, 0, T0), lw(T2, 4, T0), lw(T2, 0, T0), addu(V1, V1, T2),
     addu(V1, V1, T2), addiu(T3, 0, 3), andi(T4, A0, 1), beq(T4, 0, 2), lw(T3, 0, T0), addiu(T5, 0, 1),
     lw(T3, 4, T0), addu(V1, V1, T3), addu(V1, V1, T3), jr(RA), xor_(V0, V1, V0)},
    // a != 0: ends in `b .`, with nothing but the sector's end after it.
    {bne(A0, 0, 3), nop(), jr(RA), addiu(V0, A0, 5), beq(0, 0, -1), nop()},
};

std::vector<uint32_t> wait_disc(uint32_t mode) {
  std::vector<uint32_t> words(2048 / 4, 0);
  for (size_t r = 0; r < OVERLAY_WAIT_ROUTINES; ++r)
    std::copy(kWaitRoutines[r].begin(), kWaitRoutines[r].end(), words.begin() + r * OVERLAY_WAIT_STRIDE / 4);
  words[(OVERLAY_WAIT_MODE_ADDR - CD_READ_DEST) / 4] = mode;
  return words;
}

// The line of text that starts with key, without its end; empty when there is none.
std::string line_with(const std::string &text, const std::string &key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

class OverlayEnds : public OverlayRun {
 protected:
  void SetUp() override {
    guest = "overlay_wait";
    disc_words = wait_disc(0);
    OverlayRun::SetUp();
  }

  // A run of the mode's call to its end without the debug server: a crash ends it, or SIGTERM
  // once the guest says it makes the call. Native off: the interpreter runs every routine.
  Ended run_mode(uint32_t mode, bool native, bool terminate) {
    disc_words = wait_disc(mode);
    return run_to_end(native, terminate ? "tty: calling " : nullptr);
  }

  // The capture of an interpreted run of every routine (mode 0), and the tool's objects built
  // from it where the program reads them; the tool's output in *tool_out.
  void capture_and_build(std::string *tool_out, RunResult *interpreted) {
    const uint32_t entry = guest_elf_symbol("overlay_wait.elf", "main");
    ASSERT_NE(entry, 0u);
    ASSERT_TRUE(write_game(entry));
    *interpreted = run();
    ASSERT_TRUE(interpreted->done) << interpreted->out;
    const std::string folder = objects_folder(interpreted->out);
    ASSERT_FALSE(folder.empty()) << interpreted->out;
    ASSERT_EQ(build_objects(folder, tool_out), 0) << *tool_out;
  }
};

// A routine that ends in `b .` (a branch that cannot fall through) is built like the others: the
// tool does not walk past the branch off the routine's page.
TEST_F(OverlayEnds, ToolBuildsEveryRoutineTheOneEndingInABranchToItselfToo) {
  REQUIRE_PRODUCT();
  std::string tool_out;
  RunResult interpreted;
  capture_and_build(&tool_out, &interpreted);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(has(tool_out, "left to the interpreter")) << tool_out;
  std::string manifest;
  for (const auto &e : fs::directory_iterator(objects_folder(interpreted.out)))
    if (e.path().extension() == ".ranges") manifest = slurp(e.path());
  for (uint32_t r = 0; r < OVERLAY_WAIT_ROUTINES; ++r) {
    char f[16];
    std::snprintf(f, sizeof f, "F %08X ", OVERLAY_WAIT_ENTRY(r));
    EXPECT_TRUE(has(manifest, f)) << f << "\n" << manifest;
  }
}

// Natively, loads into one register back to back give what they give interpreted, and a routine
// waiting for a flag that the vblank callback sets ends after the vblank, taken inside its loop.
TEST_F(OverlayEnds, NativeLoadsAndWaitForTheVblankGoAsInterpreted) {
  REQUIRE_PRODUCT();
  std::string tool_out;
  RunResult interpreted;
  capture_and_build(&tool_out, &interpreted);
  if (HasFatalFailure()) return;
  const std::string results = line_with(interpreted.out, "tty: results ");
  const std::string waited = line_with(interpreted.out, "tty: waited ");
  ASSERT_FALSE(results.empty()) << interpreted.out;
  EXPECT_EQ(waited, "tty: waited polled=00000001 in_loop=00000001") << interpreted.out;

  const RunResult native = run();
  EXPECT_EQ(line_with(native.out, "tty: results "), results) << native.out;
  ASSERT_TRUE(native.done) << native.out;
  EXPECT_EQ(line_with(native.out, "tty: waited "), waited) << native.out;
  EXPECT_EQ(number_field(native.status, "dispatch_native"), 64 + OVERLAY_WAIT_ROUTINES - 1) << native.status;
}

// A crash inside native code (a return to a cleared or overwritten return address) ends the run
// with exit status 1 and the interpreter's report, naming the same jump.
TEST_F(OverlayEnds, NativeCrashEndsTheRunWithTheInterpretersReport) {
  REQUIRE_PRODUCT();
  std::string tool_out;
  RunResult interpreted;
  capture_and_build(&tool_out, &interpreted);
  if (HasFatalFailure()) return;
  const std::string report = "vantrel: guest jumped to 0x00000000 from PC=";
  const struct {
    const char *name;
    uint32_t mode;
  } cases[] = {{"ra cleared before the return", 0x001}, {"saved ra zeroed on the stack", 0x101}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Ended i = run_mode(c.mode, false, false);
    const Ended n = run_mode(c.mode, true, false);
    EXPECT_EQ(i.status, 1) << i.err;
    EXPECT_EQ(n.status, 1) << n.err << n.out;
    EXPECT_FALSE(line_with(i.err, report).empty()) << i.err;
    EXPECT_EQ(line_with(n.err, report), line_with(i.err, report)) << n.err;
    EXPECT_FALSE(has(n.out, "execution completed")) << n.out;
    EXPECT_FALSE(has(n.err, "tty: returned")) << n.err;
    // The routine was entered natively; its jump to 0 was left to the interpreter.
    EXPECT_TRUE(has(n.report, "\"disp_native\": 1,")) << n.report;
    EXPECT_TRUE(has(i.report, "\"disp_native\": 0,")) << i.report;
  }
}

// SIGTERM while native code loops for ever, with interrupts off, ends the run in order as it does
// interpreted: exit status 0, the run report and the memory cards written, the stop taken inside
// the native routine.
TEST_F(OverlayEnds, StopRequestEndsAnEndlessNativeLoopInOrder) {
  REQUIRE_PRODUCT();
  std::string tool_out;
  RunResult interpreted;
  capture_and_build(&tool_out, &interpreted);
  if (HasFatalFailure()) return;
  const struct {
    const char *name;
    uint32_t mode;
  } cases[] = {{"a jump to itself", 0x301}, {"b .", 0x501}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Ended i = run_mode(c.mode, false, true);
    const Ended n = run_mode(c.mode, true, true);
    for (const Ended *e : {&i, &n}) {
      EXPECT_EQ(e->status, 0) << e->err;
      EXPECT_FALSE(has(e->err, "was not acted on")) << e->err;
      EXPECT_TRUE(e->cards) << e->err;
      EXPECT_FALSE(e->report.empty()) << e->err;
    }
    char in_progress[40];
    std::snprintf(in_progress, sizeof in_progress, "\"inprogress\": \"0x%08X\"",
                  OVERLAY_WAIT_ENTRY(c.mode >> 8) & 0x1FFFFFFFu);
    EXPECT_TRUE(has(n.report, in_progress)) << in_progress << "\n" << n.report;
    std::printf("[ %s: ended %lld ms after SIGTERM natively, %lld ms interpreted ]\n", c.name, n.ms_after_term,
                i.ms_after_term);
  }
}

}  // namespace

namespace {

// The routines of overlay_recurse.c, OVERLAY_RECURSE_STRIDE bytes apart (see overlay_recurse.h).
const std::vector<uint32_t> kRecurseRoutines[] = {
    // count(a1): a1 == 0 ? 0 : count(a1 - 1) + 1, its return address saved in a 16-byte frame.
    {beq(A1, 0, 8), or_(V0, 0, 0), addiu(SP, SP, -16), sw(RA, 12, SP), jal(OVERLAY_RECURSE_ENTRY(OVERLAY_RECURSE_COUNT)),
     addiu(A1, A1, -1), lw(RA, 12, SP), addiu(V0, V0, 1), addiu(SP, SP, 16), jr(RA), nop()},
    // endless(a0): a0 != 0 calls itself again and again.
    {beq(A0, 0, 3), nop(), jal(OVERLAY_RECURSE_ENTRY(OVERLAY_RECURSE_ENDLESS)), nop(), jr(RA), nop()},
};

std::vector<uint32_t> recurse_disc(uint32_t depth, uint32_t forever) {
  std::vector<uint32_t> words(2048 / 4, 0);
  for (size_t r = 0; r < std::size(kRecurseRoutines); ++r)
    std::copy(kRecurseRoutines[r].begin(), kRecurseRoutines[r].end(), words.begin() + r * OVERLAY_RECURSE_STRIDE / 4);
  words[(OVERLAY_RECURSE_DEPTH_ADDR - CD_READ_DEST) / 4] = depth;
  words[(OVERLAY_RECURSE_FOREVER_ADDR - CD_READ_DEST) / 4] = forever;
  return words;
}

// The number after "key": in the run report; -1 when it is not there.
long long report_number(const std::string &report, const std::string &key) {
  const size_t at = report.find("\"" + key + "\": ");
  return at == std::string::npos ? -1 : std::atoll(report.c_str() + at + key.size() + 4);
}

const char *const kThreadModels[] = {"PSX_HLE_SCHEDULER=1", "PSX_HLE_SCHEDULER=0"};

class OverlayRecursion : public OverlayRun {
 protected:
  void SetUp() override {
    guest = "overlay_recurse";
    OverlayRun::SetUp();
  }

  // The capture of an interpreted run (count 100 levels deep, endless returning at once), and the
  // tool's objects built from it where the program reads them: every routine is built.
  void capture_and_build() {
    const uint32_t entry = guest_elf_symbol("overlay_recurse.elf", "main");
    ASSERT_NE(entry, 0u);
    ASSERT_TRUE(write_game(entry));
    disc_words = recurse_disc(100, 0);
    const Ended first = run_to_end(false, nullptr, {"PSX_OVERLAY_CAPTURES=" + captures.string()});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(line_with(first.err, "tty: depth="), "tty: depth=00000064 got=00000064") << first.err;
    const std::string folder = objects_folder(first.out);
    ASSERT_FALSE(folder.empty()) << first.out;
    std::string tool_out;
    ASSERT_EQ(build_objects(folder, &tool_out), 0) << tool_out;
    ASSERT_FALSE(has(tool_out, "left to the interpreter")) << tool_out;
  }
};

// Native code recursing deeper than the host stack could nest its calls returns what the
// interpreter returns, in both thread models (the recursing guest thread runs on a host fiber of
// its own in the fiber model): 20,000 and 60,000 levels take 320 KB and 960 KB of guest stack,
// which the console allows.
TEST_F(OverlayRecursion, DeepNativeRecursionReturnsWhatTheInterpreterReturns) {
  REQUIRE_PRODUCT();
  capture_and_build();
  if (HasFatalFailure()) return;
  for (const char *model : kThreadModels) {
    for (const uint32_t depth : {20000u, 60000u}) {
      char want[64];
      std::snprintf(want, sizeof want, "tty: depth=%08X got=%08X", depth, depth);
      const std::string what = std::string(model) + " depth " + std::to_string(depth);
      disc_words = recurse_disc(depth, 0);
      const Ended interpreted = run_to_end(false, nullptr, {model});
      const Ended native = run_to_end(true, nullptr, {model});
      for (const Ended *e : {&interpreted, &native}) {
        EXPECT_EQ(e->status, 0) << what << (e == &native ? " native\n" : " interpreted\n") << e->err;
        EXPECT_EQ(line_with(e->err, "tty: depth="), want) << what << "\n" << e->err;
        EXPECT_TRUE(has(e->err, "tty: back\n")) << what << "\n" << e->err;
      }
      EXPECT_EQ(report_number(interpreted.report, "disp_native"), 0) << what << "\n" << interpreted.report;
      // Calls nested natively as deep as the host stack allows.
      EXPECT_GT(report_number(native.report, "disp_native"), 100) << what << "\n" << native.report;
      std::printf("[ %s: %lld levels native ]\n", what.c_str(), report_number(native.report, "disp_native"));
    }
  }
}

// SIGTERM during endless native recursion ends the run in order, as it does interpreted, in both
// thread models: exit status 0, the run report and the memory cards written.
TEST_F(OverlayRecursion, StopRequestEndsEndlessNativeRecursionInOrder) {
  REQUIRE_PRODUCT();
  capture_and_build();
  if (HasFatalFailure()) return;
  disc_words = recurse_disc(1, 1);
  for (const char *model : kThreadModels) {
    const Ended interpreted = run_to_end(false, "tty: calling\n", {model});
    const Ended native = run_to_end(true, "tty: calling\n", {model});
    for (const Ended *e : {&interpreted, &native}) {
      const std::string what = std::string(model) + (e == &native ? " native" : " interpreted");
      EXPECT_EQ(e->status, 0) << what << "\n" << e->err;
      EXPECT_FALSE(has(e->err, "FATAL")) << what << "\n" << e->err;
      EXPECT_FALSE(has(e->err, "was not acted on")) << what << "\n" << e->err;
      EXPECT_FALSE(has(e->err, "tty: depth=")) << what << "\n" << e->err;
      EXPECT_TRUE(e->cards) << what << "\n" << e->err;
      EXPECT_FALSE(e->report.empty()) << what << "\n" << e->err;
    }
    EXPECT_GT(report_number(native.report, "disp_native"), 100) << model << "\n" << native.report;
    std::printf("[ %s: ended %lld ms after SIGTERM natively, %lld ms interpreted ]\n", model, native.ms_after_term,
                interpreted.ms_after_term);
  }
}

}  // namespace
