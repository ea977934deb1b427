// Installing mod archives: the unsafe-name table, the container's limits and damage, and that
// a refused install leaves nothing behind.
#include <gtest/gtest.h>

#include "fuzz_mutate.h"
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <random>

#include "config/config_test_util.h"
#include "mods/mod_runtime.h"
#include "mods/provider/launcher_mod_provider.h"
#include "mods/zip/zip_reader.h"
#include "full_folder.h"
#include "mods_fixture.h"
#include "zip_builder.h"

using namespace mods_test;
using config_test::TempDir;
namespace fs = std::filesystem;

namespace {

std::string manifest_text(const std::string &version = "1.0.0") {
  return "format_version = 5\nid = \"demo\"\nversion = \"" + version +
         "\"\nname = \"Demo\"\n[[target]]\ngame_id = \"*\"\n";
}

struct Installer {
  TempDir dir;
  ModPackageManager m{dir.path()};
  std::string error;
  bool install(const std::vector<std::uint8_t> &zip) {
    const fs::path archive = dir.path() / "in.zip";
    config_test::write_bytes(archive, zip);
    error.clear();
    return m.install_archive(archive, nullptr, nullptr, &error);
  }
  // Nothing but the empty staging root may be left after a refused install.
  bool left_nothing() const {
    std::error_code ec;
    if (fs::exists(dir.path() / "packages")) return false;
    return !fs::exists(dir.path() / ".staging") || fs::is_empty(dir.path() / ".staging", ec);
  }
};

TEST(ZipInstall, InstallsAndRefusesTheSameVersionTwice) {
  Installer in;
  const auto zip = build_zip({{"manifest.toml", manifest_text(), true},
                              {"data/", ""},
                              {"data\\blob.bin", std::string(5000, 'x') + "tail", true},
                              {"a/../b.txt", "b"}});
  ASSERT_TRUE(in.install(zip)) << in.error;
  const fs::path dest = in.dir.path() / "packages" / "demo" / "1.0.0";
  EXPECT_EQ(config_test::read_file(dest / "data" / "blob.bin"), std::string(5000, 'x') + "tail");
  EXPECT_EQ(config_test::read_file(dest / "b.txt"), "b");
  ASSERT_EQ(in.m.packages["demo"].count("1.0.0"), 1u);
  EXPECT_EQ(in.m.packages["demo"]["1.0.0"].path, dest) << "the record points at the installed folder";
  EXPECT_FALSE(in.install(zip));
  EXPECT_EQ(in.error, "package version is already installed");
  EXPECT_TRUE(fs::exists(dest / "manifest.toml"));
}

// A mod installed into a mods folder that is full or read-only: the install is refused with the
// system's reason (what the mods page shows), the version installed before keeps its files, and no
// part of the new one is left.
TEST(ZipInstall, InstallIntoAFullOrReadOnlyFolderSaysWhyAndKeepsTheInstalledVersion) {
  using test_files::FullFolder;
  std::string skipped;
  for (const FullFolder::Failure failure : {FullFolder::kFull, FullFolder::kReadOnly}) {
    SCOPED_TRACE(failure == FullFolder::kFull ? "full folder" : "read-only folder");
    TempDir dir;
    FullFolder mods(dir.path() / "mods");
    if (!mods.ready(failure)) {
      skipped += mods.why() + "\n";
      continue;
    }
    // Installed as the launcher's mods page installs it.
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(mods.path().string(), "G", 0x80010000, "", &error)) << error;
    const OrlixLauncherCModProvider *page = mod_runtime_launcher_provider();
    const fs::path archive = dir.path() / "in.zip";
    config_test::write_bytes(archive, build_zip({{"manifest.toml", manifest_text("1.0.0"), true}}));
    ASSERT_EQ(page->install(page->user_data, archive.c_str()), 1) << page->error(page->user_data);
    const fs::path installed = mods.path() / "packages" / "demo" / "1.0.0" / "manifest.toml";
    const std::string before = config_test::read_file(installed);
    ASSERT_TRUE(mods.fail(failure));
    config_test::write_bytes(archive, build_zip({{"manifest.toml", manifest_text("2.0.0"), true},
                                                 {"payload.bin", std::string(4096, 'p'), true}}));
    testing::internal::CaptureStderr();
    EXPECT_EQ(page->install(page->user_data, archive.c_str()), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    error = page->error(page->user_data);
    EXPECT_NE(error.find(mods.cause(failure)), std::string::npos) << error;
    EXPECT_NE(err.find("vantrel: the mod was not installed: " + error + "\n"), std::string::npos) << err;
    EXPECT_EQ(config_test::read_file(installed), before);
    EXPECT_FALSE(fs::exists(mods.path() / "packages" / "demo" / "2.0.0"));
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(mods.path() / ".staging") || fs::is_empty(mods.path() / ".staging", ec));
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run here:\n" << skipped;
}

TEST(ZipInstall, RefusedArchivesLeaveNothingBehind) {
  struct Case {
    const char *name;
    std::vector<ZipSpec> specs;
    std::string message;
  };
  const ZipSpec manifest{"manifest.toml", manifest_text()};
  std::vector<Case> cases;
  for (const char *bad : {"../x", "a/../../x", "/etc/x", "C:x", "a/./b/..", "a\x01" "b"})
    cases.push_back({bad, {manifest, {bad, "evil"}}, std::string("unsafe ZIP path: ") + bad});
  cases.push_back({"backslash root", {manifest, {"\\x", "evil"}}, "unsafe ZIP path: /x"});
  cases.push_back({"manifest in a folder", {{"demo/manifest.toml", manifest_text()}},
                   "archive root does not contain manifest.toml"});
  cases.push_back({"bad crc", {manifest, {"f.bin", "data", false, 0, 1234}}, "ZIP entry checksum failed: f.bin"});
  cases.push_back({"encrypted", {manifest, {"f.bin", "data", false, 1}}, "encrypted ZIP entries are not supported"});
  cases.push_back({"stored size mismatch", {manifest, {"f.bin", "data", false, 0, -1, 5, 4}},
                   "stored ZIP entry has inconsistent size"});
  cases.push_back({"deflate longer than declared", {manifest, {"f.bin", std::string(100, 'q'), true, 0, -1, 99}},
                   "cannot inflate ZIP entry: f.bin"});
  cases.push_back({"deflate shorter than declared", {manifest, {"f.bin", std::string(100, 'q'), true, 0, -1, 101}},
                   "cannot inflate ZIP entry: f.bin"});
  cases.push_back({"declared sizes over 256 MiB",
                   {manifest, {"f.bin", "d", false, 0, -1, 200 << 20, 1}, {"g.bin", "d", false, 0, -1, 57 << 20, 1}},
                   "expanded archive exceeds the size limit"});
  cases.push_back({"unsafe version", {{"manifest.toml", manifest_text("1.0.0-x/../../t")}}, ""});
  cases.push_back({"version with two dots", {{"manifest.toml", manifest_text("1.0.0-..")}}, ""});
  // A version too long for a folder name passes the manifest and fails only at the rename:
  // the folders made for it are taken back.
  cases.push_back({"publish fails", {{"manifest.toml", manifest_text("1.0.0-" + std::string(300, 'a'))}}, ""});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Installer in;
    EXPECT_FALSE(in.install(build_zip(c.specs)));
    if (!c.message.empty()) {
      EXPECT_EQ(in.error, c.message);
    }
    EXPECT_TRUE(in.left_nothing());
    EXPECT_TRUE(in.m.packages.empty());
    EXPECT_FALSE(fs::exists(in.dir.path().parent_path() / "t"));
  }
}

TEST(ZipInstall, ContainerLimits) {
  ModBytes bytes;
  std::vector<ZipEntry> entries;
  std::string error;
  std::vector<ZipSpec> many(4097, ZipSpec{"f", ""});
  for (std::size_t i = 0; i < many.size(); ++i) many[i].name = "f" + std::to_string(i);
  EXPECT_FALSE(parse_zip(build_zip(many), entries, &error));
  EXPECT_EQ(error, "ZIP central directory is invalid");
  many.resize(4096);
  EXPECT_TRUE(parse_zip(build_zip(many), entries, &error)) << error;

  EXPECT_TRUE(parse_zip(build_zip({{"a", "b"}}, 65535), entries, &error)) << "longest comment";
  auto far = build_zip({{"a", "b"}}, 65535);
  far.push_back(0);
  EXPECT_FALSE(parse_zip(far, entries, &error));
  EXPECT_EQ(error, "ZIP end record is missing");
  EXPECT_FALSE(parse_zip(ModBytes(21, 0), entries, &error));
  EXPECT_EQ(error, "not a ZIP archive");
}

TEST(ZipInstall, ArchiveFromPythonZipfileInstalls) {
  Installer in;
  const fs::path archive = in.dir.path() / "py.zip";
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    z.writestr('manifest.toml', sys.argv[2])\n"
      "    z.writestr('payload/big.bin', bytes(range(256)) * 300)\n";
  const std::string text = manifest_text("2.1.0");
  const pid_t pid = fork();
  if (pid == 0) {
    execlp("python3", "python3", "-c", script.c_str(), archive.c_str(), text.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string id, version;
  ASSERT_TRUE(in.m.install_archive(archive, &id, &version, &in.error)) << in.error;
  EXPECT_EQ(id + "@" + version, "demo@2.1.0");
  EXPECT_EQ(fs::file_size(in.dir.path() / "packages" / "demo" / "2.1.0" / "payload" / "big.bin"), 256u * 300u);
}

// Installs in a child process whose address space may grow by at most `budget` bytes: 0 when
// the install ran (whatever its verdict), 1 when memory ran out. The sanitizer build reserves
// its shadow memory up front, so there the allocator's own limit does this job instead.
int install_within_memory(Installer &in, const std::vector<std::uint8_t> &zip, std::size_t budget) {
#if defined(__SANITIZE_ADDRESS__)
  (void)in, (void)zip, (void)budget;
  return 0;
#else
  const pid_t pid = fork();
  if (pid == 0) {
    std::size_t pages = 0;
    if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
      std::fclose(f);
    }
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + budget;
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    try {
      in.install(zip);
    } catch (const std::bad_alloc &) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
#endif
}

// An entry may claim any size up to the archive limit. The claim is checked against what the
// stream really produces; it is never the size of a buffer (the sanitizer run fails any single
// allocation over 64 MiB, so a reader that sizes its output from the claim is caught there).
TEST(ZipInstall, ClaimedSizeBombFuzzAllocatesOnlyWhatIsInflated) {
  struct Case {
    const char *name;
    std::string data;
    bool deflate;
    std::int64_t claimed;
  };
  const Case cases[] = {
      {"a few bytes claiming all the limit leaves", "x", true, 268435456 - 1024},
      {"an empty stream claiming 200 MiB", "", true, 200 << 20},
      {"64 KiB of zeros claiming one byte less", std::string(65536, '\0'), true, 65535},
      {"64 KiB of zeros claiming one byte more", std::string(65536, '\0'), true, 65537},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Installer in;
    const auto zip = build_zip({{"manifest.toml", manifest_text(), true}, {"bomb.bin", c.data, c.deflate, 0, -1, c.claimed}});
    EXPECT_LT(zip.size(), 512u);
    EXPECT_EQ(install_within_memory(in, zip, 64 << 20), 0) << "1: the install ran out of its 64 MiB";
    EXPECT_FALSE(in.install(zip));
    EXPECT_EQ(in.error, "cannot inflate ZIP entry: bomb.bin");
    EXPECT_TRUE(in.left_nothing());
  }
  // A stream that really produces its whole claimed size still inflates, in steps.
  const std::string big(3 * 65536 + 17, 'q');
  ModBytes archive = build_zip({{"big.bin", big, true}});
  std::vector<ZipEntry> entries;
  std::string error;
  ASSERT_TRUE(parse_zip(archive, entries, &error)) << error;
  ModBytes out;
  ASSERT_TRUE(extract_zip_entry(archive, entries[0], out, &error)) << error;
  EXPECT_EQ(std::string(out.begin(), out.end()), big);
}

// Damaged archives never crash the reader: flip bytes of a valid archive at random. Damaged
// sizes are kept too: they cost neither time nor memory beyond what the stream holds.
TEST(ZipInstall, DamagedArchiveFuzzFindsNoCrash) {
  const auto good = build_zip({{"manifest.toml", manifest_text(), true},
                               {"d/x.bin", std::string(3000, 'z') + "abc", true},
                               {"s.bin", "stored"}});
  std::mt19937 rng(27);
  FuzzBudget budget("ZipInstall.DamagedArchiveFuzzFindsNoCrash");
  for (int round = 0; round < 1500 && budget.round(round); ++round) {
    ModBytes bad = good;
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips; ++i) bad[rng() % bad.size()] = static_cast<std::uint8_t>(rng());
    if (rng() % 4 == 0) bad.resize(rng() % bad.size());
    std::vector<ZipEntry> entries;
    std::string error;
    if (!parse_zip(bad, entries, &error)) continue;
    for (const ZipEntry &e : entries) {
      ModBytes out;
      extract_zip_entry(bad, e, out, &error);
    }
  }
  SUCCEED();
}

}  // namespace

// An install the launcher waits for with its window drawn tells each step and the bytes unpacked
// of the whole as they grow, and a Cancel at any moment before the new version is published leaves
// nothing of it, the version installed before as it was.
TEST(ZipInstall, InstallTellsItsProgressAndACancelKeepsTheInstalledVersion) {
  Installer in;
  ASSERT_TRUE(in.install(build_zip({{"manifest.toml", manifest_text("1.0.0"), true}}))) << in.error;
  const std::string big(3u << 20, 'z');
  const auto zip = build_zip({{"manifest.toml", manifest_text("2.0.0"), true}, {"big.bin", big, true}, {"small.txt", "s"}});
  const fs::path archive = in.dir.path() / "in.zip";
  config_test::write_bytes(archive, zip);
  struct Heard {
    int step;
    std::uint64_t done, total;
  };
  // Each row cancels at the n-th report; -1 never.
  for (const int cancel_at : {0, 1, 2, 3, -1}) {
    SCOPED_TRACE("cancelled at report " + std::to_string(cancel_at));
    std::vector<Heard> heard;
    std::string error, id, version;
    const bool ok = in.m.install_archive(archive, &id, &version, &error, [&](int step, std::uint64_t d, std::uint64_t t) {
      heard.push_back({step, d, t});
      return int(heard.size()) - 1 != cancel_at;
    });
    const fs::path new_version = in.dir.path() / "packages" / "demo" / "2.0.0";
    EXPECT_TRUE(fs::exists(in.dir.path() / "packages" / "demo" / "1.0.0" / "manifest.toml"));
    if (cancel_at >= 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, "cancelled");
      EXPECT_FALSE(fs::exists(new_version)) << "a cancelled install was published";
      std::error_code ec;
      EXPECT_TRUE(!fs::exists(in.dir.path() / ".staging") || fs::is_empty(in.dir.path() / ".staging", ec))
          << "a cancelled install left its staging folder";
      continue;
    }
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(version, "2.0.0");
    EXPECT_EQ(config_test::read_file(new_version / "big.bin"), big);
    // Reading, then unpacking in pieces up to the whole, then publishing.
    ASSERT_GE(heard.size(), 5u);
    EXPECT_EQ(heard.front().step, static_cast<int>(ModInstallStep::reading));
    EXPECT_EQ(heard.back().step, static_cast<int>(ModInstallStep::publishing));
    std::uint64_t last = 0, pieces = 0;
    for (const Heard &h : heard) {
      if (h.step != static_cast<int>(ModInstallStep::unpacking)) continue;
      EXPECT_EQ(h.total, big.size() + 1 + manifest_text("2.0.0").size());
      EXPECT_GE(h.done, last) << "progress went back";
      last = h.done;
      ++pieces;
    }
    EXPECT_EQ(last, big.size() + 1 + manifest_text("2.0.0").size()) << "the whole was not reached";
    EXPECT_GE(pieces, 4u) << "a large file moves the progress while it is written";
  }
}
