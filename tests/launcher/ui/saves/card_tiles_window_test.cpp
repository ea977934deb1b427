// The memory-card tiles in a real launcher window under Xvfb, with the host's own card inspection:
// a tile shows the saves of a file the game would use as a card, and no saves for one it refuses
// (a file that is not exactly one card image long). New over the file the other slot names blanks
// it for both tiles. What a tile shows is read from the window's pixels: the lit cells of its
// block map.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/xvfb_support.h"
#include "launcher/handoff/startup_launcher.h"
#include "launcher/launcher_c.h"
#include "launcher/launcher_test_support.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/saves/saves_ui.h"
#include "launcher/ui/settings/ui_compat.h"
#include "launcher/ui/ui_run.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/ui/window_labels.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_platform.h"
#include "launcher/window/launcher_theme.h"

namespace {

constexpr size_t kCardBytes = 131072;

// A formatted card whose first `saves` directory frames are in use, followed by `extra` bytes.
std::string card_with_saves(int saves, size_t extra = 0) {
  std::string card(kCardBytes + extra, '\0');
  card[0] = 'M';
  card[1] = 'C';
  for (int n = 1; n <= saves; ++n) card[size_t(128 * n)] = char(0x51);  // first block of a save
  return card;
}

const Seen *seen_in(const char *label, int slot) {
  return find_seen(g_frame, label, "/mcp" + std::to_string(slot) + "_");
}

// What a tile shows: the mask its block map is drawn from, and the cells lit in the window's
// pixels. The cell row is the first thing above the buttons drawn in a cell's colours.
struct Tile {
  bool drawn = false;
  uint16_t mask = 0;
  int lit = -1;
};

Tile read_tile(const LauncherPlatformWindow *w, LauncherModel *m, int slot) {
  Tile t;
  const Seen *browse = seen_in("Browse", slot);
  if (!browse) return t;
  t.drawn = true;
  t.mask = save_memcard_mask(m, slot);
  const float c = std::min(18.0f, (browse->window->ContentRegionRect.Max.x - browse->pos.x - 56) / 15);
  const LauncherColor accent = g_th->accent, control = g_th->control;
  const float scale = w->display_scale > 0 ? w->display_scale : 1.0f;
  auto pixel = [&](float x, float y) {
    unsigned char px[3] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(int(x * scale), w->pixel_height - 1 - int(y * scale), 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
    return std::vector<float>{float(px[0]), float(px[1]), float(px[2])};
  };
  auto distance = [](const std::vector<float> &px, const LauncherColor &k) {
    return std::fabs(px[0] - k.r * 255) + std::fabs(px[1] - k.g * 255) + std::fabs(px[2] - k.b * 255);
  };
  // Up from the gap above the buttons to the first pixel that is not the gap's: the cells' edge.
  const float x0 = browse->pos.x + c / 2;
  const std::vector<float> gap = pixel(x0, browse->pos.y - 6);
  float bottom = -1;
  for (float y = browse->pos.y - 6; y > browse->pos.y - 400 && y > 0; y -= 1) {
    const std::vector<float> px = pixel(x0, y);
    if (std::fabs(px[0] - gap[0]) + std::fabs(px[1] - gap[1]) + std::fabs(px[2] - gap[2]) > 30) {
      bottom = y;
      break;
    }
  }
  if (bottom < 0) return t;
  t.lit = 0;
  for (int i = 0; i < 15; ++i) {
    const std::vector<float> px = pixel(browse->pos.x + float(i) * (c + 4) + c / 2, bottom - c / 2);
    if (distance(px, accent) < distance(px, control)) ++t.lit;
  }
  return t;
}

std::string g_new_card;  // what the save-file picker answers
bool pick_save(const char *, const char *const *, int, const char *, char *out, int size) {
  std::snprintf(out, size_t(size), "%s", g_new_card.c_str());
  return true;
}

// Moves the pointer to a point of the window and presses the left button there; the release
// follows in the next frame.
void press_at(const LauncherPlatformWindow *w, ImVec2 at, bool down) {
  SDL_Event e{};
  if (down) {
    SDL_WarpMouseInWindow(w->window, int(at.x), int(at.y));
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(w->window);
    e.motion.x = int(at.x);
    e.motion.y = int(at.y);
    SDL_PushEvent(&e);
  }
  SDL_Event b{};
  b.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  b.button.windowID = SDL_GetWindowID(w->window);
  b.button.button = SDL_BUTTON_LEFT;
  b.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  b.button.clicks = 1;
  b.button.x = int(at.x);
  b.button.y = int(at.y);
  SDL_PushEvent(&b);
}

// One launcher run: `step` is called after every frame with the frame's number and decides when
// the run ends (by setting the model's result); it gives up after a few thousand frames.
std::function<void(LauncherPlatformWindow *, LauncherModel *, int)> g_step;
int g_frames = 0;

std::string run_launcher(const std::string &card1, const std::string &card2) {
  SDL_Quit();
  const XvfbScreenScope display("1920x1080x24");
  if (!display.why().empty()) return "skip: " + display.why();
  OrlixLauncherCConfig cfg{};
  cfg.system_name = "PLAYSTATION";
  cfg.system_id = "psx";
  cfg.media_noun = "Disc";
  cfg.players = 2;
  cfg.memcard_inspect = ul_memcard_inspect;
  OrlixLauncherCSettings settings{};
  settings.memcard1_enabled = settings.memcard2_enabled = 1;
  std::snprintf(settings.memcard1_path, sizeof settings.memcard1_path, "%s", card1.c_str());
  std::snprintf(settings.memcard2_path, sizeof settings.memcard2_path, "%s", card2.c_str());
  const UiPickers saved = g_ui_pickers;
  g_ui_pickers.pick_save_file = pick_save;
  unsetenv("LNG_SCRIPT");
  unsetenv("LNG_SMOKE_FRAMES");
  g_seen.clear();
  g_frame.clear();
  g_frames = 0;
  launcher_i18n_set_observer(observe);
  launcher_after_frame_hook = [](LauncherPlatformWindow *w, LauncherModel *m) {
    g_frame.swap(g_seen);
    g_seen.clear();
    // Wakes the launcher for the next frame: an idle launcher waits for an event.
    SDL_Event wake{};
    wake.type = SDL_USEREVENT;
    SDL_PushEvent(&wake);
    if (++g_frames > 3000) {
      m->result = 2;
      return;
    }
    g_step(w, m, g_frames);
  };
  char out[512] = "";
  const int result = orlix_launcher_run_window("Castavel", &settings, &cfg, nullptr, nullptr, out, sizeof out);
  launcher_after_frame_hook = nullptr;
  launcher_i18n_set_observer(nullptr);
  g_ui_pickers = saved;
  SDL_Quit();
  if (result == 2 && g_frames == 0) return "skip: no launcher window could open on this display";
  return "";
}

TEST(CardTilesWindow, ATileShowsSavesOnlyOnAFileTheGameUsesAsACard) {
  const std::string dir = launcher_test_dir();
  struct Case {
    const char *what;
    std::string bytes;
    int shown;
  } cases[] = {
      {"a card image with four saves", card_with_saves(4), 4},
      {"a 1 MiB file beginning with that card", card_with_saves(4, 1048576 - kCardBytes), 0},
      {"that card with 64 bytes after it", card_with_saves(4, 64), 0},
      {"that card cut short by one byte", card_with_saves(4).substr(0, kCardBytes - 1), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/card.mcd", other = dir + "/other.mcd";
    launcher_test_write(path, c.bytes);
    launcher_test_write(other, card_with_saves(2));
    Tile tiles[2];
    g_step = [&](LauncherPlatformWindow *w, LauncherModel *m, int frame) {
      if (frame < 6) return;
      tiles[0] = read_tile(w, m, 0);
      tiles[1] = read_tile(w, m, 1);
      if ((tiles[0].drawn && tiles[1].drawn) || frame > 600) m->result = 2;
    };
    const std::string why = run_launcher(path, other);
    if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
    ASSERT_TRUE(tiles[0].drawn && tiles[1].drawn) << "the card tiles were never drawn";
    EXPECT_EQ(tiles[0].mask, (1u << c.shown) - 1);
    EXPECT_EQ(tiles[0].lit, c.shown);
    EXPECT_EQ(tiles[1].mask, 0b11u);  // the other slot's card, for comparison
    EXPECT_EQ(tiles[1].lit, 2);
  }
}

// New on slot 1, saved over the file slot 2 names: both tiles show the blank card at once.
TEST(CardTilesWindow, NewOverTheFileTheOtherSlotNamesBlanksBothTiles) {
  const std::string dir = launcher_test_dir();
  const std::string first = dir + "/first.mcd", shared = dir + "/shared.mcd";
  launcher_test_write(first, card_with_saves(3));
  launcher_test_write(shared, card_with_saves(4));
  g_new_card = shared;
  Tile before[2], after[2];
  std::string first_path_after;
  int pressed_at = 0, still = 0;
  ImVec2 last(-1, -1);
  g_step = [&](LauncherPlatformWindow *w, LauncherModel *m, int frame) {
    if (frame < 6) return;
    if (pressed_at == 0) {
      // The button is pressed once it has stayed in place for a few frames.
      const Seen *button = seen_in("New", 0);
      if (button && button->pos.x == last.x && button->pos.y == last.y) {
        ++still;
      } else {
        still = 0;
        if (button) last = button->pos;
      }
      if (!button || still < 3) {
        if (frame > 600) m->result = 2;
        return;
      }
      before[0] = read_tile(w, m, 0);
      before[1] = read_tile(w, m, 1);
      press_at(w, ImVec2(button->pos.x + 8, button->pos.y + 8), true);
      pressed_at = frame;
      return;
    }
    if (frame == pressed_at + 1) press_at(w, ImVec2(0, 0), false);
    if (std::string(m->settings.memcard1_path) != shared) {
      if (frame > pressed_at + 600) m->result = 2;
      return;
    }
    // The frame after the press was handled draws the tiles anew.
    if (first_path_after.empty()) {
      first_path_after = m->settings.memcard1_path;
      return;
    }
    after[0] = read_tile(w, m, 0);
    after[1] = read_tile(w, m, 1);
    m->result = 2;
  };
  const std::string why = run_launcher(first, shared);
  g_new_card.clear();
  if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
  ASSERT_TRUE(before[0].drawn && before[1].drawn) << "the card tiles were never drawn";
  EXPECT_EQ(before[0].lit, 3);
  EXPECT_EQ(before[1].lit, 4);
  ASSERT_EQ(first_path_after, shared) << "New did not reach the model";
  const std::string blank = launcher_test_read(shared);
  EXPECT_EQ(blank.size(), kCardBytes);
  EXPECT_EQ(blank.substr(0, 2), "MC");
  for (int slot = 0; slot < 2; ++slot) {
    SCOPED_TRACE(slot + 1);
    ASSERT_TRUE(after[slot].drawn);
    EXPECT_EQ(after[slot].mask, 0u);
    EXPECT_EQ(after[slot].lit, 0);
  }
}

}  // namespace
