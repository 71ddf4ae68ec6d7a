// Single-camera pass. Only the default view carries guide lines and sensor zones; the layouts
// of several cameras show the pictures alone, each scaled to its viewport.
#include "render/qvsvm_single_cam_pass.h"

#include <cstring>

#include "frame/qvsvm_frame.h"
#include "host/qvsvm_core.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_view_mode_state.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_gl_check.h"
#include "render/qvsvm_guide_assembly.h"
#include "render/qvsvm_render_resources.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "render/qvsvm_view_2d.h"
#include "scene/qvsvm_camera.h"
#include "scene/qvsvm_classes.h"
#include "startup/qvsvm_startup.h"

namespace {

constexpr float kDegree = 3.14159265358979f / 180;

// The framework's matrix record has the same layout.
qv::mat4_t* as_qv(mat4_t* m) { return reinterpret_cast<qv::mat4_t*>(m); }

TQVCamera* camera_named(TQVSVM* core, const char* name) { return CameraNamed(core, name); }

// An index outside the list gives null, which show_plain and the scale functions accept.
TQVCamera* camera_at(TQVSVM* core, int32_t index) {
  return index >= 0 && index < qv::rcm_length(core->cameras)
             ? static_cast<TQVCamera*>(core->cameras[index].data)
             : nullptr;
}

// A missing camera gives 0, which the scale functions treat as an unknown width and answer with
// scale 1.
float device_image_width(const TQVCamera* c) { return c ? c->area_size[0] * c->inv_area[0] : 0; }

// Looked up once per pass and shared by its views. Either program is null when the core's list
// does not have it.
struct PassContext {
  TQVSVM* core;
  TGLProgram* general;
  TGLProgram* proj_to_cam;
  int display_height;
};

// The three line flags keep their defaults here; show_default alone sets them. The line tuning is
// borrowed from the core, so the view must not outlive it.
SingleCamView make_view(const PassContext& pc, const mat4_t& matrix, uint32_t target) {
  SingleCamView v{};
  v.matrix = matrix;
  v.image_program = pc.general;
  v.line_program = pc.proj_to_cam;
  v.display_height = pc.display_height;
  v.target_size = target;
  v.line_tuning = &pc.core->tune.guide_line;
  return v;
}

// A camera picture alone, scaled uniformly.
void show_plain(const PassContext& pc, TQVCamera* camera, rect_i16 vp, float scale, uint32_t target) {
  // Without the camera nothing is drawn, and its viewport keeps what was there before.
  if (!camera) return;
  mat4_t out;
  const SingleCamView v = make_view(pc, Mat4Diagonal(scale, scale, 1), target);
  ShowSingleCamView(&out, vp, camera, &v);
}

void show_factory(const PassContext& pc) {
  rect_i16 vp[4];
  FactoryViewports(vp);
  // One scale, taken from camera 0, serves all four pictures.
  const float s = FactoryCameraScale(camera_at(pc.core, 0));
  for (int i = 0; i < 4; ++i) show_plain(pc, camera_at(pc.core, i), vp[i], s, 0);
}

void show_quad(const PassContext& pc) {
  const QV_DISPLAY* d = pc.core->Display0();
  rect_i16 vp[4];
  QuadViewports(d->width, d->height, UiStyle(), vp);
  // All four quarters have the same size, so the first one's width stands for the rest.
  const float s = QuadCameraScale((float)(vp[0].right - vp[0].left), camera_at(pc.core, 0));
  for (int i = 0; i < 4; ++i) show_plain(pc, camera_at(pc.core, i), vp[i], s, 0);
}

// The picture fills the viewport's width.
float fit_scale(const TQVCamera* c, rect_i16 vp) {
  // A 1280-pixel image in a 640-pixel viewport gives 0.5. Height is not considered.
  const float w = device_image_width(c);
  return w > 0 ? (float)(vp.right - vp.left) / w : 1;
}

// The sensor zones of the rear or front camera's 2D view.
void draw_view_zones(TQVSVM* core, TQVCamera* camera, bool rear, bool near) {
  TQVView* v = core->scene_views[rear ? 3 : 2];
  if (!v || !core->pdc_layout) return;
  const vec3_f32& offset =
      rear ? core->pdc_layout->rear_2d_lookat_offset : core->pdc_layout->front_2d_lookat_offset;
  // The target has to be set before Refresh, and Refresh has to run before the matrix and eye are
  // read below, or the zones would be drawn from the previous viewpoint.
  v->target = PdcViewTarget(rear, camera->pos.coord, offset, near);
  v->Refresh(nullptr);
  const int H = GetActiveDisplayHeight();
  const rect_i16& vp = v->viewport;
  // Viewports count from the top, GL from the bottom, hence the display height minus the lower
  // edge.
  QV_GL(glViewport(vp.left, H - vp.bottom, vp.right - vp.left, vp.bottom - vp.top));
  TQVVehicleRenderer& r = PdcRenderer2D();
  r.SetViewMatrix(*v->MutLocalCoord());
  r.SetViewPosition({v->eye.x, v->eye.y, v->eye.z});
  SetLensCalibParams(ProgramByName(core, "phong"), camera, nullptr);
  if (rear) {
    // This blend adds the source colour without multiplying it by alpha; the ordinary alpha blend
    // is put back after the draw.
    QV_GL(glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA));
    r.DrawPdcs_2DRearView(nullptr, 1);
    QV_GL(glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
  } else {
    QV_GL(glBlendFunc(GL_SRC_ALPHA, GL_DST_ALPHA));
    r.DrawPdcs(nullptr, 0);
  }
}

void draw_zones(TQVSVM* core, TQVCamera* camera, const CamView2DState& rec) {
  if (!core->switches.pdc_3d) return;
  QV_GL(glEnable(GL_DEPTH_TEST));
  // Zones are depth-tested but write no depth, so one translucent zone does not cut away another
  // behind it.
  QV_GL(glDepthMask(GL_FALSE));
  if (!strcmp(rec.camera, "rear")) draw_view_zones(core, camera, true, rec.active);
  if (!strcmp(rec.camera, "front")) draw_view_zones(core, camera, false, rec.active);
  // A mask left off would also block later depth clears.
  QV_GL(glDepthMask(GL_TRUE));
  QV_GL(glDisable(GL_DEPTH_TEST));
}

// The named camera with its guide lines in the viewport, then its sensor zones.
void show_default(const PassContext& pc, const CamView2DState& rec, rect_i16 vp) {
  TQVSVM* core = pc.core;
  TQVCamera* camera = camera_named(core, rec.camera);
  if (!camera) return;
  auto& table = core->tune.views_2d;
  // Uses find so that a view mode without tuning adds no entry to the table; the null tune then
  // makes SingleViewMatrix return the plain matrix.
  const auto entry = table.find(core->view_mode.load());
  View2DTune* tune = entry == table.end() ? nullptr : &entry->second;
  SingleCamView v =
      make_view(pc, SingleViewMatrix(camera, rec.main, tune, &core->tune.capture_2d), kSingleViewTarget);
  v.static_lines = core->switches.static_lines;
  v.sweep_lines = core->switches.sweep;
  v.dynamic_lines = core->switches.dynamic && SingleViewShowsDynamicLines(rec.camera, core->input->gear);
  mat4_t out;
  ShowSingleCamView(&out, vp, camera, &v);
  // Zones come after the picture because they are blended over it.
  draw_zones(core, camera, rec);
}

void show_side(const PassContext& pc, const CamView2DState& rec) {
  const TQVView* top = pc.core->scene_views[0];
  const TQVView* main_view = pc.core->scene_views[1];
  if (top) {
    const rect_i16 t = top->viewport;
    // Both sides move by 5, so the picture shifts right without changing its width.
    const rect_i16 vp = {(int16_t)(t.left + 5), t.top, (int16_t)(t.right + 5), t.bottom};
    TQVCamera* left = camera_named(pc.core, "left");
    show_plain(pc, left, vp, fit_scale(left, vp), kSingleViewTarget);
  }
  if (main_view) show_default(pc, rec, main_view->viewport);
}

void show_front_and_right(const PassContext& pc, const CamView2DState& rec) {
  const TQVView* main_view = pc.core->scene_views[1];
  if (!main_view) return;
  const rect_i16 v = main_view->viewport;
  const int h = v.bottom - v.top;
  rect_i16 upper = v;
  // In style 2, a view from 0 to 720 gives an upper part from 150 to 150 + 570 x 0.6 + 150 = 642,
  // leaving 642 to 720 for the lower one. The minimum matters for heights under about 525, where
  // the sum would pass the view's bottom. Other styles split the same view at 432.
  if (UiStyle() == 2) {
    upper.top = (int16_t)(v.top + 150);
    upper.bottom = (int16_t)std::min<int>(v.bottom, upper.top + (int)((h - 150) * 0.6f + 150));
  } else {
    upper.bottom = (int16_t)(v.top + (int)(h * 0.6f));
  }
  show_default(pc, rec, upper);
  const rect_i16 lower = {v.left, upper.bottom, v.right, v.bottom};
  TQVCamera* right = camera_named(pc.core, "right");
  show_plain(pc, right, lower, fit_scale(right, lower), kSingleViewTarget);
}

}  // namespace

void FactoryViewports(rect_i16 out[4]) {
  // Fixed pixels, whatever the display size: four tiles of 570 x 360 in two rows, with the 570
  // repeated in FactoryCameraScale.
  static const rect_i16 kViewports[4] = {
      {110, 4, 680, 364}, {680, 4, 1250, 364}, {110, 364, 680, 724}, {680, 364, 1250, 724}};
  for (int i = 0; i < 4; ++i) out[i] = kViewports[i];
}

void QuadViewports(int display_w, int display_h, int ui_style, rect_i16 out[4]) {
  const int left = ui_style == 2 ? 480 : 10, top = 10;
  // On a 1280 x 720 display outside style 2, a tile is 634 x 354, and tile 3 runs from 644, 364 to
  // 1278, 718.
  const int w = ui_style == 2 ? 565 : display_w / 2 - 6, h = display_h / 2 - 6;
  for (int i = 0; i < 4; ++i) {
    const int x = left + (i % 2) * w, y = top + (i / 2) * h;
    out[i] = {(int16_t)x, (int16_t)y, (int16_t)(x + w), (int16_t)(y + h)};
  }
}

float FactoryCameraScale(const TQVCamera* first) {
  const float w = first ? first->area_size[0] : 0;
  // An area width of 1280 gives 570 / 1280 + 0.05, about 0.495, slightly more than an exact fit.
  return w > 0 ? 570 / w + 0.05f : 1;
}

float QuadCameraScale(float quarter_width, const TQVCamera* first) {
  const float w = device_image_width(first);
  // A quarter of 634 and an image of 1280 give about 0.495 + 0.1 = 0.595.
  return w > 0 ? quarter_width / w + 0.1f : 1;
}

bool SingleViewShowsDynamicLines(const char* camera, char gear) {
  return (!strcmp(camera, "rear") && gear == 'R') || (!strcmp(camera, "front") && gear == 'D');
}

mat4_t SingleViewMatrix(const TQVCamera* camera, const SingleCamViewParams& placement, View2DTune* tune,
                        std::atomic<bool>* capture) {
  mat4_t m = Mat4Identity();
  BuildSingleCamViewMatrix(&m, camera, &placement);
  if (!tune) return m;
  // The exchange consumes the request, so one frame stores its matrix. Without a tune the function
  // has already returned, and the request stays pending.
  if (capture->exchange(false)) tune->projection = m;
  const View2DParams& a = tune->adjust;
  if (!a.enable) return m;
  // base x Rz(rotate) x S(scale) x T(translate)
  static const float kZ[4] = {0, 0, 1, 0};
  // The adjustment starts from the stored matrix, not from m, so later changes of camera or
  // placement do not show until the next capture.
  mat4_t placed = tune->projection;
  qv::mat4_rotate_axis_angle(as_qv(&placed), a.rotate * kDegree, kZ);
  placed = Mat4Product(placed, Mat4Diagonal(a.scale[0], a.scale[1], 1));
  return Mat4Product(placed, Mat4Translation(a.translate[0], a.translate[1], 0));
}

vec4_f32 PdcViewTarget(bool rear, const vec3_f32& c, const vec3_f32& o, bool near) {
  // With c = (80, 2000), a zero offset and near set, x is -80 / 8 = -10 and the front target's y
  // is 2000 + 1100 = 3100; the rear formula gives -3100 for the same input.
  const float out = near ? 1100 : 1500;
  if (rear) return {o.x - c.x * 0.125f, -c.y - out + o.y, o.z, 1};
  return {o.x - c.x * 0.125f, c.y + out + o.y, o.z, 1};
}

void SingleCameraPass(TQVSVM* core, FrameRenderState& st) {
  // The helpers below dereference the display and the input without testing them again.
  if (!core->Display0() || !core->input) return;
  const PassContext pc = {core, ProgramByName(core, "general"), ProgramByName(core, "proj_to_cam"),
                          GetActiveDisplayHeight()};
  if (pc.general) {
    static const tag_vec4_f32 kWhite = {1, 1, 1, 1};
    const mat4_t identity = Mat4Identity();
    pc.general->Uniform("uGlobalColor", 1, &kWhite);
    // Uniform values persist in a program, and DrawScreenSprites leaves its pixel projection on
    // this one; the views bring their own matrices, so it is reset to identity.
    pc.general->Uniform("uProjection", 1, &identity);
    pc.general->Uniform("uTexture0", 0);
  }
  uint8_t kept[kFrameSwitchCount];
  // The switches are changed only for this pass and copied back at its end.
  memcpy(kept, st.set, sizeof kept);
  st.set[6] = 0;  // in a camera picture: no wheel tracks, the axle line
  st.set[7] = 1;
  MirrorGuideLineEnables(st.set);
  // the view modes rewrite the state on the loop thread: the frame draws from one copy
  const CamView2DState rec = CamView2D();
  // The first flag that is set wins, so the order of these tests is the priority of the layouts.
  // If no layout applies and there is no main view, nothing is drawn.
  if (rec.rear_right)
    show_front_and_right(pc, rec);
  else if (rec.rear_left)
    show_side(pc, rec);
  else if (rec.four_channel)
    show_quad(pc);
  else if (IsFactoryMode())
    show_factory(pc);
  else if (core->scene_views[1])
    show_default(pc, rec, core->scene_views[1]->viewport);
  memcpy(st.set, kept, sizeof kept);
  // Mirrored again after the restore, otherwise the mirrored enables would keep this pass's
  // values.
  MirrorGuideLineEnables(st.set);
}
