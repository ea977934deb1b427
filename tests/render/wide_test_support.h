#pragma once
// What the card back ends' widescreen tests share: pictures compared on the console's 5-bit grid,
// and a guest machine with the widescreen engine wired to the GTE in game mode with HUD corners.
#include <vector>

#include "core/clock_devices.h"
#include "devices/gte/gte_projection.h"
#include "gpu/renderer_ops.h"
#include "gpu/widescreen.h"
#include "guest/guest_machine.h"

// The console's 5-bit channels of an ARGB pixel: the card keeps channels as multiples of 8 and the
// CPU expands them to 8 bits differently (248 or 255 for 31), so pictures compare on that grid.
inline u32 q(u32 argb) { return (argb >> 3) & 0x1F1F1Fu; }

struct Shot {
  std::vector<u32> px;
  int w = 0, h = 0;
};

class WideMachine : public guest_machine::Machine {
 protected:
  GteWidescreenHooks saved_{};

  void SetUp() override {
    psx_clock_set_device_ops(nullptr);
    gr_set_texture_filter(0);
    saved_ = g_gte_ws_hooks;
    g_gte_ws_hooks = GteWidescreenHooks{gpu_ws_present_native_43, gpu_ws_precise_nclip_enabled,
                                        gpu_ws_precise_cull_configured, psx_ws_note_gte_project};
    gpu_ws_set_gte_game_mode(1);
    gpu_ws_set_nw_hud_corners(1);
  }

  void TearDown() override {
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_nw_hud_corners(0);
    g_gte_ws_hooks = saved_;
    gr_set_backend(0);
    guest_machine::Machine::TearDown();
  }
};
