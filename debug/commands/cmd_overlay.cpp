// Overlay loader, native execution, capture and autocompile commands.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/exceptions.h"
#include "core/json_text.h"
#include "debug/commands/commands.h"
#include "debug/debug_internal.h"
#include "overlay/capture/overlay_capture.h"
#include "overlay/exec_hooks.h"
#include "overlay/overlay_loader.h"
#include "overlay/provider/code_provider.h"

namespace {

// JSON text of at most max bytes, so that the reply's buffer keeps room for the fields after it.
std::string escaped(const char *s, size_t max) {
  // One byte more than max for the terminator; the string is then shortened to the length the
  // escape function returns. A null input gives an empty string.
  std::string out(max + 1, '\0');
  out.resize(psx_json_escape_into(out.data(), out.size(), s ? s : ""));
  return out;
}

}  // namespace

// Builds one flat object in stages in a single buffer: loader identity, the optional list of
// checked regions, then counters. The position n carries from each stage to the next, so the
// stages have to keep their order.
void handle_overlay_loader_status(int id, const char *) {
  int active = 0, file_found = 0;
  u32 valid = 0, regions_checked = 0, last_crc = 0;
  overlay_loader_get_status(&active, &valid, &regions_checked, &last_crc, &file_found);
  OverlayLoaderCounters k;
  overlay_loader_counters(&k);
  u64 need_deferred = 0, skip_none = 0, skip_sr = 0, skip_cooldown = 0, skip_nesting = 0, need = 0;
  psx_interrupt_delivery_diag(&need_deferred, &skip_none, &skip_sr, &skip_cooldown, &skip_nesting, &need);
  char buf[4096];
  // The three text fields are limited to 766, 64 and 510 bytes after escaping, at most 1340 of the
  // 4096, so long paths can't crowd out the counters that follow.
  int n = std::snprintf(buf, sizeof buf,
                        "{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,"
                        "\"last_crc\":\"%08X\",\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\","
                        "\"last_msg\":\"%s\"",
                        id, active, static_cast<int>(valid), static_cast<int>(regions_checked), last_crc, file_found,
                        escaped(overlay_loader_cache_dir(), 766).c_str(), escaped(overlay_loader_game_id(), 64).c_str(),
                        escaped(overlay_loader_last_msg(), 510).c_str());
  u32 checked[8];
  const int nchecked = overlay_loader_checked_regions(checked, 8);
  // The "checked" key is left out altogether when there are no regions. The loop has its own limit
  // of 8 in case the returned count is larger than the array.
  if (nchecked > 0) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ",\"checked\":[");
    for (int i = 0; i < nchecked && i < 8; ++i)
      n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%s\"%08X\"", i ? "," : "", checked[i]);
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "]");
  }
  // Several keys share a source: "regions" and "loads" both print k.dlls, and "r0_crc_live" and
  // "last_reval_crc" repeat last_crc. The two image_warm keys and "unregistered_funcs" are
  // constant zeros. The arguments must stay in the order of the keys.
  std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n),
                ",\"regions\":%d,\"loads\":%d,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":0,"
                "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
                "\"last_write_pc\":\"%08X\",\"last_write_addr\":\"%08X\",\"last_write_size\":%u,\"r0_valid\":%d,"
                "\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"%08X\",\"r0_fn_hi\":\"%08X\",\"r0_crc_live\":\"%08X\","
                "\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"%08X\",\"gen_fastpath\":%llu,"
                "\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,\"lazy_manifest_overflow\":%d,"
                "\"candidate_overflow\":%llu,\"pair_aliases\":%llu,\"irq_need_defer\":%llu,"
                "\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,\"irq_skip_cooldown\":%llu,"
                "\"irq_skip_nested\":%llu,\"image_warm_loaded\":0,\"image_warm_pending\":0}\n",
                k.dlls, k.dlls, k.invalidations, k.revalidations, static_cast<unsigned long long>(k.disp_native),
                static_cast<unsigned long long>(k.disp_interp), static_cast<unsigned long long>(k.stale_blocked),
                k.last_write_pc, k.last_write_addr, k.last_write_size, k.valid, k.selfmod,
                static_cast<u32>(k.candidates), static_cast<u32>(k.dlls), last_crc, k.rehashes, k.rehash_miss,
                last_crc, static_cast<unsigned long long>(k.gen_fastpath), k.range_links, k.range_index_overflow,
                k.lazy_records, k.lazy_overflow, static_cast<unsigned long long>(k.cand_overflow),
                static_cast<unsigned long long>(k.pair_aliases), static_cast<unsigned long long>(need_deferred),
                static_cast<unsigned long long>(need), static_cast<unsigned long long>(skip_none),
                static_cast<unsigned long long>(skip_sr), static_cast<unsigned long long>(skip_cooldown),
                static_cast<unsigned long long>(skip_nesting));
  // Sent through "%s" because the text includes paths and messages, and a percent sign in them
  // would otherwise be taken as a format.
  debug_server_send_fmt("%s", buf);
}

// The second argument is the rate limit; 0 here asks for suppression without one, where
// overlay_irq_ratelimit passes its n.
void handle_overlay_irq_suppress_on(int id, const char *) {
  overlay_loader_set_irq_suppress(1, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}\n", id);
}

void handle_overlay_irq_suppress_off(int id, const char *) {
  u64 was = 0;
  // Read before the switch, so the reply gives the count for the suppression that this command
  // ends. The two outputs not needed here are passed as null.
  overlay_loader_get_irq_suppress(nullptr, nullptr, &was);
  overlay_loader_set_irq_suppress(0, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}\n", id,
                        static_cast<unsigned long long>(was));
}

void handle_overlay_irq_ratelimit(int id, const char *line) {
  int n = json_get_int(line, "n", 1);
  // Raised to at least 1, because 0 is the value overlay_irq_suppress_on uses for suppression
  // without a rate limit.
  if (n <= 0) n = 1;
  overlay_loader_set_irq_suppress(1, static_cast<u32>(n));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}\n", id, n);
}

void handle_overlay_native_on(int id, const char *) {
  overlay_loader_set_native_exec(1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":1}\n", id);
}

void handle_overlay_native_off(int id, const char *) {
  overlay_loader_set_native_exec(0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":0}\n", id);
}

// Edits and lists the native-execution block list in one command. With neither "clear" nor "addr"
// it just lists.
void handle_overlay_native_block(int id, const char *line) {
  // Clearing comes before adding, so a request with both leaves the given address as the sole new
  // entry.
  if (json_get_int(line, "clear", 0)) overlay_loader_native_block_clear();
  u32 addr = 0;
  if (dbg_get_hex_arg(line, "addr", &addr)) overlay_loader_native_block_add(addr);
  u32 list[64];
  const int n = overlay_loader_native_block_list(list, 64);
  std::string blocked;
  // The array holds 64 addresses while "count" reports the full number returned, so "count" can
  // exceed the length of "blocked".
  for (int i = 0; i < n && i < 64; ++i) {
    // The longest piece is a comma, two quotes and ten characters, 13 bytes plus the terminator.
    char b[16];
    std::snprintf(b, sizeof b, "%s\"0x%08X\"", i ? "," : "", list[i]);
    blocked += b;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[%s]}\n", id, n,
                        static_cast<unsigned long long>(overlay_loader_native_block_hits()), blocked.c_str());
}

// The capture is written out first, and the count in the reply is taken after that.
void handle_overlay_capture_dump(int id, const char *) {
  overlay_capture_write_json();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}\n", id,
                        static_cast<int>(overlay_capture_count()));
}

// Gathers its state from three getters (status, futility, gates) and adds the compile backend's
// own report as a nested object.
void handle_autocompile_status(int id, const char *) {
  u32 enabled = 0, triggers = 0, backoff = 0, futile = 0, active = 0;
  u64 pressure = 0;
  int write_state = 0, job_pending = 0, job_attempts = 0, provider_pending = 0, provider_attempts = 0;
  overlay_autocapture_get_status(&enabled, &triggers, &pressure);
  overlay_autocapture_get_futility(&backoff, &futile);
  overlay_autocapture_get_gates(&active, &write_state, &job_pending, &job_attempts, &provider_pending,
                                &provider_attempts);
  // "wedged" is derived from this: it is 1 when autocapture is enabled and more than 30000 ms have
  // passed since the last sample. At exactly 30000 it is still 0, and with autocapture disabled it
  // is 0 whatever the age.
  const u64 since = overlay_autocapture_ms_since_sample();
  char compile[4096];
  // Supplies a complete JSON value, which goes into the reply without quotes.
  autocompile_status_json(compile, sizeof compile);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%d,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
      "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
      "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
      "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":%s}\n",
      id, static_cast<int>(enabled), triggers, futile, backoff, static_cast<unsigned long long>(pressure),
      static_cast<unsigned long long>(overlay_autocapture_last_insns_delta()), enabled && since > 30000 ? 1 : 0,
      overlay_autocapture_gate_name(), static_cast<unsigned long long>(since), static_cast<int>(active), write_state,
      job_pending, static_cast<u32>(job_attempts), provider_pending, static_cast<u32>(provider_attempts), compile);
}

void handle_autocompile_run(int id, const char *) {
  const CodeProvider *p = code_provider_active();
  // No active provider, or one without a request function, gives "started":0 while the reply still
  // says "ok", so clients have to check "started". "backend" is empty when there is no provider.
  const int started = p && p->request ? p->request() : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}\n", id, started,
                        p ? p->name : "");
}

void handle_overlay_rescan(int id, const char *) {
  overlay_loader_rescan();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_overlay_candidates(int id, const char *line) {
  // Static to keep 64 KiB off the stack. Calls share it, so two of them must not run at the same
  // time.
  static char buf[65536];
  u32 pc = 0;
  // Without "pc" all candidates are dumped and "lazy" is ignored. With "pc", a nonzero "lazy"
  // selects the lazy records at that address, otherwise the candidates there.
  if (!dbg_get_hex_arg(line, "pc", &pc)) overlay_loader_dump_candidates(buf, sizeof buf);
  else if (json_get_int(line, "lazy", 0) == 0) overlay_loader_dump_candidates_at(pc, buf, sizeof buf);
  else overlay_loader_dump_lazy_at(pc, buf, sizeof buf);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"candidates\":%s}\n", id, buf);
}

// The dump is made first and then wrapped, because the size of the reply depends on the length of
// the dump.
void handle_overlay_native_ring(int id, const char *) {
  constexpr int RING_BUF = 2 * 1024 * 1024;
  // The nothrow form returns null on failure, which lets the handler answer "oom" instead of
  // throwing. unique_ptr frees the buffer on the early returns too.
  std::unique_ptr<char[]> ring(new (std::nothrow) char[RING_BUF]);
  if (!ring) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    return;
  }
  const int len = overlay_loader_dump_native_ring(ring.get(), RING_BUF);
  // The dump's real length plus 128 bytes for the id, the keys, the closing brace and the
  // terminator.
  std::unique_ptr<char[]> reply(new (std::nothrow) char[static_cast<size_t>(len) + 128]);
  if (!reply) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    return;
  }
  std::snprintf(reply.get(), static_cast<size_t>(len) + 128, "{\"id\":%d,\"ok\":true,\"ring\":%s}", id, ring.get());
  debug_server_send_fmt("%s\n", reply.get());
}

// Switches diff mode on; overlay_diff_off is the counterpart, and the setting stays until one of
// them changes it through the loader.
void handle_overlay_diff_on(int id, const char *) {
  overlay_loader_set_diff_mode(1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":1}\n", id);
}

void handle_overlay_diff_off(int id, const char *) {
  overlay_loader_set_diff_mode(0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":0}\n", id);
}

void handle_overlay_shadow_dump(int id, const char *) {
  // 256 KiB, static for the same reason as the buffer in overlay_candidates, and with the same
  // limit on overlapping calls.
  static char buf[262144];
  overlay_loader_dump_shadow(buf, sizeof buf);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"shadow\":%s}\n", id, buf);
}

// The dump must be a complete JSON value, since it is placed after "detail" without quotes.
void handle_overlay_shadow_detail(int id, const char *) {
  char buf[8192];
  overlay_loader_dump_shadow_detail(buf, sizeof buf);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"detail\":%s}\n", id, buf);
}

// Sets the probe address when "addr" is given, then reports the probe in either case. Leaving
// "addr" out polls the current probe without setting it again.
void handle_overlay_cps_probe(int id, const char *line) {
  u32 addr = 0;
  if (dbg_get_hex_arg(line, "addr", &addr)) overlay_loader_cps_probe_set(addr);
  u32 pc = 0, found = 0;
  u64 hits = 0;
  int cand = 0, nranges = 0, matched = 0, outcome = 0, in_range = 0;
  // The getter's output order differs from the reply's: in_range comes last here but is printed as
  // "cands_in_range" ahead of "crc_matched". Match arguments to keys by name when changing either.
  overlay_loader_cps_probe_get(&pc, &hits, &found, &cand, &nranges, &matched, &outcome, &in_range);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\","
                        "\"ci\":%d,\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}\n",
                        id, pc, static_cast<unsigned long long>(hits), found, cand, nranges, in_range, matched,
                        outcome);
}
