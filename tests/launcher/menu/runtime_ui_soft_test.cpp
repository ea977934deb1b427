// The menu's software renderer, checked by probing pixels of a 640 x 480 panel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/menu/menu_font.h"
#include "launcher/menu/runtime_ui.h"

namespace {

constexpr uint32_t kBackground = 0xFF000000u;
// The PlayStation palette.
constexpr uint32_t kHighlight = 0xFF202C45u, kAccent = 0xFF2D7CFFu, kBright = 0xFFE8EBF5u, kDivider = 0xFF283147u;

// Panel 0x121725 at alpha 238 over dimmed black.
constexpr uint32_t kPanel = 0xFF000000u | ((238u * 0x12 / 255) << 16) | ((238u * 0x17 / 255) << 8) | (238u * 0x25 / 255);

struct Frame {
  int width, height;
  std::vector<uint32_t> pixels;
  Frame(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h), kBackground) {}
  uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

int values(void *, const OrlixRuntimeUiItem *, int *v) {
  *v = 42;
  return 1;
}

std::vector<OrlixRuntimeUiItem> numbered_items(int n, std::vector<std::string> *labels) {
  labels->clear();
  for (int i = 0; i < n; ++i) labels->push_back("ITEM " + std::to_string(i));
  std::vector<OrlixRuntimeUiItem> items;
  for (int i = 0; i < n; ++i)
    items.push_back({"k", "A", (*labels)[size_t(i)].c_str(), "", ORLIX_UI_RANGE, 0, 100, 1, nullptr, 0, nullptr});
  return items;
}

}  // namespace

TEST(RuntimeUiSoft, PanelGeometryAt640x480) {
  std::vector<std::string> labels;
  const auto items = numbered_items(20, &labels);
  OrlixRuntimeUiDesc d{};
  d.items = items.data();
  d.item_count = items.size();
  d.get_value = values;
  d.system_id = "psx";
  OrlixRuntimeUi *ui = orlix_runtime_ui_create(&d);
  orlix_runtime_ui_open(ui);
  Frame f(640, 480);
  orlix_runtime_ui_render_argb8888(ui, f.pixels.data(), 640, 480, 640 * 4);
  // Scale 2: panel 488 wide at x 76 from y 12 to 468, framed in the accent colour.
  EXPECT_EQ(f.at(75, 100), kBackground);
  EXPECT_EQ(f.at(76, 100), kAccent);
  EXPECT_EQ(f.at(77, 100), kAccent);
  EXPECT_EQ(f.at(78, 100), kPanel);
  EXPECT_EQ(f.at(563, 100), kAccent);
  EXPECT_EQ(f.at(564, 100), kBackground);
  EXPECT_EQ(f.at(300, 11), kBackground);
  EXPECT_EQ(f.at(300, 12), kAccent);
  EXPECT_EQ(f.at(300, 466), kAccent);
  EXPECT_EQ(f.at(300, 468), kBackground);
  // Header divider at y 60, footer divider at y 480 - 76.
  EXPECT_EQ(f.at(300, 60), kDivider);
  EXPECT_EQ(f.at(300, 404), kDivider);
  // The one section "A", selected: highlight from y 70, 30 high; its glyph's top row is .###.
  EXPECT_EQ(f.at(85, 70), kHighlight);
  EXPECT_EQ(f.at(92, 76), kHighlight);
  EXPECT_EQ(f.at(94, 76), kBright);
  EXPECT_EQ(f.at(85, 100), kPanel);

  // Inside the section with the cursor on item 15: eleven rows fit and items 5..15 are shown, the
  // cursor on the last visible row (y 76 + 10 x 30).
  orlix_runtime_ui_enter_section(ui, 0);
  ui->item_cursor = 15;
  Frame g(640, 480);
  orlix_runtime_ui_render_argb8888(ui, g.pixels.data(), 640, 480, 640 * 4);
  EXPECT_EQ(g.at(85, 70), kPanel);
  EXPECT_EQ(g.at(85, 370), kHighlight);
  EXPECT_EQ(g.at(85, 399), kHighlight);
  EXPECT_EQ(g.at(85, 400), kPanel);
  // "ITEM 15": I's top row is .###.; the value "42" ends at the right text edge 556.
  EXPECT_EQ(g.at(94, 376), kBright);
  EXPECT_EQ(g.at(92, 376), kHighlight);
  bool accent_value = false;
  for (int x = 530; x < 556; ++x) accent_value = accent_value || g.at(x, 376) == kAccent;
  EXPECT_TRUE(accent_value);
  orlix_runtime_ui_destroy(ui);
}

TEST(RuntimeUiSoft, NothingDrawnWhenClosedOrBadBuffer) {
  std::vector<std::string> labels;
  const auto items = numbered_items(1, &labels);
  OrlixRuntimeUiDesc d{};
  d.items = items.data();
  d.item_count = 1;
  OrlixRuntimeUi *ui = orlix_runtime_ui_create(&d);
  Frame f(64, 64);
  orlix_runtime_ui_render_argb8888(ui, f.pixels.data(), 64, 64, 256);
  orlix_runtime_ui_open(ui);
  orlix_runtime_ui_render_argb8888(ui, f.pixels.data(), 64, 64, 255);
  orlix_runtime_ui_render_argb8888(ui, f.pixels.data(), 0, 64, 256);
  orlix_runtime_ui_render_argb8888(ui, nullptr, 64, 64, 256);
  for (uint32_t p : f.pixels) ASSERT_EQ(p, kBackground);
  orlix_runtime_ui_destroy(ui);
}

TEST(RuntimeUiSoft, ScaleSubtitleLineAndToast) {
  std::vector<std::string> labels;
  const auto items = numbered_items(1, &labels);
  OrlixRuntimeUiDesc d{};
  d.title = "A LONG TITLE FOR THE MENU";
  d.subtitle = "AND A SUBTITLE THAT DOES NOT FIT";
  d.items = items.data();
  d.item_count = 1;
  OrlixRuntimeUi *ui = orlix_runtime_ui_create(&d);
  orlix_runtime_ui_open(ui);
  // Height 223 draws at scale 1: the panel is 244 wide.
  Frame small(320, 223);
  orlix_runtime_ui_render_argb8888(ui, small.pixels.data(), 320, 223, 320 * 4);
  EXPECT_EQ(small.at(38, 100), 0xFF9A5CFFu);  // default palette's accent frame at x (320 - 244) / 2
  // At 448 (scale 2) the subtitle moves to its own line: divider at 80, list from 96.
  Frame f(640, 448);
  orlix_runtime_ui_render_argb8888(ui, f.pixels.data(), 640, 448, 640 * 4);
  EXPECT_EQ(f.at(300, 80), 0xFF2B3550u);
  EXPECT_EQ(f.at(85, 90), 0xFF242F46u);  // highlight from y 96 - 6
  // A toast shows for its frames and then goes.
  ui->toast_frames = 90;
  std::snprintf(ui->toast, sizeof ui->toast, "Saved");
  for (int i = 0; i < 90; ++i) orlix_runtime_ui_render_argb8888(ui, f.pixels.data(), 640, 448, 640 * 4);
  EXPECT_EQ(ui->toast_frames, 0);
  orlix_runtime_ui_destroy(ui);
}

// A subtitle or a help text longer than the panel is wide goes on to a second line instead of
// being cut at the panel's edge (at 640 x 480 the panel holds about 38 characters a line).
TEST(RuntimeUiSoft, LongSubtitleAndHelpWrapInsteadOfBeingCut) {
  const OrlixRuntimeUiItem items[] = {{"k", "Input", "Controller 1 route",
                                       "Move host controller 1 between console ports without restarting.", ORLIX_UI_RANGE,
                                       0, 100, 1, nullptr, 0, nullptr}};
  OrlixRuntimeUiDesc d{};
  d.title = "Runtime settings";
  d.subtitle = "Paused - live settings and session tools for this game";
  d.items = items;
  d.item_count = 1;
  d.get_value = values;
  d.system_id = "psx";
  OrlixRuntimeUi *ui = orlix_runtime_ui_create(&d);
  orlix_runtime_ui_open(ui);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_ACCEPT, 1, 0);  // into the section: its help shows
  Frame f(640, 480);
  orlix_runtime_ui_render_argb8888(ui, f.pixels.data(), 640, 480, 640 * 4);
  const auto ink_in_rows = [&](int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 92; x < 548; ++x) n += (f.at(x, y) >> 16 & 0xFF) > 0x60;  // text, not panel or divider
    return n;
  };
  // Scale 2: the subtitle's second line starts at y 66, the help's second line at 428 (the first ends at 426).
  EXPECT_GT(ink_in_rows(66, 80), 0);
  EXPECT_GT(ink_in_rows(433, 442), 0);
  orlix_runtime_ui_destroy(ui);
}

// A message longer than the panel is wide (the window-scale refusal names two sizes) is drawn
// whole inside the panel, on a second line where it needs one: none of it falls outside the
// panel's frame or is cut at its edge. The running game draws the menu at 640 x 480 whatever the
// display; the other sizes are the panel drawn larger.
TEST(RuntimeUiSoft, ALongMessageIsDrawnWholeInsideThePanel) {
  const OrlixRuntimeUiItem items[] = {{"display.window_scale", "Display", "Window scale",
                                       "Window size in steps of 640 pixels; the window shrinks to fit the display.",
                                       ORLIX_UI_RANGE, 1, 4, 1, nullptr, 0, nullptr}};
  OrlixRuntimeUiDesc d{};
  d.title = "Runtime settings";
  d.items = items;
  d.item_count = 1;
  d.get_value = values;
  d.system_id = "psx";
  OrlixRuntimeUi *ui = orlix_runtime_ui_create(&d);
  orlix_runtime_ui_open(ui);
  orlix_runtime_ui_handle_input(ui, ORLIX_UI_IN_ACCEPT, 1, 0);  // into the section: its help shows
  const char *const messages[] = {"1920x1440 does not fit this display (1280x800)",
                                  "2560x1920 is too large: 1440x1080, the largest that fits", "Saved"};
  const struct {
    int width, height;
  } screens[] = {{640, 480}, {1280, 800}, {1920, 1080}, {1024, 768}};
  for (const char *message : messages)
    for (const auto &screen : screens) {
      SCOPED_TRACE(std::string(message) + " at " + std::to_string(screen.width) + "x" + std::to_string(screen.height));
      const int s = screen.height / 224 > 1 ? screen.height / 224 : 1;
      const int pw = 244 * s < screen.width - 12 * s ? 244 * s : screen.width - 12 * s;
      const int px = (screen.width - pw) / 2;
      // The message's ink: every lit cell of its glyphs, s x s pixels each.
      long want = 0;
      for (const char *c = message; *c; ++c) want += __builtin_popcountll(menu_font_glyph5x7(uint8_t(*c))) * s * s;
      auto accent_ink = [&](const Frame &f, int x0, int x1) {
        long n = 0;
        for (int y = screen.height - 38 * s + 1; y < screen.height - 7 * s; ++y)
          for (int x = x0; x < x1; ++x) n += f.at(x, y) == kAccent;
        return n;
      };
      Frame before(screen.width, screen.height);
      orlix_runtime_ui_render_argb8888(ui, before.pixels.data(), screen.width, screen.height, screen.width * 4);
      orlix_runtime_ui_say(ui, message);
      Frame f(screen.width, screen.height);
      orlix_runtime_ui_render_argb8888(ui, f.pixels.data(), screen.width, screen.height, screen.width * 4);
      // Inside the frame (its accent sides left out): the whole message and nothing else new.
      EXPECT_EQ(accent_ink(f, px + s, px + pw - s) - accent_ink(before, px + s, px + pw - s), want);
      // Outside the panel: nothing of it.
      EXPECT_EQ(accent_ink(f, 0, px), 0);
      EXPECT_EQ(accent_ink(f, px + pw, screen.width), 0);
      ui->toast_frames = 0;
    }
  orlix_runtime_ui_destroy(ui);
}
