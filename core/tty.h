#pragma once
// Guest TTY: guest text output echoed line by line to standard error and kept as a raw byte ring.
#include <cstddef>
#include "core/cpu_context.h"

constexpr u32 PSX_GUEST_TTY_RING_SIZE = 65536;
constexpr u32 PSX_GUEST_TTY_LINE_MAX = 256;

void psx_guest_tty_putchar(int c);
// Copies the newest min(size, ring size, total) bytes, oldest first, and returns that count.
// buf may be null to ask only for the count and the total; out_total may be null.
std::size_t psx_guest_tty_snapshot(u8 *buf, std::size_t size, u64 *out_total);
void psx_guest_tty_reset();
