#pragma once
// Sub-pixel refinement of checker and marker corners on one 8-bit grey plane, and the test
// that a point really is an X-corner (two dark and two bright sectors meeting at it).
// Integer coordinates are pixel centres. Stateless: safe on several threads at once.
#include <cstdint>

#include "qvx/qvx_core.h"

namespace qv {

enum : int32_t { QV_TERM_COUNT = 1, QV_TERM_EPS = 2, QV_TERM_BOTH = 3 };

struct term_criteria {
  int32_t type;      // QV_TERM_COUNT, QV_TERM_EPS or both
  int32_t max_iter;  // used for QV_TERM_COUNT and QV_TERM_BOTH
  float epsilon;     // movement threshold in pixels, used for QV_TERM_EPS and QV_TERM_BOTH
};
static_assert(sizeof(term_criteria) == 12);

// Refines count points in place by gradient orthogonality over a (2w+1) x (2h+1) window and
// answers how many were accepted. Only the row step of the stride is used (pixels of a row
// adjacent). status (optional): above 0 on entry leaves a point alone; on return an examined
// point holds 1 (accepted) or 0 (rejected: it keeps its coordinates).
int32_t FindCornerSubPix(const uint8_t* image, size2_i16 size, vec2_i16 stride, vec2_f32* corners,
                         int32_t count, size2_i16 window, size2_i16 zero_zone, const term_criteria* criteria,
                         int8_t* status);

// Bilinear patch of patch_size float values centred on centre; 0 (nothing written) when the
// patch would start left of or above the image. Past the right and bottom edges the last
// column and row stand in.
int32_t get_rect_sub_pix(const uint8_t* image, int32_t row_step, size2_i16 image_size, float* dst,
                         int32_t dst_step, size2_i16 patch_size, vec2_f32 centre);

// Separable 3-tap filter over a float patch (steps in bytes): ky vertically into buffer, then
// kx horizontally into dst; a null kernel skips its pass.
void corner_derivative_filter(const float* src, int32_t src_step, float* dst, int32_t dst_step,
                              size2_i16 src_size, const float* kx, const float* ky, float* buffer);

// 1 when the ring of the type (3 to 6: radius 3 to 6) around the point shows exactly four
// confirmed bright/dark transitions, else 0. Near the border (closer than type + 2) it answers
// 0 and leaves result untouched; otherwise result (optional) receives the answer.
int32_t check_xcorner_ring(int8_t* result, const uint8_t* image, size2_i16 size, vec2_i16 stride,
                           const vec2_f32* point, int32_t type);

// The 4m byte offsets of the ring built from a step pattern of m steps; answers 4m (writes
// nothing when out is null).
int32_t ring_offsets(int32_t* out, const int8_t* steps, int32_t m, int32_t row_step, int32_t pixel_step);

}  // namespace qv
