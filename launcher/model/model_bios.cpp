// The BIOS choice with its verdict, the confirmation that a retail BIOS this build lacks needs
// "Generate & rebuild", the Play prompt, and the first-run wizard's gates.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "config/user_settings.h"
#include "core/shown_text.h"
#include "host/startup/startup_paths.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_reads.h"

static void resolve_path(const char *in, char out[512]) {
  out[0] = '\0';
  if (!in || !in[0]) return;
  char buf[PATH_MAX];
  lm_copy(out, 512, realpath(in, buf) ? buf : in);
}

namespace {

// What reading a BIOS file found: made where the file's folder may hold it, shown on the
// launcher's thread.
struct BiosVerdict {
  char path[512] = "";
  bool judged = false;     // the host's judge answered (else it failed, or there is none)
  bool opened = false;     // without a judge: the file could be opened
  bool openbios_refused = false;
  bool unchanged = false;  // the file asked for is the one already chosen: nothing to take
  OrlixLauncherCBiosVerify r{};
};

// The verdict of the file the confirmation to rebuild names: accepting it shows what was read as
// it was chosen, without reading it again.
BiosVerdict s_pending;

// A verdict shown, with the judge and the choice it was shown for.
struct ShownVerdict {
  bool valid = false;
  OrlixLauncherCBiosVerifyFn verify = nullptr;
  BiosVerdict v;
};
// The verdict shown last, and the one shown before a BIOS was adopted for a build: declining the
// rebuild or undoing the adoption shows the former BIOS's verdict again without reading its file
// again on the launcher's thread, where its folder could hold the window.
ShownVerdict s_shown, s_before_adopt;

BiosVerdict judge_bios(OrlixLauncherCBiosVerifyFn verify, const char *path) {
  BiosVerdict v;
  lm_copy(v.path, sizeof v.path, path);
  if (!verify) {
    if (FILE *f = path[0] ? std::fopen(path, "rb") : nullptr) {
      std::fclose(f);
      v.opened = true;
    }
    return v;
  }
  OrlixLauncherCBiosVerify none;
  std::memset(&none, 0, sizeof none);
  v.openbios_refused = verify("", &none) && !none.ok;
  std::memset(&v.r, 0, sizeof v.r);
  v.judged = verify(path, &v.r) != 0;
  return v;
}

void show_verdict(LauncherModel *m, const BiosVerdict &v) {
  s_shown.valid = m->offers_bios_panel && std::strcmp(v.path, m->settings.bios_path) == 0;
  s_shown.verify = m->bios_verify;
  s_shown.v = v;
  m->bios_ok = m->bios_warning = m->bios_needs_rebuild = m->bios_request_refused = 0;
  m->bios_message[0] = '\0';
  if (!m->offers_bios_panel) {
    m->bios_ok = 1;
    return;
  }
  const char *path = m->settings.bios_path;
  if (!m->bios_verify) {
    if (!path[0]) {
      m->bios_ok = 1;
      lm_copy(m->bios_message, sizeof m->bios_message, "Using OpenBIOS.");
    } else if (v.opened) {
      m->bios_ok = 1;
    } else {
      lm_copy(m->bios_message, sizeof m->bios_message, "BIOS file not found.");
    }
    return;
  }
  m->openbios_unavailable = v.openbios_refused ? 1 : 0;
  if (!v.judged) {
    lm_copy(m->bios_message, sizeof m->bios_message, "BIOS verification failed.");
    return;
  }
  m->bios_ok = v.r.ok != 0;
  m->bios_warning = v.r.warning != 0;
  std::snprintf(m->bios_message, sizeof m->bios_message, "%.*s", int(sizeof v.r.message), v.r.message);
  if (!path[0]) {
    if (!m->bios_message[0] && m->bios_ok) lm_copy(m->bios_message, sizeof m->bios_message, "Using OpenBIOS.");
  } else {
    m->bios_needs_rebuild = v.r.needs_rebuild != 0;
  }
}

void adopt(LauncherModel *m, const BiosVerdict &v) {
  lm_copy(m->settings.bios_path, sizeof m->settings.bios_path, v.path);
  show_verdict(m, v);
  lm_persist_setup_sidecars(m);
}

std::string base_name(const char *path) {
  const char *cut = std::strrchr(path, '/');
  return cut ? cut + 1 : path;
}

// Shows the verdict of the BIOS now chosen: the one known when it is for that choice, else one
// read off the launcher's thread, shown if the choice is still the same when it comes.
void show_chosen_verdict(LauncherModel *m, const ShownVerdict &known) {
  if (!m->offers_bios_panel) {
    show_verdict(m, BiosVerdict{});
    return;
  }
  if (known.valid && known.verify == m->bios_verify && std::strcmp(known.v.path, m->settings.bios_path) == 0) {
    show_verdict(m, known.v);
    return;
  }
  const std::string path = m->settings.bios_path;
  const auto verdict = std::make_shared<BiosVerdict>();
  const auto verify = m->bios_verify;
  launcher_read_later(
      m, "bios shown", path.empty() ? std::string("the BIOS") : "the BIOS " + psx_shown_text(base_name(path.c_str())),
      [path, verdict, verify] { *verdict = judge_bios(verify, path.c_str()); },
      [path, verdict](LauncherModel *now) {
        if (now && path == now->settings.bios_path) show_verdict(now, *verdict);
      });
}

// The answer to a BIOS chosen: taken, refused with its reason, or put to the player when it needs
// a build of its own.
void take_request(LauncherModel *m, const BiosVerdict &v) {
  const char *p = v.path;
  if (std::strcmp(p, m->settings.bios_path) == 0) return;
  if (!m->bios_verify) {
    adopt(m, v);
    return;
  }
  OrlixLauncherCBiosVerify r = v.r;
  if (!v.judged) {
    std::memset(&r, 0, sizeof r);
    lm_copy(r.message, sizeof r.message, "BIOS verification failed.");
    r.needs_rebuild = p[0] != '\0';
  }
  char msg[sizeof r.message + 1];
  std::snprintf(msg, sizeof msg, "%.*s", int(sizeof r.message), r.message);
  if (!p[0]) {
    if (r.ok) {
      adopt(m, v);
    } else {
      lm_copy(m->bios_message, sizeof m->bios_message, msg[0] ? msg : "OpenBIOS cannot be used by this build.");
      m->bios_request_refused = 1;
    }
    return;
  }
  if (r.ok && !r.needs_rebuild) {
    adopt(m, v);
    return;
  }
  if (r.needs_rebuild) {
    s_pending = v;
    lm_copy(m->bios_pending_path, sizeof m->bios_pending_path, p);
    lm_copy(m->bios_message, sizeof m->bios_message,
            msg[0] ? msg
                   : "This retail BIOS is not compiled into the current build. Generate & rebuild "
                     "to add it (or Use OpenBIOS).");
    if (m->wizard_open) {
      m->bios_confirm_from_wizard = 1;
      m->wizard_open = 0;
    }
    m->bios_confirm_open = 1;
    return;
  }
  if (msg[0]) lm_copy(m->bios_message, sizeof m->bios_message, msg);
  m->bios_request_refused = 1;
}

}  // namespace

void launcher_model_refresh_bios_status(LauncherModel *m) {
  if (!m) return;
  show_verdict(m, m->offers_bios_panel ? judge_bios(m->bios_verify, m->settings.bios_path) : BiosVerdict{});
}

void launcher_model_set_bios_path(LauncherModel *m, const char *path) {
  if (!m) return;
  resolve_path(path, m->settings.bios_path);
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

void launcher_model_request_bios_path(LauncherModel *m, const char *path) {
  if (!m) return;
  // Resolved and judged where the file's folder may hold it; the window shows the answer when it
  // comes, and a later choice overtakes this one.
  const std::string asked = path ? path : "", current = m->settings.bios_path;
  const auto verdict = std::make_shared<BiosVerdict>();
  const auto verify = m->bios_verify;
  launcher_read_later(
      m, "bios", asked.empty() ? std::string("the BIOS") : "the BIOS " + psx_shown_text(base_name(asked.c_str())),
      [asked, current, verdict, verify] {
        char p[512];
        resolve_path(asked.c_str(), p);
        // The BIOS already chosen is not judged again.
        if (current == p)
          verdict->unchanged = true;
        else
          *verdict = judge_bios(verify, p);
      },
      [verdict](LauncherModel *now) {
        if (now && !verdict->unchanged) take_request(now, *verdict);
      });
}

void launcher_model_bios_confirm_cancel(LauncherModel *m) {
  if (!m) return;
  m->bios_confirm_open = 0;
  m->bios_pending_path[0] = '\0';
  if (m->bios_confirm_from_wizard) {
    m->bios_confirm_from_wizard = 0;
    m->wizard_open = 1;
  }
  show_chosen_verdict(m, s_shown);
}

void lm_bios_revert(LauncherModel *m) {
  if (!m || !m->bios_adopted) return;
  lm_copy(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_previous_path);
  m->bios_pending_path[0] = '\0';
  m->bios_adopted = 0;
  m->bios_previous_path[0] = '\0';
  show_chosen_verdict(m, s_before_adopt);
  lm_persist_setup_sidecars(m);
}

// From step 2 of accepting: generate and rebuild with the adopted BIOS, or undo the adoption.
static void generate_with_bios(LauncherModel *m) {
  if (!m->setup_mode) {
    lm_bios_revert(m);
    m->bios_confirm_from_wizard = 0;
    return;
  }
  m->wizard_open = 0;
  m->bios_confirm_open = 0;
  m->bios_play_prompt_open = 0;
  if (m->offers_toolchain) {
    if (m->toolchain_ready_probe && m->toolchain_ready_probe()) m->toolchain_present = 1;
    if (!m->toolchain_present) {
      lm_bios_revert(m);
      if (m->bios_confirm_from_wizard || m->setup_needs_generate) {
        m->wizard_open = 1;
        m->toolchain_step_done = 0;
      }
      m->bios_confirm_from_wizard = 0;
      return;
    }
  }
  if (m->rom_set && (m->prepare_with_progress || m->prepare_disc)) {
    lm_persist_setup_sidecars(m);
    char image[512];
    lm_copy(image, sizeof image, m->rom_path);
    launcher_model_start_prepare_disc(m, image);
    return;
  }
  lm_bios_revert(m);
  m->wizard_open = 1;
  m->toolchain_step_done = 1;
}

void launcher_model_bios_confirm_accept(LauncherModel *m) {
  if (!m || m->job_busy) return;
  m->bios_confirm_open = 0;
  lm_copy(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
  lm_copy(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_pending_path);
  m->bios_adopted = 1;
  s_before_adopt = s_shown;
  // The file the confirmation named was judged as it was chosen: its verdict is shown again.
  ShownVerdict pending;
  pending.valid = s_pending.judged;
  pending.verify = m->bios_verify;
  pending.v = s_pending;
  show_chosen_verdict(m, pending);
  generate_with_bios(m);
}

void launcher_model_bios_play_generate(LauncherModel *m) {
  if (!m || m->job_busy) return;
  m->bios_play_prompt_open = 0;
  generate_with_bios(m);
}

static bool disc_profile(const LauncherModel *m) { return !m->profile || m->profile->disc_system; }

static bool image_usable(const LauncherModel *m) {
  return m->rom_set && std::strcmp(m->rom_size_label, "--") != 0;
}

int launcher_model_bios_blocks_play(const LauncherModel *m) {
  if (!m || !m->offers_bios_panel || m->job_busy || !image_usable(m)) return 0;
  if (disc_profile(m) && m->disc_verdict.verdict != 1 && m->disc_verdict.verdict != 2) return 0;
  if (!m->settings.bios_path[0]) return 0;
  return (m->bios_needs_rebuild || !m->bios_ok) ? 1 : 0;
}

void launcher_model_bios_play_prompt(LauncherModel *m) {
  if (m) m->bios_play_prompt_open = 1;
}

void launcher_model_bios_play_cancel(LauncherModel *m) {
  if (m) m->bios_play_prompt_open = 0;
}

void launcher_model_bios_play_use_openbios(LauncherModel *m) {
  if (!m) return;
  m->bios_play_prompt_open = 0;
  launcher_model_request_bios_path(m, "");
}

int launcher_model_setup_media_confirm_only(const LauncherModel *m) {
  if (!m || !m->setup_mode || m->setup_needs_generate) return 0;
  if (m->prepare_with_progress) return 1;
  return m->prepare_disc ? 1 : 0;
}

static bool cartridge_checks_pass(const LauncherModel *m) {
  const bool crc = m->check_crc32 != 0, sha256 = m->sha256_list && m->sha256_count > 0,
             sha1 = m->sha1_list && m->sha1_count > 0;
  return (!crc || m->rom_crc_ok) && (!sha256 || m->rom_sha256_ok) && (!sha1 || m->rom_sha1_ok);
}

void launcher_model_set_notice(LauncherModel *m, const char *text) {
  if (!m) return;
  std::snprintf(m->notice, sizeof m->notice, "%s", text ? text : "");
  m->notice_says_play_refused = 0;
}

void launcher_model_say_not_written(LauncherModel *m, const char *text) {
  std::fprintf(stderr, "vantrel: %s\n", text);
  launcher_model_set_notice(m, text);
}

const char *launcher_model_write_advice(int err) {
  return err == ENOSPC || err == EDQUOT ? "make room on that disk" : "make the file and its folder writable";
}

void launcher_model_set_play_refused_notice(LauncherModel *m, const char *why) {
  if (!m) return;
  launcher_model_set_notice(m, why);
  m->notice_says_play_refused = 1;
}

int launcher_model_refuse_unkept_path(LauncherModel *m, const char *what, const char *choice_file, const char *path) {
  const std::string text = path ? path : "";
  std::string why = VantrelV4::user_settings_refusal(what, text);
  if (why.empty() && choice_file) why = cached_path_refusal(what, choice_file, text);
  if (why.empty()) return 0;
  launcher_model_set_notice(m, why.c_str());
  return 1;
}

void launcher_model_format_notice(LauncherModel *m, const char *format, ...) {
  if (!m || !format) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(m->notice, sizeof m->notice, format, args);
  va_end(args);
  m->notice_says_play_refused = 0;
}

int launcher_model_can_launch(const LauncherModel *m) {
  if (!m || m->play_refusal || m->job_busy) return 0;
  if (m->disc_optional && !m->rom_set) return !m->offers_bios_panel || m->bios_ok;
  if (!image_usable(m)) return 0;
  if (m->offers_rom_patch && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return 0;
  if (disc_profile(m)) {
    if (m->disc_verdict.verdict == 0 || m->disc_verdict.verdict == 3) return 0;
  } else if (!cartridge_checks_pass(m)) {
    return 0;
  }
  if (m->offers_bios_panel && !m->bios_ok) return 0;
  return 1;
}

int launcher_model_can_finish_setup(const LauncherModel *m) {
  if (!m || m->job_busy) return 0;
  if (m->offers_bios_panel && !m->bios_ok) return 0;
  if (m->setup_needs_generate && !m->generate_done) return 0;
  // The wizard asks for no disc where Play needs none: it would otherwise never let the user on.
  if (m->disc_optional && !m->rom_set) return 1;
  if (!m->rom_set || !m->rom_path[0]) return 0;
  if (m->disc_count >= 2 && launcher_model_discs_ready_count(m) != m->disc_count) return 0;
  if (disc_profile(m)) {
    if (m->disc_verdict.verdict == 0 || m->disc_verdict.verdict == 3) return 0;
    if (m->netplay_enabled && !m->disc_verdict.netplay_ok) return 0;
  }
  return 1;
}

void launcher_model_finish_setup(LauncherModel *m) {
  if (!launcher_model_can_finish_setup(m)) return;
  m->wizard_open = 0;
  m->job_status[0] = '\0';
  m->job_error[0] = '\0';
}

int launcher_model_netplay_disc_ok(const LauncherModel *m) {
  if (!m || !m->netplay_enabled) return 0;
  if (!disc_profile(m)) return m->netplay_enabled;
  return m->rom_set && m->disc_verdict.verdict == 1 && m->disc_verdict.netplay_ok &&
         m->disc_verdict.toc_fingerprint[0];
}

int launcher_model_can_advance_toolchain(const LauncherModel *m) {
  if (!m || !m->offers_toolchain) return 1;
  if (m->job_busy) return 0;
  const bool pending = m->toolchain_update_found && !m->toolchain_update_skipped;
  if (m->toolchain_present && !pending) return 1;
  if (m->toolchain_auto_download) return 1;
  return m->toolchain_zip_path[0] ? 1 : 0;
}

void launcher_model_skip_toolchain_update(LauncherModel *m) {
  if (!m || !m->offers_toolchain || !m->toolchain_present || !m->toolchain_update_found) return;
  m->toolchain_update_skipped = 1;
  m->toolchain_step_done = 1;
  lm_copy(m->job_status, sizeof m->job_status, "Keeping current toolchain \xe2\x80\x94 continue with BIOS and disc.");
  m->job_error[0] = '\0';
}
