/*
 * Samples floor points along the last board's grid lines and the last markers' sides, and looks up
 * edge pixels around an image position. build_cloud refills cloud and cloud_z in the CameraState
 * from its board and marker points. nearest_edges works from the picture instead: while
 * edges_built is false it first runs build_edges, which sorts the Canny pixels into square cells,
 * and then it searches only the cells around the query. Nothing here sets edges_built back to
 * false, so whoever replaces the image has to do that.
 */
#include "mevra_cloud.h"

#include <algorithm>
#include <cmath>

#include "image/qvx_image.h"
#include "qvx/image/qvx_filter.h"

namespace mevra {

namespace {

constexpr float kGridSteps[] = {0.25f, 0.5f, 0.75f};  // between two crossings, off the crossings
constexpr int32_t kSideSteps = 9;                     // along a marker side, off its corners
// A query spans 2 * kEdgeReach = 20 pixels, so with this cell size it visits at most three cells
// per axis.
constexpr int32_t kEdgeCell = 16;

// Linear in all three coordinates. cloud and cloud_z have to grow together, because index i in
// both is the same point.
void add_between(CameraState* s, const mevra_marker_point& a, const mevra_marker_point& b, float t) {
  s->cloud.push_back({a.phy_x + t * (b.phy_x - a.phy_x), a.phy_y + t * (b.phy_y - a.phy_y)});
  s->cloud_z.push_back(a.phy_z + t * (b.phy_z - a.phy_z));
}

// Checker edges run along the grid lines between neighbouring crossings.
void add_board_lines(CameraState* s) {
  const int32_t c = s->board_dims.columns, r = s->board_dims.rows;
  // The slots are addressed as row * c + col, so a board whose size disagrees with its dimensions
  // adds nothing.
  if (c < 1 || r < 1 || s->board.size() != (size_t)c * (size_t)r) return;
  for (int32_t row = 0; row < r; ++row)
    for (int32_t col = 0; col < c; ++col) {
      const mevra_marker_point& here = s->board[(size_t)(row * c + col)];
      for (float t : kGridSteps) {
        // Joining each crossing only to its right and lower neighbours samples every grid segment
        // once: 3 columns by 2 rows give 4 + 3 = 7 segments and 21 points.
        if (col + 1 < c) add_between(s, here, s->board[(size_t)(row * c + col + 1)], t);
        if (row + 1 < r) add_between(s, here, s->board[(size_t)((row + 1) * c + col)], t);
      }
    }
}

// A marker's sides join its corners in outline order (around their centre).
void add_marker_sides(CameraState* s) {
  const int32_t n = s->group_size;
  // This also keeps the loop below from standing still on a group size of 0.
  if (n < 3) return;
  // An incomplete last group is left out: 10 points in groups of 4 give two markers.
  for (size_t start = 0; start + (size_t)n <= s->markers.size(); start += (size_t)n) {
    // The sort works on a copy, so the stored markers keep their order.
    std::vector<mevra_marker_point> m(s->markers.begin() + (long)start,
                                      s->markers.begin() + (long)(start + n));
    float cx = 0, cy = 0;
    for (const mevra_marker_point& p : m) cx += p.phy_x / (float)n, cy += p.phy_y / (float)n;
    std::sort(m.begin(), m.end(), [&](const mevra_marker_point& a, const mevra_marker_point& b) {
      return std::atan2(a.phy_y - cy, a.phy_x - cx) < std::atan2(b.phy_y - cy, b.phy_x - cx);
    });
    // The steps are t = 0.1 to 0.9, so the corners themselves are not added; the modulo closes the
    // outline. Four corners give 36 points.
    for (int32_t i = 0; i < n; ++i)
      for (int32_t k = 1; k <= kSideSteps; ++k)
        add_between(s, m[(size_t)i], m[(size_t)((i + 1) % n)], (float)k / (float)(kSideSteps + 1));
  }
}

void build_edges(CameraState* s) {
  // Set before the size test, so a picture too small for edges is not tried again on each query;
  // its empty edge_cells make nearest_edges answer 0.
  s->edges_built = true;
  s->edge_cells.clear();
  const Gray& g = s->image;
  if (g.width < 8 || g.height < 8) return;
  const size_t n = (size_t)g.width * (size_t)g.height;
  std::vector<uint8_t> edges(n, 0);
  std::vector<int32_t> gx(n, 0), gy(n, 0);
  roi_t roi{};
  roi_zero(&roi, (uint16_t)g.width, (uint16_t)g.height, 1, (uint16_t)g.width);
  roi_add_rect(&roi, {1, 1, (int16_t)(g.width - 1), (int16_t)(g.height - 1)});
  qv::canny_edges(edges.data(), gx.data(), gy.data(), g.pixels.data(), &roi, -1);
  roi_free(&roi);
  // Rounded up so that a partial last cell counts: a width of 100 gives 7 columns, the last one
  // covering x = 96 to 99.
  s->edge_cell_columns = (g.width + kEdgeCell - 1) / kEdgeCell;
  const int32_t rows = (g.height + kEdgeCell - 1) / kEdgeCell;
  s->edge_cells.assign((size_t)s->edge_cell_columns * (size_t)rows, {});
  // Each edge pixel is packed with y in the high and x in the low 16 bits, which nearest_edges
  // undoes: (5, 2) is stored as 131077.
  for (int32_t y = 0; y < g.height; ++y)
    for (int32_t x = 0; x < g.width; ++x)
      if (edges[(size_t)y * (size_t)g.width + (size_t)x])
        s->edge_cells[(size_t)(y / kEdgeCell) * (size_t)s->edge_cell_columns + (size_t)(x / kEdgeCell)]
            .push_back((uint32_t)y << 16 | (uint32_t)x);
}

}  // namespace

int32_t build_cloud(CameraState* s) {
  s->cloud.clear();
  s->cloud_z.clear();
  add_board_lines(s);
  add_marker_sides(s);
  return (int32_t)s->cloud.size();
}

int32_t nearest_edges(CameraState* s, vec2_f32 p, int32_t capacity, vec2_f32* out) {
  if (!s->edges_built) build_edges(s);
  // The test for empty cells has to precede the division by columns, since build_edges can return
  // before it sets edge_cell_columns.
  if (capacity <= 0 || !finite(p) || s->edge_cells.empty()) return 0;
  const int32_t columns = s->edge_cell_columns, rows = (int32_t)s->edge_cells.size() / columns;
  const auto cell = [](float v, int32_t hi) {
    return (int32_t)std::clamp(std::floor(v / (float)kEdgeCell), 0.0f, (float)(hi - 1));
  };
  // Beyond this margin no pixel can be within reach, yet the clamping in cell would still scan the
  // border cells.
  if (p.x < -kEdgeReach || p.y < -kEdgeReach || p.x > (float)s->image.width + kEdgeReach ||
      p.y > (float)s->image.height + kEdgeReach)
    return 0;
  std::vector<std::pair<float, vec2_f32>> hits;
  for (int32_t cy = cell(p.y - kEdgeReach, rows); cy <= cell(p.y + kEdgeReach, rows); ++cy)
    for (int32_t cx = cell(p.x - kEdgeReach, columns); cx <= cell(p.x + kEdgeReach, columns); ++cx)
      for (uint32_t e : s->edge_cells[(size_t)cy * (size_t)columns + (size_t)cx]) {
        const vec2_f32 q = {(float)(e & 0xFFFF), (float)(e >> 16)};
        const float d = distance2(p, q);
        // The visited cells cover more than the circle, so each pixel is tested by squared
        // distance, here at most 100.
        if (d <= kEdgeReach * kEdgeReach) hits.push_back({d, q});
      }
  // Only distances are compared, so pixels equally far from p come in no fixed order.
  std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const int32_t n = std::min(capacity, (int32_t)hits.size());
  for (int32_t i = 0; i < n; ++i) out[i] = hits[(size_t)i].second;
  return n;
}

}  // namespace mevra
