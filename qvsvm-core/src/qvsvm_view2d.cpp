/*
 * Draws camera images as flat quads: four cameras in quarters for calibration, or one camera with
 * guides on top. Both views save GL state, work out a projection from viewport and image width,
 * upload the corners to one shared quad, draw it with the caller's program, put the state back and
 * answer the projection. The upload has to precede the draw, and the shared quad belongs to one GL
 * context at a time. Matrix helpers, layout arithmetic and a hit test for the quarters support
 * this.
 */
#include "qvsvm_view2d.h"

#include <GLES2/gl2ext.h>

#include <cmath>
#include <cstring>

#include "math/mat4.h"
#include "qvsvm_bezier.h"
#include "qvsvm_dpgl.h"
#include "qvsvm_glctx.h"
#include "qvsvm_mat4_util.h"
#include "qvsvm_path.h"
#include "qvsvm_vehicle_render.h"
#include "system/qvx_system.h"

namespace {

const tag_mat4_t kIdentity = qvsvm_mat4::identity();

struct QUAD_VERTEX {
  float x, y;
  uint8_t rgba[4];
  float s, t;
};
// 8 + 4 + 8 bytes without padding; the stride and the offsets 0, 8 and 12 in set_up_quad rely on
// this layout.
static_assert(sizeof(QUAD_VERTEX) == 20);

// The one quad both views draw, bound to the program of the call that draws it.
struct static_quad {
  EGLContext context = EGL_NO_CONTEXT;
  TGLAttribBuffer buffer;
  TGLAttribBinder binder;
  TGLCommandList list{&binder};
  TGLProgram* bound = nullptr;
};

static_quad g_quad;

// Names made in another context are forgotten, not deleted.
void forget_other_context() {
  if (!gl_context_changed(&g_quad.context)) return;
  g_quad.buffer = TGLAttribBuffer();
  // Forces set_up_quad to bind again, since the old bindings name a buffer of the former context.
  g_quad.bound = nullptr;
}

void set_up_quad(TGLProgram* program) {
  forget_other_context();
  if (g_quad.list.GetCount() == 0) {
    const uint16_t strip[4] = {0, 1, 2, 3};
    g_quad.list.Add(GL_TRIANGLE_STRIP, strip, 4);
  }
  if (g_quad.bound == program) return;
  g_quad.binder.SetProgram(program);
  g_quad.binder.SetBuffer(g_quad.buffer.GetHandle(), sizeof(QUAD_VERTEX));
  g_quad.binder.AddBinding("aPosition", qvx_attrib_format(QVX_GL_FLOAT, 2), 0);
  g_quad.binder.AddBinding("aColor", qvx_attrib_format(QVX_GL_UBYTE, 4), 8);
  g_quad.binder.AddBinding("aTexCoord", qvx_attrib_format(QVX_GL_FLOAT, 2), 12);
  g_quad.bound = program;
}

// Corners left-top, left-bottom, right-top, right-bottom, white, with the camera area's
// texture coordinates; uploaded to the quad.
void upload_quad(float x0, float y0, float x1, float y1, const rect_f32& area) {
  const QUAD_VERTEX v[4] = {
      {x0, y0, {255, 255, 255, 255}, area.left, area.top},
      {x0, y1, {255, 255, 255, 255}, area.left, area.bottom},
      {x1, y0, {255, 255, 255, 255}, area.right, area.top},
      {x1, y1, {255, 255, 255, 255}, area.right, area.bottom},
  };
  // Runs before the upload so that the data go into a buffer of the current context; the check in
  // set_up_quad then finds no change and keeps that buffer.
  forget_other_context();
  g_quad.buffer.Upload(v, sizeof v, GL_DYNAMIC_DRAW);
}

void draw_quad(TGLProgram* program) {
  set_up_quad(program);
  DrawCommandList(&g_quad.list);
}

// The texture stored with the camera image's first plane; a negative value names an external
// (camera-stream) texture by its negation.
void bind_camera_texture(const TQVCamera* camera) {
  const int32_t name = camera->image ? QVX_IMAGE_GetTextureName(camera->image) : 0;
  // A name of -7 binds external texture 7. Without an image the name is 0, which unbinds the 2D
  // texture.
  if (name < 0)
    glBindTexture(GL_TEXTURE_EXTERNAL_OES, (GLuint)-name);
  else
    glBindTexture(GL_TEXTURE_2D, (GLuint)name);
}

float image_width(const TQVCamera* camera) {
  return camera->image ? (float)camera->image->planes[0].size.width : 0.0f;
}

float image_height(const TQVCamera* camera) {
  return camera->image ? (float)camera->image->planes[0].size.height : 0.0f;
}

// The GL state both views change and put back.
struct saved_state {
  GLint blend[4];
  GLint framebuffer;
  GLboolean cull;
  GLboolean depth_mask;
  GLboolean depth_test;

  saved_state() {
    glGetIntegerv(GL_BLEND_SRC_RGB, &blend[0]);
    glGetIntegerv(GL_BLEND_DST_RGB, &blend[1]);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend[2]);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blend[3]);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    cull = glIsEnabled(GL_CULL_FACE);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask);
    depth_test = glIsEnabled(GL_DEPTH_TEST);
  }
  void restore_cull_and_blend() const {
    if (cull) glEnable(GL_CULL_FACE);
    glBlendFuncSeparate((GLenum)blend[0], (GLenum)blend[1], (GLenum)blend[2], (GLenum)blend[3]);
  }
  void restore_depth() const {
    if (depth_mask) glDepthMask(GL_TRUE);
    if (!depth_test) glDisable(GL_DEPTH_TEST);
  }
};

tag_mat4_t* answer_identity(tag_mat4_t* out) {
  if (out) *out = kIdentity;
  return out;
}

// ortho(-a, a, -b, b, 4096, -4096) x view: a units of the view per half viewport width.
tag_mat4_t quad_projection(float a, float b, const tag_mat4_t& view) {
  tag_mat4_t p;
  mat4_ortho(&p, -a, a, -b, b, 4096.0f, -4096.0f);
  mat4_mul(&p, &view, nullptr);
  return p;
}

// Corners (x0, y0) top-left to (x1, y1) bottom-right of the quarter of camera i.
void quarter_corners(int i, float ratio, float c[4]) {
  // Bit 0 of i picks the column and bit 1 the row. With a ratio of 0.75, camera 1 gets (0, 0.75)
  // to (1, 0) and camera 3 gets (0, 0) to (1, -0.75).
  const float x0 = (i & 1) ? 0.0f : -1.0f, y0 = (i & 2) ? 0.0f : 1.0f;
  c[0] = x0;
  c[1] = y0 * ratio;
  c[2] = x0 + 1.0f;
  c[3] = (y0 - 1.0f) * ratio;
}

void draw_calib_quarter(int i, TQVCamera* camera, const float rect[4], const CAM_VIEW_2D_PARAMS* params,
                        float ratio, tag_mat4_t* projection) {
  const int16_t width = (int16_t)rect[2], height = (int16_t)rect[3];
  // The camera area's width in pixels. Dividing the viewport width by it makes one quad unit wc /
  // 2 viewport pixels: width 1280 and wc 640 give a = 2, so the two columns together fill half the
  // viewport before the view matrix acts. b keeps the same pixels per unit in y.
  const float wc = std::fabs(camera->area.right - camera->area.left) * image_width(camera);
  const float a = (float)width / wc;
  const float b = (float)height * a / (float)width;
  *projection = quad_projection(a, b, params->view);
  float c[4];
  quarter_corners(i, ratio, c);
  upload_quad(c[0], c[1], c[2], c[3], camera->area);
  params->program->Uniform("uProjection", 1, projection);
  bind_camera_texture(camera);
  draw_quad(params->program);
}

bool display_too_small(int height, int display_height) {
  if (height <= display_height) return false;
  log_line('X', "qvsvm_view2d", __func__, __LINE__, "Invalid display_height value");
  return true;
}

}  // namespace

// --- matrices ------------------------------------------------------------------------------

tag_mat4_t* mat4_ortho(tag_mat4_t* out, float l, float r, float b, float t, float n, float f) {
  tag_mat4_t m{};
  m.m[0] = 2.0f / (r - l);
  m.m[5] = 2.0f / (t - b);
  m.m[10] = -2.0f / (f - n);
  m.m[12] = -(l + r) / (r - l);
  m.m[13] = -(b + t) / (t - b);
  m.m[14] = -(n + f) / (f - n);
  m.m[15] = 1.0f;
  *out = m;
  return out;
}

tag_mat4_t* mat4_mul(const tag_mat4_t* a, const tag_mat4_t* b, tag_mat4_t* out) {
  // The const is cast away because a null out makes mat4_mul_into write the product into a, as
  // quad_projection relies on; a must then be a writable object.
  return mat4_mul_into(const_cast<tag_mat4_t*>(a), b, out);
}

// Scales the first three columns, which is m x S: the scaling acts on points before whatever m
// already does, and the translation in the fourth column stays.
tag_mat4_t* mat4_scale(tag_mat4_t* m, float sx, float sy, float sz) {
  for (int r = 0; r < 4; ++r) {
    m->m[r] *= sx;
    m->m[4 + r] *= sy;
    m->m[8 + r] *= sz;
  }
  return m;
}

// --- layout and placement --------------------------------------------------------------------

tag_rect_i16 get_viewport_from_layout(const rect_f32* layout, float gap, tag_rect_i16 display) {
  const float dw = (float)(display.right - display.left), dh = (float)(display.bottom - display.top);
  const float g = gap, half = gap / 2;
  tag_rect_i16 r;
  // An edge on the display's border keeps the full gap and an inner edge half of it, so
  // neighbouring views lie one gap apart. On a display from 0 to 1280 with gap 10, the left half
  // runs from 10 to 635 and the right half starts at 645. The border is recognised by exactly 0
  // and 1.
  r.left = (int16_t)std::trunc(layout->left * dw + (float)display.left + (layout->left == 0.0f ? g : half));
  r.top = (int16_t)std::trunc(layout->top * dh + (float)display.top + (layout->top == 0.0f ? g : half));
  r.right =
      (int16_t)std::trunc(layout->right * dw + (float)display.left - (layout->right == 1.0f ? g : half));
  r.bottom =
      (int16_t)std::trunc(layout->bottom * dh + (float)display.top - (layout->bottom == 1.0f ? g : half));
  // A gap that eats up the whole width or height collapses that axis to 0, 0 instead of leaving
  // inverted edges.
  if (r.left >= r.right) r.left = r.right = 0;
  if (r.top >= r.bottom) r.top = r.bottom = 0;
  return r;
}

tag_mat4_t* BuildSingleCamViewMatrix(tag_mat4_t* out, TQVCamera* camera, const SINGLE_CAM_VIEW_DESC* d) {
  if (!out || !d) return out;
  // Scales the matrix out already holds, so the caller has to fill it first; this mode needs no
  // camera.
  if (d->mode == 1) return mat4_scale(out, d->sx, d->sy, 1.0f);
  if (!camera) return out;
  const float W = std::fabs(camera->area.right - camera->area.left) * image_width(camera);
  const float H = std::fabs(camera->area.bottom - camera->area.top) * image_height(camera);
  const float k = 1.0f / (W / 2.0f);
  const float ground[6] = {d->a.x, d->a.y, d->b.x, d->b.y, d->c.x, d->c.y};
  float p[6];
  const float in[9] = {ground[0], ground[1], 0, ground[2], ground[3], 0, ground[4], ground[5], 0};
  QVX_CAMERA_MapPhyToStdCoord(camera, p, 8, in, 12, 3, 2);
  const float ddx = p[4] - p[2], ddy = p[5] - p[3];
  float theta = 0.0f;
  // theta turns the projected direction from b to c onto (dx, dy), both with y pointing down. A
  // segment (0, -100), straight up in the image, and a wanted (1, 0) give -90 degrees. If either
  // has no length there is no direction to match, and theta stays 0.
  if ((d->dx * d->dx + d->dy * d->dy) * (ddx * ddx + ddy * ddy) != 0.0f)
    theta = (float)std::atan2((double)ddy, (double)ddx) - (float)std::atan2((double)d->dy, (double)d->dx);
  mat4_translate(out, d->tx, d->ty, 0.0f);
  mat4_scale(out, d->sx, d->sy, 1.0f);
  mat4_rotate(out, theta, tag_vec4_f32{0, 0, 1, 0}, nullptr);
  // Last in the code and so first to act on a point: it brings a to the origin before rotation and
  // scaling. k turns pixels into quad units on both axes; for W 1280 and H 720, pixel (960, 180)
  // is (0.5, 0.28125), with y flipped because pixel rows count downwards.
  mat4_translate(out, -(p[0] - W / 2) * k, -(H / 2 - p[1]) * k, 0.0f);
  return out;
}

uint8_t isEnterCalibSingView(const float rect[4], tag_vec2_f32 pt) {
  const float x = rect[0], y = rect[1], mx = x + rect[2] / 2, my = y + rect[3] / 2;
  const float ex = x + rect[2], ey = y + rect[3];
  // The comparisons are strict, so a point on the border or a middle line answers 255. In {0, 0,
  // 800, 600}, (500, 100) gives 1 and (400, 100) gives 255. The numbers match the camera indices
  // in quarter_corners.
  const bool left = x < pt.x && pt.x < mx, right = mx < pt.x && pt.x < ex;
  const bool upper = y < pt.y && pt.y < my, lower = my < pt.y && pt.y < ey;
  if (left && upper) return 0;
  if (right && upper) return 1;
  if (left && lower) return 2;
  if (right && lower) return 3;
  return 255;
}

// --- the two views ---------------------------------------------------------------------------

tag_mat4_t* ShowCalibCamView(tag_mat4_t* out, const float rect[4], TQVCamera* cameras[4],
                             const CAM_VIEW_2D_PARAMS* params) {
  const saved_state saved;
  glDisable(GL_CULL_FACE);
  if (!rect || !params || display_too_small((int)rect[3], params->display_height)) {
    saved.restore_cull_and_blend();
    return answer_identity(out);
  }
  glViewport((GLint)rect[0], (GLint)rect[1], (GLsizei)rect[2], (GLsizei)rect[3]);
  // Each camera drawn overwrites this, so the answer belongs to the last one, or is the identity
  // when none was drawn.
  tag_mat4_t projection = kIdentity;
  if (params->program && cameras) {
    const tag_size2_i16 q = params->quad_size;
    const float ratio = (q.width > 0 && q.height > 0) ? (float)q.height / (float)q.width : 1.0f;
    params->program->Use();
    for (int i = 0; i < 4; ++i)
      if (cameras[i]) draw_calib_quarter(i, cameras[i], rect, params, ratio, &projection);
  }
  saved.restore_cull_and_blend();
  if (out) *out = projection;
  return out;
}

tag_mat4_t* ShowSingleCamView(tag_mat4_t* out, tag_rect_i16 viewport, TQVCamera* camera,
                              const CAM_VIEW_2D_PARAMS* params) {
  const saved_state saved;
  glDisable(GL_CULL_FACE);
  const int w = viewport.right - viewport.left, h = viewport.bottom - viewport.top;
  if (!camera || !params || display_too_small(h, params->display_height)) {
    saved.restore_cull_and_blend();
    return answer_identity(out);
  }
  // GL counts y from the bottom: on a display 720 high, a viewport from top 0 to bottom 360 starts
  // at 360.
  glViewport(viewport.left, params->display_height - viewport.bottom, w, h);
  const float a = (float)w / image_width(camera), b = (float)h * a / (float)w;
  tag_mat4_t projection = quad_projection(a, b, params->view);

  tag_size2_i16 q = params->quad_size;
  if (q.width == 0 || q.height == 0) {
    const tag_size2_f32 dims = QVX_CAMERA_GetDims(camera);
    q = {(int16_t)dims.width, (int16_t)dims.height};
  }
  const float r = (float)q.height / (float)q.width;
  upload_quad(-1.0f, r, 1.0f, -r, camera->area);
  if (params->program) {
    static const tag_vec4_f32 kWhite = {1, 1, 1, 1};
    params->program->Use();
    params->program->Uniform("uProjection", 1, &projection);
    params->program->Uniform("uGlobalColor", 1, &kWhite);
    bind_camera_texture(camera);
    draw_quad(params->program);
  }
  CallDrawBezier(viewport, params->display_height, false);

  // The guides go over the image without writing depth; restore_depth turns the mask on again if
  // it was on.
  glDepthMask(GL_FALSE);
  DPGL_DRAW_PARAMS guide{};
  guide.program = params->guide_program;
  guide.zone_layer = params->zone_layer != 0;
  guide.line_layer = params->line_layer != 0;
  guide.base_layer = params->base_layer != 0;
  guide.color[0] = guide.color[1] = guide.color[2] = guide.color[3] = 1.0f;
  guide.projection = projection;
  guide.camera = camera;
  // The same rectangle as the uploaded quad, used with the same projection, so the guides line up
  // with the image.
  guide.target = rect_f32{-1.0f, r, 1.0f, -r};
  DrawDPGL(&guide, nullptr, nullptr);

  saved.restore_depth();
  saved.restore_cull_and_blend();
  if (out) *out = projection;
  return out;
}
