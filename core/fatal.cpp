// Fatal halt, the crash and soft-exit signal handlers and the exit hook.
#include "core/fatal.h"
#include "core/atomic_file.h"
#include "core/dump_paths.h"
#include "core/machine_hooks.h"
#include "core/shown_text.h"
#include "core/signal_safe.h"
#include "core/stop_deadline.h"
#include "core/stop_streams.h"

#include <errno.h>
#include <limits.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#ifndef PSX_BUILD_ID
#define PSX_BUILD_ID "dev"
#endif

const char *g_psx_fatal_reason = nullptr;
static int s_halted = 0;
static const char *s_exit_origin = "unknown";
// The reason outlives the caller's buffer: the halt may keep serving the debug server for hours.
static char s_reason_copy[1024];
static char s_signal_reason[64];

// The flags below are set by a handler on whichever thread the signal lands on (the debug
// server's, a sampler's) and read by the others: atomics, which a handler may use when lock-free.
static_assert(std::atomic<int>::is_always_lock_free);
// The first stop signal, 0 before one.
static std::atomic<int> s_soft_exit_signal{0};
// Set once the run has left the emulation loop for the orderly end: from then on a stop signal
// has been acted on, and a slow end (cards written to a slow disk) is not a hung thread.
static std::atomic<int> s_orderly_stop_begun{0};
static std::atomic<int> s_display_fd{-1};
// Set once this run has written its report: a later fatal signal (an abort in an exit hook, say)
// must not replace the report of the real failure.
static std::atomic<int> s_report_written{0};

// The fatal-signal handler may only open() and write(): its report paths are formatted when the
// handlers are installed.
static char s_signal_report_path[PATH_MAX];
static char s_signal_second_report_path[PATH_MAX];
// Each written first under a name of the atomic writer's form, then renamed over its report: a
// full disk keeps the report that was there. A start sweeps a leftover away with the others.
static char s_signal_report_temp[PATH_MAX];
static char s_signal_second_report_temp[PATH_MAX];

void psx_crash_report_note_written() { s_report_written.store(1); }

int psx_report_file_path(const char *name, char *out, int size) {
  char folder[PATH_MAX];
  if (!out || size <= 0 || !dbg_dump_folder(folder, sizeof folder)) return 0;
  const int n = std::snprintf(out, static_cast<size_t>(size), "%s/%s", folder, name);
  return n > 0 && n < size;
}

bool psx_report_file_write(const char *name, const void *data, std::size_t size) {
  char path[PATH_MAX];
  // Without a debug output folder there is nowhere reports are kept: nothing to say.
  if (!psx_report_file_path(name, path, sizeof path)) return false;
  std::string why;
  // Within the stop's time: a report folder that hangs must not keep the program from ending.
  if (psx_stop_write_file(path, std::string(static_cast<const char *>(data), size), &why)) return true;
  std::fprintf(stderr, "vantrel: %s could not be written to %s: %s\n", name, psx_shown_text(path).c_str(),
               psx_shown_text(why).c_str());
  std::fflush(stderr);
  return false;
}

void psx_crash_txt_write(const char *reason) {
  const std::string line = std::string(reason ? reason : "") + "\n";
  psx_report_file_write("psx_crash.txt", line.data(), line.size());
}

void psx_crash_trace_set_exit_origin(const char *origin) {
  if (origin) s_exit_origin = origin;
}

const char *psx_crash_trace_exit_origin() { return s_exit_origin; }

void psx_fatal_halt(const char *reason) {
  if (!s_halted) {
    s_halted = 1;
    std::snprintf(s_reason_copy, sizeof s_reason_copy, "%s", reason ? reason : "(fatal)");
    g_psx_fatal_reason = s_reason_copy;
    psx_crash_trace_dump(s_reason_copy);
    g_psx_debug_hooks.freeze_heartbeat_fatal_dump(s_reason_copy);
  }
  int listening = 0, port = 0, error = 0;
  g_psx_debug_hooks.debug_server_get_status(&listening, &port, &error);
  if (!listening) {
    // Without the server the process ends here: the reason is the only account the user sees.
    std::fprintf(stderr, "FATAL: %s\n", g_psx_fatal_reason);
    std::fflush(stderr);
    std::exit(1);
  }
  std::fprintf(stderr,
               "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem "
               "ring queries.\n",
               g_psx_fatal_reason, port);
  std::fflush(stderr);
  for (;;) {
    g_psx_debug_hooks.debug_server_poll();
    // A stop signal ends the halt in order (the exit hooks still flush the memory cards); the
    // halt loop is the only place left that can look at the flag.
    if (psx_soft_exit_signal_pending()) {
      std::fprintf(stderr, "vantrel: signal %d during the fatal halt; exiting.\n", psx_soft_exit_signal_number());
      std::fflush(stderr);
      psx_soft_exit_orderly_stop_begun();
      std::exit(1);
    }
    const struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
}

// A fatal signal: the process state cannot be trusted, so only a short pre-formatted report is
// written with write(2); the full report belongs to the ordinary fatal-halt path.
static void psx_signal_handler(int sig) {
  size_t n = sig_strcpy(s_signal_reason, 0, sizeof s_signal_reason, "signal_");
  sig_utoa(s_signal_reason, n, sizeof s_signal_reason, static_cast<unsigned>(sig));
  if (!g_psx_fatal_reason) g_psx_fatal_reason = s_signal_reason;
  static char text[512];
  size_t t = sig_strcpy(text, 0, sizeof text, "{\n  \"reason\": \"");
  t = sig_strcpy(text, t, sizeof text, s_signal_reason);
  t = sig_strcpy(text, t, sizeof text, "\",\n  \"exit_origin\": \"signal\",\n  \"build\": \"");
  t = sig_strcpy(text, t, sizeof text, PSX_BUILD_ID);
  t = sig_strcpy(text, t, sizeof text, "\"\n}\n");
  // Never over an earlier report of this run: the later one goes beside it.
  const bool beside = s_report_written.exchange(1) != 0;
  const char *file = beside ? s_signal_second_report_path : s_signal_report_path;
  const char *temp = beside ? s_signal_second_report_temp : s_signal_report_temp;
  const int fd = file[0] && temp[0] ? open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  if (fd >= 0) {
    const bool whole = write(fd, text, t) == static_cast<ssize_t>(t) && fsync(fd) == 0;
    close(fd);
    if (!whole || rename(temp, file) != 0) unlink(temp);
  }
  char line[96];
  size_t l = sig_strcpy(line, 0, sizeof line, "FATAL: ");
  l = sig_strcpy(line, l, sizeof line, s_signal_reason);
  l = sig_strcpy(line, l, sizeof line, "\n");
  ssize_t w = write(STDERR_FILENO, line, l);
  (void)w;
  set_signal_handler(sig, SIG_DFL, 0);
  std::raise(sig);
}

// How long the run has to reach a safe point after a stop signal before it ends without one. An
// orderly stop takes milliseconds; a thread held by a runaway debug command never gets there.
constexpr unsigned kSoftExitGraceSeconds = 5;

// The grace period ran out: the stop signal ends the process as if it had no handler.
static void psx_soft_exit_grace_expired(int) {
  if (s_orderly_stop_begun.load()) return;
  static const char text[] = "vantrel: the stop signal was not acted on within 5 s (emulation thread busy); exiting.\n";
  ssize_t w = write(STDERR_FILENO, text, sizeof text - 1);
  if (const int fd = s_display_fd.exchange(-1); fd >= 0) {
    close(fd);
    static const char gone[] = "vantrel: the window is closed.\n";
    w = write(STDERR_FILENO, gone, sizeof gone - 1);
  }
  (void)w;
  psx_stop_streams_drain();
  const int first = s_soft_exit_signal.load();
  const int sig = first != 0 ? first : SIGTERM;
  set_signal_handler(sig, SIG_DFL, 0);
  std::raise(sig);
}

// The signals that end the run in order.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};
// The signals that wait while a stop signal's handler runs.
constexpr int kHeldDuringStopHandler[] = {SIGQUIT};

// A stop signal has been handled, or has come and waits to be: the kernel hands pending signals
// over lowest number first, so a SIGQUIT close behind a SIGTERM is taken first. The stop signals
// are blocked while the SIGQUIT handler runs, so that sigpending shows them.
static bool psx_stop_under_way() {
  if (s_soft_exit_signal.load() != 0 || s_orderly_stop_begun.load()) return true;
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (int stop : kStopSignals)
    if (sigismember(&pending, stop) == 1) return true;
  return false;
}

// How long a SIGQUIT waits for a stop signal that another thread has taken but not yet reached the
// handler of (a thread of a loaded machine can wait that long for a processor). A SIGQUIT on its
// own ends the program that much later: nothing a debugging user would notice.
constexpr int kQuitWaitForStopMs = 250;

// SIGQUIT is the debugging signal: it ends the program on the spot, with a core image, as it does
// by default. Once a stop is under way it is taken and dropped instead: ending the program then
// would lose the saves the game was told are done, as a second stop signal would.
static void psx_quit_handler(int sig) {
  const int saved_errno = errno;
  for (int waited = 0; waited <= kQuitWaitForStopMs; ++waited) {
    if (psx_stop_under_way()) {
      errno = saved_errno;
      return;
    }
    const struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
  }
  // The signal is blocked until the handler returns: it then ends the program where it was.
  set_signal_handler(sig, SIG_DFL, 0);
  std::raise(sig);
  errno = saved_errno;
}

// SIGINT, SIGTERM, SIGHUP, SIGUSR1: only a flag; the emulation thread ends the run in order at its
// next safe point, and a run that has not reached one when the grace period ends dies of the
// signal. SIGHUP is what the terminal the game was started from sends when it closes, and what a
// service manager sends beside SIGTERM: dying of it on the spot would lose the last saves. A later
// stop signal (Ctrl+C pressed again, a second TERM from a service manager, the terminal closing
// after Ctrl+C) changes nothing: cutting the stop short would lose the saves the game was told are
// done. The safe point must not wait on a standard output or error that nobody reads: from here on
// those drop what they cannot take.
static void psx_soft_exit_handler(int sig) {
  int none = 0;
  if (!s_soft_exit_signal.compare_exchange_strong(none, sig)) return;
  const int saved_errno = errno;
  psx_stop_streams_release();
  // The stop's time runs from the signal: the grace period below and the writes after it share it.
  psx_stop_deadline_start();
  if (!s_orderly_stop_begun.load()) alarm(kSoftExitGraceSeconds);
  errno = saved_errno;
}

void psx_soft_exit_orderly_stop_begun() {
  psx_stop_deadline_start();
  s_orderly_stop_begun.store(1);
  alarm(0);
}

void psx_soft_exit_set_display_fd(int fd) { s_display_fd.store(fd); }

int psx_soft_exit_signal_pending() { return s_soft_exit_signal.load() != 0; }
int psx_soft_exit_signal_number() { return s_soft_exit_signal.load(); }

static void psx_atexit_handler() {
  if (!g_psx_fatal_reason && !psx_crash_trace_wait_stop_report()) psx_crash_trace_dump("atexit");
}

int psx_crash_trace_install_handlers() {
  // Without a debug output folder the paths stay empty and the handler writes no file.
  if (!psx_report_file_path("psx_last_run_report.json", s_signal_report_path, sizeof s_signal_report_path))
    s_signal_report_path[0] = '\0';
  if (!psx_report_file_path("psx_last_run_report.signal.json", s_signal_second_report_path,
                            sizeof s_signal_second_report_path))
    s_signal_second_report_path[0] = '\0';
  if (!psx_report_file_path(".vantrel-tmp.psx_last_run_report.json.signal", s_signal_report_temp,
                            sizeof s_signal_report_temp))
    s_signal_report_temp[0] = '\0';
  if (!psx_report_file_path(".vantrel-tmp.psx_last_run_report.signal.json.signal", s_signal_second_report_temp,
                            sizeof s_signal_second_report_temp))
    s_signal_second_report_temp[0] = '\0';
  // A stack overflow leaves no stack for the handler: it runs on a stack of its own.
  static char alt_stack[64 * 1024];
  stack_t ss {};
  ss.ss_sp = alt_stack;
  ss.ss_size = sizeof alt_stack;
  sigaltstack(&ss, nullptr);
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT}) set_signal_handler(sig, psx_signal_handler, SA_ONSTACK);
  set_signal_handler(SIGALRM, psx_soft_exit_grace_expired, SA_RESTART);
  // The thread installing the handlers is the one that runs the machine and reaches its safe
  // points; a stop signal that lands elsewhere wakes it.
  psx_stop_streams_install();
  // Restarted system calls: a write the signal interrupted starts again on the stream as the
  // handler left it, and everything else carries on as if no signal had come.
  for (int sig : kStopSignals) {
    // A program started with SIGHUP ignored (nohup) was asked to outlive its terminal: it does.
    struct sigaction was {};
    if (sig == SIGHUP && sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    // SIGQUIT waits while the handler runs: on the same thread it would stop the handler short of
    // noting the stop, and then find none.
    set_signal_handler(sig, psx_soft_exit_handler, SA_RESTART, kHeldDuringStopHandler);
  }
  // One started with SIGQUIT ignored (a background job of a shell without job control) keeps it so.
  struct sigaction quit {};
  if (sigaction(SIGQUIT, nullptr, &quit) == 0 && quit.sa_handler == SIG_DFL)
    set_signal_handler(SIGQUIT, psx_quit_handler, SA_RESTART, kStopSignals);
  return std::atexit(psx_atexit_handler);
}
