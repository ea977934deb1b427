#pragma once
// The first-run setup wizard of a setup build (build tools, BIOS, game image, generate) and the
// modal that covers the launcher while a setup job runs.
struct LauncherModel;
struct LauncherTheme;

void draw_setup_wizard_modal(LauncherModel *m, const LauncherTheme &theme);
void draw_setup_progress_modal(LauncherModel *m, const LauncherTheme &theme);

// The system family the wizard words its texts for, from the system name.
enum SetupFamily { kFamilyPlayStation, kFamilyGba, kFamilySnes, kFamilyOther };
SetupFamily setup_family_of(const char *system_name);
// The redumper project page the PlayStation texts name.
extern const char *const kRedumperUrl;
