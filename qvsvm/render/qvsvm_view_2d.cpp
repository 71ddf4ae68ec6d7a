// Single-camera view. View units: the camera image spans x -1 .. 1 (k = 2 / image width per
// pixel) and y q .. -q on the quad; the projection shows one image pixel per screen pixel
// before the view matrix scales it.
#include "render/qvsvm_view_2d.h"

#include <cmath>

#include "capture/qvsvm_capture.h"
#include "qvsvm_operator_settings.h"
#include "qvx/qvx_core.h"
#include "render/qvsvm_disp.h"
#include "render/qvsvm_gl_check.h"
#include "render/qvsvm_render_resources.h"
#include "host/qvsvm_core.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "scene/qvsvm_camera.h"
#include "scene/qvsvm_classes.h"
#include "system/qvx_system.h"

namespace {

const tag_vec4_f32 kWhite = {1, 1, 1, 1};

// The framework's matrix record has the same layout.
qv::mat4_t* as_qv(mat4_t* m) { return reinterpret_cast<qv::mat4_t*>(m); }

void rotate_z(mat4_t* m, float radians) {
  static const float kZ[4] = {0, 0, 1, 0};
  qv::mat4_rotate_axis_angle(as_qv(m), radians, kZ);
}

// The three ground points in device-image pixels: centre, line start, line end.
void map_ground_points(const TQVCamera* camera, const SingleCamViewParams* p, vec2_f32 out[3]) {
  // Points go in as rows of three floats (12 bytes apart) and come out as rows of two (8 bytes
  // apart), so the strides in the call must follow these array shapes.
  float in[3][3], mapped[3][2];
  for (int i = 0; i < 3; ++i) {
    const float* src = i == 0 ? p->centre : i == 1 ? p->line_start : p->line_end;
    for (int k = 0; k < 3; ++k) in[i][k] = src[k];
  }
  camera->MapPhyToStdCoord(&mapped[0][0], 8, &in[0][0], 12, 3, 2);
  for (int i = 0; i < 3; ++i)
    out[i] = {mapped[i][0] * camera->inv_area[0], mapped[i][1] * camera->inv_area[1]};
}

// GL state the view changes and puts back.
struct KeptState {
  GLboolean cull, depth_test, depth_write;
  GLint blend[4];
};
// Has to run before the view touches any GL state, since both ways out of ShowSingleCamView
// restore from this record.
KeptState keep_state() {
  KeptState s{};
  s.cull = glIsEnabled(GL_CULL_FACE);
  s.depth_test = glIsEnabled(GL_DEPTH_TEST);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depth_write);
  glGetIntegerv(GL_BLEND_SRC_RGB, &s.blend[0]);
  glGetIntegerv(GL_BLEND_DST_RGB, &s.blend[1]);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.blend[2]);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &s.blend[3]);
  return s;
}
void restore_cull(const KeptState& s) {
  if (s.cull) QV_GL(glEnable(GL_CULL_FACE));
}
// Culling and depth writes are only ever turned back on, because the view itself only turns them
// off; a caller that had them off keeps them off. Blending is put back with separate colour and
// alpha factors, so a caller's split setting survives.
void restore_state(const KeptState& s) {
  if (s.depth_write) QV_GL(glDepthMask(GL_TRUE));
  restore_cull(s);
  if (!s.depth_test) QV_GL(glDisable(GL_DEPTH_TEST));
  QV_GL(glBlendFuncSeparate((GLenum)s.blend[0], (GLenum)s.blend[1], (GLenum)s.blend[2], (GLenum)s.blend[3]));
}

// Restores culling alone: both refusals come before the viewport, depth mask or blending is
// touched. A refusal added after those steps would need restore_state instead.
mat4_t* refuse(mat4_t* out, const KeptState& s, const char* why) {
  log_line('!', __FILE__, "ShowSingleCamView", __LINE__, "%s", why);
  restore_cull(s);
  *out = Mat4Identity();
  return out;
}

// The quad over the camera's area, white, in the renderer's shared quad buffer.
void upload_quad(const TQVCamera* camera, float q) {
  // The area's top edge is paired with +q, because view y points up.
  const rect_f32& a = camera->area;
  const QVX_GLYPH_VERTEX v[4] = {{-1, q, {255, 255, 255, 255}, a.left, a.top},
                                 {-1, -q, {255, 255, 255, 255}, a.left, a.bottom},
                                 {1, q, {255, 255, 255, 255}, a.right, a.top},
                                 {1, -q, {255, 255, 255, 255}, a.right, a.bottom}};
  Resources().quad_vertices.Upload(v, sizeof v, GL_DYNAMIC_DRAW);
}

void draw_image(TQVCamera* camera, const SingleCamView* view, const mat4_t& C) {
  TGLProgram* p = view->image_program;
  // Without a program only the image is left out; the caller still draws the guide lines.
  if (!p) return;
  p->Use();
  p->Uniform("uProjection", 1, &C);
  p->Uniform("uGlobalColor", 1, &kWhite);
  QV_GL(glActiveTexture(GL_TEXTURE0));
  CaptureDeviceBindFrame(camera->device);
  DrawCommandList(&Resources().textured_quad);
}

void draw_guide_lines(TQVCamera* camera, const SingleCamView* view, const mat4_t& C, float q) {
  DPGL_DRAW_ARGS args{};
  args.program = view->line_program;
  args.dynamic = view->dynamic_lines;
  args.static_lines = view->static_lines;
  args.sweep = view->sweep_lines;
  for (float& c : args.colour) c = 1;
  args.projection = C;
  args.camera = camera;
  // The same rectangle as the image quad, so that lines mapped through the camera land on the
  // matching image points.
  args.rect = {-1, q, 1, -q};
  args.tuning = view->line_tuning;
  DrawDPGL(args);
}

}  // namespace

void SingleCamImageSize(const TQVCamera* camera, float* width, float* height) {
  const size2_i16 s = camera ? CaptureDeviceImageSize(camera->device) : size2_i16{0, 0};
  *width = s.width;
  *height = s.height;
}

void BuildSingleCamViewMatrix(mat4_t* M, const TQVCamera* camera, const SingleCamViewParams* p) {
  if (!M || !p || p->mode == 2) return;
  if (p->mode == 1) {
    // Scales the first two columns, which equals M x diag(sx, sy, 1, 1), and leaves the
    // translation column alone. The matrix changes in place, so repeated calls multiply up.
    for (int r = 0; r < 4; ++r) {
      M->m[r] *= p->scale[0];
      M->m[4 + r] *= p->scale[1];
    }
    return;
  }
  float W = 0, H = 0;
  SingleCamImageSize(camera, &W, &H);
  // Also catches a null camera, whose size is reported as 0 x 0, before map_ground_points
  // dereferences it and before the division by W.
  if (W <= 0 || H <= 0) {
    log_line('!', __FILE__, "BuildSingleCamViewMatrix", __LINE__, "Camera without a capture image");
    return;
  }
  const float k = 1 / (W / 2);
  vec2_f32 pt[3];
  map_ground_points(camera, p, pt);
  const vec2_f32 c = pt[0], a = pt[1], b = pt[2];
  const float dx = b.x - a.x, dy = b.y - a.y;
  float t = 0, i = 0;
  // The product is zero when either the direction or the mapped line has no length; both angles
  // then stay 0 and the picture isn't turned.
  if ((p->direction[0] * p->direction[0] + p->direction[1] * p->direction[1]) * (dx * dx + dy * dy) != 0) {
    t = std::atan2(p->direction[1], p->direction[0]);
    i = std::atan2(dy, dx);
  }
  *M = Mat4Product(*M, Mat4Translation(p->translation[0], p->translation[1], 0));
  *M = Mat4Product(*M, Mat4Diagonal(p->scale[0], p->scale[1], 1));
  // Points pass through these factors from last to first: centre to origin, turn, scale, shift.
  // Image angles have y down and the view has y up, hence i - t: a line running right (i = 0) with
  // direction (0, -1) has t = -90 degrees and turns by +90, so it points up. For W = 1280, a
  // centre at x = 960 is moved by -(960 - 640) / 640 = -0.5.
  rotate_z(M, i - t);
  *M = Mat4Product(*M, Mat4Translation(-(c.x - W / 2) * k, -(H / 2 - c.y) * k, 0));
}

// A 640 x 480 viewport on a 1280 pixel wide image gives f = 0.5 and e = 0.375: half the image
// width, 640 pixels, fills 640 screen pixels. Both w and image_width must be non-zero.
SingleCamExtent SingleCamViewExtent(float w, float h, float image_width) {
  const float f = w / image_width;
  return {f, h * f / w};
}

mat4_t SingleCamViewProjection(float w, float h, float image_width) {
  const SingleCamExtent x = SingleCamViewExtent(w, h, image_width);
  return PixelAreaProjection(-x.f, x.e, x.f, -x.e, 4096, -4096);
}

float SingleCamQuadHalfHeight(const TQVCamera* camera, uint32_t target) {
  float B = (float)(target & 0xFFFF), A = (float)(target >> 16);
  // One zero half discards the other too, so the ratio never mixes two sources. For example 1280 |
  // 720 << 16 gives 720 / 1280 = 0.5625.
  if (B == 0 || A == 0) {
    B = camera->area_size[0];
    A = camera->area_size[1];
  }
  return B > 0 ? A / B : 0;
}

// Saves the GL state, checks the sizes, then draws the image, the optional curve and the guide
// lines in that order, so that the lines lie on top. Image and lines share the matrix C and half
// height q, which keeps them aligned.
mat4_t* ShowSingleCamView(mat4_t* out, rect_i16 vp, TQVCamera* camera, const SingleCamView* view) {
  const KeptState kept = keep_state();
  QV_GL(glDisable(GL_CULL_FACE));
  const int w = vp.right - vp.left, h = vp.bottom - vp.top;
  if (view->display_height < h) return refuse(out, kept, "Invalid display_height value");
  float W = 0, H = 0;
  SingleCamImageSize(camera, &W, &H);
  if (W <= 0 || w <= 0 || h <= 0) return refuse(out, kept, "Single-camera view without a camera image");
  // GL counts y from the bottom edge: on a 720 pixel high display, a viewport whose bottom is 700
  // starts at y = 20.
  QV_GL(glViewport(vp.left, view->display_height - vp.bottom, w, h));
  // The view matrix acts first, in view units, and the projection then maps the result to the
  // viewport.
  const mat4_t C = Mat4Product(SingleCamViewProjection((float)w, (float)h, W), view->matrix);
  const float q = SingleCamQuadHalfHeight(camera, view->target_size);
  upload_quad(camera, q);
  draw_image(camera, view, C);
  if (Operator().bezier_curve) {
    static const float kRed[4] = {1, 0, 0, 1};
    const TQVSVM* core = g_core.load();
    const TQVView* v1 = core ? core->scene_views[1] : nullptr;
    if (v1) DrawBezierCurve(kRed, v1->viewport, view->display_height);
  }
  // The guide lines leave no depth values behind; restore_state turns writing on again if the
  // caller had it on.
  QV_GL(glDepthMask(GL_FALSE));
  draw_guide_lines(camera, view, C, q);
  restore_state(kept);
  *out = C;
  return out;
}
