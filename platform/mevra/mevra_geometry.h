#pragma once
// Small geometry of the detection: a plane-to-plane homography and a spatial index of points.
#include <cstdint>
#include <vector>

#include "qvx/qvx_core.h"

namespace mevra {

using qv::vec2_f32;

inline float distance2(vec2_f32 a, vec2_f32 b) {
  return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}
bool finite(vec2_f32 p);

// Gaussian elimination with partial pivoting of the n x n system (n <= 8) whose right-hand
// side is column n; the solution replaces it. false when singular.
bool solve_linear(double a[8][9], int n);

// x' = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), likewise y' with h3 .. h5; fitted on points
// normalised to their centroid and mean distance, so image and grid scales both fit.
class Homography {
 public:
  // Least squares over the pairs; false with fewer than four or a degenerate set.
  bool fit(const std::vector<vec2_f32>& from, const std::vector<vec2_f32>& to);
  vec2_f32 map(vec2_f32 p) const;

 private:
  double h_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major, on the original coordinates
};

// Points of an image-sized plane in square cells, for nearest-point queries.
class PointIndex {
 public:
  PointIndex(int32_t width, int32_t height, float cell);
  void add(vec2_f32 p, int32_t id);
  // The id of the nearest point within radius whose id passes keep (-1 for none).
  template <class Keep>
  int32_t nearest(vec2_f32 p, float radius, Keep keep) const;
  // Up to capacity ids within radius, nearest first.
  std::vector<int32_t> within(vec2_f32 p, float radius, int32_t capacity) const;

 private:
  struct Entry {
    vec2_f32 p;
    int32_t id;
  };
  bool cell_range(vec2_f32 p, float radius, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) const;
  float cell_;
  int32_t columns_, rows_;
  std::vector<std::vector<Entry>> cells_;
};

template <class Keep>
int32_t PointIndex::nearest(vec2_f32 p, float radius, Keep keep) const {
  int32_t x0, y0, x1, y1;
  if (!cell_range(p, radius, &x0, &y0, &x1, &y1)) return -1;
  int32_t best = -1;
  float best_d = radius * radius;
  for (int32_t cy = y0; cy <= y1; ++cy)
    for (int32_t cx = x0; cx <= x1; ++cx)
      for (const Entry& e : cells_[(size_t)cy * (size_t)columns_ + (size_t)cx]) {
        const float d = distance2(e.p, p);
        if (d <= best_d && keep(e.id)) best = e.id, best_d = d;
      }
  return best;
}

}  // namespace mevra
