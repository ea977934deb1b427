// Overlay code in the running program: a guest reads a routine from the disc into overlay RAM and
// runs it 2,000 times, calling it (overlay_call) or reaching it by a tail jump from a stub of the
// main program, a plain J or a jump through a register (overlay_jump). The first run captures the routine; the project's own tool builds an
// overlay object from the capture; the next run finds the object and runs the routine natively,
// with the same guest result. An object that no longer fits the routine (its manifest's checksum,
// or a missing function) is refused and the routine is interpreted.
#include "e2e_runtime.h"
#include "guest/programs/overlay_call.h"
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

// A 2,048-byte-sector image with the routine at the start of its sector.
void write_disc(const fs::path &path) {
  std::vector<uint8_t> image(32 * 2048, 0);
  for (size_t i = 0; i < kRoutine.size(); ++i)
    for (int b = 0; b < 4; ++b) image[OVERLAY_CALL_LBA * 2048 + 4 * i + b] = static_cast<uint8_t>(kRoutine[i] >> (8 * b));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(image.data()), image.size());
}

struct RunResult {
  bool done = false;
  uint32_t result = 0, calls = 0;
  std::string status;  // overlay_loader_status
  std::string out;
  int exit_status = -1;
};

class OverlayNative : public ::testing::TestWithParam<const char *> {
 protected:
  fs::path project;
  std::string game_id = "OVLT-" + std::to_string(getpid());
  fs::path captures;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "psx_ovl_e2e_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    project = tmpl;
    captures = project / "overlay_captures.json";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(project, ec);
    // The cache lies beside the program, one folder per game.
    fs::remove_all(product().parent_path() / "cache" / game_id, ec);
  }

  // The guest program under test.
  static std::string program() { return GetParam(); }

  bool write_game(uint32_t entry) {
    write_disc(project / "disc.iso");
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

  RunResult run() {
    const GuestRun g = run_guest_to_done(
        {"--headless", "--bios", psx_guest_path((program() + ".rom").c_str()), "--game", (project / "game.toml").string(), "--disc",
         (project / "disc.iso").string()},
        {"PSX_OVERLAY_CAPTURES=" + captures.string()}, {OVERLAY_CALL_RESULT_ADDR, OVERLAY_CALL_COUNT_ADDR},
        {"{\"cmd\":\"overlay_loader_status\",\"id\":7}"});
    RunResult r;
    r.done = g.done;
    r.out = g.out;
    r.exit_status = g.exit_status;
    if (g.words.size() == 2) {
      r.result = g.words[0];
      r.calls = g.words[1];
      r.status = g.replies[0];
    }
    return r;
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
  ASSERT_EQ(run_capture({"python3", std::string(PSX_TEST_SOURCE_DIR) + "/tools/overlay_build.py", "--captures",
                         captures.string(), "--out-dir", folder},
                        &tool_out),
            0)
      << tool_out;

  // 3. The next run loads it and runs the routine natively, with the interpreted run's result.
  const RunResult second = run();
  ASSERT_TRUE(second.done) << second.out;
  EXPECT_EQ(second.result, first.result);
  EXPECT_EQ(second.calls, OVERLAY_CALL_TIMES);
  EXPECT_GE(number_field(second.status, "loads"), 1) << second.status;
  // Every entry into the routine, however the guest reached it, ran natively.
  EXPECT_EQ(number_field(second.status, "dispatch_native"), OVERLAY_CALL_TIMES) << second.status;
  EXPECT_TRUE(has(field(second.status, "last_msg"), "loaded ")) << second.status;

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
