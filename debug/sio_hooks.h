#pragma once
// Diagnostic hooks the serial port and the memory-card protocol call, and the memory-card
// records they keep: the first sector reads after a reset, and the guest stores of bytes just
// read from a card.
#include "core/cpu_context.h"

// At the start of every serial-port register write.
void debug_server_log_sio_write(u32 addr, u32 value, u32 width);

struct CardReadSummary {
  u64 seq, cycle;
  u32 current_func, last_store_pc;
  u16 sector;
  u8 slot, cmd, checksum;
  u32 data_idx;
  u32 dest;
  u8 data[16];
};
constexpr int CARD_READ_SUMMARY_CAP = 32;

// A completed memory-card sector read; only the first CARD_READ_SUMMARY_CAP after a reset are kept.
void card_read_summary_record(u32 slot, u8 cmd, u16 sector, u8 checksum, u32 data_index, const u8 data[128]);
// The summaries in storage order (out may be null); returns their count.
int card_read_summary_get(const CardReadSummary **out);
void card_read_summary_reset();
// Where the newest read's data went in guest RAM, when a caller learns it.
void card_read_summary_set_dest(u32 dest);

struct CardDataWrite {
  u64 seq, cycle;
  u32 addr, store_pc, func, value;
  u32 mc_state, mc_idx, slot, width;
};
constexpr int CARD_DATA_WRITES_RING = 4096;

// Arms the one-shot data-write watch: the next guest store whose low byte equals value is logged
// with the card state it was read in.
void card_data_writes_arm(u8 value, u32 card_state, u32 data_index, u32 slot);
// Called for every guest RAM store while store watches are armed; 1 when it logged the store.
int card_data_writes_check(u32 addr, u32 value, u32 size);
// The ring, the count ever captured and the slot written next (each may be null); returns the
// number of captures held.
int card_data_writes_get(const CardDataWrite **ring, u64 *seq, int *head);
// Empties the captures and disarms the watch.
void card_data_writes_reset();
// Whether the data-write watch waits for its store.
int card_data_writes_armed();
