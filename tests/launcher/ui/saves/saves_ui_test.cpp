// The save panel (memory cards, battery save and password) and the accessory panels of a
// cartridge system (Transfer Pak ports and the solar sensor) drawn headless over a model.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/saves/saves_ui.h"
#include "launcher/ui/settings/panel_fixture.h"

namespace {

struct SavePanel : PanelFixture {
  std::function<void()> panel = [this] { panel_save_draw(m.get(), ui->theme); };
};

TEST_F(SavePanel, MemoryCardGridAndSlotCount) {
  SaveGrid g = save_memcard_grid(500, 8, 2);
  EXPECT_EQ(g.columns, 1);
  EXPECT_FLOAT_EQ(g.tile_width, 300);
  EXPECT_EQ(save_memcard_grid(700, 8, 2).columns, 2);
  g = save_memcard_grid(250, 8, 1);
  EXPECT_EQ(g.columns, 1);
  EXPECT_FLOAT_EQ(g.tile_width, 250);

  init();
  LauncherSystemProfile p = *m->profile;
  m->profile = &p;
  for (int slots : {0, 3, 2}) {
    p.save_slots = slots;
    EXPECT_EQ(save_memcard_slots(m.get()), 2) << slots;
    ui->frames(2, panel);
    EXPECT_EQ(ui->count("Enabled"), 2) << slots;
  }
  p.save_slots = 1;
  ui->frames(2, panel);
  EXPECT_EQ(ui->count("Enabled"), 1);
}

TEST_F(SavePanel, BlockMaskNameAndButtons) {
  init();
  EXPECT_EQ(save_memcard_mask(m.get(), 0), 0b100101);
  EXPECT_EQ(save_memcard_mask(m.get(), 1), 0b1001);
  char name[64];
  std::snprintf(m->settings.memcard1_path, sizeof m->settings.memcard1_path, "%s", "/cards/");
  save_memcard_name(m.get(), 0, name, sizeof name);
  EXPECT_STREQ(name, "Memory Card 1");
  std::snprintf(m->settings.memcard2_path, sizeof m->settings.memcard2_path, "%s",
                "C:\\cards\\a-very-long-memory-card-file-name-that-goes-on.mcd");
  save_memcard_name(m.get(), 1, name, sizeof name);
  EXPECT_EQ(std::strlen(name), 39u);
  EXPECT_EQ(std::string(name).rfind("a-very-long", 0), 0u);

  // New writes a blank card and the tile shows no block used until a summary is read.
  FakePickers::result() = dir + "/new.mcd";
  ui->frames(2, panel);
  ASSERT_TRUE(ui->click("New", panel));
  EXPECT_STREQ(m->settings.memcard1_path, (dir + "/new.mcd").c_str());
  EXPECT_EQ(save_memcard_mask(m.get(), 0), 0);
  EXPECT_EQ(FakePickers::titles().back(), "Create new memory card");

  FakePickers::result() = dir + "/other.mcr";
  ASSERT_TRUE(ui->click("Browse", panel, 1));
  EXPECT_STREQ(m->settings.memcard2_path, (dir + "/other.mcr").c_str());
  const int enabled = m->settings.memcard2_enabled;
  ASSERT_TRUE(ui->click("Enabled", panel, 1));
  EXPECT_NE(m->settings.memcard2_enabled, enabled);
  // A disabled card's buttons still work.
  FakePickers::result() = dir + "/third.mcd";
  ASSERT_TRUE(ui->click("Browse", panel, m->settings.memcard2_enabled ? 1 : 1));
  EXPECT_STREQ(m->settings.memcard2_path, (dir + "/third.mcd").c_str());
  FakePickers::result().clear();
  ASSERT_TRUE(ui->click("Browse", panel, 0));  // cancelled: nothing changes
  EXPECT_STREQ(m->settings.memcard1_path, (dir + "/new.mcd").c_str());
}

TEST_F(SavePanel, FillModeIsOneFrameAndNeedsHeight) {
  init();
  g_save_fill_h = true;
  ui->frame(panel);
  EXPECT_FALSE(g_save_fill_h);
}

TEST_F(SavePanel, BatterySaveRowAndPasswordLine) {
  cfg.system_name = "SUPER NINTENDO";
  cfg.system_id = "snes";
  const std::string sram = dir + "/game.srm";
  cfg.sram_path = sram.c_str();
  init();
  ui->frames(2, panel);
  EXPECT_TRUE(ui->seen("SAVES"));
  EXPECT_TRUE(ui->seen("no save yet"));
  ui->click("Clear", panel);  // disabled while there is no save
  launcher_test_write(sram, "SAVE");
  // The save is looked at again within about a second; the frames meanwhile draw the last answer.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  do ui->frames(2, panel);
  while (ui->seen("no save yet") && std::chrono::steady_clock::now() < until);
  EXPECT_FALSE(ui->seen("no save yet"));
  ASSERT_TRUE(ui->click("Clear", panel));
  EXPECT_NE(launcher_test_read(sram), "SAVE");
  EXPECT_EQ(launcher_test_read(sram + ".bak"), "SAVE");

  // With a password file and no battery-save path only the password line is drawn.
  const std::string pw = dir + "/password.txt";
  m->password_text_file = pw.c_str();
  m->sram_offered = 0;
  ui->frames(2, panel);
  EXPECT_TRUE(ui->seen("(Not set)"));
  EXPECT_FALSE(ui->seen("Import"));
  ASSERT_TRUE(ui->click("Edit", panel));
  ASSERT_TRUE(ui->click("##pwedit", panel));
  ui->type("ABCD", panel);
  ASSERT_TRUE(ui->click("Save", panel));
  EXPECT_STREQ(m->password_text, "ABCD");
  ui->frame(panel);
  EXPECT_TRUE(ui->seen("Edit"));
}

// The battery save's folder may not answer: the frame draws what was last found, and the file is
// looked at when its path changes and then about once a second, not once a frame.
TEST_F(SavePanel, TheBatterySaveIsNotOpenedByEveryFrame) {
  cfg.system_name = "SUPER NINTENDO";
  cfg.system_id = "snes";
  const std::string sram = dir + "/game.srm";
  launcher_test_write(sram, "SAVE");
  cfg.sram_path = sram.c_str();
  init();
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Closes watched too: the kernel merges an event into an identical one still unread.
  ASSERT_GE(inotify_add_watch(watch, sram.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  const auto start = std::chrono::steady_clock::now();
  ui->frames(200, panel);
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  long opens = 0;
  alignas(inotify_event) char events[65536];
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
    for (char *at = events; at < events + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event *>(at)->len)
      if (reinterpret_cast<inotify_event *>(at)->mask & IN_OPEN) ++opens;
  close(watch);
  EXPECT_FALSE(ui->seen("no save yet"));
  // The first look, and one a second at most (two, for a look that straddles a second's end).
  EXPECT_LE(opens, 2 + 2 * seconds) << "200 frames in about " << seconds << " s";
}

// A cartridge system with Transfer Paks and a solar sensor (no PlayStation profile).
struct Accessories : PanelFixture {
  std::function<void()> tpak = [this] {
    panel_tpak_draw(m.get(), ui->theme);
    draw_tpak_modal(m.get(), ui->theme);
  };
  std::function<void()> solar = [this] { panel_solar_draw(m.get(), ui->theme); };

  static int check(const char *rom, const char *, void *info) {
    auto *r = static_cast<unsigned char *>(info);
    if (std::strstr(rom, "bad")) return 0;
    std::memcpy(r, "POKEMON YELLOW", 15);
    std::memcpy(r + 96, "ASH", 4);
    const int32_t kind = 3;
    std::memcpy(r + 144, &kind, 4);
    return 1;
  }
  void SetUp() override {
    PanelFixture::SetUp();
    cfg.system_name = "NINTENDO 64";
    cfg.system_id = "n64";
    cfg.tpak_count = 4;
    cfg.tpak_check = check;
    cfg.offers_solar = 1;
    g_tpak_open_req = g_tpak_modal_slot = -1;
  }
};

TEST_F(Accessories, TransferPakTilesAndModal) {
  init();
  ui->width = 800;
  ui->theme.gap_s = 8;
  ui->frames(3, tpak);
  EXPECT_EQ(ui->count("Empty"), 4);
  EXPECT_EQ(ui->count("Insert..."), 4);
  ImVec2 a, b;
  ASSERT_TRUE(ui->find("Insert...", &a, 0));
  ASSERT_TRUE(ui->find("Insert...", &b, 1));
  EXPECT_NEAR(b.x - a.x, 194 + 8, 1.0);

  ASSERT_TRUE(ui->click("Insert...", tpak, 1));
  ui->frame(tpak);
  EXPECT_EQ(g_tpak_modal_slot, 1);
  EXPECT_TRUE(ui->seen("No cartridge inserted"));
  FakePickers::result() = dir + "/red.gb";
  ASSERT_TRUE(ui->click("Insert cartridge...", tpak));
  EXPECT_STREQ(m->settings.tpak_rom_paths[1], (dir + "/red.gb").c_str());
  ui->frame(tpak);
  EXPECT_FALSE(ui->seen("No save data"));  // the check found a trainer
  EXPECT_EQ(ui->count("Configure"), 1);
  const TpakInfoView v = tpak_info_view(m.get(), 1);
  EXPECT_STREQ(v.title, "POKEMON YELLOW");
  EXPECT_EQ(v.cart_kind, 3);
  EXPECT_TRUE(ui->seen("Default (runtime chooses)"));
  std::snprintf(m->settings.tpak_save_paths[1], 512, "%s", "/saves/red.sav");
  ASSERT_TRUE(ui->click("Use default", tpak));
  EXPECT_EQ(m->settings.tpak_save_paths[1][0], 0);

  // A cartridge the check cannot read still shows its file name, with no save data.
  FakePickers::result() = dir + "/bad.gbc";
  ASSERT_TRUE(ui->click("Change cartridge...", tpak));
  ui->frame(tpak);
  EXPECT_TRUE(ui->seen("No save data"));
  EXPECT_FALSE(m->tpak_info_valid[1]);

  // Fewer ports than the open one close the modal on the next frame.
  m->tpak_count = 1;
  ui->frames(2, tpak);
  EXPECT_FALSE(ui->seen("Done"));
}

TEST_F(Accessories, InspectionRecordTextsAreAlwaysTerminated) {
  init();
  std::memset(m->tpak_info[0], 'X', sizeof m->tpak_info[0]);
  m->tpak_info_valid[0] = 1;
  const TpakInfoView v = tpak_info_view(m.get(), 0);
  EXPECT_EQ(std::strlen(v.title), 95u);
  EXPECT_EQ(std::strlen(v.trainer_name), 31u);
  EXPECT_EQ(std::strlen(v.trainer_id), 15u);
  const TpakInfoView none = tpak_info_view(m.get(), 7);
  EXPECT_EQ(none.title[0], 0);
}

TEST_F(Accessories, SolarRowsFollowTheSource) {
  init();
  m->settings.solar_source = 1;
  m->settings.solar_full_sun = 0;
  ui->frames(2, solar);
  EXPECT_TRUE(ui->seen("SOLAR SENSOR"));
  EXPECT_TRUE(ui->seen("Level"));
  EXPECT_FALSE(ui->seen("Postal code"));
  EXPECT_FALSE(ui->seen("Full sun"));
  ASSERT_TRUE(ui->click("Live", solar));
  EXPECT_EQ(m->settings.solar_source, 0);
  ui->frame(solar);
  EXPECT_FALSE(ui->seen("Level"));
  EXPECT_TRUE(ui->seen("(not set \xE2\x80\x94 sensor stays dark)"));
  EXPECT_TRUE(ui->seen("us"));
  EXPECT_EQ(m->settings.solar_full_sun, 0);  // shown as 900, not written

  // Enter in the postal-code field saves like the Save button; the model trims it.
  ASSERT_TRUE(ui->click("Edit", solar));
  ASSERT_TRUE(ui->click("##solarzip", solar));
  ui->type(" 80301 ", solar);
  ui->press(SDL_SCANCODE_RETURN, solar);
  EXPECT_STREQ(m->settings.solar_zip, "80301");
  ui->frame(solar);
  EXPECT_FALSE(ui->seen("##solarzip"));
  // Cancel leaves the country as it was.
  ASSERT_TRUE(ui->click("Edit##cc", solar));
  ASSERT_TRUE(ui->click("##solarcc", solar));
  ui->type("de", solar);
  ASSERT_TRUE(ui->click("Cancel##cc", solar));
  EXPECT_EQ(m->settings.solar_country[0], 0);
  ASSERT_TRUE(ui->click("Fixed", solar));
  EXPECT_EQ(m->settings.solar_source, 1);
}

}  // namespace
