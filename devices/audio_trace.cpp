// Audio trace taps and event ring. Feeding a tap costs a copy and three comparisons per frame and
// never allocates: the rings are static. Tap 2 is fed on the SDL audio thread while the debug
// server reads it on the emulation thread, so every tap's counters are atomics and a frame's
// count is published only after the frame is stored. Once a ring has wrapped, the feeder
// overwrites the oldest frames, which are the first ones a dump reads: the ring's frames are
// stored and read under the tap's lock, and a dump copies them out in short pieces before it
// writes its file, so the feeder never waits for the disk.
#include "devices/audio_trace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/dump_paths.h"

namespace {

struct Tap {
  i16 ring[AUDIO_TRACE_TAP_FRAMES * 2];
  // Held while frames go into the ring or come out of it; never across a file write.
  std::mutex ring_lock;
  std::atomic<u64> total, nonzero, audible;
  std::atomic<i32> peak;
};
Tap s_taps[4];
std::atomic<u32> s_tap_rate[4] = {44100, 44100, 44100, 44100};

AudioTraceEvent s_events[AUDIO_TRACE_EVENTS];
u64 s_event_head;
i32 s_noted_frame;
u64 s_pump_calls, s_pump_skips, s_underruns, s_mute_events, s_unmute_events;
i32 s_queue_hiwater, s_queue_lowater = -1;

bool tap_ok(int tap) { return tap >= 0 && tap < 4; }

}  // namespace

void audio_trace_init() {
  for (Tap &t : s_taps) {
    t.total.store(0);
    t.nonzero.store(0);
    t.audible.store(0);
    t.peak.store(0);
  }
  s_event_head = 0;
  s_noted_frame = 0;
  s_pump_calls = s_pump_skips = s_underruns = s_mute_events = s_unmute_events = 0;
  s_queue_hiwater = 0;
  s_queue_lowater = -1;
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void audio_trace_set_tap_rate(int tap, int rate) {
  if (tap_ok(tap) && rate > 0) s_tap_rate[tap].store(static_cast<u32>(rate));
}

int audio_trace_tap_rate(int tap) { return tap_ok(tap) ? static_cast<int>(s_tap_rate[tap].load()) : 44100; }

void audio_trace_note_frame(u64 frame) { s_noted_frame = static_cast<i32>(frame); }

void audio_trace_pcm(int tap, const i16 *stereo, int frames) {
  if (!tap_ok(tap) || !stereo || frames < 1) return;
  Tap &t = s_taps[tap];
  std::unique_lock<std::mutex> ring_held(t.ring_lock);
  const u64 total = t.total.load(std::memory_order_relaxed);
  // The frames go in as at most two runs up to the ring's end.
  u64 done = 0;
  while (done < static_cast<u64>(frames)) {
    const u32 at = static_cast<u32>((total + done) & (AUDIO_TRACE_TAP_FRAMES - 1));
    const u64 run = std::min<u64>(static_cast<u64>(frames) - done, AUDIO_TRACE_TAP_FRAMES - at);
    std::memcpy(&t.ring[2 * at], stereo + 2 * done, 4 * run);
    done += run;
  }
  t.total.store(total + static_cast<u64>(frames), std::memory_order_release);
  ring_held.unlock();
  // Branch-free so that the compiler can count many frames at once.
  u64 nonzero = 0, audible = 0;
  i32 peak = t.peak.load(std::memory_order_relaxed);
  for (int i = 0; i < frames; ++i) {
    const i32 l = stereo[2 * i], r = stereo[2 * i + 1];
    const i32 al = l < 0 ? -l : l, ar = r < 0 ? -r : r;
    const i32 mag = al > ar ? al : ar;
    nonzero += mag > 0;
    audible += mag > 256;
    peak = mag > peak ? mag : peak;
  }
  t.nonzero.fetch_add(nonzero, std::memory_order_relaxed);
  t.audible.fetch_add(audible, std::memory_order_relaxed);
  t.peak.store(peak, std::memory_order_relaxed);
}

void audio_trace_event(u32 kind, u32 value, u32 aux) {
  AudioTraceEvent &e = s_events[s_event_head & (AUDIO_TRACE_EVENTS - 1)];
  e.seq = s_event_head;
  e.tap0_total = s_taps[0].total.load(std::memory_order_relaxed);
  e.frame = s_noted_frame;
  e.kind = static_cast<u16>(kind);
  e.zero = 0;
  e.value = static_cast<i32>(value);
  e.aux = static_cast<i32>(aux);
  ++s_event_head;
  switch (kind) {
    case AUDIO_EV_PUMP: {
      ++s_pump_calls;
      const i32 level = static_cast<i32>(aux);
      if (level > s_queue_hiwater) s_queue_hiwater = level;
      if (s_queue_lowater < 0 || level < s_queue_lowater) s_queue_lowater = level;
      break;
    }
    case AUDIO_EV_PUMP_SKIP: ++s_pump_skips; break;
    case AUDIO_EV_UNDERRUN: ++s_underruns; break;
    case AUDIO_EV_MUTE: ++s_mute_events; break;
    case AUDIO_EV_UNMUTE: ++s_unmute_events; break;
    default: break;
  }
}

void audio_trace_get_stats(AudioTraceStats *out) {
  if (!out) return;
  for (int i = 0; i < 4; ++i) {
    out->total[i] = s_taps[i].total.load(std::memory_order_acquire);
    out->nonzero[i] = s_taps[i].nonzero.load(std::memory_order_relaxed);
    out->audible[i] = s_taps[i].audible.load(std::memory_order_relaxed);
    out->peak[i] = s_taps[i].peak.load(std::memory_order_relaxed);
  }
  out->pump_calls = s_pump_calls;
  out->pump_skips = s_pump_skips;
  out->underruns = s_underruns;
  out->queue_hiwater = s_queue_hiwater;
  out->queue_lowater = s_queue_lowater < 0 ? 0 : s_queue_lowater;
  out->mute_events = s_mute_events;
  out->unmute_events = s_unmute_events;
  out->events_written = s_event_head;
}

u64 audio_trace_tap_total(int tap) { return tap_ok(tap) ? s_taps[tap].total.load(std::memory_order_acquire) : 0; }

u64 audio_trace_events_total() { return s_event_head; }

u32 audio_trace_events_get(AudioTraceEvent *out, u32 n) {
  if (!out || n == 0 || s_event_head == 0) return 0;
  const u64 retained = s_event_head < AUDIO_TRACE_EVENTS ? s_event_head : AUDIO_TRACE_EVENTS;
  const u32 count = static_cast<u32>(n < retained ? n : retained);
  const u64 first = s_event_head - count;
  for (u32 i = 0; i < count; ++i) out[i] = s_events[(first + i) & (AUDIO_TRACE_EVENTS - 1)];
  return count;
}

static void put_u32(u8 *p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}
static void put_u16(u8 *p, u16 v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}

struct WavJob {
  const i16 *stereo;
  u64 frames;
  u32 rate;
};

// The 44-byte RIFF header, then the frames from the ring in runs up to its end.
static int write_wav(std::FILE *f, void *user) {
  const WavJob &job = *static_cast<const WavJob *>(user);
  u8 h[44];
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, static_cast<u32>(36 + 4 * job.frames));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);
  put_u16(h + 22, 2);
  put_u32(h + 24, job.rate);
  put_u32(h + 28, 4 * job.rate);
  put_u16(h + 32, 4);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, static_cast<u32>(4 * job.frames));
  if (std::fwrite(h, 1, sizeof h, f) != sizeof h) return 0;
  return job.frames == 0 || std::fwrite(job.stereo, 4, job.frames, f) == job.frames;
}

// Frames taken under the tap's lock at a time: short enough that the audio thread feeding the
// tap never waits long for it.
constexpr u64 kCopyPiece = 65536;

// Copies frames [*first, end) of a tap into out. A frame the feeder overwrote before the copy got
// to it is gone, and so is everything before it (the dump stays one unbroken stretch of sound):
// the copy then starts again at the oldest frame still held, and *first moves there. False when
// nothing of the stretch is left.
static bool copy_tap_frames(Tap &t, u64 *first, u64 end, std::vector<i16> *out) {
  u64 pos = *first;
  out->clear();
  while (pos < end) {
    std::lock_guard<std::mutex> held(t.ring_lock);
    const u64 total = t.total.load(std::memory_order_relaxed);
    const u64 oldest = total > AUDIO_TRACE_TAP_FRAMES ? total - AUDIO_TRACE_TAP_FRAMES : 0;
    if (pos < oldest) {
      if (oldest >= end) return false;
      out->clear();
      pos = *first = oldest;
    }
    const u32 at = static_cast<u32>(pos & (AUDIO_TRACE_TAP_FRAMES - 1));
    const u64 run = std::min<u64>({end - pos, kCopyPiece, AUDIO_TRACE_TAP_FRAMES - at});
    out->insert(out->end(), t.ring + 2 * at, t.ring + 2 * (at + run));
    pos += run;
  }
  return true;
}

i64 audio_trace_dump_wav(int tap, const char *name, i64 start, i64 count, std::string *why) {
  auto fail = [why](std::string reason) -> i64 {
    if (why) *why = std::move(reason);
    return -1;
  };
  if (!tap_ok(tap)) return fail("no tap " + std::to_string(tap) + " (taps 0 to 3)");
  if (!name || !name[0]) return fail("missing path");
  char path[4096];
  const char *error = nullptr;
  if (!dbg_resolve_dump_path(name, nullptr, path, sizeof path, &error)) return fail(error);
  Tap &t = s_taps[tap];
  const u64 total = t.total.load(std::memory_order_acquire);
  if (total == 0) return fail("tap " + std::to_string(tap) + " holds no audio yet");
  const u64 retained = total < AUDIO_TRACE_TAP_FRAMES ? total : AUDIO_TRACE_TAP_FRAMES;
  const u64 oldest = total - retained;
  u64 first, available;
  if (start < 0) {
    first = oldest;
    available = retained;
  } else {
    first = static_cast<u64>(start) > oldest ? static_cast<u64>(start) : oldest;
    if (first >= total) return fail("tap " + std::to_string(tap) + " holds no frames from " + std::to_string(start) + " on");
    available = total - first;
  }
  u64 frames = (count <= 0 || static_cast<u64>(count) > available) ? available : static_cast<u64>(count);
  if (frames > AUDIO_TRACE_TAP_FRAMES) frames = AUDIO_TRACE_TAP_FRAMES;

  std::vector<i16> copy;
  try {
    copy.reserve(2 * frames);
  } catch (const std::bad_alloc &) {
    return fail("no memory for " + std::to_string(frames) + " frames");
  }
  if (!copy_tap_frames(t, &first, first + frames, &copy))
    return fail("tap " + std::to_string(tap) + " overwrote the frames while they were copied");
  frames = copy.size() / 2;
  WavJob job{copy.data(), frames, s_tap_rate[tap].load()};
  std::string written_why;
  if (!dbg_write_file_atomic(path, write_wav, &job, nullptr, &written_why)) return fail(written_why);
  return static_cast<i64>(frames);
}
