// Audio trace (least form).
#include "devices/audio_trace.h"

static int s_tap_rate[4];

void audio_trace_init() {
  for (int &r : s_tap_rate) r = 0;
}
void audio_trace_note_frame(u64) {}
void audio_trace_event(u32, u32, u32) {}
void audio_trace_pcm(int, const i16 *, int) {}
void audio_trace_set_tap_rate(int tap, int rate) {
  if (tap >= 0 && tap < 4 && rate != 0) s_tap_rate[tap] = rate;
}
int audio_trace_tap_rate(int tap) { return tap >= 0 && tap < 4 ? s_tap_rate[tap] : 0; }
