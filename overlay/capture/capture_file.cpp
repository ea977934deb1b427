/*
 * Saves selected pages of guest RAM as JSON and keeps a history of the results. A page selection
 * and two bitmaps become records in a temporary file; its hash names a copy in the "<path>.d"
 * folder, and the temporary file then replaces the latest capture unless a newer sequence got
 * there first. With history enabled, the capture is also noted in an addendum of one record per
 * line, by reference to a second copy or with its content inline. One mutex guards the path,
 * sequence and history folder, another the addendum settings.
 */
#include "overlay/capture/capture_file.h"

#include "core/atomic_file.h"
#include "core/json_text.h"
#include "core/shown_text.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Lock order: this one may be taken while s_history_mutex is held, as capture_history_configure
// does through capture_file_path. The reverse could deadlock, so write_and_commit_snapshot
// releases it before calling durable_record.
std::mutex s_commit_mutex;
std::mutex s_history_mutex;
std::string s_capture_path = "overlay_captures.json";
std::atomic<u32> s_region_floor{0x98000};
u64 s_latest_commit_seq = 0;

// Guarded by s_history_mutex except for cap, which history_trim reads under s_commit_mutex.
// last_sig has a meaning only while recorded is set.
struct History {
  int enabled = 0;
  std::string immutable_dir;
  std::string addendum;
  std::string game = "UNKNOWN";
  std::string session;
  u32 seq = 0;
  u64 last_sig = 0;
  int recorded = 0;
  u32 cap = 256;
} s_hist;

constexpr u64 kFnvBasis = 0x14650FB0739D0383ull;
constexpr u64 kFnvPrime = 0x100000001B3ull;
constexpr size_t kChunk = 65536;

// One bit per 4-byte word, lowest bit first; the index sum equals word_index >> 3. RAM offset
// 0x98000 is word 0x26000, so byte 0x4C00, bit 0.
bool mark(const u8 *bits, u32 word_index) { return (bits[(word_index >> 5) * 4 + ((word_index & 31) >> 3)] >> (word_index & 7)) & 1u; }

void b64(FILE *f, const u8 *p, size_t n) {
  static const char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char out[4096 + 8];
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const u32 v = (u32(p[i]) << 16) | (u32(p[i + 1]) << 8) | p[i + 2];
    out[o++] = A[v >> 18];
    out[o++] = A[(v >> 12) & 63];
    out[o++] = A[(v >> 6) & 63];
    out[o++] = A[v & 63];
    // Output grows in fours, so the buffer is emptied at exactly 4096, and the padded last group
    // still fits behind at most 4092 characters.
    if (o >= 4096) {
      std::fwrite(out, 1, o, f);
      o = 0;
    }
  }
  if (n - i == 1) {
    const u32 v = u32(p[i]) << 16;
    out[o++] = A[v >> 18];
    out[o++] = A[(v >> 12) & 63];
    out[o++] = '=';
    out[o++] = '=';
  } else if (n - i == 2) {
    const u32 v = (u32(p[i]) << 16) | (u32(p[i + 1]) << 8);
    out[o++] = A[v >> 18];
    out[o++] = A[(v >> 12) & 63];
    out[o++] = A[(v >> 6) & 63];
    out[o++] = '=';
  }
  std::fwrite(out, 1, o, f);
}

void pc_list(FILE *f, const u8 *bits, u32 start, u32 len) {
  bool first = true;
  for (u32 off = start; off < start + len; off += 4) {
    if (!mark(bits, off >> 2)) continue;
    std::fprintf(f, first ? "\"0x%08X\"" : ", \"0x%08X\"", 0x80000000u | off);
    first = false;
  }
}

bool page_selected(const u32 *sel, u32 page) { return (sel[page >> 5] >> (page & 31)) & 1u; }

// Cuts the selected pages from first_page up to, but not including, end_page into runs of
// neighbours and writes one record for each run that holds a mark. first is shared across calls so
// that commas fall only between records.
void write_range(FILE *f, bool *first, u32 first_page, u32 end_page, const u32 *sel, const u8 *disp, const u8 *exec,
                 const u8 *ram) {
  u32 p = first_page;
  while (p < end_page) {
    if (!page_selected(sel, p)) {
      ++p;
      continue;
    }
    u32 e = p;
    while (e < end_page && page_selected(sel, e)) ++e;
    const u32 start = p * 4096u;
    u32 len = (e - p) * 4096u;
    // Takes one word beyond the run where RAM has it, so a branch in the last word keeps its delay
    // slot. Page 0x98 alone gives start 0x98000 and len 0x1004; a run ending at 0x200000 is not
    // extended.
    if (start + len <= 0x1FFFFCu) len += 4;
    p = e;
    u32 nexec = 0, ndisp = 0;
    for (u32 off = start; off < start + len; off += 4) {
      nexec += mark(exec, off >> 2);
      ndisp += mark(disp, off >> 2);
    }
    if (nexec == 0 && ndisp == 0) continue;
    if (!*first) std::fputs(",\n", f);
    *first = false;
    std::fputs("  {\n", f);
    std::fputs("    \"schema\": \"vantrel overlay capture v2\",\n", f);
    std::fprintf(f, "    \"load_addr\": \"0x%08X\",\n", 0x80000000u | (start & 0x1FFFFFu));
    std::fprintf(f, "    \"size\": %u,\n", len);
    std::fputs("    \"bytes_b64\": \"", f);
    b64(f, ram + start, len);
    std::fputs("\",\n", f);
    std::fputs("    \"executed_pcs\": [", f);
    pc_list(f, exec, start, len);
    std::fputs("],\n", f);
    std::fputs("    \"dispatch_entry_pcs\": [", f);
    pc_list(f, disp, start, len);
    std::fputs("],\n", f);
    std::fputs("    \"function_entry_pcs\": [],\n", f);
    std::fputs("    \"seeds\": [", f);
    pc_list(f, disp, start, len);
    std::fputs("]\n", f);
    std::fputs("  }", f);
  }
}

// Each step runs even after an earlier failure, so the stream is closed in every case. fflush
// comes before fsync because fsync covers only what has reached the kernel.
bool close_durably(FILE *f) {
  bool ok = !std::ferror(f);
  ok = std::fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

// A stream over a write in progress; the write keeps its own descriptor for the commit.
FILE *stream_of(const PsxAtomicFile &file) {
  const int fd = dup(file.fd);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "wb");
  if (!f) close(fd);
  return f;
}

bool finish_stream(FILE *f) {
  bool ok = !std::ferror(f);
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

bool exists(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Unequal lengths show up as unequal read counts. A file that cannot be opened or read counts as
// different, and two empty files as equal.
bool files_equal(const std::string &a, const std::string &b) {
  FILE *fa = std::fopen(a.c_str(), "rb");
  FILE *fb = fa ? std::fopen(b.c_str(), "rb") : nullptr;
  bool eq = fa && fb;
  std::vector<u8> ba(kChunk), bb(kChunk);
  while (eq) {
    const size_t na = std::fread(ba.data(), 1, kChunk, fa), nb = std::fread(bb.data(), 1, kChunk, fb);
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0 || std::ferror(fa) || std::ferror(fb)) eq = false;
    if (na == 0) break;
  }
  if (fa) std::fclose(fa);
  if (fb) std::fclose(fb);
  return eq;
}

// Copies src to dst through a temporary file, so dst is whole or absent.
bool copy_durably(const std::string &src, const std::string &dst) {
  FILE *in = std::fopen(src.c_str(), "rb");
  if (!in) return false;
  PsxAtomicFile file;
  if (!psx_atomic_begin(dst.c_str(), &file)) {
    std::fclose(in);
    return false;
  }
  FILE *out = stream_of(file);
  bool ok = out != nullptr;
  std::vector<u8> buf(kChunk);
  while (ok) {
    const size_t n = std::fread(buf.data(), 1, kChunk, in);
    if (n && std::fwrite(buf.data(), 1, n, out) != n) ok = false;
    if (n < kChunk) {
      if (std::ferror(in)) ok = false;
      break;
    }
  }
  std::fclose(in);
  if (out && !finish_stream(out)) ok = false;
  if (!ok) {
    psx_atomic_discard(&file);
    return false;
  }
  return psx_atomic_commit(&file);
}

std::string hex16(u64 v) {
  char b[24];
  std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(v));
  return b;
}

// Keeps the history folder at its cap: the oldest files (by modification time) go first.
void history_trim(const std::string &dir) {
  // A cap of 0 means no limit.
  if (s_hist.cap == 0) return;
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::pair<i64, std::string>> files;
  while (struct dirent *e = readdir(d)) {
    const size_t n = std::strlen(e->d_name);
    if (n < 5 || std::strcmp(e->d_name + n - 5, ".json") != 0) continue;
    struct stat st;
    const std::string p = dir + "/" + e->d_name;
    if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      files.emplace_back(static_cast<i64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, p);
  }
  closedir(d);
  if (files.size() <= s_hist.cap) return;
  // Pairs sort by nanosecond time and then by path, so equal times still give a fixed order. With
  // 258 files and a cap of 256, the first two go.
  std::sort(files.begin(), files.end());
  for (size_t i = 0; i + s_hist.cap < files.size(); ++i) std::remove(files[i].second.c_str());
}

// The capture file without whitespace outside JSON strings (the v1 addendum form).
bool compact_json(const std::string &path, std::string *out) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool in_str = false, esc = false;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (in_str) {
      out->push_back(static_cast<char>(c));
      // An escaped quote must not end the string: the backslash sets esc, and the quote after it
      // only clears esc again.
      if (esc) esc = false;
      else if (c == '\\') esc = true;
      else if (c == '"') in_str = false;
    } else if (c == '"') {
      in_str = true;
      out->push_back('"');
    } else if (!(c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\v' || c == '\f')) {
      out->push_back(static_cast<char>(c));
    }
  }
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

std::string json_string(const std::string &s) { return "\"" + psx_json_escaped(s) + "\""; }

// The record comes without its closing brace, which is added here with the newline.
bool append_record(const std::string &record) {
  const std::string &path = s_hist.addendum;
  // Starts as a newline so that a missing or empty file, where the open or seek fails, gets no
  // separator. A file that ends in mid-line gets one, which keeps the new record on its own line.
  int last = '\n';
  if (FILE *r = std::fopen(path.c_str(), "rb")) {
    if (std::fseek(r, -1, SEEK_END) == 0) last = std::fgetc(r);
    std::fclose(r);
  }
  FILE *f = std::fopen(path.c_str(), "ab");
  bool ok = f != nullptr;
  if (ok && last != '\n' && last != EOF) ok = std::fputc('\n', f) != EOF;
  if (ok) ok = std::fwrite(record.data(), 1, record.size(), f) == record.size();
  if (ok) ok = std::fputs("}\n", f) >= 0;
  if (f && !close_durably(f)) ok = false;
  if (!ok) std::fprintf(stderr, "vantrel: failed to append overlay capture history %s\n", path.c_str());
  return ok;
}

void durable_record(const std::string &history_file, const char *reason, u64 sig) {
  std::lock_guard<std::mutex> lock(s_history_mutex);
  // Only a repeat of the last recorded signature is skipped; captures A, B, A give three records.
  // last_sig is set after a full success only, so a failed attempt is tried again when the same
  // capture returns.
  if (!s_hist.enabled || (s_hist.recorded && s_hist.last_sig == sig)) return;
  const u32 seq = ++s_hist.seq;
  const std::string head = "\"game\":" + json_string(s_hist.game) + ",\"session\":" + json_string(s_hist.session) +
                           ",\"sequence\":" + std::to_string(seq) + ",\"reason\":" + json_string(reason ? reason : "") +
                           ",\"fnv64\":\"" + hex16(sig) + "\"";
  if (!s_hist.immutable_dir.empty()) {
    char name[128];
    std::snprintf(name, sizeof name, "_%04u_", seq);
    const std::string target =
        s_hist.immutable_dir + "/" + s_hist.game + "_" + s_hist.session + name + hex16(sig) + ".json";
    if (copy_durably(history_file, target)) {
      if (append_record("{\"schema\":\"vantrel overlay capture addendum v2\"," + head +
                        ",\"snapshot\":" + json_string(target))) {
        s_hist.last_sig = sig;
        s_hist.recorded = 1;
      }
      return;
    }
    std::fprintf(stderr, "vantrel: failed to persist overlay capture snapshot %s\n", target.c_str());
    // The copy failed, so the content goes inline. last_sig stays as it was, and the next
    // identical capture tries the copy again.
    std::string body;
    if (compact_json(history_file, &body))
      append_record("{\"schema\":\"vantrel overlay capture addendum v1\"," + head + ",\"captures\":" + body);
    return;
  }
  std::string body;
  if (!compact_json(history_file, &body)) {
    std::fprintf(stderr, "vantrel: failed to append overlay capture history %s\n", s_hist.addendum.c_str());
    return;
  }
  if (append_record("{\"schema\":\"vantrel overlay capture addendum v1\"," + head + ",\"captures\":" + body)) {
    s_hist.last_sig = sig;
    s_hist.recorded = 1;
  }
}

}  // namespace

// low and high are byte offsets into RAM, high exclusive. With low 0x98000 and high 0x99001 the
// pages are 0x98 and 0x99, and a margin widens them to 0x97 through 0x9A. The margin only widens
// the search: a page without an execution mark is not selected.
void capture_executed_pages(u32 *selection, u32 word_count, const u8 *exec_marks, u32 low, u32 high, int margin) {
  std::memset(selection, 0, word_count * 4u);
  if (high > 0x200000u) high = 0x200000u;
  if (low >= high) return;
  u32 first = low / 4096u, last = (high - 1) / 4096u;
  if (margin) {
    if (low > 4095) --first;
    if (last < 511) ++last;
  }
  for (u32 p = first; p <= last && p < word_count * 32u; ++p) {
    bool any = false;
    // One page has 128 bytes of marks: 1024 words at one bit each.
    for (u32 i = 0; i < 128 && !any; ++i) any = exec_marks[p * 128u + i] != 0;
    if (any) selection[p >> 5] |= 1u << (p & 31);
  }
}

namespace {

// Three calls keep a run from crossing page 16 or the region floor, so pages on either side land
// in separate records. The default floor 0x98000 is page 152; a floor below page 16 is raised to
// it, which leaves the middle range empty.
bool write_snapshot_stream(FILE *f, u32 word_count, const u32 *selection, const u8 *dispatch_marks,
                           const u8 *exec_marks, const u8 *ram, u32 region_floor) {
  std::fputs("[\n", f);
  bool first = true;
  u32 floor_page = region_floor / 4096u;
  if (floor_page < 16) floor_page = 16;
  const u32 pages = std::min(word_count * 32u, 512u);
  write_range(f, &first, 0, std::min(16u, pages), selection, dispatch_marks, exec_marks, ram);
  write_range(f, &first, 16, std::min(floor_page, pages), selection, dispatch_marks, exec_marks, ram);
  write_range(f, &first, std::min(floor_page, pages), pages, selection, dispatch_marks, exec_marks, ram);
  std::fputs("\n]\n", f);
  return finish_stream(f);
}

// On success the temporary file is fully written but not committed, so the caller can still read
// it and then commit or discard it. On failure it is already discarded.
bool begin_snapshot(const char *path, PsxAtomicFile *file, u32 word_count, const u32 *selection,
                    const u8 *dispatch_marks, const u8 *exec_marks, const u8 *ram, u32 region_floor,
                    std::string *why = nullptr) {
  if (!psx_atomic_begin(path, file, why)) return false;
  FILE *f = stream_of(*file);
  if (!f || !write_snapshot_stream(f, word_count, selection, dispatch_marks, exec_marks, ram, region_floor)) {
    // Read before the string work and the discard, which may change errno.
    const int err = errno ? errno : EIO;
    if (why) *why = std::string("cannot write ") + path + ": " + std::strerror(err);
    psx_atomic_discard(file);
    return false;
  }
  return true;
}

}  // namespace

int write_json_snapshot(const char *path, u32 word_count, const u32 *selection, const u8 *dispatch_marks,
                        const u8 *exec_marks, const u8 *ram, u32 region_floor) {
  PsxAtomicFile file;
  if (!begin_snapshot(path, &file, word_count, selection, dispatch_marks, exec_marks, ram, region_floor)) return 0;
  return psx_atomic_commit(&file) ? 1 : 0;
}

// Returns 0 for a file that cannot be opened or read; an empty file gives kFnvBasis. The
// multiplication wraps modulo 2^64.
u64 capture_file_signature(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return 0;
  u64 h = kFnvBasis;
  std::vector<u8> buf(kChunk);
  for (;;) {
    const size_t n = std::fread(buf.data(), 1, kChunk, f);
    for (size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * kFnvPrime;
    if (n < kChunk) break;
  }
  const bool err = std::ferror(f);
  std::fclose(f);
  return err ? 0 : h;
}

// Returns the signature once the content is found in or copied to the history folder, else 0. An
// outdated sequence is no failure: its content goes into the history while the latest file keeps
// the newer capture.
u64 write_and_commit_snapshot(u32 word_count, const u32 *selection, const u8 *dispatch_marks, const u8 *exec_marks,
                              const u8 *ram, const char *reason, u64 sequence) {
  const std::string path = capture_file_path();
  PsxAtomicFile latest;
  std::string why;
  if (!begin_snapshot(path.c_str(), &latest, word_count, selection, dispatch_marks, exec_marks, ram, s_region_floor,
                      &why)) {
    std::fprintf(stderr, "vantrel: ERROR: latest capture write failed: %s\n", psx_shown_text(why).c_str());
    return 0;
  }
  const std::string &tmp = latest.temp_path;
  const u64 sig = capture_file_signature(tmp.c_str());
  if (sig == 0) {
    psx_atomic_discard(&latest);
    return 0;
  }
  const std::string dir = path + ".d";
  std::string hist;
  bool history_ok = true;
  {
    std::lock_guard<std::mutex> lock(s_commit_mutex);
    mkdir(dir.c_str(), 0755);
    // Ends at a free name or at a file with the same content, so a hash collision gets "-1", "-2"
    // and so on, and a repeated capture adds no file.
    for (u32 k = 0;; ++k) {
      hist = dir + "/" + hex16(sig) + (k ? "-" + std::to_string(k) : "") + ".json";
      if (!exists(hist) || files_equal(hist, tmp)) break;
    }
    // The comparison above and this copy both read the temporary file, so they come before the
    // commit or discard below.
    if (!exists(hist)) {
      if (!copy_durably(tmp, hist)) {
        std::fprintf(stderr, "vantrel: ERROR: additive capture history write failed: %s\n", hist.c_str());
        history_ok = false;
      } else {
        history_trim(dir);
      }
    }
    // If 7 is committed and 5 arrives late, 5 is dropped here; an equal sequence still replaces
    // the file.
    if (sequence < s_latest_commit_seq) {
      psx_atomic_discard(&latest);
    } else if (psx_atomic_commit(&latest, &why)) {
      s_latest_commit_seq = sequence;
    } else {
      std::fprintf(stderr, "vantrel: ERROR: latest capture write failed: %s\n", psx_shown_text(why).c_str());
    }
  }
  if (!history_ok) return 0;
  durable_record(hist, reason, sig);
  return sig;
}

void capture_file_set_path(const char *path) {
  std::lock_guard<std::mutex> lock(s_commit_mutex);
  s_capture_path = path && *path ? path : "overlay_captures.json";
  // Leftovers of a writer killed while it wrote the latest file or a history copy.
  const size_t slash = s_capture_path.rfind('/');
  // For "/x.json" the slash is at 0, and one character is kept so that the folder is "/" and not
  // empty.
  psx_atomic_remove_stale(slash == std::string::npos ? "." : s_capture_path.substr(0, slash ? slash : 1).c_str());
  psx_atomic_remove_stale((s_capture_path + ".d").c_str());
}

std::string capture_file_path() {
  std::lock_guard<std::mutex> lock(s_commit_mutex);
  return s_capture_path;
}

void capture_file_set_region_floor(u32 floor) { s_region_floor = floor; }

// Starts a new session: the counter and the duplicate test are reset, while cap is kept. Call it
// after capture_file_set_path, because the addendum path is derived from the capture path here and
// does not follow later changes.
void capture_history_configure(int enabled, const char *immutable_dir, const char *game_id) {
  std::lock_guard<std::mutex> lock(s_history_mutex);
  s_hist.immutable_dir.clear();
  s_hist.seq = 0;
  s_hist.last_sig = 0;
  s_hist.recorded = 0;
  s_hist.enabled = enabled;
  std::string g = game_id && *game_id ? game_id : "UNKNOWN";
  if (g.size() > 63) g.resize(63);
  // The id becomes part of a file name, so separators and dots are replaced: "a/b.c" turns into
  // "a_b_c".
  for (char &c : g)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) c = '_';
  s_hist.game = g;
  if (immutable_dir && *immutable_dir) s_hist.immutable_dir = std::string(immutable_dir).substr(0, 599);
  const std::string path = capture_file_path();
  const size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, std::min<size_t>(slash, 511));
  if (folder.empty()) folder = slash == 0 ? "" : ".";
  s_hist.addendum = folder + "/overlay_captures.addendum.jsonl";
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
  s_hist.session = std::string(stamp) + "-p" + std::to_string(getpid());
  if (enabled)
    std::printf("vantrel: durable overlay capture history enabled (%s%s%s)\n", s_hist.addendum.c_str(),
                s_hist.immutable_dir.empty() ? "" : "; immutable dir=", s_hist.immutable_dir.c_str());
}

std::string capture_history_addendum_path() {
  std::lock_guard<std::mutex> lock(s_history_mutex);
  return s_hist.addendum;
}

std::string capture_history_game_id() {
  std::lock_guard<std::mutex> lock(s_history_mutex);
  return s_hist.game;
}

// A lower cap removes nothing by itself; the surplus goes when the next new copy enters the
// history folder.
void capture_history_set_cap(u32 max_files) {
  std::lock_guard<std::mutex> lock(s_commit_mutex);
  s_hist.cap = max_files;
}

void capture_file_reset_for_tests() {
  std::lock_guard<std::mutex> lock(s_commit_mutex);
  // Lets a test start again from a low sequence, which would otherwise be dropped as outdated.
  s_latest_commit_seq = 0;
}
