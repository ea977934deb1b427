// Pieces of machine construction that read configuration text: the disc-speed words and the
// boot file named by SYSTEM.CNF.
#include <gtest/gtest.h>

#include <string>

#include "host/startup/startup_machine.h"

TEST(StartupMachine, DiscSpeedWords) {
  // Words match exactly, with case and spaces significant: "4X" and " 2x" both fall back to 1, the
  // same divisor as "1x", while 0 stands for instant.
  struct Case {
    const char *text;
    int divisor;
  } cases[] = {{"instant", 0}, {"4x", 4}, {"2x", 2}, {"1x", 1}, {"4X", 1}, {"", 1}, {" 2x", 1}, {"Instant", 1}};
  for (const Case &c : cases) EXPECT_EQ(disc_speed_divisor_from_text(c.text), c.divisor) << c.text;
}

TEST(StartupMachine, BootFileFromSystemCnf) {
  // The key and device match in either case, and only the part after the last slash or backslash
  // is kept, without ";1". A name of 70 letters is cut to 65, and a missing name or BOOT line
  // gives an empty string.
  struct Case {
    std::string cnf, name;
  } cases[] = {
      {"BOOT = cdrom:\\SLUS_007.31;1\r\nTCB = 4\r\n", "SLUS_007.31"},
      {"boot=CDROM:\\\\Game\\Main.Exe;1", "Main.Exe"},
      {"BOOT = cdrom:/dir/sub/PSX.EXE\n", "PSX.EXE"},
      {"BOOT = cdrom:MAIN.EXE", "MAIN.EXE"},
      {"BOOT = cdrom:\\ \n", ""},
      {"no boot line here", ""},
      {"BOOT = cdrom:\\" + std::string(70, 'A') + ";1", std::string(65, 'A')},
  };
  for (const Case &c : cases) EXPECT_EQ(boot_name_from_system_cnf(c.cnf), c.name) << c.cnf;
}
