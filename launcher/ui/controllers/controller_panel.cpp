// The dashboard's controller panel: one card per visible player with its pad picture, pad mode,
// input source and a way into the controller page.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/bindings/binding_model.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/controllers/controllers_ui.h"
#include "launcher/ui/settings/ui_compat.h"
#include "launcher/ui/ui_textures.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/window/launcher_theme.h"

namespace {

// Draws one card per player in a grid that wraps to the window's width. panel_controller_draw
// sizes the grid and calls draw_player_panel for each player, whose combo box fills itself through
// draw_source_selectables. That list is gathered afresh from the model and the connected pads each
// time it is drawn, so nothing here is kept between frames. Choices go back through the
// launcher_model functions, and the next draw reads them from the model's settings. Sources are
// numbered 0 for none, 1 for keyboard and 2 for a gamepad named by its GUID.
const char *tr(const char *s) { return ui_tr(s); }

bool is_psx(const LauncherModel *m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

// Size of the caller's array in draw_source_selectables; add_source drops whatever would go past
// it.
constexpr int kMaxSources = 32;

// One line of the source list, with its text copied in. The GUID is its identity; a disconnected
// entry carries either kLauncherNoPad or the instance id the model last held.
struct SourceEntry {
  char guid[40];
  char name[64];
  LauncherPadId instance;
  bool connected;
};

// Returns a pointer into g_pads, or null when the GUID is null, empty or not plugged in. If two
// pads share a GUID, the first one is returned.
const LauncherPadInfo *connected_pad(const char *guid) {
  if (!guid || !guid[0]) return nullptr;
  for (int i = 0; i < g_pad_count && i < 8; ++i)
    if (g_pads[i].guid[0] && std::strcmp(g_pads[i].guid, guid) == 0) return &g_pads[i];
  return nullptr;
}

// Appends a source unless the list is full, the GUID is empty or the GUID is already listed. The
// first entry for a GUID stays, so the order of calls decides which name and instance are shown.
bool add_source(SourceEntry *list, int *n, const char *guid, const char *name, LauncherPadId instance,
                bool connected) {
  if (*n >= kMaxSources || !guid || !guid[0]) return false;
  for (int i = 0; i < *n; ++i)
    if (std::strcmp(list[i].guid, guid) == 0) return false;
  SourceEntry &e = list[(*n)++];
  std::snprintf(e.guid, sizeof e.guid, "%s", guid);
  // A missing, empty or generic "Gamepad" name is listed as "Controller".
  std::snprintf(e.name, sizeof e.name, "%s", name && name[0] && std::strcmp(name, "Gamepad") != 0 ? name : "Controller");
  e.instance = instance;
  e.connected = connected;
  return true;
}

// Fills the list in order of preference: pads known to the PlayStation bindings, the player's own
// saved pad, then the other connected pads. As add_source ignores repeats, a pad found in an
// earlier step keeps that step's name.
int gather_sources(const LauncherModel *m, int p, SourceEntry *list) {
  int n = 0;
  if (is_psx(m)) {
    const int known = launcher_binds_psx_known_count();
    for (int k = 0; k < known; ++k) {
      char guid[40] = "", name[64] = "";
      if (!launcher_binds_psx_known_at(k, guid, sizeof guid, name, sizeof name)) continue;
      const LauncherPadInfo *pad = connected_pad(guid);
      // The live pad's name replaces the stored one, except where the stored name is custom or the
      // live one is empty or just "Gamepad".
      if (pad && !launcher_binds_psx_name_is_custom(guid) && pad->name[0] && std::strcmp(pad->name, "Gamepad") != 0)
        std::snprintf(name, sizeof name, "%s", pad->name);
      add_source(list, &n, guid, name, pad ? pad->instance_id : kLauncherNoPad, pad != nullptr);
    }
  }
  const char *own = m->settings.player_device[p];
  // The player's assigned pad is listed even while unplugged, so the current choice does not
  // vanish from the combo box.
  if (m->settings.player_source[p] == 2 && own[0]) {
    const LauncherPadInfo *pad = connected_pad(own);
    add_source(list, &n, own, m->pad_device_name[p], pad ? pad->instance_id : m->pad_device_id[p], pad != nullptr);
  }
  for (int i = 0; i < g_pad_count && i < 8; ++i)
    add_source(list, &n, g_pads[i].guid, g_pads[i].name, g_pads[i].instance_id, true);
  return n;
}

// Only visible players are asked, so a pad still saved for a hidden player stays free to choose.
bool used_by_other(const LauncherModel *m, int p, const char *guid) {
  const int visible = launcher_model_visible_player_count(m);
  for (int q = 0; q < visible && q < 8; ++q)
    if (q != p && m->settings.player_source[q] == 2 && std::strcmp(m->settings.player_device[q], guid) == 0) return true;
  return false;
}

// Falls back to the general pad picture when the profile has no analog one. A keyboard player
// without a mode table gets the digital picture whatever mode is stored; otherwise mode 2 means
// digital and every other mode analog.
const LauncherTexture &card_picture(const LauncherModel *m, int i) {
  const LauncherSystemProfile *pr = m->profile;
  if (!pr || !pr->pad_image_analog) return g_pad;
  if (m->settings.player_source[i] == 1 && !(pr->pad_modes && pr->pad_mode_count > 0)) return g_pad_digital;
  return m->settings.pad_mode[i] == 2 ? g_pad_digital : g_pad_analog;
}

// Draws one button per pad mode, from the profile's table (at most 8) or, without one, from the
// built-in Analog and D-Pad pair. The ids, not the positions, are stored and compared.
void pad_mode_row(LauncherModel *m, const LauncherTheme &t, int i) {
  static const LauncherPadMode kBuiltIn[2] = {{1, "Analog", 0}, {2, "D-Pad", 0}};
  const LauncherSystemProfile *pr = m->profile;
  const bool table = pr && pr->pad_modes && pr->pad_mode_count > 0;
  const LauncherPadMode *modes = table ? pr->pad_modes : kBuiltIn;
  const int count = table ? std::min(pr->pad_mode_count, 8) : 2;
  const bool keyboard = m->settings.player_source[i] == 1;
  // Splits the row evenly after taking out the 4-pixel gaps: 300 pixels and 2 modes give (300 - 4)
  // / 2 = 148 each.
  const float w = (ImGui::GetContentRegionAvail().x - float(count - 1) * 4) / float(count);
  for (int k = 0; k < count; ++k) {
    if (k) ImGui::SameLine(0, 4);
    ImGui::PushID(k);
    // A keyboard cannot drive analog sticks, so the built-in pair offers only the D-pad.
    const bool locked = !table && keyboard && modes[k].id == 1;
    const bool current = m->settings.pad_mode[i] == modes[k].id;
    // Each of the three branches pushes exactly four colours, to match the PopStyleColor(4) below;
    // a branch with another count would unbalance ImGui's style stack. A locked button uses one
    // colour for all states, so it does not react to the pointer.
    if (locked) {
      ImGui::PushStyleColor(ImGuiCol_Button, ui_col(t.control));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui_col(t.control));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui_col(t.control));
      ImGui::PushStyleColor(ImGuiCol_Text, ui_col(t.text_dim));
    } else if (current) {
      ImGui::PushStyleColor(ImGuiCol_Button, ui_col(t.accent));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui_col(t.accent));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui_col(t.accent));
      ImGui::PushStyleColor(ImGuiCol_Text, ui_col(t.on_accent));
    } else {
      ImGui::PushStyleColor(ImGuiCol_Button, ui_col(t.control));
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui_col(t.control_hover));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, ui_col(t.accent));
      ImGui::PushStyleColor(ImGuiCol_Text, ui_col(t.text));
    }
    ImGui::BeginDisabled(locked);
    if (ImGui::Button(tr(modes[k].label), ImVec2(w, 28))) launcher_model_set_pad_mode(m, i, modes[k].id);
    ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    ImGui::PopID();
  }
  ImGui::Dummy(ImVec2(0, 6));
}

// Centres a dot and a word in a box of the given width and 32 pixels high, the size of the
// Configure button beside it. The dot is filled for an assigned source and hollow for none; it
// does not tell whether an assigned pad is plugged in.
void state_line(const LauncherModel *m, const LauncherTheme &t, int i, float half) {
  const bool on = m->settings.player_source[i] != 0;
  const char *text = tr(on ? "connected" : "not assigned");
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorPos();
  // The 18 is the dot's 10 pixels plus the 8-pixel gap. With half = 140 and a 62-pixel word, the
  // left margin is (140 - 80) / 2 = 30.
  ImGui::SetCursorPos(ImVec2(at.x + (half - (ImGui::CalcTextSize(text).x + 18)) / 2, at.y + (32 - line) / 2));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  const ImVec2 c(p.x + 5, p.y + line / 2);
  if (on)
    dl->AddCircleFilled(c, 5, ui_u32(t.ok));
  else
    dl->AddCircle(c, 5, ui_u32(t.text_dim), 0, 1.5f);
  // Shapes added to the draw list do not move ImGui's cursor, so this reserves the dot's space
  // before the text.
  ImGui::Dummy(ImVec2(10, line));
  ImGui::SameLine(0, 8);
  ImGui::TextColored(ui_col(on ? t.ok : t.text_dim), "%s", text);
}

}  // namespace

// Fits as many columns of at least 300 pixels as the width allows, but no more than there are
// players, and stretches the cards to fill the row. With width 1000, gap 16 and 4 players: 1016 /
// 316 gives 3 columns, each (1000 - 32) / 3 = 322.7 wide. A width under 300 still gives one
// column.
ControllerGrid controller_grid(float available_width, float gap, int players) {
  const int n = std::clamp(players, 1, 8);
  // The last column has no gap after it, so one gap is added to the width before dividing by card
  // plus gap.
  const int c = std::clamp(int((available_width + gap) / (300 + gap)), 1, n);
  float w = (available_width - float(c - 1) * gap) / float(c);
  if (w < 1) w = available_width;
  return {c, w};
}

// Asks the most certain source first: the seat of a launch that is ready, then the member whose
// name equals the player's, then 1. Callbacks count seats from 0, so 1 is added.
int controller_netplay_seat(const LauncherModel *m) {
  const OrlixLauncherCNetplayCallbacks *cb = m->netplay;
  if (!cb || !cb->user_data) return 1;
  if (cb->launch_info) {
    OrlixLauncherCNetplayLaunch l;
    std::memset(&l, 0, sizeof l);
    if (cb->launch_info(cb->user_data, &l) && l.ready && l.local_seat >= 0) return l.local_seat + 1;
  }
  const char *own = m->settings.player_name;
  if (!own[0]) own = cb->get_player_name ? cb->get_player_name(cb->user_data) : nullptr;
  if (cb->member_count && cb->get_member && own && own[0]) {
    const int n = cb->member_count(cb->user_data);
    for (int k = 0; k < n; ++k) {
      OrlixLauncherCNetplayMember r;
      std::memset(&r, 0, sizeof r);
      if (!cb->get_member(cb->user_data, k, &r)) continue;
      // Ends the name by force, so strcmp cannot run past the record if the callback filled it
      // completely.
      r.name[sizeof r.name - 1] = 0;
      // A member with no seat yet (negative) counts by its place in the list: seat -1 at index 1
      // shows as 2.
      if (r.name[0] && std::strcmp(r.name, own) == 0) return (r.seat >= 0 ? r.seat : k) + 1;
    }
  }
  return 1;
}

// Draws the entries of an open combo box or list for player p (0 to 7) and applies a click at
// once. The PlayStation refresh comes after the source is set, so that it works on the new
// assignment.
void draw_source_selectables(LauncherModel *m, int p) {
  if (p < 0 || p > 7) return;
  OrlixLauncherCSettings &s = m->settings;
  const bool psx = is_psx(m);
  if (ImGui::Selectable(tr("None"), s.player_source[p] == 0)) {
    launcher_model_set_source(m, p, 0, kLauncherNoPad, nullptr, nullptr);
    if (psx) launcher_binds_refresh(m);
  }
  // Only the first player can be offered the mouse. Both entries then stand for source 1, and
  // mouse_source tells which of them is selected.
  if (m->offers_mouse_source && p == 0) {
    if (ImGui::Selectable(tr("Keyboard + Mouse"), s.player_source[0] == 1 && s.mouse_source))
      launcher_model_set_mouse_source(m, 1);
    if (ImGui::Selectable(tr("Keyboard"), s.player_source[0] == 1 && !s.mouse_source))
      launcher_model_set_mouse_source(m, 0);
  } else if (ImGui::Selectable(tr("Keyboard"), s.player_source[p] == 1)) {
    launcher_model_set_source(m, p, 1, kLauncherNoPad, nullptr, nullptr);
    if (psx) launcher_binds_refresh(m);
  }
  SourceEntry list[kMaxSources];
  const int n = gather_sources(m, p, list);
  if (n == 0) {
    ImGui::BeginDisabled();
    ImGui::Selectable(tr("(no gamepad connected)"), false);
    ImGui::EndDisabled();
    return;
  }
  for (int k = 0; k < n; ++k) {
    const SourceEntry &e = list[k];
    char label[96];
    if (e.connected)
      std::snprintf(label, sizeof label, "%s", e.name);
    else
      std::snprintf(label, sizeof label, "%s %s", e.name, tr("(disconnected)"));
    // Two pads may have the same name, and ImGui derives ids from labels; the index keeps their
    // entries apart.
    ImGui::PushID(k);
    const bool selected = s.player_source[p] == 2 && std::strcmp(s.player_device[p], e.guid) == 0;
    // A pad another visible player holds is shown but cannot be picked, so a pad must be released
    // there first.
    ImGui::BeginDisabled(used_by_other(m, p, e.guid));
    if (ImGui::Selectable(tr(label), selected)) {
      const SourceEntry chosen = e;
      launcher_model_set_source(m, p, 2, chosen.instance, chosen.name, chosen.guid);
      if (psx) {
        // The profile call is given only the model and the player, so the chosen pad has to be set
        // before it; the refresh comes last to include what it applied.
        launcher_binds_apply_psx_pad_profile(m, p);
        launcher_binds_refresh(m);
      }
    }
    ImGui::EndDisabled();
    ImGui::PopID();
  }
}

// Draws one card. ui_end_fit_child is called even when ui_begin_fit_child returns false, so the
// two stay paired, as do PushID and PopID.
void draw_player_panel(LauncherModel *m, const LauncherTheme &t, int i, float width) {
  ImGui::PushID(i);
  char name[24];
  std::snprintf(name, sizeof name, "player%d", i);
  if (ui_begin_fit_child(name, width, true, 0)) {
    char title[40];
    // Only the first card shows a netplay seat: with seat 3 it reads "PLAYER 3 / NETPLAY", while
    // the other cards keep their local numbers.
    if (i == 0 && m->netplay_enabled)
      std::snprintf(title, sizeof title, "%s %d / %s", tr("PLAYER"), controller_netplay_seat(m), tr("NETPLAY"));
    else
      std::snprintf(title, sizeof title, "%s %d", tr("PLAYER"), i + 1);
    eyebrow_tracked(title);
    image_fit_centered(card_picture(m, i), 120, 78, ImGui::GetContentRegionAvail().x);
    ImGui::Dummy(ImVec2(0, 6));
    // The model keeps one pad mode per native port, so only players 1 and 2 choose one.
    if (m->offers_pad_mode && m->analog_allowed && i < 2) pad_mode_row(m, t, i);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    if (ImGui::BeginCombo(tr("##src"), tr(launcher_model_player_src_label(m, i)))) {
      draw_source_selectables(m, i);
      ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 4));
    const float avail = ImGui::GetContentRegionAvail().x;
    // Configure and the state line share the row equally, less the gap between them.
    const float half = (avail - t.gap_s) / 2;
    if (ImGui::Button(tr("Configure"), ImVec2(half, 32))) launcher_model_open_config(m, i);
    ImGui::SameLine(0, t.gap_s);
    state_line(m, t, i, half);
  }
  ui_end_fit_child();
  ImGui::PopID();
}

void panel_controller_draw(LauncherModel *m, const LauncherTheme &t) {
  if (m->hide_controller_panel) return;
  const int n = std::clamp(launcher_model_visible_player_count(m), 1, 8);
  const ControllerGrid g = controller_grid(ImGui::GetContentRegionAvail().x, t.gap_m, n);
  for (int i = 0; i < n; ++i) {
    // A card stays on the current row unless its index is a multiple of the column count. With 3
    // columns, cards 0 to 2 share a row and card 3 starts the next, below a spacer.
    if (i % g.columns != 0)
      ImGui::SameLine(0, t.gap_m);
    else if (i > 0)
      ImGui::Dummy(ImVec2(0, t.gap_m));
    char name[16];
    std::snprintf(name, sizeof name, "pc%d", i);
    // The outer child only places the card, so its background is transparent. The colour is popped
    // before the card is drawn; otherwise the card's own child would turn transparent too.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const bool vis = ui_begin_fit_child(name, g.card_width, false, 0);
    ImGui::PopStyleColor();
    if (vis) draw_player_panel(m, t, i, g.card_width);
    ui_end_fit_child();
  }
}
