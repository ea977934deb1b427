// The launcher C interface: opens the window, builds the model from the host's records, runs
// the interface's loop, and on Play or relaunch commits the choices back to the host.
#include "launcher/launcher_c.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/write_worker.h"
#include "host/startup/boot_timing.h"
#include "launcher/bindings/binding_model.h"
#include "launcher/launcher_ui_hooks.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_reads.h"
#include "launcher/model/launcher_writes.h"
#include "launcher/ui/ui_run.h"
#include "launcher/window/launcher_platform.h"
#include "launcher/window/launcher_script.h"
#include "launcher/window/launcher_start_checks.h"
#include "launcher/window/launcher_theme.h"

// The Dear ImGui interface; tests may put a fake loop in its place.
int (*launcher_ui_run_hook)(LauncherPlatformWindow *, LauncherModel *, const LauncherTheme *) = launcher_backend_run;

static char g_last_relaunch_exe[512];
static OrlixLauncherCSettings g_shown_settings;
static bool g_shown_valid = false;
static LauncherStartChecks g_start_checks;

void orlix_launcher_set_start_checks(LauncherStartChecks checks) { g_start_checks = std::move(checks); }

// The host's looks, then what they found taken into the model about to be read into.
static std::string look_before_reading(LauncherModel *into, const LauncherStartChecks &checks, std::string image,
                                       bool *open_wizard, LauncherInitStep step, void *ctx) {
  if (!checks) return image;
  LauncherStartAnswer answer;
  answer.bios_path = into->settings.bios_path;
  answer.image = image;
  answer.disc_optional = into->disc_optional != 0;
  answer.notice = into->notice;
  checks(&answer, [step, ctx](const std::string &what) {
    if (step) step(ctx, what.c_str());
  });
  lm_copy(into->settings.bios_path, sizeof into->settings.bios_path, answer.bios_path.c_str());
  into->disc_optional = answer.disc_optional ? 1 : 0;
  launcher_model_set_notice(into, answer.notice.c_str());
  *open_wizard = *open_wizard || answer.open_wizard;
  return answer.image;
}

extern "C" int orlix_launcher_run_window(const char *title, OrlixLauncherCSettings *settings,
                                         const OrlixLauncherCConfig *cfg, const char *exe_dir,
                                         const char *current_image, char *out_path, int out_size) {
  (void)exe_dir;
  g_last_relaunch_exe[0] = '\0';
  g_shown_valid = false;
  launcher_boot_timing_mark("oui:run_window:enter");
  // Taken whether or not the window opens: they are this window's only.
  LauncherStartChecks checks = std::move(g_start_checks);
  g_start_checks = nullptr;
  LauncherPlatformWindow window{};
  if (!launcher_platform_open(&window, title ? title : "Launcher", kLauncherWindowWidth, kLauncherWindowHeight)) return 2;
  // The model is large; it lives on the heap for the call.
  std::unique_ptr<LauncherModel> model(new LauncherModel);
  // The launcher's writes speak on this model's notice while the window is up; one still under
  // way as it closes is the stop's to wait for and name.
  struct Attached {
    explicit Attached(LauncherModel *m) { launcher_writes_attach(m); }
    ~Attached() { launcher_writes_detach(); }
  } attached(model.get());
  // The model's Zapper switches are stored by the NES bind store.
  launcher_binds_zapper_hook = launcher_binds_set_zapper;
  if (cfg) launcher_platform_set_icon(&window, cfg->icon_path);
  launcher_reads_forget();
  launcher_model_init_without_files(model.get(), settings, cfg);
  // What the player's files say is read where their folder may hold it: the window is up and
  // draws the wait, and its close button is heard, while a folder that does not answer holds the
  // read. Without the worker's threads, or under another interface, the files are read here.
  const std::string config_ini = cfg && cfg->config_ini_path ? cfg->config_ini_path : "";
  const std::string keybinds = cfg && cfg->keybinds_path ? cfg->keybinds_path : "";
  const bool cfg_open_wizard = cfg && cfg->open_setup_wizard;
  const int usable_w = window.usable_w, usable_h = window.usable_h;
  // The disc the host's looks leave the launcher on; Play without another choice takes it.
  const auto opened_image = std::make_shared<std::string>(current_image ? current_image : "");
  const std::string image_as_given = *opened_image;
  // Returns the disc the launcher opens on.
  const auto read_files = [config_ini, keybinds, image_as_given, cfg_open_wizard, checks](
                              LauncherModel *into, LauncherInitStep step, void *ctx) {
    bool open_wizard = cfg_open_wizard;
    const std::string image = look_before_reading(into, checks, image_as_given, &open_wizard, step, ctx);
    launcher_model_init_from_files(into, open_wizard, image.empty() ? nullptr : image.c_str(), step, ctx);
    if (step) step(ctx, "the bindings");
    launcher_binds_load(into, config_ini.empty() ? nullptr : config_ini.c_str(),
                        keybinds.empty() ? nullptr : keybinds.c_str());
    return image;
  };
  const auto shown = [usable_w, usable_h](LauncherModel *m) {
    // Window sizes are offered as they fit the display the launcher opened on.
    m->display_w = usable_w;
    m->display_h = usable_h;
    g_shown_settings = m->settings;
    g_shown_valid = true;
    launcher_boot_timing_mark("oui:model+binds_ready");
  };
  if (psx_write_worker_off_thread() && launcher_ui_run_hook == launcher_backend_run) {
    // Read into a copy, which the read's thread alone touches; the window's model takes it whole
    // once it has come. Until then the window shows only the wait, so nothing the player does is
    // overwritten.
    auto files = std::make_shared<LauncherModel>(*model);
    auto now = std::make_shared<LauncherReadNow>();
    // The image is the read's until it has ended; the window's copy is taken with the files.
    auto read_image = std::make_shared<std::string>(*opened_image);
    const std::string opened_notice = model->notice;
    model->start_pending = 1;
    launcher_read_later(
        model.get(), "start", "the player's files", now,
        [files, now, read_files, read_image] {
          *read_image = read_files(
              files.get(), [](void *ctx, const char *what) { static_cast<LauncherReadNow *>(ctx)->set(what); },
              now.get());
        },
        [files, shown, opened_notice, opened_image, read_image](LauncherModel *m) {
          *opened_image = *read_image;
          if (!m) return;
          // A notice said during the wait (a write's failure) stays over the files' own.
          const std::string said = m->notice;
          *m = *files;
          if (said != opened_notice) lm_copy(m->notice, sizeof m->notice, said.c_str());
          m->start_pending = 0;
          shown(m);
        });
  } else {
    *opened_image = read_files(model.get(), nullptr, nullptr);
    shown(model.get());
  }
  const LauncherTheme theme = launcher_theme_for_id(cfg ? cfg->system_id : nullptr);
  const int answer = launcher_ui_run_hook ? launcher_ui_run_hook(&window, model.get(), &theme) : 2;
  // A build or preparation still running belongs to this launcher: wait for it rather than
  // leaving it to run on without an owner.
  launcher_jobs_join();
  launcher_platform_close(&window);
  if (answer != 1 && answer != 3) return 1;
  launcher_model_commit(model.get(), settings);
  if (out_path && out_size > 0) {
    const char *eff = launcher_model_effective_rom_path(model.get());
    const char *chosen = eff[0] ? eff : opened_image->c_str();
    std::snprintf(out_path, size_t(out_size), "%s", chosen);
  }
  if (answer == 1) return 0;
  if (model->relaunch_exe_path[0])
    std::snprintf(g_last_relaunch_exe, sizeof g_last_relaunch_exe, "%s", model->relaunch_exe_path);
  return 3;
}

extern "C" void orlix_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(preserve ? 0 : 1); }

extern "C" int orlix_launcher_relaunch_exe(char *buf, int size) {
  if (!buf || size <= 0 || !g_last_relaunch_exe[0]) return 0;
  std::snprintf(buf, size_t(size), "%s", g_last_relaunch_exe);
  return 1;
}

extern "C" int orlix_launcher_shown_settings(OrlixLauncherCSettings *out) {
  if (!out || !g_shown_valid) return 0;
  *out = g_shown_settings;
  return 1;
}

// For tests of the hand-off: stores a relaunch executable as a run ending in relaunch would.
void launcher_c_set_relaunch_exe_for_test(const char *path) {
  std::snprintf(g_last_relaunch_exe, sizeof g_last_relaunch_exe, "%s", path ? path : "");
}
