// A whole machine for end-to-end tests: a guest boot ROM from tests/guest runs from the reset
// vector through the stand-in backend with the real devices, until the program reports done or a
// frame budget runs out. Header-only so that every folder's test executable can use it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bios_backend.h"
#include "core/clock.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "devices/dma.h"
#include "devices/gte/gte.h"
#include "devices/mdec/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "devices/timers.h"
#include "gpu/gpu.h"
#include "guest/console_power_on.h"
#include "guest/guest_files.h"
#include "guest/guest_rt.h"
#include "overlay/interp.h"
#include "overlay/gte_connect.h"
#include "overlay/standin.h"

namespace guest_machine {

inline const PsxBiosImage kRomImage = {0, 0, 0, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "guest-test-rom", 0};
inline const PsxBiosBackend kBackend = {&kRomImage, psx_standin_dispatch, psx_standin_dispatch_call,
                                        nullptr, 0};

inline u32 word(u32 addr) {
  u32 v;
  std::memcpy(&v, memory_get_ram_ptr() + (addr & (PSX_RAM_SIZE - 1)), 4);
  return v;
}
inline void set_word(u32 addr, u32 v) { std::memcpy(memory_get_ram_ptr() + (addr & (PSX_RAM_SIZE - 1)), &v, 4); }

struct RunState {
  int frames = 0;
  int frame_budget = 0;
  u64 done_cycle = 0;
  void (*per_frame)(int frame) = nullptr;  // optional host work at each vblank (e.g. set a pad)
};
inline RunState g_run;

inline void on_vblank() {
  ++g_run.frames;
  if (g_run.per_frame) g_run.per_frame(g_run.frames);
  if (word(GUEST_DONE_ADDR) == GUEST_DONE_MAGIC) {
    if (g_run.done_cycle == 0) g_run.done_cycle = psx_get_cycle_count();
    psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
  }
  if (g_run.frames >= g_run.frame_budget) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
}

// Builds the machine around the ROM. Devices that need more (a disc, card files) are set up by
// the caller after boot() and before run().
class Machine : public ::testing::Test {
 protected:
  PsxCpuContext ctx{};

  void boot(const char *rom) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(psx_guest_read(rom, &bytes)) << psx_guest_path(rom);
    ASSERT_EQ(bytes.size(), PSX_BIOS_SIZE);
    console_power_on(psx_guest_path(rom).c_str(), &ctx);
    gte_connect_interpreter();
    ASSERT_EQ(psx_bios_activate(&kBackend), 1);
    gpu_set_vblank_callback(on_vblank);
    g_run = RunState{};
  }

  // Runs until the program stores GUEST_DONE_MAGIC (checked once per frame) or the budget ends.
  // Returns true when the program finished.
  bool run(int frame_budget, void (*per_frame)(int) = nullptr) {
    g_run.frame_budget = frame_budget;
    g_run.per_frame = per_frame;
    psx_scheduler_run(&ctx);
    return word(GUEST_DONE_ADDR) == GUEST_DONE_MAGIC;
  }

  void TearDown() override {
    gpu_set_vblank_callback(nullptr);
    psx_bios_active = nullptr;
    memory_set_sr_ptr(nullptr);
    psx_irq_set_cause_ptr(nullptr);  // the context dies with the fixture
    g_interp_whole_machine = 0;
  }
};

}  // namespace guest_machine
