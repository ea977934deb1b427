// The setup host of a build without translated game code: project discovery, the generate,
// rebuild and PGO callbacks, the toolchain probe, the choice sidecars, forwarding to an
// existing product build and the relaunch into a freshly built one.
//
// Where things are looked up: the project root comes from its environment variable or is the
// running executable's own folder; nothing is searched for in parent folders, so a folder
// placed above the program cannot make it run someone else's tool or product.
#include "core/atomic_file.h"
#include "core/shown_text.h"
#include "core/regular_file.h"
#include "launcher/setup/setup_host.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <cctype>
#include <fcntl.h>

#include "launcher/launcher_c.h"
#include "launcher/util/digests.h"

// The environment of this process, handed on unchanged to the probe programs that tool_answers
// starts.
extern char **environ;
std::vector<std::string> setup_child_environment();

// The one record of what this setup host found. vantrel_codegen_host_apply fills it and the
// callbacks read it later, so nearly every helper below depends on it without taking it as a
// parameter.
static SetupHostPaths g;
// Null until vantrel_codegen_host_apply has run; the rebuild code then falls back to
// kCodegenConfig. setup_host_reset leaves it alone.
static const CodegenSetupConfig *g_cfg = nullptr;

const SetupHostPaths &setup_host_paths() { return g; }

// The empty braces matter: ready and bios_explicit have no initialisers of their own, and
// value-initialisation sets them to false.
void setup_host_reset() { g = SetupHostPaths{}; }

// Null selects the fallback. An empty string does too, unless the caller passes false for the last
// argument, in which case it is kept as a real value.
static const char *field(const char *v, const char *fallback, bool empty_falls_back = true) {
  if (!v || (empty_falls_back && !v[0])) return fallback;
  return v;
}

static const char *cli_rel(const CodegenSetupConfig *c) { return field(c->cli_rel, "vantrel/vantrel_cli.py"); }
static const char *marker(const CodegenSetupConfig *c) { return field(c->root_marker, "game.toml"); }
static const char *toml_rel(const CodegenSetupConfig *c) { return field(c->game_toml_rel, "game.toml"); }
static const char *root_env(const CodegenSetupConfig *c) { return field(c->root_env, "VANTREL_PROJECT_ROOT"); }
static const char *build_env(const CodegenSetupConfig *c) { return field(c->build_env, "VANTREL_BUILD_DIR"); }
static const char *force_env(const CodegenSetupConfig *c) { return field(c->force_env, "VANTREL_FORCE_SETUP"); }

// stat follows symbolic links, so a link to a regular file counts as a file. An empty path or a
// failed stat gives false.
static bool is_file(const std::string &p) {
  struct stat st;
  return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

static bool is_dir(const std::string &p) {
  struct stat st;
  return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The second part is not checked for a leading slash: join("/p", "/x") gives "/p//x". Callers that
// may hold an absolute path, such as existing_file and read_roster, test for it first.
static std::string join(const std::string &a, const std::string &b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

// Works on the text alone, without touching the disk. "/a/b/" gives "/a", "/x" gives "/" and a
// bare "x" gives ".", so the result is never empty.
static std::string folder_of(const std::string &p) {
  std::string s = p;
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  const size_t cut = s.find_last_of("/\\");
  if (cut == std::string::npos || cut == 0) return cut == 0 ? "/" : ".";
  return s.substr(0, cut);
}

// Only the first character decides: unset, "", "0" and "01" are off, while "1" and even "no" are
// on.
static bool env_on(const char *name) {
  const char *v = std::getenv(name);
  return v && v[0] && v[0] != '0';
}

// Both the marker and the command-line tool must be there, so a folder that merely holds a
// game.toml is not taken for a project.
static bool is_root(const CodegenSetupConfig *c, const std::string &dir) {
  return is_file(join(dir, marker(c))) && is_file(join(dir, cli_rel(c)));
}

static std::string self_exe() {
  const char *app = std::getenv("APPIMAGE");
  // Inside an AppImage, /proc/self/exe names the program in the temporary mount. APPIMAGE names
  // the image file itself, whose folder is the one that can hold a project.
  if (app && is_file(app)) return app;
  char buf[PATH_MAX];
  if (realpath("/proc/self/exe", buf)) return buf;
  return "";
}

// Returns "" when there is no project. An environment value that fails is_root is not an error;
// the search goes on with the executable's folder.
static std::string find_root(const CodegenSetupConfig *c) {
  const char *env = std::getenv(root_env(c));
  if (env && env[0] && is_root(c, env)) {
    char buf[PATH_MAX];
    // Resolved to a full path because forwarding and relaunching change the current folder later,
    // and a relative root would then point elsewhere.
    return realpath(env, buf) ? buf : env;
  }
  const std::string exe = self_exe();
  if (!exe.empty()) {
    const std::string dir = folder_of(exe);
    if (is_root(c, dir)) return dir;
  }
  return "";
}

// The product lives in the build folder's product/ folder (the player's files are kept beside
// it); a build folder made before that holds it at its top, and is still found there.
static std::string product_in(const std::string &build_dir, const std::string &name) {
  // When neither file exists the answer is still the product/ path, so a result proves nothing
  // about a build; callers test it with is_file.
  const std::string own = join(join(build_dir, "product"), name), top = join(build_dir, name);
  return !is_file(own) && is_file(top) ? top : own;
}

// Fills g.build_dir and g.product_exe. It reads g.root instead of taking a parameter, so the root
// must be set first. True means the paths are usable, not that a product has been built.
static bool resolve_build_paths(const CodegenSetupConfig *c) {
  const char *env = std::getenv(build_env(c));
  if (env && env[0]) {
    // Taken as given, even if the folder does not exist yet; the candidate list is not consulted.
    g.build_dir = env;
  } else {
    const std::string pref = field(c->build_dir_name, "build");
    // The first existing folder wins. With build_dir_name unset the order is build, build-release,
    // build-ci, but when none of them exists the fallback below picks build-release.
    const std::string cands[] = {join(g.root, pref), join(g.root, "build-release"), join(g.root, "build"),
                                 join(g.root, "build-ci")};
    g.build_dir.clear();
    for (const std::string &d : cands)
      if (is_dir(d)) {
        g.build_dir = d;
        break;
      }
    if (g.build_dir.empty()) g.build_dir = join(g.root, field(c->build_dir_name, "build-release"));
  }
  std::string name = c->exe_basename;
  // The build folder may hold a text file for this target whose first line names the executable.
  // Without it, or when the line is rejected below, exe_basename stands.
  std::ifstream f(join(g.build_dir, std::string("vantrel_exe_name-") + c->cmake_target + ".txt"));
  std::string line;
  if (f && std::getline(f, line)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
      line.pop_back();
    // Only a bare file name: a name from the build folder never points elsewhere.
    if (!line.empty() && line.find('/') == std::string::npos && line.find('\\') == std::string::npos &&
        line != "." && line != "..")
      name = line;
  }
  g.product_exe = product_in(g.build_dir, name);
  // Paths of 1100 bytes or more are refused. Both fields are cleared so that no later step works
  // with half a result, and vantrel_codegen_host_apply then offers generating without rebuilding.
  if (g.build_dir.size() >= 1100 || g.product_exe.size() >= 1100) {
    g.build_dir.clear();
    g.product_exe.clear();
    return false;
  }
  return true;
}

// One generated file stands for the whole set; no other generated source is looked at.
static bool sources_missing_under(const CodegenSetupConfig *c, const std::string &root) {
  return !is_file(join(root, field(c->generated_marker_rel, "generated/psx_bios_registry.cpp")));
}

// 0 covers two cases: the sources are there, or no project was found to ask about. Uses a local
// root and leaves g untouched.
int vantrel_codegen_host_sources_missing(const CodegenSetupConfig *c) {
  if (!c || !c->cmake_target || !c->exe_basename) return 0;
  const std::string root = find_root(c);
  if (root.empty()) return 0;
  return sources_missing_under(c, root) ? 1 : 0;
}

static bool on_path(const char *name) {
  const char *path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  // The comparison includes p.size() so that the last entry is handled; the step past the end then
  // makes start size + 1 and ends the loop. "/a:/b" tries /a at 0 and /b at 3.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    // By POSIX convention an empty PATH entry means the current folder. It is skipped, so a
    // program lying there does not count as found.
    if (end > start) {
      const std::string cand = p.substr(start, end - start) + "/" + name;
      // Folders usually carry the execute bit as well, so access alone would accept a folder with
      // the tool's name; is_file rules that out.
      if (access(cand.c_str(), X_OK) == 0 && is_file(cand)) return true;
    }
    start = end + 1;
  }
  return false;
}

// Leaves either a path from the environment, a bare name to be looked up on PATH, or "" when there
// is none. Callers test for "" and may call again after the toolchain check.
static void find_python() {
  for (const char *var : {"ZENDRA_PYTHON", "PYTHON"}) {
    const char *v = std::getenv(var);
    if (v && is_file(v)) {
      g.python = v;
      return;
    }
  }
  if (on_path("python3")) g.python = "python3";
  else if (on_path("python")) g.python = "python";
  else g.python.clear();
}

// Runs one of the fixed probe programs with "--version", output discarded; no shell.
static bool tool_answers(const char *name) {
  if (!on_path(name)) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Descriptors 1 and 2 go to /dev/null so that version texts do not land in the setup's own
  // output.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  char *argv[] = {const_cast<char *>(name), const_cast<char *>("--version"), nullptr};
  pid_t pid;
  // posix_spawnp reports failure through its return value, not through errno.
  const int rc = posix_spawnp(&pid, name, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int st = 0;
  // A signal can interrupt the wait. Without the retry, st would be read before the child had
  // ended and the child would remain unreaped.
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit status, hence WIFEXITED first. Being on PATH is not
  // enough: a tool that is there but fails to run counts as missing.
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Every probe starts a program and waits for it, so this blocks the caller. The first missing
// group ends the check; within a group one working name is enough, for instance clang without cc
// or gcc.
static bool toolchain_ready() {
  if (!tool_answers("cmake")) return false;
  if (!tool_answers("python3") && !tool_answers("python")) return false;
  if (!tool_answers("ninja")) return false;
  if (!tool_answers("cc") && !tool_answers("gcc") && !tool_answers("clang")) return false;
  if (!tool_answers("c++") && !tool_answers("g++") && !tool_answers("clang++")) return false;
  return true;
}

// Fills a caller's C buffer: a longer text is cut to size - 1 bytes and the terminator is always
// written. A null buffer or a size of 0 is left alone.
static void put(char *buf, int size, const std::string &s) {
  if (buf && size > 0) std::snprintf(buf, size_t(size), "%s", s.c_str());
}

static std::string absolute(const std::string &p) {
  char buf[PATH_MAX];
  // realpath fails for a file that does not exist, so the lines below build a full path from the
  // text instead, without resolving links or "..".
  if (realpath(p.c_str(), buf)) return buf;
  if (!p.empty() && p[0] == '/') return p;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? join(cwd, p) : p;
}

// An existing file named as given, under the project root, or beside the product executable.
static std::string existing_file(const std::string &p) {
  // Tried in order: the path as given, which for a relative one means the current folder, then the
  // project root, then the product's folder. The first hit is returned as a full path, and ""
  // means not found.
  if (p.empty()) return "";
  if (is_file(p)) return absolute(p);
  if (p[0] != '/') {
    if (!g.root.empty() && is_file(join(g.root, p))) return absolute(join(g.root, p));
    if (!g.product_exe.empty() && is_file(join(folder_of(g.product_exe), p)))
      return absolute(join(folder_of(g.product_exe), p));
  }
  return "";
}

// A remembered choice is one path on one line; anything that is not a small regular file (a FIFO
// would block the setup, a huge file would be read whole) is skipped with a message.
static std::string read_first_line(const std::string &path, bool *exists = nullptr) {
  constexpr std::uint64_t kChoiceFileLimit = 64 * 1024;
  std::string text, why;
  const PsxFileStatus status = psx_read_regular_file(path.c_str(), kChoiceFileLimit, &text, &why);
  // exists is also true for a file that is there but cannot be used. host_prepare_generate relies
  // on this: a damaged bios.cfg still counts as a choice and stops the automatic BIOS search.
  if (exists) *exists = status != PsxFileStatus::Missing;
  if (status != PsxFileStatus::Ok) {
    if (status != PsxFileStatus::Missing)
      std::fprintf(stderr, "vantrel-codegen: ignoring %s: %s\n", psx_shown_text(path).c_str(), psx_shown_text(why).c_str());
    return "";
  }
  std::string line = text.substr(0, text.find('\n'));
  // 1099 bytes is the longest value that stays under the 1100 limit applied to paths elsewhere in
  // this code. The cut comes before the trim, so no blank is left at the new end.
  if (line.size() > 1099) line.resize(1099);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\n'))
    line.pop_back();
  return line;
}

// One line (or several, for a disc set) written through a temporary file and a rename; an
// empty value removes the file. A file that cannot be written is said on standard error with its
// cause; false then, with errno kept, so that the launcher's notice says it too.
static bool write_sidecar(const std::string &dir, const char *name, const std::string &text) {
  if (dir.empty()) return true;
  const std::string path = join(dir, name);
  std::string why;
  bool ok = true;
  int err = 0;
  if (path.size() >= 1100) {
    ok = false;
    err = ENAMETOOLONG;
    why = "cannot write " + path + ": " + std::strerror(err);
  } else if (text.empty()) {
    // A file that was never there is as good as a removed one, so ENOENT counts as success.
    ok = std::remove(path.c_str()) == 0 || errno == ENOENT;
    err = errno;
    if (!ok) why = "cannot remove " + path + ": " + std::strerror(err);
  } else {
    ok = psx_write_file_atomic(path, text + "\n", &why);
    // Copied at once, because the fprintf below may change errno before the caller gets to read
    // it.
    err = errno;
  }
  if (ok) return true;
  std::fprintf(stderr, "vantrel-codegen: %s not saved: %s\n", name, psx_shown_text(why).c_str());
  errno = err;
  return false;
}

// The sidecars live in the project root, beside the product executable and in the build
// folder; never in the current folder, which may be anywhere.
static std::vector<std::string> sidecar_dirs() {
  std::vector<std::string> dirs;
  auto add = [&](const std::string &d) {
    if (d.empty()) return;
    for (const std::string &x : dirs)
      if (x == d) return;
    dirs.push_back(d);
  };
  add(g.root);
  if (!g.product_exe.empty()) add(folder_of(g.product_exe));
  add(g.build_dir);
  return dirs;
}

// Reads just the discs array of the [game] table, not TOML in general. With root /p, discs =
// ["a.cue", "b.cue"] gives /p/a.cue and /p/b.cue. Needs g.root and g.game_toml set beforehand.
static void read_roster(const CodegenSetupConfig *c) {
  g.roster.clear();
  std::ifstream f(g.game_toml);
  std::string raw;
  bool in_game = false, in_array = false;
  std::vector<std::string> discs;
  while (std::getline(f, raw)) {
    if (raw.size() > 1600) raw.resize(1600);
    size_t s = raw.find_first_not_of(" \t");
    std::string line = s == std::string::npos ? "" : raw.substr(s);
    if (!in_array) {
      if (line.empty() || line[0] == '#') continue;
      if (line[0] == '[') {
        // The closing bracket is part of the comparison, so a table such as [game.extra] switches
        // in_game off again.
        in_game = line.compare(0, 6, "[game]") == 0;
        continue;
      }
      if (!in_game || line.compare(0, 5, "discs") != 0) continue;
      size_t p = 5;
      while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
      // Only blanks may stand between the name and "=", so a longer key such as discs_extra is
      // passed over here.
      if (p >= line.size() || line[p] != '=') continue;
      line = line.substr(p + 1);
      // The array may run over several lines. While in_array is set, the following lines skip the
      // table and key tests and go straight to the scan for quoted texts.
      in_array = true;
    }
    // Inside the array: quoted texts until "]", a "#" ends this line's part.
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '#') break;
      if (line[i] == ']') {
        in_array = false;
        break;
      }
      if (line[i] == '"') {
        const size_t e = line.find('"', i + 1);
        if (e == std::string::npos) break;
        std::string d = line.substr(i + 1, e - i - 1);
        // At most 8 names are taken, the same limit as in host_persist_setup_discs. Names of 1024
        // bytes or more are dropped.
        if (discs.size() < 8 && d.size() < 1024) discs.push_back(d);
        // Jumping to the closing quote keeps "#" and "]" inside a name from being taken for
        // syntax: "Disc #1.cue" is read whole.
        i = e;
      }
    }
    if (!in_array && !discs.empty()) break;
  }
  (void)c;
  // One disc is not a set: the roster stays empty and the launcher gets no disc list.
  if (discs.size() < 2) return;
  for (std::string &d : discs) {
    // A drive-letter path such as "C:/x.cue" counts as absolute, so the project root is not put in
    // front of it.
    const bool drive = d.size() >= 2 && std::isalpha((unsigned char)d[0]) && d[1] == ':';
    if (d[0] != '/' && d[0] != '\\' && !drive) d = join(g.root, d);
    g.roster.push_back(d);
  }
}

// Must outlive vantrel_codegen_host_apply, since the launcher configuration keeps a pointer to
// this storage. The entries in turn point into the strings of g.roster, so changing or resetting
// either one leaves the configuration with dangling pointers.
static std::vector<OrlixLauncherCDisc> g_roster_entries;

// Fills the launcher configuration with what this host can offer. The return value is 0 on every
// path; the outcome shows in cfg and in g.ready. Each early return leaves the callbacks that
// follow it uninstalled.
int vantrel_codegen_host_apply(OrlixLauncherCConfig *cfg, const CodegenSetupConfig *c) {
  if (!cfg || !c || !c->cmake_target || !c->exe_basename) return 0;
  // The BIOS choice is carried across the reset, so applying the configuration again does not lose
  // what the player picked. Everything else is found afresh.
  const std::string keep_bios = g.staged_bios;
  const bool keep_explicit = g.bios_explicit;
  setup_host_reset();
  g_cfg = c;
  g.staged_bios = keep_bios;
  g.bios_explicit = keep_explicit;
  const bool forced = env_on(force_env(c));
  cfg->setup_mode = 1;
  cfg->offers_bios_panel = 1;
  g.root = find_root(c);
  if (g.root.empty()) {
    // Without a project there is nothing to generate with, so the wizard opens only when it is
    // asked for through the force variable.
    if (forced) {
      cfg->open_setup_wizard = 1;
      cfg->setup_needs_generate = 1;
    }
    return 0;
  }
  g.cli = join(g.root, cli_rel(c));
  if (is_file(g.cli)) {
    g.game_toml = join(g.root, toml_rel(c));
    if (!is_file(g.game_toml)) return 0;
    g.ready = true;
    find_python();
    cfg->persist_setup = host_persist_setup;
    cfg->persist_user = nullptr;
    // Must follow the lines that set g.root and g.game_toml and come before the entries are built,
    // because those borrow the roster's strings.
    read_roster(c);
    if (g.roster.size() > 1) {
      g_roster_entries.clear();
      // Disc numbers shown to the launcher start at 1, while the roster index starts at 0.
      for (size_t i = 0; i < g.roster.size(); ++i)
        g_roster_entries.push_back(OrlixLauncherCDisc{int(i + 1), nullptr, g.roster[i].c_str()});
      cfg->discs = g_roster_entries.data();
      cfg->disc_count = int(g_roster_entries.size());
      cfg->persist_setup_discs = host_persist_setup_discs;
    }
    cfg->prepare_uses_selected_image = 1;
    cfg->prepare_with_progress = host_prepare_generate;
    cfg->generate_done_text = "Sources ready \xe2\x80\x94 building\xe2\x80\xa6";
    cfg->generate_progress_text = "Generating BIOS + game sources\xe2\x80\xa6";
    cfg->generate_title = "Generate BIOS + game C & rebuild";
    // Rebuild, relaunch, toolchain and PGO callbacks are installed only with a usable build
    // folder. Otherwise the player can still generate, and the finishing text set above is
    // replaced by one that asks for a manual rebuild.
    if (resolve_build_paths(c)) {
      cfg->prepare_label = "Generate & rebuild\xe2\x80\xa6";
      cfg->prepare_help = c->rebuild_help;
      cfg->offers_toolchain = 1;
      cfg->rebuild = host_rebuild_game;
      cfg->rebuild_after_generate = 1;
      cfg->relaunch_after_rebuild = 1;
      cfg->rebuild_progress_text = "Building\xe2\x80\xa6";
      cfg->rebuild_done_text = "Build complete \xe2\x80\x94 restarting\xe2\x80\xa6";
      cfg->toolchain_ready = host_toolchain_is_ready;
      cfg->ensure_toolchain = host_ensure_toolchain_with_progress;
      cfg->pgo_optimize = host_pgo_optimize;
      cfg->pgo_progress_text = "Optimizing FMV (instrument \xe2\x86\x92 train \xe2\x86\x92 rebuild)\xe2\x80\xa6";
      cfg->pgo_done_text = "FMV optimize complete \xe2\x80\x94 restarting\xe2\x80\xa6";
      cfg->toolchain_update_available = host_toolchain_update_available;
      cfg->toolchain_repair_note = host_toolchain_repair_note;
    } else {
      cfg->prepare_label = "Generate sources\xe2\x80\xa6";
      cfg->prepare_help = c->generate_only_help;
      cfg->generate_done_text = "Sources generated. Rebuild manually, then relaunch.";
    }
  }
  // The generated marker file decides whether the wizard opens by itself; the force variable opens
  // it even when the sources are there.
  if (sources_missing_under(c, g.root) || forced) {
    cfg->open_setup_wizard = 1;
    cfg->setup_needs_generate = 1;
  }
  return 0;
}

static const char *kNoPython =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set "
    "ZENDRA_PYTHON.";

// Every value is an argument of its own, so blanks or quotes in a path need no escaping. With no
// staged BIOS the --bios option is left out, the case host_prepare_generate logs as (OpenBIOS).
std::vector<std::string> setup_generate_argv(const std::string &disc) {
  std::vector<std::string> v = {g.python, g.cli, "generate", "--project-root", g.root, "--config", g.game_toml,
                                "--disc", disc};
  if (!g.staged_bios.empty()) {
    v.push_back("--bios");
    v.push_back(g.staged_bios);
  }
  v.push_back("--json-progress");
  return v;
}

// The two modes exclude each other: pgo forces the optimizing build with video, while the plain
// one turns PGO off and asks for the intermediates to be pruned afterwards. --json-progress is
// what gives run_cli_posix progress lines to read.
std::vector<std::string> setup_rebuild_argv(const std::string &disc, bool pgo) {
  const CodegenSetupConfig *c = g_cfg ? g_cfg : &kCodegenConfig;
  std::vector<std::string> v = {g.python,    g.cli,       "rebuild",     "--project-root", g.root,
                                "--config",  g.game_toml, "--build-dir", g.build_dir,      "--target",
                                c->cmake_target, "--exe-basename", c->exe_basename};
  if (!disc.empty()) {
    v.push_back("--disc");
    v.push_back(disc);
  }
  if (pgo) {
    v.push_back("--force-pgo");
    v.push_back("--pgo-video");
  } else {
    v.push_back("--no-pgo");
    v.push_back("--prune-after");
    v.push_back("build-intermediates");
  }
  v.push_back("--json-progress");
  return v;
}

static void progress_to(OrlixLauncherCProgressFn p, void *user, const char *text, float f) {
  if (p) p(user, text, f);
}

// Checks only and installs nothing: when a tool is missing the player gets the message and must
// install it. The first two parameters are unused.
int host_ensure_toolchain_with_progress(int, const char *, char *err, int err_size, OrlixLauncherCProgressFn progress,
                                        void *user) {
  if (g.root.empty()) {
    put(err, err_size, "Project root is not available.");
    return 0;
  }
  progress_to(progress, user, "Checking native build tools\xe2\x80\xa6", 0.02f);
  if (!toolchain_ready()) {
    put(err, err_size,
        "Native build tools are missing. Install CMake, Ninja, Python, and C/C++ compilers, then restart setup.");
    return 0;
  }
  return 1;
}

int host_toolchain_is_ready(void) { return (!g.root.empty() && toolchain_ready()) ? 1 : 0; }

// This host has no update to report: both texts are emptied so that the caller does not show stale
// buffer contents, and 0 is returned.
int host_toolchain_update_available(char *cur, int cur_size, char *latest, int latest_size) {
  put(cur, cur_size, "");
  put(latest, latest_size, "");
  return 0;
}

const char *host_toolchain_repair_note(void) { return nullptr; }

// bios.cfg and disc.cfg hold one path a line: a path holding a line break would read back as
// another, so the file keeps its earlier choice instead (the launcher refuses such a choice).
static bool one_line(const std::string &path) { return path.find_first_of("\r\n") == std::string::npos; }

// Every copy of a choice file is written; the first failure's errno is the one kept.
static bool write_sidecar_everywhere(const char *name, const std::string &text) {
  bool ok = true;
  int err = 0;
  for (const std::string &d : sidecar_dirs())
    if (!write_sidecar(d, name, text) && ok) {
      ok = false;
      err = errno;
    }
  if (!ok) errno = err;
  return ok;
}

static bool write_bios_everywhere(const std::string &bios) {
  // Returning true here means "nothing to report", not "written". An empty path passes this test
  // and removes bios.cfg from every folder.
  if (!one_line(bios)) return true;
  return write_sidecar_everywhere("bios.cfg", bios);
}

// -1 (errno kept) when a choice file could not be written.
int host_persist_setup(void *, const char *disc, const char *bios) {
  bool ok = true;
  int err = 0;
  if (bios) {
    g.bios_explicit = true;
    // bios may point into g.staged_bios itself, as in the call from host_prepare_generate.
    // existing_file works on a temporary copy, so the old text is no longer needed when the
    // assignment replaces it.
    g.staged_bios = existing_file(bios);
    if (!write_bios_everywhere(g.staged_bios)) {
      ok = false;
      err = errno;
    }
  }
  // The disc is written even when the BIOS could not be; "ok" comes last so that the errno of the
  // BIOS failure is not replaced.
  if (disc && disc[0] && one_line(disc) && !write_sidecar_everywhere("disc.cfg", disc) && ok) {
    ok = false;
    err = errno;
  }
  if (ok) return 0;
  errno = err;
  return -1;
}

int host_persist_setup_discs(void *user, const char *const *discs, int count, const char *bios) {
  // The BIOS goes first, and its result and errno are set aside, because the disc writes below may
  // change errno.
  const int bios_rc = bios ? host_persist_setup(user, nullptr, bios) : 0;
  const int bios_err = errno;
  if (!discs || count <= 0) {
    errno = bios_err;
    return bios_rc;
  }
  const int n = count < 8 ? count : 8;
  int last = -1;
  // Finds the last filled slot, so empty slots at the end are dropped while gaps in between stay
  // as blank lines. {"a", "", "c", ""} becomes "a", a blank line and "c", which keeps each disc at
  // the line of its number.
  for (int i = 0; i < n; ++i)
    if (discs[i] && discs[i][0]) last = i;
  if (last < 0) return 0;
  std::string text;
  g.staged_discs.clear();
  for (int i = 0; i <= last; ++i) {
    g.staged_discs.emplace_back(discs[i] ? discs[i] : "");
    if (!one_line(g.staged_discs.back())) return 0;
    if (i) text += '\n';
    text += g.staged_discs.back();
  }
  if (text.size() > 8238) return 0;
  if (!write_sidecar_everywhere("disc.cfg", text)) return -1;
  errno = bios_err;
  return bios_rc;
}

static constexpr uint32_t kRetailBiosCrc = 0x37157331u;
// 512 KiB, 512 * 1024 bytes. Candidates of another size are skipped before anything is read.
static constexpr long kBiosSize = 524288;

// The retail BIOS in the usual folders of the project root and of the product's folder (not
// above them).
static std::string discover_retail_bios() {
  static const char *const kSub[] = {"bios", "", "system", "firmware", "vantrel/bios", "vantrel-v4/bios"};
  // File names are case-sensitive on Linux, so the usual spellings are tried one by one.
  static const char *const kNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN",
                                       "scph-1001.bin", "SCPH1001.bin", "scph1001.BIN"};
  std::vector<std::string> bases = {g.root};
  if (!g.product_exe.empty()) bases.push_back(folder_of(g.product_exe));
  for (const std::string &base : bases)
    for (const char *sub : kSub)
      for (const char *name : kNames) {
        // The empty entry of kSub stands for the base folder itself.
        const std::string p = join(sub[0] ? join(base, sub) : base, name);
        struct stat st;
        if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != kBiosSize) continue;
        std::ifstream f(p, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The size is checked again on the bytes read, since the file may have changed after stat.
        // Only a matching CRC-32 makes a candidate count; the file name alone does not.
        if (long(data.size()) == kBiosSize && orlixui_crc32_compute(data.data(), data.size()) == kRetailBiosCrc)
          return absolute(p);
      }
  return "";
}

// Runs in a fixed order: find Python, record the disc set, settle the BIOS, save the choices, then
// run the generator. The BIOS must be settled before setup_generate_argv, which reads
// g.staged_bios. Returns 1 with the disc in out, or 0 with a message in err.
int host_prepare_generate(const char *disc, char *out, int out_size, char *err, int err_size,
                          OrlixLauncherCProgressFn progress, void *user) {
  if (!g.ready) {
    put(err, err_size, "Local codegen tools are not available.");
    return 0;
  }
  if (!disc || !disc[0]) {
    put(err, err_size, "No disc selected.");
    return 0;
  }
  if (g.python.empty()) {
    if (!host_ensure_toolchain_with_progress(1, nullptr, err, err_size, progress, user)) return 0;
    find_python();
    if (g.python.empty()) {
      put(err, err_size, kNoPython);
      return 0;
    }
  }
  progress_to(progress, user, "Starting vantrel generate\xe2\x80\xa6", 0.02f);
  // The script is looked for beside the command-line tool: with the default cli_rel that is
  // vantrel/tools/new_project_layout under the project root.
  const std::string disc_set_script = join(folder_of(g.cli), "tools/new_project_layout/update_disc_set.py");
  if (g.staged_discs.size() > 1 && is_file(disc_set_script)) {
    bool all = true;
    // A set with a gap is not recorded, because the script takes the discs by position and a
    // missing one would shift the rest.
    for (const std::string &d : g.staged_discs) all = all && !d.empty();
    if (all) {
      progress_to(progress, user, "Recording the disc set\xe2\x80\xa6", 0.03f);
      std::vector<std::string> v = {g.python, disc_set_script, "--game-toml", g.game_toml};
      for (const std::string &d : g.staged_discs) v.push_back(d);
      // A buffer of its own, since a failure here is only shown as progress and must not leave a
      // message in err when the generate itself succeeds.
      char e2[256];
      if (!run_cli_posix(v, nullptr, nullptr, e2, sizeof e2, "update_disc_set"))
        progress_to(progress, user, "Could not record every disc \xe2\x80\x94 continuing with the boot disc.", 0.03f);
    }
  }
  if (!g.staged_bios.empty()) {
    // Looked up again because the file may have been moved or deleted since it was chosen. Failing
    // here beats quietly generating with another BIOS.
    const std::string found = existing_file(g.staged_bios);
    if (found.empty()) {
      put(err, err_size, "Staged BIOS not found: " + g.staged_bios);
      return 0;
    }
    g.staged_bios = found;
  } else if (!g.bios_explicit) {
    // True once a bios.cfg exists, even if its path leads nowhere. The automatic search is for
    // players who never made a choice and must not override a remembered one.
    bool any = false;
    for (const std::string &dir : {g.root, g.product_exe.empty() ? std::string() : folder_of(g.product_exe)}) {
      if (dir.empty()) continue;
      bool exists = false;
      const std::string line = read_first_line(join(dir, "bios.cfg"), &exists);
      any = any || exists;
      const std::string f = existing_file(line);
      if (!f.empty()) {
        g.staged_bios = f;
        break;
      }
    }
    if (!any) {
      const std::string retail = discover_retail_bios();
      if (!retail.empty()) {
        g.staged_bios = retail;
        write_bios_everywhere(retail);
        std::fprintf(stderr, "vantrel-codegen: setup adopted retail BIOS %s\n", retail.c_str());
      }
    }
  }
  // Passing a non-null BIOS also sets bios_explicit, so a second generate in this process uses the
  // staged one, or none, and no longer reads bios.cfg or searches. The result is not checked here;
  // write_sidecar has already printed the cause of a failure.
  host_persist_setup(nullptr, disc, g.staged_bios.c_str());
  std::fprintf(stderr, "vantrel-codegen: generate disc=%s bios=%s\n", disc,
               g.staged_bios.empty() ? "(OpenBIOS)" : g.staged_bios.c_str());
  if (!run_cli_posix(setup_generate_argv(disc), progress, user, err, err_size, "vantrel generate")) return 0;
  put(out, out_size, disc);
  progress_to(progress, user, "Generate complete", 1.0f);
  return 1;
}

// Shared by the plain rebuild and the PGO run. Returns 1 only when the tool succeeded and the
// product file is really there, with its path in out.
static int rebuild_common(const char *disc, char *out, int out_size, char *err, int err_size,
                          OrlixLauncherCProgressFn progress, void *user, bool pgo) {
  if (!g.ready || g.build_dir.empty()) {
    put(err, err_size, "CMake build environment is not available.");
    return 0;
  }
  if (pgo) {
    // A PGO run trains on the game itself, so it needs generated sources and a readable disc image
    // before it starts. The plain rebuild accepts a missing disc and just leaves out --disc.
    if (sources_missing_under(g_cfg ? g_cfg : &kCodegenConfig, g.root)) {
      put(err, err_size,
          "Generated game C is missing \xe2\x80\x94 finish Generate & rebuild in the setup wizard first.");
      return 0;
    }
    if (!disc || !is_file(disc)) {
      put(err, err_size, "Select a playable disc image before optimizing FMV.");
      return 0;
    }
  }
  if (!host_ensure_toolchain_with_progress(1, nullptr, err, err_size, progress, user)) return 0;
  if (g.python.empty()) find_python();
  if (g.python.empty()) {
    put(err, err_size, kNoPython);
    return 0;
  }
  progress_to(progress, user, pgo ? "Starting FMV PGO optimize\xe2\x80\xa6" : "Starting rebuild (cmake)\xe2\x80\xa6",
              0.05f);
  if (!run_cli_posix(setup_rebuild_argv(disc ? disc : "", pgo), progress, user, err, err_size,
                     pgo ? "vantrel PGO optimize" : "vantrel rebuild"))
    return 0;
  // The build may have created product/ after the path was first resolved. /p/build/game is cut to
  // "game" and looked up again, which now gives /p/build/product/game if that exists.
  g.product_exe = product_in(g.build_dir, g.product_exe.substr(g.product_exe.rfind('/') + 1));
  if (!is_file(g.product_exe)) {
    put(err, err_size, "Build succeeded but binary missing: " + g.product_exe);
    return 0;
  }
  put(out, out_size, g.product_exe);
  progress_to(progress, user, pgo ? "FMV optimize complete" : "Build complete", 1.0f);
  return 1;
}

int host_rebuild_game(const char *disc, char *out, int out_size, char *err, int err_size,
                      OrlixLauncherCProgressFn progress, void *user) {
  return rebuild_common(disc, out, out_size, err, err_size, progress, user, false);
}

int host_pgo_optimize(const char *disc, char *out, int out_size, char *err, int err_size,
                      OrlixLauncherCProgressFn progress, void *user) {
  return rebuild_common(disc, out, out_size, err, err_size, progress, user, true);
}

// Compares device and inode, so links and different spellings of one path count as the same file.
// False when either cannot be read.
static bool same_file(const std::string &a, const std::string &b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Replaces this process with the product when one is built. On success it does not return; a
// return means that the setup host should carry on itself.
void vantrel_codegen_host_forward_if_built(const CodegenSetupConfig *c, int argc, char **argv) {
  if (!c || !c->cmake_target || !c->exe_basename) return;
  if (env_on("VANTREL_NO_FORWARD")) return;
  if (env_on(force_env(c))) return;
  const std::string root = find_root(c);
  // A project whose sources are still missing belongs to the setup wizard, even if an older
  // product lies in its build folder.
  if (root.empty() || sources_missing_under(c, root)) return;
  const std::string keep_root = g.root;
  // resolve_build_paths takes the root from g, not from a parameter.
  g.root = root;
  if (!resolve_build_paths(c) || !is_file(g.product_exe)) return;
  const std::string product = g.product_exe;
  // Without this test an executable that is itself the product would start itself again without
  // end.
  if (same_file(self_exe(), product)) return;
  std::fprintf(stderr, "vantrel-codegen: setup host forwarding to product build:\n  %s\n", product.c_str());
  std::vector<std::string> args = {product};
  bool has_launcher = false;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
    if (std::strcmp(argv[i], "--launcher") == 0) has_launcher = true;
  }
  // Added once: if the caller already passed the flag it is not repeated. All other arguments are
  // passed on in their order.
  if (!has_launcher) args.emplace_back("--launcher");
  if (chdir(root.c_str()) != 0)
    std::fprintf(stderr, "vantrel-codegen: chdir(%s) failed: %s\n", psx_shown_text(root).c_str(), std::strerror(errno));
  std::vector<char *> av;
  // The pointers refer to the strings in args, so args must not be changed between here and execv.
  for (std::string &a : args) av.push_back(a.data());
  av.push_back(nullptr);
  std::fflush(nullptr);  // the new program image drops whatever is still buffered
  execv(product.c_str(), av.data());
  std::perror("vantrel-codegen: execv product exe failed");
  // Reached only when execv failed, since a successful call does not come back.
  g.root = keep_root;
}

// Never returns: the process becomes the new program or ends with status 1. The choice files are
// written first, because the new program image shares no memory with this one and the files carry
// the choices over.
void vantrel_codegen_host_relaunch_or_exit(const CodegenSetupConfig *c, const char *image_path) {
  (void)c;
  char exe[512];
  if (!orlix_launcher_relaunch_exe(exe, sizeof exe)) {
    std::fprintf(stderr, "vantrel-codegen: relaunch requested but no path\n");
    std::exit(1);
  }
  // Only decides which folder the choice files go beside; the program started below is exe. The
  // two differ when a product path is known that is not the launcher's relaunch path.
  const std::string target = g.product_exe.empty() ? std::string(exe) : g.product_exe;
  const std::string beside = folder_of(target);
  std::vector<std::string> dirs = {beside};
  if (!g.root.empty() && g.root != beside) dirs.push_back(g.root);
  if (image_path && image_path[0] && one_line(image_path))
    for (const std::string &d : dirs) write_sidecar(d, "disc.cfg", image_path);
  std::string bios;
  if (!g.staged_bios.empty()) {
    // Made a full path before chdir below, as a relative one would afterwards be read from another
    // folder.
    bios = absolute(g.staged_bios);
  } else if (g.bios_explicit) {
    for (const std::string &d : {beside, g.root, g.build_dir})
      if (!d.empty()) std::remove(join(d, "bios.cfg").c_str());
  } else if (!g.root.empty()) {
    // Nothing was chosen in this run, so the choice remembered in the project root is copied
    // beside the product as well.
    const std::string line = read_first_line(join(g.root, "bios.cfg"));
    if (!line.empty()) bios = absolute(line);
  }
  if (!bios.empty()) {
    g.staged_bios = bios;
    if (one_line(bios))
      for (const std::string &d : dirs) write_sidecar(d, "bios.cfg", bios);
  }
  if (!g.root.empty() && chdir(g.root.c_str()) != 0)
    std::fprintf(stderr, "vantrel-codegen: chdir(%s) failed: %s\n", psx_shown_text(g.root).c_str(), std::strerror(errno));
  std::fprintf(stderr, "vantrel-codegen: relaunching %s\n", exe);
  // execv takes pointers to non-const char, so the flag is kept in a writable array and not passed
  // as a string literal.
  char launcher_arg[] = "--launcher";
  char *av[] = {exe, launcher_arg, nullptr};
  std::fflush(nullptr);
  execv(exe, av);
  std::perror("vantrel-codegen: execv failed");
  std::exit(1);
}
