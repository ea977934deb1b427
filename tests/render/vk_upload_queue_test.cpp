// The queue of CPU-written VRAM rectangles waiting for the card.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "render/vk/vk_upload_queue.h"

// Found by argument lookup for the global rectangle type, so they live beside it.
bool operator==(const vk_up_rect &a, const vk_up_rect &b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}
std::ostream &operator<<(std::ostream &o, const vk_up_rect &r) {
  return o << "(" << r.x0 << "," << r.y0 << "," << r.x1 << "," << r.y1 << ")";
}

namespace {

struct Flushes {
  int calls = 0;
  int rects_flushed = 0;
};

void count_flush(vk_upload_queue *q, void *ctx) {
  auto *f = static_cast<Flushes *>(ctx);
  f->calls++;
  f->rects_flushed += q->count;
  q->count = 0;
}

std::vector<vk_up_rect> rects(const vk_upload_queue &q) { return {q.rects, q.rects + q.count}; }


TEST(VkUploadQueue, MergesNeighboursAndNested) {
  struct Case {
    const char *what;
    std::vector<vk_up_rect> added;
    std::vector<vk_up_rect> queued;
  };
  const std::vector<Case> cases = {
      {"rows touch", {{0, 0, 9, 9}, {0, 10, 9, 19}}, {{0, 0, 9, 19}}},
      {"columns touch", {{0, 0, 9, 9}, {10, 0, 19, 9}}, {{0, 0, 19, 9}}},
      {"nested adds nothing", {{0, 0, 99, 99}, {0, 0, 9, 9}}, {{0, 0, 99, 99}}},
      {"covering replaces", {{5, 5, 9, 9}, {0, 0, 99, 99}}, {{0, 0, 99, 99}}},
      {"gap of one row stays apart", {{0, 0, 9, 9}, {0, 11, 9, 19}}, {{0, 0, 9, 9}, {0, 11, 9, 19}}},
      {"different columns stay apart", {{0, 0, 9, 9}, {0, 10, 8, 19}}, {{0, 0, 9, 9}, {0, 10, 8, 19}}},
      {"clipped to VRAM", {{-5, -5, 2000, 600}}, {{0, 0, 1023, 511}}},
      {"outside VRAM dropped", {{1024, 0, 1100, 5}, {5, 5, 4, 9}}, {}},
  };
  for (const Case &c : cases) {
    vk_upload_queue q{};
    for (const vk_up_rect &r : c.added) vk_up_add(&q, r.x0, r.y0, r.x1, r.y1, true, count_flush, nullptr);
    EXPECT_EQ(rects(q), c.queued) << c.what;
  }
}

TEST(VkUploadQueue, TransferWrapsIntoFourRects) {
  vk_upload_queue q{};
  vk_up_add_wrapped(&q, 1000, 500, 100, 20, true, count_flush, nullptr);
  const std::vector<vk_up_rect> want = {{1000, 500, 1023, 511}, {0, 500, 75, 511}, {1000, 0, 1023, 7}, {0, 0, 75, 7}};
  EXPECT_EQ(rects(q), want);

  // A fill past column 1023 wraps like the CPU copy, so card and CPU never disagree.
  vk_upload_queue fill{};
  vk_up_add_wrapped(&fill, 1020, 10, 8, 2, true, count_flush, nullptr);
  const std::vector<vk_up_rect> fill_want = {{1020, 10, 1023, 11}, {0, 10, 3, 11}};
  EXPECT_EQ(rects(fill), fill_want);

  vk_upload_queue none{};
  vk_up_add_wrapped(&none, 0, 0, 0, 5, true, count_flush, nullptr);
  vk_up_add_wrapped(&none, 0, 0, 5, -1, true, count_flush, nullptr);
  EXPECT_EQ(none.count, 0);

  // Larger than VRAM: one copy of the whole of it.
  vk_upload_queue big{};
  vk_up_add_wrapped(&big, 0, 0, 4096, 4096, true, count_flush, nullptr);
  EXPECT_EQ(rects(big), (std::vector<vk_up_rect>{{0, 0, 1023, 511}}));
}

void add_grid(vk_upload_queue *q, int n, bool ready, Flushes *f) {
  // Disjoint single pixels two apart: none of them merges.
  for (int i = 0; i < n; i++) vk_up_add(q, i * 2, 0, i * 2, 0, ready, count_flush, f);
}

TEST(VkUploadQueue, SixtyFifthRectFlushesWhenReadyElseCollapses) {
  vk_upload_queue q{};
  Flushes f;
  add_grid(&q, 64, true, &f);
  EXPECT_EQ(f.calls, 0);
  EXPECT_EQ(q.count, 64);
  vk_up_add(&q, 500, 300, 501, 301, true, count_flush, &f);
  EXPECT_EQ(f.calls, 1);
  EXPECT_EQ(f.rects_flushed, 64);
  EXPECT_EQ(rects(q), (std::vector<vk_up_rect>{{500, 300, 501, 301}}));

  // Not ready: nothing can be uploaded, so the 65 rectangles become their bounding box.
  vk_upload_queue idle{};
  Flushes g;
  add_grid(&idle, 64, false, &g);
  vk_up_add(&idle, 500, 300, 501, 301, false, count_flush, &g);
  EXPECT_EQ(g.calls, 0);
  EXPECT_EQ(rects(idle), (std::vector<vk_up_rect>{{0, 0, 501, 301}}));
}

}  // namespace
