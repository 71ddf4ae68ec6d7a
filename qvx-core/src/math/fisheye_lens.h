#pragma once
// The fisheye lens that every camera model of the system shares, on the CPU: a point q in camera
// coordinates (optical axis +z, w included) at angle t = acos(q.z / |q|) from the axis lies
//   k0 t + k1 t^2 + k2 t^3 + k3 t^4
// lens units from the lens centre, in the direction q.xy / |q.xy|. The lens programs compute the
// same on the GPU. Callers scale and place the offset in their own image frame.
//
// Header-only and inline in a namespace of its own: the calibration core embeds a private copy
// of the framework, and inline functions cannot interpose between the two.
//
// LensOffset is the reference, one point at a time through the C library's acos. LensOffsets
// does whole arrays; where the CPU has AVX2 it takes four points per step with the arc cosine
// as a polynomial in double (within one unit in the last place of std::acos before t is narrowed
// to float) and every other step the reference's operation for operation, so that its results
// are the reference's bits but where the angle rounds to the other float. Without AVX2 it is
// the reference loop. No fused multiply-add, so that no product rounds differently.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "cpu_path.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QVX_LENS_X86 1
#endif

namespace qvx_lens {

// Offset from the lens centre in lens units: (dx, dy) = r(t) * q.xy / |q.xy|. A point on the
// optical axis (or a zero vector) gives (0, 0). k: k0..k3.
inline void LensOffset(const float q[4], const float k[4], float* dx, float* dy) {
  const float rho = std::sqrt(q[0] * q[0] + q[1] * q[1]);
  if (!(rho > 0.0f)) {
    *dx = *dy = 0.0f;
    return;
  }
  // the norm of the whole homogeneous vector, as the lens programs take it; in double because
  // acos near 1 amplifies the quotient's rounding
  const double n =
      std::sqrt((double)q[0] * q[0] + (double)q[1] * q[1] + (double)q[2] * q[2] + (double)q[3] * q[3]);
  double c = (double)q[2] / n;
  c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);  // NaN stays NaN
  const float t = (float)std::acos(c);
  const float t2 = t * t;
  const float r = ((k[2] * t2 * t + k[3] * t2 * t2) + k[1] * t2) + k[0] * t;
  *dx = r * (q[0] / rho);
  *dy = r * (q[1] / rho);
}

#ifdef QVX_LENS_X86
namespace avx2 {

// asin(s) = s + s z P(z), z = s^2, for s in [0, 1/2]: Chebyshev fit of P on z in [0, 1/4],
// highest power first; it is within 2.4e-16 of P, far below half an ulp of asin.
inline constexpr double kAsinP[] = {
    0.028169218060881414, -0.010749050339697808, 0.01603551434914882,  0.0078029494773533175,
    0.011875494382636922, 0.013929652902326633,  0.017355259955786323, 0.02237204763174451,
    0.03038194736709848,  0.044642857103423646,  0.07500000000020764,  0.1666666666666665,
};

inline constexpr double kHalfPi = 1.57079632679489661923;

// P(z) by Estrin's scheme, written out: a chain of eight operations instead of Horner's 22, so
// that the steps of successive points overlap.
__attribute__((target("avx2"))) inline __m256d AsinP(__m256d z) {
  const auto a = [](int i) { return kAsinP[11 - i]; };  // the coefficient of z^i
  const auto pair = [z](double lo, double hi) __attribute__((target("avx2"))) {
    return _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(hi), z), _mm256_set1_pd(lo));
  };
  const __m256d z2 = _mm256_mul_pd(z, z), z4 = _mm256_mul_pd(z2, z2), z8 = _mm256_mul_pd(z4, z4);
  const __m256d b0 = pair(a(0), a(1)), b1 = pair(a(2), a(3)), b2 = pair(a(4), a(5)), b3 = pair(a(6), a(7)),
                b4 = pair(a(8), a(9)), b5 = pair(a(10), a(11));
  const __m256d c0 = _mm256_add_pd(_mm256_mul_pd(b1, z2), b0), c1 = _mm256_add_pd(_mm256_mul_pd(b3, z2), b2),
                c2 = _mm256_add_pd(_mm256_mul_pd(b5, z2), b4);
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(c1, z4), c0), _mm256_mul_pd(c2, z8));
}

// acos of four doubles in [-1, 1]; NaN gives NaN. |c| <= 1/2 is pi/2 - asin(c); beyond, the
// half-angle form 2 asin(sqrt((1 - |c|) / 2)) keeps full precision next to the axis, where
// 1 - |c| is exact.
__attribute__((target("avx2"))) inline __m256d Acos(__m256d c) {
  const __m256d sign = _mm256_set1_pd(-0.0), one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
  const __m256d a = _mm256_andnot_pd(sign, c);
  const __m256d c_sign = _mm256_and_pd(sign, c);
  const __m256d far = _mm256_cmp_pd(a, half, _CMP_GT_OQ);
  const __m256d z_far = _mm256_mul_pd(_mm256_sub_pd(one, a), half);
  const __m256d z = _mm256_blendv_pd(_mm256_mul_pd(c, c), z_far, far);
  const __m256d s = _mm256_blendv_pd(a, _mm256_sqrt_pd(z_far), far);
  const __m256d p = AsinP(z);
  const __m256d asin_s = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(s, z), p), s);
  // near: pi/2 - copysign(asin_s, c); far: 2 asin_s for c > 0, pi - 2 asin_s for c < 0
  const __m256d near_t = _mm256_sub_pd(_mm256_set1_pd(kHalfPi), _mm256_xor_pd(asin_s, c_sign));
  const __m256d behind = _mm256_cmp_pd(c, _mm256_setzero_pd(), _CMP_LT_OQ);
  const __m256d far_t = _mm256_add_pd(_mm256_and_pd(behind, _mm256_set1_pd(2 * kHalfPi)),
                                      _mm256_xor_pd(_mm256_add_pd(asin_s, asin_s), c_sign));
  return _mm256_blendv_pd(near_t, far_t, far);
}

// acos of n doubles through Acos: the vector path's arc cosine on its own.
__attribute__((target("avx2"))) inline void AcosArray(const double* c, size_t n, double* out) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, Acos(_mm256_loadu_pd(c + i)));
  if (i == n) return;
  double pad[4] = {0, 0, 0, 0};
  memcpy(pad, c + i, (n - i) * sizeof(double));
  _mm256_storeu_pd(pad, Acos(_mm256_loadu_pd(pad)));
  memcpy(out + i, pad, (n - i) * sizeof(double));
}

// Points per run: LensOffsets takes a run in three passes, each a short chain per four points
// over the whole run, so that the processor overlaps many points; one chain from load to store
// is too long for it to overlap more than two or three.
inline constexpr size_t kRun = 64;

// LensOffset of n points, n a multiple of four up to kRun (q: n x 4 floats), written as n
// (dx, dy) pairs. The steps and their precision are the reference's: the norm and the quotient
// in double, the rest in float.
__attribute__((target("avx2"))) inline void LensOffsetsRun(const float* q, size_t n, const __m128 k[4],
                                                           float* dxdy) {
  alignas(32) float x[kRun], y[kRun], rho[kRun], t[kRun];
  alignas(32) double c[kRun];
  for (size_t i = 0; i < n; i += 4) {  // distance from the axis and cosine of the angle to it
    __m128 xv = _mm_loadu_ps(q + 4 * i), yv = _mm_loadu_ps(q + 4 * i + 4), zv = _mm_loadu_ps(q + 4 * i + 8),
           wv = _mm_loadu_ps(q + 4 * i + 12);
    _MM_TRANSPOSE4_PS(xv, yv, zv, wv);
    _mm_store_ps(x + i, xv);
    _mm_store_ps(y + i, yv);
    _mm_store_ps(rho + i, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(xv, xv), _mm_mul_ps(yv, yv))));
    const __m256d xd = _mm256_cvtps_pd(xv), yd = _mm256_cvtps_pd(yv), zd = _mm256_cvtps_pd(zv),
                  wd = _mm256_cvtps_pd(wv);
    const __m256d nn = _mm256_add_pd(
        _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(xd, xd), _mm256_mul_pd(yd, yd)), _mm256_mul_pd(zd, zd)),
        _mm256_mul_pd(wd, wd));
    const __m256d cv = _mm256_div_pd(zd, _mm256_sqrt_pd(nn));
    // min and max hand back their second operand when either is NaN, so NaN stays NaN
    _mm256_store_pd(c + i, _mm256_max_pd(_mm256_set1_pd(-1.0), _mm256_min_pd(_mm256_set1_pd(1.0), cv)));
  }
  for (size_t i = 0; i < n; i += 4) _mm_store_ps(t + i, _mm256_cvtpd_ps(Acos(_mm256_load_pd(c + i))));
  for (size_t i = 0; i < n; i += 4) {  // the lens polynomial along the direction from the axis
    const __m128 tv = _mm_load_ps(t + i), t2 = _mm_mul_ps(tv, tv);
    const __m128 r = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(k[2], t2), tv), _mm_mul_ps(_mm_mul_ps(k[3], t2), t2)),
                   _mm_mul_ps(k[1], t2)),
        _mm_mul_ps(k[0], tv));
    const __m128 rv = _mm_load_ps(rho + i);
    const __m128 off_axis = _mm_cmp_ps(rv, _mm_setzero_ps(), _CMP_GT_OQ);  // false for NaN too
    const __m128 dx = _mm_and_ps(off_axis, _mm_mul_ps(r, _mm_div_ps(_mm_load_ps(x + i), rv)));
    const __m128 dy = _mm_and_ps(off_axis, _mm_mul_ps(r, _mm_div_ps(_mm_load_ps(y + i), rv)));
    _mm_storeu_ps(dxdy + 2 * i, _mm_unpacklo_ps(dx, dy));
    _mm_storeu_ps(dxdy + 2 * i + 4, _mm_unpackhi_ps(dx, dy));
  }
}

__attribute__((target("avx2"))) inline void LensOffsets(const float* q, size_t n, const float k[4],
                                                        float* dxdy) {
  const __m128 kv[4] = {_mm_set1_ps(k[0]), _mm_set1_ps(k[1]), _mm_set1_ps(k[2]), _mm_set1_ps(k[3])};
  size_t i = 0;
  while (n - i >= 4) {
    const size_t run = n - i < kRun ? (n - i) & ~size_t(3) : kRun;
    LensOffsetsRun(q + 4 * i, run, kv, dxdy + 2 * i);
    i += run;
  }
  if (i == n) return;
  // the last few points through the same steps, so that a point's result does not depend on
  // where it stands in the array; zero vectors fill the rest
  float pad_q[16] = {}, pad_out[8];
  memcpy(pad_q, q + 4 * i, (n - i) * 4 * sizeof(float));
  LensOffsetsRun(pad_q, 4, kv, pad_out);
  memcpy(dxdy + 2 * i, pad_out, (n - i) * 2 * sizeof(float));
}

inline bool Available() {
  static const bool yes = CpuPathAllows(CpuPath::Avx2);
  return yes;
}

}  // namespace avx2
#endif

// LensOffset of n points: q holds n x 4 floats, dxdy receives n (dx, dy) pairs.
inline void LensOffsets(const float* q, size_t n, const float k[4], float* dxdy) {
#ifdef QVX_LENS_X86
  if (avx2::Available()) return avx2::LensOffsets(q, n, k, dxdy);
#endif
  for (size_t i = 0; i < n; ++i) LensOffset(q + 4 * i, k, &dxdy[2 * i], &dxdy[2 * i + 1]);
}

}  // namespace qvx_lens
