#pragma once
// Writes a freshly formatted, empty 128 KiB memory-card image. 0 on success, -1 on failure
// (errno says why).
int orlixui_memcard_format_file(const char *path);
