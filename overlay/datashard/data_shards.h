#pragma once
// Data shards: memoised calls of pure guest functions. A call's inputs (bytes read before being
// written), outputs (bytes written, result registers) and cycles are recorded, keyed by the
// function and its first four arguments; a later call with the same key and unchanged inputs is
// replayed instead of executed. Completed shards are also written to the cache's shard folder.
#include "core/cpu_context.h"

// Sets the shard folder "<cache root>/<game id>/datashards" when both are given.
void ds_init(const char *cache_root, const char *game_id);
void ds_set_enabled(int on);
// The counters as JSON members without braces; returns the length written.
int ds_stats_json(char *buffer, int size);

// Entry and return hooks translated code calls for memoised functions. enter returns 1 when the
// call was replayed: ctx->pc is the return address and the function must not run.
extern "C" int psx_datashard_enter(PsxCpuContext *ctx, u32 key);
extern "C" void psx_datashard_ret(PsxCpuContext *ctx);

// Recording notes from the memory bus and the scheduler.
void ds_note_read(u32 addr, u32 size);
void ds_note_write(u32 addr, u32 size);
void ds_note_dma_write();
void ds_note_thread_switch();
void ds_note_mmio();

// Shard files kept in the folder; older ones are deleted beyond it (bounds the disk use).
constexpr int DS_FILE_CAP_DEFAULT = 4096;
void ds_set_file_cap(int cap);
// Tests: forget every shard, counter, the folder and the recording.
void ds_reset_for_tests();
