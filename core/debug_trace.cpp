/*
 * Defines the two arming flags, clear until a recorder sets them.
 */
#include "core/debug_trace.h"

int g_ram_store_watches_armed = 0;
int g_mmio_read_trace_armed = 0;
