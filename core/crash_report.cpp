// The last-run report "psx_last_run_report.json": a post-mortem picture of the machine.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "core/json_text.h"
#include "core/cpu_context.h"
#include "core/fatal.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/debug_state.h"
#include "core/overlay_state.h"
#include "core/machine_hooks.h"
#include "core/stop_deadline.h"

#ifndef PSX_BUILD_ID
// Printed into the "build" field as it stands, without escaping, so a replacement must hold no
// quote or backslash.
#define PSX_BUILD_ID "dev"
#endif

constexpr int REPORT_BYTES = 8 * 1024 * 1024;
constexpr u32 SCRATCHPAD_BASE = 0x1F800000u;
// The key "overlay_80165000" in write_ram_peeks spells this address out, so the two have to change
// together.
constexpr u32 REPORT_OVERLAY_PEEK = 0x80165000u;
constexpr u32 UNKNOWN_TAIL_MAX = 50;
// Second cap on the unknown-dispatch tail; it takes effect only if UNKNOWN_TAIL_MAX is raised
// above it.
constexpr u32 UNKNOWN_RING_ENTRIES = 65536;
// Limits the escaped text, not the source: a reason full of quotes is cut after fewer than 382
// original characters.
constexpr u32 REASON_MAX_CHARS = 382;
constexpr u32 DEGRADED_MAX_CHARS = 638;
// A file name of 255 bytes, each shown as \xNN, and the words around it.
constexpr u32 DISC_DAMAGE_MAX_CHARS = 1200;

// Static storage: the report may be written when the heap can no longer be trusted.
static char s_report[REPORT_BYTES];
// Each producer fills its own buffer, which write_fragment then copies into the report. Together
// they take 1,130,496 bytes, well under the 8 MiB of REPORT_BYTES.
static char s_frag_dispatch[8192];
static char s_frag_stack[24576];
static char s_frag_xprobe[1048576];
static char s_frag_ce[49152];

// The disc damage is noted on the emulation thread and read by the report, which may run in a signal
// handler: the text is complete before its state says so, and never changes after.
enum : int { DISC_DAMAGE_NONE, DISC_DAMAGE_WRITING, DISC_DAMAGE_KEPT };
// Moves only forward, from NONE through WRITING to KEPT, so at most one text is ever stored.
static std::atomic<int> s_disc_damage_state{DISC_DAMAGE_NONE};
static char s_disc_damage[DISC_DAMAGE_MAX_CHARS + 1];
// An atomic built on a lock could hang a signal handler that interrupted the thread holding that
// lock.
static_assert(std::atomic<int>::is_always_lock_free);

// Output cursor. Between calls len stays below cap and buf[len] is the terminator, so the buffer
// is a valid C string at any moment.
struct Report {
  char *buf;
  int cap;
  int len;
};

// Appends a formatted fragment; one that would not fit is left out whole.
static void rep(Report *r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void rep(Report *r, const char *fmt, ...) {
  // The room includes the terminator, so a single remaining byte means the buffer is full.
  const int room = r->cap - r->len;
  if (room <= 1) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(r->buf + r->len, static_cast<size_t>(room), fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it wanted. With room for 10 bytes, a 10-character fragment
  // returns 10 and is dropped because its terminator would not fit. Restoring the terminator at
  // len hides the partial text, and a shorter fragment can still be appended later.
  if (n < 0 || n >= room) {
    r->buf[r->len] = '\0';
    return;
  }
  r->len += n;
}

// JSON text of at most max_chars bytes, in the one escape every JSON file uses (no allocation: the
// report is also written from the crash handler).
static void escape_json(char *dst, size_t dst_size, const char *src, u32 max_chars) {
  // The size counts the terminator: a 768-byte destination with a limit of 382 gives 383.
  const size_t size = dst_size < size_t{max_chars} + 1 ? dst_size : size_t{max_chars} + 1;
  psx_json_escape_into(dst, size, src ? std::string_view(src) : std::string_view());
}

// Returns 1 if this text was kept, 0 for null or when another was noted earlier. The exchange lets
// exactly one caller into WRITING, so the buffer has a single writer; longer text is cut to
// DISC_DAMAGE_MAX_CHARS.
int psx_crash_report_note_disc_damage(const char *text) {
  int expected = DISC_DAMAGE_NONE;
  if (!text || !s_disc_damage_state.compare_exchange_strong(expected, DISC_DAMAGE_WRITING)) return 0;
  std::snprintf(s_disc_damage, sizeof s_disc_damage, "%s", text);
  // The release store pairs with the acquire load in psx_crash_report_build: a reader that sees
  // KEPT also sees the whole text.
  s_disc_damage_state.store(DISC_DAMAGE_KEPT, std::memory_order_release);
  return 1;
}

// Already true while the text is still being written. Relaxed order is enough because the text
// itself is not read here.
int psx_crash_report_disc_damage_noted() {
  return s_disc_damage_state.load(std::memory_order_relaxed) != DISC_DAMAGE_NONE;
}

// Copies guest bytes straight from the backing memory, without the bus accessors. Returns the
// number copied: fewer than asked at the end of a region, 0 for an address outside RAM and
// scratchpad or a bad argument.
int crash_peek_guest(unsigned address, unsigned char *dst, int length) {
  if (!dst || length <= 0) return 0;
  // Drops the top three address bits, so 0x80165000 and 0xA0165000 both become 0x00165000.
  const u32 a = address % 0x20000000u;
  if (a >= SCRATCHPAD_BASE && a < SCRATCHPAD_BASE + PSX_SCRATCHPAD_SIZE) {
    const u8 *sp = memory_get_scratchpad_ptr();
    if (!sp) return 0;
    const u32 off = a - SCRATCHPAD_BASE;
    // Stops at the end of the scratchpad instead of wrapping: 64 bytes asked for 4 bytes before
    // the end yield 4.
    const int n = static_cast<int>(PSX_SCRATCHPAD_SIZE - off) < length ? static_cast<int>(PSX_SCRATCHPAD_SIZE - off) : length;
    std::memcpy(dst, sp + off, static_cast<size_t>(n));
    return n;
  }
  // Anything at or above 8 MiB is refused here. Below that the mask folds the address into RAM, so
  // with 2 MiB of RAM 0x00210000 reads offset 0x10000.
  if ((a & 0x1F800000u) != 0) return 0;
  const u8 *ram = memory_get_ram_ptr();
  if (!ram) return 0;
  const u32 off = a & (PSX_RAM_SIZE - 1);
  const int n = static_cast<int>(PSX_RAM_SIZE - off) < length ? static_cast<int>(PSX_RAM_SIZE - off) : length;
  std::memcpy(dst, ram + off, static_cast<size_t>(n));
  return n;
}

// Writes one named dump as hex. The static buffers are sized for the scratchpad, so len must not
// exceed PSX_SCRATCHPAD_SIZE. The reported "len" is what was actually read; an unreadable address
// gives 0 and an empty string.
static void peek_dump(Report *r, const char *name, u32 addr, int len, bool first) {
  static unsigned char bytes[PSX_SCRATCHPAD_SIZE];
  static char hex[2 * PSX_SCRATCHPAD_SIZE + 1];
  const int n = crash_peek_guest(addr, bytes, len);
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < n; ++i) {
    hex[2 * i] = digits[bytes[i] >> 4];
    hex[2 * i + 1] = digits[bytes[i] & 15];
  }
  hex[2 * n] = '\0';
  rep(r, "%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", first ? "" : ",", name, addr, n, hex);
}

// Starts with a comma, so it can't be the first member of its object.
static void empty_dump(Report *r, const char *name) {
  rep(r, ",\"%s\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}", name);
}

static void write_ram_peeks(Report *r, const PsxCpuContext *cpu) {
  rep(r, "  \"ram_peeks\": {");
  const u32 ra = cpu ? cpu->gpr[31] : 0;
  const u32 s0 = cpu ? cpu->gpr[16] : 0;
  u32 ra_start = 0, s0_start = 0;
  if (cpu) {
    ra_start = ra & ~3u;
    // Begins before the return address so that the call itself is in view: ra 0x80010048 dumps
    // 0x80010028 up to 0x80010067. The test keeps a small address from wrapping below zero.
    if (ra_start >= 32) ra_start -= 32;
    s0_start = s0 & ~3u;
    if (s0_start >= 16) s0_start -= 16;
  }
  peek_dump(r, "ra", ra_start, 64, true);
  peek_dump(r, "s0", s0_start, 48, false);
  bool jal = false;
  if (cpu) {
    unsigned char w[4];
    // A MIPS call returns past its delay slot, so the call sits 8 bytes before ra. With ra 0 this
    // wraps to 0xFFFFFFF8, which crash_peek_guest refuses.
    const u32 site = ra - 8;
    if (crash_peek_guest(site, w, 4) == 4) {
      const u32 insn = static_cast<u32>(w[0]) | static_cast<u32>(w[1]) << 8 | static_cast<u32>(w[2]) << 16 |
                       static_cast<u32>(w[3]) << 24;
      const u32 op = insn >> 26;
      // Opcodes 2 and 3 are J and JAL, whose target is in the instruction. A call through a
      // register has no such target and gets the empty dump.
      if (op == 2 || op == 3) {
        // The low 26 bits are a word index within the 256 MiB region of the call: 0x0C004000 at
        // 0x80010040 gives 0x80010000.
        const u32 target = (site & 0xF0000000u) | ((insn & 0x03FFFFFFu) << 2);
        peek_dump(r, "jal_target", target, 64, false);
        jal = true;
      }
    }
  }
  if (!jal) empty_dump(r, "jal_target");
  peek_dump(r, "overlay_80165000", REPORT_OVERLAY_PEEK, 64, false);
  peek_dump(r, "scratchpad", SCRATCHPAD_BASE, static_cast<int>(PSX_SCRATCHPAD_SIZE), false);
  rep(r, "},\n");
}

static void write_cpu(Report *r, const PsxCpuContext *cpu) {
  if (!cpu) {
    rep(r, "  \"cpu\": null,\n");
    return;
  }
  const u32 sr = cpu->cop0[PSX_COP0_SR];
  // The "iec" field is SR bit 0, the current interrupt enable, and "im2" is bit 10, an interrupt
  // mask bit: SR 0x00000401 shows 1 for both.
  rep(r,
      "  \"cpu\": {\n    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n"
      "    \"sr\": \"0x%08X\",\n    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n    \"iec\": %u,\n"
      "    \"im2\": %u,\n    \"gpr\": [",
      cpu->pc, cpu->hi, cpu->lo, sr, cpu->cop0[PSX_COP0_CAUSE], cpu->cop0[PSX_COP0_EPC], sr & 1u, (sr >> 10) & 1u);
  for (int i = 0; i < 32; ++i) rep(r, "%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]);
  rep(r, "]\n  },\n");
}

static void write_overlay_loader(Report *r) {
  int active = 0, last_found = 0;
  u32 valid = 0, regions = 0, last_crc = 0;
  u64 loads = 0, inval = 0, native = 0, interp = 0, stale = 0, reval = 0;
  g_psx_overlay_hooks.overlay_loader_get_status(&active, &valid, &regions, &last_crc, &last_found);
  g_psx_overlay_hooks.overlay_loader_get_counters(&loads, &inval, &native, &interp, &stale, &reval);
  const u32 frozen = g_psx_overlay_hooks.overlay_loader_load_frozen();
  const int resim = g_psx_host_hooks.psx_netplay_is_resimulating();
  // The "loads_allowed" field is derived here: 1 only when loading is not frozen and no
  // resimulation is running.
  rep(r,
      "  \"overlay_loader\": {\n    \"inprogress\": \"0x%08X\",\n    \"load_freeze\": %u,\n    \"resimulating\": %d,\n"
      "    \"loads_allowed\": %d,\n    \"active\": %d,\n    \"valid_count\": %u,\n    \"registered\": %u,\n"
      "    \"regions_checked\": %u,\n    \"last_crc\": \"0x%08X\",\n    \"last_file_found\": %d,\n"
      "    \"loads\": %llu,\n    \"invalidations\": %llu,\n    \"revalidations\": %llu,\n    \"stale_blocked\": %llu,\n"
      "    \"disp_native\": %llu,\n    \"disp_interp\": %llu\n  },\n",
      g_psx_overlay_hooks.overlay_loader_get_inprogress(), frozen, resim, (!frozen && !resim) ? 1 : 0, active, valid,
      g_psx_overlay_hooks.overlay_loader_registered_count(), regions, last_crc, last_found, static_cast<unsigned long long>(loads),
      static_cast<unsigned long long>(inval), static_cast<unsigned long long>(reval),
      static_cast<unsigned long long>(stale), static_cast<unsigned long long>(native),
      static_cast<unsigned long long>(interp));
}

// The producer's text is pasted unescaped, so it must already be valid JSON. A result of 0 or less
// leaves the key out altogether.
static void write_fragment(Report *r, const char *key, char *buf, int size, int (*producer)(char *, int)) {
  buf[0] = '\0';
  const int n = producer(buf, size);
  if (n <= 0) return;
  // A producer may report a length at or beyond the buffer size; the terminator then goes into the
  // last byte.
  buf[n < size ? n : size - 1] = '\0';
  if (key) rep(r, "  \"%s\": %s,\n", key, buf);
  else rep(r, "%s", buf);  // a members fragment brings its own indentation and separators
}

// Builds the whole JSON text in the caller's buffer and returns its length without the terminator.
// Each section ends with its own comma except the last, so a new section belongs before
// "dirty_block_tail".
int psx_crash_report_build(char *buffer, int size, const char *reason) {
  Report r = {buffer, size, 0};
  if (size <= 0) return 0;
  buffer[0] = '\0';
  static char reason_esc[2 * REASON_MAX_CHARS + 4];
  static char origin_esc[2 * REASON_MAX_CHARS + 4];
  static char degraded_esc[2 * DEGRADED_MAX_CHARS + 4];
  static char unsupported_esc[2 * REASON_MAX_CHARS + 4];
  static char disc_damage_esc[2 * DISC_DAMAGE_MAX_CHARS + 4];
  escape_json(reason_esc, sizeof reason_esc, reason, REASON_MAX_CHARS);
  if (!reason_esc[0]) std::strcpy(reason_esc, "(unknown)");
  escape_json(origin_esc, sizeof origin_esc, psx_crash_trace_exit_origin(), REASON_MAX_CHARS);
  const char *degraded = g_psx_overlay_hooks.autocompile_degraded_reason();
  escape_json(degraded_esc, sizeof degraded_esc, degraded, DEGRADED_MAX_CHARS);
  escape_json(unsupported_esc, sizeof unsupported_esc,
              g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "(none)", REASON_MAX_CHARS);
  // Text still being written counts as absent, and the field is then empty.
  const bool damage = s_disc_damage_state.load(std::memory_order_acquire) == DISC_DAMAGE_KEPT;
  // The limit is doubled because escaping doubles backslashes: 255 bytes shown as \xNN take 1020
  // characters, but 1275 once escaped.
  escape_json(disc_damage_esc, sizeof disc_damage_esc, damage ? s_disc_damage : "", 2 * DISC_DAMAGE_MAX_CHARS);
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm tm_utc;
  // If the conversion fails, the timestamp stays an empty string.
  if (gmtime_r(&now, &tm_utc)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm_utc);

  rep(&r,
      "{\n  \"reason\": \"%s\",\n  \"exit_origin\": \"%s\",\n  \"autocompile_degraded\": %d,\n"
      "  \"autocompile_degraded_reason\": \"%s\",\n  \"disc_damage\": \"%s\",\n  \"build\": \"%s\",\n"
      "  \"timestamp\": \"%s\",\n"
      "  \"frame\": %llu,\n  \"dispatch_depth\": %d,\n  \"last_func_addr\": \"0x%08X\",\n"
      "  \"last_store_pc\": \"0x%08X\",\n  \"interp_unsupported\": {\n    \"midblock_count\": %u,\n"
      "    \"pc\": \"0x%08X\",\n    \"insn\": \"0x%08X\",\n    \"reason\": \"%s\",\n    \"block_entry\": \"0x%08X\",\n"
      "    \"entry_ra\": \"0x%08X\",\n    \"entry_sp\": \"0x%08X\",\n    \"insns_into_block\": %u\n  },\n",
      reason_esc, origin_esc, degraded ? 1 : 0, degraded_esc, disc_damage_esc, PSX_BUILD_ID, stamp,
      static_cast<unsigned long long>(s_frame_count), g_psx_dispatch_depth, g_debug_current_func_addr,
      g_debug_last_store_pc, g_dirty_ram_unsupported_midblock, g_dirty_ram_last_unsupported_pc,
      g_dirty_ram_last_unsupported_insn, unsupported_esc, g_dirty_ram_last_unsupported_entry,
      g_dirty_ram_last_unsupported_entry_ra, g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns);
  write_cpu(&r, debug_cpu_ptr);
  write_ram_peeks(&r, debug_cpu_ptr);
  write_overlay_loader(&r);
  rep(&r, "  \"recursion_func\": \"0x%08X\",\n", 0u);
  rep(&r, "  \"recent_fn\": {\n    \"total\": 0,\n    \"count\": 0,\n    \"addrs\": [");
  rep(&r, "]\n  },\n");
  write_fragment(&r, nullptr, s_frag_dispatch, sizeof s_frag_dispatch, g_psx_overlay_hooks.dirty_ram_re954_json);
  write_fragment(&r, "stack_profile", s_frag_stack, sizeof s_frag_stack, g_psx_host_hooks.stack_profile_json);
  write_fragment(&r, "xprobe", s_frag_xprobe, sizeof s_frag_xprobe, g_psx_overlay_hooks.dirty_ram_xprobe_json);
  write_fragment(&r, "ce_profile", s_frag_ce, sizeof s_frag_ce, g_psx_debug_hooks.ce_profile_json);

  const u64 dtotal = g_psx_debug_hooks.crash_trace_dispatch_seq_get();
  // Shows the last 256 dispatches at most, oldest first. With a total of 70000 the first is number
  // 69744, which the cast to 16 bits turns into ring index 4208.
  const u64 dcount = dtotal < 256 ? dtotal : 256;
  rep(&r, "  \"dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"addrs\": [",
      static_cast<unsigned long long>(dtotal), static_cast<unsigned long long>(dcount));
  for (u64 i = 0; i < dcount; ++i)
    rep(&r, "%s\"0x%08X\"", i ? "," : "", g_psx_debug_hooks.crash_trace_dispatch_ring_get(static_cast<u16>(dtotal - dcount + i)));
  rep(&r, "]\n  },\n");

  const u64 utotal = g_psx_debug_hooks.crash_trace_unknown_seq_get();
  u64 ucount = utotal < UNKNOWN_TAIL_MAX ? utotal : UNKNOWN_TAIL_MAX;
  if (ucount > UNKNOWN_RING_ENTRIES) ucount = UNKNOWN_RING_ENTRIES;
  rep(&r, "  \"unknown_dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"entries\": [",
      static_cast<unsigned long long>(utotal), static_cast<unsigned long long>(ucount));
  for (u64 i = 0; i < ucount; ++i) {
    CrashTraceUnknownRecord u = {};
    // Records are asked for by sequence number, oldest first: a total of 120 lists 70 to 119.
    g_psx_debug_hooks.crash_trace_unknown_get(&u, utotal - ucount + i);
    rep(&r, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
        i ? "," : "", static_cast<unsigned long long>(u.seq), u.addr, u.phys, u.ra, u.a0, u.a1, u.frame);
  }
  rep(&r, "]\n  },\n");

  const u64 btotal = g_dirty_ram_block_log_seq;
  rep(&r, "  \"dirty_block_tail\": {\n    \"total\": %llu,\n    \"count\": %d,\n    \"entries\": [",
      static_cast<unsigned long long>(btotal), btotal ? 1 : 0);
  // Only the latest block record is kept, so this list has one entry, or none before the first
  // block.
  if (btotal) {
    const DirtyRamBlockLog &b = g_dirty_ram_block_log;
    rep(&r, "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
        static_cast<unsigned long long>(b.seq), b.target, b.ra, b.a0, b.a1, b.frame);
  }
  rep(&r, "]\n  }\n");
  rep(&r, "}\n");
  return r.len;
}

// The exit's report, begun with the stop; never freed (its thread may outlive the process's end).
static std::shared_ptr<PsxStopJob> s_stop_report;

// Does nothing if a stop report was already begun or a fatal reason is set, so a fatal report
// isn't replaced by an "atexit" one.
void psx_crash_trace_dump_at_stop() {
  if (s_stop_report || g_psx_fatal_reason) return;
  const int n = psx_crash_report_build(s_report, REPORT_BYTES, "atexit");
  std::string text(s_report, static_cast<size_t>(n > 0 ? n : 0));
  // The job captures its own copy of the text, so it doesn't depend on s_report while it writes in
  // the background.
  s_stop_report = psx_stop_job_start([text] {
    if (psx_report_file_write("psx_last_run_report.json", text.data(), text.size())) psx_crash_report_note_written();
  });
}

// Returns false when no stop report was begun. True means the wait is over, not that the file was
// written.
bool psx_crash_trace_wait_stop_report() {
  if (!s_stop_report) return false;
  // The write's own wait ends at the deadline and says what became of it; this one only lets it.
  psx_stop_job_wait(s_stop_report, kPsxStopMarginMs);
  return true;
}

// Builds and writes on the calling thread, straight from the static buffer with no string copy.
// The report is noted as written only after the file write succeeds.
void psx_crash_trace_dump(const char *reason) {
  const int n = psx_crash_report_build(s_report, REPORT_BYTES, reason);
  if (!psx_report_file_write("psx_last_run_report.json", s_report, static_cast<size_t>(n))) return;
  psx_crash_report_note_written();
}
