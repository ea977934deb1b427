// The crash trace's view of the interpreter's hot dispatch sites: per-frame dispatch counts with
// the busiest frame, written as JSON members.
#include <cstdio>

#include "overlay/exec_hooks.h"
#include "overlay/interp_sites.h"

namespace {

// Appends one block; a block whose header does not fit is left out whole.
int write_site(char *buf, int size, int n, const char *name, const DirtySiteRecord &rec) {
  const int head = std::snprintf(buf + n, static_cast<size_t>(size - n),
                                 "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[",
                                 name, rec.max_per_frame, rec.frame, rec.count);
  if (head < 0 || head + 5 >= size - n) {
    buf[n] = '\0';
    return n;
  }
  int w = n + head;
  const u64 kept = rec.seq < 32 ? rec.seq : 32;
  int k = 0;
  for (u64 s = rec.seq - kept; s < rec.seq && size - w > 96; ++s) {
    const DirtySiteFrame &f = rec.history[s & 31];
    w += std::snprintf(buf + w, static_cast<size_t>(size - w), "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", k++ ? "," : "",
                       f.frame, f.count, static_cast<unsigned long long>(f.cycle));
  }
  w += std::snprintf(buf + w, static_cast<size_t>(size - w), "]},\n");
  return w;
}

}  // namespace

int dirty_ram_re954_json(char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  int n = write_site(buffer, size, 0, "reentry_interp_8001A954", g_dirty_site_954_reentry);
  n = write_site(buffer, size, n, "dispatch_8001A954", g_dirty_site_954);
  n = write_site(buffer, size, n, "dispatch_80046264", g_dirty_site_6264);
  return n;
}
