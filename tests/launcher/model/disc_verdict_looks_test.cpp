// What a kept disc verdict rests on, one looked-at field at a time: a roster member's verdict,
// once it is kept for good, is reached again when any one thing the launcher looks at of its file
// changes (its device, its inode, its size, its modification time, its change time) and only
// then. The file system cannot change one of these alone, so the test's own stat() reports the
// picked file with the one field changed; a real edit that sets the modification time back at the
// same size, which leaves only the change time to tell, is a row of its own.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "disc/disc_fixture.h"
#include "launcher/model/launcher_model.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// The file whose stat() the test changes, and how; empty: none.
std::string g_changed_path;
std::function<void(struct stat *)> g_change;

std::atomic<int> g_checks{0};
int counting_check(const char *, OrlixLauncherCDiscVerify *out) {
  ++g_checks;
  std::snprintf(out->serial, sizeof out->serial, "SLUS-90731");
  out->iso_header_found = 1;
  out->verdict = 1;
  out->netplay_ok = 1;
  return 1;
}

}  // namespace

// Every stat() of this program goes through here; only the one file is reported changed.
extern "C" int stat(const char *path, struct stat *st) noexcept {
  using StatFn = int (*)(const char *, struct stat *);
  static const StatFn real = reinterpret_cast<StatFn>(dlsym(RTLD_NEXT, "stat"));
  const int r = real(path, st);
  if (r == 0 && g_change && g_changed_path == path) g_change(st);
  return r;
}

namespace {

struct Member {
  test_files::TempDir dir;
  std::string path;
  OrlixLauncherCDisc discs[2];
  OrlixLauncherCConfig cfg{};
  OrlixLauncherCSettings settings{};
  std::unique_ptr<LauncherModel> m{new LauncherModel};
  Member() {
    path = (dir.path() / "Game (Disc 2).bin").string();
    disc_test::write_file(path, disc_test::make_data_track_raw(32));
    disc_test::write_file(dir.path() / "Game (Disc 1).bin", disc_test::make_data_track_raw(32));
    discs[0] = OrlixLauncherCDisc{1, nullptr, nullptr};
    discs[1] = OrlixLauncherCDisc{2, nullptr, path.c_str()};
    const std::string first = (dir.path() / "Game (Disc 1).bin").string();
    discs[0].path = strdup(first.c_str());
    cfg.system_name = "PLAYSTATION";
    cfg.system_id = "psx";
    cfg.discs = discs;
    cfg.disc_count = 2;
    cfg.disc_verify = counting_check;
    launcher_model_init(m.get(), &settings, &cfg, discs[0].path);
  }
  ~Member() { std::free(const_cast<char *>(discs[0].path)); }
};

}  // namespace

TEST(DiscVerdictLooks, AKeptVerdictIsReachedAgainWhenAnyOneLookedAtFieldOfItsFileChanges) {
  struct Row {
    const char *what;
    std::function<void(struct stat *)> change;  // as stat() reports the file; null: no such report
    std::function<void(const fs::path &)> edit;  // a real edit of the file; null: none
    bool judged_again;
  };
  const auto later = [](struct timespec &t) { t.tv_nsec = (t.tv_nsec + 1) % 1000000000; };
  const Row rows[] = {
      {"nothing changed", nullptr, nullptr, false},
      {"the device", [](struct stat *st) { st->st_dev += 1; }, nullptr, true},
      {"the inode", [](struct stat *st) { st->st_ino += 1; }, nullptr, true},
      {"the size", [](struct stat *st) { st->st_size += 2352; }, nullptr, true},
      {"the modification time", [&](struct stat *st) { later(st->st_mtim); }, nullptr, true},
      {"the change time", [&](struct stat *st) { later(st->st_ctim); }, nullptr, true},
      {"written at the same size with its modification time set back", nullptr,
       [](const fs::path &p) {
         struct stat before {};
         ASSERT_EQ(::stat(p.c_str(), &before), 0);
         std::vector<u8> bytes = disc_test::read_file(p);
         bytes[bytes.size() - 1] ^= 0xff;
         disc_test::write_file(p, bytes);
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Member member;
    LauncherModel *m = member.m.get();
    ASSERT_EQ(launcher_model_disc_ready(m, 1), 1);
    // Kept for good once judged a second time with its files as they were, after the tick of the
    // file times; the deadline only bounds a verdict that is never confirmed.
    const int first = g_checks;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (g_checks == first && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(launcher_model_disc_ready(m, 1), 1);
    }
    ASSERT_GT(g_checks, first) << "the verdict was never judged a second time";
    const int kept = g_checks;
    ASSERT_EQ(launcher_model_disc_ready(m, 1), 1);
    ASSERT_EQ(g_checks, kept) << "a verdict kept for good was judged again with nothing changed";

    if (row.edit) row.edit(member.path);
    g_changed_path = member.path;
    g_change = row.change;
    EXPECT_EQ(launcher_model_disc_ready(m, 1), 1);
    g_change = nullptr;
    g_changed_path.clear();
    EXPECT_EQ(g_checks > kept, row.judged_again) << "judged " << g_checks - kept << " more times";
  }
}
