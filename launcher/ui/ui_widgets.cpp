// The launcher's style mapping and shared widgets.
#include "launcher/ui/ui_widgets.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/util/net_text.h"
#include "launcher/window/launcher_platform.h"
#include "launcher/window/launcher_theme.h"

const LauncherTheme *g_th = nullptr;

namespace {

ImVec4 col(const LauncherColor &c) { return ImVec4(c.r, c.g, c.b, c.a); }

std::string slashes(const char *s) {
  std::string out = s ? s : "";
  for (char &c : out)
    if (c == '\\') c = '/';
  return out;
}

float text_width(const char *s) { return ImGui::CalcTextSize(s).x; }

}  // namespace

void launcher_style_from_theme(const LauncherTheme &t, ImGuiStyle *out) {
  ImGuiStyle s;  // the defaults
  ImGui::StyleColorsDark(&s);
  s.WindowPadding = ImVec2(t.gap_l, t.gap_l);
  s.WindowRounding = s.ChildRounding = t.rounding_l;
  s.FrameRounding = s.GrabRounding = t.rounding_s;
  s.FramePadding = ImVec2(t.gap_m, t.gap_s);
  s.ItemSpacing = ImVec2(t.gap_m, t.gap_s);
  s.ChildBorderSize = s.FrameBorderSize = 1.0f;
  ImVec4 *c = s.Colors;
  c[ImGuiCol_Text] = col(t.text);
  c[ImGuiCol_TextDisabled] = col(t.text_dim);
  c[ImGuiCol_WindowBg] = col(t.bg);
  c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = col(t.panel);
  c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = col(t.border);
  c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = col(t.control);
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] =
      c[ImGuiCol_HeaderHovered] = c[ImGuiCol_ScrollbarGrabHovered] = col(t.control_hover);
  c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = col(t.accent);
  // Dear ImGui 1.86 has no text-link colour (links are drawn with `link` by hand) and calls the
  // navigation cursor's colour NavHighlight.
  c[ImGuiCol_NavHighlight] = col(t.focus);
  *out = s;
}

std::string asset_in(const char *base, const char *name) {
  const std::string n = slashes(name);
  if (!n.empty() && n[0] == '/') return n;
  if (n.size() > 2 && std::isalpha(static_cast<unsigned char>(n[0])) && n[1] == ':' && n[2] == '/') return n;
  std::string dir = slashes(base);
  if (!dir.empty() && !n.empty() && dir.back() != '/') dir += '/';
  return dir + n;
}

std::string asset(const char *name) {
  char *base = SDL_GetBasePath();
  std::string out = asset_in(base ? base : "", name);
  SDL_free(base);
  return out;
}

void state_mark(bool on, const LauncherTheme &t) {
  const float l = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float x = p.x, c = p.y + l / 2;
  ImDrawList *dl = ImGui::GetWindowDrawList();
  if (on) {
    const ImU32 k = ImGui::GetColorU32(col(t.ok));
    dl->AddLine(ImVec2(x + 0.16f * l, c), ImVec2(x + 0.40f * l, c + 0.26f * l), k, 2);
    dl->AddLine(ImVec2(x + 0.40f * l, c + 0.26f * l), ImVec2(x + 0.84f * l, c - 0.26f * l), k, 2);
  } else {
    const ImU32 k = ImGui::GetColorU32(col(t.warn));
    dl->AddLine(ImVec2(x + 0.22f * l, c - 0.24f * l), ImVec2(x + 0.78f * l, c + 0.24f * l), k, 2);
    dl->AddLine(ImVec2(x + 0.22f * l, c + 0.24f * l), ImVec2(x + 0.78f * l, c - 0.24f * l), k, 2);
  }
  ImGui::Dummy(ImVec2(l, l));
}

void eyebrow_tracked(const char *text) {
  const float l = ImGui::GetTextLineHeight();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImU32 k = g_th ? ImGui::GetColorU32(col(g_th->link)) : ImGui::GetColorU32(ImGuiCol_Text);
  ImDrawList *dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * l), ImVec2(p.x + 3, p.y + 0.9f * l), k, 1.5f);
  float pen = p.x + 10;
  for (const char *s = text ? text : ""; *s; ++s) {
    const char one[2] = {*s, 0};
    dl->AddText(ImVec2(pen, p.y), k, one);
    pen += text_width(one) + 2.2f;
  }
  ImGui::Dummy(ImVec2(pen - p.x, l));
  ImGui::Spacing();
}

char *elide_left(const char *text, float max_width, char *out, size_t out_size) {
  if (!out || out_size == 0) return out;
  const char *t = text ? text : "";
  if (text_width(t) <= max_width) {
    std::snprintf(out, out_size, "%s", t);
    return out;
  }
  char scratch[320];
  const size_t n = std::strlen(t);
  for (size_t p = 1; p < n; ++p) {
    std::snprintf(scratch, sizeof scratch, "\xE2\x80\xA6%s", t + p);
    if (text_width(scratch) <= max_width) {
      std::snprintf(out, out_size, "%s", scratch);
      return out;
    }
  }
  std::snprintf(out, out_size, "%s", "\xE2\x80\xA6");
  return out;
}

void stepper(const char *id, int value, const char *suffix, int *delta) {
  ImGui::PushID(id);
  if (ImGui::Button("-", ImVec2(32, 30)) && delta) *delta = -5;
  ImGui::SameLine(0, 6);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d%s", value, suffix ? suffix : "");
  const float x = ImGui::GetCursorPosX();
  const float w = text_width(buf);
  ImGui::AlignTextToFramePadding();
  ImGui::SetCursorPosX(x + (58 - w) / 2);
  ImGui::TextUnformatted(buf);
  ImGui::SameLine(x + 58 + 6);
  if (ImGui::Button("+", ImVec2(32, 30)) && delta) *delta = 5;
  ImGui::PopID();
}

void image_fit_centered(const LauncherTexture &tex, float box_width, float box_height, float available_width) {
  const bool loaded = tex.id != 0 && tex.width > 0;
  float w = box_width, h = box_height;
  if (loaded && tex.height >= 1) {
    const float scale = std::min(box_width / float(tex.width), box_height / float(tex.height));
    w = float(tex.width) * scale;
    h = float(tex.height) * scale;
  }
  const float pad = (available_width - w) / 2;
  if (pad > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + pad);
  if (loaded && tex.height >= 1)
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(tex.id)), ImVec2(w, h));
  else
    ImGui::Dummy(ImVec2(box_width, box_height));
}

void ui_text_colored(const LauncherColor &color, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(color));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

float ui_button_width(const char *label, float width) {
  const float need = ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
  return need > width ? need : width;
}

ValueLabel::ValueLabel(const char *shown, const char *id) { std::snprintf(text, sizeof text, "%s###%s", shown, id); }

bool ui_button(const char *label, const ImVec2 &size) {
  return ImGui::Button(label, ImVec2(size.x > 0 ? ui_button_width(label, size.x) : size.x, size.y));
}

void notice_line(const char *text, const LauncherTheme &theme, float wrap_x) {
  if (!text || !text[0]) return;
  ImGui::PushStyleColor(ImGuiCol_Text, col(theme.warn));
  ui_text_wrapped_keeping_quotes(launcher_i18n_text(text), wrap_x);
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, theme.gap_xs));
}

void ui_centre_next_dialog() {
  const ImGuiViewport *vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
}

namespace {

// Where a line that starts at `line` may end inside the word [s, e): just after the word's last
// slash that keeps the line at most `width` wide; s when no slash does.
const char *path_break(const char *line, const char *s, const char *e, float width) {
  const char *best = s;
  for (const char *p = s; p < e; ++p)
    if (*p == '/' && p + 1 < e && ImGui::CalcTextSize(line, p + 1).x <= width) best = p + 1;
  return best;
}

// Whether p is inside a UTF-8 sequence (not at the start of a character).
bool mid_character(const char *p) { return (static_cast<unsigned char>(*p) & 0xC0) == 0x80; }

// The word [s, e) shortened in its middle to at most `width`: its start, "…" and its end, the part
// after its last slash (a file name) kept whole wherever that fits.
std::string elide_middle(const char *s, const char *e, float width) {
  static const std::string kEllipsis = "\xE2\x80\xA6";
  const char *tail = e;
  while (tail > s && tail[-1] != '/') --tail;
  if (tail == s) tail = s + (e - s) / 2;
  while (tail > s && mid_character(tail)) --tail;
  for (std::ptrdiff_t keep = tail - s; keep >= 0; --keep) {
    if (keep > 0 && mid_character(s + keep)) continue;
    const std::string candidate = std::string(s, s + keep) + kEllipsis + std::string(tail, e);
    if (ImGui::CalcTextSize(candidate.c_str()).x <= width) return candidate;
  }
  for (const char *from = tail; from < e; ++from) {
    if (mid_character(from)) continue;
    const std::string candidate = kEllipsis + std::string(from, e);
    if (ImGui::CalcTextSize(candidate.c_str()).x <= width) return candidate;
  }
  return kEllipsis;
}

// The longest start of [s, e) that is at most `width` wide, in whole characters, and more than a
// quote mark alone: the quote mark and the character after it when not even that fits.
const char *quote_with_what_follows(const char *s, const char *e, float width) {
  const char *best = nullptr;
  for (const char *p = s + 1; p <= e; ++p) {
    if (p < e && mid_character(p)) continue;
    if (best && ImGui::CalcTextSize(s, p).x > width) break;
    if (p > s + 1) best = p;
  }
  return best ? best : e;
}

// Whether [s, e) holds a quote mark and nothing else but blanks.
bool lone_quote(const char *s, const char *e) {
  while (s < e && *s == ' ') ++s;
  while (e > s && e[-1] == ' ') --e;
  return e - s == 1 && *s == '"';
}

}  // namespace

void ui_text_wrapped_keeping_quotes(const char *text, float wrap_x) {
  if (!text) return;
  const ImFont *font = ImGui::GetFont();
  const float scale = ImGui::GetFontSize() / font->FontSize;
  const float width = ImGui::CalcWrapWidthForPos(ImGui::GetCursorScreenPos(), wrap_x);
  std::string out;
  for (const char *line = text;;) {
    const char *line_end = std::strchr(line, '\n');
    if (!line_end) line_end = line + std::strlen(line);
    for (const char *s = line; s < line_end;) {
      const char *eol = font->CalcWordWrapPositionA(scale, s, line_end, width);
      if (eol <= s) {
        eol = s + 1;
        while (eol < line_end && mid_character(eol)) ++eol;
      }
      // The quote goes on with the start of the name it opens, cut where the line ends.
      if (lone_quote(s, eol)) {
        while (*s == ' ') ++s;
        const char *word_end = s + 1;
        while (word_end < line_end && *word_end != ' ') ++word_end;
        eol = quote_with_what_follows(s, word_end, width);
      }
      out.append(s, eol);
      s = eol;
      while (s < line_end && *s == ' ') ++s;
      if (s < line_end) out += '\n';
    }
    if (!*line_end) break;
    out += '\n';
    line = line_end + 1;
  }
  // Drawn as one text of the lines found, as Dear ImGui draws wrapped text: no gap between lines.
  ImGui::PushTextWrapPos(-1.0f);
  ImGui::TextUnformatted(out.c_str(), out.c_str() + out.size());
  ImGui::PopTextWrapPos();
}

void ui_text_wrapped_at_spaces(const char *text, float wrap_x) {
  if (!text) return;
  const float start_x = ImGui::GetCursorPosX();
  const float width = std::max(1.0f, (wrap_x > 0.0f ? wrap_x : ImGui::GetContentRegionMax().x) - start_x);
  const auto line_of = [start_x](const char *from, const char *to) {
    ImGui::SetCursorPosX(start_x);
    ImGui::TextUnformatted(from, to);
  };
  const char *line = text;
  while (*line) {
    // The longest run of whole words that fits. A word wider than any line (a long path) goes
    // on over more lines, broken after its slashes, starting on this one where its head fits.
    const char *end = nullptr;
    for (const char *word = line;;) {
      const char *after = word;
      while (*after && *after != ' ' && *after != '\n') ++after;
      if (end && ImGui::CalcTextSize(line, after).x > width) {
        if (ImGui::CalcTextSize(word, after).x > width) {
          const char *cut = path_break(line, word, after, width);
          if (cut > word) end = cut;
        }
        break;
      }
      end = after;
      if (*after != ' ') break;
      word = after + 1;
    }
    if (ImGui::CalcTextSize(line, end).x > width) {
      // A line that is one word too wide: broken after a slash, or, with no slash to break at,
      // shortened in its middle, so that the file name at its end stays in sight.
      const char *cut = path_break(line, line, end, width);
      if (cut > line) {
        line_of(line, cut);
        line = cut;
        continue;
      }
      const std::string shortened = elide_middle(line, end, width);
      line_of(shortened.c_str(), shortened.c_str() + shortened.size());
    } else {
      line_of(line, end);
    }
    line = end;
    if (*line == ' ' || *line == '\n') ++line;
  }
}

void ui_text_colored_wrapped(const LauncherColor &color, const char *text) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(color));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}
