// What a frame of the first-run wizard costs while the discs are being judged, frame by frame at
// the launcher's pace (60 a second), as the player sees it: no frame may hold the window.
//
// BM_WizardFolderFrames: a game of three discs, each picked as its track file
// "Game (Disc n) (Track 1).bin" beside its sheet "Game (Disc n).cue", in one folder with the cue
// sheets of as many other games as the first argument says (finding the sheet that owns a track
// file of another name reads the sheets of the folder). The files are an hour old. Once a second a
// member's sheet is written again as it was (its change time moves), so that the verdicts are
// reached again and looked at a second time after the tick of the file times.
//
// BM_WizardCrcFrames: a game whose description gives the disc's CRC-32, of two discs: the first a
// raw image of as many MiB as the first argument says (8 in the test run's short case; 700 by
// hand, as a real disc), opened in the wizard: the image is read whole for its checksum while the
// frames go on. Also reported: how long opening the launcher on that disc took.
//
// On a folder that crawls (a share that answers each call in 2 ms) no frame may wait for it either:
// run the program with tests/folder_seam.h's library preloaded, FOLDER_SEAM_SLOW_MS=2, and
// FOLDER_SEAM_DIRS and TMPDIR naming the same folder (its FOLDER_SEAM_CTL armed from the start),
// and pick the case of 300 other games and 120 frames (its setup and first judging crawl for a
// minute; the frames are what is measured).
//
// Each iteration is as many frames as the second argument says (30 in the test run's short cases,
// 600, ten seconds, by hand: --benchmark_min_time=0.001 runs one). Reported per case: the median
// frame and the longest, in milliseconds, and how many frames took more than 16 ms (the time is the
// frames' own, without the wait for the next frame's moment).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_files.h"
#include "bench/bench_main.h"
#include "host/startup/startup_disc.h"
#include "launcher/handoff/startup_launcher.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/ui_frame.h"
#include "tests/disc/disc_fixture.h"
#include "tests/launcher/ui/ui_harness.h"
#include "tests/temp_dir.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The launcher set up for the first-run wizard over discs, the start's own check judging them.
void open_wizard_on(UiHarness &h, OrlixLauncherCDisc *discs, int count) {
  h.cfg.discs = discs;
  h.cfg.disc_count = count;
  h.cfg.disc_verify = ul_disc_verify;
  h.cfg.setup_mode = 1;
  h.cfg.open_setup_wizard = 1;
}

std::string sheet_for(const std::string &track) {
  return "FILE \"" + track + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
}

// One launcher frame as the harness draws it, without waiting for anything.
void bare_frame(UiHarness &h) {
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2(h.width, h.height);
  io.DeltaTime = 1.0f / 60;
  h.labels.clear();
  ImGui::NewFrame();
  draw_ui(h.m.get(), h.theme, int(h.width));
  ImGui::Render();
}

// Frames at the launcher's pace, as many an iteration as the second argument says; between frames
// `between(k)` may change files. The iteration time is the frames' own.
template <typename Between>
void paced_frames(benchmark::State &state, UiHarness &h, Between between) {
  std::vector<double> ms;
  auto next = Clock::now();
  long k = 0;
  for (auto _ : state) {
    double took = 0;
    for (long f = 0; f < state.range(1); ++f) {
      between(k++);
      const auto t0 = Clock::now();
      bare_frame(h);
      const double one = std::chrono::duration<double>(Clock::now() - t0).count();
      took += one;
      ms.push_back(one * 1000);
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(std::max(next, Clock::now()));
    }
    state.SetIterationTime(took);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
  state.counters["max_ms"] = ms.empty() ? 0 : ms.back();
  state.counters["frames"] = double(ms.size());
  state.counters["frames_over_16ms"] = double(std::count_if(ms.begin(), ms.end(), [](double v) { return v > 16; }));
}

void BM_WizardFolderFrames(benchmark::State &state) {
  test_files::TempDir dir("bench-wizard-folder");
  const fs::path folder = dir.path();
  for (long k = 0; k < state.range(0); ++k) {
    const std::string stem = "Other Game " + std::to_string(k);
    bench_write_text(folder / (stem + ".cue"), sheet_for(stem + " (Track 1).bin"));
  }
  std::vector<std::string> picked, sheets;
  for (int n = 1; n <= 3; ++n) {
    const std::string stem = "Game (Disc " + std::to_string(n) + ")";
    // The sheet's name is not the track file's: its owner is found by reading the folder's sheets.
    bench_write_text(folder / (stem + ".cue"), sheet_for(stem + " (Track 1).bin"));
    disc_test::write_file(folder / (stem + " (Track 1).bin"), disc_test::make_data_track_raw(32));
    picked.push_back((folder / (stem + " (Track 1).bin")).string());
    sheets.push_back((folder / (stem + ".cue")).string());
  }
  for (const auto &e : fs::directory_iterator(folder)) bench_date(e.path(), -3600);
  bench_date(folder, -3600);
  OrlixLauncherCDisc discs[3];
  for (int i = 0; i < 3; ++i) discs[i] = OrlixLauncherCDisc{i + 1, nullptr, picked[size_t(i)].c_str()};
  UiHarness h(false);
  open_wizard_on(h, discs, 3);
  h.init_model(picked[0].c_str());
  // The wizard opened, and its discs judged, before the frames are timed.
  const auto give_up = Clock::now() + std::chrono::minutes(5);
  do bare_frame(h);
  while (launcher_model_discs_ready_count(h.m.get()) != 3 && Clock::now() < give_up);
  if (!h.m->wizard_open || launcher_model_discs_ready_count(h.m.get()) != 3) {
    state.SkipWithError("the wizard is not open on three located discs");
    return;
  }
  paced_frames(state, h, [&](long k) {
    if (k % 60 == 59) {
      const std::string &sheet = sheets[size_t(k / 60) % sheets.size()];
      bench_write_text(sheet, sheet_for(fs::path(picked[size_t(k / 60) % picked.size()]).filename().string()));
      bench_date(sheet, -3600);
    }
  });
}
BENCHMARK(BM_WizardFolderFrames)
    ->ArgNames({"other_games", "frames"})
    ->Args({300, 30})
    ->Args({3000, 600})
    ->Args({300, 120})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_WizardCrcFrames(benchmark::State &state) {
  test_files::TempDir dir("bench-wizard-crc");
  const fs::path image = dir.path() / "Game.bin";
  {
    // The fixture's data track (an ISO 9660 volume), then blank sectors up to the size asked.
    const std::vector<u8> head = disc_test::make_data_track_raw(32);
    std::ofstream out(image, std::ios::binary);
    out.write(reinterpret_cast<const char *>(head.data()), std::streamsize(head.size()));
    const std::vector<char> blank(2352 * 64, 0);
    const long long chunk = static_cast<long long>(blank.size());
    for (long long left = (state.range(0) << 20) - static_cast<long long>(head.size()); left > 0; left -= chunk)
      out.write(blank.data(), std::streamsize(std::min(left, chunk)));
  }
  const bool had_crc = g_lnch_has_crc;
  const u32 crc = g_lnch_expected_crc;
  g_lnch_has_crc = true;
  g_lnch_expected_crc = 0x12345678u;
  {
    // A game of two discs, so that the wizard lists both and asks for their verdicts every frame.
    const fs::path second = dir.path() / "Game (Disc 2).bin";
    disc_test::write_file(second, disc_test::make_data_track_raw(32));
    const std::string path = image.string(), second_path = second.string();
    OrlixLauncherCDisc discs[2] = {{1, nullptr, path.c_str()}, {2, nullptr, second_path.c_str()}};
    UiHarness h(false);
    open_wizard_on(h, discs, 2);
    const auto t0 = Clock::now();
    h.init_model(path.c_str());
    state.counters["open_ms"] = std::chrono::duration<double>(Clock::now() - t0).count() * 1000;
    if (!h.m->wizard_open) state.SkipWithError("the wizard is not open");
    else paced_frames(state, h, [](long) {});
  }
  g_lnch_has_crc = had_crc;
  g_lnch_expected_crc = crc;
}
BENCHMARK(BM_WizardCrcFrames)
    ->ArgNames({"image_mib", "frames"})
    ->Args({8, 30})
    ->Args({700, 600})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

PSX_BENCHMARK_MAIN();
