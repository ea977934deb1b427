#pragma once
// Fatal halt: the end of every unrecoverable guest state.

// Writes the post-mortem report once and exits with status 1 (or keeps the debug server
// serving while it listens). Does not return.
[[noreturn]] void psx_fatal_halt(const char *reason);

// Writes reason as the only line of "psx_crash.txt" (the trap and scheduler paths do this just
// before they halt).
void psx_crash_txt_write(const char *reason);
