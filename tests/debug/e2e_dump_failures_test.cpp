// Every debug command that writes a file (overlay_dump's page files too), in a running program
// whose dump folder is full or closed: the reply is "ok":false with the system's reason, never "ok":true, and the file that was
// there keeps its bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/atomic_file.h"
#include "e2e_runtime.h"
#include "full_folder.h"
#include "json_check.h"

namespace {

std::string read_text(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(DebugServerProcess, EveryDumpToAFullOrClosedFolderSaysWhyAndKeepsTheOldFile) {
  using test_files::FullFolder;
  REQUIRE_PRODUCT();
  ServedRun run;
  ASSERT_TRUE(run.ready) << run.rt.both();
  ASSERT_TRUE(guest_polling(run.port)) << run.rt.both();
  // present_shot, wide_shot and wide_full have no picture to write in a headless run: they are
  // refused before any file is touched.
  const char *commands[] = {"screenshot",      "screenshot_file", "screenshot_hires",     "dump_buffer",
                            "display_ring_aux", "event_ring_dump", "audio_wav",           "dirty_insn_dump_file",
                            "dirty_block_dump_file", "overlay_fp_dump"};
  // Sound in the tap and pictures in the display ring come before the folder fails, so that each
  // command then fails for the folder alone; the deadline only bounds a hang.
  const auto newest_frame = [&] {
    return field(request(run.port, R"({"cmd":"display_ring_stats","id":3})"), "newest_frame");
  };
  const auto t0 = Clock::now();
  while (ms_since(t0) < 60000 &&
         (newest_frame() == "0" ||
          field(request(run.port, R"({"cmd":"audio_wav","id":4,"path":"probe.wav"})"), "ok") != "true"))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // overlay_dump writes a file for each run of pages the game runs code from, named by its
  // checksum: the game has such pages, so each failure below meets a file to write.
  const std::string listed = request(run.port, R"({"cmd":"overlay_dump","id":6,"lo":0,"dir":"probe_ov"})");
  ASSERT_NE(listed.find("\"file\":"), std::string::npos) << listed;
  std::string skipped;
  for (const FullFolder::Failure failure : {FullFolder::kFull, FullFolder::kReadOnly}) {
    FullFolder dumps(run.rt.dump_dir());
    if (!dumps.ready(failure)) {
      skipped += dumps.why() + "\n";
      continue;
    }
    for (const char *cmd : commands) std::ofstream(dumps.path() / (std::string("kept_") + cmd)) << "old " << cmd;
    fs::create_directories(dumps.path() / "ov");
    std::ofstream(dumps.path() / "ov" / "kept") << "old overlay_dump";
    ASSERT_TRUE(dumps.fail(failure));
    // overlay_dump into a folder that is there, and into one it has to make: no file is written,
    // so no file is listed.
    for (const char *dir : {"ov", "ov/new"}) {
      const std::string line = std::string(R"({"cmd":"overlay_dump","id":7,"lo":0,"dir":")") + dir + "\"}";
      SCOPED_TRACE(line + (failure == FullFolder::kFull ? " (full)" : " (read-only)"));
      const std::string reply = request(run.port, line);
      EXPECT_EQ(field(reply, "ok"), "false") << reply;
      EXPECT_NE(reply.find("cannot "), std::string::npos) << reply;
      EXPECT_NE(reply.find(dumps.cause(failure)), std::string::npos) << reply;
    }
    EXPECT_EQ(read_text(dumps.path() / "ov" / "kept"), "old overlay_dump");
    for (const char *cmd : commands) {
      const std::string name = std::string("kept_") + cmd;
      const std::string line = std::string("{\"cmd\":\"") + cmd + "\",\"id\":5,\"frame\":" + newest_frame() +
                               ",\"path\":\"" + name + "\"}";
      SCOPED_TRACE(line + (failure == FullFolder::kFull ? " (full)" : " (read-only)"));
      const std::string reply = request(run.port, line);
      EXPECT_EQ(field(reply, "ok"), "false") << reply;
      EXPECT_NE(reply.find("cannot "), std::string::npos) << reply;
      EXPECT_NE(reply.find(dumps.cause(failure)), std::string::npos) << reply;
      EXPECT_EQ(read_text(dumps.path() / name), std::string("old ") + cmd);
    }
    for (const auto &e : fs::recursive_directory_iterator(dumps.path()))
      EXPECT_FALSE(psx_atomic_is_temporary_name(e.path().filename().c_str())) << e.path();
  }
  EXPECT_TRUE(run.rt.alive()) << run.rt.both();
  if (!skipped.empty()) GTEST_SKIP() << "not run here:\n" << skipped;
}
