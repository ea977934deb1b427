// The hung-folder seam itself: every kind of call a program makes in the folder is held until the
// test lets it go, fails when told to, and a call outside the folder is never held. The process
// tests of the game and the launcher lean on it; a call it let through would make a program that
// blocks on that call look sound.
#include <gtest/gtest.h>

#include <cerrno>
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

// A folder that refuses at once (full, read-only, broken): every call of the kinds named fails with
// the errno given, without being held and without the test letting it go; the others go through.
TEST(FolderSeam, FailsTheChosenCallsAtOnceWithTheErrnoGiven) {
  const struct {
    const char *name;
    int err;
    const char *only;
    const char *script;  // exits with the errno of the first call refused, 0 when none was
    int status;
  } rows[] = {
      {"unreadable", EACCES, "",
       "import sys\ntry:\n  open('{dir}/old').read()\nexcept OSError as e:\n  sys.exit(e.errno)", EACCES},
      {"broken", EIO, "", "import os, sys\ntry:\n  os.listdir('{dir}')\nexcept OSError as e:\n  sys.exit(e.errno)", EIO},
      // Read-only: the file is read, its replacement refused.
      {"read-only", EROFS, "write rename unlink mkdir",
       "import os, sys\nassert open('{dir}/old').read() == 'old'\ntry:\n  os.rename('{dir}/old', '{dir}/new')\n"
       "except OSError as e:\n  sys.exit(e.errno)",
       EROFS},
      {"read-only, reads only", EROFS, "write rename unlink mkdir",
       "import os\nassert open('{dir}/old').read() == 'old'\nos.stat('{dir}/old')\nos.listdir('{dir}')", 0},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    TempDir t;
    const fs::path dir = t / "player";
    fs::create_directories(dir);
    startup_test::write_file(dir / "old", "old");
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the seam did not compile";
    seam.fail_with = row.err;
    seam.arm();
    RunOptions o;
    o.env = seam.env({dir}, 0, "", row.only);
    o.timeout_ms = 120000;  // only bounds a hang: a call held instead of refused is never let go
    const RunResult r = startup_test::run_program(with_dir({"/usr/bin/python3", "-c", row.script}, dir), t.path(), o);
    EXPECT_EQ(r.status, row.status) << startup_test::both(r);
    EXPECT_EQ(seam.held(), row.status != 0);
    EXPECT_EQ(startup_test::read_file(dir / "old"), "old");
  }
}

// A file system that cannot make a file without a name: such an open in the folder is refused with
// the errno given (armed or not); a named file is made there, and outside the folder both are.
TEST(FolderSeam, RefusesAFileWithoutANameInTheFolderWhenTold) {
  const std::string script =
      "import os, sys\n"
      "os.close(os.open('{other}', os.O_TMPFILE | os.O_RDWR, 0o600))\n"
      "os.close(os.open('{dir}/named', os.O_CREAT | os.O_RDWR, 0o600))\n"
      "try:\n  os.open('{dir}', os.O_TMPFILE | os.O_RDWR, 0o600)\nexcept OSError as e:\n  sys.exit(e.errno)\n";
  for (const int err : {EOPNOTSUPP, EISDIR, EINVAL}) {
    SCOPED_TRACE(err);
    TempDir t;
    const fs::path dir = t / "player", other = t / "other";
    fs::create_directories(dir);
    fs::create_directories(other);
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "the seam did not compile";
    seam.no_unnamed_files = err;
    RunOptions o;
    o.env = seam.env({dir});
    std::string text = script;
    for (size_t at; (at = text.find("{other}")) != std::string::npos;) text.replace(at, 7, other.string());
    const RunResult r = startup_test::run_program(with_dir({"/usr/bin/python3", "-c", text}, dir), t.path(), o);
    EXPECT_EQ(r.status, err) << startup_test::both(r);
    EXPECT_TRUE(fs::exists(dir / "named"));
    EXPECT_TRUE(seam.calls().empty());
  }
}

}  // namespace
