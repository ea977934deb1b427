// The upload queue, wrapping rules and the coherency between the CPU copy and the card.
#include "gl_test_support.h"

namespace {

// A copy of the upload queue: n entries, each x0, y0, x1, y1 with both corners included. The
// sixteen rows match the queue's limit, which the tests with seventeen writes go past.
struct Q {
  int n;
  int r[16][4];
};

Q queue() {
  Q q{};
  q.n = gl_renderer_upload_queue(q.r);
  return q;
}

// Without a context the queue still collects what the card would need.
class GlUploadQueue : public testing::Test {
 protected:
  void SetUp() override {
    // A context left by an earlier test would let the queue flush to the card, so it is shut down
    // first.
    if (s_ctx) gl_renderer_shutdown();
    // The back end works on this buffer after init returns, so it has to outlive the fixture. It
    // is zeroed once, not before each test.
    static std::vector<u16> vram(1024 * 512, 0);
    gl_backend_table()->init(vram.data());
    up_clear();
  }
};

TEST_F(GlUploadQueue, TransfersSplitWhereTheyWrap) {
  const gr_backend_ops *gl = gl_backend_table();
  std::vector<u16> block(100 * 4, 0x1234);
  // Columns 1000 to 1099 cross the edge at 1024: 24 of them stay at 1000 to 1023 and 76 wrap to 0
  // to 75.
  gl->vram_transfer_in(1000, 10, 100, 4, block.data());
  Q q = queue();
  ASSERT_EQ(q.n, 2);
  EXPECT_EQ((std::vector<int>{q.r[0][0], q.r[0][1], q.r[0][2], q.r[0][3]}), (std::vector<int>{1000, 10, 1023, 13}));
  EXPECT_EQ((std::vector<int>{q.r[1][0], q.r[1][1], q.r[1][2], q.r[1][3]}), (std::vector<int>{0, 10, 75, 13}));
  // The software twin wrapped the words the same way.
  EXPECT_EQ(gl->vram_read(75, 13), 0x1234);
  EXPECT_EQ(gl->vram_read(76, 13), 0);
  up_clear();
  std::vector<u16> corner(8 * 8, 1);
  gl->vram_transfer_in(1020, 508, 8, 8, corner.data());
  EXPECT_EQ(queue().n, 4);
  up_clear();
  gl->vram_transfer_in(0, 0, 0, 5, corner.data());
  EXPECT_EQ(queue().n, 0);
}

TEST_F(GlUploadQueue, MergesContainedAndTouchingRectangles) {
  const gr_backend_ops *gl = gl_backend_table();
  std::vector<u16> row(32, 7);
  gl->vram_transfer_in(100, 50, 32, 1, row.data());
  gl->vram_transfer_in(100, 51, 32, 1, row.data());  // adjacent rows, same columns
  gl->vram_write(110, 50, 9);                         // inside the queued rectangle
  Q q = queue();
  ASSERT_EQ(q.n, 1);
  EXPECT_EQ((std::vector<int>{q.r[0][0], q.r[0][1], q.r[0][2], q.r[0][3]}), (std::vector<int>{100, 50, 131, 51}));
  // The temporary block lives until the end of this statement, long enough for the call. Its area,
  // columns 90 to 153 and rows 40 to 59, replaces the smaller entry.
  gl->vram_transfer_in(90, 40, 64, 20, std::vector<u16>(64 * 20).data());  // contains the entry
  q = queue();
  ASSERT_EQ(q.n, 1);
  EXPECT_EQ((std::vector<int>{q.r[0][0], q.r[0][1], q.r[0][2], q.r[0][3]}), (std::vector<int>{90, 40, 153, 59}));
}

TEST_F(GlUploadQueue, SeventeenScatteredWritesCollapseWithoutACard) {
  const gr_backend_ops *gl = gl_backend_table();
  // The points lie 10 columns and 3 rows apart, so none merge. The seventeenth finds no free entry
  // and, with no card to flush to, the queue shrinks to one box around them all.
  for (int i = 0; i < 17; ++i) gl->vram_write(i * 10, i * 3, 1);
  Q q = queue();
  ASSERT_EQ(q.n, 1);
  EXPECT_EQ((std::vector<int>{q.r[0][0], q.r[0][1], q.r[0][2], q.r[0][3]}), (std::vector<int>{0, 0, 160, 48}));
}

TEST(GlCoherency, SeventeenScatteredWritesFlushTheFirstSixteenWithACard) {
  GL_TEST_NEED_CONTEXT(1);
  gltest::reset_both(std::vector<u16>(1024 * 512, 0));
  const gr_backend_ops *gl = gl_backend_table();
  // Each word has its own value, so the peek below can tell which write reached the card: the
  // sixteenth, i = 15, is at (150, 45) with 0x100 + 15 = 0x10F. Only the seventeenth stays queued.
  for (int i = 0; i < 17; ++i) gl->vram_write(i * 10, i * 3, u16(0x100 + i));
  Q q = queue();
  ASSERT_EQ(q.n, 1);
  EXPECT_EQ(q.r[0][0], 160);
  EXPECT_EQ(q.r[0][1], 48);
  u16 w = 0;
  ASSERT_EQ(gl_renderer_fbo_peek(150, 45, 1, 1, &w), 1);
  EXPECT_EQ(w, 0x10F);
}

TEST(GlCoherency, FillWrapsAtColumn1023AndRecordsItsWholeExtent) {
  GL_TEST_NEED_CONTEXT(1);
  gltest::reset_both(std::vector<u16>(1024 * 512, 0x0421));
  const gr_backend_ops *gl = gl_backend_table();
  gl->fill_rect(1020, 20, 16, 2, 0x7C00);
  const uint64_t last = gl_renderer_coh_total() - 1;
  GlCoherencyEvent e{};
  ASSERT_EQ(gl_renderer_coh_get(last, &e), 1);
  EXPECT_EQ(e.kind, GL_COH_FILL);
  EXPECT_EQ(e.x0, 1020);
  // The event keeps the extent before wrapping, 1020 + 16 - 1 = 1035; on the card the columns past
  // 1023 land on 0 to 11.
  EXPECT_EQ(e.x1, 1035);
  std::vector<u16> row(1024);
  gl->vram_transfer_out(0, 21, 1024, 1, row.data());  // reads the card back first
  for (int x : {1020, 1023, 0, 11}) EXPECT_EQ(row[size_t(x)], 0x7C00) << x;
  for (int x : {1019, 12}) EXPECT_EQ(row[size_t(x)], 0x0421) << x;
  // The log holds the latest 65536 events, so event 0 can be read only until the total passes
  // that; the total itself is one past the newest index.
  EXPECT_EQ(gl_renderer_coh_get(0, &e), gl_renderer_coh_total() <= 65536 ? 1 : 0);
  EXPECT_EQ(gl_renderer_coh_get(gl_renderer_coh_total(), &e), 0);
}

TEST(GlCoherency, RestageLeavesNoMismatchAndDualRasterNeverReadsBack) {
  GL_TEST_NEED_CONTEXT(1);
  std::vector<u16> start(1024 * 512);
  for (size_t i = 0; i < start.size(); ++i) start[i] = u16(i * 2654435761u >> 7);
  gltest::reset_both(start);
  int mismatches = -1, bbox[4];
  ASSERT_GE(gl_renderer_vram_diff(&mismatches, bbox, nullptr, nullptr), 1);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(bbox[2], -1);

  // The card draws alone: the CPU copy differs until something reads it.
  const gr_backend_ops *gl = gl_backend_table();
  gl->draw_flat_rect(10, 10, 4, 4, 0x1111);
  int samples_xy[16], samples_val[16];
  const int r = gl_renderer_vram_diff(&mismatches, bbox, samples_xy, samples_val);
  EXPECT_EQ(mismatches, 16);
  EXPECT_EQ(r, 2);
  EXPECT_EQ((std::vector<int>{bbox[0], bbox[1], bbox[2], bbox[3]}), (std::vector<int>{10, 10, 13, 13}));
  EXPECT_EQ(samples_val[0], 0x1111);
  EXPECT_EQ(gl->vram_read(12, 12), 0x1111);

  // In dual raster the twin keeps the CPU copy exact and reads never touch the card.
  gl_renderer_set_cpu_auth_dual(1);
  gl->draw_flat_rect(20, 20, 2, 2, 0x2222);
  // Taken after the draw, so that only events from the read could raise it.
  const uint64_t before = gl_renderer_coh_total();
  EXPECT_EQ(gl->vram_read(20, 20), 0x2222);
  EXPECT_EQ(gl_renderer_coh_total(), before);
  gl_renderer_set_cpu_auth_dual(0);
}

TEST(GlCoherency, PeekRefusesRectanglesOutsideVram) {
  GL_TEST_NEED_CONTEXT(1);
  u16 w[4];
  EXPECT_EQ(gl_renderer_fbo_peek(-1, 0, 1, 1, w), 0);
  EXPECT_EQ(gl_renderer_fbo_peek(1023, 0, 2, 1, w), 0);
  EXPECT_EQ(gl_renderer_fbo_peek(0, 511, 1, 2, w), 0);
  EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 0, 1, w), 0);
  EXPECT_EQ(gl_renderer_fbo_peek(1022, 510, 2, 2, w), 1);
}

// Opaque textured primitives of one state share a draw; a full batch or a state change splits.
TEST(GlBatching, OpaqueSpritesShareDrawsAndSemiTransparentOnesStandAlone) {
  GL_TEST_NEED_CONTEXT(1);
  gltest::reset_both(std::vector<u16>(1024 * 512, 0x7FFF));
  const gr_backend_ops *gl = gl_backend_table();
  GlBatchDiag before{}, after{};
  gl_renderer_flush_cpu_uploads();
  gl_renderer_batch_diag(&before);
  const uint64_t calls0 = gl_renderer_draw_calls();
  // More triangles than one batch holds: the full batch is flushed once under reason 6 and the
  // explicit flush sends the rest, giving two flushes and two draw calls.
  for (int i = 0; i < 2731; ++i) gl->draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 0, 12 | (2 << 7));
  gl_renderer_flush_cpu_uploads();
  gl_renderer_batch_diag(&after);
  EXPECT_EQ(after.reason[6] - before.reason[6], 1u);
  EXPECT_EQ(after.flushes - before.flushes, 2u);
  EXPECT_EQ(gl_renderer_draw_calls() - calls0, 2u);
  gl->set_semi_transparency(1, 1);
  gl->draw_textured_rect(0, 0, 8, 8, 0, 0, 0, 0, 12 | (2 << 7));
  gl->set_semi_transparency(0, 0);
  // before is reused as the later snapshot, so the differences below are taken the other way
  // round.
  gl_renderer_batch_diag(&before);
  EXPECT_EQ(before.flushes - after.flushes, 2u);
  EXPECT_EQ(before.reason[0] - after.reason[0], 0u);
}

}  // namespace
