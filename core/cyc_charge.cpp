#include "core/cyc_charge.h"

#include "core/clock.h"
#include "core/timed_loads.h"
#include "core/overlay_state.h"

// The batch lets guest code charge with an add and a compare: the clock and the devices are
// touched at most every 64 cycles, or sooner when a device event is closer.
constexpr u32 PSX_CYC_BATCH_CAP = 64;
// A local accumulator is folded before it could lose cycles to wrap-around.
constexpr u32 PSX_CYC_LOCAL_ACC_MAX = 0x0FFFFFFFu;

static inline bool service_due() {
  return psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle;
}

// Clock advance of an already-merged amount (steps 3-5 of the fold rule).
static void fold_amount(u32 n) {
  if (n == 0) return;
  if (g_ls_replay_active || g_event_step_conservative) {
    psx_advance_cycles_slow(n);
    return;
  }
  psx_cycle_count += n;
  if (psx_in_device_service) return;
  if (service_due()) psx_devices_service_to_now();
}

void psx_cyc_fold(u32 n) {
  if (g_psx_cyc_batch != 0) {
    const u32 batch = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (static_cast<u64>(batch) + n > 0xFFFFFFFFull) {
      fold_amount(batch);
    } else {
      n += batch;
    }
  }
  fold_amount(n);
}

extern "C" void psx_cyc_charge(u32 n) {
  if (g_ls_replay_active || g_event_step_conservative) {
    psx_cyc_fold(n);
    return;
  }
  if (psx_in_device_service) {
    psx_cycle_count += n;
    return;
  }
  if (g_psx_cyc_local_acc != nullptr) {
    u32 *acc = g_psx_cyc_local_acc;
    const u64 sum = static_cast<u64>(*acc) + n;
    if (sum <= PSX_CYC_LOCAL_ACC_MAX) {
      *acc = static_cast<u32>(sum);
      return;
    }
    const u32 old = *acc;
    *acc = 0;
    psx_cyc_fold(old);
    *acc = n;
    return;
  }
  const u64 sum = static_cast<u64>(g_psx_cyc_batch) + n;
  if (sum > 0xFFFFFFFFull) {
    psx_cyc_fold(n);
    return;
  }
  if (g_psx_cyc_bb_defer > 0) {
    g_psx_cyc_batch = static_cast<u32>(sum);
    return;
  }
  if (g_psx_cyc_batch == 0) {
    if (psx_cycle_count < psx_next_service_cycle) {
      const u64 dist = psx_next_service_cycle - psx_cycle_count;
      g_psx_cyc_batch_limit = dist < PSX_CYC_BATCH_CAP ? static_cast<u32>(dist) : PSX_CYC_BATCH_CAP;
    } else {
      g_psx_cyc_batch_limit = 1;
    }
  }
  g_psx_cyc_batch = static_cast<u32>(sum);
  if (g_psx_cyc_batch_limit != 0 && g_psx_cyc_batch < g_psx_cyc_batch_limit) return;
  psx_cyc_fold(0);
}

void psx_cyc_charge_insn() {
  if (g_event_step_conservative) {
    const u32 batch = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    psx_advance_cycles_slow(1 + batch);
    return;
  }
  if (g_psx_cycle_fast_limit != 0 && psx_cycle_count + 1 <= g_psx_cycle_fast_limit) {
    ++psx_cycle_count;
    return;
  }
  psx_cycle_count += 1u + g_psx_cyc_batch;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  if (!psx_in_device_service && service_due()) psx_devices_service_to_now();
}
