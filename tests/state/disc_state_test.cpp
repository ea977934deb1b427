// A state knows the disc it was taken with. A game reads its volume descriptor over and over
// (disc_watch); a slot saved on one disc and loaded after another went in puts the first disc back,
// so the game reads the disc its memory says it has; the lid comes back as it was; a rewind point
// from before a swap does the same; a state whose disc is gone is refused by name with the machine
// left running as it was; a state written before states carried the disc loads as it always did.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "disc/cdrom.h"
#include "disc/cdrom_internal.h"
#include "disc/cdrom_media.h"
#include "state/rewind.h"
#include "state_test_support.h"
#include "scoped_env.h"
#include "../disc/cdrom_test_support.h"
// Guest-side addresses; after the host headers, whose names its macros would shadow.
#include "guest/programs/disc_watch.h"

namespace disc_state {

namespace fs = std::filesystem;
using state_test::DemoMachine;
using state_test::kEntry;

constexpr u32 kDiscSectors = 40;
// The lid stays open two seconds: 120 frames, and the game needs a few more to read again.
constexpr int kLidFrames = 160;

// A raw data disc whose volume descriptor (sector 16) names it.
void write_disc(const fs::path &path, const char *volume) {
  std::vector<u8> raw;
  for (u32 lba = 0; lba < kDiscSectors; ++lba) {
    std::vector<u8> sector = cdrom_test::raw_sector(lba);
    if (lba == 16) {
      u8 *user = sector.data() + 24;  // past sync, header and subheader
      std::memset(user, 0, 2048);
      user[0] = 1;
      std::memcpy(user + 1, "CD001", 5);
      user[6] = 1;
      std::memset(user + 40, ' ', 32);
      std::memcpy(user + 40, volume, std::strlen(volume));
    }
    raw.insert(raw.end(), sector.begin(), sector.end());
  }
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(raw.data(), 1, raw.size(), f), raw.size());
  std::fclose(f);
}

// What the game last read as the volume identifier, without its padding.
std::string volume_read() {
  std::string id;
  for (u32 i = 0; i < DISC_WATCH_VOLUME_ID_BYTES; ++i) {
    const u32 w = guest_machine::word(DISC_WATCH_VOLUME_ID_ADDR + (i & ~3u));
    id.push_back(static_cast<char>((w >> (8 * (i & 3))) & 0xFF));
  }
  while (!id.empty() && (id.back() == ' ' || id.back() == 0)) id.pop_back();
  return id;
}
u32 rounds() { return guest_machine::word(DISC_WATCH_ROUNDS_ADDR); }
u32 shell_opens() { return guest_machine::word(DISC_WATCH_SHELL_OPEN_ADDR); }

// The run as a list of steps, each tried once a frame until it says it is done.
struct Script {
  std::vector<std::function<bool(int)>> steps;
  size_t at = 0;
  int saved = 0, loaded = 0, load_failed = 0;
  std::vector<std::string> notices;  // what was said on screen
  std::string log;  // what each step saw, for the failure message
};
Script g_script;

void script_frame(int frame) {
  psx_rewind_note_frame();
  Script &s = g_script;
  if (s.at < s.steps.size() && s.steps[s.at](frame)) ++s.at;
  if (s.at == s.steps.size()) psx_scheduler_escape(PSX_SCHED_ESCAPE_STOP, 0, 0);
}
void on_notify(int op, int, int ok) {
  if (op == 0 && ok) ++g_script.saved;
  if (op == 1 && !ok) ++g_script.load_failed;
}
void on_loaded() { ++g_script.loaded; }
void on_notice(const char *text, int) { g_script.notices.emplace_back(text); }

// A step that waits until the game has read `volume` (and counted one more round after).
std::function<bool(int)> until_reading(const char *volume) {
  return [volume, since = u32(0), seen = false](int) mutable {
    if (!seen && volume_read() == volume) {
      seen = true;
      since = rounds();
    }
    return seen && rounds() > since;
  };
}

class DiscState : public DemoMachine {
 protected:
  fs::path disc1, disc2;
  void SetUp() override {
    DemoMachine::SetUp();
    disc1 = fs::path(dir) / "Game (Disc 1).bin";
    disc2 = fs::path(dir) / "Game (Disc 2).bin";
    write_disc(disc1, "GAME  DISC 1");
    write_disc(disc2, "GAME  DISC 2");
    g_script = Script{};
    static const SavestateFrontendHooks hooks = {on_notify, on_loaded, nullptr, on_notice};
    savestate_set_frontend_hooks(&hooks);
  }
  void TearDown() override {
    psx_rewind_reset_for_tests();
    cdrom_init(nullptr);
    iso_close(cdrom_internal::iso_handle);
    cdrom_internal::iso_handle = nullptr;
    DemoMachine::TearDown();
  }
  void start(bool rewind = false) {
    boot_rom("disc_watch.rom");
    if (rewind) psx_rewind_configure(memory_get_bios_checksum(), kEntry);
    cdrom_init(disc1.c_str());
  }
  bool play(int frames) {
    testing::internal::CaptureStderr();
    run(frames, script_frame);
    g_script.log += testing::internal::GetCapturedStderr();
    return g_script.at == g_script.steps.size();
  }
  // Steps that swap the disc as the menu's Change disc does, and wait for the game to read it.
  void swap_to(const fs::path &disc, const char *volume) {
    g_script.steps.push_back([disc](int) { return cdrom_replace_disc(disc.c_str()) == 1; });
    g_script.steps.push_back(until_reading(volume));
  }
  // Starts with rewind on, and steps that wait for a point taken on disc 1 (its tick in `target`)
  // and then swap to disc 2.
  void rewind_point_then_swap(u32 *target) {
    psx_rewind_reset_for_tests();
    psx_rewind_set_enabled(1);
    start(true);
    g_script.steps.push_back(until_reading("GAME  DISC 1"));
    g_script.steps.push_back([target](int) {
      const SnapRing *ring = psx_rewind_ring();
      for (u32 t = psx_rewind_frame_tick(); t > 0 && !*target; --t)
        if (rbe_snap_ring_has(ring, t)) *target = t;
      return *target != 0;
    });
    swap_to(disc2, "GAME  DISC 2");
  }
  void save_slot() {
    g_script.steps.push_back([](int) { return savestate_request_save(0) == 1; });
    g_script.steps.push_back([](int) { return g_script.saved == 1; });
  }
};

// Slot saved on disc 1, disc 2 put in, the slot loaded: disc 1 is back in the drive and the game
// reads its volume again, its rounds counted on from the save.
TEST_F(DiscState, ASlotPutsBackTheDiscItWasSavedWith) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  start();
  u32 rounds_at_save = 0, rounds_before_load = 0;
  g_script.steps.push_back(until_reading("GAME  DISC 1"));
  save_slot();
  g_script.steps.push_back([&](int) { return (rounds_at_save = rounds()), true; });
  swap_to(disc2, "GAME  DISC 2");
  g_script.steps.push_back([&](int) {
    rounds_before_load = rounds();
    return savestate_request_load(0) == 1;
  });
  g_script.steps.push_back([](int) { return g_script.loaded + g_script.load_failed > 0; });
  int loaded_at = 0;
  g_script.steps.push_back([&](int f) { return (loaded_at = f), true; });
  // A few rounds later: nothing reopened the lid, the game simply reads on.
  g_script.steps.push_back([&](int f) { return f >= loaded_at + 20; });
  ASSERT_TRUE(play(3 * kLidFrames + 400)) << "stopped at step " << g_script.at << "\n" << g_script.log;
  ASSERT_EQ(g_script.loaded, 1) << g_script.log;
  EXPECT_EQ(volume_read(), "GAME  DISC 1") << "the game's memory is of disc 1, the drive holds another";
  EXPECT_EQ(fs::path(cdrom_media_path()), fs::absolute(disc1));
  EXPECT_LT(rounds(), rounds_before_load) << "the game's counters went back to the save";
  EXPECT_GE(rounds(), rounds_at_save);
  EXPECT_EQ(cdrom_has_disc(), 1);
}

// The lid open at the save (the disc reinserted a moment before) is open after the load, on the
// disc it was open on, and closes on it.
TEST_F(DiscState, ALidOpenAtTheSaveIsOpenAfterTheLoad) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  start();
  u32 opens_at_load = 0;
  int lid_after_load = -1;
  g_script.steps.push_back(until_reading("GAME  DISC 1"));
  g_script.steps.push_back([](int) { return debug_force_cd_reinsert(), true; });
  g_script.steps.push_back([](int f) { return f > 0 && cdrom_has_disc() == 0; });
  save_slot();
  swap_to(disc2, "GAME  DISC 2");
  g_script.steps.push_back([&](int) {
    opens_at_load = shell_opens();
    return savestate_request_load(0) == 1;
  });
  g_script.steps.push_back([&](int) {
    if (g_script.loaded + g_script.load_failed == 0) return false;
    lid_after_load = cdrom_has_disc() ? 0 : 1;
    return true;
  });
  g_script.steps.push_back(until_reading("GAME  DISC 1"));
  ASSERT_TRUE(play(4 * kLidFrames + 400)) << "stopped at step " << g_script.at << "\n" << g_script.log;
  ASSERT_EQ(g_script.loaded, 1) << g_script.log;
  EXPECT_EQ(lid_after_load, 1) << "the lid was open at the save and closed after the load";
  EXPECT_EQ(fs::path(cdrom_media_path()), fs::absolute(disc1));
  EXPECT_GT(shell_opens(), 0u);
  (void)opens_at_load;
}

// A rewind point from before a swap puts the disc of that point back.
TEST_F(DiscState, ARewindPointBeforeASwapPutsBackItsDisc) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  ScopedEnv interval("PSX_REWIND_INTERVAL", "4");
  u32 target = 0;
  rewind_point_then_swap(&target);
  g_script.steps.push_back([&](int) { return psx_rewind_request_load(target) == 1; });
  g_script.steps.push_back([](int) { return g_script.loaded > 0; });
  g_script.steps.push_back(until_reading("GAME  DISC 1"));
  ASSERT_TRUE(play(3 * kLidFrames + 400)) << "stopped at step " << g_script.at << "\n" << g_script.log;
  EXPECT_EQ(fs::path(cdrom_media_path()), fs::absolute(disc1));
  EXPECT_EQ(g_script.log.find("rewind load of tick"), std::string::npos) << g_script.log;
}

// A rewind point whose disc was moved away does not load, and the player is told why, by the disc's
// name, on screen and on standard error; the game runs on with disc 2.
TEST_F(DiscState, ARewindPointWhoseDiscIsGoneSaysWhichDisc) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  ScopedEnv interval("PSX_REWIND_INTERVAL", "4");
  u32 target = 0;
  rewind_point_then_swap(&target);
  g_script.steps.push_back([&](int) {
    fs::rename(disc1, fs::path(dir) / "moved.bin");
    return psx_rewind_request_load(target) == 1;
  });
  g_script.steps.push_back([](int) { return psx_rewind_load_pending() == 0; });
  u32 rounds_after_refusal = 0;
  g_script.steps.push_back([&](int) { return (rounds_after_refusal = rounds()), true; });
  g_script.steps.push_back([&](int) { return rounds() > rounds_after_refusal + 2; });
  ASSERT_TRUE(play(3 * kLidFrames + 400)) << "stopped at step " << g_script.at << "\n" << g_script.log;
  EXPECT_EQ(g_script.loaded, 0) << g_script.log;
  const std::string said = "Rewind load failed: the disc it was saved with cannot be opened: Game (Disc 1).bin";
  EXPECT_EQ(std::count(g_script.notices.begin(), g_script.notices.end(), said), 1)
      << "on screen: " << testing::PrintToString(g_script.notices);
  const std::string logged = "vantrel: rewind load of tick " + std::to_string(target) + " failed: ";
  const size_t at = g_script.log.find(logged);
  ASSERT_NE(at, std::string::npos) << g_script.log;
  const std::string line = g_script.log.substr(at, g_script.log.find('\n', at) - at);
  EXPECT_NE(line.find("Game (Disc 1).bin"), std::string::npos) << line;
  EXPECT_EQ(volume_read(), "GAME  DISC 2");
  EXPECT_EQ(fs::path(cdrom_media_path()), fs::absolute(disc2));
}

// A slot whose disc was moved away is refused with the disc's name; the game runs on with disc 2,
// its counters never going back.
TEST_F(DiscState, ASlotWhoseDiscIsGoneIsRefusedByName) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  start();
  u32 rounds_before_load = 0;
  g_script.steps.push_back(until_reading("GAME  DISC 1"));
  save_slot();
  swap_to(disc2, "GAME  DISC 2");
  g_script.steps.push_back([&](int) {
    fs::rename(disc1, fs::path(dir) / "moved.bin");
    rounds_before_load = rounds();
    return savestate_request_load(0) == 1;
  });
  g_script.steps.push_back([](int) { return g_script.loaded + g_script.load_failed > 0; });
  u32 rounds_after_refusal = 0;
  g_script.steps.push_back([&](int) { return (rounds_after_refusal = rounds()), true; });
  g_script.steps.push_back([&](int) { return rounds() > rounds_after_refusal + 2; });
  ASSERT_TRUE(play(3 * kLidFrames + 400)) << "stopped at step " << g_script.at << "\n" << g_script.log;
  EXPECT_EQ(g_script.loaded, 0) << g_script.log;
  EXPECT_EQ(g_script.load_failed, 1) << g_script.log;
  const std::string status = savestate_last_status_detail();
  EXPECT_NE(status.find("Game (Disc 1).bin"), std::string::npos) << status;
  EXPECT_GE(rounds_after_refusal, rounds_before_load) << "the refused load sent the game back";
  EXPECT_EQ(volume_read(), "GAME  DISC 2");
  EXPECT_EQ(fs::path(cdrom_media_path()), fs::absolute(disc2));
  EXPECT_NE(g_script.log.find("rejected before apply"), std::string::npos) << g_script.log;
}

// A state written before states carried the disc (the section left out) loads as it always did:
// the disc in the drive stays. The section itself: fixed length, and a payload naming a file that
// now holds another disc is refused by name, whether the drive holds another file or that same
// file (its path alone does not make it the state's disc).
TEST_F(DiscState, StatesWithoutTheDiscLoadAsBeforeAndAChangedFileIsRefused) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  start();
  g_script.steps.push_back(until_reading("GAME  DISC 1"));
  ASSERT_TRUE(play(200)) << g_script.log;
  const std::vector<u8> on_disc1 = save_compressed();
  ASSERT_EQ(cdrom_replace_disc(disc2.c_str()), 1);
  state_test::Container old = state_test::Container::parse(on_disc1);
  ASSERT_NE(old.find(BSS_MEDIA), nullptr);
  EXPECT_EQ(old.sections.back().id, BSS_MEDIA) << "the media section is read after the drive's";
  old.remove(BSS_MEDIA);
  ASSERT_EQ(load(old.bytes()), 1) << boot_state_last_error();
  EXPECT_EQ(fs::path(cdrom_media_path()), fs::absolute(disc2));
  // The same state with its section loads disc 1 back; once disc 1's file holds disc 2, it is refused.
  struct Case {
    const char *drive;
    fs::path mounted;  // what the drive holds when the state is loaded
  };
  const Case cases[] = {
      {"the drive on disc 2's file", disc2},
      {"the drive on disc 1's file, which now holds disc 2", disc1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.drive);
    write_disc(disc1, "GAME  DISC 1");
    ASSERT_EQ(load(on_disc1), 1) << boot_state_last_error();
    EXPECT_EQ(fs::path(cdrom_media_path()), fs::absolute(disc1));
    fs::copy_file(disc2, disc1, fs::copy_options::overwrite_existing);
    ASSERT_EQ(cdrom_replace_disc(c.mounted.c_str()), 1);
    const std::vector<u8> ram = state_test::ram_copy();
    EXPECT_EQ(load(on_disc1), 0) << "the state was loaded onto the disc the drive holds";
    EXPECT_STREQ(boot_state_last_error_in_words(), "Game (Disc 1).bin is no longer the disc it was saved with");
    EXPECT_EQ(boot_state_last_load_rolled_back(), 0);
    EXPECT_TRUE(state_test::ram_copy() == ram) << "the refused load changed guest RAM";
    EXPECT_EQ(fs::path(cdrom_media_path()), fs::absolute(c.mounted));
  }
}

}  // namespace disc_state
