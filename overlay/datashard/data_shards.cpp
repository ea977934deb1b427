// Data shards: recording, lookup, replay and the shard files.
#include "overlay/datashard/data_shards.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "core/atomic_file.h"
#include "core/code_coherency.h"
#include "core/clock.h"
#include "core/crc32.h"
#include "core/exceptions.h"
#include "core/memory.h"
#include "core/overlay_state.h"

namespace fs = std::filesystem;

namespace {

// Offsets in one combined space: guest RAM, then the scratchpad.
constexpr u32 SPACE = 0x200400;
// The 1 KiB scratchpad follows directly after the 2 MiB of RAM.
constexpr u32 SCRATCH_BASE = 0x200000;
// The last page holds only 0x400 bytes, so loops over pages must stop at SPACE.
constexpr int PAGES = (SPACE + 0xFFF) / 0x1000;  // 513
// Limit on newly flagged bytes in one recording; a byte that is read and later written counts
// twice.
constexpr u32 BUDGET = 0x400000;
constexpr u32 CREDIT_STEP = 2048;
// Must stay a power of two, because the bucket index is made with a mask.
constexpr int BUCKETS = 64;
constexpr int RESULT_REGS = 19;

// The start is an offset in the combined space, not a guest address.
struct Range {
  u32 start, length;
};

// One recorded call. Key, arguments and the bytes it read decide whether it applies; the written
// bytes, result registers and cycles are what a replay gives back. The data vectors hold the bytes
// of their ranges end to end, in range order.
struct Shard {
  Shard *next = nullptr;
  u32 key = 0;
  u32 args[4] = {};
  u32 read_crc = 0;
  std::vector<Range> reads, writes;
  std::vector<u8> read_data, write_data;
  u32 results[RESULT_REGS] = {};
  u64 cycles = 0;
  u32 replays = 0;
};

struct Stats {
  u64 enters, replays, captures_armed, captures_ok, captures_poisoned, verify_fail, bytes_replayed, cyc_credited;
  u32 last_key, last_poison_key, shards, poison_mmio, poison_dma, poison_thread, poison_budget, poison_stale;
};

int s_enabled = 0;
Stats s_st{};
// The chains only point at shards; s_owned holds them. Through unique_ptr their addresses stay
// fixed while that vector grows.
Shard *s_bucket[BUCKETS] = {};
std::vector<std::unique_ptr<Shard>> s_owned;  // shards live for the process
std::string s_folder;

// The recording.
u8 *s_read_flag = nullptr;
u8 *s_write_flag = nullptr;
// Not initialised; an entry means something only where the read flag is set.
u8 *s_first_value = nullptr;
// The pages touched so far, in order of first touch, so that clearing and collecting need not go
// over the whole space.
u16 s_pages[PAGES];
int s_page_n = 0;
u8 s_page_seen[PAGES];
u32 s_marked = 0;
int s_poisoned = 0;
struct Armed {
  PsxCpuContext *ctx;
  // Stack pointer and return address at entry; together they identify the return that ends the
  // recording.
  u32 key, sp, ra, args[4];
  u64 start_cycle;
} s_arm{};

// Shard files on disk, oldest first, known once the folder was first listed.
int s_file_cap = DS_FILE_CAP_DEFAULT;
bool s_files_listed = false;
std::deque<std::string> s_files;

// The 19 result registers: r1-r15, r24, r25, hi, lo.
void save_results(const PsxCpuContext *c, u32 *out) {
  // The slot order must match restore_results, and it is also the order in the shard file.
  for (int r = 1; r <= 15; ++r) out[r - 1] = c->gpr[r];
  out[15] = c->gpr[24];
  out[16] = c->gpr[25];
  out[17] = c->hi;
  out[18] = c->lo;
}
void restore_results(PsxCpuContext *c, const u32 *in) {
  for (int r = 1; r <= 15; ++r) c->gpr[r] = in[r - 1];
  c->gpr[24] = in[15];
  c->gpr[25] = in[16];
  c->hi = in[17];
  c->lo = in[18];
}

u8 *space_byte(u32 off) {
  return off < SCRATCH_BASE ? memory_get_ram_ptr() + off : memory_get_scratchpad_ptr() + (off - SCRATCH_BASE);
}

// Marks the recording as unusable. Only the first reason is counted; the recording stays open
// until its return, where no shard is made from it.
void poison(u32 *reason) {
  if (s_poisoned) return;
  s_poisoned = 1;
  ++s_st.captures_poisoned;
  ++*reason;
  s_st.last_poison_key = s_arm.key;
}

bool recording_live() { return g_ds_recording && !s_poisoned; }

// Resets the flags of the touched pages and the poison mark. The arrays must have been allocated.
void clear_touched() {
  for (int i = 0; i < s_page_n; ++i) {
    const u32 base = u32(s_pages[i]) * 0x1000;
    const u32 len = std::min<u32>(0x1000, SPACE - base);
    std::memset(s_read_flag + base, 0, len);
    std::memset(s_write_flag + base, 0, len);
    s_page_seen[s_pages[i]] = 0;
  }
  s_page_n = 0;
  s_marked = 0;
  s_poisoned = 0;
}

// Maps a guest address to the combined space: 1 and the offset, 0 to ignore, -1 for I/O.
int map_addr(u32 addr, u32 *off) {
  // Dropping the top three bits makes the segments equal: 0x80010000 and 0xA0010000 both become
  // 0x10000.
  const u32 phys = addr & 0x1FFFFFFFu;
  // Addresses below 0x800000 are RAM, which repeats every 2 MiB, so 0x210000 maps to 0x10000 as
  // well.
  if ((phys & 0x1F800000u) == 0) {
    *off = phys & 0x1FFFFFu;
    return 1;
  }
  if (phys >= 0x1F800000u && phys <= 0x1F8003FFu) {
    *off = SCRATCH_BASE + (phys - 0x1F800000u);
    return 1;
  }
  if (phys > 0x1FBFFFFFu) return 0;  // BIOS ROM: constant, neither an input nor a hazard
  return -1;
}

void touch_page(u32 off) {
  const u32 page = off >> 12;
  if (s_page_seen[page]) return;
  s_page_seen[page] = 1;
  s_pages[s_page_n++] = static_cast<u16>(page);
}

// Flags each byte of an access. Reads save the value found in memory now; written values are
// picked up later, at the return.
void note(u32 addr, u32 size, bool write) {
  if (!recording_live()) return;
  u32 off = 0;
  const int m = map_addr(addr, &off);
  if (m == 0) return;
  if (m < 0) {
    poison(&s_st.poison_mmio);
    return;
  }
  for (u32 i = 0; i < size && off + i < SPACE; ++i) {
    const u32 b = off + i;
    if (write) {
      if (s_write_flag[b]) continue;
      s_write_flag[b] = 1;
    } else {
      // A byte the call wrote earlier is its own product and not an input. For one read before,
      // the first value is what counts.
      if (s_write_flag[b] || s_read_flag[b]) continue;
      s_read_flag[b] = 1;
      s_first_value[b] = *space_byte(b);
    }
    touch_page(b);
    if (++s_marked > BUDGET) {
      poison(&s_st.poison_budget);
      return;
    }
  }
}

// Runs of flagged bytes over the touched pages, in the page list's order.
void collect_runs(const u8 *flags, std::vector<Range> *out) {
  bool open = false;
  Range run{};
  for (int i = 0; i < s_page_n; ++i) {
    const u32 base = u32(s_pages[i]) * 0x1000;
    const u32 end = std::min<u32>(base + 0x1000, SPACE);
    for (u32 b = base; b < end; ++b) {
      if (!flags[b]) {
        if (open) out->push_back(run);
        open = false;
        continue;
      }
      // The touched pages need not be in address order, so a run grows only if this byte directly
      // follows it.
      if (open && run.start + run.length == b) {
        ++run.length;
      } else {
        if (open) out->push_back(run);
        run = {b, 1};
        open = true;
      }
    }
    // A run stays open over a page border only when the next listed page is also next in memory.
    // Pages 5 then 6 can give one run from 0x5FF0 to 0x600F; listed as 6 then 5 they give two.
    const bool adjacent = i + 1 < s_page_n && s_pages[i + 1] == s_pages[i] + 1;
    if (open && !adjacent) {
      out->push_back(run);
      open = false;
    }
  }
  if (open) out->push_back(run);
}

// Allocated on first use and then kept. Either all three arrays exist or none does, so the test of
// the first is enough.
bool alloc_arrays() {
  if (s_read_flag) return true;
  s_read_flag = new (std::nothrow) u8[SPACE]();
  s_write_flag = new (std::nothrow) u8[SPACE]();
  s_first_value = new (std::nothrow) u8[SPACE];
  if (s_read_flag && s_write_flag && s_first_value) return true;
  delete[] s_read_flag;
  delete[] s_write_flag;
  delete[] s_first_value;
  s_read_flag = s_write_flag = s_first_value = nullptr;
  return false;
}

// Compares the recorded inputs with memory byte by byte. The CRC is not used here, so a collision
// cannot pass as a match.
bool inputs_match(const Shard &s) {
  u32 pos = 0;
  for (const Range &r : s.reads) {
    for (u32 i = 0; i < r.length; ++i)
      if (*space_byte(r.start + i) != s.read_data[pos + i]) return false;
    pos += r.length;
  }
  return true;
}

// Puts the recorded effects in place of running the call: memory first, then registers, then time,
// and at last pc at the return address.
void replay(PsxCpuContext *c, Shard &s) {
  ++s.replays;
  ++s_st.replays;
  u32 pos = 0;
  for (const Range &r : s.writes) {
    const bool ram = r.start < SCRATCH_BASE;
    // Turns the offset back into a guest address: 0x10000 becomes 0x80010000, and 0x200010 becomes
    // 0x1F800010.
    const u32 addr = ram ? 0x80000000u | r.start : 0x1F800000u + (r.start - SCRATCH_BASE);
    for (u32 i = 0; i < r.length; ++i) psx_write_byte(addr + i, s.write_data[pos + i]);
    if (ram) dirty_ram_mark_executable_range(addr, r.length);
    pos += r.length;
  }
  restore_results(c, s.results);
  s_st.bytes_replayed += s.write_data.size();
  // Register 31 is not among the restored results, so this is the caller's return address, read
  // before the interrupt checks receive the context.
  const u32 ra = c->gpr[31];
  // Credited in slices so that devices and interrupts keep pace with a long replayed call.
  for (u64 left = s.cycles; left > 0;) {
    // 5000 cycles are charged as 2048, 2048 and 904, with an interrupt check after each.
    const u32 step = static_cast<u32>(std::min<u64>(left, CREDIT_STEP));
    psx_cyc_charge(step);
    psx_check_interrupts_at(c, ra);
    left -= step;
  }
  s_st.cyc_credited += s.cycles;
  c->pc = ra;
}

// Writes the low byte first whatever the host's byte order.
void put_le32(std::vector<u8> *b, u32 v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<u8>(v >> (8 * i)));
}

void list_existing_files() {
  s_files_listed = true;
  s_files.clear();
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, std::string>> found;
  for (fs::directory_iterator it(s_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".dss" || !it->is_regular_file(ec)) continue;
    found.emplace_back(it->last_write_time(ec), it->path().string());
  }
  // Sorts by write time and then by path, so the oldest files are at the front for trim_files.
  std::sort(found.begin(), found.end());
  for (auto &f : found) s_files.push_back(std::move(f.second));
}

void trim_files() {
  while (static_cast<int>(s_files.size()) > s_file_cap) {
    std::error_code ec;
    fs::remove(s_files.front(), ec);
    // The name leaves the list even if the removal failed; otherwise this loop would not end.
    s_files.pop_front();
  }
}

void persist(const Shard &s) {
  if (s_folder.empty()) return;
  std::error_code ec;
  fs::create_directories(s_folder, ec);
  // Listing is left until the first write, so a run that records nothing does not scan the folder.
  if (!s_files_listed) list_existing_files();
  std::vector<u8> b;
  put_le32(&b, 0x31534450u);  // "PDS1"
  put_le32(&b, s.key);
  put_le32(&b, static_cast<u32>(s.cycles));
  put_le32(&b, static_cast<u32>(s.cycles >> 32));
  put_le32(&b, static_cast<u32>(s.reads.size()));
  put_le32(&b, static_cast<u32>(s.writes.size()));
  put_le32(&b, static_cast<u32>(s.read_data.size()));
  put_le32(&b, static_cast<u32>(s.write_data.size()));
  for (u32 a : s.args) put_le32(&b, a);
  for (u32 r : s.results) put_le32(&b, r);
  // Each range list comes directly before its bytes, and the counts are already in the header.
  for (const Range &r : s.reads) put_le32(&b, r.start), put_le32(&b, r.length);
  b.insert(b.end(), s.read_data.begin(), s.read_data.end());
  for (const Range &r : s.writes) put_le32(&b, r.start), put_le32(&b, r.length);
  b.insert(b.end(), s.write_data.begin(), s.write_data.end());

  char name[1100];
  // Named after the key and the CRC of the inputs, so recording the same call on the same input
  // bytes replaces its file.
  std::snprintf(name, sizeof name, "%s/%08X_%08X.dss", s_folder.c_str(), s.key, s.read_crc);
  const std::string path = name;
  // Written whole under a temporary name: a crash never leaves a cut shard under the real name.
  if (!psx_write_file_atomic(path.c_str(), b.data(), b.size())) return;
  // A rewritten file moves to the newest end and is not listed twice.
  auto again = std::find(s_files.begin(), s_files.end(), path);
  if (again != s_files.end()) s_files.erase(again);
  s_files.push_back(path);
  trim_files();
}

}  // namespace

// Only notes the folder, which is created at the first write. A missing argument or a path that
// does not fit leaves the earlier folder in use.
void ds_init(const char *cache_root, const char *game_id) {
  if (!cache_root || !game_id || !*cache_root || !*game_id) return;
  char folder[1024];
  const int n = std::snprintf(folder, sizeof folder, "%s/%s/datashards", cache_root, game_id);
  if (n < 0 || n >= static_cast<int>(sizeof folder)) return;
  s_folder = folder;
  s_files_listed = false;
  s_files.clear();
}

// Switching off stops replays and new recordings; one already open still ends in
// psx_datashard_ret.
void ds_set_enabled(int on) { s_enabled = on ? 1 : 0; }

void ds_set_file_cap(int cap) {
  // At least one file is allowed, so the file just written is not trimmed at once.
  s_file_cap = cap < 1 ? 1 : cap;
  if (s_files_listed) trim_files();
}

// Writes the members without enclosing braces, for the caller to place in an object.
int ds_stats_json(char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const int n = std::snprintf(
      buffer, static_cast<size_t>(size),
      "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
      "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
      "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,\"poison_dma\":%u,"
      "\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
      s_enabled, static_cast<unsigned long long>(s_st.enters), static_cast<unsigned long long>(s_st.replays),
      static_cast<unsigned long long>(s_st.captures_armed), static_cast<unsigned long long>(s_st.captures_ok),
      static_cast<unsigned long long>(s_st.captures_poisoned), static_cast<unsigned long long>(s_st.verify_fail),
      s_st.shards, static_cast<unsigned long long>(s_st.bytes_replayed),
      static_cast<unsigned long long>(s_st.cyc_credited), g_ds_recording, s_st.last_key, s_st.last_poison_key,
      s_st.poison_mmio, s_st.poison_dma, s_st.poison_thread, s_st.poison_budget, s_st.poison_stale);
  // snprintf returns the length the full text would need, so a cut text is reported as size - 1.
  return n < 0 ? 0 : std::min(n, size - 1);
}

// Returns 1 when the call was replayed: its effects are in place and pc is at the return address,
// so the body must not run. With 0 the body runs as usual, perhaps being recorded.
extern "C" int psx_datashard_enter(PsxCpuContext *c, u32 key) {
  if (!s_enabled) return 0;
  ++s_st.enters;
  s_st.last_key = key;
  if (g_ds_recording) {
    if (c == s_arm.ctx && key != s_arm.key) return 0;  // a nested call is part of the recorded one
    // The same key again, or another context, means the open recording can no longer be matched to
    // one plain call.
    poison(&s_st.poison_stale);
    return 0;
  }
  // The two lowest bits of the key play no part in the bucket choice: key 0x80012340 goes to
  // bucket 16.
  for (Shard *s = s_bucket[(key >> 2) & (BUCKETS - 1)]; s; s = s->next) {
    // Only the four argument registers are compared here. Arguments passed on the stack are
    // covered if the call read them, as memory inputs.
    if (s->key != key || std::memcmp(s->args, &c->gpr[4], sizeof s->args) != 0) continue;
    if (!inputs_match(*s)) {
      // Other shards may hold the same key and arguments with different inputs, so the search goes
      // on.
      ++s_st.verify_fail;
      continue;
    }
    replay(c, *s);
    return 1;
  }
  if (!alloc_arrays()) return 0;
  clear_touched();
  s_arm = {c, key, c->gpr[29], c->gpr[31], {c->gpr[4], c->gpr[5], c->gpr[6], c->gpr[7]}, psx_get_cycle_count()};
  ++s_st.captures_armed;
  g_ds_recording = 1;
  return 0;
}

extern "C" void psx_datashard_ret(PsxCpuContext *c) {
  // Nested calls return here too; only the recorded context with the entry's stack pointer and
  // return address ends the recording.
  if (!g_ds_recording || c != s_arm.ctx || c->gpr[29] != s_arm.sp || c->gpr[31] != s_arm.ra) return;
  g_ds_recording = 0;
  if (!s_poisoned) {
    auto owned = std::make_unique<Shard>();
    Shard &s = *owned;
    s.key = s_arm.key;
    std::memcpy(s.args, s_arm.args, sizeof s.args);
    collect_runs(s_read_flag, &s.reads);
    collect_runs(s_write_flag, &s.writes);
    for (const Range &r : s.reads)
      for (u32 i = 0; i < r.length; ++i) s.read_data.push_back(s_first_value[r.start + i]);
    // The value at the return is taken, so a byte written many times is replayed once with its
    // last value.
    for (const Range &r : s.writes)
      for (u32 i = 0; i < r.length; ++i) s.write_data.push_back(*space_byte(r.start + i));
    save_results(c, s.results);
    s.read_crc = crc32_compute(s.read_data.data(), s.read_data.size());
    s.cycles = psx_get_cycle_count() - s_arm.start_cycle;
    ++s_st.captures_ok;
    ++s_st.shards;
    // New shards go to the head of their chain and are therefore tried first.
    Shard *&head = s_bucket[(s.key >> 2) & (BUCKETS - 1)];
    s.next = head;
    head = &s;
    s_owned.push_back(std::move(owned));
    // The shard is already usable from memory, so a failed file write costs only the copy on disk.
    persist(s);
  }
  // Also lifts the poison mark, so a dropped recording does not spoil the next one.
  clear_touched();
}

void ds_note_read(u32 addr, u32 size) { note(addr, size, false); }
void ds_note_write(u32 addr, u32 size) { note(addr, size, true); }
// A DMA changes memory outside the call's own noted accesses, so the recording cannot be kept.
void ds_note_dma_write() {
  if (recording_live()) poison(&s_st.poison_dma);
}
// After a switch the accesses of another thread would be mixed into the recording.
void ds_note_thread_switch() {
  if (recording_live()) poison(&s_st.poison_thread);
}
void ds_note_mmio() {
  if (recording_live()) poison(&s_st.poison_mmio);
}

void ds_reset_for_tests() {
  // Without the arrays there is nothing to clear, and the memsets would get null pointers.
  if (s_read_flag) clear_touched();
  g_ds_recording = 0;
  s_enabled = 0;
  s_st = Stats{};
  // The chains are emptied along with their owner, so no bucket points at a freed shard.
  std::fill(std::begin(s_bucket), std::end(s_bucket), nullptr);
  s_owned.clear();
  s_folder.clear();
  s_files_listed = false;
  s_files.clear();
  s_file_cap = DS_FILE_CAP_DEFAULT;
  s_arm = Armed{};
}
