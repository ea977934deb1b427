// What the first-run wizard pays each time it asks how many of a game's three discs are located
// (it asks a few times a frame for every disc): each disc picked as its track file,
// "Game (Disc n) (Track 1).bin", beside its sheet "Game (Disc n).cue", in one folder with the
// sheets and track files of as many other games as the argument says. Finding the sheet that owns
// a track file of another name reads the sheets of the folder. The files are an hour old, as a
// collection that has sat in its folder is. Reported: microseconds a call.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_main.h"
#include "launcher/model/launcher_model.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void write_text(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

void age(const fs::path &p) {
  struct timespec t[2];
  ::clock_gettime(CLOCK_REALTIME, &t[0]);
  t[0].tv_sec -= 3600;
  t[1] = t[0];
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}

// A sheet with a data track and an audio track in one file of 300 sectors, named for its game.
void write_game(const fs::path &dir, const std::string &stem) {
  const std::string track = stem + " (Track 1).bin";
  write_text(dir / (stem + ".cue"), "FILE \"" + track +
                                        "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                        "  TRACK 02 AUDIO\n    INDEX 00 00:02:00\n    INDEX 01 00:03:00\n");
  std::ofstream(dir / track, std::ios::binary).close();
  fs::resize_file(dir / track, 300 * 2352);
}

void BM_RosterLocated(benchmark::State &state) {
  test_files::TempDir dir("bench-roster");
  const fs::path folder = dir.path();
  for (int k = 0; k < state.range(0); ++k) write_game(folder, "Other Game " + std::to_string(k));
  std::vector<std::string> picked;
  for (int n = 1; n <= 3; ++n) {
    const std::string stem = "Game (Disc " + std::to_string(n) + ")";
    write_game(folder, stem);
    picked.push_back((folder / (stem + " (Track 1).bin")).string());
  }
  for (const auto &e : fs::directory_iterator(folder)) age(e.path());
  age(folder);

  OrlixLauncherCDisc discs[3];
  for (int i = 0; i < 3; ++i) discs[i] = OrlixLauncherCDisc{i + 1, nullptr, picked[size_t(i)].c_str()};
  OrlixLauncherCSettings s{};
  OrlixLauncherCConfig cfg{};
  cfg.system_name = "PLAYSTATION";
  cfg.system_id = "psx";
  cfg.discs = discs;
  cfg.disc_count = 3;
  cfg.setup_mode = 1;
  std::unique_ptr<LauncherModel> m(new LauncherModel);
  launcher_model_init(m.get(), &s, &cfg, nullptr);
  if (launcher_model_discs_ready_count(m.get()) != 3) {
    state.SkipWithError("the three discs are not located");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(launcher_model_discs_ready_count(m.get()));
}
BENCHMARK(BM_RosterLocated)->ArgName("other_games")->Arg(0)->Arg(50)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace

PSX_BENCHMARK_MAIN();
