/*
 * Measures how far a marker's corners, placed through its floor grid, lie from where the camera's
 * first candidate detected them, and turns that distance into a score. Each corner's floor
 * position becomes fractional grid indices, the grid's image position is interpolated there, and
 * the pixel gaps are averaged. Unusable input gives -1, which the score function maps to 0.
 */
#include "mevra_rect_check.h"

#include <algorithm>
#include <cmath>

namespace mevra {

namespace {

// The grid's image position at fractional grid indices (u along a row, v across rows).
mevra_vec2 grid_at(const RectGrid& g, float u, float v) {
  u = std::clamp(u, 0.0f, (float)(g.columns - 1)), v = std::clamp(v, 0.0f, (float)(g.rows - 1));
  // Stopping at the second-last column keeps a whole cell to blend: with 5 columns, u = 4 gives u0
  // = 3, u1 = 4 and fu = 1, the last point itself.
  const int32_t u0 = std::min((int32_t)u, std::max(g.columns - 2, 0)),
                v0 = std::min((int32_t)v, std::max(g.rows - 2, 0));
  const int32_t u1 = std::min(u0 + 1, g.columns - 1), v1 = std::min(v0 + 1, g.rows - 1);
  const float fu = u - (float)u0, fv = v - (float)v0;
  const auto p = [&](int32_t a, int32_t b) { return g.points[(size_t)b * (size_t)g.columns + (size_t)a]; };
  const mevra_vec2 top = {p(u0, v0).x * (1 - fu) + p(u1, v0).x * fu,
                          p(u0, v0).y * (1 - fu) + p(u1, v0).y * fu};
  const mevra_vec2 bottom = {p(u0, v1).x * (1 - fu) + p(u1, v1).x * fu,
                             p(u0, v1).y * (1 - fu) + p(u1, v1).y * fu};
  return {top.x * (1 - fv) + bottom.x * fv, top.y * (1 - fv) + bottom.y * fv};
}

}  // namespace

float rect_marker_distance(const CameraState& s, int32_t marker, const RectGrid& grid) {
  const int32_t n = s.group_size;
  const size_t first = (size_t)marker * (size_t)n;
  if (n < 3 || marker < 0 || s.candidates.empty() || first + (size_t)n > s.markers.size() ||
      first + (size_t)n > s.candidates[0].points.size() || grid.columns < 2 || grid.rows < 2)
    return -1;
  const float scale = grid.scale > 0 ? grid.scale : kRegisterScale;
  const float cell = scale * s.markers[first].block_size / (float)grid.columns;
  // Written as a negation so that NaN fails too; the cell is a divisor below.
  if (!(cell > 0) || !std::isfinite(cell)) return -1;
  float cx = 0, cy = 0;
  for (size_t i = first; i < first + (size_t)n; ++i)
    cx += s.markers[i].phy_x / (float)n, cy += s.markers[i].phy_y / (float)n;
  float sum = 0;
  for (size_t i = first; i < first + (size_t)n; ++i) {
    // The marker's centre falls on index columns / 2: with 18 columns and a cell of 10, a corner
    // at cx + 50 gets u = 9 + 5 = 14.
    const float u = 0.5f * (float)grid.columns + (s.markers[i].phy_x - cx) / cell;
    const float v = 0.5f * (float)grid.rows + (s.markers[i].phy_y - cy) / cell;
    const mevra_vec2 on_grid = grid_at(grid, u, v), detected = s.candidates[0].points[i];
    sum += std::hypot(on_grid.x - detected.x, on_grid.y - detected.y);
  }
  return std::isfinite(sum) ? sum / (float)n : -1;
}

float rect_marker_score(float distance) {
  if (!(distance >= 0) || !std::isfinite(distance)) return 0;
  return std::exp2(-distance / kScoreHalving);
}

}  // namespace mevra
