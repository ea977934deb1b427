// Frames, registers and guest memory.
#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/commands/commands.h"
#include "core/debug_state.h"
#include "debug/debug_internal.h"

// Answers requests about recorded frames, per-frame fingerprints, CPU registers and guest memory.
// A frame is first armed for recording, after which two dump commands read the shared record
// buffer, one over all kinds and one over a single kind; fingerprints come from a separate ring.
// The large replies share one scheme: limit the count, allocate a buffer from it, append the text,
// then send and free it. Guest memory is reached through the psx_read and psx_write functions, not
// through a raw pointer.
static int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

void handle_frame(int id, const char *) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, static_cast<unsigned long long>(s_frame_count));
}

// Arms recording for one frame and discards the previous recording. A missing or negative "frame"
// disarms.
void handle_record_frame(int id, const char *line) {
  const int frame = json_get_int(line, "frame", -1);
  // Reset even when the request just disarms, so the dumps come back empty afterwards.
  s_rec_count = 0;
  s_rec_overflow = 0;
  s_rec_frame = frame < 0 ? -1 : frame;
  // The record buffer is allocated when first armed.
  if (s_rec_frame >= 0 && !frame_record_ensure()) {
    // Without a buffer the frame must not stay armed, so a failed allocation leaves the recorder
    // off.
    s_rec_frame = -1;
    dbg_reply_error(id, "oom");
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                        static_cast<long long>(s_rec_frame), static_cast<unsigned long long>(s_frame_count));
}

// The array order is the numeric value of the kind byte: 3 is "mmior", the kind record_reads_dump
// selects. Values from 5 up give "?".
static const char *rec_kind_label(u8 kind) {
  static const char *const names[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
  return kind < 5 ? names[kind] : "?";
}

// "offset" is an index into the whole record buffer, even with a "kind" filter. To page through
// filtered results, continue from the last "i" plus 1.
void handle_record_frame_dump(int id, const char *line) {
  int offset = json_get_int(line, "offset", 0);
  if (offset < 0) offset = 0;
  const int count = clamp(json_get_int(line, "count", 1500), 1, 4000);
  const int kind = json_get_int(line, "kind", -1);
  // Budget of 160 bytes an entry: the default count of 1500 allocates 240512 bytes.
  const size_t cap = static_cast<size_t>(count) * 160 + 512;
  char *buf = static_cast<char *>(std::malloc(cap));
  if (!buf) {
    dbg_reply_error(id, "oom");
    return;
  }
  int len = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[",
                          id, static_cast<long long>(s_rec_frame), s_rec_count, s_rec_overflow, offset);
  int printed = 0;
  // A null buffer or an offset at or past the end gives an empty entry list, not an error.
  for (u32 i = static_cast<u32>(offset); s_rec_buf && i < s_rec_count && printed < count; ++i) {
    const FrameRecordEntry &e = s_rec_buf[i];
    if (kind >= 0 && e.kind != kind) continue;
    // Stops while 256 bytes remain, enough for one more entry and the closing text, so snprintf is
    // not cut short and len stays a true position.
    if (static_cast<size_t>(len) + 256 >= cap) break;
    len += std::snprintf(buf + len, cap - static_cast<size_t>(len),
                         "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"cyc\":%llu}",
                         printed ? "," : "", i, rec_kind_label(e.kind), e.addr, e.val, e.pc, e.ra,
                         static_cast<unsigned long long>(e.cycle));
    // Counts the entries written, not those looked at; the comma and the limit depend on it
    // because filtered entries leave gaps in i.
    ++printed;
  }
  std::snprintf(buf + len, cap - static_cast<size_t>(len), "]}\n");
  debug_server_send_line(buf);
  std::free(buf);
}

// Lists the entries of kind 3 in a shorter form. Here "offset" counts matching entries, unlike in
// record_frame_dump, so the scan has to start from 0.
void handle_record_reads_dump(int id, const char *line) {
  int offset = json_get_int(line, "offset", 0);
  if (offset < 0) offset = 0;
  const int count = clamp(json_get_int(line, "count", 1500), 1, 4000);
  const size_t cap = static_cast<size_t>(count) * 112 + 512;
  char *buf = static_cast<char *>(std::malloc(cap));
  if (!buf) {
    dbg_reply_error(id, "oom");
    return;
  }
  int len = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
                          static_cast<long long>(s_rec_frame), s_rec_count, offset);
  int skipped = 0, printed = 0;
  for (u32 i = 0; s_rec_buf && i < s_rec_count && printed < count; ++i) {
    const FrameRecordEntry &e = s_rec_buf[i];
    if (e.kind != 3) continue;
    if (static_cast<size_t>(len) + 256 >= cap) break;
    // With offset 10 the first ten matches are passed over and the eleventh is the first one
    // printed.
    if (skipped < offset) {
      ++skipped;
      continue;
    }
    len += std::snprintf(buf + len, cap - static_cast<size_t>(len), "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                         printed ? "," : "", i, e.addr, e.val, e.pc);
    ++printed;
  }
  std::snprintf(buf + len, cap - static_cast<size_t>(len), "]}\n");
  debug_server_send_line(buf);
  std::free(buf);
}

// Walks the ring from oldest to newest and stops after "count" matches. When there are more
// matches than that, the newest are left out unless "frame_lo" is raised.
void handle_frame_fingerprint(int id, const char *line) {
  const int count = clamp(json_get_int(line, "count", 1024), 1, 32768);
  const int lo = json_get_int(line, "frame_lo", -1);
  const int hi = json_get_int(line, "frame_hi", -1);
  const size_t cap = static_cast<size_t>(count) * 224 + 512;
  char *buf = static_cast<char *>(std::malloc(cap));
  if (!buf) {
    dbg_reply_error(id, "oom");
    return;
  }
  const bool full = s_fp_total >= FP_RING_SIZE;
  const u32 available = full ? FP_RING_SIZE : static_cast<u32>(s_fp_total);
  // Once the ring is full, the head is the slot to be overwritten next and so holds the oldest
  // entry; before that the oldest is in slot 0.
  const u32 start = full ? s_fp_head : 0;
  int len = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                          static_cast<unsigned long long>(s_fp_total), available);
  int printed = 0;
  for (u32 k = 0; k < available && printed < count; ++k) {
    // Masking wraps the index and needs FP_RING_SIZE to be a power of two. In a ring of 8 with
    // start 5, k = 4 reads slot 1.
    const FingerprintEntry &e = s_fp_ring[(start + k) & (FP_RING_SIZE - 1)];
    // Both bounds are inclusive, and a negative or missing bound leaves that side open.
    if (lo >= 0 && e.frame < static_cast<u32>(lo)) continue;
    if (hi >= 0 && e.frame > static_cast<u32>(hi)) continue;
    if (static_cast<size_t>(len) + 256 >= cap) break;
    len += std::snprintf(buf + len, cap - static_cast<size_t>(len),
                         "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"mmio\":\"0x%016llx\",\"mc\":%llu,"
                         "\"sp\":\"0x%016llx\",\"sc\":%llu,\"cyc\":%llu}",
                         printed ? "," : "", e.frame, static_cast<unsigned long long>(e.wr_hash),
                         static_cast<unsigned long long>(e.pc_hash), static_cast<unsigned long long>(e.write_count),
                         static_cast<unsigned long long>(e.mmio_hash), static_cast<unsigned long long>(e.mmio_count),
                         static_cast<unsigned long long>(e.sp_hash), static_cast<unsigned long long>(e.sp_count),
                         static_cast<unsigned long long>(e.cycle));
    ++printed;
  }
  std::snprintf(buf + len, cap - static_cast<size_t>(len), "]}\n");
  debug_server_send_line(buf);
  std::free(buf);
}

// Works from the CPU pointer and needs it set; the reply is an error while it is null.
void handle_get_registers(int id, const char *) {
  if (!s_cpu) {
    dbg_reply_error(id, "no cpu");
    return;
  }
  // The 32 registers need 415 bytes (12 each and 31 commas), so the fixed buffer leaves ample room
  // for the rest.
  char buf[4096];
  int len = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id,
                          static_cast<unsigned long long>(s_frame_count));
  for (int i = 0; i < 32; ++i)
    len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "%s\"0x%08X\"", i ? "," : "", s_cpu->gpr[i]);
  std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len),
                "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\","
                "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                s_cpu->hi, s_cpu->lo, s_cpu->cop0[PSX_COP0_SR], s_cpu->cop0[PSX_COP0_CAUSE], s_cpu->cop0[PSX_COP0_EPC],
                i_stat, i_mask, s_cpu->pc);
  debug_server_send_line(buf);
}

// Sends bytes as one string of hex digits, two per byte, in address order. "len" is limited to
// 1..2097152.
void handle_read_ram(int id, const char *line) {
  u32 addr = 0;
  if (!dbg_get_hex_arg(line, "addr", &addr)) {
    dbg_reply_error(id, "missing addr");
    return;
  }
  const int len = clamp(json_get_int(line, "len", 1), 1, 2097152);
  // Two digits per byte plus 256 for the header and the ending: the largest request allocates
  // 4194560 bytes.
  const size_t cap = 2 * static_cast<size_t>(len) + 256;
  char *buf = static_cast<char *>(std::malloc(cap));
  if (!buf) {
    dbg_reply_error(id, "alloc failed");
    return;
  }
  int o = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, len);
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < len; ++i) {
    const u8 b = psx_read_byte(addr + static_cast<u32>(i));
    // High nibble first, so 0x3F becomes "3f".
    buf[o++] = digits[b >> 4];
    buf[o++] = digits[b & 15];
  }
  // Copies three bytes so that the terminating NUL goes along; the loop above writes raw
  // characters and leaves the text unterminated.
  std::memcpy(buf + o, "\"}", 3);
  debug_server_send_line(buf);
  std::free(buf);
}

// Writes one byte. Both arguments are parsed before the write, and only the low eight bits of
// "val" count: 0x1234 stores 0x34.
void handle_write_ram(int id, const char *line) {
  u32 addr = 0, val = 0;
  if (!dbg_get_hex_arg(line, "addr", &addr)) {
    dbg_reply_error(id, "missing addr");
    return;
  }
  if (!dbg_get_hex_arg(line, "val", &val)) {
    dbg_reply_error(id, "missing val");
    return;
  }
  psx_write_byte(addr, static_cast<u8>(val));
  dbg_reply_ok(id);
}

void handle_mem_words(int id, const char *line) {
  u32 addr = 0;
  if (!dbg_get_hex_arg(line, "addr", &addr)) {
    dbg_reply_error(id, "missing addr");
    return;
  }
  int count = json_get_int(line, "count", 16);
  if (count <= 0) count = 1;
  if (count > 256) count = 256;
  // 32 bytes a word, where each takes at most 13, with the 8 extra units (256 bytes) covering the
  // header and the ending.
  const size_t cap = static_cast<size_t>(count + 8) * 32;
  char *buf = static_cast<char *>(std::malloc(cap));
  if (!buf) {
    dbg_reply_error(id, "oom");
    return;
  }
  int len = std::snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
  // Words are 4 bytes apart, so count 16 covers 64 bytes from "addr".
  for (int i = 0; i < count; ++i)
    len += std::snprintf(buf + len, cap - static_cast<size_t>(len), "%s\"0x%08X\"", i ? "," : "",
                         psx_read_word(addr + 4u * static_cast<u32>(i)));
  std::snprintf(buf + len, cap - static_cast<size_t>(len), "]}");
  debug_server_send_line(buf);
  std::free(buf);
}
