#pragma once
// 60 FPS smoothing: a game that renders at 30 FPS shows each picture twice; the frame after a
// repeat is shown as the average of the two pictures so motion looks less juddery. The guest's
// own timing is untouched.
#include <cstdint>
#include <vector>

struct Smooth60State {
  std::vector<uint32_t> prev;  // the last picture, unblended
  uint64_t hash;
  int width;
  int height;
  int valid;
  int repeat_seen;
  int announced;
};
extern Smooth60State g_smooth_60_state;

// Filters the frame in place; with enabled 0 or no pixels the history is dropped.
void smooth_60_present(uint32_t *pixels, int width, int height, int enabled);
