// Pages of run-time code dumped to files, the CD-ROM DMA log, and the guest event stepping.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/code_coherency.h"
#include "core/crc32.h"
#include "core/memory.h"
#include "debug/commands/commands.h"
#include "debug/commands/reply_text.h"
#include "debug/debug_internal.h"
#include "devices/dma_diag.h"

namespace {

constexpr u32 kPages = 512;  // 4 KiB pages of the 2 MiB guest RAM

bool page_dirty(u32 p) { return (dirty_ram_get_bitmap_word(p >> 5) >> (p & 31)) & 1u; }

// Creates the folder dir (relative, no "..") inside the dump folder one component at a time; a
// component is only created once its parent is known to resolve inside the dump folder, so a
// symbolic link can never lead the creation out of it. Empty text on success, else the reason;
// *refused tells a folder leading out of the dump folder from one that could not be created.
std::string make_dump_subfolder(const std::string &dir, bool *refused) {
  *refused = true;
  std::string prefix;
  size_t at = 0;
  while (at < dir.size()) {
    size_t end = dir.find('/', at);
    if (end == std::string::npos) end = dir.size();
    const std::string part = dir.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    // The parent (the dump folder itself for the first component) must lie inside.
    char probe[4096];
    const char *error = nullptr;
    const std::string probe_name = prefix.empty() ? part : prefix + "/" + part;
    if (!dbg_resolve_dump_path(probe_name.c_str(), nullptr, probe, sizeof probe, &error)) {
      // An existing folder is not a regular file: that refusal alone is fine here.
      struct stat st;
      if (!(lstat(probe, &st) == 0 && S_ISDIR(st.st_mode) && error && std::strstr(error, "not a regular file")))
        return error ? error : "bad dir";
    }
    if (mkdir(probe, 0755) != 0 && errno != EEXIST) {
      *refused = false;
      return std::string("cannot create ") + probe + ": " + std::strerror(errno);
    }
    prefix = probe_name;
  }
  // The folder itself must resolve inside (it may be a link that already existed).
  char probe[4096];
  const char *error = nullptr;
  const std::string inner = (prefix.empty() ? std::string() : prefix + "/") + "probe";
  if (!dbg_resolve_dump_path(inner.c_str(), nullptr, probe, sizeof probe, &error)) return error ? error : "bad dir";
  return "";
}

struct Bytes {
  const u8 *p;
  size_t n;
};

int write_bytes(std::FILE *f, void *user) {
  const Bytes &b = *static_cast<Bytes *>(user);
  return std::fwrite(b.p, 1, b.n, f) == b.n;
}

}  // namespace

void handle_overlay_dump(int id, const char *line) {
  unsigned long long lo = 0x98000;
  reply_get_u64(line, "lo", &lo);
  char dir_buf[512];
  std::string dir = "overlays";
  if (json_get_str(line, "dir", dir_buf, sizeof dir_buf) && dir_buf[0]) dir = dir_buf;
  // Files go into the dump folder only: an absolute folder or one that climbs out is refused.
  if (dir[0] == '/') return dbg_reply_error(id, "dir must be relative to the dump folder");
  if (("/" + dir + "/").find("/../") != std::string::npos) return dbg_reply_error(id, "dir must stay inside the dump folder");
  bool refused = false;
  const std::string made = make_dump_subfolder(dir, &refused);
  if (!made.empty() && refused) return dbg_reply_error(id, made.c_str());
  std::string s;
  // A reply lists only files that were written: the first that cannot be (or a folder that cannot
  // be made for them) makes the reply a failure with its reason.
  std::string not_written;
  reply_appendf(s, "{\"id\":%d,\"ok\":true,\"regions\":[", id);
  const u32 start = lo >> 12 >= kPages ? kPages : static_cast<u32>(lo >> 12);
  const u8 *ram = memory_get_ram_ptr();
  bool first = true;
  for (u32 p = start; p < kPages;) {
    if (!page_dirty(p)) {
      p++;
      continue;
    }
    u32 q = p;
    while (q < kPages && page_dirty(q)) q++;
    const u32 offset = p * 4096, size = (q - p) * 4096;
    const u32 crc = crc32_compute(ram + offset, size);
    char name[16];
    std::snprintf(name, sizeof name, "%08X.bin", crc);
    if (!made.empty()) {
      not_written = made;
      break;
    }
    char path[4096];
    const char *error = nullptr;
    const std::string rel = dir + "/" + name;
    Bytes b{ram + offset, size};
    std::string why;
    if (!dbg_resolve_dump_path(rel.c_str(), nullptr, path, sizeof path, &error)) {
      not_written = error ? error : "bad path";
      break;
    }
    if (!dbg_write_file_atomic(path, write_bytes, &b, nullptr, &why)) {
      not_written = why.empty() ? "cannot write " + std::string(path) : why;
      break;
    }
    if (s.size() < 65536 - 256)
      reply_appendf(s, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}", first ? "" : ",", offset,
                    size, crc, name);
    first = false;
    p = q;
  }
  if (!not_written.empty()) return dbg_reply_error(id, not_written.c_str());
  s += "]}\n";
  debug_server_send_line(s.c_str());
}

void handle_cd_read_log(int id, const char *line) {
  const u32 tail = static_cast<u32>(json_get_int(line, "tail", 256));
  const int lba_lo = json_get_int(line, "lba_lo", -1), lba_hi = json_get_int(line, "lba_hi", -1);
  const int max_entries = json_get_int(line, "max_entries", 65536);
  const u32 total = cd_dma_log_get_total();
  const u32 held = total < CD_DMA_LOG_ENTRIES ? total : CD_DMA_LOG_ENTRIES;
  const u32 count = tail < held ? tail : held;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, static_cast<int>(count));
  int sent = 0;
  for (u32 i = total - count; i < total && sent < max_entries; i++) {
    i32 lba = -1;
    u32 dest = 0, size = 0;
    cd_dma_log_get_entry(i, &lba, &dest, &size);
    if (lba == -1) continue;
    if ((lba_lo >= 0 && lba < lba_lo) || (lba_hi >= 0 && lba > lba_hi)) continue;
    debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", sent ? "," : "", lba, dest, size);
    sent++;
  }
  debug_server_send_fmt("]}\n");
}

void handle_overlay_native_event_granularity(int id, const char *line) {
  char mode[32];
  if (!json_get_str(line, "mode", mode, sizeof mode)) return dbg_reply_error(id, "missing mode (conservative|normal)");
  g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}\n", id,
                        g_event_step_conservative ? "conservative" : "normal");
}
