// Capture files: the exact empty form, windows split at 0x10000, the commit through a temporary
// file and rename with its history folder, a writer killed mid-write, and the durable history.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "overlay/capture/capture_file.h"
#include "tests/folder_seam.h"
#include "tests/full_folder.h"
#include "tests/fuzz_mutate.h"
#include "tests/python_reader.h"
#include "tests/temp_dir.h"

namespace {

std::string slurp(const std::string &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void set_bit(std::vector<u8> &bits, u32 offset) { bits[offset >> 5] |= static_cast<u8>(1u << ((offset >> 2) & 7)); }

// A machine's RAM and marks, and the captures written from them into dir.
class CaptureWriter : public ::testing::Test {
 protected:
  std::vector<u8> ram = std::vector<u8>(0x200000, 0);
  std::vector<u8> exec = std::vector<u8>(65536, 0), disp = std::vector<u8>(65536, 0);
  std::vector<u32> sel = std::vector<u32>(CAPTURE_PAGE_WORDS, 0);

  static void write_into(const std::string &dir) {
    capture_file_set_path((dir + "/overlay_captures.json").c_str());
    capture_file_reset_for_tests();
    capture_file_set_region_floor(0x98000);
    capture_history_configure(0, nullptr, "GAME");
  }

  u64 commit(u64 seq, const char *reason = "autocap") {
    capture_executed_pages(sel.data(), CAPTURE_PAGE_WORDS, exec.data(), 0, 0x200000, 0);
    return write_and_commit_snapshot(CAPTURE_PAGE_WORDS, sel.data(), disp.data(), exec.data(), ram.data(), reason, seq);
  }
};

class CaptureFiles : public CaptureWriter {
 protected:
  test_files::TempDir temp{"cap"};
  std::string dir = temp.path().string();

  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    write_into(dir);
  }
};

TEST_F(CaptureFiles, EmptyCaptureIsExactlyTheTwoBrackets) {
  ASSERT_NE(commit(1), 0u);
  EXPECT_EQ(slurp(dir + "/overlay_captures.json"), "[\n\n]\n");
}

TEST_F(CaptureFiles, PagesFifteenToSeventeenGiveTwoWindowsSplitAt0x10000) {
  set_bit(exec, 0xF000);
  set_bit(exec, 0x10000);
  set_bit(exec, 0x11FFC);
  set_bit(disp, 0x11FFC);
  ram[0xF000] = 0xAB;
  ASSERT_NE(commit(1), 0u);
  const std::string text = slurp(dir + "/overlay_captures.json");
  EXPECT_EQ(text.rfind("[\n  {\n", 0), 0u) << text.substr(0, 40);
  EXPECT_NE(text.find("\"load_addr\": \"0x8000F000\",\n    \"size\": 4100,"), std::string::npos);
  EXPECT_NE(text.find("\"load_addr\": \"0x80010000\",\n    \"size\": 8196,"), std::string::npos);
  EXPECT_NE(text.find("\"executed_pcs\": [\"0x80010000\", \"0x80011FFC\"],"), std::string::npos);
  EXPECT_NE(text.find("\"dispatch_entry_pcs\": [\"0x80011FFC\"],\n    \"function_entry_pcs\": [],\n    \"seeds\": "
                      "[\"0x80011FFC\"]\n  }\n]\n"),
            std::string::npos);
  // The first window's bytes begin with 0xAB: Base64 "qw".
  EXPECT_NE(text.find("\"bytes_b64\": \"qwAA"), std::string::npos);
  // The window reaching the top of RAM gets no extra word.
  std::fill(exec.begin(), exec.end(), 0);
  std::fill(disp.begin(), disp.end(), 0);
  set_bit(exec, 0x1FF000);
  ASSERT_NE(commit(2), 0u);
  EXPECT_NE(slurp(dir + "/overlay_captures.json").find("\"size\": 4096,"), std::string::npos);
}

TEST_F(CaptureFiles, CommitKeepsHistoryAndNeverLetsAnOlderSnapshotReplaceTheLatest) {
  set_bit(exec, 0xA0000);
  const u64 sig = commit(5);
  ASSERT_NE(sig, 0u);
  char name[64];
  std::snprintf(name, sizeof name, "/%016llX.json", static_cast<unsigned long long>(sig));
  const std::string hist = dir + "/overlay_captures.json.d" + name;
  EXPECT_EQ(slurp(hist), slurp(dir + "/overlay_captures.json"));
  // No temporary file is left behind.
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
    EXPECT_FALSE(psx_atomic_is_temporary_name(e.path().filename().c_str())) << e.path();
  // An older sequence with other content goes to the history only.
  const std::string latest = slurp(dir + "/overlay_captures.json");
  set_bit(exec, 0xB0000);
  EXPECT_NE(commit(4), 0u);
  EXPECT_EQ(slurp(dir + "/overlay_captures.json"), latest);
  // The same content again adds no history file.
  std::fill(exec.begin(), exec.end(), 0);
  set_bit(exec, 0xA0000);
  EXPECT_EQ(commit(6), sig);
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir + "/overlay_captures.json.d")) files += e.is_regular_file();
  EXPECT_EQ(files, 2);
}

// overlay_captures.json in a folder that is full or read-only: nothing is committed, the file
// there keeps its bytes, and standard error says which file was not written and why.
TEST_F(CaptureFiles, CaptureThatCannotBeWrittenSaysWhyAndKeepsTheOldFile) {
  using test_files::FullFolder;
  std::string skipped;
  for (const FullFolder::Failure failure : {FullFolder::kFull, FullFolder::kReadOnly}) {
    SCOPED_TRACE(failure == FullFolder::kFull ? "full folder" : "read-only folder");
    FullFolder folder(temp.path() / (failure == FullFolder::kFull ? "full" : "closed"));
    if (!folder.ready(failure)) {
      skipped += folder.why() + "\n";
      continue;
    }
    const std::string path = (folder.path() / "overlay_captures.json").string();
    std::ofstream(path, std::ios::binary) << "[\n\"old\"\n]\n";
    capture_file_set_path(path.c_str());
    ASSERT_TRUE(folder.fail(failure));
    exec[0x10000 / 4] = 1;
    ram[0x10000] = 0x42;
    testing::internal::CaptureStderr();
    EXPECT_EQ(commit(1), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(slurp(path), "[\n\"old\"\n]\n");
    const std::string said = "vantrel: ERROR: latest capture write failed: ";
    const size_t at = err.find(said);
    EXPECT_NE(at, std::string::npos) << err;
    if (at == std::string::npos) continue;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    EXPECT_NE(line.find(folder.cause(failure)), std::string::npos) << line;
  }
  capture_file_set_path((dir + "/overlay_captures.json").c_str());
  if (!skipped.empty()) GTEST_SKIP() << "not run here:\n" << skipped;
}

TEST_F(CaptureFiles, HistoryFolderKeepsItsCap) {
  capture_history_set_cap(3);
  for (u32 i = 0; i < 6; ++i) {
    set_bit(exec, 0xA0000 + i * 0x1000);
    ASSERT_NE(commit(10 + i), 0u);
  }
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(dir + "/overlay_captures.json.d")) files += e.is_regular_file();
  EXPECT_EQ(files, 3);
  capture_history_set_cap(256);
}

// The writer killed by the next test: large captures (every page executed) into the folder
// PSX_CAPTURE_KILL_CHILD names, over and over, its process id in the file PSX_CAPTURE_KILL_CHILD_PID.
TEST_F(CaptureWriter, KillChildWritesLargeCapturesUntilKilled) {
  const char *into = std::getenv("PSX_CAPTURE_KILL_CHILD"), *pid_file = std::getenv("PSX_CAPTURE_KILL_CHILD_PID");
  if (!into || !pid_file) GTEST_SKIP() << "runs inside CaptureFiles.KillDuringAWriteLeavesThePreviousFileWhole";
  write_into(into);
  std::ofstream(std::string(pid_file) + ".new") << getpid() << "\n";
  std::filesystem::rename(std::string(pid_file) + ".new", pid_file);
  std::fill(exec.begin(), exec.end(), 0xFF);
  for (u64 seq = 100;; ++seq) commit(seq);
}

// The size of the writer's temporary file for the capture in dir while the writer holds it open:
// unnamed until just before its rename (shown as "<dir>/#<inode> (deleted)") or named beside the
// file; -1 while it holds none.
long long temporary_held_by(pid_t pid, const std::string &dir) {
  const std::string named = dir + "/.vantrel-tmp.overlay_captures.json.", unnamed = dir + "/#";
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec, size_ec;
    const std::string target = std::filesystem::read_symlink(e.path(), link_ec).string();
    if (link_ec || (target.rfind(named, 0) != 0 && target.rfind(unnamed, 0) != 0)) continue;
    const auto size = std::filesystem::file_size(e.path(), size_ec);
    if (!size_ec) return static_cast<long long>(size);
  }
  return -1;
}

// A writer killed with part of a large capture in its temporary file leaves the previous file
// whole. Free-running, it is killed wherever it is seen writing; in a folder where every call
// crawls (tests/folder_seam.h), it is still in its first capture when it is killed, and leaves
// nothing in the folder. The bound only ends a hang.
TEST_F(CaptureFiles, KillDuringAWriteLeavesThePreviousFileWhole) {
  set_bit(exec, 0xA0000);
  ASSERT_NE(commit(1), 0u);
  for (const long slow_ms : {1L, 0L}) {
    SCOPED_TRACE(slow_ms ? "crawling folder" : "free-running");
    const std::string before = slurp(dir + "/overlay_captures.json");
    folder_seam::FolderSeam seam;
    ASSERT_TRUE(seam.built()) << "gcc could not build the folder seam";
    const std::string pid_file = (seam.ctl.path() / "writer.pid").string();
    startup_test::RunOptions o =
        folder_seam::child_test_options(slow_ms ? seam.env({dir}, slow_ms) : std::vector<std::string>{});
    o.env.push_back("PSX_CAPTURE_KILL_CHILD=" + dir);
    o.env.push_back("PSX_CAPTURE_KILL_CHILD_PID=" + pid_file);
    if (slow_ms) seam.arm();
    long long written = -1;
    o.term_when = [&] {
      const std::string pid = startup_test::read_file(pid_file);
      written = pid.empty() ? -1 : temporary_held_by(static_cast<pid_t>(std::atoi(pid.c_str())), dir);
      return written > 0;
    };
    o.term_signal = SIGKILL;
    o.timeout_ms = 120000;
    const startup_test::RunResult r = startup_test::run_program(
        {folder_seam::test_program(), "--gtest_filter=CaptureWriter.KillChildWritesLargeCapturesUntilKilled"},
        seam.ctl.path(), o);
    ASSERT_EQ(r.status, 128 + SIGKILL) << startup_test::both(r);
    ASSERT_TRUE(r.unmet.empty()) << startup_test::both(r);
    // The crawl row ran under the seam: the writer's calls in the folder were slowed.
    if (slow_ms) {
      EXPECT_FALSE(seam.calls().empty());
    }
    const std::string after = slurp(dir + "/overlay_captures.json");
    // Either the old file or a complete new one: never a torn file.
    ASSERT_GE(after.size(), 5u);
    EXPECT_EQ(after.rfind("[\n", 0), 0u);
    EXPECT_EQ(after.substr(after.size() - 3), "\n]\n");
    if (after.size() < 100000 || slow_ms) {
      EXPECT_TRUE(after == before) << "killed with " << written << " bytes of the new capture written: the file has "
                                   << after.size() << " bytes, " << before.size() << " before";
    }
    if (slow_ms) {
      for (const auto &e : std::filesystem::directory_iterator(dir))
        EXPECT_FALSE(psx_atomic_is_temporary_name(e.path().filename().c_str())) << e.path();
    }
  }
}

TEST_F(CaptureFiles, DurableHistoryRecordsNewSignaturesOnceAndMendsAMissingNewline) {
  capture_history_configure(1, nullptr, "SLUS 012:34");
  EXPECT_EQ(capture_history_game_id(), "SLUS_012_34");
  const std::string addendum = capture_history_addendum_path();
  EXPECT_EQ(addendum, dir + "/overlay_captures.addendum.jsonl");
  { std::ofstream(addendum) << "{\"old\":1}"; }  // no final newline
  set_bit(exec, 0xA0000);
  ASSERT_NE(commit(1), 0u);
  ASSERT_NE(commit(2), 0u);  // same content: no second record
  set_bit(exec, 0xB0000);
  ASSERT_NE(commit(3), 0u);
  const std::string text = slurp(addendum);
  EXPECT_EQ(text.rfind("{\"old\":1}\n{\"schema\":\"vantrel overlay capture addendum v1\",\"game\":\"SLUS_012_34\"", 0), 0u)
      << text.substr(0, 120);
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 3);
  EXPECT_NE(text.find("\"captures\":[{\"schema\":\"vantrel overlay capture v2\",\"load_addr\":\"0x800A0000\""),
            std::string::npos);
  capture_history_configure(0, nullptr, nullptr);
}

// A capture's reason holding a quotation mark, a backslash and control bytes: the history's record,
// in both its forms (carrying the captures, or naming their snapshot kept in the immutable folder),
// reads back with another program's JSON reader and gives the reason back as it was.
TEST_F(CaptureFiles, HistoryRecordsReadBackWithAReasonHoldingJsonsSpecialCharacters) {
  const std::string reason = "say \"now\" \\ at\x01once\ttab";
  for (const bool immutable : {false, true}) {
    SCOPED_TRACE(immutable ? "with an immutable folder" : "the addendum alone");
    const std::string kept = dir + (immutable ? "/kept" : "/unused");
    std::filesystem::create_directories(kept);
    capture_history_configure(1, immutable ? kept.c_str() : nullptr, "GAME");
    const std::string addendum = capture_history_addendum_path();
    std::filesystem::remove(addendum);
    set_bit(exec, immutable ? 0xC0000 : 0xA0000);
    ASSERT_NE(commit(immutable ? 2 : 1, reason.c_str()), 0u);
    int status = 0;
    const std::string read = python_reader::run(
        "import json, sys\n"
        "for line in open(sys.argv[1], 'rb').read().splitlines():\n"
        "    record = json.loads(line)\n"
        "    print(record['reason'].encode().hex(), record['session'] != '', 'snapshot' in record)\n",
        addendum, &status);
    if (status == 127) GTEST_SKIP() << "python3 not available";
    EXPECT_EQ(status, 0) << slurp(addendum).substr(0, 300);
    EXPECT_EQ(read, python_reader::hex(reason) + " True " + (immutable ? "True" : "False") + "\n")
        << slurp(addendum).substr(0, 300);
  }
  capture_history_configure(0, nullptr, nullptr);
}

}  // namespace

// Bounded random corpus over what a commit reads back from disk besides its own output: a history
// file already holding the name the new capture would take, and the history addendum it appends
// to, both damaged copies of committed seeds. Whatever they hold, the commit keeps the old bytes,
// stores the new capture whole under a free name and appends its record on a line of its own.
TEST_F(CaptureFiles, FuzzDamagedHistoryFileAndAddendum) {
  const auto seed = [](const char *name) {
    return slurp((std::filesystem::path(PSX_TEST_SOURCE_DIR) / "tests" / "overlay" / "fuzz_corpus" / "capture" / name)
                     .string());
  };
  const std::string seeds[] = {seed("history.json"), seed("addendum.jsonl")};
  ASSERT_FALSE(seeds[0].empty());
  ASSERT_FALSE(seeds[1].empty());
  set_bit(exec, 0xA0000);
  const u64 sig = commit(1);
  ASSERT_NE(sig, 0u);
  const std::string latest = slurp(dir + "/overlay_captures.json");
  char name[64];
  std::snprintf(name, sizeof name, "%016llX", static_cast<unsigned long long>(sig));
  const std::string hist_dir = dir + "/overlay_captures.json.d", first = hist_dir + "/" + name + ".json";
  const std::string addendum = dir + "/overlay_captures.addendum.jsonl";

  std::mt19937 rng(0xCA97);
  const auto damage = [&](const std::string &bytes) { return fuzz_damage(bytes, rng, "\"\\\n", 3, 8); };
  FuzzBudget budget("CaptureFiles.FuzzDamagedHistoryFileAndAddendum");
  for (u64 i = 0; i < 150 && budget.round(int(i)); ++i) {
    std::filesystem::remove_all(hist_dir);
    std::filesystem::create_directories(hist_dir);
    const std::string old_hist = i % 5 == 0 ? latest : damage(seeds[0]);
    const std::string old_addendum = damage(seeds[1]);
    std::ofstream(first, std::ios::binary) << old_hist;
    std::ofstream(addendum, std::ios::binary) << old_addendum;
    capture_history_configure(1, nullptr, "GAME");
    ASSERT_EQ(commit(2 + i), sig);
    EXPECT_EQ(slurp(first), old_hist);
    const std::string stored = old_hist == latest ? first : hist_dir + "/" + name + "-1.json";
    ASSERT_EQ(slurp(stored), latest) << stored;
    const std::string after = slurp(addendum);
    ASSERT_EQ(after.compare(0, old_addendum.size(), old_addendum), 0);
    const size_t start = old_addendum.size() + (old_addendum.empty() || old_addendum.back() == '\n' ? 0 : 1);
    ASSERT_LE(start, after.size());
    EXPECT_EQ(after.compare(start, 47, "{\"schema\":\"vantrel overlay capture addendum v1\""), 0) << after.substr(start);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after.substr(after.size() - 2), "}\n");
  }
}
