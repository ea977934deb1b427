// Geometry and texturing correction (PGXP) switches and statistics, and the kernel-body checks.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "core/mod_arena.h"
#include "debug/commands/commands.h"
#include "debug/debug_internal.h"
#include "devices/gte/gte_projection.h"
#include "devices/gte/pgxp.h"
#include "gpu/gpu_precise.h"

// Reports the state of the geometry and texturing corrections, changes their switches, and reports
// the statistics of the kernel-body checks. Each handler works directly on the GTE, GPU and PGXP
// interfaces and keeps no state of its own. handle_pgxp applies the geometry and texture switches
// first, then the CPU mode and the tolerance, and answers with values read back afterwards.
void handle_geom_correction(int id, const char *) {
  u32 lookups = 0, hits = 0, stale = 0, ambiguous = 0;
  gte_geometry_correction_stats(&lookups, &hits, &stale, &ambiguous);
  u64 t[5] = {0, 0, 0, 0, 0};
  gpu_texture_correction_stats(&t[0], &t[1], &t[2], &t[3], &t[4]);
  PgxpStats p{};
  pgxp_get_stats(&p);
  // Several reply names differ from the fields behind them: stale is sent as miss_unrecorded,
  // fallbacks as native and cache_hits as fallback_hit. The argument order must follow the format
  // string.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"geometry_vertex_hits\":%u,\"perspective_triangles\":%u,"
      "\"texcorr\":{\"attempts\":%" PRIu64 ",\"armed\":%" PRIu64 ",\"no_correction\":%" PRIu64 ",\"no_source\":%" PRIu64
      ",\"no_depth\":%" PRIu64 "},\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,\"pgxp\":{\"enabled\":%d,"
      "\"cpu_mode\":%d,\"tolerance\":%.3f,\"lookups\":%" PRIu64 ",\"dataflow_hit\":%" PRIu64 ",\"fallback_hit\":%" PRIu64
      ",\"native\":%" PRIu64 ",\"value_mismatch\":%" PRIu64 ",\"trunc_reject\":%" PRIu64 ",\"tolerance_reject\":%" PRIu64
      ",\"w_valid\":%" PRIu64 ",\"produced\":%" PRIu64 ",\"swc2_stores\":%" PRIu64 "}}",
      id, gte_geometry_correction_enabled(), hits, gpu_texture_correction_hits(), t[0], t[1], t[2], t[3], t[4], lookups,
      stale, ambiguous, pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()), p.vertex_queries,
      p.shadow_hits, p.cache_hits, p.fallbacks, p.stale_or_mismatched, p.integer_mismatches, p.tolerance_rejects,
      p.hits_with_depth, p.sxy_pushes, p.gte_register_stores);
}

void handle_pgxp(int id, const char *line) {
  // A missing key gives -1 and leaves that switch alone, so a request without keys only reports.
  const int geometry = json_get_int(line, "geometry", -1), texture = json_get_int(line, "texture", -1),
            cpu_mode = json_get_int(line, "cpu_mode", -1);
  if (geometry >= 0) {
    gte_geometry_correction_set(geometry != 0);
    // Re-applying the texturing setting re-derives whether the PGXP shadow must stay on.
    gpu_texture_correction_set(texture >= 0 ? texture != 0 : gpu_texture_correction_enabled());
  } else if (texture >= 0) {
    gpu_texture_correction_set(texture != 0);
  }
  if (cpu_mode >= 0) pgxp_set_cpu_mode(cpu_mode != 0);
  // The tolerance can have a fraction, so it is taken from the request text instead of through
  // json_get_int.
  if (const char *at = std::strstr(line, "\"tolerance\"")) {
    const char *p = at + std::strlen("\"tolerance\"");
    while (*p == ' ' || *p == '"' || *p == ':' || *p == '\t') ++p;
    // The value must start like a number. The skipping above also accepts a quoted "0.5", while
    // null or true leaves the tolerance as it is.
    if ((*p >= '0' && *p <= '9') || *p == '-' || *p == '.') pgxp_set_tolerance(std::strtof(p, nullptr));
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"suppress\":%u,\"active\":%d}", id,
                        pgxp_enabled(), pgxp_cpu_mode(), static_cast<double>(pgxp_tolerance()),
                        static_cast<u32>(pgxp_test_suppress_depth()), pgxp_test_active());
}

void handle_kernel_bless(int id, const char *) {
  PsxKernelBlessStats k{};
  psx_kernel_bless_stats(&k);
  // The reply sends body_count as entries and verified as clean; the other names match their
  // fields closely.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%" PRIu64 ",\"clean\":%" PRIu64 ",\"mismatch\":%" PRIu64
                        ",\"native_hits\":%" PRIu64 ",\"verifies\":%" PRIu64 ",\"invalidations\":%" PRIu64 "}",
                        id, k.body_count, k.verified, k.mismatched, k.native_hits, k.verifies, k.invalidations);
}
