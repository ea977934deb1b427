// The hung-folder seam itself: every kind of call a program makes in the folder is held until the
// test lets it go, fails when told to, and a call outside the folder is never held. The process
// tests of the game and the launcher lean on it; a call it let through would make a program that
// blocks on that call look sound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder_seam.h"

namespace {

namespace fs = std::filesystem;
using startup_test::RunOptions;
using startup_test::RunResult;
using startup_test::TempDir;

struct Row {
  const char *name;
  std::vector<std::string> argv;  // {dir} stands for the held folder
  const char *call;               // the first call the seam must hold
  const char *only = "";          // the kinds of call the seam is limited to ("" for all)
};

std::vector<std::string> with_dir(const std::vector<std::string> &argv, const fs::path &dir) {
  std::vector<std::string> out;
  for (std::string a : argv) {
    for (size_t at; (at = a.find("{dir}")) != std::string::npos;) a.replace(at, 5, dir.string());
    out.push_back(a);
  }
  return out;
}

TEST(FolderSeam, HoldsEveryKindOfCallInTheFolderAndLetsItGoOrFailsItWhenTold) {
  const Row rows[] = {
      {"open to read", {"/bin/cat", "{dir}/old"}, "open"},
      {"stat", {"/usr/bin/stat", "{dir}/old"}, "stat"},
      {"mkdir", {"/bin/mkdir", "{dir}/sub"}, "mkdir"},
      {"listing", {"/usr/bin/python3", "-c", "import os; os.listdir('{dir}')"}, "list"},
      {"rename", {"/usr/bin/python3", "-c", "import os; os.rename('{dir}/old', '{dir}/new')"}, "rename"},
      {"unlink", {"/usr/bin/python3", "-c", "import os; os.unlink('{dir}/old')"}, "unlink"},
      {"stdio write", {"/usr/bin/python3", "-c", "open('{dir}/made', 'w').write('x')"}, "open"},
      // Limited to writes: the stat and the file's creation go through, its contents are held.
      {"writes only",
       {"/usr/bin/python3", "-c",
        "import os; os.stat('{dir}/old'); f = open('{dir}/made', 'w'); f.write('x'); f.flush()"},
       "write",
       "write"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    for (const char *word : {"go", "fail"}) {
      SCOPED_TRACE(word);
      TempDir t;
      const fs::path dir = t / "player";
      fs::create_directories(dir);
      startup_test::write_file(dir / "old", "old");
      folder_seam::FolderSeam seam;
      ASSERT_TRUE(seam.built()) << "the seam did not compile";
      seam.arm();
      RunOptions o;
      o.env = seam.env({dir}, 0, "", row.only);
      o.timeout_ms = 120000;
      bool released = false;
      o.term_when = [&] {
        if (!released && seam.held()) {
          seam.release(word);
          released = true;
        }
        return false;
      };
      const RunResult r = startup_test::run_program(with_dir(row.argv, dir), t.path(), o);
      ASSERT_TRUE(released) << "nothing was held\n" << startup_test::both(r);
      const std::vector<std::string> calls = seam.calls();
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.front().rfind(std::string(row.call) + " main " + dir.string(), 0), 0u) << calls.front();
      if (std::string(word) == "go")
        EXPECT_EQ(r.status, 0) << startup_test::both(r);
      else
        EXPECT_NE(r.status, 0) << startup_test::both(r);
    }
  }
}

TEST(FolderSeam, LeavesCallsOutsideTheFolderAndBeforeItIsArmedAlone) {
  TempDir t;
  const fs::path dir = t / "held", other = t / "other";
  fs::create_directories(dir);
  fs::create_directories(other);
  startup_test::write_file(dir / "f", "x");
  startup_test::write_file(other / "f", "x");
  folder_seam::FolderSeam seam;
  ASSERT_TRUE(seam.built());
  RunOptions o;
  o.env = seam.env({dir});
  o.timeout_ms = 60000;
  // Not armed: the folder answers.
  EXPECT_EQ(startup_test::run_program({"/bin/cat", (dir / "f").string()}, t.path(), o).status, 0);
  seam.arm();
  // A sibling whose name begins with the folder's is another folder.
  fs::create_directories(t / "held2");
  startup_test::write_file(t / "held2" / "f", "x");
  EXPECT_EQ(startup_test::run_program({"/bin/cat", (other / "f").string(), (t / "held2" / "f").string()}, t.path(), o)
                .status,
            0);
  EXPECT_TRUE(seam.calls().empty());
}

}  // namespace
