// Sequential raw-sector reads from a cdlz CHD and from a .bin, in sectors per second and as a
// multiple of the console's double speed (150 sectors per second). The fixture disc is made at
// start; the CHD case is skipped when chdman (mame-tools) is not installed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_temp.h"
#include "disc/iso_reader.h"
#include "tests/disc/disc_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kSectors = 6000;  // 80 seconds of disc, about 14 MB
constexpr double kDoubleSpeed = 150.0;

struct Fixture {
  fs::path dir, bin, chd;
  bool chd_ok = false;
};

const Fixture &fixture() {
  static Fixture f = [] {
    Fixture x;
    std::string templ = bench_temp_template("bench_disc_XXXXXX");
    x.dir = mkdtemp(templ.data()) ? fs::path(templ) : fs::temp_directory_path();
    x.bin = x.dir / "bench.bin";
    x.chd = x.dir / "bench.chd";
    // Mode 2 Form 1 sectors with text-like user data (compressible, as game data is).
    std::mt19937 rng(1);
    std::ofstream out(x.bin, std::ios::binary);
    std::vector<u8> user(2048);
    static const char words[] = "castle vantrel tower gate key door hall stone ";
    for (u32 lba = 0; lba < kSectors; ++lba) {
      for (u32 i = 0; i < 2048; ++i) user[i] = (rng() % 8 == 0) ? static_cast<u8>(rng()) : static_cast<u8>(words[(lba + i) % (sizeof words - 1)]);
      const std::vector<u8> s = disc_test::make_raw_sector(lba, user);
      out.write(reinterpret_cast<const char *>(s.data()), static_cast<std::streamsize>(s.size()));
    }
    out.close();
    disc_test::write_text(x.dir / "bench.cue", "FILE \"bench.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    x.chd_ok = disc_test::make_chd(x.dir / "bench.cue", x.chd, "cdlz");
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
