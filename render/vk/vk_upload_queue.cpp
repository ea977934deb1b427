/*
 * Collects CPU-written VRAM rectangles in a fixed array until they are uploaded. vk_up_add_wrapped
 * splits a transfer at the VRAM edges and hands each part to vk_up_add, which clips it, tries to
 * merge it into an entry and otherwise appends it. A full array is flushed or collapsed first, so
 * an append has room.
 */
#include "render/vk/vk_upload_queue.h"

static int imin(int a, int b) { return a < b ? a : b; }
static int imax(int a, int b) { return a > b ? a : b; }

// Merges the new rectangle into an entry when the union is still a rectangle.
static bool merge_into(vk_up_rect &e, const vk_up_rect &n) {
  if (n.x0 >= e.x0 && n.x1 <= e.x1 && n.y0 >= e.y0 && n.y1 <= e.y1) return true;
  if (n.x0 <= e.x0 && n.x1 >= e.x1 && n.y0 <= e.y0 && n.y1 >= e.y1) {
    e = n;
    return true;
  }
  // Same columns, and rows that overlap or touch: 0 to 15 and 16 to 31 join as 0 to 31.
  if (n.x0 == e.x0 && n.x1 == e.x1 && n.y0 <= e.y1 + 1 && n.y1 >= e.y0 - 1) {
    e.y0 = imin(e.y0, n.y0);
    e.y1 = imax(e.y1, n.y1);
    return true;
  }
  if (n.y0 == e.y0 && n.y1 == e.y1 && n.x0 <= e.x1 + 1 && n.x1 >= e.x0 - 1) {
    e.x0 = imin(e.x0, n.x0);
    e.x1 = imax(e.x1, n.x1);
    return true;
  }
  return false;
}

void vk_up_add(vk_upload_queue *q, int x0, int y0, int x1, int y1, bool ready, vk_upload_flush_fn flush, void *ctx) {
  const vk_up_rect n{imax(x0, 0), imax(y0, 0), imin(x1, 1023), imin(y1, 511)};
  if (n.x1 < n.x0 || n.y1 < n.y0) return;
  for (int i = 0; i < q->count; i++)
    if (merge_into(q->rects[i], n)) return;
  if (q->count >= VK_UPLOAD_MAX_RECTS) {
    if (ready && flush) flush(q, ctx);
    // Tested again because there may be no flush to call, or it may have left the queue full.
    if (q->count >= VK_UPLOAD_MAX_RECTS) {
      // Nothing can take the rectangles now: one box over all of them keeps every pixel queued.
      vk_up_rect box = n;
      for (int i = 0; i < q->count; i++) {
        box.x0 = imin(box.x0, q->rects[i].x0);
        box.y0 = imin(box.y0, q->rects[i].y0);
        box.x1 = imax(box.x1, q->rects[i].x1);
        box.y1 = imax(box.y1, q->rects[i].y1);
      }
      q->rects[0] = box;
      q->count = 1;
      return;
    }
  }
  q->rects[q->count++] = n;
}

void vk_up_add_wrapped(vk_upload_queue *q, int x, int y, int width, int height, bool ready, vk_upload_flush_fn flush,
                       void *ctx) {
  if (width <= 0 || height <= 0) return;
  const int xs = x & 1023, ys = y & 511;
  // Capped sizes wrap at most once per axis: x 1000 with width 100 gives columns 1000 to 1023 and
  // 0 to 75.
  const int w = imin(width, 1024), h = imin(height, 512);
  const int right = xs + w, bottom = ys + h;
  vk_up_add(q, xs, ys, imin(right, 1024) - 1, imin(bottom, 512) - 1, ready, flush, ctx);
  if (right > 1024) vk_up_add(q, 0, ys, right - 1025, imin(bottom, 512) - 1, ready, flush, ctx);
  if (bottom > 512) vk_up_add(q, xs, 0, imin(right, 1024) - 1, bottom - 513, ready, flush, ctx);
  if (right > 1024 && bottom > 512) vk_up_add(q, 0, 0, right - 1025, bottom - 513, ready, flush, ctx);
}
