// Ring audio buffer: polyphase windowed-sinc resampler with a fill-level rate controller.
#include "host/audio/ring_audio.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Input frames over which the two sides of a drop are cross-faded: a few milliseconds.
static int64_t splice_frames(const RabConfig &c) { return int64_t(c.in_rate * 0.004); }

// Samples allocated for the ring: its own frames, then two stretches of scratch frames that the
// joins of drops keep (see drop_oldest).
static size_t allocated_samples(const RabState *s) {
  const size_t scratch = 2 * (size_t(s->cfg.taps) + size_t(splice_frames(s->cfg)));
  return (size_t(s->ring_frames) + scratch) * size_t(s->cfg.channels);
}

void rab_config_defaults(RabConfig *c) {
  if (!c) return;
  c->channels = 2;
  c->in_rate = 48000.0;
  c->out_rate = 48000.0;
  c->taps = 32;
  c->phases = 512;
  c->target_ms = 180.0;
  c->capacity_ms = 280.0;
  c->kp = 0.02;
  c->ki = 0.0;
  c->max_adjust = 0.005;
  c->smooth_ms = 75.0;
  c->slew_pct_per_s = 0.75;
  c->deadband_ms = 1.0;
}

// Blackman-windowed sinc, one row per fractional read position, each row normalised to unity
// gain at DC so that the fill controller's small ratio changes never change loudness.
static void build_filter(RabState *s) {
  const RabConfig &c = s->cfg;
  const double cutoff = c.in_rate > c.out_rate ? 0.92 * c.out_rate / c.in_rate : 0.92;
  for (int p = 0; p < c.phases; ++p) {
    const double f = double(p) / c.phases;
    float *row = s->filter + size_t(p) * c.taps;
    double sum = 0.0;
    for (int k = 0; k < c.taps; ++k) {
      const double x = double(k + 1 - s->half) - f;
      const double u = x / s->half;
      double w = 0.0;
      if (u > -1.0 && u < 1.0) {
        const double a = M_PI * (u + 1.0);
        w = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
      }
      double sinc;
      if (std::fabs(x * cutoff) < 1e-9) {
        sinc = cutoff;
      } else {
        const double t = M_PI * x * cutoff;
        sinc = std::sin(t) / t * cutoff;
      }
      row[k] = float(sinc * w);
      sum += sinc * w;
    }
    if (sum > 1e-12) {
      const float norm = float(1.0 / sum);
      for (int k = 0; k < c.taps; ++k) row[k] *= norm;
    }
  }
}

int rab_init(RabState *s, const RabConfig *c) {
  if (!s || !c) return 1;
  if (c->channels != 1 && c->channels != 2) return 2;
  if (c->taps < 4 || (c->taps & 1)) return 3;
  if (c->phases < 16) return 4;
  if (!(c->in_rate > 0.0) || !(c->out_rate > 0.0)) return 5;
  std::memset(s, 0, sizeof *s);
  s->cfg = *c;
  s->half = c->taps / 2;
  s->filter = static_cast<float *>(std::calloc(size_t(c->phases) * size_t(c->taps), sizeof(float)));
  if (!s->filter) return 6;
  const double span_ms = std::fmax(c->target_ms + 40.0, c->capacity_ms);
  s->ring_frames = int64_t(span_ms * c->in_rate / 1000.0) + c->taps + 2;
  s->ring = static_cast<float *>(std::calloc(allocated_samples(s), sizeof(float)));
  if (!s->ring) {
    std::free(s->filter);
    s->filter = nullptr;
    return 7;
  }
  build_filter(s);
  s->read_pos = double(s->half - 1);
  s->step = c->in_rate / c->out_rate;
  return 0;
}

void rab_free(RabState *s) {
  if (!s) return;
  std::free(s->filter);
  std::free(s->ring);
  s->filter = nullptr;
  s->ring = nullptr;
}

void rab_restart(RabState *s) {
  if (!s || !s->ring) return;
  std::memset(s->ring, 0, allocated_samples(s) * sizeof(float));
  s->write_pos = 0;
  s->read_pos = double(s->half - 1);
  s->step = s->cfg.in_rate / s->cfg.out_rate;
  s->smoothed_error = 0.0;
  s->adjust = 0.0;
  s->integrator = 0.0;
  s->gain = 0.0;
  s->primed = 0;
  s->last_left = 0.0f;
  s->last_right = 0.0f;
  s->stats.fill_ms = 0.0;
  s->stats.correction = 0.0;
  s->join_base = 0;
  s->join_fade = 0;
  s->kept_first = 0;
  s->kept_count = 0;
}

static float *ring_frame(RabState *s, int64_t n) {
  return s->ring + size_t(n % s->ring_frames) * size_t(s->cfg.channels);
}

// The scratch frames after the ring's own: the sound the reader would have played from a drop
// on, and the untouched sound of the frames the latest join rewrote.
static float *saved_frames(RabState *s) { return s->ring + size_t(s->ring_frames) * size_t(s->cfg.channels); }
static float *kept_frames(RabState *s) {
  return saved_frames(s) + size_t(s->cfg.taps + splice_frames(s->cfg)) * size_t(s->cfg.channels);
}

// The reader skips `drop` frames. A bare jump leaves a step between the sound before and after
// the gap: a click. So the frames the reader's window takes next are rewritten: first the window
// it had (it goes on exactly where it stood), then a cross-fade from what it would have played
// into what follows the gap. A stall drops again and again before the reader moves on: each later
// drop fades from the same saved sound into the untouched sound after its own gap, never from or
// into an earlier join, which would steepen the fade with every drop.
static void drop_oldest(RabState *s, int64_t drop) {
  const int ch = s->cfg.channels;
  const size_t frame_bytes = sizeof(float) * size_t(ch);
  const int64_t half = s->half;
  const int64_t base = int64_t(std::floor(s->read_pos));
  const int64_t newest = int64_t(s->write_pos) - 1;
  float *saved = saved_frames(s);
  float *kept = kept_frames(s);
  if (s->join_base != base) {
    int64_t fade = splice_frames(s->cfg);
    if (base + half + fade > newest) fade = newest - (base + half);
    s->join_fade = fade < 0 ? -1 : int32_t(fade);
    for (int64_t i = 0; i < 2 * half + fade; ++i) std::memcpy(saved + i * ch, ring_frame(s, base - half + 1 + i), frame_bytes);
  }
  int64_t fade = s->join_fade;
  if (base + drop + half + fade > newest) fade = newest - (base + drop + half);
  if (fade >= 0) {
    // The reader only moves on, so this join starts past the last one's first frame, and the
    // untouched frames move down in place.
    const int64_t first = base + drop - half + 1;
    const int64_t count = 2 * half + fade;
    for (int64_t i = 0; i < count; ++i) {
      const int64_t q = first + i;
      float *frame = ring_frame(s, q);
      const int64_t k = q - s->kept_first;
      if (k >= 0 && k < s->kept_count) {
        std::memmove(kept + i * ch, kept + k * ch, frame_bytes);
      } else {
        std::memcpy(kept + i * ch, frame, frame_bytes);
      }
      const float *after = kept + i * ch;
      const float *before = saved + i * ch;
      const float w = i < 2 * half ? 0.0f : float(i - 2 * half + 1) / float(fade + 1);
      for (int c = 0; c < ch; ++c) frame[c] = before[c] + w * (after[c] - before[c]);
    }
    s->kept_first = first;
    s->kept_count = count;
  }
  s->read_pos += double(drop);
  s->join_base = base + drop;
  s->stats.overruns += uint64_t(drop);
}

void rab_push(RabState *s, const int16_t *frames, int count) {
  if (!s || !s->ring || !frames || count <= 0) return;
  const int ch = s->cfg.channels;
  // The ring keeps the frames behind the read position that the filter's window still uses:
  // the newest frame may not take the slot of the window's oldest.
  const int64_t limit = s->ring_frames - s->half;
  int64_t most = limit - s->cfg.taps - splice_frames(s->cfg) - 2;
  if (most < 1) most = 1;
  for (int done = 0; done < count;) {
    const int n = int(count - done < most ? count - done : most);
    // A full ring loses its oldest frames: latency stays bounded when the consumer stalls.
    const int64_t excess = int64_t(s->write_pos) + n - int64_t(std::floor(s->read_pos)) - limit;
    if (excess > 0) drop_oldest(s, excess);
    for (int i = 0; i < n; ++i) {
      float *slot = ring_frame(s, int64_t(s->write_pos));
      for (int c = 0; c < ch; ++c) slot[c] = float(frames[size_t(done + i) * ch + c]) * (1.0f / 32768.0f);
      s->write_pos += 1;
    }
    done += n;
  }
  s->stats.frames_pushed += uint64_t(count);
}

double rab_fill_ms(const RabState *s) {
  if (!s || !(s->cfg.in_rate > 0.0)) return 0.0;
  const double frames = double(s->write_pos) - s->read_pos;
  return (frames > 0.0 ? frames : 0.0) * 1000.0 / s->cfg.in_rate;
}

void rab_get_stats(const RabState *s, RabStats *out) {
  if (!s || !out) return;
  *out = s->stats;
}

// Once per pull: steer the consumption rate so that the fill converges on the target.
static void update_controller(RabState *s, int count) {
  const RabConfig &c = s->cfg;
  const double fill = s->stats.fill_ms;
  double dt_ms = double(count) * 1000.0 / c.out_rate;
  if (dt_ms < 0.1) dt_ms = 0.1;
  if (dt_ms > 100.0) dt_ms = 100.0;
  const double dt_s = dt_ms / 1000.0;
  double e = 0.0;
  if (!(fill > c.target_ms - c.deadband_ms && fill < c.target_ms + c.deadband_ms))
    e = (fill - c.target_ms) / c.target_ms;
  const double alpha = dt_ms / (c.smooth_ms + dt_ms);
  s->smoothed_error += alpha * (e - s->smoothed_error);
  const double u = c.kp * s->smoothed_error + s->integrator;
  // Integrate only while the output is not saturated, or when the error pulls it back in.
  const bool inside = u >= -c.max_adjust && u <= c.max_adjust;
  if (inside || (u > c.max_adjust && s->smoothed_error < 0.0) ||
      (u < -c.max_adjust && s->smoothed_error > 0.0)) {
    s->integrator += c.ki * dt_s * s->smoothed_error;
    if (s->integrator > c.max_adjust) s->integrator = c.max_adjust;
    if (s->integrator < -c.max_adjust) s->integrator = -c.max_adjust;
  }
  double target = u;
  if (target > c.max_adjust) target = c.max_adjust;
  if (target < -c.max_adjust) target = -c.max_adjust;
  const double max_step = c.slew_pct_per_s / 100.0 * dt_s;
  double delta = target - s->adjust;
  if (delta > max_step) delta = max_step;
  if (delta < -max_step) delta = -max_step;
  s->adjust += delta;
  s->stats.correction = s->adjust;
  s->step = c.in_rate / c.out_rate * (1.0 + s->adjust);
}

static int16_t to_s16(float v) {
  const float scaled = v * 32768.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return int16_t(std::lrintf(scaled));
}

void rab_pull(RabState *s, int16_t *out, int count) {
  if (!s || !out || count <= 0) return;
  const int ch = s->cfg.channels;
  if (!s->ring || !s->filter) {
    std::memset(out, 0, size_t(count) * ch * sizeof(int16_t));
    return;
  }
  s->stats.fill_ms = rab_fill_ms(s);
  if (!s->primed && s->stats.fill_ms >= s->cfg.target_ms) s->primed = 1;
  update_controller(s, count);

  const int taps = s->cfg.taps;
  const int phases = s->cfg.phases;
  const double ramp = 1.0 / (s->cfg.out_rate * 0.003);
  for (int i = 0; i < count; ++i) {
    const double base_d = std::floor(s->read_pos);
    const int64_t base = int64_t(base_d);
    double gain_target;
    if (!s->primed || int64_t(s->write_pos) <= base + s->half) {
      // The window's newest frame is not there yet: hold the last sample and fade it out.
      if (s->primed) s->stats.underruns += 1;
      gain_target = 0.0;
    } else {
      int p = int((s->read_pos - base_d) * phases);
      if (p > phases - 1) p = phases - 1;
      const float *row = s->filter + size_t(p) * taps;
      const int64_t first = base - s->half + 1;
      float acc[2] = {0.0f, 0.0f};
      for (int k = 0; k < taps; ++k) {
        int64_t idx = (first + k) % s->ring_frames;
        if (idx < 0) idx += s->ring_frames;
        const float *f = s->ring + size_t(idx) * ch;
        acc[0] += row[k] * f[0];
        if (ch == 2) acc[1] += row[k] * f[1];
      }
      s->last_left = acc[0];
      s->last_right = ch == 2 ? acc[1] : acc[0];
      s->read_pos += s->step;
      gain_target = 1.0;
    }
    if (s->gain < gain_target) {
      s->gain += ramp;
      if (s->gain > gain_target) s->gain = gain_target;
    } else if (s->gain > gain_target) {
      s->gain -= ramp;
      if (s->gain < gain_target) s->gain = gain_target;
    }
    const float g = float(s->gain);
    out[size_t(i) * ch] = to_s16(s->last_left * g);
    if (ch == 2) out[size_t(i) * ch + 1] = to_s16(s->last_right * g);
  }
  s->stats.frames_pulled += uint64_t(count);
}
