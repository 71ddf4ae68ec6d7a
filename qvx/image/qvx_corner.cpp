#include "qvx/image/qvx_corner.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "system/qvx_system.h"

namespace qv {

namespace {

inline bool is_diff_kernel(const float* k) { return k[0] == -1.0f && k[1] == 0.0f && k[2] == 1.0f; }

inline float* row_at(float* base, int32_t step_bytes, int r) {
  return reinterpret_cast<float*>(reinterpret_cast<char*>(base) + ptrdiff_t(r) * step_bytes);
}
inline const float* row_at(const float* base, int32_t step_bytes, int r) {
  return reinterpret_cast<const float*>(reinterpret_cast<const char*>(base) + ptrdiff_t(r) * step_bytes);
}

// The vector loops below do per element what the plain loops after them do (the same products
// and sums in the same order, no fused multiply-add), four at a time, so the bits agree.

// One horizontal pass of a row: out[x] = k . in[x .. x + 2] for x below width.
void horizontal_pass(const float* in, float* out, int width, const float* kx) {
  if (is_diff_kernel(kx)) {
    int x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= width; x += 4) {
      const __m128 a = _mm_loadu_ps(in + x), b = _mm_loadu_ps(in + x + 2);
      _mm_storeu_ps(out + x, _mm_and_ps(_mm_sub_ps(b, a), _mm_cmpord_ps(a, b)));  // 0 where a NaN
    }
#endif
    for (; x < width; ++x) {
      float a = in[x], b = in[x + 2];
      out[x] = (std::isnan(a) || std::isnan(b)) ? 0.0f : b - a;
    }
    return;
  }
  const float k0 = kx[0], k1 = kx[1], k2 = kx[2];
  for (int x = 0; x < width; ++x) out[x] = k0 * in[x] + k1 * in[x + 1] + k2 * in[x + 2];
}

// One vertical pass: out[x] = k . (r0[x], r1[x], r2[x]) for x below width.
void vertical_pass(const float* r0, const float* r1, const float* r2, float* out, int width,
                   const float* ky) {
  if (is_diff_kernel(ky)) {
    int x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= width; x += 4)
      _mm_storeu_ps(out + x, _mm_sub_ps(_mm_loadu_ps(r2 + x), _mm_loadu_ps(r0 + x)));
#endif
    for (; x < width; ++x) out[x] = r2[x] - r0[x];
    return;
  }
  const float k0 = ky[0], k1 = ky[1], k2 = ky[2];
  for (int x = 0; x < width; ++x) out[x] = k0 * r0[x] + k1 * r1[x] + k2 * r2[x];
}

// Patches up to this width less one take the converted-row path.
constexpr int kConvertedRow = 64;

// out[c] = float(p[c]) for c below n.
void convert_row(const uint8_t* p, int n, float* out) {
  int c = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; c + 4 <= n; c += 4) {
    int32_t four;
    std::memcpy(&four, p + c, sizeof four);
    const __m128i bytes = _mm_cvtsi32_si128(four);
    _mm_storeu_ps(out + c, _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero)));
  }
#endif
  for (; c < n; ++c) out[c] = float(p[c]);
}

// One patch row from two converted image rows: d[c] = w00 p[c] + w01 p[c + 1] + w10 q[c] +
// w11 q[c + 1], summed left to right.
void bilinear_row(const float* p, const float* q, int w, const float wt[4], float* d) {
  int c = 0;
#if defined(__SSE2__)
  const __m128 w00 = _mm_set1_ps(wt[0]), w01 = _mm_set1_ps(wt[1]), w10 = _mm_set1_ps(wt[2]),
               w11 = _mm_set1_ps(wt[3]);
  for (; c + 4 <= w; c += 4) {
    __m128 v = _mm_add_ps(_mm_mul_ps(w00, _mm_loadu_ps(p + c)), _mm_mul_ps(w01, _mm_loadu_ps(p + c + 1)));
    v = _mm_add_ps(v, _mm_mul_ps(w10, _mm_loadu_ps(q + c)));
    _mm_storeu_ps(d + c, _mm_add_ps(v, _mm_mul_ps(w11, _mm_loadu_ps(q + c + 1))));
  }
#endif
  for (; c < w; ++c) d[c] = wt[0] * p[c] + wt[1] * p[c + 1] + wt[2] * q[c] + wt[3] * q[c + 1];
}

}  // namespace

int32_t get_rect_sub_pix(const uint8_t* image, int32_t row_step, size2_i16 image_size, float* dst,
                         int32_t dst_step, size2_i16 patch_size, vec2_f32 centre) {
  const int w = patch_size.width, h = patch_size.height;
  const int W = image_size.width, H = image_size.height;
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return 0;
  const float x0 = centre.x - float(w - 1) * 0.5f;
  const float y0 = centre.y - float(h - 1) * 0.5f;
  // written so that NaN refuses as well
  if (!(x0 >= 0.0f && y0 >= 0.0f && x0 <= float(W) && y0 <= float(H))) return 0;
  const int ix = int(x0), iy = int(y0);
  const float a = std::max(x0 - float(ix), 0.0001f);
  const float b = y0 - float(iy);
  const float w00 = (1.0f - a) * (1.0f - b), w01 = a * (1.0f - b);
  const float w10 = (1.0f - a) * b, w11 = a * b;

  if (ix + w < W && iy + h < H && w < kConvertedRow) {
    // Each image row is converted to float once and serves two patch rows; the conversion is
    // exact, so the products and sums are those of sampling the bytes directly.
    float rows[2][kConvertedRow];
    const float wt[4] = {w00, w01, w10, w11};
    auto convert = [&](int r, float* out) {
      convert_row(image + ptrdiff_t(iy + r) * row_step + ix, w + 1, out);
    };
    convert(0, rows[0]);
    for (int r = 0; r < h; ++r) {
      const float* p = rows[r & 1];
      float* q = rows[(r + 1) & 1];
      convert(r + 1, q);
      bilinear_row(p, q, w, wt, row_at(dst, dst_step, r));
    }
    return 1;
  }
  if (ix + w < W && iy + h < H) {
    for (int r = 0; r < h; ++r) {
      const uint8_t* p = image + ptrdiff_t(iy + r) * row_step + ix;
      const uint8_t* q = p + row_step;
      float* d = row_at(dst, dst_step, r);
      for (int c = 0; c < w; ++c) d[c] = w00 * p[c] + w01 * p[c + 1] + w10 * q[c] + w11 * q[c + 1];
    }
    return 1;
  }
  // At the right and bottom edges the last column and row stand in for what lies beyond.
  for (int r = 0; r < h; ++r) {
    const int ya = std::min(iy + r, H - 1), yb = std::min(iy + r + 1, H - 1);
    const uint8_t* p = image + ptrdiff_t(ya) * row_step;
    const uint8_t* q = image + ptrdiff_t(yb) * row_step;
    float* d = row_at(dst, dst_step, r);
    for (int c = 0; c < w; ++c) {
      const int xa = std::min(ix + c, W - 1), xb = std::min(ix + c + 1, W - 1);
      d[c] = w00 * p[xa] + w01 * p[xb] + w10 * q[xa] + w11 * q[xb];
    }
  }
  return 1;
}

void corner_derivative_filter(const float* src, int32_t src_step, float* dst, int32_t dst_step,
                              size2_i16 src_size, const float* kx, const float* ky, float* buffer) {
  QV_ASSERT(src && dst && src_size.width > 2 && src_size.height > 2 && (src_step & 3) == 0 &&
            (dst_step & 3) == 0 && (kx || ky) && (buffer || !kx || !ky));
  const int dst_width = src_size.width - 2;
  QV_ASSERT(src_step >= src_size.width && dst_step >= dst_width);
  const int W = src_size.width, H = src_size.height;
  if (kx && ky) {
    for (int y = 0; y + 2 < H; ++y) {
      vertical_pass(row_at(src, src_step, y), row_at(src, src_step, y + 1), row_at(src, src_step, y + 2),
                    buffer, W, ky);
      horizontal_pass(buffer, row_at(dst, dst_step, y), dst_width, kx);
    }
  } else if (ky) {
    for (int y = 0; y + 2 < H; ++y)
      vertical_pass(row_at(src, src_step, y), row_at(src, src_step, y + 1), row_at(src, src_step, y + 2),
                    row_at(dst, dst_step, y), dst_width, ky);
  } else {
    for (int y = 0; y < H; ++y)
      horizontal_pass(row_at(src, src_step, y), row_at(dst, dst_step, y), dst_width, kx);
  }
}

namespace {

// The iteration limits of the criteria: at least one and at most 100 steps, and the squared
// step below which the refinement stops.
struct Termination {
  int max_iter;
  double eps2;
};

Termination termination_of(const term_criteria* criteria) {
  int max_iter;
  float epsilon;
  switch (criteria ? criteria->type : 0) {
    case QV_TERM_COUNT:
      max_iter = criteria->max_iter;
      epsilon = 0.0f;
      break;
    case QV_TERM_EPS:
      max_iter = 100;
      epsilon = criteria->epsilon;
      break;
    case QV_TERM_BOTH:
      max_iter = criteria->max_iter;
      epsilon = criteria->epsilon;
      break;
    default:
      QVX_LOG('!', "BadFlag");
      max_iter = 10;
      epsilon = 0.0f;
      break;
  }
  max_iter = std::clamp(max_iter, 1, 100);
  if (!(epsilon >= 0.0f)) epsilon = 0.0f;
  return {max_iter, double(epsilon) * double(epsilon)};
}

// Whether the image holds the window with the two pixels each side that the gradients need.
bool window_fits(size2_i16 size, size2_i16 window) {
  return window.width >= 1 && window.height >= 1 && size.width >= 2 * window.width + 5 &&
         size.height >= 2 * window.height + 5;
}

// One zero-filled scratch block per call: the Gaussian weights of the window, its mask (zero
// zone cleared) and three (ww+4) x (wh+4) slots for the patch and its two gradients.
struct CornerWindow {
  int hw, hh, ww, wh;
  float* scratch = nullptr;
  float* mask = nullptr;
  float* patch = nullptr;
  float* gx = nullptr;
  float* gy = nullptr;
  int32_t slot_step = 0;

  explicit CornerWindow(size2_i16 half)
      : hw(half.width), hh(half.height), ww(2 * half.width + 1), wh(2 * half.height + 1) {}
  ~CornerWindow() { rcm_free(&scratch); }
  CornerWindow(const CornerWindow&) = delete;
  CornerWindow& operator=(const CornerWindow&) = delete;

  bool allocate() {
    const int slot_w = ww + 4, slot_h = wh + 4;
    const int64_t slot = int64_t(slot_w) * slot_h;
    const int64_t total = (ww + 4) + (wh + 4) + int64_t(ww) * wh + 3 * slot;
    if (total > INT32_MAX) return false;
    rcm_header* block = rcm_alloc(int32_t(total), sizeof(float));
    if (!block) return false;
    scratch = static_cast<float*>(rcm_data(block));
    std::memset(static_cast<void*>(scratch), 0, size_t(total) * sizeof(float));
    mask = scratch + (ww + 4) + (wh + 4);
    patch = mask + ww * wh;
    gx = patch + slot;
    gy = gx + slot;
    slot_step = slot_w * int32_t(sizeof(float));
    return true;
  }

  void weigh(size2_i16 zero_zone) {
    float* wx = scratch;
    float* wy = wx + (ww + 4);
    for (int i = -hw; i <= hw; ++i) wx[i + hw] = float(std::exp(-double(i * i) / double(hw * hw)));
    for (int i = -hh; i <= hh; ++i) wy[i + hh] = float(std::exp(-double(i * i) / double(hh * hh)));
    for (int r = 0; r < wh; ++r)
      for (int c = 0; c < ww; ++c) mask[r * ww + c] = wx[c] * wy[r];
    const int zw = zero_zone.width, zh = zero_zone.height;
    if (zw >= 0 && zh >= 0 && 2 * zw + 1 < ww && 2 * zh + 1 < wh) {
      for (int r = hh - zh; r <= hh + zh; ++r)
        for (int c = hw - zw; c <= hw + zw; ++c) mask[r * ww + c] = 0.0f;
    }
  }

  // Samples the patch around (x, y) and both gradients centred on the window's pixels: gx
  // from rows 1..wh, gy from columns 1..ww. False when the patch cannot be sampled there.
  bool sample(const uint8_t* image, int32_t row_step, size2_i16 size, float x, float y) {
    static const float kDiff[3] = {-1.0f, 0.0f, 1.0f};
    const size2_i16 patch_size = {int16_t(ww + 2), int16_t(wh + 2)};
    const size2_i16 gx_src = {int16_t(ww + 2), int16_t(wh)};
    if (!get_rect_sub_pix(image, row_step, size, patch, slot_step, patch_size, vec2_f32{x, y})) return false;
    corner_derivative_filter(row_at(patch, slot_step, 1), slot_step, gx, slot_step, gx_src, kDiff, nullptr,
                             nullptr);
    corner_derivative_filter(patch + 1, slot_step, gy, slot_step, patch_size, nullptr, kDiff, nullptr);
    return true;
  }

  // The step from the window's centre to the point where the weighted gradients are orthogonal
  // to the offsets; false when the system is singular.
  bool step(double* dx, double* dy) const {
    double A = 0, B = 0, C = 0, b1 = 0, b2 = 0;
    for (int r = 0; r < wh; ++r) {
      const double py = r - hh;
      const float* grx = row_at(gx, slot_step, r);
      const float* gry = row_at(gy, slot_step, r);
      const float* mr = mask + r * ww;
      for (int c = 0; c < ww; ++c) {
        const double px = c - hw;
        const double m = mr[c], tx = grx[c], ty = gry[c];
        const double gxx = tx * tx * m, gxy = tx * ty * m, gyy = ty * ty * m;
        A += gxx;
        B += gxy;
        C += gyy;
        b1 += gxx * px + gxy * py;
        b2 += gxy * px + gyy * py;
      }
    }
    const double det = A * C - B * B;
    if (!(std::fabs(det) > 4.930380657631324e-32)) return false;
    *dx = (C * b1 - B * b2) / det;
    *dy = (A * b2 - B * b1) / det;
    return true;
  }
};

// Refines one corner; false when a patch could not be sampled or the corner left its window.
bool refine_corner(CornerWindow& w, const uint8_t* image, int32_t row_step, size2_i16 size, Termination t,
                   vec2_f32* corner) {
  const float x0 = corner->x, y0 = corner->y;
  float x = x0, y = y0, xn = x0, yn = y0;
  for (int iter = 0;;) {
    // A patch that cannot be sampled here would leave stale values to refine on: reject.
    if (!w.sample(image, row_step, size, x, y)) return false;
    double dx, dy;
    const bool moved = w.step(&dx, &dy);
    xn = moved ? float(double(x) + dx) : x;
    yn = moved ? float(double(y) + dy) : y;
    if (++iter >= t.max_iter) break;
    const float sx = xn - x, sy = yn - y;
    if (!(double(sx * sx + sy * sy) > t.eps2)) break;
    x = xn;
    y = yn;
  }
  if (!(std::fabs(xn - x0) <= float(w.hw) && std::fabs(yn - y0) <= float(w.hh))) return false;
  *corner = vec2_f32{xn, yn};
  return true;
}

}  // namespace

int32_t FindCornerSubPix(const uint8_t* image, size2_i16 size, vec2_i16 stride, vec2_f32* corners,
                         int32_t count, size2_i16 window, size2_i16 zero_zone, const term_criteria* criteria,
                         int8_t* status) {
  if (!corners) {
    QVX_LOG('!', "NullPtr");
    return 0;
  }
  if (count < 0) {
    QVX_LOG('!', "BadSize");
    return 0;
  }
  if (count == 0) return 0;
  if (!window_fits(size, window)) {
    QVX_LOG('!', "BadSize");
    return 0;
  }
  const Termination t = termination_of(criteria);
  CornerWindow w(window);
  if (!w.allocate()) return 0;
  w.weigh(zero_zone);

  int32_t accepted = 0;
  for (int32_t n = 0; n < count; ++n) {
    if (status && status[n] > 0) continue;
    if (std::isnan(corners[n].x) || std::isnan(corners[n].y)) continue;
    const bool ok = refine_corner(w, image, stride.y, size, t, &corners[n]);
    if (ok) ++accepted;
    if (status) status[n] = ok ? 1 : 0;
  }
  return accepted;
}

int32_t ring_offsets(int32_t* out, const int8_t* steps, int32_t m, int32_t row_step, int32_t pixel_step) {
  if (m <= 0) return 0;
  const int32_t n = 4 * m;
  if (!out) return n;
  // Directions: the pattern, the pattern reversed, then both negated.
  int radius = 0;
  for (int32_t k = 0; k < m; ++k) radius += steps[k];
  int x = -radius, y = 0;
  auto dir = [&](int32_t k) -> int {
    k %= n;
    int s = k < m       ? steps[k]
            : k < 2 * m ? steps[2 * m - 1 - k]
            : k < 3 * m ? -steps[k - 2 * m]
                        : -steps[4 * m - 1 - k];
    return s;
  };
  for (int32_t k = 0; k < n; ++k) {
    out[k] = x * pixel_step + y * row_step;
    x += dir(k);
    y += dir(k + m);
  }
  return n;
}

int32_t check_xcorner_ring(int8_t* result, const uint8_t* image, size2_i16 size, vec2_i16 stride,
                           const vec2_f32* point, int32_t type) {
  static const int8_t kPattern3[] = {0, 1, 1, 1};
  static const int8_t kPattern4[] = {0, 1, 0, 1, 1, 1};
  static const int8_t kPattern5[] = {0, 1, 0, 1, 1, 1, 1};
  static const int8_t kPattern6[] = {0, 1, 0, 1, 1, 1, 1, 1};
  const int8_t* pattern;
  int32_t m;
  switch (type) {
    case 3:
      pattern = kPattern3;
      m = 4;
      break;
    case 4:
      pattern = kPattern4;
      m = 6;
      break;
    case 5:
      pattern = kPattern5;
      m = 7;
      break;
    case 6:
      pattern = kPattern6;
      m = 8;
      break;
    default:
      return 0;
  }
  const int margin = type + 2;
  // Same as comparing the truncated coordinates, and NaN stays outside as well.
  if (!(point->x >= float(margin) && point->x < float(size.width - margin) && point->y >= float(margin) &&
        point->y < float(size.height - margin)))
    return 0;
  const int xi = int(point->x), yi = int(point->y);

  int32_t offsets[32];
  const int32_t n = ring_offsets(offsets, pattern, m, stride.y, stride.x);
  const uint8_t* centre = image + ptrdiff_t(yi) * stride.y + ptrdiff_t(xi) * stride.x;
  uint8_t v[32], s[32], sorted[32], q[32];
  for (int32_t k = 0; k < n; ++k) v[k] = centre[offsets[k]];
  // Weights 2, 1, 4, 2, 1 along the ring.
  for (int32_t k = 0; k < n; ++k)
    s[k] =
        uint8_t((2 * v[k] + v[(k + 1) % n] + 4 * v[(k + 2) % n] + 2 * v[(k + 3) % n] + v[(k + 4) % n]) / 10);
  std::memcpy(sorted, s, size_t(n));
  std::sort(sorted, sorted + n);
  if (int(sorted[n - 2]) - int(sorted[1]) < 50) {
    if (result) *result = 0;
    return 0;
  }
  const int threshold = (sorted[1] + sorted[2] + sorted[n - 3] + sorted[n - 2]) / 4;
  for (int32_t k = 0; k < n; ++k) q[k] = s[k] >= threshold ? 1 : 0;
  int transitions = 0;
  for (int32_t k = 0; k < n; ++k)
    if (q[(k + 1) % n] != q[k] && q[(k + 2) % n] == q[(k + 1) % n]) ++transitions;
  const int32_t answer = transitions == 4 ? 1 : 0;
  if (result) *result = int8_t(answer);
  return answer;
}

}  // namespace qv
