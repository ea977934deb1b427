#pragma once
// The entry point of the benchmarks that build a machine: the machine is wired (the core's tables
// of the services above it filled) before any benchmark runs.
#include <benchmark/benchmark.h>

#include "host/startup/startup_wiring.h"

#define PSX_BENCHMARK_MAIN()                                              \
  int main(int argc, char **argv) {                                       \
    startup_wire_machine();                                               \
    benchmark::Initialize(&argc, argv);                                   \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;     \
    benchmark::RunSpecifiedBenchmarks();                                  \
    benchmark::Shutdown();                                                \
    return 0;                                                             \
  }                                                                       \
  static_assert(true, "")
