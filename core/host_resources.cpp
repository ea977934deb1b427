// What of the host the process may use: /proc/meminfo, its affinity, and its control groups'
// limits found through /proc/self/cgroup and /proc/self/mountinfo.
#include "core/host_resources.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using u64 = std::uint64_t;

// What a group that sets no limit (and a hierarchy where none does) allows: the least of several
// limits is then the one that is set.
constexpr u64 kNoLimit = ~u64{0};

bool read_text(const std::string &path, std::string *out) {
  std::ifstream f(path);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *out = s.str();
  return true;
}

// A byte count as a control group file holds it; false for "max" (no limit) and for text that is
// no number.
bool read_bytes(const std::string &path, u64 *out) {
  std::string text;
  if (!read_text(path, &text)) return false;
  const char *p = text.c_str();
  char *end = nullptr;
  const unsigned long long v = std::strtoull(p, &end, 10);
  if (end == p) return false;
  *out = v;
  return true;
}

// The value of a "name value" line of a stat file, 0 when absent.
u64 stat_field(const std::string &path, const std::string &name) {
  std::ifstream f(path);
  std::string key;
  unsigned long long v = 0;
  while (f >> key >> v)
    if (key == name) return v;
  return 0;
}

std::vector<std::string> split(const std::string &s, char by) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = s.find(by, at);
    parts.push_back(s.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return parts;
    at = end + 1;
  }
}

// A control group hierarchy that holds a controller: where it is mounted, the part of the
// hierarchy the mount shows, and the process's group in it.
struct Hierarchy {
  bool v2 = false;
  std::string mount, mount_root, group;
};

// The mount of the hierarchy ("cgroup2", or a "cgroup" mount whose options name the controller).
bool find_mount(const std::string &root, bool v2, const std::string &controller, Hierarchy *h) {
  std::ifstream f(root + "/proc/self/mountinfo");
  std::string line;
  while (std::getline(f, line)) {
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const std::vector<std::string> pre = split(line.substr(0, dash), ' ');
    const std::vector<std::string> post = split(line.substr(dash + 3), ' ');
    if (pre.size() < 5 || post.size() < 3) continue;
    if (v2 ? post[0] != "cgroup2" : post[0] != "cgroup") continue;
    if (!v2) {
      const std::vector<std::string> opts = split(post[2], ',');
      if (std::find(opts.begin(), opts.end(), controller) == opts.end()) continue;
    }
    h->v2 = v2;
    h->mount_root = pre[3];
    h->mount = pre[4];
    return true;
  }
  return false;
}

// The limit less the use of the group at `dir`, or kNoLimit when it sets none.
u64 group_room(const Hierarchy &h, const std::string &dir) {
  u64 limit = kNoLimit, v = 0;
  if (h.v2) {
    if (read_bytes(dir + "/memory.max", &v)) limit = v;
    if (read_bytes(dir + "/memory.high", &v)) limit = std::min(limit, v);
  } else if (read_bytes(dir + "/memory.limit_in_bytes", &v)) {
    // Version 1 writes "no limit" as the largest page-aligned count.
    if (v < (u64{1} << 62)) limit = v;
  }
  if (limit == kNoLimit) return limit;
  u64 used = 0;
  read_bytes(dir + (h.v2 ? "/memory.current" : "/memory.usage_in_bytes"), &used);
  const u64 idle_cache = stat_field(dir + "/memory.stat", h.v2 ? "inactive_file" : "total_inactive_file");
  used = used > idle_cache ? used - idle_cache : 0;
  return limit > used ? limit - used : 0;
}

// The least of `per_group` over the process's group and the groups above it that the mount shows.
template <class PerGroup>
u64 least_up_the_hierarchy(const std::string &root, const Hierarchy &h, PerGroup per_group) {
  std::string rel = h.group;
  // A mount of part of the hierarchy (a container's) shows the groups below its root.
  if (h.mount_root != "/" && rel.compare(0, h.mount_root.size(), h.mount_root) == 0) rel = rel.substr(h.mount_root.size());
  if (rel.find("..") != std::string::npos) return kNoLimit;
  u64 room = kNoLimit;
  while (true) {
    room = std::min(room, per_group(h, root + h.mount + rel));
    if (rel.empty() || rel == "/") return room;
    const std::size_t slash = rel.rfind('/');
    rel = slash == std::string::npos ? "" : rel.substr(0, slash);
  }
}

// The least of `per_group` over the groups of the version 2 hierarchy and of the version 1
// hierarchy that holds `controller`, each from the process's own group up; kNoLimit when no group
// sets one.
template <class PerGroup>
u64 least_over_groups(const std::string &root, const std::string &controller, PerGroup per_group) {
  std::ifstream f(root + "/proc/self/cgroup");
  std::string line;
  Hierarchy v1, v2;
  bool has_v1 = false, has_v2 = false;
  while (std::getline(f, line)) {
    // hierarchy-id:controllers:path; version 2 is "0::path".
    const std::size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::string controllers = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
    if (line.compare(0, a, "0") == 0 && controllers.empty()) {
      v2.group = path;
      has_v2 = true;
    } else {
      const std::vector<std::string> names = split(controllers, ',');
      if (std::find(names.begin(), names.end(), controller) == names.end()) continue;
      v1.group = path;
      has_v1 = true;
    }
  }
  u64 least = kNoLimit;
  if (has_v2 && find_mount(root, true, controller, &v2)) least = std::min(least, least_up_the_hierarchy(root, v2, per_group));
  if (has_v1 && find_mount(root, false, controller, &v1)) least = std::min(least, least_up_the_hierarchy(root, v1, per_group));
  return least;
}

// The processors' worth of time the group at `dir` may use, a part of one counted whole, or
// kNoLimit when it sets none.
u64 group_cpus(const Hierarchy &h, const std::string &dir) {
  u64 quota = 0, period = 0;
  if (h.v2) {
    // "quota period", the quota "max" for none.
    std::string text;
    if (!read_text(dir + "/cpu.max", &text)) return kNoLimit;
    std::istringstream in(text);
    std::string q;
    unsigned long long p = 0;
    if (!(in >> q >> p) || q == "max") return kNoLimit;
    char *end = nullptr;
    quota = std::strtoull(q.c_str(), &end, 10);
    if (end == q.c_str()) return kNoLimit;
    period = p;
  } else {
    // Version 1 writes "no limit" as a quota of -1, which is no count.
    std::string text;
    if (!read_text(dir + "/cpu.cfs_quota_us", &text) || text.empty() || text[0] == '-') return kNoLimit;
    if (!read_bytes(dir + "/cpu.cfs_quota_us", &quota) || !read_bytes(dir + "/cpu.cfs_period_us", &period)) return kNoLimit;
  }
  if (period == 0 || quota == 0) return kNoLimit;
  return (quota + period - 1) / period;
}

// The memory the system reports available; false when it does not say.
bool system_available(const std::string &root, u64 *bytes) {
  std::ifstream f(root + "/proc/meminfo");
  std::string key, unit;
  unsigned long long kib = 0;
  while (f >> key >> kib) {
    if (key == "MemAvailable:") {
      *bytes = static_cast<u64>(kib) * 1024;
      return true;
    }
    std::getline(f, unit);
  }
  return false;
}

}  // namespace

std::uint64_t host_memory_room_bytes(const char *root) {
  const std::string r = root ? root : "";
  const u64 limit = least_over_groups(r, "memory", group_room);
  u64 available = 0;
  if (system_available(r, &available)) return std::min(available, limit);
  return limit == kNoLimit ? HOST_MEMORY_UNKNOWN : limit;
}

int host_affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

int host_usable_cpus(const char *root, int affinity) {
  const u64 limit = least_over_groups(root ? root : "", "cpu", group_cpus);
  const u64 cpus = std::min<u64>(affinity > 0 ? static_cast<u64>(affinity) : 1, limit);
  return cpus > 0 ? static_cast<int>(cpus) : 1;
}
