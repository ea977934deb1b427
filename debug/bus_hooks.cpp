// Store and I/O-port hooks of the memory bus whose traces have no recorder in this system (the
// write and MMIO traces belong to command families not built here): each returns at
// once. The parity trace's store hook and the RAM read watch live with their rings.
#include "debug/bus_hooks.h"

void debug_server_trace_write_check(u32, u32, u32, u32) {}
void debug_server_trace_mmio_read(u32, u32, u32) {}
void debug_server_trace_mmio_write(u32, u32, u32) {}

