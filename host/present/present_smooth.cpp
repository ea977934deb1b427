// 60 FPS smoothing of CPU-composed frames.
#include "host/present/present_smooth.h"

#include <cstdio>
#include <cstring>

#include "host/frame/pacer.h"

Smooth60State g_smooth_60_state;

namespace {

constexpr uint64_t FNV_OFFSET = 0x14650FB0739D0383ull;
constexpr uint64_t FNV_PRIME = 0x100000001B3ull;
// A scene cut: most samples changed a lot, and on average by more than a fade would.
constexpr int CUT_SAMPLE_DIFF = 320;
constexpr int CUT_MEAN_DIFF = 360;

void reset(Smooth60State &s) {
  s.prev.clear();
  s.prev.shrink_to_fit();
  s.hash = 0;
  s.width = 0;
  s.height = 0;
  s.valid = 0;
  s.repeat_seen = 0;
  // The announcement is made once per run, so it survives a reset.
}

// About 4,096 samples bound the hash and the scene-cut test on large frames.
size_t sample_step(size_t n) {
  // Small frames need a step of 1, as the shift would give 0 and the sampling loops would never
  // advance. A 640 x 480 frame has 307,200 pixels, so its step is 75 and 4,096 pixels are sampled.
  if (n < 4096) return 1;
  return n >> 12;
}

uint64_t frame_hash(const uint32_t *px, size_t n) {
  const size_t step = sample_step(n);
  uint64_t h = FNV_OFFSET;
  for (size_t i = 0; i < n; i += step) {
    h ^= px[i];
    h *= FNV_PRIME;
  }
  h ^= uint64_t(n);
  h *= FNV_PRIME;
  return h;
}

// Sums the absolute differences of the three colour bytes, from 0 to 765; the top byte is ignored.
int colour_diff(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = int((a >> shift) & 0xFF), cb = int((b >> shift) & 0xFF);
    d += ca > cb ? ca - cb : cb - ca;
  }
  return d;
}

bool scene_cut(const uint32_t *px, const uint32_t *prev, size_t n) {
  const size_t step = sample_step(n);
  uint64_t samples = 0, big = 0, total = 0;
  for (size_t i = 0; i < n; i += step) {
    const int d = colour_diff(px[i], prev[i]);
    samples += 1;
    total += uint64_t(d);
    if (d > CUT_SAMPLE_DIFF) big += 1;
  }
  // Both tests are strict and avoid division. With 4,096 samples, at least 3,073 must exceed the
  // sample limit and the total must exceed 1,474,560.
  return big * 4 > samples * 3 && total > samples * uint64_t(CUT_MEAN_DIFF);
}

void take_history(Smooth60State &s, const uint32_t *px, size_t n) {
  s.prev.assign(px, px + n);
}

}  // namespace

// For pictures A A B B, the first A fills the history, the second sets repeat_seen, the first B is
// shown blended with A, and the second B matches the unblended history and is shown as it is.
void smooth_60_present(uint32_t *px, int width, int height, int enabled) {
  Smooth60State &s = g_smooth_60_state;
  if (!enabled || !px || !g_smooth_60fps || width <= 0 || height <= 0) {
    if (s.valid) reset(s);
    return;
  }
  const size_t n = size_t(width) * size_t(height);
  const uint64_t h = frame_hash(px, n);
  if (!s.valid || s.width != width || s.height != height) {
    take_history(s, px, n);
    s.hash = h;
    s.width = width;
    s.height = height;
    s.valid = 1;
    s.repeat_seen = 0;
    return;
  }
  // The hash covers only sampled pixels on large frames, so equal hashes still need the full
  // comparison.
  if (h == s.hash && std::memcmp(px, s.prev.data(), n * 4) == 0) {
    s.repeat_seen = 1;
    return;
  }
  // Without a repeat before it, a new picture is not averaged, only remembered.
  if (!s.repeat_seen) {
    s.hash = h;
    take_history(s, px, n);
    return;
  }
  s.repeat_seen = 0;
  if (scene_cut(px, s.prev.data(), n)) {
    s.hash = h;
    take_history(s, px, n);
    return;
  }
  s.hash = h;
  if (!s.announced) {
    s.announced = 1;
    std::printf("vantrel: 60 FPS smoothing active (guest timing preserved)\n");
    std::fflush(stdout);
  }
  for (size_t i = 0; i < n; ++i) {
    const uint32_t cur = px[i];
    // The mask drops the bit each channel receives from its neighbour in the shift. Each half is
    // at most 127, so the sum cannot carry: 255 with 255 gives 254.
    px[i] = 0xFF000000u | (((cur >> 1) & 0x7F7F7F) + ((s.prev[i] >> 1) & 0x7F7F7F));
    s.prev[i] = cur;
  }
}
