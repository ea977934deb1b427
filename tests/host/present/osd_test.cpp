// On-screen display: text image sizes, the volume bar and the host volume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/present/osd.h"

TEST(OsdText, LongMessageKeeps63Characters) {
  const std::string msg(70, 'W');
  host_osd_push(msg.c_str(), 5000);
  const uint32_t *px = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(host_osd_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 1016);
  EXPECT_EQ(h, 24);
  EXPECT_EQ(px[0], 0xFF202020u);
  // 'W' has ink in its first row; the glyph is drawn at 2x from (4, 4).
  bool ink = false;
  for (int x = 4; x < 20; ++x) ink = ink || px[4 * w + x] == 0xFFFFFFFFu;
  EXPECT_TRUE(ink);
  EXPECT_TRUE(host_osd_needs_present());
}

TEST(OsdText, SecondPushReplacesTheFirst) {
  host_osd_push("first", 0);
  host_osd_push("x", 0);
  const uint32_t *px = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(host_osd_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 24);
  host_osd_push(nullptr, 100);
  host_osd_push("", 100);
  ASSERT_EQ(host_osd_image(&px, &w, &h), 1);
  EXPECT_EQ(w, 24);
}

TEST(OsdVolume, BarFillRows) {
  struct Case {
    int percent, rows;
  } cases[] = {{100, 232}, {1, 2}, {0, 0}, {50, 116}, {150, 232}};
  for (const Case &c : cases) {
    host_osd_show_volume(c.percent, 5000);
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_volume_image(&px, &w, &h), 1);
    ASSERT_EQ(w, 32);
    ASSERT_EQ(h, 240);
    int rows = 0;
    for (int y = 0; y < 240; ++y) rows += px[y * 32 + 10] == 0xFFFFFFFFu;
    EXPECT_EQ(rows, c.rows) << c.percent;
    EXPECT_EQ(px[0], 0xFFE0E0E0u);
    EXPECT_EQ(px[239 * 32 + 31], 0xFFE0E0E0u);
  }
}

TEST(OsdVolume, AdjustClampsAndShowsTheBar) {
  host_volume_set(3);
  EXPECT_EQ(host_volume_adjust(-5), 0);
  EXPECT_EQ(host_volume_get(), 0);
  EXPECT_EQ(host_osd_volume_image(nullptr, nullptr, nullptr), 1);
  host_volume_set(250);
  EXPECT_EQ(host_volume_get(), 100);
}

TEST(OsdStatus, StatusShownOnlyWithoutMessage) {
  EXPECT_EQ(host_osd_set_status("60 fps"), 6);
  EXPECT_EQ(host_osd_set_status(nullptr), 1);
  EXPECT_EQ(host_osd_set_status(""), 0);
}

// Typographic punctuation in a message is drawn as the nearest ASCII the 8x8 font has: one dash
// for an em dash, three dots for an ellipsis, plain quotes and arrows; a character with no near
// ASCII is one "?", however many bytes it takes.
TEST(OsdText, TypographicPunctuationDrawsAsTheNearestAscii) {
  const auto image = [](const char *text) {
    host_osd_push(text, 5000);
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(host_osd_image(&px, &w, &h), 1);
    return std::vector<uint32_t>(px, px + size_t(w) * size_t(h));
  };
  const struct {
    const char *utf8, *ascii;
  } cases[] = {
      {"Rewind is off \xE2\x80\x94 enable it in Settings", "Rewind is off - enable it in Settings"},
      {"Saving\xE2\x80\xA6", "Saving..."},
      {"\xE2\x80\x9CSlot 1\xE2\x80\x9D \xE2\x80\x98ok\xE2\x80\x99", "\"Slot 1\" 'ok'"},
      {"\xE2\x86\x90 back \xE2\x86\x92", "<- back ->"},
      {"en\xE2\x80\x93" "dash", "en-dash"},
      {"\xE6\x97\xA5" "x", "?x"},
      {"bad \xE2\x80", "bad ?"},
  };
  for (const auto &c : cases) EXPECT_EQ(image(c.utf8), image(c.ascii)) << c.ascii;
}
