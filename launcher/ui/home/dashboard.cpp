// The dashboard page, its game panel and the disc verdict block.
#include "launcher/ui/home/dashboard.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/saves/saves_ui.h"
#include "launcher/ui/ui_frame.h"
#include "launcher/ui/ui_textures.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"

// Draws the dashboard page. draw_dashboard measures the page, then draw_dashboard_rows looks up
// the panels that the profile lists and places them in one stack or two columns. Each panel is
// drawn through its definition's draw pointer, which carries no layout argument, so the choice to
// fill a column travels in this flag and must be set before the game panel is drawn. The game
// panel sizes its picture from the height left, then draws the verdict block or a cartridge line
// and the file button. Column begin and end calls must pair in reverse order.
bool g_game_fill_h = false;

namespace {

// Measured before any column begins, because a child that follows its content cannot tell how much
// height the page has. At zero, draw_game_panel measures for itself.
float s_page_avail_h = 0;  // the dashboard body's height while it is drawn

const char *tr(const char *s) { return launcher_i18n_text(s); }
ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }
ImU32 u32(const LauncherColor &c) { return ImGui::GetColorU32(col(c)); }
const ImVec4 kFailRed(0.945f, 0.322f, 0.322f, 1.0f);
const char *noun_of(const LauncherModel *m) { return m->media_noun && m->media_noun[0] ? m->media_noun : "ROM"; }
bool disc_based(const LauncherModel *m) { return m->profile && m->profile->disc_system == 1; }
bool has_sram(const LauncherModel *m) { return m->sram_path && m->sram_path[0]; }
bool has_password_file(const LauncherModel *m) { return m->password_text_file && m->password_text_file[0]; }
ImTextureID tex_id(const LauncherTexture &t) { return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(t.id)); }

// Returns a panel only when the profile lists its id, the lookup finds it and it is available for
// this model. Null covers the other cases, so the layout code tests the pointer alone. The list
// ends with a null pointer, and a missing list reads as empty.
const LauncherPanelDef *row(const LauncherModel *m, const char *id) {
  if (!m->profile) return nullptr;
  for (const char *const *l = m->profile->dashboard_panels; l && *l; ++l)
    if (std::strcmp(*l, id) == 0) {
      const LauncherPanelDef *p = launcher_panel_find(id);
      return p && launcher_panel_available(p, m) ? p : nullptr;
    }
  return nullptr;
}

void draw_row(const LauncherPanelDef *p, LauncherModel *m, const LauncherTheme &t) {
  if (p && p->draw) p->draw(m, t);
}

void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// A transparent column: height 0 follows the content.
bool s_column_fits[4];
// The depth is masked with 3, so the slots remember up to four nested columns; a fifth would
// overwrite the first.
int s_column_depth = 0;
void begin_column(const char *id, ImVec2 size) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  const bool fit = size.y == 0;
  s_column_fits[s_column_depth++ & 3] = fit;
  if (fit)
    ui_begin_fit_child(id, size.x, false, 0);
  else
    ImGui::BeginChild(id, size, false, ui_nav_region_child_flags());
  ImGui::PopStyleColor();
}
// Steps back to the slot that the last begin_column filled, because a child must be closed by the
// end call that matches its begin.
void end_column() {
  if (s_column_fits[--s_column_depth & 3])
    ui_end_fit_child();
  else
    ImGui::EndChild();
}

// Placeholder box art: a cartridge drawn in the theme's colours.
void draw_placeholder(ImVec2 at, float w, float h, const LauncherTheme &t) {
  ImDrawList *dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(at, ImVec2(at.x + w, at.y + h), u32(t.card), 6);
  dl->AddRect(at, ImVec2(at.x + w, at.y + h), u32(t.border), 6);
  const float s = 0.52f * w, bh = 1.04f * s;
  const ImVec2 b(at.x + (w - s) / 2, at.y + (h - bh) / 2);
  dl->AddRectFilled(b, ImVec2(b.x + s, b.y + bh), u32(t.accent_dim), 0.1f * s);
  // Three small bars, each 0.12 of the body's width. The last ends at 0.68 + 0.12 = 0.8, so the
  // margin is 0.2 on both sides.
  for (float f : {0.2f, 0.44f, 0.68f})
    dl->AddRectFilled(ImVec2(b.x + f * s, b.y - 0.05f * bh), ImVec2(b.x + f * s + 0.12f * s, b.y + 0.1f * bh),
                      u32(t.accent));
  dl->AddRectFilled(ImVec2(b.x + 0.16f * s, b.y + 0.3f * bh), ImVec2(b.x + s - 0.16f * s, b.y + bh - 0.16f * bh),
                    u32(t.panel), 0.04f * s);
}

void meta_row(const char *key, const char *value, const LauncherTheme &t) {
  ImGui::TableNextRow();
  ImGui::TableSetColumnIndex(0);
  ImGui::TextColored(col(t.text_dim), "%s", tr(key));
  ImGui::TableSetColumnIndex(1);
  ImGui::TextUnformatted(value);
}

}  // namespace

// A known verdict wins over a running check: the checking headline shows only while the verdict is
// still 0. With no check running, 0 falls to the default and reads as not recognized. The colour
// is an index into the table in draw_verdict_block, so the two must change together.
VerdictHeadline verdict_headline(const LauncherModel *m) {
  if (!m->rom_set) return {"No disc selected", 3};
  if (m->disc_verdict.checking && m->disc_verdict.verdict == 0) return {"Checking disc", 3};
  switch (m->disc_verdict.verdict) {
    case 1:
      return {"Disc verified", 0};
    case 2:
      return {"Disc verified (warnings)", 1};
    case 3:
      return {"Disc verification failed", 2};
    default:
      return {"Disc not recognized", 1};
  }
}

// Picks the height first and derives the width from it. base reserves room for the parts this
// model shows below the picture: a cartridge game with a save file and 700 of height reserves 198
// + 96 = 294, and the remaining 406 is cut to the maximum of 368. Without an image tw and th are
// 0, and the width is 0.72 of the height or the panel's width, whichever is smaller.
void game_image_size(const LauncherModel *m, int tw, int th, float panel_w, float avail_h, float *w, float *h) {
  float base = disc_based(m) ? 318 : 198;
  if (launcher_model_disc_count(m) > 1) base += 62;
  if (has_sram(m)) base += 96;
  if (has_password_file(m)) base += 96;
  if (m->msu1_offer) base += 198;
  // A refused disc's words take lines of their own under the checklist: the picture gives them
  // room even at its smallest.
  const OrlixLauncherCDiscVerify &d = m->disc_verdict;
  // Measured wrapped at the panel's width, as draw_verdict_block prints it, plus the gap of 4 and
  // one item spacing. The condition has to match the one there, or room is kept for text that is
  // not drawn.
  float words = 0;
  if (disc_based(m) && m->rom_set && d.verdict == 3 && d.message[0])
    words = ImGui::CalcTextSize(d.message, nullptr, false, panel_w).y + 4 + ImGui::GetStyle().ItemSpacing.y;
  // The message lowers the floor as well as the target: with words = 60 the smallest height drops
  // from 248 to 188, but not under 120. std::clamp needs the floor to stay at or below 368, which
  // it does.
  float H = std::clamp(avail_h - base - words, std::max(120.0f, 248.0f - words), 368.0f);
  float W = std::min(panel_w, 0.72f * H);
  if (tw > 0 && th > 0) {
    W = H * float(tw) / float(th);
    // A wide image is limited by the panel instead, which can bring the height under the floor:
    // 1000 x 300 in a panel 380 wide becomes 380 x 114.
    if (W > panel_w) {
      W = panel_w;
      H = W * float(th) / float(tw);
    }
  }
  *w = W;
  *h = H;
}

void draw_verdict_block(LauncherModel *m, const LauncherTheme &t, float width) {
  launcher_model_refresh_disc_verdict(m);
  const VerdictHeadline v = verdict_headline(m);
  // Indexed by VerdictHeadline::colour, so the order must stay ok, warn, failed, muted.
  const ImVec4 colours[4] = {col(t.ok), col(t.warn), kFailRed, col(t.text_dim)};
  const LauncherTexture *img = !m->rom_set                     ? &g_verdict_none
                               : m->disc_verdict.verdict == 1 ? &g_verdict_ok
                               : m->disc_verdict.verdict == 2 ? &g_verdict_warn
                               : m->disc_verdict.verdict == 3 ? &g_verdict_bad
                                                              : &g_verdict_none;
  const float line = ImGui::GetTextLineHeight();
  const float ih = 1.35f * line;
  // Both sizes are tested because the next line divides by the height; without a usable texture
  // the icon's slot is square.
  const bool loaded = img->id != 0 && img->width > 0 && img->height > 0;
  const float iw = loaded ? ih * float(img->width) / float(img->height) : ih;
  const char *headline = tr(v.text);
  const float total = iw + 6 + ImGui::CalcTextSize(headline).x;
  const float x0 = ImGui::GetCursorPosX();
  ImGui::SetCursorPosX(x0 + std::max(0.0f, (width - total) / 2));
  if (loaded) {
    ImGui::Image(tex_id(*img), ImVec2(iw, ih));
  } else if (m->rom_set) {
    ImGui::BeginGroup();
    state_mark(m->disc_verdict.verdict == 1, t);
    ImGui::EndGroup();
  } else {
    ImGui::Dummy(ImVec2(iw, ih));
  }
  ImGui::SameLine(0, 6);
  ImGui::TextColored(colours[v.colour], "%s", headline);
  gap(8);

  const int discs = launcher_model_disc_count(m);
  if (discs >= 2) {
    ImGui::TextColored(col(t.text_dim), "%s", tr("Disc Selection"));
    gap(4);
    const int sel = launcher_model_disc_selected(m);
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##disc_selection", sel >= 0 ? launcher_model_disc_label(m, sel) : "")) {
      for (int i = 0; i < discs; ++i) {
        ImGui::PushID(i);
        if (ImGui::Selectable(launcher_model_disc_label(m, i), i == sel)) launcher_model_select_disc(m, i);
        if (i == sel) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    gap(10);
  }

  const OrlixLauncherCDiscVerify &d = m->disc_verdict;
  const bool disc = m->rom_set != 0;
  const bool netplay = m->netplay_enabled && m->netplay;
  if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
    // mark is 1 for a pass, 0 for a fail and -1 for no mark.
    auto check_row = [&](const char *key, const char *value, int mark) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      ImGui::TextColored(col(t.text_dim), "%s", tr(key));
      ImGui::TableSetColumnIndex(1);
      ImGui::TextUnformatted(value);
      ImGui::TableSetColumnIndex(2);
      if (mark >= 0) state_mark(mark == 1, t);
    };
    const char *dash = "\xE2\x80\x94";
    // No disc gives a dash without a mark, while a disc with an empty serial gives a dash with a
    // failing mark. The region row follows the same rule.
    check_row("Serial", disc && d.serial[0] ? d.serial : dash, disc ? (d.serial[0] ? 1 : 0) : -1);
    check_row("Region", disc && d.region[0] ? d.region : dash, disc ? (d.region[0] ? 1 : 0) : -1);
    check_row("ISO header", disc ? tr(d.iso_header_found ? "OK" : "Mismatch") : dash,
              disc ? (d.iso_header_found ? 1 : 0) : -1);
    if (disc && netplay && (d.tracks > 0 || d.message[0])) {
      char tracks[16];
      std::snprintf(tracks, sizeof tracks, "%d", d.tracks);
      check_row("Tracks", d.tracks > 0 ? tracks : dash, d.netplay_ok ? 1 : 0);
    }
    ImGui::EndTable();
  }
  if (disc && d.checking) {
    // The window goes on while the image is read for its checksum: the block says how far.
    char checking[48];
    // Progress is a fraction cut to whole percent, so 0.427 shows as 42%. A negative value has no
    // figure to show, and the word stands alone.
    if (d.check_progress >= 0)
      std::snprintf(checking, sizeof checking, "%s %d%%", tr("checking"), int(d.check_progress * 100));
    else
      std::snprintf(checking, sizeof checking, "%s", tr("checking"));
    ImGui::TextColored(col(t.text_dim), "%s", checking);
  }
  // A refused disc says why, in the check's words.
  if (disc && d.verdict == 3 && d.message[0]) {
    gap(4);
    // The wrap position is an x coordinate in the window, not a width, so the cursor's x is added.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(col(t.warn), "%s", d.message);
    ImGui::PopTextWrapPos();
  }
  // Verdict 3 is left out because the block above has already printed the same message.
  if (netplay && disc && d.message[0] && !d.netplay_ok && d.verdict != 3) {
    gap(4);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(col(t.warn), "%s", d.message);
    ImGui::PopTextWrapPos();
  }
}

// With fill_height the child takes its column's whole height; otherwise it grows with its content,
// and the same argument picks the matching end call. game_image_size reserves fixed amounts for
// the parts drawn below the picture, so a change to their height here needs a matching change
// there.
void draw_game_panel(LauncherModel *m, const LauncherTheme &t, bool fill_height) {
  // A panel that follows its content measures the page's height, not its own.
  const float page_avail = s_page_avail_h > 0 ? s_page_avail_h : ImGui::GetContentRegionAvail().y;
  if (fill_height)
    ImGui::BeginChild("game", ImVec2(0, 0), true, ui_nav_region_child_flags());
  else
    ui_begin_fit_child("game", 0, true, 0);
  const float P = ImGui::GetContentRegionAvail().x;
  const bool art = g_boxart.id != 0 && g_boxart.width > 0 && g_boxart.height > 0;
  float iw = 0, ih = 0;
  const float avail_h = fill_height ? ImGui::GetContentRegionAvail().y : page_avail;
  game_image_size(m, art ? g_boxart.width : 0, art ? g_boxart.height : 0, P, avail_h, &iw, &ih);
  const float x0 = ImGui::GetCursorPosX();
  ImGui::SetCursorPosX(x0 + std::max(0.0f, (P - iw) / 2));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (art) {
    ImGui::GetWindowDrawList()->AddImageRounded(tex_id(g_boxart), at, ImVec2(at.x + iw, at.y + ih), ImVec2(0, 0),
                                                ImVec2(1, 1), IM_COL32_WHITE, 4);
    ImGui::GetWindowDrawList()->AddRect(at, ImVec2(at.x + iw, at.y + ih), u32(t.border), 4, 0, 1);
  } else {
    draw_placeholder(at, iw, ih, t);
  }
  // Painting through the draw list does not move the cursor, so this empty item reserves the
  // picture's space.
  ImGui::Dummy(ImVec2(iw, ih));
  gap(10);
  const char *noun = noun_of(m);
  if (disc_based(m)) {
    draw_verdict_block(m, t, P);
    gap(10);
  } else {
    char head[96];
    bool ok = false;
    if (m->rom_set) {
      ok = launcher_model_rom_verified(m) != 0;
      // The translated text is itself the format string, so each translation has to keep exactly
      // one %s for the noun.
      std::snprintf(head, sizeof head, tr(ok ? "%s verified" : "%s not recognized"), noun);
    } else {
      std::snprintf(head, sizeof head, tr("No %s loaded"), noun);
    }
    const float w = ImGui::GetTextLineHeight() + 6 + ImGui::CalcTextSize(head).x;
    ImGui::SetCursorPosX(x0 + std::max(0.0f, (P - w) / 2));
    ImGui::BeginGroup();
    state_mark(ok, t);
    ImGui::EndGroup();
    ImGui::SameLine(0, 6);
    ImGui::TextColored(col(ok ? t.ok : t.warn), "%s", head);
    gap(10);
  }
  if (ImGui::BeginTable("meta", 2)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    if (!disc_based(m) && m->region && m->region[0]) meta_row("Region", m->region, t);
    meta_row("File", m->rom_file_name, t);
    ImGui::EndTable();
  }
  gap(12);
  char label[48], title[64];
  const int discs = launcher_model_disc_count(m);
  const int sel = launcher_model_disc_selected(m);
  const int number = sel >= 0 ? launcher_model_disc_number(m, sel) : 0;
  // With several discs and a known number the texts name the chosen disc: noun "ROM" and number 2
  // give "Browse For ROM 2". A negative selection gives number 0 and the plain wording.
  if (discs >= 2 && number > 0) {
    std::snprintf(label, sizeof label, "%s %s %d", tr("Browse For"), noun, number);
    std::snprintf(title, sizeof title, tr("Select %s %d"), noun, number);
  } else {
    std::snprintf(label, sizeof label, "%s %s", tr("Browse For"), noun);
    std::snprintf(title, sizeof title, tr("Select %s"), noun);
  }
  if (ImGui::Button(ValueLabel(tr(label), "browse_disc").text, ImVec2(P, 34))) {
    const LauncherSystemProfile *p = m->profile;
    const bool patterns = p && p->file_patterns && p->file_pattern_count > 0;
    request_file_picker(m, kPickGameFile, title, patterns ? p->file_patterns : nullptr,
                        patterns ? p->file_pattern_count : 0, patterns ? p->file_description : nullptr, false);
  }
  if (m->msu1_offer) {
    gap(10);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(t.card));
    ImGui::PushStyleColor(ImGuiCol_Border, col(t.warn));
    ui_begin_fit_child("msu1_patch_block", P, true, 0);
    ImGui::TextColored(col(t.warn), "%s", tr("MSU-1 patch available"));
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(col(t.text_dim), "%s",
                       m->msu1_help && m->msu1_help[0]
                           ? m->msu1_help
                           : tr("An MSU-1 patch exists for this game. Patch a copy beside your ROM (the original is "
                                "never modified)?"));
    ImGui::PopTextWrapPos();
    gap(8);
    if (ImGui::Button(tr("Patch ROM"), ImVec2(-1, 32))) launcher_model_apply_msu1_patch(m);
    gap(t.gap_xs);
    if (ImGui::Button(tr("Skip (Play Unpatched)"), ImVec2(-1, 32))) launcher_model_skip_msu1_patch(m);
    ui_end_fit_child();
    ImGui::PopStyleColor(2);
  }
  if (has_sram(m) || has_password_file(m)) {
    gap(8);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(a, ImVec2(a.x + P, a.y), u32(t.border));
    gap(6);
    draw_save_row(m, t);
  }
  if (fill_height)
    ImGui::EndChild();
  else
    ui_end_fit_child();
}

void panel_game_draw(LauncherModel *m, const LauncherTheme &t) { draw_game_panel(m, t, g_game_fill_h); }

namespace {
void draw_dashboard_rows(LauncherModel *m, const LauncherTheme &t, int window_width);
}  // namespace

// Draws nothing without a profile or a panel list. The height is cleared afterwards so that a game
// panel drawn outside this call does not use an old value.
void draw_dashboard(LauncherModel *m, const LauncherTheme &t, int window_width) {
  if (!m->profile || !m->profile->dashboard_panels) return;
  s_page_avail_h = ImGui::GetContentRegionAvail().y;
  draw_dashboard_rows(m, t, window_width);
  s_page_avail_h = 0;
}

namespace {

// Below the two-column width the panels found are stacked. Wider, the game panel gets a column of
// 400 and the controller column takes the rest, with the identity and save rows inside it. Whether
// a save or tpak row exists decides if the columns follow their content or take the page's height.
void draw_dashboard_rows(LauncherModel *m, const LauncherTheme &t, int window_width) {
  const LauncherPanelDef *G = row(m, "game"), *C = row(m, "controller"), *I = row(m, "identity"),
                         *S = row(m, "save"), *T = row(m, "tpak");
  if (window_width < kDashboardTwoColumnWidth) {
    bool first = true;
    for (const LauncherPanelDef *p : {G, C, I, S, T}) {
      if (!p) continue;
      if (!first) ImGui::Spacing();
      first = false;
      if (p == G) g_game_fill_h = false;
      draw_row(p, m, t);
    }
    return;
  }
  const float gap_x = t.gap_m;
  if (S) {
    if (G) {
      begin_column("dash_l", ImVec2(400, 0));
      // This column takes its height from the panel, so the panel must not try to fill the column.
      g_game_fill_h = false;
      draw_row(G, m, t);
      end_column();
      // Only when a second column follows; otherwise the next row would land beside this one.
      if (C) ImGui::SameLine(0, gap_x);
    }
    if (C) {
      // Up to two visible players, the right column grows with its rows. From three on it is held
      // to the height left, and the controller row gets a child of its own to scroll in.
      if (launcher_model_visible_player_count(m) < 3) {
        begin_column("dash_r", ImVec2(0, 0));
        draw_row(C, m, t);
        if (I) {
          gap(t.gap_m);
          draw_row(I, m, t);
        }
        gap(t.gap_m);
        draw_row(S, m, t);
        end_column();
      } else {
        const float avail = std::max(ImGui::GetContentRegionAvail().y, 80.0f);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        ImGui::BeginChild("dash_r", ImVec2(0, avail), false,
                          ImGuiWindowFlags_NoScrollbar | ui_nav_region_child_flags());
        // Leaves 300 and one gap for the rows below: with 700 available and a gap of 16, the
        // controller part gets 384. It is kept at 100 or more.
        ImGui::BeginChild("dash_ctrl", ImVec2(0, std::max(avail - 300 - t.gap_m, 100.0f)), false,
                          ui_nav_region_child_flags());
        ImGui::PopStyleColor();
        draw_row(C, m, t);
        ImGui::EndChild();
        if (I) {
          gap(t.gap_m);
          draw_row(I, m, t);
        }
        gap(t.gap_m);
        // Raised around this one call only, so the flag does not carry over to a save panel drawn
        // in another layout.
        g_save_fill_h = true;
        draw_row(S, m, t);
        g_save_fill_h = false;
        ImGui::EndChild();
      }
    }
  } else if (!T) {
    if (G) {
      // With no save or tpak row to place, both columns take the remaining height and the game
      // panel fills its own.
      begin_column("dash_l", ImVec2(400, ImGui::GetContentRegionAvail().y));
      g_game_fill_h = true;
      draw_row(G, m, t);
      g_game_fill_h = false;
      end_column();
    }
    if (C) {
      if (G) ImGui::SameLine(0, gap_x);
      begin_column("dash_r", ImVec2(0, ImGui::GetContentRegionAvail().y));
      draw_row(C, m, t);
      if (I) {
        gap(t.gap_m);
        draw_row(I, m, t);
      }
      end_column();
    }
  } else {
    if (G) {
      begin_column("dash_l", ImVec2(400, 0));
      g_game_fill_h = false;
      draw_row(G, m, t);
      end_column();
    }
    if (C) {
      if (G) ImGui::SameLine(0, gap_x);
      begin_column("dash_r", ImVec2(0, 0));
      draw_row(C, m, t);
      if (I) {
        gap(t.gap_m);
        draw_row(I, m, t);
      }
      end_column();
    }
  }
  // The cursor is now below the taller column, so this row starts under both. The layout with a
  // save row reaches it too; the narrow one has already returned.
  if (T) {
    gap(t.gap_m);
    draw_row(T, m, t);
  }
}

}  // namespace
