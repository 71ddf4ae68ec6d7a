#include "mevra_marker.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>

#include "qvx/image/qvx_rect_marker.h"

namespace mevra {

namespace {

constexpr int32_t kRectCapacity = 512;
constexpr int32_t kTriangleFast = 25;
constexpr int32_t kVertexChoices = 3;   // refined corners tried per triangle vertex
constexpr float kFullContrast = 96.0f;  // grey step that counts as a clear side
constexpr int32_t kSideSamples = 12;
constexpr int32_t kMarkerWindow = 5, kWideMarkerWindow = 8;
constexpr float kDuplicate = 2.0f;
constexpr int kRingSamples = 32;
constexpr int kRings = 2;
constexpr float kRingRadii[kRings] = {2, 5};
constexpr float kCrossingAgreement = 0.8f;  // ring samples alike to their opposite
constexpr float kCrossingReach = 1.5f;      // px from a detected corner to the crossing it is
// corners from their sides: edge profiles along kSideSpan px of each side
constexpr float kSideSpan = 34;
// the floor beyond an edge: sampled this far out, and the two samples' spread it tolerates
constexpr float kProfileNearOutside = 1, kPlateauRise = 0.5f;
constexpr int kMinLineSamples = 3;      // a straight side needs this many edge positions
constexpr size_t kMinShapePixels = 12;  // a smaller dark shape is no marker
constexpr float kMaxCornerShift = 8;
// a refinement that moves a detected corner further went to a neighbour's corner
constexpr float kMaxRefineShift = 3;
constexpr int kMinSideSamples = 5;
constexpr float kProfileReach = 5, kProfileStep = 0.25f,
                kMinEdgeStep = 20;  // grey step that counts as an edge

// The rectangle detector's settings and scratch are process-wide.
std::mutex& rect_detector_lock() {
  static std::mutex m;
  return m;
}

struct Group {
  std::vector<vec2_f32> expected;
  vec2_f32 centre{0, 0};
  float radius = 0;  // mean distance of the vertices from the centre
};

Group make_group(const vec2_f32* p, int32_t n) {
  Group g;
  g.expected.assign(p, p + n);
  for (int32_t i = 0; i < n; ++i) g.centre.x += p[i].x / (float)n, g.centre.y += p[i].y / (float)n;
  for (int32_t i = 0; i < n; ++i) g.radius += std::sqrt(distance2(p[i], g.centre)) / (float)n;
  return g;
}

// Order of the points around their centre: the outline of a convex polygon.
std::vector<vec2_f32> outline_order(const std::vector<vec2_f32>& p) {
  vec2_f32 c{0, 0};
  for (const vec2_f32& q : p) c.x += q.x / (float)p.size(), c.y += q.y / (float)p.size();
  std::vector<vec2_f32> out = p;
  std::sort(out.begin(), out.end(), [&](vec2_f32 a, vec2_f32 b) {
    return std::atan2(a.y - c.y, a.x - c.x) < std::atan2(b.y - c.y, b.x - c.x);
  });
  return out;
}

// The detected corners in the order of the expected vertices: the assignment whose shape,
// both taken about their centres, agrees best.
std::vector<vec2_f32> assign_corners(const Group& g, const std::vector<vec2_f32>& corners) {
  const size_t n = corners.size();
  vec2_f32 c{0, 0};
  for (const vec2_f32& q : corners) c.x += q.x / (float)n, c.y += q.y / (float)n;
  std::vector<int32_t> perm(n), best;
  std::iota(perm.begin(), perm.end(), 0);
  float best_cost = INFINITY;
  do {
    float cost = 0;
    for (size_t i = 0; i < n; ++i) {
      const vec2_f32 a = {corners[(size_t)perm[i]].x - c.x, corners[(size_t)perm[i]].y - c.y};
      const vec2_f32 b = {g.expected[i].x - g.centre.x, g.expected[i].y - g.centre.y};
      cost += distance2(a, b);
    }
    if (cost < best_cost) best_cost = cost, best = perm;
  } while (std::next_permutation(perm.begin(), perm.end()));
  std::vector<vec2_f32> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = corners[(size_t)best[i]];
  return out;
}

bool near_group(const Group& g, const std::vector<vec2_f32>& corners) {
  Group d = make_group(corners.data(), (int32_t)corners.size());
  const float reach = std::max(40.0f, 0.75f * 2 * g.radius);
  return std::sqrt(distance2(d.centre, g.centre)) <= reach && d.radius >= 0.5f * g.radius &&
         d.radius <= 2.0f * g.radius;
}

// The detector's corners are whole pixels: refined, with a wider window when the first one
// cannot reach the corner.
void refine_marker_corner(const Gray& gray, vec2_f32* p) {
  for (int32_t window : {kMarkerWindow, kWideMarkerWindow}) {
    vec2_f32 q = *p;
    if (refine_corner(gray, &q, window) && distance2(q, *p) <= kMaxRefineShift * kMaxRefineShift) {
      *p = q;
      return;
    }
  }
}

struct Side {
  vec2_f32 origin, along, out;  // out: unit normal away from the marker
  double a = 0, b = 0, c = 0;   // offset across the side at distance t: a + b t + c t^2

  vec2_f32 at(double t) const {
    const double s = a + t * (b + t * c);
    return {(float)(origin.x + t * along.x + s * out.x), (float)(origin.y + t * along.y + s * out.y)};
  }
  vec2_f32 direction(double t) const {
    const double ds = b + 2 * c * t;
    return {(float)(along.x + ds * out.x), (float)(along.y + ds * out.y)};
  }
};

// Where the profile across a side at p crosses the middle between its dark inside (inside_reach
// px in) and the bright outside: the edge of a symmetric blur, to a fraction of a pixel. The
// outside level is the floor just beyond the edge, so another shape close by (a board's dark
// or bright square) does not move the middle.
bool edge_offset(const Gray& g, vec2_f32 p, vec2_f32 out, float inside_reach, float* offset) {
  const auto at = [&](float s) { return g.sample(p.x + s * out.x, p.y + s * out.y); };
  const float inside = at(-inside_reach);
  // walk out until the rise stops: the floor's level, whatever lies further out
  float outside = at(kProfileNearOutside);
  for (float s = kProfileNearOutside + kProfileStep; s <= kProfileReach; s += kProfileStep) {
    const float v = at(s);
    if (v <= outside + kPlateauRise) break;
    outside = v;
  }
  if (outside - inside < kMinEdgeStep) return false;
  const float middle = 0.5f * (inside + outside);
  float previous = inside;
  for (float s = -inside_reach + kProfileStep; s <= kProfileReach; s += kProfileStep) {
    const float v = at(s);
    if (previous < middle && v >= middle) {
      *offset = s - kProfileStep + kProfileStep * (middle - previous) / (v - previous);
      return true;
    }
    previous = v;
  }
  return false;
}

// The angle (radians) at corner between the sides towards a and b.
double corner_angle(vec2_f32 corner, vec2_f32 a, vec2_f32 b) {
  const double ax = a.x - corner.x, ay = a.y - corner.y, bx = b.x - corner.x, by = b.y - corner.y;
  return std::fabs(std::atan2(ax * by - ay * bx, ax * bx + ay * by));
}

// How a side's edge profiles are taken: from where along the side, how far apart, and how far
// inside. A profile's inside end keeps clear of the other sides by about the picture's blur,
// so a thin marker seen edge-on still gives profiles near its acute corners.
struct Profiles {
  float first = 3, step = 1;  // px from the corner
  float clearance = 1.5f,
        min_reach = 2;  // px between a profile's inside end and another side; shortest reach
};
Profiles profiles_for_blur(float rise) {
  Profiles p;
  p.clearance = std::max(p.clearance, 2.5f * rise), p.min_reach = std::max(p.min_reach, 2.5f * rise);
  return p;
}

// How far inside a profile at distance t from a corner of the given angle may reach before the
// corner's other side blurs into it.
float inside_reach_at(double t, double angle, float clearance) {
  if (angle >= 1.5) return kProfileReach;
  return (float)std::min((double)kProfileReach, t * std::tan(angle) - clearance);
}

// The side from a corner towards the next one, fitted as a parabola from edge positions along
// its first stretch (the sides of a marker far out in the lens curve); a straight side when the
// stretch holds too few.
bool fit_side(const Gray& g, const Profiles& how, vec2_f32 corner, vec2_f32 towards, double corner_angle_rad,
              double towards_angle, vec2_f32 centre, Side* side) {
  const float length = std::sqrt(distance2(corner, towards));
  if (!(length > 2 * how.first)) return false;
  side->origin = corner;
  side->along = {(towards.x - corner.x) / length, (towards.y - corner.y) / length};
  side->out = {side->along.y, -side->along.x};
  const vec2_f32 mid = {0.5f * (corner.x + towards.x) - centre.x, 0.5f * (corner.y + towards.y) - centre.y};
  if (side->out.x * mid.x + side->out.y * mid.y < 0) side->out = {-side->out.x, -side->out.y};
  double m[8][9] = {};
  int samples = 0;
  float start = -1;
  const float end = length - how.first;
  for (float t = how.first; t <= end && (start < 0 || t <= start + kSideSpan); t += how.step) {
    const float reach = std::min(inside_reach_at(t, corner_angle_rad, how.clearance),
                                 inside_reach_at(length - t, towards_angle, how.clearance));
    float s;
    if (reach < how.min_reach) continue;
    if (start < 0) start = t;
    if (!edge_offset(g, {corner.x + t * side->along.x, corner.y + t * side->along.y}, side->out, reach, &s))
      continue;
    const double row[3] = {1, t, (double)t * t};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += row[r] * row[c];
      m[r][3] += row[r] * s;
    }
    ++samples;
  }
  if (samples < kMinLineSamples) return false;
  if (samples < kMinSideSamples) {
    double l[8][9] = {{m[0][0], m[0][1], m[0][3]}, {m[1][0], m[1][1], m[1][3]}};
    if (!solve_linear(l, 2)) return false;
    side->a = l[0][2], side->b = l[1][2], side->c = 0;
    return true;
  }
  if (!solve_linear(m, 3)) return false;
  side->a = m[0][3], side->b = m[1][3], side->c = m[2][3];
  return true;
}

// Where two sides meet near a corner: their tangents intersected, a few times over.
bool meet(const Side& p, const Side& q, vec2_f32 near, vec2_f32* corner) {
  double tp = (near.x - p.origin.x) * p.along.x + (near.y - p.origin.y) * p.along.y;
  double tq = (near.x - q.origin.x) * q.along.x + (near.y - q.origin.y) * q.along.y;
  vec2_f32 x = near;
  for (int i = 0; i < 5; ++i) {
    const vec2_f32 a = p.at(tp), da = p.direction(tp), b = q.at(tq), db = q.direction(tq);
    const double det = (double)da.x * -db.y - (double)da.y * -db.x;
    if (std::fabs(det) < 1e-6) return false;
    const double rx = b.x - a.x, ry = b.y - a.y;
    const double alpha = (rx * -db.y - ry * -db.x) / det;
    x = {(float)(a.x + alpha * da.x), (float)(a.y + alpha * da.y)};
    tp = (x.x - p.origin.x) * p.along.x + (x.y - p.origin.y) * p.along.y;
    tq = (x.x - q.origin.x) * q.along.x + (x.y - q.origin.y) * q.along.y;
  }
  if (!finite(x) || std::sqrt(distance2(x, near)) > kMaxCornerShift) return false;
  *corner = x;
  return true;
}

// How far the edge at p rises from a quarter to three quarters of its step, along out: the
// picture's blur there; negative without a clear step.
float edge_rise(const Gray& g, vec2_f32 p, vec2_f32 out) {
  const auto at = [&](float s) { return g.sample(p.x + s * out.x, p.y + s * out.y); };
  const float inside = at(-kProfileReach), outside = at(kProfileReach);
  if (outside - inside < kMinEdgeStep) return -1;
  float q1 = NAN, q3 = NAN;
  for (float s = -kProfileReach; s <= kProfileReach; s += kProfileStep) {
    const float v = (at(s) - inside) / (outside - inside);
    if (std::isnan(q1) && v >= 0.25f) q1 = s;
    if (std::isnan(q3) && v >= 0.75f) q3 = s;
  }
  return std::isnan(q1) || std::isnan(q3) ? -1 : q3 - q1;
}

// The outline's blur: the median rise across the middles of its sides (1 px without any).
float outline_blur(const Gray& g, const std::vector<vec2_f32>& o, vec2_f32 centre) {
  std::vector<float> rises;
  for (size_t i = 0; i < o.size(); ++i) {
    const vec2_f32 a = o[i], b = o[(i + 1) % o.size()];
    const float len = std::sqrt(distance2(a, b));
    if (!(len > 1)) continue;
    vec2_f32 out = {(b.y - a.y) / len, -(b.x - a.x) / len};
    const vec2_f32 mid = {0.5f * (a.x + b.x), 0.5f * (a.y + b.y)};
    if (out.x * (mid.x - centre.x) + out.y * (mid.y - centre.y) < 0) out = {-out.x, -out.y};
    const float r = edge_rise(g, mid, out);
    if (r >= 0) rises.push_back(r);
  }
  if (rises.empty()) return 1;
  std::nth_element(rises.begin(), rises.begin() + (ptrdiff_t)(rises.size() / 2), rises.end());
  return rises[rises.size() / 2];
}

// Each corner of the outline (in outline order) as the meeting of its two sides' edges; a
// corner whose sides do not both fit stays where it was.
void refine_by_sides(const Gray& g, std::vector<vec2_f32>* outline) {
  const size_t n = outline->size();
  for (int pass = 0; pass < 2; ++pass) {
    const std::vector<vec2_f32>& o = *outline;
    vec2_f32 centre{0, 0};
    for (const vec2_f32& p : o) centre.x += p.x / (float)n, centre.y += p.y / (float)n;
    std::vector<double> angle(n);
    for (size_t i = 0; i < n; ++i) angle[i] = corner_angle(o[i], o[(i + 1) % n], o[(i + n - 1) % n]);
    const Profiles how = profiles_for_blur(outline_blur(g, o, centre));
    std::vector<vec2_f32> next = o;
    for (size_t i = 0; i < n; ++i) {
      const size_t after = (i + 1) % n, before = (i + n - 1) % n;
      Side a, b;
      if (fit_side(g, how, o[i], o[after], angle[i], angle[after], centre, &a) &&
          fit_side(g, how, o[i], o[before], angle[i], angle[before], centre, &b))
        meet(a, b, o[i], &next[i]);
    }
    *outline = next;
  }
}

// The detection's points refined by their sides, kept in their order.
void refine_corners(const Gray& g, std::vector<vec2_f32>* points) {
  std::vector<size_t> order(points->size());
  std::iota(order.begin(), order.end(), 0);
  vec2_f32 c{0, 0};
  for (const vec2_f32& p : *points) c.x += p.x / (float)points->size(), c.y += p.y / (float)points->size();
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::atan2((*points)[a].y - c.y, (*points)[a].x - c.x) <
           std::atan2((*points)[b].y - c.y, (*points)[b].x - c.x);
  });
  std::vector<vec2_f32> outline;
  for (size_t k : order) outline.push_back((*points)[k]);
  refine_by_sides(g, &outline);
  for (size_t i = 0; i < order.size(); ++i) (*points)[order[i]] = outline[i];
}

// Every dark rectangle the detector finds in the picture, corners as detected.
std::vector<std::vector<vec2_f32>> detect_rectangles(const Gray& gray) {
  std::vector<std::vector<vec2_f32>> out;
  if (gray.width < 2 * kBorder || gray.height < 2 * kBorder) return out;
  std::lock_guard<std::mutex> hold(rect_detector_lock());
  qv::rect_detector_state* d = qv::rect_detector();
  d->working_size = {(int16_t)gray.width, (int16_t)gray.height};
  d->min_segment_size = 8;
  d->straightness_limit = 10.0f;
  qv::marker_detector_alloc();
  std::vector<qv::rect_candidate> items(kRectCapacity);
  qv::rect_candidate_list list{0, kRectCapacity, items.data()};
  const int32_t n =
      std::clamp(qv::detect_rect_markers(gray.pixels.data(), d->working_size, &list), 0, kRectCapacity);
  qv::marker_detector_free();
  for (int32_t i = 0; i < n; ++i) {
    std::vector<vec2_f32> corners(4);
    for (int c = 0; c < 4; ++c)
      corners[(size_t)c] = {(float)items[(size_t)i].corners[c].x, (float)items[(size_t)i].corners[c].y};
    out.push_back(std::move(corners));
  }
  return out;
}

bool duplicate(const std::vector<MarkerDetection>& kept, const std::vector<vec2_f32>& p) {
  for (const MarkerDetection& k : kept) {
    bool same = true;
    for (size_t i = 0; i < p.size() && same; ++i)
      same = distance2(k.points[i], p[i]) < kDuplicate * kDuplicate;
    if (same) return true;
  }
  return false;
}

// The rings around p, dark (below the middle of their range) or not at each angle; false
// without a clear range.
bool dark_rings(const Gray& g, vec2_f32 p, bool dark[kRings][kRingSamples]) {
  float ring[kRings][kRingSamples], lo = 255, hi = 0;
  for (int r = 0; r < kRings; ++r)
    for (int k = 0; k < kRingSamples; ++k) {
      const float a = (float)k * 6.2831853f / kRingSamples;
      ring[r][k] = g.sample(p.x + kRingRadii[r] * std::cos(a), p.y + kRingRadii[r] * std::sin(a));
      lo = std::min(lo, ring[r][k]), hi = std::max(hi, ring[r][k]);
    }
  if (hi - lo < kFullContrast / 2) return false;
  for (int r = 0; r < kRings; ++r)
    for (int k = 0; k < kRingSamples; ++k) dark[r][k] = ring[r][k] < 0.5f * (lo + hi);
  return true;
}

// Whether p is a crossing: on every ring two dark and two bright sectors, each facing its like
// across p, bounded by the same angles near and far (lines through p, unlike a bar beside it).
// A lone corner's wedge faces bright floor, however thin it is.
bool shows_crossing(const Gray& g, vec2_f32 p) {
  bool dark[kRings][kRingSamples];
  if (!dark_rings(g, p, dark)) return false;
  int alike_across_rings = 0;
  for (int r = 0; r < kRings; ++r) {
    int transitions = 0, alike = 0;
    for (int k = 0; k < kRingSamples; ++k) {
      transitions += dark[r][k] != dark[r][(k + 1) % kRingSamples];
      alike += dark[r][k] == dark[r][(k + kRingSamples / 2) % kRingSamples];
      if (r > 0) alike_across_rings += dark[r][k] == dark[0][k];
    }
    if (transitions != 4 || (float)alike < kCrossingAgreement * kRingSamples) return false;
  }
  return (float)alike_across_rings >= kCrossingAgreement * (kRings - 1) * kRingSamples;
}

// A dark square of a chequerboard meets its neighbours at crossings; a marker's corners are
// lone corners on plain floor. Seen edge-on, a board's squares beside a marker pass every
// other test, so a corner at a crossing rules the detection out. A crossing the refinement
// reaches only by leaving the corner is the gap between a marker and a shape close beside it.
bool is_board_square(const Gray& gray, const std::vector<vec2_f32>& corners) {
  for (const vec2_f32& p : corners) {
    vec2_f32 q = p;
    if (shows_crossing(gray, p) ||
        (refine_corner(gray, &q, kMarkerWindow) && distance2(q, p) <= kCrossingReach * kCrossingReach &&
         shows_crossing(gray, q)))
      return true;
  }
  return false;
}

// One group's detections, refined, assigned to its vertices and scored, best first.
std::vector<MarkerDetection> rank(const Gray& gray, std::vector<MarkerDetection> found) {
  std::erase_if(found, [&](const MarkerDetection& c) { return is_board_square(gray, c.points); });
  for (MarkerDetection& c : found) {
    const std::vector<vec2_f32> outline = outline_order(c.points);
    c.score = outline_score(gray, outline.data(), (int32_t)outline.size());
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const MarkerDetection& a, const MarkerDetection& b) { return a.score < b.score; });
  std::vector<MarkerDetection> out;
  for (MarkerDetection& c : found)
    if (!duplicate(out, c.points) && (int32_t)out.size() < kMaxCandidates) out.push_back(std::move(c));
  return out;
}

std::vector<MarkerDetection> rectangles_near(const Gray& gray, const Group& g,
                                             const std::vector<std::vector<vec2_f32>>& rects) {
  std::vector<MarkerDetection> found;
  for (const std::vector<vec2_f32>& r : rects) {
    if (!near_group(g, r)) continue;
    MarkerDetection c;
    c.points = assign_corners(g, r);
    for (vec2_f32& p : c.points) refine_marker_corner(gray, &p);
    refine_corners(gray, &c.points);
    found.push_back(std::move(c));
  }
  return rank(gray, std::move(found));
}

// Refined corners within reach of a vertex, nearest first.
std::vector<vec2_f32> corners_near(const Gray& gray, vec2_f32 v, float reach) {
  const Region r = {(int32_t)std::floor(v.x - reach), (int32_t)std::floor(v.y - reach),
                    (int32_t)std::ceil(v.x + reach) + 1, (int32_t)std::ceil(v.y + reach) + 1};
  std::vector<vec2_f32> c = refined_corners(gray, r, kTriangleFast);
  std::sort(c.begin(), c.end(), [&](vec2_f32 a, vec2_f32 b) { return distance2(a, v) < distance2(b, v); });
  if (c.size() > (size_t)kVertexChoices) c.resize((size_t)kVertexChoices);
  return c;
}

// Whether no two corners coincide: one corner near two vertices makes no polygon.
bool distinct_corners(const std::vector<vec2_f32>& p) {
  for (size_t i = 0; i < p.size(); ++i)
    for (size_t j = i + 1; j < p.size(); ++j)
      if (distance2(p[i], p[j]) < kDuplicate * kDuplicate) return false;
  return true;
}

// Polygons from the refined corners near each vertex of the group, every combination of
// them: the triangles, and the rectangles the detector misses (an edge-on marker beside a
// board, which the detector takes for part of it).
std::vector<MarkerDetection> corner_polygons_near(const Gray& gray, const Group& g) {
  const float reach = std::clamp(0.5f * g.radius, 12.0f, 60.0f);
  const size_t n = g.expected.size();
  std::vector<std::vector<vec2_f32>> choices(n);
  for (size_t i = 0; i < n; ++i) {
    choices[i] = corners_near(gray, g.expected[i], reach);
    if (choices[i].empty()) return {};
  }
  std::vector<MarkerDetection> found;
  std::vector<size_t> pick(n, 0);
  for (;;) {
    MarkerDetection t;
    for (size_t i = 0; i < n; ++i) t.points.push_back(choices[i][pick[i]]);
    for (vec2_f32& p : t.points) refine_marker_corner(gray, &p);
    refine_corners(gray, &t.points);
    if (distinct_corners(t.points)) found.push_back(std::move(t));
    size_t i = 0;
    while (i < n && ++pick[i] == choices[i].size()) pick[i++] = 0;
    if (i == n) break;
  }
  return rank(gray, std::move(found));
}

// The dark shape under the group: the connected pixels darker than the middle between the
// region's darkest and its typical level that cover most of the expected polygon, as its
// outline's pixels nearest the expected vertices (moved with the shape). Finds an edge-on
// marker close to other dark shapes, whose corners FAST misses and which the rectangle
// detector joins to them; empty when no shape lies wholly inside the region.
struct DarkShape {
  std::vector<int32_t> x, y;  // member pixels
  bool touches_region_edge = false;
};

uint8_t dark_threshold(const Gray& g, Region r, bool* ok) {
  std::vector<uint8_t> v;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) v.push_back(g.at(x, y));
  const size_t dark_rank = v.size() / 20, mid_rank = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + (ptrdiff_t)dark_rank, v.end());
  const int dark = v[dark_rank];
  std::nth_element(v.begin(), v.begin() + (ptrdiff_t)mid_rank, v.end());
  const int typical = v[mid_rank];
  *ok = typical - dark >= 2 * kMinEdgeStep;
  return (uint8_t)(dark + (typical - dark) * 3 / 10);
}

std::vector<DarkShape> dark_shapes(const Gray& g, Region r, uint8_t threshold) {
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  std::vector<int32_t> label((size_t)w * (size_t)h, -1);
  std::vector<DarkShape> shapes;
  std::vector<int32_t> stack;
  for (int32_t y0 = 0; y0 < h; ++y0)
    for (int32_t x0 = 0; x0 < w; ++x0) {
      if (label[(size_t)(y0 * w + x0)] >= 0 || g.at(r.left + x0, r.top + y0) >= threshold) continue;
      DarkShape s;
      const int32_t id = (int32_t)shapes.size();
      label[(size_t)(y0 * w + x0)] = id;
      stack.assign(1, y0 * w + x0);
      while (!stack.empty()) {
        const int32_t k = stack.back(), x = k % w, y = k / w;
        stack.pop_back();
        s.x.push_back(r.left + x), s.y.push_back(r.top + y);
        s.touches_region_edge |= x == 0 || y == 0 || x == w - 1 || y == h - 1;
        const int32_t next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& n : next) {
          if (n[0] < 0 || n[1] < 0 || n[0] >= w || n[1] >= h) continue;
          const size_t at = (size_t)(n[1] * w + n[0]);
          if (label[at] >= 0 || g.at(r.left + n[0], r.top + n[1]) >= threshold) continue;
          label[at] = id;
          stack.push_back(n[1] * w + n[0]);
        }
      }
      shapes.push_back(std::move(s));
    }
  return shapes;
}

bool inside_polygon(const std::vector<vec2_f32>& poly, float x, float y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++)
    if ((poly[i].y > y) != (poly[j].y > y) &&
        x < (poly[j].x - poly[i].x) * (y - poly[i].y) / (poly[j].y - poly[i].y) + poly[i].x)
      in = !in;
  return in;
}

// The shape's pixels nearest each expected vertex, once the expected polygon is moved onto the
// shape's centre.
std::vector<vec2_f32> shape_corners(const DarkShape& s, const Group& g) {
  vec2_f32 c{0, 0};
  const float n = (float)s.x.size();
  for (size_t k = 0; k < s.x.size(); ++k) c.x += (float)s.x[k] / n, c.y += (float)s.y[k] / n;
  std::vector<vec2_f32> out;
  for (const vec2_f32& e : g.expected) {
    const vec2_f32 v = {e.x - g.centre.x + c.x, e.y - g.centre.y + c.y};
    vec2_f32 best = v;
    float best_d = INFINITY;
    for (size_t k = 0; k < s.x.size(); ++k) {
      const vec2_f32 p = {(float)s.x[k], (float)s.y[k]};
      const float d = distance2(p, v);
      if (d < best_d) best_d = d, best = p;
    }
    out.push_back(best);
  }
  return out;
}

std::vector<MarkerDetection> dark_shape_near(const Gray& gray, const Group& g) {
  const float reach = std::clamp(0.5f * g.radius, 12.0f, 60.0f);
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const vec2_f32& p : g.expected)
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  const Region r =
      clip_region(gray, {(int32_t)std::floor(x0 - reach), (int32_t)std::floor(y0 - reach),
                         (int32_t)std::ceil(x1 + reach) + 1, (int32_t)std::ceil(y1 + reach) + 1});
  if (r.right - r.left < 3 || r.bottom - r.top < 3) return {};
  bool contrast = false;
  const uint8_t threshold = dark_threshold(gray, r, &contrast);
  if (!contrast) return {};
  const std::vector<DarkShape> shapes = dark_shapes(gray, r, threshold);
  const std::vector<vec2_f32> outline = outline_order(g.expected);
  const DarkShape* best = nullptr;
  size_t best_cover = 0;
  for (const DarkShape& s : shapes) {
    if (s.touches_region_edge || s.x.size() < kMinShapePixels) continue;
    size_t cover = 0;
    for (size_t k = 0; k < s.x.size(); ++k) cover += inside_polygon(outline, (float)s.x[k], (float)s.y[k]);
    if (cover > best_cover) best_cover = cover, best = &s;
  }
  if (!best || best_cover * 2 < best->x.size()) return {};
  MarkerDetection d;
  d.points = shape_corners(*best, g);
  refine_corners(gray, &d.points);
  if (!distinct_corners(d.points)) return {};
  return {std::move(d)};
}

// The best combinations of two ranked lists (scores averaged by the groups they cover).
std::vector<MarkerDetection> combine(const std::vector<MarkerDetection>& a, int32_t groups_a,
                                     const std::vector<MarkerDetection>& b) {
  std::vector<MarkerDetection> out;
  for (const MarkerDetection& x : a)
    for (const MarkerDetection& y : b) {
      MarkerDetection c;
      c.points = x.points;
      c.points.insert(c.points.end(), y.points.begin(), y.points.end());
      c.score = (x.score * (float)groups_a + y.score) / (float)(groups_a + 1);
      out.push_back(std::move(c));
    }
  std::stable_sort(out.begin(), out.end(),
                   [](const MarkerDetection& p, const MarkerDetection& q) { return p.score < q.score; });
  if (out.size() > (size_t)kMaxCandidates) out.resize((size_t)kMaxCandidates);
  return out;
}

}  // namespace

int32_t marker_group_size(int32_t count) { return count == 6 ? 3 : 4; }

float outline_score(const Gray& g, const vec2_f32* polygon, int32_t n) {
  if (g.empty() || n < 3) return 1;
  vec2_f32 c{0, 0};
  for (int32_t i = 0; i < n; ++i) c.x += polygon[i].x / (float)n, c.y += polygon[i].y / (float)n;
  float sum = 0;
  int32_t samples = 0;
  for (int32_t i = 0; i < n; ++i) {
    const vec2_f32 a = polygon[i], b = polygon[(i + 1) % n];
    const float len = std::sqrt(distance2(a, b));
    if (!(len > 1)) return 1;
    vec2_f32 normal = {(b.y - a.y) / len, -(b.x - a.x) / len};
    const vec2_f32 mid = {0.5f * (a.x + b.x) - c.x, 0.5f * (a.y + b.y) - c.y};
    if (normal.x * mid.x + normal.y * mid.y < 0) normal = {-normal.x, -normal.y};  // outwards
    const float offset = std::max(3.0f, 0.06f * len);
    for (int32_t k = 0; k < kSideSamples; ++k) {
      const float t = 0.15f + 0.7f * (float)k / (float)(kSideSamples - 1);
      const vec2_f32 p = {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
      const float step = g.sample(p.x + offset * normal.x, p.y + offset * normal.y) -
                         g.sample(p.x - offset * normal.x, p.y - offset * normal.y);
      sum += std::clamp(step / kFullContrast, 0.0f, 1.0f);
      ++samples;
    }
  }
  return 1 - sum / (float)samples;
}

std::vector<MarkerDetection> find_markers(const Gray& gray, const std::vector<vec2_f32>& expected,
                                          int32_t group_size) {
  if (gray.empty() || (group_size != 3 && group_size != 4)) return {};
  const int32_t groups = (int32_t)expected.size() / group_size;
  for (const vec2_f32& p : expected)
    if (!finite(p) || std::fabs(p.x) > 1e6f || std::fabs(p.y) > 1e6f) return {};
  std::vector<std::vector<vec2_f32>> rects;
  if (group_size == 4 && groups > 0) rects = detect_rectangles(gray);
  std::vector<MarkerDetection> all;
  for (int32_t i = 0; i < groups; ++i) {
    const Group g = make_group(&expected[(size_t)(i * group_size)], group_size);
    std::vector<MarkerDetection> mine;
    if (group_size == 4) mine = rectangles_near(gray, g, rects);
    std::vector<MarkerDetection> shape = dark_shape_near(gray, g);
    if (!shape.empty()) {
      mine.insert(mine.end(), shape.begin(), shape.end());
      mine = rank(gray, std::move(mine));
    }
    if (mine.empty()) mine = corner_polygons_near(gray, g);
    if (mine.empty()) return {};
    all = i == 0 ? std::move(mine) : combine(all, i, mine);
  }
  return all;
}

}  // namespace mevra
