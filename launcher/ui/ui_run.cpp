// The launcher's run loop over Dear ImGui.
#include "launcher/ui/ui_run.h"

#include <SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/fatal.h"
#include "core/write_worker.h"
#include "host/startup/boot_timing.h"
#include "launcher/bindings/binding_model.h"
#include "launcher/bindings/hotkeys_config.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_play.h"
#include "launcher/model/launcher_reads.h"
#include "launcher/model/launcher_writes.h"
#include "launcher/ui/controllers/controllers_ui.h"
#include "launcher/ui/home/footer.h"
#include "launcher/ui/imgui_backend.h"
#include "launcher/ui/mods/mod_work.h"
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
  if (!g_verdict_none.id)
    std::fprintf(stderr, "vantrel: the launcher's pictures are missing from %s: it shows none\n",
                 asset(img.c_str()).c_str());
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

}  // namespace

LauncherFontPaths launcher_font_paths(const char *folder) {
  const auto at = [folder](const char *name) { return folder ? asset_in(folder, name) : asset(name); };
  return {at("assets/fonts/LatoLatin-Regular.ttf"), at("assets/fonts/NotoSansJP-Subset.ttf"),
          at("assets/fonts/NotoSansSymbols2-Regular.ttf"), at("assets/fonts/OpenMoji-black-glyf.ttf")};
}

void launcher_build_fonts(const LauncherFontPaths &fonts, float size) {
  ImFontAtlas *atlas = ImGui::GetIO().Fonts;
  atlas->Clear();
  ImFontConfig base;
  base.OversampleH = base.OversampleV = 2;
  if (!font_file_usable(fonts.main) || !atlas->AddFontFromFileTTF(fonts.main.c_str(), size, &base, kRanges)) {
    // Said where the player looks: the built-in font has no dashes or ellipses and shows "?".
    static bool told = false;
    if (!told)
      std::fprintf(stderr, "vantrel: the launcher's font %s cannot be used; its text falls back to a built-in font\n",
                   fonts.main.c_str());
    told = true;
    add_default_font(atlas, size);
  }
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

namespace {

void apply_scale(const LauncherFontPaths &fonts, const LauncherTheme &theme, float *applied, float scale) {
  launcher_build_fonts(fonts, theme.font_size);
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

bool is_psx(const LauncherModel *m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

// The four d-pad buttons a PlayStation pad's first four binding slots expect.
const int kExpect[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
                        SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
constexpr int kAxisThreshold = 20000;

int active_player(const LauncherModel *m) {
  return m->config_player < 0 ? 0 : m->config_player > 7 ? 7 : m->config_player;
}

void end_binding(LauncherModel *m) {
  if (m->map_all_active)
    launcher_model_map_all_advance(m);
  else
    launcher_model_cancel_capture(m);
}

bool is_key_down(const SDL_Event &e) { return e.type == SDL_KEYDOWN; }
bool is_escape_down(const SDL_Event &e) { return is_key_down(e) && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE; }
bool is_pad_button_down(const SDL_Event &e) { return e.type == SDL_CONTROLLERBUTTONDOWN; }
bool is_pad_axis(const SDL_Event &e) { return e.type == SDL_CONTROLLERAXISMOTION; }

void bind_camera(LauncherModel *m, const SDL_Event &e) {
  launcher_binds_set_camera(m, m->camera_capture_index, int(e.key.keysym.scancode));
  launcher_model_cancel_camera_capture(m);
}

// An assist binding takes any button (a chord when more are held) or a stick direction; Select by
// itself is left for chords, since it is the usual chord modifier.
void route_assist_pad(LauncherModel *m, const SDL_Event &e) {
  if (is_pad_button_down(e)) {
    const uint32_t mask =
        launcher_input_gamepad_button_mask(launcher_pad_id(e.cbutton.which)) | (1u << unsigned(e.cbutton.button));
    if ((mask & (mask - 1)) != 0) {
      launcher_model_set_captured_pad(m, int(mask) + 1000);
      launcher_model_cancel_capture(m);
    } else if (e.cbutton.button != SDL_CONTROLLER_BUTTON_BACK) {
      launcher_model_set_captured_pad(m, e.cbutton.button + 1);
      launcher_model_cancel_capture(m);
    }
  } else if (is_pad_axis(e) && std::abs(int(e.caxis.value)) >= kAxisThreshold) {
    launcher_model_set_captured_pad(m, 100 + 2 * e.caxis.axis + (e.caxis.value > 0 ? 1 : 0));
    launcher_model_cancel_capture(m);
  }
}

// A controller binding. The PlayStation pad takes input only from the player's own gamepad, the
// d-pad only on the d-pad slots, and sticks only on the stick slots (triggers anywhere).
void route_controller_pad(LauncherModel *m, const SDL_Event &e) {
  const bool psx = is_psx(m);
  const int player = active_player(m);
  const int slot = m->capture_button;
  if (psx) {
    const LauncherPadId from =
        launcher_pad_id(is_pad_button_down(e) ? e.cbutton.which : is_pad_axis(e) ? e.caxis.which : -1);
    if (!from.present() || from != m->pad_device_id[player]) return;
    // The press that started the capture is still held: nothing binds until the pad is let go.
    if (controller_capture_release_gate(m)) return;
  }
  if (is_pad_button_down(e)) {
    const int b = e.cbutton.button;
    const bool dpad = b >= SDL_CONTROLLER_BUTTON_DPAD_UP && b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
    if (psx && slot >= 0 && slot < 4 && b != slot + SDL_CONTROLLER_BUTTON_DPAD_UP) return;
    if (psx && slot >= 4 && dpad) return;
    launcher_binds_set_pad_button(m, player + 1, slot, 1, b, 0);
    end_binding(m);
  } else if (is_pad_axis(e) && std::abs(int(e.caxis.value)) >= kAxisThreshold) {
    const int axis = e.caxis.axis;
    if (psx && !(slot >= 16 && slot <= 23) && axis < SDL_CONTROLLER_AXIS_TRIGGERLEFT) return;
    launcher_binds_set_pad_button(m, player + 1, slot, 2, axis, e.caxis.value < 0 ? -1 : 1);
    end_binding(m);
  }
}

void route_keyboard_capture(LauncherModel *m, const SDL_Event &e) {
  const int player = active_player(m) + 1;
  const int slot = m->capture_button, column = m->capture_slot;
  if (launcher_binds_wants_pad_capture(m, player)) {
    if (is_pad_button_down(e)) {
      launcher_binds_set_field(m, player, slot, column, 2, e.cbutton.button);
      launcher_model_cancel_capture(m);
    } else if (is_pad_axis(e) && std::abs(int(e.caxis.value)) > kAxisThreshold) {
      launcher_binds_set_field(m, player, slot, column, e.caxis.value > 0 ? 3 : 4, e.caxis.axis);
      launcher_model_cancel_capture(m);
    }
    return;
  }
  const bool assist = m->offers_assist_bindings && m->capture_assist;
  if (m->profile && m->profile->key_slots >= 2) {
    if (e.type == SDL_MOUSEBUTTONDOWN) {
      if (m->capture_mouse_ok && e.button.button >= 1 && e.button.button <= 5) {
        launcher_binds_set_button_slot(m, player, slot, column, 512 + e.button.button);
        launcher_model_cancel_capture(m);
      }
      return;
    }
    if (!is_key_down(e)) return;
    const int sc = int(e.key.keysym.scancode);
    if (assist)
      launcher_model_set_captured_key(m, sc);
    else if (is_psx(m))
      launcher_binds_set_button_slot(m, player, slot, column, sc);
    else
      launcher_binds_set_field(m, player, slot, column, 1, sc);
    launcher_model_cancel_capture(m);
    return;
  }
  if (!is_key_down(e)) return;
  if (assist)
    launcher_model_set_captured_key(m, int(e.key.keysym.scancode));
  else
    launcher_binds_set_button(m, player, slot, int(e.key.keysym.scancode));
  launcher_model_cancel_capture(m);
}

}  // namespace

bool launcher_route_event(LauncherPlatformWindow *w, LauncherModel *m, const SDL_Event &e) {
  if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE))
    w->close_requested = 1;
  if (any_capture(m) && capture_pad_takes(m, e)) return false;
  // A key let go while a capture listens still reaches the interface, which saw it pressed (the
  // press that started the capture): a key Dear ImGui takes for held presses nothing next time.
  if (e.type == SDL_KEYUP && any_capture(m)) return true;
  if (!m->capture_active) {
    if (m->hotkey_capture_active) {
      if (is_escape_down(e)) {
        cancel_all_captures(m);
      } else if (is_key_down(e) && !(e.key.keysym.scancode >= 224 && e.key.keysym.scancode <= 231)) {
        launcher_binds_set_hotkey(m, m->hotkey_capture_index, int(e.key.keysym.sym), int(e.key.keysym.mod));
        launcher_model_cancel_hk_capture(m);
      }
      return false;
    }
    if (m->camera_capture_active) {
      if (is_escape_down(e))
        cancel_all_captures(m);
      else if (is_key_down(e))
        bind_camera(m, e);
      return false;
    }
    if (e.type == SDL_JOYBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONDOWN) s_pad_nav_armed = true;
    return true;
  }
  // A binding capture listens: input never reaches the interface.
  if (is_escape_down(e)) {
    cancel_all_captures(m);
  } else if (m->camera_capture_active) {
    if (is_key_down(e)) bind_camera(m, e);
  } else if (m->capture_from_pad) {
    if (m->offers_assist_bindings && m->capture_assist)
      route_assist_pad(m, e);
    else
      route_controller_pad(m, e);
  } else {
    route_keyboard_capture(m, e);
  }
  return false;
}

namespace {

int pad_list(LauncherPadListEntry out[8]) {
  const int n = g_pad_count < 0 ? 0 : g_pad_count > 8 ? 8 : g_pad_count;
  for (int i = 0; i < n; ++i) {
    out[i].instance_id = g_pads[i].instance_id;
    std::snprintf(out[i].name, sizeof out[i].name, "%s", g_pads[i].name);
    std::snprintf(out[i].guid, sizeof out[i].guid, "%s", g_pads[i].guid);
  }
  return n;
}

// A PlayStation d-pad slot binds as soon as the player's pad holds the expected d-pad button, so
// map-all runs through the d-pad even when button events were taken by the interface.
void pad_capture_upkeep(LauncherModel *m) {
  if (!m->capture_active || !m->capture_from_pad || m->capture_assist) return;
  // The press that started the capture is let go without an event that reaches the capture (a
  // button's release binds nothing): the pad at rest opens the capture.
  if (controller_capture_release_gate(m)) return;
  const int player = active_player(m);
  const LauncherPadId pad = m->pad_device_id[player];
  const int slot = m->capture_button;
  if (slot < 0 || slot > 3 || !is_psx(m) || !pad.present() || capture_pad_waits_for_starter(pad)) return;
  if (launcher_input_gamepad_button_mask(pad) & (1u << unsigned(kExpect[slot]))) {
    launcher_binds_set_pad_button(m, player + 1, slot, 1, kExpect[slot], 0);
    end_binding(m);
  }
}

// A stop signal only sets a flag, and an idle launcher sleeps in the window system's event wait,
// which the signal does not end: a small watcher turns the flag into a quit event, which does.
class StopSignalWatch {
 public:
  StopSignalWatch() : thread_([this] { watch(); }) {}
  ~StopSignalWatch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  StopSignalWatch(const StopSignalWatch &) = delete;
  StopSignalWatch &operator=(const StopSignalWatch &) = delete;

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      if (psx_soft_exit_signal_pending()) {
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
        return;
      }
      wake_.wait_for(lock, std::chrono::milliseconds(50));
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

void (*launcher_after_frame_hook)(LauncherPlatformWindow *w, LauncherModel *m) = nullptr;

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
  launcher_play_forget();
  const char *nav = std::getenv("LNG_NAV_ALWAYS");
  const bool nav_always = nav && nav[0] == '1';
  g_th = theme;
  ui_backend_init(w->window, w->gl_context);
  launcher_boot_timing_mark("oui:imgui_gl_ready");
  load_textures(m);
  launcher_boot_timing_mark("oui:textures_loaded");
  const LauncherFontPaths fonts = launcher_font_paths();
  launcher_debug_init();
  const char *smoke_env = std::getenv("LNG_SMOKE_FRAMES");
  const int smoke = smoke_env ? SDL_atoi(smoke_env) : 0;
  const char *force_env = std::getenv("LNG_FORCE_SCALE");
  const bool force_scale = force_env && force_env[0] && std::atof(force_env) > 1.0;

  float applied_scale = 0.0f;
  int counted = 0;
  Uint32 last_input = SDL_GetTicks();
  bool first_swap = true;
  const bool present_rect = launcher_platform_can_present_rect(w);
  int shown_w = 0, shown_h = 0;  // the size of the back buffer the last frame was drawn into
  StopSignalWatch stop_watch;
  std::vector<SDL_Event> held_keys;  // releases that wait for the next frame
  while (m->result == 0 && !w->close_requested && !psx_soft_exit_signal_pending()) {
    if (smoke > 0 && ++counted > smoke) {
      m->result = 2;
      break;
    }
    // An idle launcher sleeps until something happens: for a second after the last input (hover
    // tooltips, dialogs placing themselves), while a job or a capture runs, while a script drives
    // it and while a disc is being checked, it draws at least every 16 ms; otherwise it waits up
    // to a second for an event.
    const bool hot = smoke > 0 || launcher_debug_active() || m->job_busy || mod_work_pending() || any_capture(m) ||
                     SDL_GetTicks() - last_input < 1000 || launcher_writes_pending() || launcher_play_waits(m) ||
                     launcher_reads_pending() || launcher_model_disc_checks_pending();
    SDL_Event e;
    std::vector<SDL_Event> batch;
    // A release held back from the last frame is this frame's without a wait.
    if (SDL_WaitEventTimeout(&e, !held_keys.empty() ? 0 : hot ? 16 : 1000)) {
      last_input = SDL_GetTicks();
      do batch.push_back(e);
      while (SDL_PollEvent(&e));
    }
    for (SDL_Event &ev : ui_backend_frame_events(&held_keys, std::move(batch))) {
      // An exposed, resized or shown window has lost what it showed: the next frame is whole.
      if (ev.type == SDL_WINDOWEVENT) ui_backend_invalidate();
      if (launcher_route_event(w, m, ev)) ui_backend_process_event(&ev);
    }
    launcher_platform_refresh_metrics(w);
    if (present_rect && (w->pixel_width != shown_w || w->pixel_height != shown_h)) {
      // The window changed size. A software rasteriser (Mesa's) learns the new size of its back
      // buffer only at a swap: a frame drawn before one would land in the old buffer, lower by
      // the height lost, and show so through a partial present. One swap first, then the frame
      // is drawn whole into the buffer of the new size.
      if (shown_w > 0) launcher_platform_present(w);
      ui_backend_invalidate();
      shown_w = w->pixel_width;
      shown_h = w->pixel_height;
    }
    if (w->display_scale != applied_scale) apply_scale(fonts, *theme, &applied_scale, w->display_scale);
    g_pad_count = launcher_input_poll(g_pads, 8, m->offers_gyro);
    // The answers of the reads are taken first: the frame that takes the files the launcher opened
    // on goes on with them as any later frame does.
    launcher_reads_poll(m);
    // While the files the launcher opened on are read, the bindings and the model's own state are
    // the read's: only the wait is told.
    if (!m->start_pending) {
      LauncherPadListEntry pads[8];
      launcher_binds_sync_psx_pad_sources(m, pads, pad_list(pads));
      capture_pad_polled(m);
      pad_capture_upkeep(m);
      launcher_model_poll_prepare_disc(m);
    }
    // The ends of the launcher's writes, and the waits still under way, are told once a frame.
    psx_write_worker_deliver();
    if (!m->start_pending && launcher_play_poll(m)) footer_press_play(m);
    ui_backend_new_frame();
    ui_popups_frame_begin();
    ui_backend_set_gamepad_nav(!capture_pad_holds_nav(m) && !any_capture(m) && s_pad_nav_armed);
    if (force_scale) {
      io.DisplaySize = ImVec2(float(w->width), float(w->height));
      io.DisplayFramebufferScale = ImVec2(w->display_scale, w->display_scale);
    }
    ImGui::NewFrame();
    ui_backend_tab_from_cursor();
    if (nav_always) ui_backend_force_nav_cursor_visible();
    draw_ui(m, *theme, w->width);
    capture_pad_frame_drawn(m);
    ImGui::Render();
    const float clear[4] = {theme->bg.r, theme->bg.g, theme->bg.b, theme->bg.a};
    const UiDamageRect drawn = ui_backend_render(clear, present_rect);
    ++s_frames_drawn;
    if (launcher_after_frame_hook) launcher_after_frame_hook(w, m);
    launcher_debug_step(w, m);
    // A software rasteriser spends most of a frame filling pixels: where the window can show a
    // part of its back buffer, only the pixels that changed are drawn and shown.
    if (!present_rect)
      launcher_platform_present(w);
    else if (!drawn.empty() &&
             !launcher_platform_present_rect(w, drawn.x0, drawn.y0, drawn.x1 - drawn.x0, drawn.y1 - drawn.y0))
      ui_backend_invalidate();
    if (first_swap) launcher_boot_timing_mark("oui:first_swap");
    first_swap = false;
  }

  launcher_input_shutdown();
  free_textures();
  ui_backend_shutdown();
  ImGui::DestroyContext();
  g_th = nullptr;
  if ((w->close_requested || psx_soft_exit_signal_pending()) && m->result == 0) m->result = 2;
  if (m->result == 1 || m->result == 3) {
    // The game reads the players' gamepads from input.ini: write them as last seen.
    LauncherPadListEntry pads[8];
    launcher_binds_prepare_psx_launch(m, pads, pad_list(pads));
  }
  return m->result;
}
