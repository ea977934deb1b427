#pragma once
// The overlay compiler back end, the autocompiler's configuration and the code provider through
// which the host frame, autocapture and the debug server reach it.
#include <string>
#include <vector>

#include "core/cpu_context.h"

struct CodeProvider {
  const char *name;
  int (*configured)();
  int (*request)();
  int (*busy)();
  void (*poll_main)();
};

enum OverlayBackend : int { OVERLAY_BACKEND_GCC = 1, OVERLAY_BACKEND_AUTO = 2, OVERLAY_BACKEND_TCC = 3,
                            OVERLAY_BACKEND_AUTO_NO_GCC = 4 };

int overlay_backend_resolve(const char *wanted, int gcc_toolchain);
const char *overlay_backend_name(int kind);
int overlay_backend_active();

int autocompile_toolchain_available();
// The compile command is an argument vector; it is never handed to a shell.
void autocompile_configure(const std::vector<std::string> &argv, const char *working_folder);
void autocompile_set_cache_paths(const char *cache_folder, const char *captures_path);
const std::vector<std::string> &autocompile_command();
std::string autocompile_working_folder();
int autocompile_configured();
int autocompile_busy();
int autocompile_request();
void autocompile_poll_main();
void autocompile_shutdown();
const char *autocompile_degraded_reason();
int autocompile_status_json(char *buffer, int size);

// Splits a command text into words at blanks; single or double quotes group words, a backslash
// outside single quotes takes the next character literally. Nothing else is special.
std::vector<std::string> autocompile_split_command(const std::string &text);
// Runs an argument vector with exec in the given folder (none: the current one) and waits;
// returns the exit status, or -1 when it could not run.
int autocompile_run_argv(const std::vector<std::string> &argv, const char *working_folder);

void code_provider_init(const char *wanted, int gcc_toolchain);
const CodeProvider *code_provider_active();
