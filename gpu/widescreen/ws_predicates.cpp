// Widescreen guest-code hooks: the configured instruction sites at which a 4:3 game culls against
// its own screen edges, and the predicates that widen those tests by the horizontal cull margin.
// Every predicate gives the game's own result while the margin is 0, so 4:3 frames behave as on
// the console.
#include <cmath>

#include "core/debug_state.h"
#include "core/overlay_state.h"
#include "gpu/widescreen/ws_internal.h"

// Summary of all hook configuration, rebuilt by ws_guest_hooks_refresh. It ends up as 0 or 1, and
// it goes stale if a list or an automatic option changes without that call, so every setter that
// can affect it makes the call itself.
int g_ws_guest_hooks_on = 0;
u32 g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;

namespace {

constexpr int kSites = 64;

// Addresses are stored with the top three bits cleared, so the cached and uncached mirrors of one
// instruction compare equal: 0x80012340 is kept as 0x00012340. Only the first n entries count.
struct SiteList {
  u32 addr[kSites];
  int n;
};

// The instruction word is part of the match, so different code loaded later at the same address
// does not trigger the hook. The result is read by the cull-keep sites alone; the other two lists
// leave it 0.
struct WordSite {
  u32 addr, word, result;
};

struct WordSiteList {
  WordSite s[kSites];
  int n;
};

SiteList ws_explicit_bias_sites, ws_explicit_slti_sites, ws_explicit_range_sites;
SiteList ws_explicit_slti_lower_sites, ws_explicit_negsub_sites, ws_explicit_vxrange_sites;
SiteList ws_explicit_depth_sites, ws_explicit_plane_nx_sites, ws_explicit_xclip_load_sites;
WordSiteList ws_cull_keep_sites, ws_angle_sites, ws_signed_bound_sites;
u32 ws_backdrop_sites[16];
int ws_backdrop_site_count = 0;
// Immediates that mark a compare as a screen-width or screen-height test, matched on their low 16
// bits. The counts below must agree with the number of initial values.
u32 ws_cull_w_imms[8] = {320, 321}, ws_cull_h_imms[8] = {224, 241};
int ws_cull_w_imm_count = 2, ws_cull_h_imm_count = 2;
int ws_auto_cull_on_cfg = 0, ws_auto_backdrop_on_cfg = 0;

u64 ws_angle_calls = 0, ws_angle_43_identity = 0;
i32 ws_angle_max_vanilla = 0, ws_angle_max_widened = 0;

// A negative count becomes 0 and a count above the capacity is cut, so the copy loops stay inside
// the fixed arrays; the surplus entries are dropped without notice.
int clamp_count(int n, int cap) { return n < 0 ? 0 : (n > cap ? cap : n); }

// Replaces the whole list instead of adding to it. A null array empties it whatever n says.
void set_list(SiteList &l, const u32 *addrs, int n) {
  n = addrs ? clamp_count(n, kSites) : 0;
  for (int i = 0; i < n; i++) l.addr[i] = addrs[i] & 0x1FFFFFFFu;
  l.n = n;
  ws_guest_hooks_refresh();
}

// Needs both addresses and words, otherwise the list ends up empty. Null results mean a forced
// result of 0 for each entry, and other nonzero results are reduced to 1, the value a MIPS
// set-on-compare instruction would produce.
void set_word_list(WordSiteList &l, const u32 *addrs, const u32 *words, const u32 *results, int n) {
  n = addrs && words ? clamp_count(n, kSites) : 0;
  for (int i = 0; i < n; i++)
    l.s[i] = WordSite{addrs[i] & 0x1FFFFFFFu, words[i], results ? (results[i] ? 1u : 0u) : 0u};
  l.n = n;
  ws_guest_hooks_refresh();
}

// The program counter gets the same mask as the stored addresses; without it a pc in 0x80000000
// space would miss its entry.
int in_list(const SiteList &l, u32 pc) {
  pc &= 0x1FFFFFFFu;
  for (int i = 0; i < l.n; i++)
    if (l.addr[i] == pc) return 1;
  return 0;
}

// The returned pointer refers into the list itself and its contents change when the list is set
// again. With duplicate entries the first one wins.
const WordSite *find_word(const WordSiteList &l, u32 pc, u32 word) {
  pc &= 0x1FFFFFFFu;
  for (int i = 0; i < l.n; i++)
    if (l.s[i].addr == pc && l.s[i].word == word) return &l.s[i];
  return nullptr;
}

// The top six bits of a MIPS instruction are its opcode: 10 is slti, 11 is sltiu. The word
// 0x28620140 has opcode 10 and immediate 0x140, a compare with 320.
inline bool is_slti_or_sltiu(u32 w) { return (w >> 26) == 10 || (w >> 26) == 11; }

// Only the list side is cut to 16 bits here, so the caller must pass an immediate that is already
// masked.
bool imm_in(u32 imm, const u32 *list, int n) {
  for (int i = 0; i < n; i++)
    if ((list[i] & 0xFFFF) == imm) return true;
  return false;
}

bool width_compare(u32 w) { return is_slti_or_sltiu(w) && imm_in(w & 0xFFFF, ws_cull_w_imms, ws_cull_w_imm_count); }

// x scaled about c by num/den, halves rounded away from zero.
i32 scale_about(i32 r, i32 c, i64 num, i64 den) {
  // The product is formed in 64 bits, since a coordinate difference times the numerator may not
  // fit 32.
  return c + static_cast<i32>(ws_div_round(num * (r - c), den));
}

i32 round_ratio(i64 v, i64 num, i64 den) { return static_cast<i32>(ws_div_round(v * num, den)); }

}  // namespace

// The aspect-cone state is sampled at this moment, so a change to it reaches the flag only with
// the next refresh. The immediate lists are left out because they do nothing unless an automatic
// option is on or a caller asks.
void ws_guest_hooks_refresh() {
  g_ws_guest_hooks_on =
      ws_explicit_bias_sites.n || ws_explicit_slti_sites.n || ws_explicit_range_sites.n ||
      ws_explicit_slti_lower_sites.n || ws_explicit_negsub_sites.n || ws_explicit_vxrange_sites.n ||
      ws_explicit_depth_sites.n || ws_explicit_plane_nx_sites.n || ws_explicit_xclip_load_sites.n ||
      ws_cull_keep_sites.n || ws_angle_sites.n || ws_signed_bound_sites.n || ws_backdrop_site_count ||
      ws_aspect_cone_configured() ||
      ws_auto_cull_on_cfg || ws_auto_backdrop_on_cfg;
}

// --- Setters -------------------------------------------------------------------------------------

void gpu_ws_set_explicit_cull_sites(const u32 *bias, int nbias, const u32 *slti, int nslti,
                                    const u32 *range, int nrange) {
  // The three lists are replaced together: a null array for one kind clears that kind and does not
  // keep its earlier sites.
  set_list(ws_explicit_bias_sites, bias, nbias);
  set_list(ws_explicit_slti_sites, slti, nslti);
  set_list(ws_explicit_range_sites, range, nrange);
}
void gpu_ws_set_slti_lower_cull_sites(const u32 *a, int n) { set_list(ws_explicit_slti_lower_sites, a, n); }
void gpu_ws_set_negsub_cull_sites(const u32 *a, int n) { set_list(ws_explicit_negsub_sites, a, n); }
void gpu_ws_set_vxrange_cull_sites(const u32 *a, int n) { set_list(ws_explicit_vxrange_sites, a, n); }
void gpu_ws_set_depth_cull_sites(const u32 *a, int n) { set_list(ws_explicit_depth_sites, a, n); }
void gpu_ws_set_plane_nx_sites(const u32 *a, int n) { set_list(ws_explicit_plane_nx_sites, a, n); }
void gpu_ws_set_xclip_load_sites(const u32 *a, int n) { set_list(ws_explicit_xclip_load_sites, a, n); }

void gpu_ws_set_cull_keep_sites(const u32 *addrs, const u32 *words, const u32 *results, int n) {
  set_word_list(ws_cull_keep_sites, addrs, words, results, n);
}

void gpu_ws_set_angle_sites(const u32 *addrs, const u32 *words, int n) {
  set_word_list(ws_angle_sites, addrs, words, nullptr, n);
  // The statistics restart with the new sites, so counts and maxima do not mix two configurations.
  ws_angle_calls = ws_angle_43_identity = 0;
  ws_angle_max_vanilla = ws_angle_max_widened = 0;
}

void gpu_ws_set_signed_x_bound_sites(const u32 *addrs, const u32 *words, int n) {
  set_word_list(ws_signed_bound_sites, addrs, words, nullptr, n);
}

void psx_ws_set_backdrop_sites(const u32 *addrs, int n) {
  // This list has its own capacity of 16, smaller than kSites, and further addresses are dropped.
  n = !addrs || n <= 0 ? 0 : (n > 16 ? 16 : n);
  for (int i = 0; i < n; i++) ws_backdrop_sites[i] = addrs[i] & 0x1FFFFFFFu;
  ws_backdrop_site_count = n;
  ws_guest_hooks_refresh();
}

void gpu_ws_set_cull_imms(const u32 *w_imms, int nw, const u32 *h_imms, int nh) {
  // Unlike the site setters, a null array or a count of 0 keeps the list in use, so one axis can
  // be changed without touching the other. No refresh is needed, as the hook flag does not depend
  // on these values.
  if (w_imms && nw > 0) {
    ws_cull_w_imm_count = clamp_count(nw, 8);
    for (int i = 0; i < ws_cull_w_imm_count; i++) ws_cull_w_imms[i] = w_imms[i];
  }
  if (h_imms && nh > 0) {
    ws_cull_h_imm_count = clamp_count(nh, 8);
    for (int i = 0; i < ws_cull_h_imm_count; i++) ws_cull_h_imms[i] = h_imms[i];
  }
}

void gpu_ws_set_auto_hooks(int auto_cull, int auto_backdrop) {
  ws_auto_cull_on_cfg = auto_cull ? 1 : 0;
  ws_auto_backdrop_on_cfg = auto_backdrop ? 1 : 0;
  ws_guest_hooks_refresh();
}

// --- Site membership -----------------------------------------------------------------------------

int psx_ws_is_cull_bias_site(u32 pc) { return in_list(ws_explicit_bias_sites, pc); }
int psx_ws_is_cull_slti_site(u32 pc) { return in_list(ws_explicit_slti_sites, pc); }
int psx_ws_is_cull_range_site(u32 pc) { return in_list(ws_explicit_range_sites, pc); }
int psx_ws_is_cull_slti_lower_site(u32 pc) { return in_list(ws_explicit_slti_lower_sites, pc); }
int psx_ws_is_cull_negsub_site(u32 pc) { return in_list(ws_explicit_negsub_sites, pc); }
int psx_ws_is_cull_vxrange_site(u32 pc) { return in_list(ws_explicit_vxrange_sites, pc); }
int psx_ws_is_cull_depth_site(u32 pc) { return in_list(ws_explicit_depth_sites, pc); }
int psx_ws_is_cull_plane_nx_site(u32 pc) { return in_list(ws_explicit_plane_nx_sites, pc); }
int psx_ws_is_cull_xclip_load_site(u32 pc) { return in_list(ws_explicit_xclip_load_sites, pc); }

int psx_ws_is_backdrop_site(u32 pc) {
  pc &= 0x1FFFFFFFu;
  for (int i = 0; i < ws_backdrop_site_count; i++)
    if (ws_backdrop_sites[i] == pc) return 1;
  return 0;
}

int psx_ws_is_signed_x_bound_site(u32 pc, u32 word) {
  return find_word(ws_signed_bound_sites, pc, word) ? 1 : 0;
}

// Returns 1 for any matching site, even at margin 0, where the output receives the vanilla value.
// The caller can therefore take the output whenever the answer is 1. Without a match the output is
// left untouched.
int psx_ws_cull_keep_site(u32 pc, u32 word, u32 vanilla, u32 *out) {
  const WordSite *s = find_word(ws_cull_keep_sites, pc, word);
  if (!s) return 0;
  if (out) *out = psx_ws_x_margin() >= 1 ? s->result : vanilla;
  return 1;
}

int psx_ws_angle_site(u32 pc, u32 word, u32 *out) {
  if (!find_word(ws_angle_sites, pc, word)) return 0;
  // The angle is the instruction's own 16-bit immediate, sign-extended. The statistics in
  // psx_ws_angle_widen advance only when an output pointer is given.
  if (out) *out = static_cast<u32>(psx_ws_angle_widen(static_cast<i16>(word & 0xFFFF)));
  return 1;
}

// --- Predicates ----------------------------------------------------------------------------------

int psx_ws_cull_slti(i32 v, u32 imm) {
  return static_cast<i64>(v) < static_cast<i64>(static_cast<i16>(imm & 0xFFFF)) + psx_ws_x_margin();
}

// Left-edge test: with margin 53, v = -53 is still kept and -54 is culled. At margin 0 this is the
// plain sign test.
int psx_ws_cull_bltz(i32 v) { return v < -psx_ws_x_margin(); }

// For a left edge given as an immediate, where widening lowers the threshold: 0xFFF0 is -16, and
// margin 53 makes the test v < -69.
int psx_ws_cull_slti_lower(i32 v, u32 imm) {
  return static_cast<i64>(v) < static_cast<i64>(static_cast<i16>(imm & 0xFFFF)) - psx_ws_x_margin();
}

// One unsigned compare covers both edges. With immediate 320 and margin 53, v = -53 gives 0 < 426
// and v = 372 gives 425 < 426, both inside; v = 373 gives 426 and v = -54 wraps to a huge number,
// both outside. The immediate is used as passed, without sign extension.
int psx_ws_cull_sltiu(i32 v, u32 imm) {
  const i32 m = psx_ws_x_margin();
  return static_cast<u32>(static_cast<i16>(v & 0xFFFF) + m) < static_cast<u32>(static_cast<i32>(imm) + 2 * m);
}

// The same two-sided test, but the sum is cut to 16 bits after the margin is added, so the upper
// half of v has no influence. With margin 53, v = 0xFFFF gives 52 and passes against immediate
// 320, while 0xFFCA, which is -54, gives 0xFFFF and fails.
int psx_ws_cull_vxrange(i32 v, u32 imm) {
  const i32 m = psx_ws_x_margin();
  return static_cast<u32>((v + m) & 0xFFFF) < static_cast<u32>(2 * m + static_cast<i16>(imm & 0xFFFF));
}

// 0x7FFFFFFF is the largest signed value, so a signed test for lying beyond this bound cannot
// succeed while a margin is in force.
u32 psx_ws_xclip_bound(u32 v) { return psx_ws_x_margin() > 0 ? 0x7FFFFFFFu : v; }

u32 psx_ws_cull_keep_result(u32 vanilla, u32 forced) {
  return psx_ws_x_margin() > 0 ? (forced != 0 ? 1u : 0u) : vanilla;
}

// Scales by the widened width over 320 and truncates toward zero: margin 53 turns 100 into 100 *
// 426 / 320 = 133.
i32 psx_ws_player_x_bound(i32 v) {
  const i32 m = psx_ws_x_margin();
  if (m <= 0) return v;
  return static_cast<i32>(static_cast<i64>(v) * (2 * m + 320) / 320);
}

// The factor is the configured aspect divided by 4:3. For 16:9 it is 48/36, so a bound of 3000
// becomes 4000. The size of the margin does not matter, only that there is one.
i32 psx_ws_depth_bound(i32 v) {
  if (psx_ws_x_margin() <= 0) return v;
  return round_ratio(v, 3LL * ws_cfg_num, 4LL * ws_cfg_den);
}

// The reciprocal of the factor in psx_ws_depth_bound: at 16:9 a component of 4096 becomes 3072.
// Both must use the same configured ratio to stay consistent.
i32 psx_ws_plane_nx(i32 v) {
  if (psx_ws_x_margin() <= 0) return v;
  return round_ratio(v, 4LL * ws_cfg_den, 3LL * ws_cfg_num);
}

// Angles count 4096 to a full turn. The tangent is scaled, not the angle, because screen distance
// grows with the tangent: 512 (45 degrees) with margin 53 gives a tangent of 213/160 and the
// result 604.
i32 psx_ws_widen_angle_q12(i32 a, i32 m) {
  if (m <= 0 || a == 0) return a;
  // The tangent has no finite value at a quarter turn, 1024, so from there on the result is the
  // largest angle below it. The unsigned compare sends negative angles the same way.
  if (static_cast<u32>(a) >= 1024) return 1023;
  const double pi = 3.14159265358979323846;
  const double t = std::tan(a * 2.0 * pi / 4096.0) * (m + 160.0) / 160.0;
  long r = std::lround(std::atan(t) * 4096.0 / (2.0 * pi));
  // Rounding could otherwise give 0 or 1024; the result stays strictly between no angle and a
  // quarter turn.
  if (r < 1) r = 1;
  if (r > 1023) r = 1023;
  return static_cast<i32>(r);
}

// Each call is counted, and those made without a margin are also counted as identities. The maxima
// cover widened calls only, so they stay 0 in a session that ran purely in 4:3.
i32 psx_ws_angle_widen(i32 imm) {
  ws_angle_calls++;
  const i32 vanilla = static_cast<i16>(imm & 0xFFFF);
  const i32 m = psx_ws_x_margin();
  if (m <= 0) {
    ws_angle_43_identity++;
    return vanilla;
  }
  const i32 r = psx_ws_widen_angle_q12(vanilla, m);
  if (vanilla > ws_angle_max_vanilla) ws_angle_max_vanilla = vanilla;
  if (r > ws_angle_max_widened) ws_angle_max_widened = r;
  return r;
}

// Each pointer may be null, so a caller can ask for single values.
void ws_angle_stats(u64 *calls, u64 *identity, i32 *max_vanilla, i32 *max_widened) {
  if (calls) *calls = ws_angle_calls;
  if (identity) *identity = ws_angle_43_identity;
  if (max_vanilla) *max_vanilla = ws_angle_max_vanilla;
  if (max_widened) *max_widened = ws_angle_max_widened;
}

// --- Automatic cull detection --------------------------------------------------------------------

int psx_ws_is_cull_w_imm(u32 imm) { return imm_in(imm & 0xFFFF, ws_cull_w_imms, ws_cull_w_imm_count) ? 1 : 0; }
int psx_ws_auto_cull_on() { return ws_auto_cull_on_cfg; }

// Needs at least one width and one height compare, in either order and at any distance; a lone
// compare with 320 is not enough. The scan stops once both are found. An immediate present in both
// lists counts as width, because that test comes first.
int psx_ws_func_has_screen_cull(const u32 *words, int n) {
  bool w = false, h = false;
  for (int i = 0; i < n && !(w && h); i++) {
    if (!is_slti_or_sltiu(words[i])) continue;
    const u32 imm = words[i] & 0xFFFF;
    if (imm_in(imm, ws_cull_w_imms, ws_cull_w_imm_count))
      w = true;
    else if (imm_in(imm, ws_cull_h_imms, ws_cull_h_imm_count))
      h = true;
  }
  return w && h;
}

// Decides whether the word at i is a bltz that tests the left screen edge, judging by the code
// around it. Two shapes are accepted: a width compare directly after the branch, or a sum tested
// by the branch and followed by the difference of the same registers compared with the width.
int psx_ws_cull_bltz_at(const u32 *words, int n, int i) {
  if (i < 0 || i >= n) return 0;
  const u32 b = words[i];
  // Opcode 1 with 0 in the rt field is bltz; other rt values under that opcode are different
  // branches.
  if ((b >> 26) != 1 || ((b >> 16) & 31) != 0) return 0;
  const u32 rs = (b >> 21) & 31;
  // The word after the branch is its delay slot, which runs whether or not the branch is taken, so
  // a right-edge compare is often placed there.
  if (i + 1 < n && width_compare(words[i + 1])) return 1;
  if (i - 1 < 0) return 0;
  const u32 a = words[i - 1];
  // The word before must be an addu (function 0x21) that writes the very register the branch
  // tests, as in x + w < 0.
  if ((a >> 26) != 0 || (a & 0x3F) != 0x21 || ((a >> 11) & 31) != rs) return 0;
  const u32 ars = (a >> 21) & 31, art = (a >> 16) & 31;
  // Looks for subu (function 0x23) with the same operands in the same order among the next four
  // words, then for a width compare within two words of it, as in x - w < 320. A subu without such
  // a compare does not end the search.
  for (int k = i + 1; k <= i + 4 && k < n; k++) {
    const u32 s = words[k];
    if ((s >> 26) != 0 || (s & 0x3F) != 0x23 || ((s >> 21) & 31) != ars || ((s >> 16) & 31) != art) continue;
    for (int j = k + 1; j <= k + 2 && j < n; j++)
      if (width_compare(words[j])) return 1;
  }
  return 0;
}

// --- Backdrop hooks ------------------------------------------------------------------------------

int psx_ws_backdrop_preload() {
  return ws_auto_backdrop_on_cfg && ws_mode == 2 && !gpu_ws_present_native_43();
}

// A negative backdrop margin opens the bound fully, 0x7FFF above and 0 below. A positive one moves
// it outward: with margin 2 a lower bound of 0 becomes -2 and an upper bound of 20 becomes 22.
// With 0 the value is unchanged but the event is still noted.
i32 psx_ws_backdrop_value(i32 v, int upper, i32 wc) {
  if (!psx_ws_backdrop_preload()) return v;
  const i32 c = g_ws_bd_margin;
  i32 r = v;
  if (c < 0)
    r = upper ? 0x7FFF : 0;
  else if (c > 0)
    r = upper ? v + c : v - c;
  // The flag holds for one call: it is read and cleared here, so a later call from elsewhere
  // records its own event.
  const int from_interp = g_ws_bd_from_interp;
  g_ws_bd_from_interp = 0;
  // The interpreter records its own, fuller event.
  if (!from_interp)
    psx_ws_backdrop_ring_note(0, upper ? 2 : 1, wc < 0 ? -wc : wc, v, r, 0, 0, 0, 0, 0);
  return r;
}

i32 psx_ws_backdrop_x(i32 v) {
  const i32 r = static_cast<i16>(v & 0xFFFF);
  if (gpu_ws_present_native_43()) return r;
  const i32 base = ws_screen_base(), dw = ws_disp_w(), c = base + dw / 2;
  // Stretches about the screen centre until the backdrop fills the wide picture: at width 320 and
  // offset 53, x = 0 becomes 160 - 160 * 426 / 320 = -53.
  if (ws_mode == 2) return scale_about(r, c, dw + 2 * ws_nw_offset(), dw);
  if (ws_squashing()) return scale_about(r, c, ws_xnum, ws_xden);
  return r;
}
