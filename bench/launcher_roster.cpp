// What the first-run wizard pays each time it asks how many of a game's three discs are located
// (it asks a few times a frame for every disc): each disc picked as its track file,
// "Game (Disc n) (Track 1).bin", beside its sheet "Game (Disc n).cue", in one folder with the
// sheets and track files of as many other games as the argument says. Finding the sheet that owns
// a track file of another name reads the sheets of the folder. The files are an hour old, as a
// collection that has sat in its folder is. The discs are judged by the host's disc check, as in
// the launcher. Reported: microseconds a call.
//
// BM_WizardFrame: one whole frame of the first-run wizard (drawn headless, as the interface
// tests draw it) over the same three discs beside the sheets of 300 other games, the files dated
// an hour ago, now, or an hour ahead of the clock (a stick written in a time zone ahead, a share
// whose clock runs ahead). Reported: milliseconds a frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "bench/bench_main.h"
#include "launcher/handoff/startup_launcher.h"
#include "launcher/model/launcher_model.h"
#include "tests/disc/disc_fixture.h"
#include "tests/launcher/ui/ui_harness.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A sheet with a data track (an ISO 9660 volume) and an audio track in one file of 300 sectors, named
// for its game.
void write_game(const fs::path &dir, const std::string &stem) {
  const std::string track = stem + " (Track 1).bin";
  bench_write_text(dir / (stem + ".cue"), "FILE \"" + track +
                                        "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                                        "  TRACK 02 AUDIO\n    INDEX 00 00:02:00\n    INDEX 01 00:03:00\n");
  disc_test::write_file(dir / track, disc_test::make_data_track_raw(300));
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
  for (const auto &e : fs::directory_iterator(folder)) bench_date(e.path(), -3600);
  bench_date(folder, -3600);

  OrlixLauncherCDisc discs[3];
  for (int i = 0; i < 3; ++i) discs[i] = OrlixLauncherCDisc{i + 1, nullptr, picked[size_t(i)].c_str()};
  OrlixLauncherCSettings s{};
  OrlixLauncherCConfig cfg{};
  cfg.system_name = "PLAYSTATION";
  cfg.system_id = "psx";
  cfg.discs = discs;
  cfg.disc_count = 3;
  cfg.disc_verify = ul_disc_verify;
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

void BM_WizardFrame(benchmark::State &state) {
  test_files::TempDir dir("bench-wizard");
  const fs::path folder = dir.path();
  for (int k = 0; k < 300; ++k) write_game(folder, "Other Game " + std::to_string(k));
  std::vector<std::string> picked;
  for (int n = 1; n <= 3; ++n) {
    const std::string stem = "Game (Disc " + std::to_string(n) + ")";
    write_game(folder, stem);
    picked.push_back((folder / (stem + " (Track 1).bin")).string());
  }
  const long dated = long(state.range(0));
  if (dated != 0) {
    for (const auto &e : fs::directory_iterator(folder)) bench_date(e.path(), dated);
    bench_date(folder, dated);
  }
  OrlixLauncherCDisc discs[3];
  for (int i = 0; i < 3; ++i) discs[i] = OrlixLauncherCDisc{i + 1, nullptr, picked[size_t(i)].c_str()};
  UiHarness h(false);
  h.cfg.discs = discs;
  h.cfg.disc_count = 3;
  h.cfg.disc_verify = ul_disc_verify;
  h.cfg.setup_mode = 1;
  h.cfg.open_setup_wizard = 1;
  h.init_model(picked[0].c_str());
  h.frames(3);
  if (!h.m->wizard_open || launcher_model_discs_ready_count(h.m.get()) != 3) {
    state.SkipWithError("the wizard is not open on three located discs");
    return;
  }
  for (auto _ : state) h.frame();
}
BENCHMARK(BM_WizardFrame)
    ->ArgName("dated_s")
    ->Arg(-3600)
    ->Arg(0)
    ->Arg(3600)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

PSX_BENCHMARK_MAIN();
