/*
 * Locates points against plain and rounded rectangles with a tolerance band, and computes bounds
 * of point sets. Edges are sorted into a Box before testing, except in rect_on_border, which takes
 * them as given. The rounded tests scale the radii in place, so their public wrappers go through
 * helpers that copy them first. An inclusive test is the strict one with the tolerance negated,
 * and a location is found by testing outside first, then border, with the rest inside.
 */
#include "rect_geometry.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr float kDefaultTol = 1e-6f;
constexpr float kMinRadius = 1e-6f;

// |d| < tol, both comparisons strict (false for NaN)
inline bool within(float d, float tol) { return tol > d && d > -tol; }

// If either argument is NaN the comparison fails and b is returned, so the argument order matters.
inline float fmin2(float a, float b) { return a < b ? a : b; }
inline float fmax2(float a, float b) { return a > b ? a : b; }

struct Box {
  float L, R, B, T;
};

// B is the smaller y and T the larger, whichever of top and bottom held it, so the tests work for
// both orientations.
inline Box box_of(const rect_f32* r) {
  return {fmin2(r->left, r->right), fmax2(r->left, r->right), fmin2(r->top, r->bottom),
          fmax2(r->top, r->bottom)};
}

// left <= right and, vertically, top <= bottom (screen) or bottom <= top (GL, bottom_up).
// Reads only src after the first copy, so dst must be another rectangle.
rect_f32* normalize_into(rect_f32* dst, const rect_f32* src, bool bottom_up) {
  *dst = *src;
  if (src->left > src->right) {
    dst->left = src->right;
    dst->right = src->left;
  }
  // bottom_up chooses which vertical order counts as reversed; equal edges are left alone.
  if (bottom_up ? src->bottom > src->top : src->top > src->bottom) {
    dst->top = src->bottom;
    dst->bottom = src->top;
  }
  return dst;
}

// Beyond the box by at least tol on any side (tol may be negative: the inclusive forms).
inline bool outside_box(const Box& b, tag_vec2_f32 p, float tol) {
  // With L = 0, a tol of 0.1 makes x <= -0.1 outside, while -0.1 makes x <= 0.1 outside, so a
  // negative tol takes the border band into the outside.
  return p.x <= b.L - tol || p.x >= b.R + tol || p.y <= b.B - tol || p.y >= b.T + tol;
}

// Scales the radii so that neighbouring corners do not overlap.
float rrect_clamp_radii(float w, float h, float radii[4]) {
  // Each test covers the two corners sharing one side, and the smallest ratio scales all four
  // radii so their proportions stay. For w = 10, h = 4 and radii of 4, the widths fit (8) but the
  // heights do not, so s = 4 / 8 = 0.5 and the radii become 2.
  float s = 1.0f;
  if (radii[0] + radii[1] > w) s = fmin2(w / (radii[0] + radii[1]), 1.0f);
  if (radii[2] + radii[3] > w) s = fmin2(w / (radii[2] + radii[3]), s);
  if (radii[1] + radii[2] > h) s = fmin2(h / (radii[1] + radii[2]), s);
  if (radii[3] + radii[0] > h) s = fmin2(h / (radii[3] + radii[0]), s);
  if (s != 1.0f)
    for (int i = 0; i < 4; ++i) radii[i] *= s;
  return s;
}

// The centre of a corner's arc, one radius in from both edges. For R = 10, T = 4 and radius 2,
// corner 0 is centred at (8, 2).
struct Corner {
  float cx, cy;
  int sx, sy;  // quadrant direction from the centre
};

inline Corner corner_of(const Box& b, const float radii[4], int i) {
  switch (i) {
    case 0:
      return {b.R - radii[0], b.T - radii[0], +1, +1};
    case 1:
      return {b.L + radii[1], b.T - radii[1], -1, +1};
    case 2:
      return {b.L + radii[2], b.B + radii[2], -1, -1};
    default:
      return {b.R - radii[3], b.B + radii[3], +1, -1};
  }
}

// The point lies in the corner's quadrant, at least tol beyond the centre.
inline bool in_quadrant(const Corner& c, tag_vec2_f32 p, float tol) {
  const bool qx = c.sx > 0 ? p.x >= c.cx + tol : p.x <= c.cx - tol;
  const bool qy = c.sy > 0 ? p.y >= c.cy + tol : p.y <= c.cy - tol;
  return qx && qy;
}

bool rrect_border_test(tag_vec2_f32 p, const rect_f32* r, float radii[4], float tol) {
  const Box b = box_of(r);
  rrect_clamp_radii(b.R - b.L, b.T - b.B, radii);
  const float x = p.x, y = p.y;
  // The straight parts reach tol past the arc centres, which is where in_quadrant begins to accept
  // points, so no gap opens between edge and arc.
  if (within(y - b.T, tol) && b.L + radii[1] - tol < x && x < b.R - radii[0] + tol) return true;
  if (within(y - b.B, tol) && b.L + radii[2] - tol < x && x < b.R - radii[3] + tol) return true;
  if (within(x - b.L, tol) && b.B + radii[2] - tol < y && y < b.T - radii[1] + tol) return true;
  if (within(x - b.R, tol) && b.B + radii[3] - tol < y && y < b.T - radii[0] + tol) return true;
  for (int i = 0; i < 4; ++i) {
    if (radii[i] < kMinRadius) continue;
    const Corner c = corner_of(b, radii, i);
    if (!in_quadrant(c, p, tol)) continue;
    const float dx = x - c.cx, dy = y - c.cy;
    // This compares squared distances, so tol is in squared units here: radius 10 with tol 0.1
    // accepts squared distances between 99.9 and 100.1, about 0.005 either side of the arc.
    const float d = dx * dx + dy * dy - radii[i] * radii[i];
    if (within(d, tol)) return true;
  }
  return false;
}

// tol may be negative (the inclusive forms).
bool rrect_outside_test(tag_vec2_f32 p, const rect_f32* r, float radii[4], float tol) {
  const Box b = box_of(r);
  if (outside_box(b, p, tol)) return true;
  const float x = p.x, y = p.y;
  rrect_clamp_radii(b.R - b.L, b.T - b.B, radii);
  for (int i = 0; i < 4; ++i) {
    if (radii[i] < kMinRadius) continue;
    const Corner c = corner_of(b, radii, i);
    if (!in_quadrant(c, p, tol)) continue;
    const float dx = x - c.cx, dy = y - c.cy;
    // The first corner whose quadrant holds the point decides; later corners are not consulted.
    return dx * dx + dy * dy >= radii[i] * radii[i] + tol;
  }
  // Inside the box but in no corner's quadrant, the point is not cut off by an arc.
  return false;
}

// Working copy of the caller's radii; negative radii count as 0.
inline void working_radii(float out[4], const float* radii, float single) {
  for (int i = 0; i < 4; ++i) {
    // A null radii pointer selects the single radius for all four corners.
    const float v = radii ? radii[i] : single;
    out[i] = v < 0.0f ? 0.0f : v;
  }
}

// Zero also becomes the default here, unlike in rect_tol.
inline float rrect_tol(float tol) { return tol <= 0.0f ? kDefaultTol : tol; }

// plain-rectangle families: negative or NaN becomes the default, 0 stays
inline float rect_tol(float tol) { return (tol < 0.0f || tol != tol) ? kDefaultTol : tol; }

bool rrect_on_border_impl(tag_vec2_f32 p, const rect_f32* r, const float* radii, float single, float tol) {
  float w[4];
  working_radii(w, radii, single);
  return rrect_border_test(p, r, w, rrect_tol(tol));
}

bool rrect_outside_impl(tag_vec2_f32 p, const rect_f32* r, const float* radii, float single, float tol,
                        bool inclusive) {
  float w[4];
  working_radii(w, radii, single);
  const float t = rrect_tol(tol);
  return rrect_outside_test(p, r, w, inclusive ? -t : t);
}

int rrect_location_impl(tag_vec2_f32 p, const rect_f32* r, const float* radii, float single, float tol) {
  float w[4];
  working_radii(w, radii, single);
  const float t = rrect_tol(tol);
  if (rrect_outside_test(p, r, w, t)) return RECT_OUTSIDE;
  // w may already have been scaled by the outside test; clamping it again changes nothing beyond
  // rounding, because the sums now fit.
  return rrect_border_test(p, r, w, t) ? RECT_ON_BORDER : RECT_INSIDE;
}

}  // namespace

rect_f32* rect_f32_normalize(rect_f32* dst, const rect_f32* src) { return normalize_into(dst, src, false); }

rect_f32* rect_f32_normalize_gl(rect_f32* dst, const rect_f32* src) { return normalize_into(dst, src, true); }

bool calculate_bounds(float* bounds, const float* points, int dims, int count, size_t stride) {
  if (dims < 1 || count < 1 || !bounds || !points) return false;
  const size_t D = (size_t)dims;
  // A stride of 0 therefore means packed points.
  if (stride < D * sizeof(float)) stride = D * sizeof(float);
  float* mn = bounds;
  float* mx = bounds + D;
  // Both halves start from the first point, so no sentinel values are needed, and a single point
  // gives equal minima and maxima and returns false.
  memcpy(mn, points, D * sizeof(float));
  memcpy(mx, points, D * sizeof(float));
  const auto* base = reinterpret_cast<const unsigned char*>(points);
  for (int i = 1; i < count; ++i) {
    const unsigned char* pt = base + (size_t)i * stride;
    for (size_t k = 0; k < D; ++k) {
      float c;
      // The byte stride need not be a multiple of 4, so the float is copied out instead of being
      // read through a cast pointer.
      memcpy(&c, pt + k * sizeof(float), sizeof c);
      if (mn[k] > c)
        mn[k] = c;
      else if (c > mx[k])
        mx[k] = c;
    }
  }
  // A flat axis returns false, but the bounds have been written by then and hold the computed
  // extremes.
  for (size_t k = 0; k < D; ++k)
    if (!(mx[k] > mn[k])) return false;
  return true;
}

bool expand_bounds(float* bounds, const float* other, int dims) {
  bool ok = true;
  if (dims < 1) return true;
  const size_t D = (size_t)dims;
  for (size_t k = 0; k < D; ++k) {
    if (bounds[k] > other[k]) bounds[k] = other[k];
    if (other[D + k] > bounds[D + k]) bounds[D + k] = other[D + k];
    // The loop goes on after a flat axis so that the remaining axes are still merged.
    if (ok && !(bounds[D + k] > bounds[k])) ok = false;
  }
  return ok;
}

bool rect_on_border(tag_vec2_f32 p, const rect_f32* r, float tol) {
  if (tol <= 0.0f) tol = kDefaultTol;
  const float x = p.x, y = p.y;
  // expected in GL orientation: left <= right, bottom <= top
  if (within(y - r->top, tol) && r->left - tol < x && x < r->right + tol) return true;
  if (within(y - r->bottom, tol) && r->left - tol < x && x < r->right + tol) return true;
  if (within(x - r->left, tol) && r->bottom - tol < y && y < r->top + tol) return true;
  if (within(x - r->right, tol) && r->bottom - tol < y && y < r->top + tol) return true;
  return false;
}

bool rect_outside(tag_vec2_f32 p, const rect_f32* r, float tol) {
  const Box b = box_of(r);
  tol = rect_tol(tol);
  return outside_box(b, p, tol);
}

bool rect_outside_inclusive(tag_vec2_f32 p, const rect_f32* r, float tol) {
  const Box b = box_of(r);
  tol = rect_tol(tol);
  return outside_box(b, p, -tol);
}

int rect_location(tag_vec2_f32 p, const rect_f32* r, float tol) {
  const Box b = box_of(r);
  tol = rect_tol(tol);
  // With tol 0 a point exactly on an edge is already outside, since the comparison includes
  // equality; rect_on_border then raises 0 to its default, so points just within the edge still
  // count as border.
  if (outside_box(b, p, tol)) return RECT_OUTSIDE;
  // rect_on_border does not sort edges, so it gets a rectangle rebuilt from the Box in the order
  // it expects.
  rect_f32 gl;
  gl.left = b.L;
  gl.top = b.T;
  gl.right = b.R;
  gl.bottom = b.B;
  return rect_on_border(p, &gl, tol) ? RECT_ON_BORDER : RECT_INSIDE;
}

bool rrect_on_border(tag_vec2_f32 p, const rect_f32* r, float radius, float tol) {
  return rrect_on_border_impl(p, r, nullptr, radius, tol);
}

bool rrect_on_border_corners(tag_vec2_f32 p, const rect_f32* r, const float radii[4], float tol) {
  return rrect_on_border_impl(p, r, radii, 0.0f, tol);
}

bool rrect_outside(tag_vec2_f32 p, const rect_f32* r, float radius, float tol) {
  return rrect_outside_impl(p, r, nullptr, radius, tol, false);
}

bool rrect_outside_corners(tag_vec2_f32 p, const rect_f32* r, const float radii[4], float tol) {
  return rrect_outside_impl(p, r, radii, 0.0f, tol, false);
}

bool rrect_outside_inclusive(tag_vec2_f32 p, const rect_f32* r, float radius, float tol) {
  return rrect_outside_impl(p, r, nullptr, radius, tol, true);
}

bool rrect_outside_inclusive_corners(tag_vec2_f32 p, const rect_f32* r, const float radii[4], float tol) {
  return rrect_outside_impl(p, r, radii, 0.0f, tol, true);
}

int rrect_location(tag_vec2_f32 p, const rect_f32* r, float radius, float tol) {
  return rrect_location_impl(p, r, nullptr, radius, tol);
}

int rrect_location_corners(tag_vec2_f32 p, const rect_f32* r, const float radii[4], float tol) {
  return rrect_location_impl(p, r, radii, 0.0f, tol);
}
