// Controller mapping: source lists, input.ini, the stick conversion and a virtual gamepad
// reaching the serial port.
#include <gtest/gtest.h>

#include "devices/pad.h"
#include "devices/sio.h"
#include "host/frame/host_globals.h"
#include "host/input/input_map.h"
#include "host/input/pad_sampling.h"
#include "host/host_test_support.h"

namespace {

// Writes each source as "kind:code " with a trailing space, so whole lists compare as one string.
// In the expectations below kind 1 is a button, 2 an axis pushed positive and 3 an axis pushed
// negative: "leftx+" gives "2:0 " and "lsleft" gives "3:0 ".
std::string describe(const std::vector<ControllerSource> &v) {
  std::string s;
  for (const ControllerSource &c : v) s += std::to_string(c.kind) + ":" + std::to_string(c.code) + " ";
  return s;
}

}  // namespace

TEST(InputSources, ParseSourceList) {
  struct Case {
    const char *text;
    const char *expected;
  } cases[] = {
      {"a, B ,none,,lefttrigger-", "1:0 1:1 3:4 "},
      {"leftx", ""},
      {"leftx+", "2:0 "},
      {"lsleft", "3:0 "},
      {"a+", "1:0 "},
      {"+", ""},
      {"rt, r2-, righty-, disabled, guide", "2:5 3:5 3:3 1:5 "},
      {"dpadup,dpdown,select,menu,lb,RB", "1:11 1:12 1:4 1:6 1:9 1:10 "},
      {"misc1, bogus, a, a", "1:15 1:0 1:0 "},
  };
  // An axis name without a sign yields no source, while the trigger alias "rt" counts as positive.
  // A sign after a button is ignored, unknown and empty items are skipped, and a repeated name is
  // kept twice.
  for (const Case &c : cases) EXPECT_EQ(describe(parse_source_list(c.text)), c.expected) << c.text;
}

TEST(InputSticks, RadialDeadZone) {
  struct Case {
    int x, y, dz, anti;
    uint8_t bx, by;
  } cases[] = {
      {0, 32767, 3277, 0, 0x80, 0xFF}, {0, 3000, 3277, 0, 0x80, 0x80}, {0, -32768, 3277, 0, 0x80, 0x00},
      {32767, 0, 0, 0, 0xFF, 0x80},    {0, 0, 0, 0, 0x80, 0x80},       {0, 20000, 32767, 0, 0x80, 0x80},
      {0, 3300, 3277, 8000, 0x80, 0x9F},
  };
  // A push inside the dead zone gives the centre, 0x80. The last row shows the anti value: 3300 is
  // barely past 3277, yet 8000 lifts it to about 8000/32767 of the 127 steps above centre, which
  // is 31, so the byte is 0x80 + 31 = 0x9F.
  for (const Case &c : cases) {
    // Starting at 0 and not at 0x80 proves that a centred result is really written.
    uint8_t bx = 0, by = 0;
    psx_stick_to_dualshock(int16_t(c.x), int16_t(c.y), c.dz, c.anti, &bx, &by);
    EXPECT_EQ(bx, c.bx) << c.x << "," << c.y;
    EXPECT_EQ(by, c.by) << c.x << "," << c.y;
  }
}

TEST(InputIni, MissingFileIsCreatedWithDefaultText) {
  const std::string dir = host_test_tmpdir();
  const std::string path = dir + "/input.ini";
  // The result is 0 when the file was missing and had to be created, and 1 once a file has been
  // read, as the second load shows.
  EXPECT_EQ(controller_load_input_ini(path.c_str()), 0);
  const std::string text = host_test_read(path);
  EXPECT_EQ(text, controller_default_input_ini());
  EXPECT_NE(text.find("\n[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n"), std::string::npos);
  EXPECT_NE(text.find("\n[mapping]\nup        = dpup\n"), std::string::npos);
  // Reading the default text back gives the built-in map.
  EXPECT_EQ(controller_load_input_ini(path.c_str()), 1);
  // SDL reports a stick pushed up as a negative Y value, hence kind 3 on axis 1.
  EXPECT_EQ(describe(controller_map[PE_LS_UP].sources), "3:1 ");
  EXPECT_EQ(describe(controller_map[PE_CROSS].sources), "1:0 ");
}

TEST(InputIni, SectionsDeviceMapsAndEnabled) {
  const std::string dir = host_test_tmpdir();
  const std::string path = dir + "/input.ini";
  host_test_write(path,
                  "[Mapping.ABCDEF]\n"
                  "Cross = b ; comment\n"
                  "[mapping]\n"
                  "cross = x\n"
                  "circle = y # trailing\n"
                  "[mapping.123]\n"
                  "square = start\n"
                  "[gamepads]\n"
                  "cross = guide\n");
  ASSERT_EQ(controller_load_input_ini(path.c_str()), 1);
  // Still button 2 from [mapping]: the "guide" line under [gamepads] would have made it button 5.
  EXPECT_EQ(describe(controller_map[PE_CROSS].sources), "1:2 ");
  EXPECT_EQ(describe(controller_map[PE_CIRCLE].sources), "1:3 ");
  // The section was written as [Mapping.ABCDEF]; the GUID is stored in lower case, so lookups must
  // use that form.
  ASSERT_EQ(controller_maps_by_guid.count("abcdef"), 1u);
  // A device section before [mapping] copies the built-in defaults.
  EXPECT_EQ(describe(controller_maps_by_guid["abcdef"][PE_CROSS].sources), "1:1 ");
  // Circle shows the copied default, button 1, and not the "y" that [mapping] assigns further
  // down.
  EXPECT_EQ(describe(controller_maps_by_guid["abcdef"][PE_CIRCLE].sources), "1:1 ");
  // One after it starts from the map as [mapping] left it.
  EXPECT_EQ(describe(controller_maps_by_guid["123"][PE_CROSS].sources), "1:2 ");
  EXPECT_EQ(describe(controller_maps_by_guid["123"][PE_SQUARE].sources), "1:6 ");

  // The switch comes after the device section and still has to empty its map as well as the
  // general one. The dead zone of 40000 is limited to 32767.
  host_test_write(path, "[mapping.dev]\ncross = a\n[controller]\nenabled = off\ndeadzone = 40000\n");
  ASSERT_EQ(controller_load_input_ini(path.c_str()), 1);
  for (const PsxButtonMap &e : controller_map) EXPECT_TRUE(e.sources.empty()) << e.name;
  for (const PsxButtonMap &e : controller_maps_by_guid["dev"]) EXPECT_TRUE(e.sources.empty()) << e.name;
  EXPECT_EQ(controller_deadzone, 32767);
  // With -1 for both arguments the dead zone returns to 3277. When both are given the second one
  // wins, here 40000, again limited to 32767.
  controller_settle_deadzones(-1, -1);
  EXPECT_EQ(controller_deadzone, 3277);
  controller_settle_deadzones(5000, 40000);
  EXPECT_EQ(controller_deadzone, 32767);
  controller_settle_deadzones(-1, -1);
  // The general map was emptied above and is shared, so later tests need the defaults back.
  controller_map_reset_defaults();
}

TEST(InputDevice, LauncherSourceFromDevice) {
  EXPECT_EQ(VantrelV4::launcher_source_from_device(""), 0);
  EXPECT_EQ(VantrelV4::launcher_source_from_device(" None "), 0);
  EXPECT_EQ(VantrelV4::launcher_source_from_device("Keyboard"), 1);
  // A device id gives 2, the number the fixture below stores in device_kind for a gamepad player.
  EXPECT_EQ(VantrelV4::launcher_source_from_device("03000000de280000"), 2);
}

struct InputPadTest : ::testing::Test {
  VirtualPad vp;
  void SetUp() override {
    // A skip in SetUp() keeps the test body from running, but TearDown() still runs and has to
    // cope with a pad that was only partly opened.
    if (!vp.open()) GTEST_SKIP() << "no SDL virtual gamepad: " << SDL_GetError();
    controller_map_reset_defaults();
    controller_settle_deadzones(-1, -1);
    g_players[0].device_kind = 2;
    g_players[0].guid[0] = 0;
    g_players[0].pad_mode = 2;
    sio_init();
    // Runs after the player fields are set and the virtual device is attached; the assertion
    // requires that it gave the player a handle.
    refresh_player_devices();
    ASSERT_NE(g_players[0].gamepad, nullptr);
  }
  void TearDown() override {
    // The player's own handle is released before the virtual device behind it is detached.
    close_player_gamepad();
    vp.close();
    g_players[0].device_kind = 1;
  }
};

TEST_F(InputPadTest, ButtonsAndFoldReachTheSerialPort) {
  vp.button(SDL_CONTROLLER_BUTTON_A, true);
  sample_pad_into_sio();
  // The pad word is active low: a pressed button clears its bit, so A alone, mapped to cross,
  // gives 0xBFFF.
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF & ~0x4000);
  vp.button(SDL_CONTROLLER_BUTTON_A, false);
  // Digital mode: the left stick drives the d-pad through the fold.
  vp.axis(SDL_CONTROLLER_AXIS_LEFTY, -30000);
  sample_pad_into_sio();
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF & ~0x0010);
  // Analog mode: the same push clears no bit; it shows in the stick bytes.
  EXPECT_EQ(controller_pad_buttons(controller_map, g_players[0].gamepad, true, 0), 0xFFFF);
  uint8_t sticks[4];
  pad_sticks_for(0, 1, sticks);
  // The push covers (30000 - 3277) / (32767 - 3277), about 0.906, of the 128 steps below centre.
  // That is 116 steps, and 0x80 - 116 = 0x0C.
  EXPECT_EQ(sticks[1], 0x0C);
  EXPECT_EQ(sticks[0], 0x80);
  vp.axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
}

TEST_F(InputPadTest, HotkeyChords) {
  // Bindings above 1000 hold a button mask: 2040 - 1000 = 1040 = (1 << 10) + (1 << 4), right
  // shoulder and Back. All of its buttons must be held, so Back alone is not enough.
  EXPECT_FALSE(hotkey_pad_binding_down(2040));
  vp.button(SDL_CONTROLLER_BUTTON_BACK, true);
  EXPECT_FALSE(hotkey_pad_binding_down(2040));
  vp.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
  EXPECT_TRUE(hotkey_pad_binding_down(2040));
  EXPECT_TRUE(hotkey_pad_binding_down(11));  // Back + button 10
  // Subtracting 1000 leaves an empty mask, which must not count as "all buttons held".
  EXPECT_FALSE(hotkey_pad_binding_down(1000));
  EXPECT_FALSE(hotkey_pad_binding_down(0));
  EXPECT_FALSE(hotkey_pad_binding_down(1000 + (1 << 24)));  // a button SDL2 does not have
  vp.axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
  // 101 follows the positive push of axis 0 and 100 does not. Releasing Back below ends 101 while
  // the stick is still pushed, so axis bindings need Back too.
  EXPECT_TRUE(hotkey_pad_binding_down(101));
  EXPECT_FALSE(hotkey_pad_binding_down(100));
  vp.button(SDL_CONTROLLER_BUTTON_BACK, false);
  EXPECT_FALSE(hotkey_pad_binding_down(101));
  vp.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
  vp.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
}

TEST(InputRoute, SwapDisconnectsPortOne) {
  sio_init();
  g_players[0].device_kind = 1;
  // The swap flag is global and is cleared before the devices are refreshed, so the first check
  // sees the unswapped route.
  g_controller_ports_swapped = 0;
  refresh_player_devices();
  EXPECT_EQ(sio_get_pad_connected(0), 1);
  controller_port_route_toggle();
  EXPECT_EQ(g_controller_ports_swapped, 1);
  EXPECT_EQ(sio_get_pad_connected(0), 0);
  controller_port_route_toggle();
  EXPECT_EQ(sio_get_pad_connected(0), 1);
  // With the swap on, host 0 goes to port 1, while port 2 lies outside the swapped pair and keeps
  // its number.
  EXPECT_EQ(controller_port_route_sio_for_host(0, 1), 1);
  EXPECT_EQ(controller_port_route_host_for_sio(2, 1), 2);
}

TEST(InputCompose, InjectedWordDrivesTheLeftStick) {
  uint8_t s[4] = {0x80, 0x80, 0x80, 0x80};
  // The cleared bits 0x10 and 0x80 are up and left, so both left stick bytes go to 0x00.
  controller_pad_compose_injected(1, false, uint16_t(0xFFFF & ~0x10 & ~0x80), s);
  EXPECT_EQ(s[0], 0x00);
  EXPECT_EQ(s[1], 0x00);
  // With the first argument 2 and nothing pressed, the X byte left at 0x00 by the previous call
  // returns to the centre.
  controller_pad_compose_injected(2, false, 0xFFFF, s);
  EXPECT_EQ(s[0], 0x80);
}
