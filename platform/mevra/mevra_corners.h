#pragma once
// Corners of one picture: FAST pixels gathered into clusters and refined to sub-pixel
// positions, and the test that a refined point is a chequerboard crossing. Positions here are
// pixel indices (pixel centres at integers).
#include <cstdint>
#include <vector>

#include "mevra_geometry.h"
#include "mevra_state.h"

namespace mevra {

// Pixels every detector keeps off the picture's edges (the widest refinement window and ring).
constexpr int32_t kBorder = 12;

struct Region {
  int32_t left, top, right, bottom;  // right and bottom exclusive
};

// The region cut to the picture less the border; empty (right <= left) when nothing is left.
Region clip_region(const Gray& g, Region r);

// Sub-pixel refinement of one point with a (2 half + 1)^2 window; false (point unchanged)
// when it fails, leaves the window or the window does not fit.
bool refine_corner(const Gray& g, vec2_f32* p, int32_t half_window);

// The ring tests of an X-corner, then point symmetry: opposite ring samples agree while the
// ring spans a clear dark-to-bright range (a T-junction at a board's edge fails it).
bool is_xcorner(const Gray& g, vec2_f32 p);

// Refined corners of the region, one per cluster of FAST pixels, duplicates merged.
std::vector<vec2_f32> refined_corners(const Gray& g, Region r, int32_t fast_threshold);

// The refined corners that pass is_xcorner.
std::vector<vec2_f32> find_xcorners(const Gray& g, Region r);

}  // namespace mevra
