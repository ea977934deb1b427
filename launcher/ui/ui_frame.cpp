// The launcher's page frame and panel registry.
#include "launcher/ui/ui_frame.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/assist/assist_page.h"
#include "launcher/ui/controllers/controllers_ui.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/home/dashboard.h"
#include "launcher/ui/home/footer.h"
#include "launcher/ui/home/lobby_dialogs.h"
#include "launcher/ui/home/modals.h"
#include "launcher/ui/home/setup_wizard.h"
#include "launcher/ui/mods/mod_work.h"
#include "launcher/ui/mods/mods_page.h"
#include "launcher/ui/netplay/netplay_page.h"
#include "launcher/ui/saves/saves_ui.h"
#include "launcher/ui/settings/settings_ui.h"
#include "launcher/ui/ui_textures.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_theme.h"

namespace {

// Builds the launcher's whole window each frame and keeps the table that ties panel ids to their
// drawing functions. draw_ui is the entry: it opens one full-size pane, draws the header, the page
// chosen by m->page and the footer, then gives each dialog its turn. Header buttons only change
// the page in the model, and draw_body turns that number into a page. Panels are looked up by id
// and drawn only if their availability check, where they have one, agrees. The begin and end calls
// in draw_ui must stay paired and nested as they are.
int avail_save(const LauncherModel *m) {
  if (!m->profile) return 0;
  // Kind 2 is enough by itself, kind 1 also needs sram_offered, and any other kind has no save
  // panel.
  return m->profile->save_kind == 2 || (m->profile->save_kind == 1 && m->sram_offered);
}
int avail_tpak(const LauncherModel *m) { return m->tpak_count > 0; }
int avail_system(const LauncherModel *m) { return m->offers_bios_panel; }
int avail_solar(const LauncherModel *m) { return m->offers_solar; }
int avail_identity(const LauncherModel *m) { return m->offers_identity_panel; }
// Mirrors the two checkboxes in panel_input_draw, so the panel is not offered when both would be
// hidden.
int avail_input(const LauncherModel *m) {
  return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m);
}

// A null check function means the panel is available at all times. The last row's null id ends the
// search loop, and since launcher_panels_all hands out the bare pointer without a count, new rows
// must go above it.
const LauncherPanelDef kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 2, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

ImVec4 col(const LauncherColor &c, float alpha_scale = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_scale); }
// GetColorU32 also multiplies in ImGui's global style alpha, on top of alpha_scale.
ImU32 u32(const LauncherColor &c, float alpha_scale = 1.0f) { return ImGui::GetColorU32(col(c, alpha_scale)); }
const char *tr(const char *s) { return launcher_i18n_text(s); }

// The list ends at a null entry; a null list simply contains nothing.
bool listed(const char *const *list, const char *id) {
  for (; list && *list; ++list)
    if (std::strcmp(*list, id) == 0) return true;
  return false;
}

// Accepts the null that a failed lookup returns, so callers can pass launcher_panel_find's result
// straight in.
void draw_panel(const LauncherPanelDef *p, LauncherModel *m, const LauncherTheme &theme) {
  if (p && launcher_panel_available(p, m) && p->draw) p->draw(m, theme);
}

void draw_backdrop(const LauncherTheme &t) {
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  // The background list lies behind every window, so the pane above it has to be transparent for
  // this to show.
  ImDrawList *bg = ImGui::GetBackgroundDrawList();
  const ImVec2 a = vp->Pos, b(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
  // Two gradients meet at 42% of the height, both in the bg_gradient colour so that no seam shows.
  // On an 800 px high window that is 336 px down.
  const float mid = a.y + vp->Size.y * 0.42f;
  bg->AddRectFilledMultiColor(a, ImVec2(b.x, mid), u32(t.bg), u32(t.bg), u32(t.bg_gradient), u32(t.bg_gradient));
  bg->AddRectFilledMultiColor(ImVec2(a.x, mid), b, u32(t.bg_gradient), u32(t.bg_gradient), u32(t.bg), u32(t.bg));
  bg->AddRectFilledMultiColor(a, ImVec2(b.x, a.y + 90), u32(t.accent, 0.1f), u32(t.accent, 0.1f),
                              u32(t.accent, 0.0f), u32(t.accent, 0.0f));
  if (t.scanlines) {
    ImDrawList *fg = ImGui::GetForegroundDrawList();
    // Drawn on the foreground list, so the lines cover the controls and dialogs too, one every 3
    // px.
    for (float y = a.y; y < b.y; y += 3) fg->AddLine(ImVec2(a.x, y), ImVec2(b.x, y), u32(t.scanline), 1.0f);
  }
}

void draw_header(LauncherModel *m, const LauncherTheme &t) {
  const float line = ImGui::GetTextLineHeight();
  // Works out the title block's height before it is drawn, so the logo can be centred beside it.
  // With a 20 px line and 4 px spacing it is 31 + 4 + 20 = 55, which puts a 33 px box 11 px down.
  const float block_h = line * 1.55f + ImGui::GetStyle().ItemSpacing.y + line;
  const ImVec2 top = ImGui::GetCursorPos();
  if (g_brand.id && g_brand.width > 0) {
    const bool named = m->profile && m->profile->brand_image && m->profile->brand_image[0];
    float bw = 44, bh = 33;
    if (named && g_brand.height > 0) {
      bh = 32;
      // The width follows the image's shape at 32 px height, up to a limit: 256x64 gives 128 px,
      // while 640x64 would give 320 and is held to 130.
      bw = std::min(32.0f * float(g_brand.width) / float(g_brand.height), 130.0f);
    }
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::SetCursorPosY(at.y + std::max(0.0f, (block_h - bh) / 2));
    const ImVec2 box = ImGui::GetCursorPos();
    if (g_brand.height > 0) {
      // The smaller ratio fits the whole image into the box undistorted. In a 130x32 box a 640x64
      // image becomes 130x13 and is centred vertically.
      const float s = std::min(bw / float(g_brand.width), bh / float(g_brand.height));
      const ImVec2 size(float(g_brand.width) * s, float(g_brand.height) * s);
      ImGui::SetCursorPos(ImVec2(box.x + (bw - size.x) / 2, box.y + (bh - size.y) / 2));
      ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(g_brand.id)), size);
    }
    // Undoes the vertical centring, so the title starts at the row's top, 12 px right of the box
    // whatever the image's real width.
    ImGui::SetCursorPos(ImVec2(box.x + bw + 12, at.y));
  }
  ImGui::BeginGroup();
  ImGui::SetWindowFontScale(1.55f);
  ImGui::TextUnformatted(m->title ? m->title : "");
  // Reset before the next line, or the system name and the buttons would be enlarged as well.
  ImGui::SetWindowFontScale(1.0f);
  if (g_wordmark.id && g_wordmark.width > 0) {
    ImGui::Dummy(ImVec2(0, 2));
    image_fit_centered(g_wordmark, 240, 20, 240);
  } else if (m->system_name && m->system_name[0]) {
    ImGui::TextColored(col(t.text_dim), "%s", m->system_name);
  }
  ImGui::EndGroup();
  // The buttons are placed at absolute positions; the cursor is put back here afterwards so the
  // rest of the layout continues below the title.
  const ImVec2 after = ImGui::GetCursorPos();

  const float content = ImGui::GetWindowContentRegionMax().x;
  if (m->page == 0) {
    HeaderButton buttons[4];
    const int n = launcher_header_buttons(m, buttons);
    // Right-aligns the row: four buttons take 4 * 110 + 3 * 6 = 458 px. The step of 116 below is
    // one width plus one gap, so the three numbers belong together.
    float x = content - (float(n) * 110 + float(n - 1) * 6);
    for (int i = 0; i < n; ++i) {
      ImGui::SetCursorPos(ImVec2(x, top.y + 6));
      if (ui_button(tr(buttons[i].label), ImVec2(110, 34))) launcher_model_set_view(m, buttons[i].page);
      x += 116;
    }
  } else {
    ImGui::SetCursorPos(ImVec2(content - 110, top.y + 6));
    if (ui_button(tr("< Back"), ImVec2(110, 34))) launcher_model_set_view(m, 0);
  }
  ImGui::SetCursorPos(after);
  ImGui::Dummy(ImVec2(0, 8));
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float w = ImGui::GetContentRegionAvail().x;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  // Builds a soft glow from the widest, faintest layer inwards: 6 px out at about 0.017 alpha,
  // then 4 px, then 2 px at 0.05. The layers overlap, so it is strongest near the line.
  for (int i = 3; i >= 1; --i) {
    const float e = float(2 * i);
    dl->AddRectFilled(ImVec2(p.x - e, p.y - e), ImVec2(p.x + w + e, p.y + 2 + e),
                      u32(t.accent, 0.05f * float(4 - i) / 3), e);
  }
  dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), u32(t.accent, 0.9f), u32(t.accent, 0.15f),
                              u32(t.accent, 0.15f), u32(t.accent, 0.9f));
  // Draw-list shapes take no space in the layout, so this reserves the line's 2 px.
  ImGui::Dummy(ImVec2(w, 2));
  ImGui::Dummy(ImVec2(0, 12));
}

void draw_credits(LauncherModel *m, const LauncherTheme &t) {
  ImGui::BeginChild("credits_page", ImVec2(0, 0), true, ui_nav_region_child_flags());
  eyebrow_tracked(tr("CREDITS"));
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
  // The text goes through "%s" so that a percent sign in the credits is printed and not read as a
  // format.
  ImGui::TextWrapped("%s", m->credits_text && m->credits_text[0]
                               ? m->credits_text
                               : tr("Credits have not been supplied for this title."));
  ImGui::PopStyleColor();
  ImGui::EndChild();
}

void draw_body(LauncherModel *m, const LauncherTheme &t, int window_width) {
  // These numbers are shared with launcher_header_buttons, which sends 1, 4, 5 and 6, and with the
  // Back button, which sends 0. Renumber them together.
  switch (m->page) {
    case 0:
      draw_dashboard(m, t, window_width);
      break;
    case 1:
      draw_settings(m, t);
      break;
    case 2:
      // The page stays empty unless the profile lists this panel, even though the registry itself
      // marks it as available.
      if (m->profile && listed(m->profile->controller_panels, "controller_config"))
        draw_panel(launcher_panel_find("controller_config"), m, t);
      break;
    case 3:
      draw_netplay(m, t);
      break;
    case 4:
      if (m->offers_rom_patch) {
        draw_rom_patch_section(m, t);
        if (m->mod_provider) ImGui::Dummy(ImVec2(0, 8));
      }
      draw_mods_views(m, t);
      break;
    case 5:
      draw_assist_tools_page(m, t);
      break;
    case 6:
      draw_credits(m, t);
      break;
    default:
      break;  // unknown pages stay empty
  }
}

}  // namespace

const LauncherPanelDef *launcher_panels_all() { return kPanelRegistry; }

// Returns a pointer into the static table, valid for the whole run, or null for a null or unknown
// id. The comparison is exact, including case.
const LauncherPanelDef *launcher_panel_find(const char *id) {
  if (!id) return nullptr;
  for (const LauncherPanelDef *p = kPanelRegistry; p->id; ++p)
    if (std::strcmp(p->id, id) == 0) return p;
  return nullptr;
}

int launcher_panel_available(const LauncherPanelDef *panel, const LauncherModel *m) {
  if (!panel) return 0;
  if (!panel->available) return 1;
  return panel->available(m) ? 1 : 0;
}

const char *launcher_backend_name() { return "Dear ImGui"; }

// Fills out from the front without gaps and returns how many entries are set, from 1 to 4. With
// mods and credits but no assist tools the result is Settings, Mods, Credits and 3. A fifth button
// would need a larger array here and in draw_header.
int launcher_header_buttons(const LauncherModel *m, HeaderButton out[4]) {
  int n = 0;
  out[n++] = {"Settings", 1};
  if (m->mod_provider) out[n++] = {"Mods", 4};
  if (m->offers_assist_tools) out[n++] = {"Assist Tools", 5};
  if (m->credits_text && m->credits_text[0]) out[n++] = {"Credits", 6};
  return n;
}

// The window's one full-size pane over the backdrop.
static void begin_launcher_pane(const LauncherTheme &theme) {
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  draw_backdrop(theme);
  // A see-through background lets the backdrop show. It can be popped right after Begin, since
  // that call has already used the colour. Callers close the pane with ImGui::End.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleColor();
}

void draw_ui(LauncherModel *m, const LauncherTheme &theme, int window_width) {
  // This path skips launcher_model_frame_begin and launcher_model_frame_end alike, so the pair
  // stays balanced, and it closes the pane itself.
  if (m->start_pending) {
    // The files the launcher opened on have not answered: the pages would show what they do not
    // yet know, so only the notice line is drawn, which says what is waited for after a second.
    begin_launcher_pane(theme);
    notice_line(m->notice, theme);
    ImGui::End();
    return;
  }
  launcher_model_frame_begin();
  begin_launcher_pane(theme);
  // The header, the page and the footer are one place for the arrows, the d-pad and Tab: the
  // panels are child windows only for their layout, and the cursor moves to the nearest control
  // in the pressed direction whichever panel holds it.
  ui_nav_region_begin();
  ui_nav_tab_stops_begin();
  draw_header(m, theme);
  footer_drop_settled_refusal(m);
  notice_line(m->notice, theme);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // Keeps 92 px below the page for the footer, but never makes the page shorter than 80 px: 700 px
  // left gives 608, and 150 px gives 80.
  ImGui::BeginChild("body", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y - 92, 80.0f)), false,
                    ui_nav_region_child_flags());
  // Popped at once so that only the page container is transparent; child panels inside it keep the
  // theme's own background.
  ImGui::PopStyleColor();
  // A page switch takes the cursor to the new page's first control: the control that switched
  // (a header button, Configure, Play) is gone or belongs to another page.
  ImGuiStorage *storage = ImGui::GetStateStorage();
  // Both the storage and the id belong to the body child, because they are fetched after
  // BeginChild. ImGui keeps that storage between frames, so the last page drawn is remembered
  // without a global.
  const ImGuiID drawn_page = ImGui::GetID("##drawn_page");
  const int last_page = storage->GetInt(drawn_page, -1);
  if (last_page != m->page) {
    // The stored value is -1 until a page has been drawn, so opening the launcher does not count
    // as a switch. The request is made before draw_body, while the new page's controls are still
    // to come.
    if (last_page >= 0) ui_nav_focus_first_here();
    storage->SetInt(drawn_page, m->page);
  }
  draw_body(m, theme, window_width);
  ImGui::EndChild();
  draw_footer(m, theme);
  ui_nav_region_end();
  // The dialogs' controls are Tab stops too: Tab steps through a dialog's own controls.
  draw_setup_wizard_modal(m, theme);
  draw_switch_bios_modal(m, theme);
  draw_bios_play_modal(m, theme);
  draw_pgo_confirm_modal(m, theme);
  draw_fmv_timing_modal(m, theme);
  draw_builtin_rom_picker_modal(m, theme);
  draw_skip_confirm_modal(m, theme);
  draw_player_name_modal(m, theme);
  draw_network_settings_modal(m, theme);
  draw_netplay_host_modal(m, theme);
  draw_join_lobby_modal(m, theme);
  draw_join_direct_modal(m, theme);
  draw_netplay_room_modal(m, theme);
  draw_restore_defaults_modal(m, theme);
  draw_mod_work_modal(m, theme);
  if (m->tpak_count > 0) draw_tpak_modal(m, theme);
  ui_nav_tab_stops_end();
  ImGui::End();
  // Closes the frame opened before the pane; a return added anywhere above would have to make this
  // call and End as well.
  launcher_model_frame_end();
}
