// Loading real overlay objects: the ABI sweep and its marker, the trust checks before dlopen,
// the object/manifest checks, pairs, and candidates that start stale.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "gpu/widescreen.h"
#include "overlay_loader_fixture.h"

using namespace mips;

namespace {

// File names and loader messages use the physical form of this address, 000A1000.
constexpr u32 FN = 0x800A1000u;

// Native counterpart of the guest routine: v0 = (a0 + a1) << 1, then a return through ra.
const std::string kNative =
    "void func_800A1000(Ctx *c) { c->gpr[2] = (c->gpr[4] + c->gpr[5]) << 1; c->pc = c->gpr[31]; }\n";

class OverlayLoading : public OverlayCacheFixture {
 protected:
  // F gives the entry and the CRC of its code, R the start and length of the range it covers. The
  // length is hexadecimal: 10 is 16 bytes, the four instructions hashed here.
  std::string manifest_for_routine() {
    return "F 800A1000 " + hex8(words_crc({addu(2, 4, 5), sll(2, 2, 1), jr(31), nop()})) + "\nR 800A1000 10\n";
  }
  void put_routine() { put_words(FN, {addu(2, 4, 5), sll(2, 2, 1), jr(31), nop()}); }
  bool file_exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
};

// The number in the marker's name is the ABI in hexadecimal: 21 is 0x15.
TEST_F(OverlayLoading, AbiSweepMarksAFolderWhoseObjectsAllReport21) {
  ASSERT_TRUE(add_object(gcc_dir, "000A1000_00000001", overlay_objects::object_source(21, kNative),
                         manifest_for_routine()));
  // This object exports no function and its manifest has a CRC of 0, yet it is counted: the sweep
  // judges the ABI, and the match with the manifest is tested only when an object is loaded.
  ASSERT_TRUE(add_object(gcc_dir, "000A2000_00000002", overlay_objects::object_source(21, ""),
                         "F 800A2000 0\nR 800A2000 10\n"));
  start_loader();
  EXPECT_TRUE(file_exists(gcc_dir + "/.abi_00000015.ok"));
  EXPECT_EQ(overlay_loader_cache_file_count(), 2);
}

TEST_F(OverlayLoading, AbiSweepDropsAStaleObjectButKeepsItsFile) {
  ASSERT_TRUE(add_object(gcc_dir, "000A1000_00000001", overlay_objects::object_source(21, kNative),
                         manifest_for_routine()));
  ASSERT_TRUE(add_object(gcc_dir, "000A2000_00000002", overlay_objects::object_source(20, ""),
                         "F 800A2000 0\nR 800A2000 10\n"));
  start_loader();
  // One stale object is enough to keep the folder unmarked, so the next start sweeps it again.
  EXPECT_FALSE(file_exists(gcc_dir + "/.abi_00000015.ok"));
  EXPECT_EQ(overlay_loader_cache_file_count(), 1);
  EXPECT_TRUE(file_exists(gcc_dir + "/000A2000_00000002.so"));
  const std::string msg = overlay_loader_last_msg();
  EXPECT_NE(msg.find("abi preflight: rejected 1 stale DLL(s), kept 1 in "), std::string::npos) << msg;
}

TEST_F(OverlayLoading, AbiMarkerWaitsForObjectsTheSweepSkipped) {
  // An object whose manifest is not (yet) there is never opened, so its ABI is unknown: the
  // folder may not be marked as checked, or the object would be loaded unchecked once its
  // manifest appears.
  const std::string name = "000A2000_00000002";
  // Only the object is built here, without add_object, which would write the manifest as well.
  ASSERT_TRUE(overlay_objects::build_object(overlay_objects::object_source(20, ""), gcc_dir + "/" + name + ".so"));
  start_loader();
  EXPECT_FALSE(file_exists(gcc_dir + "/.abi_00000015.ok"));

  overlay_loader_shutdown_for_tests();
  ASSERT_TRUE(overlay_objects::write_file(gcc_dir + "/" + name + ".ranges", "F 800A2000 0\nR 800A2000 10\n"));
  start_loader();
  // The second start opens the object because its manifest now exists, finds ABI 20 and rejects
  // it. With a marker left by the first start this check would have been passed over.
  EXPECT_EQ(overlay_loader_cache_file_count(), 0);
  const std::string msg = overlay_loader_last_msg();
  EXPECT_NE(msg.find("abi preflight: rejected 1 stale DLL(s), kept 0 in "), std::string::npos) << msg;
}

// An object whose constructor leaves a mark proves whether dlopen ever ran it.
std::string ctor_object(const std::string &mark) {
  // A constructor runs inside dlopen itself, before any export can be looked up, so a check made
  // after opening would come too late to prevent the mark.
  return overlay_objects::object_source(
      21, kNative +
              "#include <stdio.h>\n__attribute__((constructor)) static void ran(void) { FILE *f = fopen(\"" + mark +
              "\", \"w\"); if (f) fclose(f); }\n");
}

TEST_F(OverlayLoading, UntrustedObjectsAreNeverOpened) {
  struct Case {
    const char *what;
    mode_t file_mode, dir_mode;
  } cases[] = {
      {"world-writable object", 0757, 0755},
      {"group-writable object", 0775, 0755},
      {"object in a world-writable folder", 0755, 0777},
  };
  for (const Case &c : cases) {
    // Each case starts with a fresh loader, so that nothing remembered from the case before can
    // explain the refusal.
    overlay_loader_shutdown_for_tests();
    const std::string mark = base + "/ctor_ran";
    std::remove(mark.c_str());
    const std::string so = gcc_dir + "/000A1000_00000001.so";
    ASSERT_TRUE(add_object(gcc_dir, "000A1000_00000001", ctor_object(mark), manifest_for_routine()));
    // The modes are set after the build, because the compiler creates the file with modes of its
    // own. 0757 lets others write and 0775 lets the group write.
    chmod(so.c_str(), c.file_mode);
    chmod(gcc_dir.c_str(), c.dir_mode);
    // A marker from an earlier pass could spare the folder its sweep, and the sweep is one of the
    // places that open objects.
    std::remove((gcc_dir + "/.abi_00000015.ok").c_str());
    // With the matching bytes in RAM, a dispatch result of 0 cannot be put down to stale code.
    put_routine();
    start_loader();
    ctx.gpr[4] = 1;
    ctx.gpr[5] = 2;
    ctx.gpr[31] = 0x800A0100u;
    EXPECT_EQ(overlay_loader_dispatch(&ctx, FN), 0) << c.what;
    EXPECT_FALSE(file_exists(mark)) << c.what << ": the constructor ran";
    char err[256] = "";
    // The open function is also called directly, which shows that it refuses by itself and does
    // not depend on the loader's checks before it.
    EXPECT_EQ(psx_overlay_posix_library_open(so.c_str(), err, sizeof err), nullptr) << c.what;
    EXPECT_NE(std::string(err).find("untrusted"), std::string::npos) << err;
    EXPECT_FALSE(file_exists(mark)) << c.what;
    // Restores the folder, so that the next case is refused for its own permissions and the next
    // build starts from a normal folder.
    chmod(gcc_dir.c_str(), 0755);
  }
  // The same object with sound permissions opens and its constructor runs.
  const std::string mark = base + "/ctor_ran";
  // Counter-check: without it, an object that could never be opened at all would pass every case
  // above.
  chmod((gcc_dir + "/000A1000_00000001.so").c_str(), 0755);
  char err[256] = "";
  void *h = psx_overlay_posix_library_open((gcc_dir + "/000A1000_00000001.so").c_str(), err, sizeof err);
  EXPECT_NE(h, nullptr) << err;
  EXPECT_TRUE(file_exists(mark));
  psx_overlay_posix_library_close(h);
}

TEST_F(OverlayLoading, ObjectWithoutAValidManifestIsNeverOpened) {
  const std::string mark = base + "/ctor_ran";
  ASSERT_TRUE(add_object(gcc_dir, "000A1000_00000001", ctor_object(mark), "F 800A1000 1\n"));  // F without R
  // The guest code is in place, so the incomplete manifest is what stands between the dispatch and
  // the object.
  put_routine();
  start_loader();
  ctx.gpr[31] = 0x800A0100u;
  EXPECT_EQ(overlay_loader_dispatch(&ctx, FN), 0);
  EXPECT_FALSE(file_exists(mark)) << "the constructor ran";
}

TEST_F(OverlayLoading, ObjectAndManifestMustAgree) {
  // Pair numbers in the manifest are hexadecimal, so P 77 would match this export and P 78 does
  // not.
  const std::string pair_export = "uint64_t overlay_pair_id(void) { return 0x77; }\n";
  struct Case {
    const char *what;
    std::string c_text, manifest, message;
  } cases[] = {
      {"pair export without P", overlay_objects::object_source(21, kNative, pair_export), manifest_for_routine(),
       "DLL/manifest pair mismatch in "},
      {"P with another value", overlay_objects::object_source(21, kNative, pair_export),
       "P 78\n" + manifest_for_routine(), "DLL/manifest pair mismatch in "},
      {"missing func export", overlay_objects::object_source(21, ""), manifest_for_routine(),
       "manifest/export mismatch in "},
      {"wrong ABI", overlay_objects::object_source(20, kNative), manifest_for_routine(), "ABI/flavor mismatch in "},
  };
  for (const Case &c : cases) {
    overlay_loader_shutdown_for_tests();
    // The object lies in base and load_one_dll gets its path directly, so no folder sweep can
    // reject it first. This matters for the wrong ABI case, which has to reach the check at load
    // time.
    ASSERT_TRUE(add_object(base, "000A1000_00000001", c.c_text, c.manifest));
    EXPECT_EQ(load_one_dll((base + "/000A1000_00000001.so").c_str(), nullptr), 0) << c.what;
    const std::string msg = overlay_loader_last_msg();
    EXPECT_NE(msg.find(c.message), std::string::npos) << c.what << ": " << msg;
  }
}

TEST_F(OverlayLoading, IdenticalPairByAnotherPathIsFolded) {
  const std::string text =
      overlay_objects::object_source(21, kNative, "uint64_t overlay_pair_id(void) { return 0x77; }\n");
  // The pair number is the same in the export and in both manifests; only the path differs between
  // the two copies.
  const std::string man = "# vantrel overlay provenance hosted-v1\nP 77\n" + manifest_for_routine();
  ASSERT_TRUE(add_object(gcc_dir, "000A1000_00000001", text, man));
  ASSERT_TRUE(overlay_objects::make_dirs(base, "copy/gcc"));
  ASSERT_TRUE(add_object(base + "/copy/gcc", "000A1000_00000001", text, man));
  put_routine();
  start_loader();
  // load_one_dll returns 1 for an object it registered, 0 for one it refused and -1 for one it
  // folded into a pair already loaded. The 1 here also shows that start_loader had not loaded the
  // object yet.
  EXPECT_EQ(load_one_dll((gcc_dir + "/000A1000_00000001.so").c_str(), nullptr), 1);
  EXPECT_EQ(load_one_dll((base + "/copy/gcc/000A1000_00000001.so").c_str(), nullptr), -1);
  OverlayLoaderCounters k;
  overlay_loader_counters(&k);
  EXPECT_EQ(k.pair_aliases, 1u);
  // The second copy is counted as an alias and adds no candidate of its own.
  EXPECT_EQ(k.candidates, 1);
}

TEST_F(OverlayLoading, CandidateRegisteredBeforeItsBytesArriveStartsStale) {
  ASSERT_TRUE(add_object(gcc_dir, "000A1000_00000001", overlay_objects::object_source(21, kNative),
                         manifest_for_routine()));
  start_loader();
  // The routine is never put into RAM in this test. Loading still succeeds, since the manifest and
  // the object agree with each other, but the candidate may not count as valid.
  EXPECT_EQ(load_one_dll((gcc_dir + "/000A1000_00000001.so").c_str(), nullptr), 1);
  // 99 is a value the call has to overwrite, so the 0 below is really reported and not left over.
  u32 valid = 99;
  overlay_loader_get_status(nullptr, &valid, nullptr, nullptr, nullptr);
  EXPECT_EQ(valid, 0u);
}

TEST_F(OverlayLoading, BiosResidentMarkerCountsOnlyInTheFirst255Bytes) {
  const std::string so = base + "/000A1000_00000001.so";
  std::ofstream(so) << "x";
  std::ofstream(base + "/000A1000_00000001.resident") << "vantrel bios resident shard v1";
  EXPECT_EQ(cache_path_is_bios_resident(so.c_str()), 1);
  // Opening the stream again truncates the file. The text now starts at offset 250, so just its
  // first 5 characters lie within the 255 bytes.
  std::ofstream(base + "/000A1000_00000001.resident") << std::string(250, ' ') << "vantrel bios resident shard v1";
  EXPECT_EQ(cache_path_is_bios_resident(so.c_str()), 0);
}

}  // namespace

// Compiled objects reach the widescreen engine through the host table: every one of its slots
// answers what the engine answers, in a widened game and in a plain 4:3 one.
TEST_F(OverlayLoading, WidescreenSlotsOfTheHostTableAreTheEngines) {
  start_loader();
  const OverlayHostCallbacks *t = overlay_loader_callbacks();
  ASSERT_NE(t, nullptr);
  for (int slot : {12, 13, 14, 15, 34, 36, 37, 38, 39, 40, 41}) EXPECT_NE(t->slot[slot], nullptr) << "slot " << slot;
  // EXPECT_NE lets the test go on after a failure, and calling an empty slot below would crash the
  // whole process. No widescreen setting has been changed yet, so there is nothing to restore.
  if (::testing::Test::HasFailure()) return;
  using I32 = i32 (*)(i32);
  // The table holds untyped pointers, so each cast must repeat the exact signature of the engine
  // function in that slot; the compiler cannot check it.
  const auto margin = reinterpret_cast<i32 (*)()>(t->slot[13]);
  const auto backdrop_x = reinterpret_cast<I32>(t->slot[12]);
  const auto sprite_tag = reinterpret_cast<i32 (*)(PsxCpuContext *)>(t->slot[14]);
  const auto backdrop_value = reinterpret_cast<i32 (*)(i32, int, i32)>(t->slot[15]);
  const auto player_x = reinterpret_cast<I32>(t->slot[34]);
  const auto depth = reinterpret_cast<I32>(t->slot[36]);
  const auto plane_nx = reinterpret_cast<I32>(t->slot[37]);
  const auto xclip = reinterpret_cast<u32 (*)(u32)>(t->slot[38]);
  const auto keep = reinterpret_cast<u32 (*)(u32, u32)>(t->slot[39]);
  const auto cone = reinterpret_cast<int (*)(u32, int, u32, i32, i32, i32)>(t->slot[40]);
  const auto angle = reinterpret_cast<I32>(t->slot[41]);
  struct Setup {
    const char *name;
    int full_2d, num, den, mode;
    bool widened;
  };
  const Setup setups[] = {{"native wide 16:9", 1, 16, 9, 2, true}, {"plain 4:3", 0, 4, 3, 0, false}};
  for (const Setup &s : setups) {
    SCOPED_TRACE(s.name);
    gpu_ws_set_full_2d(s.full_2d);
    gpu_ws_configure(s.num, s.den, 0, 0, s.mode);
    // The margin follows the displayed width; a widened game has one, a 4:3 game none.
    EXPECT_EQ(margin() > 0, s.widened);
    // The bound grows by the margin on both sides. With no margin, as in plain 4:3, 320 stays 320.
    EXPECT_EQ(player_x(320), 320 + 2 * margin());
    EXPECT_EQ(margin(), psx_ws_x_margin());
    // The values lie left of the screen, at its edges, inside it and far beyond it.
    for (i32 v : {-400, -1, 0, 100, 319, 4096}) {
      EXPECT_EQ(backdrop_x(v), psx_ws_backdrop_x(v)) << v;
      EXPECT_EQ(backdrop_value(v, 1, 320), psx_ws_backdrop_value(v, 1, 320)) << v;
      EXPECT_EQ(player_x(v), psx_ws_player_x_bound(v)) << v;
      EXPECT_EQ(depth(v), psx_ws_depth_bound(v)) << v;
      EXPECT_EQ(plane_nx(v), psx_ws_plane_nx(v)) << v;
      EXPECT_EQ(angle(v), psx_ws_angle_widen(v)) << v;
      // The unsigned slot also gets the negative inputs, which wrap: -1 becomes 0xFFFFFFFF.
      EXPECT_EQ(xclip(u32(v)), psx_ws_xclip_bound(u32(v))) << v;
    }
    EXPECT_EQ(keep(0, 1), psx_ws_cull_keep_result(0, 1));
    EXPECT_EQ(cone(0x80012345u, 1, 0x80100000u, 500, 200, 0), psx_ws_aspect_cone_result(0x80012345u, 1, 0x80100000u, 500, 200, 0));
    // A zeroed local context hides the fixture's ctx, so both calls work on the same known
    // registers.
    PsxCpuContext ctx{};
    EXPECT_EQ(sprite_tag(&ctx), psx_ws_sprite_tag(&ctx));
  }
  // These settings are global to the process, so plain 4:3 is put back for the tests that follow.
  gpu_ws_set_full_2d(0);
  gpu_ws_configure(4, 3, 0, 0, 0);
}
