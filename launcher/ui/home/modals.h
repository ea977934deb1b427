#pragma once
// The confirmation dialogs the page frame draws after the footer and the setup wizard: BIOS
// switch and BIOS-before-Play, the two FMV rebuild jobs, skipping the launcher and restoring
// defaults. Each opens while its request flag in the model is set and closes when an action
// clears it.
struct LauncherModel;
struct LauncherTheme;

void draw_switch_bios_modal(LauncherModel *m, const LauncherTheme &theme);
void draw_bios_play_modal(LauncherModel *m, const LauncherTheme &theme);
void draw_pgo_confirm_modal(LauncherModel *m, const LauncherTheme &theme);
void draw_fmv_timing_modal(LauncherModel *m, const LauncherTheme &theme);
void draw_skip_confirm_modal(LauncherModel *m, const LauncherTheme &theme);
void draw_restore_defaults_modal(LauncherModel *m, const LauncherTheme &theme);

// Whether "Generate & rebuild…" can start, and what hovering it says while it cannot.
bool modal_generate_enabled(const LauncherModel *m);
const char *modal_generate_disabled_reason(const LauncherModel *m);
