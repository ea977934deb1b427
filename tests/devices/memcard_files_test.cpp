// Memory-card image files: start-up outcomes, the formatted image, write-back and its safety.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/atomic_file.h"
#include "devices/memcard.h"
#include "full_folder.h"
#include "memcard_test_support.h"

using namespace memcard_test;
namespace fs = std::filesystem;

namespace {

std::string line(int slot, const std::string &path, size_t bytes, const char *outcome, const char *magic, int occupied) {
  return "vantrel: card slot=" + std::to_string(slot) + " path=\"" + path + "\" bytes=" + std::to_string(bytes) +
         " outcome=" + outcome + " magic=" + magic + " occupied_blocks=" + std::to_string(occupied) + "\n";
}

// The start-up lines, each card's once: a card created says so when its file is written, and the two
// cards are written side by side.
std::multiset<std::string> lines_of(const std::string &out) {
  std::multiset<std::string> lines;
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = std::min(out.find('\n', start), out.size());
    lines.insert(out.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

std::vector<u8> formatted() {
  std::vector<u8> v(MEMCARD_IMAGE_BYTES);
  memcard_format_image(v.data());
  return v;
}

class MemcardFilesTest : public ::testing::Test {
 protected:
  TempCardDir dir;
  void TearDown() override { memcard_init_slots(nullptr, nullptr); }
};

TEST_F(MemcardFilesTest, EmptyFolderCreatesTwoBlankCards) {
  const std::string nested = dir.path + "/a/b";
  const std::string out = init_cards(nested);
  EXPECT_EQ(lines_of(out), (std::multiset<std::string>{line(1, nested + "/card1.mcd", 131072, "created_blank", "4D43", 0),
                                                         line(2, nested + "/card2.mcd", 131072, "created_blank", "4D43", 0)}));
  EXPECT_EQ(read_file(nested + "/card1.mcd"), formatted());
  EXPECT_EQ(read_file(nested + "/card2.mcd"), formatted());
  const std::vector<u8> log = read_file(nested + "/writable-state.log");
  const std::string text(log.begin(), log.end());
  EXPECT_NE(text.find("event=card_startup slot=0 path=\"" + nested + "/card1.mcd\" bytes=131072 outcome=created_blank"),
            std::string::npos);
  EXPECT_NE(text.find("event=card_startup slot=1 path=\"" + nested + "/card2.mcd\""), std::string::npos);
  EXPECT_EQ(memcard_is_present(0), 1);
  EXPECT_EQ(memcard_is_present(1), 1);
}

// Whether the thread waits in the kernel (a lock, a condition) rather than running.
bool thread_sleeps(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// Standard output as a stream that keeps what is written to it and holds each card's
// "created_blank" line (printed by the card's writer once the card is on disk) until the test's
// thread has come back from the flush or waits in it: a flush that returns before a created card
// has said so is seen doing so.
struct HeldCreationLines {
  std::mutex lock;
  std::string text;
  std::atomic<bool> flushing{false}, returned{false};
  std::atomic<int> held{0}, out_after_return{0};
  pid_t flusher = gettid();
  FILE *stream = nullptr, *saved = stdout;

  static ssize_t keep(void *self, const char *buf, size_t n) {
    auto &h = *static_cast<HeldCreationLines *>(self);
    const std::string chunk(buf, n);
    if (chunk.find("outcome=created_blank") != std::string::npos) {
      // The bound only ends a hang.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      ++h.held;
      while (!h.returned && !(h.flushing && thread_sleeps(h.flusher)) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (h.returned) ++h.out_after_return;
    }
    std::lock_guard<std::mutex> hold(h.lock);
    h.text += chunk;
    return static_cast<ssize_t>(n);
  }
  HeldCreationLines() {
    std::fflush(stdout);
    stream = fopencookie(this, "w", cookie_io_functions_t{nullptr, &HeldCreationLines::keep, nullptr, nullptr});
    if (stream) stdout = stream;
  }
  ~HeldCreationLines() { restore(); }
  // Standard output back as it was, for the test's own report.
  void restore() {
    stdout = saved;
    if (stream) std::fclose(stream);
    stream = nullptr;
  }
  std::string written() {
    std::lock_guard<std::mutex> hold(lock);
    return text;
  }
};

// A card created at start says so when its file is written, on its writer's thread; the flush that
// waits for the cards comes back only once both have said so, or a stop could end the program first.
TEST_F(MemcardFilesTest, TheFlushComesBackOnlyOnceTheCreatedCardsHaveSaidSo) {
  HeldCreationLines out;
  ASSERT_NE(out.stream, nullptr);
  memcard_init_slots(dir.path.c_str(), nullptr);
  // Both cards are on disk, and a writer is about to say so (the other one's line waits behind it
  // for the stream, or is out). The bound only ends a hang.
  const auto on_disk = [] {
    int dirty[2] = {1, 1};
    for (int port : {0, 1}) memcard_debug_info(port, nullptr, nullptr, nullptr, &dirty[port]);
    return dirty[0] == 0 && dirty[1] == 0;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(out.held > 0 && on_disk()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool ready = out.held > 0 && on_disk();
  if (ready) {
    out.flushing = true;
    memcard_flush_all();
  }
  out.returned = true;
  // A line let go only now still comes.
  while (lines_of(out.written()).size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  out.restore();
  ASSERT_TRUE(ready) << out.written();
  EXPECT_EQ(out.out_after_return, 0) << "a created card's line came after the flush had returned";
  EXPECT_EQ(lines_of(out.written()),
            (std::multiset<std::string>{line(1, dir.card(1), 131072, "created_blank", "4D43", 0),
                                        line(2, dir.card(2), 131072, "created_blank", "4D43", 0)}));
}

TEST_F(MemcardFilesTest, FormattedImageLayout) {
  const std::vector<u8> img = formatted();
  auto frame = [&](int n) { return img.data() + n * 128; };
  EXPECT_EQ(frame(0)[0], 'M');
  EXPECT_EQ(frame(0)[127], 0x0E);
  EXPECT_EQ(frame(1)[0], 0xA0);
  EXPECT_EQ(frame(15)[8], 0xFF);
  EXPECT_EQ(frame(15)[127], 0xA0);
  EXPECT_EQ(frame(16)[3], 0xFF);
  EXPECT_EQ(frame(35)[9], 0xFF);
  EXPECT_EQ(frame(35)[127], 0x00);
  EXPECT_EQ(frame(40)[0], 0x00);
  EXPECT_EQ(std::memcmp(frame(63), frame(0), 128), 0);
  EXPECT_EQ(frame(64)[0], 0xFF);
  EXPECT_EQ(img.back(), 0xFF);
}

TEST_F(MemcardFilesTest, ExistingFilesBySize) {
  struct Case {
    size_t size;
    const char *outcome;
    size_t reported;
    int present;
    const char *magic;  // a refused file is not read at all
  };
  const Case cases[] = {
      {131072, "loaded_existing", 131072, 1, "4D43"},
      // A longer file (a headered image) was loaded and then cut to 131,072 bytes by the first
      // save; it is refused and kept as it is.
      {131073, "rejected_invalid_size", 131073, 0, "0000"},
      {131072 + 64, "rejected_invalid_size", 131136, 0, "0000"},
      {1000, "rejected_invalid_size", 1000, 0, "0000"},
  };
  for (const Case &c : cases) {
    std::vector<u8> bytes(c.size, 0x11);
    bytes[0] = 'M';
    bytes[1] = 'C';
    write_file(dir.card(1), bytes);
    MemcardSlotConfig cfg[2] = {{nullptr, 1}, {nullptr, 0}};
    const std::string out = init_cards(dir.path, cfg);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), line(1, dir.card(1), c.reported, c.outcome, c.magic, 0)) << c.size;
    EXPECT_EQ(memcard_is_present(0), c.present) << c.size;
    memcard_flush_all();
    EXPECT_EQ(read_file(dir.card(1)), bytes) << "the file is left untouched, size " << c.size;
  }
}

TEST_F(MemcardFilesTest, DisabledPortAndConfiguredPath) {
  const std::string custom = dir.path + "/custom name.mcd";
  MemcardSlotConfig cfg[2] = {{custom.c_str(), 1}, {nullptr, 0}};
  const std::string out = init_cards(dir.path, cfg);
  EXPECT_EQ(lines_of(out), (std::multiset<std::string>{line(1, custom, 131072, "created_blank", "4D43", 0),
                                                         line(2, "", 0, "disabled", "0000", 0)}));
  EXPECT_EQ(memcard_is_present(1), 0);
}

TEST_F(MemcardFilesTest, LongPathsAreKeptWhole) {
  std::string deep = dir.path;
  while (deep.size() < 700) deep += "/" + std::string(60, 'd');
  const std::string out = init_cards(deep);
  EXPECT_NE(out.find("path=\"" + deep + "/card1.mcd\""), std::string::npos);
  EXPECT_EQ(read_file(deep + "/card2.mcd").size(), MEMCARD_IMAGE_BYTES);
  const char *path = nullptr;
  memcard_debug_info(1, &path, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(path), deep + "/card2.mcd");
}

TEST_F(MemcardFilesTest, AFolderWithATrailingSlashGivesPlainCardPaths) {
  const std::string out = init_cards(dir.path + "//");
  EXPECT_EQ(out.find("//card"), std::string::npos) << out;
  const char *path = nullptr;
  memcard_debug_info(0, &path, nullptr, nullptr, nullptr);
  EXPECT_EQ(std::string(path), dir.path + "/card1.mcd");
}

TEST_F(MemcardFilesTest, UnusableFolderIsReported) {
  const std::string file = dir.path + "/plainfile";
  write_file(file, {1, 2, 3});
  testing::internal::CaptureStderr();
  const std::string out = init_cards(file);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("memory-card folder \"" + file + "\" cannot be used"), std::string::npos);
  EXPECT_NE(out.find("outcome=create_failed"), std::string::npos);
  EXPECT_EQ(memcard_is_present(0), 0);
}

TEST_F(MemcardFilesTest, SectorAccessBounds) {
  init_cards(dir.path);
  u8 buf[128];
  std::memset(buf, 0xAB, sizeof buf);
  EXPECT_EQ(memcard_write_sector(0, 1024, buf), -1);
  EXPECT_EQ(memcard_write_sector(2, 0, buf), -1);
  EXPECT_EQ(memcard_read_sector(0, -1, buf), -1);
  int dirty = 1;
  memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
  EXPECT_EQ(dirty, 0);
  EXPECT_EQ(memcard_debug_info(2, nullptr, nullptr, nullptr, nullptr), -1);
  u8 out[16];
  EXPECT_EQ(memcard_debug_read_buffer(0, MEMCARD_IMAGE_BYTES - 4, 16, out), 4u);
  EXPECT_EQ(memcard_debug_read_buffer(0, MEMCARD_IMAGE_BYTES, 16, out), 0u);
}

TEST_F(MemcardFilesTest, SummaryCountsUsedDirectoryFrames) {
  std::vector<u8> img = formatted();
  const u8 first_bytes[] = {0x51, 0x53, 0xA0, 0xA1, 0x00};
  for (int i = 0; i < 5; ++i) img[(i + 1) * 128] = first_bytes[i];
  write_file(dir.card(1), img);
  MemcardSummary s;
  ASSERT_EQ(memcard_summary_path(dir.card(1).c_str(), &s), 0);
  EXPECT_EQ(s.exists, 1);
  EXPECT_EQ(s.formatted, 1);
  EXPECT_EQ(s.used_blocks, 2);
  EXPECT_EQ(s.total_blocks, 15);
  EXPECT_EQ(s.used[0], 1);
  EXPECT_EQ(s.used[1], 1);
  EXPECT_EQ(s.used[2], 0);
  EXPECT_EQ(s.bytes_read, 131072);
  EXPECT_GT(s.mtime, 0);
  ASSERT_EQ(memcard_summary_path((dir.path + "/none.mcd").c_str(), &s), 0);
  EXPECT_EQ(s.exists, 0);
  EXPECT_EQ(memcard_summary_path("x", nullptr), -1);
  // The start-up report counts the same frames.
  const std::string out = init_cards(dir.path);
  EXPECT_NE(out.find("outcome=loaded_existing magic=4D43 occupied_blocks=2"), std::string::npos);
}

// The game takes a file as its card only when it holds exactly one card image: the summary counts
// no saves in a longer or shorter file, even one that begins with a card full of them.
TEST_F(MemcardFilesTest, SummaryCountsSavesOnlyInAFileOfExactlyOneCard) {
  std::vector<u8> img = formatted();
  for (int i = 1; i <= 4; ++i) img[size_t(i) * 128] = 0x51;
  const struct {
    const char *what;
    size_t size;
    int used;
  } cases[] = {
      {"one card", MEMCARD_IMAGE_BYTES, 4},
      {"a card and 64 bytes", MEMCARD_IMAGE_BYTES + 64, 0},
      {"a card and one byte", MEMCARD_IMAGE_BYTES + 1, 0},
      {"1 MiB", 1048576, 0},
      {"a card less one byte", MEMCARD_IMAGE_BYTES - 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<u8> file = img;
    file.resize(c.size, 0);
    write_file(dir.card(1), file);
    MemcardSummary s;
    ASSERT_EQ(memcard_summary_path(dir.card(1).c_str(), &s), 0);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.formatted, c.used ? 1 : 0);
    EXPECT_EQ(s.used_blocks, c.used);
    EXPECT_EQ(s.used[0], c.used ? 1 : 0);
  }
}

// A write that fails: the previous card stays byte-identical, the image stays dirty and is
// written at the next flush, and the failure is reported once.
TEST_F(MemcardFilesTest, FailedWriteKeepsTheOldCardAndRetries) {
  init_cards(dir.path);
  const std::vector<u8> before = read_file(dir.card(1));
  u8 data[128];
  std::memset(data, 0x42, sizeof data);
  ASSERT_EQ(memcard_write_sector(0, 200, data), 0);

  // A file-size limit below one card makes every write of the temporary file fail, like a
  // full disk would.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 4096;
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStderr();
  memcard_flush(0);
  memcard_flush(0);
  const std::string err = testing::internal::GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(read_file(dir.card(1)), before);
  int dirty = 0;
  memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
  EXPECT_EQ(dirty, 1);
  // Flushes that fail the same way again add nothing to the first report.
  const std::string needle = "vantrel: memory card 1 NOT saved: cannot write " + dir.card(1) + ": File too large";
  ASSERT_NE(err.find(needle), std::string::npos) << err;
  EXPECT_EQ(err.find(needle, err.find(needle) + 1), std::string::npos) << "reported once per episode";
  for (const auto &e : std::filesystem::directory_iterator(dir.path))
    EXPECT_FALSE(psx_atomic_is_temporary_name(e.path().filename().c_str())) << "no temporary file left";

  memcard_flush_all();
  memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
  EXPECT_EQ(dirty, 0);
  const std::vector<u8> after = read_file(dir.card(1));
  ASSERT_EQ(after.size(), MEMCARD_IMAGE_BYTES);
  EXPECT_EQ(std::memcmp(after.data() + 200 * 128, data, 128), 0);
}

// Some thread other than the calling one sits inside a write to standard error.
static bool other_thread_writes_to_stderr() {
  const std::string self = std::to_string(gettid());
  for (const auto &e : fs::directory_iterator("/proc/self/task")) {
    if (e.path().filename() == self) continue;
    std::ifstream f(e.path() / "syscall");
    std::string text;
    std::getline(f, text);
    if (text.rfind("1 0x2 ", 0) == 0) return true;
  }
  return false;
}

// Standard error is a pipe nobody reads (a stalled log collector) and the card cannot be written:
// the report of the failed write waits in that pipe. The game's next save must not wait with it.
TEST_F(MemcardFilesTest, SaveGoesOnWhileTheReportOfAFailedWriteWaitsOnStandardError) {
  init_cards(dir.path);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::thread([] {
      struct timespec bound = {20, 0};
      while (nanosleep(&bound, &bound) != 0) {
      }
      _exit(5);
    }).detach();
    int p[2];
    if (pipe(p) != 0 || dup2(p[1], STDERR_FILENO) != STDERR_FILENO) _exit(90);
    // Filled through a description of its own: standard error's stays a blocking one.
    const int filler = open(("/proc/self/fd/" + std::to_string(p[1])).c_str(), O_WRONLY | O_NONBLOCK);
    static const char chunk[4096] = {};
    while (filler >= 0 && write(filler, chunk, sizeof chunk) > 0) {
    }
    // The folder becomes a file: every write of the card fails.
    fs::rename(dir.path, dir.path + ".gone");
    write_file(dir.path, {'x'});
    u8 data[128] = {};
    if (memcard_write_sector(0, 100, data) != 0) _exit(91);
    std::thread([] { memcard_flush(0); }).detach();
    while (!other_thread_writes_to_stderr()) usleep(1000);
    const int saved = memcard_write_sector(0, 101, data);
    fs::remove(dir.path);
    fs::rename(dir.path + ".gone", dir.path);
    _exit(saved == 0 ? 0 : 92);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 5) << "the game's save waited for the report of the failed card write";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(MemcardFilesTest, ReadOnlyFolderKeepsTheOldCard) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  init_cards(dir.path);
  const std::vector<u8> before = read_file(dir.card(1));
  u8 data[128];
  std::memset(data, 0x24, sizeof data);
  ASSERT_EQ(memcard_write_sector(0, 100, data), 0);
  ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
  testing::internal::CaptureStderr();
  memcard_flush(0);
  const std::string err = testing::internal::GetCapturedStderr();
  chmod(dir.path.c_str(), 0755);
  EXPECT_EQ(read_file(dir.card(1)), before);
  EXPECT_NE(err.find("vantrel: memory card 1 NOT saved: "), std::string::npos) << err;
  EXPECT_NE(err.find("Permission denied"), std::string::npos) << err;
  int dirty = 0;
  memcard_debug_info(0, nullptr, nullptr, nullptr, &dirty);
  EXPECT_EQ(dirty, 1);
}

// The start's line in the folder's event log is added whole or not at all: on a full disk the log
// keeps its old lines, with no half line for its readers to meet, and the failure is said.
TEST_F(MemcardFilesTest, AFullFolderKeepsTheEventLogWithoutAHalfLine) {
  test_files::FullFolder folder(dir.path + "/full");
  if (!folder.ready(test_files::FullFolder::kFull)) GTEST_SKIP() << folder.why();
  const std::string cards = folder.path().string();
  init_cards(cards);
  memcard_init_slots(nullptr, nullptr);
  // The log's last page has room for the start of a line only: a write that is not taken back
  // leaves that start behind.
  const long page = sysconf(_SC_PAGESIZE);
  const std::string log = cards + "/writable-state.log";
  std::vector<u8> old(size_t(page) - 40, 'x');
  old.back() = '\n';
  write_file(log, old);
  ASSERT_TRUE(folder.fill());
  testing::internal::CaptureStderr();
  init_cards(cards);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(log), old) << "the log gained part of a line";
  EXPECT_NE(err.find("vantrel: writable-state.log not written: "), std::string::npos) << err;
  EXPECT_NE(err.find(folder.cause(test_files::FullFolder::kFull)), std::string::npos) << err;
  EXPECT_EQ(memcard_is_present(0), 1);
}

// The writer is killed in the middle of writing the temporary file.
TEST_F(MemcardFilesTest, KilledWriterLeavesThePreviousCard) {
  init_cards(dir.path);
  const std::vector<u8> before = read_file(dir.card(1));
  u8 data[128];
  std::memset(data, 0x99, sizeof data);
  ASSERT_EQ(memcard_write_sector(0, 300, data), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // SIGXFSZ at its default action kills the process halfway through the write.
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit small = {65536, RLIM_INFINITY};
    getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = 65536;
    setrlimit(RLIMIT_FSIZE, &small);
    memcard_flush(0);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(read_file(dir.card(1)), before);
}

// Temporary files left by a killed writer are removed at the next start; other files stay, and so
// does the temporary file of a write that began after this process started.
TEST_F(MemcardFilesTest, StaleTemporaryFilesAreRemovedAtStart) {
  init_cards(dir.path);
  const auto aged = [](const std::string &path) {
    write_file(path, std::vector<u8>(100, 1));
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, path.c_str(), old_times, 0);
  };
  const std::string folder = dir.path + "/";
  aged(folder + ".vantrel-tmp.card1.mcd.Ab12Cd");
  aged(folder + ".vantrel-tmp.card2.mcd.zzzzzz");
  aged(folder + ".vantrel-tmp.card1.mcd.toolong1");
  aged(folder + ".card1.mcd.tmpAb12Cd");  // a name of the user's that only looks like one
  aged(folder + "notes.txt");
  write_file(folder + ".vantrel-tmp.card2.mcd.New123", std::vector<u8>(1, 1));
  init_cards(dir.path);
  EXPECT_FALSE(fs::exists(folder + ".vantrel-tmp.card1.mcd.Ab12Cd"));
  EXPECT_FALSE(fs::exists(folder + ".vantrel-tmp.card2.mcd.zzzzzz"));
  EXPECT_TRUE(fs::exists(folder + ".vantrel-tmp.card1.mcd.toolong1"));
  EXPECT_TRUE(fs::exists(folder + ".card1.mcd.tmpAb12Cd"));
  EXPECT_TRUE(fs::exists(folder + "notes.txt"));
  EXPECT_TRUE(fs::exists(folder + ".vantrel-tmp.card2.mcd.New123"));
}

// A card path naming a device was read as zeros and then replaced by a regular file.
TEST_F(MemcardFilesTest, DeviceOrFifoCardPathIsRefused) {
  const std::string fifo = dir.path + "/fifo.mcd";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char *path : {"/dev/zero", fifo.c_str()}) {
    MemcardSlotConfig cfg[2] = {{path, 1}, {nullptr, 0}};
    testing::internal::CaptureStderr();
    const std::string out = init_cards(dir.path, cfg);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("outcome=create_failed"), std::string::npos) << path << out;
    EXPECT_NE(err.find("cannot be read: it is"), std::string::npos) << path << err;
    EXPECT_EQ(memcard_is_present(0), 0) << path;
  }
  struct stat st {};
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(MemcardFilesTest, ImportAndRebindWriteWholeCards) {
  init_cards(dir.path);
  std::vector<u8> img = formatted();
  img[128] = 0x51;
  ASSERT_EQ(memcard_import_raw(0, img.data()), 0);
  EXPECT_EQ(read_file(dir.card(1)), img);

  const std::string other = dir.path + "/moved";
  ASSERT_EQ(memcard_rebind_dir(other.c_str()), 0);
  EXPECT_EQ(read_file(other + "/card1.mcd"), img);
  EXPECT_EQ(read_file(other + "/card2.mcd"), formatted());

  write_file(other + "/card2.mcd", std::vector<u8>(10, 0));
  ASSERT_EQ(memcard_reload_bound(), 0);
  EXPECT_EQ(memcard_is_present(0), 1);
  EXPECT_EQ(memcard_is_present(1), 0);
  EXPECT_EQ(memcard_import_raw(0, nullptr), -1);
  EXPECT_EQ(memcard_rebind_dir(""), -1);
}

TEST_F(MemcardFilesTest, LinkedCardIsWrittenWhereItLives) {
  const std::string real_dir = dir.path + "/elsewhere";
  std::filesystem::create_directory(real_dir);
  const std::string real = real_dir + "/saves.mcd";
  write_file(real, formatted());
  std::filesystem::create_symlink(real, dir.card(1));
  init_cards(dir.path);
  u8 data[128];
  std::memset(data, 0x77, sizeof data);
  ASSERT_EQ(memcard_write_sector(0, 64, data), 0);
  memcard_flush(0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.card(1)));
  const std::vector<u8> after = read_file(real);
  ASSERT_EQ(after.size(), MEMCARD_IMAGE_BYTES);
  EXPECT_EQ(std::memcmp(after.data() + 64 * 128, data, 128), 0);
}

TEST_F(MemcardFilesTest, FormatFile) {
  EXPECT_EQ(memcard_format_file(""), -1);
  const std::string p = dir.path + "/blank.mcd";
  ASSERT_EQ(memcard_format_file(p.c_str()), 0);
  EXPECT_EQ(read_file(p), formatted());
  EXPECT_EQ(memcard_format_file((dir.path + "/missing/x.mcd").c_str()), -1);
}

}  // namespace
