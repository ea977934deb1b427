#pragma once
// The overlay start-up worker: prepares overlay capture, the loader, the never-run-natively list
// and the autocompiler on a background thread before the guest runs. It reports failure by
// throwing.
#include <filesystem>
#include <string>
#include <vector>

#include "core/cpu_context.h"

struct OverlayWorkerInputs {
  std::filesystem::path exe_dir;
  std::filesystem::path project_root;
  std::string game_id;
  bool capture_history = false;
  std::string persist_dir;  // project-relative
  u32 config_hash = 0;
  std::vector<u32> native_block;
  std::string backend;
  std::string game_toml;  // the --game value, empty when none
  // The compile commands of game.toml count only when that game.toml belongs to this game: given
  // with --game or found beside the executable (not one met in a parent folder).
  bool commands_trusted = false;
  bool has_cmd = false;
  std::string cmd;
  bool has_cmd_tcc = false;
  std::string cmd_tcc;
};

// Letters, digits, '-' and '_' only ("_" for anything else; "UNKNOWN" when empty), so that a game
// id can never leave the folder it names.
std::string overlay_safe_game_id(const std::string &id);

std::filesystem::path resolve_overlay_capture_path(const std::filesystem::path &project_root,
                                                   const std::filesystem::path &exe_dir, const std::string &game_id);

std::vector<std::string> overlay_compile_argv(const OverlayWorkerInputs &in, const std::string &tier,
                                              const std::filesystem::path &capture_path);

void overlay_startup_worker(const OverlayWorkerInputs &in);
