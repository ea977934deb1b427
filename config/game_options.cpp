// game_options.toml and the persistent option values. The loader is a value-returning reader
// that throws; the table is plain file-level state served to the guest-store hook, the exit hook
// and the debug server, all on the main thread.
#include "config/game_options.h"

#include "core/atomic_file.h"
#include "core/stop_deadline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include "config/game_toml_read.h"
#include "config/ini_text.h"
#include "core/json_text.h"
#include "core/memory.h"
#include "core/shown_text.h"

namespace fs = std::filesystem;

namespace VantrelV4 {

std::vector<GameOption> load_game_options(const fs::path &path) {
  std::vector<GameOption> out;
  if (path.empty()) return out;
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return out;
  const toml::value doc = config_parse_toml_file(path);
  if (!doc.contains("option")) return out;
  for (const toml::value &entry : toml::find<toml::array>(doc, "option")) {
    GameOption o;
    o.name = toml::find<std::string>(entry, "name");
    o.addr = toml_hex32(entry, "addr", fmt::format("game_options [[option]] '{}' addr", o.name));
    const auto size = toml::find<std::int64_t>(entry, "size");
    if (size != 1 && size != 2) config_fail("game_options [[option]] '{}' size must be 1 or 2: {}", o.name, size);
    o.size = static_cast<std::int32_t>(size);
    if (entry.contains("init_store_pc"))
      o.init_store_pc = toml_hex32(entry, "init_store_pc", fmt::format("game_options '{}' init_store_pc", o.name));
    if (entry.contains("max")) {
      o.max = toml::find<std::int64_t>(entry, "max");
      o.min = entry.contains("min") ? toml::find<std::int64_t>(entry, "min") : 0;
      if (o.max < o.min) config_fail("game_options '{}' max ({}) < min ({})", o.name, o.max, o.min);
      o.has_limits = true;
    }
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace VantrelV4

namespace {

constexpr int kMaxOptions = 32;
constexpr int kFormatVersion = 1;
constexpr std::uint32_t kPhysMask = 0x1FFFFFFFu;

int g_count = 0;
std::string g_path;
std::uint32_t g_addr[kMaxOptions];
std::uint8_t g_size[kMaxOptions];
char g_name[kMaxOptions][32];
std::int32_t g_vmin[kMaxOptions], g_vmax[kMaxOptions];
std::uint32_t g_loaded[kMaxOptions];
std::uint8_t g_loaded_valid[kMaxOptions];
int g_have_file = 0;
// The last save at exit failed: the values of this run are only in memory, and why.
bool g_unsaved = false;
std::string g_unsaved_reason;
int g_dbg_fopen = 0;
int g_dbg_matched = 0;
int g_dbg_rejected = 0;
int g_dbg_ver_bad = 0;

void copy_cut(char *dst, std::size_t cap, const char *src) {
  std::size_t n = std::strlen(src);
  if (n > cap - 1) n = cap - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// Options are read through the bus as the guest would see them, least significant byte first.
std::uint32_t current_value(int i) {
  std::uint32_t v = 0;
  for (int j = 0; j < g_size[i]; ++j) v |= static_cast<std::uint32_t>(psx_read_byte(g_addr[i] + j)) << (8 * j);
  return v;
}

}  // namespace

extern "C" {

void game_options_configure(const char *path, const std::uint32_t *addrs, const std::uint8_t *sizes,
                            const char *const *names, const std::int32_t *mins, const std::int32_t *maxs,
                            int count) {
  g_count = 0;
  g_unsaved = false;
  if (!path || count <= 0) return;
  const int n = count < kMaxOptions ? count : kMaxOptions;
  g_path = path;
  for (int i = 0; i < n; ++i) {
    g_addr[i] = addrs[i];
    g_size[i] = sizes[i] == 2 ? 2 : 1;
    copy_cut(g_name[i], sizeof g_name[i], names[i] ? names[i] : "f");
    g_vmin[i] = mins ? mins[i] : INT32_MIN;
    g_vmax[i] = maxs ? maxs[i] : INT32_MAX;
  }
  g_have_file = 0;
  g_count = n;
  g_dbg_fopen = g_dbg_matched = g_dbg_rejected = g_dbg_ver_bad = 0;
  std::memset(g_loaded_valid, 0, static_cast<std::size_t>(n));

  // Only a regular file of sensible size is read: a pipe would wait for a writer.
  std::string text;
  if (!ini_read_whole(g_path.c_str(), &text)) return;
  g_dbg_fopen = 1;
  char line[256];
  int taken = 0;
  for (const std::string &piece : ini_split_reads(text, sizeof line - 1)) {
    std::snprintf(line, sizeof line, "%s", piece.c_str());
    if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
    char *eq = std::strchr(line, '=');
    if (!eq) continue;
    *eq = '\0';
    const long value = std::strtol(eq + 1, nullptr, 0);
    if (std::strcmp(line, "format_version") == 0) {
      if (value > kFormatVersion) {
        // A file from a newer runtime: none of its values is served, and the next save
        // replaces it with this format.
        g_dbg_ver_bad = 1;
        return;
      }
      continue;
    }
    for (int i = 0; i < g_count; ++i) {
      if (std::strcmp(line, g_name[i]) != 0) continue;
      const std::int64_t v = value;
      if (v < g_vmin[i] || v > g_vmax[i]) {
        ++g_dbg_rejected;
      } else {
        g_loaded[i] = static_cast<std::uint32_t>(v);
        g_loaded_valid[i] = 1;
        ++taken;
      }
      break;
    }
  }
  g_dbg_matched = taken;
  g_have_file = taken != 0 ? 1 : 0;
}

std::uint32_t psx_game_option_store(std::uint32_t addr, std::uint32_t value) {
  if (!g_have_file) return value;
  for (int i = 0; i < g_count; ++i) {
    if ((g_addr[i] & kPhysMask) != (addr & kPhysMask)) continue;
    return g_loaded_valid[i] ? g_loaded[i] : value;
  }
  return value;
}

// The value file's text from guest memory; false when there is nothing to write.
static bool options_text(std::string *text) {
  if (g_count <= 0) return false;
  std::uint32_t values[kMaxOptions];
  bool any = false;
  for (int i = 0; i < g_count; ++i) {
    values[i] = current_value(i);
    any = any || values[i] != 0;
  }
  if (!any && !g_have_file) return false;
  *text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
  *text += "format_version=" + std::to_string(kFormatVersion) + "\n";
  for (int i = 0; i < g_count; ++i) *text += std::string(g_name[i]) + "=" + std::to_string(values[i]) + "\n";
  return true;
}

namespace {
// The write started as the stop began, beside the stop's other writes; the exit hook waits for it
// rather than starting its own after the cards' wait has used the stop's time.
struct StopSave {
  std::shared_ptr<PsxStopJob> job;
  bool ok = false;
  std::string why;
  std::string text;       // what the write carries
  bool unfinished = false;  // its wait ran out: it may still reach the file
};
std::shared_ptr<StopSave> g_stop_save;
}  // namespace

static void note_outcome(bool ok, const std::string &why) {
  g_unsaved = !ok;
  g_unsaved_reason = ok ? "" : why;
  if (g_unsaved)
    std::fprintf(stderr, "vantrel: the game options could not be saved to %s: %s\n", psx_shown_text(g_path).c_str(),
                 psx_shown_text(why).c_str());
}

void game_options_save_begin() {
  if (g_stop_save) return;
  std::string text;
  if (!options_text(&text)) return;
  auto save = std::make_shared<StopSave>();
  save->text = text;
  const std::string path = g_path;
  // The job shares what it writes to (never freed: it may outlive the wait, and the process may
  // end under it); its outcome is read only once it has ended.
  save->job = psx_stop_job_start([save, path, text] {
    std::string why;
    save->ok = psx_write_file_atomic(path, text, &why);
    save->why = why;
  });
  g_stop_save = save;
}

void game_options_save_now() {
  if (const std::shared_ptr<StopSave> save = g_stop_save) {
    // Only a write that ended is read: one still under way owns its outcome.
    if (psx_stop_job_wait(save->job, kPsxStopMarginMs)) {
      note_outcome(save->ok, save->why);
      return;
    }
    // Not a failure: the exit's verdict says it was not confirmed, and why.
    save->unfinished = true;
    g_unsaved = true;
    g_unsaved_reason = psx_stop_write_unfinished_reason();
    return;
  }
  std::string text;
  if (!options_text(&text)) return;
  // The file is small and rewritten whole, through the shared temp + fsync + rename writer, so an
  // interrupted exit never leaves a half-written file behind.
  std::string why;
  // Written at the exit: a folder that hangs must not keep the program from ending.
  const bool ok = psx_stop_write_file(g_path, text, &why);
  note_outcome(ok, why);
}

}  // extern "C"

bool game_options_unsaved(std::string *path, std::string *reason) {
  if (!g_unsaved) return false;
  if (path) *path = g_path;
  if (reason) *reason = g_unsaved_reason;
  return true;
}

bool game_options_write_unfinished(std::string *text) {
  const std::shared_ptr<StopSave> save = g_stop_save;
  if (!g_unsaved || !save || !save->unfinished) return false;
  if (text) *text = save->text;
  return true;
}

std::string game_options_debug_json() {
  std::string out =
      fmt::format("{{\"count\":{},\"have_file\":{},\"fopen\":{},\"matched\":{},\"rejected\":{},"
                  "\"version_rejected\":{},\"format_version\":{},\"path\":\"{}\",\"fields\":[",
                  g_count, g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad, kFormatVersion,
                  psx_json_escaped(g_path));
  for (int i = 0; i < g_count; ++i)
    out += fmt::format("{}{{\"name\":\"{}\",\"addr\":\"0x{:08X}\",\"size\":{},\"min\":{},\"max\":{},"
                       "\"loaded\":{},\"valid\":{},\"cur\":{}}}",
                       i ? "," : "", psx_json_escaped(g_name[i]), g_addr[i], g_size[i], g_vmin[i], g_vmax[i], g_loaded[i],
                       g_loaded_valid[i], current_value(i));
  return out + "]}";
}
