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
constexpr int32_t kVertexChoices = 3;     // refined corners tried per triangle vertex
constexpr float kFullContrast = 96.0f;    // grey step that counts as a clear side
constexpr int32_t kSideSamples = 12;
constexpr int32_t kMarkerWindow = 5, kWideMarkerWindow = 8;
constexpr float kDuplicate = 2.0f;        // detections whose corners all lie this close are one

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
    if (refine_corner(gray, &q, window)) {
      *p = q;
      return;
    }
  }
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
  const int32_t n = std::clamp(qv::detect_rect_markers(gray.pixels.data(), d->working_size, &list), 0, kRectCapacity);
  qv::marker_detector_free();
  for (int32_t i = 0; i < n; ++i) {
    std::vector<vec2_f32> corners(4);
    for (int c = 0; c < 4; ++c) corners[(size_t)c] = {(float)items[(size_t)i].corners[c].x, (float)items[(size_t)i].corners[c].y};
    out.push_back(std::move(corners));
  }
  return out;
}

bool duplicate(const std::vector<MarkerDetection>& kept, const std::vector<vec2_f32>& p) {
  for (const MarkerDetection& k : kept) {
    bool same = true;
    for (size_t i = 0; i < p.size() && same; ++i) same = distance2(k.points[i], p[i]) < kDuplicate * kDuplicate;
    if (same) return true;
  }
  return false;
}

// One group's detections, refined, assigned to its vertices and scored, best first.
std::vector<MarkerDetection> rank(const Gray& gray, std::vector<MarkerDetection> found) {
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
    found.push_back(std::move(c));
  }
  return rank(gray, std::move(found));
}

// Refined corners within reach of a vertex, nearest first.
std::vector<vec2_f32> corners_near(const Gray& gray, vec2_f32 v, float reach) {
  const Region r = {(int32_t)std::floor(v.x - reach), (int32_t)std::floor(v.y - reach), (int32_t)std::ceil(v.x + reach) + 1,
                    (int32_t)std::ceil(v.y + reach) + 1};
  std::vector<vec2_f32> c = refined_corners(gray, r, kTriangleFast);
  std::sort(c.begin(), c.end(), [&](vec2_f32 a, vec2_f32 b) { return distance2(a, v) < distance2(b, v); });
  if (c.size() > (size_t)kVertexChoices) c.resize((size_t)kVertexChoices);
  return c;
}

std::vector<MarkerDetection> triangles_near(const Gray& gray, const Group& g) {
  const float reach = std::clamp(0.5f * g.radius, 12.0f, 60.0f);
  std::vector<vec2_f32> choices[3];
  for (int i = 0; i < 3; ++i) {
    choices[i] = corners_near(gray, g.expected[(size_t)i], reach);
    if (choices[i].empty()) return {};
  }
  std::vector<MarkerDetection> found;
  for (const vec2_f32& a : choices[0])
    for (const vec2_f32& b : choices[1])
      for (const vec2_f32& c : choices[2]) {
        MarkerDetection t;
        t.points = {a, b, c};
        for (vec2_f32& p : t.points) refine_marker_corner(gray, &p);
        found.push_back(std::move(t));
      }
  return rank(gray, std::move(found));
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

std::vector<MarkerDetection> find_markers(const Gray& gray, const std::vector<vec2_f32>& expected, int32_t group_size) {
  if (gray.empty() || (group_size != 3 && group_size != 4)) return {};
  const int32_t groups = (int32_t)expected.size() / group_size;
  for (const vec2_f32& p : expected)
    if (!finite(p) || std::fabs(p.x) > 1e6f || std::fabs(p.y) > 1e6f) return {};
  std::vector<std::vector<vec2_f32>> rects;
  if (group_size == 4 && groups > 0) rects = detect_rectangles(gray);
  std::vector<MarkerDetection> all;
  for (int32_t i = 0; i < groups; ++i) {
    const Group g = make_group(&expected[(size_t)(i * group_size)], group_size);
    std::vector<MarkerDetection> mine = group_size == 4 ? rectangles_near(gray, g, rects) : triangles_near(gray, g);
    if (mine.empty()) return {};
    all = i == 0 ? std::move(mine) : combine(all, i, mine);
  }
  return all;
}

}  // namespace mevra
