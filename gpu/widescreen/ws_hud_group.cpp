// Automatic HUD grouping: before DMA channel 2 executes the game's ordering table, the list is
// walked in guest memory, the small axis-aligned textured quads and rectangles of the front-most
// ordering-table slot are collected and grouped with their neighbours, and every group gets one
// anchor (left edge, centre or right edge), so that a squashed HUD does not drift apart.
#include <cstdio>
#include <cstdlib>

#include "core/memory.h"
#include "core/mod_arena.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/widescreen/ws_internal.h"
#include "gpu/ws_diag.h"

// Finds HUD elements before they are drawn and gives each the horizontal anchor its whole group
// shares. The pre-pass walks the guest's list, classify filters and keys single commands, and only
// items of the highest rank found are kept. ws_ui_group_assign then joins nearby boxes and picks
// an anchor per group. Results stay in a fixed table until the next walk or clear and are looked
// up by packet address, so the walk must come before drawing.
i32 ws_auto_ui_dense = 0;
i32 ws_ui_prepass_rank = -1;
u64 ws_auto_ui_candidate_count = 0, ws_auto_ui_transform_count = 0;

namespace {

constexpr int kItems = 2048;
// Bounds the walk, so a list that links back to itself still ends.
constexpr u32 kNodeBudget = 262145;
constexpr int kJoinGap = 24;

// x is relative to ws_screen_base(), while anchor has that base added back. key steers grouping;
// packet_key is the masked guest address by which an item is found again.
struct UiItem {
  u32 key;
  i32 x, w, y, h;
  i32 anchor;
  u32 root;
  u32 packet_key;
  u16 rank;
  u8 opcode;
};

struct RankDrop {
  i32 x, y, w, h;
  u16 rank;
  u8 opcode;
};

UiItem ws_ui_prepass[kItems];
u32 ws_ui_prepass_count = 0;
u32 ws_ui_reject[6] = {};  // opcode, not_axis, degenerate, too_big, cap, rank
RankDrop ws_ui_rankdrop[8];
u32 ws_ui_rankdrop_count = 0;

// These index ws_ui_reject, and the JSON output reads the counters by plain number, so the order
// must match there too.
enum { kRejOpcode, kRejNotAxis, kRejDegenerate, kRejTooBig, kRejCap, kRejRank };

bool prepass_wanted() { return ws_auto_ui_squash && ws_squashing() && !gpu_ws_present_native_43(); }

i32 sext11(u32 v) { return static_cast<i32>(v << 21) >> 21; }

// Finds the group's root and halves the path on the way, which keeps later lookups short.
u32 find(u32 *parent, u32 i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

// Empty space between two spans, 0 when they touch or overlap: 10 wide 20 against 35 gives 5.
i32 gap(i32 a, i32 aw, i32 b, i32 bw) {
  if (a + aw < b) return b - (a + aw);
  if (b + bw < a) return a - (b + bw);
  return 0;
}

// Classifies one command read from guest address addr.
void classify(const u32 *c, u8 op, i32 rank, u32 addr) {
  // Tested first, so once the table is full each further command counts as cap, whatever its
  // opcode.
  if (ws_ui_prepass_count >= kItems) {
    ws_ui_reject[kRejCap]++;
    return;
  }
  const bool poly = (op >= 0x2C && op <= 0x2F) || (op >= 0x3C && op <= 0x3F);
  if (!poly && !(op >= 0x60 && op <= 0x7F)) {
    ws_ui_reject[kRejOpcode]++;
    return;
  }
  i32 x, y, w, h;
  if (poly) {
    // Vertex words sit 2 apart in flat textured quads and 3 apart in shaded ones, which carry a
    // colour word per vertex.
    const int idx[4] = {1, op >= 0x3C ? 4 : 3, op >= 0x3C ? 7 : 5, op >= 0x3C ? 10 : 7};
    int xs[4], ys[4];
    for (int i = 0; i < 4; i++) {
      xs[i] = sext11(c[idx[i]]);
      ys[i] = sext11(c[idx[i]] >> 16);
    }
    if (!ws_axis_aligned_quad(xs, ys)) {
      ws_ui_reject[kRejNotAxis]++;
      return;
    }
    x = y = 0x7FFFFFFF;
    i32 x1 = -0x7FFFFFFF, y1 = -0x7FFFFFFF;
    for (int i = 0; i < 4; i++) {
      x = xs[i] < x ? xs[i] : x;
      y = ys[i] < y ? ys[i] : y;
      x1 = xs[i] > x1 ? xs[i] : x1;
      y1 = ys[i] > y1 ? ys[i] : y1;
    }
    w = x1 - x;
    h = y1 - y;
  } else {
    x = sext11(c[1]);
    y = sext11(c[1] >> 16);
    // Bits 3 and 4 hold the size class: 0x74 gives 2, an 8x8 sprite, while 0x64 gives 0 and takes
    // its size from the packet.
    const u32 size = (op >> 3) & 3;
    if (size == 1) {
      w = h = 1;
    } else if (size == 2) {
      w = h = 8;
    } else if (size == 3) {
      w = h = 16;
    } else if (op & 4) {
      w = static_cast<i32>(c[3] & 0x3FF);
      h = static_cast<i32>((c[3] >> 16) & 0x1FF);
    } else {
      w = (c[2] & 0xFC00) ? 1023 : static_cast<i32>(c[2] & 0xFFFF);
      h = static_cast<i32>(c[2] >> 16);
      h = h > 511 ? 511 : h;
    }
    if (w == 0 || h == 0) {
      ws_ui_reject[kRejDegenerate]++;
      return;
    }
  }
  const i32 base = ws_screen_base(), dw = ws_disp_w(), H = ws_disp_h();
  // Drops full-screen covers and large panels. On a 320x240 display a 161x61 box goes, while a
  // 300x20 bar stays because it is not tall enough.
  if ((x <= base && x + w >= base + dw && y <= 0 && y + h >= H) || (w > dw / 2 && h > H / 4)) {
    ws_ui_reject[kRejTooBig]++;
    return;
  }
  const i32 cy = y + h / 2;
  const u32 family = poly ? 1 : 2;
  u32 t = poly ? ((c[op >= 0x3C ? 5 : 4] >> 16) & 0x1FF) << 11 : 0;
  if (cy >= 0) t ^= ((static_cast<u32>(cy / 24)) << 3) & 0xFF;
  const u32 k = ((c[2] >> 16) * 0x9E3779B1u) ^ t;
  UiItem &it = ws_ui_prepass[ws_ui_prepass_count++];
  // Mixing in the family separates polygons from rectangles; the substitute 1 keeps the key from
  // becoming 0.
  it = UiItem{k == family ? 1u : k ^ family, x - base, w, y, h, 0, 0, 0, static_cast<u16>(rank), op};
  it.packet_key = addr & 0x1FFFFC;
}

}  // namespace

void ws_ui_prepass_clear() {
  ws_ui_prepass_count = 0;
  ws_ui_prepass_rank = -1;
  ws_auto_ui_dense = 0;
}

// The key must be masked like packet_key, with 0x1FFFFC. *anchor is left untouched when nothing
// matches.
int ws_ui_item_anchor(u32 key, int *anchor) {
  for (u32 i = 0; i < ws_ui_prepass_count; i++) {
    if (ws_ui_prepass[i].packet_key == key) {
      *anchor = ws_ui_prepass[i].anchor;
      return 1;
    }
  }
  return 0;
}

void ws_ui_group_assign(WsUiBox *boxes, int n, int dw, int dense) {
  if (n <= 0 || dw <= 0 || !boxes) return;
  // A dense screen is not grouped: each box becomes its own root and gets the centre, so all of
  // them scale about one point.
  if (dense) {
    for (int i = 0; i < n; i++) {
      boxes[i].anchor = dw >> 1;
      boxes[i].root = i;
    }
    return;
  }
  u32 *parent = static_cast<u32 *>(std::malloc(sizeof(u32) * static_cast<size_t>(n)));
  // Without memory for the parent table each box is anchored by its own bounds.
  if (!parent) {
    for (int i = 0; i < n; i++) {
      boxes[i].anchor = ws_ui_anchor_for_bounds(boxes[i].x, boxes[i].w, dw);
      boxes[i].root = i;
    }
    return;
  }
  for (int i = 0; i < n; i++) parent[i] = static_cast<u32>(i);
  for (int i = 0; i < n; i++) {
    for (int k = i + 1; k < n; k++) {
      const WsUiBox &a = boxes[i], &b = boxes[k];
      const i32 hg = gap(a.x, a.w, b.x, b.w), vg = gap(a.y, a.h, b.y, b.h);
      const bool overlap = a.x < b.x + b.w && b.x < a.x + a.w;
      // Boxes sharing columns join when less than 5 lines apart or equal in key; boxes side by
      // side need equal keys and a gap of at most 24. List neighbours may differ in key if close
      // both ways. Joins chain, so two distant boxes can share a group through one between them.
      const bool join = (overlap && (vg < 5 || a.key == b.key)) ||
                        (!overlap && a.key == b.key && hg <= kJoinGap) ||
                        (k == i + 1 && hg <= kJoinGap && vg < 5);
      if (join) {
        const u32 ri = find(parent, static_cast<u32>(i)), rk = find(parent, static_cast<u32>(k));
        if (ri != rk) parent[rk] = ri;
      }
    }
  }
  // Roots are settled only after all joins, because a later join can put an earlier root under
  // another.
  for (int i = 0; i < n; i++) boxes[i].root = static_cast<i32>(find(parent, static_cast<u32>(i)));
  for (int i = 0; i < n; i++) {
    i32 left = 0x7FFFFFFF, right = -0x7FFFFFFF;
    for (int k = 0; k < n; k++) {
      if (boxes[k].root != boxes[i].root) continue;
      left = boxes[k].x < left ? boxes[k].x : left;
      right = boxes[k].x + boxes[k].w > right ? boxes[k].x + boxes[k].w : right;
    }
    // Compares the group's centre with the thirds of the display without dividing. With dw 320 the
    // limits are 640 and 1280: a group from 10 to 60 gives 210 and anchors at 0, 140 to 180 gives
    // 960 and anchors at 160, 260 to 310 gives 1710 and anchors at 320.
    const i64 s3 = 3LL * (left + right);
    boxes[i].anchor = s3 < 2LL * dw ? 0 : (s3 > 4LL * dw ? dw : dw / 2);
  }
  std::free(parent);
}

void gpu_ws_begin_linked_list() { gpu_set_gp0_ot_rank(-1); }
void gpu_ws_end_linked_list() { gpu_set_gp0_ot_rank(-1); }
void gpu_ws_restore_linked_list_rank(i32 rank) { gpu_set_gp0_ot_rank(rank); }

void gpu_ws_prepass_linked_list(u32 start) {
  // Clearing comes before the wanted test, so a disabled pre-pass leaves no anchors from an
  // earlier list.
  ws_ui_prepass_clear();
  for (u32 &r : ws_ui_reject) r = 0;
  ws_ui_rankdrop_count = 0;
  if (!prepass_wanted()) return;
  u32 node = psx_mod_gpu_dma_resolve_address(start);
  i32 rank = -1;
  for (u32 visited = 0;; visited++) {
    if (visited >= kNodeBudget) {
      // Discards what was collected, since the list never reached its end marker.
      ws_ui_prepass_count = 0;
      return;
    }
    const u32 header = psx_read_word(node);
    const u32 words = header >> 24;
    if (words == 0) {
      // An empty node marks the next ordering-table slot. Packets ahead of the first one have rank
      // -1 and are skipped.
      rank++;
    } else if (rank >= 0) {
      u32 pos = 0;
      while (pos < words) {
        const u32 addr = psx_mod_gpu_dma_resolve_address((node + 4 + 4 * pos) & 0xFFFFFF);
        const u32 w0 = psx_read_word(addr);
        const u8 op = static_cast<u8>(w0 >> 24);
        const int n = gp0_command_word_count(op);
        // Leaves the rest of this packet when a command has no length, runs past the packet or is
        // an image upload; the walk goes on with the next node.
        if (n < 1 || pos + static_cast<u32>(n) > words || (op >= 0xA0 && op <= 0xBF)) break;
        // Zeroed because classify reads word 2 even for two-word commands such as 0x68. Twelve
        // words hold the longest quad.
        u32 c[12] = {};
        for (int i = 0; i < n && i < 12; i++) c[i] = psx_read_word(addr + 4u * static_cast<u32>(i));
        classify(c, op, rank, addr);
        pos += static_cast<u32>(n);
      }
    }
    const u32 next = header & 0xFFFFFF;
    if (next == 0xFFFFFF) break;
    node = psx_mod_gpu_dma_resolve_address(next);
  }
  if (ws_ui_prepass_count == 0) return;
  u16 top = 0;
  for (u32 i = 0; i < ws_ui_prepass_count; i++)
    if (ws_ui_prepass[i].rank > top) top = ws_ui_prepass[i].rank;
  ws_ui_prepass_rank = top;
  u32 kept = 0;
  for (u32 i = 0; i < ws_ui_prepass_count; i++) {
    const UiItem &it = ws_ui_prepass[i];
    if (it.rank == top) {
      // Compacts in place, which works because kept never runs ahead of i.
      ws_ui_prepass[kept++] = it;
      continue;
    }
    if (ws_ui_rankdrop_count < 8)
      ws_ui_rankdrop[ws_ui_rankdrop_count++] = RankDrop{it.x, it.y, it.w, it.h, it.rank, it.opcode};
    ws_ui_reject[kRejRank]++;
  }
  ws_ui_prepass_count = kept;
  // From 32 items on, unless ws_gte_game_mode_cfg is set, grouping gives way to the common centre
  // anchor.
  ws_auto_ui_dense = kept >= 32 && !ws_gte_game_mode_cfg ? 1 : 0;
  if (kept == 0) return;
  static WsUiBox boxes[kItems];
  for (u32 i = 0; i < kept; i++) {
    const UiItem &it = ws_ui_prepass[i];
    boxes[i] = WsUiBox{static_cast<i32>(it.key), it.x, it.w, it.y, it.h, 0, 0};
  }
  ws_ui_group_assign(boxes, static_cast<int>(kept), ws_disp_w(), ws_auto_ui_dense);
  const i32 base = ws_screen_base();
  for (u32 i = 0; i < kept; i++) {
    ws_ui_prepass[i].anchor = base + boxes[i].anchor;
    ws_ui_prepass[i].root = static_cast<u32>(boxes[i].root);
  }
}

int psx_ws_ui_groups_json(char *buf, int size) {
  if (!buf || size <= 0) return 0;
  int n = 0;
  auto put = [&](const char *fmt, auto... args) {
    if (n >= size) return;
    const int r = std::snprintf(buf + n, static_cast<size_t>(size - n), fmt, args...);
    if (r > 0) n = n + r < size ? n + r : size - 1;
  };
  put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
      "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u},"
      "\"n\":%u,",
      ws_squashing() && !gpu_ws_present_native_43() ? 1 : 0, ws_auto_ui_squash, ws_auto_ui_dense,
      ws_ui_prepass_rank, ws_screen_base(), ws_disp_w(), kJoinGap, ws_ui_reject[0], ws_ui_reject[1],
      ws_ui_reject[2], ws_ui_reject[3], ws_ui_reject[4], ws_ui_reject[5], ws_ui_prepass_count);
  put("\"rank_dropped\":[");
  for (u32 i = 0; i < ws_ui_rankdrop_count && size - n > 120; i++) {
    const RankDrop &d = ws_ui_rankdrop[i];
    put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", d.opcode,
        d.rank, d.x, d.w, d.y, d.h);
  }
  put("],\"items\":[");
  for (u32 i = 0; i < ws_ui_prepass_count && size - n > 220; i++) {
    const UiItem &it = ws_ui_prepass[i];
    // Band and family are not stored but derived again here, so they must follow the formulas in
    // classify.
    const i32 cy = it.y + it.h / 2;
    put("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
        "\"band\":%u,\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
        i ? "," : "", i, it.opcode, it.key, it.root, it.x, it.w, it.y, it.h,
        cy < 0 ? 0u : static_cast<u32>(cy / 24) & 0x1F, it.opcode < 0x60 ? 1u : 2u, it.anchor, it.packet_key);
  }
  put("]");
  return n + 1;
}
