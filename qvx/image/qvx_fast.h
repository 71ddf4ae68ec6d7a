#pragma once
// FAST-9 corners (Rosten and Drummond's segment test) in a region of an 8-bit grey plane: a
// pixel is a corner when 9 contiguous points of the 16-point circle of radius 3 around it are
// all brighter than centre + threshold, or all darker than centre - threshold (both strict).
// Optional scoring (the largest threshold up to 254 at which the pixel still passes) and
// non-maximum suppression. Stateless; results are rcm arrays that the caller releases.
#include <cstdint>

#include "qvx/qvx_core.h"

struct roi_t;

namespace qv {

struct fast_corner {
  int16_t x, y;
  int32_t score;  // set by the scoring variant only
};
static_assert(sizeof(fast_corner) == 8);

// The 16 circle offsets (dx, dy) = (0,3), (1,3), (2,2), (3,1), (3,0), (3,-1), (2,-2), (1,-3),
// (0,-3), (-1,-3), (-2,-2), (-3,-1), (-3,0), (-3,1), (-2,2), (-1,3), each as
// dy x row_step + dx x pixel_step.
void fast_circle_offsets(int32_t table[16], int32_t row_step, int32_t pixel_step);

// The segment test itself (a decision tree over the circle). threshold below 0 counts as 0.
bool fast_is_corner(const uint8_t* pixel, const int32_t offsets[16], int32_t threshold);

// Every pixel of the region that passes, in scan order of the region's areas (overlapping
// areas give duplicates); scores unset. Each span is clipped to 3 pixels inside the region's
// image so the circle never leaves it. null when there is none.
fast_corner* detect_fast_corners(const uint8_t* image, roi_t* roi, int32_t threshold);

// The implementations of the segment test over a span: the decision tree per pixel, and
// vector kernels deciding 16 or 32 neighbouring pixels at once with the tree's answers.
// detect_fast_corners takes the best this processor has.
enum class fast_kernel { tree, sse2, avx2 };
bool fast_kernel_available(fast_kernel kernel);
// detect_fast_corners with the given kernel (the tree where the kernel is not available or
// the pixels are not neighbours in memory).
fast_corner* detect_fast_corners_with(fast_kernel kernel, const uint8_t* image, roi_t* roi,
                                      int32_t threshold);

// detect_fast_corners, then scores at the same threshold and non-maximum suppression.
fast_corner* detect_and_score_fast(const uint8_t* image, roi_t* roi, int32_t threshold);

// Largest threshold from threshold to 254 at which the pixel passes (the pixel is expected to
// pass at threshold; when it does not, the threshold itself, as a bisection from it gives).
int32_t score_fast_corner(const uint8_t* pixel, const int32_t offsets[16], int32_t threshold);

// The corners (raster order expected: rows ascending, columns ascending) that no 8-neighbour
// with a score at least as high suppresses, in input order; ties suppress both. null for no
// survivors.
fast_corner* fast_nonmax_suppress(const fast_corner* corners, int32_t count);

}  // namespace qv
