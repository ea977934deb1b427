// The launcher's file picker: native dialog first, else the built-in folder browser.
#include "launcher/ui/file_picker.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/shown_text.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_reads.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"
#include "launcher/window/pickers.h"

namespace fs = std::filesystem;

// Gets a file path from the user and hands it to the model according to the picker's kind.
// request_file_picker tries the native dialog and otherwise opens the built-in browser, whose
// state lives in g_rom_picker. Questions to the disk go through launcher_read_later: its first
// function looks at the files and fills a shared result, its second copies that into the globals
// here. The drawing code runs every frame, asks for listings, and acts on a checked file once its
// answer is in. g_rom_picker.kind must be set before apply_builtin_picker_selection, which chooses
// the destination from it.
BuiltinRomPicker g_rom_picker;
// The disc slot a kPickDiscSlot choice goes to, or -1 for none. Applying or refusing such a choice
// sets it back to -1.
int g_disc_slot_target = -1;

namespace {

const char *const kBiosPatterns[] = {"*.bin", "*.rom"};
// Receives the native dialog's path: 511 bytes and the terminator, the limit kPathTooLong names.
char g_pick_buf[512];
const char kPathTooLong[] =
    "That path is too long: the launcher keeps paths of at most 511 bytes. Move the file to a folder with a shorter "
    "path.";

std::string lowered(const std::string &s) {
  std::string out = s;
  // The cast matters: std::tolower is undefined for negative values, which a plain char can give
  // for bytes above 127.
  for (char &c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Returns what follows the last slash, or the whole path if there is none: "/roms/a.bin" gives
// "a.bin".
std::string file_name_of(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Accepts null, so a getenv result can be passed straight in. The error_code overload makes an
// unreadable path answer false instead of throwing.
bool is_regular_file(const char *path) {
  std::error_code ec;
  return path && path[0] && fs::is_regular_file(fs::path(path), ec);
}

bool is_directory(const char *path) {
  std::error_code ec;
  return path && path[0] && fs::is_directory(fs::path(path), ec);
}

// Copies into a fixed buffer, always terminated, cutting what does not fit; null becomes an empty
// string. Paths the user picks are checked for length before they get here, as a cut path could
// name another file.
void copy_cut(char *dst, size_t cap, const char *src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

// Puts the window's own state back to its defaults. An empty directory is meaningful: it marks
// that the starting folder is not known yet.
void reset_picker() {
  BuiltinRomPicker &p = g_rom_picker;
  p.open = p.embedded = p.focus_file_field = false;
  p.kind = kPickGameFile;
  copy_cut(p.title, sizeof p.title, "Select game file");
  p.directory[0] = p.selected[0] = p.error[0] = '\0';
  p.patterns.clear();
  p.filter_label.clear();
}

// What the starting place is chosen from, copied for the thread that looks at the files.
struct PlaceInputs {
  int kind = kPickGameFile;
  std::string bios, toolchain_zip, rom_patch, rom;
};

// The first place that applies: the kind's current file, then the AppImage's folder, the home
// folder and the working directory.
std::string starting_place(const PlaceInputs &in) {
  // The result may be a file or a folder; open_builtin_file_picker tells them apart. A disc slot
  // has no current file here and goes straight to the folders.
  const int kind = in.kind;
  if (kind == kPickBios && is_regular_file(in.bios.c_str())) return in.bios;
  if (kind == kPickToolchainZip && is_regular_file(in.toolchain_zip.c_str())) return in.toolchain_zip;
  if (kind == kPickRomPatch && is_regular_file(in.rom_patch.c_str())) return in.rom_patch;
  if (kind == kPickGameFile) {
    if (is_regular_file(in.rom.c_str())) return in.rom;
    const char *hint = std::getenv("ORLIX_DISC_HINT");
    if (is_regular_file(hint)) return hint;
  }
  if (const char *app = std::getenv("ORLIX_APPIMAGE_PATH"); app && app[0]) {
    const fs::path parent = fs::path(app).parent_path();
    std::error_code ec;
    if (!parent.empty() && fs::exists(parent, ec)) return parent.string();
  }
  // HOME is returned unchecked, because the caller replaces anything that is not a folder with the
  // working directory.
  if (const char *home = std::getenv("HOME")) return home;
  std::error_code ec;
  return fs::current_path(ec).string();
}

const char *kind_error(int kind) {
  if (kind == kPickBios) return "Select an existing BIOS image (.bin / .rom).";
  if (kind == kPickToolchainZip) return "Select an existing toolchain .zip archive.";
  if (kind == kPickRomPatch) return "Select an existing patch file (.ips, .ips32 or .bps).";
  return "Select an existing file matching this game's file types.";
}

// Moves to another folder and drops the selection and error, which belonged to the old one. It
// does not list anything itself: ask_listing notices that the directory changed.
void set_directory(const std::string &dir) {
  copy_cut(g_rom_picker.directory, sizeof g_rom_picker.directory, dir.c_str());
  g_rom_picker.selected[0] = '\0';
  g_rom_picker.error[0] = '\0';
}

// The folder shown is listed off the launcher's thread (its folder may not answer), when it
// changes and again each second while nothing else is asked of it.
using Clock = std::chrono::steady_clock;
// One folder's answer. is_dir says whether the path is a folder at all; failed says that opening
// it went wrong, which picker_list_folder does not report for a lack of permission.
struct Listing {
  std::string dir;
  std::vector<PickerEntry> entries;
  bool failed = false, is_dir = false;
};
// What the window shows: the last answer, for its folder.
Listing g_shown;
// The folder last asked for, when, and whether it was typed (its answer then says whether it is
// a folder at all).
std::string g_asked_dir;
Clock::time_point g_asked_at;
bool g_typed = false;
// The answer to "Use selected file": whether the file named is one, for that name.
struct Choice {
  // The path is kept with the answer so that it can be compared with the name in the field when
  // the answer is used. answered stays false while the check is still running.
  std::string path;
  bool regular = false, answered = false;
};
Choice g_choice;

// A picker opened again lists its folder afresh and takes no earlier answer.
void forget_answers() {
  g_shown = Listing{};
  // With no folder on record, the next ask_listing sees a change and asks at once instead of
  // waiting out the second.
  g_asked_dir.clear();
  g_typed = false;
  g_choice = Choice{};
}

// The last part of a path for display. A root such as "/" has no file name, so the whole path is
// returned.
std::string base_name(const std::string &path) {
  const std::string name = fs::path(path).filename().string();
  return name.empty() ? path : name;
}

// Takes a finished listing, unless the user has moved to another folder since it was asked for.
void take_listing(const Listing &l) {
  BuiltinRomPicker &p = g_rom_picker;
  if (l.dir != p.directory) return;
  g_shown = l;
  // A typed folder that is not one gets its own message, and the early return keeps the general
  // one from following it. The flag is cleared first, so the later refreshes of the same folder do
  // not repeat the message.
  if (g_typed) {
    g_typed = false;
    if (!l.is_dir) {
      copy_cut(p.error, sizeof p.error, "That folder does not exist or cannot be opened.");
      return;
    }
  }
  // An error already shown stays; the listing is repeated each second and would otherwise
  // overwrite, say, the message about a path that is too long.
  if (l.failed && !p.error[0]) copy_cut(p.error, sizeof p.error, "Unable to open this folder.");
}

// Called every frame, it asks only when there is reason to: at once for a changed folder,
// otherwise when no read is waiting and a second has passed since the last request.
void ask_listing(LauncherModel *m) {
  const BuiltinRomPicker &p = g_rom_picker;
  const std::string dir = p.directory;
  // No folder yet: the starting place is still being looked up.
  if (dir.empty()) return;
  const bool changed = dir != g_asked_dir;
  if (!changed && (launcher_read_waits("picker") || Clock::now() - g_asked_at < std::chrono::seconds(1))) return;
  // Puts an empty placeholder for the new folder in place, so the old folder's entries are not
  // shown under the new name. If the same folder is asked for again, its entries stay until the
  // new answer comes.
  if (changed && g_shown.dir != dir) g_shown = Listing{dir, {}, false, true};
  g_asked_dir = dir;
  g_asked_at = Clock::now();
  // Shared by both functions below: the first fills it, the second reads it, and it lives until
  // both are gone.
  const auto found = std::make_shared<Listing>();
  // Copied so that the reading function never touches g_rom_picker, which the drawing code may
  // change meanwhile.
  const std::vector<std::string> patterns = p.patterns;
  launcher_read_later(
      m, "picker", "the folder " + psx_shown_text(base_name(dir)),
      [found, dir, patterns] {
        found->dir = dir;
        found->is_dir = is_directory(dir.c_str());
        found->entries = picker_list_folder(dir.c_str(), patterns, &found->failed);
      },
      [found](LauncherModel *) { take_listing(*found); });
}

// Starts the check behind "Use selected file". Replacing g_choice first discards any earlier
// answer, and the window picks up the new one when answered becomes true.
void ask_choice(LauncherModel *m, const std::string &path) {
  g_choice = Choice{path, false, false};
  const auto regular = std::make_shared<bool>(false);
  launcher_read_later(
      m, "picker choice", psx_shown_text(base_name(path)), [path, regular] { *regular = is_regular_file(path.c_str()); },
      [path, regular](LauncherModel *) {
        // An answer for a path that is no longer the pending one is dropped, for instance after a
        // second press with another name or after the picker was opened again.
        if (g_choice.path == path) g_choice = Choice{path, *regular, true};
      });
}

}  // namespace

// Compares only the file name, ignoring case. A leading "*" means "ends with", so "*.bin" accepts
// "GAME.BIN"; a pattern without it must equal the whole name. An empty list, an empty pattern, "*"
// and "*.*" accept everything. A star elsewhere is taken as an ordinary character.
bool picker_name_matches(const std::vector<std::string> &patterns, const char *path) {
  if (patterns.empty()) return true;
  if (!path) return false;
  const std::string name = lowered(file_name_of(path));
  for (const std::string &raw : patterns) {
    const std::string p = lowered(raw);
    if (p.empty() || p == "*" || p == "*.*") return true;
    if (p.size() >= 2 && p[0] == '*') {
      const std::string rest = p.substr(1);
      // The length test comes first because the subtraction is unsigned: a 1-letter name against
      // ".bin" would wrap round to a huge offset.
      if (name.size() >= rest.size() && name.compare(name.size() - rest.size(), rest.size(), rest) == 0) return true;
    } else if (name == p) {
      return true;
    }
  }
  return false;
}

// Names in the order shown, folders included. Empty while the answer for the current folder is
// still to come.
std::vector<std::string> builtin_picker_names_shown() {
  std::vector<std::string> names;
  if (g_shown.dir == g_rom_picker.directory)
    for (const PickerEntry &e : g_shown.entries) names.push_back(file_name_of(e.path.c_str()));
  return names;
}

bool builtin_picker_matches(const char *path) { return picker_name_matches(g_rom_picker.patterns, path); }

// Lists a folder with folders first, then by name without regard to case. The patterns filter
// files only, so folders can still be entered. It uses nothing but its arguments, which lets
// ask_listing run it off the launcher's thread.
std::vector<PickerEntry> picker_list_folder(const char *dir, const std::vector<std::string> &patterns,
                                            bool *open_failed) {
  std::vector<PickerEntry> out;
  if (open_failed) *open_failed = false;
  std::error_code ec;
  fs::directory_iterator it(fs::path(dir ? dir : ""), fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    // A folder closed to the user counts as empty, not as failed, so it brings up no error.
    if (open_failed) *open_failed = ec != std::errc::permission_denied;
    return out;
  }
  // A folder that changes while it is read ends the listing early; what was read is shown.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry &e = *it;
    std::error_code sec;
    fs::file_status st = e.symlink_status(sec);
    // symlink_status does not follow links, so links and unknown types are asked again with
    // status, which does. A link to a folder is thus listed as a folder, and a link whose target
    // is gone is skipped.
    if (sec || fs::is_symlink(st) || st.type() == fs::file_type::unknown) {
      sec.clear();
      st = e.status(sec);
      if (sec || !fs::exists(st)) continue;
    }
    const bool is_dir = fs::is_directory(st);
    const std::string path = e.path().string();
    if (!is_dir && !picker_name_matches(patterns, path.c_str())) continue;
    out.push_back({path, is_dir});
  }
  std::sort(out.begin(), out.end(), [](const PickerEntry &a, const PickerEntry &b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return lowered(file_name_of(a.path.c_str())) < lowered(file_name_of(b.path.c_str()));
  });
  return out;
}

const char *picker_default_title(int kind) {
  if (kind == kPickBios) return "Select BIOS file";
  if (kind == kPickToolchainZip) return "Select toolchain zip";
  if (kind == kPickRomPatch) return "Select ROM patch";
  return "Select game file";
}

// ImGui shows the text before "##" and uses the whole string as the popup's id. The same id must
// reach IsPopupOpen, OpenPopup and BeginPopupModal, so all three take it from here.
const char *picker_popup_id(int kind) {
  if (kind == kPickBios) return "Select BIOS file##builtin";
  if (kind == kPickToolchainZip) return "Select toolchain zip##builtin";
  if (kind == kPickRomPatch) return "Select ROM patch##builtin";
  return "Select game file##builtin";
}

// Opens the built-in browser and returns before the starting folder is known. Null patterns, or
// none, show every file, and null entries in the list are skipped. A null or empty title is
// replaced by the kind's default.
void open_builtin_file_picker(LauncherModel *m, int kind, const char *title, const char *const *patterns,
                              int count, const char *filter_label, bool embedded) {
  reset_picker();
  forget_answers();
  BuiltinRomPicker &p = g_rom_picker;
  p.open = true;
  p.embedded = embedded;
  p.kind = kind;
  copy_cut(p.title, sizeof p.title, title && title[0] ? title : picker_default_title(kind));
  if (patterns)
    for (int i = 0; i < count; ++i)
      if (patterns[i]) p.patterns.emplace_back(patterns[i]);
  if (filter_label) p.filter_label = filter_label;
  // Where to start is looked up off the launcher's thread (the current file's folder may not
  // answer); the picker shows it when the answer comes, unless a folder was named meanwhile.
  PlaceInputs in;
  in.kind = kind;
  if (m) {
    // The paths are copied into strings here, so the lookup does not read the model from another
    // thread.
    in.bios = m->settings.bios_path;
    in.toolchain_zip = m->toolchain_zip_path;
    in.rom_patch = m->settings.rom_patch_path;
    in.rom = m->rom_path;
  }
  struct Place {
    std::string directory, selected;
  };
  const auto place = std::make_shared<Place>();
  launcher_read_later(
      m, "picker", "the picker's starting folder",
      [in, place] {
        std::string at = starting_place(in);
        // When the starting place is a file, it is preselected and its folder shown: "/roms/a.bin"
        // selects that file and opens "/roms".
        if (is_regular_file(at.c_str())) {
          place->selected = at;
          at = fs::path(at).parent_path().string();
        }
        // Catches a HOME that is not a folder, and the empty parent of a bare file name.
        if (!is_directory(at.c_str())) {
          std::error_code ec;
          at = fs::current_path(ec).string();
        }
        place->directory = at;
      },
      [place, kind](LauncherModel *) {
        BuiltinRomPicker &now = g_rom_picker;
        // The answer is also dropped if the picker was closed, or opened for another kind, before
        // it came.
        if (!now.open || now.kind != kind || now.directory[0]) return;
        copy_cut(now.selected, sizeof now.selected, place->selected.c_str());
        // Filling in the directory is what lets ask_listing start; it does nothing while the
        // directory is empty.
        copy_cut(now.directory, sizeof now.directory, place->directory.c_str());
        now.focus_file_field = true;
      });
}

// The native dialog answers 1 for a path, which is applied at once, and 0 to end the request with
// nothing chosen. Any other result falls through to the built-in browser.
void request_file_picker(LauncherModel *m, int kind, const char *title, const char *const *patterns, int count,
                         const char *filter_label, bool embedded) {
  const char *force = std::getenv("ORLIX_UI_BUILTIN_FILE_PICKER");
  // Unset, empty, "0", "false" and "FALSE" leave the native dialog in use; any other value forces
  // the built-in browser.
  const bool forced = force && force[0] && std::strcmp(force, "0") != 0 && std::strcmp(force, "false") != 0 &&
                      std::strcmp(force, "FALSE") != 0;
  if (!forced && launcher_native_file_picker_available()) {
    const int r = launcher_try_pick_file(title, patterns, count, filter_label, g_pick_buf, sizeof g_pick_buf);
    if (r == 1) {
      // The built-in browser is not open here, but apply_builtin_picker_selection reads the kind
      // from its state, so it is set first.
      g_rom_picker.kind = kind;
      apply_builtin_picker_selection(m, g_pick_buf);
      return;
    }
    if (r == 0) return;
  }
  open_builtin_file_picker(m, kind, title, patterns, count, filter_label, embedded);
}

void request_bios_picker(LauncherModel *m, const char *title, bool embedded) {
  // The 2 is the number of entries in kBiosPatterns and must change with it.
  request_file_picker(m, kPickBios, title, kBiosPatterns, 2, "BIOS image (.bin .rom)", embedded);
}

// Sends the path to the part of the model the current kind stands for. Null arguments are ignored.
void apply_builtin_picker_selection(LauncherModel *m, const char *path) {
  if (!m || !path) return;
  const int kind = g_rom_picker.kind;
  // For the BIOS and disc images the model may refuse the path; then nothing is changed. A refused
  // disc slot choice also gives up its slot, so that a later pick cannot land in it.
  if ((kind == kPickBios || kind == kPickDiscSlot || kind == kPickGameFile) &&
      launcher_model_refuse_unkept_path(m, kind == kPickBios ? "The BIOS" : "The disc image",
                                        kind == kPickBios ? "bios.cfg" : "disc.cfg", path)) {
    if (kind == kPickDiscSlot) g_disc_slot_target = -1;
    return;
  }
  switch (kind) {
    case kPickBios:
      launcher_model_request_bios_path(m, path);
      break;
    case kPickToolchainZip:
      copy_cut(m->toolchain_zip_path, sizeof m->toolchain_zip_path, path);
      // A newly chosen archive clears the error left by the last job.
      m->job_error[0] = '\0';
      break;
    case kPickRomPatch:
      launcher_model_set_rom_patch(m, path);
      break;
    case kPickDiscSlot:
      if (g_disc_slot_target >= 0) launcher_model_set_disc_path(m, g_disc_slot_target, path);
      g_disc_slot_target = -1;
      break;
    // A game file is the default, so a kind added without its own case would replace the game.
    default:
      launcher_model_set_rom(m, path);
      break;
  }
}

// Draws the browser and handles its input for one frame. It has to be called each frame while the
// picker is open, because listings and file checks are asked for and taken up here. in_popup is
// true when an ImGui popup surrounds it and must be closed along with the picker.
void draw_builtin_rom_picker_contents(LauncherModel *m, const LauncherTheme &theme, bool in_popup) {
  BuiltinRomPicker &p = g_rom_picker;
  ImGui::TextColored(col(theme.accent), "%s", p.title);
  ImGui::TextColored(col(theme.text_dim), "%s",
                     launcher_i18n_text("Built-in browser (no desktop file-picker service required)"));
  if (!p.filter_label.empty())
    ImGui::TextColored(col(theme.text_dim), launcher_i18n_text("Showing: %s"), p.filter_label.c_str());
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(launcher_i18n_text("Folder"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(500);
  if (ImGui::InputText("##builtin_picker_directory", p.directory, sizeof p.directory,
                       ImGuiInputTextFlags_EnterReturnsTrue)) {
    // Said when the folder's answer comes.
    p.error[0] = '\0';
    g_typed = true;
    // Forgetting the last folder asked for makes Enter read it again even when the text is
    // unchanged.
    g_asked_dir.clear();
  }
  if (ui_button(launcher_i18n_text("Up"), ImVec2(82, 30))) {
    const std::string parent = fs::path(p.directory).parent_path().string();
    // A relative name with no parent gives an empty path, which is ignored because an empty
    // directory would stop the listing. "/home/u" goes to "/home".
    if (!parent.empty()) set_directory(parent);
  }
  ImGui::SameLine();
  if (ui_button(launcher_i18n_text("Home"), ImVec2(82, 30))) {
    if (const char *home = std::getenv("HOME")) set_directory(home);
  }
  // Stands after the field and the buttons, so a folder changed in this frame is asked for in this
  // frame.
  ask_listing(m);
  // A copy: choosing a folder below asks for its listing, which may answer at once.
  const std::vector<PickerEntry> entries = g_shown.dir == p.directory ? g_shown.entries : std::vector<PickerEntry>{};
  ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true);
  // Shown only while there is nothing to list; otherwise it would flash up at each one-second
  // refresh.
  if (launcher_read_waits("picker") && entries.empty())
    ImGui::TextColored(col(theme.text_dim), "%s", launcher_i18n_text("Reading the folder\xe2\x80\xa6"));
  for (const PickerEntry &e : entries) {
    const std::string name = file_name_of(e.path.c_str());
    // The full path after "##" is hidden but makes the id unique, even if two names look the same.
    const std::string label = (e.is_dir ? "[Folder] " + name : name) + "##" + e.path;
    const bool highlighted = !e.is_dir && e.path == p.selected;
    if (ImGui::Selectable(label.c_str(), highlighted, ImGuiSelectableFlags_AllowDoubleClick)) {
      if (e.is_dir) {
        set_directory(e.path);
      } else if (e.path.size() >= sizeof p.selected) {
        // Refused rather than cut, and the earlier selection stays as it was.
        copy_cut(p.error, sizeof p.error, kPathTooLong);
      } else {
        copy_cut(p.selected, sizeof p.selected, e.path.c_str());
        p.error[0] = '\0';
      }
    }
  }
  ImGui::EndChild();
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("File");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(-1);
  // The flag is cleared as it is used; asking for focus every frame would keep the user out of the
  // other fields.
  if (p.focus_file_field) {
    ImGui::SetKeyboardFocusHere();
    p.focus_file_field = false;
  }
  ImGui::InputText("##builtin_picker_selected", p.selected, sizeof p.selected);
  if (p.error[0]) {
    // The reason is a sentence or two: it wraps at the dialog's edge rather than run past it.
    ImGui::PushStyleColor(ImGuiCol_Text, col(theme.warn));
    ImGui::TextWrapped("%s", launcher_i18n_text(p.error));
    ImGui::PopStyleColor();
  }
  ImGui::Dummy(ImVec2(0, 6));
  // The press runs the quick tests, length and then file type, and only a name that passes both is
  // looked up on disk. The file is applied further down, in this frame or a later one, when that
  // answer is in.
  if (ui_button(launcher_i18n_text("Use selected file"), ImVec2(180, 34))) {
    // A length equal to the size is refused too, since the terminator needs the last byte.
    if (std::strlen(p.selected) >= sizeof m->rom_path) {
      // The launcher keeps paths in fixed records: a longer one is refused, never cut to a
      // path that names something else.
      copy_cut(p.error, sizeof p.error, kPathTooLong);
    } else if (builtin_picker_matches(p.selected)) {
      // Whether it is a file is asked of its folder off the launcher's thread; taken below.
      ask_choice(m, p.selected);
    } else {
      copy_cut(p.error, sizeof p.error, kind_error(p.kind));
    }
  }
  if (g_choice.answered) {
    const Choice c = g_choice;
    // Cleared before it is acted on, so one answer is used once and not again in the next frame.
    g_choice = Choice{};
    if (c.path != p.selected) {
      // Another file was named meanwhile: the answer was for a name no longer asked.
    } else if (c.regular) {
      // The file is applied while the picker's state is still intact, as both the kind and the
      // path come from it. The return then leaves out the Cancel button for this last frame.
      apply_builtin_picker_selection(m, p.selected);
      p.open = false;
      if (in_popup) ImGui::CloseCurrentPopup();
      return;
    } else {
      copy_cut(p.error, sizeof p.error, kind_error(p.kind));
    }
  }
  ImGui::SameLine();
  // Cancel closes the picker and leaves the model alone; waiting reads are dropped by the next
  // draw_builtin_rom_picker_modal call.
  if (ui_button(launcher_i18n_text("Cancel"), ImVec2(110, 34)) || ui_dialog_cancel_pressed()) {
    p.open = false;
    if (in_popup) ImGui::CloseCurrentPopup();
  }
}

// Meant to be called every frame, open or not, because the closed state is where the waiting reads
// are dropped.
void draw_builtin_rom_picker_modal(LauncherModel *m, const LauncherTheme &theme) {
  if (!g_rom_picker.open) {
    // Closed: what it still waited for is no longer asked.
    launcher_read_drop("picker");
    launcher_read_drop("picker choice");
    return;
  }
  // An embedded picker is drawn by whoever calls draw_builtin_rom_picker_contents, so no popup is
  // opened for it; this comes after the closed check so that its reads are dropped too.
  if (g_rom_picker.embedded) return;
  const char *id = picker_popup_id(g_rom_picker.kind);
  // p.open decides whether the dialog is up: if ImGui has closed the popup while it is still true,
  // it is opened again.
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  // The pivot of 0.5 puts the dialog's middle, not its corner, on the viewport's centre.
  // ImGuiCond_Always repeats this each frame, so it stays centred as its height or the window
  // changes.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  // The width is fixed at 720; a height of 0 lets ImGui fit it to the contents.
  ImGui::SetNextWindowSize(ImVec2(720, 0));
  if (ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) {
    draw_builtin_rom_picker_contents(m, theme, true);
    ImGui::EndPopup();
  }
}
