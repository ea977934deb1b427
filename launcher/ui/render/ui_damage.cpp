// Damage between two frames of Dear ImGui draw data, list by list.
#include "launcher/ui/render/ui_damage.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

using Tri = UiDamageTracker::Tri;

// Resolves the index and vertex buffers into self-contained records in drawing order, so a
// triangle compares equal even when its vertices have moved within the buffer. `out` is emptied
// but keeps its storage; `has_callback` is only ever set here, so one flag can gather the answer
// over several lists.
void flatten(const ImDrawList *list, std::vector<Tri> *out, bool *has_callback) {
  out->clear();
  out->reserve(size_t(list->IdxBuffer.Size) / 3);
  for (const ImDrawCmd &cmd : list->CmdBuffer) {
    if (cmd.UserCallback) {
      *has_callback = true;
      continue;
    }
    // Whole triples only: an ElemCount of 7 gives the triangles at 0 and 3 and drops the last
    // index.
    for (unsigned int i = 0; i + 2 < cmd.ElemCount; i += 3) {
      Tri t;
      // `same` compares raw bytes, so `zero`, which nothing below fills, must hold the same value
      // in every record.
      std::memset(&t, 0, sizeof t);
      t.texture = uint64_t(reinterpret_cast<uintptr_t>(cmd.TextureId));
      t.clip[0] = cmd.ClipRect.x;
      t.clip[1] = cmd.ClipRect.y;
      t.clip[2] = cmd.ClipRect.z;
      t.clip[3] = cmd.ClipRect.w;
      for (int k = 0; k < 3; ++k) {
        const ImDrawVert &v = list->VtxBuffer[int(cmd.VtxOffset + list->IdxBuffer[int(cmd.IdxOffset + i) + k])];
        t.v[k][0] = v.pos.x;
        t.v[k][1] = v.pos.y;
        t.v[k][2] = v.uv.x;
        t.v[k][3] = v.uv.y;
        t.colour[k] = v.col;
      }
      out->push_back(t);
    }
  }
}

bool same(const Tri &a, const Tri &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Starts inside out, so the first triangle added sets all four sides, and a box that got none
// still fails the x1 > x0 test.
struct Box {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
};

// Adds the pixels a triangle can touch: its bounding box widened by a pixel for the rasteriser's
// rounding, inside its clip rectangle (the scissor it is drawn with).
void add_tri(Box *b, const Tri &t, const ImVec2 &origin, const ImVec2 &scale) {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (int k = 0; k < 3; ++k) {
    x0 = std::min(x0, t.v[k][0]);
    x1 = std::max(x1, t.v[k][0]);
    y0 = std::min(y0, t.v[k][1]);
    y1 = std::max(y1, t.v[k][1]);
  }
  x0 = std::max(x0, t.clip[0]);
  y0 = std::max(y0, t.clip[1]);
  x1 = std::min(x1, t.clip[2]);
  y1 = std::min(y1, t.clip[3]);
  // Has to come before the widening below, which would give a triangle that is clipped away or
  // flat a size of its own.
  if (!(x1 > x0 && y1 > y0)) return;
  // With origin 0 and scale 2, a span of 10 to 20 display units becomes 19 to 41 pixels.
  b->x0 = std::min(b->x0, (x0 - origin.x) * scale.x - 1);
  b->y0 = std::min(b->y0, (y0 - origin.y) * scale.y - 1);
  b->x1 = std::max(b->x1, (x1 - origin.x) * scale.x + 1);
  b->y1 = std::max(b->y1, (y1 - origin.y) * scale.y + 1);
}

}  // namespace

void ui_damage_reset(UiDamageTracker *t) {
  t->kept = false;
  for (std::vector<Tri> &l : t->lists) l.clear();
}

UiDamageRect ui_damage_update(UiDamageTracker *t, const ImDrawData *d, int fb_w, int fb_h, const float clear[4]) {
  const UiDamageRect whole{0, 0, fb_w, fb_h};
  const float key[4] = {d->DisplayPos.x, d->DisplayPos.y, d->FramebufferScale.x, d->FramebufferScale.y};
  // Must be worked out before the lines below overwrite the kept values it compares with.
  bool all = !t->kept || t->fb_w != fb_w || t->fb_h != fb_h || std::memcmp(t->key, key, sizeof key) != 0 ||
             std::memcmp(t->clear, clear, sizeof t->clear) != 0;
  t->fb_w = fb_w;
  t->fb_h = fb_h;
  std::memcpy(t->key, key, sizeof key);
  std::memcpy(t->clear, clear, sizeof t->clear);
  t->kept = true;

  const size_t n = size_t(d->CmdListsCount);
  std::vector<std::vector<Tri>> &now = t->spare;
  if (now.size() < n) now.resize(n);
  bool has_callback = false;
  // Done even when the whole frame is damaged already, because the next update compares against
  // these lists.
  for (size_t i = 0; i < n; ++i) flatten(d->CmdLists[i], &now[i], &has_callback);
  // `spare` never shrinks; a leftover list from an older frame would otherwise count as drawn in
  // this one.
  for (size_t i = n; i < now.size(); ++i) now[i].clear();
  // A callback draws what this tracker cannot see: such frames are drawn whole.
  all = all || has_callback;

  Box box;
  const ImVec2 origin = d->DisplayPos, scale = d->FramebufferScale;
  if (!all) {
    // Lists are paired by position. One that only one frame has is compared with an empty list, so
    // all its triangles are damage.
    const size_t lists = std::max(now.size(), t->lists.size());
    static const std::vector<Tri> kNone;
    for (size_t i = 0; i < lists; ++i) {
      const std::vector<Tri> &was = i < t->lists.size() ? t->lists[i] : kNone;
      const std::vector<Tri> &is = i < now.size() ? now[i] : kNone;
      const size_t common = std::min(was.size(), is.size());
      size_t head = 0;
      while (head < common && same(was[head], is[head])) ++head;
      // The tail stops where the head ended, so no triangle is matched twice: two equal triangles
      // growing to three give head 2, tail 0, and only the third is damage.
      size_t tail = 0;
      while (tail < common - head && same(was[was.size() - 1 - tail], is[is.size() - 1 - tail])) ++tail;
      // The old triangles count too: where one has moved away, what lay under it must be painted
      // again.
      for (size_t k = head; k < was.size() - tail; ++k) add_tri(&box, was[k], origin, scale);
      for (size_t k = head; k < is.size() - tail; ++k) add_tri(&box, is[k], origin, scale);
    }
  }
  // Comes before every return, so this frame is kept whatever the answer is.
  std::swap(t->lists, t->spare);
  if (all) return whole;
  if (!(box.x1 > box.x0 && box.y1 > box.y0)) return UiDamageRect{0, 0, 0, 0};
  // Rounds outwards so that partly covered pixels are included: 19.3 to 40.2 becomes 19 to 41.
  UiDamageRect r{int(std::floor(box.x0)), int(std::floor(box.y0)), int(std::ceil(box.x1)), int(std::ceil(box.y1))};
  r.x0 = std::max(r.x0, 0);
  r.y0 = std::max(r.y0, 0);
  r.x1 = std::min(r.x1, fb_w);
  r.y1 = std::min(r.y1, fb_h);
  return r.empty() ? UiDamageRect{0, 0, 0, 0} : r;
}
