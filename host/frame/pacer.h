#pragma once
// Frame pacing and present cadence: whether driver vsync or the wall-clock pacer paces frames,
// the pacer itself, and the host clock and sleep functions.
#include <cstdint>

struct FramePacer {
  uint64_t deadline;  // performance-counter time of the next frame; 0 = unset
};
extern FramePacer s_frame_pacer;
extern int g_present_vsync_disabled;
extern int g_present_slow_count;
extern int g_smooth_60fps;  // owned by the start-up settings

// Performance counter used by the pacer (replaceable by tests).
struct PacerClock {
  uint64_t (*counter)();
  uint64_t (*frequency)();
  void (*sleep_ms)(uint32_t ms);
};
void frame_pacer_set_clock(const PacerClock *clock);  // null restores SDL's counter

void frame_pacer_wait(FramePacer *pacer, double period_ms);
unsigned frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t cap);
// The pacing period: 20 ms on PAL, g_frame_period_ms on NTSC or when a mod pins the rate.
double host_frame_pacing_period_ms();

int host_driver_vsync_unreliable();
int host_driver_vsync_trusted();
int present_vsync_owns_cadence();
extern "C" int psx_present_vsync_owns_cadence();
unsigned present_effective_swap_interval();
void apply_present_cadence();
void present_track_video_standard();
// Forgets the cached video standard and driver trust (tests, state loads).
void present_cadence_reset_cache();

int64_t psx_host_mono_ms();
void psx_host_sleep_ms(uint32_t ms);
void psx_host_sleep_micros(uint64_t us);
extern "C" int psx_smooth_60fps_set(int on);

struct FrameInterpolationSchedule {
  double next_guest_frame;
  double next_present;
  double window_start;
  double window_end;
  double present_period;
};
struct FrameInterpolationBegin {
  int ok;
  double present_period;
};
void frame_interpolation_schedule_reset(FrameInterpolationSchedule *s);
FrameInterpolationBegin frame_interpolation_schedule_begin(FrameInterpolationSchedule *s, uint64_t now,
                                                           uint64_t frequency, double guest_fps,
                                                           double present_fps);
int frame_interpolation_schedule_next(FrameInterpolationSchedule *s, uint64_t now, uint64_t *out_time,
                                      double *out_blend);
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule *s);
