// The high-quality sound option: a floating-point re-mix of the voices with cubic interpolation,
// used in place of the integer mix only while a verifier keeps hearing the two as the same sound.
// It has no CD audio and no reverb, so a game relying on them falls back to the integer mix.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/spu/spu_internal.h"

namespace spu_internal {
namespace {

// The code that fills the taps goes through spu_shadow_tap_buffer and sets the frame count itself.
// spu_shadow_process reads that count but doesn't clear it, so the count must be set again for
// each new batch.
ShadowFrameTap s_tap[SHADOW_FRAMES];
int s_tap_count;
int s_configured;
// -1 means undecided. decide() then caches 0 or 1, and spu_shadow_set_enabled puts -1 back so that
// the environment is consulted again.
int s_decision = -1;
ShadowVerifier s_verifier;
SpuShadowInfo s_info;
float s_shadow_l[SHADOW_FRAMES], s_shadow_r[SHADOW_FRAMES];

// One history entry is kept per 64 frames, so a verdict covers 1024 * 64 = 65,536 frames.
constexpr int HIST = 1024;
// Furthest the integer mix may trail the re-mix and still be matched: 56 entries, or 3,584 frames.
// Lag 56 compares the two at the same time, lag 0 at the full offset.
constexpr int MAX_LAG = 56;
constexpr int CORR_LEN = HIST - MAX_LAG;  // 968

int decide() {
  if (s_decision < 0) {
    const char *env = std::getenv("PSX_AUDIO_SHADOW");
    // A set variable overrides the configured option. strchr also matches the terminating zero, so
    // the second test is what makes an empty variable mean off.
    if (env) s_decision = std::strchr("1OTYoty", env[0]) != nullptr && env[0] != '\0';
    else s_decision = s_configured ? 1 : 0;
  }
  return s_decision;
}

// Pearson correlation of canonical entries MAX_LAG.. against shadow entries lag.. on one
// channel; false when either side is flat.
bool correlate(const ShadowVerifier *v, int lag, int ch, double *out) {
  double ma = 0, mb = 0;
  for (int i = 0; i < CORR_LEN; ++i) {
    ma += v->canon_hist[MAX_LAG + i][ch];
    mb += v->shadow_hist[lag + i][ch];
  }
  ma /= CORR_LEN;
  mb /= CORR_LEN;
  double sab = 0, saa = 0, sbb = 0;
  for (int i = 0; i < CORR_LEN; ++i) {
    const double a = v->canon_hist[MAX_LAG + i][ch] - ma;
    const double b = v->shadow_hist[lag + i][ch] - mb;
    sab += a * b;
    saa += a * a;
    sbb += b * b;
  }
  // Without variation on both sides the division below would be by nearly zero.
  if (saa <= 1e-12 || sbb <= 1e-12) return false;
  *out = sab / std::sqrt(saa * sbb);
  return true;
}

}  // namespace

ShadowFrameTap *spu_shadow_tap_buffer() { return s_tap; }
int spu_shadow_tap_count() { return s_tap_count; }
void spu_shadow_tap_set_count(int n) { s_tap_count = n; }

void shadow_verifier_init(ShadowVerifier *v) {
  std::memset(v, 0, sizeof *v);
  // A zeroed gain would mute the re-mix. The rest starts at zero, so the integer mix is heard
  // until a window has passed.
  v->gain = 1.0f;
  v->required_good = 1;
}

// Takes one frame of both mixes and returns 0 for no verdict, 1 for a match and 2 for a mismatch.
// What selects the audible mix is v->active, which changes only at the end of a window.
int shadow_verifier_judge(ShadowVerifier *v, float cl, float cr, float sl, float sr) {
  const float in[4] = {cl, cr, sl, sr};
  // Compares smoothed loudness, not waveforms, so differences in interpolation or phase hardly
  // count.
  for (int i = 0; i < 4; ++i) v->follow[i] += (std::fabs(in[i]) - v->follow[i]) * 0.0075f;
  if (++v->decimation < 64) return 0;
  v->decimation = 0;
  v->canon_hist[v->hist_index][0] = v->follow[0];
  v->canon_hist[v->hist_index][1] = v->follow[1];
  v->shadow_hist[v->hist_index][0] = v->follow[2];
  v->shadow_hist[v->hist_index][1] = v->follow[3];
  if (++v->hist_index < HIST) return 0;
  v->hist_index = 0;

  double cm[2] = {0, 0}, sm[2] = {0, 0};
  for (int i = 0; i < HIST; ++i)
    for (int c = 0; c < 2; ++c) {
      cm[c] += v->canon_hist[i][c];
      sm[c] += v->shadow_hist[i][c];
    }
  for (int c = 0; c < 2; ++c) {
    cm[c] /= HIST;
    sm[c] /= HIST;
  }
  const double m = (cm[0] + cm[1]) / 2;
  // Near silence proves nothing, so the window is dropped with strikes and good windows left as
  // they were.
  if (m < 0.002) return 0;
  const double rho = ((sm[0] + sm[1]) / 2) / m;
  double var = 0;
  for (int i = 0; i < HIST; ++i)
    for (int c = 0; c < 2; ++c) var += (v->canon_hist[i][c] - cm[c]) * (v->canon_hist[i][c] - cm[c]);
  var /= HIST;
  double corr = 0;
  const bool flat = var <= 1e-10;
  // A steady level has no shape to correlate, so the level ratio alone decides.
  if (flat) {
    corr = 1;
  } else {
    // Keeps the best lag. A channel that is flat on either side is left out of the average, and a
    // negative best counts as 0.
    for (int lag = MAX_LAG; lag >= 0; lag -= 2) {
      double sum = 0;
      int counted = 0;
      for (int c = 0; c < 2; ++c) {
        double r;
        if (correlate(v, lag, c, &r)) {
          sum += r;
          ++counted;
        }
      }
      if (counted && sum / counted > corr) corr = sum / counted;
    }
  }
  v->last_corr = static_cast<float>(corr);
  v->last_ratio = static_cast<float>(rho);

  // The shape fits but the level is off, so the gain is calibrated before anything is held against
  // the re-mix. After six such windows without agreement, the ordinary judgement below takes over.
  if (!v->calibrated && corr >= 0.7 && (rho < 0.85 || rho > 1.15) && rho > 0.2 && rho < 5 &&
      v->ratio_count < 6) {
    v->ratio_samples[v->ratio_count % 3] = static_cast<float>(rho);
    ++v->ratio_count;
    if (v->ratio_count >= 3) {
      const double mean = (v->ratio_samples[0] + v->ratio_samples[1] + v->ratio_samples[2]) / 3;
      bool close = true;
      for (float r : v->ratio_samples) close &= std::fabs(r - mean) <= 0.1 * mean;
      if (close) {
        // The ratio was measured with the current gain applied, hence the division: ratios of
        // 0.48, 0.50 and 0.52 average 0.50, lie within 10% of it, and turn a gain of 1 into 2.
        double g = v->gain / mean;
        g = g < 0.25 ? 0.25 : (g > 4 ? 4 : g);
        v->gain = static_cast<float>(g);
        v->calibrated = 1;
        v->strikes = 0;
      }
    }
    return 0;
  }
  if (rho >= 0.55 && rho <= 1.6 && corr >= 0.5) {
    if (v->active) {
      // A good window takes back one strike, so occasional misses don't add up over a long run.
      if (v->strikes > 0) --v->strikes;
    } else if (static_cast<u32>(++v->good_windows) >= v->required_good) {
      v->active = 1;
      v->strikes = 0;
    }
    v->last_bad = 0;
    return 1;
  }
  if (v->active) {
    // The third outstanding strike drops back to the integer mix.
    if (++v->strikes > 2) {
      std::snprintf(v->pending, sizeof v->pending,
                    "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                    corr, rho);
      // Each fallback doubles the good windows needed to return: 2, 4, 8, then 16 at most.
      v->required_good = v->required_good * 2 > 16 ? 16 : v->required_good * 2;
      ++v->fallbacks;
      v->active = 0;
      v->strikes = 0;
      v->good_windows = 0;
    }
  } else {
    // Good windows must come without a mismatch between them.
    v->good_windows = 0;
  }
  v->last_bad = (rho >= 0.55 && rho <= 1.6 && corr < 0.5) ? 1 : 0;
  return 2;
}

}  // namespace spu_internal

using namespace spu_internal;

void spu_shadow_set_enabled(int on) {
  s_configured = on ? 1 : 0;
  s_decision = -1;
}

int spu_shadow_enabled() { return decide(); }

void spu_shadow_reset() {
  shadow_verifier_init(&s_verifier);
  std::memset(&s_info, 0, sizeof s_info);
  s_info.enabled = decide();
  s_info.gain = 1.0f;
}

void spu_shadow_get_info(SpuShadowInfo *out) {
  if (out) *out = s_info;
}

void spu_shadow_process(i16 *stereo, int n) {
  if (!decide() || !stereo || n <= 0 || s_tap_count <= 0) return;
  // Frames beyond the tapped ones keep the integer mix.
  const int count = n < s_tap_count ? n : s_tap_count;
  for (int i = 0; i < count; ++i) {
    const ShadowFrameTap &fr = s_tap[i];
    float l = 0, r = 0;
    if (fr.enabled) {
      for (const ShadowVoiceTap &t : fr.voice) {
        if (!t.active) continue;
        const float p = t.prev / 32768.0f, c = t.cur / 32768.0f, q = t.next / 32768.0f,
                    s = t.next2 / 32768.0f, x = t.phase;
        // Catmull-Rom cubic: x = 0 gives c and x = 1 gives q, with p and s shaping the slope. With
        // p = c = 0 and q = s = 1, x = 0.5 gives 0.5.
        float val = c + x * (0.5f * q - 0.5f * p) + x * x * (p - 2.5f * c + 2 * q - 0.5f * s) +
                    x * x * x * (1.5f * c - 0.5f * p - 1.5f * q + 0.5f * s);
        val = val * t.env_level / 32768.0f;
        l += val * t.vol_l / 16384.0f;
        r += val * t.vol_r / 16384.0f;
      }
      // 16384 is unity volume. The gain goes in before judging, so the verifier measures what
      // would be heard.
      l = l * fr.main_l / 16384.0f * s_verifier.gain;
      r = r * fr.main_r / 16384.0f * s_verifier.gain;
    }
    s_shadow_l[i] = l;
    s_shadow_r[i] = r;
  }
  const bool was_active = s_verifier.active;
  // Must finish before the output loop below overwrites stereo, or the verifier would compare the
  // re-mix with itself.
  for (int i = 0; i < count; ++i)
    shadow_verifier_judge(&s_verifier, stereo[2 * i] / 32768.0f, stereo[2 * i + 1] / 32768.0f, s_shadow_l[i],
                          s_shadow_r[i]);
  s_info.enabled = 1;
  s_info.active = s_verifier.active;
  s_info.fallbacks = s_verifier.fallbacks;
  s_info.last_corr = s_verifier.last_corr;
  s_info.last_ratio = s_verifier.last_ratio;
  s_info.gain = s_verifier.gain;
  if (was_active && !s_verifier.active && s_verifier.pending[0]) {
    std::memcpy(s_info.last_message, s_verifier.pending, sizeof s_info.last_message);
    std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix — %s\n", s_verifier.pending);
    s_verifier.pending[0] = '\0';
  }
  // The switch applies to the whole call, even when the verdict fell in the middle of it.
  if (!s_verifier.active) return;
  for (int i = 0; i < count; ++i) {
    const float side[2] = {s_shadow_l[i] * 32768.0f, s_shadow_r[i] * 32768.0f};
    for (int s = 0; s < 2; ++s) {
      float v = std::trunc(side[s]);
      // Full scale, 1.0, becomes 32768, which i16 can't hold, so the clamp must precede the cast.
      v = v < -32768.0f ? -32768.0f : (v > 32767.0f ? 32767.0f : v);
      stereo[2 * i + s] = static_cast<i16>(v);
    }
  }
}
