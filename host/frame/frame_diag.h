#pragma once
// Host frame self-measurement that is printed rather than kept in a ring: the runtime
// performance diagnostics with their benchmark window, and the stack-profile samples.
#include <cstdint>

// Host frame step 2: the first call reads PSX_RUNTIME_PERF_DIAG, PSX_RUNTIME_PERF_DIAG_MS and
// PSX_BENCH_WINDOW; later calls account the guest work since the previous frame end and run the
// benchmark window.
void runtime_perf_frame_begin();
// Every frame: once the report interval has passed, prints the runtime cadence line (the first
// call only takes the baselines).
void runtime_perf_diag_tick();
// Host frame step 26: the frame-end time stamp.
void runtime_perf_frame_end();
// Time spent waiting on the pacer this frame, in performance-counter ticks.
void runtime_perf_add_pacer(uint64_t ticks);
int runtime_perf_enabled();
// Forgets the settings read on the first call (tests).
void runtime_perf_reset();

// Host frame step 4: records the frame and every 128 frames a sample.
void stack_profile_on_frame(uint64_t frame);
