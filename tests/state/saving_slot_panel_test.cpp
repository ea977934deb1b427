// The F7 panel and a slot whose save is still being written (its folder holds the write): the panel
// shows the slot as being saved, not as a new slot, and its load key loads that save from memory
// as the debug server's load does.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/write_worker.h"
#include "launcher/menu/host_menus.h"
#include "launcher/menu/panel_draw.h"
#include "launcher/menu/savestate_panel.h"
#include "state_test_support.h"

namespace saving_slot_panel_test {

using state_test::DemoMachine;

constexpr uint32_t kSelectedCard = 0xFF2B2830, kWhite = 0xFFFFFFFF;

// Whether the panel's date line of the first card (selected) reads `text`: the panel's pixels there
// are those of the text drawn by the panel's own drawing on the card's ground.
bool date_line_reads(const std::vector<uint32_t> &panel, const char *text) {
  std::vector<uint32_t> ref(SAVESTATE_PANEL_W * SAVESTATE_PANEL_H, kSelectedCard);
  const PanelCanvas canvas{ref.data(), SAVESTATE_PANEL_W, SAVESTATE_PANEL_H};
  panel_text(canvas, 306, 100, text, kWhite);
  for (int y = 100; y < 108; ++y)
    for (int x = 306; x < 306 + 8 * 16; ++x)
      if (panel[y * SAVESTATE_PANEL_W + x] != ref[y * SAVESTATE_PANEL_W + x]) return false;
  return true;
}

struct PanelRun {
  int phase = 0;  // 0 before the save, 1 the save asked for, 2 the load asked for, 3 loaded
  std::vector<uint32_t> panel;
  int load_pending = 0;
  int loads = 0;
};
PanelRun g_run_state;
std::atomic<bool> g_let_go{false};

void on_loaded() {
  ++g_run_state.loads;
  g_run_state.phase = 3;
}

void per_frame(int frame) {
  psx_write_worker_deliver();
  PanelRun &r = g_run_state;
  if (r.phase == 0 && frame == 20) {
    savestate_request_save(0);
    r.phase = 1;
    return;
  }
  if (r.phase == 1 && !savestate_pending()) {
    // The save is taken and its write held: the player opens F7 on slot 1 and presses L.
    savestate_menu_toggle(0);
    savestate_menu_key_down('1', 0, 0);
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    if (psx_savestate_menu_overlay_image(&px, &w, &h) && px) r.panel.assign(px, px + size_t(w) * size_t(h));
    savestate_menu_key_down(SDLK_l, 0, 0);
    r.load_pending = savestate_pending();
    r.phase = 2;
    return;
  }
  if (r.phase == 3 || frame > 2000) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
}

class SavingSlotPanel : public DemoMachine {};


TEST_F(SavingSlotPanel, ASlotStillBeingWrittenShowsAsSavingAndItsLoadKeyLoadsItFromMemory) {
  g_run_state = PanelRun{};
  boot_demo(0);
  char path[600];
  ASSERT_EQ(savestate_slot_path(0, path, sizeof path), 1);
  std::filesystem::remove(path);
  static const SavestateFrontendHooks hooks = {nullptr, on_loaded, nullptr, nullptr};
  savestate_set_frontend_hooks(&hooks);
  psx_write_worker_set_off_thread(true);
  g_let_go = false;
  // A write of the slot's file that does not end until let go, as a folder that hangs holds one:
  // the save's own write waits behind it.
  psx_write_worker_post(path, "the hold", [](std::string *, int *) {
    while (!g_let_go) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
  }, {});
  testing::internal::CaptureStderr();
  run(3000, per_frame);
  const bool file_while_held = std::filesystem::exists(path);
  g_let_go = true;
  const bool ended = psx_write_worker_wait_for_tests(60000);
  psx_write_worker_set_off_thread(false);
  const std::string log = testing::internal::GetCapturedStderr();
  savestate_menu_key_down(SDLK_ESCAPE, 0, 0);
  psx_savestate_menu_set_state(0, 0);
  ASSERT_TRUE(ended) << "the save's write never ended\n" << log;
  EXPECT_FALSE(file_while_held) << "the slot's file was written while its write was held";
  ASSERT_EQ(g_run_state.panel.size(), size_t(SAVESTATE_PANEL_W * SAVESTATE_PANEL_H)) << "the panel never opened\n"
                                                                                   << log;
  EXPECT_FALSE(date_line_reads(g_run_state.panel, "NEW SLOT")) << "a slot being saved shown as a new slot";
  EXPECT_TRUE(date_line_reads(g_run_state.panel, "SAVING...")) << "the slot is not shown as being saved";
  EXPECT_EQ(g_run_state.load_pending, 1) << "L loaded nothing\n" << log;
  EXPECT_EQ(g_run_state.loads, 1) << log;
  EXPECT_NE(log.find("savestate: LOADED slot 0"), std::string::npos) << log;
}

}  // namespace saving_slot_panel_test
