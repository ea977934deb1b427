// Translation tables: every ".toml" file directly inside <project root>/translations, loaded
// under g_mtx. Bad files, elements and values are dropped quietly; the one message is the
// "[xlate]" summary line.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <toml.hpp>

#include "config/game_toml_read.h"
#include "config/text_xlate.h"
#include "config/text_xlate_state.h"
#include "core/env.h"

namespace fs = std::filesystem;

namespace text_xlate {

// Fills the shared translation tables from TOML files and decides whether they are to be applied.
// Both extern "C" entry points take g_mtx, settle the language and end in load_tables_locked,
// which empties the old tables, parses each file and hands the document to one loader per kind of
// element. The loaders check an element fully before appending it to the globals, so several files
// add up to one set. Pending counters, g_apply_armed and the flags of captured records are derived
// only after the last file.
std::mutex g_mtx;
std::string g_dir;
// Doubles as the default when neither the environment nor the caller names a language; "en" is
// also the key that translation() falls back to.
std::string g_lang = "en";
std::unordered_map<std::uint64_t, TableEntry> g_table;
std::vector<MsgInplace> g_msg_inplace;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<NulSep> g_msg_seps;
int g_glyph_pending = 0;
int g_msg_inplace_pending = 0;
int g_msg_sep_pending = 0;
int g_vram_patch_n = 0;
bool g_apply_armed = false;
bool g_capture_on = false;
std::unordered_map<std::uint64_t, CapRec> g_inv;

namespace {

constexpr std::uint64_t kHashBasis = 0x14650FB0739D0383ull;
constexpr std::uint64_t kHashPrime = 0x100000001B3ull;
constexpr std::int64_t kVramWidth = 1024;
constexpr std::int64_t kVramHeight = 512;

// Returns -1 for a non-digit, so a caller must test for it before shifting the result into a byte.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Pairs of hex digits; any other character empties the result, a lone last digit is ignored.
std::vector<std::uint8_t> decode_hex_bytes(const std::string &s) {
  std::vector<std::uint8_t> out;
  // The whole string is checked first, so the loop below never combines a -1 into a byte.
  for (char c : s)
    if (hex_digit(c) < 0) return {};
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(hex_digit(s[i]) << 4 | hex_digit(s[i + 1])));
  return out;
}

// VRAM pixels are little-endian halfwords: "0080" is 0x8000.
std::vector<std::uint16_t> decode_hex_pixels(const std::string &s) {
  const std::vector<std::uint8_t> bytes = decode_hex_bytes(s);
  // An odd byte count would make the loop read one byte past the end, so it yields no pixels; the
  // size check in load_vram_patches then rejects the patch.
  if (bytes.size() % 2 != 0) return {};
  std::vector<std::uint16_t> out;
  for (std::size_t i = 0; i < bytes.size(); i += 2)
    out.push_back(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8));
  return out;
}

bool get_string(const toml::value &t, const std::string &key, std::string &out) {
  if (!t.contains(key)) return false;
  const toml::value &v = t.as_table().at(key);
  if (!v.is_string()) return false;
  out = v.as_string().str;
  return true;
}

// Leaves out untouched when the key is missing or not an integer, so callers can preset a default
// and ignore the result.
bool get_int(const toml::value &t, const char *key, std::int64_t &out) {
  if (!t.contains(key)) return false;
  const toml::value &v = t.as_table().at(key);
  if (!v.is_integer()) return false;
  out = v.as_integer();
  return true;
}

// The translation in the current language, else the English one.
bool translation(const toml::value &t, const std::string &suffix, std::string &out) {
  // An empty string in the current language still counts as found: English is not tried, and the
  // callers drop the element.
  return get_string(t, g_lang + suffix, out) || get_string(t, "en" + suffix, out);
}

// A missing or unknown term falls back to a NUL terminator.
Term term_of(const toml::value &t) {
  std::string s;
  if (!get_string(t, "term", s)) return Term::nul;
  if (s == "ffff" || s == "FFFF") return Term::ffff;
  if (s == "none") return Term::none;
  return Term::nul;
}

// An array of tables of the file; elements that are not tables are skipped by the callers.
const toml::array *array_of(const toml::value &doc, const char *key) {
  if (!doc.is_table() || !doc.contains(key)) return nullptr;
  const toml::value &v = doc.as_table().at(key);
  return v.is_array() ? &v.as_array() : nullptr;
}

// A guest range from a table: every byte must lie in the low 8 MiB of KUSEG, KSEG0 or KSEG1 (RAM
// and its mirrors). Computed in 64 bits so that a huge address or length cannot wrap into range.
bool guest_range_ok(std::int64_t addr, std::int64_t len) {
  // The length cap also bounds the byte-by-byte loop below to 8 Mi steps.
  if (addr < 0 || len <= 0 || addr > 0xFFFFFFFFll || len > 0x800000ll) return false;
  const std::uint64_t first = static_cast<std::uint64_t>(addr);
  const std::uint64_t last = first + static_cast<std::uint64_t>(len) - 1;
  if (last > 0xFFFFFFFFull) return false;
  // The mask covers bits 23 to 28, which are zero within the low 8 MiB of a segment. For
  // 0x807FFFFF with length 2 the first byte passes, but 0x80800000 has bit 23 set and the range is
  // refused.
  for (std::uint64_t a = first; a <= last; ++a)
    if (a & 0x1F800000ull) return false;
  return true;
}

// Reports a refused range on stderr, one line per element and apart from the summary. A negative
// address shows as its 64-bit two's complement, so -1 prints as 0xffffffffffffffff.
void drop_range(const char *what, std::int64_t addr, std::int64_t len) {
  std::fprintf(stderr, "[xlate] dropped %s at 0x%llx (%lld bytes): not inside guest RAM\n", what,
               static_cast<unsigned long long>(addr), static_cast<long long>(len));
}

struct LoadCounts {
  std::size_t entries = 0, glyphs = 0, vram = 0, files = 0;
};

void load_entries(const toml::value &doc, LoadCounts &n) {
  const toml::array *arr = array_of(doc, "entry");
  if (!arr) return;
  for (const toml::value &e : *arr) {
    if (!e.is_table()) continue;
    std::string hex, text;
    if (!get_string(e, "src_hex", hex)) continue;
    const std::vector<std::uint8_t> src = decode_hex_bytes(hex);
    if (src.empty()) continue;
    if (!translation(e, "", text) || text.empty()) continue;
    const Term term = term_of(e);
    std::int64_t ram_addr = 0;
    // Without a non-zero integer ram_addr the entry is matched by hash only. With one it goes into
    // both g_msg_inplace and g_table, and a bad address drops it from both.
    if (get_int(e, "ram_addr", ram_addr) && ram_addr != 0) {
      // The message and its terminator (up to two bytes) are written there.
      const std::int64_t span = static_cast<std::int64_t>(src.size()) + 2;
      if (!guest_range_ok(ram_addr, span)) {
        drop_range("msg-inplace", ram_addr, span);
        continue;
      }
      g_msg_inplace.push_back(MsgInplace{static_cast<std::uint32_t>(ram_addr), src, text, term, false});
    }
    // A repeated source text overwrites the earlier translation, yet n.entries counts both, so the
    // summary can show more entries than g_table holds.
    g_table[text_hash(src.data(), src.size())] = TableEntry{text, term};
    ++n.entries;
  }
}

void load_glyph_labels(const toml::value &doc, LoadCounts &n) {
  const toml::array *arr = array_of(doc, "glyph_label");
  if (!arr) return;
  for (const toml::value &e : *arr) {
    if (!e.is_table()) continue;
    std::int64_t addr = 0;
    std::string hex, text;
    if (!get_int(e, "addr", addr) || !get_string(e, "src_hex", hex)) continue;
    const std::vector<std::uint8_t> src = decode_hex_bytes(hex);
    if (src.empty() || !translation(e, "", text) || text.empty()) continue;
    // The width defaults to the source length and may only be larger: with 8 source bytes, a
    // missing width gives 8, 16 leaves room for longer text, and 6 drops the label.
    std::int64_t width = static_cast<std::int64_t>(src.size());
    get_int(e, "width", width);
    if (addr == 0 || width <= 0 || width < static_cast<std::int64_t>(src.size())) continue;
    if (!guest_range_ok(addr, width)) {
      drop_range("glyph-label", addr, width);
      continue;
    }
    const std::uint32_t addr32 = static_cast<std::uint32_t>(addr);
    const std::uint32_t width32 = static_cast<std::uint32_t>(width);
    g_glyph_labels.push_back(GlyphLabel{addr32, width32, src, text, false});
    ++n.glyphs;
  }
}

void load_vram_patches(const toml::value &doc, LoadCounts &n) {
  const toml::array *arr = array_of(doc, "vram_patch");
  if (!arr) return;
  for (const toml::value &e : *arr) {
    if (!e.is_table()) continue;
    std::string src_hex, dst_hex;
    if (!get_string(e, "src_hex", src_hex)) continue;
    // These defaults fail the range check below, so a patch that lacks a coordinate or a size is
    // skipped.
    std::int64_t x = -1, y = -1, w = 0, h = 0;
    get_int(e, "x", x);
    get_int(e, "y", y);
    get_int(e, "w", w);
    get_int(e, "h", h);
    VramPatch p;
    p.x = static_cast<std::int32_t>(x);
    p.y = static_cast<std::int32_t>(y);
    p.w = static_cast<std::int32_t>(w);
    p.h = static_cast<std::int32_t>(h);
    if (p.x < 0 || p.y < 0 || p.w <= 0 || p.h <= 0) continue;
    // The rectangle may touch the VRAM edge but not wrap round it: x=1000 with w=24 ends at 1024
    // and passes, w=25 does not.
    if (std::int64_t(p.x) + p.w > kVramWidth || std::int64_t(p.y) + p.h > kVramHeight) continue;
    const std::size_t pixels = static_cast<std::size_t>(p.w) * static_cast<std::size_t>(p.h);
    p.src = decode_hex_pixels(src_hex);
    if (!translation(e, "_hex", dst_hex)) continue;
    p.dst = decode_hex_pixels(dst_hex);
    // Both blocks must cover the rectangle exactly. A 2x1 patch needs two pixels, hence eight hex
    // digits in each string; undecodable hex gives an empty vector and fails here too.
    if (p.src.size() != pixels || p.dst.size() != pixels) continue;
    g_vram_patches.push_back(std::move(p));
    ++n.vram;
  }
}

// Separators are not part of LoadCounts, so the summary line does not mention them. The two-byte
// range check matches the halfword-sized span reported on a drop.
void load_msg_seps(const toml::value &doc) {
  const toml::array *arr = array_of(doc, "msg_sep");
  if (!arr) return;
  for (const toml::value &e : *arr) {
    if (!e.is_table()) continue;
    std::int64_t addr = 0;
    if (!get_int(e, "addr", addr) || addr == 0) continue;
    if (!guest_range_ok(addr, 2)) {
      drop_range("msg-sep", addr, 2);
      continue;
    }
    g_msg_seps.push_back(NulSep{static_cast<std::uint32_t>(addr), false});
  }
}

// The game's own text is shown as it is: nothing to apply, but captured text can still be
// marked as translated.
bool source_text_mode() { return g_lang.empty() || g_lang == "jp" || g_lang == "off"; }

bool parse_table_file(const fs::path &path, toml::value &doc) {
  // Read and parse errors arrive as exceptions and become a plain false, so one broken file does
  // not stop the others from loading.
  try {
    const std::string text = VantrelV4::config_read_text_file(path);
    if (!VantrelV4::toml_text_precheck(text).empty()) return false;
    std::istringstream in(text);
    doc = toml::parse(in, path.string());
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

// An empty PSX_LANG counts as unset.
const char *language_from_env() {
  const char *v = psx_env_get("PSX_LANG");
  return (v && *v) ? v : nullptr;
}

}  // namespace

// The multiplication wraps modulo 2^64 by design of the hash, and empty input returns the basis.
// Loader and captured records must share this function, since their keys are compared directly.
std::uint64_t text_hash(const std::uint8_t *data, std::size_t n) {
  std::uint64_t h = kHashBasis;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ data[i]) * kHashPrime;
  return h;
}

void load_tables_locked() {
  g_table.clear();
  g_glyph_labels.clear();
  g_vram_patches.clear();
  g_msg_inplace.clear();
  g_msg_seps.clear();
  g_glyph_pending = g_msg_inplace_pending = g_msg_sep_pending = g_vram_patch_n = 0;
  // Captured records outlive a reload; only their flag is reset, so the early return below cannot
  // leave marks from the old tables.
  for (auto &kv : g_inv) kv.second.xl = false;

  std::error_code ec;
  if (g_dir.empty() || !fs::exists(g_dir, ec)) {
    g_apply_armed = false;
    return;
  }
  const bool source_mode = source_text_mode();
  LoadCounts n;
  // The error_code overloads keep filesystem errors from throwing. A failure while listing ends
  // the loop, and what was loaded so far stays in use.
  fs::directory_iterator it(g_dir, ec), end;
  // The directory order is unspecified, so when two files translate the same source text, which
  // one wins is not fixed.
  for (; !ec && it != end; it.increment(ec)) {
    // A separate error code lets a file whose status cannot be read be skipped without ending the
    // listing.
    std::error_code fec;
    if (!it->is_regular_file(fec) || it->path().extension() != ".toml") continue;
    toml::value doc;
    if (!parse_table_file(it->path(), doc)) continue;
    ++n.files;
    load_entries(doc, n);
    // Only entries are needed in source text mode: their hashes still mark captured records as
    // translated.
    if (source_mode) continue;
    load_glyph_labels(doc, n);
    load_vram_patches(doc, n);
    load_msg_seps(doc);
  }

  g_glyph_pending = static_cast<int>(g_glyph_labels.size());
  g_vram_patch_n = static_cast<int>(g_vram_patches.size());
  g_msg_inplace_pending = static_cast<int>(g_msg_inplace.size());
  g_msg_sep_pending = static_cast<int>(g_msg_seps.size());
  // Stays false in source text mode even though g_table may be filled.
  g_apply_armed = !source_mode && (!g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                                   !g_msg_inplace.empty() || !g_msg_seps.empty());
  for (auto &kv : g_inv) kv.second.xl = g_table.count(kv.first) != 0;

  std::fprintf(stderr,
               "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu "
               "file(s) in %s (lang=%s apply=%s)\n",
               n.entries, n.glyphs, n.vram, g_msg_inplace.size(), n.files, g_dir.c_str(), g_lang.c_str(),
               g_apply_armed ? "on" : "off");
}

}  // namespace text_xlate

using namespace text_xlate;

// PSX_LANG beats the argument, and the argument beats the current g_lang. A null or empty
// project_root keeps g_dir, and a capture value not starting with 0 or 1 keeps g_capture_on. The
// tables are reloaded in every case.
extern "C" void text_xlate_init(const char *project_root, const char *language) {
  std::lock_guard<std::mutex> lock(g_mtx);
  if (const char *env = language_from_env())
    g_lang = env;
  else if (language && *language)
    g_lang = language;
  if (project_root && *project_root) g_dir = (fs::path(project_root) / "translations").string();
  if (const char *cap = psx_env_get("PSX_XLATE_CAPTURE")) {
    if (cap[0] == '0') g_capture_on = false;
    if (cap[0] == '1') g_capture_on = true;
  }
  load_tables_locked();
}

// PSX_LANG overrides the request here too. A null or empty language, unlike in text_xlate_init, is
// taken as a choice and selects source text mode. An unchanged code skips the reload, so edited
// table files are not picked up by setting the same language again.
extern "C" void text_xlate_set_language(const char *language) {
  const char *env = language_from_env();
  const std::string code = env ? env : (language ? language : "");
  std::lock_guard<std::mutex> lock(g_mtx);
  if (code != g_lang) {
    g_lang = code;
    load_tables_locked();
  }
}
