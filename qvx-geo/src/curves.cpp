/*
 * Evaluates Bézier and B-spline curves at one parameter and finds the Bézier control points that
 * pass through given points. The curve functions take point tensors of f32 elements, one point per
 * entry of the first dimension, and write tightly packed floats to the caller's out. The two
 * evaluators blend neighbouring points level by level and can keep their working block in a
 * caller's scratch pointer between calls. Interpolation instead builds a linear system from
 * Bernstein weights and solves it in doubles.
 */
#include "curves.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "linear_system.h"

namespace {

constexpr uint32_t kTagF32 = 13;

// Components of an f32 point tensor, 0 for any other element type.
inline uint32_t point_dims(const TENSOR* t) {
  // The low byte of the type is the element tag and the next byte the component count, so 2 * 256
  // + 13 = 525 is a point of two floats.
  return (t->desc.type & 0xFFu) == kTagF32 ? (t->desc.type >> 8) & 0xFFu : 0u;
}

inline uint32_t stride0(const TENSOR* t) { return TENSOR_strides(t)[0]; }

// C(n, i) t^i (1 - t)^(n - i)
float bernstein_basis(int n, int i, float t) {
  // 64-bit so that no intermediate product overflows for the degrees in use
  int64_t b = 1;
  if (i != 0 && i != n) {
    const int m = i < n - i ? i : n - i;
    // Each division is exact because b is C(n, s) after step s: for n = 5, i = 2 it goes 5, then 5
    // * 4 / 2 = 10.
    for (int s = 1; s <= m; ++s) b = b * (n - s + 1) / s;
  }
  return powf(1.0f - t, (float)(n - i)) * (powf(t, (float)i) * (float)b);
}

// Working memory by the scratch protocol. A new block goes to the caller's scratch at once
// when there is one; *own tells whether the function must free it itself.
float* scratch_block(float** scratch, size_t floats, bool* own) {
  *own = false;
  // The size of a kept block is not checked, so it must come from a call that needed at least as
  // many floats.
  if (scratch && *scratch) return *scratch;
  float* p = (float*)malloc(floats ? floats * sizeof(float) : 1);
  if (p && scratch)
    *scratch = p;
  else
    *own = p != nullptr;
  return p;
}

}  // namespace

int deCasteljau(float* out, const TENSOR* points, float t, float** scratch) {
  const size_t D = point_dims(points);
  if (D == 0) return 0;
  const size_t n = points->dims[0];
  if (n == 0) return 0;
  float* q = nullptr;
  bool own = false;
  // A kept block must already hold these points in its first n rows. They are not copied again, so
  // other points need a null *scratch.
  if (scratch && *scratch) {
    q = *scratch;
  } else {
    size_t cells = 0, floats = 0;
    // All levels together hold n(n + 1)/2 points: 4 points of 2 floats take 10 points, 20 floats.
    const bool overflow = __builtin_mul_overflow(n, n + 1, &cells) ||
                          __builtin_mul_overflow(cells / 2, D, &floats) || floats > SIZE_MAX / sizeof(float);
    if (overflow) return 0;
    q = scratch_block(scratch, floats, &own);
    if (!q) return 0;
    const auto* src = static_cast<const unsigned char*>(points->data);
    const size_t step = stride0(points);
    for (size_t j = 0; j < n; ++j) memcpy(q + j * D, src + j * step, D * sizeof(float));
  }
  // levels one after the other: level i holds n - i points
  float* prev = q;
  for (size_t i = 1; i < n; ++i) {
    float* cur = prev + (n - i + 1) * D;
    for (size_t j = 0; j < n - i; ++j)
      for (size_t k = 0; k < D; ++k)
        cur[j * D + k] = (1.0f - t) * prev[j * D + k] + t * prev[(j + 1) * D + k];
    prev = cur;
  }
  memcpy(out, prev, D * sizeof(float));
  if (own) free(q);
  return 0;
}

int deBoor(float* out, int degree, const TENSOR* points, const float* knots, float t, float** scratch) {
  const size_t D = point_dims(points);
  if (D == 0 || degree < 0) return -1;
  const int p = degree;
  const int64_t n = points->dims[0];
  int64_t k = -1;
  // Only a span with knots[k] <= t < knots[k + 1] counts, so t equal to the last usable knot gives
  // -1.
  for (int64_t s = p; s < n; ++s)
    if (knots[s] <= t && t < knots[s + 1]) {
      k = s;
      break;
    }
  if (k < 0) return -1;

  bool own = false;
  float* d = scratch_block(scratch, (size_t)(p + 1) * D, &own);
  if (!d) return -1;
  const auto fail = [&]() {
    if (own) free(d);
    return -1;
  };
  TENSOR_IT it;
  memset(&it, 0, sizeof it);
  TENSOR_IT_Init(&it, points);
  for (int64_t s = 0; s < k - p; ++s)
    if (!TENSOR_IT_Next(&it)) return fail();
  for (int j = 0; j <= p; ++j) {
    const uint8_t* e = it.level[0].cursor;
    if (!e) return fail();
    memcpy(d + (size_t)j * D, e, D * sizeof(float));
    // No step after the last point needed, since for k = n - 1 there is none.
    if (j < p && !TENSOR_IT_Next(&it)) return fail();
  }
  for (int r = 1; r <= p; ++r)
    for (int j = p; j >= r; --j) {
      const float lo = knots[j + k - p];
      const float a = (t - lo) / (knots[j + 1 + k - r] - lo);
      for (size_t c = 0; c < D; ++c) d[j * D + c] = (1.0f - a) * d[(j - 1) * D + c] + a * d[j * D + c];
    }
  memcpy(out, d + (size_t)p * D, D * sizeof(float));
  if (own) free(d);
  return 0;
}

int bezier_interpolate_points(float* out, const TENSOR* parameters, const TENSOR* points) {
  if ((parameters->desc.type & 0xFFu) != kTagF32 || ((parameters->desc.type >> 8) & 0xFFu) != 1) return -1;
  const uint32_t c = point_dims(points);
  if (c < 1) return -1;
  const uint32_t e = parameters->dims[0];
  if (e < 2 || points->dims[0] != e) return -2;
  const auto* pdata = static_cast<const unsigned char*>(parameters->data);
  float t0, t1;
  memcpy(&t0, pdata, sizeof t0);
  memcpy(&t1, pdata + (size_t)(e - 1) * stride0(parameters), sizeof t1);
  // Written as negated ranges so that a NaN parameter is refused too.
  if (!(-1e-6f < t0 && t0 < 1e-6f) || !(-1e-6f < t1 - 1.0f && t1 - 1.0f < 1e-6f)) return -3;

  // The end control points equal the end points, leaving l = e - 2 unknowns.
  const size_t l = e - 2, C = c;
  const size_t doubles = l * l + 2 * l * C;
  double* block = (double*)malloc(doubles ? doubles * sizeof(double) : 1);
  if (!block) return -4;
  double* A = block;
  double* R = A + l * l;
  double* X = R + l * C;

  const int deg = (int)e - 1;
  const float* q0 = static_cast<const float*>(TENSOR_Get(points, 0));
  const float* ql = static_cast<const float*>(TENSOR_Get(points, (int)(e - 1)));
  for (size_t v = 1; v <= l; ++v) {
    float t;
    memcpy(&t, TENSOR_Get(parameters, (int)v), sizeof t);
    const float* qv = static_cast<const float*>(TENSOR_Get(points, (int)v));
    for (size_t i = 1; i <= l; ++i) A[(v - 1) * l + (i - 1)] = (double)bernstein_basis(deg, (int)i, t);
    const float C0 = powf(1.0f - t, (float)deg) * powf(t, 0.0f);
    const float C1 = powf(t, (float)deg) * powf(1.0f - t, 0.0f);
    // The known end terms move to the right-hand side.
    for (size_t k = 0; k < C; ++k) R[(v - 1) * C + k] = (double)((qv[k] - C0 * q0[k]) - C1 * ql[k]);
  }
  const int r = solve_linear_system_multidim(X, A, R, (int)l, (int)C);
  if (r != 0) {
    free(block);
    return r;
  }
  TENSOR_DESC desc;
  TENSOR_DESC_Init(&desc, C * 256u + kTagF32, (uint16_t)(4 * C), 1, 0);
  ARRAY1D view;
  ARRAY1D_Init(&view, out, desc, e, 0);
  TENSOR_Set(TENSOR_of(&view), TENSOR_Get(points, 0), 0);
  TENSOR_Set(TENSOR_of(&view), TENSOR_Get(points, -1), -1);
  TENSOR_F32FromF64_CC(out + C, X, (int)(l * C));
  free(block);
  return 0;
}
