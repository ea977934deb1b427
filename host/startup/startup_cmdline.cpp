// Command-line parsing. Option names match whole arguments only. A misspelt option or value is
// refused rather than skipped: a run that silently ignored "--rendrer opengl" would start with
// settings the user did not ask for and no word why.
#include "host/startup/startup_cmdline.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/env.h"
#include "core/shown_text.h"

// Fills StartupOptions from the arguments in one pass, left to right, so a repeated option
// overwrites the earlier one. Paths after --bios, --game and --memcard-dir may span several words,
// and take_path_argument settles them at once by looking at the disk; the words after --disc are
// just stored, and settle_disc_words has to run later to choose among them. Faults go through
// refuse, which records the first in opt->error and lets parsing go on, so the caller must look at
// that field. The rest is the help table, environment readers and small string helpers.
static bool names_something(const std::string &candidate) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(candidate, ec);
  return st.type() != std::filesystem::file_type::none && st.type() != std::filesystem::file_type::not_found;
}

// The caller must have checked that a word follows, as argv[*i + 1] is read without a test. The
// reference returned points into store and lives as long as store does.
const std::string &take_path_argument(int argc, char **argv, int *i, std::deque<std::string> *store) {
  std::string candidate;
  std::string best;
  int best_last = -1;
  // A lone word is the value whatever it names: the file is not looked at (its folder may not
  // answer, and nothing has a window to say so yet).
  const bool lone = *i + 2 >= argc || std::strncmp(argv[*i + 2], "--", 2) == 0;
  // With "--bios My Dumps/a.bin old --headless" the candidates are "My", "My Dumps/a.bin" and "My
  // Dumps/a.bin old". If just the second exists, best_last stays on "Dumps/a.bin" and "old" is
  // left for the main loop as a positional word. The loop does not stop at a hit, because a longer
  // run may also exist.
  for (int j = *i + 1; j < argc && !lone; ++j) {
    if (!candidate.empty()) candidate += ' ';
    candidate += argv[j];
    if (names_something(candidate)) {
      best = candidate;
      best_last = j;
    }
    if (j + 1 >= argc || std::strncmp(argv[j + 1], "--", 2) == 0) break;
  }
  // Nothing on disk matched: the first word is taken, so the later error can name what the user
  // typed.
  if (best_last < 0) {
    best = argv[*i + 1];
    best_last = *i + 1;
  }
  *i = best_last;
  store->push_back(best);
  return store->back();
}

// A word that belongs to no option: the BIOS, if none was chosen yet.
static void take_positional(StartupOptions *opt, std::FILE *err, const char *a) {
  // Guards against a second bare word only. A later --bios still replaces the path, as that branch
  // does not look at bios_chosen.
  if (!opt->bios_chosen) {
    opt->bios_path = a;
    opt->bios_chosen = true;
  } else {
    std::fprintf(err, "vantrel: ignoring unexpected positional argument after BIOS selection: %s\n",
                 psx_shown_text(a).c_str());
  }
}

// Consulted after the branches that need a value have failed, to tell a missing value from an
// unknown option. A new option with a value must be added here too, or leaving its value out is
// reported as "unknown option".
static const char *const kValueOptions[] = {"--bios",     "--game",      "--disc",         "--memcard-dir",
                                             "--debug-port", "--renderer", "--window-title", "--net-slot",
                                             "--net-input-player", "--net-delay", "--net-bind", "--net-peer",
                                             "--net-session-id"};

static bool takes_value(const char *a) {
  for (const char *name : kValueOptions)
    if (std::strcmp(a, name) == 0) return true;
  return false;
}

// Only the first fault is kept for the exit; every one is printed, so that a user sees all the
// words to mend at once.
static void refuse(StartupOptions *opt, std::FILE *err, const std::string &why) {
  std::fprintf(err, "vantrel: %s\n", psx_shown_text(why).c_str());
  if (opt->error.empty()) opt->error = why;
}

void parse_command_line(int argc, char **argv, StartupOptions *opt, std::FILE *err) {
  psx_netplay_config_defaults(&opt->netplay);
  psx_netplay_apply_env(&opt->netplay);
  // Needs to live for this call only, since each path is copied into opt as soon as it is
  // returned.
  std::deque<std::string> values;
  NetplayConfig &np = opt->netplay;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    // A word beginning with "--" after an option that wants a value is the next option: the
    // value was left out, and taking the option for it would make a folder named "--bios" or
    // read "--headless" as a BIOS.
    const bool next_is_option = i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) == 0;
    // Two dashes mark an option, one does not, so a value such as -1 is still accepted. When this
    // is false, an option wanting a value falls through to the takes_value branch below.
    const bool has_next = i + 1 < argc && !next_is_option;
    auto is = [a](const char *name) { return std::strcmp(a, name) == 0; };
    if (has_next && is("--bios")) {
      opt->bios_path = take_path_argument(argc, argv, &i, &values);
      opt->bios_chosen = true;
    } else if (has_next && is("--game")) {
      opt->game_path = take_path_argument(argc, argv, &i, &values);
    } else if (has_next && is("--disc")) {
      // Which of several words name the disc is settled by a look at the files, which waits for
      // the start's window (settle_disc_words); until then the first word stands for it.
      opt->disc_words.clear();
      for (int j = i + 1; j < argc && std::strncmp(argv[j], "--", 2) != 0; ++j) opt->disc_words.push_back(argv[j]);
      // has_next guarantees at least one stored word, so front() is valid.
      opt->disc_path = opt->disc_words.front();
      i += static_cast<int>(opt->disc_words.size());
      // A single word leaves nothing to choose: disc_path already holds it, and the empty list
      // makes settle_disc_words return at once.
      if (opt->disc_words.size() < 2) opt->disc_words.clear();
    } else if (has_next && is("--memcard-dir")) {
      opt->memcard_dir = take_path_argument(argc, argv, &i, &values);
    } else if (has_next && is("--debug-port")) {
      const char *v = argv[++i];
      char *end = nullptr;
      const long port = std::strtol(v, &end, 10);
      // The first test refuses text without digits, the second trailing text as in "80x"; a number
      // too large for long comes back as LONG_MAX and fails the range. A bad port is reported but
      // does not set opt->error, so the run still starts.
      if (end != v && *end == '\0' && port >= 1 && port <= 65535) {
        opt->debug_port = static_cast<int>(port);
      } else {
        std::fprintf(err, "vantrel: ignoring --debug-port %s (not a port number 1..65535)\n", v);
      }
    } else if (has_next && is("--renderer")) {
      const char *v = argv[++i];
      if (!std::strcmp(v, "software")) opt->renderer = 0;
      else if (!std::strcmp(v, "opengl")) opt->renderer = 1;
      else if (!std::strcmp(v, "vulkan")) opt->renderer = 2;
      else refuse(opt, err, std::string("unknown value for --renderer: ") + v + " (software, opengl or vulkan)");
    } else if (has_next && is("--window-title")) {
      opt->window_title = std::string(argv[++i]);
    } else if (is("--launcher")) {
      opt->force_launcher = true;
    } else if (is("--no-launcher")) {
      opt->no_launcher = true;
    } else if (is("--headless")) {
      opt->headless = true;
      // Headless implies no launcher; apply_headless_env sets the same pair for the environment
      // variable.
      opt->no_launcher = true;
    } else if (is("--netplay")) {
      np.enabled = 1;
    } else if (has_next && is("--net-slot")) {
      np.enabled = 1;
      np.slot = static_cast<i32>(std::strtol(argv[++i], nullptr, 10));
    } else if (has_next && is("--net-input-player")) {
      np.enabled = 1;
      np.input_player = static_cast<i32>(std::strtol(argv[++i], nullptr, 10));
    } else if (has_next && is("--net-delay")) {
      np.enabled = 1;
      np.input_delay = static_cast<i32>(std::strtol(argv[++i], nullptr, 10));
    } else if (has_next && is("--net-bind")) {
      np.enabled = 1;
      psx_netplay_set_addr(np.bind_addr, argv[++i]);
    } else if (has_next && is("--net-peer")) {
      np.enabled = 1;
      psx_netplay_set_addr(np.peer_addr, argv[++i]);
    } else if (has_next && is("--net-session-id")) {
      np.enabled = 1;
      np.session_id = static_cast<u32>(std::strtoul(argv[++i], nullptr, 10));
    } else if (is("--help") || is("-h")) {
      opt->help = true;
    } else if (takes_value(a)) {
      // Reached just when the value is missing, because the branches above take these options
      // whenever has_next holds.
      refuse(opt, err, std::string(a) + " needs a value" +
                           (next_is_option ? std::string(" (") + argv[i + 1] + " is the next option)" : ""));
    } else if (a[0] == '-') {
      refuse(opt, err, std::string("unknown option: ") + a);
    } else {
      take_positional(opt, err, a);
    }
  }
}

void settle_disc_words(StartupOptions *opt, std::FILE *err) {
  if (opt->disc_words.empty()) return;
  std::string candidate, best = opt->disc_words.front();
  // Starts at 1 so that the first word is used up even if no run of words exists on disk.
  std::size_t used = 1;
  for (std::size_t j = 0; j < opt->disc_words.size(); ++j) {
    if (!candidate.empty()) candidate += ' ';
    candidate += opt->disc_words[j];
    if (names_something(candidate)) {
      best = candidate;
      used = j + 1;
    }
  }
  opt->disc_path = best;
  // For "--disc My Game.cue bios.bin" with "My Game.cue" on disk, used is 2 and "bios.bin" becomes
  // the BIOS, unless one was already chosen.
  for (std::size_t j = used; j < opt->disc_words.size(); ++j) take_positional(opt, err, opt->disc_words[j].c_str());
  opt->disc_words.clear();
}

std::string own_boot_rom_missing(const StartupOptions &opt, const std::string &way_forward) {
  std::string places;
  for (size_t i = 0; i < opt.own_boot_rom_searched.size(); ++i)
    places += (i == 0 ? "" : i + 1 == opt.own_boot_rom_searched.size() ? " or " : ", ") + opt.own_boot_rom_searched[i];
  return "This demo runs on its own boot ROM, " + opt.own_boot_rom + ", which is not " +
         (places.empty() ? std::string("beside the program") : "at " + places) +
         ". Building the demo makes it beside the program; " + way_forward;
}

std::string program_name(const char *argv0) {
  if (!argv0 || !argv0[0]) return "psx-runtime";
  const char *slash = std::strrchr(argv0, '/');
  const char *name = slash ? slash + 1 : argv0;
  // A path ending in a slash leaves an empty name, which gets the same fallback as a missing
  // argv0.
  return name[0] ? name : "psx-runtime";
}

void print_command_line_help(std::FILE *out, const char *argv0) {
  std::fprintf(out, "Usage: %s [options] [BIOS]\n", program_name(argv0).c_str());
  std::fputs(
      "\n"
      "Options:\n"
      "  --bios PATH              BIOS image (a bare argument names it too)\n"
      "  --game PATH              game description file (game.toml)\n"
      "  --disc PATH              disc image\n"
      "  --memcard-dir PATH       folder for memory cards and writable state\n"
      "  --debug-port N           debug server port (1..65535)\n"
      "  --renderer NAME          software, opengl or vulkan\n"
      "  --window-title TEXT      window title\n"
      "  --launcher               show the launcher window\n"
      "  --no-launcher            skip the launcher window\n"
      "  --headless               run without a window, audio or launcher\n"
      "  --netplay                enable netplay\n"
      "  --net-slot N             netplay slot (enables netplay)\n"
      "  --net-input-player N     netplay input player (enables netplay)\n"
      "  --net-delay N            netplay input delay in frames (enables netplay)\n"
      "  --net-bind ADDR          netplay bind address (enables netplay)\n"
      "  --net-peer ADDR          netplay peer address (enables netplay)\n"
      "  --net-session-id N       netplay session id (enables netplay)\n"
      "  --help, -h               print this table and exit\n"
      "\n"
      "A PATH may hold spaces without quotes: the longest run of words that names an existing\n"
      "file or folder is taken.\n",
      out);
}

bool env_on(const char *name) { return psx_env_read_flag(name, 0) != 0; }

void apply_headless_env(StartupOptions *opt) {
  // Can switch headless on but not off: PSX_HEADLESS=0 leaves a --headless from the command line
  // standing.
  if (env_on("PSX_HEADLESS")) {
    opt->headless = true;
    opt->no_launcher = true;
  }
}

std::uint32_t env_u32_or_default(const char *name, std::uint32_t fallback) {
  const char *v = std::getenv(name);
  if (!v || !v[0]) return fallback;
  // Base 0 reads "0x10" as 16 and "010" as 8. Text that is not a number gives 0, not the fallback.
  return static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0));
}

std::string trim_copy(const std::string &s) {
  // The casts in the loops are needed because isspace on a negative char is undefined, and bytes
  // above 127 are negative where char is signed. An all-blank string ends with b equal to e and
  // gives an empty result.
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string uppercase_ascii(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Compares with the fixed text "psx", ignoring ASCII case and independent of the locale.
bool lps_streq_ci(const char *system_id) {
  if (!system_id) return false;
  const char *want = "psx";
  for (; *system_id && *want; ++system_id, ++want) {
    char c = *system_id;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != *want) return false;
  }
  // Both strings must have ended: "PS" stops with an x still wanted and "PSX2" with a 2 left over,
  // so both are refused.
  return *system_id == '\0' && *want == '\0';
}
