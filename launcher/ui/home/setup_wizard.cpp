// The first-run setup wizard and the setup progress modal. Every readiness decision and every
// job belongs to the model; the wizard only shows the state and calls its operations.
#include "launcher/ui/home/setup_wizard.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/home/dashboard.h"
#include "launcher/ui/home/open_link.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"
#include "launcher/window/pickers.h"

// Walks the player through first-run setup in one modal popup, drawn afresh each frame from
// LauncherModel. draw_setup_wizard_modal polls the running job first, then shows the progress
// modal, the embedded file picker, the build tools screen or the media screen. The media screen
// numbers its BIOS, disc and generate steps and puts them in a scrolling child above a fixed row
// of buttons. A job started from a screen makes job_took_over end the wizard popup and draw the
// progress modal in the same frame. The helpers wrap text at the shared s_wrap, which has to be
// measured again whenever the enclosing window changes.
const char *const kRedumperUrl = "https://github.com/superg/redumper";

namespace {

const char *tr(const char *s) { return launcher_i18n_text(s); }
ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }
void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }
const char *noun_of(const LauncherModel *m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }
const char *title_of(const LauncherModel *m) { return m->title && m->title[0] ? m->title : "this game"; }
bool text_set(const char *s) { return s && s[0]; }
bool disc_system(const LauncherModel *m) { return m->profile && m->profile->disc_system == 1; }
// A size label of "--" counts as an image that could not be read, even though a path is set.
bool image_readable(const LauncherModel *m) {
  return m->rom_set && m->rom_path[0] && std::strcmp(m->rom_size_label, "--") != 0;
}
bool netplay_on(const LauncherModel *m) { return m->netplay_enabled && m->netplay; }
bool generate_offered(const LauncherModel *m) { return m->prepare_disc || m->prepare_with_progress; }

const char *const kBiosPatterns[] = {"*.bin", "*.rom"};
// The callers pass the lengths of the disc lists as plain numbers: 6 for kDiscPatterns, 3 for
// kPsxDiscPrep and 7 for kDumpPatterns. Adding or removing a pattern means changing that number
// too.
const char *const kDiscPatterns[] = {"*.cue", "*.chd", "*.bin", "*.img", "*.iso", "*.car"};
const char *const kPsxDiscPrep[] = {"*.cue", "*.bin", "*.car"};
const char *const kDumpPatterns[] = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};

const float kPopupPadX = 12, kPopupPadY = 6;
// The first-run dialog takes at most this share of the window's height; its row of buttons
// (gap above, then the buttons) always shows.
const float kWizardHeightShare = 0.92f;
// body_height_limit reserves room from these two values and the button row is drawn with them, so
// both uses must stay in step or the buttons no longer fit the space kept for them.
const float kFooterGap = 14, kFooterButtonHeight = 34;

// Text wrapped at the content's right edge, measured when the modal began.
float s_wrap = 0;
// s_wrap must have been measured in the window being drawn. TextWrapped keeps a wrap position that
// is already pushed, so the text breaks there. Status and error text goes through "%s" and may
// contain percent signs.
void wrapped(const char *text, const ImVec4 &colour) {
  ImGui::PushTextWrapPos(s_wrap);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
}

// The button remains the last item after this returns, so a caller can ask disabled_hover right
// after it to explain why it is greyed out.
bool button(const char *label, ImVec2 size, bool enabled = true) {
  ImGui::BeginDisabled(!enabled);
  const bool pressed = ImGui::Button(label, size);
  ImGui::EndDisabled();
  return pressed && enabled;
}
bool disabled_hover() { return ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled); }

// Folds the searched text to upper case but not the needle, so the needle must be given in upper
// case: "PSX" is found in "psx classic", while "psx" would match nothing. Null text contains
// nothing.
bool contains_ci(const char *hay, const char *needle) {
  if (!hay) return false;
  const size_t n = std::strlen(needle);
  for (const char *p = hay; *p; ++p) {
    size_t i = 0;
    while (i < n && p[i] && std::toupper(static_cast<unsigned char>(p[i])) == needle[i]) ++i;
    // The inner loop stops at a mismatch or at the end of the text, so reaching n means the whole
    // needle matched from p.
    if (i == n) return true;
  }
  return false;
}

// The status and the error are independent, and both can show at once, the status first. With both
// empty nothing is drawn, not even a gap.
void message_block(const LauncherModel *m, const LauncherTheme &t) {
  if (m->job_status[0]) {
    gap(8);
    wrapped(m->job_status, col(t.ok));
  }
  if (m->job_error[0]) {
    gap(6);
    wrapped(m->job_error, col(t.warn));
  }
}

// Leaves the wizard for the progress modal once a job has started.
bool job_took_over(LauncherModel *m, const LauncherTheme &t) {
  // On true the wizard popup has already been ended, so the caller must return without another
  // EndPopup. It also has to be called outside a child window, because it ends the popup directly.
  if (!m->job_busy) return false;
  // The popup is closed and ended before the progress modal is drawn, so that modal opens from the
  // same level as when draw_setup_wizard_modal draws it itself. Drawn inside the wizard, it would
  // be a nested popup with another id.
  ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  draw_setup_progress_modal(m, t);
  return true;
}

// Picks the heading and text from the most special case to the most general: confirming a finished
// build, then Super Nintendo, then a program with its own boot ROM, then the BIOS families, then a
// plain image. The boot ROM test has to precede the plain PlayStation one, which would match as
// well.
void heading_and_intro(const LauncherModel *m, SetupFamily fam, bool confirm_only, const LauncherTheme &t) {
  const bool bios = m->offers_bios_panel;
  char intro[512];
  const char *heading = "Setup required";
  const char *noun = noun_of(m), *title = title_of(m);
  if (confirm_only) {
    if (bios && fam == kFamilyPlayStation) {
      heading = "Confirm BIOS and disc";
      std::snprintf(intro, sizeof intro,
                    tr("This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                       "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks "
                       "were cleared from settings."),
                    title);
    } else if (bios) {
      heading = "Confirm BIOS and disc";
      std::snprintf(intro, sizeof intro,
                    tr("This build is already ready. Confirm a BIOS image and a playable %s below \xE2\x80\x94 "
                       "previous picks were cleared from settings."),
                    noun);
    } else {
      heading = "Confirm disc";
      std::snprintf(intro, sizeof intro,
                    tr("This build is already ready. Confirm a playable %s below \xE2\x80\x94 the previous pick was "
                       "cleared from settings."),
                    noun);
    }
  } else if (fam == kFamilySnes) {
    std::snprintf(intro, sizeof intro,
                  tr("%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
                     "legally own this dump)."),
                  title, noun);
  } else if (bios && fam == kFamilyPlayStation && m->boot_rom_name) {
    // The translated text is itself the format string, so a translation must keep its three %s in
    // this order: title, boot ROM name, noun. The same rule holds for the other intro texts.
    std::snprintf(intro, sizeof intro, tr("%s runs on a boot ROM of its own, %s, and needs no %s. Pick the ROM below."),
                  title, m->boot_rom_name, noun);
  } else if (bios && fam == kFamilyPlayStation) {
    std::snprintf(intro, sizeof intro, tr("%s needs a %s to launch. You must legally own the dumps."), title, noun);
  } else if (bios && fam == kFamilyGba) {
    std::snprintf(intro, sizeof intro,
                  tr("%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below "
                     "(you must legally own these dumps)."),
                  title, noun);
  } else if (bios) {
    std::snprintf(intro, sizeof intro,
                  tr("%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must "
                     "legally own these dumps)."),
                  title, noun);
  } else {
    std::snprintf(intro, sizeof intro,
                  tr("%s needs a playable %s before you can launch. Pick your file below (you must legally own this "
                     "dump)."),
                  title, noun);
  }
  ImGui::TextColored(col(t.accent), "%s", tr(heading));
  wrapped(intro, col(t.text_dim));
  gap(10);
}

// Chooses the wording first, then draws one common layout: status, path, browse button and, where
// OpenBIOS can be used, a button to go back to it.
void bios_step(LauncherModel *m, SetupFamily fam, const LauncherTheme &t) {
  const char *heading, *hint, *none, *picker_title;
  // OpenBIOS is offered for PlayStation alone, and not when the model marks it unavailable. This
  // one value decides both the "optional" wording and the extra button, apart from programs with
  // their own boot ROM, whose wording is chosen before it.
  const bool openbios = fam == kFamilyPlayStation && !m->openbios_unavailable;
  // These buffers are declared outside the branches because hint and picker_title may point into
  // them until the end of the function.
  char own_hint[160], own_title[96];
  if (fam == kFamilyPlayStation && m->boot_rom_name) {
    heading = "1. Boot ROM (required)";
    std::snprintf(own_hint, sizeof own_hint, tr("Browse for %s, the boot ROM this program runs on (exactly 512 KB)."),
                  m->boot_rom_name);
    hint = own_hint;
    none = "(none selected)";
    std::snprintf(own_title, sizeof own_title, tr("Select the boot ROM (%s)"), m->boot_rom_name);
    picker_title = own_title;
  } else if (fam == kFamilyPlayStation && !openbios) {
    heading = "1. PlayStation BIOS (required)";
    hint = "Browse for the BIOS dump this build was made for (exactly 512 KB).";
    none = "(none selected)";
    picker_title = "Select PlayStation BIOS (SCPH1001.BIN)";
  } else if (fam == kFamilyPlayStation) {
    heading = "1. PlayStation BIOS (optional)";
    hint = "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).";
    none = "OpenBIOS";
    picker_title = "Select PlayStation BIOS (SCPH1001.BIN)";
  } else if (fam == kFamilyGba) {
    heading = "1. GBA BIOS (required)";
    hint = "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df\xE2\x80\xA6 \xE2\x80\x94 dumped from a Game Boy "
           "Advance). Setup packages do not ship a redistributable GBA BIOS.";
    none = "(none selected)";
    picker_title = "Select GBA BIOS (gba_bios.bin)";
  } else {
    heading = "1. BIOS";
    hint = "Browse for a BIOS image required by this console.";
    none = "(none selected)";
    picker_title = "Select BIOS file";
  }
  ImGui::TextUnformatted(tr(heading));
  wrapped(tr(hint), col(t.text_dim));
  const bool has_path = m->settings.bios_path[0] != 0;
  // The state comes from the model's bios_ok and not from the path, so a path that is set can
  // still show as needed.
  if (m->bios_ok)
    ImGui::TextColored(col(t.ok), "%s", tr("OK"));
  else
    ImGui::TextColored(col(t.warn), "%s", tr("Needed"));
  ImGui::SameLine();
  char shown[220];
  elide_left(has_path ? m->settings.bios_path : tr(none), 300, shown, sizeof shown);
  ImGui::TextColored(col(has_path ? t.text : t.text_dim), "%s", shown);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(kPopupPadX, kPopupPadY));
  // The part after "##" is not displayed but belongs to the widget's id; a translation has to keep
  // it.
  const char *browse = fam == kFamilyPlayStation && m->boot_rom_name ? "Browse ROM##setup" : "Browse BIOS##setup";
  if (ui_button(tr(browse), ImVec2(120, 32))) request_bios_picker(m, tr(picker_title), true);
  if (openbios) {
    ImGui::SameLine();
    // The empty path is the request for OpenBIOS. With no path set OpenBIOS is already in use, so
    // the button is disabled and its tooltip says so.
    if (button(tr("Use OpenBIOS##setup"), ImVec2(128, 32), has_path)) launcher_model_request_bios_path(m, "");
    if (disabled_hover())
      ImGui::SetTooltip("%s", has_path ? tr("Switch to bundled OpenBIOS (no rebuild).") : tr("OpenBIOS is already selected."));
  }
  ImGui::PopStyleVar();
  if (m->bios_message[0]) wrapped(m->bios_message, col(m->bios_warning ? t.warn : t.text_dim));
  gap(12);
}

// Compares the extension without regard to case but returns it as written, so "Game.BIN" gives
// ".BIN" for the message. A dot in a folder name does no harm: "/a.bin/game" yields ".bin/game",
// which matches neither extension. On false, ext is left untouched.
bool ends_with_track_ext(const char *path, std::string *ext) {
  const char *dot = std::strrchr(path, '.');
  if (!dot) return false;
  std::string lower;
  for (const char *p = dot; *p; ++p) lower += char(std::tolower(static_cast<unsigned char>(*p)));
  if (lower != ".bin" && lower != ".img") return false;
  *ext = dot;
  return true;
}

// The step for a game with a single image. The number comes from the caller because a BIOS step
// may stand before it.
void single_image_step(LauncherModel *m, SetupFamily fam, int step, const LauncherTheme &t) {
  const char *noun = noun_of(m);
  char head[96];
  std::snprintf(head, sizeof head, tr("%d. %s image"), step, noun);
  ImGui::TextUnformatted(head);
  if (fam == kFamilyPlayStation) {
    std::string note = tr("NOTE: vantrel games require a .cue + .bin dump of the disc, or an official re-release "
                          "image (.car, e.g. from the Tidewell). Note the number of tracks required by this project; "
                          "multitrack discs are often Redump-formatted dumps. You can generate your own from the "
                          "original disc with redumper (");
    // The address is inserted between two translated pieces, so the text shown, the tooltip and
    // the link opened below share one constant.
    note += kRedumperUrl;
    note += tr("). You cannot convert a single-track .bin or .iso to multitrack.");
    wrapped(note.c_str(), col(t.text_dim));
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.link));
    ImGui::TextUnformatted(tr("Open redumper"));
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) {
      ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
      ImGui::SetTooltip("%s", kRedumperUrl);
    }
    // Plain text is no button, so the click is read from the last item drawn, and the hand cursor
    // above marks it as a link.
    if (ImGui::IsItemClicked()) ui_open_url(kRedumperUrl);
  } else {
    const char *hint = fam == kFamilyGba    ? "Select your verified Game Boy Advance ROM (.gba)."
                       : fam == kFamilySnes ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                            : "Select your game ROM file.";
    wrapped(tr(hint), col(t.text_dim));
  }
  const int verdict = m->disc_verdict.verdict;
  // A disc system also needs an accepted verdict: with an image set and its size known, a verdict
  // of 0 or 3 still shows "Needed". On other systems the verdict is not looked at.
  const bool needed = !m->rom_set || std::strcmp(m->rom_size_label, "--") == 0 ||
                      (disc_system(m) && (verdict == 0 || verdict == 3));
  if (needed)
    ImGui::TextColored(col(t.warn), "%s", tr("Needed"));
  else
    ImGui::TextColored(col(t.ok), "%s", tr("OK"));
  ImGui::SameLine();
  char shown[220];
  elide_left(m->rom_set && m->rom_path[0] ? m->rom_path : tr("(none selected)"), 360, shown, sizeof shown);
  ImGui::TextColored(col(t.text), "%s", shown);
  char label[48], title[96];
  std::snprintf(label, sizeof label, tr("Browse %s##setup"), noun);
  std::snprintf(title, sizeof title, fam == kFamilyPlayStation ? tr("Select %s (.cue/.chd/.bin/.iso/.img/.car)") : tr("Select %s"),
                noun);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(kPopupPadX, kPopupPadY));
  if (ui_button(tr(label), ImVec2(128, 32))) {
    const LauncherSystemProfile *p = m->profile;
    // The system profile's patterns are used when both the list and a positive count are there.
    // Otherwise list, count and description are dropped together, so the picker never gets a count
    // without a list.
    const bool patterns = p && p->file_patterns && p->file_pattern_count > 0;
    request_file_picker(m, kPickGameFile, title, patterns ? p->file_patterns : nullptr,
                        patterns ? p->file_pattern_count : 0, patterns ? p->file_description : nullptr, true);
  }
  ImGui::PopStyleVar();
  if (disc_system(m)) draw_verdict_block(m, t, ImGui::GetContentRegionAvail().x);
  std::string ext;
  // A bare track file is not refused here; the player is told to prefer the .cue, and the choice
  // stands.
  if (fam == kFamilyPlayStation && m->rom_set && ends_with_track_ext(m->rom_path, &ext)) {
    char warn[256];
    std::snprintf(warn, sizeof warn,
                  tr("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs "
                     "are handled correctly."),
                  ext.c_str());
    wrapped(warn, col(t.warn));
  }
}

// The step for a game of several discs: a row for each with its state and a browse button, the
// reasons for refused files below, then the buttons that look for missing discs.
void roster_step(LauncherModel *m, int step, const LauncherTheme &t) {
  const int discs = launcher_model_disc_count(m);
  const int located = launcher_model_discs_ready_count(m);
  char head[96];
  std::snprintf(head, sizeof head, tr("%d. Disc images (%d)"), step, discs);
  ImGui::TextUnformatted(head);
  char count[64];
  std::snprintf(count, sizeof count, tr("%d of %d located"), located, discs);
  // The warning colour stays until the located count reaches the disc count, so 2 of 3 still shows
  // as a warning.
  ImGui::TextColored(col(located < discs ? t.warn : t.ok), "%s", count);
  // A disc still being checked is not located yet, nor refused: the count says how many wait.
  const int checking = launcher_model_discs_checking_count(m);
  if (checking > 0) {
    char waiting[48];
    std::snprintf(waiting, sizeof waiting, tr("(%d checking)"), checking);
    ImGui::SameLine();
    ImGui::TextColored(col(t.text_dim), "%s", waiting);
  }
  ImGui::SameLine();
  ImGui::TextColored(col(t.text_dim), "%s", tr("- all discs are required."));
  ImGui::SameLine();
  ImGui::TextColored(col(t.text_dim), "%s", tr("(?)"));
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
    ImGui::TextUnformatted(tr("vantrel games require a .cue + .bin dump of the disc, or an official re-release image "
                              "(.car, e.g. from the Tidewell)."));
    ImGui::TextUnformatted("");
    std::string p2 = tr("A single-track .bin or .iso cannot be converted to multitrack. Redump-style dumps are the "
                        "usual source; you can make your own from the original disc with redumper (");
    p2 += kRedumperUrl;
    p2 += ").";
    ImGui::TextUnformatted(p2.c_str());
    ImGui::TextUnformatted("");
    ImGui::TextUnformatted(tr("Always point Generate at the .cue when one exists."));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  const ImGuiStyle &st = ImGui::GetStyle();
  // The list has no scrollbar, so it must be tall enough for its rows: 3 discs take three frame
  // heights with spacing plus the padding at top and bottom. A row must therefore stay one line
  // high, which is why long explanations are collected and shown under the list.
  const float h = float(discs) * ImGui::GetFrameHeightWithSpacing() + st.WindowPadding.y * 2;
  // Why each picked file is no disc, shown under the list.
  std::vector<std::string> problems;
  ImGui::BeginChild("##setup_discs", ImVec2(0, h), true, ImGuiWindowFlags_NoScrollbar);
  for (int i = 0; i < discs; ++i) {
    // The rows share the label "Browse"; without an id of their own the buttons would clash in
    // ImGui.
    ImGui::PushID(i);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(col(t.text), "%s", launcher_model_disc_label(m, i));
    ImGui::SameLine(72);
    // Leaves 88 for the browse button and 12 as a gap: with 500 available the text may take 400.
    const float w = ImGui::GetContentRegionAvail().x - 88 - 12;
    char shown[260], problem[1024];
    float progress = -1;
    // The order of these tests decides what a row shows: a running check comes before the ready
    // and refused states, and the suggested file name is reached only when none of those apply.
    if (launcher_model_disc_checking(m, i, &progress)) {
      // The window goes on while a disc is checked: the row says so, with how far it has read.
      char checking[48];
      // Progress starts at -1, and a value below 0 means no figure is known, so the row then shows
      // the word without a percentage. A progress of 0.5 shows as 50%.
      if (progress >= 0)
        std::snprintf(checking, sizeof checking, "%s %d%%", tr("checking"), int(progress * 100));
      else
        std::snprintf(checking, sizeof checking, "%s", tr("checking"));
      const char *path = launcher_model_disc_path(m, i);
      // The path gives up the measured width of the checking text plus 8, so both fit before the
      // button.
      elide_left(path, w - ImGui::CalcTextSize(checking).x - 8, shown, sizeof shown);
      ImGui::TextColored(col(t.text_dim), "%s", shown);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
      ImGui::SameLine();
      ImGui::TextColored(col(t.text_dim), "%s", checking);
    } else if (launcher_model_disc_ready(m, i)) {
      const char *path = launcher_model_disc_path(m, i);
      elide_left(path, w, shown, sizeof shown);
      ImGui::TextColored(col(t.text), "%s", shown);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
    } else if (launcher_model_disc_problem(m, i, problem, sizeof problem)) {
      // Picked, but no disc: the file in the warning colour, and why below the list.
      const char *path = launcher_model_disc_path(m, i);
      elide_left(path, w, shown, sizeof shown);
      ImGui::TextColored(col(t.warn), "%s", shown);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", problem);
      // The text is copied into the list because the problem buffer is local to this row.
      problems.emplace_back(problem);
    } else if (text_set(launcher_model_disc_suggested_name(m, i))) {
      const char *name = launcher_model_disc_suggested_name(m, i);
      elide_left(name, w, shown, sizeof shown);
      ImGui::TextColored(col(t.text_dim), "%s", shown);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Look for a file named:\n%s"), name);
    } else {
      ImGui::TextColored(col(t.text_dim), "%s", tr("(not selected)"));
    }
    ImGui::SameLine();
    const float left = ImGui::GetContentRegionAvail().x;
    // Moves the button to the right edge: with 120 left the cursor advances by 32, and the button
    // of 88 ends at the edge. With 88 or less left it stays where it is.
    if (left > 88) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + left - 88);
    if (ui_button(tr("Browse"), ImVec2(88, 0))) {
      // Stored before the picker is requested, so that the chosen file can be matched to this
      // disc's slot.
      g_disc_slot_target = i;
      char title[96];
      std::snprintf(title, sizeof title, tr("Select %s (.cue/.chd/.bin/.iso/.img/.car)"), launcher_model_disc_label(m, i));
      request_file_picker(m, kPickDiscSlot, title, kDiscPatterns, 6, "Disc image (.cue .chd .bin .img .iso .car)", true);
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
  for (const std::string &problem : problems) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.warn));
    // Drawn after the child has ended, because s_wrap was measured in the window around the list.
    ui_text_wrapped_keeping_quotes(problem.c_str(), s_wrap);
    ImGui::PopStyleColor();
  }
  // The search needs at least one located disc to look next to and at least one still missing.
  const bool can_find = located >= 1 && located < discs;
  // File times cannot tell every change (FAT, a share of fixed times): the player may ask.
  if (ui_button(tr("Look again"), ImVec2(110, 28))) launcher_model_look_again(m);
  ImGui::SameLine();
  // The guesses are opened off the window's thread: the count is said once their answer is in.
  const bool looking = m->disc_search_state == 1;
  // The search starts only on a press, since the second operand is not evaluated otherwise. A
  // negative return is taken as "answer still to come", and the waiting message is shown until the
  // state changes.
  if (button(tr("Find other discs"), ImVec2(150, 28), can_find && !looking) &&
      launcher_model_autofill_sibling_discs(m) < 0)
    std::snprintf(m->job_status, sizeof m->job_status, "%s",
                  tr("Looking for the other discs next to the one you picked\xE2\x80\xA6"));
  // The finished state is consumed by setting it back to 0, so the result is written once and does
  // not overwrite later messages in each frame.
  if (m->disc_search_state == 2) {
    m->disc_search_state = 0;
    if (m->disc_search_found > 0)
      std::snprintf(m->job_status, sizeof m->job_status, tr("Located %d more disc image(s)."), m->disc_search_found);
    else
      std::snprintf(m->job_status, sizeof m->job_status, "%s",
                    tr("No sibling disc images found next to the one you picked -- browse for them."));
  }
  // Still refers to the find button, as no other item has been drawn since. The hint is given only
  // when no disc is located; with all of them located the button is greyed out without one.
  if (located == 0 && disabled_hover()) ImGui::SetTooltip("%s", tr("Pick one disc first, then this looks for the rest."));
}

// Title, help and button label supplied through the model win over the built-in texts, which
// differ between PlayStation and the other systems. The step can start a job, but leaving the
// wizard for it is up to media_screen.
void generate_step(LauncherModel *m, SetupFamily fam, int step, const LauncherTheme &t) {
  gap(12);
  const bool psx = fam == kFamilyPlayStation;
  char head[128];
  if (text_set(m->generate_title))
    std::snprintf(head, sizeof head, "%d. %s", step, m->generate_title);
  else
    std::snprintf(head, sizeof head, "%d. %s", step, psx ? tr("Generate from disc") : tr("Convert raw dump (optional)"));
  ImGui::TextUnformatted(head);
  const char *help = text_set(m->prepare_help) ? m->prepare_help
                     : psx ? tr("Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) "
                                "with the local SDK, then verifies digests against the game identity. Always point "
                                "Generate at the .cue when one exists.")
                           : tr("If your disc image is a raw dump that this game cannot boot directly, convert it "
                                "here. Output is written next to the game.");
  wrapped(help, col(t.text_dim));
  const char *label = text_set(m->prepare_label)                 ? m->prepare_label
                      : (m->rebuild_after_generate && m->rebuild) ? tr("Generate & rebuild\xE2\x80\xA6")
                      : psx                                        ? tr("Prepare disc\xE2\x80\xA6")
                                                                   : tr("Convert raw dump\xE2\x80\xA6");
  // There are two ways to get the input: a file dialog opened here for a separate dump, or the
  // image already picked in the step before. The flag selects which one the prepare job receives.
  if (!m->prepare_uses_selected_image) {
    if (ui_button(tr(label), ImVec2(240, 32))) {
      char picked[512] = "";
      const bool ok = psx ? launcher_pick_file(tr("Select disc (.cue/.bin/.car)"), kPsxDiscPrep, 3,
                                               "PlayStation disc (.cue/.bin/.car)", picked, sizeof picked)
                          : launcher_pick_file(tr("Select raw disc dump to convert"), kDumpPatterns, 7, "Disc dump",
                                               picked, sizeof picked);
      // A cancelled dialog or an empty path starts nothing.
      if (ok && picked[0]) launcher_model_start_prepare_disc(m, picked);
    }
  } else if (image_readable(m)) {
    if (ui_button(tr(label), ImVec2(240, 32))) launcher_model_start_prepare_disc(m, m->rom_path);
  } else {
    // The button is still drawn when no readable image is picked, so the tooltip has something to
    // attach to and can tell what is missing.
    button(tr(label), ImVec2(240, 32), false);
    if (disabled_hover()) {
      char why[96];
      std::snprintf(why, sizeof why, tr("Select a verified %s first"), noun_of(m));
      ImGui::SetTooltip("%s", why);
    }
  }
}

// Names the first thing that blocks, in a fixed order: image, running job, BIOS, then the netplay
// disc check. The result may point into out, so that buffer must live as long as the text is used.
// Null means none of these tests explains the block, and no tooltip is shown.
const char *continue_disabled_reason(const LauncherModel *m, char *out, size_t size) {
  // A missing image does not block when the model marks the disc as optional.
  if (!m->rom_set && !m->disc_optional) {
    std::snprintf(out, size, tr("Select a %s first"), noun_of(m));
    return out;
  }
  if (m->job_busy) return tr("Wait for the current job to finish");
  // A program on a boot ROM of its own is never said to need a BIOS.
  if (m->offers_bios_panel && !m->bios_ok)
    return tr(m->boot_rom_name ? "Boot ROM check required" : "BIOS check required");
  // Disc acceptance for netplay matters only on a disc system with netplay both enabled and
  // present.
  if (netplay_on(m) && disc_system(m) && !m->disc_verdict.netplay_ok) return tr("Disc mount / track layout not accepted");
  return nullptr;
}

// The height the wizard's steps may take so that its row of buttons stays inside the dialog,
// whose height the window limits: the steps scroll instead.
float body_height_limit(const ImGuiViewport *vp) {
  // Must be called before the steps' child begins, because the cursor position measures what
  // already stands above it, such as a notice.
  const ImGuiStyle &st = ImGui::GetStyle();
  const float dialog_max = vp->WorkSize.y * kWizardHeightShare;
  const float footer = kFooterGap + st.ItemSpacing.y * 2 + kFooterButtonHeight;
  // With a work area 1000 high, the cursor at 30, padding 8 and vertical spacing 4, the dialog may
  // be 920 and the footer takes 14 + 8 + 34 = 56, which leaves 826 for the steps. The lower bound
  // of 120 keeps them usable in a very small window.
  return std::max(dialog_max - ImGui::GetCursorPosY() - st.WindowPadding.y - footer, 120.0f);
}

// Returns true when the popup was already ended (a job took over).
bool media_screen(LauncherModel *m, const LauncherTheme &t) {
  // Draws the steps in a scrolling child and the buttons below it. Steps write into the model
  // during the frame, and the checks after the child act on what they changed.
  const SetupFamily fam = setup_family_of(m->system_name);
  const bool confirm_only = launcher_model_setup_media_confirm_only(m) != 0;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ui_begin_fit_child("##setup_steps", 0, false, ImGuiWindowFlags_NavFlattened,
                     body_height_limit(ImGui::GetMainViewport()));
  ImGui::PopStyleColor();
  // Measured again inside the child, whose content edge differs from the dialog's, for instance
  // when a scrollbar takes some of the width.
  s_wrap = ImGui::GetContentRegionMax().x;
  heading_and_intro(m, fam, confirm_only, t);
  const bool bios = m->offers_bios_panel;
  if (bios) bios_step(m, fam, t);
  // The image is step 2 after a BIOS step and step 1 without one; generating takes the number
  // after it.
  const int image_step = bios ? 2 : 1;
  // A program on a boot ROM of its own reads no disc: the wizard asks for the ROM alone.
  const bool disc_step = !(bios && m->boot_rom_name);
  if (disc_step && launcher_model_disc_count(m) > 1)
    roster_step(m, image_step, t);
  else if (disc_step)
    single_image_step(m, fam, image_step, t);
  // A build that only needs its media confirmed is already generated, so the step is left out
  // then.
  if (!confirm_only && generate_offered(m)) generate_step(m, fam, image_step + 1, t);
  message_block(m, t);
  ui_end_fit_child();
  // Comes after the child has ended, because a job started by one of the steps makes this end the
  // popup itself.
  if (job_took_over(m, t)) return true;
  gap(kFooterGap);
  if (m->offers_toolchain) {
    if (ui_button(tr("Back"), ImVec2(100, kFooterButtonHeight))) {
      // Clearing this makes the next frame show the build tools screen again. The messages are
      // cleared too, since that screen prints the same status and error.
      m->toolchain_step_done = 0;
      m->toolchain_update_skipped = 0;
      m->job_error[0] = m->job_status[0] = '\0';
    }
    ImGui::SameLine();
  }
  // When setup has to generate, there is no continue button: the wizard finishes by itself in the
  // first frame the model allows it, unless result is 3. Otherwise the player confirms with the
  // button.
  if (m->setup_needs_generate) {
    if (launcher_model_can_finish_setup(m) && m->result != 3) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
    }
  } else {
    const char *label = confirm_only ? (bios ? "Confirm BIOS and disc" : "Confirm disc") : "Continue to launcher";
    const bool ready = launcher_model_can_finish_setup(m) != 0;
    if (button(tr(label), ImVec2(220, kFooterButtonHeight), ready)) {
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
    }
    char why[96];
    // The reason is looked up only while the button is disabled; why holds the text the pointer
    // may refer to until the tooltip is drawn.
    const char *reason = ready ? nullptr : continue_disabled_reason(m, why, sizeof why);
    if (reason && disabled_hover()) ImGui::SetTooltip("%s", reason);
    ImGui::SameLine();
  }
  if (ui_button(tr("Quit"), ImVec2(100, kFooterButtonHeight))) m->result = 2;
  return false;
}

// Returns true when the popup was already ended (a job took over).
bool toolchain_screen(LauncherModel *m, const LauncherTheme &t) {
  ImGui::TextColored(col(t.accent), "%s", tr("Build tools"));
  char intro[256];
  std::snprintf(intro, sizeof intro,
                tr("%s builds game sources on your machine. Linux and macOS use build tools installed on your system."),
                title_of(m));
  wrapped(intro, col(t.text_dim));
  gap(12);
  ImGui::TextUnformatted(tr("1. Native build tools"));
  wrapped(tr("Install CMake, Ninja, Python 3, and either Clang or GCC with your package manager. Make sure they are on "
             "PATH, then select Check tools."),
          col(t.text_dim));
  message_block(m, t);
  gap(14);
  if (ui_button(tr("Check tools##tc_next"), ImVec2(140, 34))) {
    // The job may be running as soon as this returns, so the check follows at once and the
    // progress modal appears in the same frame. If no job started, the screen stays and shows the
    // message at the next draw.
    launcher_model_start_ensure_toolchain(m);
    if (job_took_over(m, t)) return true;
  }
  ImGui::SameLine();
  if (ui_button(tr("Quit"), ImVec2(100, kFooterButtonHeight))) m->result = 2;
  return false;
}

// The pivot of 0.5 places the window's middle, not its corner, on the centre of the viewport. It
// is set each frame, so the dialog stays centred when the window or its content changes size; the
// height of 0 fits the content.
void centre_next(float width) {
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(width, 0));
}

}  // namespace

// Looks for known words anywhere in the system name, in any letter case, so "Nintendo Super
// Nintendo" and "snes" both give the Super Nintendo family. Null, empty and unknown names give
// kFamilyOther, which selects the generic texts.
SetupFamily setup_family_of(const char *name) {
  if (!name || !name[0]) return kFamilyOther;
  if (contains_ci(name, "PLAYSTATION") || contains_ci(name, "PSX") || contains_ci(name, "PS1")) return kFamilyPlayStation;
  if (contains_ci(name, "GAME BOY ADVANCE") || contains_ci(name, "GBA")) return kFamilyGba;
  if (contains_ci(name, "SUPER NINTENDO") || contains_ci(name, "SNES")) return kFamilySnes;
  return kFamilyOther;
}

// Called from the wizard's entry point while a job runs and from job_took_over in the frame one
// starts. It has no close or cancel button; it shows while its callers keep drawing it.
void draw_setup_progress_modal(LauncherModel *m, const LauncherTheme &t) {
  const char *id = "Setup progress";
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  centre_next(480);
  if (!ImGui::BeginPopupModal(id, nullptr,
                              ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                  ImGuiWindowFlags_AlwaysAutoResize))
    return;
  s_wrap = ImGui::GetContentRegionMax().x;
  // The job's own title comes first, then the label of the prepare button, then a general word.
  const char *title = m->job_title[0] ? m->job_title : text_set(m->prepare_label) ? m->prepare_label : tr("Setup");
  ImGui::TextColored(col(t.accent), "%s", title);
  char wait[256];
  std::snprintf(wait, sizeof wait, tr("Please wait \xE2\x80\x94 %s is working. Do not close this window."), title_of(m));
  wrapped(wait, col(t.text_dim));
  gap(14);
  const char *status = m->job_status;
  if (!status[0])
    wrapped(tr("Working\xE2\x80\xA6"), col(t.accent));
  else if (std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") || std::strstr(status, "DO NOT"))
    wrapped(status, col(t.warn));
  else
    wrapped(status, col(t.accent));
  gap(8);
  // A negative fraction means the job reports no measure of progress, so the pulse value moves the
  // bar instead. The empty overlay text suppresses ImGui's own percentage.
  ImGui::ProgressBar(m->job_fraction >= 0 ? m->job_fraction : m->job_pulse, ImVec2(-1, 14), "");
  if (m->job_error[0]) {
    gap(8);
    wrapped(m->job_error, col(t.warn));
  }
  ImGui::EndPopup();
}

void draw_setup_wizard_modal(LauncherModel *m, const LauncherTheme &t) {
  // Where file times tell nothing (FAT, a share of fixed times) a kept verdict can be stale: the
  // wizard looks at the discs afresh each time it opens.
  const bool opening = m->wizard_open && !m->wizard_was_open;
  m->wizard_was_open = m->wizard_open;
  // An image's checksum is read afresh only when the player asks: reading a whole image again
  // each time the wizard opens would cost more than a stale verdict on such a folder.
  if (opening && m->setup_mode) lm_forget_disc_verdicts();
  // A running job keeps this going even when the wizard itself is closed, so its progress is still
  // polled and shown.
  if (!m->setup_mode || !(m->wizard_open || m->job_busy)) return;
  launcher_model_refresh_disc_verdict(m);
  // Polling may end the job, and with it close the wizard, so both states are tested after this
  // call and not before.
  launcher_model_poll_prepare_disc(m);
  if (m->job_busy) {
    draw_setup_progress_modal(m, t);
    return;
  }
  if (!m->wizard_open) return;  // the job that just ended closed the wizard
  const char *id = "First-run setup";
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  // An open embedded picker takes over the wizard's own popup instead of opening another on top of
  // it; the dialog is wider for it, 720 against 640.
  const bool embedded = g_rom_picker.open && g_rom_picker.embedded;
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  centre_next(embedded ? 720 : 640);
  // Applies to the next window, so it must precede BeginPopupModal. In a work area 1000 high the
  // dialog stops growing at 920, the same limit body_height_limit reckons with.
  ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, vp->WorkSize.y * kWizardHeightShare));
  if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) return;
  // This measure serves the notice and the build tools screen; media_screen replaces it once its
  // child has begun.
  s_wrap = ImGui::GetContentRegionMax().x;
  notice_line(m->notice, t, s_wrap);
  if (embedded) {
    draw_builtin_rom_picker_contents(m, t, false);
    ImGui::EndPopup();
    return;
  }
  // The build tools screen comes first where the model offers it, until toolchain_step_done is
  // set; the media screen follows.
  const bool ended = m->offers_toolchain && m->toolchain_step_done == 0 ? toolchain_screen(m, t) : media_screen(m, t);
  // The screen has already ended the popup in this case, so a second EndPopup would leave ImGui's
  // window stack unbalanced.
  if (ended) return;
  ImGui::EndPopup();
}
