#pragma once
// Boot-timing marks: when PSX_LAUNCHER_BOOT_TIMING (or LNG_BOOT_TIMING) is on, each mark prints
// the time since the previous mark and since the first one.
void launcher_boot_timing_mark(const char *label);
