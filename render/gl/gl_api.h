/*
 * Keeps one list of OpenGL functions and expands it wherever each of them needs the same
 * treatment: here to declare the pointers, in the source file to define and to fetch them. The
 * pointers start null and become usable once gl_api_load has returned nonzero, which needs a
 * current context. They are plain globals shared by all code that includes this header.
 */
#pragma once
// OpenGL entry points beyond core 1.1: fetched from the driver by name once a context is current.
#include <GL/gl.h>
#include <GL/glext.h>

// X is a macro taking a pointer type and a function name, applied once per row. A new row is
// thereby declared, defined and fetched with no other edit, but it also becomes a requirement:
// loading fails on a driver that lacks it. The name must be spelled exactly as the driver exports
// it, since the fetch turns it into the lookup string, and the type must match the function, since
// the fetched address is simply cast to it.
#define PSX_GL_ENTRY_POINTS(X)                                                   \
  X(PFNGLCREATESHADERPROC, glCreateShader)                                       \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                                       \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                                     \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                         \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                               \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                                       \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                     \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                                       \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                         \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                       \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                             \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                                           \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                           \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                                             \
  X(PFNGLUNIFORM1FPROC, glUniform1f)                                             \
  X(PFNGLUNIFORM2IPROC, glUniform2i)                                             \
  X(PFNGLUNIFORM4IPROC, glUniform4i)                                             \
  X(PFNGLUNIFORM2FPROC, glUniform2f)                                             \
  X(PFNGLUNIFORM4FPROC, glUniform4f)                                             \
  X(PFNGLBLENDCOLORPROC, glBlendColor)                                           \
  X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                             \
  X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                     \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                 \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                 \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                     \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                                           \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                                           \
  X(PFNGLBUFFERDATAPROC, glBufferData)                                           \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                         \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                 \
  X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)         \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                 \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                 \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                           \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                       \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                   \
  X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                 \
  X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                               \
  X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                         \
  X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                               \
  X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                         \
  X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)

// The row for glUseProgram becomes: extern PFNGLUSEPROGRAMPROC p_glUseProgram. The p_ prefix keeps
// the pointers from clashing with functions of the same name that the GL headers or library may
// declare.
#define PSX_GL_DECLARE(type, name) extern type p_##name;
// The helper macro is needed for this one expansion and is undefined right after, so it does not
// leak into files that include this header; the list itself stays defined for the source file.
PSX_GL_ENTRY_POINTS(PSX_GL_DECLARE)
#undef PSX_GL_DECLARE

// Fetches every entry point; 0 when any one is missing (the name is given back).
int gl_api_load(const char **missing);
