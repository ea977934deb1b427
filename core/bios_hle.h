#pragma once
// BIOS call emulation (the event functions of the B table on the BIOS's event control blocks)
// and the boot-shell skip.
#include "core/cpu_context.h"

struct PsxBiosHlePlanInputs {
  int call_emulation_wanted;
  int keep_intro;
  int fast_boot;
  int deliver_event_anchor;
  int shell_entry_anchor;
  int game_entry_known;
};
struct PsxBiosHlePlan {
  int call_emulation_on;
  int boot_skip_on;
  int call_emulation_unavailable;
  int boot_skip_unavailable;
};

// Called by the translated BIOS at 0xA0/0xB0/0xC0 and the shell-entry anchor when installed;
// 1 means handled (return to ra with v0 as set).
extern int (*g_psx_bios_hle_hook)(PsxCpuContext *ctx, u32 vector);

PsxBiosHlePlan psx_bios_hle_plan(PsxBiosHlePlanInputs in);
void psx_bios_hle_configure(int call_emulation, int boot_skip);
int psx_bios_hle_enabled();
int psx_bios_hle_boot_skip_enabled();
const char *psx_bios_hle_backend_name();
// 1 while the shell is to be skipped and the game has not started (the host runs at full speed).
int psx_bios_hle_boot_turbo_active();
int bios_hle_dispatch(PsxCpuContext *ctx, u32 vector);

// Every kernel call that passed the hook.
enum : u8 { PSX_HLE_ROUTE_BIOS = 0, PSX_HLE_ROUTE_EMULATED = 1, PSX_HLE_ROUTE_SHELL_SKIPPED = 2 };
struct PsxHleRingEntry {
  u64 seq;
  u64 first_cycle;
  u64 last_cycle;
  u32 vector;
  u32 function;
  u32 a0, a1, a2, a3;
  u32 ra;
  u32 result;
  u32 repeat;
  u32 current_tcb;
  u8 route;
  u8 in_exception;
};
constexpr u32 PSX_HLE_RING_SIZE = 16384;
u64 psx_hle_ring_seq();
const PsxHleRingEntry *psx_hle_ring_entry(u64 seq);

// BIOS event control blocks: table address and size in bytes at these guest words.
constexpr u32 PSX_EVCB_TABLE_PTR = 0xA0000120u;
constexpr u32 PSX_EVCB_TABLE_SIZE = 0xA0000124u;
constexpr u32 PSX_EVCB_BYTES = 28;
enum : u32 {
  PSX_EVCB_FREE = 0,
  PSX_EVCB_DISABLED = 0x1000,
  PSX_EVCB_ENABLED = 0x2000,
  PSX_EVCB_READY = 0x4000,
  PSX_EVCB_MODE_CALL = 0x1000,
  PSX_EVCB_MODE_MARK = 0x2000,
};
