// input.ini as the launcher's gamepad store reads and rewrites it.
#include <gtest/gtest.h>

#include <string>

#include "host/input/input_ini.h"
#include "host/startup/startup_test_support.h"
#include "launcher/bindings/psx_pad_store.h"

namespace fs = std::filesystem;
using startup_test::read_file;
using startup_test::TempDir;
using startup_test::write_file;

namespace {

std::string label(const fs::path &ini, const char *guid, int key) {
  char out[64] = {};
  oui_psx_pad_binds_label(ini.c_str(), guid, key, out, sizeof out);
  return out;
}

}  // namespace

// The shortest file with a mapping line: the sources are read from a line that no longer exists
// once the value has been cut at its first comma, so the address sanitizer sees every such line.
TEST(InputIniFile, TwoLineMappingFileIsReadWhole) {
  TempDir t;
  const fs::path ini = t / "input.ini";
  write_file(ini, "[mapping]\nup = leftx-\n");
  oui_psx_pad_binds_init(ini.c_str());
  EXPECT_EQ(label(ini, "", 0), "leftx-");

  struct Case {
    const char *line;
    const char *source;  // what the up input is bound to afterwards
  } cases[] = {
      {"up = leftx-", "leftx-"},
      {"up = a, b", "a"},
      {"UP=  RightShoulder  ", "rightshoulder"},
      {"up = none", ""},
      {"up = disabled", ""},
  };
  for (const Case &c : cases) {
    write_file(ini, std::string("[mapping]\n") + c.line + "\n");
    InputIniData d;
    ASSERT_TRUE(input_ini_load(ini.c_str(), &d, nullptr)) << c.line;
    EXPECT_STREQ(d.global[0], c.source) << c.line;
  }
  EXPECT_NE(read_file(ini).find("[mapping]"), std::string::npos);
}
