// Disc resolution for launch. Identification itself (volume id, serial, table of contents) is
// the disc module's; this file decides which path to try and what to tell the user.
#include "host/startup/startup_disc.h"

#include <cctype>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "core/shown_text.h"
#include "host/netplay/netplay_hooks.h"
#include "host/startup/startup_bios.h"
#include "host/startup/startup_paths.h"

namespace fs = std::filesystem;

std::map<std::string, std::string> g_disc_serials;
std::map<std::string, std::string> g_disc_netplay_fps;
VantrelV4::NetplayDiscExpect g_netplay_disc_expect;
std::string g_lnch_expected_serial;
u32 g_lnch_expected_crc = 0;
bool g_lnch_has_crc = false;
std::string g_session_disc_fp;
bool g_session_netplay_disc_ok = false;
// The launcher checks discs on a thread of its own, which forgets the session's disc while Play's
// netplay check may be setting it.
static std::mutex s_session_disc_lock;

void startup_forget_session_disc() {
  std::lock_guard<std::mutex> hold(s_session_disc_lock);
  g_session_disc_fp.clear();
  g_session_netplay_disc_ok = false;
}

static std::string upper_ascii(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string disc_stem_key(const fs::path &path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  return upper_ascii(name.substr(0, dot));
}

// A chosen cue sheet stays the cue sheet: mounting its data track alone would lose the CD audio
// tracks of a multi-track disc. The drive resolves cue sheets and track files at mount time.
fs::path normalize_disc_path_for_launch(const fs::path &path) { return absolute_or_same(path); }

std::string expected_serial_for_disc(const fs::path &path, const std::string &fallback) {
  if (g_disc_serials.empty()) return fallback;
  const auto it = g_disc_serials.find(disc_stem_key(path));
  return it == g_disc_serials.end() ? std::string() : it->second;
}

DiscValidation validate_disc_image(const fs::path &path, const std::string &fallback_serial) {
  return validate_disc_image(VantrelV4::open_disc(path), fallback_serial);
}

DiscValidation validate_disc_image(const VantrelV4::DiscOpening &disc, const std::string &fallback_serial) {
  const std::string expected = expected_serial_for_disc(disc.resolution.requested, fallback_serial);
  const VantrelV4::DiscIdentity id = VantrelV4::identify_disc(disc, expected, 0, false, false, nullptr);
  DiscValidation r;
  r.opened = id.opened;
  r.iso_header_found = id.iso_header_found;
  r.serial_matches = expected.empty() ? true : id.serial_matched;
  r.message = id.message;
  if (r.opened && r.iso_header_found && !r.serial_matches && r.message.empty())
    r.message = "The disc header is readable, but it does not contain the expected game ID " + upper_ascii(expected) +
                " in the early disc metadata.";
  return r;
}

bool validate_disc_for_launch(const fs::path &path, const std::string &fallback_serial,
                              VantrelV4::DiscOpening *opened) {
  VantrelV4::DiscOpening disc = VantrelV4::open_disc(path);
  const DiscValidation r = validate_disc_image(disc, fallback_serial);
  if (r.opened && opened) *opened = std::move(disc);
  if (r.opened && r.iso_header_found && r.serial_matches) return true;
  if (r.opened) {
    std::fprintf(stderr, "%s: %s\n", "Disc Image Warning",
                 (r.message + "\n\nThis may be the wrong game or a corrupt image. The runtime will try to run it anyway.")
                     .c_str());
    return true;
  }
  // Only a missing file is "not found"; anything else says why it can't be used.
  std::error_code ec;
  const bool missing = !fs::exists(fs::symlink_status(path, ec));
  std::fprintf(stderr, "%s: %s\n", missing ? "Disc Image Not Found" : "Disc Image Unusable",
               (r.message + "\n\nSelected path:\n" + psx_shown_text(path.string())).c_str());
  return false;
}

VantrelV4::NetplayDiscExpect netplay_expect_for_disc(const fs::path &path) {
  VantrelV4::NetplayDiscExpect e = g_netplay_disc_expect;
  if (!g_disc_netplay_fps.empty()) {
    const auto it = g_disc_netplay_fps.find(disc_stem_key(path));
    if (it != g_disc_netplay_fps.end()) e.toc_fingerprint = it->second;
  }
  return e;
}

// A candidate from the configuration or disc.cfg: it must exist and pass the launch check.
static bool try_remembered(const fs::path &p, const std::string &serial, std::string *chosen,
                           VantrelV4::DiscOpening *opened) {
  const fs::path n = normalize_disc_path_for_launch(p);
  if (path_exists(n) && validate_disc_for_launch(n, serial, opened)) {
    *chosen = n.string();
    return true;
  }
  return false;
}

static void second_step_notice(const std::string &serial, bool headless) {
  const std::string &g = s_picker_game_name;
  const std::string s = serial.empty() ? std::string() : " (" + serial + ")";
  const std::string title = g + " \xe2\x80\x94 game disc image needed";
  const std::string text = "Step 2 of 2 \xe2\x80\x94 game disc image\n\nIn the next window, select your " + g + s +
                           " disc image ripped from your own disc.\n\nAccepted formats: .cue (preferred, with its .bin "
                           "next to it), .bin, .img, .iso, .car, or .chd.\n\n(This is NOT the BIOS \xe2\x80\x94 the BIOS "
                           "was already chosen.)";
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  startup_print_no_picker(g + " \xe2\x80\x94 Step 2 of 2: select " + g +
                              " disc image (.cue / .bin / .img / .iso / .car / .chd)",
                          "--disc", headless);
}

bool startup_select_disc(const DiscSelectInput &in, std::string *chosen, VantrelV4::DiscOpening *opened) {
  chosen->clear();
  const bool cli_given = in.cli_disc.has_value() && !in.cli_disc->empty();
  if (!in.have_game && !in.cli_disc.has_value() && in.configured_disc.empty()) return true;  // no disc
  bool done = false;
  if (cli_given) {
    // The command line is the only source tried when it names a disc.
    const fs::path cand = normalize_disc_path_for_launch(*in.cli_disc);
    if (validate_disc_for_launch(cand, in.game_serial, opened)) *chosen = cand.string();
    done = true;
  }
  if (!done && !in.configured_disc.empty()) {
    fs::path p(in.configured_disc);
    if (!p.has_root_directory()) {
      const fs::path found = resolve_existing_runtime_path(in.configured_disc.c_str(), in.argv0);
      if (!found.empty()) p = found;
    }
    done = try_remembered(p, in.game_serial, chosen, opened);
  }
  if (!done) {
    const fs::path cached = read_cached_path(in.argv0, "disc.cfg");
    if (!cached.empty()) done = try_remembered(cached, in.game_serial, chosen, opened);
  }
  if (!done) second_step_notice(in.game_serial, in.headless);
  // A disc the user named that cannot be used ends the start, with or without a game
  // description: running on with no disc would leave the reason to whatever needs the disc next
  // (a mod that targets it, the game's first read).
  if ((in.have_game || cli_given) && chosen->empty()) {
    std::fprintf(stderr, "vantrel: no disc image selected; exiting.\n");
    return false;
  }
  return true;
}

bool startup_netplay_disc_check(const std::string &mounted_disc) {
  if (!mounted_disc.empty()) {
    const std::string expected = expected_serial_for_disc(mounted_disc, g_lnch_expected_serial);
    const VantrelV4::NetplayDiscExpect expect = netplay_expect_for_disc(mounted_disc);
    const VantrelV4::DiscIdentity id =
        VantrelV4::identify_disc(mounted_disc, expected, g_lnch_expected_crc, g_lnch_has_crc, false, &expect);
    const bool ok = id.netplay_ok && !id.toc_fingerprint.empty();
    {
      std::lock_guard<std::mutex> hold(s_session_disc_lock);
      g_session_disc_fp = id.toc_fingerprint;
      g_session_netplay_disc_ok = ok;
    }
    psx_lobby_set_disc_fp(id.toc_fingerprint.c_str());
    if (!ok) {
      std::fprintf(stderr, "vantrel: netplay refused \xe2\x80\x94 disc mount not valid for online (%s)\n",
                   id.netplay_message.empty() ? "TOC fingerprint missing or policy failed" : id.netplay_message.c_str());
      return false;
    }
    return true;
  }
  {
    std::lock_guard<std::mutex> hold(s_session_disc_lock);
    if (g_session_netplay_disc_ok && !g_session_disc_fp.empty()) return true;
  }
  std::fprintf(stderr,
               "vantrel: netplay refused \xe2\x80\x94 no verified disc TOC fingerprint (mount the supported .cue dump)\n");
  return false;
}
