// The launcher in a real window under Xvfb (Mesa), read back from the X server: shrunk from
// outside (as a player drags its corner) it shows the frame it drew for its new size, with the
// notice line and the Play button inside; and a refusal under "Use OpenBIOS" that names a long
// path is drawn whole inside the System panel, the path over more lines.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/xvfb_support.h"
#include "launcher/launcher_c.h"
#include "launcher/launcher_test_support.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/home/window_probe.h"
#include "launcher/ui/ui_run.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_platform.h"
#include "launcher/window/launcher_theme.h"
#include "x_window_grab.h"

namespace {

using namespace window_probe;

// The frame just drawn, read from the back buffer before it is shown.
XWindowPixels drawn_frame(const LauncherPlatformWindow *w) {
  XWindowPixels f;
  f.w = w->pixel_width;
  f.h = w->pixel_height;
  std::vector<uint8_t> up(size_t(f.w) * f.h * 3);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, f.w, f.h, GL_RGB, GL_UNSIGNED_BYTE, up.data());
  f.rgb.resize(up.size());
  const size_t row = size_t(f.w) * 3;
  for (int y = 0; y < f.h; ++y) std::memcpy(&f.rgb[size_t(y) * row], &up[size_t(f.h - 1 - y) * row], row);
  return f;
}

// The launcher window as the X server shows it.
bool shown_frame(const LauncherPlatformWindow *w, XWindowPixels *g) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w->window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  return x_read_window(info.info.x11.display, info.info.x11.window, g);
}

std::string x11_id(const LauncherPlatformWindow *w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w->window, &info) || info.subsystem != SDL_SYSWM_X11) return std::string();
  return std::to_string(static_cast<unsigned long>(info.info.x11.window));
}

// The pixels of a box where the window shows something else than the frame drawn; -1 when the
// two differ in size.
int differing_pixels(const XWindowPixels &shown, const XWindowPixels &drawn, int x0, int y0, int x1, int y1,
                     std::string *first) {
  if (shown.w != drawn.w || shown.h != drawn.h) return -1;
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(shown.h, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(shown.w, x1); ++x) {
      const uint8_t *a = shown.at(x, y), *b = drawn.at(x, y);
      if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) <= 6) continue;
      if (n++ == 0) *first = "(" + std::to_string(x) + "," + std::to_string(y) + ")";
    }
  return n;
}

// Runs the launcher on a 1280 x 800 display (its window opens at 920 x 736) with a driver called
// after every frame; returns why it failed, "skip: ..." when it cannot run here.
std::string run_launcher(OrlixLauncherCConfig cfg, OrlixLauncherCSettings settings,
                         void (*driver)(LauncherPlatformWindow *, LauncherModel *)) {
  SDL_Quit();
  const XvfbScreenScope display("1280x800x24");
  if (!display.why().empty()) return "skip: " + display.why();
  if (!tool_present("xdotool")) return "skip: xdotool is not installed";
  cfg.system_name = "PLAYSTATION";
  cfg.system_id = "psx";
  cfg.media_noun = "Disc";
  // The bindings the launcher writes go into the test's folder.
  const std::string dir = launcher_test_dir(), keybinds = dir + "/keybinds.ini", config_ini = dir + "/config.ini";
  cfg.keybinds_path = keybinds.c_str();
  cfg.config_ini_path = config_ini.c_str();
  unsetenv("LNG_SCRIPT");
  unsetenv("LNG_SMOKE_FRAMES");
  g_seen.clear();
  launcher_i18n_set_observer(observe);
  launcher_after_frame_hook = driver;
  char out[512] = "";
  orlix_launcher_run_window("Castavel", &settings, &cfg, nullptr, nullptr, out, sizeof out);
  launcher_after_frame_hook = nullptr;
  launcher_i18n_set_observer(nullptr);
  SDL_Quit();
  return "";
}

// ---- a window shrunk from outside ----

struct Shrink {
  int next = 0, settle = 0, frames = 0;
  std::string id, failure;
  std::vector<std::string> checked;
};
Shrink g_shrink;
const int kShrinkTo[][2] = {{700, 500}, {640, 480}};
constexpr const char *kNotice =
    "When the game last ended, memory card 1 was NOT written to /home/player/cards/card1.mcd: No space left on device";

void shrink_step(LauncherPlatformWindow *w, LauncherModel *m) {
  std::vector<Seen> frame;
  frame.swap(g_seen);
  Shrink &s = g_shrink;
  if (++s.frames > 6000) {
    s.failure = "gave up after 6000 frames";
    m->result = 2;
    return;
  }
  if (s.id.empty()) {
    s.id = x11_id(w);
    std::snprintf(m->notice, sizeof m->notice, "%s", kNotice);
    return;
  }
  if (s.next >= int(std::size(kShrinkTo))) {
    m->result = 2;
    return;
  }
  const int want_w = kShrinkTo[s.next][0], want_h = kShrinkTo[s.next][1];
  if (w->width != want_w || w->height != want_h) {
    if (s.settle++ == 10)
      run({"xdotool", "windowsize", s.id, std::to_string(want_w), std::to_string(want_h)});
    return;
  }
  // Some frames at the new size, the last with the Play button and the notice drawn.
  const Seen *play = seen(frame, "##play");
  const Seen *notice = seen(frame, kNotice);
  if (++s.settle < 40 || !play || !notice) return;
  const std::string size = std::to_string(want_w) + "x" + std::to_string(want_h);
  if (play->pos.x + play->size.x > want_w || play->pos.y + 30 > want_h)
    s.failure += size + ": the Play button is laid out outside the window\n";
  XWindowPixels shown;
  if (!shown_frame(w, &shown)) {
    s.failure += size + ": the window cannot be read from the X server\n";
  } else {
    const XWindowPixels drawn = drawn_frame(w);
    std::string first;
    const struct {
      const char *what;
      int x0, y0, x1, y1;
    } boxes[] = {
        {"the notice line", 0, int(notice->pos.y), want_w, int(notice->pos.y + 3 * notice->size.y)},
        {"the Play button", int(play->pos.x), int(play->pos.y), want_w, int(play->pos.y + 40)},
        {"the window", 0, 0, want_w, want_h},
    };
    for (const auto &b : boxes) {
      const int n = differing_pixels(shown, drawn, b.x0, b.y0, b.x1, b.y1, &first);
      if (n == 0) continue;
      s.failure += size + ": " + b.what + " is not shown as drawn (" +
                   (n < 0 ? "the window is " + std::to_string(shown.w) + "x" + std::to_string(shown.h)
                          : std::to_string(n) + " pixels differ, first at " + first) +
                   ")\n";
    }
  }
  s.checked.push_back(size);
  ++s.next;
  s.settle = 0;
}

}  // namespace

// The launcher opens at 920 x 736 on a 1280 x 800 display; shrunk from outside to 700 x 500 and
// then to 640 x 480, the window shows the frame laid out for its new size: its notice line and its
// Play button inside it, where the launcher drew them.
TEST(LauncherWindowFit, ShrunkWindowShowsItsNoticeLineAndPlayButton) {
  g_shrink = Shrink{};
  OrlixLauncherCConfig cfg{};
  cfg.players = 1;
  OrlixLauncherCSettings settings{};
  const std::string why = run_launcher(cfg, settings, shrink_step);
  if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
  ASSERT_EQ(why, "");
  ASSERT_EQ(g_shrink.checked.size(), std::size(kShrinkTo)) << g_shrink.failure;
  EXPECT_EQ(g_shrink.failure, "");
}

namespace {

// ---- the refusal under "Use OpenBIOS" ----

// The demo's folder, deep enough that its path is wider than the panel.
const std::string kRomFolder = "/home/player/Downloads/castavel-demo-build-2026-12/runtime/bin";
const std::string kRefusal = "This demo runs only on its own boot ROM, demo.rom (at " + kRomFolder +
                             "/demo.rom): OpenBIOS cannot stand in for it.";

int refuse_openbios(const char *path, OrlixLauncherCBiosVerify *out) {
  std::memset(out, 0, sizeof *out);
  if (path && path[0]) {
    out->ok = 1;
  } else {
    std::snprintf(out->message, sizeof out->message, "%s", kRefusal.c_str());
  }
  return 1;
}

// A glyph the last frame drew in one colour: its character, its box and the box it is clipped to.
struct Glyph {
  char ch;
  ImVec2 p0, p1;
  ImVec4 clip;
  float line_top;  // the top of its line of text
};

std::vector<Glyph> glyphs_in_colour(ImU32 colour) {
  std::vector<Glyph> out;
  const ImFont *font = ImGui::GetFont();
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  const ImDrawData *dd = ImGui::GetDrawData();
  for (int l = 0; dd && l < dd->CmdListsCount; ++l) {
    const ImDrawList *dl = dd->CmdLists[l];
    for (const ImDrawCmd &cmd : dl->CmdBuffer) {
      for (unsigned i = 0; i + 5 < cmd.ElemCount; i += 6) {
        const ImDrawVert &a = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i]];
        const ImDrawVert &c = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i + 2]];
        if (a.col != colour || (a.uv.x == white.x && a.uv.y == white.y)) continue;
        for (const ImFontGlyph &g : font->Glyphs)
          if (g.Codepoint < 128 && g.U0 == a.uv.x && g.V0 == a.uv.y && g.U1 == c.uv.x && g.V1 == c.uv.y) {
            out.push_back({char(g.Codepoint), a.pos, c.pos, cmd.ClipRect, a.pos.y - g.Y0});
            break;
          }
      }
    }
  }
  return out;
}

struct Refusal {
  int step = 0, settle = 0, frames = 0;
  std::string id, failure, lines;
  bool checked = false;
};
Refusal g_refusal;

void refusal_step(LauncherPlatformWindow *w, LauncherModel *m) {
  std::vector<Seen> frame;
  frame.swap(g_seen);
  Refusal &r = g_refusal;
  if (++r.frames > 6000) {
    r.failure = "gave up after 6000 frames at step " + std::to_string(r.step);
    m->result = 2;
    return;
  }
  switch (r.step) {
    case 0:
      r.id = x11_id(w);
      launcher_model_set_view(m, 1);
      ++r.step;
      return;
    case 1: {
      // The player presses "Use OpenBIOS" on the Settings page.
      const Seen *button = seen(frame, "Use OpenBIOS");
      if (!button || r.settle++ < 5) return;
      if (r.settle % 60 == 6)
        run({"xdotool", "mousemove", "--window", r.id, std::to_string(int(button->pos.x + 12)),
             std::to_string(int(button->pos.y + 12)), "click", "1"});
      if (m->bios_request_refused) {
        ++r.step;
        r.settle = 0;
        // The page scrolls: the player brings its end, the System panel's, into view.
        run({"xdotool", "mousemove", "--window", r.id, std::to_string(int(button->pos.x + 12)),
             std::to_string(int(button->pos.y + 12)), "click", "--repeat", "12", "5"});
      }
      return;
    }
    case 2: {
      if (r.settle++ < 20) return;
      const LauncherTheme theme = launcher_theme_for_id("psx");
      const ImU32 warn =
          ImGui::ColorConvertFloat4ToU32(ImVec4(theme.warn.r, theme.warn.g, theme.warn.b, theme.warn.a));
      const std::vector<Glyph> glyphs = glyphs_in_colour(warn);
      // Every glyph of the refusal inside the box it is clipped to (the panel) and in the window;
      // together, in the order drawn, they spell the whole refusal.
      std::string text, cut;
      float last_y = -1;
      for (const Glyph &g : glyphs) {
        if (last_y >= 0 && std::fabs(g.line_top - last_y) > 2) r.lines += "|";
        last_y = g.line_top;
        r.lines += g.ch;
        text += g.ch;
        if (g.p1.x > g.clip.z + 0.5f || g.p0.x < g.clip.x - 0.5f || g.p1.x > w->width)
          cut += std::string(1, g.ch) + " at x " + std::to_string(int(g.p0.x)) + " (clipped at " +
                 std::to_string(int(g.clip.z)) + "); ";
      }
      std::string want;
      for (char ch : kRefusal)
        if (ch != ' ') want += ch;
      if (text != want) r.failure += "the refusal drawn is \"" + r.lines + "\"\n";
      if (!cut.empty()) r.failure += "glyphs past the panel's edge: " + cut + "\n";
      // And the window shows it as drawn.
      XWindowPixels shown;
      if (!shown_frame(w, &shown)) {
        r.failure += "the window cannot be read from the X server\n";
      } else if (!glyphs.empty()) {
        std::string first;
        float y0 = 1e9f, y1 = 0;
        for (const Glyph &g : glyphs) {
          y0 = std::min(y0, g.p0.y);
          y1 = std::max(y1, g.p1.y);
        }
        const int n = differing_pixels(shown, drawn_frame(w), 0, int(y0), w->width, int(y1) + 1, &first);
        if (n != 0) r.failure += "the refusal's rows are not shown as drawn (" + std::to_string(n) + ", " + first + ")\n";
      }
      r.checked = true;
      m->result = 2;
      return;
    }
    default:
      return;
  }
}

}  // namespace

// "Use OpenBIOS" on the Settings page of a demo kept in a deep folder: the refusal names the demo's
// boot ROM where it is, and every word of it, the path's end and "demo.rom):" included, is drawn
// inside the System panel and shown in the window.
TEST(LauncherWindowFit, RefusalNamingALongPathIsShownWhole) {
  g_refusal = Refusal{};
  OrlixLauncherCConfig cfg{};
  cfg.players = 1;
  cfg.offers_bios_panel = 1;
  cfg.bios_verify = refuse_openbios;
  OrlixLauncherCSettings settings{};
  std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s/demo.rom", kRomFolder.c_str());
  const std::string why = run_launcher(cfg, settings, refusal_step);
  if (why.rfind("skip: ", 0) == 0) GTEST_SKIP() << why.substr(6);
  ASSERT_EQ(why, "");
  ASSERT_TRUE(g_refusal.checked) << g_refusal.failure;
  EXPECT_EQ(g_refusal.failure, "") << "lines drawn: " << g_refusal.lines;
}
