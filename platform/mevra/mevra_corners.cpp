/*
 * Turns a region of a grey picture into sub-pixel corners and picks out the chequerboard crossings
 * among them. refined_corners clips the region, gathers FAST pixels, averages them per cell into
 * seeds, refines each seed and merges those that end up together. find_xcorners passes the result
 * through is_xcorner, which combines the library's ring tests with point_symmetric, and that reads
 * the picture through Gray::sample. No results are kept between calls.
 */
#include "mevra_corners.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "image/qvx_image.h"
#include "qvx/image/qvx_corner.h"
#include "qvx/image/qvx_fast.h"

namespace mevra {

namespace {

constexpr int32_t kXcornerFast = 20;
constexpr int32_t kClusterCell = 4;     // FAST pixels of one 4 x 4 cell start one refinement
constexpr float kMergeDistance = 1.0f;  // refined corners closer than this are one
constexpr int32_t kMaxFastPixels = 200000;
constexpr float kSymmetryRadius = 4.0f;
constexpr float kMinRingRange = 40.0f;
constexpr float kMaxAsymmetry = 0.3f;  // mean |opposite difference| / ring range

// Sides are narrowed to 16 bits, so a picture has to stay within 32767 pixels each way.
qv::size2_i16 size_of(const Gray& g) { return {(int16_t)g.width, (int16_t)g.height}; }
// Rows are taken as packed: the next row starts width pixels on, without padding.
qv::vec2_i16 stride_of(const Gray& g) { return {1, (int16_t)g.width}; }

// FAST pixels of the region (an rcm array, copied out).
std::vector<qv::fast_corner> fast_pixels(const Gray& g, Region r, int32_t threshold) {
  roi_t roi{};
  roi_zero(&roi, (uint16_t)g.width, (uint16_t)g.height, 1, (uint16_t)g.width);
  roi_add_rect(&roi, {(int16_t)r.left, (int16_t)r.top, (int16_t)r.right, (int16_t)r.bottom});
  qv::fast_corner* found = qv::detect_fast_corners(g.pixels.data(), &roi, threshold);
  roi_free(&roi);
  // Pixels past the limit are dropped from the end of the detector's array. The copy below has to
  // be made before rcm_free releases that array.
  const int32_t n = std::min(qv::rcm_length(found), kMaxFastPixels);
  std::vector<qv::fast_corner> out(found, found + std::max(n, 0));
  qv::rcm_free(&found);
  return out;
}

// Mean position of the FAST pixels of each cell.
std::vector<vec2_f32> cluster_means(const std::vector<qv::fast_corner>& pixels) {
  // The ordered map yields cells by row, then column, so the seeds come in a repeatable order,
  // which decides the point merge_close keeps. Pixels (4, 8), (5, 8) and (7, 9) share a cell and
  // give the seed (5.33, 8.33).
  std::map<std::pair<int32_t, int32_t>, std::pair<vec2_f32, int32_t>> cells;
  for (const qv::fast_corner& c : pixels) {
    auto& cell = cells[{c.y / kClusterCell, c.x / kClusterCell}];
    cell.first.x += (float)c.x, cell.first.y += (float)c.y, ++cell.second;
  }
  std::vector<vec2_f32> out;
  out.reserve(cells.size());
  for (const auto& [key, cell] : cells)
    out.push_back({cell.first.x / (float)cell.second, cell.first.y / (float)cell.second});
  return out;
}

// Keeps the first of several close points rather than their mean, and compares only with points
// already kept. Along a line, 10.0, 10.8 and 11.6 leave 10.0 and 11.6: the second is dropped and
// so cannot absorb the third.
std::vector<vec2_f32> merge_close(const Gray& g, const std::vector<vec2_f32>& points) {
  PointIndex index(g.width, g.height, 4.0f);
  std::vector<vec2_f32> out;
  for (const vec2_f32& p : points) {
    if (index.nearest(p, kMergeDistance, [](int32_t) { return true; }) >= 0) continue;
    index.add(p, (int32_t)out.size());
    out.push_back(p);
  }
  return out;
}

// Compares each of eight ring samples with the one half a turn away, since squares facing each
// other across a crossing have the same shade. With a ring from 40 to 200 the mean difference may
// reach 0.3 * 160 = 48.
bool point_symmetric(const Gray& g, vec2_f32 p) {
  constexpr int kSamples = 16;
  float ring[kSamples];
  float lo = 255, hi = 0;
  for (int k = 0; k < kSamples; ++k) {
    const float a = (float)k * 6.2831853f / kSamples;
    ring[k] = g.sample(p.x + kSymmetryRadius * std::cos(a), p.y + kSymmetryRadius * std::sin(a));
    lo = std::min(lo, ring[k]), hi = std::max(hi, ring[k]);
  }
  // Without this a perfectly flat ring would pass, with no asymmetry against an allowance of 0.
  if (hi - lo < kMinRingRange) return false;
  float asymmetry = 0;
  for (int k = 0; k < kSamples / 2; ++k) asymmetry += std::fabs(ring[k] - ring[k + kSamples / 2]);
  return asymmetry / (kSamples / 2) <= kMaxAsymmetry * (hi - lo);
}

}  // namespace

// Bilinear; a position outside the picture reads the nearest border value, and an empty picture
// reads 0.
float Gray::sample(float x, float y) const {
  if (empty()) return 0;
  x = std::clamp(x, 0.0f, (float)(width - 1)), y = std::clamp(y, 0.0f, (float)(height - 1));
  // The left column stops at width - 2 so that its right neighbour exists. In a picture 10 wide, x
  // = 9 becomes x0 = 8 with fx = 1, which reads column 9 exactly. A single column uses itself
  // twice.
  const int32_t x0 = std::min((int32_t)x, width - 2 < 0 ? 0 : width - 2);
  const int32_t y0 = std::min((int32_t)y, height - 2 < 0 ? 0 : height - 2);
  const int32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const float fx = x - (float)x0, fy = y - (float)y0;
  const float top = (float)at(x0, y0) * (1 - fx) + (float)at(x1, y0) * fx;
  const float bottom = (float)at(x0, y1) * (1 - fx) + (float)at(x1, y1) * fx;
  return top * (1 - fy) + bottom * fy;
}

Region clip_region(const Gray& g, Region r) {
  Region c = {std::max(r.left, kBorder), std::max(r.top, kBorder), std::min(r.right, g.width - kBorder),
              std::min(r.bottom, g.height - kBorder)};
  // Being empty on either axis collapses the width, so callers need to test only right against
  // left.
  if (c.right <= c.left || c.bottom <= c.top) c.right = c.left;
  return c;
}

bool refine_corner(const Gray& g, vec2_f32* p, int32_t half_window) {
  if (g.empty() || !finite(*p) || half_window < 1) return false;
  if (g.width < 2 * half_window + 5 || g.height < 2 * half_window + 5) return false;
  const float margin = (float)half_window + 2;
  // For a half window of 4 the margin is 6: a picture 13 wide is the smallest accepted and leaves
  // x = 6 as the only valid column.
  if (p->x < margin || p->y < margin || p->x > (float)g.width - 1 - margin ||
      p->y > (float)g.height - 1 - margin)
    return false;
  static const qv::term_criteria kStop = {qv::QV_TERM_BOTH, 40, 0.001f};
  // Refinement runs on a copy, so the caller's point changes only on success.
  vec2_f32 q = *p;
  int8_t status = 0;
  const qv::size2_i16 window = {(int16_t)half_window, (int16_t)half_window};
  if (qv::FindCornerSubPix(g.pixels.data(), size_of(g), stride_of(g), &q, 1, window, {-1, -1}, &kStop,
                           &status) < 1)
    return false;
  *p = q;
  return true;
}

bool is_xcorner(const Gray& g, vec2_f32 p) {
  // The border is wider than kSymmetryRadius, so the ring in point_symmetric stays inside the
  // picture and is not distorted by clamping.
  if (!finite(p) || p.x < (float)kBorder || p.y < (float)kBorder || p.x > (float)(g.width - kBorder) ||
      p.y > (float)(g.height - kBorder))
    return false;
  // Passing either ring test is enough, but symmetry is required in both cases.
  if (!qv::check_xcorner_ring(nullptr, g.pixels.data(), size_of(g), stride_of(g), &p, 3) &&
      !qv::check_xcorner_ring(nullptr, g.pixels.data(), size_of(g), stride_of(g), &p, 4))
    return false;
  return point_symmetric(g, p);
}

std::vector<vec2_f32> refined_corners(const Gray& g, Region r, int32_t fast_threshold) {
  r = clip_region(g, r);
  if (r.right <= r.left) return {};
  std::vector<vec2_f32> seeds = cluster_means(fast_pixels(g, r, fast_threshold));
  std::vector<vec2_f32> refined;
  refined.reserve(seeds.size());
  // Each seed is a copy that refine_corner may move; a seed that fails is dropped. The moved point
  // is not checked against the region again.
  for (vec2_f32 p : seeds)
    if (refine_corner(g, &p, 4)) refined.push_back(p);
  // Merging has to follow refinement: one corner's pixels can fall into neighbouring cells, whose
  // seeds meet only once refined.
  return merge_close(g, refined);
}

std::vector<vec2_f32> find_xcorners(const Gray& g, Region r) {
  std::vector<vec2_f32> out;
  // Tested at the refined position, because a ring centred off the crossing no longer has matching
  // opposite samples.
  for (const vec2_f32& p : refined_corners(g, r, kXcornerFast))
    if (is_xcorner(g, p)) out.push_back(p);
  return out;
}

}  // namespace mevra
