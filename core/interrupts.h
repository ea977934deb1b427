#pragma once
// Interrupt controller: I_STAT/I_MASK, CAUSE bit 10, vblank scheduling and SPU sample events.
#include "core/cpu_context.h"

enum PsxIrqLine : int {
  PSX_IRQ_VBLANK = 0,
  PSX_IRQ_CDROM = 2,
  PSX_IRQ_DMA = 3,
  PSX_IRQ_TIMER0 = 4,
  PSX_IRQ_TIMER1 = 5,
  PSX_IRQ_TIMER2 = 6,
  PSX_IRQ_SIO0 = 7,
  PSX_IRQ_SPU = 9,
};

constexpr u32 PSX_FRAME_CYCLES_NTSC = 564480u;
constexpr u32 PSX_FRAME_CYCLES_PAL = 677376u;
// One 44,100 Hz SPU output sample in CPU cycles.
constexpr u32 PSX_SPU_SAMPLE_CYCLES = 768u;

extern u32 i_stat;
extern u32 i_mask;
extern u64 g_vblank_raise_count;

void psx_irq_raise(int line, u32 detail);
// 1 when a pending line can be taken now: enabled in I_MASK and let through by the status
// register (IEc and IM2). A line the CPU masks costs a check point nothing until that changes.
inline u32 psx_irq_deliverable(const PsxCpuContext *ctx) {
  return u32((i_stat & i_mask) != 0) & u32((ctx->cop0[PSX_COP0_SR] & 0x401u) == 0x401u);
}
void psx_irq_set_cause_ptr(u32 *cause);
void psx_irq_refresh_cause_ip2();

void interrupts_init();
void interrupts_resync_after_restore();
u32 interrupts_frame_cycles();
u32 interrupts_cycles_to_vblank();
u32 interrupts_get_cycles_since_vblank();
void interrupts_set_cycles_since_vblank(u32 cycles);
void interrupts_advance_cycles(u32 n);
void interrupts_service_scheduled_events();
// Remembers the clock when the serial port's byte sequence moved.
void interrupts_note_sio_progress();
u32 cycles_to_next_event();

void psx_set_midframe_audio_pump(void (*pump)());
u32 psx_spu_sample_event_cycles_to_next();
void psx_spu_sample_event_service();

struct PsxSpuSampleEventStats {
  u64 queries, enabled_queries, services, enabled_services, raw_boundaries, deferred_mismatches,
      pumps, rejects_mode, rejects_control, rejects_pump;
  u32 last_query_phase, last_query_delta, last_service_phase;
};
void psx_spu_sample_event_stats(PsxSpuSampleEventStats *out);

u64 interrupts_cosim_hash(u64 seed);
void interrupts_cosim_dump(u32 *cycles_since_vblank, u32 *in_exception);

// Section 4 of the state snapshot: i_stat, i_mask, cycles since vblank (12 bytes; 8 accepted).
constexpr u32 PSX_INTERRUPTS_SNAPSHOT_BYTES = 12;
void interrupts_snapshot_write(u8 *buffer);
int interrupts_snapshot_read(const u8 *buffer, u32 size);

// Nonzero while a guest exception handler runs (owned by the exception delivery).
int psx_get_in_exception();
