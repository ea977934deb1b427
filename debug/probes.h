#pragma once
// PC probes, the MMIO write and read traces, the GP1 trace and the stored freeze frame.
#include "core/cpu_context.h"

// Adds the addresses of a list (items split at commas, blanks, tabs and newlines; decimal,
// 0x-hexadecimal or leading-zero octal) to the probe slots; the number of items accepted.
int pc_probe_parse_list(const char *text);
// Server start: probes from PSX_QM_INTRO_PROBE / PSX_PC_PROBE, the read trace's two default
// ranges, empty traces.
void probes_init_from_env();

extern u32 g_capture_freeze_frame;
