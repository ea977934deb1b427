// Dear ImGui draw data on OpenGL 3.3 core, drawn again only where it changed.
#include "launcher/ui/render/ui_gl_renderer.h"

#define GL_GLEXT_PROTOTYPES 1
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "launcher/ui/render/ui_damage.h"

namespace {

struct Program {
  GLuint id = 0;
  GLint proj = -1, tex = -1;
};

// The indices a list is drawn with: its own, or a copy without the triangles that an opaque
// window drawn later hides; per command, where its indices start in `data` and how many.
struct ListIndices {
  const ImDrawIdx *data = nullptr;
  size_t size = 0;
  std::vector<unsigned int> first, count;
  std::vector<ImDrawIdx> kept;
};

struct Renderer {
  Program textured, solid;
  std::vector<ListIndices> lists;
  GLuint vao = 0, vbo = 0, ebo = 0, font = 0;
  size_t vbo_size = 0, ebo_size = 0;  // in vertices and indices
  UiDamageTracker damage;
};
Renderer s_r;

// Dear ImGui's own shading: the vertex colour times the texture (the font atlas carries a white
// texel for untextured shapes). Positions are in display units, projected by ProjMtx.
const char *const kVertex =
    "#version 330\n"
    "uniform mat4 ProjMtx;\n"
    "layout (location = 0) in vec2 Position;\n"
    "layout (location = 1) in vec2 UV;\n"
    "layout (location = 2) in vec4 Color;\n"
    "out vec2 Frag_UV;\n"
    "out vec4 Frag_Color;\n"
    "void main() {\n"
    "  Frag_UV = UV;\n"
    "  Frag_Color = Color;\n"
    "  gl_Position = ProjMtx * vec4(Position.xy, 0, 1);\n"
    "}\n";
const char *const kTexturedShader =
    "#version 330\n"
    "uniform sampler2D Texture;\n"
    "in vec2 Frag_UV;\n"
    "in vec4 Frag_Color;\n"
    "out vec4 Out_Color;\n"
    "void main() { Out_Color = Frag_Color * texture(Texture, Frag_UV.st); }\n";
// The white texel multiplies by one: an untextured shape is its vertex colour.
const char *const kSolidShader =
    "#version 330\n"
    "in vec2 Frag_UV;\n"
    "in vec4 Frag_Color;\n"
    "out vec4 Out_Color;\n"
    "void main() { Out_Color = Frag_Color; }\n";

GLuint compile(GLenum kind, const char *src) {
  const GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512] = {};
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    std::fprintf(stderr, "[launcher] interface shader does not build: %s\n", log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

bool link(Program *p, const char *fragment) {
  const GLuint vs = compile(GL_VERTEX_SHADER, kVertex), fs = compile(GL_FRAGMENT_SHADER, fragment);
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return false;
  }
  p->id = glCreateProgram();
  glAttachShader(p->id, vs);
  glAttachShader(p->id, fs);
  glLinkProgram(p->id);
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p->id, GL_LINK_STATUS, &ok);
  if (!ok) {
    std::fprintf(stderr, "[launcher] interface shaders do not link\n");
    glDeleteProgram(p->id);
    p->id = 0;
    return false;
  }
  p->proj = glGetUniformLocation(p->id, "ProjMtx");
  p->tex = glGetUniformLocation(p->id, "Texture");
  return true;
}

// In order of generality: each kind draws the same pixels for the kinds before it (an opaque
// colour blends to itself; the white texel multiplies by exactly one).
enum Kind { kOpaqueFill, kFill, kTextured };

struct Tri {
  Kind kind;
  float area;  // in display units squared
};

// An opaque untextured triangle replaces what lies under it, so blending it is wasted work.
Tri tri_of(const ImDrawList *list, const ImDrawCmd &cmd, const ImDrawIdx *idx, GLuint font, const ImVec2 &white) {
  const ImDrawVert *v[3];
  for (int k = 0; k < 3; ++k) v[k] = &list->VtxBuffer[int(cmd.VtxOffset + idx[k])];
  const float area = std::fabs((v[1]->pos.x - v[0]->pos.x) * (v[2]->pos.y - v[0]->pos.y) -
                               (v[2]->pos.x - v[0]->pos.x) * (v[1]->pos.y - v[0]->pos.y)) * 0.5f;
  if (reinterpret_cast<uintptr_t>(cmd.TextureId) != font) return {kTextured, area};
  bool opaque = true;
  for (int k = 0; k < 3; ++k) {
    if (v[k]->uv.x != white.x || v[k]->uv.y != white.y) return {kTextured, area};
    if ((v[k]->col >> IM_COL32_A_SHIFT & 0xFF) != 0xFF) opaque = false;
  }
  return {opaque ? kOpaqueFill : kFill, area};
}

// Every change of kind is one more draw call, and on a software rasteriser a draw call costs as
// much as shading a few thousand pixels; Dear ImGui interleaves panel fills, their anti-aliased
// edges and text, which would split a list into hundreds of draws. So a run of triangles is drawn
// as the most general kind among them as long as the triangles drawn more expensively than they
// need cover no more than this many pixels; big fills keep their cheap kind.
constexpr float kPromoteArea = 4096.0f;
float s_promote_area = kPromoteArea;
bool s_occlude = true;
int s_draw_calls = 0;  // in the last frame drawn

struct DrawState {
  int kind = -1;
  GLuint texture = 0;
};

void use_kind(DrawState *st, Kind k) {
  if (st->kind == k) return;
  if (k == kOpaqueFill)
    glDisable(GL_BLEND);
  else if (st->kind == kOpaqueFill || st->kind < 0)
    glEnable(GL_BLEND);
  const bool was_textured = st->kind == kTextured;
  if (st->kind < 0 || was_textured != (k == kTextured)) glUseProgram(k == kTextured ? s_r.textured.id : s_r.solid.id);
  st->kind = k;
}

// The indices of a run of triangles span [lo, hi].
struct Span {
  unsigned int lo = ~0u, hi = 0;
};

// `first`: the run's first index, counted from the list's first.
void draw_range(const ImDrawCmd &cmd, size_t vtx_base, size_t idx_base, unsigned int first, unsigned int count,
                const Span &span) {
  ++s_draw_calls;
  glDrawRangeElementsBaseVertex(GL_TRIANGLES, span.lo, span.hi, GLsizei(count),
                                sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                reinterpret_cast<void *>((idx_base + first) * sizeof(ImDrawIdx)),
                                GLint(vtx_base + cmd.VtxOffset));
}

void setup_state(const ImDrawData *d) {
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glDisable(GL_PRIMITIVE_RESTART);
  glEnable(GL_SCISSOR_TEST);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  const float L = d->DisplayPos.x, R = d->DisplayPos.x + d->DisplaySize.x;
  const float T = d->DisplayPos.y, B = d->DisplayPos.y + d->DisplaySize.y;
  const float proj[4][4] = {
      {2.0f / (R - L), 0.0f, 0.0f, 0.0f},
      {0.0f, 2.0f / (T - B), 0.0f, 0.0f},
      {0.0f, 0.0f, -1.0f, 0.0f},
      {(R + L) / (L - R), (T + B) / (B - T), 0.0f, 1.0f},
  };
  for (const Program *p : {&s_r.textured, &s_r.solid}) {
    glUseProgram(p->id);
    glUniformMatrix4fv(p->proj, 1, GL_FALSE, &proj[0][0]);
    if (p->tex >= 0) glUniform1i(p->tex, 0);
  }
  glActiveTexture(GL_TEXTURE0);
  glBindSampler(0, 0);
  glBindVertexArray(s_r.vao);
  glBindBuffer(GL_ARRAY_BUFFER, s_r.vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s_r.ebo);
}

// The lists drawn before a modal window lie under its opaque background: their triangles inside it
// cannot show, and setting them up and shading them is most of a frame's work under a dialog.
// `list`: the first list not cut; `rect`: the hidden part in display units.
struct Occluder {
  int list = 0;
  ImVec4 rect;
};

Occluder modal_occluder(const ImDrawData *d) {
  Occluder o;
  const ImGuiWindow *w = ImGui::GetTopMostPopupModal();
  if (!w || !w->Active || w->Hidden || w->Collapsed || (w->Flags & ImGuiWindowFlags_NoBackground)) return o;
  const ImU32 bg = ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_PopupBg]);
  if ((bg >> IM_COL32_A_SHIFT & 0xFF) != 0xFF) return o;
  int at = -1;
  for (int n = 0; n < d->CmdListsCount; ++n)
    if (d->CmdLists[n] == w->DrawList) at = n;
  if (at <= 0) return o;
  // The background was drawn in that colour, not faded (a dialog opened under a pushed alpha).
  const ImVector<ImDrawVert> &vtx = w->DrawList->VtxBuffer;
  if (std::none_of(vtx.begin(), vtx.end(), [bg](const ImDrawVert &v) { return v.col == bg; })) return o;
  // The background starts under the title bar; its rounded corners and the pixel of its
  // anti-aliased edge are kept out.
  const float inset = w->WindowRounding + 1.0f;
  o.rect = ImVec4(w->Pos.x + inset, w->Pos.y + std::max(w->TitleBarHeight() + 1.0f, inset), w->Pos.x + w->Size.x - inset,
                  w->Pos.y + w->Size.y - inset);
  if (o.rect.z > o.rect.x && o.rect.w > o.rect.y) o.list = at;
  return o;
}

bool inside(const ImVec4 &r, const ImVec2 &p) { return p.x >= r.x && p.x <= r.z && p.y >= r.y && p.y <= r.w; }

void index_lists(const ImDrawData *d, const Occluder &o) {
  s_r.lists.resize(size_t(d->CmdListsCount));
  for (int n = 0; n < d->CmdListsCount; ++n) {
    const ImDrawList *l = d->CmdLists[n];
    ListIndices &li = s_r.lists[size_t(n)];
    li.first.clear();
    li.count.clear();
    if (n >= o.list) {
      li.data = l->IdxBuffer.Data;
      li.size = size_t(l->IdxBuffer.Size);
      for (const ImDrawCmd &cmd : l->CmdBuffer) {
        li.first.push_back(cmd.IdxOffset);
        li.count.push_back(cmd.ElemCount);
      }
      continue;
    }
    li.kept.clear();
    for (const ImDrawCmd &cmd : l->CmdBuffer) {
      li.first.push_back(unsigned(li.kept.size()));
      for (unsigned int i = 0; !cmd.UserCallback && i + 2 < cmd.ElemCount; i += 3) {
        const ImDrawIdx *t = &l->IdxBuffer[int(cmd.IdxOffset + i)];
        bool hidden = true;
        for (int k = 0; k < 3 && hidden; ++k) hidden = inside(o.rect, l->VtxBuffer[int(cmd.VtxOffset + t[k])].pos);
        if (!hidden) li.kept.insert(li.kept.end(), t, t + 3);
      }
      li.count.push_back(unsigned(li.kept.size()) - li.first.back());
    }
    li.data = li.kept.data();
    li.size = li.kept.size();
  }
}

// Every list goes into one vertex and one index buffer, filled before the first draw, so that no
// draw waits for the buffer to be refilled under it.
void upload(const ImDrawData *d, std::vector<size_t> *vtx_base, std::vector<size_t> *idx_base) {
  size_t vtx = 0, idx = 0;
  for (int n = 0; n < d->CmdListsCount; ++n) {
    vtx_base->push_back(vtx);
    idx_base->push_back(idx);
    vtx += size_t(d->CmdLists[n]->VtxBuffer.Size);
    idx += s_r.lists[size_t(n)].size;
  }
  // The buffers only grow: a new store every frame would be fresh memory to fault in.
  if (vtx > s_r.vbo_size) {
    s_r.vbo_size = vtx + vtx / 2;
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(s_r.vbo_size * sizeof(ImDrawVert)), nullptr, GL_STREAM_DRAW);
  }
  if (idx > s_r.ebo_size) {
    s_r.ebo_size = idx + idx / 2;
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(s_r.ebo_size * sizeof(ImDrawIdx)), nullptr, GL_STREAM_DRAW);
  }
  for (int n = 0; n < d->CmdListsCount; ++n) {
    const ImDrawList *l = d->CmdLists[n];
    const ListIndices &li = s_r.lists[size_t(n)];
    glBufferSubData(GL_ARRAY_BUFFER, GLintptr((*vtx_base)[size_t(n)] * sizeof(ImDrawVert)),
                    GLsizeiptr(size_t(l->VtxBuffer.Size) * sizeof(ImDrawVert)), l->VtxBuffer.Data);
    if (li.size)
      glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, GLintptr((*idx_base)[size_t(n)] * sizeof(ImDrawIdx)),
                      GLsizeiptr(li.size * sizeof(ImDrawIdx)), li.data);
  }
}

void draw_lists(const ImDrawData *d, int fb_h, const UiDamageRect &dmg) {
  index_lists(d, s_occlude ? modal_occluder(d) : Occluder{});
  std::vector<size_t> vtx_base, idx_base;
  upload(d, &vtx_base, &idx_base);
  const ImVec2 off = d->DisplayPos, scale = d->FramebufferScale;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  DrawState st;
  for (int n = 0; n < d->CmdListsCount; ++n) {
    const ImDrawList *list = d->CmdLists[n];
    const ListIndices &li = s_r.lists[size_t(n)];
    for (int c = 0; c < list->CmdBuffer.Size; ++c) {
      const ImDrawCmd &cmd = list->CmdBuffer[c];
      const unsigned int first = li.first[size_t(c)], count = li.count[size_t(c)];
      if (cmd.UserCallback) {
        if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
          setup_state(d);
          st = DrawState{};
        } else {
          cmd.UserCallback(list, &cmd);
        }
        continue;
      }
      // The clip rectangle in framebuffer pixels, cut to the damage (y grows upwards in GL).
      const ImVec2 cmin((cmd.ClipRect.x - off.x) * scale.x, (cmd.ClipRect.y - off.y) * scale.y);
      const ImVec2 cmax((cmd.ClipRect.z - off.x) * scale.x, (cmd.ClipRect.w - off.y) * scale.y);
      if (cmax.x <= cmin.x || cmax.y <= cmin.y || count == 0) continue;
      int x0 = int(cmin.x), y0 = int(float(fb_h) - cmax.y);
      int x1 = x0 + int(cmax.x - cmin.x), y1 = y0 + int(cmax.y - cmin.y);
      x0 = std::max(x0, dmg.x0);
      x1 = std::min(x1, dmg.x1);
      y0 = std::max(y0, fb_h - dmg.y1);
      y1 = std::min(y1, fb_h - dmg.y0);
      if (x1 <= x0 || y1 <= y0) continue;
      glScissor(x0, y0, x1 - x0, y1 - y0);
      const GLuint tex = GLuint(reinterpret_cast<uintptr_t>(cmd.GetTexID()));
      if (tex != st.texture) {
        glBindTexture(GL_TEXTURE_2D, tex);
        st.texture = tex;
      }
      // Runs of triangles, each drawn with the state of its most general kind.
      unsigned int run = 0;
      Kind run_kind = kTextured;
      float promoted = 0;  // pixels of the run drawn as a more general kind than they need
      float run_area = 0;
      Span span;
      const ImDrawIdx *idx = li.data + first;
      for (unsigned int i = 0; i + 2 < count; i += 3) {
        const Tri t = tri_of(list, cmd, idx + i, s_r.font, white);
        if (i == 0) {
          run_kind = t.kind;
        } else if (t.kind < run_kind && promoted + t.area <= s_promote_area) {
          promoted += t.area;
        } else if (t.kind > run_kind && run_area <= s_promote_area) {
          promoted = run_area;  // the whole run so far is of less general kinds
          run_kind = t.kind;
        } else if (t.kind != run_kind) {
          use_kind(&st, run_kind);
          draw_range(cmd, vtx_base[size_t(n)], idx_base[size_t(n)], first + run, i - run, span);
          run = i;
          run_kind = t.kind;
          promoted = run_area = 0;
          span = Span{};
        }
        run_area += t.area;
        for (int k = 0; k < 3; ++k) {
          span.lo = std::min(span.lo, unsigned(idx[i + k]));
          span.hi = std::max(span.hi, unsigned(idx[i + k]));
        }
      }
      if (count > run) {
        use_kind(&st, run_kind);
        draw_range(cmd, vtx_base[size_t(n)], idx_base[size_t(n)], first + run, count - run, span);
      }
    }
  }
}

}  // namespace

bool ui_gl_init() {
  if (!link(&s_r.textured, kTexturedShader) || !link(&s_r.solid, kSolidShader)) {
    ui_gl_shutdown();
    return false;
  }
  glGenVertexArrays(1, &s_r.vao);
  glGenBuffers(1, &s_r.vbo);
  glGenBuffers(1, &s_r.ebo);
  glBindVertexArray(s_r.vao);
  glBindBuffer(GL_ARRAY_BUFFER, s_r.vbo);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s_r.ebo);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), reinterpret_cast<void *>(IM_OFFSETOF(ImDrawVert, pos)));
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert), reinterpret_cast<void *>(IM_OFFSETOF(ImDrawVert, uv)));
  glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                        reinterpret_cast<void *>(IM_OFFSETOF(ImDrawVert, col)));
  glBindVertexArray(0);
  ImGuiIO &io = ImGui::GetIO();
  io.BackendRendererName = "launcher_gl3";
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  ui_damage_reset(&s_r.damage);
  return true;
}

void ui_gl_shutdown() {
  ui_gl_destroy_font_texture();
  for (Program *p : {&s_r.textured, &s_r.solid})
    if (p->id) glDeleteProgram(p->id);
  if (s_r.vao) glDeleteVertexArrays(1, &s_r.vao);
  if (s_r.vbo) glDeleteBuffers(1, &s_r.vbo);
  if (s_r.ebo) glDeleteBuffers(1, &s_r.ebo);
  s_r = Renderer{};
  if (ImGui::GetCurrentContext()) {
    ImGuiIO &io = ImGui::GetIO();
    io.BackendRendererName = nullptr;
    io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
  }
}

void ui_gl_create_font_texture() {
  ImGuiIO &io = ImGui::GetIO();
  unsigned char *pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  glGenTextures(1, &s_r.font);
  glBindTexture(GL_TEXTURE_2D, s_r.font);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(s_r.font)));
  ui_gl_invalidate();
}

void ui_gl_destroy_font_texture() {
  if (!s_r.font) return;
  glDeleteTextures(1, &s_r.font);
  s_r.font = 0;
  if (ImGui::GetCurrentContext()) ImGui::GetIO().Fonts->SetTexID(nullptr);
  ui_gl_invalidate();
}

void ui_gl_invalidate() { ui_damage_reset(&s_r.damage); }

UiDamageRect ui_gl_render(const ImDrawData *d, const float clear[4], bool kept) {
  const int fb_w = int(d->DisplaySize.x * d->FramebufferScale.x), fb_h = int(d->DisplaySize.y * d->FramebufferScale.y);
  if (fb_w <= 0 || fb_h <= 0 || !s_r.textured.id) return UiDamageRect{0, 0, 0, 0};
  if (!kept) ui_damage_reset(&s_r.damage);
  const UiDamageRect dmg = ui_damage_update(&s_r.damage, d, fb_w, fb_h, clear);
  if (dmg.empty()) return dmg;
  glViewport(0, 0, fb_w, fb_h);
  setup_state(d);
  glScissor(dmg.x0, fb_h - dmg.y1, dmg.x1 - dmg.x0, dmg.y1 - dmg.y0);
  glClearColor(clear[0], clear[1], clear[2], clear[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  s_draw_calls = 0;
  draw_lists(d, fb_h, dmg);
  glBindVertexArray(0);
  glDisable(GL_SCISSOR_TEST);
  return dmg;
}

int ui_gl_draw_calls() { return s_draw_calls; }

void ui_gl_set_promote_area(float pixels) { s_promote_area = pixels < 0 ? kPromoteArea : pixels; }

void ui_gl_set_occlusion(bool on) { s_occlude = on; }
