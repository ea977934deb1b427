// The memory-card records of the debug server: sector reads as the card finished them, and the
// first guest store of each byte the CPU read from a card's data phase (where the game put it).
#include <cstring>

#include "core/clock.h"
#include "core/debug_state.h"
#include "core/debug_trace.h"
#include "debug/sio_hooks.h"
#include "debug/exec_hooks.h"

namespace {

// Keeps two logs for the debug commands to read. Finished sector reads go into a table that fills
// once and then takes no more until it is reset, while matched stores go into a ring that
// overwrites its oldest entry. For the second log a caller arms a single watch with a byte value,
// and the next store whose low byte equals it is recorded and ends the watch. Arming, matching and
// resetting each refresh the shared store gate, which also stays open while the parity trace is
// armed.
CardReadSummary s_reads[CARD_READ_SUMMARY_CAP];
int s_read_count = 0;
u64 s_read_seq = 0;

CardDataWrite s_writes[CARD_DATA_WRITES_RING];
u64 s_write_seq = 0;
int s_write_head = 0;

struct ArmedWatch {
  int on;
  u8 value;
  u32 card_state, data_index, slot;
};
ArmedWatch s_watch{};

// The memory bus sends stores to the watches only while one of them is armed.
void update_store_gate() { g_ram_store_watches_armed = (s_watch.on || parity_trace_is_armed()) ? 1 : 0; }

}  // namespace

void card_read_summary_record(u32 slot, u8 cmd, u16 sector, u8 checksum, u32 data_index, const u8 *data) {
  // A full table drops the new read and leaves s_read_seq alone, so the log holds the earliest
  // reads since the last reset, not the latest.
  if (s_read_count >= CARD_READ_SUMMARY_CAP) return;
  CardReadSummary &e = s_reads[s_read_count++];
  e = CardReadSummary{};
  e.seq = s_read_seq++;
  e.cycle = psx_get_cycle_count();
  e.current_func = g_debug_current_func_addr;
  e.last_store_pc = g_debug_last_store_pc;
  e.sector = sector;
  e.slot = static_cast<u8>(slot);
  e.cmd = cmd;
  e.checksum = checksum;
  e.data_idx = data_index;
  // The caller's buffer must hold at least sizeof e.data bytes; with a null pointer the data stays
  // zero from the clearing above.
  if (data) std::memcpy(e.data, data, sizeof e.data);
}

int card_read_summary_get(const CardReadSummary **out) {
  if (out) *out = s_reads;
  return s_read_count;
}

void card_read_summary_reset() {
  s_read_count = 0;
  s_read_seq = 0;
  std::memset(s_reads, 0, sizeof s_reads);
}

void card_read_summary_set_dest(u32 dest) {
  if (s_read_count > 0) s_reads[s_read_count - 1].dest = dest;
}

void card_data_writes_arm(u8 value, u32 card_state, u32 data_index, u32 slot) {
  // There is one watch, so arming again replaces a value that no store has matched yet.
  s_watch = ArmedWatch{1, value, card_state, data_index, slot};
  update_store_gate();
}

int card_data_writes_check(u32 addr, u32 value, u32 size) {
  // Only the low byte is compared: with 0x34 armed, a halfword store of 0x1234 matches. The match
  // is by value, so an unrelated store of the same byte matches too.
  if (!s_watch.on || static_cast<u8>(value) != s_watch.value) return 0;
  CardDataWrite &e = s_writes[s_write_head];
  e.seq = s_write_seq++;
  e.cycle = psx_get_cycle_count();
  e.addr = addr;
  e.store_pc = g_debug_last_store_pc;
  e.func = g_debug_current_func_addr;
  e.value = value;
  e.mc_state = s_watch.card_state;
  e.mc_idx = s_watch.data_index;
  e.slot = s_watch.slot;
  e.width = size;
  s_watch.on = 0;
  // Must follow the clearing of s_watch.on, since the gate is worked out from it; otherwise the
  // bus would go on sending stores here for a watch that has ended.
  update_store_gate();
  s_write_head = (s_write_head + 1) % CARD_DATA_WRITES_RING;
  return 1;
}

int card_data_writes_get(const CardDataWrite **ring, u64 *seq, int *head) {
  if (ring) *ring = s_writes;
  if (seq) *seq = s_write_seq;
  if (head) *head = s_write_head;
  // The sequence number keeps counting past the ring size, so the number of valid entries is
  // capped here. Once the ring has wrapped, head is both the next slot to write and the oldest
  // entry.
  return s_write_seq < CARD_DATA_WRITES_RING ? static_cast<int>(s_write_seq) : CARD_DATA_WRITES_RING;
}

void card_data_writes_reset() {
  std::memset(s_writes, 0, sizeof s_writes);
  s_write_seq = 0;
  s_write_head = 0;
  s_watch = ArmedWatch{};
  update_store_gate();
}

int card_data_writes_armed() { return s_watch.on; }
