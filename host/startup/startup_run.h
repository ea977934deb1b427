#pragma once
// The guest run: netplay start when configured, the CPU context and BIOS call emulation, save
// states and rewind, the optional traces, psx_scheduler_run, the exit trace and the orderly end.
#include <cstdio>
#include <string>

#include "core/cpu_context.h"
#include "host/startup/startup_config.h"

// Writes "psx_cps_exit_trace.json" content for ctx to f (registers, function-trace tail, stack).
void write_exit_trace(std::FILE *f, const PsxCpuContext &ctx);

// Runs the guest to its end and shuts down; returns main's exit status.
int startup_run_guest(const StartupConfig &sc, StartupOptions *opt, const std::string &disc, const char *argv0);
