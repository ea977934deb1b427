// input.ini: the mapping sections' reader and writer.
#include "host/input/input_ini.h"

#include "core/atomic_file.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_file_write.h"
#include "config/ini_text.h"
#include "core/shown_text.h"
#include "host/input/keybinds_ini.h"

// Reads the gamepad mapping sections of input.ini into an InputIniData and renders them back into
// the file's text. input_ini_load starts from the defaults and overlays the lines it recognises,
// creating a device profile the first time a GUID appears in a section name or under [gamepads].
// input_ini_write rereads the file, lets input_ini_render drop the sections it owns and append
// them anew, and replaces the file atomically. The mapping arrays share one index order with
// kKeybindsIniKeys, and the first four entries must stay the d-pad directions, on which
// input_ini_heal_dpad relies.
const char *const kInputIniDefaults[INPUT_INI_INPUTS] = {
    "dpup",         "dpdown",      "dpleft",        "dpright",      "y",         "b",          "a",       "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start",   "back",
    "lefty-",       "lefty+",      "leftx-",        "leftx+",       "righty-",   "righty+",    "rightx-", "rightx+",
};

namespace {

void copy_text(char *dst, size_t size, const std::string &src) { std::snprintf(dst, size, "%s", src.c_str()); }

void set_defaults(char map[INPUT_INI_INPUTS][INPUT_INI_SOURCE_CHARS]) {
  for (int i = 0; i < INPUT_INI_INPUTS; ++i) copy_text(map[i], INPUT_INI_SOURCE_CHARS, kInputIniDefaults[i]);
}

// Only the first source of a list is kept; "none" and "disabled" leave the input without one.
void parse_mapping_line(char map[INPUT_INI_INPUTS][INPUT_INI_SOURCE_CHARS], const std::string &key,
                        const std::string &value) {
  const int index = keybinds_ini_key_index(ini_lower(key, 31).c_str());
  if (index < 0) return;
  std::string v = value.substr(0, 47);
  const size_t comma = v.find(',');
  if (comma != std::string::npos) v.resize(comma);
  // The parsed line's views point into its text, which must outlive them.
  const std::string line = "x=" + v;
  const IniLine l = ini_parse_line(line, nullptr);
  v = ini_lower(l.value);
  // Empty is the stored form of no source; append_map turns it back into "none".
  if (v == "none" || v == "disabled") v.clear();
  copy_text(map[index], INPUT_INI_SOURCE_CHARS, v);
}

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// The store's own sections, dropped from the kept text before they are written anew.
bool own_section(const std::string &name) {
  return name == "mapping" || starts_with(name, "mapping.") || name == "gamepads";
}

// Section name of a raw line (after leading blanks), lower case, at most 95 characters.
bool raw_section(const std::string &line, std::string *name) {
  size_t a = 0;
  while (a < line.size() && (line[a] == ' ' || line[a] == '\t')) ++a;
  if (a >= line.size() || line[a] != '[') return false;
  std::string n = line.substr(a + 1);
  // Without a closing bracket the rest of the line is the name.
  const size_t close = n.find(']');
  if (close != std::string::npos) n.resize(close);
  *name = ini_lower(n, 95);
  return true;
}

void append_map(std::string *out, const char map[INPUT_INI_INPUTS][INPUT_INI_SOURCE_CHARS]) {
  char line[128];
  for (int i = 0; i < INPUT_INI_INPUTS; ++i) {
    std::snprintf(line, sizeof line, "%-9s = %s\n", kKeybindsIniKeys[i], map[i][0] ? map[i] : "none");
    *out += line;
  }
}

}  // namespace

void input_ini_reset(InputIniData *d) {
  std::memset(d, 0, sizeof *d);
  set_defaults(d->global);
}

int input_ini_find(const InputIniData &d, const char *guid) {
  if (!guid || !*guid) return -1;
  for (int i = 0; i < INPUT_INI_PROFILES; ++i)
    if (d.profiles[i].in_use && std::strcmp(d.profiles[i].guid, guid) == 0) return i;
  return -1;
}

int input_ini_alloc(InputIniData *d, const char *guid) {
  // Does not look for an existing profile with this GUID; input_ini_load tries input_ini_find
  // first, or a device would occupy two slots.
  for (int i = 0; i < INPUT_INI_PROFILES; ++i) {
    InputIniProfile &p = d->profiles[i];
    if (p.in_use) continue;
    std::memset(&p, 0, sizeof p);
    p.deadzone = INPUT_INI_NEW_PROFILE_DEADZONE;
    p.in_use = 1;
    std::snprintf(p.guid, sizeof p.guid, "%s", guid ? guid : "");
    set_defaults(p.sources);
    // An input the global mapping leaves empty keeps its built-in default here, so a global "none"
    // is not inherited. The sources are copied: global lines read later do not reach this profile.
    for (int k = 0; k < INPUT_INI_INPUTS; ++k)
      if (d->global[k][0]) copy_text(p.sources[k], INPUT_INI_SOURCE_CHARS, d->global[k]);
    return i;
  }
  return -1;
}

constexpr size_t kNameBytes = sizeof(InputIniProfile{}.name) - 1;

std::string input_ini_name_refusal(const std::string &name) {
  std::string why;
  if (!VantrelV4::config_utf8_valid(name)) why = "it is not UTF-8 text";
  else if (name.find_first_of("\r\n") != std::string::npos) why = "it holds a line break";
  else return std::string();
  return "the pad name \"" + psx_shown_text(name) + "\" cannot be kept in input.ini: " + why + ".";
}

std::string input_ini_kept_name(const std::string &name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    // bad is used as the count of valid bytes before the first invalid one. For the bytes 'A',
    // 0xFF, 'B' the first pass copies "A", adds "?" and steps over 0xFF; the second finds the rest
    // valid and ends with "A?B".
    size_t bad = 0;
    const std::string rest = name.substr(i);
    if (VantrelV4::config_utf8_valid(rest, &bad)) bad = rest.size();
    for (size_t k = 0; k < bad; ++k) out += (rest[k] == '\r' || rest[k] == '\n') ? ' ' : rest[k];
    i += bad;
    if (i < name.size()) {
      out += '?';
      ++i;
    }
  }
  if (out.size() > kNameBytes) {
    // out[n] is the first byte to be cut off; while it is a continuation byte the cut moves back.
    // With a two-byte character at offsets 62 and 63, n goes from 63 to 62 and the whole character
    // is dropped.
    size_t n = kNameBytes;
    while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
    out.resize(n);
  }
  return out;
}

bool input_ini_load(const char *path, InputIniData *d, bool *has_stick_line) {
  // Done before opening, so a failed load still leaves the defaults in d.
  input_ini_reset(d);
  if (has_stick_line) *has_stick_line = false;
  std::string text;
  if (ini_read_file(path, &text) != IniFileStatus::ok) return false;
  enum { NONE, GLOBAL, DEVICE, GAMEPADS } section = NONE;
  int device = -1;
  // At most 255 characters a line: the rest of a longer line is read as a further line.
  for (const std::string &buf : ini_split_reads(text, 255)) {
    const IniLine l = ini_parse_line(buf, "#;");
    if (l.kind == IniLineKind::section) {
      const std::string name = ini_lower(l.section, 95);
      section = NONE;
      if (name == "mapping") {
        section = GLOBAL;
      } else if (name == "gamepads") {
        section = GAMEPADS;
      } else if (starts_with(name, "mapping.") && name.size() > 8) {
        const std::string guid = name.substr(8);
        // The profile may already exist from [gamepads] or an earlier section of the same device;
        // both then fill one slot. With all slots taken, device becomes -1 and the section's keys
        // are skipped.
        device = input_ini_find(*d, guid.c_str());
        if (device < 0) device = input_ini_alloc(d, guid.c_str());
        section = DEVICE;
      }
      continue;
    }
    if (l.kind != IniLineKind::key_value) continue;
    const std::string key(l.key), value(l.value);
    // Checked before the section is considered, so a stick line counts wherever it stands, even in
    // a section otherwise ignored.
    if (has_stick_line && (starts_with(key, "ls_") || starts_with(key, "rs_"))) *has_stick_line = true;
    if (section == GLOBAL) {
      parse_mapping_line(d->global, key, value);
    } else if (section == DEVICE && device >= 0) {
      InputIniProfile &p = d->profiles[device];
      const std::string k = ini_lower(key, 31);
      if (k == "deadzone") {
        // Text that is not a number reads as 0; 250 becomes 100.
        const long v = std::strtol(value.c_str(), nullptr, 10);
        p.deadzone = int(v < 0 ? 0 : (v > 100 ? 100 : v));
      } else if (k == "name_custom") {
        p.name_custom = std::strtol(value.c_str(), nullptr, 10) != 0;
      } else if (k == "name") {
        // Fills only an empty name, whereas [gamepads] overwrites, so the [gamepads] name wins in
        // either order.
        if (!p.name[0]) copy_text(p.name, sizeof p.name, value.substr(0, 63));
      } else {
        parse_mapping_line(p.sources, key, value);
      }
    } else if (section == GAMEPADS) {
      const std::string guid = ini_lower(key, 39);
      int slot = input_ini_find(*d, guid.c_str());
      if (slot < 0) slot = input_ini_alloc(d, guid.c_str());
      if (slot >= 0) copy_text(d->profiles[slot].name, sizeof d->profiles[slot].name, value.substr(0, 63));
    }
  }
  return true;
}

// With up and down both on "dpdown", up holds down's default while down holds it too, so up
// returns to "dpup". A plain swap (up on "dpdown", down on "dpup") fails the second test and is
// left alone.
bool input_ini_heal_dpad(char map[INPUT_INI_INPUTS][INPUT_INI_SOURCE_CHARS]) {
  bool changed = false;
  for (int dir = 0; dir < 4; ++dir) {
    if (!map[dir][0] || std::strcmp(map[dir], kInputIniDefaults[dir]) == 0) continue;
    for (int other = 0; other < 4; ++other) {
      if (other == dir) continue;
      // Both directions on the other's own d-pad direction: this one goes back to its own.
      if (std::strcmp(map[dir], kInputIniDefaults[other]) == 0 &&
          std::strcmp(map[other], kInputIniDefaults[other]) == 0) {
        copy_text(map[dir], INPUT_INI_SOURCE_CHARS, kInputIniDefaults[dir]);
        changed = true;
        break;
      }
    }
  }
  return changed;
}

std::string input_ini_render(const std::string &existing, const InputIniData &d) {
  std::string kept;
  bool dropping = false;
  for (std::string line : ini_split_lines(existing)) {
    if (line.empty()) continue;
    std::string name;
    // The state lasts until the next section header, so comments inside an owned section go with
    // it, while lines before the first header are kept.
    if (raw_section(line, &name)) dropping = own_section(name);
    if (!dropping) kept += line + "\n";
  }
  std::string out;
  // Nothing foreign to keep: a new file, or one holding only the store's sections, gets this
  // opening block.
  if (kept.empty()) {
    out = "; Vantrel input mapping. PSX buttons are active when any listed\n"
          "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
          "; [gamepads] lists previously used pads (guid = display name).\n"
          "\n"
          "[controller]\n"
          "enabled = true\n"
          "device = 0\n"
          "deadzone = 3277\n"
          "\n";
  } else {
    out = kept;
  }
  bool named = false;
  for (const InputIniProfile &p : d.profiles) named = named || (p.in_use && p.name[0]);
  char line[256];
  if (named) {
    out += "[gamepads]\n";
    // [gamepads] comes before [mapping], so on reading, these profiles are created before the
    // global lines apply. That does not alter them, because each profile's own section below lists
    // all its inputs, with "none" where there is no source.
    for (const InputIniProfile &p : d.profiles)
      if (p.in_use && p.name[0]) out += std::string(p.guid) + " = " + input_ini_kept_name(p.name) + "\n";
    out += "\n";
  }
  out += "[mapping]\n";
  append_map(&out, d.global);
  out += "\n";
  for (const InputIniProfile &p : d.profiles) {
    if (!p.in_use) continue;
    out += "[mapping." + std::string(p.guid) + "]\n";
    std::snprintf(line, sizeof line, "%-9s = %d\n", "deadzone", p.deadzone < 0 ? 0 : (p.deadzone > 100 ? 100 : p.deadzone));
    out += line;
    std::snprintf(line, sizeof line, "%-9s = %d\n", "name_custom", p.name_custom ? 1 : 0);
    out += line;
    append_map(&out, p.sources);
    out += "\n";
  }
  return out;
}

bool input_ini_write(const char *path, const InputIniData &d, std::string *error) {
  if (!path || !*path) {
    if (error) *error = "input.ini has no path";
    return false;
  }
  std::string existing;
  // Read afresh so that foreign lines changed since the load survive; a missing file counts as
  // empty text.
  ini_read_whole(path, &existing);
  return psx_write_file_atomic(path, input_ini_render(existing, d), error);
}
