#pragma once
// The dashboard's controller panel with one card per player, the input-source entries shared
// with the controller page, and the controller configuration page itself.
#include "launcher/launcher_pad_id.h"

struct LauncherModel;
struct LauncherTheme;

void panel_controller_draw(LauncherModel *m, const LauncherTheme &theme);
void draw_player_panel(LauncherModel *m, const LauncherTheme &theme, int player, float width);
void draw_source_selectables(LauncherModel *m, int player);

// The card grid of the controller panel: columns and card width for n players.
struct ControllerGrid {
  int columns;
  float card_width;
};
ControllerGrid controller_grid(float available_width, float gap, int players);

// The card title's netplay seat of player 1 (1-based; 1 when nothing tells it).
int controller_netplay_seat(const LauncherModel *m);

void panel_controller_config_draw(LauncherModel *m, const LauncherTheme &theme);
void draw_controller_config_view(LauncherModel *m, const LauncherTheme &theme);

// The PlayStation binding table's order, three columns of eight; map-all walks the same order.
extern const int kPsxGamepadBindOrder[24];

// Gamepad output of the motion sensor: -sensor x 128 x sensitivity, held to +-1536.
float controller_gyro_output(float sensor, float sensitivity);

// The release gate of PlayStation pad captures started from the controller page: set when the
// player's pad was not at rest as the capture began. The run loop calls
// controller_capture_release_gate once per frame before it binds a pad input: it clears the gate
// once the pad is at rest (or the capture ended) and answers whether binding must still wait.
extern bool g_capture_wait_release;
bool controller_capture_release_gate(const LauncherModel *m);

// Captures started from a gamepad. The run loop calls capture_pad_frame_drawn after each frame is
// drawn (a capture begun in it notes the pad whose press began it), capture_pad_polled after each
// poll of the pads (a capture whose pad is gone ends as cancelled), capture_pad_takes first for
// every event while a capture listens (true when the event is the capture's: its pad's removal or
// its cancel button, pressed after the starting press was let go, which end it, or another pad's
// input while that press is held, which nothing takes), capture_pad_waits_for_starter before it
// binds from a pad's state (true while the starting press of another pad is held), and
// capture_pad_holds_nav before it switches the interface's gamepad navigation on (true while a
// press that ended a capture is still down).
union SDL_Event;
void capture_pad_frame_drawn(const LauncherModel *m);
void capture_pad_polled(LauncherModel *m);
bool capture_pad_takes(LauncherModel *m, const SDL_Event &e);
bool capture_pad_waits_for_starter(LauncherPadId pad);
bool capture_pad_holds_nav(const LauncherModel *m);
