// On-screen display and host volume.
#include "host/present/osd.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/frame/host_globals.h"
#include "host/present/osd_font.h"

namespace {

constexpr uint32_t OSD_BACKGROUND = 0xFF202020u;
constexpr uint32_t OSD_INK = 0xFFFFFFFFu;
constexpr uint32_t OSD_FRAME = 0xFFE0E0E0u;
constexpr int OSD_RASTER_MAX_CHARS = 64;  // on one line
constexpr int OSD_LINE_MIN_CHARS = 8;      // a line never holds fewer, however narrow the window
constexpr int OSD_TEXT_H = 24;             // one line: 4 pixels of border above and below its glyphs
constexpr int OSD_LINE_PITCH = 20;         // each further line: 16 pixels of glyphs and 4 of gap
constexpr int VOL_W = 32;
constexpr int VOL_H = 240;
constexpr int DEFAULT_MS = 2000;

struct TextItem {
  char text[OSD_TEXT_MAX + 1];
  int active;
  uint32_t expiry;
  int dirty;
  int ms;  // how long it shows
};

TextItem s_msg;
// A message of the start that goes first once the screen is up, and the one it put off, shown
// when it runs out.
TextItem s_first;
TextItem s_next;
TextItem s_status;
int s_volume_pct = 0;
int s_volume_active = 0;
uint32_t s_volume_expiry = 0;
int s_volume_dirty = 1;
int s_needs_clear = 0;
int s_volume = 100;
// A message image has been drawn: the player can see the screen. Messages pushed before then
// count their time from then.
int s_screen_up = 0;

std::vector<uint32_t> s_text_px;
int s_text_w = 0, s_text_h = 0;
int s_text_cols = 0;  // the line length the image was laid out for
const TextItem *s_text_source = nullptr;  // which item the text image shows
char s_text_shown[OSD_TEXT_MAX + 1];
uint32_t s_vol_px[VOL_W * VOL_H];

// One cached streaming texture per image kind, rebuilt when the size or renderer changes.
struct BlitCache {
  SDL_Texture *tex;
  SDL_Renderer *owner;
  int w, h;
};
BlitCache s_text_tex;
BlitCache s_menu_tex;
BlitCache s_strip_tex;
BlitCache s_vol_tex;

// Messages run on the program's milliseconds, or on a test's clock.
uint32_t program_ms() { return SDL_GetTicks(); }
uint32_t (*s_clock)() = program_ms;
uint32_t now_ms() { return s_clock(); }
bool reached(uint32_t expiry) { return int32_t(now_ms() - expiry) >= 0; }

void copy_text(char *dst, const char *src) {
  std::strncpy(dst, osd_ascii_text(src).c_str(), OSD_TEXT_MAX);
  dst[OSD_TEXT_MAX] = 0;
}

void expire() {
  if (s_msg.active && s_screen_up && reached(s_msg.expiry)) {
    s_msg.active = 0;
    s_msg.text[0] = 0;
    s_msg.dirty = 1;
    s_needs_clear = 1;
    if (s_next.active) {
      s_msg = s_next;
      s_msg.expiry = now_ms() + uint32_t(s_next.ms);
      s_msg.dirty = 1;
      s_next.active = 0;
    }
  }
  if (s_volume_active && reached(s_volume_expiry)) {
    s_volume_active = 0;
    s_volume_dirty = 1;
    s_needs_clear = 1;
  }
}

// The text's lines, at most `cols` characters each: broken at the last space that leaves a line
// within that, or (a word longer than a line) inside the word.
std::vector<std::string> text_lines(const char *text, int cols) {
  std::vector<std::string> lines;
  std::string rest = text;
  while (int(rest.size()) > cols) {
    size_t cut = rest.rfind(' ', size_t(cols));
    const bool at_space = cut != std::string::npos && cut > 0;
    if (!at_space) cut = size_t(cols);
    lines.push_back(rest.substr(0, cut));
    rest.erase(0, at_space ? cut + 1 : cut);
  }
  lines.push_back(rest);
  return lines;
}

// The image of one text: each line's glyphs at 2x from 4 pixels in, the lines 20 pixels apart.
void rasterize_text(const char *text, int cols) {
  const std::vector<std::string> lines = text_lines(text, cols);
  int longest = 0;
  for (const std::string &line : lines) longest = std::max(longest, int(line.size()));
  const int w = 16 * longest + 8, h = OSD_TEXT_H + OSD_LINE_PITCH * (int(lines.size()) - 1);
  s_text_px.assign(size_t(w) * size_t(h), OSD_BACKGROUND);
  for (size_t l = 0; l < lines.size(); ++l) {
    const int y0 = 4 + OSD_LINE_PITCH * int(l);
    for (size_t i = 0; i < lines[l].size(); ++i) {
      unsigned c = static_cast<unsigned char>(lines[l][i]);
      if (c < 32 || c > 126) c = '?';
      const unsigned char *glyph = FONT8X8[c - 32];
      const int x0 = 4 + 16 * int(i);
      for (int r = 0; r < 8; ++r)
        for (int b = 0; b < 8; ++b) {
          if (!(glyph[r] & (1u << b))) continue;
          for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx)
              s_text_px[size_t(y0 + 2 * r + dy) * size_t(w) + size_t(x0 + 2 * b + dx)] = OSD_INK;
        }
    }
  }
  s_text_w = w;
  s_text_h = h;
}

// How many characters a line may hold where the text image is drawn over a view of this size (0:
// unknown): the image is drawn at the view's whole-number scale with a margin of 8 scaled pixels,
// and must end before the margin on the right.
int line_chars_for_view(int view_w, int view_h) {
  if (view_w <= 0) return OSD_RASTER_MAX_CHARS;
  const int s = view_h < 480 ? 1 : std::min(view_h / 480, 8);
  const int room = (view_w - 16 * s) / s;
  return std::clamp((room - 8) / 16, OSD_LINE_MIN_CHARS, OSD_RASTER_MAX_CHARS);
}

void build_volume_image() {
  for (int y = 0; y < VOL_H; ++y) {
    for (int x = 0; x < VOL_W; ++x) {
      const bool frame = x < 4 || x >= VOL_W - 4 || y < 4 || y >= VOL_H - 4;
      s_vol_px[y * VOL_W + x] = frame ? OSD_FRAME : OSD_BACKGROUND;
    }
  }
  const int fill = (s_volume_pct * 232 + 50) / 100;
  for (int y = 236 - fill; y <= 235; ++y)
    for (int x = 4; x <= 27; ++x) s_vol_px[y * VOL_W + x] = OSD_INK;
  s_volume_dirty = 0;
}

void sdl_blit_argb(BlitCache *cache, SDL_Renderer *r, const uint32_t *px, int w, int h, int dx,
                   int dy, int dw, int dh) {
  if (!cache->tex || cache->owner != r || cache->w != w || cache->h != h) {
    if (cache->tex) SDL_DestroyTexture(cache->tex);
    cache->tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    cache->owner = r;
    cache->w = w;
    cache->h = h;
    if (!cache->tex) return;  // tried again next frame
    SDL_SetTextureBlendMode(cache->tex, SDL_BLENDMODE_BLEND);
  }
  void *dst = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(cache->tex, nullptr, &dst, &pitch) != 0) return;
  for (int y = 0; y < h; ++y)
    std::memcpy(static_cast<uint8_t *>(dst) + size_t(y) * pitch, px + size_t(y) * w, size_t(w) * 4);
  SDL_UnlockTexture(cache->tex);
  SDL_Rect rect{dx, dy, dw > 0 ? dw : w, dh > 0 ? dh : h};
  SDL_RenderCopy(r, cache->tex, nullptr, &rect);
}

}  // namespace

void host_osd_set_clock(uint32_t (*now_ms)()) { s_clock = now_ms ? now_ms : program_ms; }

void host_osd_push(const char *text, int duration_ms) {
  if (!text || !*text) return;
  copy_text(s_msg.text, text);
  s_msg.active = 1;
  s_msg.ms = duration_ms > 0 ? duration_ms : DEFAULT_MS;
  s_msg.expiry = now_ms() + uint32_t(s_msg.ms);
  s_msg.dirty = 1;
  // Behind a message of the start still waiting for the screen, whatever time passes until then.
  if (s_first.active) s_next = s_msg;
}

void host_osd_push_first(const char *text, int duration_ms) {
  if (s_screen_up) return host_osd_push(text, duration_ms);
  if (!text || !*text) return;
  copy_text(s_first.text, text);
  s_first.active = 1;
  s_first.ms = duration_ms > 0 ? duration_ms : DEFAULT_MS;
  s_first.dirty = 1;
}

void host_osd_reset_for_tests() {
  s_msg = s_first = s_next = s_status = TextItem{};
  s_needs_clear = 0;
  s_screen_up = 0;
}

const char *host_osd_notice() { return s_msg.active ? s_msg.text : (s_first.active ? s_first.text : ""); }

int host_osd_set_status(const char *text) {
  if (!text || !*text) {
    const int was = s_status.active;
    if (was) s_needs_clear = 1;
    s_status.active = 0;
    s_status.text[0] = 0;
    s_status.dirty = 1;
    return was;
  }
  copy_text(s_status.text, text);
  s_status.active = 1;
  s_status.dirty = 1;
  return int(std::strlen(s_status.text));
}

void host_osd_show_volume(int percent, int duration_ms) {
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  s_volume_pct = percent;
  s_volume_active = 1;
  s_volume_expiry = now_ms() + uint32_t(duration_ms > 0 ? duration_ms : DEFAULT_MS);
  s_volume_dirty = 1;
}

int host_volume_get() { return s_volume; }
void host_volume_set(int v) { s_volume = v < 0 ? 0 : (v > 100 ? 100 : v); }
int host_volume_adjust(int delta) {
  host_volume_set(s_volume + delta);
  host_osd_show_volume(s_volume, DEFAULT_MS);
  return s_volume;
}

HostOverlayHooks g_host_overlay_hooks = {};

int host_overlay_menu_image(const uint32_t **pixels, int *width, int *height) {
  return g_host_overlay_hooks.menu_image ? g_host_overlay_hooks.menu_image(pixels, width, height) : 0;
}

int host_overlay_strip_image(const uint32_t **pixels, int *width, int *height) {
  return g_host_overlay_hooks.strip_image ? g_host_overlay_hooks.strip_image(pixels, width, height) : 0;
}

float host_overlay_strip_slide() { return g_host_overlay_hooks.strip_slide ? g_host_overlay_hooks.strip_slide() : 0.0f; }

int host_osd_needs_present() {
  const int cleared = s_needs_clear;
  expire();
  const int menus = (g_host_overlay_hooks.strip_needs_present && g_host_overlay_hooks.strip_needs_present()) ||
                    (g_host_overlay_hooks.menu_needs_present && g_host_overlay_hooks.menu_needs_present());
  return menus || s_msg.active || s_first.active || s_status.active || s_volume_active || cleared || s_needs_clear;
}

namespace {

// The screen is up: the messages of the start (set up behind a launcher, or while the window
// opened and the game's first picture was made) would otherwise have run out unseen. Their time
// runs from now; the one that must go first does, and a message pushed before it follows it.
void screen_comes_up() {
  s_screen_up = 1;
  if (s_first.active) {
    if (s_msg.active && !s_next.active) s_next = s_msg;
    s_msg = s_first;
    s_first.active = 0;
  }
  if (s_msg.active) s_msg.expiry = now_ms() + uint32_t(s_msg.ms);
}

}  // namespace

int host_osd_image_for_view(int view_w, int view_h, const uint32_t **pixels, int *width, int *height) {
  if (!s_screen_up) screen_comes_up();
  expire();
  const TextItem *item = s_msg.active ? &s_msg : (s_status.active ? &s_status : nullptr);
  if (!item) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
  }
  const int cols = line_chars_for_view(view_w, view_h);
  if (item != s_text_source || item->dirty || cols != s_text_cols || std::strcmp(item->text, s_text_shown) != 0) {
    rasterize_text(item->text, cols);
    s_text_cols = cols;
    std::memcpy(s_text_shown, item->text, sizeof s_text_shown);
    s_text_source = item;
    s_msg.dirty = 0;
    s_status.dirty = 0;
  }
  if (pixels) *pixels = s_text_px.data();
  if (width) *width = s_text_w;
  if (height) *height = s_text_h;
  return 1;
}

// The card renderers draw the image over the whole window.
int host_osd_image(const uint32_t **pixels, int *width, int *height) {
  int w = 0, h = 0;
  if (sdl_window) SDL_GetWindowSizeInPixels(sdl_window, &w, &h);
  return host_osd_image_for_view(w, h, pixels, width, height);
}

int host_osd_volume_image(const uint32_t **pixels, int *width, int *height) {
  expire();
  if (!s_volume_active) return 0;
  if (s_volume_dirty) build_volume_image();
  if (pixels) *pixels = s_vol_px;
  if (width) *width = VOL_W;
  if (height) *height = VOL_H;
  return 1;
}

int host_osd_present_done() {
  const int active = s_msg.active || s_status.active || s_volume_active;
  if (!active) s_needs_clear = 0;
  return active;
}

void host_osd_draw_sdl(SDL_Renderer *r) {
  if (!r) return;
  int w = 0, h = 0;
  SDL_RenderGetLogicalSize(r, &w, &h);
  if (w <= 0 || h <= 0) {
    SDL_GetRendererOutputSize(r, &w, &h);
    if (w <= 0) w = 640;
  }
  int s = 1, margin = 8;
  const int hh = h > 0 ? h : 480;
  if (hh >= 480) {
    s = hh / 480;
    if (s > 8) s = 8;
    margin = 8 * s;
  }
  const uint32_t *px = nullptr;
  int iw = 0, ih = 0;
  if (g_host_overlay_hooks.menu_image && g_host_overlay_hooks.menu_image(&px, &iw, &ih) && ih > 0) {
    const int dh = hh, dw = iw * hh / ih;
    sdl_blit_argb(&s_menu_tex, r, px, iw, ih, (w - dw) / 2, 0, dw, dh);
  }
  if (g_host_overlay_hooks.strip_image && g_host_overlay_hooks.strip_image(&px, &iw, &ih) && iw > 0) {
    const float slide = g_host_overlay_hooks.strip_slide ? g_host_overlay_hooks.strip_slide() : 1.0f;
    const int dw = w, dh = ih * w / iw;
    sdl_blit_argb(&s_strip_tex, r, px, iw, ih, 0, hh - int(float(dh) * slide), dw, dh);
  }
  if (host_osd_image_for_view(w, hh, &px, &iw, &ih))
    sdl_blit_argb(&s_text_tex, r, px, iw, ih, margin, margin, iw * s, ih * s);
  if (host_osd_volume_image(&px, &iw, &ih)) {
    const int vw = s * VOL_W, vh = s * VOL_H;
    const int x = w - vw - margin >= margin ? w - vw - margin : margin;
    const int y = hh - vh >= 0 ? (hh - vh) / 2 : margin;
    sdl_blit_argb(&s_vol_tex, r, px, iw, ih, x, y, vw, vh);
  }
  if (!s_msg.active && !s_status.active && !s_volume_active) s_needs_clear = 0;
}
