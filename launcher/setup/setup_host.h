#pragma once
// The setup host: finds the project of a setup build, runs the generator's command-line tool
// (generate, rebuild, PGO) with JSON-lines progress, keeps the chosen BIOS and discs in
// sidecar files and forwards to, or relaunches into, the product build.
#include <string>
#include <vector>

#include "launcher/launcher_records.h"

struct CodegenSetupConfig {
  const char *display_title;
  const char *root_env;
  const char *build_env;
  const char *force_env;
  const char *cli_rel;
  const char *root_marker;
  const char *game_toml_rel;
  const char *generated_marker_rel;  // the generated source that proves the sources exist
  const char *build_dir_name;
  const char *cmake_target;
  const char *exe_basename;
  const char *rebuild_help;
  const char *helper_help;
  const char *generate_only_help;
};

extern const CodegenSetupConfig kCodegenConfig;

void vantrel_codegen_host_forward_if_built(const CodegenSetupConfig *g, int argc, char **argv);
int vantrel_codegen_host_apply(OrlixLauncherCConfig *cfg, const CodegenSetupConfig *g);
void vantrel_codegen_host_relaunch_or_exit(const CodegenSetupConfig *g, const char *image_path);
int vantrel_codegen_host_sources_missing(const CodegenSetupConfig *g);

// Callbacks installed into the launcher configuration.
int host_prepare_generate(const char *disc, char *out, int out_size, char *err, int err_size,
                          OrlixLauncherCProgressFn progress, void *user);
int host_rebuild_game(const char *disc, char *out, int out_size, char *err, int err_size,
                      OrlixLauncherCProgressFn progress, void *user);
int host_pgo_optimize(const char *disc, char *out, int out_size, char *err, int err_size,
                      OrlixLauncherCProgressFn progress, void *user);
int host_ensure_toolchain_with_progress(int a, const char *b, char *err, int err_size,
                                        OrlixLauncherCProgressFn progress, void *user);
int host_toolchain_is_ready(void);
int host_toolchain_update_available(char *cur, int cur_size, char *latest, int latest_size);
const char *host_toolchain_repair_note(void);
// The first-run set-up keeps the chosen disc and BIOS in its choice files (bios.cfg, disc.cfg);
// -1 with errno kept when one could not be written (said on standard error with its cause).
int host_persist_setup(void *user, const char *disc, const char *bios);
int host_persist_setup_discs(void *user, const char *const *discs, int count, const char *bios);

// Runs the tool from an argument vector (no shell), its standard output and error on one pipe,
// turning JSON progress lines into progress calls. 1 on exit status 0; else 0 with the message.
int run_cli_posix(const std::vector<std::string> &argv, OrlixLauncherCProgressFn progress, void *user,
                  char *err, int err_size, const char *label);

// Parsing helpers of the progress protocol (exposed for tests).
bool setup_json_text(const std::string &line, const char *name, std::string *out);
float setup_json_pct(const std::string &line);

// What the setup host found (for tests and the start-up's messages).
struct SetupHostPaths {
  bool ready;
  std::string root, cli, game_toml, python, build_dir, product_exe;
  std::string staged_bios;
  bool bios_explicit;
  std::vector<std::string> staged_discs;
  std::vector<std::string> roster;
};
const SetupHostPaths &setup_host_paths();
// Forgets everything found (tests run the setup host more than once in one process).
void setup_host_reset();
// The argument vectors the setup host runs (exposed for tests).
std::vector<std::string> setup_generate_argv(const std::string &disc);
std::vector<std::string> setup_rebuild_argv(const std::string &disc, bool pgo);
