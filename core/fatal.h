#pragma once
// Fatal halt: the end of every unrecoverable guest state, and the crash trace.
#include <cstddef>
#include <cstdio>

// The reason of the first fatal stop or fatal signal; null until set.
extern const char *g_psx_fatal_reason;

// Writes the post-mortem report once and exits with status 1 (or keeps the debug server
// serving while it listens). Does not return.
[[noreturn]] void psx_fatal_halt(const char *reason);

// The crash and exit reports go to the debug output folder (see dbg_dump_folder), not to the
// working directory: a read-only install or a system folder the program was started from must
// not collect them. psx_report_file_path formats the path of a report there (0 when there is no
// such folder); psx_report_file_write writes one there whole or not at all (an older one stays
// when the new one cannot be written), within the stop's deadline, and says on stderr when it
// could not.
int psx_report_file_path(const char *name, char *out, int size);
bool psx_report_file_write(const char *name, const void *data, std::size_t size);

// Writes reason as the only line of "psx_crash.txt" (the trap and scheduler paths do this just
// before they halt).
void psx_crash_txt_write(const char *reason);

// Installs the signal handlers and the exit hook; returns the atexit result.
int psx_crash_trace_install_handlers();
void psx_crash_trace_set_exit_origin(const char *origin);
const char *psx_crash_trace_exit_origin();
// Writes "psx_last_run_report.json" with the given reason.
void psx_crash_trace_dump(const char *reason);
// As the stop begins (the machine no longer runs): the exit's report is built now and its write
// starts on a thread of its own, beside the stop's other writes, so that a folder of the player's
// that hangs does not leave it only the stop's last moment. Once per process.
void psx_crash_trace_dump_at_stop();
// The exit hook's part: waits, within the stop's time, for the report begun with the stop; false
// when none was begun (the hook then writes it itself).
bool psx_crash_trace_wait_stop_report();
// This run's report has been written: a later fatal signal writes its own report beside it
// ("psx_last_run_report.signal.json") instead of over it.
void psx_crash_report_note_written();
// The first damage of the mounted disc met in play, as the line that names it reads; the report
// carries it as "disc_damage" (empty when none). Only the first is kept: returns 1 when text was
// kept, 0 when one had been noted before. psx_crash_report_disc_damage_noted answers whether one was.
int psx_crash_report_note_disc_damage(const char *text);
int psx_crash_report_disc_damage_noted();
// Builds the report text into buffer (at most size bytes); returns its length.
int psx_crash_report_build(char *buffer, int size, const char *reason);
// Side-effect-free read of guest RAM or scratchpad for the report; returns bytes copied.
int crash_peek_guest(unsigned address, unsigned char *dst, int length);

// Set by the soft-exit signals (SIGINT, SIGTERM, SIGHUP, SIGUSR1); acted upon at the next safe
// point. From then on, and once the orderly stop has begun, SIGQUIT no longer ends the program.
int psx_soft_exit_signal_pending();
// The signal number of the pending soft exit, 0 when none.
int psx_soft_exit_signal_number();
// The run has left the emulation loop and ends in order: the grace period of a stop signal (after
// which a run that never reached a safe point is ended) no longer applies, pending or later, and
// the stop's deadline (core/stop_deadline.h) runs. Every road into the stop calls it before it
// waits for anything.
void psx_soft_exit_orderly_stop_begun();
// The descriptor of the window system's connection (-1: none). A stop signal the run never acts on
// closes it before the process ends: a thread held in the kernel by a folder that does not answer
// keeps the process, and the connection with it, and the window would stay on screen undrawn.
void psx_soft_exit_set_display_fd(int fd);
