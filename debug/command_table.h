#pragma once
// The debug command table.

struct DebugCommandEntry {
  const char *name;
  void (*handler)(int id, const char *line);
  // The request key that names the file or folder the command writes, or null when it writes
  // none: the server refuses a name there that is no text, or too long, before the command acts.
  const char *file_key = nullptr;
  // The longest name (in bytes) the command takes under file_key: a longer one is refused rather
  // than cut to a name the request never gave.
  int file_max = 0;
};

// The row with exactly this name (case matters), or null.
const DebugCommandEntry *debug_command_find(const char *name);
// The table (terminated by a row with a null name); count receives the number of rows.
const DebugCommandEntry *debug_command_table(int *count);
