#pragma once
// A minimal PNG writer: 8-bit RGB, one IDAT of stored (uncompressed) deflate blocks.
#include <cstdio>

#include "core/cpu_context.h"

// rgb holds height rows of width * 3 bytes, top row first. 1 when written, 0 when a work buffer
// cannot be had or the file reports a write error.
int png_write_rgb(std::FILE *f, const u8 *rgb, u32 width, u32 height);

// Writes the PNG to path through a temporary sibling, flushed and renamed into place, so a failed
// write never leaves a partial picture (or destroys an earlier one). 1 when written. The host's
// screenshots and the debug server's pictures both go through here.
int png_write_rgb_file(const char *path, const u8 *rgb, u32 width, u32 height);
