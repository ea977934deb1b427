#pragma once
// Audio trace taps and event ring (least form: the host's calls are accepted; only the tap rates
// and the pump counters are kept).
#include "core/cpu_context.h"

// Event kinds the host notes.
enum AudioTraceKind : u32 {
  AUDIO_EV_PUMP = 2,
  AUDIO_EV_PUMP_SKIP = 3,
  AUDIO_EV_UNDERRUN = 4,
  AUDIO_EV_MUTE = 5,
  AUDIO_EV_UNMUTE = 6,
  AUDIO_EV_TURBO_SINK = 10,
};

void audio_trace_init();
void audio_trace_note_frame(u64 frame);
void audio_trace_event(u32 kind, u32 value, u32 aux);
void audio_trace_pcm(int tap, const i16 *stereo, int frames);
void audio_trace_set_tap_rate(int tap, int rate);
int audio_trace_tap_rate(int tap);
