#pragma once
// Rate-controlled ring audio buffer: 16-bit frames in from the emulation thread, resampled
// float frames out to the audio device, with the resampling ratio steered so that the fill stays
// near its target. The caller serialises producer and consumer; the module has no locks.
#include <cstdint>

struct RabConfig {
  int32_t channels;
  double in_rate;
  double out_rate;
  int32_t taps;
  int32_t phases;
  double target_ms;
  double capacity_ms;
  double kp;
  double ki;
  double max_adjust;
  double smooth_ms;
  double slew_pct_per_s;
  double deadband_ms;
};

struct RabStats {
  uint64_t frames_pushed;
  uint64_t frames_pulled;
  uint64_t underruns;
  uint64_t overruns;
  double fill_ms;
  double correction;
};

struct RabState {
  RabConfig cfg;
  int32_t half;
  float *filter;
  float *ring;
  int64_t ring_frames;
  uint64_t write_pos;
  double read_pos;
  double step;
  double smoothed_error;
  double adjust;
  double integrator;
  double gain;
  int32_t primed;
  float last_left;
  float last_right;
  RabStats stats;
  // Joins of dropped stretches: the read frame whose sound (as it would have played) the scratch
  // holds (0: none) and that join's fade length; the first frame and the count of the frames the
  // latest join rewrote, whose untouched sound the scratch keeps.
  int64_t join_base;
  int32_t join_fade;
  int64_t kept_first;
  int64_t kept_count;
};

void rab_config_defaults(RabConfig *config);
// 0 on success; 1 null argument, 2 channels, 3 taps, 4 phases, 5 rates, 6 filter allocation,
// 7 ring allocation.
int rab_init(RabState *state, const RabConfig *config);
void rab_free(RabState *state);
// Empties the ring and starts priming again, as for a new output device; the configuration, the
// filter and the counts stay.
void rab_restart(RabState *state);
void rab_push(RabState *state, const int16_t *frames, int count);
void rab_pull(RabState *state, int16_t *out, int count);
double rab_fill_ms(const RabState *state);
void rab_get_stats(const RabState *state, RabStats *out);
