#pragma once
// Overlay capture: CD-ROM DMA blocks kept with their bytes, and snapshots of the RAM windows that
// hold executed code, written as capture files for a later compile of native overlay objects.
#include "core/cpu_context.h"

struct OverlayCaptureSnapshot {
  u8 *ram;            // 2 MiB copy
  u8 *dispatch_marks;  // 64 KiB
  u8 *exec_marks;      // 64 KiB
  u32 *selection;
  u32 word_count;
  u64 result;  // committed signature, 0 while not committed
  u64 sequence;
  u64 retry_frame;
  u32 attempts;
};

int overlay_capture_set_path(const char *path);
void overlay_capture_set_enabled(int on);
int overlay_capture_is_active();
void overlay_capture_configure_history(int enabled, const char *immutable_dir, const char *game_id);
void overlay_capture_on_dma(u32 address, u32 length, const u8 *bytes);
void overlay_capture_before_dma(u32 address, u32 length);
void overlay_capture_write_json();
u32 overlay_capture_count();
u32 overlay_capture_get_region_crc(u32 address, u32 size);

OverlayCaptureSnapshot *capture_snapshot_create(u32 low, u32 high);
void capture_snapshot_free(OverlayCaptureSnapshot *s);
u64 capture_next_sequence();
void capture_clear_all_marks();

// Preserve writer and autocapture (capture_writers.cpp).
int preserve_writer_start();
// Takes ownership; 0 when the queue could not take it (the caller still owns it).
int preserve_queue_push(OverlayCaptureSnapshot *s);
void overlay_autocapture_set_enabled(int on);
void overlay_autocapture_tick();
void overlay_autocapture_get_status(u32 *enabled, u32 *triggers, u64 *last_delta);
u64 overlay_autocapture_last_insns_delta();
void overlay_autocapture_get_futility(u32 *backoff, u32 *futile);
const char *overlay_autocapture_gate_name();
u64 overlay_autocapture_ms_since_sample();
void overlay_autocapture_get_gates(u32 *capture_active, int *write_state, int *job_pending, int *job_attempts,
                                   int *provider_pending, int *provider_attempts);
void overlay_autocapture_shutdown();
void overlay_capture_wait_pending();

// Tests: forget capture state (not the files).
void overlay_capture_reset_for_tests();
