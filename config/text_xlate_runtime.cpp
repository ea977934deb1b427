// Text translation while the guest runs: the per-function-entry hook that captures the game's
// Shift-JIS text records and redirects known ones to translated copies below the guest stack,
// the periodic in-place passes (glyph labels, in-place messages, message separators), the VRAM
// patches applied after CPU-to-VRAM uploads, and the "xlate" debug report.
//
// Every guest address handled here goes through usable()/ram_index(): an address is usable when
// it lies in the low 8 MiB of KUSEG, KSEG0 or KSEG1, and its byte is RAM byte (address & 2 MiB-1),
// so no address or length from a table or a register can reach outside the host's RAM array.
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "core/utf8.h"
#include "config/text_xlate.h"
#include "config/text_xlate_state.h"
#include "config/text_xlate_vram.h"
#include "core/code_coherency.h"
#include "core/env.h"
#include "core/memory.h"
#include "core/frame_counter.h"
#include "gpu/renderer_ops.h"

using namespace text_xlate;

namespace {

// Bits 23 to 28 must be clear. 0x801FFFFF passes, while the scratchpad at 0x1F800000 does not.
constexpr std::uint32_t kUnusableBits = 0x1F800000u;
// Folds the RAM mirrors together: 0x80200010 is RAM byte 0x10.
constexpr std::uint32_t kRamMask = 0x1FFFFFu;
constexpr std::size_t kRecordMax = 512;
// Bounds the memory used by captures: once g_inv is this large new records are ignored, while
// known ones are still counted.
constexpr std::size_t kInvMax = 60000;
constexpr std::size_t kCapBytes = 96;
constexpr std::uint32_t kPassEvery = 512;
constexpr int kScratchSlots = 32;
// Covers the longest copy, 512 bytes of text and a two-byte terminator, rounded up to a multiple
// of four.
constexpr std::uint32_t kScratchSpan = 0x204;
constexpr std::uint32_t kStackFloor = 0x80001000u;
constexpr std::uint32_t kCopyBelowSp = 0x900;
constexpr std::uint16_t kFullWidthSpace = 0x8140;

std::atomic<std::uint64_t> g_calls{0};
std::atomic<std::uint64_t> g_hits{0};
// Guest addresses of the latest translated copies, the oldest overwritten first; 0 marks an unused
// slot.
std::uint32_t g_scratch_ring[kScratchSlots] = {};
std::atomic<int> g_scratch_pos{0};

// Takes 64 bits so that an address stepped past either end of the 32-bit space is refused instead
// of wrapping to the other end.
bool usable(std::uint64_t a) { return a <= 0xFFFFFFFFull && (static_cast<std::uint32_t>(a) & kUnusableBits) == 0; }
std::uint32_t ram_index(std::uint64_t a) { return static_cast<std::uint32_t>(a) & kRamMask; }

// Every byte of [addr, addr + len) usable, computed in 64 bits so that no range wraps.
bool range_usable(std::uint64_t addr, std::uint64_t len) {
  // An empty range counts as unusable, so callers need no separate test for a zero length.
  if (len == 0) return false;
  const std::uint64_t last = addr + len - 1;
  if (last > 0xFFFFFFFFull) return false;
  for (std::uint64_t a = addr; a <= last; ++a)
    if (!usable(a)) return false;
  return true;
}

void ram_write(std::uint8_t *ram, std::uint64_t addr, const std::uint8_t *bytes, std::size_t n) {
  // The index is masked per byte, so a range that crosses a 2 MiB mirror edge continues at the
  // start of RAM.
  for (std::size_t i = 0; i < n; ++i) ram[ram_index(addr + i)] = bytes[i];
}

bool ram_equals(const std::uint8_t *ram, std::uint64_t addr, const std::uint8_t *bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (ram[ram_index(addr + i)] != bytes[i]) return false;
  return true;
}

// The gap from 0xA0 to 0xDF holds the half-width katakana, which are single bytes.
bool lead_byte(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool trail_byte(std::uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

// A cheap first test on one byte, which spares most register values the full record read.
bool sj_first_byte_textish(std::uint8_t b) {
  return (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF) || lead_byte(b);
}

// Copies the record at addr into out, without its terminator. out must hold kRecordMax bytes, and
// len is set only when the result is true.
bool sj_read_record(const std::uint8_t *ram, std::uint32_t addr, std::uint8_t *out, std::size_t &len, Term &term) {
  if (!usable(addr)) return false;
  const std::uint8_t first = ram[ram_index(addr)];
  if (!((first >= 0x20 && first <= 0x7E) || (first >= 0x81 && first <= 0x9F) || (first >= 0xA1 && first <= 0xFC)))
    return false;
  std::size_t dbl = 0, text = 0, consumed = 0, pos = 0;
  std::uint64_t a = addr;
  // Also the result when usable memory ends before a terminator is found.
  term = Term::nul;
  for (;;) {
    if (!usable(a)) break;  // the record ends where usable memory ends
    const std::uint8_t b = ram[ram_index(a)];
    if (b == 0) break;
    const bool next_ok = usable(a + 1);
    const std::uint8_t nb = next_ok ? ram[ram_index(a + 1)] : 0;
    // Tested before the byte is stored, because a single 0xFF is ordinary data and only a pair
    // ends the record.
    if (b == 0xFF && next_ok && nb == 0xFF) {
      term = Term::ffff;
      break;
    }
    std::size_t step = 1;
    if (b == 0xFF) {
      if (pos + 1 > kRecordMax) return false;
      out[pos++] = b;
    } else if (lead_byte(b) && next_ok && trail_byte(nb)) {
      if (pos + 2 > kRecordMax) return false;
      out[pos++] = b;
      out[pos++] = nb;
      ++dbl;
      ++text;
      step = 2;
    } else {
      if (pos + 1 > kRecordMax) return false;
      out[pos++] = b;
      if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) ++text;
    }
    consumed += step;
    // A record of 512 bytes or more is refused, not cut: a shortened one would hash to a different
    // key.
    if (consumed > kRecordMax - 1) return false;
    a += step;
  }
  // Either count is enough: "YES" passes with three text characters, two double-byte characters
  // pass as well, but "OK" fails.
  if (dbl < 2 && text < 3) return false;
  len = pos;
  return true;
}

// Decides what is worth listing as untranslated Japanese; replacing text does not depend on it.
// Pure ASCII passes sj_read_record but fails here, having no pairs.
bool sj_capture_worthy(const std::uint8_t *b, std::size_t len) {
  if (len < 4) return false;
  std::size_t pairs = 0, common = 0, common_bytes = 0, kana = 0;
  for (std::size_t i = 0; i < len;) {
    if (i + 1 < len && lead_byte(b[i]) && trail_byte(b[i + 1])) {
      const std::uint8_t lead = b[i], trail = b[i + 1];
      ++pairs;
      if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA)) {
        ++common;
        common_bytes += 2;
      }
      if (lead == 0x83 || (lead == 0x82 && trail > 0x4E)) ++kana;
      i += 2;
    } else {
      ++i;
    }
  }
  // In integers: at least four fifths of the pairs must have a common lead byte, and these pairs
  // must make up half the record. With 10 pairs, 8 common ones just pass (40 >= 40).
  return kana >= 2 && pairs != 0 && 5 * common >= 4 * pairs && 2 * common_bytes >= len;
}

// UTF-8 decoding as the tables are written: short sequences and stray bytes become one invalid
// character (returned as 0xFFFFFFFF).
std::vector<std::uint32_t> utf8_chars(const std::string &s) {
  std::vector<std::uint32_t> out;
  const auto *p = reinterpret_cast<const unsigned char *>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    unsigned code = 0;
    const std::size_t len = p[i] < 0x80 ? 1 : psx_utf8_decode(p + i, n - i, &code);
    // A byte that starts no character is one unknown character: the bytes after it keep their own.
    out.push_back(p[i] < 0x80 ? p[i] : len ? code : 0xFFFFFFFFu);
    i += len ? len : 1;
  }
  return out;
}

// The Shift-JIS code of one character (control characters are the caller's business).
std::uint16_t sj_code(std::uint32_t ch) {
  // Full-width forms fold back to ASCII and share the mapping below: U+FF21 becomes "A" and then
  // 0x8260.
  if (ch >= 0xFF01 && ch <= 0xFF5E) ch = ch - 0xFF01 + 0x21;
  if (ch >= 'A' && ch <= 'Z') return static_cast<std::uint16_t>(0x8260 + (ch - 'A'));
  if (ch >= 'a' && ch <= 'z') return static_cast<std::uint16_t>(0x8281 + (ch - 'a'));
  if (ch >= '0' && ch <= '9') return static_cast<std::uint16_t>(0x824F + (ch - '0'));
  switch (ch) {
    case 0x21: return 0x8149;
    case 0x22: return 0x8168;
    case 0x24: return 0x8190;
    case 0x25: return 0x8193;
    case 0x26: return 0x8195;
    case 0x27: return 0x8166;
    case 0x28: return 0x8169;
    case 0x29: return 0x816A;
    case 0x2A: return 0x8196;
    case 0x2B: return 0x817B;
    case 0x2C: return 0x8143;
    case 0x2D: return 0x817C;
    case 0x2E: return 0x8144;
    case 0x2F: return 0x815E;
    case 0x3A: return 0x8146;
    case 0x3B: return 0x8147;
    case 0x3C: return 0x8183;
    case 0x3D: return 0x8181;
    case 0x3E: return 0x8184;
    case 0x3F: return 0x8148;
    case 0x40: return 0x8197;
    case 0x5B: return 0x816D;
    case 0x5D: return 0x816E;
    case 0x5F: return 0x8151;
    // A character without a mapping, the invalid marker of utf8_chars included, takes up one blank
    // cell, so the rest of the text keeps its place.
    default: return kFullWidthSpace;
  }
}

// Read once, at first use; later changes of the variable have no effect. It concerns sj_transcode
// alone, since labels and in-place messages are written low byte first regardless.
bool xlate_le() {
  static const bool le = [] {
    const char *v = psx_env_get("PSX_XLATE_LE");
    return v && v[0] == '1';
  }();
  return le;
}

// Lifts the nul_record_eligible test for records ended by a zero byte; like the switch above, it
// is read once.
bool allow_nul() {
  static const bool on = [] {
    const char *v = psx_env_get("PSX_XLATE_ALLOW_NUL");
    return v && v[0] == '1';
  }();
  return on;
}

// 0x8260 is written as 60 82 when low_first is set, otherwise as 82 60.
void push_code(std::vector<std::uint8_t> &out, std::uint16_t code, bool low_first) {
  const std::uint8_t hi = static_cast<std::uint8_t>(code >> 8), lo = static_cast<std::uint8_t>(code);
  if (low_first) {
    out.push_back(lo);
    out.push_back(hi);
  } else {
    out.push_back(hi);
    out.push_back(lo);
  }
}

// Table entries: control characters stay single bytes for the caller to convert.
void sj_transcode(const std::string &text, std::vector<std::uint8_t> &out) {
  // A single control byte cannot be mistaken for half of a code, because both bytes of the codes
  // from sj_code are 0x40 or higher.
  const bool le = xlate_le();
  for (std::uint32_t ch : utf8_chars(text)) {
    if (ch == 0x0A || ch == 0x0C || ch == 0x0D)
      out.push_back(static_cast<std::uint8_t>(ch));
    else
      push_code(out, sj_code(ch), le);
  }
}

// In-place messages: the game's own control pairs, low byte first.
std::vector<std::uint8_t> encode_inplace(const std::string &text) {
  // Each character gives exactly two bytes, so inplace_pass can shorten the result two bytes at a
  // time without splitting a character.
  std::vector<std::uint8_t> out;
  for (std::uint32_t ch : utf8_chars(text)) {
    if (ch == 0x0A) {
      out.push_back(0xFE);
      out.push_back(0xFF);
    } else if (ch == 0x0C) {
      out.push_back(0x30);
      out.push_back(0xFC);
    } else if (ch == 0x0D) {
      out.push_back(0x10);
      out.push_back(0xFC);
    } else {
      push_code(out, sj_code(ch), true);
    }
  }
  return out;
}

// Appends 0x8140 low byte first. It adds whole codes only, so an odd limit leaves its last byte
// out.
void pad_full_width(std::vector<std::uint8_t> &out, std::size_t limit) {
  while (out.size() + 2 <= limit) {
    out.push_back(0x40);
    out.push_back(0x81);
  }
}

// The caller holds g_mtx. A label whose source bytes are not in RAM yet stays pending and is tried
// again in a later pass.
void glyph_pass(std::uint8_t *ram) {
  int pending = 0;
  for (GlyphLabel &g : g_glyph_labels) {
    if (g.patched) continue;
    if (g.text.empty() || g.width == 0 || !range_usable(g.addr, g.width) || g.src.size() > g.width ||
        !ram_equals(ram, g.addr, g.src.data(), g.src.size())) {
      ++pending;
      continue;
    }
    // Rounded down to whole codes: a width of 7 has room for 6 bytes, or three characters.
    const std::size_t room = g.width & ~1u;
    std::vector<std::uint8_t> out;
    for (std::uint32_t ch : utf8_chars(g.text)) {
      if (out.size() + 2 > room) break;
      // Labels are drawn from glyph codes only: control characters become spaces.
      push_code(out, (ch == 0x0A || ch == 0x0C || ch == 0x0D) ? kFullWidthSpace : sj_code(ch), true);
    }
    if (out.empty()) {
      ++pending;
      continue;
    }
    // Blanks out what is left of the old label when the new one is shorter.
    pad_full_width(out, g.width);
    ram_write(ram, g.addr, out.data(), out.size());
    // Takes the same address, bytes and length as the write above; keep the two calls in step.
    dirty_ram_text_bless(g.addr, out.data(), static_cast<std::uint32_t>(out.size()));
    g.patched = true;
  }
  // Stored after the full walk; once it is 0 the dispatch hook stops calling this pass.
  g_glyph_pending = pending;
}

// The caller holds g_mtx. A message is overwritten only while RAM still holds its source bytes,
// and the translation is cut to their length.
void inplace_pass(std::uint8_t *ram) {
  int pending = 0;
  for (MsgInplace &m : g_msg_inplace) {
    if (m.patched) continue;
    if (m.text.empty() || m.src.empty() || !range_usable(m.ram_addr, m.src.size()) ||
        !ram_equals(ram, m.ram_addr, m.src.data(), m.src.size())) {
      ++pending;
      continue;
    }
    std::vector<std::uint8_t> out = encode_inplace(m.text);
    while (out.size() > m.src.size()) out.resize(out.size() >= 2 ? out.size() - 2 : 0);
    // Happens when the source is a single byte, too short for a code; marking it done keeps it
    // from being retried for ever.
    if (out.empty()) {
      m.patched = true;
      continue;
    }
    // With Term::none neither padding nor a terminator is added, so source bytes beyond the
    // translation remain. Otherwise three codes over a 10-byte source are padded from 6 to 10
    // bytes, and the terminator starts at offset 10.
    if (m.term != Term::none) pad_full_width(out, m.src.size());
    const std::size_t body = out.size();
    if (m.term == Term::ffff) {
      out.push_back(0xFF);
      out.push_back(0xFF);
    } else if (m.term == Term::nul) {
      out.push_back(0);
    }
    // The terminator lies past the source bytes: it must be usable memory as well.
    if (!range_usable(m.ram_addr, out.size())) {
      ++pending;
      continue;
    }
    ram_write(ram, m.ram_addr, out.data(), out.size());
    // The length comes out as out.size() for all three terminators: body + 2 for ffff, body + 1
    // for nul and body for none.
    dirty_ram_text_bless(m.ram_addr, out.data(), static_cast<std::uint32_t>(body + 2 <= out.size() ? body + 2 : out.size()));
    m.patched = true;
  }
  g_msg_inplace_pending = pending;
}

// The caller holds g_mtx. Turns a full-width space at a listed address into the FF FF end mark;
// one written as padding by inplace_pass matches as well.
void separator_pass(std::uint8_t *ram) {
  int pending = 0;
  static const std::uint8_t kSep[2] = {0xFF, 0xFF};
  for (NulSep &s : g_msg_seps) {
    if (s.done) continue;
    if (range_usable(s.addr, 2) && ram[ram_index(s.addr)] == 0x40 && ram[ram_index(s.addr + 1ull)] == 0x81) {
      ram_write(ram, s.addr, kSep, 2);
      dirty_ram_text_bless(s.addr, kSep, 2);
      s.done = true;
    } else {
      ++pending;
    }
  }
  g_msg_sep_pending = pending;
}

// Recognises pointers into our own copies, so that a translated text passed on to another function
// is not captured or translated again. A slot at 0x801FE000 covers addresses up to 0x801FE203.
bool in_scratch(std::uint32_t v) {
  for (std::uint32_t slot : g_scratch_ring)
    if (slot && v >= slot && static_cast<std::uint64_t>(v) < static_cast<std::uint64_t>(slot) + kScratchSpan) return true;
  return false;
}

// True when v is the start of a record, not a pointer into its middle: nothing usable lies before
// it, or the previous bytes are a terminator. Used for captures only.
bool starts_text(const std::uint8_t *ram, std::uint32_t v) {
  if (v == 0 || !usable(v - 1ull)) return true;
  if (ram[ram_index(v - 1ull)] == 0) return true;
  return v >= 2 && usable(v - 2ull) && ram[ram_index(v - 1ull)] == 0xFF && ram[ram_index(v - 2ull)] == 0xFF;
}

// A record ended by a zero byte is replaced only when it holds no control byte other than a
// line feed and 0x10: anything else is likely binary data that merely looks like text.
bool nul_record_eligible(const std::uint8_t *b, std::size_t len) {
  for (std::size_t i = 0; i < len;) {
    if (i + 1 < len && lead_byte(b[i]) && trail_byte(b[i + 1])) {
      i += 2;
      continue;
    }
    if (b[i] < 0x20 && b[i] != 0x0A && b[i] != 0x10) return false;
    ++i;
  }
  return true;
}

// Handles one argument register: reads the record it points to, counts it when capturing, and when
// applying points the register to a translated copy. The game's own text is left as it was.
void translate_register(PsxCpuContext *ctx, int reg, std::uint32_t pc, bool capture, bool apply, std::uint8_t *ram) {
  const std::uint32_t v = ctx->gpr[reg];
  if (!usable(v) || !sj_first_byte_textish(ram[ram_index(v)]) || in_scratch(v)) return;
  std::uint8_t rec[kRecordMax];
  std::size_t len = 0;
  Term rterm = Term::nul;
  if (!sj_read_record(ram, v, rec, len, rterm)) return;
  // The hash covers the text without its terminator and is the key into both g_inv and g_table.
  const std::uint64_t h = text_hash(rec, len);

  if (capture && starts_text(ram, v) && sj_capture_worthy(rec, len)) {
    std::lock_guard<std::mutex> lock(g_mtx);
    auto it = g_inv.find(h);
    if (it != g_inv.end()) {
      // A repeat updates the latest address and callers; the stored bytes and the frame stay those
      // of the first sighting.
      it->second.count++;
      it->second.addr = v;
      it->second.pc = pc;
      it->second.ra = ctx->gpr[31];
    } else if (g_inv.size() < kInvMax) {
      CapRec c;
      // Long records keep their first 96 bytes, while len holds the full length.
      c.stored = static_cast<std::uint8_t>(len < kCapBytes ? len : kCapBytes);
      std::memcpy(c.bytes, rec, c.stored);
      c.len = static_cast<std::uint16_t>(len);
      c.addr = v;
      c.pc = pc;
      c.ra = ctx->gpr[31];
      c.frame = static_cast<std::uint32_t>(s_frame_count);
      c.count = 1;
      c.term = rterm;
      c.xl = g_table.count(h) != 0;
      g_inv.emplace(h, c);
    }
  }
  if (!apply) return;
  std::string text;
  Term eterm;
  {
    // The entry is copied out under the lock, so encoding runs without it and a table reload
    // cannot pull the text away.
    std::lock_guard<std::mutex> lock(g_mtx);
    auto it = g_table.find(h);
    if (it == g_table.end()) return;
    text = it->second.text;
    eterm = it->second.term;
  }
  if (rterm == Term::nul && !allow_nul() && !nul_record_eligible(rec, len)) return;
  std::vector<std::uint8_t> enc;
  sj_transcode(text, enc);
  if (enc.empty()) return;
  // An entry with Term::nul takes over the record's own terminator, while Term::ffff in the table
  // forces that form.
  if (eterm == Term::nul) eterm = rterm;
  std::vector<std::uint8_t> out;
  out.reserve(enc.size() + 2);
  for (std::uint8_t b : enc) {
    if (b == 0x0A) {
      // The FE FF line break is written only for a record ended by FF FF; in a zero-terminated one
      // the line feed is dropped.
      if (eterm == Term::ffff) {
        out.push_back(0xFE);
        out.push_back(0xFF);
      }
    } else if (b == 0x0C) {
      out.push_back(0x30);
      out.push_back(0xFC);
    } else if (b == 0x0D) {
      out.push_back(0x10);
      out.push_back(0xFC);
    } else {
      out.push_back(b);
    }
  }
  const std::uint32_t sp = ctx->gpr[29];
  // The length limit keeps the copy within kScratchSpan, and the floor keeps the subtraction below
  // from going under zero.
  if (out.size() > kRecordMax || sp < kStackFloor) return;
  // Rounded down to 8 bytes: with sp at 0x801FFEFC the copy goes to 0x801FF5F8. Even the longest
  // copy ends well below sp.
  const std::uint64_t dst = (static_cast<std::uint64_t>(sp) - kCopyBelowSp) & ~7ull;
  // The two extra bytes account for the longer terminator, which is appended after this test.
  if (!usable(dst) || !range_usable(dst, out.size() + 2)) return;
  if (eterm == Term::ffff) {
    out.push_back(0xFF);
    out.push_back(0xFF);
  } else {
    out.push_back(0);
  }
  ram_write(ram, dst, out.data(), out.size());
  // Recorded so that in_scratch knows the copy when the guest passes its address on.
  g_scratch_ring[g_scratch_pos.fetch_add(1) % kScratchSlots] = static_cast<std::uint32_t>(dst);
  ctx->gpr[reg] = static_cast<std::uint32_t>(dst);
  g_hits.fetch_add(1);
}

// The caller holds g_mtx. Unless all is set, a patch is considered only if it lies wholly inside
// the uploaded rectangle; the count of patches written is returned.
int vram_patches_apply_locked(int x, int y, int w, int h, bool all) {
  int applied = 0;
  for (VramPatch &p : g_vram_patches) {
    if (!all && !(p.x >= x && p.y >= y && static_cast<std::int64_t>(p.x) + p.w <= static_cast<std::int64_t>(x) + w &&
                  static_cast<std::int64_t>(p.y) + p.h <= static_cast<std::int64_t>(y) + h))
      continue;
    // The whole rectangle is compared before the first write, so a patch is written completely or
    // not at all, and other graphics at that place are left alone.
    bool match = true;
    for (int r = 0; r < p.h && match; ++r)
      for (int c = 0; c < p.w; ++c)
        if (gr_vram_read(p.x + c, p.y + r) != p.src[static_cast<std::size_t>(r) * p.w + c]) {
          match = false;
          break;
        }
    if (!match) continue;
    for (int r = 0; r < p.h; ++r)
      for (int c = 0; c < p.w; ++c) gr_vram_write(p.x + c, p.y + r, p.dst[static_cast<std::size_t>(r) * p.w + c]);
    p.applied++;
    ++applied;
  }
  return applied;
}

// Bounded text builder: writes what fits, keeps counting what would have been written.
struct Out {
  char *buf;
  int cap;
  // Length of the text as if the buffer had no end; it may grow beyond cap.
  long long len = 0;
  void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    // With no room left vsnprintf gets a null buffer and size 0, which writes nothing but still
    // returns the length.
    const long long room = len < cap ? cap - len : 0;
    const int n = std::vsnprintf(room > 0 ? buf + len : nullptr, static_cast<size_t>(room), fmt, ap);
    va_end(ap);
    if (n > 0) len += n;
  }
  // A JSON string body.
  void add_escaped(const std::string &s) { add("%s", psx_json_escaped(s).c_str()); }
  int result() const {
    // Terminates at the end of the text or in the last byte: with cap 10 and len 25 the zero goes
    // to buf[9] and 25 is returned, which shows the caller that the text was cut.
    if (cap > 0) buf[len < cap ? len : cap - 1] = 0;
    return static_cast<int>(len);
  }
};

}  // namespace

extern "C" void text_xlate_on_dispatch(PsxCpuContext *ctx, std::uint32_t func) {
  const bool capture = g_capture_on;
  const bool apply = g_apply_armed;
  // This runs on guest function entries, so it leaves before touching RAM or a lock when there is
  // nothing to do.
  if (!capture && !apply) return;
  std::uint8_t *ram = memory_get_ram_ptr();
  if (!ram || !ctx) return;
  const std::uint64_t n = g_calls.fetch_add(1);
  // True on the first call (n is 0) and then on every 512th; the full walks over the tables would
  // cost too much on each entry.
  if (apply && n % kPassEvery == 0) {
    // The counter is looked at before the lock is taken, so a finished pass costs no locking.
    if (g_glyph_pending > 0) {
      std::lock_guard<std::mutex> lock(g_mtx);
      glyph_pass(ram);
    }
    if (g_msg_inplace_pending > 0) {
      std::lock_guard<std::mutex> lock(g_mtx);
      inplace_pass(ram);
    }
    if (g_msg_sep_pending > 0) {
      std::lock_guard<std::mutex> lock(g_mtx);
      separator_pass(ram);
    }
  }
  // Registers 4 to 7 are a0 to a3, the arguments of the function being entered.
  for (int reg = 4; reg <= 7; ++reg) translate_register(ctx, reg, func, capture, apply, ram);
}

// Must be called after the upload has reached VRAM, because the patches compare what is there now.
void text_xlate_vram_upload(u16 x, u16 y, u16 w, u16 h) {
  if (g_vram_patch_n <= 0 || !g_apply_armed) return;
  std::lock_guard<std::mutex> lock(g_mtx);
  vram_patches_apply_locked(x, y, w, h, false);
}

extern "C" int text_xlate_debug_json(const char *sub, char *buffer, int capacity) {
  if (!buffer || capacity < 1) return 0;
  const std::string cmd = sub ? sub : "stats";
  Out o{buffer, capacity};
  // Held for the whole report. A std::mutex is not recursive, so helpers called from here must not
  // lock g_mtx themselves.
  std::lock_guard<std::mutex> lock(g_mtx);
  if (cmd == "reload") {
    load_tables_locked();
    o.add("{\"reloaded\":true,\"entries\":%zu}", g_table.size());
  } else if (cmd == "stats") {
    std::size_t glyph_patched = 0, msg_patched = 0;
    std::uint64_t vram_applied = 0;
    for (const GlyphLabel &g : g_glyph_labels) glyph_patched += g.patched ? 1 : 0;
    for (const MsgInplace &m : g_msg_inplace) msg_patched += m.patched ? 1 : 0;
    for (const VramPatch &p : g_vram_patches) vram_applied += p.applied;
    o.add("{\"lang\":\"");
    o.add_escaped(g_lang);
    o.add("\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%" PRIu64
          ",\"hits\":%" PRIu64 ",\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
          "\"vram_applied\":%" PRIu64 ",\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
          g_apply_armed ? "true" : "false", g_capture_on ? "true" : "false", g_table.size(), g_inv.size(),
          g_calls.load(), g_hits.load(), g_glyph_labels.size(), glyph_patched, g_glyph_pending,
          g_vram_patches.size(), vram_applied, g_msg_inplace.size(), msg_patched, g_msg_inplace_pending);
  } else if (cmd == "vpatch") {
    // This report also acts: when translation is armed, it tries all patches at once, wherever
    // they lie.
    const int now = g_apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
    o.add("{\"applied_now\":%d,\"patches\":[", now);
    bool first = true;
    for (const VramPatch &p : g_vram_patches) {
      // Stops early to leave space for one more entry and the closing brackets; with a capacity of
      // 4096 no entry starts at length 3937 or later.
      if (o.len >= capacity - 159) break;
      o.add("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%" PRIu64 "}", first ? "" : ",", p.x, p.y, p.w, p.h,
            p.applied);
      first = false;
    }
    o.add("]}");
  } else if (cmd == "glyph") {
    o.add("[");
    bool first = true;
    for (const GlyphLabel &g : g_glyph_labels) {
      if (o.len >= capacity - 255) break;
      o.add("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", first ? "" : ",", g.addr, g.width,
            g.patched ? "true" : "false");
      o.add_escaped(g.text);
      o.add("\"}");
      first = false;
    }
    o.add("]");
  } else {
    const bool todo = cmd == "todo";
    o.add("[");
    bool first = true;
    for (const auto &kv : g_inv) {
      const CapRec &c = kv.second;
      if (todo && c.xl) continue;
      // The larger reserve is for the hex dump, which alone takes up to 192 characters for 96
      // stored bytes.
      if (o.len >= capacity - 511) break;
      o.add("%s{\"hash\":\"%016" PRIx64 "\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%" PRIu64
            ",\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
            first ? "" : ",", kv.first, c.addr, c.pc, c.ra, static_cast<unsigned>(c.len), c.count,
            c.term == Term::ffff ? "ffff" : "nul", c.xl ? "true" : "false");
      // Dumps the stored bytes, so for a record longer than 96 bytes the hex text is shorter than
      // "len" suggests.
      for (std::size_t i = 0; i < c.stored && capacity - o.len >= 4; ++i) o.add("%02x", c.bytes[i]);
      o.add("\"}");
      first = false;
    }
    o.add("]");
  }
  return o.result();
}
