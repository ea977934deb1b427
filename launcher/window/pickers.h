#pragma once
// The desktop's own file dialogs: zenity or kdialog, started from argument vectors with the
// chosen path read back from their standard output.
bool launcher_native_file_picker_available();
bool launcher_pick_rom(char *out, int size);
bool launcher_pick_folder(const char *title, char *out, int size);
bool launcher_pick_file(const char *title, const char *const *patterns, int count, const char *filter_desc,
                        char *out, int size);
// 1 chosen and accepted, 0 cancelled or refused, -1 no native picker could run.
int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *filter_desc,
                           char *out, int size);
bool launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *filter_desc,
                             char *out, int size);
// The warning shown for a file type the filter does not allow (a message box; tests replace it).
extern void (*launcher_picker_warning_hook)(const char *title, const char *text);
