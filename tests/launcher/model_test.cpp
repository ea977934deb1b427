// The launcher model: initialisation, settings rows, roster, BIOS and wizard gates, jobs,
// input capture and the extras.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <SDL.h>

#include "launcher/bindings/hotkeys_config.h"
#include "core/crc32.h"
#include "launcher/bps_writer.h"
#include "core/shown_text.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_reads.h"
#include "core/write_worker.h"
#include "launcher/ui/file_picker.h"
#include "launcher/util/rom_patch.h"
#include "tests/fuzz_mutate.h"
#include "tests/full_folder.h"

namespace fs = std::filesystem;

namespace {

// A test sets cfg and settings first and then calls init(), which reads both; later changes to
// them take effect at the next init(). The folder name holds the process id and the test name, so
// test processes running side by side don't share one. A test that makes several fixtures in turn
// gets the same path again, which works because each fixture deletes its folder before the next
// one is built.
struct Fixture {
  OrlixLauncherCConfig cfg{};
  // This is the host's block. The model edits its own copy in m->settings, so after init() the two
  // can differ: a rewind_depth of 75 here becomes 50 there, and launcher_model_commit writes the
  // model's copy out.
  OrlixLauncherCSettings settings{};
  std::unique_ptr<LauncherModel> m{new LauncherModel};
  fs::path dir;
  Fixture() {
    dir = fs::temp_directory_path() / ("psx_model_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed may have left files behind under a reused process id, and an old
    // bios.cfg or disc.cfg would confuse the tests that look for them.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The small files that remember the BIOS and disc choices are written beside the executable.
    // Pointing that place at the fixture's folder keeps them out of the real build folder and lets
    // tests read them back.
    lm_set_sidecar_exe_dir(dir.c_str());
    cfg.system_name = "PLAYSTATION";
    cfg.system_id = "psx";
    cfg.media_noun = "Disc";
    cfg.players = 2;
    cfg.offers_pad_mode = 1;
    cfg.analog_allowed = 1;
    cfg.default_pad_mode = 1;
    cfg.offers_window_size = cfg.offers_renderer = cfg.offers_supersampling = 1;
    cfg.offers_fmv_filter = cfg.offers_rewind = cfg.offers_vsync = 1;
    cfg.offers_bios_panel = 1;
  }
  ~Fixture() {
    // The order matters: a job still running could use the folder, so jobs are joined before the
    // sidecar path is reset and the folder removed.
    launcher_jobs_join();
    lm_set_sidecar_exe_dir(nullptr);
    fs::remove_all(dir);
  }
  // Creates missing parent folders, so a name such as "game/a.cue" works, and replaces a file of
  // the same name. The content is only the letter x repeated, so a .cue made here is no real cue
  // sheet; the tests depend on its name, size and presence.
  std::string file(const char *name, size_t size = 4096) {
    const fs::path p = dir / name;
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << std::string(size, 'x');
    return p.string();
  }
  // May be called repeatedly on the same model, which then starts again from cfg and settings. cfg
  // holds plain pointers to arrays and strings owned by the test, such as discs and sha1_list, so
  // those must outlive the calls that use them.
  void init(const char *image = nullptr) { launcher_model_init(m.get(), &settings, &cfg, image); }
};

}  // namespace

TEST(LauncherModelInit, PlayersRosterRewindProfileAndPages) {
  const struct {
    int players, want;
  } players[] = {{0, 2}, {12, 8}, {-3, 1}, {5, 5}};
  // Zero means unset and gives 2 players; other counts are held within 1 to 8, so 12 becomes 8, -3
  // becomes 1 and 5 stays.
  for (const auto &c : players) {
    Fixture f;
    f.cfg.players = c.players;
    f.init();
    EXPECT_EQ(f.m->player_count, c.want) << c.players;
  }
  Fixture f;
  // The roster ends at the first entry with an empty path. The second entry here is empty, so only
  // "/a.cue" counts and "/c.cue" behind it is dropped, giving 1 and not 2.
  OrlixLauncherCDisc discs[3] = {{1, nullptr, "/a.cue"}, {2, nullptr, ""}, {0, nullptr, "/c.cue"}};
  f.cfg.discs = discs;
  f.cfg.disc_count = 3;
  f.settings.rewind_interval = 30;
  // 75 is not one of the depths on offer and falls back to 50, while the interval of 30 is kept as
  // it is.
  f.settings.rewind_depth = 75;
  f.init();
  EXPECT_EQ(f.m->disc_count, 1);
  EXPECT_EQ(f.m->settings.rewind_interval, 30);
  EXPECT_EQ(f.m->settings.rewind_depth, 50);
  EXPECT_STREQ(f.m->profile->id, "psx");

  // cfg still points at this array, so changing the entry in place is enough for the next init().
  // With nothing in the roster the selected index is -1, and not 0, which would name a disc that
  // isn't there.
  discs[0].path = "";
  f.init();
  EXPECT_EQ(f.m->disc_count, 0);
  EXPECT_EQ(f.m->selected_disc_index, -1);

  f.cfg.system_name = "playstation";
  f.init();
  EXPECT_STREQ(f.m->profile->id, "psx");
  // The name is compared whole and without regard to case: "GAME BOYX" is not taken for a Game Boy
  // and falls back to snes, while "game boy" gives gb. The offers that belong to a PlayStation
  // program are cleared as well. system_id still says "psx" here and does not decide the profile.
  f.cfg.system_name = "GAME BOYX";
  f.cfg.offers_pad_mode = f.cfg.offers_window_size = f.cfg.offers_renderer = f.cfg.offers_bios_panel = 0;
  f.cfg.offers_supersampling = 0;
  f.init();
  EXPECT_STREQ(f.m->profile->id, "snes");
  f.cfg.system_name = "game boy";
  f.init();
  EXPECT_STREQ(f.m->profile->id, "gb");

  // Without a configuration or settings: built-in defaults and the Super Nintendo profile.
  launcher_model_init(f.m.get(), nullptr, nullptr, nullptr);
  EXPECT_STREQ(f.m->profile->id, "snes");
  EXPECT_STREQ(f.m->title, "Unknown Game");
  EXPECT_STREQ(f.m->media_noun, "ROM");
  EXPECT_EQ(f.m->player_count, 2);
  EXPECT_STREQ(f.m->rom_size_label, "--");

  // View 7 does not exist, so asking for it leaves the page at 3. Moving to view 5 succeeds and
  // also clears netplay_page_opened, which was set by hand to make that visible.
  launcher_model_set_view(f.m.get(), 3);
  f.m->netplay_page_opened = 1;
  launcher_model_set_view(f.m.get(), 7);
  EXPECT_EQ(f.m->page, 3);
  launcher_model_set_view(f.m.get(), 5);
  EXPECT_EQ(f.m->page, 5);
  EXPECT_EQ(f.m->netplay_page_opened, 0);
  EXPECT_STREQ(launcher_view_name(5), "Assist Tools");
  EXPECT_STREQ(launcher_hotkey_name(15), "Save states menu");
  // An index without a button name answers "?" instead of reading outside the table.
  EXPECT_STREQ(launcher_button_name(12), "?");
}

TEST(LauncherModelInit, DefaultsRestoreNormalisesAndAssistDefaultsNeedBothLists) {
  Fixture f;
  OrlixLauncherCSettings defaults{};
  defaults.rewind_interval = 30;
  defaults.rewind_depth = 100;
  defaults.volume = 77;
  f.cfg.defaults = &defaults;
  const int keys[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // Only the key list is given, without the matching pad list. If the model took this half alone,
  // default_assist_keys[0] would be 9; it has to be the 42 from the settings.
  f.cfg.default_assist_keys = keys;
  f.settings.assist_keys[0] = 42;
  // A fast-forward factor below 2 is raised to 2, and the maximum may not lie under the minimum,
  // so the range 0 to 1 ends up as 2 to 2.
  f.cfg.fast_forward_min = 0;
  f.cfg.fast_forward_max = 1;
  f.init();
  EXPECT_EQ(f.m->default_assist_keys[0], 42);  // pads missing: both come from the settings
  EXPECT_EQ(f.m->fast_forward_min, 2);
  EXPECT_EQ(f.m->fast_forward_max, 2);
  ASSERT_TRUE(launcher_model_can_restore_defaults(f.m.get()));
  // Restoring takes two steps: the request only opens the confirmation, and the second call
  // replaces the settings and closes it again. The defaults pass through the same repair as loaded
  // settings, where 30 and 100 are valid and stay.
  launcher_model_request_restore_defaults(f.m.get());
  EXPECT_TRUE(f.m->restore_confirm_open);
  launcher_model_restore_defaults(f.m.get());
  EXPECT_EQ(f.m->settings.volume, 77);
  EXPECT_EQ(f.m->settings.rewind_interval, 30);
  EXPECT_EQ(f.m->settings.rewind_depth, 100);
  EXPECT_FALSE(f.m->restore_confirm_open);

  // Commit hands the whole block back; host-owned fields survive unchanged.
  f.settings.host_field_8 = 1234;
  f.init();
  OrlixLauncherCSettings out{};
  // out starts zeroed, so the 1234 can only have come through the model. The pad modes were 0 in
  // the host's block and come back as 1, the configured default.
  launcher_model_commit(f.m.get(), &out);
  EXPECT_EQ(out.host_field_8, 1234);
  // Every player's pad mode is repaired, players 3 to 8 included.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out.pad_mode[i], 1) << i;
}

TEST(LauncherModelSettings, CyclesFromEveryValueIncludingStrayOnes) {
  Fixture f;
  f.init();
  LauncherModel *m = f.m.get();
  // Each row writes a start value straight into the model, past any check, and takes one step. The
  // pointers stay good because the settings live inside the model and init() is not called again
  // while the table is in use.
  struct Row {
    const char *name;
    int *value;
    void (*step)(LauncherModel *);
    int from, to;
  } rows[] = {
      {"scale", &m->settings.window_scale, launcher_model_cycle_scale, 6, 1},
      {"scale stray", &m->settings.window_scale, launcher_model_cycle_scale, 0, 1},
      {"window", &m->settings.window_size, launcher_model_cycle_window_size, 1920, 960},
      {"window stray", &m->settings.window_size, launcher_model_cycle_window_size, 1000, 1280},
      {"ss", &m->settings.supersampling, launcher_model_cycle_supersampling, 4, 1},
      {"ss low", &m->settings.supersampling, launcher_model_cycle_supersampling, 0, 2},
      {"ss high", &m->settings.supersampling, launcher_model_cycle_supersampling, 9, 1},
      {"aa", &m->settings.antialiasing, launcher_model_cycle_aa, 8, 0},
      {"aa stray", &m->settings.antialiasing, launcher_model_cycle_aa, 3, 0},
      {"fmv", &m->settings.fmv_filter, launcher_model_cycle_fmv_filter, 4, 1},
      {"screen", &m->settings.screen_kind, launcher_model_cycle_screen_kind, 3, 0},
      {"screen neg", &m->settings.screen_kind, launcher_model_cycle_screen_kind, -1, 1},
      {"screen high", &m->settings.screen_kind, launcher_model_cycle_screen_kind, 9, 0},
      {"fps", &m->settings.interp_fps, launcher_model_cycle_interp_fps, 240, 0},
      {"fps stray", &m->settings.interp_fps, launcher_model_cycle_interp_fps, 60, 90},
      {"depth", &m->settings.rewind_depth, launcher_model_cycle_rewind_depth, 200, 50},
      {"interval 15", &m->settings.rewind_interval, launcher_model_cycle_rewind_interval, 15, 30},
      {"interval 30", &m->settings.rewind_interval, launcher_model_cycle_rewind_interval, 30, 1},
      {"interval stray", &m->settings.rewind_interval, launcher_model_cycle_rewind_interval, 7, 30},
      {"vsync", &m->settings.vsync, launcher_model_cycle_vsync, 3, 1},
      {"vsync stray", &m->settings.vsync, launcher_model_cycle_vsync, 0, 2},
      {"fullscreen", &m->settings.fullscreen, launcher_model_cycle_fullscreen, 2, 0},
      {"fullscreen stray", &m->settings.fullscreen, launcher_model_cycle_fullscreen, 9, 0},
      {"freq", &m->settings.audio_rate, launcher_model_cycle_freq, 32040, 32000},
      {"freq stray", &m->settings.audio_rate, launcher_model_cycle_freq, 22050, 32000},
  };
  for (const Row &r : rows) {
    *r.value = r.from;
    // Values outside a range are pulled to its nearest end before the step. For the screen kind,
    // -1 counts as 0 and steps to 1, while 9 counts as 3, the last, and wraps to 0. Supersampling
    // does the same: 0 counts as 1 and goes to 2, 9 counts as 4 and wraps to 1.
    r.step(m);
    EXPECT_EQ(*r.value, r.to) << r.name;
  }
  // 47 lies between two steps and moves up to 50, the top of the range, from where the next step
  // wraps to 0. One call sets the value for both players, so the second entry becomes 50 although
  // it was never set here.
  m->settings.deadzone_pct[0] = 47;
  launcher_model_cycle_deadzone_pct(m);
  EXPECT_EQ(m->settings.deadzone_pct[0], 50);
  EXPECT_EQ(m->settings.deadzone_pct[1], 50);
  launcher_model_cycle_deadzone_pct(m);
  EXPECT_EQ(m->settings.deadzone_pct[0], 0);
  m->settings.rewind_interval = 30;
  EXPECT_STREQ(launcher_model_rewind_interval_label(m), "30");
}

TEST(LauncherModelSettings, LabelsAndViewModes) {
  Fixture f;
  f.init();
  LauncherModel *m = f.m.get();
  m->settings.antialiasing = 3;
  EXPECT_STREQ(launcher_model_aa_label(m), "On");
  // The label works out the height from the width and the view mode. Mode 2 is 21:9, and 1000 * 9
  // / 21 is 428.57, cut to 428; mode 0 is 4:3, and 1000 * 3 / 4 is 750. The two escaped bytes are
  // the UTF-8 multiplication sign.
  m->settings.window_size = 1000;
  m->settings.view_mode = 2;
  EXPECT_STREQ(launcher_model_window_size_label(m), "1000 \xc3\x97 428");
  m->settings.view_mode = 0;
  EXPECT_STREQ(launcher_model_window_size_label(m), "1000 \xc3\x97 750");
  // Labels cope with stray values too, because a settings value can be shown before it was ever
  // cycled: 9 reads as the highest choice, 4x, and the screen kind of -4 below reads as the first,
  // Raw.
  m->settings.supersampling = 9;
  EXPECT_STREQ(launcher_model_supersampling_label(m), "4x");
  m->settings.vsync = 3;
  EXPECT_STREQ(launcher_model_vsync_label(m), "Adaptive");
  // Without a model the label falls back to the usual setting instead of following a null pointer.
  EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");
  m->settings.fmv_filter = 0;
  EXPECT_STREQ(launcher_model_fmv_filter_label(m), "Bicubic");
  m->settings.screen_kind = -4;
  EXPECT_STREQ(launcher_model_screen_kind_label(m), "Raw");
  m->settings.interp_fps = 0;
  EXPECT_STREQ(launcher_model_interp_fps_label(m), "Display refresh");
  m->settings.audio_device[0] = 0;
  EXPECT_STREQ(launcher_model_audio_device_label(m), "(system default)");
  m->settings.renderer = 0;
  EXPECT_STREQ(launcher_model_renderer_label(m), "Software");
  launcher_model_toggle_renderer(m);
  EXPECT_STREQ(launcher_model_renderer_label(m), "OpenGL");
  EXPECT_STREQ(launcher_model_display_layout_label(m), "Default");

  // Only 21:9 offered: 0 -> 2 -> 0 (no adaptive).
  m->view_mode_mask = 4;
  // The mask has one bit for each view mode, and 4 is 1 << 2, the bit for mode 2. Mode 1 is not
  // offered and is skipped; mode 0 can still be reached.
  m->settings.view_mode = 0;
  launcher_model_cycle_view_mode(m);
  EXPECT_EQ(m->settings.view_mode, 2);
  EXPECT_STREQ(launcher_model_view_mode_label(m), "21:9 (Ultrawide)");
  launcher_model_cycle_view_mode(m);
  EXPECT_EQ(m->settings.view_mode, 0);
  // Adaptive comes after the last fixed mode, so the step from mode 2 lands there and does not
  // wrap to 0. It is kept in its own flag, adaptive_view, which the label looks at ahead of
  // view_mode.
  m->offers_adaptive_view = 1;
  m->settings.view_mode = 2;
  launcher_model_cycle_view_mode(m);
  EXPECT_EQ(m->settings.adaptive_view, 1);
  EXPECT_STREQ(launcher_model_view_mode_label(m), "Adaptive");

  m->offers_shader_presets = 1;
  // Starts on the software renderer, which cannot show a shader preset. Choosing one must
  // therefore switch the renderer to 1 and the present kind to 2 in the same call, or the preset
  // would have no effect.
  m->settings.renderer = 0;
  launcher_model_set_shader_path(m, "/x.slangp");
  EXPECT_EQ(m->settings.renderer, 1);
  EXPECT_EQ(m->settings.present_kind, 2);
  // Turning the skip on asks first, since the launcher then no longer appears by itself;
  // skip_launcher becomes 1 only on confirmation. Turning it off again needs no question and
  // happens at once.
  launcher_model_request_skip_toggle(m);
  EXPECT_TRUE(m->skip_confirm_open);
  launcher_model_skip_confirm(m);
  EXPECT_EQ(m->settings.skip_launcher, 1);
  launcher_model_request_skip_toggle(m);
  EXPECT_EQ(m->settings.skip_launcher, 0);
}

// The verify callback receives only a path and a result block, with no user pointer, so the wanted
// verdict has to travel through a global. It keeps its value between tests, and a test that cares
// must set it before the init() or path change that runs the check.
static int g_verdict = 1;
// Ignores the path. Its serial differs from the one in the built-in fallback verdict, so a test
// can tell which of the two filled the result.
static int fake_disc_verify(const char *, OrlixLauncherCDiscVerify *out) {
  std::snprintf(out->serial, sizeof out->serial, "SLES-90842");
  out->verdict = g_verdict;
  return 1;
}

TEST(LauncherModelRoster, SelectionOverridesStemsAndFallbackVerdict) {
  Fixture f;
  const std::string d1 = f.file("game/Castavel (Disc 1).cue"), d2 = f.file("game/Castavel (Disc 2).cue");
  const std::string d3 = f.file("game/Castavel (Disc 3).cue");
  const std::string other = f.file("elsewhere/unrelated.cue");
  // The name differs from disc 3 in folder, letter case and extension case. It still has to match,
  // because only the stem is compared and case is ignored.
  const std::string moved3 = f.file("moved/castavel (disc 3).CUE");
  // The first path doesn't exist, the second entry carries its own label, and the third has number
  // 0, which makes the model use its position, 3. An entry without a label is called "Disc" and
  // its number.
  OrlixLauncherCDisc discs[3] = {{1, nullptr, "/missing/Castavel (Disc 1).cue"}, {2, "Second", d2.c_str()},
                                 {0, nullptr, d3.c_str()}};
  f.cfg.discs = discs;
  f.cfg.disc_count = 3;
  // The setting holds a disc number counted from 1, while selected_disc_index counts from 0. Disc
  // 2 is therefore index 1, and the two must move together whenever the selection changes.
  f.settings.selected_disc = 2;
  f.init();
  LauncherModel *m = f.m.get();
  EXPECT_EQ(launcher_model_disc_selected(m), 1);
  EXPECT_STREQ(launcher_model_disc_label(m, 0), "Disc 1");
  EXPECT_STREQ(launcher_model_disc_label(m, 1), "Second");
  EXPECT_EQ(launcher_model_disc_number(m, 2), 3);
  EXPECT_STREQ(launcher_model_disc_suggested_name(m, 0), "Castavel (Disc 1).cue");

  // An unrelated file while disc 2 is selected becomes disc 2's path.
  launcher_model_set_rom(m, other.c_str());
  EXPECT_EQ(m->selected_disc_index, 1);
  EXPECT_EQ(std::string(launcher_model_disc_path(m, 1)), other);
  EXPECT_EQ(m->settings.selected_disc, 2);
  // Same stem as disc 3 in another folder selects disc 3.
  launcher_model_set_rom(m, moved3.c_str());
  EXPECT_EQ(m->selected_disc_index, 2);
  EXPECT_EQ(m->settings.selected_disc, 3);
  // Without a verifier a set disc gets the fallback verdict.
  EXPECT_EQ(m->disc_verdict.verdict, 1);
  EXPECT_STREQ(m->disc_verdict.serial, "SCUS-90718");
  EXPECT_STRNE(m->rom_size_label, "--");

  // Taken up by the next init(), which also forgets the path changes made above and runs the check
  // on the image passed in.
  f.cfg.disc_verify = fake_disc_verify;
  g_verdict = 2;
  f.init(d1.c_str());
  EXPECT_EQ(f.m->disc_verdict.verdict, 2);
  EXPECT_STREQ(f.m->disc_verdict.serial, "SLES-90842");
  // An empty path clears the disc of the selected entry: the name, size and verdict all go back to
  // their "nothing chosen" values, so no result of the earlier file stays on screen.
  launcher_model_set_rom(f.m.get(), "");
  EXPECT_STREQ(f.m->rom_file_name, "(none)");
  EXPECT_STREQ(f.m->rom_size_label, "--");
  EXPECT_EQ(f.m->disc_verdict.verdict, 0);
}

TEST(LauncherModelRoster, AutofillRewritesTheDiscNumberKeepingTheAnchorsSpelling) {
  Fixture f;
  const std::string d1 = f.file("g/Game (DISC 1).bin"), d2 = f.file("g/Game (DISC 2).bin");
  const std::string e1 = f.file("h/Game cd12.bin");
  // Only the first path exists and serves as the pattern. Its "(DISC 1)" is rewritten with each
  // missing disc's number, upper case included, so disc 2 is looked for as "Game (DISC 2).bin" in
  // folder g.
  OrlixLauncherCDisc discs[3] = {{1, nullptr, d1.c_str()}, {2, nullptr, "/nope/2.bin"}, {3, nullptr, "/nope/3.bin"}};
  f.cfg.discs = discs;
  f.cfg.disc_count = 3;
  f.init();
  // Returns how many entries were filled. A rewritten name counts only if that file exists, so a
  // made-up path never enters the roster.
  EXPECT_EQ(launcher_model_autofill_sibling_discs(f.m.get()), 1);  // disc 3 does not exist
  EXPECT_EQ(std::string(launcher_model_disc_path(f.m.get(), 1)), d2);
  EXPECT_EQ(launcher_model_discs_ready_count(f.m.get()), 2);

  discs[0].path = e1.c_str();
  // Runs init() again to drop the disc 2 path filled in above; the roster then comes from discs
  // alone, now with "Game cd12.bin" as its first entry.
  f.init();
  EXPECT_EQ(launcher_model_autofill_sibling_discs(f.m.get()), 0);  // its 1 is followed by a digit
}

// The answer the fake BIOS check gives, with its return value and a call counter beside it. The
// return value says whether the check worked at all, and the ok flag inside says what it found;
// both must be set before the call that runs it.
static OrlixLauncherCBiosVerify g_bios;
static int g_bios_ret = 1;
static int g_bios_calls = 0;
static int fake_bios_verify(const char *, OrlixLauncherCBiosVerify *out) {
  ++g_bios_calls;
  *out = g_bios;
  return g_bios_ret;
}

TEST(LauncherModelBios, StatusTable) {
  Fixture f;
  // The file has to exist: a path with no file behind it ends in "BIOS file not found." as the
  // last case shows, before the other answers matter.
  const std::string bios = f.file("bios/scph.bin", 16);
  // The first seven fields are the situation and msg is the checker's own text; the want fields
  // are what the model must show. With the panel hidden the BIOS counts as usable even when the
  // check fails. With an empty path and no complaint, the text names OpenBIOS.
  struct Case {
    bool shown, path, verifier;
    int ret, ok, warn, rebuild;
    const char *msg;
    int want_ok, want_rebuild;
    const char *want_msg;
  } cases[] = {
      {false, true, true, 0, 0, 0, 0, "", 1, 0, ""},
      {true, false, false, 0, 0, 0, 0, "", 1, 0, "Using OpenBIOS."},
      {true, false, true, 0, 0, 0, 0, "", 0, 0, "BIOS verification failed."},
      {true, false, true, 1, 1, 0, 0, "", 1, 0, "Using OpenBIOS."},
      {true, true, false, 0, 0, 0, 0, "", 1, 0, ""},
      {true, true, true, 0, 0, 0, 0, "", 0, 0, "BIOS verification failed."},
      {true, true, true, 1, 0, 0, 1, "needs rebuild", 0, 1, "needs rebuild"},
  };
  for (const Case &c : cases) {
    f.cfg.offers_bios_panel = c.shown;
    f.cfg.bios_verify = c.verifier ? fake_bios_verify : nullptr;
    // Cleared first so that no flag or text from the row before leaks into this one.
    g_bios = {};
    g_bios.ok = c.ok;
    g_bios.warning = c.warn;
    g_bios.needs_rebuild = c.rebuild;
    std::snprintf(g_bios.message, sizeof g_bios.message, "%s", c.msg);
    g_bios_ret = c.ret;
    std::snprintf(f.settings.bios_path, sizeof f.settings.bios_path, "%s", c.path ? bios.c_str() : "");
    f.init();
    EXPECT_EQ(f.m->bios_ok, c.want_ok) << c.want_msg;
    EXPECT_EQ(f.m->bios_needs_rebuild, c.want_rebuild) << c.want_msg;
    EXPECT_STREQ(f.m->bios_message, c.want_msg);
  }
  f.cfg.bios_verify = nullptr;
  // There is no checker here, so the model itself must notice that the file is missing.
  std::snprintf(f.settings.bios_path, sizeof f.settings.bios_path, "/no/such/bios.bin");
  f.init();
  EXPECT_STREQ(f.m->bios_message, "BIOS file not found.");
}

TEST(LauncherModelBios, RequestConfirmAndPlayGates) {
  Fixture f;
  const std::string bios = f.file("bios/retail.bin", 16), disc = f.file("disc.cue");
  f.cfg.bios_verify = fake_bios_verify;
  g_bios = {};
  // No BIOS path is set at this point. The check is still asked, says the built-in one is usable,
  // and with a disc chosen Play is allowed.
  g_bios.ok = 1;
  g_bios_ret = 1;
  f.init(disc.c_str());
  LauncherModel *m = f.m.get();
  EXPECT_TRUE(launcher_model_can_launch(m));

  // A verifier answering 0 for a file opens the confirmation with its failure text.
  g_bios_ret = 0;
  // ok is still 1 in the answer, so it is the return value of 0 alone that makes this a failure.
  // The path is not stored while the question is open.
  launcher_model_request_bios_path(m, bios.c_str());
  EXPECT_TRUE(m->bios_confirm_open);
  EXPECT_STREQ(m->bios_message, "BIOS verification failed.");
  EXPECT_STREQ(m->settings.bios_path, "");
  // Outside setup mode accepting leaves the BIOS unchanged.
  g_bios_ret = 1;
  launcher_model_bios_confirm_accept(m);
  EXPECT_STREQ(m->settings.bios_path, "");
  EXPECT_FALSE(m->bios_confirm_open);

  // A good BIOS is adopted (absolute) and written beside the executable.
  launcher_model_request_bios_path(m, bios.c_str());
  // The model stores the resolved absolute path, so the choice still works when the program is
  // started from another folder. The test resolves its own path too, since the temporary folder
  // may be reached through a symbolic link.
  EXPECT_EQ(std::string(m->settings.bios_path), fs::canonical(bios).string());
  std::ifstream cfg(f.dir / "bios.cfg");
  std::string line;
  std::getline(cfg, line);
  EXPECT_EQ(line, fs::canonical(bios).string());
  // Asking for the same path again does nothing, not even a verification.
  const int calls = g_bios_calls;
  launcher_model_request_bios_path(m, bios.c_str());
  EXPECT_EQ(g_bios_calls, calls);

  // A disc verdict of 3 keeps Play off and the BIOS prompt out of the way.
  f.cfg.disc_verify = fake_disc_verify;
  g_verdict = 3;
  g_bios.ok = 0;
  g_bios.needs_rebuild = 1;
  // Set in the host's block, so init() finds a chosen BIOS that needs a rebuild. The only
  // difference between the two init() calls that follow is the disc verdict: with 3 the disc is
  // the obstacle and the BIOS prompt keeps quiet, with 1 the BIOS is what blocks Play.
  std::snprintf(f.settings.bios_path, sizeof f.settings.bios_path, "%s", bios.c_str());
  f.init(disc.c_str());
  EXPECT_FALSE(launcher_model_can_launch(f.m.get()));
  EXPECT_FALSE(launcher_model_bios_blocks_play(f.m.get()));
  g_verdict = 1;
  f.init(disc.c_str());
  EXPECT_TRUE(launcher_model_bios_blocks_play(f.m.get()));
}

// The first-run wizard of a program whose disc is optional lets the user on exactly when Play
// would start it without a disc: a usable BIOS and no job running. A program that needs a disc
// still needs one chosen.
TEST(LauncherModelBios, TheWizardFinishesWithoutADiscWherePlayNeedsNone) {
  Fixture f;
  f.cfg.bios_verify = fake_bios_verify;
  g_bios_ret = 1;
  const struct {
    int disc_optional, bios_ok, job_busy, finishes;
  } cases[] = {{1, 1, 0, 1}, {1, 0, 0, 0}, {1, 1, 1, 0}, {0, 1, 0, 0}};
  for (const auto &c : cases) {
    f.cfg.disc_optional = c.disc_optional;
    g_bios = {};
    g_bios.ok = c.bios_ok;
    f.init();
    // Set by hand after init(), which would clear it. No job really runs, so nothing has to be
    // polled or waited for.
    f.m->job_busy = c.job_busy;
    EXPECT_EQ(launcher_model_can_finish_setup(f.m.get()), c.finishes)
        << "disc optional " << c.disc_optional << " bios ok " << c.bios_ok << " job " << c.job_busy;
    // Both questions must give the same answer in each row; if they drifted apart, the wizard
    // could let the user out to a Play button that stays off, or hold them back for no reason.
    EXPECT_EQ(launcher_model_can_launch(f.m.get()), c.finishes)
        << "disc optional " << c.disc_optional << " bios ok " << c.bios_ok << " job " << c.job_busy;
  }
}

TEST(LauncherModelBios, SetupModeWithoutPrepareReopensTheWizard) {
  Fixture f;
  const std::string bios = f.file("bios/retail.bin", 16), disc = f.file("disc.cue");
  f.cfg.setup_mode = 1;
  f.cfg.bios_verify = fake_bios_verify;
  g_bios = {};
  g_bios.needs_rebuild = 1;
  g_bios_ret = 1;
  f.init(disc.c_str());
  LauncherModel *m = f.m.get();
  // init() ran the check and found a BIOS that needs a rebuild. These two flags put the model into
  // the state of a user with the wizard open and a working BIOS who now picks another one.
  m->bios_ok = 1;
  m->wizard_open = 1;
  // The wizard and the question are not shown together: the wizard closes and
  // bios_confirm_from_wizard remembers to bring it back.
  launcher_model_request_bios_path(m, bios.c_str());
  EXPECT_TRUE(m->bios_confirm_open);
  EXPECT_TRUE(m->bios_confirm_from_wizard);
  EXPECT_FALSE(m->wizard_open);
  // Set-up mode is on but no prepare callback is configured, so there is no job that could build
  // the BIOS in. The path stays empty and the user returns to the wizard with its toolchain step
  // marked done.
  launcher_model_bios_confirm_accept(m);
  EXPECT_STREQ(m->settings.bios_path, "");
  EXPECT_TRUE(m->wizard_open);
  EXPECT_EQ(m->toolchain_step_done, 1);
}

TEST(LauncherModelBios, CartridgeChecksGateLaunch) {
  Fixture f;
  f.cfg.system_name = "SUPER NINTENDO";
  f.cfg.offers_bios_panel = 0;
  const std::string rom = f.file("rom.sfc", 1024);
  f.init(rom.c_str());
  // Without an expected checksum there is nothing to compare, so the ROM may start but is not
  // called verified. Once a checksum is expected and differs, starting is refused.
  EXPECT_TRUE(launcher_model_can_launch(f.m.get()));
  EXPECT_FALSE(launcher_model_rom_verified(f.m.get()));
  f.cfg.check_crc32 = 1;
  f.cfg.expected_crc32 = 0x12345678;
  f.init(rom.c_str());
  EXPECT_FALSE(launcher_model_can_launch(f.m.get()));
  // 256 KiB + 512: the copier header is skipped before hashing.
  std::string body(262144, 'y');
  {
    std::ofstream o(f.dir / "hdr.sfc", std::ios::binary);
    o << std::string(512, 'H') << body;
  }
  extern uint32_t orlixui_crc32_compute(const void *, size_t);
  // The sum is taken over the body alone, without the 512 leading bytes. The file is 262656 bytes
  // long, which leaves 512 over after whole KiB, and that remainder is what gives a copier header
  // away.
  f.cfg.expected_crc32 = orlixui_crc32_compute(body.data(), body.size());
  const char *sha1s[] = {"0000000000000000000000000000000000000000"};
  f.cfg.sha1_list = sha1s;
  f.cfg.sha1_count = 1;
  f.init((f.dir / "hdr.sfc").c_str());
  // The CRC and the SHA-1 are judged separately: here the CRC matches while the listed SHA-1 does
  // not. The computed SHA-1 is kept as 40 hex digits either way.
  EXPECT_TRUE(f.m->rom_crc_ok);
  EXPECT_EQ(std::strlen(f.m->rom_sha1_hex), 40u);
  EXPECT_FALSE(f.m->rom_sha1_ok);
}

// --- jobs ---

static std::string g_job_result = "", g_job_error = "";
static int g_job_ret = 1;
// Stands in for both the prepare and the rebuild callback. It reports progress once with a
// fraction and once with -1, which means text only, then hands back whatever result, error text
// and return value the test has put in the globals. Both texts are cut to the sizes the caller
// gave.
static int fake_job(const char *in, char *out, int out_size, char *err, int err_size, OrlixLauncherCProgressFn p,
                    void *user) {
  p(user, "halfway", 0.5f);
  p(user, "text only", -1.0f);
  std::snprintf(out, size_t(out_size), "%s", g_job_result.empty() ? "" : g_job_result.c_str());
  std::snprintf(err, size_t(err_size), "%s", g_job_error.c_str());
  (void)in;
  return g_job_ret;
}

// A finished job is noticed only when the model is polled; the poll takes the result and clears
// job_busy, so merely sleeping here would never end. After 20 seconds it gives up and returns with
// job_busy still set, leaving it to the caller's checks to fail.
static void wait_job(LauncherModel *m) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (m->job_busy && std::chrono::steady_clock::now() < deadline) {
    launcher_model_poll_prepare_disc(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(LauncherModelJobs, PrepareChainsIntoRebuildAndRelaunch) {
  Fixture f;
  const std::string disc = f.file("disc.cue");
  const std::string exe = f.file("build/Castavel");
  f.cfg.setup_mode = 1;
  f.cfg.prepare_with_progress = fake_job;
  f.cfg.rebuild = fake_job;
  // These two flags make the chain: the first starts a rebuild once prepare has succeeded, and the
  // second turns a successful rebuild into result 3, which asks the host to restart into the new
  // program.
  f.cfg.rebuild_after_generate = 1;
  f.cfg.relaunch_after_rebuild = 1;
  f.init(disc.c_str());
  LauncherModel *m = f.m.get();
  g_job_ret = 1;
  g_job_error = "";
  g_job_result = disc;
  launcher_model_start_prepare_disc(m, disc.c_str());
  ASSERT_TRUE(m->job_busy);
  // The rebuild starts from the poll that takes the prepare result.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits for the result and not for job_busy, because job_busy looks the same during prepare and
  // during the rebuild and could not tell the end of the chain from its middle.
  while (m->result != 3 && std::chrono::steady_clock::now() < deadline) {
    if (m->job_busy) g_job_result = exe;
    launcher_model_poll_prepare_disc(m);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(m->result, 3);
  // The path to restart into is what the rebuild callback returned, not something the model works
  // out.
  EXPECT_EQ(std::string(m->relaunch_exe_path), exe);
  EXPECT_STREQ(m->job_status, "Build complete \xe2\x80\x94 restarting\xe2\x80\xa6");
  EXPECT_TRUE(m->generate_done);
  EXPECT_FALSE(m->job_busy);
  // Sidecars also land beside the new executable.
  EXPECT_TRUE(fs::exists(f.dir / "build" / "disc.cfg"));
  // A poll after the result was taken changes nothing.
  launcher_model_poll_prepare_disc(m);
  EXPECT_EQ(m->result, 3);
}

TEST(LauncherModelJobs, FailuresAndEmptyResultsReportAndRevert) {
  Fixture f;
  const std::string disc = f.file("disc.cue");
  f.cfg.setup_mode = 1;
  f.cfg.prepare_with_progress = fake_job;
  f.cfg.setup_needs_generate = 1;
  f.init(disc.c_str());
  LauncherModel *m = f.m.get();
  // init() may have opened the wizard in set-up mode. It is closed here so that the failure is
  // what opens it again.
  m->wizard_open = 0;
  // The callback claims success but returns no path. That counts as a failure, and since it gave
  // no error text either, the model supplies its own.
  g_job_ret = 1;
  g_job_result = "";
  g_job_error = "";
  launcher_model_start_prepare_disc(m, disc.c_str());
  wait_job(m);
  EXPECT_STREQ(m->job_error, "Disc prepare failed.");
  EXPECT_TRUE(m->wizard_open);

  // An adopted BIOS is undone when the job fails; the callback's text wins.
  std::snprintf(m->bios_previous_path, sizeof m->bios_previous_path, "/old/bios.bin");
  // Puts the model in the state after a BIOS was adopted and before its build finished. Neither
  // path exists, and none needs to: undoing only copies the previous path back and clears
  // bios_adopted, so a second failure cannot undo twice.
  std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "/new/bios.bin");
  m->bios_adopted = 1;
  g_job_ret = 0;
  g_job_error = "vantrel generate failed (exit 1): boom";
  launcher_model_start_prepare_disc(m, disc.c_str());
  wait_job(m);
  EXPECT_STREQ(m->job_error, "vantrel generate failed (exit 1): boom");
  EXPECT_STREQ(m->settings.bios_path, "/old/bios.bin");
  EXPECT_FALSE(m->bios_adopted);

  // No image: the rebuild is not started.
  f.cfg.rebuild = fake_job;
  // Starts the model again without an image. The refusal must come before a job is started, so
  // job_busy stays 0 and there is nothing to wait for.
  f.init();
  launcher_model_start_rebuild(f.m.get());
  EXPECT_STREQ(f.m->job_error, "Select a ROM before rebuilding.");
  EXPECT_FALSE(f.m->job_busy);
}

// The BIOS judged by its name, and whether a judge ran on the launcher's thread once the window is
// up: the previous BIOS shown again when a rebuild is declined or its adoption undone must not be
// read there, where its folder could hold the window.
static std::thread::id g_launcher_thread;
// Atomic because the check can run on a reading thread while the test's own thread looks at the
// count.
static std::atomic<int> g_judged_on_launcher{0};
// An empty path is the bundled BIOS and usable, a path containing "retail" needs a rebuild, and
// anything else is usable. The verdict follows from the path alone, so the test can tell from the
// message which BIOS was judged last.
static int judge_by_name(const char *path, OrlixLauncherCBiosVerify *out) {
  // Before the test stores its thread id, the global holds the id of no thread, which equals no
  // running thread, so the checks made by init() are not counted.
  if (std::this_thread::get_id() == g_launcher_thread) ++g_judged_on_launcher;
  std::memset(out, 0, sizeof *out);
  if (!path[0]) {
    out->ok = 1;
    std::snprintf(out->message, sizeof out->message, "Using bundled OpenBIOS.");
  } else if (std::strstr(path, "retail")) {
    out->needs_rebuild = 1;
    std::snprintf(out->message, sizeof out->message, "This retail BIOS is not compiled into the current build.");
  } else {
    out->ok = 1;
    std::snprintf(out->message, sizeof out->message, "SCPH1001.BIN (CRC OK).");
  }
  return 1;
}

// Three ways lead back to the earlier BIOS after a retail one was picked: the question is
// declined, it is accepted where no rebuild is possible, or the build fails. In each the old path
// and its good status must return without a check on the launcher's thread.
TEST(LauncherModelBios, ThePreviousBiosShownAgainIsNotReadOnTheLaunchersThread) {
  enum class Way { Cancel, AcceptOutsideSetup, FailedBuild };
  const struct Row {
    const char *name;
    Way way;
  } rows[] = {
      {"rebuild declined", Way::Cancel},
      {"adoption undone outside set-up", Way::AcceptOutsideSetup},
      {"adoption undone after a failed build", Way::FailedBuild},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    // Resolved up front so that the path compared at the end is the same text the model started
    // with.
    const std::string good = fs::canonical(f.file("bios/scph1001.bin", 16)).string(),
                      retail = f.file("bios/retail.bin", 16), disc = f.file("disc.cue");
    f.cfg.bios_verify = judge_by_name;
    // Only this way has set-up mode and a prepare callback, made to fail, so accepting really
    // starts a job whose failure then undoes the adoption.
    if (row.way == Way::FailedBuild) {
      f.cfg.setup_mode = 1;
      f.cfg.prepare_with_progress = fake_job;
      g_job_ret = 0;
      g_job_error = "vantrel generate failed (exit 1): boom";
    }
    std::snprintf(f.settings.bios_path, sizeof f.settings.bios_path, "%s", good.c_str());
    f.init(disc.c_str());
    LauncherModel *m = f.m.get();
    // This first check still ran directly inside init(), so its result is there without waiting.
    ASSERT_EQ(m->bios_ok, 1);
    // The window is up: reads go to threads of their own from now on.
    psx_write_worker_set_off_thread(true);
    g_launcher_thread = std::this_thread::get_id();
    g_judged_on_launcher = 0;
    // Plays the part of the launcher's frame loop: finished reads and jobs reach the model only
    // through these two polls. It stops as soon as the condition holds and gives up after a
    // minute, and the last look at the condition decides the answer.
    const auto taken = [&](const std::function<bool()> &done) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!done() && std::chrono::steady_clock::now() < until) {
        launcher_reads_poll(m);
        launcher_model_poll_prepare_disc(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return done();
    };
    // The retail BIOS is judged on another thread, so the question is not open yet when this
    // returns; it opens in a later poll.
    launcher_model_request_bios_path(m, retail.c_str());
    EXPECT_TRUE(taken([&] { return m->bios_confirm_open != 0; }));
    if (row.way == Way::Cancel)
      launcher_model_bios_confirm_cancel(m);
    else
      launcher_model_bios_confirm_accept(m);
    // Both must be over: the failed job undoes the adoption, and that in turn starts a read of the
    // old BIOS, so an idle job alone would be too early to check the status.
    EXPECT_TRUE(taken([&] { return !launcher_reads_pending() && !m->job_busy; }));
    // The choices written meanwhile go into the fixture's folder, which goes with the row.
    EXPECT_TRUE(psx_write_worker_wait_for_tests(60000));
    // The switch is global. It goes back so that later tests again find results ready when a call
    // returns, without polling.
    psx_write_worker_set_off_thread(false);
    g_launcher_thread = {};
    EXPECT_EQ(g_judged_on_launcher.load(), 0) << "a BIOS was judged on the launcher's thread";
    EXPECT_STREQ(m->settings.bios_path, good.c_str());
    EXPECT_EQ(m->bios_ok, 1);
    EXPECT_EQ(m->bios_needs_rebuild, 0);
    EXPECT_STREQ(m->bios_message, "SCPH1001.BIN (CRC OK).");
    launcher_reads_forget();
  }
  // The job globals are put back to success for the tests that run afterwards in the same process.
  g_job_ret = 1;
  g_job_error.clear();
}

TEST(LauncherModelJobs, ToolchainStepWithoutInstaller) {
  Fixture f;
  f.cfg.setup_mode = 1;
  f.cfg.offers_toolchain = 1;
  f.init();
  LauncherModel *m = f.m.get();
  // Cleared by hand so that the step has something to install whatever init() found on this
  // machine. There is no install callback, so the error appears at once and no job starts.
  m->toolchain_present = 0;
  launcher_model_start_ensure_toolchain(m);
  EXPECT_STREQ(m->job_error, "Toolchain install is not available in this build.");
  EXPECT_FALSE(m->job_busy);
}

TEST(LauncherModelJobs, SidecarsListTheDiscSetOrTheImage) {
  Fixture f;
  const std::string disc = f.file("one.cue");
  OrlixLauncherCDisc discs[3] = {{1, nullptr, "/x/1.cue"}, {2, nullptr, "/x/2.cue"}, {3, nullptr, "/x/3.cue"}};
  f.cfg.discs = discs;
  f.cfg.disc_count = 3;
  f.init();
  // This path belongs to none of the three discs. disc.cfg lists the set only when its files
  // exist, so here it holds the chosen image alone, on one line.
  launcher_model_set_rom(f.m.get(), "/nowhere/else.cue");
  lm_persist_setup_sidecars(f.m.get());
  std::ifstream in(f.dir / "disc.cfg");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "/nowhere/else.cue\n");  // none of the three exists
  EXPECT_FALSE(fs::exists(f.dir / "bios.cfg"));
  // A leftover .tmp file would mean the new text never replaced the old file.
  EXPECT_FALSE(fs::exists(f.dir / "disc.cfg.tmp"));
}

// A BIOS, disc or memory card the player picks whose path the launcher's files cannot keep (not
// UTF-8 for settings.toml, a line break for bios.cfg and disc.cfg) is refused then and there, by
// name, and the choice stays as it was.
TEST(LauncherModelSettings, APickedPathTheFilesCannotKeepIsRefusedByName) {
  Fixture f;
  f.init();
  LauncherModel *m = f.m.get();
  // Backslashes, quotes and spaces are awkward but can be kept, so this name must be accepted. It
  // then serves as the choice that the refused paths below may not disturb.
  const std::string disc = f.file("kept\\name \"x\".cue");
  // The picker is global, and its kind decides whether the chosen file becomes the game or the
  // BIOS, so it is set before the choice is applied.
  g_rom_picker.kind = kPickGameFile;
  apply_builtin_picker_selection(m, disc.c_str());
  EXPECT_STREQ(launcher_model_rom_path(m), disc.c_str()) << m->notice;
  const std::string bios_before = m->settings.bios_path, card_before = m->settings.memcard1_path;
  // The byte 0xFF never occurs in UTF-8. A carriage return counts as a line break as well as a
  // line feed, since either would spoil a file that keeps one path per line. The message names the
  // file that cannot hold the path, so it differs between disc and BIOS.
  const struct {
    int kind;  // -1: memory card 1
    std::string path;
    const char *says;
  } cases[] = {
      {kPickGameFile, "/d/bad\xff.cue", "its name is not UTF-8 text, which settings.toml cannot hold"},
      {kPickGameFile, "/d/new\nline\x1b.cue", "its name holds a line break, which disc.cfg cannot hold"},
      {kPickGameFile, "/d/trailing.cue\r", "its name holds a line break, which disc.cfg cannot hold"},
      {kPickBios, "/b/bad\xff.bin", "its name is not UTF-8 text, which settings.toml cannot hold"},
      {kPickBios, "/b/new\nline.bin", "its name holds a line break, which bios.cfg cannot hold"},
      {-1, "/c/bad\xff.mcd", "its name is not UTF-8 text, which settings.toml cannot hold"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(psx_shown_text(c.path));
    // Cleared so that a row cannot pass on the message left by the one before.
    m->notice[0] = '\0';
    if (c.kind >= 0) {
      g_rom_picker.kind = c.kind;
      apply_builtin_picker_selection(m, c.path.c_str());
    } else {
      launcher_model_set_memcard_path(m, 0, c.path.c_str());
    }
    const std::string notice = m->notice;
    EXPECT_NE(notice.find("\"" + psx_shown_text(c.path) + "\" cannot be remembered: " + c.says), std::string::npos)
        << notice;
    // The path is shown in its printable form: a raw line break or escape byte in the notice would
    // break the line or reach a terminal as a control sequence.
    EXPECT_EQ(notice.find_first_of("\n\r\x1b"), std::string::npos) << psx_shown_text(notice);
    EXPECT_STREQ(launcher_model_rom_path(m), disc.c_str());
    EXPECT_EQ(m->settings.bios_path, bios_before);
    EXPECT_EQ(m->settings.memcard1_path, card_before);
  }
}

// --- input ---

TEST(LauncherModelInput, SourcesModesAndMapAll) {
  Fixture f;
  f.cfg.players = 8;
  f.init();
  LauncherModel *m = f.m.get();
  // No player starts on a pad, and SDL's first pad (id 0) is a pad like any other.
  for (const LauncherPadId &pad : m->pad_device_id) EXPECT_FALSE(pad.present());
  // Presence has to be told by present() and not by testing the id for zero, because 0 is a real
  // pad.
  launcher_model_set_source(m, 1, 2, LauncherPadId{0}, "First Pad", "guid-0");
  EXPECT_TRUE(m->pad_device_id[1].present());
  EXPECT_EQ(m->pad_device_id[1].value, 0);
  launcher_model_set_source(m, 1, 1, kLauncherNoPad, nullptr, nullptr);
  EXPECT_FALSE(m->pad_device_id[1].present());
  // init() left this mode at 1, so the 2 comes from choosing a pad above. Going back to a source
  // without a pad releases the device but leaves the mode alone.
  EXPECT_EQ(m->settings.pad_mode[1], 2);
  launcher_model_set_source(m, 1, 2, LauncherPadId{7}, "Gamepad", "guid-123");
  launcher_model_set_pad_mode(m, 4, 2);  // player index 4 edits the second player
  EXPECT_EQ(m->settings.pad_mode[1], 2);
  // "Gamepad" as a name would not tell one pad from another, so the label shows the GUID instead.
  EXPECT_STREQ(launcher_model_player_src_label(m, 1), "guid-123");
  launcher_model_set_source(m, 2, 2, LauncherPadId{3}, "Pad Three", "g3");
  // Steps from the pad to no source at all. The name of the last pad is kept, although the label
  // already says None.
  launcher_model_cycle_player_src(m, 2);
  EXPECT_STREQ(launcher_model_player_src_label(m, 2), "None");
  EXPECT_STREQ(m->pad_device_name[2], "Pad Three");

  m->config_player = 0;
  // Mapping all buttons in a row needs a pad. Player 0 has none and is refused; player 1 still has
  // pad 7 from above, so the same call works there.
  launcher_model_set_source(m, 0, 1, kLauncherNoPad, nullptr, nullptr);
  launcher_model_begin_map_all(m);
  EXPECT_FALSE(m->map_all_active);
  m->config_player = 1;
  launcher_model_begin_map_all(m);
  ASSERT_TRUE(m->map_all_active);
  EXPECT_TRUE(m->capture_from_pad);
  // There are 24 steps, numbered 0 to 23. Beginning stands at step 0, 23 advances reach the last
  // one, and the 24th ends the run and puts the counter back to 0.
  for (int i = 0; i < 23; ++i) launcher_model_map_all_advance(m);
  EXPECT_EQ(m->map_all_step, 23);
  EXPECT_EQ(m->capture_button, 13);  // R3 last
  launcher_model_map_all_advance(m);
  EXPECT_FALSE(m->map_all_active);
  EXPECT_EQ(m->map_all_step, 0);

  launcher_model_set_mouse_bind(m, 3, 1);
  // A negative value means unbound and is stored as -1, whatever negative number came in.
  launcher_model_set_mouse_bind(m, 0, -5);
  EXPECT_EQ(m->settings.mouse_binds[0], -1);
  // 30 is beyond the list of buttons. Starting a capture for it would later write outside the key
  // table, so nothing starts. A valid capture stores its key for config_player, here 1, at
  // key_binds[1][6].
  launcher_model_begin_capture(m, 30);
  EXPECT_FALSE(m->capture_active);
  launcher_model_begin_capture(m, 6);
  launcher_model_set_captured_key(m, 44);
  EXPECT_EQ(m->settings.key_binds[1][6], 44);
  // Hotkeys and buttons have separate capture flags, and only one may be on; otherwise a single
  // key press could be taken for both.
  launcher_model_begin_hk_capture(m, 3);
  EXPECT_FALSE(m->capture_active);
  EXPECT_TRUE(m->hotkey_capture_active);
}

// --- extras ---

TEST(LauncherModelExtras, MultitapCardsAndPasswords) {
  Fixture f;
  f.cfg.players = 8;
  f.init();
  LauncherModel *m = f.m.get();
  // Eight players are configured, but only two show until the multitap is on.
  EXPECT_EQ(launcher_model_visible_player_count(m), 2);
  launcher_model_toggle_multitap(m);
  EXPECT_EQ(launcher_model_visible_player_count(m), 8);
  // Player index 5 disappears when the multitap goes off, so the page being edited moves back to
  // index 1, the last one still visible.
  m->config_player = 5;
  launcher_model_toggle_multitap(m);
  EXPECT_EQ(m->config_player, 1);

  const std::string card = (f.dir / "new.mcd").string();
  // The file does not exist yet. It is created at 131072 bytes, which is 128 KiB, the size of a
  // PlayStation memory card, and becomes the card in slot 1, which is index 0.
  launcher_model_new_memcard(m, 0, card.c_str());
  EXPECT_TRUE(m->memcard_created[0]);
  EXPECT_EQ(fs::file_size(card), 131072u);
  EXPECT_EQ(std::string(m->settings.memcard1_path), card);

  const std::string save = (f.dir / "pass.sav").string();
  f.cfg.password_save_file = save.c_str();
  f.cfg.password_record_offset = 100;
  f.init();
  m = f.m.get();
  // Spaces, hyphens and line breaks are ignored, and what remains must be 12 digits from 1 to 8,
  // shown in groups of four. The save file did not exist, so committing creates it at 2048 bytes
  // with the record at offset 100.
  EXPECT_TRUE(launcher_model_password_commit(m, "1234 5678-\n8765"));
  EXPECT_STREQ(m->password_text, "1234-5678-8765");
  EXPECT_EQ(fs::file_size(save), 2048u);
  // A 9, a 0, and 11 digits instead of 12: each is refused, and the password accepted before stays
  // in place.
  EXPECT_FALSE(launcher_model_password_commit(m, "1234 5678 1239"));
  EXPECT_FALSE(launcher_model_password_commit(m, "1234 5678 1230"));
  EXPECT_FALSE(launcher_model_password_commit(m, "12345678123"));
  EXPECT_STREQ(m->password_text, "1234-5678-8765");
  {
    std::fstream io(save, std::ios::in | std::ios::out | std::ios::binary);
    // The version sits 8 bytes into the record, so at 108 in the file. Opening for both reading
    // and writing keeps the other bytes, which makes the version the only thing that changed.
    io.seekp(100 + 8);
    io.put(2);  // version 2 is not read
  }
  launcher_model_password_reload(m);
  EXPECT_STREQ(m->password_text, "");
}

TEST(LauncherModelExtras, RomPatchPreparesACacheFileOrSaysWhy) {
  Fixture f;
  f.cfg.system_name = "SUPER NINTENDO";
  f.cfg.offers_bios_panel = 0;
  f.cfg.offers_rom_patch = 1;
  // The folder name has a dot of its own and the file has a long extension, so the extension must
  // be taken from the file name alone. Since it is too long to carry over, the cached copy gets
  // ".rom".
  const std::string rom = f.file("dir.v2/game.averyverylongext", 64);
  const std::string cache = (f.dir / "cache").string();
  fs::create_directories(cache);
  const char *sha1s[] = {"eeaeb5a3a4d6b6b0b2e1e2b7c6b5c7e7e3e3a3b3"};
  f.cfg.sha1_list = sha1s;
  f.cfg.sha1_count = 1;
  f.cfg.patch_cache_dir = cache.c_str();
  f.init(rom.c_str());
  LauncherModel *m = f.m.get();
  // With no patch chosen this succeeds without making a file. An empty patched_rom_path means the
  // ROM itself is used.
  EXPECT_EQ(launcher_model_prepare_rom_patch(m), 1);  // nothing to patch
  EXPECT_STREQ(m->patched_rom_path, "");

  const std::string patch = (f.dir / "p.ips").string();
  {
    std::ofstream o(patch, std::ios::binary);
    // An IPS record is a three-byte offset, a two-byte length and the data: here offset 1, length
    // 1, the byte Z. The length of 6 is given to the string because the text contains zero bytes
    // and would otherwise end at the first. One byte is replaced, so the file stays at 64 bytes.
    o << "PATCH" << std::string("\0\0\x01\0\x01Z", 6) << "EOF";
  }
  launcher_model_set_rom_patch(m, patch.c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(m), 0);
  EXPECT_STREQ(m->rom_patch_message, "The source ROM must verify before applying a patch.");

  // Make the source verify, then the patched copy is cached with ".rom" (13-character extension).
  static std::string real_sha1;
  // Copied out of the model, because the next init() rewrites rom_sha1_hex while the SHA-1 list is
  // being compared against it. Listing the ROM's own digest makes it verify.
  real_sha1 = m->rom_sha1_hex;
  sha1s[0] = real_sha1.c_str();
  f.init(rom.c_str());
  m = f.m.get();
  // init() started the model afresh, so the patch has to be chosen again.
  launcher_model_set_rom_patch(m, patch.c_str());
  ASSERT_EQ(launcher_model_prepare_rom_patch(m), 1) << m->rom_patch_message;
  EXPECT_STREQ(m->rom_patch_message, "Patch prepared and checksum-verified.");
  const std::string cached = m->patched_rom_path;
  EXPECT_EQ(cached.substr(cached.size() - 4), ".rom");
  EXPECT_EQ(fs::file_size(cached), 64u);
  // Whoever starts the game asks for this path, which leads to the cached copy and not the
  // original, and the original file is left unpatched.
  EXPECT_EQ(std::string(launcher_model_effective_rom_path(m)), cached);
  EXPECT_EQ(std::strlen(m->settings.rom_patch_crc32), 8u);
}

// The largest cartridge, 64 MiB, rewritten whole by a BPS patch: the patch file is 64 MiB and 29
// bytes (header, sizes, one action and the checksums around the image). The launcher reads the
// ROM and that patch from their files and caches the patched image; the sanitizer run takes the
// same files.
TEST(LauncherRomPatch, APatchRewritingTheLargestCartridgeWholeIsReadAndApplied) {
  Fixture f;
  f.cfg.system_name = "SUPER NINTENDO";
  f.cfg.offers_bios_panel = 0;
  f.cfg.offers_rom_patch = 1;
  const size_t image = kRomPatchMaxImageBytes;
  const std::string rom = (f.dir / "game.sfc").string();
  {
    std::ofstream o(rom, std::ios::binary);
    const std::string piece(1 << 20, 'x');
    // The image size is a whole number of MiB, so full pieces end exactly at 64 MiB and no shorter
    // last piece is needed.
    for (size_t at = 0; at < image; at += piece.size()) o << piece;
  }
  const std::string cache = (f.dir / "cache").string();
  fs::create_directories(cache);
  f.cfg.patch_cache_dir = cache.c_str();
  // The source must verify: first learn its SHA-1, then list it.
  const char *sha1s[] = {"0000000000000000000000000000000000000000"};
  f.cfg.sha1_list = sha1s;
  f.cfg.sha1_count = 1;
  f.init(rom.c_str());
  static std::string rom_sha1;
  rom_sha1 = f.m->rom_sha1_hex;
  ASSERT_EQ(rom_sha1.size(), 40u);
  sha1s[0] = rom_sha1.c_str();
  f.init(rom.c_str());
  LauncherModel *m = f.m.get();
  ASSERT_TRUE(launcher_model_rom_verified(m));

  // Written a megabyte at a time, with the checksums kept running: the test itself holds no buffer
  // as large as the patch.
  const std::string patch = (f.dir / "whole.bps").string();
  {
    // i * 7 alone repeats after 256 bytes; adding i >> 16 raises the value by one for each 64 KiB.
    // Byte 0 is 0 and byte 65536 is 1, so a block put in the wrong place would show.
    auto target_byte = [](size_t i) { return uint8_t(i * 7 + (i >> 16)); };
    std::ofstream o(patch, std::ios::binary);
    // The running values start at all ones and are kept uninverted, as crc32_update carries them
    // from piece to piece. They are inverted only when written out.
    u32 patch_crc = 0xFFFFFFFF, target_crc = 0xFFFFFFFF, source_crc = 0xFFFFFFFF;
    auto put = [&](const Bytes &b) {
      patch_crc = crc32_update(patch_crc, b.data(), b.size());
      o.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    };
    Bytes head = {'B', 'P', 'S', '1'};
    // After the four magic bytes come the source size, the target size and a metadata length of 0,
    // in the format's own variable-length numbers.
    bps_num(head, image);
    bps_num(head, image);
    bps_num(head, 0);
    // An action packs its length less one above two bits of type, and type 1 takes its bytes from
    // the patch itself. For 64 MiB that is (67108863 << 2) | 1, or 268435453, still a four-byte
    // number.
    bps_num(head, ((image - 1) << 2) | 1);  // one target read of the whole image
    put(head);
    Bytes piece(1 << 20), source(1 << 20, 'x');
    for (size_t at = 0; at < image; at += piece.size()) {
      for (size_t i = 0; i < piece.size(); ++i) piece[i] = target_byte(at + i);
      target_crc = crc32_update(target_crc, piece.data(), piece.size());
      source_crc = crc32_update(source_crc, source.data(), source.size());
      put(piece);
    }
    Bytes crcs;
    le32(crcs, ~source_crc);
    le32(crcs, ~target_crc);
    put(crcs);
    Bytes last;
    // The last checksum covers everything before it, including the other two, so it is inverted
    // only after those have gone through put(). Written any earlier it would not match the file.
    le32(last, ~patch_crc);
    put(last);
  }
  // The 29 bytes are 4 for the magic, 4 for each size, 1 for the metadata length, 4 for the action
  // and 12 for the three checksums. A different size would mean the patch was built wrongly,
  // before the launcher is blamed.
  ASSERT_EQ(fs::file_size(patch), image + 29);
  launcher_model_set_rom_patch(m, patch.c_str());
  ASSERT_EQ(launcher_model_prepare_rom_patch(m), 1) << m->rom_patch_message;
  EXPECT_STREQ(m->rom_patch_message, "Patch prepared and checksum-verified.");
  ASSERT_EQ(fs::file_size(m->patched_rom_path), image);
  std::ifstream cached(m->patched_rom_path, std::ios::binary);
  // Only the last three bytes are compared, enough to show that the action was applied to the very
  // end of the image; the bytes before are covered by the target checksum.
  cached.seekg(std::streamoff(image - 3));
  char tail[3] = {};
  cached.read(tail, 3);
  for (size_t i = image - 3; i < image; ++i) EXPECT_EQ(uint8_t(tail[i - (image - 3)]), uint8_t(i * 7 + (i >> 16))) << i;
}

// A choice that cannot be written is named on the launcher's notice line, not dropped in
// silence. A folder stands where the file should be, so the write fails even for the superuser.
TEST(LauncherModelJobs, AChoiceThatCannotBeSavedIsNamedOnTheNoticeLine) {
  Fixture f;
  f.init();
  fs::create_directories(f.dir / "bios.cfg");
  const fs::path bios = f.dir / "scph1001.bin";
  std::ofstream(bios, std::ios::binary) << std::string(524288, '\0');
  // The choice itself is valid; only remembering it fails, and the notice names the file that
  // could not be written.
  launcher_model_set_bios_path(f.m.get(), bios.c_str());
  EXPECT_NE(std::string(f.m->notice).find("BIOS and disc choices were not saved: " + (f.dir / "bios.cfg").string()),
            std::string::npos)
      << f.m->notice;

  launcher_model_set_notice(f.m.get(), "");
  fs::create_directories(f.dir / "config.ini");
  launcher_set_config_path((f.dir / "config.ini").c_str());
  // Set by hand to stand for the key in use. The label may change only after the hotkey has been
  // written, or the screen would promise a key that is gone at the next start.
  std::strcpy(f.m->hotkey_labels[0], "Alt+Return");
  launcher_binds_set_hotkey(f.m.get(), 0, SDLK_F11, 0);
  EXPECT_NE(std::string(f.m->notice).find("The hotkey was not saved: " + (f.dir / "config.ini").string()),
            std::string::npos)
      << f.m->notice;
  EXPECT_STREQ(f.m->hotkey_labels[0], "Alt+Return");  // the label still shows the key in use
  // The path is global and lies in a folder about to be deleted, so it is reset for the tests that
  // follow.
  launcher_set_config_path(nullptr);
}

// Every file the launcher writes when the player asks for it (a new memory card, a hotkey, the BIOS
// and disc choices), in a folder that is full or read-only: the file there keeps its bytes, and
// the notice line, where the player is looking, and standard error both say what was not saved
// and the system's reason, with advice that fits it.
TEST(LauncherModelJobs, EveryWriteThePlayerAsksForSaysItsCauseOnTheNoticeAndKeepsTheOldFile) {
  using test_files::FullFolder;
  struct Case {
    const char *name;
    const char *file;    // the file in the folder that keeps its bytes
    const char *notice;  // how the notice begins
    // Makes the write the player asked for, with folder as the place it goes.
    void (*act)(Fixture &f, const fs::path &folder);
  };
  const Case cases[] = {
      {"memory card New", "new.mcd", "Memory card 1 was not created: ",
       [](Fixture &f, const fs::path &folder) { launcher_model_new_memcard(f.m.get(), 0, (folder / "new.mcd").c_str()); }},
      {"hotkey", "config.ini", "The hotkey was not saved: ",
       [](Fixture &f, const fs::path &folder) {
         // The path is set only for the length of this call and cleared straight after, so that no
         // later case writes its hotkeys into this folder.
         launcher_set_config_path((folder / "config.ini").c_str());
         launcher_binds_set_hotkey(f.m.get(), 0, SDLK_F11, 0);
         launcher_set_config_path(nullptr);
       }},
      {"BIOS choice", "bios.cfg", "Your BIOS and disc choices were not saved: ",
       [](Fixture &f, const fs::path &folder) {
         // Only the sidecar files go to the closed folder. The BIOS is created in the fixture's
         // own folder, which still accepts files, and the sidecar path is put back before the
         // fixture is torn down.
         lm_set_sidecar_exe_dir(folder.c_str());
         const std::string bios = f.file("scph1001.bin", 524288);
         launcher_model_set_bios_path(f.m.get(), bios.c_str());
         lm_set_sidecar_exe_dir(f.dir.c_str());
       }},
  };
  // Collects why a kind of failure could not be produced on this machine. The combinations that
  // can run still do, and the skip is reported after the loops, so it does not cut them short.
  std::string skipped;
  for (const FullFolder::Failure failure : {FullFolder::kFull, FullFolder::kReadOnly}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (failure == FullFolder::kFull ? ", full folder" : ", read-only folder"));
      Fixture f;
      f.init();
      // An older card and a hotkey label are in place before the write, so the end of the loop can
      // show that a failed write did not replace them.
      const std::string old_card = f.file("old.mcd", 131072);
      launcher_model_set_memcard_path(f.m.get(), 0, old_card.c_str());
      std::strcpy(f.m->hotkey_labels[0], "Alt+Return");
      FullFolder folder(f.dir / "closed");
      if (!folder.ready(failure)) {
        skipped += folder.why() + "\n";
        continue;
      }
      const std::string old_bytes = std::string("the player's own ") + c.file + "\n";
      // The order counts: the old file must be written while the folder still accepts it, and only
      // then is the folder made to fail.
      std::ofstream(folder.path() / c.file, std::ios::binary) << old_bytes;
      ASSERT_TRUE(folder.fail(failure));
      // Capturing starts after the set-up, so the text holds what the one write printed.
      testing::internal::CaptureStderr();
      c.act(f, folder.path());
      const std::string err = testing::internal::GetCapturedStderr();
      std::ifstream in(folder.path() / c.file, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old_bytes);
      const std::string notice = f.m->notice;
      // Searching backwards from position 0 finds the text only at the very start, so this checks
      // how the notice begins.
      EXPECT_EQ(notice.rfind(c.notice, 0), 0u) << notice;
      EXPECT_NE(notice.find("(" + folder.cause(failure) + ")"), std::string::npos) << notice;
      const char *advice = failure == FullFolder::kFull ? "make room on that disk" : "make the file and its folder writable";
      EXPECT_NE(notice.find(advice), std::string::npos) << notice;
      EXPECT_NE(err.find("vantrel: " + notice + "\n"), std::string::npos) << err;
      // What the launcher shows still names what is in use.
      EXPECT_EQ(std::string(f.m->settings.memcard1_path), old_card);
      EXPECT_STREQ(f.m->hotkey_labels[0], "Alt+Return");
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run here:\n" << skipped;
}

// Bounded random corpus over the launcher's password record readers (the game's save file with
// its fixed record, and the plain text file), mutated from committed seeds. Whatever the bytes,
// the shown text is either empty or a well-formed password, and never runs past its field.
TEST(LauncherRecordFuzz, PasswordSaveAndTextFiles) {
  const auto seed = [](const char *name) {
    std::ifstream f(fs::path(PSX_TEST_SOURCE_DIR) / "tests" / "launcher" / "fuzz_corpus" / "records" / name,
                    std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  };
  const std::string seeds[] = {seed("password.sav"), seed("password.txt")};
  // A seed that cannot be opened reads as an empty string, and the fuzzing would then run on
  // nothing. The fixed size of the save seed catches that.
  ASSERT_EQ(seeds[0].size(), 64u);
  Fixture f;
  const std::string save = (f.dir / "pass.sav").string(), text = (f.dir / "pass.txt").string();
  // Writes the bytes to one of the two files, sets only that one in the configuration so the other
  // reader stays out of it, and returns the text shown after a reload.
  const auto reload = [&](bool from_save, int offset, const std::string &bytes) {
    std::ofstream(from_save ? save : text, std::ios::binary | std::ios::trunc) << bytes;
    f.cfg.password_save_file = from_save ? save.c_str() : nullptr;
    f.cfg.password_text_file = from_save ? nullptr : text.c_str();
    f.cfg.password_record_offset = offset;
    f.init();
    launcher_model_password_reload(f.m.get());
    const char *shown = f.m->password_text;
    // The length is measured within the field only, so a text without its closing zero fails the
    // check below and is not followed into the memory behind it.
    const size_t len = strnlen(shown, sizeof f.m->password_text);
    EXPECT_LT(len, sizeof f.m->password_text);
    return std::string(shown, len);
  };
  // The seeds themselves read.
  EXPECT_EQ(reload(true, 16, seeds[0]), "1234-5678-8765");
  EXPECT_EQ(reload(false, 0, seeds[1]), "1234-5678-8765");

  // A fixed start value makes the damaged files the same on each run, so a failure can be
  // repeated.
  std::mt19937 rng(0x7A55);
  FuzzBudget budget("LauncherRecordFuzz.PasswordSaveAndTextFiles");
  // Even rounds damage the save file and odd rounds the text file. The budget may end the loop
  // before 3000 rounds.
  for (int i = 0; i < 3000 && budget.round(i); ++i) {
    const bool from_save = i % 2 == 0;
    // Long runs: a line past the shown field's size, or a record pushed past its offset.
    const std::string bytes = fuzz_damage(seeds[from_save ? 0 : 1], rng, "x\0\r\n", 4, 200);
    // The save seed has 64 bytes and its record at 16. The other offsets point at the wrong place,
    // at the last byte, just past the end, before the start, and far beyond any file made here.
    const int offsets[] = {16, 0, 63, 64, -5, 1 << 30};
    const int offset = from_save ? offsets[rng() % 6] : 0;
    const std::string shown = reload(from_save, offset, bytes);
    if (shown.empty()) continue;
    if (from_save) {
      // Twelve digits and two hyphens make 14 characters, with the hyphens at positions 4 and 9. A
      // record that fails its checks has to show as empty, never as a partly readable password.
      ASSERT_EQ(shown.size(), 14u) << shown;
      for (size_t c = 0; c < shown.size(); ++c)
        ASSERT_TRUE(c == 4 || c == 9 ? shown[c] == '-' : shown[c] >= '1' && shown[c] <= '8') << shown;
    } else {
      // The text file is shown as it stands, without a check of its form, so the promise is
      // smaller: it is the start of the first line, cut to the field if need be, without the line
      // feed or a carriage return before it.
      ASSERT_EQ(bytes.compare(0, shown.size(), shown), 0) << "the text shown is the start of the file's first line";
      ASSERT_EQ(shown.find('\n'), std::string::npos) << shown;
      ASSERT_NE(shown.back(), '\r') << shown;
    }
  }
}

// A host whose file holds antialiasing as on or off gets a row of Off and On: what the player
// picks is what comes back. A card the host says is out stays out; an unset block has it in.
TEST(LauncherModelSettings, AntialiasingOnOffAndACardTakenOutStayAsTheHostSays) {
  Fixture f;
  f.cfg.offers_antialiasing = 1;
  f.cfg.antialiasing_on_off = 1;
  // Eight samples from the host become plain 1 here, because this host can store no more than on
  // or off; cycling must then never produce a sample count it could not keep.
  f.settings.antialiasing = 8;
  // 0 has to mean unset, so that a zeroed block has its cards in; -1 is how a host says a card is
  // out. The model turns these into 0 for out and 1 for in.
  f.settings.memcard1_enabled = -1;
  f.settings.memcard2_enabled = 0;
  f.init();
  LauncherModel *m = f.m.get();
  EXPECT_EQ(m->settings.antialiasing, 1);
  EXPECT_STREQ(launcher_model_aa_label(m), "On");
  const char *seen[4] = {};
  // Taken by reference so that each pass stores its label in the array. Four steps go twice around
  // the two choices, which shows that nothing else lies between them.
  for (const char *&label : seen) {
    launcher_model_cycle_aa(m);
    label = launcher_model_aa_label(m);
  }
  EXPECT_STREQ(seen[0], "Off");
  EXPECT_STREQ(seen[1], "On");
  EXPECT_STREQ(seen[2], "Off");
  EXPECT_STREQ(seen[3], "On");
  EXPECT_EQ(m->settings.memcard1_enabled, 0);
  EXPECT_EQ(m->settings.memcard2_enabled, 1);
  // Without the host's word the row keeps its sample counts.
  f.cfg.antialiasing_on_off = 0;
  f.settings.antialiasing = 0;
  f.init();
  // From 0 the first step is 2 samples, so the same call that gave On above gives 2x here.
  launcher_model_cycle_aa(f.m.get());
  EXPECT_STREQ(launcher_model_aa_label(f.m.get()), "2x");
}
