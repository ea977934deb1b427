// The interpreter's gate, instruction-log freeze, call/return watch and snapshot watches.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/overlay_state.h"
#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"
#include "overlay/interp.h"

namespace {

// Indexed by MIPS register number: 8 is t0, 29 is sp and 31 is ra.
const char *const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

void append_regs(std::string &s, const u32 *gpr) {
  s += ",\"regs\":{";
  for (int i = 0; i < 32; i++) reply_appendf(s, "%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], gpr[i]);
  // Closes the register object and the enclosing reply as well, so callers leave their object open
  // and append nothing afterwards.
  s += "}}\n";
}

// "disarm":true or a non-zero number.
bool disarm_requested(const char *line) {
  char v[16];
  // An absent key means no disarm, so plain queries and arming requests pass through.
  if (!json_get_str(line, "disarm", v, sizeof v)) return false;
  if (std::strcmp(v, "true") == 0) return true;
  return json_get_int(line, "disarm", 0) != 0;
}

const char *tf(bool b) { return b ? "true" : "false"; }

}  // namespace

void handle_dirty_insn_gate(int id, const char *line) {
  dbg_get_hex_arg(line, "lo", &g_insn_gate_lo);
  dbg_get_hex_arg(line, "hi", &g_insn_gate_hi);
  // The reply reads the globals back, so it shows the bounds in force after the request, not just
  // the arguments.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, g_insn_gate_lo,
                        g_insn_gate_hi);
}

void handle_insn_freeze(int id, const char *line) {
  u32 addr = 0;
  // The mask drops the segment bits, so 0x80010000 and 0xA0010000 are both stored as 0x00010000.
  // Without an address the earlier one stays.
  if (dbg_get_hex_arg(line, "addr", &addr)) g_insn_freeze_addr = addr & 0x1FFFFFFFu;
  // Unlike the address, nth falls back to 1 whenever it is omitted.
  g_insn_freeze_nth = static_cast<u32>(json_get_int(line, "nth", 1));
  // Clearing the count and the frozen flag starts the search for the nth hit afresh, even when the
  // same address is sent again.
  g_insn_freeze_count = 0;
  g_insn_log_frozen = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, g_insn_freeze_addr,
                        g_insn_freeze_nth);
}

void handle_insn_freeze_status(int id, const char *) {
  // The interpreter keeps no instruction log, so its sequence stays 0.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                        "\"insn_log_seq\":%" PRIu64 "}\n",
                        id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
                        static_cast<u64>(0));
}

void handle_insn_freeze_target(int id, const char *line) {
  // The target is stored as given, without the segment mask that handle_insn_freeze applies.
  dbg_get_hex_arg(line, "target", &g_insn_freeze_on_target);
  g_insn_log_frozen = 0;
  // Marks any earlier snapshot as stale, so handle_insn_freeze_snapshot does not present it as a
  // hit on the new target.
  g_freeze_snap_valid = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, g_insn_freeze_on_target);
}

// The registers are printed whether or not a snapshot was taken; they mean something only when
// valid is non-zero.
void handle_insn_freeze_snapshot(int id, const char *) {
  std::string s;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\",\"target\":\"0x%08X\"",
                id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_insn_freeze_on_target);
  append_regs(s, g_freeze_snap_gpr);
  debug_server_send_line(s.c_str());
}

void handle_s3_smear_watch(int id, const char *line) {
  u32 lo = 0;
  // Only a request with lo changes the watch; any other just reports it. A missing hi becomes 0,
  // so lo=0x80010000 alone leaves an empty window and armed reads false.
  if (dbg_get_hex_arg(line, "lo", &lo)) {
    u32 hi = 0, excl = 0;
    dbg_get_hex_arg(line, "hi", &hi);
    dbg_get_hex_arg(line, "excl", &excl);
    g_s3_smear_lo = lo;
    g_s3_smear_hi = hi;
    g_s3_smear_excl = excl;
    // The capture belongs to the previous window, so it is invalidated along with the change.
    g_s3_smear_valid = 0;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\",\"valid\":%d,"
                        "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
                        "\"call_target\":\"0x%08X\",\"frame\":%u}\n",
                        id, tf(g_s3_smear_lo < g_s3_smear_hi), g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl,
                        g_s3_smear_valid, g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new,
                        g_s3_smear_tgt, g_s3_smear_frame);
}

void handle_ra_load_watch(int id, const char *line) {
  u32 v = 0;
  // Giving a value sets a new watch and discards the old capture; leaving it out reads the present
  // one without disturbing it.
  if (dbg_get_hex_arg(line, "value", &v)) {
    g_ra_load_watch = v;
    g_ra_load_snap_valid = 0;
  }
  std::string s;
  reply_appendf(s,
                "{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
                "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\"",
                id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn,
                g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr);
  append_regs(s, g_ra_load_snap_gpr);
  debug_server_send_line(s.c_str());
}

// The order of the tests gives each request its meaning: disarm wins over everything, no lo means
// dump the ring (even if hi is given), lo with hi sets the window, and lo alone is an error unless
// it is 0, the older way to disarm.
void handle_callret_watch(int id, const char *line) {
  const auto disarm = [] {
    g_callret_lo = 0;
    g_callret_hi = 0;
    // Resetting the sequence also empties the dump, which counts its entries from it. Whoever
    // wants the recorded calls must dump them before disarming.
    g_callret_seq = 0;
  };
  if (disarm_requested(line)) {
    disarm();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n", id);
    return;
  }
  u32 lo = 0, hi = 0;
  const bool has_lo = dbg_get_hex_arg(line, "lo", &lo) != 0;
  const bool has_hi = dbg_get_hex_arg(line, "hi", &hi) != 0;
  if (!has_lo) {
    const u64 total = g_callret_seq;
    const u64 n = total < CALLRET_RING_SIZE ? total : CALLRET_RING_SIZE;
    std::string s;
    reply_appendf(s, "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%" PRIu64 ",\"entries\":[",
                  id, tf(callret_armed()), g_callret_lo, g_callret_hi, total);
    for (u64 i = 0; i < n; i++) {
      // Walks from the oldest surviving entry to the newest. In a ring of 8 after 10 calls, i=0
      // gives (0 + 10 - 8) & 7 = 2, the oldest slot not yet overwritten. The mask works only while
      // the ring size is a power of two.
      const CallretEntry &e = g_callret_ring[(i + total - n) & (CALLRET_RING_SIZE - 1)];
      reply_appendf(s,
                    "%s{\"cyc\":%" PRIu64 ",\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                    "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                    "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
                    "\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
                    i ? "," : "", e.cyc, e.f, e.pc, e.tgt, e.path, e.sp_b, e.ra_b, e.s0_b, e.s3_b, e.pc_a, e.ra_a, e.sp_a,
                    e.s0_a, e.s3_a, e.v0_a, e.bail, e.rfe, e.esc, e.in_exc, e.dstatic, e.dblocks, e.dexc, e.last_func);
    }
    s += "]}";
    debug_server_send_line(s.c_str());
    return;
  }
  // The window is stored even when it is empty; the reply is then still ok, but armed is false and
  // a note explains why. Setting a window always restarts the sequence, so entries from the
  // previous one are no longer listed.
  if (has_hi) {
    g_callret_lo = lo;
    g_callret_hi = hi;
    g_callret_seq = 0;
    const bool armed = callret_armed();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id, lo, hi,
                          tf(armed), armed ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
    return;
  }
  // The error leaves the window and the recorded calls as they were, and reports the window still
  // in force.
  if (lo != 0) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
                          "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n",
                          id, tf(callret_armed()), g_callret_lo, g_callret_hi);
    return;
  }
  disarm();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
                        "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n",
                        id);
}
