// Frame latency ring.
#include "host/frame/latency_ring.h"

#include <SDL.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// Keeps one record per host frame in a fixed ring and turns those records into latency figures. A
// frame begins by claiming the next slot with its input time. The marks and the input restamp that
// follow always act on that newest slot, so they must come after the begin call. A time of zero
// means the step was not reached, and the two JSON writers leave it out of statistics or print it
// as -1. Both look slots up by sequence number, which tells a live record from an overwritten one.
struct LatencyEntry {
  uint64_t input, paced, swap_begin, swap_end, seq;
};

LatencyEntry s_ring[LATENCY_RING_SIZE];
uint64_t s_head = 0;
char s_backend[16] = "";
int s_present_mode = 0;
uint64_t (*s_clock)() = nullptr;
uint64_t s_frequency = 0;

uint64_t now_ticks() { return s_clock ? s_clock() : SDL_GetPerformanceCounter(); }

uint64_t frequency() {
  if (s_clock) return s_frequency ? s_frequency : 1;
  const uint64_t f = SDL_GetPerformanceFrequency();
  return f ? f : 1;
}

// The slot must still hold frame n: with s_head at 5000, frame 903 shares slot 903 with frame 4999
// and yields null. The test against s_head is needed because a zeroed slot has seq 0 and would
// otherwise pass for frame 0 in an empty ring.
const LatencyEntry *entry(uint64_t n) {
  const LatencyEntry &e = s_ring[n % LATENCY_RING_SIZE];
  return e.seq == n && n < s_head ? &e : nullptr;
}

// At 10,000,000 ticks per second, 25,000 ticks give 2,500 microseconds.
double to_us(uint64_t ticks) { return static_cast<double>(ticks) * 1000000.0 / static_cast<double>(frequency()); }

struct Stat {
  double v[LATENCY_RING_SIZE];
  int n = 0;
  void add(uint64_t ticks) {
    if (n < LATENCY_RING_SIZE) v[n++] = to_us(ticks);
  }
};

int append_stat(char *buf, int size, int pos, const char *name, Stat &s, bool comma) {
  // snprintf returns the length it wanted, so after a cut pos may lie beyond size; going on would
  // turn the remaining size negative.
  if (pos >= size) return pos;
  std::sort(s.v, s.v + s.n);
  double mean = 0, mn = 0, mx = 0, p50 = 0, p95 = 0;
  if (s.n > 0) {
    for (int i = 0; i < s.n; i++) mean += s.v[i];
    mean /= s.n;
    mn = s.v[0];
    mx = s.v[s.n - 1];
    // Percentiles are picked by index from the sorted samples without interpolation: 240 samples
    // take v[120] and v[228], and a single sample takes v[0] for both.
    p50 = s.v[static_cast<int>(0.5 * s.n)];
    p95 = s.v[static_cast<int>(0.95 * s.n)];
  }
  const int w = std::snprintf(buf + pos, static_cast<size_t>(size - pos),
                              "%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,"
                              "\"n\":%d}",
                              comma ? "," : "", name, mean, mn, mx, p50, p95, s.n);
  return w > 0 ? pos + w : pos;
}

}  // namespace

uint64_t latency_ring_frame_begin() {
  const uint64_t t = now_ticks();
  LatencyEntry &e = s_ring[s_head % LATENCY_RING_SIZE];
  // Replacing the whole entry clears the marks left from 4096 frames earlier, so a frame that is
  // never presented keeps zeros there.
  e = LatencyEntry{t, 0, 0, 0, s_head};
  s_head++;
  return t;
}

void latency_ring_mark(int k) {
  // Without the s_head test, s_head - 1 would wrap around and stamp a slot no frame has claimed.
  if (k < LATENCY_PACED || k > LATENCY_SWAP_END || s_head == 0) return;
  LatencyEntry &e = s_ring[(s_head - 1) % LATENCY_RING_SIZE];
  const uint64_t t = now_ticks();
  if (k == LATENCY_PACED) e.paced = t;
  if (k == LATENCY_SWAP_BEGIN) e.swap_begin = t;
  if (k == LATENCY_SWAP_END) e.swap_end = t;
}

void latency_ring_restamp_input() {
  if (s_head == 0) return;
  s_ring[(s_head - 1) % LATENCY_RING_SIZE].input = now_ticks();
}

void latency_ring_set_backend(const char *name) {
  if (!name) return;
  std::snprintf(s_backend, sizeof s_backend, "%s", name);
}

void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }

int latency_ring_summary_json(char *buffer, int size, int window) {
  if (!buffer || size <= 0) return 0;
  if (window <= 0) window = 240;
  if (window > LATENCY_RING_SIZE) window = LATENCY_RING_SIZE;
  // Static because each holds 4096 doubles; the counts therefore have to be reset on every call,
  // and two calls must not overlap.
  static Stat period, to_swap, swap_block, to_paced;
  period.n = to_swap.n = swap_block.n = to_paced.n = 0;
  const uint64_t first = s_head > static_cast<uint64_t>(window) ? s_head - static_cast<uint64_t>(window) : 0;
  for (uint64_t n = first; n < s_head; n++) {
    const LatencyEntry *e = entry(n);
    if (!e) continue;
    if (n > 0) {
      // The frame before the window supplies the first period, unless a full-size window means its
      // slot has been reused.
      const LatencyEntry *p = entry(n - 1);
      if (p && p->input && e->input && e->input > p->input) period.add(e->input - p->input);
    }
    if (e->input && e->swap_begin && e->swap_begin >= e->input) to_swap.add(e->swap_begin - e->input);
    if (e->swap_begin && e->swap_end && e->swap_end >= e->swap_begin) swap_block.add(e->swap_end - e->swap_begin);
    // An input restamped after pacing is later than the paced mark, so such a frame adds no sample
    // here.
    if (e->input && e->paced && e->paced >= e->input) to_paced.add(e->paced - e->input);
  }
  // The backend name is ours (a fixed renderer label), so it needs no escaping.
  int pos = std::snprintf(buffer, static_cast<size_t>(size), "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%" PRIu64 ",",
                          s_backend, s_present_mode, s_head);
  if (pos < 0) pos = 0;
  pos = append_stat(buffer, size, pos, "frame_period", period, false);
  pos = append_stat(buffer, size, pos, "input_to_swap", to_swap, true);
  pos = append_stat(buffer, size, pos, "swap_block", swap_block, true);
  pos = append_stat(buffer, size, pos, "input_to_paced", to_paced, true);
  if (pos < size - 1) {
    buffer[pos++] = '}';
    buffer[pos] = 0;
  }
  if (pos >= size) pos = size - 1;
  buffer[pos] = 0;
  return pos + 1;
}

int latency_ring_dump_json(char *buffer, int size, int count) {
  if (!buffer || size <= 0) return 0;
  if (count <= 0) count = 120;
  if (count > LATENCY_RING_SIZE) count = LATENCY_RING_SIZE;
  int pos = 0;
  if (size < 3) {
    buffer[0] = 0;
    return 1;
  }
  buffer[pos++] = '[';
  const uint64_t first = s_head > static_cast<uint64_t>(count) ? s_head - static_cast<uint64_t>(count) : 0;
  uint64_t base = 0;
  bool any = false;
  for (uint64_t n = first; n < s_head; n++) {
    const LatencyEntry *e = entry(n);
    if (!e) continue;
    if (size - pos < 128) break;
    if (!any) base = e->input;
    // Converting before subtracting lets a time earlier than the base come out negative instead of
    // wrapping.
    const auto rel = [&](uint64_t t) { return t ? to_us(t) - to_us(base) : -1.0; };
    const int w = std::snprintf(buffer + pos, static_cast<size_t>(size - pos),
                                "%s{\"f\":%" PRIu64 ",\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                                any ? "," : "", e->seq, rel(e->input), rel(e->paced), rel(e->swap_begin),
                                rel(e->swap_end));
    if (w <= 0 || w >= size - pos) break;
    pos += w;
    any = true;
  }
  buffer[pos++] = ']';
  buffer[pos] = 0;
  return pos + 1;
}

void latency_ring_set_clock(uint64_t (*now)(), uint64_t freq) {
  s_clock = now;
  s_frequency = freq;
}

// The backend name, present mode and clock survive a reset.
void latency_ring_reset() {
  std::memset(s_ring, 0, sizeof s_ring);
  s_head = 0;
}
