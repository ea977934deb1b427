// GPU diagnostics: the GP0 command ring, the per-opcode counts of a guest program's drawing,
// the transfer histories and the shaded quad capture.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "core/clock_devices.h"
#include "core/frame_counter.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/renderer_ops.h"
#include "guest/guest_machine.h"
#include "guest/programs/gpu_draw.h"

namespace {

std::array<u32, 256> opcode_counts() {
  std::array<u32, 256> a{};
  for (u32 op = 0; op < 256; ++op) a[op] = gpu_get_opcode_count(op);
  return a;
}

std::array<u32, 256> s_expected{};
void expect_put(uint32_t word, int is_command) {
  if (is_command) s_expected[word >> 24]++;
}

// The newest ring entry.
gp0_ring_entry newest() {
  static std::vector<gp0_ring_entry> buf(1 << 20);
  const int n = gpu_gp0_ring_dump_frame(static_cast<u32>(s_frame_count), buf.data(), static_cast<int>(buf.size()));
  EXPECT_GT(n, 0);
  return n > 0 ? buf[static_cast<size_t>(n - 1)] : gp0_ring_entry{};
}

class GpuDiagTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu_init();
    s_frame_count = 777;  // a frame no other test draws in
  }
  void TearDown() override { s_frame_count = 0; }
};

TEST_F(GpuDiagTest, RingEntriesHoldTheCommandWords) {
  const u64 before = gpu_gp0_ring_total();
  gpu_write_gp0(0x02123456);  // fill
  gpu_write_gp0(0x00100020);
  gpu_write_gp0(0x00080010);
  EXPECT_EQ(gpu_gp0_ring_total(), before + 1);
  gp0_ring_entry e = newest();
  EXPECT_EQ(e.opcode, 0x02);
  EXPECT_EQ(e.words, 3);
  EXPECT_EQ(e.frame, 777u);
  EXPECT_EQ(e.seq, static_cast<u32>(before));
  EXPECT_EQ(e.cmd[0], 0x02123456u);
  EXPECT_EQ(e.cmd[2], 0x00080010u);
  for (int i = 3; i < 12; ++i) EXPECT_EQ(e.cmd[i], 0u) << i;
  EXPECT_EQ(e.ot_rank, 0xFFFF) << "outside a linked list";
  gpu_set_gp0_ot_rank(7);  // as DMA channel 2 does for the node it walks
  gpu_write_gp0(0x01000000);
  EXPECT_EQ(newest().ot_rank, 7);
  gpu_set_gp0_ot_rank(-1);

  // A shaded polyline start is recorded at once, with its command word only.
  gpu_write_gp0(0x58FF0000);
  e = newest();
  EXPECT_EQ(e.opcode, 0x58);
  EXPECT_EQ(e.words, 1);
  EXPECT_EQ(e.cmd[1], 0u);
  gpu_write_gp0(0x55555555);  // end the polyline

  u32 first = 1, last = 1;
  gpu_gp0_ring_frame_span(&first, &last);
  EXPECT_EQ(last, 777u);
  gpu_gp0_ring_frame_span(nullptr, nullptr);
  EXPECT_EQ(gpu_gp0_ring_dump_frame(777, nullptr, 4), 0);
  EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
  EXPECT_EQ(gpu_vram_peek(0, 512), 0);
}

// The ring grows a chunk at a time; once full it wraps, and the oldest entry it still holds is
// the one written a whole ring ago.
TEST_F(GpuDiagTest, RingWrapsAfterAMillionCommandsAcrossItsChunks) {
  const u64 capacity = static_cast<u64>(gpu_gp0_ring_capacity());
  s_frame_count = 778;
  const u64 before = gpu_gp0_ring_total();
  // Up to the next wrap a whole ring on, so that what earlier tests wrote is gone whatever the
  // order the tests run in.
  const u64 to_wrap = 2 * capacity - (before % capacity);
  for (u64 i = 0; i < to_wrap; ++i) gpu_write_gp0(0x00000000u);
  s_frame_count = 779;
  for (int i = 0; i < 3; ++i) gpu_write_gp0(0x01000000u | static_cast<u32>(i));
  s_frame_count = 780;
  gpu_write_gp0(0x00000001u);
  u32 first = 0, last = 0;
  gpu_gp0_ring_frame_span(&first, &last);
  EXPECT_EQ(first, 778u) << "the oldest entries held are the NOPs of frame 778";
  EXPECT_EQ(last, 780u);
  std::vector<gp0_ring_entry> got(8);
  ASSERT_EQ(gpu_gp0_ring_dump_frame(779, got.data(), 8), 3);
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].cmd[0], 0x01000000u | i);
    EXPECT_EQ(got[i].seq, static_cast<u32>(before + to_wrap + i));
  }
}

TEST_F(GpuDiagTest, CpuToVramHistoryStopsAt128Transfers) {
  while (gpu_get_a0_count() < 128) {
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(0x00000000);
    gpu_write_gp0(0x00010002);  // 2 x 1 pixels: one data word
    gpu_write_gp0(0x12345678);
  }
  i32 x, y, w, h, d0, d1, words;
  ASSERT_EQ(gpu_get_a0_history(127, &x, &y, &w, &h, &d0, &d1, &words), 1);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(words, 1);
  EXPECT_EQ(static_cast<u32>(d0), 0x12345678u);
  gpu_write_gp0(0xA0000000);  // the 129th
  gpu_write_gp0(0x00000000);
  gpu_write_gp0(0x00010002);
  gpu_write_gp0(0x9ABCDEF0);
  EXPECT_EQ(gpu_get_a0_count(), 128);
  ASSERT_EQ(gpu_get_a0_history(127, &x, &y, &w, &h, &d0, &d1, &words), 1);
  EXPECT_EQ(words, 1);
  EXPECT_EQ(gpu_get_a0_history(128, &x, &y, &w, &h, &d0, &d1, &words), 0);
  EXPECT_EQ(gpu_get_a0_history(-1, &x, &y, &w, &h, &d0, &d1, &words), 0);
}

TEST_F(GpuDiagTest, ShadedQuadCaptureTakesQuadsWhileArmed) {
  gpu_write_gp0(0xE3000000);  // drawing area 0,0 ..
  gpu_write_gp0(0xE4000000 | (200u << 10) | 300u);
  gpu_arm_shaded_quad_capture();
  const u32 quad[] = {0x380000FF, 0x00000000, 0x0000FF00, 0x00000010, 0x00FF0000,
                      0x00100000, 0x00FFFFFF, 0x00100010};
  for (u32 w : quad) gpu_write_gp0(w);
  const gpu_shaded_quad_sample *s = nullptr;
  ASSERT_EQ(gpu_get_shaded_quad_capture(&s), 1);
  EXPECT_EQ(s[0].x[1], 16);
  EXPECT_EQ(s[0].y[2], 16);
  EXPECT_EQ(s[0].colour[0], 0x0000FFu);
  for (u32 w : quad) gpu_write_gp0(w);
  EXPECT_EQ(gpu_get_shaded_quad_capture(&s), 1) << "disarmed by the read";
}

class GpuDiagGuest : public guest_machine::Machine {
 protected:
  void SetUp() override {
    psx_clock_set_device_ops(nullptr);
    gr_set_backend(0);
    gr_set_scale(1);
  }
};

TEST_F(GpuDiagGuest, OpcodeCountsMatchWhatTheGuestDrew) {
  PSX_REQUIRE_GUEST_PROGRAMS();
  boot("gpu_draw.rom");
  const std::array<u32, 256> before = opcode_counts();
  u64 nop0, fill0, draw0, env0, copy0;
  gpu_get_gp0_stats(&nop0, &fill0, &draw0, &env0, &copy0);
  ASSERT_TRUE(run(120));
  const std::array<u32, 256> after = opcode_counts();
  s_expected = {};
  gpu_draw_emit(expect_put);
  s_expected[0xC0]++;  // the program reads a rectangle back after drawing
  u64 draws = 0, fills = 0;
  for (u32 op = 0; op < 256; ++op) {
    EXPECT_EQ(after[op] - before[op], s_expected[op]) << "opcode 0x" << std::hex << op;
    if (op >= 0x20 && op <= 0x7F) draws += s_expected[op];
    if (op == 0x02) fills += s_expected[op];
  }
  u64 nop, fill, draw, env, copy;
  gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
  EXPECT_EQ(draw - draw0, draws);
  EXPECT_EQ(fill - fill0, fills);
  EXPECT_GT(draws, 0u);
}

}  // namespace
