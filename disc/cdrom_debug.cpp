// Diagnostics of the CD-ROM controller: the debug record, and the recording points of the trace
// ring, the command, sector and timing histories and the bisect logs. The rings themselves are
// not kept yet; each recording point is where they will be filled.
#include <cstdio>

#include "core/clock.h"
#include "core/env.h"
#include "core/interrupts.h"
#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"

namespace cdrom_internal {

void trace_cdrom(u8, u32, u32, u8) {}
void record_command_history(u8, u8, const u8 *, i32) {}
void record_sector_history(int, int) {}
void cdrom_timing_begin_delivery(i32) {}
void cdrom_timing_mark_delivery(u8) {}
void cdrom_timing_link_held_back() {}
void cdrom_timing_clear_link() {}
void cdrom_timing_mark_held_lost() {}
void cdrom_timing_arm_held_back() {}
void cdrom_timing_note_exposed() {}
void cdrom_reset_diagnostics() {}
void cdrom_bisect_command(const char *, u8, const u8 *, i32) {}

static u32 cycles_until(u64 due) {
  const u64 now = psx_cycle_count;
  if (due == 0 || due <= now) return 0;
  const u64 d = due - now;
  return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<u32>(d);
}

void cdrom_bisect_stream_start(i32 first_delay) {
  static int bisect = -1;
  if (!psx_env_flag("PSX_RB_CD_BISECT", &bisect)) return;
  std::fprintf(stderr,
               "vantrel: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
               "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
               static_cast<unsigned long long>(psx_cycle_count), interrupts_get_cycles_since_vblank(),
               first_delay, mode_reg, g_disc_speed_divisor, read_cmd,
               msf_to_lba(read_min, read_sec, read_sect), read_min, read_sec, read_sect, irq_flag,
               static_cast<int>(cycles_until(cdrom_irq_present_due)));
  std::fflush(stderr);
}

}  // namespace cdrom_internal

using namespace cdrom_internal;

void cdrom_debug_snapshot(CdromDebugState *out) {
  if (!out) return;
  *out = CdromDebugState{};
  const CdromSlot &slot = s_sector_ring[s_ring_read];
  out->index = index_reg;
  out->status = stat_reg;
  out->request = request_reg;
  out->irq_enable = irq_enable;
  out->irq_flag = irq_flag;
  out->mode = mode_reg;
  out->seek_min = seek_min;
  out->seek_sec = seek_sec;
  out->seek_sect = seek_sect;
  out->pending_kind = pending.kind;
  out->queued_cmd = queued_cmd.cmd;
  out->queued_valid = queued_cmd.valid ? 1 : 0;
  out->queued_param_count = static_cast<u8>(queued_cmd.param_count);
  out->disc_present = static_cast<u32>(cdrom_has_disc());
  out->param_count = static_cast<u32>(param_count);
  out->response_read = static_cast<u32>(response_read);
  out->response_count = static_cast<u32>(response_count);
  out->slot_read_pos = static_cast<u32>(slot.read_pos);
  const i32 pos = slot.read_pos > 0 ? slot.read_pos : 0;
  out->slot_has_unread = pos < slot.size ? 1 : 0;
  out->slot_size = static_cast<u32>(slot.size);
  out->reading = reading;
  out->read_min = static_cast<u32>(read_min);
  out->read_sec = static_cast<u32>(read_sec);
  out->read_sect = static_cast<u32>(read_sect);
  out->read_cmd = read_cmd;
  out->filter_file = filter_file;
  out->filter_channel = filter_channel;
  out->muted = cd_muted;
  out->read_delay = static_cast<u32>(read_delay);
  out->irq_present_cycles = cycles_until(cdrom_irq_present_due);
  out->pending_active = pending.active;
  out->pending_cycles = pending.active ? cycles_until(pending.due) : 0;
  out->pending_extra = pending.extra;
  out->divisor = static_cast<u32>(g_disc_speed_divisor);
  out->istat = i_stat;
  out->last_sector_lba = static_cast<u32>(last_sector_lba);
  out->last_sector_size = last_sector_size;
  out->last_sector_frame = last_sector_frame;
  out->last_sector_mode = last_sector_mode;
  out->last_sector_have_raw = last_sector_have_raw;
  out->int1_pended = s_int1_pended;
  out->int1_lost = s_int1_lost;
  out->ring_starved = s_ring_starved;
  out->ring_dropped = s_ring_dropped;
  out->accel_consumer_waits = s_accel_consumer_waits;
  out->accel_consumer_wait_cycles = s_accel_consumer_wait_cycles;
  out->dataready_held = pending_dataready;
}
