// Text translation end to end: a guest program hands a Shift-JIS message to its own print
// routine; the interpreter reports the call to the dispatch hook, which redirects the argument
// to the translated copy, so the routine prints the translation into guest RAM.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "config/text_xlate.h"
#include "config_test_util.h"
#include "guest/guest_machine.h"
#include "guest/programs/xlate_print.h"

namespace {

using guest_machine::word;

class XlateGuest : public guest_machine::Machine {
 protected:
  config_test::TempDir dir;
  void TearDown() override {
    testing::internal::CaptureStderr();
    text_xlate_init((dir.path() / "gone").c_str(), "en");
    testing::internal::GetCapturedStderr();
    guest_machine::Machine::TearDown();
  }
  std::vector<u8> printed() {
    const u32 n = word(XLATE_PRINT_LEN_ADDR);
    const u8 *p = memory_get_ram_ptr() + (XLATE_PRINT_OUT & (PSX_RAM_SIZE - 1));
    return std::vector<u8>(p, p + (n < XLATE_PRINT_MAX ? n : XLATE_PRINT_MAX));
  }
};

TEST_F(XlateGuest, PrintRoutineShowsTheTranslatedText) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  ::unsetenv("PSX_LANG");
  config_test::write_file(dir.path() / "translations" / "t.toml",
                          "[[entry]]\nsrc_hex = \"82a082a282a482a6\"\nen = \"Hi!\"\n");
  const struct {
    const char *lang;
    std::vector<u8> want;
  } cases[] = {
      {"en", {0x82, 0x67, 0x82, 0x89, 0x81, 0x49, 0xFF, 0xFF}},
      {"jp", {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 0xFF, 0xFF}},  // the game's own text
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lang);
    testing::internal::CaptureStderr();
    text_xlate_init(dir.path().c_str(), c.lang);
    testing::internal::GetCapturedStderr();
    boot("xlate_print.rom");
    ASSERT_TRUE(run(30)) << "program did not finish";
    ASSERT_EQ(word(GUEST_RESULT_ADDR), 0u);
    EXPECT_EQ(printed(), c.want);
  }
}

}  // namespace
