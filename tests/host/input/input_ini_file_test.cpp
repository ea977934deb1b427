// input.ini as the launcher's gamepad store reads and rewrites it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "bounded_child.h"
#include "config/ini_text.h"
#include "host/input/input_ini.h"
#include "host/input/input_map.h"
#include "host/input/keybinds.h"
#include "host/input/keybinds_ini.h"
#include "host/startup/startup_test_support.h"
#include "launcher/bindings/psx_keybind_store.h"
#include "launcher/bindings/psx_pad_store.h"
#include "config/game_toml_read.h"
#include "devices/memcard.h"
#include "host/present/window_setup.h"
#include "launcher/model/launcher_model.h"
#include "launcher/util/rom_patch.h"
#include "mods/zip/zip_reader.h"
#include "state/boot_state.h"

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

namespace {

// Every ".bad" copy beside a file, by name.
std::vector<std::string> set_aside_copies(const fs::path &dir, const std::string &name) {
  std::vector<std::string> found;
  for (const auto &e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(name + ".bad", 0) == 0) found.push_back(n);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

// A file of bindings or mappings that cannot be used at all is kept as "<name>.bad" (numbered when
// an older one is there) before the defaults are written, and the user is told; one with a damaged
// line is used as far as it goes.
TEST(InputIniFile, UnusableBindingFilesAreKeptBeforeDefaultsAreWritten) {
  const std::string binary("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0", 16);
  struct Reader {
    const char *name;
    void (*load)(const fs::path &);
  } readers[] = {
      {"input.ini", [](const fs::path &p) { controller_load_input_ini(p.c_str()); }},
      {"input.ini", [](const fs::path &p) { oui_psx_pad_binds_init(p.c_str()); }},
      {"keybinds.ini", [](const fs::path &p) { psx_keybinds_init_path(p.c_str()); }},
      {"keybinds.ini", [](const fs::path &p) { oui_psx_binds_init(p.c_str()); }},
  };
  for (const Reader &r : readers) {
    TempDir t;
    const fs::path file = t / r.name;
    write_file(t / (std::string(r.name) + ".bad"), "an older copy");
    write_file(file, binary);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.load(file);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string kept = file.string() + ".bad.1";
    EXPECT_EQ(read_file(kept), binary) << r.name;
    EXPECT_EQ(read_file(t / (std::string(r.name) + ".bad")), "an older copy") << r.name;
    EXPECT_NE(err.find(file.string() + " cannot be read"), std::string::npos) << err;
    EXPECT_NE(err.find("kept as " + kept), std::string::npos) << err;
    EXPECT_TRUE(ini_text_usable(read_file(file))) << r.name << ": defaults written in its place";

    // A readable file with damaged lines stays where it is.
    write_file(file, "[mapping]\nup = leftx-\n\x01\x02 garbage\n[player1]\nup = W\n");
    testing::internal::CaptureStdout();
    r.load(file);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(set_aside_copies(t.path(), r.name).size(), 2u) << r.name;
  }
  controller_load_input_ini(nullptr);
  for (int player = 1; player <= 8; ++player) psx_keybinds_reset_player(player);
}

// Folders, pipes and huge sparse files given to a whole-file reader are refused at once with the
// reason, never waited on or read into memory; a folder or pipe is never replaced. Every reader
// runs in a child that is killed if it waits.
TEST(InputIniFile, SpecialAndHugeFilesAreRefusedWithoutBlocking) {
  TempDir t;
  const fs::path fifo = t / "fifo.ini", dir = t / "folder.ini", huge = t / "huge.ini";
  const auto make = [&](const fs::path &p) {
    std::error_code ec;
    if (p == fifo && !fs::is_fifo(p)) {
      ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    }
    if (p == dir) fs::create_directory(p, ec);
    if (p == huge) {
      fs::remove(p, ec);
      std::ofstream(p, std::ios::binary).close();
      fs::resize_file(p, 10ull << 30);  // sparse: no disk blocks behind it
    }
  };
  struct Reader {
    const char *name;
    bool (*refuses)(const fs::path &, std::string *message);  // true when the file was refused
  } readers[] = {
      {"ini_read_whole", [](const fs::path &p, std::string *) { std::string text; return !ini_read_whole(p.c_str(), &text); }},
      {"input_ini_load", [](const fs::path &p, std::string *) { InputIniData d; return !input_ini_load(p.c_str(), &d, nullptr); }},
      {"keybinds_ini_read", [](const fs::path &p, std::string *) {
         KeybindsIniTable table;
         keybinds_ini_defaults(&table);
         return keybinds_ini_read(p.c_str(), &table) < 0;
       }},
      {"launcher ROM", [](const fs::path &p, std::string *) {
         unsigned char *rom = nullptr;
         long size = 0;
         return lm_read_whole_file(p.c_str(), &rom, &size, kRomFileMaxBytes) == 0;
       }},
      {"mod archive", [](const fs::path &p, std::string *message) {
         VantrelV4::ModBytes bytes;
         return !VantrelV4::read_file(p, bytes, message);
       }},
      {"save state", [](const fs::path &p, std::string *) {
         u32 pc = 0, sp = 0, ra = 0;
         return boot_state_peek_cpu_context(p.c_str(), &pc, &sp, &ra) == 0;
       }},
      {"game.toml", [](const fs::path &p, std::string *message) {
         try {
           VantrelV4::config_read_text_file(p);
         } catch (const std::exception &e) {
           *message = e.what();
           return true;
         }
         return false;
       }},
      {"window icon", [](const fs::path &p, std::string *) { return psx_window_icon_surface(p.c_str()) == nullptr; }},
      {"card summary", [](const fs::path &p, std::string *) {
         MemcardSummary summary{};
         memcard_summary_path(p.c_str(), &summary);
         return summary.formatted == 0;
       }},
  };
  struct Case {
    fs::path path;
    const char *reason;
  } cases[] = {{fifo, "it is a pipe (FIFO), not a regular file"},
               {dir, "it is a folder, not a file"},
               {huge, "it is far larger than such a file can be"}};
  for (const Case &c : cases) {
    for (const Reader &r : readers) {
      make(c.path);
      const int code = bounded_child::run_within(
          [&] {
            std::fclose(stdout);
            std::fclose(stderr);
            std::string message;
            return r.refuses(c.path, &message) ? 0 : 1;
          },
          30000);
      EXPECT_EQ(code, 0) << r.name << " on " << c.path << (code == -2 ? ": it blocked" : ": not refused");
    }
    // What the user reads, from the readers that report.
    make(c.path);
    std::string text, zip_message, toml_message;
    testing::internal::CaptureStderr();
    ini_read_whole(c.path.c_str(), &text);
    unsigned char *rom = nullptr;
    long rom_size = 0;
    lm_read_whole_file(c.path.c_str(), &rom, &rom_size, kRomFileMaxBytes);
    KeybindsIniTable table;
    keybinds_ini_read(c.path.c_str(), &table);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("launcher: cannot read " + c.path.string() + ": " + c.reason), std::string::npos) << err;
    EXPECT_NE(err.find("vantrel: " + c.path.string()), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(fs::file_size(huge.string() + ".bad"), 10ull << 30) << "the huge bindings file is kept, unread";
}
