#pragma once
// The translation module's state, shared by the table loader and the run-time matcher.
// Everything below is guarded by g_mtx, except g_apply_armed and g_capture_on, which the
// dispatch hook reads as single bytes without the lock.
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace text_xlate {

// How a replacement text ends in guest memory.
enum class Term : std::uint8_t { none = 0, nul = 1, ffff = 2 };

struct TableEntry {
  std::string text;  // UTF-8, as written in the table file
  Term term = Term::nul;
};

struct MsgInplace {
  std::uint32_t ram_addr = 0;
  std::vector<std::uint8_t> src;
  std::string text;
  Term term = Term::nul;
  bool patched = false;
};

struct GlyphLabel {
  std::uint32_t addr = 0;
  std::uint32_t width = 0;  // bytes available at addr
  std::vector<std::uint8_t> src;
  std::string text;
  bool patched = false;
};

struct VramPatch {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  std::vector<std::uint16_t> src;  // expected pixels, row by row
  std::vector<std::uint16_t> dst;  // replacement pixels, row by row
  std::uint64_t applied = 0;
};

struct NulSep {
  std::uint32_t addr = 0;
  bool done = false;
};

// One captured text record of the game.
struct CapRec {
  std::uint8_t bytes[96] = {};
  std::uint8_t stored = 0;
  std::uint16_t len = 0;
  std::uint32_t addr = 0;
  std::uint32_t pc = 0;
  std::uint32_t ra = 0;
  std::uint32_t frame = 0;
  std::uint64_t count = 0;
  Term term = Term::nul;
  bool xl = false;  // g_table holds this record's hash
};

extern std::mutex g_mtx;
extern std::string g_dir;
extern std::string g_lang;
extern std::unordered_map<std::uint64_t, TableEntry> g_table;
extern std::vector<MsgInplace> g_msg_inplace;
extern std::vector<GlyphLabel> g_glyph_labels;
extern std::vector<VramPatch> g_vram_patches;
extern std::vector<NulSep> g_msg_seps;
extern int g_glyph_pending;
extern int g_msg_inplace_pending;
extern int g_msg_sep_pending;
extern int g_vram_patch_n;
extern bool g_apply_armed;
extern bool g_capture_on;
extern std::unordered_map<std::uint64_t, CapRec> g_inv;

// 64-bit FNV-1a with this module's own offset basis; keys g_table and g_inv.
std::uint64_t text_hash(const std::uint8_t *data, std::size_t n);

// Rebuilds every table from the files of g_dir. The caller holds g_mtx.
void load_tables_locked();

}  // namespace text_xlate
