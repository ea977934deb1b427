// The SPU mixer: per output frame the sweeps, the 24 voices, CD audio input, capture buffers,
// noise and half-rate reverb, then the main volume.
#include <algorithm>
#include <cstring>

#include "devices/audio_trace.h"
#include "devices/spu/spu_internal.h"
#include "devices/spu/spu_voice.h"

namespace spu_internal {
namespace {

// Capture buffers in sound RAM: CD left, CD right, voice 1, voice 3.
constexpr u32 CAPTURE_CD_L = 0x000, CAPTURE_CD_R = 0x400, CAPTURE_V1 = 0x800, CAPTURE_V3 = 0xC00;

// The clamped voice sum of a call's first SHADOW_FRAMES frames, kept only for the audio trace.
i16 s_voice_sum[SHADOW_FRAMES * 2];
const i16 kSilence[SHADOW_FRAMES * 2] = {};

// Register values fetched once per spu_render call and used for all its frames; peak gathers the
// largest output magnitude of the call.
struct CallState {
  u16 cnt;
  i32 cd_vol[2];
  u32 eon, non;
  u32 peak;
};

// Sums for one output frame, started from zero. They stay unclamped in 32 bits until finish_frame,
// and a silent voice 1 or 3 leaves its capture value at 0.
struct Frame {
  i32 main[2];
  i32 mix[2];
  i32 rev_in[2];
  i32 capture_v1, capture_v3;
};

inline u32 reg32(u32 off) { return reg(off) | (static_cast<u32>(reg(off + 2)) << 16); }

// The interrupt test covers the mixer's own writes too, so a game can be interrupted when a
// capture buffer reaches a chosen address.
void capture_write(u32 base, i32 value) {
  const u32 addr = base + g_spu.capture_pos;
  irq_test(addr, 2);
  ram_write16(addr, value);
}

// The main volumes this frame plays at; the sweeps then move on.
void take_main_volumes(Frame &fr) {
  for (int s = 0; s < 2; ++s) {
    fr.main[s] = volume_in_use(reg(R_MAIN_VOL_L + 2 * s), g_spu.main_vol[s]);
    sweep_env_step(g_spu.main_vol[s], reg(R_MAIN_VOL_L + 2 * s));
  }
}

void tap_voice(ShadowVoiceTap &t, int v, const Voice &voice) {
  // Neighbours outside the current block repeat its edge sample: at index 27 both next and next2
  // are sample 27.
  auto at = [&voice](int j) { return voice.samples[BLOCK_AT + std::clamp(j, 0, 27)]; };
  const int j = voice.index;
  t.prev = at(j - 1);
  t.cur = at(j);
  t.next = at(j + 1);
  t.next2 = at(j + 2);
  // The counter has 4096 units per sample, so 0x800 becomes 0.5.
  t.phase = static_cast<float>(voice.pitch_counter) / 4096.0f;
  t.env_level = voice.env_level;
  // Halving undoes the doubling in volume_in_use: a register of 0x3FFF is in use as 0x7FFE and is
  // tapped as 0x3FFF.
  t.vol_l = static_cast<i16>(volume_in_use(voice_reg(v, 0), voice.vol[0]) >> 1);
  t.vol_r = static_cast<i16>(volume_in_use(voice_reg(v, 2), voice.vol[1]) >> 1);
  t.active = 1;
}

void mix_voices(Frame &fr, const CallState &cs, ShadowFrameTap *tap) {
  // The sweeps of all voices move first, even those of inactive voices, so a voice is mixed at its
  // already advanced volume. The main volumes do the opposite and are used before they move.
  for (int v = 0; v < VOICES; ++v) {
    const u16 l = voice_reg(v, 0), r = voice_reg(v, 2);
    if (l & 0x8000) sweep_env_step(g_spu.voices[v].vol[0], l);
    if (r & 0x8000) sweep_env_step(g_spu.voices[v].vol[1], r);
  }
  for (int v = 0; v < VOICES; ++v) {
    Voice &voice = g_spu.voices[v];
    if (!voice.active) continue;
    const i32 o = voice_step(v, voice, (cs.non >> v) & 1);
    // Tested again because the step may have ended the voice; its tap then keeps the zeros set by
    // spu_render, while its last output is still mixed below.
    if (tap && voice.active) tap_voice(tap->voice[v], v, voice);
    // Volumes are fractions of 0x8000: output 1000 at volume 0x4000 adds 500.
    const i32 pl = (o * volume_in_use(voice_reg(v, 0), voice.vol[0])) >> 15;
    const i32 pr = (o * volume_in_use(voice_reg(v, 2), voice.vol[1])) >> 15;
    fr.mix[0] += pl;
    fr.mix[1] += pr;
    if ((cs.eon >> v) & 1) {
      fr.rev_in[0] += pl;
      fr.rev_in[1] += pr;
    }
    // Captured before the voice volumes, so a voice turned down to 0 still shows its waveform in
    // sound RAM.
    if (v == 1) fr.capture_v1 = o;
    if (v == 3) fr.capture_v3 = o;
  }
}

// Everything after the voices: CD input, capture, noise, reverb and the main volume.
void finish_frame(Frame &fr, CallState &cs, i16 *out) {
  i32 cd[2];
  bool had;
  // One frame leaves the ring per output frame even while CD audio is switched off, so the ring
  // keeps draining at playback speed.
  cd_ring_take(cd, &had);
  if (cs.cnt & CNT_CD_AUDIO) {
    if (!had) cd_ring_note_underflow();
    for (int s = 0; s < 2; ++s) {
      const i32 c = (cs.cd_vol[s] * cd[s]) >> 15;
      fr.mix[s] += c;
      if (cs.cnt & CNT_CD_REVERB) fr.rev_in[s] += c;
    }
  }
  // The capture takes the CD samples before the CD volume and regardless of the CD audio bit. All
  // four writes share one position, which may therefore advance only after the last of them.
  capture_write(CAPTURE_CD_L, cd[0]);
  capture_write(CAPTURE_CD_R, cd[1]);
  capture_write(CAPTURE_V1, fr.capture_v1);
  capture_write(CAPTURE_V3, fr.capture_v3);
  g_spu.capture_pos = (g_spu.capture_pos + 2) & 0x3FF;
  noise_step();
  // Reverb runs at 22,050 Hz: the first frame of a pair holds its input, the second runs it.
  if (g_spu.reverb_phase == 0) {
    g_spu.rev_in_held[0] = fr.rev_in[0];
    g_spu.rev_in_held[1] = fr.rev_in[1];
    g_spu.reverb_phase = 1;
    fr.mix[0] += g_spu.rev_out[0];
    fr.mix[1] += g_spu.rev_out[1];
  } else {
    i32 in[2];
    for (int s = 0; s < 2; ++s) {
      // The two held inputs are averaged and saturated to 16 bits: a sum of 0x18000 gives 0x7FFF.
      const i32 sum = g_spu.rev_in_held[s] + fr.rev_in[s];
      in[s] = sum < -0x10000 ? -0x8000 : std::min(sum >> 1, 0x7FFF);
    }
    i32 fresh[2];
    reverb_step(in[0], in[1], fresh);
    g_spu.reverb_phase = 0;
    for (int s = 0; s < 2; ++s) {
      // The frame between two reverb results gets their mean. With an old result of 100 and a
      // fresh one of 200 this frame adds 150, and the next adds 200.
      fr.mix[s] += (g_spu.rev_out[s] + fresh[s]) >> 1;
      g_spu.rev_out[s] = fresh[s];
    }
  }
  bool loud = false;
  for (int s = 0; s < 2; ++s) {
    // The mix saturates before the main volume is applied, so a low main volume does not recover
    // peaks that were already clipped.
    i32 o = (clamp16(fr.mix[s]) * fr.main[s]) >> 15;
    if (o == 0x8000) o = 0x7FFF;  // -0x8000 at full negative volume
    out[s] = static_cast<i16>(o);
    cs.peak = std::max(cs.peak, static_cast<u32>(o < 0 ? -o : o));
    loud |= o != 0;
  }
  if (loud) ++g_spu.nonsilent_frames;
}

}  // namespace
}  // namespace spu_internal

using namespace spu_internal;

void spu_render(i16 *out, int n) {
  if (!out || n <= 0) return;
  CallState cs{};
  cs.cnt = spucnt();
  cs.cd_vol[0] = static_cast<i16>(reg(R_CD_VOL_L));
  cs.cd_vol[1] = static_cast<i16>(reg(R_CD_VOL_R));
  cs.eon = reg32(R_EON);
  cs.non = reg32(R_NON);
  bool any_active = false;
  // Judged once, before the first frame; it selects the path for the whole call.
  for (const Voice &v : g_spu.voices) any_active |= v.active != 0;
  const bool shadow = spu_shadow_enabled() != 0;
  ShadowFrameTap *tap = spu_shadow_tap_buffer();
  const int tapped = std::min(n, SHADOW_FRAMES);
  // Reset first, so that taps left from an earlier call are not taken for this one's.
  spu_shadow_tap_set_count(0);
  if (shadow) std::memset(static_cast<void *>(tap), 0, sizeof(ShadowFrameTap) * tapped);

  // With the SPU disabled only silence is written: sweeps, capture, noise, reverb and the CD ring
  // all stand still, though the frames still count as rendered.
  if (!(cs.cnt & CNT_ENABLE)) {
    std::memset(out, 0, sizeof(i16) * 2 * static_cast<size_t>(n));
    if (shadow) {
      for (int f = 0; f < tapped; ++f) {
        tap[f].main_l = static_cast<i16>(volume_in_use(reg(R_MAIN_VOL_L), g_spu.main_vol[0]) >> 1);
        tap[f].main_r = static_cast<i16>(volume_in_use(reg(R_MAIN_VOL_R), g_spu.main_vol[1]) >> 1);
      }
      spu_shadow_tap_set_count(tapped);
    }
  } else if (!any_active && !shadow) {
    // Nothing sounds and nothing listens to the voices: skip them.
    for (int f = 0; f < n; ++f) {
      // finish_frame must still run without voices, since CD audio, capture, noise and the reverb
      // tail go on.
      Frame fr{};
      take_main_volumes(fr);
      finish_frame(fr, cs, out + 2 * f);
    }
    for (int done = 0; done < n; done += SHADOW_FRAMES)
      audio_trace_pcm(3, kSilence, std::min(SHADOW_FRAMES, n - done));
  } else {
    for (int f = 0; f < n; ++f) {
      Frame fr{};
      take_main_volumes(fr);
      ShadowFrameTap *ft = shadow && f < SHADOW_FRAMES ? &tap[f] : nullptr;
      if (any_active) mix_voices(fr, cs, ft);
      if (f < SHADOW_FRAMES) {
        // Taken before finish_frame adds CD audio and reverb to the same sums.
        s_voice_sum[2 * f] = static_cast<i16>(clamp16(fr.mix[0]));
        s_voice_sum[2 * f + 1] = static_cast<i16>(clamp16(fr.mix[1]));
      }
      finish_frame(fr, cs, out + 2 * f);
      if (ft) {
        ft->main_l = static_cast<i16>(fr.main[0] >> 1);
        ft->main_r = static_cast<i16>(fr.main[1] >> 1);
        ft->enabled = 1;
      }
    }
    if (shadow) spu_shadow_tap_set_count(tapped);
    audio_trace_pcm(3, s_voice_sum, tapped);
    // Frames beyond the sum buffer are traced as silence, so that this trace stays as long as the
    // output trace.
    for (int done = tapped; done < n; done += 256) audio_trace_pcm(3, kSilence, std::min(256, n - done));
  }
  g_spu.rendered_frames += static_cast<u64>(n);
  g_spu.last_peak = cs.peak;
  g_spu.peak = std::max(g_spu.peak, cs.peak);
  // Runs after the peak and the taps are complete, and before the output is traced, so the trace
  // holds what this call leaves in the buffer.
  spu_shadow_process(out, n);
  audio_trace_pcm(0, out, n);
}
