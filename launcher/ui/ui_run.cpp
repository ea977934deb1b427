// The launcher's run loop over Dear ImGui.
#include "launcher/ui/ui_run.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/startup/boot_timing.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/ui_frame.h"
#include "launcher/ui/ui_textures.h"
#include "launcher/ui/ui_widgets.h"
#include "launcher/window/launcher_platform.h"
#include "launcher/window/launcher_script.h"
#include "launcher/window/launcher_theme.h"

LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_cart[5], g_verdict_ok,
    g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
LauncherPadInfo g_pads[8];
int g_pad_count = 0;

namespace {

bool s_pad_nav_armed = false;
int s_frames_drawn = 0;

const char *const kCartFiles[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                   "cart_green.tga"};
const ImWchar kRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0, 0x25FF,
                                 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};

struct Fonts {
  std::string main, japanese, symbols, emoji;
};

LauncherTexture load_img(const std::string &name) { return launcher_texture_load(asset(name.c_str()).c_str()); }

// A 32-bit TGA carries its own alpha; anything else (or a file that cannot be read) is keyed
// out by its top-left colour.
LauncherTexture load_pad_image(const std::string &path) {
  unsigned char header[18];
  bool rgba = false;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    rgba = std::fread(header, 1, sizeof header, f) == sizeof header && header[16] == 32;
    std::fclose(f);
  }
  return rgba ? launcher_texture_load(path.c_str()) : launcher_texture_load_colorkey(path.c_str(), 24);
}

void load_textures(const LauncherModel *m) {
  const LauncherSystemProfile *p = m->profile;
  g_boxart = m->boxart_path && m->boxart_path[0] ? launcher_texture_load(asset(m->boxart_path).c_str())
                                                 : load_img("assets/img/boxart.tga");
  const std::string img = "assets/img/";
  g_pad = load_pad_image(asset((img + (p && p->pad_image ? p->pad_image : "pad.tga")).c_str()));
  if (p && p->pad_image_analog) g_pad_analog = load_img(img + p->pad_image_analog);
  if (p && p->pad_image_digital) g_pad_digital = load_img(img + p->pad_image_digital);
  if (p && p->brand_image) {
    if (p->brand_image[0]) g_brand = load_img(img + p->brand_image);
  } else {
    g_brand = load_img(img + "brand_mark.tga");
  }
  if (p && p->wordmark_image && p->wordmark_image[0]) g_wordmark = load_img(img + p->wordmark_image);
  if (m->tpak_count > 0)
    for (int i = 0; i < 5; ++i) g_cart[i] = load_img(img + kCartFiles[i]);
  g_verdict_ok = load_img(img + "verdict_ok.tga");
  g_verdict_warn = load_img(img + "verdict_warn.tga");
  g_verdict_bad = load_img(img + "verdict_bad.tga");
  g_verdict_none = load_img(img + "verdict_none.tga");
  g_memcard = load_img(img + "memcard.tga");
}

void free_textures() {
  LauncherTexture *all[] = {&g_boxart, &g_pad, &g_pad_analog, &g_pad_digital, &g_brand, &g_verdict_ok,
                            &g_verdict_warn, &g_verdict_bad, &g_verdict_none, &g_memcard, &g_wordmark,
                            &g_cart[0], &g_cart[1], &g_cart[2], &g_cart[3], &g_cart[4]};
  for (LauncherTexture *t : all) {
    if (t->id) launcher_texture_free(t);
    *t = LauncherTexture{};
  }
}

// Only a file that opens and starts like a TrueType or OpenType font reaches the atlas: a broken
// file would otherwise fail the whole atlas build.
bool font_file_usable(const std::string &path) {
  if (path.empty()) return false;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char tag[4] = {};
  const bool read = std::fread(tag, 1, 4, f) == 4;
  std::fclose(f);
  if (!read) return false;
  return (tag[0] == 0 && tag[1] == 1 && tag[2] == 0 && tag[3] == 0) || std::memcmp(tag, "true", 4) == 0 ||
         std::memcmp(tag, "OTTO", 4) == 0;
}

void add_default_font(ImFontAtlas *atlas, float size) {
  ImFontConfig cfg;
  cfg.SizePixels = size;
  atlas->AddFontDefault(&cfg);
}

void build_fonts(const Fonts &fonts, float size) {
  ImFontAtlas *atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  ImFontConfig base;
  base.OversampleH = base.OversampleV = 2;
  if (!font_file_usable(fonts.main) || !atlas->AddFontFromFileTTF(fonts.main.c_str(), size, &base, kRanges))
    add_default_font(atlas, size);
  struct Merge {
    const std::string *path;
    const ImWchar *ranges;
    bool snap;
  };
  const Merge merges[] = {{&fonts.japanese, atlas->GetGlyphRangesJapanese(), false},
                          {&fonts.symbols, kSymbolRanges, true}};
  for (const Merge &mg : merges) {
    if (!font_file_usable(*mg.path)) continue;
    ImFontConfig c;
    c.MergeMode = true;
    c.OversampleH = c.OversampleV = 2;
    c.PixelSnapH = mg.snap;
    atlas->AddFontFromFileTTF(mg.path->c_str(), size, &c, mg.ranges);
  }
  // The emoji ranges lie beyond U+FFFF, which a 16-bit glyph index cannot name: the emoji font
  // is merged only when the atlas holds 32-bit glyphs.
  if (ui_backend_wide_glyphs() && font_file_usable(fonts.emoji)) {
    static const ImWchar kEmojiRanges[] = {ImWchar(0x1F300), ImWchar(0x1F5FF), ImWchar(0x1F600), ImWchar(0x1F64F),
                                           ImWchar(0x1F680), ImWchar(0x1F6FF), ImWchar(0x1F900), ImWchar(0x1F9FF), 0};
    ImFontConfig c;
    c.MergeMode = true;
    c.OversampleH = c.OversampleV = 2;
    c.PixelSnapH = true;
    atlas->AddFontFromFileTTF(fonts.emoji.c_str(), size, &c, kEmojiRanges);
  }
  if (!atlas->Build()) {
    // A font that passed the header check but does not parse: start again with the default.
    atlas->Clear();
    add_default_font(atlas, size);
    atlas->Build();
  }
}

void apply_scale(const Fonts &fonts, const LauncherTheme &theme, float *applied, float scale) {
  build_fonts(fonts, theme.font_size);
  ui_backend_rebuild_font_texture();
  launcher_style_from_theme(theme, &ImGui::GetStyle());
  if (*applied == 0.0f) launcher_boot_timing_mark("oui:fonts_built");
  *applied = scale;
}

bool any_capture(const LauncherModel *m) {
  return m->capture_active || m->hotkey_capture_active || m->camera_capture_active;
}

void cancel_all_captures(LauncherModel *m) {
  launcher_model_cancel_capture(m);
  launcher_model_cancel_hk_capture(m);
  launcher_model_cancel_camera_capture(m);
}

bool is_escape_down(const SDL_Event &e) {
  return e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE;
}

// While a capture listens, input never reaches the interface: Escape ends every capture; the
// binding itself is completed by the controller pages' capture routing.
void route_event(LauncherPlatformWindow *w, LauncherModel *m, const SDL_Event &e) {
  if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
    w->close_requested = 1;
  if (any_capture(m)) {
    if (is_escape_down(e)) cancel_all_captures(m);
    return;
  }
  if (e.type == SDL_JOYBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONDOWN) s_pad_nav_armed = true;
  ui_backend_process_event(&e);
}

}  // namespace

int launcher_backend_frames_drawn() { return s_frames_drawn; }

int launcher_backend_run(LauncherPlatformWindow *w, LauncherModel *m, const LauncherTheme *theme) {
  launcher_boot_timing_mark("oui:backend_run:begin");
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  s_pad_nav_armed = false;
  s_frames_drawn = 0;
  const char *nav = std::getenv("LNG_NAV_ALWAYS");
  const bool nav_always = nav && nav[0] == '1';
  g_th = theme;
  ui_backend_init(w->window, w->gl_context);
  launcher_boot_timing_mark("oui:imgui_gl_ready");
  load_textures(m);
  launcher_boot_timing_mark("oui:textures_loaded");
  const Fonts fonts{asset("assets/fonts/LatoLatin-Regular.ttf"), asset("assets/fonts/NotoSansJP-Subset.ttf"),
                    asset("assets/fonts/NotoSansSymbols2-Regular.ttf"),
                    asset("assets/fonts/OpenMoji-black-glyf.ttf")};
  launcher_debug_init();
  const char *smoke_env = std::getenv("LNG_SMOKE_FRAMES");
  const int smoke = smoke_env ? SDL_atoi(smoke_env) : 0;
  const char *force_env = std::getenv("LNG_FORCE_SCALE");
  const bool force_scale = force_env && force_env[0] && std::atof(force_env) > 1.0;

  float applied_scale = 0.0f;
  int counted = 0;
  bool first_swap = true;
  while (m->result == 0 && !w->close_requested) {
    if (smoke > 0 && ++counted > smoke) {
      m->result = 2;
      break;
    }
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 16)) {
      route_event(w, m, e);
      while (SDL_PollEvent(&e)) route_event(w, m, e);
    }
    launcher_platform_refresh_metrics(w);
    if (w->display_scale != applied_scale) apply_scale(fonts, *theme, &applied_scale, w->display_scale);
    g_pad_count = launcher_input_poll(g_pads, 8, m->offers_gyro);
    launcher_model_poll_prepare_disc(m);
    ui_backend_new_frame();
    ui_backend_set_gamepad_nav(!any_capture(m) && s_pad_nav_armed);
    if (force_scale) {
      io.DisplaySize = ImVec2(float(w->width), float(w->height));
      io.DisplayFramebufferScale = ImVec2(w->display_scale, w->display_scale);
    }
    ImGui::NewFrame();
    if (nav_always) ui_backend_force_nav_cursor_visible();
    draw_ui(m, *theme, w->width);
    ImGui::Render();
    glViewport(0, 0, w->pixel_width, w->pixel_height);
    glClearColor(theme->bg.r, theme->bg.g, theme->bg.b, theme->bg.a);
    glClear(GL_COLOR_BUFFER_BIT);
    ui_backend_render();
    ++s_frames_drawn;
    launcher_debug_step(w, m);
    launcher_platform_present(w);
    if (first_swap) launcher_boot_timing_mark("oui:first_swap");
    first_swap = false;
  }

  launcher_input_shutdown();
  free_textures();
  ui_backend_shutdown();
  ImGui::DestroyContext();
  g_th = nullptr;
  if (w->close_requested && m->result == 0) m->result = 2;
  return m->result;
}
