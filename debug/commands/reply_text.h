#pragma once
// Text building shared by the command groups: replies are assembled in a std::string and sent
// as one line.
#include <string>

#include "core/cpu_context.h"

int reply_clamp(int v, int lo, int hi);
// printf-style append of any length.
void reply_appendf(std::string &s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Two hexadecimal digits per byte, lower case unless upper is set.
void reply_append_hex(std::string &s, const u8 *p, u32 n, bool upper = false);
// An address-like argument (hex text, optional 0x) or a number with base detection, as 64 bits;
// 0 when the key is absent or the text is no number.
int reply_get_u64(const char *line, const char *key, unsigned long long *out);
