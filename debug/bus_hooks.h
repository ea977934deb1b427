#pragma once
// Diagnostic hooks the memory bus calls on guest stores and I/O-port accesses.
#include "core/cpu_context.h"
#include "core/debug_trace.h"

void debug_server_trace_write_check(u32 addr, u32 old_value, u32 new_value, u32 size);
void debug_server_trace_mmio_read(u32 addr, u32 value, u32 size);
void debug_server_trace_mmio_write(u32 addr, u32 value, u32 size);
// Reported for every RAM word load while g_ram_read_watch_active is set.
void debug_server_trace_ram_read_watch(u32 ram_off, u32 value);

// Every RAM store, against the watched parity words.
void parity_trace_note_write(u32 addr, u32 size, u32 writer_pc);

// Nonzero once the game proper has started; the game-specific store filters apply only then.
int fntrace_is_game_started();
// Marks the game as started (or not); the game-start detection drives it.
void fntrace_set_game_started(int started);
