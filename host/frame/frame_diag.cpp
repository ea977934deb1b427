// Runtime performance diagnostics and the stack profile of the host frame.
#include "host/frame/frame_diag.h"

#include <SDL.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/env.h"
#include "core/interrupts.h"
#include "core/frame_counter.h"
#include "devices/audio_trace.h"
#include "host/audio/audio_out.h"
#include "host/frame/frame_hooks.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/exec_hooks.h"
#include "overlay/interp.h"
#include "overlay/overlay_loader.h"
#include "render/gl/gl_renderer.h"

namespace {

// Gathers performance counters and prints them to stdout in two forms: one report over a chosen
// range of frames and a repeating line at a set interval. Both subtract an earlier snapshot from a
// new one and leave the running totals alone, so they don't disturb each other. Frame begin reads
// the settings on its first run and counts the time since the last frame end as guest work, so
// begin and end must alternate. A separate ring holds stack samples, which are written out as
// JSON.
constexpr uint32_t PERF_INTERVAL_MIN_MS = 250;
constexpr uint32_t PERF_INTERVAL_MAX_MS = 600000;

// The reports work from the difference between two snapshots; first_div and capture_last_delta are
// not subtracted but printed as they stand.
struct PerfSnapshot {
  uint64_t time;
  uint64_t frame;
  uint64_t guest_work, pacer, autocapture, provider_poll;
  uint64_t dirty_insns, dirty_dispatches;
  uint64_t vblank_raises;
  uint64_t spu_frames;
  // OpenGL CPU-upload flushes, rectangles, pixels and the ticks spent converting, uploading and
  // drawing them (all 0 without an OpenGL context).
  GlUploadDiag gl;
  uint64_t underruns, overruns;
  // Overlay loader, shadow comparison and capture counters.
  uint64_t ov_loads, ov_invalidations, ov_native, ov_interp, ov_stale, ov_revalidations;
  uint64_t shadow_calls, shadow_divs;
  uint32_t first_div;
  uint32_t capture_triggers, capture_overlays;
  uint64_t capture_last_delta;
};

// Settings, running totals and report bases in one object, so that assigning a fresh one resets
// them together. Times are in performance counter ticks and frequency is ticks per second; its
// default of 1 keeps divisions by it defined.
struct RuntimePerf {
  bool initialised = false;
  bool enabled = false;
  uint32_t interval_ms = 5000;
  uint64_t frequency = 1;
  uint64_t last_frame_end = 0;
  uint64_t guest_work = 0, pacer = 0, autocapture = 0, provider_poll = 0;
  bool bench = false, bench_started = false, bench_done = false;
  uint64_t bench_start = 0, bench_end = 0;
  PerfSnapshot start{};
  bool tick_based = false;
  PerfSnapshot last_tick{};
};

RuntimePerf g_runtime_perf;

// Reads the decimal digits in [s, end), so one side of start:end can be parsed in place. Empty
// text, a sign, a space or another character fails, and out is then left untouched.
bool parse_u64(const char *s, const char *end, uint64_t *out) {
  if (s == end) return false;
  uint64_t v = 0;
  for (const char *p = s; p < end; p++) {
    if (*p < '0' || *p > '9') return false;
    // Keeps v * 10 + 9 within 64 bits whatever the digit: v may reach 1844674407370955160. The few
    // largest values, from 18446744073709551610 up, are refused although they would fit.
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  *out = v;
  return true;
}

PerfSnapshot snapshot(uint64_t now) {
  double fill = 0, target = 0, corr = 0;
  uint64_t under = 0, over = 0;
  int legacy = 0, rate = 0;
  psx_audio_out_stats(&fill, &target, &under, &over, &corr, &legacy, &rate);
  PerfSnapshot s{};
  s.time = now;
  s.frame = s_frame_count;
  s.guest_work = g_runtime_perf.guest_work;
  s.pacer = g_runtime_perf.pacer;
  s.autocapture = g_runtime_perf.autocapture;
  s.provider_poll = g_runtime_perf.provider_poll;
  s.dirty_insns = g_dirty_ram_insns_run;
  s.dirty_dispatches = g_dirty_window_dispatches;
  s.vblank_raises = g_vblank_raise_count;
  AudioTraceStats audio{};
  audio_trace_get_stats(&audio);
  s.spu_frames = audio.total[0];
  gl_renderer_runtime_diag(&s.gl);
  s.underruns = under;
  s.overruns = over;
  overlay_loader_get_counters(&s.ov_loads, &s.ov_invalidations, &s.ov_native, &s.ov_interp, &s.ov_stale,
                              &s.ov_revalidations);
  overlay_loader_get_shadow_summary(&s.shadow_calls, &s.shadow_divs, &s.first_div);
  uint32_t enabled = 0;
  overlay_autocapture_get_status(&enabled, &s.capture_triggers, &s.capture_last_delta);
  s.capture_overlays = overlay_capture_count();
  return s;
}

// Converts to double before multiplying, so large tick counts can't overflow. At 10000000 ticks
// per second, 25000 ticks are 2.5 ms.
double ms(uint64_t ticks) { return static_cast<double>(ticks) * 1000.0 / static_cast<double>(g_runtime_perf.frequency); }

void read_settings() {
  RuntimePerf &p = g_runtime_perf;
  // Set even when the diagnostics turn out to be off, so the environment is read once and not on
  // each frame.
  p.initialised = true;
  const uint64_t f = SDL_GetPerformanceFrequency();
  p.frequency = f ? f : 1;
  int cache = -1;
  p.enabled = psx_env_flag("PSX_RUNTIME_PERF_DIAG", &cache) != 0;
  if (!p.enabled) return;
  if (const char *v = psx_env_get("PSX_RUNTIME_PERF_DIAG_MS")) {
    uint64_t n = 0;
    if (parse_u64(v, v + std::strlen(v), &n)) {
      // Clamped while still 64 bits wide, so a huge value becomes 600000 and doesn't wrap in the
      // cast; 100 becomes 250. Text that doesn't parse leaves the default of 5000.
      p.interval_ms = static_cast<uint32_t>(n < PERF_INTERVAL_MIN_MS ? PERF_INTERVAL_MIN_MS
                                                                     : (n > PERF_INTERVAL_MAX_MS ? PERF_INTERVAL_MAX_MS : n));
    } else {
      std::fprintf(stderr, "vantrel: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", v);
    }
  }
  if (const char *v = psx_env_get("PSX_BENCH_WINDOW")) {
    const char *colon = std::strchr(v, ':');
    uint64_t a = 0, b = 0;
    // Both numbers must parse and the end must lie after the start: 600:1200 is taken, 600:600 and
    // 0:10 are refused. The tests run left to right, so colon is known to exist before it is used.
    if (colon && parse_u64(v, colon, &a) && parse_u64(colon + 1, colon + std::strlen(colon), &b) && a >= 1 && b > a) {
      p.bench = true;
      p.bench_start = a;
      p.bench_end = b;
    } else {
      std::fprintf(stderr, "vantrel: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                   v);
    }
  }
  if (p.bench)
    std::printf("vantrel: runtime perf diagnostics enabled: interval=%u ms, bench=%" PRIu64 ":%" PRIu64 "\n",
                p.interval_ms, p.bench_start, p.bench_end);
  else
    std::printf("vantrel: runtime perf diagnostics enabled: interval=%u ms\n", p.interval_ms);
  std::fflush(stdout);
}

void bench_window(uint64_t now) {
  RuntimePerf &p = g_runtime_perf;
  if (!p.bench || p.bench_done) return;
  // The frame number must match exactly: a count that is already past the start, or skips it,
  // doesn't open the window. The end is matched the same way.
  if (!p.bench_started && s_frame_count == p.bench_start) {
    p.start = snapshot(now);
    p.bench_started = true;
    return;
  }
  if (!p.bench_started || s_frame_count != p.bench_end) return;
  const PerfSnapshot e = snapshot(now);
  p.bench_done = true;
  std::printf("[BENCH] window=%" PRIu64 ":%" PRIu64 " frames=%" PRIu64
              " wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f autocapture_main_ms=%.3f provider_poll_ms=%.3f "
              "dirty_insns=+%llu dirty_dispatches=+%llu overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u "
              "overlay_invalidations=+%u overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u "
              "capture_triggers=+%u capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
              p.start.frame, e.frame, e.frame - p.start.frame, ms(e.time - p.start.time),
              ms(e.guest_work - p.start.guest_work), ms(e.pacer - p.start.pacer),
              ms(e.autocapture - p.start.autocapture), ms(e.provider_poll - p.start.provider_poll),
              static_cast<unsigned long long>(e.dirty_insns - p.start.dirty_insns),
              static_cast<unsigned long long>(e.dirty_dispatches - p.start.dirty_dispatches),
              static_cast<unsigned long long>(e.ov_native - p.start.ov_native),
              static_cast<unsigned long long>(e.ov_interp - p.start.ov_interp),
              static_cast<unsigned>(e.ov_loads - p.start.ov_loads),
              static_cast<unsigned>(e.ov_invalidations - p.start.ov_invalidations), 0u,
              static_cast<unsigned long long>(e.ov_stale - p.start.ov_stale),
              static_cast<unsigned>(e.ov_revalidations - p.start.ov_revalidations),
              e.capture_triggers - p.start.capture_triggers,
              static_cast<int>(e.capture_overlays - p.start.capture_overlays),
              static_cast<unsigned long long>(e.capture_last_delta));
  std::fflush(stdout);
}

// The periodic cadence line.
void cadence_report(uint64_t now) {
  RuntimePerf &p = g_runtime_perf;
  const PerfSnapshot e = snapshot(now);
  const PerfSnapshot &b = p.last_tick;
  const double secs = static_cast<double>(e.time - b.time) / static_cast<double>(p.frequency);
  const auto per_s = [&](uint64_t d) { return secs > 0 ? static_cast<double>(d) / secs : 0.0; };
  // Milliseconds spent per second of real time, so 1000 would be the whole of it: 400 ms of work
  // over 5 s prints 80.0.
  const auto ms_per_s = [&](uint64_t ticks) { return secs > 0 ? ms(ticks) / secs : 0.0; };
  double fill = 0, target = 0, corr = 0;
  uint64_t under = 0, over = 0;
  int legacy = 0, rate = 0;
  psx_audio_out_stats(&fill, &target, &under, &over, &corr, &legacy, &rate);
  u32 hot = 0;
  u64 hot_calls = 0, load_total = 0, load_max = 0, load_last = 0;
  overlay_loader_take_hot_native(&hot, &hot_calls);
  // The load times go into the line as the loader gives them, not as differences from the last
  // tick.
  overlay_loader_get_load_timing(&load_total, &load_max, &load_last);
  std::printf("vantrel: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, overflows=+%llu, "
              "corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f draw=%.1f ms/s; work "
              "guest=%.1f pacer=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f insn/s %.0f dispatch/s; overlay "
              "native=+%llu interp=+%llu hot_native=0x%08X/+%llu shadow=+%llu div=+%llu first_div=0x%08X loads=+%u "
              "revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture triggers=+%u overlays=+%d "
              "last_dispatch_delta=%llu\n",
              per_s(e.vblank_raises - b.vblank_raises), per_s(e.spu_frames - b.spu_frames), fill,
              static_cast<unsigned long long>(e.underruns - b.underruns),
              static_cast<unsigned long long>(e.overruns - b.overruns), corr, per_s(e.gl.flushes - b.gl.flushes),
              per_s(e.gl.rects - b.gl.rects), per_s(e.gl.pixels - b.gl.pixels) / 1e6,
              ms_per_s(e.gl.ticks_convert - b.gl.ticks_convert), ms_per_s(e.gl.ticks_upload - b.gl.ticks_upload),
              ms_per_s(e.gl.ticks_draw - b.gl.ticks_draw),
              ms_per_s(e.guest_work - b.guest_work), ms_per_s(e.pacer - b.pacer), ms_per_s(e.autocapture - b.autocapture),
              ms_per_s(e.provider_poll - b.provider_poll), per_s(e.dirty_insns - b.dirty_insns),
              per_s(e.dirty_dispatches - b.dirty_dispatches), static_cast<unsigned long long>(e.ov_native - b.ov_native),
              static_cast<unsigned long long>(e.ov_interp - b.ov_interp), hot, static_cast<unsigned long long>(hot_calls),
              static_cast<unsigned long long>(e.shadow_calls - b.shadow_calls),
              static_cast<unsigned long long>(e.shadow_divs - b.shadow_divs), e.first_div,
              static_cast<unsigned>(e.ov_loads - b.ov_loads), static_cast<unsigned>(e.ov_revalidations - b.ov_revalidations),
              static_cast<double>(load_total), static_cast<double>(load_max), static_cast<double>(load_last),
              e.capture_triggers - b.capture_triggers, static_cast<int>(e.capture_overlays - b.capture_overlays),
              static_cast<unsigned long long>(e.capture_last_delta));
  std::fflush(stdout);
  // Comes last because b refers to p.last_tick: storing e earlier would turn the differences
  // printed above into 0.
  p.last_tick = e;
}

// Stack profile: no host stack depth is measured in this runtime (guest code runs on the
// emulation thread's own stack), so every sample reads 0 KiB.
constexpr uint32_t STACK_PROFILE_RING = 512;
// One sample each 128 frames in a ring of 512 covers the latest 65536 frames.
constexpr uint32_t STACK_PROFILE_STRIDE = 128;
struct StackSample {
  uint32_t frame, kib;
};
StackSample s_stack_ring[STACK_PROFILE_RING];
uint32_t s_stack_seq = 0;
uint32_t s_stack_now_frame = 0;

}  // namespace

void runtime_perf_frame_begin() {
  RuntimePerf &p = g_runtime_perf;
  if (!p.initialised) read_settings();
  if (!p.enabled) return;
  const uint64_t now = SDL_GetPerformanceCounter();
  // The time from the last frame end to this begin is guest work. It is added before bench_window,
  // whose snapshot must include it; on the first frame there is no earlier end to measure from.
  if (p.last_frame_end) p.guest_work += now - p.last_frame_end;
  bench_window(now);
}

// Doesn't read the settings itself, so it does nothing until runtime_perf_frame_begin has run and
// found the diagnostics on. The first active call only stores a base.
void runtime_perf_diag_tick() {
  RuntimePerf &p = g_runtime_perf;
  if (!p.enabled) return;
  const uint64_t now = SDL_GetPerformanceCounter();
  if (!p.tick_based) {
    p.tick_based = true;
    p.last_tick = snapshot(now);
    return;
  }
  // The interval is a minimum: a late tick gives a longer window, and the rates divide by the time
  // really passed.
  if (static_cast<double>(now - p.last_tick.time) * 1000.0 / static_cast<double>(p.frequency) < p.interval_ms) return;
  cadence_report(now);
}

void runtime_perf_frame_end() {
  if (g_runtime_perf.enabled) g_runtime_perf.last_frame_end = SDL_GetPerformanceCounter();
}

// Ticks must be in SDL performance counter units, since the reports convert them with its
// frequency; they are dropped while the diagnostics are off or the settings are still unread.
void runtime_perf_add_pacer(uint64_t ticks) {
  if (g_runtime_perf.enabled) g_runtime_perf.pacer += ticks;
}

int runtime_perf_enabled() { return g_runtime_perf.enabled ? 1 : 0; }

// Also clears initialised, so the next frame begin reads the environment again; until then the
// diagnostics count as off.
void runtime_perf_reset() { g_runtime_perf = RuntimePerf{}; }

void stack_profile_on_frame(uint64_t frame) {
  s_stack_now_frame = static_cast<uint32_t>(frame);
  if (frame % STACK_PROFILE_STRIDE == 0) s_stack_ring[s_stack_seq++ % STACK_PROFILE_RING] = {s_stack_now_frame, 0};
}

int stack_profile_json(char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const uint32_t count = s_stack_seq < STACK_PROFILE_RING ? s_stack_seq : STACK_PROFILE_RING;
  int pos = std::snprintf(buffer, static_cast<size_t>(size),
                          "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[",
                          s_stack_now_frame, 0u, 0u, STACK_PROFILE_STRIDE, count);
  if (pos < 0 || pos >= size) return 0;
  // Stops once fewer than 48 bytes remain: a sample takes at most 33 characters, which leaves room
  // to close the array. In a small buffer the list can thus be shorter than the stated count.
  for (uint32_t i = 0; i < count && size - pos >= 48; i++) {
    // Walks from oldest to newest. After 600 samples count is 512, so i = 0 reads slot 88, the
    // oldest left; count never exceeds s_stack_seq, so the subtraction can't wrap.
    const StackSample &s = s_stack_ring[(s_stack_seq - count + i) % STACK_PROFILE_RING];
    const int w = std::snprintf(buffer + pos, static_cast<size_t>(size - pos), "%s{\"f\":%u,\"kb\":%u}", i ? "," : "",
                                s.frame, s.kib);
    if (w <= 0 || w >= size - pos) break;
    pos += w;
  }
  if (size - pos < 3) return 0;
  pos += std::snprintf(buffer + pos, static_cast<size_t>(size - pos), "]}");
  return pos + 2;
}
