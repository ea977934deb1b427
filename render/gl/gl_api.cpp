/*
 * Defines the pointers named by the header's list and fills them from the driver through SDL.
 */
#include "render/gl/gl_api.h"

#include <SDL.h>

#define PSX_GL_DEFINE(type, name) type p_##name = nullptr;
PSX_GL_ENTRY_POINTS(PSX_GL_DEFINE)
#undef PSX_GL_DEFINE

int gl_api_load(const char **missing) {
#define PSX_GL_FETCH(type, name)                                               \
  p_##name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));             \
  if (!p_##name) {                                                             \
    if (missing) *missing = #name;                                             \
    return 0;                                                                  \
  }
  // Loading stops at the first missing name, so the pointers after it keep their earlier value,
  // null on a first load.
  PSX_GL_ENTRY_POINTS(PSX_GL_FETCH)
#undef PSX_GL_FETCH
  return 1;
}
