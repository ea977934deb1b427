#pragma once
// What the player reads, taken from the glyphs the last frame drew (the quads of the font atlas in
// the draw lists): the lines of text drawn in one colour, top to bottom.
#include <imgui.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "launcher/window/launcher_theme.h"

// The lines of text drawn in `colour` in the last frame, top to bottom, as UTF-8 (blanks are not
// drawn, so they are not in them).
inline std::vector<std::string> lines_drawn_in(const LauncherColor &colour) {
  const ImFont *font = ImGui::GetIO().Fonts->Fonts[0];
  const ImU32 want = ImGui::ColorConvertFloat4ToU32(ImVec4(colour.r, colour.g, colour.b, colour.a));
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  // Keyed by draw list and the line's top; each glyph by its left edge.
  std::map<std::pair<int, long>, std::map<float, unsigned>> rows;
  const ImDrawData *dd = ImGui::GetDrawData();
  for (int l = 0; dd && l < dd->CmdListsCount; ++l) {
    const ImDrawList *dl = dd->CmdLists[l];
    for (const ImDrawCmd &cmd : dl->CmdBuffer) {
      const ImDrawIdx *idx = dl->IdxBuffer.Data;
      for (unsigned i = cmd.IdxOffset; i + 6 <= cmd.IdxOffset + cmd.ElemCount;) {
        // A glyph is a quad of two triangles over four fresh corners: a b c, a c d.
        const bool quad = idx[i + 1] == idx[i] + 1 && idx[i + 2] == idx[i] + 2 && idx[i + 3] == idx[i] &&
                          idx[i + 4] == idx[i] + 2 && idx[i + 5] == idx[i] + 3;
        const unsigned at = i;
        i += quad ? 6 : 3;
        if (!quad) continue;
        const ImDrawVert &a = dl->VtxBuffer[int(cmd.VtxOffset + idx[at])];
        const ImDrawVert &c = dl->VtxBuffer[int(cmd.VtxOffset + idx[at + 2])];
        if (a.col != want || (a.uv.x == white.x && a.uv.y == white.y)) continue;
        for (const ImFontGlyph &g : font->Glyphs) {
          if (g.U0 != a.uv.x || g.V0 != a.uv.y || g.U1 != c.uv.x || g.V1 != c.uv.y) continue;
          rows[{l, std::lround(a.pos.y - g.Y0)}][a.pos.x - g.X0] = g.Codepoint;
          break;
        }
      }
    }
  }
  std::vector<std::string> out;
  for (const auto &[where, glyphs] : rows) {
    std::string line;
    for (const auto &[x, cp] : glyphs) {
      if (cp < 0x80) {
        line += char(cp);
      } else if (cp < 0x800) {
        line += char(0xC0 | (cp >> 6));
        line += char(0x80 | (cp & 0x3F));
      } else {
        line += char(0xE0 | (cp >> 12));
        line += char(0x80 | ((cp >> 6) & 0x3F));
        line += char(0x80 | (cp & 0x3F));
      }
    }
    out.push_back(line);
  }
  return out;
}


// The lines as one text, and a text without its blanks and line ends, to compare with what was
// drawn (blanks are not drawn).
inline std::string drawn_joined(const std::vector<std::string> &lines) {
  std::string out;
  for (const std::string &l : lines) out += l;
  return out;
}
inline std::string drawn_without_blanks(const std::string &text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n') out += c;
  return out;
}
