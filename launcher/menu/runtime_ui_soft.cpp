// The in-game menu drawn into 32-bit pixels with no graphics library: filled and blended
// rectangles and a 5 x 7 bitmap font scaled by whole numbers.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/present/osd_font.h"
#include "launcher/menu/menu_font.h"
#include "launcher/menu/runtime_ui.h"

namespace {

// Colours are 0xRRGGBB with no alpha; rect adds the opaque top byte. The tables below are filled
// by position, so the order of the fields must not change.
struct Palette {
  uint32_t divider, highlight, accent, muted, bright, panel;
};

const Palette kDefault = {0x2B3550, 0x242F46, 0x9A5CFF, 0x8690A8, 0xEBEDF6, 0x131A28};

// Picks colours from the first two or three characters of the system id, ignoring letter case, so
// longer ids with the same start share a palette. A null, empty or unmatched id gets the default.
Palette palette_for(const char *id) {
  if (!id || !id[0]) return kDefault;
  // Clearing bit 0x20 turns an ASCII lower-case letter into upper case, e.g. 'g' 0x67 into 'G'
  // 0x47.
  auto up = [&](int i) { return char(id[i] & 0xDF); };
  const char a = up(0);
  const char b = id[1] ? up(1) : 0;
  // Each character is read only once the one before it is known not to be the terminator, so a
  // one-letter id is not read past its end.
  const char c = b && id[2] ? up(2) : 0;
  if (a == 'P' && b == 'S') return {0x283147, 0x202C45, 0x2D7CFF, 0x7D89A2, 0xE8EBF5, 0x121725};
  if (a == 'G' && b == 'B') {
    if (c == 'A') return {0x342F52, 0x292545, 0x766CF0, 0x8582A4, 0xEBEAF4, 0x17152A};
    if (c == 'C') return {0x3B2943, 0x2D1F34, 0x9A5CFF, 0x97899E, 0xEEEAF0, 0x1A121D};
    // Reached by every other id starting with GB, including the two-letter one.
    return {0x2D381F, 0x232C18, 0x9A5CFF, 0x8A9279, 0xE9ECDF, 0x141A0F};
  }
  if (a == 'G' && b == 'E') return {0x25344B, 0x1F2C43, 0x16A1E6, 0x7E8AA3, 0xE9ECF5, 0x111725};
  if (a == 'N' && b == 'D' && c == 'S') return {0x343B44, 0x212A30, 0x5392EC, 0x8E97A2, 0xEBEFF4, 0x13151A};
  // The digits are compared as they stand, because the case mask would change them: '6' 0x36 would
  // become 0x16.
  if (a == 'N' && id[1] == '6' && id[2] == '4') return {0x34363B, 0x2C2E34, 0x3473DF, 0x898E97, 0xECEDF0, 0x181A1D};
  if (a == 'N' && b == 'E' && c == 'S') return {0x33373C, 0x2C2F36, 0xE43127, 0x898E95, 0xEBEBED, 0x181B1E};
  return kDefault;
}

struct Canvas {
  uint32_t *pixels;
  int width, height, pitch;
  // The pitch is in bytes and may be larger than 4 * width, so rows are stepped through a byte
  // pointer. With width 320 and pitch 1536, row 1 starts 1536 bytes in, not 1280.
  uint32_t *row(int y) const { return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) + size_t(y) * size_t(pitch)); }
};

// Every pixel the menu draws is written here, so the clipping to the canvas is what keeps all
// other drawing inside the buffer. An alpha of 255 overwrites, a lower one blends with what is
// there.
void rect(const Canvas &cv, int x, int y, int w, int h, uint32_t colour, int alpha) {
  int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  int x1 = x + w > cv.width ? cv.width : x + w, y1 = y + h > cv.height ? cv.height : y + h;
  // Also covers a zero or negative width or height, as when the panel is larger than a tiny
  // canvas.
  if (x0 >= x1 || y0 >= y1) return;
  const uint32_t opaque = 0xFF000000u | colour;
  for (int yy = y0; yy < y1; ++yy) {
    uint32_t *p = cv.row(yy);
    if (alpha >= 255) {
      int xx = x0;
      // Four pixels at a time, then the rest: a run of 10 is two groups and 2 single pixels.
      for (; xx + 4 <= x1; xx += 4) p[xx] = p[xx + 1] = p[xx + 2] = p[xx + 3] = opaque;
      for (; xx < x1; ++xx) p[xx] = opaque;
      continue;
    }
    const uint32_t a = uint32_t(alpha), na = 255u - a;
    const uint32_t cr = (colour >> 16) & 0xFF, cg = (colour >> 8) & 0xFF, cb = colour & 0xFF;
    for (int xx = x0; xx < x1; ++xx) {
      const uint32_t old = p[xx];
      // Each channel is a weighted mean in whole numbers: black at alpha 130 over 255 gives 125 *
      // 255 / 255 = 125. The result is written as opaque whatever alpha the old pixel had.
      const uint32_t r = (a * cr + na * ((old >> 16) & 0xFF)) / 255;
      const uint32_t g = (a * cg + na * ((old >> 8) & 0xFF)) / 255;
      const uint32_t b = (a * cb + na * (old & 0xFF)) / 255;
      p[xx] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
}

uint64_t glyph(unsigned char ch) { return menu_font_glyph5x7(ch); }

// Typographic punctuation is drawn as its nearest ASCII, one cell a character.
int text_width(const char *text, int s) { return 6 * s * int(osd_ascii_text(text).size()); }

// Draws left to right in cells 6 * s wide, 5 for the glyph and 1 for the gap. The limit is the x
// that no glyph may cross: the first character that does not fit whole ends the text.
void draw_text(const Canvas &cv, int x, int y, int s, uint32_t colour, const char *text, int limit) {
  const std::string plain = osd_ascii_text(text);
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(plain.c_str()); *p; ++p) {
    if (x + 5 * s > limit) return;
    const uint64_t g = glyph(*p);
    // Rows are stored from the top, 5 bits each, with the leftmost pixel in the highest bit: row 0
    // column 0 is bit 4, and row 6 column 4 is bit 30.
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 5; ++c)
        if ((g >> (5 * r + 4 - c)) & 1) rect(cv, x + c * s, y + r * s, s, s, colour, 255);
    x += 6 * s;
  }
}

// Splits the text at spaces into lines at most `width` pixels wide (a word wider than that is a
// line of its own, cut when drawn); at most `max_lines`, the last one taking what is left.
std::vector<std::string> wrap_lines(const char *text, int s, int width, int max_lines) {
  std::vector<std::string> lines;
  std::string line;
  const std::string plain = osd_ascii_text(text);
  size_t at = 0;
  while (at < plain.size()) {
    size_t end = plain.find(' ', at);
    if (end == std::string::npos) end = plain.size();
    const std::string word = plain.substr(at, end - at);
    const std::string joined = line.empty() ? word : line + " " + word;
    // A line is closed only while another may follow it. With max_lines 2, once one line is stored
    // 1 + 1 < 2 is false and all remaining words join the second. At scale 1 and width 100, 16
    // characters (96) fit and 17 (102) do not.
    if (!line.empty() && text_width(joined.c_str(), s) > width && int(lines.size()) + 1 < max_lines) {
      lines.push_back(line);
      line = word;
    } else {
      line = joined;
    }
    at = end + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The result may point into buf, at a literal or at the host's own choice label, so buf must stay
// alive as long as the result is used.
const char *value_text(const OrlixRuntimeUi *ui, const OrlixRuntimeUiItem *item, char *buf, size_t size) {
  if (item->kind == ORLIX_UI_ACTION) return ">";
  if (orlix_runtime_ui_value_label(ui, item, buf, size)) return buf;
  int v = 0;
  if (!orlix_runtime_ui_current_value(ui, item, &v)) return "?";
  if (item->kind == ORLIX_UI_TOGGLE) return v ? "On" : "Off";
  if (item->kind == ORLIX_UI_CHOICE && item->choices) {
    const long count = item->choice_count ? long(item->choice_count) : long(item->max) - item->min + 1;
    long index = -1;
    // Same rule as the choice's definition: look the value up in the table if there is one, else
    // count from min. For min 1, value 3 is index 2.
    if (item->choice_values) {
      for (long i = 0; i < count && index < 0; ++i)
        if (item->choice_values[i] == v) index = i;
    } else {
      index = long(v) - item->min;
    }
    return index >= 0 && index < count ? item->choices[index] : "?";
  }
  std::snprintf(buf, size, "%d", v);
  return buf;
}

}  // namespace

extern "C" void orlix_runtime_ui_render_argb8888(OrlixRuntimeUi *ui, uint32_t *pixels, int width, int height,
                                                 int pitch) {
  // A pitch below 4 * width would make rows overlap, so nothing is drawn.
  if (!ui || !ui->open || !pixels || width <= 0 || height <= 0 || pitch < 4 * width) return;
  const Canvas cv{pixels, width, height, pitch};
  const Palette pal = palette_for(ui->desc.system_id);
  // The scale is a whole number so that font pixels stay square and even: height 240 gives 1, 720
  // gives 3, 1080 gives 4.
  const int s = height / 224 > 1 ? height / 224 : 1;
  const int W = width, H = height;
  // At 1280 x 720 the scale is 3, the panel is 732 wide from x 274, and text runs from 298 to 982:
  // 684 pixels, or 38 characters.
  const int PW = 244 * s < W - 12 * s ? 244 * s : W - 12 * s;
  const int PX = (W - PW) / 2;
  const int R = PX + PW - 8 * s, L = PX + 8 * s;

  // There are no layers, so the order is the stacking: dimmed game, panel, its four edges, then
  // text.
  rect(cv, 0, 0, W, H, 0x000000, 130);
  rect(cv, PX, 6 * s, PW, H - 12 * s, pal.panel, 238);
  rect(cv, PX, 6 * s, PW, s, pal.accent, 255);
  rect(cv, PX, H - 7 * s, PW, s, pal.accent, 255);
  rect(cv, PX, 6 * s, s, H - 12 * s, pal.accent, 255);
  rect(cv, PX + PW - s, 6 * s, s, H - 12 * s, pal.accent, 255);

  const char *title = ui->desc.title ? ui->desc.title : "Settings";
  draw_text(cv, L, 14 * s, s, pal.accent, title, R);
  int shift = 0;
  const char *sub = ui->desc.subtitle;
  if (sub && sub[0]) {
    const int sw = text_width(sub, s);
    // Title and subtitle share a line only with a gap of 4 * s between them. At scale 1 the line
    // is 228 wide: 8 and 29 characters need 226 and fit, one more needs 232 and moves below.
    if (text_width(title, s) + sw + 4 * s <= PW - 16 * s) {
      draw_text(cv, R - sw, 14 * s, s, pal.muted, sub, R);
    } else {
      // Below the title, right-aligned, on as many lines (two at most) as it takes to show whole.
      const std::vector<std::string> lines = wrap_lines(sub, s, R - L, 2);
      for (size_t i = 0; i < lines.size(); ++i) {
        const int lw = text_width(lines[i].c_str(), s);
        draw_text(cv, R - lw < L ? L : R - lw, 24 * s + 9 * s * int(i), s, pal.muted, lines[i].c_str(), R);
      }
      // Everything under the heading moves down by 10 * s for one extra line or 19 * s for two.
      shift = 10 * s + 9 * s * int(lines.size() - 1);
    }
  }
  rect(cv, L, 30 * s + shift, R - L, s, pal.divider, 255);

  const int T = 38 * s + shift;
  // Rows are 15 * s apart. At height 720, scale 3 and no shift, (720 - 102 - 114) / 45 gives 11;
  // at least one row is kept on very low canvases.
  const int visible = (H - 34 * s - T) / (15 * s) > 1 ? (H - 34 * s - T) / (15 * s) : 1;
  const bool in_section = ui->in_section != 0;
  const size_t count = in_section ? orlix_runtime_ui_section_item_count(ui, ui->section_cursor) : ui->section_count;
  const size_t cursor = in_section ? ui->item_cursor : ui->section_cursor;
  // The list scrolls just enough to keep the cursor on the last row: with 11 visible and the
  // cursor at 12, it starts at 2.
  const size_t first = cursor < size_t(visible) ? 0 : cursor - size_t(visible) + 1;
  for (size_t k = first; k < count && k < first + size_t(visible); ++k) {
    const int y = T + 15 * s * int(k - first);
    const bool selected = k == cursor;
    if (selected) rect(cv, PX + 4 * s, y - 3 * s, PW - 8 * s, 15 * s, pal.highlight, 255);
    if (!in_section) {
      draw_text(cv, L, y, s, selected ? pal.bright : pal.muted, ui->sections[k], PX + PW - 20 * s);
      draw_text(cv, PX + PW - 13 * s, y, s, selected ? pal.accent : pal.muted, ">", W);
      continue;
    }
    const OrlixRuntimeUiItem *item = orlix_runtime_ui_section_item(ui, ui->section_cursor, k);
    if (!item) continue;
    char buf[24];
    const char *value = value_text(ui, item, buf, sizeof buf);
    // The value is measured first, because the label is cut off 8 * s before it.
    const int vx = R - text_width(value, s);
    // A disabled item can still hold the cursor and its highlight bar, but its text stays muted.
    const bool lit = selected && orlix_runtime_ui_item_enabled(ui, item);
    draw_text(cv, L, y, s, lit ? pal.bright : pal.muted, item->label ? item->label : "", vx - 8 * s);
    draw_text(cv, vx, y, s, lit ? pal.accent : pal.muted, value, R);
  }

  rect(cv, L, H - 38 * s, R - L, s, pal.divider, 255);
  const char *help = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
  if (in_section) {
    const OrlixRuntimeUiItem *item = orlix_runtime_ui_section_item(ui, ui->section_cursor, ui->item_cursor);
    if (item && item->help && item->help[0]) help = item->help;
  }
  // The help takes a second line rather than running past the panel's edge.
  const std::vector<std::string> help_lines = wrap_lines(help, s, R - L, 2);
  // A message (a refusal names its reason) is kept inside the panel the same way, right-aligned
  // under the help, its last line where a short one stands; a longer one takes the help's place
  // while it shows, as both do not fit.
  const std::vector<std::string> toast_lines =
      ui->toast_frames ? wrap_lines(ui->toast, s, R - L, 3) : std::vector<std::string>();
  // A message of one line fits under the help, so both are drawn.
  if (toast_lines.size() < 2) {
    // One help line stands at 31 * s from the bottom; two stand at 34 and 26, which still ends
    // above the message at 18.
    const int help_y = help_lines.size() > 1 ? H - 34 * s : H - 31 * s;
    for (size_t i = 0; i < help_lines.size(); ++i)
      draw_text(cv, L, help_y + 8 * s * int(i), s, pal.muted, help_lines[i].c_str(), R);
  }
  for (size_t i = 0; i < toast_lines.size(); ++i) {
    const int lw = text_width(toast_lines[i].c_str(), s);
    // Lines are stacked upwards from the last one: three lines stand at 34, 26 and 18 * s from the
    // bottom.
    const int y = H - 18 * s - 8 * s * int(toast_lines.size() - 1 - i);
    draw_text(cv, R - lw < L ? L : R - lw, y, s, pal.accent, toast_lines[i].c_str(), R);
  }
  // Counted per drawn frame of the open menu, so a message does not run out while the menu is
  // closed.
  if (ui->toast_frames) --ui->toast_frames;
}
