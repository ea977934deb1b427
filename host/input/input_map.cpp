// Controller mapping and input.ini.
#include "host/input/input_map.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "config/ini_text.h"
#include "core/shown_text.h"
#include "core/write_worker.h"
#include "host/input/input_ini.h"
#include "host/input/keybinds.h"

// Turns text such as "dpup, lefty-" into gamepad sources and reads an SDL gamepad through them as
// a PlayStation pad word and stick bytes. controller_load_input_ini restores the built-in mapping,
// then overlays the file on the shared controller_map and on per-GUID copies of it.
// controller_map_for picks one of these for a player, and controller_pad_buttons and
// pad_sticks_for evaluate it. Pad words are active low: 0xFFFF is nothing pressed, and a held
// entry clears its bits. controller_map starts without sources, so a gamepad presses nothing until
// the defaults or other sources are applied.
PlayerInput g_players[1] = {{1, "", 1, -1, nullptr, -1, 0, 0, 0, 0}};

namespace {

// The rows of kEntries follow the PadEntry order: stick_bytes finds them by PE_LS_UP (16) and so
// on, so a row moved or added here must change in that enum too.
struct EntryDef {
  const char *name;
  uint16_t mask;
  // D-pad bit also cleared in digital mode, so that left stick up (0x0010) acts as d-pad up; right
  // stick rows have none.
  uint16_t fold;
  const char *sources;
};

// The PlayStation digital pad's button bits; stick directions carry no bit of their own.
const EntryDef kEntries[PAD_MAP_ENTRIES] = {
    {"up", 0x0010, 0, "dpup"},          {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},      {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},          {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},         {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},  {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},   {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},     {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},      {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},     {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},   {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},         {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},       {"rs_right", 0, 0, "rightx+"},
};

PadMap make_empty_map() {
  PadMap m;
  for (int i = 0; i < PAD_MAP_ENTRIES; ++i) m[size_t(i)] = PsxButtonMap{kEntries[i].mask, kEntries[i].name, {}, kEntries[i].fold};
  return m;
}

std::string trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string lower(std::string s) {
  for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct WordSource {
  const char *word;
  int32_t kind;  // SRC_BUTTON, SRC_AXIS_POS/NEG; 0 = trigger (sign picks), -1 = stick axis (sign required)
  int32_t code;
};

// Words name host inputs, not PlayStation ones: "x" is SDL button 2, which the default mapping
// puts on square. Codes are SDL2's button numbers, or its axis numbers: 0..3 the sticks, 4 and 5
// the triggers.
const WordSource kWords[] = {
    {"a", SRC_BUTTON, 0},           {"b", SRC_BUTTON, 1},           {"x", SRC_BUTTON, 2},
    {"y", SRC_BUTTON, 3},           {"back", SRC_BUTTON, 4},        {"view", SRC_BUTTON, 4},
    {"select", SRC_BUTTON, 4},      {"guide", SRC_BUTTON, 5},       {"start", SRC_BUTTON, 6},
    {"menu", SRC_BUTTON, 6},        {"leftstick", SRC_BUTTON, 7},   {"rightstick", SRC_BUTTON, 8},
    {"leftshoulder", SRC_BUTTON, 9}, {"lb", SRC_BUTTON, 9},         {"l1", SRC_BUTTON, 9},
    {"rightshoulder", SRC_BUTTON, 10}, {"rb", SRC_BUTTON, 10},      {"r1", SRC_BUTTON, 10},
    {"dpup", SRC_BUTTON, 11},       {"dpadup", SRC_BUTTON, 11},     {"dpdown", SRC_BUTTON, 12},
    {"dpaddown", SRC_BUTTON, 12},   {"dpleft", SRC_BUTTON, 13},     {"dpadleft", SRC_BUTTON, 13},
    {"dpright", SRC_BUTTON, 14},    {"dpadright", SRC_BUTTON, 14},
    {"lefttrigger", 0, 4},          {"lt", 0, 4},                   {"l2", 0, 4},
    {"righttrigger", 0, 5},         {"rt", 0, 5},                   {"r2", 0, 5},
    {"leftx", -1, 0},               {"lefty", -1, 1},               {"rightx", -1, 2},
    {"righty", -1, 3},
    {"lsright", SRC_AXIS_POS, 0},   {"lsleft", SRC_AXIS_NEG, 0},    {"lsdown", SRC_AXIS_POS, 1},
    {"lsup", SRC_AXIS_NEG, 1},      {"rsright", SRC_AXIS_POS, 2},   {"rsleft", SRC_AXIS_NEG, 2},
    {"rsdown", SRC_AXIS_POS, 3},    {"rsup", SRC_AXIS_NEG, 3},
};

// t is a raw axis value and is itself still at rest: with 3277, an axis at 3277 is inactive and
// 3278 is active. Buttons ignore it.
bool source_active(const ControllerSource &src, SDL_Gamepad *pad, int t) {
  if (src.kind == SRC_BUTTON) return SDL_GetGamepadButton(pad, src.code) != 0;
  const int v = SDL_GetGamepadAxis(pad, src.code);
  return src.kind == SRC_AXIS_POS ? v > t : v < -t;
}

bool entry_active(const PsxButtonMap &e, SDL_Gamepad *pad, bool skip_sticks, int t) {
  for (const ControllerSource &s : e.sources) {
    // Axes 0..3 are the sticks, which analog mode reports as stick bytes, so there a stick
    // direction mapped to a button does not press it. The triggers still count.
    if (skip_sticks && s.kind != SRC_BUTTON && s.code <= 3) continue;
    if (source_active(s, pad, t)) return true;
  }
  return false;
}

// A stored 0 falls back to the global zone too, which is why controller_settle_deadzones copies
// the player's value there.
int player_deadzone(int player) {
  const int dz = g_players[player].deadzone;
  return dz >= 1 ? dz : controller_deadzone;
}

}  // namespace

PadMap controller_map = make_empty_map();
std::unordered_map<std::string, PadMap> controller_maps_by_guid;
int g_controller_enabled = 1;

// Splits at commas, ignores case and surrounding blanks, and drops unknown words. "dpup, lefty-"
// gives button 11 and the negative side of axis 1. Null, "" and "none" give an empty list, which
// leaves the entry unbound.
std::vector<ControllerSource> parse_source_list(const char *text) {
  std::vector<ControllerSource> out;
  if (!text) return out;
  std::string all(text);
  size_t start = 0;
  // After a trailing comma start equals size(), where substr still yields an empty item; one step
  // further it would throw, so the loop must end there.
  while (start <= all.size()) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    std::string item = lower(trim(all.substr(start, comma - start)));
    start = comma + 1;
    if (item.empty() || item == "none" || item == "disabled") continue;
    int sign = 0;
    if (item.size() > 1 && (item.back() == '+' || item.back() == '-')) {
      const unsigned char before = static_cast<unsigned char>(item[item.size() - 2]);
      // A sign counts only straight after a letter, digit or underscore: "lefty-" becomes "lefty"
      // with sign -1, while "lefty -" stays whole and matches nothing.
      if (std::isalnum(before) || before == '_') {
        sign = item.back() == '+' ? 1 : -1;
        item.pop_back();
      }
    }
    bool found = false;
    for (const WordSource &w : kWords) {
      if (item != w.word) continue;
      found = true;
      if (w.kind == 0) {
        // A trigger rests at 0 and only rises, so a bare "lt" means the positive side.
        out.push_back({sign == -1 ? SRC_AXIS_NEG : SRC_AXIS_POS, w.code});
      } else if (w.kind == -1) {
        if (sign != 0) out.push_back({sign > 0 ? SRC_AXIS_POS : SRC_AXIS_NEG, w.code});
      } else {
        out.push_back({w.kind, w.code});
      }
      break;
    }
    // This also stops a bare "leftx", which names no direction and added nothing: SDL knows that
    // name as well, and the lookup below would take it as positive.
    if (found) continue;
    const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(item.c_str());
    if (b != SDL_CONTROLLER_BUTTON_INVALID) {
      out.push_back({SRC_BUTTON, int32_t(b)});
      continue;
    }
    const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(item.c_str());
    if (a != SDL_CONTROLLER_AXIS_INVALID) out.push_back({sign == -1 ? SRC_AXIS_NEG : SRC_AXIS_POS, int32_t(a)});
  }
  return out;
}

int pad_map_entry_index(const char *name) {
  if (!name) return -1;
  for (int i = 0; i < PAD_MAP_ENTRIES; ++i)
    if (std::strcmp(kEntries[i].name, name) == 0) return i;
  return -1;
}

const char *pad_map_default_sources(int index) {
  return index >= 0 && index < PAD_MAP_ENTRIES ? kEntries[index].sources : "";
}

// Replaces the entry's sources rather than adding to them; an unknown name changes nothing.
void apply_sources_to_map(const char *name, const char *text) {
  const int i = pad_map_entry_index(name);
  if (i < 0) return;
  controller_map[size_t(i)].sources = parse_source_list(text);
}

void controller_map_reset_defaults() {
  for (int i = 0; i < PAD_MAP_ENTRIES; ++i) {
    controller_map[size_t(i)].sources.clear();
    apply_sources_to_map(kEntries[i].name, kEntries[i].sources);
  }
  controller_maps_by_guid.clear();
  g_controller_enabled = 1;
}

// A device map replaces the shared one whole, chosen by the player's GUID; with no GUID or no such
// map the shared one serves. A reference to a device map is good only until the maps are reset or
// reloaded.
const PadMap &controller_map_for(int player) {
  if (player >= 0 && player < 1 && g_players[player].guid[0]) {
    auto it = controller_maps_by_guid.find(g_players[player].guid);
    if (it != controller_maps_by_guid.end()) return it->second;
  }
  return controller_map;
}

// Returns the active-low word, or -1 for a null gamepad; -1 is all ones, so ANDing it into another
// word changes nothing. With A held under the defaults, 0xFFFF loses 0x4000 and becomes 0xBFFF. A
// threshold of 0 or less means the global dead zone.
int controller_pad_buttons(const PadMap &map, SDL_Gamepad *pad, bool analog, int threshold) {
  if (!pad) return -1;
  const int t = threshold > 0 ? threshold : controller_deadzone;
  int word = 0xFFFF;
  for (const PsxButtonMap &e : map) {
    if (e.sources.empty()) continue;
    if (!entry_active(e, pad, analog, t)) continue;
    word &= ~int(e.mask);
    if (!analog) word &= ~int(e.fold);
  }
  return word;
}

// Reads in analog form so that stick directions do not count, either folded or as sources. 0x00F0
// holds the four d-pad bits; one of them clear means a direction is held.
bool controller_mapped_dpad_active(int player, SDL_Gamepad *pad, int threshold) {
  const int w = controller_pad_buttons(controller_map_for(player), pad, true, threshold);
  return w >= 0 && (w & 0x00F0) != 0x00F0;
}

// One radial dead zone covers both axes, so the direction of the push is kept. The length beyond
// it is stretched to the full range, starting at anti_deadzone. With x = 16384, y = 0, a zone of
// 3277 and no anti zone, t is 0.444, the scaled x 14563 and the byte (14563 + 32768) >> 8 = 184.
// Inside the zone both bytes are the centre, 0x80.
void psx_stick_to_dualshock(int16_t x, int16_t y, int deadzone, int anti_deadzone, uint8_t *out_x,
                            uint8_t *out_y) {
  const double m = std::sqrt(double(x) * x + double(y) * y);
  const int dz = deadzone < 0 ? 0 : (deadzone > 32767 ? 32767 : deadzone);
  uint8_t bx = 0x80, by = 0x80;
  if (dz < 32767 && m > dz && m != 0.0) {
    // A diagonal can be about 46340 long, so the length is capped first.
    double t = ((m < 32767.0 ? m : 32767.0) - dz) / (32767.0 - dz);
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
    const int a = anti_deadzone < 0 ? 0 : (anti_deadzone > 32767 ? 32767 : anti_deadzone);
    const double s = ((32767.0 - a) * t + a) / m;
    auto conv = [s](int v) {
      long r = std::lround(v * s);  // half away from zero
      if (r < -32768) r = -32768;
      if (r > 32767) r = 32767;
      return uint8_t((r + 32768) >> 8);
    };
    bx = conv(x);
    by = conv(y);
  }
  if (out_x) *out_x = bx;
  if (out_y) *out_y = by;
}

// A stick entry set that is exactly the default axis layout is read as a real analog stick.
static bool stick_is_default_layout(const PadMap &m, int up, int down, int left, int right, int ax, int ay) {
  const int idx[4] = {up, down, left, right};
  const ControllerSource want[4] = {{SRC_AXIS_NEG, ay}, {SRC_AXIS_POS, ay}, {SRC_AXIS_NEG, ax}, {SRC_AXIS_POS, ax}};
  for (int i = 0; i < 4; ++i) {
    const auto &src = m[size_t(idx[i])].sources;
    // One extra source or swapped direction is enough to turn the whole stick into on/off
    // directions.
    if (src.size() != 1 || src[0].kind != want[i].kind || src[0].code != want[i].code) return false;
  }
  return true;
}

// The default layout sets both bytes; otherwise only held directions write, so the caller must
// have put 0x80 in them first.
static void stick_bytes(const PadMap &m, SDL_Gamepad *pad, int dz, int up, int down, int left, int right,
                        int ax, int ay, uint8_t *bx, uint8_t *by) {
  if (stick_is_default_layout(m, up, down, left, right, ax, ay)) {
    psx_stick_to_dualshock(int16_t(SDL_GetGamepadAxis(pad, ax)), int16_t(SDL_GetGamepadAxis(pad, ay)), dz,
                           controller_anti_deadzone, bx, by);
    return;
  }
  // Right is tested after left and down after up, so they win when both are held.
  if (entry_active(m[size_t(left)], pad, false, dz)) *bx = 0x00;
  if (entry_active(m[size_t(right)], pad, false, dz)) *bx = 0xFF;
  if (entry_active(m[size_t(up)], pad, false, dz)) *by = 0x00;
  if (entry_active(m[size_t(down)], pad, false, dz)) *by = 0xFF;
}

// Fills left x, left y, right x, right y. player is the 0-based index, player_number the 1-based
// number the key bindings use.
void pad_sticks_for(int player, int player_number, uint8_t out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0x80;
  if (player < 0 || player >= 1) return;
  const PlayerInput &p = g_players[player];
  if (p.device_kind == 1) {
    psx_keybinds_sticks(SDL_GetKeyboardState(nullptr), player_number, out);
    return;
  }
  if (!p.gamepad) return;
  const PadMap &m = controller_map_for(player);
  const int dz = player_deadzone(player);
  stick_bytes(m, p.gamepad, dz, PE_LS_UP, PE_LS_DOWN, PE_LS_LEFT, PE_LS_RIGHT, 0, 1, &out[0], &out[1]);
  stick_bytes(m, p.gamepad, dz, PE_RS_UP, PE_RS_DOWN, PE_RS_LEFT, PE_RS_RIGHT, 2, 3, &out[2], &out[3]);
}

// Codes from 1 up are a button number plus one, and 100..111 an axis direction; both need Back
// held. Above 1000 the rest is a set of button bits that must all be down, without Back: 1003 is
// buttons 0 and 1.
bool hotkey_pad_binding_down(int code) {
  SDL_Gamepad *pad = g_players[0].gamepad;
  if (!pad || code == 0) return false;
  const bool back = SDL_GetGamepadButton(pad, SDL_CONTROLLER_BUTTON_BACK) != 0;
  if (code >= 1 && code <= PSX_SDL_GAMEPAD_BUTTONS) return back && SDL_GetGamepadButton(pad, code - 1);
  if (code >= 100 && code <= 111) {
    if (!back) return false;
    const int v = SDL_GetGamepadAxis(pad, (code - 100) / 2);
    // Each axis has two codes, even for negative and odd for positive: 103 is (103 - 100) / 2 =
    // axis 1, positive.
    return (code & 1) ? v > STICK_HOTKEY_THRESHOLD : v < -STICK_HOTKEY_THRESHOLD;
  }
  if (code > 1000) {
    const int bits = code - 1000;
    // Chord bits above SDL2's buttons name buttons that cannot be held here.
    if (bits >> PSX_SDL_GAMEPAD_BUTTONS) return false;
    for (int n = 0; n < PSX_SDL_GAMEPAD_BUTTONS; ++n)
      if ((bits & (1 << n)) && !SDL_GetGamepadButton(pad, n)) return false;
    return true;
  }
  return false;
}

int VantrelV4::launcher_source_from_device(const char *device) {
  const std::string t = lower(trim(device ? device : ""));
  if (t.empty() || t == "none") return 0;
  if (t == "keyboard") return 1;
  return 2;
}

const char *controller_default_input_ini() {
  // The launcher's gamepad store writes this file too: a new file is what its writer gives for
  // the default mapping, so both sides produce the same text.
  static const std::string text = [] {
    static InputIniData defaults;
    input_ini_reset(&defaults);
    return input_ini_render(std::string(), defaults);
  }();
  return text.c_str();
}

// The defaults go in first, so a return of 0 still leaves a working mapping, and a file that names
// a few entries changes only those.
int controller_load_input_ini(const char *path) {
  controller_map_reset_defaults();
  if (!path) return 0;
  std::string text;
  const IniFileStatus status = ini_read_file(path, &text);
  if (status == IniFileStatus::missing || status == IniFileStatus::set_aside) {
    // A missing or unusable file is written with the defaults, through the write worker: the
    // folder may not answer. One that cannot be created is skipped, and said.
    const std::string file = path;
    // Both callbacks hold their own copy of the path, since the caller's pointer may be gone when
    // they run.
    psx_write_worker_post(
        file, "input.ini",
        [file](std::string *error, int *) {
          const auto defaults = std::make_unique<InputIniData>();
          input_ini_reset(defaults.get());
          return input_ini_write(file.c_str(), *defaults, error);
        },
        [file](const PsxWriteOutcome &o) {
          if (!o.ok)
            std::fprintf(stderr, "vantrel: input.ini was not written (%s): %s\n", psx_shown_text(file).c_str(),
                         psx_shown_lines(o.error).c_str());
        });
    return 0;
  }
  if (status != IniFileStatus::ok) return 0;
  std::string section;
  PadMap *device_map = nullptr;
  bool enabled = true;
  for (std::string line : ini_split_reads(text, 2047)) {
    const size_t cut = line.find_first_of(";#");
    if (cut != std::string::npos) line.erase(cut);
    // The launcher's gamepad store reads and writes this file through the same line rules.
    const IniLine l = ini_parse_line(line, nullptr);
    if (l.kind == IniLineKind::section) {
      section = lower(trim(std::string(l.section)));
      // Cleared at each section, so keys of an unknown section do not land in the previous
      // device's map.
      device_map = nullptr;
      if (section.rfind("mapping.", 0) == 0 && section.size() > 8) {
        const std::string key = section.substr(8);
        auto it = controller_maps_by_guid.find(key);
        // A new device map copies the shared map as read so far, so [mapping] lines further down
        // do not reach it. A repeated section continues with its existing map.
        if (it == controller_maps_by_guid.end()) it = controller_maps_by_guid.emplace(key, controller_map).first;
        device_map = &it->second;
      }
      continue;
    }
    if (l.kind != IniLineKind::key_value) continue;
    const std::string key = lower(std::string(l.key));
    const std::string value(l.value);
    if (section == "controller") {
      const std::string v = lower(value);
      if (key == "enabled") {
        if (v == "1" || v == "true" || v == "yes" || v == "on") enabled = true;
        if (v == "0" || v == "false" || v == "no" || v == "off") enabled = false;
      } else if (key == "deadzone") {
        long dz = std::strtol(value.c_str(), nullptr, 10);
        controller_deadzone = int(dz < 0 ? 0 : (dz > 32767 ? 32767 : dz));
      }
    } else if (section == "mapping") {
      const int i = pad_map_entry_index(key.c_str());
      if (i >= 0) controller_map[size_t(i)].sources = parse_source_list(value.c_str());
    } else if (device_map) {
      const int i = pad_map_entry_index(key.c_str());
      if (i >= 0) (*device_map)[size_t(i)].sources = parse_source_list(value.c_str());
    }
  }
  if (!enabled) {
    // Mapping switched off: no host gamepad source drives the pad.
    g_controller_enabled = 0;
    // Done after the last line, so [controller] may stand before or after the mappings it switches
    // off.
    for (PsxButtonMap &e : controller_map) e.sources.clear();
    for (auto &kv : controller_maps_by_guid)
      for (PsxButtonMap &e : kv.second) e.sources.clear();
  }
  return 1;
}

void controller_settle_deadzones(int global_deadzone, int player1_deadzone) {
  auto clamp = [](int v) { return v < 0 ? 0 : (v > 32767 ? 32767 : v); };
  controller_deadzone = global_deadzone < 0 ? DEFAULT_DEADZONE : clamp(global_deadzone);
  g_players[0].deadzone = player1_deadzone < 0 ? controller_deadzone : clamp(player1_deadzone);
  // Needed for a player value of 0: below 1 means "use the global zone", so the global zone must
  // become 0 too. A player value of 5000 over a global 3000 leaves both at 5000.
  controller_deadzone = g_players[0].deadzone;
}
