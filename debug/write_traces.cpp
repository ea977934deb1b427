/*
 * Holds the recorded guest writes and calls in heap stores that other code can read directly
 * through the globals. Recorders fill an entry and pass it to an append function, which obtains
 * the store if needed, copies the entry and replaces its seq with the store's own number. Four
 * stores wrap and keep the newest records, while the boot store stops when full and keeps the
 * first. write_traces_init puts ranges, counters and stores back to their starting state.
 */
#include "debug/write_traces.h"

#include <cstdlib>
#include <cstring>

WriteTraceRange s_wtrace_ranges[WTRACE_MAX_RANGES];
int s_wtrace_range_count = 0;
WriteTraceEntry *s_wtrace = nullptr;
u64 s_wtrace_seq = 0;
// Next slot to write. It advances together with s_wtrace_seq and must be reset with it.
u32 s_wtrace_head = 0;
WriteTraceEntry *s_wtrace_boot = nullptr;
u32 s_wtrace_boot_count = 0;
u64 s_wtrace_boot_total = 0;
int s_wtrace_boot_range_count = 0;
WriteTraceAllEntry *s_wtrace_all = nullptr;
u64 s_wtrace_all_seq = 0;
u32 s_wtrace_all_head = 0;
WriteTraceTransEntry *s_wtrace_trans = nullptr;
u64 s_wtrace_trans_seq = 0;
int s_wtrace_trans_range_count = 0;
CallFocusEntry *s_call_focus = nullptr;
u64 s_call_focus_seq = 0;

namespace {

// The game's state words that the write traces watch unless a client says otherwise.
constexpr WriteTraceRange kDefaultRanges[] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},     {0x66940, 0x66954},   {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},     {0x7520, 0x7524},     {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},     {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},     {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4},   {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270},
};

// Returns false when memory is refused; the pointer stays null, so the next append tries again.
template <typename T>
bool ensure(T *&store, u32 entries) {
  if (!store) store = static_cast<T *>(std::calloc(entries, sizeof(T)));
  return store != nullptr;
}

}  // namespace

// Clearing the whole table first removes ranges left behind the defaults by an earlier run. The
// default list must not outgrow WTRACE_MAX_RANGES, since it is copied whole.
void write_traces_init() {
  std::memset(s_wtrace_ranges, 0, sizeof s_wtrace_ranges);
  s_wtrace_range_count = static_cast<int>(sizeof kDefaultRanges / sizeof kDefaultRanges[0]);
  std::memcpy(s_wtrace_ranges, kDefaultRanges, sizeof kDefaultRanges);
  s_wtrace_boot_range_count = 1;
  s_wtrace_trans_range_count = 1;
  // Stores taken by an earlier run of the server are given back; the next record takes them anew.
  std::free(s_wtrace);
  std::free(s_wtrace_boot);
  std::free(s_wtrace_all);
  std::free(s_wtrace_trans);
  std::free(s_call_focus);
  // Freed pointers must become null, or ensure would take them for live stores.
  s_wtrace = s_wtrace_boot = nullptr;
  s_wtrace_all = nullptr;
  s_wtrace_trans = nullptr;
  s_call_focus = nullptr;
  s_wtrace_seq = s_wtrace_all_seq = s_wtrace_trans_seq = s_call_focus_seq = s_wtrace_boot_total = 0;
  s_wtrace_head = s_wtrace_all_head = s_wtrace_boot_count = 0;
}

void wtrace_append(const WriteTraceEntry &e) {
  if (!ensure(s_wtrace, WTRACE_RING)) return;
  WriteTraceEntry &slot = s_wtrace[s_wtrace_head];
  slot = e;
  slot.seq = s_wtrace_seq++;
  s_wtrace_head = (s_wtrace_head + 1) & (WTRACE_RING - 1);
}

// Counts the write even when it is dropped, so the total can exceed the number held.
void wtrace_boot_append(const WriteTraceEntry &e) {
  s_wtrace_boot_total++;
  if (s_wtrace_boot_count >= WTRACE_BOOT_CAP || !ensure(s_wtrace_boot, WTRACE_BOOT_CAP)) return;
  WriteTraceEntry &slot = s_wtrace_boot[s_wtrace_boot_count++];
  slot = e;
  slot.seq = s_wtrace_boot_total - 1;
}

void wtrace_all_append(const WriteTraceAllEntry &e) {
  if (!ensure(s_wtrace_all, WTRACE_ALL_RING)) return;
  WriteTraceAllEntry &slot = s_wtrace_all[s_wtrace_all_head];
  slot = e;
  slot.seq = s_wtrace_all_seq++;
  s_wtrace_all_head = (s_wtrace_all_head + 1) & (WTRACE_ALL_RING - 1);
}

void wtrace_trans_append(const WriteTraceTransEntry &e) {
  if (!ensure(s_wtrace_trans, WTRACE_TRANS_RING)) return;
  // The slot comes straight from the sequence number: record 0x100005 overwrites slot 5.
  WriteTraceTransEntry &slot = s_wtrace_trans[s_wtrace_trans_seq % WTRACE_TRANS_RING];
  slot = e;
  slot.seq = s_wtrace_trans_seq++;
}

void call_focus_append(const CallFocusEntry &e) {
  if (!ensure(s_call_focus, CALL_FOCUS_RING)) return;
  CallFocusEntry &slot = s_call_focus[s_call_focus_seq % CALL_FOCUS_RING];
  slot = e;
  slot.seq = s_call_focus_seq++;
}
