// Rewind sized by the memory the process may take: the program started inside a memory control
// group whose limit cannot hold the depth asked for runs with a smaller one and says so.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "guest/guest_files.h"
#include "host/startup/startup_test_support.h"

namespace fs = std::filesystem;
using startup_test::both;
using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;

namespace {

bool write_text(const fs::path &path, const std::string &text) {
  std::ofstream f(path);
  f << text;
  f.flush();
  return static_cast<bool>(f);
}

// A memory control group below the test's own, with a limit, removed at the end. Where the
// machine offers none (no memory controller, or one that may not be divided here), `why` says so.
class MemoryGroup {
 public:
  explicit MemoryGroup(unsigned long long limit) {
    std::string own;
    fs::path mount;
    const char *limit_file = nullptr;
    std::ifstream cg("/proc/self/cgroup");
    std::string line, v1, v2;
    bool has_v2 = false;
    while (std::getline(cg, line)) {
      if (line.rfind("0::", 0) == 0) {
        v2 = line.substr(3);
        has_v2 = true;
      } else if (std::regex_search(line, std::regex("^[0-9]+:([^:]*,)?memory(,[^:]*)?:"))) {
        v1 = line.substr(line.find(':', line.find(':') + 1) + 1);
      }
    }
    std::ifstream controllers("/sys/fs/cgroup/cgroup.controllers");
    std::stringstream names;
    names << controllers.rdbuf();
    if (has_v2 && names.str().find("memory") != std::string::npos) {
      own = v2;
      mount = "/sys/fs/cgroup";
      limit_file = "memory.max";
      // The group's children get the controller only when the group hands it down.
      write_text(mount / own.substr(1) / "cgroup.subtree_control", "+memory");
    } else if (!v1.empty() && fs::exists("/sys/fs/cgroup/memory/memory.limit_in_bytes")) {
      own = v1;
      mount = "/sys/fs/cgroup/memory";
      limit_file = "memory.limit_in_bytes";
    } else {
      why = "no memory control group controller mounted at /sys/fs/cgroup";
      return;
    }
    const fs::path dir = mount / own.substr(1) / ("rewind-test-" + std::to_string(getpid()));
    if (::mkdir(dir.c_str(), 0755) != 0) {
      why = "cannot make a control group at " + dir.string() + ": " + std::strerror(errno);
      return;
    }
    dir_ = dir;
    if (!write_text(dir / limit_file, std::to_string(limit))) {
      why = std::string("cannot set ") + limit_file + " in " + dir.string();
      return;
    }
    if (!fs::exists(dir / "cgroup.procs")) {
      why = "the control group at " + dir.string() + " takes no processes";
      return;
    }
    procs = (dir / "cgroup.procs").string();
  }
  ~MemoryGroup() {
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  MemoryGroup(const MemoryGroup &) = delete;
  MemoryGroup &operator=(const MemoryGroup &) = delete;

  std::string why;
  std::string procs;

 private:
  fs::path dir_;
};

}  // namespace

// Depth 200 needs some 750 MB; in a 600 MB group the kernel would end the program while the ring's
// memory is made ready, the window vanishing without a word. Instead it runs with the largest
// depth that fits and says so, once.
TEST(RewindMemoryProcess, ADepthThatDoesNotFitTheGroupsLimitRunsSmallerAndSaysSo) {
  const fs::path program = fs::path(startup_test::binary_dir()) / "testproduct" / "psx-runtime-testproduct";
  if (!fs::exists(program)) GTEST_SKIP() << "program not built (run through ctest, which sets PSX_BINARY_DIR)";
  PSX_REQUIRE_GUEST_PROGRAMS();
  if (getuid() != 0) GTEST_SKIP() << "making a control group needs the superuser";
  MemoryGroup group(600ull << 20);
  if (group.procs.empty()) GTEST_SKIP() << group.why;
  TempDir t;
  fs::create_symlink(program, t / "game");
  // checksum.rom spins for ever once its work is done.
  fs::copy_file(psx_guest_path("checksum.rom"), t / "rom.bin");
  RunOptions o;
  o.unset = {"PSX_HEADLESS", "PSX_NO_LAUNCHER", "APPIMAGE", "PSX_EXIT_HALT", "PSX_REWIND_INTERVAL"};
  o.env = {"PSX_DEBUG_DUMP_DIR=" + t.path().string(), "PSX_REWIND=1", "PSX_REWIND_DEPTH=200"};
  o.cgroup_procs = group.procs;
  o.term_after_err = "vantrel: rewind on (";
  const RunResult r = startup_test::run_program(
      {(t / "game").string(), "--headless", "--renderer", "software", "--bios", (t / "rom.bin").string(), "--memcard-dir",
       (t / "cards").string()},
      t.path(), o);
  EXPECT_EQ(r.status, 0) << both(r);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m,
                                std::regex("vantrel: rewind depth 200 needs ~([0-9]+) MiB, more than the ([0-9]+) MiB "
                                           "this process may take; depth ([0-9]+)\n")))
      << both(r);
  const std::string depth = m[3];
  EXPECT_TRUE(depth == "50" || depth == "100" || depth == "150") << both(r);
  EXPECT_LT(std::stoul(m[2]), 600u) << both(r);
  EXPECT_NE(r.err.find("vantrel: rewind on (interval=15 fmv=4 depth=" + depth + " "), std::string::npos) << both(r);
  // Said once.
  EXPECT_EQ(r.err.find("vantrel: rewind depth 200 needs"), r.err.rfind("vantrel: rewind depth 200 needs")) << both(r);
}
