#pragma once
// How the game keeps its saves (memory-card tiles or a battery-save row with a password line)
// and the accessory panels of cartridge systems: Transfer Pak ports and the solar sensor.
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

// Set by the dashboard just before it draws the save panel last in its column: the memory-card
// tiles then fill the column's height. The panel clears it after its tiles.
extern bool g_save_fill_h;

void panel_save_draw(LauncherModel *m, const LauncherTheme &theme);
void draw_save_row(LauncherModel *m, const LauncherTheme &theme);
void draw_memcard_slot(LauncherModel *m, const LauncherTheme &theme, int slot);

// The card layout: how many slots a profile shows, and the tile grid for a width.
int save_memcard_slots(const LauncherModel *m);
struct SaveGrid {
  int columns;
  float tile_width;
};
SaveGrid save_memcard_grid(float available_width, float gap, int slots);
// The block mask a tile shows: the card's summary, none right after New, else a sample pattern.
uint16_t save_memcard_mask(LauncherModel *m, int slot);
// The card's name: its file name, or "Memory Card N" when the path names no file.
void save_memcard_name(const LauncherModel *m, int slot, char *out, int size);

// The Transfer Pak inspection record of a port, as the host's check fills its 152 bytes: the
// title (96 bytes at 0), trainer name (32 at 96), trainer ID (16 at 128) and cartridge kind (int32
// at 144; 1..4 one of the coloured cartridges). Texts are copied out always terminated.
struct TpakInfoView {
  char title[96];
  char trainer_name[32];
  char trainer_id[16];
  int32_t cart_kind;
};
TpakInfoView tpak_info_view(const LauncherModel *m, int port);

extern int g_tpak_open_req;
extern int g_tpak_modal_slot;
void panel_tpak_draw(LauncherModel *m, const LauncherTheme &theme);
void draw_tpak_tile(LauncherModel *m, const LauncherTheme &theme, int port);
// Called every frame while tpak_count is above 0; opens itself when a port was requested.
void draw_tpak_modal(LauncherModel *m, const LauncherTheme &theme);
void panel_solar_draw(LauncherModel *m, const LauncherTheme &theme);
