// On-screen display: text image sizes, the volume bar and the host volume.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/present/osd.h"

// A message is kept whole and goes on over more lines where one line would run past the view it is
// drawn over (at the view's scale, with its margins), broken at spaces where it has them; without a
// view a line holds at most 64 characters. One line keeps its image of 16 x length + 8 by 24.
TEST(OsdText, LongMessageIsKeptWholeOnAsManyLinesAsTheViewNeeds) {
  const std::string words = "Load failed slot 6: load rejected: state apply failed (saved with another BIOS or game)";
  const struct {
    const char *what;
    std::string text;
    int view_w, view_h;
    int width, lines;
  } cases[] = {
      {"70 letters, no view", std::string(70, 'W'), 0, 0, 16 * 64 + 8, 2},
      {"a short one, no view", "Saved slot 1", 0, 0, 16 * 12 + 8, 1},
      {"words in a 1280x960 window", words, 1280, 960, 16 * 38 + 8, 3},
      {"words in a 640x480 window", words, 640, 480, 16 * 38 + 8, 3},
      {"words in a 2560x1440 window", words, 2560, 1440, 16 * 51 + 8, 2},
      {"a 200-letter word in a 1280x960 window", std::string(200, 'W'), 1280, 960, 16 * 38 + 8, 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    host_osd_push(c.text.c_str(), 5000);
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(host_osd_image_for_view(c.view_w, c.view_h, &px, &w, &h), 1);
    EXPECT_LE(w, c.width);
    EXPECT_EQ(h, 24 + 20 * (c.lines - 1));
    if (c.view_w > 0) {
      const int s = c.view_h < 480 ? 1 : c.view_h / 480;
      EXPECT_LE(8 * s + w * s, c.view_w - 8 * s) << "the image runs into the right margin";
    }
    EXPECT_EQ(px[0], 0xFF202020u);
    // Each line's first letter has ink, drawn at 2x from (4, 4 + 20 per line).
    for (int line = 0; line < c.lines; ++line) {
      bool ink = false;
      for (int y = 4 + 20 * line; y < 20 + 20 * line; ++y)
        for (int x = 4; x < 20; ++x) ink = ink || px[y * w + x] == 0xFFFFFFFFu;
      EXPECT_TRUE(ink) << "line " << line;
    }
  }
  // The message is kept whole, not cut to the first 63 characters.
  EXPECT_EQ(std::string(host_osd_notice()), std::string(200, 'W'));
  EXPECT_TRUE(host_osd_needs_present());
}

// Lines break at the last space that fits: "another BIOS or game)" is never split inside a word.
TEST(OsdText, LinesBreakAtSpaces) {
  host_osd_push("aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj", 5000);
  const uint32_t *px = nullptr;
  int w = 0, h = 0;
  // 200 pixels at scale 1: (200 - 16 - 8) / 16 = 11 characters a line: "aaaa bbbb" (9), ...
  ASSERT_EQ(host_osd_image_for_view(200, 400, &px, &w, &h), 1);
  EXPECT_EQ(w, 16 * 9 + 8);
  EXPECT_EQ(h, 24 + 20 * 4);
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
// ASCII, or bytes that are no character, one "?", however many bytes it takes.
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
      {"over\xF0\x82\x80\xA6", "over?"},  // an ellipsis in four bytes is no character
  };
  for (const auto &c : cases) EXPECT_EQ(image(c.utf8), image(c.ascii)) << c.ascii;
}

namespace {

uint32_t g_osd_now = 0;
uint32_t osd_clock() { return g_osd_now; }

// How long, on the test's clock from now, the display keeps drawing `text`, a frame every 10 ms as
// the host presents them (up to 20 s).
uint32_t drawn_for(const char *text) {
  const uint32_t from = g_osd_now;
  for (;; g_osd_now += 10) {
    const uint32_t *px = nullptr;
    int w = 0, h = 0;
    host_osd_needs_present();
    if (!host_osd_image_for_view(1280, 960, &px, &w, &h) || std::string(host_osd_notice()) != text ||
        g_osd_now - from > 20000)
      return g_osd_now - from;
    host_osd_present_done();
  }
}

}  // namespace

// A message pushed before the screen is up (while the window opens and the game's first picture is
// made, however long that takes) counts its time from the first frame drawn: it is drawn for its
// whole time from then, and gone at its end. A message of the start that must be seen first goes
// first, the other follows it for its own whole time; one pushed once the screen is up runs out
// on time.
TEST(OsdText, MessagesOfTheStartCountTheirTimeFromTheFirstFrameDrawn) {
  host_osd_set_clock(osd_clock);
  const struct {
    const char *what;
    bool first_too;
    uint32_t wait;
  } cases[] = {{"shown 8 s after its push", false, 8000}, {"shown at once", false, 0},
               {"behind a notice that goes first", true, 8000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    host_osd_reset_for_tests();
    g_osd_now = 50000;
    host_osd_push("Rewind depth 100: not enough memory for 200", 5000);
    if (c.first_too) host_osd_push_first("Another copy is running", 3000);
    // Frames go by with no window to draw on.
    for (uint32_t t = 0; t < c.wait; t += 16) {
      g_osd_now += 16;
      host_osd_needs_present();
    }
    if (c.first_too) {
      EXPECT_EQ(drawn_for("Another copy is running"), 3000u);
    }
    EXPECT_EQ(drawn_for("Rewind depth 100: not enough memory for 200"), 5000u);
    EXPECT_STREQ(host_osd_notice(), "");
  }
  // Once the screen is up a message's time runs from its push, drawn or not.
  host_osd_push("Saved slot 1", 2000);
  g_osd_now += 1500;
  EXPECT_EQ(drawn_for("Saved slot 1"), 500u);
  host_osd_reset_for_tests();
  host_osd_set_clock(nullptr);
}
