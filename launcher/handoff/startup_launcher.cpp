// The launcher hand-off: the record describing this game and build, the settings block filled
// from the user's settings, the host callbacks that judge a BIOS, a disc and a memory card, and
// what start-up does with the launcher's answer.
#include "launcher/handoff/startup_launcher.h"

#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <algorithm>
#include <string>
#include <vector>

#include "core/fatal.h"
#include "core/write_worker.h"
#include "core/bios_backend.h"
#include "core/bios_registry.h"
#include "core/shown_text.h"
#include "devices/memcard.h"
#include "devices/pad.h"
#include "disc/disc_identity.h"
#include "disc/disc_opening.h"
#include "disc/image_crc.h"
#include "host/frame/host_globals.h"
#include "host/input/input_map.h"
#include "host/present/osd.h"
#include "host/present/window_setup.h"
#include "host/startup/startup_bios.h"
#include "host/startup/startup_disc.h"
#include "host/startup/startup_paths.h"
#include "host/startup/boot_timing.h"
#include "launcher/launcher_c.h"
#include "launcher/setup_forward.h"
#include "launcher/window/handoff_window.h"
#include "launcher/window/launcher_start_checks.h"
#include "host/startup/start_wait.h"
#include "host/startup/window_down.h"
#include "core/long_work.h"
#include "core/stop_deadline.h"
#include "mods/provider/launcher_mod_provider.h"

namespace fs = std::filesystem;

extern char **environ;

const OrlixLauncherCModProvider *(*g_launcher_mod_provider_source)() = mod_runtime_launcher_provider;

static std::string g_lnch_argv0;
// No BIOS code is linked and there is no project to generate it from: nothing here can play.
static bool s_plain_build_without_project = false;
static constexpr uint32_t kRetailBiosCrc = 0x37157331u;
// A program that runs on a boot ROM of its own (the demo): the file's name, and what the wizard
// says while it is missing.
static std::string s_own_boot_rom, s_own_boot_rom_missing;
static std::string s_own_boot_rom_at;  // where the start found it or was told it is

// What the empty choice (OpenBIOS) gets on a program that runs on a boot ROM of its own: with the
// ROM there, only that nothing else will do; without it, where it was looked for.
static std::string own_boot_rom_refusal() {
  std::error_code ec;
  if (!s_own_boot_rom_at.empty() && fs::is_regular_file(s_own_boot_rom_at, ec))
    return "This demo runs only on its own boot ROM, " + s_own_boot_rom + " (at " + s_own_boot_rom_at +
           "): OpenBIOS cannot stand in for it.";
  return s_own_boot_rom_missing;
}

static void put(char *dst, size_t size, const std::string &s) { std::snprintf(dst, size, "%s", s.c_str()); }

int ul_bios_verify(const char *path, OrlixLauncherCBiosVerify *out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  try {
    if (!path || !path[0]) {
      if (s_openbios_allowed && psx_bios_bundled()) {
        out->ok = 1;
        put(out->message, sizeof out->message, "Using bundled OpenBIOS.");
      } else if (s_openbios_allowed && psx_bios_registry_count == 0 && s_plain_build_without_project) {
        out->ok = 1;
        put(out->message, sizeof out->message,
            "This program links no BIOS code: a product build for your BIOS dump is needed to play (see the notice "
            "above).");
      } else if (s_openbios_allowed && psx_bios_registry_count == 0) {
        out->ok = 1;
        put(out->message, sizeof out->message,
            "OpenBIOS will be emitted on Generate & rebuild (optional: pick SCPH1001). Play uses build-release/ "
            "after rebuild.");
      } else if (!s_own_boot_rom.empty()) {
        put(out->message, sizeof out->message, own_boot_rom_refusal());
      } else {
        put(out->message, sizeof out->message, "PlayStation BIOS required (SCPH1001.BIN).");
      }
      return 1;
    }
    fs::path p = resolve_bios_path(path, g_lnch_argv0.c_str());
    if (p.empty()) p = path;
    // The start's judge of a BIOS file: a folder, a pipe or a device is named for what it is, as
    // the command line names it, and never opened to be measured.
    u32 crc = 0;
    u64 size = 0;
    PsxFileStatus status = PsxFileStatus::Ok;
    std::string why;
    const PsxBiosBackend *backend = bios_backend_for_file(p, &crc, &size, &status, &why);
    if (status == PsxFileStatus::Missing) {
      put(out->message, sizeof out->message, "BIOS file not found.");
      return 1;
    }
    if (status != PsxFileStatus::Ok) {
      put(out->message, sizeof out->message,
          "The BIOS \"" + psx_shown_text(p.string()) + "\" can't be read: " + why + ".");
      return 1;
    }
    if (size != 524288) {
      char msg[160];
      std::snprintf(msg, sizeof msg, "BIOS must be exactly 512 KiB (got %llu). Use %s.",
                    static_cast<unsigned long long>(size),
                    s_own_boot_rom.empty() ? "SCPH1001.BIN" : s_own_boot_rom.c_str());
      put(out->message, sizeof out->message, msg);
      return 1;
    }
    if (crc == kRetailBiosCrc) {
      put(out->message, sizeof out->message, "SCPH1001.BIN (CRC OK).");
    } else if (backend) {
      // An image this build was generated for is its own BIOS, whatever its dump is called.
      char msg[160];
      std::snprintf(msg, sizeof msg, "This build's BIOS (CRC32 %08X).", crc);
      put(out->message, sizeof out->message, msg);
    } else {
      out->warning = 1;
      char msg[160];
      std::snprintf(msg, sizeof msg, "CRC32 %08X (validated dump is SCPH1001 CRC32 37157331).", crc);
      put(out->message, sizeof out->message, msg);
    }
    if (psx_bios_registry_count != 0 && !backend) {
      out->ok = 0;
      out->needs_rebuild = 1;
      // OpenBIOS is a way out only where this build carries it.
      put(out->message, sizeof out->message,
          s_openbios_allowed && psx_bios_bundled()
              ? "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS)."
              : "This BIOS is not compiled into the current build. Generate & rebuild to switch.");
    } else {
      out->ok = 1;
    }
  } catch (const std::exception &e) {
    put(out->message, sizeof out->message, std::string("BIOS check failed: ") + e.what());
  } catch (...) {
    put(out->message, sizeof out->message, "BIOS check failed.");
  }
  return 1;
}

int ul_disc_verify(const char *path, OrlixLauncherCDiscVerify *out) {
  if (!path || !path[0] || !out) return 0;
  std::memset(out, 0, sizeof *out);
  const std::string expected = expected_serial_for_disc(path, g_lnch_expected_serial);
  // The CRC-32 reads the whole image: it is reached on a thread of its own, once for each change of
  // the file, and the verdict says it is still being read meanwhile.
  const VantrelV4::DiscOpening disc = VantrelV4::open_disc(path);
  VantrelV4::DiscIdentity id =
      VantrelV4::identify_disc(disc, expected, g_lnch_expected_crc, g_lnch_has_crc, false, nullptr);
  if (g_lnch_has_crc && id.opened && id.iso_header_found) {
    const VantrelV4::ImageCrcAnswer crc = VantrelV4::image_crc_of(disc);
    if (crc.known) {
      id.crc_computed = true;
      id.crc32 = crc.crc;
      id.crc_matched = crc.crc == g_lnch_expected_crc;
    } else if (crc.failed) {
      if (id.message.empty()) id.message = crc.message;
    } else {
      out->checking = 1;
      out->check_progress = crc.progress;
    }
  }
  put(out->expected_serial, sizeof out->expected_serial, expected);
  put(out->serial, sizeof out->serial, id.serial.empty() ? expected : id.serial);
  put(out->region, sizeof out->region, id.region);
  out->iso_header_found = id.iso_header_found ? 1 : 0;
  // This system offers no netplay to the launcher.
  out->netplay_ok = 1;
  startup_forget_session_disc();
  if (VantrelV4::disc_identity_refused(id))
    out->verdict = 3;
  else if (g_lnch_has_crc && id.crc_computed && !id.crc_matched)
    out->verdict = 2;
  // The run would mount less than the image describes: a cue sheet that falls back to its data
  // file (a missing track file) loses the CD audio, a file with no complete track line is left
  // out, a cut last sector is never read.
  else if (id.fell_back_from_cue || id.partial_sector_bytes != 0 || id.cue_file_without_track ||
           (id.cue_mounted && !id.toc_mounted))
    out->verdict = 2;
  else
    out->verdict = 1;
  // The record is short: a long file name must not cost the reason.
  put(out->message, sizeof out->message, psx_fit_shown_message(id.message, sizeof out->message));
  return 1;
}

int ul_memcard_inspect(const char *path, OrlixLauncherCMemcard *out) {
  if (!path || !path[0] || !out) return 0;
  MemcardSummary s{};
  if (memcard_summary_path(path, &s) != 0) return 0;
  std::memset(out, 0, sizeof *out);
  out->formatted = s.formatted;
  out->used_blocks = s.used_blocks;
  for (int i = 0; i < 15; ++i) out->block_used[i] = s.used[i] ? 1 : 0;
  return 1;
}

static int run_wait(const std::vector<std::string> &argv) {
  std::vector<char *> av;
  for (const std::string &a : argv) av.push_back(const_cast<char *>(a.c_str()));
  av.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, av[0], nullptr, nullptr, av.data(), environ) != 0) return -1;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) return -1;
  return st;
}

// The disc preparation tool is looked up only in the install layout beside the executable.
static fs::path prepare_tool_root() {
  const fs::path root = exe_dir_from_argv(g_lnch_argv0.c_str());
  return path_is_regular_file(root / "tools" / "prepare_disc.py") ? root : fs::path();
}

int ul_prepare_disc(const char *src, char *out, int out_size, char *err, int err_size) {
  if (!src || !src[0] || !out || out_size <= 0) return 0;
  out[0] = '\0';
  if (err && err_size > 0) err[0] = '\0';
  auto fail = [&](const std::string &m) {
    if (err && err_size > 0) put(err, size_t(err_size), m);
    return 0;
  };
  if (!path_is_regular_file(src)) return fail("Source dump not found.");
  const fs::path root = prepare_tool_root();
  if (root.empty()) return fail("tools/prepare_disc.py not found near the executable.");
  const fs::path outdir = root / "vyrn";
  std::error_code ec;
  fs::create_directories(outdir, ec);
  const std::string script = (root / "tools" / "prepare_disc.py").string();
  int st = run_wait({"python3", script, src, "--out-dir", outdir.string()});
  if (st != 0) st = run_wait({"python", script, src, "--out-dir", outdir.string()});
  if (st != 0) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.", st);
    return fail(msg);
  }
  fs::path result = outdir / "Vyrnhold (USA).cue";
  if (!path_exists(result)) result = outdir / "Vyrnhold (USA).bin";
  if (!path_exists(result)) return fail("prepare_disc finished but no .cue/.bin was written.");
  put(out, size_t(out_size), normalize_disc_path_for_launch(result).string());
  return 1;
}

int launcher_sanitize_pad_hotkey(int v, int fallback) {
  if (v == 0 || (v >= 1 && v <= 26) || (v >= 100 && v <= 111) || v > 1000) return v;
  return fallback;
}

static int deadzone_percent(int stick) { return (stick * 100 + 16383) / 32767; }

static int view_mode_of(const VantrelV4::UserSettings &us) {
  return (us.aspect_w == 21 && us.aspect_h == 9) ? 2 : (us.aspect_w == 16 && us.aspect_h == 9) ? 1 : 0;
}

void launcher_settings_from_user(const VantrelV4::UserSettings &us, const StartupConfig &sc,
                                 OrlixLauncherCSettings *b) {
  std::memset(b, 0, sizeof *b);
  b->present_kind = 2;
  const int width = us.window_width;
  b->window_scale = width >= 1280 ? 4 : (width / 320 < 1 ? 1 : width / 320);
  b->fullscreen = us.fullscreen;
  b->texture_filter = us.texture_filtering != 0;
  b->widescreen = b->host_field_7 = (us.aspect_w == 16 && us.aspect_h == 9);
  b->host_field_8 = 1;
  b->audio_rate = us.frequency;
  b->volume = us.volume;
  const int src = VantrelV4::launcher_source_from_device(us.device[0].c_str());
  b->player_source[0] = src;
  b->deadzone_pct[0] = deadzone_percent(us.player_deadzone[0]);
  b->pad_mode[0] = src == 1 ? 2 : us.mode[0];
  const std::string &dev = us.device[0];
  if (src >= 2 && dev != "auto" && dev != "gamepad" && dev != "controller") put(b->player_device[0], 40, dev);
  b->skip_launcher = us.skip_launcher;
  if (us.player_name_set) put(b->player_name, sizeof b->player_name, us.player_name);
  b->view_mode = view_mode_of(us);
  b->window_size = us.window_width;
  const int max_renderer = sc.offer_vulkan ? 2 : 1;
  b->renderer = (us.renderer >= 0 && us.renderer <= max_renderer && (us.renderer != 0 || us.renderer_set))
                    ? us.renderer
                    : 1;
  b->supersampling = us.supersampling;
  b->antialiasing = us.antialiasing ? 1 : 0;
  b->fmv_filter = (us.fmv_filter >= 0 && us.fmv_filter <= 3) ? us.fmv_filter + 1 : 1;
  b->geometry_correction = us.geometry_correction;
  b->perspective_texturing = us.perspective_texturing;
  b->screen_kind = us.crt_filter;
  b->frame_interp = us.frame_interpolation;
  b->interp_fps = us.frame_interpolation_fps;
  b->spu_hq = us.spu_hq;
  b->rewind_enabled = us.rewind;
  b->rewind_depth = us.rewind_depth > 0 ? us.rewind_depth : 50;
  b->rewind_interval = us.rewind_interval > 0 ? us.rewind_interval : 15;
  b->assist_pads[0] = launcher_sanitize_pad_hotkey(us.rewind_pad, 1272);
  b->assist_pads[1] = launcher_sanitize_pad_hotkey(us.save_state_menu_pad, 2040);
  b->skip_fmv = us.auto_skip_fmv;
  b->turbo_loads = us.turbo_loads;
  if (us.bios_path_set) put(b->bios_path, sizeof b->bios_path, us.bios_path.string());
  const fs::path cards = us.memcard_dir_set ? us.memcard_dir : sc.writable_dir;
  put(b->memcard1_path, 512, us.card1_set ? us.card1.string() : (cards / "card1.mcd").string());
  put(b->memcard2_path, 512, us.card2_set ? us.card2.string() : (cards / "card2.mcd").string());
  // A card taken out is negative: the launcher reads 0 as "in" for hosts that leave it unset.
  b->memcard1_enabled = us.enable1 ? 1 : -1;
  b->memcard2_enabled = us.enable2 ? 1 : -1;
  b->vsync = us.vsync == 0 ? 2 : us.vsync < 0 ? 3 : 1;
  b->selected_disc = sc.disc_selected;
  b->multitap = us.multitap;
  b->multitap_analog = us.multitap_analog;
  const std::string &lang = us.language_set ? us.language : sc.language;
  for (size_t i = 0; i < sc.language_codes.size(); ++i)
    if (sc.language_codes[i] == lang) b->language = int(i);
}

void launcher_settings_to_user(const OrlixLauncherCSettings &b, const StartupConfig &sc, VantrelV4::UserSettings *us) {
  us->player_name = b.player_name;
  us->player_name_set = true;
  us->fullscreen = b.fullscreen;
  us->fullscreen_set = true;
  us->texture_filtering = b.texture_filter ? 1 : 0;
  us->texture_filtering_set = true;
  us->frequency = b.audio_rate;
  us->frequency_set = true;
  us->volume = b.volume;
  us->volume_set = true;
  // The dead zone is shown as a percentage: a value the player left alone keeps its exact number.
  if (b.deadzone_pct[0] != deadzone_percent(us->player_deadzone[0])) {
    us->player_deadzone[0] = us->deadzone = b.deadzone_pct[0] * 32767 / 100;
    us->player_deadzone_set[0] = us->deadzone_set = true;
  }
  us->mode[0] = b.pad_mode[0];
  us->mode_set[0] = true;
  if (b.player_source[0] == 1) {
    us->device[0] = "keyboard";
    us->mode[0] = 2;
  } else if (b.player_source[0] == 0) {
    us->device[0] = "none";
  } else if (b.player_device[0][0]) {
    us->device[0] = b.player_device[0];
  } else if (VantrelV4::launcher_source_from_device(us->device[0].c_str()) < 2) {
    us->device[0] = "gamepad";
  }
  us->device_set[0] = true;
  us->skip_launcher = b.skip_launcher != 0;
  us->skip_launcher_set = true;
  // Only three aspect ratios have a view mode; another one the file holds stays unless the
  // player picks a view.
  if (b.view_mode != view_mode_of(*us)) {
    us->aspect_w = b.view_mode == 2 ? 21 : b.view_mode == 1 ? 16 : 4;
    us->aspect_h = b.view_mode == 0 ? 3 : 9;
    us->aspect_ratio_set = true;
  }
  us->vsync = b.vsync == 2 ? 0 : b.vsync == 3 ? -1 : 1;
  us->vsync_set = true;
  us->window_width = b.window_size;
  us->window_width_set = true;
  us->renderer = b.renderer;
  us->renderer_set = true;
  us->supersampling = b.supersampling;
  us->supersampling_set = true;
  us->antialiasing = b.antialiasing != 0;
  us->antialiasing_set = true;
  us->fmv_filter = (b.fmv_filter >= 1 && b.fmv_filter <= 4) ? b.fmv_filter - 1 : 0;
  us->fmv_filter_set = true;
  us->geometry_correction = b.geometry_correction != 0;
  us->geometry_correction_set = true;
  us->perspective_texturing = b.perspective_texturing != 0;
  us->perspective_texturing_set = true;
  us->crt_filter = b.screen_kind;
  us->crt_filter_set = true;
  us->frame_interpolation = b.frame_interp != 0;
  us->frame_interpolation_set = true;
  us->frame_interpolation_fps = b.interp_fps;
  us->frame_interpolation_fps_set = true;
  us->spu_hq = b.spu_hq != 0;
  us->spu_hq_set = true;
  us->rewind = b.rewind_enabled != 0;
  us->rewind_set = true;
  us->rewind_depth = b.rewind_depth > 0 ? b.rewind_depth : 50;
  us->rewind_depth_set = true;
  us->rewind_interval = b.rewind_interval > 0 ? b.rewind_interval : 15;
  us->rewind_interval_set = true;
  us->rewind_pad = launcher_sanitize_pad_hotkey(b.assist_pads[0], 1272);
  us->rewind_pad_set = true;
  us->save_state_menu_pad = launcher_sanitize_pad_hotkey(b.assist_pads[1], 2040);
  us->save_state_menu_pad_set = true;
  // Values only: these two are never written.
  us->auto_skip_fmv = b.skip_fmv != 0;
  us->turbo_loads = b.turbo_loads != 0;
  if (b.memcard1_path[0]) {
    us->card1 = b.memcard1_path;
    us->card1_set = true;
  }
  if (b.memcard2_path[0]) {
    us->card2 = b.memcard2_path;
    us->card2_set = true;
  }
  us->enable1 = b.memcard1_enabled > 0;
  us->enable2 = b.memcard2_enabled > 0;
  us->enable1_set = us->enable2_set = true;
  us->multitap = b.multitap != 0;
  us->multitap_set = true;
  us->multitap_analog = sc.lock_mode && sc.game_pad_mode == 2 ? false : b.multitap_analog != 0;
  us->multitap_analog_set = true;
  if (b.language >= 0 && size_t(b.language) < sc.language_codes.size()) {
    us->language = sc.language_codes[size_t(b.language)];
    us->language_set = true;
  }
  if (b.selected_disc > 0 && sc.discs.size() >= 2) {
    us->disc_selected = b.selected_disc;
    us->disc_selected_set = true;
  }
}

static std::string region_label(const StartupConfig &sc) {
  if (!sc.region.empty()) return sc.region;
  if (sc.id.size() < 3) return "";
  std::string id = sc.id;
  for (char &c : id) c = char(std::toupper((unsigned char)c));
  auto starts = [&](const char *p) { return id.rfind(p, 0) == 0; };
  if (starts("SCUS") || starts("SLUS") || starts("LSP")) return "(USA)";
  if (starts("SCES") || starts("SLES")) return "(Europe)";
  if (starts("SCPS") || starts("SLPS") || starts("SLPM")) return "(Japan)";
  return "";
}

// The first file a cue sheet names that is not beside it; empty when all are there (or the disc
// has no cue sheet).
static std::string cue_missing_file(const VantrelV4::CueSheet &sheet) {
  for (const VantrelV4::CueFileRef &f : sheet.files)
    if (!path_exists(f.resolved)) return f.resolved.string();
  return "";
}

std::string launcher_remembered_disc_notice(const std::string &disc) {
  const VantrelV4::DiscOpening opened = VantrelV4::open_disc(disc);
  const DiscValidation v = validate_disc_image(opened, g_lnch_expected_serial);
  if (path_exists(disc) && v.opened && v.iso_header_found) return "";
  const std::string gone = path_exists(disc) ? cue_missing_file(opened.sheet) : disc;
  if (!gone.empty() && gone != disc)
    return "The disc chosen last time cannot be opened: " + psx_shown_text(disc) + " names " + psx_shown_text(gone) +
           ", which is missing. Put the file back, or choose the disc again with Browse Disc.";
  if (!gone.empty())
    return "The disc chosen last time is missing: " + psx_shown_text(gone) +
           ". Put the file back, or choose the disc again with Browse Disc.";
  return "The disc chosen last time cannot be used: " + psx_shown_text(disc) +
         (v.message.empty() ? std::string(" has no PlayStation data track.") : " (" + v.message + ").") +
         " Choose the disc again with Browse Disc.";
}

// Why nothing can be written in `dir`, or empty when a file can be made there. A file is made
// and removed: the permission bits alone do not tell a read-only mount, nor what the superuser
// may do.
static std::string folder_write_problem(const fs::path &dir) {
  std::string probe = (dir / ".write-probe-XXXXXX").string();
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return "";
}

static void add_notice(std::string *notices, const std::string &text) {
  if (text.empty()) return;
  if (!notices->empty()) *notices += "\n\n";
  *notices += text;
}

// The plain build links no BIOS code and, without a project to generate from, has no way to get
// any: Play could only end the program. The way to a build that plays is the README's.
static const char kPlainBuildRefusal[] =
    "This program links no BIOS code and turns every BIOS away, so it cannot play. To play, make a product build "
    "for your own BIOS dump: configure with cmake -S . -B build -DPSX_PRODUCT_BIOS=path/to/bios.bin and build the "
    "target psx-runtime-product, then start build/psx-runtime-product --bios path/to/bios.bin --disc "
    "path/to/game.cue.";

void launcher_end_long_work_with_window() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(psx_long_work_end_wait_ms());
  // Cancelled first, so that it winds down while the mod work is waited for.
  VantrelV4::image_crc_end_for_stop(0, nullptr);
  if (!mod_runtime_launcher_work_abandon(psx_long_work_end_wait_ms()))
    std::fprintf(stderr, "vantrel: the mod work was cancelled; its folder did not answer\n");
  const long left_ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
  std::string reading;
  if (!VantrelV4::image_crc_end_for_stop(left_ms, &reading))
    std::fprintf(stderr, "vantrel: the CRC-32 reading of the disc image %s was cancelled; its folder did not answer\n",
                 psx_shown_text(reading).c_str());
}

namespace {
// What the launcher opens with, kept by value: the looks at the player's folders are made behind
// its window, on a thread a folder that does not answer may hold past the window's end.
struct LauncherOpening {
  std::string argv0;
  bool bios_shown = false;
  std::string bios_text;  // the command line's or settings.toml's, else empty
  std::string own_boot_rom_path;  // the boot ROM named for a program that runs on its own
  std::string cli_disc;  // the command line's, as given
  std::string configured_disc;
  bool bios_on_command_line = false;
  fs::path exe_dir;
  std::vector<std::string> notices_before;  // in the order the notice says them
  bool plain_build_refusal = false;
};

// What the looks found that start-up goes on with after the window: written by the looks, read
// once the window has ended with them done.
struct LauncherLooked {
  std::string configured_disc;  // the command line's disc, when it is there
  std::string launch_bios;      // the BIOS found, before it is judged
  std::string disc;             // the disc the launcher opened on
};
}  // namespace

// The BIOS the launcher opens on: the command line's or settings.toml's, else bios.cfg's, else one
// found beside the program (remembered in bios.cfg).
static std::string launch_bios_of(const LauncherOpening &o, const LauncherStartSay &say, std::string *not_remembered) {
  if (!o.bios_shown) return "";
  const char *argv0 = o.argv0.c_str();
  std::string bios_text = o.bios_text;
  if (bios_text.empty()) {
    say("bios.cfg");
    bios_text = read_cached_path(argv0, "bios.cfg").string();
  }
  if (!bios_text.empty()) {
    say("the BIOS " + psx_shown_text(fs::path(bios_text).filename().string()));
    const fs::path r = resolve_bios_path(bios_text.c_str(), argv0);
    if (!r.empty() && path_exists(r)) return absolute_or_same(fs::weakly_canonical(r)).string();
  }
  if (path_exists(sidecar_cfg_path(argv0, "bios.cfg"))) return "";
  const fs::path retail = discover_retail_bios_near(argv0);
  if (retail.empty()) return "";
  std::fprintf(stderr, "vantrel: setup adopted retail BIOS %s\n", psx_shown_text(retail.string()).c_str());
  if (std::string why; !write_cached_path(argv0, "bios.cfg", retail, &why))
    *not_remembered = "The BIOS found beside the program will not be remembered: " + psx_shown_text(why) + ".";
  return retail.string();
}

// The disc the launcher opens on, and the notice of one it cannot hold.
static std::string launch_disc_of(const LauncherOpening &o, const LauncherStartSay &say, LauncherLooked *looked,
                                  std::string *notices) {
  std::string disc = o.configured_disc;
  if (!o.cli_disc.empty()) {
    const fs::path d = normalize_disc_path_for_launch(o.cli_disc);
    say("the disc " + psx_shown_text(d.filename().string()));
    if (path_exists(d)) disc = looked->configured_disc = d.string();
  }
  // The launcher keeps paths of a fixed size: a longer one would be cut into another path.
  constexpr size_t kLauncherPathBytes = sizeof(OrlixLauncherCSettings{}.bios_path) - 1;
  if (disc.size() > kLauncherPathBytes) {
    add_notice(notices, "The disc path is too long: the launcher keeps paths of at most " +
                            std::to_string(kLauncherPathBytes) + " bytes, and this one has " +
                            std::to_string(disc.size()) + " (" + disc.substr(0, 80) +
                            "...). Move the disc to a folder with a shorter path, then choose it with Browse Disc.");
    disc.clear();
  }
  return disc;
}

// First-run check: a usable BIOS (or the open one) and a disc that opens with an ISO header. What
// the launcher opens on, the wizard's decision and the notices.
static void look_at_what_the_launcher_opens_on(const LauncherOpening &o, LauncherLooked *looked,
                                               LauncherStartAnswer *a, const LauncherStartSay &say) {
  if (!o.own_boot_rom_path.empty()) {
    const fs::path at = resolve_bios_path(o.own_boot_rom_path.c_str(), o.argv0.c_str());
    s_own_boot_rom_at = at.empty() ? o.own_boot_rom_path : at.string();
  }
  std::string notices, not_remembered;
  for (const std::string &n : o.notices_before) add_notice(&notices, n);
  std::string bios = looked->launch_bios = launch_bios_of(o, say, &not_remembered);
  add_notice(&notices, not_remembered);
  say("the folder " + psx_shown_text(o.exe_dir.filename().string()));
  if (const std::string why = folder_write_problem(o.exe_dir); !why.empty())
    add_notice(&notices, "Choices cannot be saved: the folder " + psx_shown_text(o.exe_dir.string()) +
                             " cannot be written (" + why +
                             "). The BIOS and disc choices, bindings and settings made now are lost when the "
                             "launcher closes, and mods cannot be applied. Move the game to a folder you can write "
                             "to, or make this one writable.");
  std::string disc = launch_disc_of(o, say, looked, &notices);

  bool bios_ready = false;
  OrlixLauncherCBiosVerify bv{};
  if (!bios.empty()) say("the BIOS " + psx_shown_text(fs::path(bios).filename().string()));
  if (!bios.empty() && ul_bios_verify(bios.c_str(), &bv) && bv.ok) {
    bios_ready = true;
  } else {
    bios.clear();
    std::memset(&bv, 0, sizeof bv);
    bios_ready = ul_bios_verify("", &bv) && bv.ok;
  }
  a->open_wizard = true;
  if (!disc.empty()) {
    say("the disc " + psx_shown_text(fs::path(disc).filename().string()));
    const std::string refused = launcher_remembered_disc_notice(disc);
    if (refused.empty()) {
      a->open_wizard = !bios_ready;
    } else {
      add_notice(&notices, refused);
      disc.clear();
    }
  } else if (o.bios_on_command_line && psx_bios_registry_count != 0 && bios_ready) {
    // A boot ROM given on the command line runs without a disc, as it would without the
    // launcher: Play starts it, and a disc stays a choice.
    a->disc_optional = true;
    a->open_wizard = false;
  } else if (!s_own_boot_rom.empty()) {
    // A program on a boot ROM of its own needs no disc either: only its ROM, which is missing.
    a->disc_optional = true;
    a->open_wizard = !bios_ready;
  }
  if (o.plain_build_refusal) add_notice(&notices, kPlainBuildRefusal);
  if (!notices.empty()) std::fprintf(stderr, "vantrel: the launcher opens with this notice:\n%s\n", notices.c_str());
  a->bios_path = bios;
  a->image = looked->disc = disc;
  a->notice = notices;
}

// Opens video for the launcher: true when it is up, else false with the status the hand-off
// returns in *status.
static bool open_launcher_video(int *status) {
  launcher_boot_timing_mark("host:before_sdl_init");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    std::fprintf(stderr, "vantrel: launcher unavailable (SDL_Init failed: %s)\n", SDL_GetError());
    *status = -1;
    return false;
  }
  launcher_boot_timing_mark("host:after_sdl_init");
  if (!host_video_reaches_a_display()) {
    SDL_Quit();
    *status = 1;
    return false;
  }
  orlix_launcher_set_preserve_sdl(1);
  return true;
}

// The configuration record: what this game and build offer. Its texts live as long as the program.
static OrlixLauncherCConfig launcher_config(const char *argv0, const StartupConfig &sc) {
  static std::string keybinds, config_ini, region, icon;
  static std::vector<const char *> language_labels;
  static std::vector<std::string> disc_paths;
  static std::vector<OrlixLauncherCDisc> roster;
  static const char *const kRenderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
  static const char *const kAssist[] = {"Rewind", "Save states"};
  const fs::path exe_dir = exe_dir_from_argv(argv0);
  keybinds = (exe_dir / "keybinds.ini").string();
  config_ini = (exe_dir / "config.ini").string();
  region = region_label(sc);
  OrlixLauncherCConfig cfg{};
  cfg.title = sc.name.empty() ? nullptr : sc.name.c_str();
  cfg.region = region.empty() ? nullptr : region.c_str();
  cfg.players = sc.players;
  language_labels.clear();
  for (const std::string &l : sc.language_labels) language_labels.push_back(l.c_str());
  cfg.language_labels = language_labels.empty() ? nullptr : language_labels.data();
  cfg.language_count = int(language_labels.size());
  cfg.system_name = "PLAYSTATION";
  cfg.system_id = "psx";
  cfg.media_noun = "Disc";
  cfg.offers_fmv_filter = 1;
  cfg.config_ini_path = config_ini.c_str();
  cfg.keybinds_path = keybinds.c_str();
  cfg.offers_pad_mode = sc.lock_mode ? 0 : 1;
  cfg.analog_allowed = 1;
  cfg.default_pad_mode = sc.game_pad_mode == 2 ? 2 : 1;
  cfg.hide_controller_panel = sc.lock_device ? 1 : 0;
  cfg.offers_window_size = cfg.offers_renderer = cfg.offers_supersampling = cfg.offers_antialiasing = 1;
  cfg.antialiasing_on_off = 1;  // settings.toml holds antialiasing as true or false
  cfg.offers_texture_filter = cfg.offers_screen_model = 1;
  cfg.offers_spu_hq = 1;
  cfg.offers_bios_panel = psx_bios_has_selectable();
  cfg.deadzone_in_steps = 1;
  cfg.offers_perspective_textures = cfg.offers_rewind = cfg.offers_vsync = 1;
  cfg.renderer_labels = kRenderers;
  cfg.renderer_count = sc.offer_vulkan ? 3 : 2;
  cfg.offers_assist_bindings = 1;
  cfg.assist_labels = kAssist;
  cfg.assist_count = 2;
  cfg.disc_verify = ul_disc_verify;
  cfg.memcard_inspect = ul_memcard_inspect;
  cfg.bios_verify = ul_bios_verify;
  cfg.boot_rom_name = s_own_boot_rom.empty() ? nullptr : s_own_boot_rom.c_str();
  if (!prepare_tool_root().empty()) {
    cfg.prepare_disc = ul_prepare_disc;
    cfg.prepare_label = "Convert 2448-byte dump\xe2\x80\xa6";
    cfg.prepare_help =
        "If you have a 2448-byte/sector Vyrn ISO dump, convert it to a MODE2/2352 .bin/.cue under vyrn/ (same as "
        "tools/prepare_disc.py).";
  }
  cfg.mod_provider = g_launcher_mod_provider_source ? g_launcher_mod_provider_source() : nullptr;
  disc_paths.clear();
  roster.clear();
  if (sc.discs.size() >= 2) {
    for (const std::string &d : sc.discs) disc_paths.push_back(normalize_disc_path_for_launch(d).string());
    for (size_t i = 0; i < disc_paths.size(); ++i)
      roster.push_back(OrlixLauncherCDisc{int(i + 1), nullptr, disc_paths[i].c_str()});
    cfg.discs = roster.data();
    cfg.disc_count = int(roster.size());
  }
  const char *icon_path = psx_window_icon_path(argv0);
  icon = icon_path ? icon_path : "";
  cfg.icon_path = icon.empty() ? nullptr : icon.c_str();
  return cfg;
}

// The launcher ended without Play: closed, or a relaunch into the build it made. The status main
// returns, or -1 when start-up goes on (no window).
static int launcher_ended_without_play(int r, const char *out, const std::string &disc) {
  if (r == 1) {
    // A stop signal that closed the launcher has been acted on: the end from here on may be slow
    // on a loaded machine, but it is not hung.
    psx_soft_exit_orderly_stop_begun();
    std::printf("vantrel: launcher closed; exiting.\n");
    std::fflush(stdout);
    SDL_Quit();
    return 0;
  }
  if (r == 3) {
    const std::string path = out[0] ? out : disc;
    std::printf("vantrel: relaunch after generate/rebuild\n");
    std::fflush(stdout);
    psx_game_codegen_relaunch_or_exit(path.c_str());
    SDL_Quit();
    return 1;
  }
  return -1;
}

namespace {
// Play's files, written by the worker (core/write_worker.h) so that a folder that crawls or hangs
// never holds the start: this run uses the choices as they are in memory. What could not be kept
// is said on standard error as each write ends and, once the game's screen is up and the last has
// ended, on it.
class PlayWrites {
 public:
  // One for the posting, so that writes told at once are gathered too.
  PlayWrites() : state_(std::make_shared<State>()) {}
  void later(const fs::path &target, const char *file, const char *what, const char *then,
             std::function<bool(std::string *)> write) {
    const auto st = state_;
    ++st->left;
    st->pending.push_back(file);
    psx_write_worker_post(
        target.string(), file,
        [write](std::string *error, int *err) {
          errno = 0;
          const bool ok = write(error);
          *err = errno;  // the system's reason, when the write failed for one
          return ok;
        },
        [st, file, what, then](const PsxWriteOutcome &o) {
          auto &p = st->pending;
          if (auto it = std::find(p.begin(), p.end(), file); it != p.end()) p.erase(it);
          if (!o.ok) {
            std::fprintf(stderr, "vantrel: %s not saved to %s: %s; %s\n", what, file, psx_shown_text(o.error).c_str(),
                         then);
            st->unsaved.push_back(file);
            if (st->first_cause.empty()) st->first_cause = o.err ? std::strerror(o.err) : psx_shown_text(o.error);
          }
          one_ended(*st);
        },
        [st, file](int seconds) {
          // One line for all of Play's files: the oldest still under way says it for the others.
          if (st->pending.empty() || st->pending.front() != file) return;
          std::string names;
          for (const std::string &f : st->pending) names += (names.empty() ? "" : ", ") + f;
          const std::string line =
              "Saving " + names + ": the folder has not answered for " + std::to_string(seconds) + " s";
          std::fprintf(stderr, "vantrel: %s\n", line.c_str());
          host_osd_push(line.c_str(), 1500);
        });
  }
  // Every write is posted.
  void posted() { one_ended(*state_); }

 private:
  struct State {
    int left = 1;
    std::vector<std::string> unsaved, pending;
    std::string first_cause;
  };
  static void one_ended(State &st) {
    if (--st.left != 0 || st.unsaved.empty()) return;
    std::string text = "Not saved (" + st.first_cause + "):";
    for (size_t i = 0; i < st.unsaved.size(); ++i) text += (i ? ", " : " ") + st.unsaved[i];
    host_osd_push_first(text.c_str(), 8000);
  }
  std::shared_ptr<State> state_;
};
}  // namespace

// Play: the launcher's choices taken into this run's settings and options. Only what the player
// changed is written back: the file's own text stays for every value the launcher showed only
// approximately or not at all.
static void take_play_choices(const char *argv0, const OrlixLauncherCSettings &block,
                              const OrlixLauncherCSettings &block_as_opened, const char *out, bool bios_shown,
                              const StartupConfig &sc, VantrelV4::UserSettings *shown, VantrelV4::UserSettings *us) {
  OrlixLauncherCSettings shown_block = block;
  if (!orlix_launcher_shown_settings(&shown_block)) shown_block = block_as_opened;
  launcher_settings_to_user(shown_block, sc, shown);
  launcher_settings_to_user(block, sc, us);
  if (out[0]) {
    us->disc_path = out;
    us->disc_path_set = true;
  }
  if (bios_shown && block.bios_path[0]) {
    const fs::path resolved = resolve_bios_path(block.bios_path, argv0);
    us->bios_path = (!resolved.empty() && path_exists(resolved)) ? absolute_or_same(fs::weakly_canonical(resolved))
                                                                 : fs::path(block.bios_path);
    us->bios_path_set = true;
  } else {
    us->bios_path.clear();
    us->bios_path_set = false;
  }
}

// Play's choice files and settings handed to the worker; the options take the BIOS and disc.
static void write_play_choices(const char *argv0, bool multitap_analog, bool digital_lock,
                               const VantrelV4::UserSettings &shown, StartupOptions *opt, StartupConfig *sc,
                               VantrelV4::UserSettings *us) {
  PlayWrites writes;
  if (!digital_lock && !sc->game_toml.empty()) {
    const fs::path game_toml = sc->game_toml;
    writes.later(game_toml, "game.toml", "the multitap's analog choice was", "the next start uses the one stored before",
                 [game_toml, multitap_analog](std::string *why) {
                   return VantrelV4::upsert_game_toml_controller_bool(game_toml, "multitap_analog", multitap_analog, why);
                 });
  }
  const fs::path bios_cfg = sidecar_cfg_path(argv0, "bios.cfg");
  const std::string at = argv0 ? argv0 : "";
  if (us->bios_path_set) {
    opt->bios_path = us->bios_path.string();
    opt->bios_chosen = true;
    if (cached_path_refusal("", "", us->bios_path.string()).empty()) note_cached_path_chosen(argv0, "bios.cfg", us->bios_path);
    writes.later(bios_cfg, "bios.cfg", "the chosen BIOS was", "the next start offers the one chosen before",
                 [at, bios = us->bios_path](std::string *why) { return write_cached_path(at.c_str(), "bios.cfg", bios, why); });
  } else {
    opt->bios_path = "bios/openbios.bin";
    opt->bios_chosen = false;
    note_cached_path_chosen(argv0, "bios.cfg", fs::path());
    writes.later(bios_cfg, "bios.cfg", "the choice of no BIOS was", "the next start offers the one chosen before",
                 [at](std::string *why) { return write_cached_path(at.c_str(), "bios.cfg", fs::path(), why); });
  }
  if (us->disc_path_set) {
    const fs::path d = normalize_disc_path_for_launch(us->disc_path);
    sc->configured_disc = d.string();
    opt->disc_path = d.string();
    if (cached_path_refusal("", "", d.string()).empty()) note_cached_path_chosen(argv0, "disc.cfg", d);
    writes.later(sidecar_cfg_path(argv0, "disc.cfg"), "disc.cfg", "the chosen disc was",
                 "the next start offers the one chosen before",
                 [at, d](std::string *why) { return write_cached_path(at.c_str(), "disc.cfg", d, why); });
  }
  // This run uses every choice; settings.toml keeps those it can hold, and says which it cannot.
  VantrelV4::UserSettings kept = *us;
  std::string refused;
  VantrelV4::user_settings_drop_unkept(shown, &kept, &refused);
  for (size_t start = 0, end; (end = refused.find('\n', start)) != std::string::npos; start = end + 1)
    std::fprintf(stderr, "vantrel: %s\n", refused.substr(start, end - start).c_str());
  // The same target as the settings menu's writes, so that a change made in the game is written
  // after Play's.
  const fs::path settings = exe_dir_from_argv(argv0) / "settings.toml";
  writes.later(settings, "settings.toml", "the launcher's settings were", "they hold for this run only",
               [settings, shown, kept](std::string *why) { return VantrelV4::update_user_settings(settings, shown, kept, why); });
  writes.posted();
}

// What the launcher opens with that needs no look at the player's folders.
static LauncherOpening launcher_opening(const char *argv0, const StartupOptions &opt, const StartupConfig &sc,
                                        bool bios_shown) {
  LauncherOpening o;
  o.argv0 = argv0 ? argv0 : "";
  o.bios_shown = bios_shown;
  o.bios_text = opt.bios_chosen ? opt.bios_path : "";
  if (!opt.own_boot_rom.empty() && opt.bios_chosen) o.own_boot_rom_path = opt.bios_path;
  if (opt.disc_path) o.cli_disc = *opt.disc_path;
  o.configured_disc = sc.configured_disc;
  o.bios_on_command_line = opt.bios_chosen;
  o.exe_dir = exe_dir_from_argv(argv0);
  o.notices_before = {sc.settings_notice, psx_shown_text(sc.cards_notice), sc.state_notice};
  return o;
}

int startup_launcher_handoff(const char *argv0, StartupOptions *opt, StartupConfig *sc, VantrelV4::UserSettings *us) {
  // The launcher's window takes over from one that drew a wait of the start's.
  launcher_handoff_end();
  g_lnch_argv0 = argv0 ? argv0 : "";
  s_own_boot_rom = opt->own_boot_rom;
  s_own_boot_rom_missing = opt->own_boot_rom.empty() ? "" : own_boot_rom_missing(*opt, "or browse for it.");
  s_own_boot_rom_at.clear();
  const VantrelV4::UserSettings file_settings = *us;
  if (int status = -1; !open_launcher_video(&status)) return status;
  const bool bios_shown = psx_bios_has_selectable() != 0 || psx_bios_registry_count == 0;
  // The BIOS the launcher opens on is the looks' to find: until then it is none.
  us->bios_path.clear();
  us->bios_path_set = false;
  static std::string title;
  title = (sc->name.empty() ? std::string("PSX") : sc->name) + " - Launcher";
  OrlixLauncherCSettings block;
  launcher_settings_from_user(*us, *sc, &block);
  const OrlixLauncherCSettings block_as_opened = block;
  OrlixLauncherCConfig cfg = launcher_config(argv0, *sc);
  psx_game_codegen_setup_apply(&cfg);
  if (cfg.setup_mode) cfg.offers_bios_panel = 1;
  s_plain_build_without_project = psx_bios_registry_count == 0 && !cfg.rebuild;
  LauncherOpening opening = launcher_opening(argv0, *opt, *sc, bios_shown);
  opening.plain_build_refusal = s_plain_build_without_project;
  if (s_plain_build_without_project) cfg.play_refusal = kPlainBuildRefusal;
  // Said while the looks wait: the notices that need no look.
  static std::string notices;
  notices.clear();
  for (const std::string &n : opening.notices_before) add_notice(&notices, n);
  cfg.start_notice = notices.empty() ? nullptr : notices.c_str();
  const auto looked = std::make_shared<LauncherLooked>();
  orlix_launcher_set_start_checks([opening, looked](LauncherStartAnswer *a, const LauncherStartSay &say) {
    look_at_what_the_launcher_opens_on(opening, looked.get(), a, say);
  });

  launcher_boot_timing_mark("host:setup_checks_done");
  launcher_boot_timing_mark("host:before_run_window");
  char out[1024] = {};
  const int r = orlix_launcher_run_window(title.c_str(), &block, &cfg, opening.exe_dir.c_str(),
                                          opening.configured_disc.empty() ? nullptr : opening.configured_disc.c_str(),
                                          out, sizeof out);
  launcher_boot_timing_mark("host:after_run_window");
  if (r != 0) launcher_end_long_work_with_window();
  s_plain_build_without_project = false;
  if (r == 2) {
    // No window: the looks are made here, and the start goes on with what they found.
    LauncherStartAnswer answer;
    look_at_what_the_launcher_opens_on(opening, looked.get(), &answer, [](const std::string &) {});
    us->bios_path = looked->launch_bios;
    us->bios_path_set = !looked->launch_bios.empty();
  }
  // Closed, the looks may still be held by their folder: what they found is theirs.
  if (r != 1 && !looked->configured_disc.empty()) sc->configured_disc = looked->configured_disc;
  if (r != 0) return launcher_ended_without_play(r, out, r == 3 ? looked->disc : std::string());

  VantrelV4::UserSettings shown = file_settings;
  take_play_choices(argv0, block, block_as_opened, out, bios_shown, *sc, &shown, us);
  // Analog pads behind the multitap: the game's digital lock wins; otherwise the choice is the
  // game's own from now on, so it is stored in game.toml too.
  const bool digital_lock = sc->lock_mode && sc->game_pad_mode == 2;
  const bool multitap_analog = !digital_lock && block.multitap_analog != 0;
  us->multitap_analog = multitap_analog;
  us->multitap_analog_set = true;
  sc->multitap_analog = multitap_analog;
  sio_set_multitap_analog(multitap_analog ? 1 : 0);
  write_play_choices(argv0, multitap_analog, digital_lock, shown, opt, sc, us);
  // Until the game's window is up a window of the hand-off's says what the start waits for.
  if (launcher_handoff_open((sc->name.empty() ? std::string("PSX") : sc->name) + " - Starting")) {
    memcard_start_wait_shown = launcher_handoff_frame;
    g_startup_wait_shown = launcher_handoff_frame;
    g_startup_game_window_up = launcher_handoff_end;
  }
  return -1;
}

static std::string s_start_wait_title;

void launcher_start_wait_title(const std::string &title) { s_start_wait_title = title; }

bool launcher_start_wait_shown(const char *what) {
  if (what && what[0] && launcher_handoff_open(s_start_wait_title)) {
    memcard_start_wait_shown = launcher_handoff_frame;
    g_startup_game_window_up = launcher_handoff_end;
  }
  return launcher_handoff_frame(what);
}

void launcher_handoff_end() {
  memcard_start_wait_shown = nullptr;
  g_startup_wait_shown = nullptr;
  g_startup_game_window_up = nullptr;
  launcher_handoff_close();
}
