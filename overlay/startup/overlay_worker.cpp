/*
 * Prepares the overlay system before the guest runs: it settles where captures are stored, starts
 * the loader on the cache folder, picks a compiler tier and, if that yields a command, turns on
 * automatic capture and compilation. overlay_startup_worker runs these steps in order, and the
 * path, settings and argument helpers feed it. Environment variables outrank the settings files
 * and the commands in the inputs. A capture folder that cannot be created falls back to a file
 * beside the executable.
 */
#include "overlay/startup/overlay_worker.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "overlay/capture/overlay_capture.h"
#include "overlay/loader/overlay_loader_internal.h"
#include "overlay/overlay_loader.h"
#include "overlay/provider/code_provider.h"

namespace fs = std::filesystem;

namespace {

// An unset variable reads as an empty string, so callers cannot tell unset from empty and treat
// both as not given.
std::string env_text(const char *name) {
  const char *v = std::getenv(name);
  return v ? v : "";
}

// Only the first character is tested: unset, empty, "0" and "01" are off, while "1" and even "no"
// are on.
bool env_on(const char *name) {
  const char *v = std::getenv(name);
  return v && *v && *v != '0';
}

// A blank string returns early because substr with npos as its start would throw. Stripping \r
// also lets files with Windows line ends parse the same way.
std::string trim(const std::string &s) {
  const char *ws = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Reads one settings file; true when it set either key to a non-empty value.
bool read_settings(const fs::path &file, std::string *c, std::string *r, fs::path *base) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    // The split is at the first '=', so a value may itself contain '='.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    // Quotes come off only as a matching pair: "a b" in quotes loses both, while a value with just
    // an opening quote is kept whole. The size test stops a lone quote character from matching
    // itself.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    // A later line for the same key replaces the earlier one. The base moves to the file's own
    // folder, so a relative value is resolved from where it was written.
    if (key == "PSX_OVERLAY_CAPTURES") {
      *c = value;
      *base = file.parent_path();
    } else if (key == "PSX_OVERLAY_CAPTURE_ROOT") {
      *r = value;
      *base = file.parent_path();
    }
  }
  return !c->empty() || !r->empty();
}

// Compares resolved paths component by component, so /a/bc is not inside /a/b as a plain string
// prefix test would claim. The root counts as inside itself, and weakly_canonical accepts a folder
// that does not exist yet.
bool is_inside(const fs::path &root, const fs::path &p) {
  const fs::path a = fs::weakly_canonical(root), b = fs::weakly_canonical(p);
  auto ai = a.begin(), bi = b.begin();
  for (; ai != a.end(); ++ai, ++bi)
    if (bi == b.end() || *ai != *bi) return false;
  return true;
}

}  // namespace

// The cut to 63 characters comes first, then each other character becomes '_': "AB 12.3" gives
// "AB_12_3". Applying it to its own result changes nothing, so callers may pass an id that is
// already cleaned.
std::string overlay_safe_game_id(const std::string &id) {
  std::string s = id.substr(0, 63);
  for (char &ch : s)
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_'))
      ch = '_';
  return s.empty() ? "UNKNOWN" : s;
}

// An explicit captures file wins over a capture root, under which each game gets its own folder;
// with neither, the file sits beside the executable.
fs::path resolve_overlay_capture_path(const fs::path &project_root, const fs::path &exe_dir, const std::string &game_id) {
  std::string c = env_text("PSX_OVERLAY_CAPTURES"), r = env_text("PSX_OVERLAY_CAPTURE_ROOT");
  fs::path base = project_root;
  if (c.empty() && r.empty()) {
    // Settings files come from the project root and the executable's folder only: a file in some
    // parent folder is not this program's to follow.
    const fs::path files[] = {project_root / ".vantrel.env", project_root / ".env", exe_dir / ".vantrel.env"};
    // The first file that gives a value ends the search, so settings are not mixed between files.
    // An empty root would leave a bare file name, read from the current directory; the parent test
    // skips it.
    for (const fs::path &f : files)
      if (!f.parent_path().empty() && read_settings(f, &c, &r, &base)) break;
  }
  fs::path p;
  if (!c.empty()) p = fs::path(c).has_root_directory() ? fs::path(c) : base / c;
  else if (!r.empty()) p = (fs::path(r).has_root_directory() ? fs::path(r) : base / r) / overlay_safe_game_id(game_id) /
                           "overlay_captures.json";
  else p = exe_dir / "overlay_captures.json";
  std::error_code ec;
  const fs::path parent = p.parent_path();
  // A folder that already exists is not an error here, so ec is set only when the folder really
  // cannot be had.
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) {
    std::fprintf(stderr, "vantrel: cannot create overlay capture store %s: %s\n", parent.string().c_str(),
                 ec.message().c_str());
    return exe_dir / "overlay_captures.json";
  }
  return p.lexically_normal();
}

// Each argument is its own element, so paths with spaces need no quoting. Only the tcc tier is
// given a compiler path.
std::vector<std::string> overlay_compile_argv(const OverlayWorkerInputs &in, const std::string &tier,
                                              const fs::path &capture_path) {
  const fs::path tc = in.exe_dir / "overlay_toolchain";
  std::vector<std::string> v = {(tc / "python" / "python.exe").string(),
                                (tc / "compile_overlays.py").string(),
                                "--captures",
                                capture_path.string(),
                                "--game-toml",
                                in.game_toml.empty() ? "game.toml" : in.game_toml,
                                "--recompiler",
                                (tc / "vantrel-game.exe").string(),
                                "--runtime-include",
                                (tc / "include").string(),
                                "--out-dir",
                                (in.exe_dir / "cache").string()};
  if (g_psx_cps_mode) v.push_back("--cps");
  v.push_back("--compiler");
  v.push_back(tier);
  if (tier == "tcc") {
    v.push_back("--tcc");
    v.push_back((tc / "tcc" / "tcc.exe").string());
  }
  return v;
}

void overlay_startup_worker(const OverlayWorkerInputs &in) {
  const fs::path E = in.exe_dir;
  const fs::path cache = E / "cache";
  const std::string game = overlay_safe_game_id(in.game_id);
  fs::path capture = resolve_overlay_capture_path(in.project_root, E, game);
  // The setter can refuse a path. The file beside the executable is tried next, and a second
  // refusal ends the worker with an exception.
  if (!overlay_capture_set_path(capture.string().c_str())) {
    capture = E / "overlay_captures.json";
    if (!overlay_capture_set_path(capture.string().c_str()))
      throw std::runtime_error("overlay capture path exceeds runtime limit");
  }
  overlay_capture_set_enabled(1);
  std::printf("vantrel: additive overlay capture store = %s (+ .d history)\n", capture.string().c_str());

  // Stays empty when history is off, no folder is named, or the folder is rejected or cannot be
  // created; history is then configured with a null folder instead of stopping start-up.
  std::string persist;
  if (in.capture_history && !in.persist_dir.empty()) {
    // Joining an absolute persist_dir discards the project root, and ".." can climb out of it, so
    // the joined result is what gets checked. The folder is created only after that check, and ec
    // decides success because create_directories also returns false for an existing folder.
    const fs::path folder = (in.project_root / in.persist_dir).lexically_normal();
    std::error_code ec;
    if (!is_inside(in.project_root, folder)) {
      std::fprintf(stderr, "vantrel: cannot create overlay capture history %s: %s\n", folder.string().c_str(),
                   "outside the project folder");
    } else if (fs::create_directories(folder, ec), ec) {
      std::fprintf(stderr, "vantrel: cannot create overlay capture history %s: %s\n", folder.string().c_str(),
                   ec.message().c_str());
    } else {
      persist = folder.string();
    }
  }
  overlay_capture_configure_history(in.capture_history ? 1 : 0, persist.empty() ? nullptr : persist.c_str(),
                                    game.c_str());
  overlay_loader_init(cache.string().c_str(), game.c_str(), in.config_hash);
  {
    // The folder objects built from the captures must go to (tools/overlay_build.py --out-dir).
    char objects[800];
    overlay_tag_dir(objects, sizeof objects, "gcc");
    std::printf("vantrel: overlay objects are read from %s\n", objects);
  }
  for (u32 a : in.native_block) overlay_loader_native_block_add(a);
  if (!in.native_block.empty())
    std::printf("vantrel: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                in.native_block.size() == 1 ? "y" : "ies");
  // Automatic capture stays off unless a compile command is configured further down.
  overlay_autocapture_set_enabled(0);

  const fs::path tc = E / "overlay_toolchain";
  std::error_code ec;
  // The bundled Python alone stands for the whole toolchain; the other files in the folder are not
  // looked for.
  const bool toolchain = fs::symlink_status(tc / "python" / "python.exe", ec).type() != fs::file_type::not_found &&
                         !ec;
  const bool has_cmd = in.commands_trusted && in.has_cmd;
  const bool has_cmd_tcc = in.commands_trusted && in.has_cmd_tcc;
  // The compiler probe is skipped when neither a bundled toolchain nor a configured command could
  // make use of it.
  const bool gcc_ok = (toolchain || has_cmd) ? autocompile_toolchain_available() != 0 : false;
  const char *backend = in.backend.empty() ? nullptr : in.backend.c_str();
  const int kind = overlay_backend_resolve(backend, gcc_ok);
  // An empty command means no automatic compilation. In either tier a configured command is
  // preferred to the bundled toolchain.
  std::vector<std::string> cmd;
  if (kind == OVERLAY_BACKEND_TCC) {
    if (has_cmd_tcc) {
      cmd = autocompile_split_command(in.cmd_tcc);
    } else if (!toolchain) {
      std::printf("vantrel: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                  tc.string().c_str());
    } else {
      cmd = overlay_compile_argv(in, "tcc", capture);
      std::printf("vantrel: tcc tier using bundled toolchain (%s)\n", tc.string().c_str());
    }
  } else if (has_cmd) {
    cmd = autocompile_split_command(in.cmd);
  } else if (toolchain) {
    cmd = overlay_compile_argv(in, "gcc", capture);
    std::printf("vantrel: gcc tier using bundled toolchain (%s) with gcc from PATH\n", tc.string().c_str());
  }
  // Replaces whichever command the tier chose, but leaves kind alone, so the final message still
  // names the resolved back end.
  if (const std::string over = env_text("PSX_OVERLAY_AUTOCOMPILE_CMD"); !over.empty()) {
    cmd = autocompile_split_command(over);
    std::printf("vantrel: overlay autocompile command overridden by environment\n");
  }
  // The off switch is tested last and so beats even a command given by the environment.
  if (env_on("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
    std::printf("vantrel: overlay autocompile disabled by environment\n");
  } else if (!cmd.empty()) {
    autocompile_set_cache_paths(cache.string().c_str(), capture.string().c_str());
    const std::string cwd = env_text("PSX_OVERLAY_AUTOCOMPILE_CWD");
    autocompile_configure(cmd, cwd.empty() ? in.project_root.string().c_str() : cwd.c_str());
    overlay_autocapture_set_enabled(1);
    std::printf("vantrel: overlay autocompile enabled (%s); cache=%s; captures=%s\n", overlay_backend_name(kind),
                cache.string().c_str(), capture.string().c_str());
  }
  // Runs whether or not automatic compilation was turned on.
  code_provider_init(backend, gcc_ok);
}
