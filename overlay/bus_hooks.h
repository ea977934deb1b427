#pragma once
// Hooks the memory bus calls on guest memory traffic: lockstep recording/replay, data-shard
// recording and the overlay loader's write notifications.
#include "core/cpu_context.h"
#include "overlay/datashard/data_shards.h"

// Lockstep: in record mode appends a read record and its result is ignored; in replay mode
// returns the recorded value instead of memory.
u32 ls_read_hook(u32 addr, u32 size, u32 value);
void ls_write_hook(u32 addr, u32 size, u32 value);


// A store hit a watched overlay page.
void overlay_loader_note_code_write();
// A store into the code of a native overlay function on the active call stack.
void overlay_loader_active_write_check(u32 addr, u32 size);
