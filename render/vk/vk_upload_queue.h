#pragma once
// The queue of VRAM rectangles written on the CPU that still have to reach the card. Adjacent and
// nested rectangles merge so one upload carries as few copies and blits as possible.

constexpr int VK_UPLOAD_MAX_RECTS = 64;

struct vk_up_rect {
  int x0, y0, x1, y1;  // inclusive VRAM pixels
};

struct vk_upload_queue {
  vk_up_rect rects[VK_UPLOAD_MAX_RECTS];
  int count;
};

// Uploads everything queued and empties the queue; called when a 65th rectangle arrives while the
// card is ready to take it.
using vk_upload_flush_fn = void (*)(vk_upload_queue *queue, void *ctx);

// Queues one inclusive rectangle, clipped to VRAM. When the queue is full it is flushed first
// (ready) or, with nothing to flush into, collapsed into one bounding box so no pixel is lost.
void vk_up_add(vk_upload_queue *queue, int x0, int y0, int x1, int y1, bool ready, vk_upload_flush_fn flush,
               void *ctx);

// Queues a transfer (or fill) of width x height at (x, y), which wraps at column 1024 and row 512
// exactly as the CPU copy does: up to four rectangles.
void vk_up_add_wrapped(vk_upload_queue *queue, int x, int y, int width, int height, bool ready,
                       vk_upload_flush_fn flush, void *ctx);
