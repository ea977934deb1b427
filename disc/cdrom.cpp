// CD-ROM controller: register file, FIFOs, interrupt presentation on line 2, the command queue,
// the lid sequence and the device step.
#include "disc/cdrom.h"

#include <cstring>

#include "core/clock.h"
#include "core/interrupts.h"
#include "core/machine_hooks.h"
#include "disc/cdrom_internal.h"
#include "disc/disc_layout.h"

namespace cdrom_internal {

u8 index_reg = 0, stat_reg = 0, request_reg = 0, irq_enable = 0x1F, irq_flag = 0, mode_reg = 0;

u8 param_fifo[CD_FIFO_BYTES];
i32 param_count = 0;
u8 response_fifo[CD_FIFO_BYTES];
i32 response_count = 0;
i32 response_read = 0;

CdromQueuedCommand queued_cmd;
CdromPending pending;

// Earliest cycle at which present_cdrom_irq may raise the line; 0 stands for no wait.
u64 cdrom_irq_present_due = 0;
u32 cdrom_irq_generation = 0;
// Set once the current interrupt has been raised; set_irq and a complete acknowledge clear it,
// which is what allows the next raise.
i32 cdrom_intc_request_latched = 0;
u32 cdrom_intc_latched_generation = 0;

CdromLid s_lid;
u32 s_lid_irq_pending = 0;

IsoReaderHandle iso_handle = nullptr;

u8 seek_min = 0, seek_sec = 0, seek_sect = 0;
i32 s_setloc_lba = -1;
u32 setloc_pending = 0, setloc_seek_far = 0;
u32 reading = 0;
u8 read_cmd = 0;
i32 read_min = 0, read_sec = 0, read_sect = 0;
i32 read_delay = 0;

i32 g_disc_speed_divisor = 1, g_game_divisor = 1, g_instant_max_per_frame = 32;

}  // namespace cdrom_internal

using namespace cdrom_internal;

namespace {

constexpr u32 PORT_INDEX = 0x1F801800u;
constexpr u32 PORT_1 = 0x1F801801u;
constexpr u32 PORT_2 = 0x1F801802u;
constexpr u32 PORT_3 = 0x1F801803u;

constexpr u16 EVR_CDROM_IRQ_SET = 10;
constexpr u8 EVR_CDROM_DETAIL_IRQ = 19;
constexpr u16 EVR_CDROM_IRQ_RAISED = 3;
constexpr u8 EVR_CDROM_DETAIL_LINE = 2;

// One thousandth of the 33,868,800 Hz CPU clock, 33,868.8, cut to whole cycles.
constexpr u32 CD_TICK_CYCLES = 33868;

// A due time already passed gives 0. The cap at 0x7FFFFFFF keeps even a very distant event below
// 0xFFFFFFFF, the value cdrom_cycles_to_irq uses for no event.
u32 distance_to(u64 due, u64 now) {
  if (due <= now) return 0;
  const u64 d = due - now;
  return d > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<u32>(d);
}

u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

// Callers make sure irq_flag is 0 first, because set_irq would overwrite a type the guest has not
// acknowledged. The old response is discarded, so the guest reads exactly 0x11 and 0x08.
void deliver_lid_irq() {
  cdrom_reset_response();
  cdrom_push_response(0x11);
  cdrom_push_response(0x08);
  stat_reg = 0x11;
  set_irq(5);
  present_cdrom_irq();
  s_lid_irq_pending = 0;
}

// While the lid's error interrupt waits for the guest, the lid does not move at all.
void process_lid_state() {
  if (s_lid_irq_pending) {
    if (irq_flag != 0) return;
    deliver_lid_irq();
  }
  if (s_lid.closing && psx_cycle_count >= s_lid.due) {
    s_lid.closing = 0;
    s_lid.due = 0;
    const u8 motor = iso_handle ? 0x12 : 0x10;
    // Keeps bits 1 to 4 and drops the rest: the 0x11 left by the lid interrupt becomes 0x12 with
    // an image mounted and 0x10 without.
    stat_reg = static_cast<u8>((stat_reg & 0x1E) | motor);
    trace_cdrom('w', 0, iso_handle ? 1 : 0);
  }
}

void run_queued_command() {
  i32 n = queued_cmd.param_count;
  if (n < 0) n = 0;
  if (n > static_cast<i32>(CD_FIFO_BYTES)) n = CD_FIFO_BYTES;
  std::memcpy(param_fifo, queued_cmd.params, static_cast<size_t>(n));
  param_count = n;
  const u8 cmd = queued_cmd.cmd;
  // The slot is cleared before the command runs, so a command queued during execution would not be
  // wiped afterwards.
  queued_cmd = CdromQueuedCommand{};
  exec_command(cmd);
}

// A command written while an interrupt is unacknowledged waits for the acknowledge; only the
// newest one survives.
void queue_command(u8 cmd) {
  i32 n = param_count;
  if (n < 0) n = 0;
  if (n > static_cast<i32>(CD_FIFO_BYTES)) n = CD_FIFO_BYTES;
  queued_cmd = CdromQueuedCommand{};
  queued_cmd.cmd = cmd;
  std::memcpy(queued_cmd.params, param_fifo, static_cast<size_t>(n));
  queued_cmd.param_count = n;
  queued_cmd.valid = 1;
  // The parameters now live in the slot; emptying the FIFO lets the guest write those of a
  // following command without mixing the two.
  param_count = 0;
  record_command_history('Q', cmd, queued_cmd.params, n);
  trace_cdrom('Q', 0, cmd);
  cdrom_bisect_command("QUEUE", cmd, queued_cmd.params, n);
}

int pending_due() { return pending.active && psx_cycle_count >= pending.due; }

// Bits set in value clear the same bits of irq_flag: with type 3 standing, 0x1F gives 0, while
// 0x01 leaves 2 and the interrupt still counts as unacknowledged. What was waiting then follows in
// order: lid interrupt, due pending response, queued command.
void acknowledge_irq(u8 value) {
  const u8 before = irq_flag;
  irq_flag = static_cast<u8>(irq_flag & ~(value & 0x1F));
  if (before != 0 && irq_flag == 0) {
    cdrom_intc_request_latched = 0;
    if (s_lid_irq_pending) {
      // This puts type 5 into irq_flag, so the pending response and the queued command below wait
      // for another acknowledge.
      deliver_lid_irq();
      present_cdrom_irq();
    }
  }
  // Bit 6 empties the parameter FIFO; parameters of a queued command are unaffected because they
  // are held in its slot.
  if (value & 0x40) param_count = 0;
  if (pending_dataready && pending_present_due == 0)
    pending_present_due = psx_cycle_count + CD_DATAREADY_REARM_DELAY;
  if (pending_due()) {
    if (irq_flag != 0) return;
    process_pending();
  }
  if (queued_cmd.valid && irq_flag == 0) run_queued_command();
}

// After a reset, index 0 and an empty parameter FIFO read as 0x18: bit 3 for empty, bit 4 for room
// left. Bit 7 shows a queued command.
u8 read_status_port() {
  u8 v = index_reg & 3;
  if (param_count == 0) v |= 0x08;
  if (param_count < static_cast<i32>(CD_FIFO_BYTES)) v |= 0x10;
  if (response_read < response_count) v |= 0x20;
  // Bit 6 needs both the guest's data request and unread bytes in the current slot. A drained slot
  // while the ring indices differ is counted as starved, so polling this port changes that
  // counter.
  if (request_reg & REQUEST_WANT_DATA) {
    if (cdrom_slot_has_unread(s_sector_ring[s_ring_read]))
      v |= 0x40;
    else if (s_ring_read != s_ring_write)
      s_ring_starved++;
  }
  if (queued_cmd.valid) v |= 0x80;
  return v;
}

u8 read_data_port() {
  if (!(request_reg & REQUEST_WANT_DATA)) return 0;
  CdromSlot &slot = s_sector_ring[s_ring_read];
  if (!cdrom_slot_has_unread(slot)) {
    if (s_ring_read != s_ring_write) s_ring_starved++;
    return 0;
  }
  // Reading moves only the slot's position, not s_ring_read: once the slot is drained the port
  // returns 0 until the ring advances or the slot is rewound.
  return slot.data[slot.read_pos++];
}

}  // namespace

namespace cdrom_internal {

u64 cdrom_now() { return psx_cycle_count; }

void cdrom_reset_response() {
  response_read = 0;
  response_count = 0;
}

void cdrom_push_response(u8 byte) {
  if (response_count < static_cast<i32>(CD_FIFO_BYTES)) response_fifo[response_count++] = byte;
}

int cdrom_slot_has_unread(const CdromSlot &slot) {
  return slot.size > 0 && slot.read_pos < slot.size;
}

// A new interrupt type replaces an unacknowledged one and reaches line 2 no earlier than
// 5,000 cycles later.
void set_irq(u8 type) {
  irq_flag = type;
  cdrom_irq_generation++;
  cdrom_intc_request_latched = 0;
  cdrom_irq_present_due = psx_cycle_count + CD_IRQ_PRESENT_DELAY;
  trace_cdrom('I', 0, type);
  g_psx_debug_hooks.event_ring_record_aux(EVR_CDROM_IRQ_SET, EVR_CDROM_DETAIL_IRQ, type);
}

// Each interrupt that is set reaches the interrupt controller at most once. Enable bits 3 and 4
// never let a type through on their own.
void present_cdrom_irq() {
  if (irq_flag == 0) return;
  // The test is bitwise rather than an exact match: type 5 passes with enable bit 0 or bit 2
  // alone, while type 2 needs bit 1.
  if ((irq_flag & irq_enable & 7) == 0) {
    trace_cdrom('f', 0, irq_flag);
    return;
  }
  if (cdrom_irq_present_due != 0 && psx_cycle_count < cdrom_irq_present_due) return;
  if (cdrom_intc_request_latched) return;
  psx_irq_raise(PSX_IRQ_CDROM, irq_flag);
  cdrom_intc_request_latched = 1;
  cdrom_intc_latched_generation = cdrom_irq_generation;
  g_psx_debug_hooks.event_ring_record(EVR_CDROM_IRQ_RAISED, EVR_CDROM_DETAIL_LINE);
  trace_cdrom('F', 0, irq_flag);
  if (irq_flag == 1) cdrom_timing_note_exposed();
}

void cdrom_open_lid() {
  stat_reg = 0x11;
  s_lid.due = psx_cycle_count + CD_LID_CLOSE_CYCLES;
  s_lid.closing = 1;
  s_lid.shell_open_seen = 1;
  s_lid_irq_pending = 1;
  if (irq_flag == 0) deliver_lid_irq();
  trace_cdrom('O', 0, static_cast<u32>(CD_LID_CLOSE_CYCLES));
}

}  // namespace cdrom_internal

namespace {

// Assigns neither iso_handle nor stat_reg: callers mount the disc next and then call
// report_disc_after_reset, which derives the status from it.
void reset_drive() {
  std::memset(param_fifo, 0, sizeof param_fifo);
  std::memset(response_fifo, 0, sizeof response_fifo);
  param_count = 0;
  cdrom_reset_response();
  cdrom_empty_ring();
  std::memset(last_sector_buffer, 0, sizeof last_sector_buffer);
  last_sector_lba = -1;
  last_sector_size = 0;
  last_sector_frame = 0;
  last_sector_mode = last_sector_have_raw = last_sector_raw_mode = 0;
  last_sector_xa_file = last_sector_xa_channel = last_sector_xa_submode = last_sector_xa_coding = 0;
  s_lid = CdromLid{};
  s_lid_irq_pending = 0;
  index_reg = 0;
  request_reg = 0;
  irq_enable = 0x1F;
  irq_flag = 0;
  cdrom_irq_present_due = 0;
  cdrom_irq_generation = 0;
  cdrom_intc_request_latched = 0;
  cdrom_intc_latched_generation = 0;
  // The BIOS boots at native speed; the game's divisor applies once the game proper runs.
  g_disc_speed_divisor = 1;
  reading = 0;
  read_cmd = 0;
  read_min = read_sec = read_sect = 0;
  read_delay = 0;
  setloc_pending = 0;
  pending_dataready = 0;
  pending_dataready_stat = 0;
  pending_dataready_slot = 0;
  pending_present_due = 0;
  s_cd_timing_next_due = 0;
  s_accel_block_accum = 0;
  cdrom_audio_reset_state();
  mode_reg = 0;
  pending = CdromPending{};
  queued_cmd = CdromQueuedCommand{};
  seek_min = seek_sec = seek_sect = 0;
  s_setloc_lba = -1;
  setloc_seek_far = 0;
  cdrom_warm_route_reset();
  cdrom_reset_diagnostics();
}

void report_disc_after_reset() {
  stat_reg = cdrom_has_disc() ? STAT_MOTOR : STAT_SHELL_OPEN;
  trace_cdrom('N', 0, cdrom_has_disc() ? 1 : 0);
}

}  // namespace

void cdrom_init(const char *path) {
  reset_drive();
  if (path) cdrom_swap_disc(iso_open(path), path);
  report_disc_after_reset();
}

void cdrom_init_disc(const VantrelV4::DiscLayout &layout) {
  reset_drive();
  cdrom_swap_disc(iso_mount(layout), layout.image.c_str());
  report_disc_after_reset();
}

int cdrom_has_disc() { return iso_handle != nullptr && !s_lid.closing; }

u32 cdrom_read(u32 addr) {
  u8 v = 0;
  switch (addr) {
    case PORT_INDEX: v = read_status_port(); break;
    case PORT_1:
      if (response_read < response_count) v = response_fifo[response_read++];
      break;
    case PORT_2: v = read_data_port(); break;
    // Bits 5 to 7 of the flag register read as ones, so type 3 reads as 0xE3; even index values
    // read the enable mask.
    case PORT_3: v = (index_reg & 1) ? static_cast<u8>(irq_flag | 0xE0) : irq_enable; break;
    default: return 0;
  }
  trace_cdrom('R', addr, v, 1);
  return v;
}

void cdrom_write(u32 addr, u32 value) {
  const u8 v = static_cast<u8>(value);
  trace_cdrom('W', addr, v, 1);
  const u8 index = index_reg & 3;
  switch (addr) {
    case PORT_INDEX: index_reg = v & 3; break;
    case PORT_1:
      if (index == 0) {
        if (irq_flag == 0)
          exec_command(v);
        else
          queue_command(v);
      } else if (index == 3) {
        // Volume bytes gather in cd_pending_vol and take effect together when bit 5 is written to
        // port 3 at index 3, so the mixer does not use a half-written matrix.
        cd_pending_vol[3] = v;
      }
      break;
    case PORT_2:
      if (index == 0) {
        if (param_count < static_cast<i32>(CD_FIFO_BYTES)) param_fifo[param_count++] = v;
      } else if (index == 1) {
        irq_enable = v & 0x1F;
      } else if (index == 2) {
        cd_pending_vol[0] = v;
      } else {
        cd_pending_vol[2] = v;
      }
      break;
    case PORT_3:
      if (index == 0) {
        request_reg = v;
        // Dropping the request rewinds the current sector so it can be read again from its start.
        if (!(v & REQUEST_WANT_DATA)) s_sector_ring[s_ring_read].read_pos = 0;
      } else if (index == 1) {
        acknowledge_irq(v);
      } else if (index == 2) {
        cd_pending_vol[1] = v;
      } else if (v & 0x20) {
        std::memcpy(cd_decode_vol, cd_pending_vol, sizeof cd_decode_vol);
      }
      break;
    default: break;
  }
}

// The lid and the line are served first so that what is already due goes out before new work, and
// again at the end to pick up what the pending command and the streams have set. psx_cycle_count
// must already include cycles.
void cdrom_advance(u32 cycles) {
  process_lid_state();
  present_cdrom_irq();
  bool skip_queue = false;
  // A due pending response goes ahead of a queued command; if an interrupt blocks it, both wait.
  if (pending_due()) {
    if (irq_flag != 0)
      skip_queue = true;
    else
      process_pending();
  }
  if (!skip_queue && queued_cmd.valid && irq_flag == 0) run_queued_command();
  cdrom_stream_step(cycles);
  process_cdda_stream(cycles);
  process_lid_state();
  present_cdrom_irq();
}

// Due times compare against psx_cycle_count, which is not advanced here; the cycles are passed on
// to the two stream steps.
void cdrom_tick() { cdrom_advance(CD_TICK_CYCLES); }

u32 cdrom_cycles_to_irq(u32 mask) {
  if (!(mask & (1u << PSX_IRQ_CDROM))) return 0xFFFFFFFFu;
  const u64 now = psx_cycle_count;
  u32 best = 0xFFFFFFFFu;
  // Once raised, the interrupt needs no further service until the guest acknowledges it.
  if ((irq_flag & irq_enable & 7) != 0 && !cdrom_intc_request_latched)
    best = min_u32(best, cdrom_irq_present_due == 0 ? 0 : distance_to(cdrom_irq_present_due, now));
  // A pending response that is due but blocked by an interrupt adds no event, since
  // acknowledge_irq processes it directly.
  if (pending.active) {
    if (now < pending.due)
      best = min_u32(best, distance_to(pending.due, now));
    else if (irq_flag == 0)
      best = 0;
  }
  if (pending_present_due != 0) best = min_u32(best, distance_to(pending_present_due, now));
  best = min_u32(best, cdrom_stream_cycles_to_event());
  // CD-DA sectors bring report (INT1) and end-of-track (INT4) interrupts of their own.
  best = min_u32(best, cdda_cycles_to_event());
  return best;
}

i32 cdrom_get_setloc_lba() { return s_setloc_lba; }
i32 cdrom_get_delivered_lba() { return last_sector_lba; }
