/*
 * Fits and applies plane-to-plane homographies and answers radius queries over points sorted into
 * square cells. Homography::fit normalises both point sets, sums the pairs into an 8 x 8 system,
 * has solve_linear solve it and folds the normalisation back in, so map takes original
 * coordinates. PointIndex::add files points by cell, and the queries use cell_range to choose the
 * cells to scan.
 */
#include "mevra_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mevra {

namespace {

// Similarity that moves the points' centroid to 0 and their mean distance to sqrt(2).
struct Normaliser {
  double cx = 0, cy = 0, s = 1;
  // Needs at least one point, which fit ensures. A square of side 200 has a mean distance of 141.4
  // and gets s = 0.01; coinciding points get s = 0, which fit rejects.
  explicit Normaliser(const std::vector<vec2_f32>& p) {
    for (const vec2_f32& q : p) cx += q.x, cy += q.y;
    cx /= (double)p.size(), cy /= (double)p.size();
    double d = 0;
    for (const vec2_f32& q : p) d += std::hypot(q.x - cx, q.y - cy);
    d /= (double)p.size();
    s = d > 1e-9 ? std::sqrt(2.0) / d : 0;
  }
};

}  // namespace

// Clears each column above and below its pivot, so no back substitution is needed; the matrix is
// destroyed. For 2x + y = 5 and x + 3y = 10 the rows become (2, 0, 2) and (0, 2.5, 7.5), giving x
// = 1 and y = 3.
bool solve_linear(double a[8][9], int n) {
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    // The limit is absolute, not relative to the size of the entries, so the scale of the system
    // matters.
    if (std::fabs(a[pivot][c]) < 1e-12) return false;
    if (pivot != c)
      for (int k = 0; k <= n; ++k) std::swap(a[c][k], a[pivot][k]);
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[r][c] / a[c][c];
      // Starting at c is enough, as the pivot row is already zero to the left of it.
      for (int k = c; k <= n; ++k) a[r][k] -= f * a[c][k];
    }
  }
  for (int r = 0; r < n; ++r) a[r][n] /= a[r][r];
  return true;
}

bool finite(vec2_f32 p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool Homography::fit(const std::vector<vec2_f32>& from, const std::vector<vec2_f32>& to) {
  if (from.size() < 4 || from.size() != to.size()) return false;
  const Normaliser nf(from), nt(to);
  if (nf.s == 0 || nt.s == 0) return false;
  double a[8][9] = {};
  for (size_t i = 0; i < from.size(); ++i) {
    const double x = (from[i].x - nf.cx) * nf.s, y = (from[i].y - nf.cy) * nf.s;
    const double u = (to[i].x - nt.cx) * nt.s, v = (to[i].y - nt.cy) * nt.s;
    // Each pair gives two equations, from multiplying u and v by the denominator with its last
    // term fixed at 1. This makes the fit linear, but it minimises that algebraic error, not the
    // distance between mapped and target points.
    const double ru[8] = {x, y, 1, 0, 0, 0, -u * x, -u * y};
    const double rv[8] = {0, 0, 0, x, y, 1, -v * x, -v * y};
    for (int r = 0; r < 8; ++r) {
      // Summing the normal equations keeps the system 8 x 8 however many pairs there are.
      for (int c = 0; c < 8; ++c) a[r][c] += ru[r] * ru[c] + rv[r] * rv[c];
      a[r][8] += ru[r] * u + rv[r] * v;
    }
  }
  // Points all on one line, for example, do not determine the eight unknowns and show up as a
  // vanishing pivot.
  if (!solve_linear(a, 8)) return false;
  // H = T_to^-1 Hn T_from
  const double hn[9] = {a[0][8], a[1][8], a[2][8], a[3][8], a[4][8], a[5][8], a[6][8], a[7][8], 1};
  // tf normalises a source point and ti takes a normalised target back, so the product order
  // matters. The last entry of the result is in general not 1, which is why map reads h_[8].
  const double tf[9] = {nf.s, 0, -nf.s * nf.cx, 0, nf.s, -nf.s * nf.cy, 0, 0, 1};
  const double ti[9] = {1 / nt.s, 0, nt.cx, 0, 1 / nt.s, nt.cy, 0, 0, 1};
  double m[9] = {};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) m[3 * r + c] += hn[3 * r + k] * tf[3 * k + c];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += ti[3 * r + k] * m[3 * k + c];
      h_[3 * r + c] = s;
    }
  // h_ is already overwritten here, so after a failure at this point the earlier transform is
  // gone.
  for (double v : h_)
    if (!std::isfinite(v)) return false;
  return true;
}

vec2_f32 Homography::map(vec2_f32 p) const {
  const double w = h_[6] * p.x + h_[7] * p.y + h_[8];
  // On the line that maps to infinity the answer is NaN, which callers can detect with finite().
  if (std::fabs(w) < 1e-12) return {NAN, NAN};
  return {(float)((h_[0] * p.x + h_[1] * p.y + h_[2]) / w), (float)((h_[3] * p.x + h_[4] * p.y + h_[5]) / w)};
}

// The extra column and row take points lying on the far edge: a width of 640 with cells of 4 gives
// 161 columns, and x = 640 falls into the last. columns_ and rows_ rely on cell_ being initialised
// first.
PointIndex::PointIndex(int32_t width, int32_t height, float cell)
    : cell_(std::max(cell, 1.0f)),
      columns_(std::max(1, (int32_t)((float)width / cell_) + 1)),
      rows_(std::max(1, (int32_t)((float)height / cell_) + 1)),
      cells_((size_t)columns_ * (size_t)rows_) {}

bool PointIndex::cell_range(vec2_f32 p, float radius, int32_t* x0, int32_t* y0, int32_t* x1,
                            int32_t* y1) const {
  // Written as a negated comparison so that a NaN radius is refused too.
  if (!finite(p) || !(radius >= 0)) return false;
  // Clamping happens before the conversion to integer. With cells of 4, x = 10 and radius 1 cover
  // column 2 alone.
  const auto clampi = [](float v, int32_t hi) { return (int32_t)std::clamp(v, 0.0f, (float)hi); };
  *x0 = clampi(std::floor((p.x - radius) / cell_), columns_ - 1);
  *x1 = clampi(std::floor((p.x + radius) / cell_), columns_ - 1);
  *y0 = clampi(std::floor((p.y - radius) / cell_), rows_ - 1);
  *y1 = clampi(std::floor((p.y + radius) / cell_), rows_ - 1);
  return true;
}

// A non-finite point is dropped silently, so its id is never found. Points off the picture go into
// the border cells, where the clamped range of cell_range still reaches them, and they keep their
// true position for the distance test.
void PointIndex::add(vec2_f32 p, int32_t id) {
  if (!finite(p)) return;
  const int32_t cx = std::clamp((int32_t)std::floor(p.x / cell_), 0, columns_ - 1);
  const int32_t cy = std::clamp((int32_t)std::floor(p.y / cell_), 0, rows_ - 1);
  cells_[(size_t)cy * (size_t)columns_ + (size_t)cx].push_back({p, id});
}

std::vector<int32_t> PointIndex::within(vec2_f32 p, float radius, int32_t capacity) const {
  std::vector<std::pair<float, int32_t>> hits;
  int32_t x0, y0, x1, y1;
  if (capacity <= 0 || !cell_range(p, radius, &x0, &y0, &x1, &y1)) return {};
  for (int32_t cy = y0; cy <= y1; ++cy)
    for (int32_t cx = x0; cx <= x1; ++cx)
      for (const Entry& e : cells_[(size_t)cy * (size_t)columns_ + (size_t)cx]) {
        const float d = distance2(e.p, p);
        // The radius is inclusive.
        if (d <= radius * radius) hits.push_back({d, e.id});
      }
  // Pairs sort by distance and then id, so ties are repeatable. Capacity is applied only
  // afterwards; cutting off earlier would keep the first points scanned instead of the nearest.
  std::sort(hits.begin(), hits.end());
  std::vector<int32_t> out;
  for (size_t i = 0; i < hits.size() && (int32_t)out.size() < capacity; ++i) out.push_back(hits[i].second);
  return out;
}

}  // namespace mevra
