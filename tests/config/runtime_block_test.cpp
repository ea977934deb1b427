/*
 * Writes small game.toml texts to a temporary directory, loads them and checks the runtime part of
 * the resulting config, or the message of the exception when a value is refused. A fixed valid
 * head is put before each text, so a refusal comes from the table under test. Settings where
 * absent and given must differ have a has_ flag beside the value, and the tests check both. The
 * aspect ratio parser is also called directly, without a file.
 */
#include <fmt/format.h>

#include "config/game_config.h"
#include "config_test_util.h"

using namespace config_test;
using namespace VantrelV4;

namespace {

class RuntimeToml : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir.path() / ".git"); }
  // The head ends inside [recompiler], so rest must open its own table. The file is overwritten by
  // each call, which lets one test load many texts one after another.
  GameConfig load(const std::string &rest) {
    write_file(dir.path() / "game.toml",
               "[game]\nname = \"C\"\nexe = \"G.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
               "text_size = \"0x1000\"\nstack_base = \"0\"\n[recompiler]\nseeds = \"s\"\n" +
                   rest);
    return load_game_config(dir.path() / "game.toml");
  }
  RuntimeConfig rt(const std::string &rest) { return load(rest).runtime; }
  // Gives the exception's text, or "<no exception>" when the load succeeds. Tests that leave the
  // wording open compare against that marker.
  std::string error(const std::string &rest) {
    return error_of([&] { load(rest); });
  }
  TempDir dir;
};

// Builds one route table with consecutive LBAs: first 2 and count 3 give lbas = [2, 3, 4]. The
// header decides between the single table and an array entry, extra lands inside the same table,
// and the closing newline lets routes be joined with +.
std::string route(const std::string &header, int arm, int first, int count = 1, const char *extra = "") {
  std::string lbas;
  for (int i = 0; i < count; ++i) lbas += (i ? ", " : "") + std::to_string(first + i);
  return fmt::format("{}\narm_lba = {}\nlbas = [{}]\n{}\n", header, arm, lbas, extra);
}

}  // namespace

// No [runtime], [video] or [controller] table is present, so these are the values a game gets when
// it says nothing.
TEST_F(RuntimeToml, Defaults) {
  RuntimeConfig r = rt("");
  EXPECT_EQ(r.language, "en");
  EXPECT_TRUE(r.openbios);
  EXPECT_TRUE(r.bios_hle);
  EXPECT_TRUE(r.hle_scheduler);
  EXPECT_FALSE(r.overlay_cache);
  EXPECT_EQ(r.tambrel_mode, "stock");
  EXPECT_EQ(r.supersampling, 1);
  EXPECT_EQ(r.renderer, 1);
  EXPECT_EQ(r.aspect_w, 4);
  EXPECT_EQ(r.aspect_h, 3);
  EXPECT_EQ(r.buffer_ms, 180);
  EXPECT_EQ(r.fmv_skip_no_xa_hold, 4);
  // Port 0 is a legal setting, so only this flag tells that no port was given.
  EXPECT_FALSE(r.has_debug_port);
}

TEST_F(RuntimeToml, DebugPortAndController) {
  // Both ends of the range are included; the two refusals below are the nearest values outside it.
  EXPECT_EQ(rt("[runtime]\ndebug_port = 0\n").debug_port, 0);
  EXPECT_EQ(rt("[runtime]\ndebug_port = 65535\n").debug_port, 65535);
  EXPECT_EQ(error("[runtime]\ndebug_port = 65536\n"), "[runtime] debug_port out of range (0..65535): 65536");
  EXPECT_EQ(error("[runtime]\ndebug_port = -1\n"), "[runtime] debug_port out of range (0..65535): -1");
  RuntimeConfig r = rt("[runtime]\ncontroller = \"DualShock\"\nwindow_title = \"T\"\nmemcard_dir = \"cards\"\n");
  // The name is lowered before it is compared, which is also why the refusal below quotes 'analog'
  // for "Analog".
  EXPECT_EQ(r.controller, "dualshock");
  EXPECT_TRUE(r.has_controller);
  EXPECT_EQ(r.window_title, "T");
  // A relative directory is resolved against the folder that holds game.toml.
  EXPECT_EQ(r.memcard_dir, dir.path() / "cards");
  EXPECT_EQ(error("[runtime]\ncontroller = \"Analog\"\n"),
            "[runtime] controller must be 'digital' or 'dualshock', got 'analog'");
  EXPECT_EQ(error("[runtime]\ninstant_max_per_frame = 0\n"),
            "[runtime] instant_max_per_frame out of range (1..4096): 0");
}

TEST_F(RuntimeToml, LanguageOrder) {
  // Sets language and default together to show that default wins within [localization]. Of the
  // four list entries, the one with an empty code and the one with no code are dropped without an
  // error.
  RuntimeConfig r = rt("[localization]\nlanguage = \"fr\"\ndefault = \"de\"\nlanguages = [{code = \"en\"}, "
                       "{code = \"\"}, {label = \"x\"}, {code = \"fr\", label = \"Francais\"}]\n");
  EXPECT_EQ(r.language, "de");
  ASSERT_EQ(r.languages.size(), 2u);
  // An entry without a label shows its code instead.
  EXPECT_EQ(r.languages[0].label, "en");
  EXPECT_EQ(r.languages[1].label, "Francais");
  // A language in [runtime] beats the one in [localization].
  EXPECT_EQ(rt("[localization]\nlanguage = \"fr\"\n[runtime]\nlanguage = \"es\"\n").language, "es");
  // A value that is no array leaves the list empty, while an array whose entries are not tables is
  // refused on the next line.
  EXPECT_TRUE(rt("[localization]\nlanguages = \"en\"\n").languages.empty());
  EXPECT_NE(error("[localization]\nlanguages = [\"en\"]\n"), "<no exception>");
}

TEST_F(RuntimeToml, WarmRoutes) {
  // 64 LBAs is the most a route may hold; 65 is refused below. The route gives no
  // instant_max_per_frame, so 32 is the default.
  RuntimeConfig r = rt(route("[[runtime.warm_cd_routes]]", 100, 200, 64));
  ASSERT_EQ(r.warm_cd_routes.size(), 1u);
  EXPECT_EQ(r.warm_cd_routes[0].lbas.size(), 64u);
  EXPECT_EQ(r.warm_cd_routes[0].instant_max_per_frame, 32u);
  EXPECT_EQ(error(route("[[runtime.warm_cd_routes]]", 100, 200, 65)),
            "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries");
  EXPECT_EQ(rt(route("[[runtime.warm_cd_routes]]", 1, 2, 1, "instant_max_per_frame = 4096"))
                .warm_cd_routes[0]
                .instant_max_per_frame,
            4096u);
  // The string from fmt::format lives to the end of the full expression, so its c_str() is still
  // valid while route copies it.
  for (int bad : {0, 4097})
    EXPECT_EQ(error(route("[[runtime.warm_cd_routes]]", 1, 2, 1, fmt::format("instant_max_per_frame = {}", bad).c_str())),
              fmt::format("[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): {}", bad));
  EXPECT_EQ(error(route("[[runtime.warm_cd_routes]]", -5, 2)), "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -5");
  // Entries count from 0, so the bad LBA in the second route is reported as entry 1.
  EXPECT_EQ(error(route("[[runtime.warm_cd_routes]]", 1, 2) + route("[[runtime.warm_cd_routes]]", 1, -3)),
            "[[runtime.warm_cd_routes]] entry 1 LBA out of range: -3");
  EXPECT_EQ(error("[[runtime.warm_cd_routes]]\narm_lba = 1\n"),
            "[[runtime.warm_cd_routes]] entry 0 arm_lba and lbas are required");
  // An empty array and a value that is no array give the same message; an array of the wrong
  // element type has its own.
  EXPECT_EQ(error("[runtime]\nwarm_cd_routes = []\n"), "[[runtime.warm_cd_routes]] must contain 1..16 routes");
  EXPECT_EQ(error("[runtime]\nwarm_cd_routes = 3\n"), "[[runtime.warm_cd_routes]] must contain 1..16 routes");
  EXPECT_EQ(error("[runtime]\nwarm_cd_routes = [1]\n"), "[[runtime.warm_cd_routes]] entries must be tables");
  std::string seventeen;
  // Arms run from 0 to 16, so no two routes are duplicates and only the count of 17 can be
  // refused.
  for (int i = 0; i < 17; ++i) seventeen += route("[[runtime.warm_cd_routes]]", i, 0);
  EXPECT_EQ(error(seventeen), "[[runtime.warm_cd_routes]] must contain 1..16 routes");

  // Same arm, different first LBA: both kept.
  EXPECT_EQ(rt(route("[[runtime.warm_cd_routes]]", 1, 2) + route("[[runtime.warm_cd_routes]]", 1, 3)).warm_cd_routes.size(), 2u);
}

// The single route is put ahead of the array. When both name arm 7 and first LBA 9, it is
// therefore the array's entry that is the duplicate, and its index 0 counts within the array, not
// the merged list.
TEST_F(RuntimeToml, DeprecatedSingleRouteComesFirst) {
  // gtest allows one stderr capture at a time, so each must be ended by GetCapturedStderr before
  // the next begins.
  testing::internal::CaptureStderr();
  const std::string e = error(route("[runtime.warm_cd_route]", 7, 9) + route("[[runtime.warm_cd_routes]]", 7, 9));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(e, "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 7 / first LBA 9");
  EXPECT_EQ(err, "vantrel: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n");

  testing::internal::CaptureStderr();
  RuntimeConfig r = rt(route("[runtime.warm_cd_route]", 7, 9) + route("[[runtime.warm_cd_routes]]", 8, 9));
  // The text is dropped, but the call is needed to give stderr back.
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.warm_cd_routes.size(), 2u);
  EXPECT_EQ(r.warm_cd_routes[0].arm_lba, 7u);
}

TEST_F(RuntimeToml, OverlaySettings) {
  // The empty autocompile command counts as not given. In "caps/x..y" the two dots are part of a
  // name and not a step to the parent, so the path is accepted.
  RuntimeConfig r = rt("[runtime]\noverlay_cache = true\noverlay_autocompile_cmd = \"\"\n"
                       "overlay_autocompile_cmd_tcc = \"tcc -shared\"\noverlay_native_block = [\"0x80010000\"]\n"
                       "overlay_capture_persist_dir = \"caps/x..y\"\nturbo_loads = false\n");
  EXPECT_TRUE(r.overlay_cache);
  EXPECT_FALSE(r.has_overlay_autocompile_cmd);
  EXPECT_TRUE(r.has_overlay_autocompile_cmd_tcc);
  EXPECT_EQ(r.overlay_native_block, std::vector<std::uint32_t>{0x80010000});
  EXPECT_EQ(r.overlay_capture_persist_dir, "caps/x..y");
  // turbo_loads was set to false, so the flag records that the key is there and not its value.
  EXPECT_TRUE(r.has_turbo_loads);
  EXPECT_FALSE(r.has_offer_turbo_loads);

  const std::pair<const char *, const char *> bad_dirs[] = {
      {"/abs", "must be project-relative"},  {"\\\\abs", "must be project-relative"},
      {"C:stuff", "must be project-relative"}, {"a/../b", "must stay inside the project"},
      {"a\\\\..\\\\b", "must stay inside the project"}, {"..", "must stay inside the project"},
      {"a\\u0000b", "must not contain a NUL byte"}};
  for (const auto &[value, msg] : bad_dirs)
    EXPECT_EQ(error(fmt::format("[runtime]\noverlay_capture_persist_dir = \"{}\"\n", value)),
              std::string("runtime.overlay_capture_persist_dir ") + msg)
        << value;
  // An empty directory is accepted and kept as it is.
  EXPECT_EQ(rt("[runtime]\noverlay_capture_persist_dir = \"\"\n").overlay_capture_persist_dir, "");
}

TEST_F(RuntimeToml, OverlayRegionFloor) {
  struct Case {
    // Raw TOML text with its own quotes, so a case can be a string or an integer.
    const char *value;
    std::uint32_t stored;
    // Null marks an accepted value; stored is then compared.
    const char *error;
  };
  // The range is checked on the physical address, but the value is stored as written: 0xA01FFFFF
  // is physical 0x1FFFFF, the last address allowed, and keeps its prefix. 0x8000FFFF is one below
  // the floor of 0x10000. The integer 2147549184 equals 0x80010000. Refusals quote strings in hex
  // and integers in decimal, and 4294967296 is reported whole instead of being cut to 32 bits.
  const Case cases[] = {
      {"\"0x80010000\"", 0x80010000, nullptr},
      {"\"0xA01FFFFF\"", 0xA01FFFFF, nullptr},
      {"2147549184", 0x80010000, nullptr},
      {"\"0x8000FFFF\"",
       0, "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): 0x8000FFFF"},
      {"\"0x00200000\"",
       0, "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): 0x00200000"},
      {"4294967296",
       0, "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): 4294967296"},
      {"-1", 0, "[runtime] overlay_region_floor out of range (0x10000..0x1FFFFF physical, KSEG0/KSEG1 prefix allowed): -1"},
  };
  for (const Case &c : cases) {
    const std::string body = fmt::format("[runtime]\noverlay_region_floor = {}\n", c.value);
    if (c.error) {
      EXPECT_EQ(error(body), c.error) << c.value;
    } else {
      RuntimeConfig r = rt(body);
      EXPECT_TRUE(r.has_overlay_region_floor);
      EXPECT_EQ(r.overlay_region_floor, c.stored) << c.value;
    }
  }
  // A float is refused, but the wording is left open.
  EXPECT_NE(error("[runtime]\noverlay_region_floor = 1.5\n"), "<no exception>");
}

TEST_F(RuntimeToml, TambrelTiming) {
  // The mode name is lowered, and 60 is the last value allowed; 61 is refused below.
  RuntimeConfig r = rt("[tambrel_timing]\nmode = \"Custom\"\nextra_early = 60\n");
  EXPECT_TRUE(r.has_tambrel_timing);
  EXPECT_EQ(r.tambrel_mode, "custom");
  EXPECT_EQ(r.tambrel_extra_early, 60);
  EXPECT_EQ(error("[tambrel_timing]\nextra_early = 61\n"), "[tambrel_timing] extra_early out of range (0..60): 61");
  EXPECT_EQ(error("[tambrel_timing]\nextra_late = -1\n"), "[tambrel_timing] extra_late out of range (0..60): -1");
}

TEST_F(RuntimeToml, VideoTable) {
  struct Case {
    const char *body;
    const char *error;
  };
  // Names in [video] are case sensitive, so "OpenGL" and "ON" are refused, unlike the controller
  // names. For frame_interpolation_fps, 0 is a special value outside the range that starts at 90.
  // The window, hold and buffer entries sit on a limit or one step outside it.
  const Case cases[] = {
      {"supersampling = 0", "[video] supersampling out of range (1..4): 0"},
      {"supersampling = -1", "[video] supersampling out of range (1..4): -1"},
      {"window_width = 639", "[video] window_width out of range (640..7680): 639"},
      {"window_width = 7680", nullptr},
      {"renderer = \"OpenGL\"", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
      {"texture_filtering = \"linear\"", "[video] texture_filtering must be \"nearest\" or \"bilinear\": linear"},
      {"fmv_filter = \"x\"", "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": x"},
      {"crt_filter = \"tv\"", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": tv"},
      {"vsync = \"ON\"", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": ON"},
      {"frame_interpolation_fps = 89", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {"frame_interpolation_fps = -1", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
      {"frame_interpolation_fps = 90", nullptr},
      {"frame_interpolation_fps = 0", nullptr},
      {"fmv_skip_no_xa_hold = 3601", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
      {"fmv_skip_no_xa_hold = 4", nullptr},
      {"pgxp_tolerance = 1.0", nullptr},
      {"aspect_ratio = \"4:3.5\"",
       "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 4:3.5"},
      {"[audio]\nbuffer_ms = 29", "[audio] buffer_ms out of range (30..500): 29"},
  };
  for (const Case &c : cases) {
    // The [audio] case brings its own header; the others are bare keys and get [video] put in
    // front.
    const std::string body = std::string(c.body).rfind("[audio]", 0) == 0 ? c.body : "[video]\n" + std::string(c.body);
    EXPECT_EQ(error(body + "\n"), c.error ? c.error : "<no exception>") << c.body;
  }
  // The key wants a TOML float: 1.0 passes in the table above, the integer 1 does not.
  EXPECT_NE(error("[video]\npgxp_tolerance = 1\n"), "<no exception>");

  GameConfig g = load("[video]\nrenderer = \"vulkan\"\noffer_vulkan = true\nvsync = \"adaptive\"\naspect_ratio = \"16:9\"\n"
                      "fmv_skip_total_table = 0x180010000\n");
  // The offer is held twice, in the game config and in its runtime part, and both copies must
  // agree.
  EXPECT_TRUE(g.offer_vulkan);
  EXPECT_TRUE(g.runtime.offer_vulkan);
  EXPECT_EQ(g.runtime.renderer, 2);
  EXPECT_EQ(g.runtime.vsync, -1);
  EXPECT_EQ(g.runtime.aspect_w, 16);
  // The table address is wider than 32 bits in the text, and its low half 0x80010000 is what is
  // stored.
  EXPECT_EQ(g.runtime.fmv_skip_total_table, 0x80010000u);
}

TEST_F(RuntimeToml, ControllerTable) {
  // default_analog sets mode 1 for both pads, then p2_mode replaces it with 2 for the second pad
  // alone. The empty p1_device counts as not given.
  RuntimeConfig r = rt("[controller]\ndefault_analog = true\np2_mode = \"digital\"\np1_device = \"\"\np2_device = \"pad\"\n");
  EXPECT_TRUE(r.has_pad_modes);
  EXPECT_EQ(r.pad_mode_p1, 1);
  EXPECT_EQ(r.pad_mode_p2, 2);
  EXPECT_FALSE(r.has_p1_device);
  EXPECT_TRUE(r.has_p2_device);
  r = rt("[controller]\ndefault_mode = \"Digital\"\n");
  // default_mode reaches both pads, and its name is lowered first.
  EXPECT_EQ(r.pad_mode_p1, 2);
  EXPECT_EQ(r.pad_mode_p2, 2);
  // "dualshock" is another name for analog and gives the same mode 1.
  EXPECT_EQ(rt("[controller]\np1_mode = \"dualshock\"\n").pad_mode_p1, 1);
  // Shared by the per-pad and the default key, in either letter case.
  const std::string hybrid =
      "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. "
      "Use \"analog\" or \"digital\" here.";
  EXPECT_EQ(error("[controller]\np2_mode = \"HYBRID\"\n"), hybrid);
  EXPECT_EQ(error("[controller]\ndefault_mode = \"hybrid\"\n"), hybrid);
  EXPECT_EQ(error("[controller]\nmultitap_port = 0\n"), "[controller] multitap_port must be 1 or 2, got 0");
  EXPECT_EQ(error("[controller]\nmultitap_port = 3\n"), "[controller] multitap_port must be 1 or 2, got 3");
  EXPECT_EQ(error("[controller]\ndeadzone = 32768\n"), "[controller] deadzone out of range (0..32767): 32768");
  EXPECT_EQ(error("[controller]\nanti_deadzone = -1\n"), "[controller] anti_deadzone out of range (0..32767): -1");
  r = rt("[controller]\nmultitap_port = 2\nmultitap_analog = false\ndeadzone = 100\nlegacy_pad_config = true\n");
  EXPECT_TRUE(r.has_multitap_port);
  EXPECT_EQ(r.multitap_port, 2);
  // Here the value is false while the flag is true, so a user of the config can tell an explicit
  // off from a missing key.
  EXPECT_TRUE(r.has_multitap_analog);
  EXPECT_FALSE(r.multitap_analog);
  EXPECT_EQ(r.deadzone, 100);
  EXPECT_TRUE(r.legacy_pad_config);
}

// Leading blanks and a plus sign are accepted, as in " 16:9" and "16:+9", but a blank after either
// number is not. Width and height come back as written, so 21:9 is not reduced to 7:3. 100:75
// equals 4:3 and is still refused, so the ratio alone does not decide.
TEST(AspectRatio, AcceptedAndRefused) {
  const std::pair<const char *, std::pair<int, int>> ok[] = {{"4:3", {4, 3}},   {"16:9", {16, 9}},
                                                              {"21:9", {21, 9}}, {"32:9", {32, 9}},
                                                              {" 16:9", {16, 9}}, {"16:+9", {16, 9}}};
  for (const auto &[text, wh] : ok) {
    int w = 0, h = 0;
    EXPECT_TRUE(parse_aspect_ratio(text, &w, &h)) << text;
    EXPECT_EQ(w, wh.first) << text;
    EXPECT_EQ(h, wh.second) << text;
  }
  for (const char *bad : {"3:4", "33:9", "100:75", "16:9 ", "4:3.5", ":9", "16:", "16", "", "0:0", "16 :9",
                          "99999999999:9"}) {
    // -7 is no possible result, so finding it afterwards proves that a refusal leaves both outputs
    // untouched.
    int w = -7, h = -7;
    EXPECT_FALSE(parse_aspect_ratio(bad, &w, &h)) << bad;
    EXPECT_EQ(w, -7) << bad;
    EXPECT_EQ(h, -7) << bad;
  }
}
