// The window icon: "vantrel.png" in an assets folder beside the executable.
#include <SDL.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <stb/stb_image.h>

#include "core/regular_file.h"
#include "host/present/window_setup.h"

// Finds, decodes and sets the window's icon. The search folder comes from the APPIMAGE path, else
// argv0, else SDL's base path, and the first candidate there that is a regular file wins. That
// path is looked up once and kept; applying the icon decodes the file into a surface, gives it to
// SDL and frees it. A missing or undecodable picture is no error: the window simply gets no icon
// from here.
static std::string parent_of_absolute(const char *path) {
  char buf[PATH_MAX];
  std::string abs;
  if (path[0] == '/') {
    abs = path;
  } else if (getcwd(buf, sizeof buf)) {
    abs = std::string(buf) + "/" + path;
  } else {
    abs = path;
  }
  const size_t slash = abs.rfind('/');
  return slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : abs.substr(0, slash));
}

static bool regular_file(const std::string &p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

static std::once_flag s_icon_once;
static std::string *s_icon_path = nullptr;  // lives until exit

const char *psx_window_icon_path(const char *argv0) {
  // Only the first call's argv0 counts. Later calls get the same pointer, which stays valid
  // because the string is static; an empty string records that nothing was found.
  std::call_once(s_icon_once, [argv0] {
    static std::string cached;
    s_icon_path = &cached;
    std::string base;
    const char *appimage = std::getenv("APPIMAGE");
    if (appimage && *appimage) {
      base = parent_of_absolute(appimage);
    } else if (argv0 && *argv0) {
      base = parent_of_absolute(argv0);
    } else if (char *sdl_base = SDL_GetBasePath()) {
      base = sdl_base;
      SDL_free(sdl_base);  // SDL2 hands over ownership
      // SDL ends the folder with a slash: "/opt/x/" becomes "/opt/x", while the root stays "/".
      if (base.size() > 1 && base.back() == '/') base.pop_back();
    } else {
      base = ".";
    }
    cached = psx_window_icon_find(base);
  });
  return s_icon_path->c_str();
}

std::string psx_window_icon_find(const std::string &base) {
  const std::string candidates[3] = {base + "/assets/vantrel.png", base + "/vantrel.png",
                                     base + "/../assets/vantrel.png"};
  for (const std::string &c : candidates)
    if (regular_file(c)) return c;
  return std::string();
}

SDL_Surface *psx_window_icon_surface(const char *path) {
  // A window icon is a small picture; anything far larger is not one.
  constexpr std::uint64_t kIconFileLimit = 8ull * 1024 * 1024;
  std::vector<unsigned char> data;
  if (!path || psx_read_regular_file(path, kIconFileLimit, &data) != PsxFileStatus::Ok || data.empty()) return nullptr;
  int w = 0, h = 0, n = 0;
  // The file limit keeps the length within an int. The 4 asks for four channels whatever the file
  // holds, which is why a row is w * 4 bytes below.
  unsigned char *px = stbi_load_from_memory(data.data(), int(data.size()), &w, &h, &n, 4);
  if (!px) return nullptr;
  SDL_Surface *copy = nullptr;
  if (w > 0 && h > 0) {
    // The surface over the decoder's pixels is duplicated so that the pixels can go at once.
    if (SDL_Surface *s = SDL_CreateRGBSurfaceWithFormatFrom(px, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888)) {
      copy = SDL_DuplicateSurface(s);
      SDL_FreeSurface(s);
    }
  }
  stbi_image_free(px);
  return copy;
}

void psx_apply_window_icon(SDL_Window *window, const char *argv0) {
  if (!window) return;
  const char *path = psx_window_icon_path(argv0);
  if (!*path) return;
  if (SDL_Surface *s = psx_window_icon_surface(path)) {
    // SDL keeps its own converted copy, so the surface can be freed straight after.
    SDL_SetWindowIcon(window, s);
    SDL_FreeSurface(s);
  }
}
