#pragma once
// Audio trace: four taps of 16-bit stereo frames with running statistics (0 the SPU output, 1 the
// SPU's CD audio input, 2 the host output stream, 3 the sum of the SPU voices) and a ring of
// audio events, read by the debug server; a tap can be dumped as a WAV file into the debug dump
// folder.
#include <string>
#include "core/cpu_context.h"

// Event kinds, numbered by the feeders.
enum AudioTraceKind : u32 {
  AUDIO_EV_SPU_WRITE = 1,
  AUDIO_EV_PUMP = 2,
  AUDIO_EV_PUMP_SKIP = 3,
  AUDIO_EV_UNDERRUN = 4,
  AUDIO_EV_MUTE = 5,
  AUDIO_EV_UNMUTE = 6,
  AUDIO_EV_CD_PUSH = 7,
  AUDIO_EV_SPU_DMA = 8,
  AUDIO_EV_XA_SECTOR = 9,
  AUDIO_EV_TURBO_SINK = 10,
  AUDIO_EV_SPU_DMA_READ = 11,
};

constexpr u32 AUDIO_TRACE_TAP_FRAMES = 1u << 22;
constexpr u32 AUDIO_TRACE_EVENTS = 1u << 19;

struct AudioTraceEvent {
  u64 seq;
  u64 tap0_total;
  i32 frame;
  u16 kind;
  u16 zero;
  i32 value;
  i32 aux;
};

struct AudioTraceStats {
  u64 total[4];
  u64 nonzero[4];
  u64 audible[4];
  i32 peak[4];
  u64 pump_calls, pump_skips, underruns;
  i32 queue_hiwater, queue_lowater;
  u64 mute_events, unmute_events, events_written;
};

void audio_trace_init();
void audio_trace_note_frame(u64 frame);
void audio_trace_event(u32 kind, u32 value, u32 aux);
void audio_trace_pcm(int tap, const i16 *stereo, int frames);
void audio_trace_set_tap_rate(int tap, int rate);
int audio_trace_tap_rate(int tap);
void audio_trace_get_stats(AudioTraceStats *out);
u64 audio_trace_tap_total(int tap);
u64 audio_trace_events_total();
u32 audio_trace_events_get(AudioTraceEvent *out, u32 n);
// Writes frames [start, start + count) of a tap (start < 0: the oldest retained; count 0: all
// available) as a 16-bit stereo WAV file. name is resolved inside the debug dump folder: absolute
// names and names leading out of it are refused. Frames written, or -1 with the reason in why.
i64 audio_trace_dump_wav(int tap, const char *name, i64 start, i64 count, std::string *why = nullptr);
