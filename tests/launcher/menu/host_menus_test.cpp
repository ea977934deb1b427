// The running game's save-state menu and settings-menu callbacks, driven as the host frame's
// loops drive them, and the save-state panel they show.
#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "core/fatal.h"
#include "core/write_worker.h"
#include "disc/cdrom.h"
#include "disc/disc_fixture.h"
#include "full_folder.h"
#include "host/frame/frame_events.h"
#include "host/frame/host_globals.h"
#include "host/frame/savestate_hooks.h"
#include "host/input/pad_sampling.h"
#include "host/present/osd.h"
#include "host/present/window_setup.h"
#include "host/startup/startup_settings.h"
#include "host/xvfb_support.h"
#include "launcher/launcher_test_support.h"
#include "launcher/menu/host_menus.h"
#include "settings_marked_saved.h"
#include "launcher/menu/rewind_browser.h"
#include "launcher/menu/runtime_ui.h"
#include "launcher/menu/savestate_panel.h"
#include "state/core_polls.h"
#include "state/savestate.h"
#include "state/savestate_config.h"

namespace {

constexpr uint32_t kTitle = 0xFFFFD24D, kCardBorder = 0xFF303746, kGround = 0xFF0F1118, kBand = 0xFF171B25;

uint32_t panel_pixel(int x, int y) {
  const uint32_t *px = nullptr;
  int w = 0, h = 0;
  EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  return px ? px[y * 640 + x] : 0;
}

const OrlixRuntimeUiItem *item(const char *key) {
  static OrlixRuntimeUiItem it{};
  it.key = key;
  return &it;
}

// The globals the menus' tests change, put back as they were however the test ends.
struct MenuGlobalsKept {
  std::string settings_path = g_runtime_settings_path;
  int win_w = g_video_win_w, fullscreen = g_fullscreen, aa = g_video_aa, aspect_num = g_video_aspect_num,
      aspect_den = g_video_aspect_den;
  ~MenuGlobalsKept() {
    g_runtime_settings_path = settings_path;
    g_video_win_w = win_w;
    g_fullscreen = fullscreen;
    g_video_aa = aa;
    g_video_aspect_num = aspect_num;
    g_video_aspect_den = aspect_den;
  }
};

// settings.toml holding `text`, in the test's folder, made the running game's settings file: its
// path.
std::string settings_file_holding(const std::string &text) {
  g_runtime_settings_path = launcher_test_dir() + "/settings.toml";
  launcher_test_write(g_runtime_settings_path, text);
  return g_runtime_settings_path;
}

// Opens the in-game settings menu and goes into its Display section, whose first row is
// fullscreen.
void open_display_section() {
  runtime_settings_menu_toggle(0);
  ASSERT_EQ(runtime_settings_menu_is_open(), 1);
  runtime_settings_menu_key_down(SDLK_RETURN, 0, 0);
}

// A write of the file at path asked for by someone else, held until `until` is let go: the
// menu's writes of the file wait behind it in order.
void hold_write_of(const std::string &path, std::shared_future<void> until) {
  psx_write_worker_post(
      path, "settings.toml",
      [until](std::string *, int *) {
        until.wait();
        return true;
      },
      nullptr);
}

// Waits until at most `left` writes are unfinished (the bound only ends a hang) and hands the
// ended ones' results over, as the next frame does.
void wait_for_writes_down_to(int left) {
  const auto start = std::chrono::steady_clock::now();
  while (psx_write_worker_unfinished() > left && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  psx_write_worker_deliver();
}

// Writes `text` as the file of save-state slot `slot` (0-based), its folder made.
void write_slot_file(int slot, const std::string &text) {
  char slot_path[600];
  ASSERT_EQ(savestate_slot_path(slot, slot_path, sizeof slot_path), 1);
  std::filesystem::create_directories(std::filesystem::path(slot_path).parent_path());
  launcher_test_write(slot_path, text);
}

// The file the menu's disc actions are given when they ask the player to pick one.
std::string g_picked;
bool pick_the_picked(const char *, const char *, const char *const *, int, char *out, size_t size) {
  std::snprintf(out, size, "%s", g_picked.c_str());
  return true;
}

}  // namespace

TEST(SavestatePanel, PagesCardsAndClamping) {
  psx_savestate_menu_set_runtime_settings(0, 0, 0);
  psx_savestate_menu_set_state(0, 0);
  const uint32_t *px = reinterpret_cast<const uint32_t *>(1);
  int w = 5, h = 5;
  EXPECT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(psx_savestate_menu_needs_present(), 0);
  // Slot 0 shows slots 1..3 with the first card selected.
  psx_savestate_menu_set_state(1, 0);
  EXPECT_EQ(psx_savestate_menu_needs_present(), 1);
  EXPECT_EQ(panel_pixel(28, 58), kTitle);
  EXPECT_EQ(panel_pixel(28, 58 + 114), kCardBorder);
  // 15 is clamped to slot 12: slots 10..12, the third card selected.
  psx_savestate_menu_set_state(1, 15);
  EXPECT_EQ(panel_pixel(28, 58 + 228), kTitle);
  EXPECT_EQ(panel_pixel(28, 58), kCardBorder);
  psx_savestate_menu_set_state(1, -3);
  EXPECT_EQ(panel_pixel(28, 58), kTitle);
  // The save page's header band ends at row 46; with both pages open the runtime page (band to
  // row 54) is returned.
  EXPECT_EQ(panel_pixel(0, 50), kGround);
  psx_savestate_menu_set_runtime_settings(1, 0, 1);
  EXPECT_EQ(panel_pixel(0, 50), kBand);
  EXPECT_EQ(panel_pixel(36, 124), kTitle);  // route box border, route available
  psx_savestate_menu_set_runtime_settings(1, 0, 0);
  EXPECT_EQ(panel_pixel(36, 124), 0xFF596171u);
  psx_savestate_menu_set_runtime_settings(0, 0, 0);
  psx_savestate_menu_set_state(0, 0);
}

TEST(SavestateMenu, KeysSelectSubmitAndGuard) {
  const std::string dir = launcher_test_dir();
  savestate_configure(dir.c_str(), 1, 0x80010000u, "scph1001", 0);
  savestate_menu_toggle(SDLK_F7);
  ASSERT_EQ(savestate_menu_is_open(), 1);
  // The opening key is ignored until it is released.
  savestate_menu_key_down(SDLK_F7, 0, 0);
  EXPECT_EQ(savestate_menu_is_open(), 1);
  savestate_menu_key_up(SDLK_F7);
  struct Case {
    int key;
    int slot;
  } cases[] = {{'1', 0}, {'9', 8}, {'0', 9}, {'-', 10}, {'=', 11}, {SDLK_RIGHT, 0}, {SDLK_LEFT, 11}, {SDLK_UP, 10}, {SDLK_DOWN, 11}, {'6', 5}};
  for (const Case &c : cases) {
    savestate_menu_key_down(c.key, 0, 0);
    EXPECT_EQ(savestate_menu_slot(), c.slot) << c.key;
  }
  savestate_menu_key_down('1', 0, 1);  // repeats are ignored
  EXPECT_EQ(savestate_menu_slot(), 5);
  // Return on an empty slot loads nothing and keeps the menu open.
  savestate_menu_key_down(SDLK_RETURN, 0, 0);
  EXPECT_EQ(savestate_menu_is_open(), 1);
  EXPECT_EQ(savestate_pending(), 0);
  // Shift+Return saves the selected slot through the save-state requests and closes the menu.
  savestate_menu_key_down(SDLK_RETURN, KMOD_LSHIFT, 0);
  EXPECT_EQ(savestate_menu_is_open(), 0);
  EXPECT_EQ(savestate_pending(), 1);
  savestate_reset_for_tests();

  // Return loads a slot that exists and arms the pad guard for at least 90 ms.
  savestate_configure(dir.c_str(), 1, 0x80010000u, "scph1001", 0);
  ASSERT_NO_FATAL_FAILURE(write_slot_file(5, "a slot file"));
  ASSERT_EQ(savestate_slot_exists(5), 1);
  savestate_menu_toggle(0);
  const int32_t before = int32_t(SDL_GetTicks());
  savestate_menu_key_down(SDLK_RETURN, 0, 0);
  EXPECT_EQ(savestate_menu_is_open(), 0);
  EXPECT_EQ(savestate_pending(), 1);
  EXPECT_GE(g_savestate_input_guard_min_until - before, 90);
  savestate_reset_for_tests();
  // F7 closes; Escape too.
  savestate_menu_toggle(SDLK_F7);
  savestate_menu_toggle(SDLK_F7);
  EXPECT_EQ(savestate_menu_is_open(), 0);
  savestate_menu_toggle(SDLK_F7);
  savestate_menu_key_up(SDLK_F7);
  savestate_menu_key_down(SDLK_ESCAPE, 0, 0);
  EXPECT_EQ(savestate_menu_is_open(), 0);
}

TEST(SavestateMenu, HeldDirectionRepeatsEvery160ms) {
  savestate_menu_toggle(0);
  savestate_menu_pad(0, 0, 0, 0, 0, 0, 1000);  // the gamepad binding released
  const int start = savestate_menu_slot();
  savestate_menu_pad(0, 1, 0, 0, 0, 0, 1000);
  EXPECT_EQ(savestate_menu_slot(), (start + 1) % 12);
  savestate_menu_pad(0, 1, 0, 0, 0, 0, 1100);
  EXPECT_EQ(savestate_menu_slot(), (start + 1) % 12);
  savestate_menu_pad(0, 1, 0, 0, 0, 0, 1160);
  EXPECT_EQ(savestate_menu_slot(), (start + 2) % 12);
  // The gamepad binding pressed again cancels.
  savestate_menu_pad(0, 0, 0, 0, 0, 1, 1200);
  EXPECT_EQ(savestate_menu_is_open(), 0);
}

TEST(RuntimeMenuCallbacks, ValuesRangesAndSaving) {
  const MenuGlobalsKept kept;
  struct Scale {
    int width, scale;
  } scales[] = {{1280, 2}, {1100, 2}, {640, 1}, {900, 2}, {959, 2}, {2240, 4}, {1920, 3}};
  // A window between two steps counts as the larger one: a step down then gives a smaller window.
  for (const Scale &s : scales) {
    g_video_win_w = s.width;
    int v = 0;
    ASSERT_EQ(runtime_ui_get_value(nullptr, item("display.window_scale"), &v), 1);
    EXPECT_EQ(v, s.scale) << s.width;
  }
  EXPECT_EQ(runtime_ui_set_value(nullptr, item("display.window_scale"), 5), 0);
  EXPECT_EQ(runtime_ui_set_value(nullptr, item("display.fullscreen"), 3), 0);
  EXPECT_EQ(runtime_ui_set_value(nullptr, item("display.window_scale"), 3), 1);
  EXPECT_EQ(g_video_win_w, 1920);
  EXPECT_EQ(runtime_ui_set_value(nullptr, item("no.such.key"), 1), 0);
  int v = 0;
  EXPECT_EQ(runtime_ui_get_value(nullptr, item("no.such.key"), &v), 0);
  EXPECT_EQ(runtime_ui_is_enabled(nullptr, item("graphics.linear_filter")), 1);
  EXPECT_EQ(runtime_ui_is_enabled(nullptr, nullptr), 0);

  // An unparsable settings.toml is left untouched.
  const std::string dir = launcher_test_dir();
  g_runtime_settings_path = dir + "/settings.toml";
  const std::string broken = "[video\nwindow_width = = 3\n";
  launcher_test_write(g_runtime_settings_path, broken);
  runtime_ui_save(nullptr);
  EXPECT_EQ(launcher_test_read(g_runtime_settings_path), broken);
  // A good one keeps its other keys and gains the live values.
  launcher_test_write(g_runtime_settings_path, "[video]\nrenderer = \"software\"\n");
  runtime_ui_save(nullptr);
  const std::string text = launcher_test_read(g_runtime_settings_path);
  EXPECT_NE(text.find("1920"), std::string::npos) << text;
  EXPECT_NE(text.find("software"), std::string::npos) << text;
}

// A change made in the running game's settings menu reaches settings.toml, and every key the
// menu did not change comes back as the file had it, however the live state differs.
TEST(RuntimeSettingsMenu, AChangeIsSavedAndEveryOtherKeyKeepsTheFileValue) {
  const MenuGlobalsKept kept;
  settings_file_holding("[video]\nantialiasing = true\nwindow_width = 1280\nrewind_interval = 30\n"
                        "texture_filtering = \"bilinear\"\n");
  // The presentation's linear filter is off and the texture filter differs from the file: the
  // menu only shows them.
  g_video_aa = 0;
  g_video_texture_filter = 0;
  g_video_win_w = 1280;
  g_fullscreen = 0;
  ASSERT_NO_FATAL_FAILURE(open_display_section());
  runtime_settings_menu_key_down(SDLK_RIGHT, 0, 0);  // its first row: fullscreen
  EXPECT_EQ(g_fullscreen, 1);
  // The file is edited in place: the new key joins its table and every other line is the user's.
  EXPECT_EQ(launcher_test_read(g_runtime_settings_path),
            "[video]\nantialiasing = true\nwindow_width = 1280\nrewind_interval = 30\n"
            "texture_filtering = \"bilinear\"\nfullscreen        = 1\n");
  runtime_settings_menu_close();
  EXPECT_EQ(runtime_settings_menu_is_open(), 0);
}

// A change the in-game menu cannot save (settings.toml's folder full, or closed) leaves the file as
// it was, and the menu's own line, which the player is reading, says why while the menu stays
// open: never "Saved".
TEST(RuntimeSettingsMenu, AChangeThatCannotBeSavedSaysWhyOnTheMenuLine) {
  const MenuGlobalsKept kept;
  std::string skipped;
  for (const test_files::FullFolder::Failure failure : {test_files::FullFolder::kFull, test_files::FullFolder::kReadOnly}) {
    SCOPED_TRACE(failure == test_files::FullFolder::kFull ? "full folder" : "read-only folder");
    test_files::FullFolder folder(launcher_test_dir() + "/closed");
    if (!folder.ready(failure)) {
      skipped += folder.why() + "\n";
      continue;
    }
    g_runtime_settings_path = (folder.path() / "settings.toml").string();
    const std::string old = "[video]\nwindow_width = 1280\n";
    launcher_test_write(g_runtime_settings_path, old);
    ASSERT_TRUE(folder.fail(failure));
    g_fullscreen = 0;
    g_video_win_w = 1280;
    ASSERT_NO_FATAL_FAILURE(open_display_section());
    testing::internal::CaptureStderr();
    runtime_settings_menu_key_down(SDLK_RIGHT, 0, 0);  // its first row: fullscreen
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_fullscreen, 1);  // the change holds for this run
    EXPECT_EQ(launcher_test_read(g_runtime_settings_path), old);
    const OrlixRuntimeUi *ui = runtime_settings_menu_model();
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(runtime_settings_menu_is_open(), 1);
    EXPECT_GT(ui->toast_frames, 0);
    EXPECT_EQ(std::string(ui->toast), "Settings changed live but could not be saved: " + folder.cause(failure));
    EXPECT_NE(err.find("vantrel: settings not saved to " + g_runtime_settings_path), std::string::npos) << err;
    runtime_settings_menu_close();
    g_fullscreen = 0;
  }
  if (!skipped.empty()) GTEST_SKIP() << "not run here:\n" << skipped;
}

// A change made while settings.toml has a parse error leaves the file as the user wrote it, and
// the menu's line says why it was not saved: never "Saved".
TEST(RuntimeSettingsMenu, AChangeOverASettingsFileWithAParseErrorSaysItWasNotSaved) {
  const MenuGlobalsKept kept;
  const std::string broken = "[video\nfullscreen = = 1\n";
  settings_file_holding(broken);
  g_fullscreen = 0;
  ASSERT_NO_FATAL_FAILURE(open_display_section());
  testing::internal::CaptureStderr();
  runtime_settings_menu_key_down(SDLK_RIGHT, 0, 0);  // its first row: fullscreen
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_fullscreen, 1);  // the change holds for this run
  EXPECT_EQ(launcher_test_read(g_runtime_settings_path), broken);
  const OrlixRuntimeUi *ui = runtime_settings_menu_model();
  ASSERT_NE(ui, nullptr);
  EXPECT_GT(ui->toast_frames, 0);
  EXPECT_EQ(std::string(ui->toast), "Settings not saved: settings.toml has a parse error");
  EXPECT_NE(err.find("vantrel: settings not saved to " + g_runtime_settings_path + ": the file has a parse error"),
            std::string::npos)
      << err;
  runtime_settings_menu_close();
  settings_marked_saved(g_runtime_settings_path);
}

// Changes made in the menu while an earlier write of settings.toml is still under way (Play's, on
// a folder that crawls) are laid over what that write puts in the file: the menu's writes neither
// take back the earlier change nor leave a choice the player took back in the file.
TEST(RuntimeSettingsMenu, AChangeMadeWhileAnEarlierWriteOfTheFileIsUnderWayKeepsThatWrite) {
  const MenuGlobalsKept kept;
  const std::string path = settings_file_holding("[video]\nwindow_width = 1280\n");
  g_fullscreen = 0;
  g_video_win_w = 1280;
  psx_write_worker_set_off_thread(true);
  std::promise<void> go;
  std::shared_future<void> let_go = go.get_future().share();
  psx_write_worker_post(
      path, "settings.toml",
      [path, let_go](std::string *, int *) {
        let_go.wait();
        launcher_test_write(path, "[video]\nwindow_width = 1280\nrewind_interval = 30\n");
        return true;
      },
      nullptr);
  ASSERT_NO_FATAL_FAILURE(open_display_section());
  runtime_settings_menu_key_down(SDLK_RIGHT, 0, 0);  // its first row: fullscreen
  ASSERT_EQ(g_fullscreen, 1);
  // The second change, written while the first still waits: the file must end as the player left it.
  runtime_settings_menu_key_down(SDLK_LEFT, 0, 0);
  ASSERT_EQ(g_fullscreen, 0);
  go.set_value();
  EXPECT_TRUE(psx_write_worker_wait_for_tests(60000)) << "the writes did not end within a minute";
  psx_write_worker_set_off_thread(false);
  const std::string file = launcher_test_read(path);
  EXPECT_NE(file.find("rewind_interval = 30"), std::string::npos) << "the earlier write was taken back:\n" << file;
  const VantrelV4::UserSettings read = VantrelV4::load_user_settings(path);
  EXPECT_TRUE(read.fullscreen_set && read.fullscreen == 0) << "the file does not hold the player's last choice:\n" << file;
  runtime_settings_menu_close();
  settings_marked_saved(path);
}

// A change in the menu counts as unsaved from the moment its write is asked for until the write
// of the newest change has ended well: an earlier change written while a later one still waits
// (behind another write of the file, as on a folder that crawls) leaves the settings unsaved, so
// that a game ending then says the later change is lost.
TEST(RuntimeSettingsMenu, EveryChangeStillBeingWrittenCountsAsUnsaved) {
  const MenuGlobalsKept kept;
  const std::string path = settings_file_holding("[video]\nfullscreen = false\n");
  settings_marked_saved(path);
  g_fullscreen = 0;
  psx_write_worker_set_off_thread(true);
  // Writes of the file asked for by someone else, each held until let go: the menu's changes wait
  // behind them in order.
  std::promise<void> first, second;
  hold_write_of(path, first.get_future().share());
  ASSERT_NO_FATAL_FAILURE(open_display_section());
  runtime_settings_menu_key_down(SDLK_RIGHT, 0, 0);  // its first row: fullscreen
  ASSERT_EQ(g_fullscreen, 1);
  std::string said, why;
  EXPECT_TRUE(VantrelV4::user_settings_unsaved(&said, &why)) << "a change being written counts as saved";
  hold_write_of(path, second.get_future().share());
  runtime_settings_menu_key_down(SDLK_LEFT, 0, 0);
  ASSERT_EQ(g_fullscreen, 0);
  // The first change's write ends well; the second waits behind the second hold.
  first.set_value();
  wait_for_writes_down_to(2);
  EXPECT_EQ(psx_write_worker_unfinished(), 2);
  EXPECT_TRUE(VantrelV4::user_settings_unsaved(&said, &why))
      << "the later change, still being written, counts as saved once the earlier one was";
  EXPECT_EQ(why, "the write did not finish before the game ended");
  second.set_value();
  EXPECT_TRUE(psx_write_worker_wait_for_tests(60000)) << "the writes did not end within a minute";
  psx_write_worker_set_off_thread(false);
  EXPECT_FALSE(VantrelV4::user_settings_unsaved(&said, &why)) << why;
  runtime_settings_menu_close();
}

// Two changes in the menu on a folder that crawls (each write waits behind another write of the
// file, as the folder keeps it): the first change's write ending well must not make the menu say
// "Saved" while the second is still on its way to the file, with the menu open (its own line) or
// closed (the screen's notice). Only the newest change's write says it.
TEST(RuntimeSettingsMenu, SavedIsSaidOnlyOnceTheNewestChangeIsWritten) {
  const MenuGlobalsKept kept;
  const std::string path = launcher_test_dir() + "/settings.toml";
  g_runtime_settings_path = path;
  struct Case {
    const char *what;
    bool closed_before_the_ends;  // the player leaves the menu while both writes are under way
  };
  for (const Case &c : {Case{"the menu open", false}, Case{"the menu closed", true}}) {
    SCOPED_TRACE(c.what);
    launcher_test_write(path, "[video]\nfullscreen = false\n");
    settings_marked_saved(path);
    g_fullscreen = 0;
    host_osd_reset_for_tests();
    psx_write_worker_set_off_thread(true);
    std::promise<void> first, second;
    // What the player reads about the save: the menu's line while it is open, else the notice.
    const auto said = [&c]() -> std::string {
      const OrlixRuntimeUi *ui = runtime_settings_menu_model();
      if (!c.closed_before_the_ends) return ui && ui->toast_frames > 0 ? ui->toast : "";
      const char *notice = host_osd_notice();
      return notice ? notice : "";
    };
    hold_write_of(path, first.get_future().share());
    ASSERT_NO_FATAL_FAILURE(open_display_section());
    runtime_settings_menu_key_down(SDLK_RIGHT, 0, 0);  // its first row: fullscreen
    ASSERT_EQ(g_fullscreen, 1);
    hold_write_of(path, second.get_future().share());
    runtime_settings_menu_key_down(SDLK_LEFT, 0, 0);
    ASSERT_EQ(g_fullscreen, 0);
    if (c.closed_before_the_ends) runtime_settings_menu_close();
    // The first change's write ends well; the second waits behind the second hold.
    first.set_value();
    wait_for_writes_down_to(2);
    ASSERT_EQ(psx_write_worker_unfinished(), 2) << "the first change's write did not end";
    EXPECT_EQ(said().find("Saved"), std::string::npos)
        << "said \"" << said() << "\" while the newer change is still being written";
    second.set_value();
    EXPECT_TRUE(psx_write_worker_wait_for_tests(60000)) << "the writes did not end within a minute";
    psx_write_worker_deliver();
    psx_write_worker_set_off_thread(false);
    EXPECT_EQ(said(), "Saved") << "the newest change was written";
    const VantrelV4::UserSettings read = VantrelV4::load_user_settings(path);
    EXPECT_TRUE(read.fullscreen_set && read.fullscreen == 0) << launcher_test_read(path);
    runtime_settings_menu_close();
  }
  host_osd_reset_for_tests();
}

// A change whose write is refused at once (every writer thread held by a save folder that hangs)
// is told by the next frame: until then the menu's line says it is being saved, never "Saved".
TEST(RuntimeSettingsMenu, AChangeRefusedAtOnceIsNeverSaidSaved) {
  const MenuGlobalsKept kept;
  const std::string path = settings_file_holding("[video]\nfullscreen = false\n");
  settings_marked_saved(path);
  g_fullscreen = 0;
  psx_write_worker_set_off_thread(true);
  std::promise<void> folder_answers;
  const std::shared_future<void> answers = folder_answers.get_future().share();
  for (int i = 0; i < kPsxWriteWorkerThreads; ++i)
    psx_write_worker_post(launcher_test_dir() + "/slot" + std::to_string(i), "slot", [answers](std::string *, int *) {
      answers.wait();
      return true;
    }, nullptr);
  ASSERT_NO_FATAL_FAILURE(open_display_section());
  runtime_settings_menu_key_down(SDLK_RIGHT, 0, 0);  // its first row: fullscreen
  ASSERT_EQ(g_fullscreen, 1);
  const OrlixRuntimeUi *ui = runtime_settings_menu_model();
  ASSERT_NE(ui, nullptr);
  EXPECT_NE(std::string(ui->toast), "Saved") << "said before the write's end was told";
  psx_write_worker_deliver();
  EXPECT_EQ(std::string(ui->toast), "Settings changed live but could not be saved: " + std::to_string(kPsxWriteWorkerThreads) +
                                        " earlier writes have not finished: the folder does not answer");
  folder_answers.set_value();
  EXPECT_TRUE(psx_write_worker_wait_for_tests(60000)) << "the writes did not end within a minute";
  psx_write_worker_deliver();
  psx_write_worker_set_off_thread(false);
  runtime_settings_menu_close();
  settings_marked_saved(path);
}

// The in-game menu's window scale never makes the window larger than the display can show: on a
// 1920 x 1080 display a 4:3 game window goes from scale 2 (1280 x 960) to 1440 x 1080, the
// largest that fits, for scale 3 (1920 x 1440); beyond that a larger scale is refused.
TEST(RuntimeSettingsMenu, TheWindowScaleIsBoundedByTheDisplay) {
  SDL_Quit();
  const XvfbScreenScope display("1920x1080x24");
  if (!display.why().empty()) GTEST_SKIP() << display.why();
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window *const saved_window = sdl_window;
  const MenuGlobalsKept kept;
  g_runtime_settings_path.clear();
  g_video_aspect_num = 4;
  g_video_aspect_den = 3;
  sdl_window = SDL_CreateWindow("scale", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
  ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
  g_video_win_w = 640;
  EXPECT_EQ(runtime_ui_set_value(nullptr, item("display.window_scale"), 2), 1);
  EXPECT_EQ(g_video_win_w, 1280);
  EXPECT_EQ(runtime_ui_set_value(nullptr, item("display.window_scale"), 3), 1);
  EXPECT_EQ(g_video_win_w, 1440);
  EXPECT_EQ(runtime_ui_set_value(nullptr, item("display.window_scale"), 4), 0);
  EXPECT_EQ(g_video_win_w, 1440);
  SDL_DestroyWindow(sdl_window);
  sdl_window = saved_window;
  SDL_Quit();
}

// On a 1280 x 800 display a 1280 x 960 game window opens shrunk to 1066 x 799. The in-game
// menu's window scale shows that size (not a scale it is not), steps down to 1 (640 x 480), back
// up to the largest window that fits, and says on screen why no larger one is offered.
TEST(RuntimeSettingsMenu, TheWindowScaleShowsTheWindowInUseAndSaysWhyALargerOneIsRefused) {
  SDL_Quit();
  const XvfbScreenScope display("1280x800x24");
  if (!display.why().empty()) GTEST_SKIP() << display.why();
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window *const saved_window = sdl_window;
  const MenuGlobalsKept kept;
  g_runtime_settings_path.clear();
  g_video_aspect_num = 4;
  g_video_aspect_den = 3;
  g_fullscreen = 0;
  SDL_Rect usable{};
  ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0) << SDL_GetError();
  int opened_w = 0, opened_h = 0;
  host_window_size(1280, usable.w, usable.h, 4, 3, &opened_w, &opened_h);
  ASSERT_EQ(opened_w, 1066) << "the display is " << usable.w << "x" << usable.h;
  sdl_window = SDL_CreateWindow("scale", 0, 0, opened_w, opened_h, SDL_WINDOW_HIDDEN);
  ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
  g_video_win_w = 1280;  // the setting; the window is what the display allowed

  runtime_settings_menu_toggle(0);
  OrlixRuntimeUi *ui = runtime_settings_menu_model();
  ASSERT_NE(ui, nullptr);
  runtime_settings_menu_key_down(SDLK_RETURN, 0, 0);  // into the Display section
  runtime_settings_menu_key_down(SDLK_DOWN, 0, 0);    // its second row: the window scale
  const OrlixRuntimeUiItem *row = orlix_runtime_ui_section_item(ui, ui->section_cursor, ui->item_cursor);
  ASSERT_NE(row, nullptr);
  ASSERT_STREQ(row->key, "display.window_scale");
  const auto shown = [&] {
    char buf[64] = "";
    EXPECT_EQ(orlix_runtime_ui_value_label(ui, row, buf, sizeof buf), 1);
    return std::string(buf);
  };
  const auto window = [&] {
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl_window, &w, &h);
    return std::to_string(w) + "x" + std::to_string(h);
  };
  EXPECT_EQ(shown(), "1066x799");

  runtime_settings_menu_key_down(SDLK_LEFT, 0, 0);
  EXPECT_EQ(window(), "640x480");
  EXPECT_EQ(shown(), "1 (640x480)");

  runtime_settings_menu_key_down(SDLK_RIGHT, 0, 0);
  EXPECT_EQ(window(), "1066x799") << "no way back to the larger window";
  EXPECT_EQ(shown(), "1066x799");
  EXPECT_NE(std::string(ui->toast).find("largest that fits"), std::string::npos) << ui->toast;

  ui->toast[0] = 0;
  runtime_settings_menu_key_down(SDLK_RIGHT, 0, 0);
  EXPECT_EQ(window(), "1066x799");
  EXPECT_NE(std::string(ui->toast).find("does not fit"), std::string::npos)
      << "a refused scale is refused without a word: '" << ui->toast << "'";

  runtime_settings_menu_close();
  SDL_DestroyWindow(sdl_window);
  sdl_window = saved_window;
  SDL_Quit();
}

// Ctrl+C or TERM while a game's menu is open closes the menu, so the frame goes back to the
// machine loop, which ends the run in order. Each menu runs in a child process of its own (the
// signal's flag lasts for the process); a child still in its menu is ended by the stop signal's
// grace period and fails, and the wait for it only bounds a hang.
TEST(RuntimeSettingsMenu, AStopSignalClosesTheOpenMenu) {
  launcher_menus_install();
  const struct {
    const char *name;
    void (*open)();
    int (*is_open)();
  } menus[] = {{"runtime settings", [] { runtime_settings_menu_toggle(0); }, runtime_settings_menu_is_open},
               {"save states", [] { savestate_menu_toggle(0); }, savestate_menu_is_open}};
  for (const auto &menu : menus) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      psx_crash_trace_install_handlers();
      menu.open();
      if (!menu.is_open()) _exit(3);
      raise(SIGTERM);
      g_host_menu_hooks.run_open_menu();  // the host frame's modal loop
      _exit(menu.is_open() ? 4 : 0);
    }
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 12000 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i) SDL_Delay(10);
    if (done == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    EXPECT_NE(done, 0) << menu.name << ": still in its menu";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << menu.name << " " << status;
  }
}

// Change disc in the running game's menu: the notice the player is left with names the disc that
// went in, not the menu that closed on the way.
TEST(RuntimeSettingsMenu, ChangeDiscLeavesTheDiscChangedNotice) {
  const std::string dir = launcher_test_dir();
  const std::string disc = dir + "/second.bin";
  launcher_test_write(disc, std::string(2352 * 32, '\0'));
  g_picked = disc;
  auto *const saved_pick = g_runtime_menu_pick_file;
  g_runtime_menu_pick_file = pick_the_picked;
  runtime_settings_menu_toggle(0);
  ASSERT_EQ(runtime_settings_menu_is_open(), 1);
  EXPECT_EQ(runtime_ui_run_action(nullptr, item("psx.disc_change")), 1);
  EXPECT_EQ(runtime_settings_menu_is_open(), 0);
  EXPECT_STREQ(host_osd_notice(), "Disc changed: second.bin");
  g_runtime_menu_pick_file = saved_pick;
}

namespace {

uint32_t g_osd_now = 0;
uint32_t osd_test_clock() { return g_osd_now; }

// How long, on the test's clock from now, the display keeps a message that begins with `message`
// drawn, a frame every 10 ms as the host presents them (up to 4 s); what it held after that.
uint32_t held_clock_shown_for(const std::string &message, std::string *after) {
  const uint32_t set = g_osd_now;
  uint32_t shown_for = 0;
  for (; shown_for <= 4000; shown_for += 10) {
    g_osd_now = set + shown_for;
    host_osd_needs_present();
    *after = host_osd_notice();
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    if (after->rfind(message, 0) != 0 || !host_osd_image_for_view(1280, 960, &px, &w, &h)) break;
    host_osd_present_done();
  }
  return shown_for;
}

}  // namespace

// Every other outcome of the menu's disc actions: the notice the player is left with is the
// action's, over the game (the menu closed without a notice of its own, as its panel would cover
// the message line), drawn for its whole time on the program's clock (the test's here, so the
// verdict is the same however busy the machine), and a failed change leaves the disc in the drive.
TEST(RuntimeSettingsMenu, DiscActionsLeaveTheirOwnNotice) {
  const std::string dir = launcher_test_dir();
  const std::string first = dir + "/first.bin";
  launcher_test_write(first, std::string(2352 * 32, '\0'));
  std::filesystem::create_directory(dir + "/folder.bin");
  auto *const saved_pick = g_runtime_menu_pick_file;
  g_runtime_menu_pick_file = pick_the_picked;
  host_osd_set_clock(osd_test_clock);
  g_osd_now = 200000;
  struct Case {
    std::string what, key, pick;
    int result;
    std::string notice;
    uint32_t shown_ms;
    std::string sheet;  // written as the picked file first, when not empty
  };
  std::vector<Case> cases = {
      {"a folder", "psx.disc_change", "/folder.bin", 0,
       "Disc change failed: The disc image \"folder.bin\" can't be read: it is a folder, not a file.", 2600, ""},
      {"a missing file", "psx.disc_change", "/gone.bin", 0,
       "Disc change failed: The disc image \"gone.bin\" can't be read: it does not exist.", 2600, ""},
      {"the reinsert", "psx.disc_reinsert", "", 1, "Current disc reinserted", 1800, ""},
  };
  // A cue sheet that breaks what a sheet can say is refused in the words of the launcher's check
  // and of the start, by its line.
  disc_test::write_broken_cue_sheet_files(dir);
  for (const disc_test::BrokenCueSheet &b : disc_test::broken_cue_sheets("broken.cue"))
    cases.push_back({b.what, "psx.disc_change", "/broken.cue", 0, "Disc change failed: " + b.problem, 2600, b.text});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.sheet.empty()) disc_test::write_text(dir + c.pick, c.sheet);
    cdrom_init(first.c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    g_picked = dir + c.pick;
    host_osd_push("-", 1);
    g_osd_now += 10;
    if (!runtime_settings_menu_is_open()) runtime_settings_menu_toggle(0);
    ASSERT_EQ(runtime_settings_menu_is_open(), 1);
    EXPECT_EQ(runtime_ui_run_action(nullptr, item(c.key.c_str())), c.result);
    EXPECT_EQ(runtime_settings_menu_is_open(), 0);
    EXPECT_EQ(host_osd_notice(), c.notice);
    if (c.result == 0) {
      EXPECT_EQ(cdrom_has_disc(), 1) << "a failed change took the disc out";
    }
    std::string after;
    EXPECT_EQ(held_clock_shown_for(c.notice, &after), c.shown_ms)
        << "then the display held \"" << after << "\"";
  }
  host_osd_set_clock(nullptr);
  g_runtime_menu_pick_file = saved_pick;
  cdrom_init((dir + "/gone.bin").c_str());  // the drive empty again for the tests after this one
}

// With the menus installed, the open save-state panel keeps the host presenting frames while the
// game is held (no message on screen asks for it), and a slot saved while it is open shows up on
// its card at once.
TEST(SavestateMenu, OpenPanelKeepsPresentingAndShowsASlotJustSaved) {
  launcher_menus_install();
  const std::string dir = launcher_test_dir();
  savestate_configure(dir.c_str(), 1, 0x80010000u, "scph1001", 0);
  psx_savestate_menu_set_runtime_settings(0, 0, 0);
  psx_savestate_menu_set_state(0, 0);
  // Whatever an earlier test left on screen runs out first: a message and the volume bar are
  // replaced by ones that end at once, on a screen that is up (a message pushed before the first
  // frame is drawn counts its time from that frame).
  host_osd_image_for_view(0, 0, nullptr, nullptr, nullptr);
  host_osd_set_status("");
  host_osd_push("-", 1);
  host_osd_show_volume(host_volume_get(), 1);
  const uint32_t deadline = SDL_GetTicks() + 30000;
  while (host_osd_needs_present() && SDL_GetTicks() < deadline) {
    host_osd_present_done();  // as after a present that cleared what ran out
    SDL_Delay(10);
  }
  ASSERT_EQ(host_osd_needs_present(), 0) << "waited for the on-screen messages to run out; panel "
                                          << psx_savestate_menu_needs_present() << " strip "
                                          << psx_rewind_needs_present();
  psx_savestate_menu_set_state(1, 0);
  EXPECT_EQ(host_osd_needs_present(), 1) << "the open panel";

  const uint32_t *px = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
  const std::vector<uint32_t> empty_slot(px, px + size_t(w) * size_t(h));
  ASSERT_NO_FATAL_FAILURE(write_slot_file(0, "a slot file"));
  psx_frontend_on_savestate_notify(0, 0, 1);  // what a successful save of slot 1 reports
  ASSERT_EQ(psx_savestate_menu_overlay_image(&px, &w, &h), 1);
  EXPECT_NE(std::vector<uint32_t>(px, px + size_t(w) * size_t(h)), empty_slot) << "slot 1's card shows the save";
  psx_savestate_menu_set_state(0, 0);
  savestate_reset_for_tests();
}

// A message the save-state panel leads to ("Saved slot 7" once the save it asked for is done,
// "Load failed slot 7: …" once the load of a slot that holds no state is refused) is drawn over
// the window in every frame for its whole 2,000 ms after the panel has closed, and is gone at
// 2,000 ms. The program's clock is the test's here, so the verdict is the same however fast or
// busy the machine; the window tests see the message come and go in the running program.
TEST(SavestateMenu, AMessageFromThePanelShowsForItsWholeTimeAfterThePanelCloses) {
  launcher_menus_install();
  psx_frontend_install_savestate_hooks();
  host_osd_set_clock(osd_test_clock);
  g_osd_now = 100000;
  const std::string dir = launcher_test_dir();
  const struct {
    const char *what;
    int mods;  // Shift+Return saves, Return loads
    int is_load, ok;
    const char *message;  // how it begins
  } steps[] = {{"save", KMOD_LSHIFT, 0, 1, "Saved slot 7"}, {"refused load", 0, 1, 0, "Load failed slot 7: "}};
  for (const auto &step : steps) {
    SCOPED_TRACE(step.what);
    savestate_configure(dir.c_str(), 1, 0x80010000u, "scph1001", 0);
    if (step.is_load) {
      ASSERT_NO_FATAL_FAILURE(write_slot_file(6, "not a state"));
    }
    savestate_menu_toggle(SDLK_F7);
    savestate_menu_key_up(SDLK_F7);
    savestate_menu_key_down('7', 0, 0);
    g_osd_now += 250;
    savestate_menu_key_down(SDLK_RETURN, step.mods, 0);
    ASSERT_EQ(savestate_menu_is_open(), 0) << "the panel stayed open";
    ASSERT_EQ(savestate_pending(), 1) << "nothing was asked of the machine";
    // The machine carries the request out at the guest's next safe point, some frames later, and
    // reports back through the hooks start-up installed.
    g_osd_now += 300;
    savestate_frontend_hooks()->notify(step.is_load, 6, step.ok);
    std::string last;
    const uint32_t shown_for = held_clock_shown_for(step.message, &last);
    EXPECT_EQ(shown_for, 2000u) << "\"" << step.message << "\" was shown for " << shown_for
                                << " ms of the program's clock; then the display held \"" << last << "\"";
    savestate_reset_for_tests();
  }
  host_osd_set_clock(nullptr);
  savestate_set_frontend_hooks(nullptr);
}
