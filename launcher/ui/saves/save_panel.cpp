// The dashboard's save panel: memory-card tiles for disc systems, or the battery-save row with
// an editable password line for cartridge systems.
#include <imgui.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/regular_file.h"
#include "core/shown_text.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_reads.h"
#include "launcher/ui/saves/saves_ui.h"
#include "launcher/ui/settings/ui_compat.h"
#include "launcher/ui/ui_textures.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/window/launcher_theme.h"

// Draws how a game's saves are kept, with panel_save_draw as the entry. When the profile's save
// kind is 2 it lays out memory-card tiles in a grid; otherwise it draws the battery row, preceded
// by a password line when the model names a password file. Clicks go to the launcher model, and
// later frames draw whatever the model then holds. File-static state carries the password edit and
// the last known presence of the battery save between frames. The fill flag below must be set
// before the panel is drawn, because both the grid and the tiles read it.
bool g_save_fill_h = false;

namespace {

const char *const kCardPatterns[] = {"*.mcd", "*.mcr", "*.mc"};
const char *const kSramPatterns[] = {"*.srm", "*.sav"};

bool s_pw_editing = false;
char s_pw_buf[128] = "";

const char *tr(const char *s) { return ui_tr(s); }
void muted(const LauncherTheme &t, const char *s) { ImGui::TextColored(ui_col(t.text_dim), "%s", s); }

// Cuts after the last slash or backslash, so "a/b\c.srm" gives "c.srm" and "saves/" gives an empty
// string. A null path also gives an empty string. The result points into the argument, so it lives
// no longer than the path does.
const char *file_part(const char *path) {
  const char *s = path ? path : "";
  for (const char *p = s; *p; ++p)
    if (*p == '/' || *p == '\\') s = p + 1;
  return s;
}

// Slot 0 is the first card and every other value falls to the second, here and in card_enabled.
const char *card_path(const LauncherModel *m, int slot) {
  return slot == 0 ? m->settings.memcard1_path : m->settings.memcard2_path;
}
int card_enabled(const LauncherModel *m, int slot) {
  return slot == 0 ? m->settings.memcard1_enabled : m->settings.memcard2_enabled;
}

// The save counts as present only when it can be opened and its size told.
bool sram_present(const char *path) {
  if (!path || !path[0]) return false;
  // Only a regular file is a save; opening a FIFO would wait for a writer.
  PsxFileStatus status = PsxFileStatus::Ok;
  const int fd = psx_open_regular_file(path, &status);
  if (fd < 0) return false;
  // The open serves only as a test, so the descriptor is closed at once.
  close(fd);
  return true;
}

// The battery save as last found. Its folder may not answer, so the frame never looks at the file
// itself: a read is asked when the path changes and again about once a second, and the frame
// draws the last answer.
struct SramSeen {
  std::string path;
  // Clearing asked makes the next frame request a read without waiting out the second, while
  // present keeps the former answer on screen until then.
  bool present = false, asked = false;
  std::chrono::steady_clock::time_point asked_at;
};
SramSeen s_sram;

// Returns the last answer and at most queues a new read. For a new path the answer is false until
// the first read comes back, so the row says there is no save yet for a moment.
bool sram_seen_present(LauncherModel *m) {
  const std::string path = m->sram_path ? m->sram_path : "";
  if (path != s_sram.path) {
    // An answer about the former path is no longer wanted.
    launcher_read_drop("sram");
    s_sram = SramSeen{};
    s_sram.path = path;
  }
  if (path.empty()) return false;
  const auto now = std::chrono::steady_clock::now();
  // A second read is not queued while one still waits, so a slow folder cannot pile up requests.
  // With a read asked at 10.0 s, the next is asked no sooner than 11.0 s.
  if (!launcher_read_waits("sram") && (!s_sram.asked || now - s_sram.asked_at >= std::chrono::seconds(1))) {
    s_sram.asked = true;
    s_sram.asked_at = now;
    // The two callbacks run after this function has returned, so they share the result through a
    // counted pointer and hold their own copy of the path.
    const auto found = std::make_shared<bool>(false);
    launcher_read_later(
        m, "sram", "the save " + psx_shown_text(file_part(path.c_str())),
        [path, found] { *found = sram_present(path.c_str()); },
        [path, found](LauncherModel *) {
          // This is a second guard beside the drop above: an answer that arrives after the path
          // has changed must not mark the new path as present.
          if (s_sram.path == path) s_sram.present = *found;
        });
  }
  return s_sram.present;
}

// The save was changed here (imported or cleared): it is looked at again at the next frame.
void sram_look_again() { s_sram.asked = false; }

// Switches between a read-only view and an edit view. Typing changes only the local buffer, and
// the model sees the text when Save commits it, so Cancel merely leaves the edit view.
void password_line(LauncherModel *m, const LauncherTheme &t) {
  ImGui::AlignTextToFramePadding();
  muted(t, tr("Password"));
  ImGui::SameLine(0, t.gap_l);
  if (s_pw_editing) {
    // The field takes what is left after two 84 px buttons (168) and the two gaps before them, but
    // keeps at least 80 px in a narrow window.
    ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168 - 2 * t.gap_s));
    ImGui::InputText(tr("##pwedit"), s_pw_buf, sizeof s_pw_buf);
    ImGui::SameLine(0, t.gap_s);
    if (ui_button(tr("Save"), ImVec2(84, 30))) {
      launcher_model_password_commit(m, s_pw_buf);
      s_pw_editing = false;
    }
    ImGui::SameLine(0, t.gap_s);
    if (ui_button(tr("Cancel"), ImVec2(84, 30))) s_pw_editing = false;
  } else {
    const float right = ImGui::GetWindowContentRegionMax().x;
    if (m->password_text[0])
      ImGui::TextUnformatted(m->password_text);
    else
      muted(t, tr("(Not set)"));
    ImGui::SameLine(std::max(0.0f, right - 84));
    if (ui_button(tr("Edit"), ImVec2(84, 30))) {
      // The buffer is refilled from the model on each Edit, which discards text left over from a
      // cancelled edit. Longer text is cut to 127 bytes and a terminator.
      std::snprintf(s_pw_buf, sizeof s_pw_buf, "%s", m->password_text);
      s_pw_editing = true;
    }
  }
}

void sram_line(LauncherModel *m, const LauncherTheme &t) {
  const float row_x = ImGui::GetCursorPosX();
  const float right = ImGui::GetWindowContentRegionMax().x;
  const bool present = sram_seen_present(m);
  ImGui::AlignTextToFramePadding();
  muted(t, tr("Save"));
  ImGui::SameLine(row_x + 76);
  if (!present) {
    muted(t, tr("no save yet"));
  } else {
    const char *name = file_part(m->sram_path);
    // The name may use the room left of the two buttons, less the gap between them and a margin
    // before them.
    const float room = ImGui::GetContentRegionAvail().x - 168 - t.gap_s - t.gap_m;
    char shown[256];
    std::snprintf(shown, sizeof shown, "%s", name);
    if (ImGui::CalcTextSize(shown).x > room) {
      // The longest prefix that still fits with an ellipsis after it.
      std::snprintf(shown, sizeof shown, "%s", "\xE2\x80\xA6");
      // Tries shorter and shorter prefixes, so the first that fits is the longest. If none fits,
      // shown keeps the lone ellipsis written just before the loop.
      for (int n = int(std::strlen(name)); n > 0; --n) {
        char trial[256];
        std::snprintf(trial, sizeof trial, "%.*s\xE2\x80\xA6", n, name);
        if (ImGui::CalcTextSize(trial).x <= room) {
          std::snprintf(shown, sizeof shown, "%s", trial);
          break;
        }
      }
    }
    ImGui::TextUnformatted(shown);
  }
  // Right-aligns the button pair, which is 168 px plus one gap wide. The maximum stops it from
  // starting left of the row in a narrow panel.
  ImGui::SameLine(std::max(row_x, right - (84 * 2 + t.gap_s)));
  if (ui_button(tr("Import"), ImVec2(84, 30))) {
    char out[512] = "";
    // The picker is an optional hook, so it is tested before the call, and nothing is imported
    // unless it reports a choice.
    if (g_ui_pickers.pick_file &&
        g_ui_pickers.pick_file(tr("Import SRAM save"), kSramPatterns, 2, tr("Battery save (.srm .sav)"), out, sizeof out))
    {
      launcher_model_import_sram(m, out);
      sram_look_again();
    }
  }
  ImGui::SameLine(0, t.gap_s);
  // Clear is greyed from the last known answer, so it becomes usable only once a read has found
  // the save.
  ImGui::BeginDisabled(!present);
  if (ui_button(tr("Clear"), ImVec2(84, 30))) {
    launcher_model_clear_sram(m);
    sram_look_again();
  }
  ImGui::EndDisabled();
}

}  // namespace

int save_memcard_slots(const LauncherModel *m) {
  // A missing profile or a count other than 1 or 2 falls back to two slots, which keeps the slot
  // index within the pair of cards handled here.
  const int s = m->profile ? m->profile->save_slots : 0;
  return s == 1 || s == 2 ? s : 2;
}

SaveGrid save_memcard_grid(float available_width, float gap, int slots) {
  // The gap is added to the width because n tiles need only n - 1 gaps. With a gap of 8, a width
  // of 620 gives 628 / 308, so two columns; 500 gives one. A width of 250 gives zero, raised to
  // one column, and the tile then shrinks to 250.
  const int cols = std::clamp(int((available_width + gap) / (300 + gap)), 1, std::max(1, slots));
  const float w = cols == 1 && available_width < 300 ? available_width : 300.0f;
  return {cols, w};
}

uint16_t save_memcard_mask(LauncherModel *m, int slot) {
  // An inspected card wins over the created flag, so a real summary replaces the empty map of a
  // new card.
  if (m->memcard_inspected[slot]) return m->memcard_used_mask[slot];
  if (m->memcard_created[slot]) return 0;
  // No summary yet: a sample pattern so the tile shows what its block map means.
  return slot == 0 ? uint16_t((1u << 0) | (1u << 2) | (1u << 5)) : uint16_t((1u << 0) | (1u << 3));
}

void save_memcard_name(const LauncherModel *m, int slot, char *out, int size) {
  const char *name = file_part(card_path(m, slot));
  if (name[0])
    std::snprintf(out, size_t(size), "%.39s", name);
  else
    std::snprintf(out, size_t(size), "%s %d", tr("Memory Card"), slot + 1);
}

void draw_memcard_slot(LauncherModel *m, const LauncherTheme &t, int slot) {
  ImGui::PushID(slot);
  const uint16_t mask = save_memcard_mask(m, slot);
  // A card has 15 blocks, so bit 15 is masked off before counting: 0xFFFF counts as 15, not 16.
  const int used = std::popcount(unsigned(mask & 0x7FFF));
  const bool enabled = card_enabled(m, slot) != 0;
  // In fill mode the picture aims at half the tile's width, turned into a height by the 37:41
  // shape. For 276 px of width that is 138 * 41 / 37, about 153, unless the height left after
  // reserving 110 px is smaller. The result stays between 92 and 200.
  float h = 108;
  if (g_save_fill_h)
    h = std::clamp(std::min(ImGui::GetContentRegionAvail().x * 0.5f * 41 / 37, ImGui::GetContentRegionAvail().y - 110),
                   92.0f, 200.0f);
  const ImVec2 top = ImGui::GetCursorPos();
  float w = h * 37 / 41;
  if (g_memcard.id && g_memcard.height > 0) {
    w = h * float(g_memcard.width) / float(g_memcard.height);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(g_memcard.id)), ImVec2(w, h));
  } else {
    // Without a texture an empty item of the same shape holds the place, so the text beside it
    // does not shift.
    ImGui::Dummy(ImVec2(w, h));
  }
  ImGui::SetCursorPos(ImVec2(top.x + w + 14, top.y));
  bool on = enabled;
  // The checkbox flips only a local copy; the model makes the real change. The colours below use
  // the value read before the click and follow on the next frame.
  if (ImGui::Checkbox(tr("Enabled"), &on)) launcher_model_toggle_memcard(m, slot);
  ImGui::SetCursorPos(ImVec2(top.x + w + 14, top.y + ImGui::GetFrameHeight() + 10));
  char name[64];
  save_memcard_name(m, slot, name, sizeof name);
  ImGui::TextColored(ui_col(enabled ? t.accent : t.text_dim), "%s", name);
  ImGui::SetCursorPos(ImVec2(top.x + w + 14, top.y + ImGui::GetFrameHeight() + 10 + ImGui::GetTextLineHeight() + 6));
  ImGui::TextColored(ui_col(t.text_dim), "%d / 15", used);

  ImGui::SetCursorPos(ImVec2(top.x, top.y + h + 14));
  // Multiplies the current alpha, so any outer fading is kept. A disabled card's map and buttons
  // are dimmed, yet Browse and New still respond.
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
  // The 56 px are the 14 gaps of 4 px between 15 squares. With 276 px available a square is 220 /
  // 15, about 14.7 px.
  const float c = std::min(18.0f, (ImGui::GetContentRegionAvail().x - 56) / 15);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList *dl = ImGui::GetWindowDrawList();
  for (int i = 0; i < 15; ++i) {
    const ImVec2 a(p.x + float(i) * (c + 4), p.y), b(a.x + c, a.y + c);
    dl->AddRectFilled(a, b, ImGui::GetColorU32(ui_col((mask >> i) & 1 ? t.accent : t.control)), 3);
    dl->AddRect(a, b, ImGui::GetColorU32(ui_col(t.border)), 3, 0, 1);
  }
  // Draw-list shapes take no layout space, so this reserves the area they cover.
  ImGui::Dummy(ImVec2(15 * c + 56, c));
  // In fill mode the spare height, less the 32 px button row, goes above the buttons and pushes
  // them to the tile's bottom.
  const float gap = g_save_fill_h ? std::max(16.0f, ImGui::GetContentRegionAvail().y - 32) : 16.0f;
  ImGui::Dummy(ImVec2(0, gap));
  const float bw = (ImGui::GetContentRegionAvail().x - t.gap_s) / 2;
  if (ImGui::Button(tr("Browse"), ImVec2(bw, 32))) {
    char out[512] = "";
    if (g_ui_pickers.pick_file && g_ui_pickers.pick_file(tr("Select memory card image"), kCardPatterns, 3,
                                                         tr("PS1 memory card (.mcd .mcr .mc)"), out, sizeof out))
      launcher_model_set_memcard_path(m, slot, out);
  }
  ImGui::SameLine(0, t.gap_s);
  if (ImGui::Button(tr("New"), ImVec2(bw, 32))) {
    char out[512] = "";
    if (g_ui_pickers.pick_save_file && g_ui_pickers.pick_save_file(tr("Create new memory card"), kCardPatterns, 3,
                                                                   tr("PS1 memory card (.mcd)"), out, sizeof out))
      launcher_model_new_memcard(m, slot, out);
  }
  ImGui::PopStyleVar();
  ImGui::PopID();
}

void draw_save_row(LauncherModel *m, const LauncherTheme &t) {
  // Either password file is enough for the password line. With it, the save row follows only if
  // the model offers one; without it, the save row is drawn regardless.
  const bool password = (m->password_text_file && m->password_text_file[0]) ||
                        (m->password_save_file && m->password_save_file[0]);
  if (password) {
    password_line(m, t);
    if (!m->sram_offered) return;
    ImGui::Dummy(ImVec2(0, 4));
  }
  sram_line(m, t);
}

void panel_save_draw(LauncherModel *m, const LauncherTheme &t) {
  if (!m->profile || m->profile->save_kind != 2) {
    if (ui_begin_fit_child("save", 0, true, 0)) {
      eyebrow_tracked(tr("SAVES"));
      draw_save_row(m, t);
    }
    ui_end_fit_child();
    return;
  }
  const int slots = save_memcard_slots(m);
  const SaveGrid g = save_memcard_grid(ImGui::GetContentRegionAvail().x, t.gap_s, slots);
  // Filling needs more than 180 px of height; below that the tiles fall back to fitting their
  // content.
  g_save_fill_h = g_save_fill_h && ImGui::GetContentRegionAvail().y > 180;
  for (int i = 0; i < slots; ++i) {
    if (i % g.columns != 0)
      ImGui::SameLine(0, t.gap_s);
    else if (i > 0)
      ImGui::Dummy(ImVec2(0, t.gap_s));
    char outer[16], inner[16];
    std::snprintf(outer, sizeof outer, "mcc%d", i);
    std::snprintf(inner, sizeof inner, "mcp%d", i);
    // The outer child is only a transparent frame for the layout. The colour is popped right after
    // it begins, so the inner child gets the normal background.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    if (g_save_fill_h) {
      const bool vis = ImGui::BeginChild(outer, ImVec2(g.tile_width, ImGui::GetContentRegionAvail().y), false,
                                         ui_nav_region_child_flags());
      ImGui::PopStyleColor();
      if (vis && ImGui::BeginChild(inner, ImVec2(g.tile_width, 0), true,
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                       ui_nav_region_child_flags()))
        draw_memcard_slot(m, t, i);
      // ImGui needs EndChild after every BeginChild, whatever that returned. The inner child was
      // begun only if the outer one was visible, so its end has the same condition.
      if (vis) ImGui::EndChild();
      ImGui::EndChild();
    } else {
      const bool vis = ui_begin_fit_child(outer, g.tile_width, false, 0);
      ImGui::PopStyleColor();
      if (vis) {
        if (ui_begin_fit_child(inner, g.tile_width, true, 0)) draw_memcard_slot(m, t, i);
        ui_end_fit_child();
      }
      ui_end_fit_child();
    }
  }
  g_save_fill_h = false;
}
