/*
 * Swings the 3D view's eye around the vehicle by turning an azimuth, an elevation and a radius
 * into eye coordinates and tweening the view there. The shared OrbitState carries these values
 * between calls: derive reads the angles back from the view, callers adjust the radius or limit
 * the elevation, and place_eye uses the result, so the state must be final before place_eye runs.
 * MoveView and the presets bypass that state and write eye and look-at directly; a later call has
 * to derive again to pick up their position.
 */
#include "qvsvm_view_orbit.h"

#include <algorithm>
#include <cmath>

#include "host/qvsvm_core.h"
#include "qvsvm_ui_state.h"
#include "render/qvsvm_dpgl.h"
#include "startup/qvsvm_startup.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kMinRadius = 7017;

TQVSVM* core() { return g_core.load(); }

float core_length() {
  TQVSVM* c = core();
  return c && c->vehicle ? c->vehicle->length : 0;
}

float spec_length(const QV_VEHICLE_SPEC* spec) { return spec ? spec->length : core_length(); }

TQVView* view_3d() {
  TQVSVM* c = core();
  return c ? c->scene_views[1] : nullptr;
}

// Azimuth and elevation from the 3D view's eye and look-at; answers the distance (0: nothing
// derived). An eye above its distance is lowered to it first.
float derive(TQVView* v) {
  // With eye (0, -5000, 4000) and look-at (0, 4000, -600) the distance is about 10107, the azimuth
  // -90 becomes 270, and the elevation is asin(4000 / 10107), about 23.3 degrees.
  OrbitState& o = Orbit();
  const vec4_f32 e = v->eye, a = v->target;
  const double dx = e.x - a.x, dy = e.y - a.y, dz = e.z - a.z, dw = e.w - a.w;
  const float d = (float)std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
  // At distance 0 there is no direction and the division below would fail, so the stored angles
  // are kept.
  if (d > 0) {
    o.azimuth = (float)(std::atan2(dy, dx) * 180 / kPi);
    if (d < e.z) v->eye.z = d;
    // an eye further below the floor than its distance would leave asin's range
    o.elevation = (float)(std::asin(std::clamp(v->eye.z / d, -1.0f, 1.0f)) * 180 / kPi);
  }
  // atan2 answers -180 to 180, while the sector lookup expects 0 to 360.
  if (o.azimuth < 0) o.azimuth += 360;
  if (o.elevation < 0) o.elevation += 90;
  return d;
}

void place_eye(float L, uint32_t duration) {
  const OrbitState& o = Orbit();
  const OrbitEye e = OrbitEyePosition(o.azimuth, o.elevation, o.radius, L);
  TQVView* v = view_3d();
  if (!v) return;
  const float eye[3] = {e.x, e.y, e.z};
  const float* values[3] = {&eye[0], &eye[1], &eye[2]};
  float* targets[3] = {&v->eye.x, &v->eye.y, &v->eye.z};
  for (int i = 0; i < 3; ++i) StartTween(targets[i], duration, QV_TWEEN_F32, values[i]);
}

void look_at_centre(float L, uint32_t duration) {
  TQVView* v = view_3d();
  if (!v) return;
  // The look-at is the same point the eye's orbit is centred on.
  const float look[3] = {0, L / 2, 0};
  float* targets[3] = {&v->target.x, &v->target.y, &v->target.z};
  for (int i = 0; i < 3; ++i) StartTween(targets[i], duration, QV_TWEEN_F32, &look[i]);
}

}  // namespace

OrbitState& Orbit() {
  static OrbitState state;
  return state;
}

OrbitEye OrbitEyePosition(float azimuth_deg, float elevation_deg, float r, float L) {
  const double az = azimuth_deg * kPi / 180, el = elevation_deg * kPi / 180;
  // Azimuth 270, elevation 30, radius 8000 and length 10000 give about (0, -1928, 4000): 6928
  // behind the centre at y = 5000.
  return {(float)(std::cos(az) * r * std::cos(el)), (float)(std::sin(az) * r * std::cos(el) + L / 2),
          (float)(std::sin(el) * r)};
}

// Length 4000 gives 6000 and is raised to 7017; 5000 gives 7500; 12000 gives 13800.
float OrbitRadiusFor(float length) { return std::max(length * (length < 6000 ? 1.5f : 1.15f), kMinRadius); }

void Update3DOrbit() {
  TQVView* v = view_3d();
  if (!v) return;
  // The angles are taken from the view before the radius is replaced, so the eye keeps its
  // direction and only its distance returns to the default.
  derive(v);
  const float L = core_length();
  Orbit().radius = OrbitRadiusFor(L);
  place_eye(L, 100);
  look_at_centre(L, 100);
}

void Place3DOrbitEye(const QV_VEHICLE_SPEC* spec, bool rederive, bool animate) {
  TQVView* v = view_3d();
  if (!v) return;
  if (rederive) {
    const float d = derive(v);
    // Keeps the current viewing distance; a distance of 0 would put the eye into the orbit centre,
    // so the old radius stays then.
    if (d > 0) Orbit().radius = d;
  }
  place_eye(spec_length(spec), animate ? 100 : 1);
  QvUiState& ui = UiState();
  // Mode 20 is left alone; any other current mode is replaced by the clock position of the
  // azimuth.
  if (ui.current_view_mode != 20) ui.current_view_mode = OrbitAngleToViewMode();
}

void Reset3DOrbit(const QV_VEHICLE_SPEC* spec, bool rederive) { ResetOrbitCamera(spec, rederive, true, 1); }

void ResetOrbitCamera(const QV_VEHICLE_SPEC* spec, bool rederive, bool limit_elevation,
                      uint32_t duration_ms) {
  TQVView* v = view_3d();
  if (!v) return;
  if (rederive) derive(v);
  const float L = spec_length(spec);
  OrbitState& o = Orbit();
  // the core's length, scaled by the given spec's band
  o.radius = std::max(core_length() * (L < 6000 ? 1.5f : 1.15f), kMinRadius);
  // Must come before place_eye, which reads the elevation from the shared state.
  if (limit_elevation) o.elevation = std::clamp(o.elevation, 35.0f, 85.0f);
  place_eye(L, duration_ms);
  look_at_centre(L, duration_ms);
}

int32_t OrbitAngleToViewMode() {
  const float a = Orbit().azimuth;
  // This sector spans the wrap at 0 degrees and so needs two ranges. Upper bounds are inclusive:
  // 22.5 is still mode 23, and 270 falls into mode 25.
  if ((a > 337.5f && a <= 360) || (a >= 0 && a <= 22.5f)) return 23;
  static const struct {
    float above;
    int32_t mode;
  } kSectors[] = {{22.5f, 22},  {67.5f, 21},  {112.5f, 28}, {157.5f, 27},
                  {202.5f, 26}, {247.5f, 25}, {292.5f, 24}};
  for (const auto& s : kSectors)
    if (a > s.above && a <= s.above + 45) return s.mode;
  return -1;
}

void MoveView(int32_t index, const float eye[3], const float look_at[3], uint32_t duration_ms) {
  TQVSVM* c = core();
  TQVView* v = c && index >= 0 && index < 4 ? c->scene_views[index] : nullptr;
  if (!v) return;
  float* targets[6] = {&v->eye.x, &v->eye.y, &v->eye.z, &v->target.x, &v->target.y, &v->target.z};
  const float values[6] = {eye[0], eye[1], eye[2], look_at[0], look_at[1], look_at[2]};
  for (int i = 0; i < 6; ++i) {
    // Duration 0 writes the coordinates at once instead of starting tweens.
    if (duration_ms)
      StartTween(targets[i], duration_ms, QV_TWEEN_F32, &values[i]);
    else
      *targets[i] = values[i];
  }
}

void Move3DView(const float eye[3], const float look_at[3], uint32_t duration_ms) {
  MoveView(1, eye, look_at, duration_ms);
}

// Does not look at the vehicle length, so the caller chooses between this and the preset from
// above. UI styles other than 1 and 2 get no movement.
void Set3DViewPresetBehind(bool animate) {
  static const float kEye1[3] = {0, -5000, 4000}, kLook1[3] = {0, 4000, -600};
  static const float kEye2[3] = {0, -3900, 2900}, kLook2[3] = {0, 4850, -1510};
  if (UiStyle() == 1) Move3DView(kEye1, kLook1, animate ? 200 : 0);
  if (UiStyle() == 2) Move3DView(kEye2, kLook2, animate ? 200 : 0);
}

void Set3DViewPresetAbove(bool animate) {
  if (UiStyle() != 1 && UiStyle() != 2) return;
  const float eye[3] = {0, 2323, 10000}, look[3] = {0, core_length(), 0};
  Move3DView(eye, look, animate ? 200 : 0);
}
