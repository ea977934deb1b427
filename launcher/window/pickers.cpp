// zenity / kdialog pickers. Titles, filters and patterns are single arguments of the dialog
// program, never text for a shell.
#include "launcher/window/pickers.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/fatal.h"

// Asks the player for a path by running zenity or kdialog as a child process and reading the first
// line it prints. The public functions empty the caller's buffer and call pick, which builds the
// arguments for either program, orders the two by desktop and moves to the second only when the
// first could not run. run_picker starts the child, collects the answer and reaps it. Each call
// blocks until the dialog ends or a stop signal is pending, and a failed or cancelled pick leaves
// the buffer empty.
extern char **environ;

static void show_warning(const char *title, const char *text) {
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, text, nullptr);
}

// Can be pointed elsewhere to catch the warnings; callers test it first, so null silences them.
void (*launcher_picker_warning_hook)(const char *title, const char *text) = show_warning;

static bool program_present(const char *name) {
  const char *path = std::getenv("PATH");
  if (!path) return false;
  const std::string p = path;
  size_t start = 0;
  // Empty PATH entries are skipped: "/usr/bin::/bin" tries two folders. The last entry sets start
  // to size + 1, which ends the loop.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    if (end > start) {
      const std::string cand = p.substr(start, end - start) + "/" + name;
      struct stat st;
      // The regular file test is needed because access with X_OK also succeeds on a folder that
      // may be searched.
      if (stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(cand.c_str(), X_OK) == 0) return true;
    }
    start = end + 1;
  }
  return false;
}

bool launcher_native_file_picker_available() { return program_present("zenity") || program_present("kdialog"); }

// XDG_CURRENT_DESKTOP is read only when XDG_SESSION_DESKTOP is unset or empty. The match is on a
// lower-cased part of the text, so "KDE" and "plasmawayland" both count.
static bool kde_preferred() {
  const char *d = std::getenv("XDG_SESSION_DESKTOP");
  if (!d || !d[0]) d = std::getenv("XDG_CURRENT_DESKTOP");
  if (!d) return false;
  std::string s = d;
  for (char &c : s) c = char(std::tolower((unsigned char)c));
  return s.find("kde") != std::string::npos || s.find("plasma") != std::string::npos ||
         s.find("lxqt") != std::string::npos;
}

// -1 could not start or was killed; 1 exit 0 with a non-empty line; 0 otherwise.
// A chosen path longer than the caller's buffer.
constexpr int kPickTooLong = 2;
// A stop signal came while the dialog was open: the dialog was ended and nothing was chosen.
constexpr int kPickStopped = 3;
// How often a waiting picker looks for a stop signal.
constexpr int kStopCheckMs = 100;

// A dialog asked to end gets a moment to close its window; one that does not is killed.
static void end_dialog(pid_t pid) {
  kill(pid, SIGTERM);
  // Up to 200 looks of 10 ms, about two seconds. The waitpid that notices the exit also reaps the
  // child.
  for (int waited = 0; waited < 2000; waited += 10) {
    const pid_t r = waitpid(pid, nullptr, WNOHANG);
    // An error other than EINTR means there is no child left to wait for, so nothing is killed.
    if (r == pid || (r < 0 && errno != EINTR)) return;
    poll(nullptr, 0, 10);
  }
  kill(pid, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait ends, and it keeps the child from staying a
  // zombie.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Needs size of at least 1, as out[0] is written at once. Any result but 1 leaves out empty.
static int run_picker(const std::vector<std::string> &argv, char *out, int size) {
  out[0] = '\0';
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the dialog program; the copy made on descriptor 1
  // does not inherit the flag and stays open as its output.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char *> av;
  // The pointers lead into argv's own strings, which must stay unchanged until the spawn has
  // returned.
  for (const std::string &a : argv) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end has to go, or the read below would never see end of file when the
  // dialog exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  // The whole answer is read: one that does not fit is refused, never cut to another path.
  int n = 0;
  bool too_long = size < 2;
  for (;;) {
    // The dialog may stay open for ever: a stop signal (Ctrl+C, a service manager's TERM) ends
    // it, so that the launcher and the program can end too.
    pollfd pfd{fds[0], POLLIN, 0};
    const int ready = poll(&pfd, 1, kStopCheckMs);
    // Looked at after every poll, before its result, so a signal that interrupts the poll is
    // noticed at once and any other within about 100 ms.
    if (psx_soft_exit_signal_pending()) {
      close(fds[0]);
      end_dialog(pid);
      out[0] = '\0';
      return kPickStopped;
    }
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    char c;
    const ssize_t r = read(fds[0], &c, 1);
    if (r < 0 && errno == EINTR) continue;
    // Only the first line is the answer; end of file or a read error ends it too.
    if (r <= 0 || c == '\n' || c == '\r') break;
    // One byte is kept for the terminator: a size of 8 holds 7 bytes, and an eighth marks the
    // answer too long while reading goes on to the line's end.
    if (n < size - 1)
      out[n++] = c;
    else
      too_long = true;
  }
  out[n] = '\0';
  close(fds[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A killed dialog counts like one that did not start, so pick may try the other program.
  if (WIFSIGNALED(st)) {
    out[0] = '\0';
    return -1;
  }
  // A line printed with a non-zero exit status is dropped and counts as nothing chosen.
  if (WIFEXITED(st) && WEXITSTATUS(st) == 0 && out[0]) {
    if (!too_long) return 1;
    out[0] = '\0';
    return kPickTooLong;
  }
  out[0] = '\0';
  return 0;
}

enum class Kind { Open, Save, Folder };

static std::string pattern_list(const char *const *patterns, int count) {
  std::string list;
  for (int i = 0; patterns && i < count; ++i) {
    if (!patterns[i] || !patterns[i][0]) continue;
    const size_t add = (list.empty() ? 0 : 1) + std::strlen(patterns[i]);
    // The list stays within 255 bytes and is cut only between patterns; the first that does not
    // fit ends it, even if a later one would.
    if (list.size() + add > 255) break;
    if (!list.empty()) list += ' ';
    list += patterns[i];
  }
  return list.empty() ? "*" : list;
}

static bool any_pattern(const char *const *patterns, int count) {
  for (int i = 0; patterns && i < count; ++i)
    if (patterns[i] && patterns[i][0]) return true;
  return false;
}

static int pick(Kind kind, const char *title, const char *const *patterns, int count, const char *desc, char *out,
                int size) {
  const std::string list = pattern_list(patterns, count);
  const bool has_desc = desc && desc[0];
  // The two programs take the parts in opposite order: "Discs | *.cue" for zenity, "*.cue | Discs"
  // for kdialog.
  const std::string zfilter = has_desc ? std::string(desc) + " | " + list : list;
  const std::string kfilter = has_desc ? list + " | " + desc : list;
  const bool none = !any_pattern(patterns, count);
  auto zenity = [&]() -> std::vector<std::string> {
    std::vector<std::string> v = {"zenity", "--file-selection"};
    if (kind == Kind::Folder) {
      v.push_back("--directory");
      v.push_back(std::string("--title=") + title);
      return v;
    }
    if (kind == Kind::Save) {
      v.push_back("--save");
      v.push_back("--confirm-overwrite");
    }
    v.push_back(std::string("--title=") + title);
    v.push_back("--file-filter=" + zfilter);
    if (none) v.push_back("--file-filter=All files | *");
    return v;
  };
  auto kdialog = [&]() -> std::vector<std::string> {
    if (kind == Kind::Folder) return {"kdialog", "--getexistingdirectory", ".", "--title", title};
    return {"kdialog", kind == Kind::Save ? "--getsavefilename" : "--getopenfilename", ".", kfilter, "--title", title};
  };
  const bool has_z = program_present("zenity"), has_k = program_present("kdialog");
  // Stays -1 when neither program is installed, which tells the caller that no dialog could be
  // shown.
  int r = -1;
  if (kde_preferred() && has_k) {
    r = run_picker(kdialog(), out, size);
    // Only -1 leads to the other program. A cancel, a too long path or a stop signal is final,
    // otherwise cancelling one dialog would open another.
    if (r == -1 && has_z) r = run_picker(zenity(), out, size);
  } else {
    if (has_z) r = run_picker(zenity(), out, size);
    if (r == -1 && has_k) r = run_picker(kdialog(), out, size);
  }
  return r;
}

// Checks the extension after the last dot of the file name, ignoring case: "DISC.CUE" passes
// "*.cue". The search starts at the last slash, so the dot in "/a.b/disc" does not count. Besides
// "*" and "*.*", only the form "*.ext" can match, and "*.tar.gz" never does, since the extension
// compared is "gz".
static bool allowed(const char *path, const char *const *patterns, int count) {
  const char *slash = std::strrchr(path, '/');
  const char *dot = std::strrchr(slash ? slash : path, '.');
  for (int i = 0; i < count; ++i) {
    const char *p = patterns[i];
    if (!p || !p[0]) continue;
    if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
    if (dot && p[0] == '*' && p[1] == '.' && strcasecmp(p + 2, dot + 1) == 0) return true;
  }
  return false;
}

static const char *or_default(const char *t, const char *d) { return (t && t[0]) ? t : d; }

// Returns 1 with a path in out, 0 when nothing was accepted and -1 when no dialog could be run, so
// a caller can tell a cancel from a missing picker.
int launcher_try_pick_file(const char *title, const char *const *patterns, int count, const char *desc, char *out,
                           int size) {
  if (!out || size <= 0) return -1;
  out[0] = '\0';
  title = or_default(title, "Select file");
  const int r = pick(Kind::Open, title, patterns, count, desc, out, size);
  // A stop signal is reported as a plain cancel, so a caller does not take it for a missing
  // dialog.
  if (r == kPickStopped) return 0;
  if (r == kPickTooLong) {
    if (launcher_picker_warning_hook) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "That path is too long: the launcher keeps paths of at most %d bytes.\nMove the file to a "
                    "folder with a shorter path.",
                    size - 1);
      launcher_picker_warning_hook(title, text);
    }
    return 0;
  }
  if (r != 1) return r;
  // Without usable patterns any file is accepted; with them a refused choice is cleared and
  // reported as 0 after the warning.
  if (any_pattern(patterns, count) && !allowed(out, patterns, count)) {
    if (launcher_picker_warning_hook)
      launcher_picker_warning_hook(title,
                                   "That file type is not allowed for this picker.\nPlease choose a file matching the "
                                   "filter (for PlayStation discs, select the .cue sheet).");
    out[0] = '\0';
    return 0;
  }
  return 1;
}

// Folds "cancelled" and "no dialog could be run" into false; use launcher_try_pick_file where the
// difference matters.
bool launcher_pick_file(const char *title, const char *const *patterns, int count, const char *desc, char *out,
                        int size) {
  return launcher_try_pick_file(title, patterns, count, desc, out, size) == 1;
}

// Goes straight to pick, so no extension is checked and a path that is too long gives false
// without a warning.
bool launcher_pick_rom(char *out, int size) {
  if (!out || size <= 0) return false;
  out[0] = '\0';
  return pick(Kind::Open, "Select game file", nullptr, 0, nullptr, out, size) == 1;
}

bool launcher_pick_folder(const char *title, char *out, int size) {
  if (!out || size <= 0) return false;
  out[0] = '\0';
  return pick(Kind::Folder, or_default(title, "Select folder"), nullptr, 0, nullptr, out, size) == 1;
}

// The name is returned as the dialog gave it: it is not checked against the patterns and no
// extension is added.
bool launcher_pick_save_file(const char *title, const char *const *patterns, int count, const char *desc, char *out,
                             int size) {
  if (!out || size <= 0) return false;
  out[0] = '\0';
  return pick(Kind::Save, or_default(title, "Save file"), patterns, count, desc, out, size) == 1;
}
