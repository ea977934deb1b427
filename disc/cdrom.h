#pragma once
// CD-ROM controller as the console's bus, clock and DMA see it: four byte-wide ports at
// 0x1F801800..0x1F801803 banked by a 2-bit index, interrupt line 2, and the sector ring that
// DMA channel 3 drains.
#include "core/cpu_context.h"

namespace VantrelV4 {
struct DiscLayout;
}

// Resets the controller and mounts the image at path (null keeps the mounted image).
void cdrom_init(const char *path);
// Resets the controller and mounts a disc laid out before (the drive is empty when the layout
// does not mount).
void cdrom_init_disc(const VantrelV4::DiscLayout &layout);
// 1 when an image is mounted and the lid is not closing.
int cdrom_has_disc();

// Port access (physical addresses 0x1F801800..0x1F801803); only the low 8 bits count.
u32 cdrom_read(u32 addr);
void cdrom_write(u32 addr, u32 value);

// Device step: advance by the cycles elapsed up to the current psx_cycle_count.
void cdrom_advance(u32 cycles);
// Cycles until the controller next needs service; 0xFFFFFFFF when none or mask bit 2 is clear.
u32 cdrom_cycles_to_irq(u32 mask);
// One millisecond of guest time.
void cdrom_tick();

// 0 while an XA audio stream plays; 1 while a data read runs and for 30 frames after its last
// sector.
int cdrom_load_in_progress();

// DMA channel 3.
int cdrom_dma_ready();
u32 cdrom_dma_read();
u32 cdrom_dma_sector_word_count();

// The LBA of the last Setloc target (-1 after reset), and of the last sector read.
i32 cdrom_get_setloc_lba();
i32 cdrom_get_delivered_lba();

// Opens the lid and closes it again two seconds later on the mounted disc.
void debug_force_cd_reinsert();
// The game proper has started: reads take the speed divisor configured for the game.
void cdrom_notify_game_started();
// Mounts another image with the lid sequence; 0 (nothing changed) when it cannot be opened.
int cdrom_replace_disc(const char *path);

// The controller's debug record; filling it has no effect on the emulation.
struct CdromDebugState {
  u64 trace_seq;
  u8 index, status, request, irq_enable, irq_flag, mode, seek_min, seek_sec, seek_sect,
      pending_kind, queued_cmd, queued_valid, queued_param_count;
  u32 disc_present;
  u32 param_count, response_read, response_count, slot_read_pos;
  u32 slot_has_unread;
  u32 slot_size, reading, read_min, read_sec, read_sect;
  u8 read_cmd, filter_file, filter_channel, muted;
  u32 read_delay, irq_present_cycles, pending_active, pending_cycles, pending_extra, divisor,
      istat, last_sector_lba, last_sector_size, last_sector_frame;
  u8 last_sector_mode, last_sector_have_raw;
  u64 reserved0, reserved1;
  u64 int1_pended, int1_lost, ring_starved, ring_dropped, accel_consumer_waits,
      accel_consumer_wait_cycles;
  u8 dataready_held;
};
void cdrom_debug_snapshot(CdromDebugState *out);
