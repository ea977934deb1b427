// The settings page: two columns of panels, the video panel's display rows and the shader
// presets found under assets/shaders.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/settings/settings_ui.h"
#include "launcher/ui/settings/ui_compat.h"
#include "launcher/ui/ui_frame.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/window/launcher_theme.h"

// Draws the settings page as two columns and fills the video panel with rows for whatever the
// model offers. draw_settings takes the profile's panel list, places video left and audio right,
// and stacks further panels under the right column. The video panel picks a full or a compact set
// of rows, and both share the shader row. That row rescans the preset folder into the list below
// whenever it is drawn. Rows read their value from the model's settings and change it only through
// the model's toggle, cycle and set calls.
std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

namespace fs = std::filesystem;

const char *const kShaderPatterns[] = {"*.glsl", "*.glslp"};
constexpr const char *kShaderRoot = "assets/shaders";

const char *tr(const char *s) { return ui_tr(s); }

bool full_layout(const LauncherModel *m) {
  // One of these flags is enough to select the full rows. Shader presets, scaling filter, affine
  // smoothing, integer scaling and the HD pack are left out because the compact rows can show them
  // too.
  return m->offers_window_size || m->offers_renderer || m->offers_supersampling || m->offers_antialiasing ||
         m->offers_texture_filter || m->offers_screen_model || m->offers_fmv_filter || m->offers_frame_interp ||
         m->offers_skip_fmv || m->offers_perspective_textures || m->offers_rewind || m->offers_vsync;
}

bool is_psx(const LauncherModel *m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

bool listed(const LauncherModel *m, const char *id) {
  // The panel list ends with a null pointer. A missing profile or a null list ends the loop at
  // once, so nothing counts as listed.
  for (const char *const *l = m->profile ? m->profile->settings_panels : nullptr; l && *l; ++l)
    if (std::strcmp(*l, id) == 0) return true;
  return false;
}

// A panel of the page: listed by the profile, in the registry and available for this model.
const LauncherPanelDef *usable(const LauncherModel *m, const char *id) {
  if (!listed(m, id)) return nullptr;
  const LauncherPanelDef *p = launcher_panel_find(id);
  // Null stands for every reason not to show the panel, so callers need a single test.
  return p && launcher_panel_available(p, m) ? p : nullptr;
}

void run(const LauncherPanelDef *p, LauncherModel *m, const LauncherTheme &t) {
  if (p && p->draw) p->draw(m, t);
}

// A row: the label in the muted colour aligned to framed controls, then the control after a gap.
void row_label(const char *label, const LauncherTheme &t) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(ui_col(t.text_dim), "%s", tr(label));
  ImGui::SameLine(0, t.gap_m);
}

// The compact layout's label column: the control starts at the same x on every row.
void column_label(const char *label, const LauncherTheme &t, float column) {
  // The x position is taken before the label is drawn, because the control is placed relative to
  // the row's start and not to the label's end. A column of 0 gives up the alignment and uses a
  // plain gap.
  const float x = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(ui_col(t.text_dim), "%s", tr(label));
  if (column > 0)
    ImGui::SameLine(x + column);
  else
    ImGui::SameLine(0, t.gap_m);
}

// A button that shows a setting's value and moves it on to the next when pressed.
bool cycle_button(const char *id, const char *label, float w) {
  // ImGui derives a widget's identity from its label, and the shown value changes with each press
  // and may repeat in other rows. The fixed id is therefore passed along with the value.
  return ImGui::Button(ValueLabel(tr(label), id).text, ImVec2(w, 30));
}

// Returns true on the frame of the click. The flipped local copy is dropped, so the caller must
// toggle the setting in the model, or the box shows its old state again.
bool check(const char *id, int value) {
  bool v = value != 0;
  return ImGui::Checkbox(tr(id), &v);
}

const char *last_component(const char *path) {
  // Keeps what follows the last slash or backslash: "packs/forest" gives "forest", and a path
  // ending in a separator gives an empty string. The path must not be null.
  const char *s = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') s = p + 1;
  return s;
}

void hd_pack_full_row(LauncherModel *m, const LauncherTheme &t) {
  if (check("HD textures", m->settings.hd_pack)) launcher_model_toggle_hdpack(m);
  ImGui::SameLine(0, 14);
  const char *dir = m->settings.hd_pack_dir;
  char shown[192];
  // Only the folder's own name is shown here, shortened to the room left in the row; the tooltip
  // carries the full path.
  elide_left(dir[0] ? last_component(dir) : tr("(none selected)"), ImGui::GetContentRegionAvail().x, shown,
             sizeof shown);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(ui_col(t.text_dim), "%s", shown);
  if (dir[0]) ui_tooltip_now(dir);
}

void hd_pack_compact_row(LauncherModel *m, const LauncherTheme &t) {
  const float row_x = ImGui::GetCursorPosX();
  const float right = ImGui::GetContentRegionMax().x;
  if (check("HD texture pack", m->settings.hd_pack)) launcher_model_toggle_hdpack(m);
  ImGui::SameLine(0, 14);
  // Leaves room for the 78 px Browse button and one gap, but gives the path at least 50 px. Unlike
  // the full row, this one shows the whole path and shortens it to fit.
  const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - t.gap_s);
  const char *dir = m->settings.hd_pack_dir;
  char shown[192];
  elide_left(dir[0] ? dir : tr("(not set)"), room, shown, sizeof shown);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(ui_col(t.text_dim), "%s", shown);
  ImGui::SameLine(std::max(row_x, right - 78));
  if (ui_button(tr("Browse"), ImVec2(78, 30))) {
    char out[512] = "";
    if (g_ui_pickers.pick_folder &&
        g_ui_pickers.pick_folder(tr("Select HD pack folder (contains hires.txt)"), out, sizeof out))
      launcher_model_set_hdpack_dir(m, out);
  }
}

// Draws the rows in a fixed order and skips what the model does not offer. Values are read before
// their button is drawn, so a press shows its new value on the next frame.
void draw_full_layout(LauncherModel *m, const LauncherTheme &t) {
  // This is a reference, not a copy, so rows further down see changes the model makes to its
  // settings during this frame.
  OrlixLauncherCSettings &s = m->settings;
  if (m->offers_window_size) {
    row_label("Window size", t);
    if (cycle_button("window_size", launcher_model_window_size_label(m), 150)) launcher_model_cycle_window_size(m);
    // The note is optional and null when there is nothing to say. It goes through "%s", so a
    // percent sign in it is not taken as a format.
    if (const char *note = launcher_model_window_size_note(m)) {
      ImGui::PushStyleColor(ImGuiCol_Text, ui_col(t.text_dim));
      ImGui::TextWrapped("%s", note);
      ImGui::PopStyleColor();
    }
  } else {
    row_label("Window scale", t);
    if (cycle_button("window_scale", launcher_model_scale_label(m), 120)) launcher_model_cycle_scale(m);
  }
  if (m->offers_integer_scale) {
    row_label("Integer scaling", t);
    if (check("##intscale", s.integer_scale)) launcher_model_toggle_integer_scale(m);
  }
  if (m->offers_renderer) {
    row_label("Renderer", t);
    if (cycle_button("renderer", launcher_model_renderer_label(m), 220)) launcher_model_toggle_renderer(m);
  }
  if (m->offers_supersampling) {
    row_label("Supersampling", t);
    if (cycle_button("supersampling", launcher_model_supersampling_label(m), 120))
      launcher_model_cycle_supersampling(m);
    ui_tooltip_delayed(tr("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): "
                          "present quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests."));
  }
  row_label("Fullscreen", t);
  if (cycle_button("fullscreen", launcher_model_fullscreen_label(m), 120)) launcher_model_cycle_fullscreen(m);
  if (m->display_layout_count > 0) {
    row_label("Screen layout", t);
    if (cycle_button("screen_layout", launcher_model_display_layout_label(m), 180))
      launcher_model_cycle_display_layout(m);
  }
  // Exactly one filter row is shown: the scaling filter first, then texture filtering, and the
  // plain linear switch when neither is offered.
  if (m->offers_scaling_filter) {
    row_label("Scaling filter", t);
    if (cycle_button("scaling_filter", launcher_model_scaling_filter_label(m), 180))
      launcher_model_cycle_scaling_filter(m);
  } else if (m->offers_texture_filter) {
    row_label("Texture filtering", t);
    if (cycle_button("texture_filter", launcher_model_texture_filter_label(m), 120))
      launcher_model_toggle_texture_filter(m);
  } else {
    row_label("Linear filtering", t);
    if (check("##filter", s.linear_filter)) launcher_model_toggle_filter(m);
  }
  if (m->offers_antialiasing) {
    row_label("Antialiasing", t);
    if (cycle_button("antialiasing", launcher_model_aa_label(m), 90)) launcher_model_cycle_aa(m);
  }
  if (m->offers_fmv_filter) {
    row_label("FMV filtering", t);
    // Without antialiasing the video is presented with hard pixels whatever the filter says.
    if (m->offers_antialiasing && s.antialiasing == 0) {
      ImGui::BeginDisabled();
      // The disabled button shows a fixed value in place of the stored one, and its result is
      // ignored. The stored filter is not touched and appears again once antialiasing is on.
      cycle_button("fmv_filter", "Nearest", 120);
      ImGui::EndDisabled();
      ui_tooltip_delayed(tr("Antialiasing is off, so video is presented with hard pixels."), true);
    } else if (cycle_button("fmv_filter", launcher_model_fmv_filter_label(m), 120)) {
      launcher_model_cycle_fmv_filter(m);
    }
  }
  if (m->offers_affine_filter) {
    row_label("Affine background smoothing", t);
    if (check("##affine_filter", s.affine_filter)) launcher_model_toggle_affine_filter(m);
  }
  // A width of 0 asks for no label column, so the shader label is followed by a plain gap like the
  // other full rows.
  if (m->offers_shader_presets) draw_shader_row(m, t, 0);
  if (m->offers_perspective_textures) {
    row_label("Perspective textures", t);
    if (check("##persptex", s.perspective_texturing)) launcher_model_toggle_perspective_texturing(m);
    ui_tooltip_now(tr("Interpolates textures with perspective, which stops large floors and walls from warping as "
                      "the camera moves.\n\nApplied only to polygons the runtime can prove came from the 3D "
                      "pipeline, so 2D art and menus are left alone."));
  }
  if (m->offers_screen_model) {
    row_label("Screen model", t);
    if (cycle_button("screen_model", launcher_model_screen_kind_label(m), 220)) launcher_model_cycle_screen_kind(m);
  }
  // Interpolation needs both the offer and a renderer setting other than 0, so the row comes and
  // goes as the renderer is changed above.
  if (m->offers_frame_interp && s.renderer != 0) {
    row_label("Frame interpolation", t);
    if (check("##fi", s.frame_interp)) launcher_model_toggle_frame_interp(m);
    // The target rate matters only while interpolation is on, so its row is hidden otherwise.
    if (s.frame_interp) {
      row_label("Presentation target", t);
      if (cycle_button("interp_fps", launcher_model_interp_fps_label(m), 150)) launcher_model_cycle_interp_fps(m);
    }
  }
  if (m->offers_vsync) {
    row_label("VSync", t);
    if (cycle_button("vsync", launcher_model_vsync_label(m), 120)) launcher_model_cycle_vsync(m);
    ui_tooltip_delayed(tr("On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately "
                          "\xE2\x80\x94 lowest display latency, may tear.\nAdaptive: vsync while the game keeps up, "
                          "immediate when it drops below the refresh rate.\n\nThe runtime still paces frames to the "
                          "console's own rate either way, so Off does not run the game fast."));
  }
  if (m->offers_skip_fmv) {
    row_label("Skip FMVs", t);
    if (check("##skipfmv", s.skip_fmv)) launcher_model_toggle_skip_fmv(m);
  }
  if (m->offers_rewind) {
    row_label("Rewind", t);
    if (check("##rewind_enabled", s.rewind_enabled)) launcher_model_toggle_rewind_enabled(m);
    ui_tooltip_delayed(tr("Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps "
                          "whole-machine snapshots in memory,\nwhich costs hundreds of MB and a capture every few "
                          "frames.\nTurning it off frees that immediately."));
    // Follows this frame's click: the rows below read the value the checkbox just set.
    const bool off = s.rewind_enabled == 0;
    // The rows stay visible but greyed while rewind is off, so the layout does not jump. The begin
    // and end calls run in both cases to stay paired.
    ImGui::BeginDisabled(off);
    row_label("Rewind buffer", t);
    if (cycle_button("rewind_depth", launcher_model_rewind_depth_label(m), 100)) launcher_model_cycle_rewind_depth(m);
    if (!off)
      ui_tooltip_delayed(tr("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a few MB "
                            "of machine state.\nTakes effect on the next launch."));
    row_label("Rewind interval", t);
    if (cycle_button("rewind_interval", launcher_model_rewind_interval_label(m), 100))
      launcher_model_cycle_rewind_interval(m);
    if (!off)
      ui_tooltip_delayed(tr("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nFMV still densifies toward 4 "
                            "when this is sparser.\nTakes effect on the next launch."));
    ImGui::EndDisabled();
  }
  if (m->offers_hd_pack) hd_pack_full_row(m, t);
}

void draw_compact_layout(LauncherModel *m, const LauncherTheme &t) {
  // The column starts at the width of a label and grows to the widest offered one among those
  // measured below. If that is 170 px wide, the controls start 170 + 18 = 188 px from the row's
  // start. Labels of options not offered do not widen it.
  float column = ImGui::CalcTextSize(tr("Linear filtering")).x;
  auto widen = [&](bool offered, const char *label) {
    if (offered) column = std::max(column, ImGui::CalcTextSize(tr(label)).x);
  };
  widen(m->offers_scaling_filter, "Scaling filter");
  widen(m->offers_affine_filter, "Affine background smoothing");
  widen(m->offers_shader_presets, "Shader");
  widen(m->offers_integer_scale, "Integer scaling");
  column += 18;
  OrlixLauncherCSettings &s = m->settings;
  column_label("Window scale", t, column);
  if (cycle_button("window_scale", launcher_model_scale_label(m), 120)) launcher_model_cycle_scale(m);
  column_label("Fullscreen", t, column);
  if (cycle_button("fullscreen", launcher_model_fullscreen_label(m), 120)) launcher_model_cycle_fullscreen(m);
  if (m->display_layout_count > 0) {
    column_label("Screen layout", t, column);
    if (cycle_button("screen_layout", launcher_model_display_layout_label(m), 180))
      launcher_model_cycle_display_layout(m);
  }
  if (m->offers_integer_scale) {
    column_label("Integer scaling", t, column);
    if (check("##intscale", s.integer_scale)) launcher_model_toggle_integer_scale(m);
  }
  if (m->offers_scaling_filter) {
    column_label("Scaling filter", t, column);
    if (cycle_button("scaling_filter", launcher_model_scaling_filter_label(m), 180))
      launcher_model_cycle_scaling_filter(m);
  } else {
    column_label("Linear filtering", t, column);
    if (check("##filter", s.linear_filter)) launcher_model_toggle_filter(m);
  }
  if (m->offers_affine_filter) {
    column_label("Affine background smoothing", t, column);
    if (check("##affine_filter", s.affine_filter)) launcher_model_toggle_affine_filter(m);
  }
  // This call needs no test of its own, since the row draws nothing when shader presets are not
  // offered.
  draw_shader_row(m, t, column);
  if (m->offers_hd_pack) hd_pack_compact_row(m, t);
}

// "crt/Scan_lines-soft" -> "Crt Scan Lines Soft".
std::string display_name(const fs::path &rel) {
  fs::path noext = rel;
  noext.replace_extension();
  // The generic form uses forward slashes on every platform, so the loop below turns folder
  // separators into spaces on Windows too.
  std::string s = noext.generic_string();
  for (char &c : s)
    if (c == '-' || c == '_' || c == '/') c = ' ';
  // Only the first letter of a word is raised and the rest is kept, so "crt-HQ" becomes "Crt HQ".
  // A run of separators leaves as many spaces.
  bool start = true;
  for (char &c : s) {
    if (c == ' ') {
      start = true;
    } else {
      // The cast matters because toupper is undefined for negative values, which plain char can
      // give for bytes above 127.
      if (start) c = char(std::toupper(static_cast<unsigned char>(c)));
      start = false;
    }
  }
  return s;
}

bool hidden_component(const fs::path &rel) {
  // Every folder on the way is tested, not just the file name, so "crt/_common/blur.glsl" is left
  // out because of "_common".
  for (const fs::path &part : rel) {
    const std::string p = part.string();
    if (!p.empty() && (p[0] == '_' || p[0] == '.')) return true;
  }
  return false;
}

}  // namespace

// Decides between a panel as tall as its content and a fixed frame. Both draw_settings and
// panel_video_draw ask it, so the outer column and the inner panel agree. An option added to the
// rows should be counted here as well.
bool settings_video_has_content(const LauncherModel *m) {
  return full_layout(m) || m->offers_shader_presets || m->offers_scaling_filter || m->offers_affine_filter ||
         m->display_layout_count > 0 || m->offers_integer_scale || m->offers_hd_pack;
}

bool settings_audio_has_content(const LauncherModel *m) {
  return m->offers_spu_hq || m->language_count > 0 || m->audio_device_count > 0;
}

// Rebuilds the list from scratch, so deleted files vanish from it. Pointers and references into
// the old entries are invalid afterwards. A null root is taken as an empty path, and a folder that
// does not exist leaves the list empty.
void refresh_shader_presets_in(const char *root) {
  g_shader_presets.clear();
  std::error_code ec;
  const fs::path base(root ? root : "");
  if (!fs::exists(base, ec) || ec) return;
  fs::recursive_directory_iterator it(base, fs::directory_options::none, ec), end;
  // The walk uses error codes instead of exceptions. An error in stepping ends it, and the presets
  // found so far are still sorted and kept.
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (!fs::is_regular_file(it->path(), fe) || fe) continue;  // follows a symlink to decide
    std::string ext = it->path().extension().string();
    // Lowering the case lets "CRT.GLSL" pass the extension test below.
    for (char &c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".glsl" && ext != ".glslp") continue;
    std::error_code re;
    // The path is made relative first, so a dot or underscore in the root's own path cannot hide
    // every preset, and the shown name starts below the root.
    const fs::path rel = fs::relative(it->path(), base, re);
    if (re || rel.empty() || hidden_component(rel)) continue;
    g_shader_presets.push_back({display_name(rel), it->path().generic_string()});
  }
  // Directory iteration has no set order, so sorting keeps the menu steady from one scan to the
  // next.
  std::sort(g_shader_presets.begin(), g_shader_presets.end(),
            [](const ShaderPresetEntry &a, const ShaderPresetEntry &b) { return a.name < b.name; });
}

void refresh_shader_presets() { refresh_shader_presets_in(kShaderRoot); }

// Draws the preset menu and its Browse, Folder and Clear buttons in one row. The label width comes
// from the caller, so the control lines up with the rows of the layout in use.
void draw_shader_row(LauncherModel *m, const LauncherTheme &t, float label_column_width) {
  if (!m->offers_shader_presets) return;
  column_label("Shader", t, label_column_width);
  // The subtracted widths are those of the Browse, Folder and Clear buttons with a gap before
  // each. The menu keeps at least 120 px.
  const float combo_w = std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * t.gap_s);
  refresh_shader_presets();
  const char *path = m->settings.shader_path;
  const bool set = path[0] != 0;
  // A path that matches no scanned preset, such as a file browsed from elsewhere, is shown as
  // custom. The match compares the path text exactly.
  std::string preview = set ? tr("Custom") : tr("None");
  for (const ShaderPresetEntry &e : g_shader_presets)
    if (e.path == path) {
      preview = e.name;
      break;
    }
  ImGui::SetNextItemWidth(combo_w);
  if (ImGui::BeginCombo(tr("##shader_preset"), preview.c_str())) {
    refresh_shader_presets();
    if (ImGui::Selectable(tr("None"), !set)) launcher_model_clear_shader_path(m);
    bool matched = false;
    for (size_t i = 0; i < g_shader_presets.size(); ++i) {
      const ShaderPresetEntry e = g_shader_presets[i];  // a copy: the click may rescan
      // Compares with the setting as it is now, so a click on an earlier entry already counts for
      // the entries after it.
      const bool sel = e.path == m->settings.shader_path;
      matched = matched || sel;
      // Two files can get the same shown name, as "a-b.glsl" and "a_b.glsl" both become "A B". The
      // index keeps their entries apart for ImGui.
      ImGui::PushID(int(i));
      if (ImGui::Selectable(e.name.c_str(), sel)) launcher_model_set_shader_path(m, e.path.c_str());
      ui_tooltip_delayed(e.path.c_str());
      ImGui::PopID();
    }
    // A path outside the list still gets a selected entry, disabled because there is no preset
    // behind it to choose.
    if (set && !matched) {
      ImGui::BeginDisabled();
      ImGui::Selectable(tr("Custom"), true);
      ImGui::EndDisabled();
    }
    // EndCombo belongs only to a BeginCombo that returned true, so it stays inside this branch.
    // The tooltip with the full path is for the closed menu.
    ImGui::EndCombo();
  } else if (set) {
    ui_tooltip_delayed(path);
  }
  ImGui::SameLine(0, t.gap_s);
  if (ui_button(tr("Browse"), ImVec2(78, 30))) {
    char out[512] = "";
    if (g_ui_pickers.pick_file &&
        g_ui_pickers.pick_file(tr("Select GLSL shader"), kShaderPatterns, 2, tr("GLSL shader (.glsl .glslp)"), out,
                               sizeof out))
      launcher_model_set_shader_path(m, out);
  }
  ImGui::SameLine(0, t.gap_s);
  if (ui_button(tr("Folder"), ImVec2(72, 30))) {
    std::error_code ec;
    // Creates the folder first, so there is something to open before a preset has been added. A
    // folder that already exists is not an error; if creation fails, nothing is opened.
    fs::create_directories(kShaderRoot, ec);
    if (!ec && g_ui_pickers.open_folder) g_ui_pickers.open_folder(kShaderRoot);
  }
  ui_tooltip_delayed(tr("Open assets/shaders to add presets."));
  ImGui::SameLine(0, t.gap_s);
  // Reads the setting again rather than the earlier flag, so a choice made in the menu during this
  // frame already counts.
  ImGui::BeginDisabled(!m->settings.shader_path[0]);
  if (ui_button(tr("Clear"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
  ImGui::EndDisabled();
}

void draw_display_controls(LauncherModel *m, const LauncherTheme &t) {
  eyebrow_tracked(tr("DISPLAY"));
  if (full_layout(m))
    draw_full_layout(m, t);
  else
    draw_compact_layout(m, t);
}

void panel_video_draw(LauncherModel *m, const LauncherTheme &t) {
  bool visible;
  // With content the panel grows to fit its rows; without it, the child fills the space its parent
  // gives. Either way the end call runs even when the child is not visible.
  if (settings_video_has_content(m)) {
    visible = ui_begin_fit_child("disp", 0, true, 0);
    if (visible) draw_display_controls(m, t);
    ui_end_fit_child();
  } else {
    visible = ImGui::BeginChild("disp", ImVec2(0, 0), true,
                                ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                    ui_nav_region_child_flags());
    if (visible) draw_display_controls(m, t);
    ImGui::EndChild();
  }
}

void draw_settings(LauncherModel *m, const LauncherTheme &t) {
  // Two equal columns share the width left after the gap: 1012 px with a gap of 12 gives 500 each.
  // A column keeps this width when the other is absent.
  const float W = (ImGui::GetContentRegionAvail().x - t.gap_m) * 0.5f;
  const LauncherPanelDef *video = usable(m, "video");
  const LauncherPanelDef *audio = usable(m, "audio");
  const LauncherPanelDef *hotkeys = usable(m, "hotkeys");
  const bool psx = is_psx(m);
  const ImVec2 top = ImGui::GetCursorScreenPos();
  // The bottoms start at the top edge, so a column that is not drawn adds no height to the later
  // placement.
  float left_bottom = top.y, right_bottom = top.y, right_x = top.x;

  // One column child: auto height when its panel has content, else the fixed 240 px column.
  auto column = [&](const char *id, const LauncherPanelDef *p, bool content) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    if (content) {
      const bool vis = ui_begin_fit_child(id, W, false, 0);
      // The transparent background is for the column frame only. Popping the colour before the
      // panel runs lets the panel's own child draw its normal background.
      ImGui::PopStyleColor();
      if (vis) run(p, m, t);
      ui_end_fit_child();
    } else {
      const bool vis = ImGui::BeginChild(id, ImVec2(W, 240), false, ui_nav_region_child_flags());
      ImGui::PopStyleColor();
      if (vis) run(p, m, t);
      ImGui::EndChild();
    }
  };
  if (video) {
    column("set_l", video, settings_video_has_content(m));
    // Once the column child has ended it is the last item, so its rectangle gives the column's
    // bottom edge.
    left_bottom = ImGui::GetItemRectMax().y;
  }
  if (audio) {
    if (video) ImGui::SameLine(0, t.gap_m);
    // Taken after the move to the same line, so it is the right column's left edge, or the page's
    // left edge when there is no video panel.
    right_x = ImGui::GetCursorScreenPos().x;
    column("set_r", audio, settings_audio_has_content(m));
    right_bottom = ImGui::GetItemRectMax().y;
  }
  bool stacked = false, hotkeys_drawn = false;
  // Places the remaining listed panels in the profile's order. Those of column 1 go here, and
  // hotkeys joins them only for the "psx" profile, whatever its column.
  for (const char *const *l = m->profile ? m->profile->settings_panels : nullptr; l && *l; ++l) {
    const char *id = *l;
    if (!std::strcmp(id, "video") || !std::strcmp(id, "audio")) continue;
    const bool is_hotkeys = std::strcmp(id, "hotkeys") == 0;
    if (is_hotkeys && !psx) continue;
    const LauncherPanelDef *p = launcher_panel_find(id);
    if (!p || !launcher_panel_available(p, m)) continue;
    if (p->column != 1 && !(is_hotkeys && psx)) continue;
    if (audio) {
      // The cursor would otherwise continue below the last row at the page's left edge. Each panel
      // starts one gap below the previous one: a bottom at 400 with a gap of 12 puts the next at
      // 412.
      ImGui::SetCursorScreenPos(ImVec2(right_x, right_bottom + t.gap_m));
      char name[48];
      // The panel's id makes the child's name distinct, so stacked panels do not share one ImGui
      // window.
      std::snprintf(name, sizeof name, "set_r_%s", id);
      ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
      const bool vis = ui_begin_fit_child(name, W, false, 0);
      ImGui::PopStyleColor();
      if (vis) run(p, m, t);
      ui_end_fit_child();
      right_bottom = ImGui::GetItemRectMax().y;
      stacked = true;
    } else {
      // Without an audio panel there is no right column to extend, so the panel is drawn at the
      // current cursor.
      run(p, m, t);
    }
    if (is_hotkeys) hotkeys_drawn = true;
  }
  // Stacking moved the cursor into the right column. It returns to the left edge below the taller
  // column, so with bottoms at 500 and 430 what follows starts at 500 plus the gap.
  if (audio && stacked) ImGui::SetCursorScreenPos(ImVec2(top.x, std::max(left_bottom, right_bottom) + t.gap_m));
  // Hotkeys not placed in the loop, as for profiles other than "psx", are drawn last, below the
  // columns; the flag prevents drawing them twice.
  if (hotkeys && !hotkeys_drawn) run(hotkeys, m, t);
}
