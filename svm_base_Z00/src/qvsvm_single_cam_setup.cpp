/*
 * Works out the scale, translation, centre and alignment line with which one camera's picture is
 * drawn as a 2D view. A setup function measures the calibration points through
 * BindCameraCalRecords and returns early if its camera is unusable; otherwise it fills the shared
 * CamView2D state, takes a first scale from the point spans and, except in the mirror view, may
 * refine it by a search against view 1's viewport. The front, rear and mirror views then add tuned
 * offsets. ResetViewScales must run before a setup for a changed UI style to count, and
 * InitViewOriginTables before offsets are tuned, since it clears them.
 */
#include "qvsvm_single_cam_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "calib/qvsvm_cal_record.h"
#include "host/qvsvm_core.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_layout.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "scene/qvsvm_camera.h"
#include "startup/qvsvm_startup.h"
#include "system/qvx_system.h"

namespace {

float g_display_scale = 1.0f;

// The calibration points the metrics read, and how many a camera must have.
constexpr int kPointA = 4, kPointB = 6, kPointC = 12, kPointD = 14;
// Point 14 is the highest index read, so 15 is the smallest count that keeps every access in
// range.
constexpr int kMinCalPoints = 15;
// The reference size of the single-camera view, whose aspect the picture quad takes.
constexpr float kQuadAspect = 765.0f / 1280.0f;

struct CameraMetrics {
  bool valid = false;
  float span_x = 0, span_y = 0;
  Vec2 ground_centre{0, 0}, image_centre{0, 0};
};

// Spans and centres of one camera's points 4, 6, 12 and 14 (image positions from the camera's
// current calibration, times its image-to-area ratios); invalid without enough points.
CameraMetrics camera_metrics(TQVSVM* core, const char* name) {
  CameraMetrics m;
  TQVCamera* camera = CameraNamed(core, name);
  if (!camera) {
    QVX_LOG('!', "2D views: no camera \"%s\"", name);
    return m;
  }
  float W = 0, H = 0;
  SingleCamImageSize(camera, &W, &H);
  if (W <= 0 || H <= 0) {
    QVX_LOG('!', "2D views: camera \"%s\" has no image size", name);
    return m;
  }
  CAL_V0* record = GetCAL_V0(camera);
  const int32_t count = record ? qv::rcm_length(record->points) : 0;
  if (count < kMinCalPoints) {
    QVX_LOG('!', "2D views: camera \"%s\" has %d calibration points, %d needed", name, count, kMinCalPoints);
    return m;
  }
  Vec2 img[4], phy[4];
  const int index[4] = {kPointA, kPointB, kPointC, kPointD};
  for (int i = 0; i < 4; ++i) {
    const MarkerPoint& p = record->points[index[i]];
    float px[2];
    camera->MapPhyToStdCoord(px, 8, &p.phy.x, sizeof(MarkerPoint), 1, 3);
    img[i] = {px[0], px[1]};
    phy[i] = {p.phy.x, p.phy.y};
  }
  const float rx = camera->inv_area[0], ry = camera->inv_area[1];
  m.span_x = std::hypot(img[0].x - img[2].x, img[0].y - img[2].y) * rx;  // points 4 and 12
  m.span_y = std::hypot(img[0].x - img[1].x, img[0].y - img[1].y) * ry;  // points 4 and 6
  m.ground_centre = {(phy[0].x + phy[1].x + phy[2].x + phy[3].x) / 4,
                     (phy[0].y + phy[1].y + phy[2].y + phy[3].y) / 4};
  // The lines run from point 14 to 4 and from 6 to 12. Intersecting before scaling is valid
  // because one factor per axis keeps straight lines straight.
  const Vec2 c = DiagonalIntersection(img[3], img[1], img[2], img[0]);  // points 14, 6, 12, 4
  m.image_centre = {c.x * rx, c.y * ry};
  // The spans are divisors in fitted_scale, so a zero, infinite or NaN span must not get through;
  // infinity alone would pass the comparison with 0.
  m.valid = std::isfinite(m.span_x) && std::isfinite(m.span_y) && m.span_x > 0 && m.span_y > 0;
  if (!m.valid) QVX_LOG('!', "2D views: the calibration points of camera \"%s\" coincide", name);
  return m;
}

float core_length() {
  TQVSVM* core = g_core.load();
  return core && core->vehicle ? core->vehicle->length : 0;
}

// s = min(max(sx, n), max(sy, n)) of the spans, the pixel constants and the bases.
float fitted_scale(float span_x, float span_y, float kx, float ky, const float base[2], float minimum) {
  // Each axis takes the scale that brings its span to the wanted pixel size, raised to the minimum
  // if smaller, and the smaller axis wins. With display scale 1, bases 1, minimum 0.7, constants
  // 532.3 and 202 and spans 1064.6 and 202, the axes give 0.5 and 1; 0.5 is raised to 0.7, and the
  // result is 0.7.
  const float ds = DisplayScale();
  const float sx = kx * ds / span_x * base[0], sy = ky * ds / span_y * base[1], n = minimum * ds;
  return std::min(std::max(sx, n), std::max(sy, n));
}

void set_camera(CamView2DState& s, const char* name, int32_t preset_mode, uint8_t mirror) {
  snprintf(s.camera, sizeof s.camera, "%s", name);
  s.preset = ViewPresetValue(preset_mode);
  s.mirror = mirror;
}

void set_vec3(float out[3], float x, float y, float z) { out[0] = x, out[1] = y, out[2] = z; }

// The alignment line 2000 mm ahead of the front (front) or behind the rear (rear), across.
void set_line(SingleCamViewParams& p, bool front, float L) {
  const float y = front ? L + 2000 : -2000;
  set_vec3(p.line_start, -3000, y, 0);
  set_vec3(p.line_end, 3000, y, 0);
  p.direction[0] = front ? 1.0f : -1.0f;
  p.direction[1] = 0;
}

// The image point (x, y) in pixels as the picture quad places it, through view and projection:
// its clip coordinates x and y.
Vec2 to_clip(const mat4_t& pv, float x, float y, float W, float H) {
  // Columns 0 to W become -1 to 1, and rows are flipped: row 0 lands at +kQuadAspect (about
  // 0.598), row H at -kQuadAspect. The point is taken at z = 0 and no divide by w is made, which
  // fits only a matrix that keeps w at 1.
  const float qx = x * 2 / W - 1, qy = ((H - y) * 2 / H - 1) * kQuadAspect;
  return {pv.m[0] * qx + pv.m[4] * qy + pv.m[12], pv.m[1] * qx + pv.m[5] * qy + pv.m[13]};
}

struct FitContext {
  TQVCamera* camera;
  float W, H;
  mat4_t projection;
};

mat4_t placed(const FitContext& fc, const SingleCamViewParams& p) {
  mat4_t m = Mat4Identity();
  BuildSingleCamViewMatrix(&m, fc.camera, &p);
  return Mat4Product(fc.projection, m);
}

// Image rows (pixels) of ground points.
float image_row(const TQVCamera* camera, float x, float y, float z) {
  const float in[3] = {x, y, z};
  float px[2];
  camera->MapPhyToStdCoord(px, 8, in, 12, 1, 3);
  return px[1] * camera->inv_area[1];
}

// Steps 1 to 4: the candidate of translate y and scale y that puts the band's top row just
// above the viewport and its bottom row just below, nearest to the edges.
void fit_vertical(const FitContext& fc, float y0, float near, float far, float margin,
                  SingleCamViewParams& p) {
  const float yA = image_row(fc.camera, 0, y0 + near, 1602), yC = image_row(fc.camera, 0, y0, 0),
              yB = image_row(fc.camera, 0, y0 + far, 3000);
  // Rows count downwards, so the smaller of yA and yB is the higher one. The clamps keep the top
  // at row 40 or lower and the bottom at least 10 rows above the picture's end, even if a point
  // maps outside the image.
  const float r_top = std::max(40.0f, std::min(yA, yB) - margin), r_bottom = std::min(fc.H - 10, yC + 50);
  const float s0 = p.scale[1] + 0.4f, t0 = p.translation[1];
  SingleCamViewParams c = p;
  bool found = false;
  float best = 0, best_s = 0, best_t = 0;
  // Scale y is tried from 0.4 above the first estimate down to 30 percent of that sum, each with
  // eight translations. A first scale of 0.7 thus searches from 1.1 to just above 0.33, and a
  // first translation of -0.3 from -0.3 to -0.65.
  for (int i = 0; s0 - 0.01f * i > 0.3f * s0; ++i) {
    c.scale[1] = s0 - 0.01f * i;
    for (int j = 0; t0 - 0.05f * j > t0 - 0.4f; ++j) {
      c.translation[1] = t0 - 0.05f * j;
      const mat4_t pv = placed(fc, c);
      const float S = to_clip(pv, fc.W / 2, r_top, fc.W, fc.H).y,
                  U = to_clip(pv, fc.W / 2, r_bottom, fc.W, fc.H).y;
      // The viewport ends at clip 1 and -1, so 1.05 asks for a small overshoot at both edges; a
      // candidate that would show rows beyond the band is dropped.
      if (!(S > 1.05f && U < -1.05f)) continue;
      const float d = std::sqrt((U + 1.05f) * (U + 1.05f) + (S - 1.05f) * (S - 1.05f));
      if (!found || d < best) found = true, best = d, best_s = c.scale[1], best_t = c.translation[1];
    }
  }
  if (found) {
    p.translation[1] = best_t;
    p.scale[1] = best_s;
  } else {
    // With no candidate past both edges, the largest scale tried is used with the unchanged
    // translation.
    p.scale[1] = s0;
  }
}

// Step 5: scale x shrunk towards 0 until both sides of the band at y0 lie inside the view.
void fit_horizontal(const FitContext& fc, float y0, SingleCamViewParams& p) {
  float px[2][2];
  const float in[2][3] = {{-2800, y0, 0}, {2800, y0, 0}};
  for (int i = 0; i < 2; ++i) {
    fc.camera->MapPhyToStdCoord(px[i], 8, in[i], 12, 1, 3);
    px[i][0] *= fc.camera->inv_area[0];
    px[i][1] *= fc.camera->inv_area[1];
  }
  const float before = p.scale[0];
  float g = before;
  // The sign is kept: mirrored views have a negative scale x, which climbs towards -0.3 as a
  // positive one falls towards 0.3, by 0.7 at most. From 1 this makes about 70 steps, from -0.8
  // about 50.
  const float limit = g > 0 ? std::max(0.3f, g - 0.7f) : std::min(-0.3f, g + 0.7f);
  const float step = g > 0 ? -0.01f : 0.01f;
  const int steps = (int)(std::fabs(limit - g) / 0.01f);
  // The copy carries the translate y and scale y that fit_vertical has already written to p, so
  // the vertical fit has to run first.
  SingleCamViewParams c = p;
  for (int i = 0; i < steps; ++i) {
    c.scale[0] = g;
    const mat4_t pv = placed(fc, c);
    const float a = to_clip(pv, px[0][0], px[0][1], fc.W, fc.H).x,
                b = to_clip(pv, px[1][0], px[1][1], fc.W, fc.H).x;
    if (a > -1 && a < 1 && b > -1 && b < 1) {
      p.scale[0] = g;
      return;
    }
    g += step;
  }
  // When no step fits, scale x stays at its first value, not at the smallest one tried.
  p.scale[0] = before;
}

bool wide_fits(float L) {
  TQVSVM* core = g_core.load();
  const QV_VEHICLE_SPEC* spec = core ? core->vehicle : nullptr;
  // Only these lengths get the viewport search: 6000 or more, or one that matches the vehicle's
  // anchor_block[1] to within 0.1 while anchor_y is under 0.1. A length of 5000 without a loaded
  // vehicle gives false.
  return L >= 6000 || (spec && std::fabs(L - spec->anchor_block[1]) < 0.1f && spec->anchor_y < 0.1f);
}

// The metrics for a view of the front or rear camera; false (logged) when the view must stay
// as it is.
bool bind_for(const char* view, bool front, CamCalMetrics* m) {
  // Both cameras are measured, but only the asked one decides, so a missing rear camera does not
  // stop a front view. Callers test the result before they write the main parameters, which keeps
  // the old view intact.
  BindCameraCalRecords(*m);
  const bool valid = front ? m->front_valid : m->rear_valid;
  if (!valid)
    QVX_LOG('!', "%s: the %s camera does not serve; the view stays as it was", view,
            front ? "front" : "rear");
  return valid;
}

void fit_to(const char* name, float y0, float near, float far, float margin, SingleCamViewParams& p) {
  TQVSVM* core = g_core.load();
  if (core) Fit2DViewToCamera(CameraNamed(core, name), y0, near, far, margin, p);
}

// Inverse maps between offset slots and view modes; InitViewOriginTables fills both, and a new
// tunable mode needs an entry in each.
std::unordered_map<int32_t, int32_t> g_slot_to_mode, g_mode_to_slot;
ViewOffsetTable g_offsets;

}  // namespace

CamView2DState& CamView2D() {
  static CamView2DState state;
  return state;
}

ViewScaleSet& ViewScales() {
  static ViewScaleSet scales;
  return scales;
}

void ResetViewScales(int32_t ui_style) {
  ViewScaleSet& s = ViewScales();
  s = ViewScaleSet{};
  s.narrow_min = ui_style == 2 ? 0.9f : 0.7f;
  s.wide_min = ui_style == 0 ? 0.87f : ui_style == 2 ? 1.17f : 0.9f;
  const float narrow = ui_style == 2 ? 1.2f : 1.0f, wide = ui_style == 2 ? 1.5f : 0.666f;
  s.narrow_base[0] = s.narrow_base[1] = narrow;
  s.wide_base[0] = s.wide_base[1] = wide;
}

float DisplayScale() { return g_display_scale; }
void SetDisplayScale(float scale) { g_display_scale = scale; }

TQVCamera* CameraNamed(TQVSVM* core, const char* name) {
  if (!core || !name) return nullptr;
  char* text = nullptr;
  qv::rcm_strdup(&text, name);
  return core->FindCamera(text);
}

void BindCameraCalRecords(CamCalMetrics& out) {
  out = CamCalMetrics{};
  TQVSVM* core = g_core.load();
  if (!core) return;
  for (const char* side : {"left", "right"})
    if (!CameraNamed(core, side)) QVX_LOG('!', "2D views: no camera \"%s\"", side);
  const CameraMetrics f = camera_metrics(core, "front"), r = camera_metrics(core, "rear");
  out.front_valid = f.valid;
  out.rear_valid = r.valid;
  out.front_span_x = f.span_x, out.front_span_y = f.span_y;
  out.rear_span_x = r.span_x, out.rear_span_y = r.span_y;
  out.front_ground_centre = f.ground_centre, out.rear_ground_centre = r.ground_centre;
  out.front_image_centre = f.image_centre, out.rear_image_centre = r.image_centre;
}

Vec2 DiagonalIntersection(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3) {
  // Solves both line equations by cross products, in double because float products of pixel
  // coordinates would lose digits before they are subtracted. For P0 (0, 0), P3 (2, 2), P1 (2, 0)
  // and P2 (0, 2), c1 is 0, c2 is 4 and d is 8, which gives (1, 1).
  const double c1 = (double)p0.x * p3.y - (double)p3.x * p0.y, c2 = (double)p1.x * p2.y - (double)p2.x * p1.y;
  const double d =
      ((double)p1.y - p2.y) * ((double)p0.x - p3.x) - ((double)p1.x - p2.x) * ((double)p0.y - p3.y);
  // parallel diagonals (or coinciding points): the mean keeps the centre finite
  if (d == 0) return {(p0.x + p1.x + p2.x + p3.x) / 4, (p0.y + p1.y + p2.y + p3.y) / 4};
  return {(float)((c1 * (p1.x - p2.x) - c2 * (p0.x - p3.x)) / d),
          (float)((c1 * (p1.y - p2.y) - c2 * (p0.y - p3.y)) / d)};
}

Vec2 Compute2DViewOffset(Vec2 p, Vec2 s, bool flag) {
  float T = 0;
  switch (UiStyle()) {
    case 0:
      T = flag ? 409.5f : 323.1f;
      break;
    case 1:
      T = 409.5f;
      break;
    case 2:
      T = flag ? 529.5f : 443.1f;
      break;
    default:
      break;
  }
  float d = (1080 - p.y) * s.y;
  if (!(T > d)) return {0, 0};
  d -= T;
  const float ds = DisplayScale();
  if (ds > 0 && ds < 1.5f) d /= 1.5f;
  return {0, d / 960};
}

void Fit2DViewToCamera(TQVCamera* camera, float y0, float near, float far, float margin,
                       SingleCamViewParams& p) {
  TQVSVM* core = g_core.load();
  FitContext fc{camera, 0, 0, {}};
  SingleCamImageSize(camera, &fc.W, &fc.H);
  TQVView* v = core ? core->scene_views[1] : nullptr;
  if (!camera || !v || fc.W <= 0 || fc.H <= 0) {
    QVX_LOG('!', "Fit2DViewToCamera: no camera image or 3D view; the view is not fitted");
    return;
  }
  const rect_i16 display = {core->display_rect[0], core->display_rect[1], core->display_rect[2],
                            core->display_rect[3]};
  // The viewport is updated before it is measured. The fit holds only for this size, so a changed
  // display needs the setup to run again.
  v->UpdateViewport(UiStyle() == 0 ? 5.0f : 0.0f, display);
  const float vw = (float)(v->viewport.right - v->viewport.left),
              vh = (float)(v->viewport.bottom - v->viewport.top);
  if (vw <= 0 || vh <= 0) {
    QVX_LOG('!', "Fit2DViewToCamera: view 1 has no area; the view is not fitted");
    return;
  }
  fc.projection = SingleCamViewProjection(vw, vh, fc.W);
  fit_vertical(fc, y0, near, far, margin, p);
  fit_horizontal(fc, y0, p);
}

void SetupFront2DView() {
  ViewScaleSet& vs = ViewScales();
  // SetupMirror2DView leaves the narrow base at 1 in every style, so this view writes its own
  // value before using it.
  vs.narrow_base[0] = vs.narrow_base[1] = UiStyle() == 2 ? 1.2f : 1.0f;
  CamCalMetrics m;
  if (!bind_for("SetupFront2DView", true, &m)) return;
  const float L = core_length();
  CamView2DState& st = CamView2D();
  SingleCamViewParams& p = st.main;
  set_camera(st, "front", 1, 0);
  set_line(p, true, L);
  const float s = fitted_scale(m.front_span_x, m.front_span_y, 532.3f, 202, vs.narrow_base, vs.narrow_min);
  p.scale[0] = p.scale[1] = s > 1 ? 1 : s;
  set_vec3(p.centre, 0, L, 0);
  p.translation[0] = 0, p.translation[1] = -0.3f;
  fit_to("front", L, 2000, 1000000, 100, p);
  // The offsets come after the fit so that the search cannot undo them. They do not add up over
  // repeated calls, because scale, translation and direction were all set anew above.
  p = ApplyViewOffsets(1, p);
}

void SetupRear2DView() {
  ViewScaleSet& vs = ViewScales();
  vs.narrow_base[0] = vs.narrow_base[1] = UiStyle() == 2 ? 1.2f : 1.0f;
  CamCalMetrics m;
  if (!bind_for("SetupRear2DView", false, &m)) return;
  UiState().previous_view_id = 8;
  CamView2DState& st = CamView2D();
  SingleCamViewParams& p = st.main;
  set_camera(st, "rear", 8, 1);
  set_line(p, false, 0);
  const float s = fitted_scale(m.rear_span_x, m.rear_span_y, 400, 180, vs.narrow_base, vs.narrow_min);
  // A negative scale x mirrors the picture, and the size is capped at 1 on both axes: s = 0.7
  // gives (-0.7, 0.7), s = 1.2 gives (-1, 1).
  p.scale[0] = -s > -1 ? -s : -1;
  p.scale[1] = -s > -1 ? s : 1;
  set_vec3(p.centre, 0, 0, 0);
  p.translation[0] = 0, p.translation[1] = -0.3f;
  fit_to("rear", 0, -1000, -1000000, 100, p);
  p = ApplyViewOffsets(8, p);
}

void SetupWideFront2DView(float L) {
  CamCalMetrics m;
  if (!bind_for("V2D_WIDEFRONT", true, &m)) return;
  const ViewScaleSet& vs = ViewScales();
  CamView2DState& st = CamView2D();
  SingleCamViewParams& p = st.main;
  set_camera(st, "front", 0, 0);
  // The values set from here to the wide_fits test form a complete view of their own, centred near
  // the mean ground point, and they stay if the search is refused.
  set_vec3(p.centre, m.front_ground_centre.x, m.front_ground_centre.y + (UiStyle() == 2 ? 0 : 200), 0);
  set_line(p, true, L);
  p.translation[0] = 0;
  st.active = 1;
  const float s = fitted_scale(m.front_span_x, m.front_span_y, 532.3f, 202, vs.wide_base, vs.wide_min);
  p.scale[0] = p.scale[1] = s;
  p.translation[1] = Compute2DViewOffset({0, m.front_image_centre.y}, {s, s}, true).y;
  if (!wide_fits(L)) return;
  set_vec3(p.centre, 0, L, 0);
  p.translation[1] = -0.3f;
  if (p.scale[0] > 1.3f) p.scale[0] = p.scale[1] = 1.3f;
  fit_to("front", L, 2000, 1000000, 50, p);
}

void SetupWideRear2DView(float L) {
  CamCalMetrics m;
  if (!bind_for("V2D_WIDEREAR", false, &m)) return;
  const ViewScaleSet& vs = ViewScales();
  CamView2DState& st = CamView2D();
  SingleCamViewParams& p = st.main;
  set_camera(st, "rear", 9, 1);
  set_vec3(p.centre, m.rear_ground_centre.x, m.rear_ground_centre.y - (UiStyle() == 2 ? 0 : 500), 0);
  set_line(p, false, 0);
  p.translation[0] = 0;
  st.active = 1;
  const float s = fitted_scale(m.rear_span_x, m.rear_span_y, 400, 180, vs.wide_base, vs.wide_min + 0.1f);
  p.scale[0] = -s, p.scale[1] = s;
  p.translation[1] = Compute2DViewOffset({0, m.rear_image_centre.y}, {-s, s}, true).y;
  if (!wide_fits(L)) return;
  set_vec3(p.centre, 0, 0, 0);
  p.translation[1] = -0.3f;
  // Scale x is negative, so passing the limit means falling below -1.3; both axes have the same
  // size and are capped together.
  if (p.scale[0] < -1.3f) p.scale[0] = -1.3f, p.scale[1] = 1.3f;
  fit_to("rear", 0, -1000, -1000000, 50, p);
}

void SetupMirror2DView() {
  ViewScaleSet& vs = ViewScales();
  vs.narrow_base[0] = vs.narrow_base[1] = 1.0f;
  CamCalMetrics m;
  if (!bind_for("V2D_MIRROR", false, &m)) return;
  UiState().previous_view_id = 45;
  CamView2DState& st = CamView2D();
  SingleCamViewParams& p = st.main;
  set_camera(st, "rear", -1, 1);  // mode 45 has no preset: 0
  set_line(p, false, 0);
  const float s = fitted_scale(m.rear_span_x, m.rear_span_y, 400, 180, vs.narrow_base, vs.narrow_min);
  set_vec3(p.centre, 0, 0, 0);
  p.translation[0] = 0, p.translation[1] = -0.65f;
  // No search follows: scale x is the fitted size plus 0.2, so s = 0.7 gives -0.9, while scale y
  // is fixed.
  p.scale[0] = -s - 0.2f, p.scale[1] = 1.2f;
  p = ApplyViewOffsets(45, p);
}

ViewOffsetTable& ViewOffsets() { return g_offsets; }

int32_t ViewOffsetSlotMode(int32_t slot) {
  const auto it = g_slot_to_mode.find(slot);
  return it == g_slot_to_mode.end() ? -1 : it->second;
}

SingleCamViewParams ApplyViewOffsets(int32_t mode, const SingleCamViewParams& in) {
  // The operator[] lookup adds a missing mode with slot 0, so mode 45 receives the offsets tuned
  // for mode 0.
  const ViewOffsetEntry& e = g_offsets[g_mode_to_slot[mode]];
  SingleCamViewParams out = in;
  for (int i = 0; i < 2; ++i) {
    out.translation[i] += e.vp_origin[i];
    out.scale[i] += e.scale[i];
    out.direction[i] += e.direction[i];
  }
  return out;
}

void InitViewOriginTables() {
  g_slot_to_mode = {{0, 0}, {1, 1}, {2, 8}, {3, 9}};
  g_mode_to_slot = {{0, 0}, {1, 1}, {8, 2}, {9, 3}};
  // Drops the offsets tuned so far; each slot starts again from zero with its mode as the id.
  g_offsets.clear();
  for (const auto& [slot, mode] : g_slot_to_mode) {
    ViewOffsetEntry e;
    e.id = mode;
    g_offsets[slot] = e;
  }
}

void PrintViewOriginTable() {
  for (const auto& [slot, e] : g_offsets) {
    printf("  key      : %d\n", slot);
    printf("  view id  : %d\n", e.id);
    printf("  vp_origin: x = %.2f, y = %.2f\n", e.vp_origin[0], e.vp_origin[1]);
    printf("  scale    : x = %.2f, y = %.2f\n", e.scale[0], e.scale[1]);
    printf("  direction : x = %.2f, y = %.2f\n", e.direction[0], e.direction[1]);
    printf("\n");
  }
}
