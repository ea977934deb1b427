#pragma once
// What the debug commands read of the host frame (load turbo, latency ring, FMV skip, native-wide switch). The debug
// server sits below the host, so the host fills this table when it builds the machine; until then
// every entry is absent and the commands answer as a host with nothing recorded would.
#include <cstdint>

#include "core/cpu_context.h"

struct DebugHostDiag {
  int *turbo_loads_enabled;
  u64 *turbo_loads_frames;
  int *turbo_audio_sink_enabled;
  i32 *turbo_audio_sink_active;
  u64 *turbo_audio_sink_frames;
  u64 (*load_transition_total)();
  // frame, host_ms, load_run, read, load, turbo of transition n; 0 when it is no longer held.
  int (*load_transition_get)(u64 n, u32 *frame, u32 *host_ms, u32 *load_run, u32 *read, u32 *load, u32 *turbo);
  int (*latency_ring_summary_json)(char *buffer, int size, int window);
  int (*latency_ring_dump_json)(char *buffer, int size, int count);
  void (*fmv_config)(int *auto_skip, u32 *total_table, u32 *movie_id, int *no_xa_hold, const char **config_path);
  // The host audio output: nonzero while it is open; fill and target in ms, counts, rate correction.
  int (*audio_out_stats)(double *fill_ms, double *target_ms, uint64_t *underruns, uint64_t *overruns,
                         double *correction, int *legacy, int *host_rate);
  // Native-wide presentation switch of the host frame.
  void (*ws_set_native_wide)(int on);
  int (*ws_get_native_wide)();
};
extern DebugHostDiag g_debug_host_diag;
