// The script driver: "view:", "player:", "capbtn:", "caphk:", "size:", "click:", "key:",
// "wait:", "shot:", "texts:", "watch:", "await:", "newcard:", "bios:", "card:", "pickdir:", "play"
// and "quit", split at ";".
#include "launcher/window/launcher_script.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_writes.h"
#include "launcher/ui/file_picker.h"
#include "launcher/ui/home/footer.h"
#include "launcher/util/net_text.h"
#include "launcher/window/launcher_platform.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

static constexpr int kMaxCommands = 64;
static char g_script[2048];
static char *g_commands[kMaxCommands];
static int g_count = 0, g_next = 0, g_wait = 0;
static bool g_active = false;
// "watch:" names a file rewritten whole after every frame from then on: the frames drawn so far
// and what "texts:" writes, so that a test sees the window go on drawing and what it says.
static std::string g_watch;
static long g_frames = 0;
// Every label the last frame looked up for drawing, in order: what a "texts:" command writes.
static std::vector<std::string> g_frame_labels;

// The observer that was there before the script's (a test's own), still told of every label.
static void (*g_outer_observer)(const char *key) = nullptr;

static void record_label(const char *key) {
  g_frame_labels.emplace_back(key);
  if (g_outer_observer) g_outer_observer(key);
}

// The labels of the frame just drawn, then the game's title, the notice line and the BIOS verdict
// the pages show with them (its text and whether it is drawn as a warning), one item a line.
static void write_texts(const char *path, const LauncherModel *m, bool quiet = false) {
  FILE *f = std::fopen(path, "w");
  if (!f) {
    std::fprintf(stderr, "[dbg] texts FAILED -> %s\n", path);
    return;
  }
  // The watch tells too whether the files the launcher opened on have answered (until then only
  // the wait is shown),
  // and whether a write of the launcher's is still under way.
  if (quiet)
    std::fprintf(f, "frames: %ld\nfiles read: %d\nwrites waiting: %d\n", g_frames, m->start_pending ? 0 : 1,
                 launcher_writes_pending() ? 1 : 0);
  for (const std::string &label : g_frame_labels) std::fprintf(f, "label: %s\n", label.c_str());
  std::fprintf(f, "title: %s\n", m->title ? m->title : "");
  std::fprintf(f, "notice: %s\n", m->notice);
  std::fprintf(f, "wizard open: %d\nbios ok: %d\nbios warning: %d\nbios message: %s\n", m->wizard_open, m->bios_ok,
               m->bios_warning, m->bios_message);
  if (quiet) {
    // What the work on the player's files found, as the window shows it: the BIOS taken or
    // refused, the mods page's last word, each card's blocks, the discs' files and the built-in
    // picker's folder.
    std::fprintf(f, "bios path: %s\nbios refused: %d\n", m->settings.bios_path, m->bios_request_refused);
    std::fprintf(f, "mod status: %s\n", m->mod_status);
    // The disc's own check, still reading the image's checksum, and how far.
    std::fprintf(f, "disc checking: %d %.7f\n", m->disc_verdict.checking, double(m->disc_verdict.check_progress));
    for (int slot = 0; slot < 2; ++slot)
      std::fprintf(f, "card %d: %s; read %d, formatted %d, used %04x\n", slot + 1,
                   slot == 0 ? m->settings.memcard1_path : m->settings.memcard2_path, m->memcard_inspected[slot],
                   m->memcard_formatted[slot], unsigned(m->memcard_used_mask[slot]));
    for (int i = 0; i < launcher_model_disc_count(m); ++i)
      std::fprintf(f, "disc %d: %s\n", i + 1, launcher_model_disc_path(m, i));
    if (g_rom_picker.open) {
      std::fprintf(f, "picker folder: %s\npicker error: %s\n", g_rom_picker.directory, g_rom_picker.error);
      for (const std::string &name : builtin_picker_names_shown()) std::fprintf(f, "picker entry: %s\n", name.c_str());
    }
  }
  std::fclose(f);
  if (!quiet) std::fprintf(stderr, "[dbg] texts -> %s\n", path);
}

// Whole at once: a reader never sees half a frame's texts.
static void write_watch(const LauncherModel *m) {
  const std::string next = g_watch + ".new";
  write_texts(next.c_str(), m, true);
  std::rename(next.c_str(), g_watch.c_str());
}

void launcher_script_watch_handoff(const char *text) {
  if (g_watch.empty()) return;
  ++g_frames;
  const std::string next = g_watch + ".new";
  if (FILE *f = std::fopen(next.c_str(), "w")) {
    std::fprintf(f, "frames: %ld\nfiles read: 1\nwrites waiting: 0\nhandoff: 1\nnotice: %s\n", g_frames, text);
    std::fclose(f);
    std::rename(next.c_str(), g_watch.c_str());
  }
}

void launcher_debug_init() {
  g_count = g_next = g_wait = 0;
  g_active = false;
  g_watch.clear();
  g_frames = 0;
  const char *s = std::getenv("LNG_SCRIPT");
  if (!s || !s[0]) return;
  std::snprintf(g_script, sizeof g_script, "%s", s);
  char *p = g_script;
  while (*p && g_count < kMaxCommands) {
    char *end = std::strchr(p, ';');
    if (end) *end = '\0';
    char *cmd = p;
    while (*cmd == ' ') ++cmd;
    if (*cmd) g_commands[g_count++] = cmd;
    if (!end) break;
    p = end + 1;
  }
  g_active = g_count > 0;
  if (g_active) {
    void (*outer)(const char *) = launcher_i18n_observer();
    if (outer != record_label) g_outer_observer = outer;
    launcher_i18n_set_observer(record_label);
    std::fprintf(stderr, "[dbg] script: %d commands\n", g_count);
  }
}

bool launcher_debug_active() { return g_active; }

int launcher_debug_command_count() { return g_count; }

static bool starts(const char *s, const char *prefix, const char **rest) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(s, prefix, n) != 0) return false;
  *rest = s + n;
  return true;
}

static void post_key(SDL_Keycode key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = key;
  e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
  SDL_PushEvent(&e);
  e.type = SDL_KEYUP;
  e.key.state = SDL_RELEASED;
  SDL_PushEvent(&e);
}

static void run_step(LauncherPlatformWindow *w, LauncherModel *m) {
  if (!g_active || !m || m->result != 0) return;
  if (g_wait > 0) {
    --g_wait;
    return;
  }
  const char *arg = nullptr;
  // The script acts on what the player would: nothing but the wait is shown until the files the
  // launcher opened on have answered.
  if (m->start_pending && (g_next >= g_count || !starts(g_commands[g_next], "watch:", &arg))) return;
  if (g_next >= g_count) {
    m->result = 2;
    return;
  }
  const char *cmd = g_commands[g_next++];
  if (starts(cmd, "view:", &arg)) {
    static const struct {
      const char *name;
      int page;
    } kViews[] = {{"dashboard", 0}, {"settings", 1}, {"controller", 2}, {"assist_tools", 5}, {"credits", 6}};
    for (const auto &v : kViews)
      if (std::strcmp(arg, v.name) == 0) launcher_model_set_view(m, v.page);
  } else if (starts(cmd, "player:", &arg)) {
    const int n = std::atoi(arg);
    m->config_player = n < 0 ? 0 : n > 7 ? 7 : n;
  } else if (starts(cmd, "capbtn:", &arg)) {
    launcher_model_begin_capture(m, std::atoi(arg));
  } else if (starts(cmd, "caphk:", &arg)) {
    launcher_model_begin_hk_capture(m, std::atoi(arg));
  } else if (starts(cmd, "size:", &arg)) {
    int sw = 0, sh = 0;
    if (std::sscanf(arg, "%dx%d", &sw, &sh) == 2 && sw > 0 && sh > 0 && w && w->window) {
      SDL_SetWindowSize(w->window, sw, sh);
      launcher_platform_refresh_metrics(w);
    }
  } else if (starts(cmd, "click:", &arg)) {
    float x = 0, y = 0;
    if (std::sscanf(arg, "%f,%f", &x, &y) == 2 && w && w->window) {
      SDL_WarpMouseInWindow(w->window, int(x), int(y));
      SDL_Event e{};
      e.type = SDL_MOUSEMOTION;
      e.motion.windowID = SDL_GetWindowID(w->window);
      e.motion.x = int(x);
      e.motion.y = int(y);
      SDL_PushEvent(&e);
      SDL_Event b{};
      b.type = SDL_MOUSEBUTTONDOWN;
      b.button.windowID = e.motion.windowID;
      b.button.button = SDL_BUTTON_LEFT;
      b.button.state = SDL_PRESSED;
      b.button.clicks = 1;
      b.button.x = int(x);
      b.button.y = int(y);
      SDL_PushEvent(&b);
      b.type = SDL_MOUSEBUTTONUP;
      b.button.state = SDL_RELEASED;
      SDL_PushEvent(&b);
    }
  } else if (starts(cmd, "key:", &arg)) {
    SDL_Keycode k = std::strcmp(arg, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(arg);
    if (k == SDLK_UNKNOWN) std::fprintf(stderr, "[dbg] unknown key: %s\n", arg);
    else post_key(k);
  } else if (starts(cmd, "wait:", &arg)) {
    g_wait = std::atoi(arg);
  } else if (starts(cmd, "shot:", &arg)) {
    if (w && w->pixel_width > 0 && w->pixel_height > 0) launcher_capture_png(arg, w->pixel_width, w->pixel_height);
  } else if (starts(cmd, "texts:", &arg)) {
    write_texts(arg, m);
  } else if (starts(cmd, "watch:", &arg)) {
    g_watch = arg;
  } else if (starts(cmd, "await:", &arg)) {
    // The script goes on once the file exists (a test has made ready what comes next).
    if (access(arg, F_OK) != 0) --g_next;
  } else if (starts(cmd, "newcard:", &arg)) {
    // "newcard:<slot>,<path>": the memory card page's New, the file already chosen.
    const char *comma = std::strchr(arg, ',');
    if (comma) launcher_model_new_memcard(m, std::atoi(arg), comma + 1);
  } else if (starts(cmd, "bios:", &arg)) {
    launcher_model_request_bios_path(m, arg);
  } else if (starts(cmd, "card:", &arg)) {
    // "card:<slot>,<path>": the memory card page's Browse, the file already chosen.
    const char *comma = std::strchr(arg, ',');
    if (comma) launcher_model_set_memcard_path(m, std::atoi(arg), comma + 1);
  } else if (starts(cmd, "pickdir:", &arg)) {
    // The built-in picker for a BIOS, showing the folder named.
    open_builtin_file_picker(m, kPickBios, nullptr, nullptr, 0, nullptr, false);
    std::snprintf(g_rom_picker.directory, sizeof g_rom_picker.directory, "%s", arg);
  } else if (std::strcmp(cmd, "play") == 0) {
    footer_press_play(m);
  } else if (std::strcmp(cmd, "quit") == 0) {
    m->result = 2;
  } else {
    std::fprintf(stderr, "[dbg] unknown command: %s\n", cmd);
  }
}

void launcher_debug_step(LauncherPlatformWindow *w, LauncherModel *m) {
  ++g_frames;
  run_step(w, m);
  if (!g_watch.empty() && m) write_watch(m);
  g_frame_labels.clear();
}

bool launcher_capture_png(const char *path, int width, int height) {
  if (width <= 0 || height <= 0 || !path) return false;
  std::vector<unsigned char> px(size_t(width) * height * 3), flipped(px.size());
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, px.data());
  const size_t row = size_t(width) * 3;
  for (int y = 0; y < height; ++y) std::memcpy(&flipped[size_t(y) * row], &px[size_t(height - 1 - y) * row], row);
  if (!stbi_write_png(path, width, height, 3, flipped.data(), int(row))) {
    std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
    return false;
  }
  std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
  return true;
}
