/*
 * Draws guide-line layers over the current frame and fills guide-line grids from a configuration
 * description. A renderer stages each grid as vertices plus one index command; the caller then
 * writes the positions into pos and uploads them, and Set ties the buffers to a program just
 * before drawing. DrawDPGL sets up blending, uniforms and textures, then draws the process-wide
 * layers in a fixed order, later ones blending over earlier ones. The zone lists change their
 * binder when a camera is given, so that shared state is put back after each draw.
 */
#include "qvsvm_dpgl.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qvsvm_var_read.h"
#include "svec.h"
#include "ustr.h"
#include "varconv.h"

namespace {

constexpr int kAttrStride = 12;  // texture coordinate, colour
constexpr int kPosStride = 8;    // position
constexpr uint8_t kTwoFloats = qvx_attrib_format(QVX_GL_FLOAT, 2);
constexpr uint8_t kFourBytes = qvx_attrib_format(QVX_GL_UBYTE, 4);

const tag_vec4_f32 kWhite{1.0f, 1.0f, 1.0f, 1.0f};
const tag_vec4_f32 kZoneColours[3] = {
    {1.0f, 0.0f, 0.0f, 0.3f},  // red
    {1.0f, 1.0f, 0.0f, 0.3f},  // yellow
    {0.0f, 1.0f, 0.0f, 0.3f},  // green
};

struct layers_with_sets : DPGL_LAYERS {
  layers_with_sets() {
    for (int k = 0; k < 3; ++k) overlays[k].binder = &binding_a[k];
  }
};

layers_with_sets g_layers;

// The copy's command list must draw with the copy's own binder, not the original's.
void rebind_own(TDPGL_Renderer* copy, const TDPGL_Renderer& other) {
  // Copying cmds also copies its binder pointer, which would still aim into the source object and
  // dangle once that is destroyed. A binder that was not the source's own is kept as it is.
  if (copy->cmds.binder == &other.binder) copy->cmds.binder = &copy->binder;
}

void draw_renderer(TDPGL_Renderer* r, TGLProgram* program) {
  r->Set(program);
  DrawCommandList(&r->cmds);
}

void draw_zones_with_camera(DPGL_LAYERS* layers, TGLProgram* program) {
  for (int k = 0; k < 3; ++k) {
    if (!layers->binding_b[k].program) continue;
    if (program) program->Uniform("uGlobalColor", 1, &kZoneColours[k]);
    // The list normally points at set A. The saved pointer goes back after the draw, so that a
    // later draw without a camera finds set A again.
    TGLAttribBinder* own = layers->overlays[k].binder;
    layers->overlays[k].binder = &layers->binding_b[k];
    DrawCommandList(&layers->overlays[k]);
    layers->overlays[k].binder = own;
  }
  // The line and overlay layers may draw with this program next and would otherwise keep the last
  // zone's colour.
  if (program) program->Uniform("uGlobalColor", 1, &kWhite);
}

// Without a camera each list draws with its own program, so projection, texture unit and colour
// are set per list.
void draw_zones_plain(DPGL_LAYERS* layers, const tag_mat4_t* projection) {
  for (int k = 0; k < 3; ++k) {
    TGLProgram* p = layers->overlays[k].GetProgram();
    if (!p) continue;
    p->Uniform("uProjection", 1, projection);
    p->Uniform("uTexture0", 0);
    p->Uniform("uGlobalColor", 1, &kZoneColours[k]);
    DrawCommandList(&layers->overlays[k]);
  }
  if (TGLProgram* last = layers->overlays[2].GetProgram()) last->Uniform("uGlobalColor", 1, &kWhite);
}

// strtof stops at the first character that does not fit, so "120cm" reads as 120. Text without a
// leading number is refused and *out stays untouched.
bool parse_position(const char* text, float* out) {
  char* end = nullptr;
  const float v = strtof(text, &end);
  if (end == text) return false;
  *out = v;
  return true;
}

// An entry whose tag is missing, or is neither "axle" nor a number, adds no line. With offset 50,
// "100" gives a line at 150 while "axle" stays at 0. Only the first four letters are compared, so
// a longer tag starting with "axle" matches too.
void load_longitudinal(TDPGL* grid, const var_t* values, const var_t* tags, float offset) {
  const int64_t n = var_get_count(values);
  for (int64_t k = 0; k < n; ++k) {
    const char* tag = var_text_at(tags, k);
    if (!tag) continue;
    float p = 0.0f;
    if (strncmp(tag, "axle", 4) == 0)
      p = 0.0f;
    else if (parse_position(tag, &p))
      p += offset;
    else
      continue;
    grid->L(p, var_pixel_of(var_get_value_at_index(values, k)));
  }
}

// Walks forward until a "center" tag, then back over the entries already visited, so the
// lines before the centre appear on both sides.
void load_lateral(TDPGL* grid, const var_t* values, const var_t* tags, float span) {
  const int64_t n = var_get_count(values);
  int64_t step = 1;
  // With span 200 and tags "0", "50", "center", the lines are 100, 50, 0, then -50 and -100 with
  // the pixels of entries 1 and 0. The k >= 0 test ends the way back. Entries after the centre are
  // not reached, and without a centre tag there is just one forward pass.
  for (int64_t k = 0; k >= 0 && k < n; k += step) {
    const char* tag = var_text_at(tags, k);
    if (!tag) continue;
    const int16_t index = var_pixel_of(var_get_value_at_index(values, k));
    float p = 0.0f;
    if (strncmp(tag, "center", 6) == 0) {
      grid->W(0.0f, index);
      step = -1;
    } else if (parse_position(tag, &p)) {
      grid->W((span / 2.0f - p) * (float)step, index);
    }
  }
}

}  // namespace

DPGL_LAYERS* GetDPGLLayers() { return &g_layers; }

TDPGL_Renderer::TDPGL_Renderer() : cmds(&binder) {}

TDPGL_Renderer::TDPGL_Renderer(const TDPGL_Renderer& other)
    : binder(other.binder), attr(other.attr), idx(other.idx), pos(other.pos), cmds(other.cmds) {
  rebind_own(this, other);
}

TDPGL_Renderer& TDPGL_Renderer::operator=(const TDPGL_Renderer& other) {
  if (this == &other) return *this;
  binder = other.binder;
  attr = other.attr;
  idx = other.idx;
  pos = other.pos;
  cmds = other.cmds;
  rebind_own(this, other);
  return *this;
}

TDPGL_Renderer::~TDPGL_Renderer() = default;

int TDPGL_Renderer::Add(TDPGL* grid, bool* enable) {
  if (!grid) return -1;
  // The length of pos serves as the first vertex for attr as well, so both buffers must stay
  // equally long.
  const int base = pos.GetLocalLength();
  const int n = grid->GetVertexCount();
  if ((int64_t)base + n > DPGL_MAX_VERTICES) return -1;
  if (n > 0) {
    void* p = pos.AppendLocalData(n, kPosStride);
    char* a = p ? static_cast<char*>(attr.AppendLocalData(n, kAttrStride)) : nullptr;
    if (!a) {
      // Take the positions back, or the next grid's colours and texture coordinates would be out
      // of step with its positions.
      if (p) svec_set_length(&pos.local_data, (uint64_t)base, kPosStride);
      return -1;
    }
    memset(p, 0, (size_t)n * kPosStride);
    grid->FillTexCoords(reinterpret_cast<float*>(a), kAttrStride);
    for (int i = 0; i < n; ++i) memset(a + i * kAttrStride + 8, 0xFF, 4);
  }
  // The first call only counts the indices; the second writes them, shifted by base, into the
  // command's own memory.
  const int count = grid->FillTriangles(nullptr, 0);
  QVX_RENDER_COMMAND* c = cmds.Add(GL_TRIANGLES, nullptr, count, enable);
  if (c && c->indice) grid->FillTriangles(c->indice, base);
  return base;
}

void TDPGL_Renderer::Clear() {
  pos.ReleaseLocalData();
  attr.ReleaseLocalData();
  idx.ReleaseLocalData();
  cmds.Clear();
}

void TDPGL_Renderer::Upload() {
  attr.Upload(GL_STATIC_DRAW);
  idx.Upload(GL_STATIC_DRAW);
}

int TDPGL_Renderer::Set(TGLProgram* program) {
  binder.SetProgram(program);
  // Each SetBuffer applies to the bindings added after it, so this order decides which buffer an
  // attribute reads.
  binder.SetBuffer(attr.GetHandle(), kAttrStride);
  binder.AddBinding("aTexCoord", kTwoFloats, 0);
  binder.AddBinding("aColor", kFourBytes, 8);
  binder.SetBuffer(pos.GetHandle(), kPosStride);
  binder.AddBinding("aPosition", kTwoFloats, 0);
  cmds.binder = &binder;
  return 1;
}

int DrawDPGL(DPGL_DRAW_PARAMS* params, TGLTexture2D* texture, TGLTexture2D* overlay_texture) {
  // The overlay flag does not count here: set alone, it draws nothing and the answer is 0.
  if (!params || !(params->base_layer || params->zone_layer || params->line_layer)) return 0;
  // GL's initial blend factors, which remain in place should a query write nothing.
  GLint blend[4] = {GL_ONE, GL_ZERO, GL_ONE, GL_ZERO};
  glGetIntegerv(GL_BLEND_SRC_RGB, &blend[0]);
  glGetIntegerv(GL_BLEND_DST_RGB, &blend[1]);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend[2]);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &blend[3]);

  TGLProgram* program = params->program;
  TQVCamera* camera = params->camera;
  if (program) {
    // The program must be current before its uniforms are set; SetLensCalibParams relies on it.
    program->Use();
    if (camera) SetLensCalibParams(program, camera, &params->target);
    program->Uniform("uProjection", 1, &params->projection);
    program->Uniform("uGlobalColor", 1, &kWhite);
    program->Uniform("uTexture0", 0);
  }
  glActiveTexture(GL_TEXTURE0);
  if (texture) texture->Bind();
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

  DPGL_LAYERS* layers = GetDPGLLayers();
  if (params->base_layer) draw_renderer(&layers->renderers[0], program);
  if (params->zone_layer) {
    if (camera)
      draw_zones_with_camera(layers, program);
    else
      draw_zones_plain(layers, &params->projection);
  }
  if (params->line_layer) draw_renderer(&layers->renderers[1], program);
  if (params->overlay_layer) {
    // With a camera the texture bound so far stays in place and overlay_texture is not used.
    if (!camera) {
      if (overlay_texture)
        overlay_texture->Bind();
      else if (texture)
        texture->Bind();
    }
    draw_renderer(&layers->renderers[2], program);
  }
  glBlendFuncSeparate((GLenum)blend[0], (GLenum)blend[1], (GLenum)blend[2], (GLenum)blend[3]);
  return 1;
}

bool LoadDPGLFromVariant(TDPGL* grid, tag_size2_i16 texture_size, var_t* description,
                         float longitudinal_offset, float lateral_span) {
  (void)texture_size;
  if (!grid || !description || var_tag_of(*description) != VAR_TAG_OBJ) return false;
  const int32_t axis = var_path_as_i32(description, "axis", 0);
  // Set before the arrays are checked, so it changes even when the answer is false.
  grid->tex_axis = axis == 0 ? 'x' : 'y';

  const var_t* x = var_find_rawkey(description, "x", 1);
  const var_t* y = var_find_rawkey(description, "y", 1);
  const var_t* x_tag = var_find_rawkey(description, "x_tag", 5);
  const var_t* y_tag = var_find_rawkey(description, "y_tag", 5);
  if (!var_is_long_array(x) || !var_is_long_array(y)) return false;
  // axis tells which texture coordinate runs lengthwise: for 0, "x" holds the longitudinal lines
  // and "y" the lateral ones; any other value swaps them.
  if (axis == 0) {
    load_longitudinal(grid, x, x_tag, longitudinal_offset);
    load_lateral(grid, y, y_tag, lateral_span);
  } else {
    load_longitudinal(grid, y, y_tag, longitudinal_offset);
    load_lateral(grid, x, x_tag, lateral_span);
  }
  return true;
}
