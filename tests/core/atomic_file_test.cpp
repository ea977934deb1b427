// The one writer of the files a user would hate to lose: what it replaces, what it refuses, what a
// failed write leaves, and which leftovers of killed writers it removes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "core/stop_deadline.h"
#include "folder_seam.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Folder = test_files::TempDir;

std::string read(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void put(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

void age(const fs::path &p) {
  const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), long_ago, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::vector<std::string> temporaries(const fs::path &dir) {
  std::vector<std::string> found;
  for (const auto &e : fs::directory_iterator(dir))
    if (psx_atomic_is_temporary_name(e.path().filename().c_str())) found.push_back(e.path().filename().string());
  return found;
}

}  // namespace

TEST(AtomicFile, ReplacesTheFileWhereItLivesKeepingItsMode) {
  Folder d;
  put(d / "settings.toml", "old");
  ASSERT_EQ(chmod((d / "settings.toml").c_str(), 0600), 0);
  std::string why;
  ASSERT_TRUE(psx_write_file_atomic((d / "settings.toml").string(), std::string("new"), &why)) << why;
  EXPECT_EQ(read(d / "settings.toml"), "new");
  struct stat st {};
  ASSERT_EQ(stat((d / "settings.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A file reached through a symbolic link is replaced where it lives; the link stays.
  fs::create_directory(d / "real");
  put(d / "real" / "card1.mcd", "old card");
  fs::create_symlink(d / "real" / "card1.mcd", d / "card1.mcd");
  ASSERT_TRUE(psx_write_file_atomic((d / "card1.mcd").string(), std::string("new card"), &why)) << why;
  EXPECT_TRUE(fs::is_symlink(d / "card1.mcd"));
  EXPECT_EQ(read(d / "real" / "card1.mcd"), "new card");
  EXPECT_TRUE(temporaries(d.path()).empty());
  EXPECT_TRUE(temporaries(d / "real").empty());

  // A new file gets the usual permissions, not the temporary file's private ones.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_TRUE(psx_write_file_atomic((d / "fresh.toml").string(), std::string("x"), &why)) << why;
  ASSERT_EQ(stat((d / "fresh.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

  // The longest name a folder holds can be written too.
  const std::string longest(255, 'n');
  ASSERT_TRUE(psx_write_file_atomic((d / longest).string(), std::string("z"), &why)) << why;
  EXPECT_EQ(read(d / longest), "z");
}

// Renaming over a folder, pipe or device would replace it (or fail half-way): such targets are
// refused with the reason and left as they are.
TEST(AtomicFile, RefusesTargetsThatAreNoRegularFile) {
  Folder d;
  ASSERT_EQ(mkfifo((d / "input.ini").c_str(), 0600), 0);
  fs::create_directory(d / "keybinds.ini");
  struct Case {
    fs::path path;
    const char *reason;
  } cases[] = {{d / "input.ini", "it is a pipe (FIFO), not a regular file"},
               {d / "keybinds.ini", "it is a folder, not a file"},
               {"/dev/null", "it is a device, not a regular file"}};
  for (const Case &c : cases) {
    std::string why;
    EXPECT_FALSE(psx_write_file_atomic(c.path.string(), std::string("x"), &why)) << c.path;
    EXPECT_EQ(why, "cannot write " + c.path.string() + ": " + c.reason);
  }
  EXPECT_TRUE(fs::is_fifo(d / "input.ini"));
  EXPECT_TRUE(fs::is_directory(d / "keybinds.ini"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(temporaries(d.path()).empty());
}

// The write bounded by the stop's deadline gives the writer's own answer when it ends in time: the
// file written whole, or the writer's reason with the old target left as it was. (A write that
// outlasts the deadline is held in a test of the running program, which can hold a rename.)
TEST(AtomicFile, BoundedWriteThatEndsInTimeGivesTheWritersAnswer) {
  Folder d;
  fs::create_directory(d / "folder.options");
  struct Case {
    fs::path path;
    bool ok;
    std::string why;
  } cases[] = {{d / "game.options", true, ""},
               {d / "folder.options", false, "cannot write " + (d / "folder.options").string() + ": it is a folder, not a file"}};
  for (const Case &c : cases) {
    std::string why;
    EXPECT_EQ(psx_stop_write_file(c.path.string(), "told=3\n", &why), c.ok) << c.path;
    EXPECT_EQ(why, c.why) << c.path;
  }
  EXPECT_EQ(read(d / "game.options"), "told=3\n");
  EXPECT_TRUE(fs::is_directory(d / "folder.options"));
  EXPECT_TRUE(temporaries(d.path()).empty());
}

// A write that fails part-way (the disk full, or the file-size limit) reports the failure and
// leaves the old file and no temporary file.
TEST(AtomicFile, FailedWriteKeepsTheOldFileAndReportsIt) {
  Folder d;
  put(d / "game.toml", "old");
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit small {};
    getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string why;
    const bool ok = psx_write_file_atomic((d / "game.toml").string(), std::string(100000, 'x'), &why);
    _exit(!ok && why.rfind("cannot write " + (d / "game.toml").string() + ": File too large", 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failure reported with its reason";
  EXPECT_EQ(read(d / "game.toml"), "old");
  EXPECT_TRUE(temporaries(d.path()).empty());
}

// Leftovers older than the running process go, those of earlier versions' writers too; a write
// that began after it started (another copy of the program at work), other files, links and
// folders stay.
TEST(AtomicFile, RemovesOnlyStaleTemporariesOfTheWriters) {
  Folder d;
  struct Case {
    const char *name;
    bool aged;
    bool removed;
  } cases[] = {
      {".vantrel-tmp.settings.toml.Ab12Cd", true, true},
      {".vantrel-tmp.card1.mcd.zzzzzz", true, true},
      {".vantrel-tmp.state_80010000_slot01.pst.000000", true, true},
      {".vantrel-tmp.settings.toml.New123", false, false},
      // Names that only look like temporary files are the user's: never removed.
      {".settings.toml.tmpAb12Cd", true, false},
      {"state_80010000_slot01.pst.tmp4242", true, false},
      {"0123abcd.tmp.4242", true, false},
      {"card1.mcd.tmp-Ab12Cd", true, false},
      {"notes.tmp1", true, false},
      {"report.tmp2024", true, false},
      {"photo.tmp-abc123", true, false},
      {"data.tmp.42", true, false},
      {".bashrc.tmpAbCdEf", true, false},
      {"thesis.docx.tmp.7", true, false},
      {"notes.tmp", true, false},
      {".vantrel-tmp.card1.mcd.Ab12C", true, false},
      {".vantrel-tmp.card1.mcd-Ab12Cd", true, false},
      {".vantrel-tmp..Ab12Cd", true, false},
      {"vantrel-tmp.card1.mcd.Ab12Cd", true, false},
      {"notes.txt", true, false},
  };
  for (const Case &c : cases) {
    put(d / c.name, "x");
    if (c.aged) age(d / c.name);
  }
  fs::create_directory(d / ".vantrel-tmp.folder.Ab12Cd");
  fs::create_symlink(d / "notes.txt", d / ".vantrel-tmp.link.Ab12Cd");
  age(d / ".vantrel-tmp.link.Ab12Cd");
  psx_atomic_remove_stale(d.path().c_str());
  for (const Case &c : cases) EXPECT_EQ(fs::exists(d / c.name), !c.removed) << c.name;
  EXPECT_TRUE(fs::is_directory(d / ".vantrel-tmp.folder.Ab12Cd"));
  EXPECT_TRUE(fs::is_symlink(d / ".vantrel-tmp.link.Ab12Cd"));

  // Writing into the folder clears it the same way.
  put(d / ".vantrel-tmp.other.QwErTy", "x");
  age(d / ".vantrel-tmp.other.QwErTy");
  ASSERT_TRUE(psx_write_file_atomic((d / "other").string(), std::string("y")));
  EXPECT_FALSE(fs::exists(d / ".vantrel-tmp.other.QwErTy"));
}

// A write in progress in another running copy of the program keeps its temporary file however
// old it looks: the sweep of a copy started meanwhile must not take it from under the rename.
TEST(AtomicFile, TemporaryOfALiveWriterInAnotherProcessIsNeverSwept) {
  Folder d;
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    PsxAtomicFile f;
    if (!psx_atomic_begin_named((d / "state.toml").c_str(), &f)) _exit(2);
    psx_atomic_write(&f, "new", 3);
    // Dated long ago, as a slow write on a loaded machine may look to a later start.
    const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, f.temp_path.c_str(), long_ago, 0);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(3);
    if (read(go[0], &c, 1) != 1) _exit(4);
    _exit(psx_atomic_commit(&f) ? 0 : 5);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(temporaries(d.path()).size(), 1u);
  psx_atomic_remove_stale(d.path().c_str());
  EXPECT_EQ(temporaries(d.path()).size(), 1u) << "the live writer's temporary file was removed";
  ASSERT_EQ(write(go[1], &c, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer could not rename its file";
  EXPECT_EQ(read(d / "state.toml"), "new");
  EXPECT_TRUE(temporaries(d.path()).empty());
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// A process that ends in the middle of a write (the stop's deadline ran out while its folder held
// the write) leaves the old file and nothing else, wherever the write had got to; a write whose
// temporary has a name from the start (a caller hands it to another program) leaves that name for
// the next start's sweep.
TEST(AtomicFile, AProcessEndingMidWriteLeavesOnlyTheOldFile) {
  struct Case {
    const char *what;
    bool named;
    bool written;  // the new contents had reached the temporary file
    std::size_t left;
  };
  const Case cases[] = {
      {"just begun", false, false, 0},
      {"contents written", false, true, 0},
      {"named, contents written", true, true, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Folder d;
    put(d / "card1.mcd", "old");
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      PsxAtomicFile f;
      const std::string target = (d / "card1.mcd").string();
      if (!(c.named ? psx_atomic_begin_named(target.c_str(), &f) : psx_atomic_begin(target.c_str(), &f))) _exit(2);
      if (c.written && !psx_atomic_write(&f, "new contents", 12)) _exit(3);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write could not begin";
    EXPECT_EQ(read(d / "card1.mcd"), "old");
    EXPECT_EQ(temporaries(d.path()).size(), c.left);
  }
}

// Every way a write ends (committed, given up, its rename refused) leaves no temporary behind, and
// a refused rename keeps what was at the target.
TEST(AtomicFile, EveryEndOfAWriteTakesItsTemporaryAway) {
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    Folder d;
    const std::string target = (d / "game.toml").string();
    auto begin = [&](PsxAtomicFile *f) {
      return named ? psx_atomic_begin_named(target.c_str(), f) : psx_atomic_begin(target.c_str(), f);
    };
    PsxAtomicFile f;
    ASSERT_TRUE(begin(&f));
    ASSERT_TRUE(psx_atomic_write(&f, "given up", 8));
    psx_atomic_discard(&f);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(temporaries(d.path()).empty());

    // A caller that reads its temporary back before the commit finds what it wrote there.
    ASSERT_TRUE(begin(&f));
    ASSERT_TRUE(psx_atomic_write(&f, "first", 5));
    EXPECT_EQ(read(f.temp_path), "first");
    std::string why;
    ASSERT_TRUE(psx_atomic_commit(&f, &why)) << why;
    EXPECT_EQ(read(target), "first");
    EXPECT_TRUE(temporaries(d.path()).empty());

    // A folder put where the file was, after the write began: the rename is refused.
    ASSERT_TRUE(begin(&f));
    ASSERT_TRUE(psx_atomic_write(&f, "second", 6));
    fs::remove(target);
    fs::create_directories(fs::path(target) / "inside");
    EXPECT_FALSE(psx_atomic_commit(&f, &why));
    EXPECT_EQ(why.rfind("cannot replace " + target, 0), 0u) << why;
    EXPECT_TRUE(fs::is_directory(fs::path(target) / "inside"));
    EXPECT_TRUE(temporaries(d.path()).empty());
  }
}

TEST(AtomicFile, BadFilesAreKeptUnderNumberedNames) {
  Folder d;
  put(d / "input.ini", "first");
  std::string kept;
  ASSERT_TRUE(psx_set_aside_bad_file((d / "input.ini").c_str(), &kept));
  EXPECT_EQ(kept, (d / "input.ini.bad").string());
  put(d / "input.ini", "second");
  ASSERT_TRUE(psx_set_aside_bad_file((d / "input.ini").c_str(), &kept));
  EXPECT_EQ(kept, (d / "input.ini.bad.1").string());
  EXPECT_EQ(read(d / "input.ini.bad"), "first");
  EXPECT_EQ(read(d / "input.ini.bad.1"), "second");
  EXPECT_FALSE(fs::exists(d / "input.ini"));
  std::string why;
  EXPECT_FALSE(psx_set_aside_bad_file((d / "input.ini").c_str(), &kept, &why));
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

// Run by AtomicFile.WhereNoFileWithoutANameCanBeMadeTheNamedTemporaryIsWrittenRemovedAndKept in a
// program of its own, whose folder refuses a file without a name (the seam in tests/folder_seam.h):
// every write there goes through a temporary with its hidden name from the start.
TEST(AtomicFileFallbackChild, WritesThroughANamedTemporary) {
  const char *where = std::getenv("PSX_ATOMIC_FALLBACK_CHILD");
  if (!where) GTEST_SKIP() << "runs inside AtomicFile.WhereNoFileWithoutANameCanBeMade...";
  const fs::path d = where;
  std::string bytes;
  for (int i = 0; i < 70000; ++i) bytes += char(i * 7 + i / 256);
  const std::string target = (d / "card1.mcd").string();
  put(target, "old");

  // Every end of a write: the bytes committed whole, or the old file kept; no temporary left.
  enum class End { Commit, GiveUp, RenameRefused };
  const struct {
    const char *name;
    End end;
  } ends[] = {{"committed", End::Commit}, {"given up", End::GiveUp}, {"its rename refused", End::RenameRefused}};
  for (const auto &e : ends) {
    SCOPED_TRACE(e.name);
    const std::string into = e.end == End::RenameRefused ? (d / "keybinds.ini").string() : target;
    const std::string before = e.end == End::RenameRefused ? "" : read(target);
    if (e.end == End::RenameRefused) fs::remove_all(into);
    PsxAtomicFile f;
    std::string why;
    ASSERT_TRUE(psx_atomic_begin(into.c_str(), &f, &why)) << why;
    // The file system's refusal was met by a temporary with its name from the start, in the folder.
    EXPECT_FALSE(f.unnamed);
    EXPECT_EQ(fs::path(f.temp_path).parent_path(), d);
    EXPECT_EQ(temporaries(d), std::vector<std::string>{fs::path(f.temp_path).filename().string()});
    ASSERT_TRUE(psx_atomic_write(&f, bytes.data(), bytes.size()));
    if (e.end == End::Commit) {
      ASSERT_TRUE(psx_atomic_commit(&f, &why)) << why;
      EXPECT_EQ(read(target), bytes);
    } else if (e.end == End::GiveUp) {
      psx_atomic_discard(&f);
      EXPECT_EQ(read(target), before);
    } else {
      fs::create_directories(fs::path(into) / "inside");
      EXPECT_FALSE(psx_atomic_commit(&f, &why));
      EXPECT_EQ(why.rfind("cannot replace " + into, 0), 0u) << why;
      EXPECT_TRUE(fs::is_directory(fs::path(into) / "inside"));
    }
    EXPECT_TRUE(temporaries(d).empty()) << ::testing::PrintToString(temporaries(d));
  }

  // A writer killed before its commit leaves its named temporary for the sweep of a later start;
  // the temporary of a live writer, however old it looks, is never swept, by a later start of this
  // program or by another copy of it, nor by a write beside it.
  std::fflush(nullptr);
  const pid_t killed = fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {
    PsxAtomicFile f;
    if (!psx_atomic_begin((d / "slot01.pst").c_str(), &f) || f.unnamed) _exit(2);
    psx_atomic_write(&f, "lost", 4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the killed writer could not begin";
  ASSERT_EQ(temporaries(d).size(), 1u);
  const std::string left = temporaries(d).front();
  PsxAtomicFile live;
  std::string why;
  ASSERT_TRUE(psx_atomic_begin(target.c_str(), &live, &why)) << why;
  ASSERT_FALSE(live.unnamed);
  ASSERT_TRUE(psx_atomic_write(&live, "live", 4));
  // Dated long ago, as a slow write on a loaded machine may look to a later start.
  age(live.temp_path);
  age(d / left);
  const std::string live_name = fs::path(live.temp_path).filename().string();
  std::fflush(nullptr);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // Another copy of the program, started after both writers began.
    psx_atomic_restart_for_tests();
    psx_atomic_remove_stale(d.c_str());
    _exit(0);
  }
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_EQ(temporaries(d), std::vector<std::string>{live_name}) << "the other copy's sweep";
  psx_atomic_restart_for_tests();
  psx_atomic_remove_stale(d.c_str());
  ASSERT_TRUE(psx_write_file_atomic((d / "beside.toml").string(), std::string("x"), &why)) << why;
  EXPECT_EQ(temporaries(d), std::vector<std::string>{live_name}) << "this program's own sweeps";
  ASSERT_TRUE(psx_atomic_commit(&live, &why)) << why;
  EXPECT_EQ(read(target), "live");
  EXPECT_TRUE(temporaries(d).empty());
}

// Where the folder's file system cannot make a file without a name (it refuses with EOPNOTSUPP, or
// as an older system does with EISDIR or EINVAL), a write goes through a temporary with its hidden
// name: it commits the right bytes, a write given up removes its temporary, and the sweep of
// leftovers takes a killed writer's and never a live writer's.
TEST(AtomicFile, WhereNoFileWithoutANameCanBeMadeTheNamedTemporaryIsWrittenRemovedAndKept) {
  folder_seam::FolderSeam seam;
  ASSERT_TRUE(seam.built()) << "gcc could not build the folder seam";
  const fs::path self = fs::read_symlink("/proc/self/exe");
  for (const int err : {EOPNOTSUPP, EISDIR, EINVAL}) {
    SCOPED_TRACE(err);
    Folder d;
    seam.no_unnamed_files = err;
    startup_test::RunOptions o = seam.child_test_options({d.path()});
    o.env.push_back("PSX_ATOMIC_FALLBACK_CHILD=" + d.path().string());
    const startup_test::RunResult r = startup_test::run_program(
        {self.string(), "--gtest_filter=AtomicFileFallbackChild.WritesThroughANamedTemporary"}, d.path(), o);
    EXPECT_EQ(r.status, 0) << startup_test::both(r);
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << startup_test::both(r);
    EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << startup_test::both(r);
    EXPECT_EQ(read(d / "card1.mcd"), "live");
    EXPECT_TRUE(temporaries(d.path()).empty());
  }
}

