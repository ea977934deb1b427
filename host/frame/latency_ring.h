#pragma once
// The frame latency ring: per host frame the input time and three marks (paced, swap begin, swap
// end) in performance-counter ticks, with JSON summaries for the debug server.
#include <cstdint>

constexpr int LATENCY_RING_SIZE = 4096;
enum LatencyMark { LATENCY_PACED = 1, LATENCY_SWAP_BEGIN = 2, LATENCY_SWAP_END = 3 };

// Starts the frame's entry with its input time; returns that time.
uint64_t latency_ring_frame_begin();
// Stamps mark k (1..3) of the newest entry; anything else is ignored.
void latency_ring_mark(int k);
void latency_ring_restamp_input();
void latency_ring_set_backend(const char *name);
void latency_ring_set_present_mode(int mode);
// Statistics over the last `window` frames (240 when 0 or less); returns length + 1.
int latency_ring_summary_json(char *buffer, int size, int window);
// The last `count` frames (120 when 0 or less) as a JSON array; returns length + 1.
int latency_ring_dump_json(char *buffer, int size, int count);

// Test seam: the clock the ring reads (null restores the performance counter) and its rate.
void latency_ring_set_clock(uint64_t (*now)(), uint64_t frequency);
void latency_ring_reset();
