/*
 * Every guest byte enters a ring indexed by a running total and, carriage returns and newlines
 * aside, a line buffer printed at a newline or when full.
 */
#include "core/tty.h"

#include <cstdio>

static u8 s_guest_tty_ring[PSX_GUEST_TTY_RING_SIZE];
static u64 s_guest_tty_total;
static char s_guest_tty_line[PSX_GUEST_TTY_LINE_MAX + 1];
static u32 s_guest_tty_line_len;

static void tty_flush_line() {
  s_guest_tty_line[s_guest_tty_line_len] = '\0';
  std::fprintf(stderr, "tty: %s\n", s_guest_tty_line);
  s_guest_tty_line_len = 0;
}

void psx_guest_tty_putchar(int c) {
  const u8 ch = u8(c);
  s_guest_tty_ring[s_guest_tty_total % PSX_GUEST_TTY_RING_SIZE] = ch;
  ++s_guest_tty_total;
  if (ch == '\n') {
    tty_flush_line();
    return;
  }
  // Flushing before the append keeps the length within PSX_GUEST_TTY_LINE_MAX, so the terminator
  // fits in the extra byte.
  if (s_guest_tty_line_len >= PSX_GUEST_TTY_LINE_MAX) tty_flush_line();
  if (ch != '\r') s_guest_tty_line[s_guest_tty_line_len++] = char(ch);
}

std::size_t psx_guest_tty_snapshot(u8 *buf, std::size_t size, u64 *out_total) {
  const u64 total = s_guest_tty_total;
  u64 count = size;
  if (count > PSX_GUEST_TTY_RING_SIZE) count = PSX_GUEST_TTY_RING_SIZE;
  if (count > total) count = total;
  if (out_total) *out_total = total;
  if (buf) {
    // With a total of 65540 and a count of 10, first is 65530 and the copy wraps to index 0.
    const u64 first = total - count;
    for (u64 i = 0; i < count; ++i) buf[i] = s_guest_tty_ring[(first + i) % PSX_GUEST_TTY_RING_SIZE];
  }
  return std::size_t(count);
}

void psx_guest_tty_reset() {
  s_guest_tty_total = 0;
  s_guest_tty_line_len = 0;
}
