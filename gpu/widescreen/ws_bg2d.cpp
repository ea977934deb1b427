// 2D background column streaming: a game that keeps its scrolling background in a ring of 16-pixel
// tile columns just wide enough for 4:3 gets its column count, start column and stream positions
// widened by whole columns, and (for the one game that needs it) the whole ring refilled from the
// layer maps once per frame so that columns the game believed off-screen are filled.
#include "core/memory.h"
#include "gpu/renderer_ops.h"
#include "gpu/widescreen/ws_internal.h"

namespace {

u32 g_bg2d_layer_base = 0x800971F8u, g_bg2d_ring_base = 0x800A21B8u;
u32 g_bg2d_map_size_addr = 0x800CD338u, g_bg2d_layer_stride_addr = 0x8008EC10u;
i32 g_bg2d_ring_cols = 64, g_bg2d_layer_count = 3, g_bg2d_layer_struct_stride = 84;
// `g_bg2d_native_cols` follows the column count the game last passed to psx_ws_bg2d_cols(); the
// refill and the validation use it as the unwidened width.
i32 g_bg2d_packet_cap = 1000, g_bg2d_parent_links = 1, g_bg2d_native_cols = 21;
i32 g_tov6_freshfix = 1;
u32 g_tov6_refill_frame = static_cast<u32>(-1);
u64 g_tov6_refill_cols = 0;
u32 g_tov6_void_generation = 1;
u32 s_stage_init_frame = static_cast<u32>(-1);

// Extra columns per side while widened; 0 otherwise.
i32 extra_cols() {
  // Displays wider than 384 pixels are left alone, as are frames presented in 4:3.
  if (ws_mode != 2 || gpu_ws_present_native_43() || ws_disp_w() > 384) return 0;
  const i32 o = ws_nw_configured_offset();
  // Rounds up to whole columns, so that a partly visible one is still filled: an offset of 53
  // gives 68 >> 4 = 4 columns, 48 gives 3.
  return o > 0 ? (o + 15) >> 4 : 0;
}

// One layer's scroll position and the part of it to fill: R rows from ring row r0, which lies in
// map block row b0 at tile row k0. m0 and m1 are the first and last 256-pixel map blocks of the
// layer.
struct LayerView {
  i32 sx, sy, R, r0, b0, k0;
  u32 m0, m1;
};

LayerView layer_view(i32 i) {
  const u32 rec = g_bg2d_layer_base + static_cast<u32>(i * g_bg2d_layer_struct_stride);
  LayerView v{};
  v.sx = static_cast<i16>(psx_read_half(rec + 10));
  v.sy = static_cast<i16>(psx_read_half(rec + 14));
  const u32 parent = psx_read_byte(rec + 82);
  // A linked layer moves with its parent, so the parent's scroll is added. One level is followed;
  // a parent's own parent is not looked at.
  if (g_bg2d_parent_links && parent < 0x80 && static_cast<i32>(parent) < g_bg2d_layer_count) {
    const u32 prec = g_bg2d_layer_base + parent * static_cast<u32>(g_bg2d_layer_struct_stride);
    v.sx += static_cast<i16>(psx_read_half(prec + 10));
    v.sy += static_cast<i16>(psx_read_half(prec + 14));
  }
  // The rows start one tile above the scroll position. For sy = 300, ys is 284, giving ring row
  // 17, block row 1, tile row 1 and 18 rows; when ys is negative they start at row 0 and number
  // 17.
  const i32 ys = v.sy - 16;
  v.R = ys < 0 ? 17 : 18;
  v.r0 = ys < 0 ? 0 : (ys & 0x1FF) >> 4;
  v.b0 = ys < 0 ? 0 : ys >> 8;
  v.k0 = v.r0 & 15;
  v.m0 = psx_read_byte(rec + 77);
  v.m1 = psx_read_byte(rec + 78);
  return v;
}

// Entries are halfwords, 32 rows to a layer. The column mask needs a power-of-two ring width and
// also wraps negative columns: with 64 columns, -1 becomes 63.
u32 ring_entry_addr(i32 layer, i32 row, i32 col) {
  return g_bg2d_ring_base + static_cast<u32>(layer * g_bg2d_ring_cols * 64) +
         static_cast<u32>(((row & 31) * g_bg2d_ring_cols + (col & (g_bg2d_ring_cols - 1))) * 2);
}

// Walks the map-backed cells of one column: fn(ring address, tile entry). Returns 0 when the
// column is skipped without counting, 1 when only counted, 2 when its cells were visited.
template <typename Fn>
int walk_column(i32 layer, const LayerView &v, i32 px, Fn fn) {
  const i32 ring_px = g_bg2d_ring_cols * 16;
  // Callers pass no negative px, which would give a negative column here.
  const i32 tc = (px % ring_px) / 16;
  if (px < static_cast<i32>(v.m0 * 256)) return 1;
  u32 mc = static_cast<u32>(px >> 8);
  // Past the last block the map repeats from the first: with m0 = 2 and m1 = 5, block 6 becomes 2.
  // Once the scroll position itself is past the end, the column is left as it is.
  if (mc > v.m1) {
    mc = mc - v.m1 - 1 + v.m0;
    if (v.sx >= static_cast<i32>((v.m1 + 1) * 256)) return 1;
  }
  const u32 width = psx_read_byte(g_bg2d_map_size_addr);
  const u32 map = psx_read_word(0x1F800004u), tiles = psx_read_word(0x1F800008u);
  // Until the map width and both scratchpad pointers are set there is nothing to read, and
  // following a zero pointer would fill the ring with unrelated memory.
  if (width == 0 || map == 0 || tiles == 0) return 0;
  const u32 layer_size = psx_read_half(g_bg2d_layer_stride_addr);
  i32 brow = v.b0, k = v.k0;
  u32 block = psx_read_byte(map + width * static_cast<u32>(brow) + static_cast<u32>(layer) * layer_size + mc);
  for (i32 n = 0, row = v.r0; n < v.R; n++, row++) {
    // A block is 16 by 16 halfword tiles, hence 512 bytes a block and 32 a row. The tile column
    // comes from the ring column, which agrees with the map only while the ring is a multiple of
    // 16 columns wide.
    const u32 tile = psx_read_half(tiles + block * 512 + static_cast<u32>(k) * 32 + static_cast<u32>(tc & 15) * 2);
    fn(ring_entry_addr(layer, row, tc), static_cast<u16>(tile));
    if (++k == 16) {
      k = 0;
      brow++;
      block = psx_read_byte(map + width * static_cast<u32>(brow) + static_cast<u32>(layer) * layer_size + mc);
    }
  }
  return 2;
}

void refill(i32 e) {
  g_tov6_refill_cols = 0;
  for (i32 i = 0; i < g_bg2d_layer_count; i++) {
    const LayerView v = layer_view(i);
    for (i32 j = -e; j < g_bg2d_native_cols + e; j++) {
      const i32 px = v.sx + 16 * j;
      // Columns left of the map are blanked. With sx = 20 and j = -2, px is -12 and c is 1 - 2 =
      // -1, the ring column just before the one px = 4 uses.
      if (px < 0) {
        const i32 c = v.sx / 16 + j;
        for (i32 n = 0; n < v.R; n++) psx_write_half(ring_entry_addr(i, v.r0 + n, c), 0);
        continue;
      }
      if (walk_column(i, v, px, [](u32 addr, u16 tile) { psx_write_half(addr, tile); }) != 0) g_tov6_refill_cols++;
    }
  }
}

void maybe_refill() {
  const u32 f = ws_frame();
  if (g_tov6_refill_frame == f) return;
  // Stamped before the conditions are tested, so later calls in the same frame do nothing even if
  // widening begins in between.
  g_tov6_refill_frame = f;
  const i32 e = extra_cols();
  if (g_tov6_freshfix && e > 0) refill(e);
}

}  // namespace

void gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr,
                           u32 ring_cols, u32 layer_count, u32 layer_struct_stride, u32 packet_cap) {
  g_bg2d_layer_base = layer_base;
  g_bg2d_ring_base = ring_base;
  g_bg2d_map_size_addr = map_size_addr;
  g_bg2d_layer_stride_addr = layer_stride_addr;
  g_bg2d_ring_cols = static_cast<i32>(ring_cols);
  g_bg2d_layer_count = static_cast<i32>(layer_count);
  g_bg2d_layer_struct_stride = static_cast<i32>(layer_struct_stride);
  g_bg2d_packet_cap = static_cast<i32>(packet_cap);
}

int gpu_ws_bg2d_set_parent_links(int flag) { return g_bg2d_parent_links = flag ? 1 : 0; }
void gpu_ws_tov6_set_freshfix(int flag) { g_tov6_freshfix = flag ? 1 : 0; }
int gpu_ws_tov6_freshfix_get() { return g_tov6_freshfix; }
u64 gpu_ws_tov6_refill_cols() { return g_tov6_refill_cols; }

i32 psx_ws_bg2d_stream_left(i32 x) { return x - 16 * extra_cols(); }
i32 psx_ws_bg2d_stream_right(i32 x) { return x + 16 * extra_cols(); }
i32 psx_ws_bg2d_startx(i32 x) { return x - 16 * extra_cols(); }
i32 psx_ws_bg2d_startcol(i32 col, u32 mask) {
  maybe_refill();
  // The mask wraps the start round the ring: column 2 less 4 extra columns, masked with 63, is 62.
  return static_cast<i32>(static_cast<u32>(col - extra_cols()) & mask);
}
i32 psx_ws_bg2d_cols(i32 n) {
  maybe_refill();
  // Stored after maybe_refill(), so a refill made by this call still spans the count from the call
  // before.
  g_bg2d_native_cols = n;
  return n + 2 * extra_cols();
}
// While widened, the configured packet limit replaces the game's own, because the added columns
// need more packets.
int psx_ws_bg2d_undercap(i32 count, i32 native_cap) {
  return extra_cols() > 0 ? count < g_bg2d_packet_cap : count < native_cap;
}

i32 psx_ws_tov6_bg_stream_left(i32 x) { return psx_ws_bg2d_stream_left(x); }
i32 psx_ws_tov6_bg_stream_right(i32 x) { return psx_ws_bg2d_stream_right(x); }
i32 psx_ws_tov6_bg_startx(i32 x) { return psx_ws_bg2d_startx(x); }
i32 psx_ws_tov6_bg_startcol(i32 col) { return psx_ws_bg2d_startcol(col, 0x3F); }
i32 psx_ws_tov6_bg_cols(i32 n) { return psx_ws_bg2d_cols(n); }
int psx_ws_tov6_bg_undercap(i32 count) { return psx_ws_bg2d_undercap(count, 1000); }
u32 psx_ws_tov6_bg_bufbase(u32 addr) { return addr; }

// Refills at once, neither checking nor setting the once-per-frame stamp.
void psx_ws_tov6_bg_refill_all() {
  const i32 e = extra_cols();
  if (g_tov6_freshfix && e > 0) refill(e);
}

// Compares the ring with the layer maps over the unwidened columns and writes nothing to guest
// memory. Returns the number of cells compared, which is 0 while the map pointers are unset, so a
// mismatch count of 0 has to be read together with it.
u64 gpu_ws_tov6_validate(u64 *mismatches) {
  u64 compared = 0, differing = 0;
  for (i32 i = 0; i < g_bg2d_layer_count; i++) {
    const LayerView v = layer_view(i);
    for (i32 j = 0; j < g_bg2d_native_cols; j++) {
      const i32 px = v.sx + 16 * j;
      if (px < 0) continue;
      walk_column(i, v, px, [&](u32 addr, u16 tile) {
        compared++;
        if (psx_read_half(addr) != tile) differing++;
      });
    }
  }
  if (mismatches) *mismatches = differing;
  return compared;
}

void psx_ws_tov6_bg_stage_init() {
  if (!ws_clear_reveal || ws_mode != 2) return;
  const u32 f = ws_frame();
  // Repeated calls within a frame clear the margins once.
  if (s_stage_init_frame == f) return;
  s_stage_init_frame = f;
  g_tov6_void_generation++;
  for (i32 i = 0; i < ws_fb_base_count; i++) gr_wide_clear_margins(ws_fb_base[i], 0, 512, 0, 3);
}
