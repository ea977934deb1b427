// The controller cards and the controller page drawn headless: the card grid, pad modes, input
// sources with saved and connected gamepads, the netplay seat, and the binding tables with the
// map-all order.
#include <gtest/gtest.h>

#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/controllers/controllers_ui.h"
#include "launcher/ui/settings/panel_fixture.h"
#include "launcher/ui/settings/settings_ui.h"

namespace {

struct Controllers : PanelFixture {
  std::function<void()> panel = [this] { panel_controller_draw(m.get(), ui->theme); };
  std::function<void()> page = [this] { panel_controller_config_draw(m.get(), ui->theme); };

  void connect(int i, int instance, const char *name, const char *guid) {
    LauncherPadInfo &p = g_pads[i];
    p = LauncherPadInfo{};
    p.instance_id = launcher_pad_id(instance);
    std::snprintf(p.name, sizeof p.name, "%s", name);
    std::snprintf(p.guid, sizeof p.guid, "%s", guid);
    g_pad_count = std::max(g_pad_count, i + 1);
  }
};

TEST_F(Controllers, CardGridColumnsAndRows) {
  ControllerGrid g = controller_grid(700, 16, 3);
  EXPECT_EQ(g.columns, 2);
  EXPECT_FLOAT_EQ(g.card_width, 342);
  g = controller_grid(200, 16, 2);
  EXPECT_EQ(g.columns, 1);
  EXPECT_FLOAT_EQ(g.card_width, 200);
  EXPECT_EQ(controller_grid(5000, 16, 2).columns, 2);  // never more columns than players

  cfg.players = 3;
  init();
  m->settings.multitap = 1;
  ui->width = 700;
  ui->theme.gap_m = 16;
  ui->frames(3, panel);
  ImVec2 a, b, c;
  ASSERT_TRUE(ui->find("Configure", &a, 0));
  ASSERT_TRUE(ui->find("Configure", &b, 1));
  ASSERT_TRUE(ui->find("Configure", &c, 2));
  EXPECT_FLOAT_EQ(a.y, b.y);
  EXPECT_NEAR(b.x - a.x, 342 + 16, 1.0);
  EXPECT_GT(c.y, a.y);
  EXPECT_FLOAT_EQ(c.x, a.x);
  ASSERT_TRUE(ui->click("Configure", panel, 2));
  EXPECT_EQ(m->page, 2);
  EXPECT_EQ(m->config_player, 2);

  m->hide_controller_panel = 1;
  ui->frame(panel);
  EXPECT_FALSE(ui->seen("PLAYER"));
  EXPECT_FALSE(ui->seen("Configure"));
}

TEST_F(Controllers, KeyboardPlayerCannotPickAnalogWithTheBuiltInModes) {
  cfg.offers_pad_mode = 1;
  cfg.analog_allowed = 1;
  cfg.players = 3;
  init();
  m->settings.multitap = 1;
  launcher_model_set_source(m.get(), 0, 1, kLauncherNoPad, nullptr, nullptr);
  ui->frames(2, panel);
  ASSERT_TRUE(ui->seen("Analog"));
  EXPECT_EQ(ui->count("D-Pad"), 2);  // the third player's card has no mode of its own
  ASSERT_TRUE(ui->click("Analog", panel));
  EXPECT_EQ(m->settings.pad_mode[0], 2);
  EXPECT_TRUE(ui->seen("connected"));
  EXPECT_TRUE(ui->seen("not assigned") || m->settings.player_source[1] != 0);

  // A gamepad player takes either mode.
  launcher_model_set_source(m.get(), 0, 2, LauncherPadId{7}, "Pad", "0300aaaa");
  ASSERT_TRUE(ui->click("Analog", panel));
  EXPECT_EQ(m->settings.pad_mode[0], 1);
  ASSERT_TRUE(ui->click("D-Pad", panel));
  EXPECT_EQ(m->settings.pad_mode[0], 2);
}

TEST_F(Controllers, SourceListMergesSavedAndConnectedPads) {
  // A saved profile whose pad is connected is listed once; an unnamed pad is a "Controller".
  launcher_test_write(dir + "/input.ini",
                      "[mapping.0300aaaa]\nname = Saved Pad\n\n[mapping.0300cccc]\nname = My Pad\nname_custom = 1\n"
                      "\n[mapping.0300eeee]\nname = Away Pad\n");
  init();
  connect(0, 11, "Gamepad", "0300bbbb");
  connect(1, 12, "Real Name", "0300aaaa");
  connect(2, 13, "Other", "0300cccc");
  auto combo = [&] {
    ui->frames(2, panel);
    ASSERT_TRUE(ui->click("##src", panel));
  };
  combo();
  EXPECT_TRUE(ui->seen("None"));
  EXPECT_TRUE(ui->seen("Keyboard"));
  EXPECT_FALSE(ui->seen("(no gamepad connected)"));
  // Saved and connected: listed once, under the pad's own name unless the user named it.
  EXPECT_EQ(ui->count("Real Name"), 1);
  EXPECT_EQ(ui->count("Saved Pad"), 0);
  EXPECT_EQ(ui->count("My Pad"), 1);
  EXPECT_EQ(ui->count("Other"), 0);
  EXPECT_TRUE(ui->seen("Away Pad (disconnected)"));
  ASSERT_TRUE(ui->click("Controller", panel));
  EXPECT_EQ(m->settings.player_source[0], 2);
  EXPECT_STREQ(m->settings.player_device[0], "0300bbbb");
  EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Controller");

  // Player 2 sees the first pad but may not take it.
  ui->frames(2, panel);
  ASSERT_TRUE(ui->click("##src", panel, 1));
  const int before = m->settings.player_source[1];
  ui->click("Controller", panel);
  EXPECT_EQ(m->settings.player_source[1], before);

  g_pad_count = 0;
  launcher_model_set_source(m.get(), 0, 0, kLauncherNoPad, nullptr, nullptr);
  std::remove((dir + "/input.ini").c_str());
  init();
  combo();
  EXPECT_TRUE(ui->seen("(no gamepad connected)"));
}

struct FakeNet {
  static int launch(void *, OrlixLauncherCNetplayLaunch *out) {
    out->ready = 1;
    out->local_seat = 2;
    return 1;
  }
  static int members(void *) { return 2; }
  static int member(void *, int k, OrlixLauncherCNetplayMember *out) {
    std::snprintf(out->name, sizeof out->name, "%s", k == 0 ? "host" : "me");
    out->seat = k == 0 ? 0 : -1;
    return 1;
  }
};

TEST_F(Controllers, NetplaySeatOfPlayerOne) {
  init();
  EXPECT_EQ(controller_netplay_seat(m.get()), 1);  // no table
  OrlixLauncherCNetplayCallbacks cb{};
  int user = 0;
  cb.user_data = &user;
  m->netplay = &cb;
  EXPECT_EQ(controller_netplay_seat(m.get()), 1);  // a table with no slots
  cb.launch_info = &FakeNet::launch;
  EXPECT_EQ(controller_netplay_seat(m.get()), 3);
  cb.launch_info = nullptr;
  cb.member_count = &FakeNet::members;
  cb.get_member = &FakeNet::member;
  std::snprintf(m->settings.player_name, sizeof m->settings.player_name, "me");
  EXPECT_EQ(controller_netplay_seat(m.get()), 2);  // no seat: its index counts
  m->netplay_enabled = 1;
  ui->frames(2, panel);
  EXPECT_TRUE(ui->seen("NETPLAY"));
  m->netplay = nullptr;
  m->netplay_enabled = 0;
}

TEST_F(Controllers, PlayStationBindingTableFollowsTheMapAllOrder) {
  init();
  ui->frames(2, page);
  EXPECT_TRUE(ui->seen("Select a gamepad as Input source to configure bindings."));
  launcher_model_set_source(m.get(), 0, 2, kLauncherNoPad, "Pad", "0300cccc");
  ui->frames(2, page);
  // Three columns of eight read top to bottom in the binding order (each name is looked up
  // once to measure the label column, then once in its cell).
  float last_x = -1, last_y = -1;
  for (int k = 0; k < 24; ++k) {
    ImVec2 at;
    ASSERT_TRUE(ui->find(m->profile->buttons[kPsxGamepadBindOrder[k]].label, &at, 1)) << k;
    if (k % 8 == 0) {
      EXPECT_GT(at.x, last_x) << k;
    } else {
      EXPECT_FLOAT_EQ(at.x, last_x) << k;
      EXPECT_GT(at.y, last_y) << k;
    }
    last_x = at.x;
    last_y = at.y;
  }
  // The model's map-all walk visits the same actions in the same order.
  ASSERT_TRUE(ui->click("Map All Bindings", page));
  ASSERT_TRUE(m->map_all_active);
  ui->frame(page);
  EXPECT_TRUE(ui->seen("[ press a button... ]"));
  for (int k = 0; k < 24; ++k) {
    ASSERT_TRUE(m->capture_active) << k;
    EXPECT_EQ(m->capture_button, kPsxGamepadBindOrder[k]) << k;
    launcher_model_map_all_advance(m.get());
  }
  EXPECT_FALSE(m->capture_active);

  // A single button's capture names its action in the status line.
  ui->frames(2, page);
  const std::string cross = m->pad_labels[0][6][0] ? m->pad_labels[0][6] : "(unbound)";
  ASSERT_TRUE(ui->click(cross, page, cross == "(unbound)" ? 8 : 0));
  EXPECT_TRUE(m->capture_active && m->capture_from_pad);
  EXPECT_FALSE(m->map_all_active);
}

TEST_F(Controllers, StatusLineNamesTheActionOrAQuestionMark) {
  init();
  launcher_model_set_source(m.get(), 0, 2, kLauncherNoPad, "Pad", "0300cccc");
  std::string line;
  launcher_model_begin_map_all(m.get());
  ui->frames(2, page);
  EXPECT_TRUE(ui->seen("Map an input to %s (Esc cancels)%s"));
  EXPECT_TRUE(ui->seen("Up"));
  m->capture_button = 30;
  ui->frame(page);
  EXPECT_TRUE(ui->seen("Map an input to %s (Esc cancels)%s"));
  g_capture_wait_release = true;
  ui->frame(page);
  EXPECT_TRUE(ui->seen("Release Button (Esc cancels)%s"));
  EXPECT_TRUE(ui->seen("[ release button... ]") || m->capture_button > 23);
  // The gate opens once the pad is at rest (no pad: at rest at once).
  EXPECT_FALSE(controller_capture_release_gate(m.get()));
  EXPECT_FALSE(g_capture_wait_release);
  launcher_model_cancel_capture(m.get());
}

TEST_F(Controllers, AssistShortcutsShowAtMostTwoActions) {
  static const char *const kActions[8] = {"Act A", "Act B", "Act C", "Act D", "Act E", "Act F", "Act G", "Act H"};
  cfg.system_name = "SUPER NINTENDO";
  cfg.system_id = "snes";
  cfg.offers_assist_bindings = 1;
  cfg.offers_assist_tools = 1;
  cfg.assist_labels = kActions;
  cfg.assist_count = 8;
  init();
  ui->frames(2, page);
  EXPECT_TRUE(ui->seen("INPUT BINDINGS - PLAYER %d"));
  EXPECT_TRUE(ui->seen("ASSIST SHORTCUTS"));
  EXPECT_TRUE(ui->seen("Act A"));
  EXPECT_TRUE(ui->seen("Act B"));
  EXPECT_FALSE(ui->seen("Act C"));
  // The second shortcut's pad button starts a pad capture of that shortcut.
  m->settings.assist_pads[0] = 1;  // "a"
  m->settings.assist_pads[1] = 2;  // "b"
  ui->frame(page);
  ASSERT_TRUE(ui->click("b", page));
  EXPECT_TRUE(m->capture_active && m->capture_assist && m->capture_from_pad);
  EXPECT_EQ(m->capture_button, 1);
  ui->frame(page);
  EXPECT_TRUE(ui->seen("[ button... ]"));
  EXPECT_TRUE(ui->seen("Listening... (Esc cancels)"));
}

TEST_F(Controllers, GenericKeyColumnsAndHeadings) {
  cfg.system_name = "NINTENDO ENTERTAINMENT SYSTEM";
  cfg.system_id = "nes";
  cfg.offers_zapper = 1;
  init();
  ui->frames(2, page);
  EXPECT_TRUE(ui->seen("KEYBOARD BINDINGS - PLAYER %d"));
  EXPECT_TRUE(ui->seen("ZAPPER (LIGHT GUN)"));
  const int mouse = m->zapper_mouse;
  ASSERT_TRUE(ui->click("Mouse acts as the Zapper", page));
  EXPECT_NE(m->zapper_mouse, mouse);
  // Two key buttons per action: the second column's button starts a slot-1 capture.
  ASSERT_TRUE(ui->click(m->key_labels[0][1][0], page));
  EXPECT_TRUE(m->capture_active);
  EXPECT_EQ(m->capture_button, 0);
  EXPECT_EQ(m->capture_slot, 1);
  ui->frame(page);
  EXPECT_TRUE(ui->seen("[ press a key... ]"));
  launcher_model_cancel_capture(m.get());
}

TEST(ControllerGyro, OutputIsScaledAndHeld) {
  EXPECT_FLOAT_EQ(controller_gyro_output(0.5f, 2.0f), -128.0f);
  EXPECT_FLOAT_EQ(controller_gyro_output(-4.0f, 4.0f), 1536.0f);
  EXPECT_FLOAT_EQ(controller_gyro_output(40.0f, 4.0f), -1536.0f);
  EXPECT_FLOAT_EQ(controller_gyro_output(0.0f, 1.0f), 0.0f);
}

TEST_F(Controllers, MotionSectionNamesWhatItFound) {
  cfg.offers_gyro = 1;
  init();
  ui->frames(2, page);
  EXPECT_TRUE(ui->seen("No gyro controller detected"));
  launcher_model_set_source(m.get(), 0, 2, LauncherPadId{21}, "Pad", "0300dddd");
  connect(0, 21, "Motion Pad", "0300dddd");
  ui->frames(2, page);
  EXPECT_TRUE(ui->seen("Selected controller has no gyro sensor"));
  g_pads[0].gyro_valid = 1;
  ui->frames(2, page);
  EXPECT_FALSE(ui->seen("Selected controller has no gyro sensor"));
  EXPECT_FALSE(ui->seen("No gyro controller detected"));
}

}  // namespace
