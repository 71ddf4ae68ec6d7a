#pragma once
// The test's own view arithmetic for rendered frames of the sample: where a floor point lands
// in a view from the view's eye, look-at, up vector and field of view (or orthographic
// extents), whether the sample car hides it from the eye, and which floor points are clear of
// markings so that a pixel or two of error keeps their colour.
#include <algorithm>
#include <cmath>

#include "scene.h"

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

// Where a floor point lands, as a continuous display position; false behind the eye or outside
// the view.
inline bool FloorPosition(const FloorView& v, double x, double y, double* px, double* py) {
  const V3 f = unit(sub(v.target, v.eye));
  const V3 s = unit(cross(f, v.up));
  const V3 u = cross(s, f);
  const V3 d = sub({x, y, 0}, v.eye);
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
