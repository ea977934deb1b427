// GP0 port and command execution, driven through the port functions and checked against VRAM or
// against the decoded renderer operations.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gpu/gpu_internal.h"
#include "gpu_test_support.h"
#include "tests/temp_dir.h"

using namespace gpu_test;

namespace {

// Sends GP0 packets through the port and checks how they are decoded, split, clipped or refused. A
// test either lets them draw and reads pixels back from VRAM, or calls record() first and inspects
// the renderer operations gathered in g_calls. Setup packets such as the drawing area go in before
// record() where a test expects an exact list. Transfer and polyline tests also watch gp0_state,
// which must be 0 again before the next word counts as a command. Commands that halt run in a
// child process, because the halt ends the process.
class Gp0Test : public GpuTest {};

// Runs one word in a child process that halts; returns the halt reason from its report file.
std::string halt_reason_of(u32 word) {
  const test_files::TempDir temp("gpu_halt");
  if (temp.path().empty()) return "";
  const std::string dir = temp.path().string();
  // A halt exits with code 1. Returning from the write gives 0 and a failed setenv gives 3, so
  // both fail the expectation. The environment change stays in the child.
  EXPECT_EXIT(
      {
        if (setenv("PSX_DEBUG_DUMP_DIR", dir.c_str(), 1) != 0) std::exit(3);
        gpu_init();
        gpu_write_gp0(word);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "");
  // If no report was written, the string stays empty and the callers' searches for a message fail.
  std::ifstream f(dir + "/psx_last_run_report.json");
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST_F(Gp0Test, FillWidthIsRoundedUpToSixteenAndIgnoresOffsetAndArea) {
  struct Case {
    u32 xy, size;
    int expect_x, expect_w;
  } cases[] = {
      {0x00000000u, 0x00010001u, 0, 16},     // width 1 fills 16
      {0x00000000u, 0x00010000u, 0, 0},      // width 0 nothing
      {0x00000000u, 0x000103F1u, 0, 1024},   // 1009 -> 1024
      {0x00000000u, 0x000103FFu, 0, 1024},   // 1023 -> 1024
      {0x0000001Fu, 0x00010010u, 16, 16},    // x rounded down to a multiple of 16
  };
  for (const Case &c : cases) {
    // Clears the previous case's pixels, which would otherwise be counted below.
    gpu_init();
    // A drawing offset and a tiny drawing area must not matter.
    gp0({0xE3000000u, 0xE4000000u | 1u, 0xE5000000u | 100u});
    // The size word has the height in its upper half and the width in its lower: 0x3F1 is 1009,
    // and (1009 + 15) & ~15 = 1024.
    gp0({0x02FFFFFFu, c.xy, c.size});
    // Only row 0 is counted, so the count is the filled width.
    int n = count_nonzero(0, 0, 1024, 1);
    EXPECT_EQ(n, c.expect_w) << std::hex << c.size;
    if (c.expect_w) {
      EXPECT_EQ(px(c.expect_x, 0), 0x7FFF);
      EXPECT_EQ(px(c.expect_x + c.expect_w - 1, 0), 0x7FFF);
    }
  }
}

TEST_F(Gp0Test, TriangleExtentLimit) {
  record();
  gp0({0x20000000u, xy(0, 0), xy(1023, 0), xy(0, 10)});
  ASSERT_EQ(g_calls.size(), 2u);  // semi-transparency, then the triangle
  EXPECT_EQ(g_calls[1].op, "draw_flat_triangle");
  g_calls.clear();
  // From -512 to 512 is 1024 columns, one more than the accepted 1023. The whole triangle is
  // dropped, including its semi-transparency call.
  gp0({0x20000000u, xy(-512, 0), xy(512, 0), xy(0, 10)});
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Gp0Test, FlatQuadDrawsOnlyTheHalfThatFits) {
  record();
  // (P0, P1, P2) spans 600 rows; (P1, P2, P3) spans 10.
  gp0({0x28000000u, xy(0, -590), xy(10, 0), xy(0, 10), xy(10, 10)});
  int triangles = 0;
  for (const Call &c : g_calls)
    if (c.op == "draw_flat_triangle") {
      triangles++;
      // The corners are (10, 0), (0, 10) and (10, 10) with colour 0; the -590 of P0 must not
      // appear.
      EXPECT_EQ(c.args, (std::vector<int>{0, 10, 10, 0, 10, 10, 0}));
    }
  EXPECT_EQ(triangles, 1);
}

TEST_F(Gp0Test, FlatRectangleSizeRules) {
  // Width 16 and height 0x200 = 512, of which 511 rows are expected.
  gp0({0x60FFFFFFu, xy(0, 0), 0x02000010u});
  EXPECT_EQ(count_nonzero(0, 0, 32, 512), 16 * 511);
  gpu_init();
  // Opens the whole VRAM as drawing area after the reset, so that the zero count below comes from
  // the width of 0 and not from clipping.
  gp0({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u});
  gp0({0x60FFFFFFu, xy(0, 0), 0x00100000u});
  EXPECT_EQ(count_nonzero(0, 0, 32, 32), 0);
}

TEST_F(Gp0Test, TexturedRectangleOfSizeZeroDrawsNothingWhileCopyOfSizeZeroIsWholeVram) {
  record();
  gp0({0x64808080u, xy(0, 0), 0u, 0u});
  // State calls are allowed here; only the draw itself must be missing.
  for (const Call &c : g_calls) EXPECT_NE(c.op, "draw_textured_rect");
  g_calls.clear();
  gp0({0x80000000u, 0u, 0u, 0u});
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].args, (std::vector<int>{0, 0, 0, 0, 1024, 512}));
}

// A quad 32 pixels wide is a plain sprite only if u also advances by 32. A span of 31 (10 to 41)
// or a mirrored one (42 to 10) needs the scaled operation.
TEST_F(Gp0Test, TexturedQuadSpriteDetection) {
  struct Case {
    int u_left, u_right;
    const char *op;
  } cases[] = {
      {10, 42, "draw_textured_rect"},
      {10, 41, "draw_textured_rect_scaled"},
      {42, 10, "draw_textured_rect_scaled"},
  };
  for (const Case &c : cases) {
    record();
    const u32 clut = 0x7FC0u << 16;  // attribute bits only
    const u32 page = 0x0105u << 16;
    gp0({0x2C808080u, xy(100, 50), clut | static_cast<u32>(c.u_left), xy(132, 50),
         page | static_cast<u32>(c.u_right), xy(100, 66), static_cast<u32>(c.u_left) | (16u << 8),
         xy(132, 66), static_cast<u32>(c.u_right) | (16u << 8)});
    const Call *draw = nullptr;
    // State calls may surround the draw, so pick it out by its name prefix.
    for (const Call &call : g_calls)
      if (call.op.rfind("draw_", 0) == 0) draw = &call;
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->op, c.op) << c.u_left << "->" << c.u_right;
    EXPECT_EQ(draw->args[0], 100);
    EXPECT_EQ(draw->args[2], 32);
    // The mirrored case keeps 42 as its starting u; the ends are not swapped.
    EXPECT_EQ(draw->args[4], c.u_left);
  }
}

TEST_F(Gp0Test, SemiTransparentAxisAlignedQuadIsOneRectangle) {
  record();
  gp0({0x2A0000FFu, xy(10, 10), xy(30, 10), xy(10, 20), xy(30, 20)});
  std::vector<std::string> ops;
  for (const Call &c : g_calls) ops.push_back(c.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"set_semi_transparency", "draw_flat_rect"}));
  EXPECT_EQ(g_calls[1].args, (std::vector<int>{10, 10, 20, 10, 0x1F}));
  g_calls.clear();
  // The same quad without the semi-transparency bit (0x02 of the opcode) stays two triangles.
  gp0({0x280000FFu, xy(10, 10), xy(30, 10), xy(10, 20), xy(30, 20)});
  ops.clear();
  for (const Call &c : g_calls) ops.push_back(c.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"set_semi_transparency", "draw_flat_triangle",
                                           "draw_flat_triangle"}));
}

TEST_F(Gp0Test, DrawOffsetIsSignExtendedElevenBits) {
  // Bit 10 is the sign of the x field: 0x400 becomes 1024 - 2048 = -1024.
  gp0({0xE5000400u});
  EXPECT_EQ(g_gpu.draw_offset_x, -1024);
  EXPECT_EQ(g_gpu.draw_offset_y, 0);
  gp0({0xE5000000u | (0x7FFu << 11) | 5u});
  EXPECT_EQ(g_gpu.draw_offset_x, 5);
  EXPECT_EQ(g_gpu.draw_offset_y, -1);
}

TEST_F(Gp0Test, PrimitiveOutsideDrawingAreaIsCulledBeforeAnyRendererState) {
  gp0({0xE3000000u | (100u << 10) | 100u, 0xE4000000u | (200u << 10) | 200u});
  record();
  // Opcode 0x22 is semi-transparent, so a late cull would leave a set_semi_transparency call in
  // the list.
  gp0({0x22000000u, xy(0, 0), xy(50, 0), xy(0, 50)});
  gp0({0x60000000u, xy(0, 0), 0x00100010u});
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Gp0Test, UnimplementedAndUnknownOpcodesHalt) {
  EXPECT_NE(halt_reason_of(0x1F000000u).find("GPU GP0 unimplemented command 0x1F (word 0x1F000000)"),
            std::string::npos);
  EXPECT_NE(halt_reason_of(0xF0123456u).find("GPU GP0 unknown command 0xF0 (word 0xF0123456)"),
            std::string::npos);
}

TEST_F(Gp0Test, NoOperationOpcodesChangeNothing) {
  record();
  // The nonzero low bits show that the parameter bits of these opcodes are ignored too.
  for (u32 op : {0x00u, 0x03u, 0x1Eu, 0xE0u, 0xE7u, 0xEFu, 0xFFu}) gp0({op << 24 | 0x123456u});
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(g_gpu.gp0_state, 0);
}

// Counts include the command word. Polylines give -1 because a terminator ends them, and 0xA0
// counts only its header, not the pixel data.
TEST_F(Gp0Test, CommandWordCounts) {
  struct Case {
    u8 op;
    int words;
  } cases[] = {{0x00, 1}, {0x02, 3}, {0x1F, 1}, {0x20, 4}, {0x24, 7}, {0x28, 5}, {0x2C, 9},
               {0x30, 6}, {0x34, 9}, {0x38, 8}, {0x3C, 12}, {0x40, 3}, {0x48, -1}, {0x50, 4},
               {0x58, -1}, {0x60, 3}, {0x64, 4}, {0x68, 2}, {0x6C, 3}, {0x70, 2}, {0x74, 3},
               {0x78, 2}, {0x7C, 3}, {0x80, 4}, {0xA0, 3}, {0xC0, 3}, {0xE1, 1}, {0xF0, 0},
               {0xFE, 0}, {0xFF, 1}};
  for (const Case &c : cases) EXPECT_EQ(gp0_command_word_count(c.op), c.words) << int(c.op);
}

// CPU-to-VRAM uploads.

TEST_F(Gp0Test, UploadOfThreePixelsCommitsDuringSecondWord) {
  gp0({0xA0000000u, xy(0, 0), 0x00010003u, 0x22221111u});
  // Two of the three pixels have arrived, so the port still waits for data.
  EXPECT_EQ(g_gpu.gp0_state, 2);
  gp0({0x44443333u});
  EXPECT_EQ(g_gpu.gp0_state, 0);
  EXPECT_EQ(px(0, 0), 0x1111);
  EXPECT_EQ(px(1, 0), 0x2222);
  EXPECT_EQ(px(2, 0), 0x3333);
  // The upper half of the last word, 0x4444, is padding for the odd pixel count and must not be
  // written.
  EXPECT_EQ(px(3, 0), 0);
  // The next word is a command again.
  gp0({0x020000F8u, xy(0, 8), 0x00010001u});
  EXPECT_EQ(px(0, 8), 0x1F);
}

TEST_F(Gp0Test, UploadWrapsAtRightEdge) {
  gp0({0xA0000000u, xy(1020, 5), 0x00010008u});
  gp0({0x00020001u, 0x00040003u, 0x00060005u, 0x00080007u});
  for (int i = 0; i < 4; i++) EXPECT_EQ(px(1020 + i, 5), i + 1);
  // Columns 1020 to 1023 take the values 1 to 4; the other four continue at column 0 of the same
  // row, not the next one.
  for (int i = 0; i < 4; i++) EXPECT_EQ(px(i, 5), i + 5);
}

TEST_F(Gp0Test, UploadHonoursMaskBits) {
  set_px(1, 0, 0x8001);
  gp0({0xE6000003u});  // set and check
  // Pixel 0 gains bit 15 (0x0011 becomes 0x8011). Pixel 1 already has it set, so the check refuses
  // 0x0022.
  gp0({0xA0000000u, xy(0, 0), 0x00010002u, 0x00220011u});
  EXPECT_EQ(px(0, 0), 0x8011);
  EXPECT_EQ(px(1, 0), 0x8001);
}

TEST_F(Gp0Test, ReadbackThroughGpuread) {
  set_px(10, 20, 0x1234);
  set_px(11, 20, 0x5678);
  set_px(12, 20, 0x9ABC);
  // Three pixels take two reads, low half first, with zero above the odd last pixel. Status bit 27
  // is set only while data remains.
  gp0({0xC0000000u, xy(10, 20), 0x00010003u});
  EXPECT_NE(gpu_read_gpustat() & (1u << 27), 0u);
  EXPECT_EQ(gpu_read_gpuread(), 0x56781234u);
  EXPECT_EQ(gpu_read_gpuread(), 0x00009ABCu);
  EXPECT_EQ(gpu_read_gpustat() & (1u << 27), 0u);
  // Without a transfer the last value is latched.
  EXPECT_EQ(gpu_read_gpuread(), 0x00009ABCu);
  gp1(0x10000007u);
  EXPECT_EQ(gpu_read_gpuread(), 2u);
}

// Polylines.

TEST_F(Gp0Test, PolylineTerminators) {
  record();
  // The terminator stands where the first vertex would be, so the line ends without a segment.
  gp0({0x48000000u, 0x50005000u});
  EXPECT_EQ(g_gpu.gp0_state, 0);
  for (const Call &c : g_calls) EXPECT_NE(c.op, "draw_line");
  g_calls.clear();
  gp0({0x58000000u, xy(0, 0), 0x55555555u});
  EXPECT_EQ(g_gpu.gp0_state, 0);
  for (const Call &c : g_calls) EXPECT_NE(c.op, "draw_shaded_line");
}

TEST_F(Gp0Test, ShadedPolylineDrawsEachSegmentWithOffset) {
  gp0({0xE5000000u | 2u});
  record();
  // Each segment starts from the vertex and colour that ended the one before; the x offset of 2 is
  // added to both ends.
  gp0({0x580000F8u, xy(0, 0), rgb5(0, 31, 0), xy(10, 0), rgb5(0, 0, 31), xy(10, 10), 0x55555555u});
  std::vector<Call> lines;
  for (const Call &c : g_calls)
    if (c.op == "draw_shaded_line") lines.push_back(c);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].args, (std::vector<int>{2, 0, 0x1F, 12, 0, 0x1F << 5}));
  EXPECT_EQ(lines[1].args, (std::vector<int>{12, 0, 0x1F << 5, 12, 10, 0x1F << 10}));
}

TEST_F(Gp0Test, FlatPolylineSkipsTooLongSegmentsButKeepsTheVertex) {
  record();
  // 600 - 2048 keeps 600 in its low eleven bits, so the vertex lies at row 600. The first segment
  // spans 600 rows and is skipped, but the second still starts from that vertex.
  gp0({0x48000000u, xy(0, 0), xy(0, 600 - 2048), xy(5, 600 - 2048), 0x50005000u});
  std::vector<Call> lines;
  for (const Call &c : g_calls)
    if (c.op == "draw_line") lines.push_back(c);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].args[0], 0);
  EXPECT_EQ(lines[0].args[2], 5);
}

TEST_F(Gp0Test, GpuResetClearsPortButKeepsVram) {
  set_px(3, 3, 0x1234);
  // Only two of the four pixels are sent, which leaves the upload open when the reset arrives.
  gp0({0xA0000000u, xy(0, 0), 0x00010004u, 0x11111111u});
  gp1(0x00000000u);
  EXPECT_EQ(g_gpu.gp0_state, 0);
  EXPECT_EQ(px(3, 3), 0x1234);
  EXPECT_EQ(g_gpu.gp0_next_source_addr, -1);
}

TEST_F(Gp0Test, CommandBufferResetAbandonsUpload) {
  gp0({0xA0000000u, xy(0, 0), 0x00010004u, 0x11111111u});
  gp1(0x01000000u);
  EXPECT_EQ(g_gpu.gp0_state, 0);
  // If the upload were still open, this fill command would be taken as pixel data.
  gp0({0x02000000u | 0x0000F8u, xy(16, 0), 0x00010001u});
  EXPECT_EQ(px(16, 0), 0x1F);
}

}  // namespace
