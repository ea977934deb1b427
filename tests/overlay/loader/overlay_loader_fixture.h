/*
 * Gives each test its own cache tree on disk and a loader that starts from nothing. SetUp creates
 * the gcc and tcc folders for the game and hash, a test fills them through add_object, and
 * start_loader then points the loader at the tree. The loader's state belongs to the process and
 * not to the fixture, so it is shut down both before and after each test.
 */
#pragma once
// A cache folder of real gcc-built overlay objects for one game and configuration hash, with the
// interpreter and stand-in backend around it.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../interp_fixture.h"
#include "../mips_asm.h"
#include "../overlay_objects.h"
#include "core/crc32.h"
#include "overlay/loader/overlay_loader_internal.h"
#include "overlay/exec_hooks.h"
#include "overlay/overlay_loader.h"
#include "tests/temp_dir.h"

class OverlayCacheFixture : public StandinInterpFixture {
 protected:
  static constexpr const char *kGame = "GAME-01";
  static constexpr u32 kHash = 0x1234abcdu;
  // Must stay declared before base, whose initializer reads its path.
  test_files::TempDir temp{"ovl"};
  std::string base = temp.path().string(), cache, gcc_dir, tcc_dir;

  void SetUp() override {
    StandinInterpFixture::SetUp();
    ASSERT_FALSE(base.empty());
    // Takes write permission from group and others, since the loader refuses objects in folders
    // with loose permissions.
    chmod(base.c_str(), 0755);
    cache = base + "/cache";
    const std::string tag = overlay_objects::tag_name(kHash);
    ASSERT_TRUE(overlay_objects::make_dirs(base, "cache/" + std::string(kGame) + "/gcc/linux-x64/" + tag));
    ASSERT_TRUE(overlay_objects::make_dirs(base, "cache/" + std::string(kGame) + "/tcc/linux-x64/" + tag));
    gcc_dir = cache + "/" + kGame + "/gcc/linux-x64/" + tag;
    tcc_dir = cache + "/" + kGame + "/tcc/linux-x64/" + tag;
    overlay_loader_shutdown_for_tests();
  }

  void TearDown() override {
    overlay_loader_shutdown_for_tests();
    StandinInterpFixture::TearDown();
  }

  void start_loader() { overlay_loader_init(cache.c_str(), kGame, kHash); }

  // Writes name.ranges and builds name.so in dir from the C text; false when gcc failed.
  bool add_object(const std::string &dir, const std::string &name, const std::string &c_text,
                  const std::string &manifest) {
    if (!overlay_objects::write_file(dir + "/" + name + ".ranges", manifest)) return false;
    return overlay_objects::build_object(c_text, dir + "/" + name + ".so");
  }

  static u32 words_crc(std::initializer_list<u32> words) {
    u32 c = 0xFFFFFFFFu;
    // Hashes the words as they lie in little-endian memory, carrying the CRC from word to word;
    // the inversion comes once, at the end.
    for (u32 w : words) c = crc32_update(c, &w, 4);
    return ~c;
  }

  static std::string hex8(u32 v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
  }
};
