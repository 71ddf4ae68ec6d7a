#pragma once
// The 8-bit image filters shared by the feature detectors: smoothing, Sobel gradients over a
// region, Canny edges with thresholds taken from the image, a strided plane copy and a 2x2
// reduction. Planes are plain byte buffers; a "working size" plane has row step = width and
// pixel step 1, a strided plane gives its steps in bytes (negative steps mirror).
//
// Only integer arithmetic except Canny's histogram; no shared state (Canny keeps its work
// storage per thread between calls): the filters may run on several threads at once on
// distinct buffers.
#include <cstdint>

#include "qvx/qvx_core.h"

struct roi_t;

namespace qv {

// 5x5 binomial smoothing (1 4 6 4 1 outer itself, / 256 truncating), written for
// 2 <= y < height - 2, 2 <= x < width - 2; other destination pixels are left as they are.
void gaussian_blur_5x5(const uint8_t* src, uint8_t* dst, size2_i16 size);

// 7x7 smoothing whose weights sum to 140 but are divided by 142 (the result is a little
// darker), written for 3 <= y < height - 3, 3 <= x < width - 3.
void smooth_7x7(const uint8_t* src, uint8_t* dst, size2_i16 size);

// Sobel gradients of every pixel of the region's spans (the image through the region's
// steps), stored at y * region width + x; a null output is not computed. The spans must stay
// one pixel inside the image.
void sobel_gradients(int32_t* gx, int32_t* gy, const uint8_t* image, roi_t* roi);

// Canny edges: 255 on edges, 0 elsewhere, written for rows 2 .. height - 3 and columns
// 1 .. width - 2 of the region's image. The high threshold is where the L1 magnitude
// histogram reaches 90 % of the image's pixels, the low one 30 % of it. gx and gy receive the
// Sobel gradients (pixels outside the spans are read as they are: zero them first).
// magnitude_flag below 0 suppresses non-maxima by the Euclidean magnitude, otherwise L1.
void canny_edges(uint8_t* edges, int32_t* gx, int32_t* gy, const uint8_t* image, roi_t* roi,
                 int32_t magnitude_flag);

// What the detectors read of a pixel's gradients, as bits: both components beyond 150 in
// magnitude, |gx| beyond |gy|, the two signs (rectangle markers), and a zero component
// (ellipses).
enum : uint8_t {
  kGradBothLarge = 1,
  kGradXBeyondY = 2,
  kGradXNegative = 4,
  kGradYNegative = 8,
  kGradZero = 16
};
inline uint8_t gradient_facts(int32_t gx, int32_t gy) {
  const int64_t ax = gx < 0 ? -int64_t(gx) : gx, ay = gy < 0 ? -int64_t(gy) : gy;
  return uint8_t((ax > 150 && ay > 150 ? kGradBothLarge : 0) | (ax > ay ? kGradXBeyondY : 0) |
                 (gx < 0 ? kGradXNegative : 0) | (gy < 0 ? kGradYNegative : 0) |
                 (gx == 0 || gy == 0 ? kGradZero : 0));
}

// canny_edges, and gradient_facts of every span pixel's gradients stored at y * region width
// + x in facts (other pixels are left as they are), made while the Sobel pass still holds the
// gradients: a caller that would read both gradients of scattered pixels reads a byte instead.
void canny_edges_with_facts(uint8_t* edges, int32_t* gx, int32_t* gy, uint8_t* facts, const uint8_t* image,
                            roi_t* roi, int32_t magnitude_flag);
// canny_edges_with_facts for a caller that reads only the edges and the facts: gx and gy are
// its scratch (zeroed outside the spans as for canny_edges), and where the suppression runs in
// 16-bit lanes most gradients are not stored in them, 8 bytes a pixel that nothing would read.
void canny_edges_and_facts(uint8_t* edges, int32_t* gx, int32_t* gy, uint8_t* facts, const uint8_t* image,
                           roi_t* roi, int32_t magnitude_flag);

// The thresholds canny_edges takes from the L1 magnitudes of the region's span pixels: bins
// of width max(1, round(max / 64) + 1), high = bin width x the number of leading bins that
// hold 90 % of the image's pixel count (64 when they never do), low = 30 % of high.
struct canny_thresholds {
  int32_t high, low, bin_width;
};
canny_thresholds canny_auto_thresholds(const int32_t* gx, const int32_t* gy, roi_t* roi);

// Copies a width x height plane through two strides; answers width x height.
int32_t copy_plane_strided(uint8_t* dst, vec2_i16 dst_stride, const uint8_t* src, vec2_i16 src_stride,
                           size2_i16 size);

// Half-size plane of 2x2 means (truncating); an odd last row or column is ignored. Answers
// (width / 2) x (height / 2).
int32_t downsample_2x2(uint8_t* dst, vec2_i16 dst_stride, const uint8_t* src, vec2_i16 src_stride,
                       size2_i16 src_size);

}  // namespace qv
