// Runs the generator's command-line tool and reads its JSON-lines progress protocol.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "launcher/setup/setup_host.h"

// Starts a command-line tool with its output on a pipe, turns the JSON lines it prints into
// progress calls, and reduces the outcome to 1 or 0 with an error text. A result line can name a
// toolchain directory, which is kept under a lock and added to the environment of children started
// afterwards. The call blocks until the pipe reaches its end and the child has been reaped.
extern char **environ;

// VANTREL_TOOLCHAIN_DIR handed to every later child (the process's own environment is left
// alone: the job worker and the main thread must not race on setenv).
static std::mutex g_env_lock;
static std::string g_toolchain_env;

// Builds a copy of the environment for one child. While no toolchain directory has been recorded,
// an inherited VANTREL_TOOLCHAIN_DIR passes through unchanged.
std::vector<std::string> setup_child_environment() {
  std::vector<std::string> env;
  std::string extra;
  {
    std::lock_guard<std::mutex> lock(g_env_lock);
    extra = g_toolchain_env;
  }
  for (char **e = environ; e && *e; ++e) {
    // The inherited entry is dropped so that the child does not get the name twice; 22 is the
    // length of the name with its equals sign.
    if (!extra.empty() && std::strncmp(*e, "VANTREL_TOOLCHAIN_DIR=", 22) == 0) continue;
    env.emplace_back(*e);
  }
  if (!extra.empty()) env.push_back("VANTREL_TOOLCHAIN_DIR=" + extra);
  return env;
}

// Finds `"name"`, a colon (blanks allowed around it) and an opening quote; reads to the next
// unescaped quote, a backslash taking the next character literally.
bool setup_json_text(const std::string &line, const char *name, std::string *out) {
  const std::string key = std::string("\"") + name + "\"";
  size_t at = 0;
  while ((at = line.find(key, at)) != std::string::npos) {
    size_t p = at + key.size();
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    // A match without a colon is a value, not a name, and the search goes on. In
    // {"event":"message","message":"x"} the first "message" is passed over and the second yields
    // x.
    if (p < line.size() && line[p] == ':') {
      ++p;
      while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
      if (p < line.size() && line[p] == '"') {
        std::string v;
        for (++p; p < line.size() && line[p] != '"'; ++p) {
          if (line[p] == '\\' && p + 1 < line.size()) ++p;
          v.push_back(line[p]);
        }
        *out = v;
        return true;
      }
      // The name was found but its value is not a string; `out` stays untouched, as in every false
      // return.
      return false;
    }
    at += key.size();
  }
  return false;
}

float setup_json_pct(const std::string &line) {
  const size_t at = line.find("\"pct\"");
  if (at == std::string::npos) return -1;
  size_t p = at + 5;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  if (p >= line.size() || line[p] != ':') return -1;
  ++p;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  const char *start = line.c_str() + p;
  char *end = nullptr;
  const double v = std::strtod(start, &end);
  // strtod consumed nothing, as with null or a quoted number, so the percentage counts as unknown
  // (-1).
  if (end == start) return -1;
  return float(v);
}

static bool has_error_word(const std::string &s) {
  // The missing first letters let one entry match both cases: "rror" finds error and Error,
  // "ailed" finds failed and Failed.
  static const char *const kWords[] = {"rror", "ailed", "FAILED", "Traceback", "fatal", "Fatal"};
  for (const char *w : kWords)
    if (s.find(w) != std::string::npos) return true;
  return false;
}

static void put(char *buf, int size, const std::string &s) {
  if (buf && size > 0) std::snprintf(buf, size_t(size), "%s", s.c_str());
}

static std::string cut(const std::string &s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

int run_cli_posix(const std::vector<std::string> &argv, OrlixLauncherCProgressFn progress, void *user, char *err,
                  int err_size, const char *label) {
  if (argv.empty()) return 0;
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of other children started meanwhile; one
  // holding the write end would delay the end of input. The copies made on 1 and 2 lack the flag
  // and survive.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    put(err, err_size, std::string("pipe() failed: ") + std::strerror(errno));
    return 0;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  // A tool that reads its input gets end of file at once instead of waiting for an answer.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char *> av;
  for (const std::string &a : argv) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  std::vector<std::string> env = setup_child_environment();
  std::vector<char *> ev;
  for (std::string &e : env) ev.push_back(e.data());
  ev.push_back(nullptr);
  pid_t pid = -1;
  // The pointer arrays refer to the strings in `argv` and `env`, which must live until this
  // returns. The error comes back in `rc`, not in errno.
  const int rc = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write end, or the read loop would never see the end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    put(err, err_size, std::string("Failed to spawn ") + label + ": " + std::strerror(rc));
    return 0;
  }
  FILE *in = fdopen(fds[0], "r");
  if (!in) {
    close(fds[0]);
    put(err, err_size, "fdopen failed.");
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return 0;
  }
  std::string last_line, error_line;
  char buf[16384];
  std::string line;
  while (std::fgets(buf, sizeof buf, in)) {
    line = buf;
    // A line longer than the buffer arrives in pieces; each piece is read as a line.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] != '{') {
      if (!line.empty()) {
        // Plain output is kept too, as the explanation for a failure that sends no JSON message.
        last_line = cut(line, 479);
        if (has_error_word(line)) error_line = last_line;
      }
      continue;
    }
    std::string event;
    setup_json_text(line, "event", &event);
    event = cut(event, 63);
    if (event == "result") {
      std::string bin;
      struct stat st;
      if (setup_json_text(line, "toolchain_bin", &bin) && bin.size() <= 1399 && stat(bin.c_str(), &st) == 0 &&
          S_ISDIR(st.st_mode)) {
        // The parent of the bin directory is recorded: /opt/tc/bin/ gives /opt/tc, /bin gives /
        // and a bare bin gives a dot.
        std::string parent = bin;
        while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
        const size_t slash = parent.rfind('/');
        parent = slash == std::string::npos ? "." : slash == 0 ? "/" : parent.substr(0, slash);
        std::lock_guard<std::mutex> lock(g_env_lock);
        g_toolchain_env = parent;
      }
    }
    std::string message;
    setup_json_text(line, "message", &message);
    if (progress) {
      if (event == "phase") {
        std::string text = message;
        if (text.empty()) setup_json_text(line, "phase", &text);
        text = cut(text, 239);
        // A null text means the phase has no wording; a percentage of -1 means none was given.
        progress(user, text.empty() ? nullptr : text.c_str(), setup_json_pct(line));
      } else if ((event == "log" || event == "error") && !message.empty()) {
        progress(user, cut(message, 239).c_str(), -1.0f);
      }
    }
    if (!message.empty()) {
      last_line = cut(message, 479);
      const bool error_event = line.find("\"event\":\"error\"") != std::string::npos ||
                               line.find("\"event\": \"error\"") != std::string::npos;
      // Kept apart from the last line, so ordinary output after an error does not displace it.
      if (error_event || has_error_word(message)) error_line = last_line;
    }
  }
  // Waiting comes after the output is drained; a child blocked on a full pipe would otherwise
  // never exit.
  std::fclose(in);
  int status = 0;
  pid_t w;
  while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (w < 0) {
    put(err, err_size, std::string("waitpid failed: ") + std::strerror(errno));
    return 0;
  }
  // A child ended by a signal has no exit code and is reported as 1.
  const long code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  if (code == 0) return 1;
  if (code == 3) {
    put(err, err_size, "Disc verification failed (wrong dump).");
    return 0;
  }
  const std::string &why = !error_line.empty() ? error_line : last_line;
  char msg[1024];
  if (!why.empty())
    std::snprintf(msg, sizeof msg, "%s failed (exit %ld): %s", label, code, why.c_str());
  else
    std::snprintf(msg, sizeof msg, "%s failed (exit %ld).", label, code);
  put(err, err_size, msg);
  return 0;
}
