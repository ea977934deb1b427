// Accessory panels of cartridge systems: the Transfer Pak ports with their cartridge modal, and
// the solar sensor's light source, location and full-sun level.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/saves/saves_ui.h"
#include "launcher/ui/settings/ui_compat.h"
#include "launcher/ui/ui_textures.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/window/launcher_theme.h"

// Draws the panels anew each frame from the launcher model and hands every change back through the
// model's setters. A click on a port's tile only records the port in a request; draw_tpak_modal,
// called separately, takes the request, opens the popup and remembers the port for as long as the
// modal shows. The cartridge record is read through tpak_info_view, which the tile and the modal
// share for picture, title and trainer. The solar panel keeps its unfinished text edits in static
// buffers and passes them to the model only on Enter or Save. A request of -1 means none is
// waiting.
int g_tpak_open_req = -1;
// The port the modal shows. It keeps its value after the modal closes and is replaced by the next
// request.
int g_tpak_modal_slot = -1;

namespace {

// One outer (kCid) and one inner (kPid) child window per port. The four entries are why
// panel_tpak_draw stops at four ports.
const char *const kCid[4] = {"tpc0", "tpc1", "tpc2", "tpc3"};
const char *const kPid[4] = {"tpp0", "tpp1", "tpp2", "tpp3"};
// The number of patterns is passed to the picker as a literal 2, so adding one here means changing
// that call too.
const char *const kGbPatterns[] = {"*.gb", "*.gbc"};
const char *const kSavPatterns[] = {"*.sav", "*.srm"};

// Kept between frames because the fields are drawn afresh each time. Switching the light source
// does not reset them, so an open edit is still there on the way back.
bool s_zip_editing = false;
char s_zip_buf[16] = "";
bool s_cc_editing = false;
char s_cc_buf[8] = "";

const char *tr(const char *s) { return ui_tr(s); }
void muted(const LauncherTheme &t, const char *s) { ImGui::TextColored(ui_col(t.text_dim), "%s", s); }

// Returns a pointer into `path`, not a copy, and an empty string for null. Both separators count:
// "roms\gb/a.gb" gives "a.gb", and a path ending in a separator gives an empty name.
const char *file_part(const char *path) {
  const char *s = path ? path : "";
  for (const char *p = s; *p; ++p)
    if (*p == '/' || *p == '\\') s = p + 1;
  return s;
}

bool has_cart(const LauncherModel *m, int p) { return m->settings.tpak_rom_paths[p][0] != 0; }

// Picture 0 stands for an empty port, a record not marked valid and a kind outside 1 to 4, so the
// kind never indexes past the pictures.
const LauncherTexture &cart_picture(const LauncherModel *m, int p) {
  if (has_cart(m, p) && m->tpak_info_valid[p]) {
    const int kind = tpak_info_view(m, p).cart_kind;
    if (kind >= 1 && kind <= 4) return g_cart[kind];
  }
  return g_cart[0];
}

// Returns a string of its own because the title lives in the local view `v`, which is gone when
// the function returns.
std::string cart_name(const LauncherModel *m, int p) {
  const TpakInfoView v = tpak_info_view(m, p);
  if (m->tpak_info_valid[p] && v.title[0]) return v.title;
  return file_part(m->settings.tpak_rom_paths[p]);
}

// A line centred when it is narrower than the room.
void centred(const LauncherColor &c, const char *text) {
  const float w = ImGui::CalcTextSize(text).x, avail = ImGui::GetContentRegionAvail().x;
  // With 400 units of room and a text 100 wide the cursor moves right by 150; a wider text stays
  // at the left edge.
  if (w < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2);
  ImGui::TextColored(ui_col(c), "%s", text);
}

void pick_cart(LauncherModel *m, int p) {
  char out[512] = "";
  // The picker may not be set, and the model is touched only when it answers true, so a pick that
  // fails leaves the present cartridge in place.
  if (g_ui_pickers.pick_file && g_ui_pickers.pick_file(tr("Select Game Boy cartridge"), kGbPatterns, 2,
                                                       tr("Game Boy cartridge (.gb .gbc)"), out, sizeof out))
    launcher_model_set_tpak_rom(m, p, out);
}

void solar_label(const LauncherTheme &t, const char *label) {
  ImGui::AlignTextToFramePadding();
  muted(t, tr(label));
  ImGui::SameLine(0, t.gap_m);
}

// One text row of the solar panel: the value with "Edit", or a field with "Save" and "Cancel".
void edit_row(LauncherModel *m, const LauncherTheme &t, const char *label, const char *value, const char *empty_text,
              bool empty_muted, bool *editing, char *buf, size_t buf_size, const char *field_id, float min_w,
              const char *edit_label, const char *save_label, const char *cancel_label,
              void (*commit)(LauncherModel *, const char *)) {
  const float right = ImGui::GetWindowContentRegionMax().x;
  solar_label(t, label);
  if (*editing) {
    // 156 is the two 78-wide buttons: with 400 left and a gap of 8 the field gets 228, but never
    // less than `min_w`.
    ImGui::SetNextItemWidth(std::max(min_w, ImGui::GetContentRegionAvail().x - 156 - 2 * t.gap_s));
    const bool enter = ImGui::InputText(tr(field_id), buf, buf_size, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0, t.gap_s);
    const bool save = ui_button(tr(save_label), ImVec2(78, 28));
    // Both results are collected first, so the Save button is still laid out in the frame where
    // Enter ends the edit.
    if (enter || save) {
      commit(m, buf);
      *editing = false;
    }
    ImGui::SameLine(0, t.gap_s);
    // Nothing is committed; the typed text may stay in the buffer because Edit fills it again.
    if (ui_button(tr(cancel_label), ImVec2(78, 28))) *editing = false;
  } else {
    if (value[0])
      ImGui::TextColored(ui_col(t.text), "%s", value);
    else
      ImGui::TextColored(ui_col(empty_muted ? t.text_dim : t.text), "%s", tr(empty_text));
    // Lines the button up with the right edge. An offset of 0 makes SameLine put it straight after
    // the value instead.
    ImGui::SameLine(std::max(0.0f, right - 78));
    if (ui_button(tr(edit_label), ImVec2(78, 28))) {
      // The edit starts from the stored value, cut to the buffer if longer: 15 characters fit the
      // postal code and 7 the country.
      std::snprintf(buf, buf_size, "%s", value);
      *editing = true;
    }
  }
}

void right_slider_int(const char *id, int *v, int lo, int hi, const char *fmt) {
  // Against the right edge, but never left of the cursor, so in a narrow window the slider does
  // not cover its label.
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 200));
  ImGui::SetNextItemWidth(200);
  ImGui::SliderInt(tr(id), v, lo, hi, fmt);
}

}  // namespace

// A null model or a port outside 0 to 3 gives an all-zero view: empty texts and kind 0, which the
// callers already treat as nothing known.
TpakInfoView tpak_info_view(const LauncherModel *m, int port) {
  TpakInfoView v{};
  if (!m || port < 0 || port > 3) return v;
  // The host's check fills the record; a text that fills its field has no terminator, so each
  // is copied with one rather than read in place past its end.
  const unsigned char *r = m->tpak_info[port];
  // Each copy stops one byte short of its field, and the zeroed view supplies the terminator
  // there.
  std::memcpy(v.title, r, sizeof v.title - 1);
  std::memcpy(v.trainer_name, r + 96, sizeof v.trainer_name - 1);
  std::memcpy(v.trainer_id, r + 128, sizeof v.trainer_id - 1);
  // Copied bytewise because the record is a plain byte array with no promise of alignment for the
  // number inside it.
  std::memcpy(&v.cart_kind, r + 144, sizeof v.cart_kind);
  return v;
}

void draw_tpak_tile(LauncherModel *m, const LauncherTheme &t, int p) {
  if (p < 0 || p > 3) return;
  // Keeps the ids of widgets with the same name apart between ports; the early return above comes
  // before it so that push and pop stay paired.
  ImGui::PushID(p);
  char head[24];
  std::snprintf(head, sizeof head, "TRANSFER PAK %d", p + 1);
  eyebrow_tracked(tr(head));
  const float avail = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorPos();
  image_fit_centered(cart_picture(m, p), 60, 66, avail);
  // Back to where the picture began, so that the invisible button lies over it and the picture
  // itself can be clicked.
  ImGui::SetCursorPos(at);
  // Dear ImGui asserts on an invisible button of zero width, hence at least 1.
  if (ImGui::InvisibleButton("cart_hit", ImVec2(std::max(1.0f, avail), 66))) g_tpak_open_req = p;
  if (has_cart(m, p))
    centred(t.text, cart_name(m, p).c_str());
  else
    centred(t.text_dim, tr("Empty"));
  ImGui::Dummy(ImVec2(0, 4));
  if (ImGui::Button(ValueLabel(tr(has_cart(m, p) ? "Configure" : "Insert..."), "cartridge").text,
                    ImVec2(ImGui::GetContentRegionAvail().x, 28)))
    g_tpak_open_req = p;
  ImGui::PopID();
}

void panel_tpak_draw(LauncherModel *m, const LauncherTheme &t) {
  const int n = std::min(m->tpak_count, 4);
  if (n <= 0) return;
  const float gap = t.gap_s;
  // The gaps are taken off first: three ports in 320 units with a gap of 10 get 100 each.
  const float w = (ImGui::GetContentRegionAvail().x - float(n - 1) * gap) / float(n);
  for (int p = 0; p < n; ++p) {
    if (p) ImGui::SameLine(0, gap);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const bool vis = ui_begin_fit_child(kCid[p], w, false, 0);
    // Popped before the inner child begins, so only the outer one is transparent and the bordered
    // tile keeps the theme's background.
    ImGui::PopStyleColor();
    if (vis) {
      if (ui_begin_fit_child(kPid[p], w, true, 0)) draw_tpak_tile(m, t, p);
      ui_end_fit_child();
    }
    // Each begin is matched by an end even when it answered false, as with Dear ImGui's own child
    // windows.
    ui_end_fit_child();
  }
}

void draw_tpak_modal(LauncherModel *m, const LauncherTheme &t) {
  // The popup is opened here and not in the tile because Dear ImGui derives its id from the id
  // stack: opened under the tile's PushID, it would not match the BeginPopupModal below. Clearing
  // the request makes it open once per click.
  if (g_tpak_open_req >= 0) {
    g_tpak_modal_slot = g_tpak_open_req;
    g_tpak_open_req = -1;
    ImGui::OpenPopup("Transfer Pak");
  }
  // 440 wide; the height follows the content, which grows when a cartridge goes in (a height
  // fitted only when the modal opens would cut off its buttons).
  ImGui::SetNextWindowSizeConstraints(ImVec2(440, 0), ImVec2(440, FLT_MAX));
  if (!ImGui::BeginPopupModal("Transfer Pak", nullptr,
                              ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                  ImGuiWindowFlags_AlwaysAutoResize))
    return;
  const int p = g_tpak_modal_slot;
  // The number of ports can change while the modal is open. EndPopup is still due, since
  // BeginPopupModal answered true.
  if (p < 0 || p >= m->tpak_count || p > 3) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  char head[48];
  std::snprintf(head, sizeof head, "TRANSFER PAK  \xC2\xB7  PORT %d", p + 1);
  ImGui::TextColored(ui_col(t.link), "%s", head);
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 6));
  image_fit_centered(cart_picture(m, p), 132, 138, ImGui::GetContentRegionAvail().x);
  ImGui::Dummy(ImVec2(0, 6));
  const float full = ImGui::GetContentRegionAvail().x;
  if (!has_cart(m, p)) {
    centred(t.text_dim, tr("No cartridge inserted"));
    ImGui::Dummy(ImVec2(0, 10));
    if (ImGui::Button(tr("Insert cartridge..."), ImVec2(full, 32))) pick_cart(m, p);
  } else {
    centred(t.text, cart_name(m, p).c_str());
    const TpakInfoView v = tpak_info_view(m, p);
    // The longest line needs 63 bytes and a terminator: the precisions below cap the name at 31
    // and the id at 15, and each middle dot takes two bytes.
    char trainer[80];
    if (m->tpak_info_valid[p] && v.trainer_name[0]) {
      if (v.trainer_id[0])
        std::snprintf(trainer, sizeof trainer, "Trainer %.31s  \xC2\xB7  ID %.15s", v.trainer_name, v.trainer_id);
      else
        std::snprintf(trainer, sizeof trainer, "Trainer %.31s", v.trainer_name);
    } else {
      std::snprintf(trainer, sizeof trainer, "%s", tr("No save data"));
    }
    centred(t.text_dim, trainer);
    ImGui::Dummy(ImVec2(0, 10));
    if (ImGui::Button(tr("Change cartridge..."), ImVec2(full, 32))) pick_cart(m, p);
    if (ImGui::Button(tr("Remove cartridge"), ImVec2(full, 28))) launcher_model_clear_tpak(m, p);
    ImGui::Dummy(ImVec2(0, 8));
    centred(t.text_dim, tr("Battery save"));
    const char *save = m->settings.tpak_save_paths[p];
    char shown[128];
    elide_left(save[0] ? file_part(save) : tr("Default (runtime chooses)"), ImGui::GetContentRegionAvail().x, shown,
               sizeof shown);
    centred(t.text, shown);
    // Two buttons and one gap fill the row: 400 units with a gap of 8 give 196 each.
    const float bw = (ImGui::GetContentRegionAvail().x - t.gap_s) / 2;
    if (ImGui::Button(tr("Browse save..."), ImVec2(bw, 26))) {
      char out[512] = "";
      if (g_ui_pickers.pick_file && g_ui_pickers.pick_file(tr("Select battery save"), kSavPatterns, 2,
                                                           tr("Battery save (.sav)"), out, sizeof out))
        launcher_model_set_tpak_save(m, p, out);
    }
    ImGui::SameLine(0, t.gap_s);
    // An empty path is the unset state, shown above as the default.
    if (ImGui::Button(tr("Use default"), ImVec2(bw, 26))) launcher_model_set_tpak_save(m, p, "");
  }
  ImGui::Dummy(ImVec2(0, 10));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0, 4));
  if (ImGui::Button(tr("Done"), ImVec2(ImGui::GetContentRegionAvail().x, 30))) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void panel_solar_draw(LauncherModel *m, const LauncherTheme &t) {
  if (ui_begin_fit_child("solar", 0, true, 0)) {
    OrlixLauncherCSettings &s = m->settings;
    eyebrow_tracked(tr("SOLAR SENSOR"));
    const float right = ImGui::GetWindowContentRegionMax().x;
    solar_label(t, "Light source");
    // 192 is the two 96-wide buttons; with the gap between them they end at the right edge unless
    // the label already reaches further.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), right - (192 + t.gap_s)));
    if (ui_button(ValueLabel(tr(s.solar_source == 0 ? "Live \xE2\x9C\x93" : "Live"), "live").text, ImVec2(96, 28)))
      launcher_model_set_solar_source(m, 0);
    ui_tooltip_delayed(tr("Read the current sunlight where you are."));
    ImGui::SameLine(0, t.gap_s);
    if (ui_button(ValueLabel(tr(s.solar_source == 1 ? "Fixed \xE2\x9C\x93" : "Fixed"), "fixed").text, ImVec2(96, 28)))
      launcher_model_set_solar_source(m, 1);
    ui_tooltip_delayed(tr("Hold a chosen level. Makes no network request."));
    ImGui::Dummy(ImVec2(0, 4));
    // Only a source of exactly 1 shows the level; any other value gets the location rows, though
    // the Live button is ticked for 0 alone.
    if (s.solar_source == 1) {
      solar_label(t, "Level");
      // The slider moves a copy, and the model is called only when the value differs, not on every
      // frame.
      int level = s.solar_manual_step;
      right_slider_int("##solarlevel", &level, 0, 8, "%d / 8");
      if (level != s.solar_manual_step) launcher_model_set_solar_manual_step(m, level);
    } else {
      edit_row(m, t, "Postal code", s.solar_zip, "(not set \xE2\x80\x94 sensor stays dark)", true, &s_zip_editing,
               s_zip_buf, sizeof s_zip_buf, "##solarzip", 80, "Edit", "Save", "Cancel", launcher_model_set_solar_zip);
      ImGui::Dummy(ImVec2(0, 4));
      // Dear ImGui does not show what follows "##" but counts it in the id, which keeps these
      // buttons apart from those of the postal code row. Translations are looked up with the
      // suffix included.
      edit_row(m, t, "Country", s.solar_country, "us", true, &s_cc_editing, s_cc_buf, sizeof s_cc_buf, "##solarcc", 60,
               "Edit##cc", "Save##cc", "Cancel##cc", launcher_model_set_solar_country);
      ImGui::Dummy(ImVec2(0, 4));
      solar_label(t, "Full sun");
      // A stored level of zero or less is shown as 900 without being written back.
      int sun = s.solar_full_sun > 0 ? s.solar_full_sun : 900;
      const int before = sun;
      right_slider_int("##solarfullsun", &sun, 300, 1200, "%d W/m\xC2\xB2");
      // Compared with the value shown, not the stored one: with 0 stored, both are 900 until the
      // slider is moved, so merely showing the panel stores nothing.
      if (sun != before) launcher_model_set_solar_full_sun(m, sun);
      ui_tooltip_delayed(tr("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
    }
  }
  // Outside the condition because the child has to be ended even when its content was skipped.
  ui_end_fit_child();
}
