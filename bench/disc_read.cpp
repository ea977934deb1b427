// Sequential raw-sector reads from a cdlz CHD and from a .bin, in sectors per second and as a
// multiple of the console's double speed (150 sectors per second). The fixture disc is made at
// start; the CHD case is skipped when chdman (mame-tools) is not installed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "disc/cd_ecc.h"
#include "disc/iso_reader.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

constexpr u32 kSectors = 6000;  // 80 seconds of disc, about 14 MB
constexpr double kDoubleSpeed = 150.0;

struct Fixture {
  fs::path dir, bin, chd;
  bool chd_ok = false;
};

u8 bcd(u32 v) { return static_cast<u8>(((v / 10) << 4) | (v % 10)); }

bool run_chdman(const fs::path &cue, const fs::path &out) {
  std::vector<std::string> argv = {"chdman", "createcd", "-i", cue.string(), "-o", out.string(), "-f", "-c", "cdlz"};
  std::vector<char *> args;
  for (std::string &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "chdman", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const Fixture &fixture() {
  static Fixture f = [] {
    Fixture x;
    char templ[] = "/tmp/bench_disc_XXXXXX";
    x.dir = mkdtemp(templ) ? fs::path(templ) : fs::temp_directory_path();
    x.bin = x.dir / "bench.bin";
    x.chd = x.dir / "bench.chd";
    // Mode 2 Form 1 sectors with text-like user data (compressible, as game data is).
    std::mt19937 rng(1);
    std::ofstream out(x.bin, std::ios::binary);
    std::vector<u8> s(2352);
    static const char words[] = "castle vantrel tower gate key door hall stone ";
    for (u32 lba = 0; lba < kSectors; ++lba) {
      std::memset(s.data(), 0, s.size());
      std::memcpy(s.data(), cd_sync_pattern, 12);
      const u32 a = lba + 150;
      s[12] = bcd(a / 4500);
      s[13] = bcd((a / 75) % 60);
      s[14] = bcd(a % 75);
      s[15] = 2;
      s[18] = s[22] = 0x08;
      for (u32 i = 0; i < 2048; ++i) s[24 + i] = (rng() % 8 == 0) ? static_cast<u8>(rng()) : static_cast<u8>(words[(lba + i) % (sizeof words - 1)]);
      cd_ecc_generate(s.data());
      out.write(reinterpret_cast<const char *>(s.data()), static_cast<std::streamsize>(s.size()));
    }
    out.close();
    std::ofstream cue(x.dir / "bench.cue");
    cue << "FILE \"bench.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    cue.close();
    x.chd_ok = run_chdman(x.dir / "bench.cue", x.chd);
    return x;
  }();
  return f;
}

void read_all(benchmark::State &state, const fs::path &path) {
  PS1::ISOReader reader;
  if (!reader.Open(path.string())) {
    state.SkipWithError("could not open the fixture image");
    return;
  }
  u8 raw[2352];
  const u32 count = reader.GetSectorCount();
  u64 sectors = 0;
  for (auto _ : state) {
    for (u32 lba = 0; lba < count; ++lba) {
      if (!reader.ReadRawSector(lba, raw)) {
        state.SkipWithError("sector read failed");
        return;
      }
      benchmark::DoNotOptimize(raw[100]);
    }
    sectors += count;
  }
  state.counters["sectors_per_s"] = benchmark::Counter(static_cast<double>(sectors), benchmark::Counter::kIsRate);
  state.counters["x_double_speed"] =
      benchmark::Counter(static_cast<double>(sectors) / kDoubleSpeed, benchmark::Counter::kIsRate);
}

void BM_SequentialRawRead_Bin(benchmark::State &state) { read_all(state, fixture().bin); }

void BM_SequentialRawRead_ChdCdlz(benchmark::State &state) {
  if (!fixture().chd_ok) {
    state.SkipWithError("chdman (mame-tools) is not installed: no CHD fixture");
    return;
  }
  read_all(state, fixture().chd);
}

BENCHMARK(BM_SequentialRawRead_Bin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SequentialRawRead_ChdCdlz)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(fixture().dir, ec);
  return 0;
}
