// The headless harness itself: it records the labels a frame looks up and its clicks reach the
// item placed at a label.
#include <gtest/gtest.h>

#include "launcher/ui/ui_harness.h"

namespace {

TEST(UiHarness, RecordsLabelsAndClicksTheirItems) {
  UiHarness h;
  h.frame();
  ASSERT_TRUE(h.saw("Settings"));
  EXPECT_EQ(h.find("Settings")->window, "##launcher");
  EXPECT_FALSE(h.saw("< Back"));
  ASSERT_TRUE(h.click("Settings"));
  EXPECT_EQ(h.m->page, 1);
  h.frame();
  EXPECT_TRUE(h.saw("< Back"));
  ASSERT_TRUE(h.click("< Back"));
  EXPECT_EQ(h.m->page, 0);
  EXPECT_FALSE(h.click("No such label"));
}

}  // namespace
