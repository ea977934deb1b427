// The in-game settings menu's Dear ImGui renderer.
#include "launcher/menu/runtime_ui_imgui.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/menu/runtime_ui.h"
#include "launcher/window/launcher_theme.h"

namespace {

// The menu wears the launcher window's colours for the running system.
ImVec4 col(const LauncherColor &c, float alpha = 1.0f) { return ImVec4(c.r, c.g, c.b, alpha); }

// The bounds check lets callers pass the section cursor as it is; in a menu with no sections,
// cursor 0 gives an empty label instead of reading past the array.
const char *section_label(OrlixRuntimeUi *ui, size_t s) { return s < ui->section_count ? ui->sections[s] : ""; }

// Fills buf with the text shown at the right of a row. The order of the tests matters: actions and
// text items have no number to read, and the host's own wording is asked for before the raw value
// is formatted.
void value_text(OrlixRuntimeUi *ui, const OrlixRuntimeUiItem *item, char *buf, size_t size) {
  if (item->kind == ORLIX_UI_ACTION) {
    std::snprintf(buf, size, "OPEN");
    return;
  }
  if (item->kind == ORLIX_UI_TEXT) {
    orlix_runtime_ui_current_text(ui, item, buf, size);
    if (!buf[0]) std::snprintf(buf, size, "(not set)");
    return;
  }
  if (orlix_runtime_ui_value_label(ui, item, buf, size)) return;
  int v = 0;
  if (!orlix_runtime_ui_current_value(ui, item, &v)) {
    std::snprintf(buf, size, "Unavailable");
    return;
  }
  if (item->kind == ORLIX_UI_TOGGLE) {
    std::snprintf(buf, size, "%s", v ? "On" : "Off");
  } else if (item->kind == ORLIX_UI_CHOICE && item->choices) {
    // A choice_count of 0 means one choice for each value from min to max, so min 0 and max 2 give
    // 3.
    const long count = item->choice_count ? long(item->choice_count) : long(item->max) - item->min + 1;
    long index = -1;
    // With a value table, the label's index is the position of the value: for values {0, 2}, a
    // current value of 2 is index 1. The loop stops at the first match, so a duplicate value shows
    // the earlier label. Without a table the index is the distance from min.
    if (item->choice_values) {
      for (long i = 0; i < count && index < 0; ++i)
        if (item->choice_values[i] == v) index = i;
    } else {
      index = long(v) - item->min;
    }
    // A value with no matching choice leaves the index at -1 or outside the count, and is shown as
    // unavailable rather than used to index the labels.
    std::snprintf(buf, size, "%s", index >= 0 && index < count ? item->choices[index] : "Unavailable");
  } else if (item->key && std::strcmp(item->key, "input.gyro_sensitivity") == 0) {
    // This setting is held in hundredths, so 150 is shown as 1.50x.
    std::snprintf(buf, size, "%.2fx", v / 100.0);
  } else {
    std::snprintf(buf, size, "%d", v);
  }
}

// Draws the rows of the section under the cursor. Each row is one wide selectable that takes
// clicks and hovering; its label, help and value are painted over it, and the step buttons or edit
// field are then placed on top by moving the layout cursor, which is put back at the end of the
// row.
void draw_items(OrlixRuntimeUi *ui, const LauncherTheme &t, bool touch) {
  const size_t count = orlix_runtime_ui_section_item_count(ui, ui->section_cursor);
  const float button_w = touch ? std::max(76.0f, 0.9f * t.row_height) : 38.0f;
  const float button_gap = touch ? 12.0f : 6.0f;
  for (size_t i = 0; i < count; ++i) {
    const OrlixRuntimeUiItem *item = orlix_runtime_ui_section_item(ui, ui->section_cursor, i);
    // Skipped before PushID, so the ID stack stays balanced.
    if (!item) continue;
    // The widgets have the same names in every row, so the row index is what keeps their IDs
    // apart.
    ImGui::PushID(int(i));
    char value[128];
    value_text(ui, item, value, sizeof value);
    const bool has_help = item->help && item->help[0];
    const float row_h = t.row_height + (has_help ? t.gap_s : 0.0f);
    // Read once per row: the same answer must govern BeginDisabled and EndDisabled, even if a
    // click in this row changes a setting that others depend on.
    const bool enabled = orlix_runtime_ui_item_enabled(ui, item) != 0;
    const bool selected = ui->in_section && ui->item_cursor == i;
    if (!enabled) ImGui::BeginDisabled();
    // Taken before the selectable moves the layout cursor, since everything painted on the row is
    // placed relative to this corner.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float row_w = ImGui::GetContentRegionAvail().x;
    const bool overlap = item->kind == ORLIX_UI_RANGE || item->kind == ORLIX_UI_TEXT;
    // Overlap is allowed on range and text rows because buttons or an edit field are submitted
    // later on the same area and must still receive the mouse.
    if (ImGui::Selectable("##setting", selected, overlap ? ImGuiSelectableFlags_AllowItemOverlap : 0, ImVec2(0, row_h))) {
      ui->item_cursor = i;
      ui->in_section = 1;
      // Clicking a range row only selects it; its value changes through the - and + buttons. Other
      // kinds are activated at once.
      if (item->kind != ORLIX_UI_RANGE) orlix_runtime_ui_adjust_current(ui, 1, 1, 0);
    }
    // Hovering moves the shared cursor too, so keys or a gamepad carry on from the row under the
    // mouse. The highlight follows on the next frame, as it was chosen before this point.
    if (ImGui::IsItemHovered()) {
      ui->item_cursor = i;
      ui->in_section = 1;
    }
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImVec4 label_col = enabled ? col(t.text) : col(t.text_dim, 0.65f);
    // Painted through the draw list, so the text takes no layout space and a percent sign in a
    // label is not read as a format.
    dl->AddText(ImVec2(top.x + t.gap_m, top.y + t.gap_s), ImGui::GetColorU32(label_col), item->label ? item->label : "");
    if (has_help)
      dl->AddText(ImVec2(top.x + t.gap_m, top.y + t.gap_s + ImGui::GetTextLineHeight() + 2),
                  ImGui::GetColorU32(col(t.text_dim)), item->help);
    // While the row is being edited, the field takes the place of the value text, so only one of
    // them is drawn.
    const bool editing = ui->text_active && selected && enabled && item->kind == ORLIX_UI_TEXT;
    // Room kept for both step buttons, e.g. 2 * 38 + 6 = 82 plus a small gap without touch.
    // Disabled range rows keep it as well, so values stay in one column.
    const float step_room = item->kind == ORLIX_UI_RANGE ? 2 * button_w + button_gap + t.gap_s : 0.0f;
    if (!editing) {
      const float vw = ImGui::CalcTextSize(value).x;
      dl->AddText(ImVec2(top.x + row_w - t.gap_m - step_room - vw, top.y + t.gap_s),
                  ImGui::GetColorU32(selected && enabled ? col(t.link) : col(t.text_dim)), value);
    }
    if (item->kind == ORLIX_UI_RANGE && enabled) {
      const float bh = touch ? std::max(0.72f * t.row_height, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
      const float bx = top.x + row_w - t.gap_s - (2 * button_w + button_gap);
      const float by = top.y + (row_h - bh) * 0.5f;
      ImGui::SetCursorScreenPos(ImVec2(bx, by));
      if (ImGui::Button("-", ImVec2(button_w, bh))) {
        // The cursor must be set first, because orlix_runtime_ui_adjust_current is given no item
        // and works on the current one. The value text was formatted earlier in the row, so the
        // new value appears on the next frame.
        ui->item_cursor = i;
        ui->in_section = 1;
        orlix_runtime_ui_adjust_current(ui, -1, 1, 0);
      }
      ImGui::SetCursorScreenPos(ImVec2(bx + button_w + button_gap, by));
      if (ImGui::Button("+", ImVec2(button_w, bh))) {
        ui->item_cursor = i;
        ui->in_section = 1;
        orlix_runtime_ui_adjust_current(ui, 1, 1, 0);
      }
    }
    if (editing) {
      const float fw = touch ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
      const float fh = touch ? std::max(0.72f * t.row_height, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
      ImGui::SetCursorScreenPos(ImVec2(top.x + row_w - t.gap_m - fw, top.y + (row_h - fh) * 0.5f));
      ImGui::SetNextItemWidth(fw);
      // Focus is requested only while no widget is active; asking every frame would take it from a
      // widget the user has just pressed.
      if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
      // The field edits the menu's own buffer in place, with room for 127 bytes and the
      // terminator.
      if (ImGui::InputText("##edit", ui->text_buf, ORLIX_UI_TEXT_BUF,
                           ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll)) {
        // The result is not looked at: editing ends whether or not the host took the text.
        orlix_runtime_ui_commit_text(ui, item, ui->text_buf);
        ui->text_active = 0;
      } else if (ImGui::IsItemActive() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        ui->text_active = 0;
      } else if (!ImGui::IsItemActive() && ImGui::IsAnyItemActive()) {
        // Another widget has become active, so the edit ends without being committed.
        ui->text_active = 0;
      }
    }
    // Buttons and the edit field moved the layout cursor; without this the next row would start
    // beside them.
    ImGui::SetCursorScreenPos(after);
    if (!enabled) ImGui::EndDisabled();
    ImGui::PopID();
  }
}

}  // namespace

// Rebuilds the whole window on each call from the menu's state, and widgets act on that state
// directly. Wide windows show sections and items side by side, narrow ones show one or the other.
extern "C" int orlix_runtime_ui_render_imgui(OrlixRuntimeUi *ui) {
  // The context is tested before any other ImGui call, since those need one.
  if (!ui || !ui->open || !ImGui::GetCurrentContext()) return 0;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  if (display.x <= 0 || display.y <= 0) return 0;
  // Touch sizes follow the shorter side, so they stay the same when the screen is turned.
  const float w = display.x, h = display.y, e = std::min(w, h);
  const bool touch = (ui->desc.flags & 1u) != 0;
  // A local copy, so the touch scaling below lasts for this call only.
  LauncherTheme t = launcher_theme_for_id(ui->desc.system_id);
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, 0x96));

  float margin = 48, max_w = 780, max_h = 680, threshold = 640;
  if (touch) {
    // Touch rows are 8.5% of the shorter side within 92 to 124: a side of 1440 gives 122.4, and
    // 1080 gives 91.8, raised to 92. The factor k has to be taken before row_height is
    // overwritten, and scales gaps and corners in proportion.
    const float f = std::clamp(0.085f * e, 92.0f, 124.0f);
    const float k = f / t.row_height;
    t.gap_s *= k;
    t.gap_m *= k;
    t.gap_l *= k;
    t.rounding_s *= k;
    t.rounding_l *= k;
    t.row_height = f;
    // Up to a shorter side of 800 the margin is 40, beyond that 5%, so 1080 gives 54. The two meet
    // at 800 without a jump.
    margin = 0.025f * e <= 20 ? 40 : 0.05f * e;
    max_w = w;
    max_h = h;
    threshold = 900;
  }
  // Without touch, a 1280 x 720 display gives min(1232, 780) by min(672, 680), so 780 x 672.
  const ImVec2 size(std::min(w - margin, max_w), std::min(h - margin, max_h));
  ImGui::SetNextWindowPos(ImVec2(w * 0.5f, h * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);

  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.rounding_l);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, t.rounding_s);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, t.rounding_s);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.gap_l, t.gap_l));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(t.gap_s, t.gap_s));
  const ImGuiStyle &style = ImGui::GetStyle();
  const float big = std::max(30.0f, 1.5f * t.gap_l);
  // Pushed without touch as well, with the current value, so that the number of pops at the end is
  // the same in both cases.
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, touch ? big : style.ScrollbarSize);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, touch ? big : style.GrabMinSize);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.bg, 0.98f));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, col(t.panel, 0.96f));
  ImGui::PushStyleColor(ImGuiCol_Border, col(t.border));
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, col(t.text_dim));
  ImGui::PushStyleColor(ImGuiCol_Header, col(t.control_hover));
  ImGui::PushStyleColor(ImGuiCol_HeaderHovered, col(t.card));
  ImGui::PushStyleColor(ImGuiCol_HeaderActive, col(t.accent_dim));
  ImGui::PushStyleColor(ImGuiCol_Button, col(t.control));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(t.control_hover));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(t.accent_dim));

  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_NoSavedSettings;
  if (ImGui::Begin("##orlix-runtime-ui", nullptr, flags)) {
    if (touch) {
      // The scale is the wanted text height over the current font size: a shorter side of 1080
      // wants 38.88, which for a 16 pixel font is 2.43.
      const float px = std::clamp(0.036f * e, 34.0f, 48.0f);
      ImGui::SetWindowFontScale(std::clamp(px / ImGui::GetFontSize(), 1.0f, 4.0f));
    }
    ImGui::TextColored(col(t.link), "%s", ui->desc.title ? ui->desc.title : "Settings");
    if (ui->desc.subtitle && ui->desc.subtitle[0]) {
      ImGui::SameLine();
      const float sw = ImGui::CalcTextSize(ui->desc.subtitle).x;
      // Right-aligned, but never further left than the end of the title.
      ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - sw));
      ImGui::TextDisabled("%s", ui->desc.subtitle);
    }
    ImGui::Separator();
    const float button_h = std::max(0.82f * t.row_height, ImGui::GetFrameHeight());
    // The footer's height is set aside before the panes are made, otherwise they would push the
    // hints and the Resume button out of the window.
    const float footer = touch ? 2 * t.gap_s + button_h : ImGui::GetTextLineHeightWithSpacing() + t.gap_l + 2;
    const float body_h = ImGui::GetContentRegionAvail().y - footer;
    const float win_w = ImGui::GetWindowWidth();
    // A touch screen 720 wide has a 680 wide window, under 900, and gets the single pane; one 1080
    // wide has 1026 and gets both.
    if (win_w >= threshold) {
      const float side = touch ? std::clamp(0.2f * win_w, 280.0f, 520.0f) : 190.0f;
      ImGui::BeginChild("##sections", ImVec2(side, body_h), true);
      for (size_t s = 0; s < ui->section_count; ++s) {
        ImGui::PushID(int(s));
        // Hovering is enough to switch section, so the right pane follows the mouse without a
        // click.
        if (ImGui::Selectable(section_label(ui, s), ui->section_cursor == s, 0, ImVec2(0, t.row_height)) ||
            ImGui::IsItemHovered())
          ui->section_cursor = s;
        ImGui::PopID();
      }
      ImGui::EndChild();
      ImGui::SameLine();
      ImGui::BeginChild("##items", ImVec2(0, body_h), true);
      ImGui::TextColored(col(t.link), "%s", section_label(ui, ui->section_cursor));
      ImGui::Separator();
      draw_items(ui, t, touch);
      ImGui::EndChild();
    } else {
      ImGui::BeginChild("##content", ImVec2(0, body_h), true);
      if (ui->in_section) {
        if (ImGui::SmallButton("< Back")) orlix_runtime_ui_leave_section(ui);
        ImGui::SameLine();
        ImGui::TextColored(col(t.link), "%s", section_label(ui, ui->section_cursor));
        ImGui::Separator();
        // Tested again because the Back button above may have just left the section.
        if (ui->in_section) draw_items(ui, t, touch);
      } else {
        for (size_t s = 0; s < ui->section_count; ++s) {
          ImGui::PushID(int(s));
          if (ImGui::Selectable(section_label(ui, s), ui->section_cursor == s, 0, ImVec2(0, t.row_height)))
            orlix_runtime_ui_enter_section(ui, s);
          else if (ImGui::IsItemHovered())
            ui->section_cursor = s;
          ImGui::PopID();
        }
      }
      ImGui::EndChild();
    }
    ImGui::Separator();
    if (touch) {
      ImGui::TextDisabled("Tap a section or setting");
    } else {
      ImGui::TextDisabled("%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          ui->desc.accept_label ? ui->desc.accept_label : "Select",
                          ui->desc.back_label ? ui->desc.back_label : "Back");
    }
    // The countdown is in drawn frames, not time: 90 frames last 1.5 seconds at 60 frames a second
    // and longer at a lower rate.
    if (ui->toast_frames) {
      ImGui::SameLine();
      ImGui::TextColored(col(t.link), "%s", ui->toast);
      --ui->toast_frames;
    }
    ImGui::SameLine();
    const float rw = std::max(touch ? 320.0f : 0.0f, ImGui::CalcTextSize("Resume").x + 2 * t.gap_l);
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - rw));
    // Nothing after this reads the menu, so closing it in the middle of the frame leaves only the
    // ImGui stacks to unwind.
    if (ImGui::Button("Resume", ImVec2(rw, touch ? button_h : 0))) orlix_runtime_ui_close(ui);
  }
  // End must be called even when Begin returned false.
  ImGui::End();
  // These counts must match the pushes above; adding or removing one there means changing the
  // number here.
  ImGui::PopStyleColor(11);
  ImGui::PopStyleVar(7);
  return 0;
}
