// Program entry: the command line and environment, the configuration hand-off, BIOS and disc
// resolution, the machine built in order, the guest run and the orderly end. It is the one place
// that joins start-up to the launcher above it.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/write_worker.h"
#include "core/fatal.h"
#include "core/stop_streams.h"
#include "host/startup/host_paths.h"
#include "host/startup/startup_bios.h"
#include "host/startup/startup_cmdline.h"
#include "host/startup/startup_config.h"
#include "host/startup/startup_disc.h"
#include "host/startup/startup_machine.h"
#include "host/startup/startup_run.h"
#include "host/startup/shutdown.h"
#include "host/startup/start_wait.h"
#include "host/startup/startup_wiring.h"
#include "host/startup/boot_timing.h"
#include "launcher/handoff/startup_launcher.h"
#include "launcher/menu/host_menus.h"
#include "launcher/setup_forward.h"

#ifdef PSX_DEMO_BOOT_ROM
// Named on the command line or not, the file the demo runs on is its own boot ROM.
static void name_demo_boot_rom(StartupOptions *opt) {
  opt->own_boot_rom = PSX_DEMO_BOOT_ROM;
  opt->own_name = PSX_DEMO_NAME;
}

// The demo's boot ROM beside the program: beside the path it was started by, else beside its
// own image (a link to the demo elsewhere still finds it). Chosen as tools/run.sh chooses it.
static void choose_demo_boot_rom(const char *argv0, StartupOptions *opt) {
  if (opt->bios_chosen) return;
  char beside[PATH_MAX];
  std::string rom = host_path_beside_exe(argv0, PSX_DEMO_BOOT_ROM, beside, int(sizeof beside));
  opt->own_boot_rom_searched.push_back(rom);
  if (!std::filesystem::is_regular_file(rom)) {
    char image[PATH_MAX];
    if (!realpath("/proc/self/exe", image)) return;
    rom = (std::filesystem::path(image).parent_path() / PSX_DEMO_BOOT_ROM).string();
    if (rom != opt->own_boot_rom_searched.front()) opt->own_boot_rom_searched.push_back(rom);
    if (!std::filesystem::is_regular_file(rom)) return;
  }
  opt->bios_path = rom;
  opt->bios_chosen = true;
}
#else
static void choose_demo_boot_rom(const char *, StartupOptions *) {}
#endif

// Before every constructor, the libraries' too: no file the program opens may land on a closed
// descriptor 0, 1 or 2, and a reader of its output that leaves must not end it.
static void prepare_standard_streams(int, char **, char **) { psx_std_streams_prepare(); }
using PreinitFunction = void (*)(int, char **, char **);
__attribute__((section(".preinit_array"), used)) static const PreinitFunction s_prepare_standard_streams =
    prepare_standard_streams;

// A start that ends before the game runs: the files Play handed to the worker may still be under
// way, and what became of them is said before the program ends, within the stop's bound.
static int ended_before_the_game(int status) {
  launcher_handoff_end();
  // A road into the stop like the others: a stop signal from now on waits for these writes.
  psx_soft_exit_orderly_stop_begun();
  shutdown_wait();
  return status;
}

int main(int argc, char **argv) {
  static char out_buf[8192], err_buf[8192];
  std::setvbuf(stdout, out_buf, _IOLBF, sizeof out_buf);
  std::setvbuf(stderr, err_buf, _IOLBF, sizeof err_buf);
  // Run after every other exit hook: what the stop wrote for a socket is handed on last.
  std::atexit(psx_stop_streams_drain);
  shutdown_install_exit_verdict();
  startup_wire_machine();
  // The running game's save-state menu, settings menu and rewind strip.
  launcher_menus_install();
  // The player's files are written off the game's frame (core/write_worker.h).
  psx_write_worker_set_off_thread(true);
  g_startup_launcher_handoff = startup_launcher_handoff;
  std::fprintf(stderr, "vantrel: main() entered\n");
  std::fflush(stderr);
  launcher_boot_timing_mark("host:main_enter");
  psx_game_codegen_forward_if_built(argc, argv);
  psx_crash_trace_install_handlers();
  launcher_boot_timing_mark("host:crash_handlers");

  const char *argv0 = argc > 0 ? argv[0] : nullptr;
  StartupOptions opt;
  parse_command_line(argc, argv, &opt, stderr);
  if (opt.help) {
    print_command_line_help(stdout, argv0);
    return 0;
  }
  if (!opt.error.empty()) {
    std::fprintf(stderr, "vantrel: the command line was refused; %s --help lists the options\n",
                 program_name(argv0).c_str());
    return kCommandLineErrorStatus;
  }
#ifdef PSX_DEMO_BOOT_ROM
  name_demo_boot_rom(&opt);
#endif
  apply_headless_env(&opt);
  if (opt.headless) g_headless = 1;

  // A folder that holds the start's first reads gets a window saying so, where one can be shown.
  if (!g_headless) {
    launcher_start_wait_title(
        (opt.window_title ? *opt.window_title : !opt.own_name.empty() ? opt.own_name : program_name(argv0)) +
        " - Starting");
    g_startup_wait_shown = launcher_start_wait_shown;
  }
  // The words of the disc's path and the demo's boot ROM beside the program are looked at where
  // they lie, in folders that may not answer.
  std::string beside_rom;
#ifdef PSX_DEMO_BOOT_ROM
  if (!opt.bios_chosen || !opt.disc_words.empty()) {
    char beside[PATH_MAX];
    beside_rom = host_path_beside_exe(argv0, PSX_DEMO_BOOT_ROM, beside, int(sizeof beside));
  }
#endif
  if (!opt.disc_words.empty() || !beside_rom.empty()) {
    std::string words;
    for (const std::string &w : opt.disc_words) words += (words.empty() ? "" : " ") + w;
    const auto settled = std::make_shared<StartupOptions>(opt);
    if (!startup_wait_for_reads(words.empty() ? beside_rom : words,
                                [argv0, settled, beside_rom](const StartupWaitSay &say) {
                                  settle_disc_words(settled.get(), stderr);
                                  if (beside_rom.empty()) return;
                                  say(beside_rom);
                                  choose_demo_boot_rom(argv0, settled.get());
                                }))
      return ended_before_the_game(0);
    opt = *settled;
  }
  StartupConfig sc;
  if (startup_configure(argv0, &opt, &sc) != 0) return ended_before_the_game(1);
  if (sc.exit_now >= 0) return ended_before_the_game(sc.exit_now);

  const std::string own_rom_missing =
      opt.own_boot_rom.empty() ? "" : own_boot_rom_missing(opt, "or name it with --bios /path/to/" + opt.own_boot_rom + ".");
  DiscSelectInput din;
  din.have_game = sc.have_game;
  din.cli_disc = opt.disc_path;
  din.configured_disc = sc.configured_disc;
  din.game_serial = sc.id;
  din.argv0 = argv0;
  din.headless = g_headless != 0;
  // The BIOS and the disc are looked at and read where they lie, in folders that may not answer:
  // off this thread, with the wait drawn.
  struct Chosen {
    std::filesystem::path bios;
    bool disc_ok = false;
    std::string disc;
    VantrelV4::DiscOpening opened;
  };
  const auto chosen = std::make_shared<Chosen>();
  if (!startup_wait_for_reads(opt.bios_path, [opt, argv0, own_rom_missing, din, chosen](const StartupWaitSay &say) {
        chosen->bios = startup_select_bios(opt.bios_path, opt.bios_chosen, argv0, g_headless != 0, own_rom_missing);
        if (chosen->bios.empty()) return;
        if (din.cli_disc && !din.cli_disc->empty()) say(*din.cli_disc);
        else if (!din.configured_disc.empty()) say(din.configured_disc);
        chosen->disc_ok = startup_select_disc(din, &chosen->disc, &chosen->opened);
      }))
    return ended_before_the_game(0);
  const std::filesystem::path bios = chosen->bios;
  if (bios.empty()) return ended_before_the_game(1);
  if (!chosen->disc_ok) return ended_before_the_game(1);
  std::string disc = chosen->disc;
  VantrelV4::DiscOpening opened_disc = std::move(chosen->opened);
  sc.configured_disc = disc;
  if (const int committed = startup_commit_mods(argv0, &opt, &sc, disc.empty() ? nullptr : &opened_disc);
      committed != 0)
    return ended_before_the_game(committed == kStartupStoppedBeforeTheGame ? 0 : committed);

  if (const int built = startup_build_machine(sc, opt, bios.string(), disc, disc.empty() ? nullptr : &opened_disc, argv0);
      built != 0)
    return ended_before_the_game(built == kStartupStoppedBeforeTheGame ? 0 : built);
  return startup_run_guest(sc, &opt, disc, argv0);
}
