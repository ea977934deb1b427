#pragma once
// The one file picker of the launcher: the desktop's own dialog when there is one, else a
// folder browser drawn inside the launcher window. The chosen path goes to the model by kind.
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

enum BuiltinPickerKind {
  kPickGameFile = 0,
  kPickBios = 1,
  kPickToolchainZip = 2,
  kPickDiscSlot = 3,
  kPickRomPatch = 4
};

struct BuiltinRomPicker {
  bool open = false;
  bool embedded = false;
  bool focus_file_field = false;
  int kind = kPickGameFile;
  char title[96] = "Select game file";
  char directory[1024] = "";
  char selected[1024] = "";
  char error[256] = "";
  std::vector<std::string> patterns;
  std::string filter_label;
};

struct PickerEntry {
  std::string path;
  bool is_dir;
};

extern BuiltinRomPicker g_rom_picker;
extern int g_disc_slot_target;

// Whether a file name passes a pattern list: empty list, "", "*" and "*.*" pass everything;
// "*rest" matches a name ending in rest; anything else matches one exact name. Case-blind.
bool picker_name_matches(const std::vector<std::string> &patterns, const char *path);
bool builtin_picker_matches(const char *path);
// One listing of `dir`: folders first, then matching files, each group by case-blind name.
// Sets `*open_failed` when the folder could not be opened for a reason other than permission.
std::vector<PickerEntry> picker_list_folder(const char *dir, const std::vector<std::string> &patterns,
                                            bool *open_failed);
// The names of the entries the built-in picker shows for its folder now (none before its answer).
std::vector<std::string> builtin_picker_names_shown();
// The default title and the popup id of a kind.
const char *picker_default_title(int kind);
const char *picker_popup_id(int kind);

void open_builtin_file_picker(LauncherModel *m, int kind, const char *title, const char *const *patterns,
                              int count, const char *filter_label, bool embedded);
void request_file_picker(LauncherModel *m, int kind, const char *title, const char *const *patterns, int count,
                         const char *filter_label, bool embedded);
void request_bios_picker(LauncherModel *m, const char *title, bool embedded);
void apply_builtin_picker_selection(LauncherModel *m, const char *path);
void draw_builtin_rom_picker_contents(LauncherModel *m, const LauncherTheme &theme, bool in_popup);
// The picker as a modal of its own, while it is open and not drawn inside the setup wizard.
void draw_builtin_rom_picker_modal(LauncherModel *m, const LauncherTheme &theme);
