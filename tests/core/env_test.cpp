/*
 * Pins down how psx_env_flag and psx_env_read_flag turn an environment string into 0 or 1, by
 * setting one variable, reading it and changing it again.
 */
#include "core/env.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(EnvSwitch, RulesAndCaching) {
  // The odd strings tell the rules apart: a leading 1 is enough for OnlyOne ("1x" is on), a
  // leading 0 turns OnUnlessZero off ("01"), but OffOnlyExactZero needs the whole string to be
  // "0", so "00" stays on.
  struct Case {
    const char *value;  // nullptr = unset
    PsxEnvRule rule;
    int expect;
  } cases[] = {
      {nullptr, PsxEnvRule::Default, 0},       {"", PsxEnvRule::Default, 0},
      {"0", PsxEnvRule::Default, 0},           {"yes", PsxEnvRule::Default, 1},
      {"2", PsxEnvRule::OnlyOne, 0},           {"1x", PsxEnvRule::OnlyOne, 1},
      {nullptr, PsxEnvRule::OnUnlessZero, 1},  {"", PsxEnvRule::OnUnlessZero, 1},
      {"01", PsxEnvRule::OnUnlessZero, 0},     {"00", PsxEnvRule::OffOnlyExactZero, 1},
      {"0", PsxEnvRule::OffOnlyExactZero, 0},  {nullptr, PsxEnvRule::OffOnlyExactZero, 1},
  };
  for (const Case &c : cases) {
    if (c.value) setenv("PSX_TEST_SWITCH", c.value, 1); else unsetenv("PSX_TEST_SWITCH");
    // A new cache per case, starting at -1, makes the first call read the environment rather than
    // reuse an earlier answer.
    int cache = -1;
    EXPECT_EQ(psx_env_flag("PSX_TEST_SWITCH", &cache, c.rule), c.expect)
        << (c.value ? c.value : "(unset)");
    // The first read decides; a later change of the environment is not seen.
    setenv("PSX_TEST_SWITCH", c.expect ? "0" : "1", 1);
    EXPECT_EQ(psx_env_flag("PSX_TEST_SWITCH", &cache, c.rule), c.expect);
  }
  unsetenv("PSX_TEST_SWITCH");
}

TEST(EnvSwitch, UncachedReadKeepsTheFallbackOnlyWhenUnset) {
  unsetenv("PSX_TEST_SWITCH");
  EXPECT_EQ(psx_env_read_flag("PSX_TEST_SWITCH", 1), 1);
  EXPECT_EQ(psx_env_read_flag("PSX_TEST_SWITCH", 0), 0);
  for (const char *off : {"", "0", "00"}) {
    setenv("PSX_TEST_SWITCH", off, 1);
    // With fallback 1, a 0 can only come from the string: set but empty counts as off, not as
    // unset.
    EXPECT_EQ(psx_env_read_flag("PSX_TEST_SWITCH", 1), 0) << "'" << off << "'";
  }
  setenv("PSX_TEST_SWITCH", "yes", 1);
  EXPECT_EQ(psx_env_read_flag("PSX_TEST_SWITCH", 0), 1);
  unsetenv("PSX_TEST_SWITCH");
}
