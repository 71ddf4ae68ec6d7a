#pragma once
// The test's own view arithmetic for rendered frames of the sample: where a point lands in a
// view from the view's eye, look-at, up vector and field of view (or orthographic extents),
// where the backdrop walls show a camera's floor point, whether the sample car hides a floor
// point from the eye, and which floor points are clear of markings so that a pixel or two of
// error keeps their colour.
#include <algorithm>
#include <cmath>

#include "scene.h"
#include "scene/qvsvm_classes.h"

namespace qvsvm_test {

struct V3 {
  double x, y, z;
};
inline V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 unit(V3 a) {
  const double n = std::sqrt(dot(a, a));
  return {a.x / n, a.y / n, a.z / n};
}

// A view as the frame shows it: its camera block, its projection and its viewport (display
// pixels, top-left origin).
struct FloorView {
  V3 eye, target, up;
  bool perspective = true;
  double fov_deg = 45;
  double ortho_left = 0, ortho_top = 0, ortho_right = 0, ortho_bottom = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
};

// A view of the running core as it was last drawn.
inline FloorView FloorViewOf(const TQVView& v) {
  FloorView fv;
  fv.eye = {v.eye.x, v.eye.y, v.eye.z};
  fv.target = {v.target.x, v.target.y, v.target.z};
  fv.up = {v.up.x, v.up.y, v.up.z};
  fv.perspective = v.perspective;
  fv.fov_deg = v.fov;
  fv.ortho_left = v.ortho.left, fv.ortho_top = v.ortho.top;
  fv.ortho_right = v.ortho.right, fv.ortho_bottom = v.ortho.bottom;
  fv.left = v.viewport.left, fv.top = v.viewport.top, fv.right = v.viewport.right,
  fv.bottom = v.viewport.bottom;
  return fv;
}

// Where a point lands, as a continuous display position; false behind the eye or outside the
// view.
inline bool ScreenPosition(const FloorView& v, V3 p, double* px, double* py) {
  const V3 f = unit(sub(v.target, v.eye));
  const V3 s = unit(cross(f, v.up));
  const V3 u = cross(s, f);
  const V3 d = sub(p, v.eye);
  const double cx = dot(s, d), cy = dot(u, d), cz = -dot(f, d);  // eye space, looking down -z
  double nx = 0, ny = 0;
  if (v.perspective) {
    if (cz >= 0) return false;
    const double t = std::tan(v.fov_deg * M_PI / 360);
    const double aspect = double(v.right - v.left) / double(v.bottom - v.top);
    nx = cx / (-cz * t * aspect), ny = cy / (-cz * t);
  } else {
    nx = (2 * cx - (v.ortho_left + v.ortho_right)) / (v.ortho_right - v.ortho_left);
    ny = (2 * cy - (v.ortho_top + v.ortho_bottom)) / (v.ortho_top - v.ortho_bottom);
  }
  if (!(std::fabs(nx) < 1 && std::fabs(ny) < 1)) return false;
  *px = v.left + (nx + 1) / 2 * (v.right - v.left);
  *py = v.top + (1 - ny) / 2 * (v.bottom - v.top);
  return true;
}

inline bool FloorPosition(const FloorView& v, double x, double y, double* px, double* py) {
  return ScreenPosition(v, {x, y, 0}, px, py);
}

// The backdrop: three walls open to the vehicle's left, the plane y = ahead and the plane
// y = behind for |x| <= side, the plane x = side between them, each for |z| <= height. A camera's
// picture lies on them through its lens, so a wall point shows the floor point where the
// camera's ray to it crosses the floor.
struct Backdrop {
  double side, ahead, behind, height;
};

// The first wall the ray from `from` along `d` meets (t > 0): its ray parameter, or -1.
inline double FirstWallAlong(const Backdrop& b, V3 from, V3 d) {
  double best = -1;
  auto take = [&](double t, bool inside) {
    if (t > 1e-9 && inside && (best < 0 || t < best)) best = t;
  };
  auto within = [](double a, double lo, double hi) { return a >= lo && a <= hi; };
  for (double y : {b.ahead, b.behind})
    if (std::fabs(d.y) > 1e-12) {
      const double t = (y - from.y) / d.y;
      take(t, within(from.x + t * d.x, -b.side, b.side) && within(from.z + t * d.z, -b.height, b.height));
    }
  if (std::fabs(d.x) > 1e-12) {
    const double t = (b.side - from.x) / d.x;
    take(t, within(from.y + t * d.y, b.behind, b.ahead) && within(from.z + t * d.z, -b.height, b.height));
  }
  return best;
}

// The wall point that shows floor point (x, y) to the camera at `camera`, seen from the eye;
// false when the camera's ray beyond the floor meets no wall or another wall stands before it.
inline bool BackdropPointOf(const Backdrop& b, V3 camera, V3 eye, double x, double y, V3* wall) {
  const V3 d = sub({x, y, 0}, camera);
  const double t = FirstWallAlong(b, camera, d);
  if (t <= 1) return false;
  const V3 w = {camera.x + t * d.x, camera.y + t * d.y, camera.z + t * d.z};
  const double s = FirstWallAlong(b, eye, sub(w, eye));
  if (std::fabs(s - 1) > 1e-6) return false;
  *wall = w;
  return true;
}

// The sample car's boxes as its PLY parts hold them (millimetres), 50 mm to spare all round.
struct Box3 {
  double lo[3], hi[3];
};
constexpr double kCarSpare = 50;
constexpr Box3 kSampleCarBoxes[] = {
    {{-900 - kCarSpare, -kCarSpare, 0}, {900 + kCarSpare, 4600 + kCarSpare, 660 + kCarSpare}},
    {{-880 - kCarSpare, 50 - kCarSpare, 0}, {880 + kCarSpare, 4550 + kCarSpare, 950 + kCarSpare}},
    {{-780 - kCarSpare, 1300 - kCarSpare, 0}, {780 + kCarSpare, 3500 + kCarSpare, 1480 + kCarSpare}},
};

// Whether the segment from the eye to the floor point passes through the box (slab clipping).
inline bool SegmentCrossesBox(const Box3& box, const V3& eye, double x, double y) {
  const double from[3] = {eye.x, eye.y, eye.z}, to[3] = {x, y, 0};
  double enter = 0, leave = 1;
  for (int k = 0; k < 3; ++k) {
    const double d = to[k] - from[k];
    if (std::fabs(d) < 1e-12) {
      if (from[k] < box.lo[k] || from[k] > box.hi[k]) return false;
      continue;
    }
    double a = (box.lo[k] - from[k]) / d, b = (box.hi[k] - from[k]) / d;
    if (a > b) std::swap(a, b);
    enter = std::fmax(enter, a);
    leave = std::fmin(leave, b);
  }
  return enter < leave;
}

inline bool HiddenByTheCar(const V3& eye, double x, double y) {
  for (const Box3& box : kSampleCarBoxes)
    if (SegmentCrossesBox(box, eye, x, y)) return true;
  return false;
}

// A floor point whose colour is the same `radius` mm around it.
inline bool ClearOfMarkings(const qvx_scene::Floor& floor, double x, double y, double radius) {
  const qvx_scene::Rgb c = qvx_scene::floor_color(floor, x, y);
  for (int k = 0; k < 16; ++k)
    for (double r : {radius / 2, radius})
      if (!(qvx_scene::floor_color(floor, x + r * std::cos(k * M_PI / 8), y + r * std::sin(k * M_PI / 8)) ==
            c))
        return false;
  return true;
}

}  // namespace qvsvm_test
