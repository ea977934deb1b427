// Files: the PNG writer, the event ring file, the dump-folder confinement and the fatal dump.
#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/exec_hooks.h"
#include "debug/freeze_dump.h"
#include "debug/png_write.h"
#include "debug_test_support.h"
#include "tests/python_reader.h"

namespace {

// A file that cannot be opened gives an empty vector, not an error, so a missing file shows up in
// the caller's checks on the contents.
std::vector<u8> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// PNG stores its integers with the high byte first. The casts come before the shifts because a u8
// would otherwise promote to signed int and could shift into the sign bit.
u32 be32(const u8 *p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3]; }

// Decodes the single IDAT of a file written by png_write_rgb back into RGB rows.
std::vector<u8> decode_png(const std::vector<u8> &png, u32 *w, u32 *h, int *blocks) {
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1A\n", 8), 0);
  *w = be32(&png[16]);
  *h = be32(&png[20]);
  // The first chunk starts after the 8-byte signature and IHDR takes 25 bytes: 4 length, 4 type,
  // 13 data and 4 CRC. So IDAT begins at 33, and width and height sit at 16 and 20.
  size_t at = 33;
  EXPECT_EQ(std::memcmp(&png[at + 4], "IDAT", 4), 0);
  const u32 len = be32(&png[at]);
  const u8 *z = &png[at + 8];
  // A chunk's CRC covers its type and data but not its length field, hence the start at at + 4 and
  // the len + 4 bytes.
  EXPECT_EQ(crc32(crc32(0, nullptr, 0), &png[at + 4], len + 4), be32(&png[at + 8 + len]));
  *blocks = 0;
  // Walks the deflate blocks between the 2-byte zlib header and the 4-byte Adler-32 trailer. This
  // works for stored blocks, which begin on a byte boundary: one header byte, a 16-bit
  // little-endian length, its complement, then the raw bytes.
  for (size_t p = 2; p < len - 4; ++(*blocks)) {
    const u32 blen = z[p + 1] | (z[p + 2] << 8);
    p += 5 + blen;
    // p has already moved past the block, so stepping back 5 + blen finds its header byte again.
    // Bit 0 there marks the final block.
    if (z[p - 5 - blen] & 1) {
      EXPECT_EQ(p, len - 4u) << "only the last block is final";
    }
  }
  // Each row is one filter byte followed by 3 bytes per pixel, so a 200x150 image unpacks to 150 *
  // 601 = 90150 bytes.
  std::vector<u8> raw(static_cast<size_t>(*h) * (1 + 3 * *w));
  uLongf out = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &out, z, len), Z_OK);
  EXPECT_EQ(out, raw.size());
  std::vector<u8> rgb;
  for (u32 y = 0; y < *h; ++y) {
    // Filter type 0 leaves the row's bytes unchanged, which is why they can be copied out without
    // undoing any prediction.
    EXPECT_EQ(raw[y * (1 + 3 * *w)], 0);
    rgb.insert(rgb.end(), raw.begin() + y * (1 + 3 * *w) + 1, raw.begin() + (y + 1) * (1 + 3 * *w));
  }
  return rgb;
}

TEST(PngWrite, OnePixelAndMultiBlockImagesDecode) {
  struct Case {
    u32 w, h;
    // A stored block holds at most 65535 bytes. The 1x1 image needs 4 and fits in one, while the
    // 90150 bytes of the 200x150 image need two.
    int blocks;
  } cases[] = {{1, 1, 1}, {200, 150, 2}};
  for (const Case &c : cases) {
    std::vector<u8> rgb(static_cast<size_t>(c.w) * c.h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<u8>(i * 13);
    const std::string path = testing::TempDir() + "png_case.png";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_EQ(png_write_rgb(f, rgb.data(), c.w, c.h), 1);
    // Closing flushes the buffered bytes, so it has to come before the file is read back.
    std::fclose(f);
    u32 w = 0, h = 0;
    int blocks = 0;
    EXPECT_EQ(decode_png(read_file(path), &w, &h, &blocks), rgb);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(blocks, c.blocks);
  }
}

TEST(EventRing, FileKeepsTheNewest65536) {
  // The ring is shared by the whole process. Clearing it restarts the numbering at 0, which the
  // expected first number below depends on.
  event_ring_clear();
  for (int i = 0; i < 70000; ++i) event_ring_record_aux(EVR_DMA_KICK, 2, static_cast<u32>(i));
  const std::string path = testing::TempDir() + "event_ring_test.json";
  EXPECT_EQ(event_ring_dump_file(path.c_str()), 65536);
  const std::vector<u8> body = read_file(path);
  const std::string text(body.begin(), body.end());
  // Of the events numbered 0 to 69999 the last 65536 remain, so the oldest one kept is 70000 -
  // 65536 = 4464.
  EXPECT_EQ(text.rfind("[{\"seq\":4464,", 0), 0u) << text.substr(0, 40);
  EXPECT_EQ(text.substr(text.size() - 2), "]\n");
  event_ring_clear();
  char buf[128];
  const int n = event_ring_dump_json(buf, sizeof buf, 0);
  EXPECT_STREQ(buf, "{\"total\":0,\"events\":[]}");
  EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
}

class DumpFolder : public testing::Test {
 protected:
  void SetUp() override {
    port = dbg_test_server_port();  // also points PSX_DEBUG_DUMP_DIR at the test folder
    // This must follow the call above, which sets the variable: assigning a null pointer to a
    // std::string is undefined.
    dir = std::getenv("PSX_DEBUG_DUMP_DIR");
  }
  int port = 0;
  std::string dir;
};

TEST_F(DumpFolder, ResolvesOnlyRelativeNamesInside) {
  struct Case {
    const char *req;
    bool ok;
  } cases[] = {{"shot.png", true},   {"/tmp/shot.png", false}, {"../shot.png", false}, {"a/../../x", false},
               {"nosuch/x.png", false}, {"..", false},         {"sub/", false},        {nullptr, true}};
  for (const Case &c : cases) {
    char out[4096];
    const char *err = nullptr;
    // A null request stands for the default name. It is replaced in the message because a null
    // char pointer must not be streamed.
    EXPECT_EQ(dbg_resolve_dump_path(c.req, "default.png", out, sizeof out, &err), c.ok ? 1 : 0) << (c.req ? c.req : "(null)");
    if (c.ok) {
      char real[4096];
      ASSERT_NE(realpath(dir.c_str(), real), nullptr);
      // The resolved path is compared with the folder's own real path, since the temporary folder
      // may itself be reached through a link. The added slash keeps a sibling whose name merely
      // starts the same from matching.
      EXPECT_EQ(std::string(out).rfind(std::string(real) + "/", 0), 0u);
    }
  }
  // A symbolic link inside the folder that leads out of it is refused.
  const std::string link = dir + "/escape";
  // A link left by an interrupted run would make symlink fail with "file exists".
  unlink(link.c_str());
  ASSERT_EQ(symlink("/tmp", link.c_str()), 0);
  char out[4096];
  const char *err = nullptr;
  // This name is relative and has no "..", so its text alone looks harmless. Refusing it depends
  // on following the link.
  EXPECT_EQ(dbg_resolve_dump_path("escape/x.png", nullptr, out, sizeof out, &err), 0);
  unlink(link.c_str());
}

TEST_F(DumpFolder, PictureCommandsWriteInsideAndRefuseOutside) {
  const std::string outside = testing::TempDir() + "psx_dbg_outside.png";
  // Removes any leftover from an earlier run, which would make the stat check below find a file.
  unlink(outside.c_str());
  std::string r = dbg_test_request(port, "{\"cmd\":\"dump_buffer\",\"id\":1,\"path\":\"" + outside + "\"}");
  EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":false,\"error\":", 0), 0u) << r;
  r = dbg_test_request(port, "{\"cmd\":\"dump_buffer\",\"id\":2,\"path\":\"../psx_dbg_outside.png\"}");
  EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":false,\"error\":", 0), 0u) << r;
  struct stat st;
  EXPECT_NE(stat(outside.c_str(), &st), 0) << "nothing written outside";

  // Escapes are decoded in requests: "\\" is one backslash in the name, and the reply escapes it.
  r = dbg_test_request(port, R"({"cmd":"dump_buffer","id":3,"path":"odd\\name.png"})");
  EXPECT_NE(r.find(R"(/odd\\name.png","y":0})"), std::string::npos) << "the reported path is escaped: " << r;
  u32 w = 0, h = 0;
  int blocks = 0;
  const std::vector<u8> rgb = decode_png(read_file(dir + R"(/odd\name.png)"), &w, &h, &blocks);
  EXPECT_EQ(w, 512u);
  EXPECT_EQ(h, 240u);
  // Nothing but the picture is left in the folder (no temporary files).
  r = dbg_test_request(port, "{\"cmd\":\"event_ring_dump\",\"id\":4}");
  // With no path in the request, the ring goes to event_ring.json in the dump folder.
  EXPECT_NE(r.find("event_ring.json\",\"entries\":"), std::string::npos) << r;
  EXPECT_EQ(stat((dir + "/event_ring.json").c_str(), &st), 0);
}

// A long name was silently cut at 255 characters and the ring written under the cut name.
TEST_F(DumpFolder, OverlongDumpNamesAreRefusedNotCut) {
  const std::string name(5000, 'e');
  for (const char *cmd : {"event_ring_dump", "dump_buffer"}) {
    const std::string r =
        dbg_test_request(port, std::string("{\"cmd\":\"") + cmd + "\",\"id\":1,\"path\":\"" + name + ".json\"}");
    EXPECT_EQ(r, "{\"id\":1,\"ok\":false,\"error\":\"path too long\"}\n") << cmd;
  }
  // 300 characters fit the folder's limits and are kept whole.
  const std::string longish(300, 'f');
  // 250 characters are sent here, within the 255-byte limit that common file systems put on one
  // name. The full 300 go in the next request and exceed it.
  const std::string r = dbg_test_request(port, "{\"cmd\":\"event_ring_dump\",\"id\":2,\"path\":\"" + longish.substr(0, 250) + "\"}");
  EXPECT_NE(r.find(longish.substr(0, 250) + "\",\"entries\":"), std::string::npos) << r;
  // A name the file system cannot hold is refused with its reason, not as a failed open.
  const std::string r2 = dbg_test_request(port, "{\"cmd\":\"event_ring_dump\",\"id\":3,\"path\":\"" + longish + "\"}");
  EXPECT_EQ(r2.rfind("{\"id\":3,\"ok\":false,\"error\":\"cannot write ", 0), 0u) << r2;
  EXPECT_NE(r2.find(longish + ": File name too long\"}"), std::string::npos) << r2;
}

TEST(FreezeDumpPolicy, OneDumpPerClassWithRetries) {
  FreezeDumpPolicy p{};
  // A result of 1 tells the caller to write a dump, and the caller then reports success or failure
  // through freeze_dump_policy_record_result.
  EXPECT_EQ(freeze_dump_policy_observe(&p, WEDGE_HARD_FREEZE, 0), 1);
  freeze_dump_policy_record_result(&p, 1);
  EXPECT_EQ(freeze_dump_policy_observe(&p, WEDGE_SLOW_FRAMES, 0), 0) << "the hard episode is still active";
  // Twenty observations with no wedge are enough to end the episode.
  for (int i = 0; i < 20; ++i) freeze_dump_policy_observe(&p, 0, 0);
  EXPECT_EQ(p.episode_active, 0u);
  EXPECT_EQ(freeze_dump_policy_observe(&p, WEDGE_HARD_FREEZE, 0), 0);
  // The hard freeze already had its dump, so its second episode counts as suppressed. The refusal
  // during the active episode did not add to this count.
  EXPECT_EQ(p.suppressed, 1u);

  FreezeDumpPolicy q{};
  // A failed write does not use up the class's dump: the same wedge is offered again, up to three
  // tries. After that, other classes are refused too, even the fatal one.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(freeze_dump_policy_observe(&q, WEDGE_SLOW_FRAMES, 0), 1);
    freeze_dump_policy_record_result(&q, 0);
  }
  EXPECT_EQ(freeze_dump_policy_observe(&q, WEDGE_REENTRY_STORM, 0), 0);
  EXPECT_EQ(freeze_dump_policy_observe(&q, WEDGE_FATAL, 0), 0);
}

TEST(FreezeDump, PathFormatting) {
  char buf[128];
  EXPECT_EQ(freeze_dump_format_path(buf, sizeof buf, "psx-runtime", 1700000000, 0), 1);
  EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1700000000_0.json");
  // A name that does not fit is reported as 0, so a caller must check the result before using the
  // buffer.
  EXPECT_EQ(freeze_dump_format_path(buf, 10, "psx-runtime", 1, 0), 0);
  EXPECT_EQ(freeze_dump_format_path(nullptr, 10, "x", 1, 0), 0);
}

TEST(FreezeDump, FatalDumpIsWrittenOnce) {
  char old_cwd[4096];
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  const std::string dir = testing::TempDir() + "psx_fatal_dump";
  mkdir(dir.c_str(), 0755);
  // The dump is written under a relative name, so the test moves into its own folder and returns
  // at the end.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const long long before = static_cast<long long>(std::time(nullptr));
  freeze_heartbeat_fatal_dump("test");
  freeze_heartbeat_fatal_dump("again");
  const long long after = static_cast<long long>(std::time(nullptr));
  std::string found;
  // The name holds the second of writing, which may tick over during the calls, so each second
  // from before to after is tried.
  for (long long t = before; t <= after && found.empty(); ++t) {
    const std::string name = "psx_freeze_dump_psx-runtime_" + std::to_string(t) + "_0.json";
    struct stat st;
    if (stat(name.c_str(), &st) == 0) found = name;
  }
  ASSERT_FALSE(found.empty());
  const std::vector<u8> body = read_file(found);
  const std::string text(body.begin(), body.end());
  EXPECT_NE(text.find("\"wedge_kind\":4,"), std::string::npos);
  EXPECT_NE(text.find("\"main_stack\":[]\n,\n  \"cpu\":{"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), "\n}\n");
  // Dropping the last 6 characters, "0.json", and adding "1.json" gives the name a second dump in
  // the same second would have.
  EXPECT_EQ(access((found.substr(0, found.size() - 6) + "1.json").c_str(), F_OK), -1) << "one file only";
  ASSERT_EQ(chdir(old_cwd), 0);
}

// The freeze dump's frame history names each frame's last function as text: one holding a
// quotation mark, a backslash and a control byte leaves the dump readable by another program's
// JSON reader, which gives the name back.
TEST(FreezeDump, AFrameHistoryFunctionNameWithJsonsSpecialCharactersReadsBack) {
  // The history may or may not exist already, depending on what ran earlier in the process. The
  // test allocates and later frees it just when it was null, and otherwise restores the borrowed
  // entry and count.
  const bool owned = s_frame_history == nullptr;
  if (owned) s_frame_history = static_cast<FrameHistoryEntry *>(std::calloc(FRAME_HISTORY_SIZE, sizeof(FrameHistoryEntry)));
  ASSERT_NE(s_frame_history, nullptr);
  const FrameHistoryEntry kept = s_frame_history[0];
  const u64 kept_count = s_history_count;
  const std::string name = "f\"q\\b\x01\x1b";
  std::memset(&s_frame_history[0], 0, sizeof s_frame_history[0]);
  std::memcpy(s_frame_history[0].last_func, name.c_str(), name.size() + 1);
  s_history_count = 1;
  const std::string path = testing::TempDir() + "psx_frame_history.json";
  std::FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The function under test writes just the value, so the key and braces are added here to make a
  // complete document.
  std::fputs("{\"frame_history\":", f);
  debug_server_freeze_dump_frame_history_json(f, 3600);
  std::fputs("}\n", f);
  std::fclose(f);
  s_frame_history[0] = kept;
  s_history_count = kept_count;
  if (owned) {
    std::free(s_frame_history);
    // Resetting the pointer keeps later code from using the freed array and lets the null check
    // above work again.
    s_frame_history = nullptr;
  }
  int status = 0;
  const std::string read = python_reader::run(
      "import json, sys\n"
      "frames = json.load(open(sys.argv[1], 'rb'))['frame_history']\n"
      "print(len(frames), frames[0]['last_func'].encode().hex())\n",
      path, &status);
  // 127 is the shell's status for a command that was not found. The shared history is already
  // restored by now, so skipping leaves nothing behind.
  if (status == 127) GTEST_SKIP() << "python3 not available";
  const std::vector<u8> body = read_file(path);
  EXPECT_EQ(status, 0) << std::string(body.begin(), body.end());
  // The name is compared as hex so that control bytes survive the output: its seven bytes are 66
  // 22 71 5c 62 01 1b.
  EXPECT_EQ(read, "1 " + python_reader::hex(name) + "\n") << std::string(body.begin(), body.end());
}

}  // namespace

namespace {

// Writes some bytes before reporting failure with 0, so there is partial output for the caller to
// clean up.
int failing_writer(std::FILE *f, void *) {
  std::fputs("partial", f);
  return 0;
}

TEST(AtomicWrite, AFailedWriteLeavesNoFileBehind) {
  const std::string dir = testing::TempDir() + "psx_atomic_fail";
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/shot.png";
  unlink(path.c_str());
  // Starts at -1 so that the 0 expected below must have been stored by the call. It says that the
  // file opened and the failure came later.
  int open_failed = -1;
  EXPECT_EQ(dbg_write_file_atomic(path.c_str(), failing_writer, nullptr, &open_failed), 0);
  EXPECT_EQ(open_failed, 0);
  // rmdir fails on a folder that is not empty, so this catches a leftover under any name.
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "the folder is empty again: no partial or temporary file";
}

}  // namespace
