#include "qvx/image/qvx_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/qvx_image.h"

namespace qv {

namespace {

// One span of a region, clipped to the columns and rows where a 3x3 neighbourhood stays
// inside the region's image.
struct span {
  int y, left, right;
};

template <typename Fn>
void for_each_inner_span(roi_t* roi, int margin, Fn&& fn) {
  roit_t it;
  if (!roit_init(&it, roi)) return;
  const int W = roi->width, H = roi->height;
  while (roit_next(&it)) {
    const int y = it.y;
    if (y < margin || y >= H - margin) continue;
    const int left = std::max<int>(it.left, margin), right = std::min<int>(it.right, W - margin);
    if (left < right) fn(span{y, left, right});
  }
}

inline const uint8_t* at(const uint8_t* base, ptrdiff_t x, ptrdiff_t y, vec2_i16 stride) {
  return base + y * stride.y + x * stride.x;
}
inline uint8_t* at(uint8_t* base, ptrdiff_t x, ptrdiff_t y, vec2_i16 stride) {
  return base + y * stride.y + x * stride.x;
}

}  // namespace

void gaussian_blur_5x5(const uint8_t* src, uint8_t* dst, size2_i16 size) {
  const int W = size.width, H = size.height;
  if (!src || !dst || W < 5 || H < 5) return;
  static const uint32_t k[5] = {1, 4, 6, 4, 1};
  std::vector<uint32_t> column(static_cast<size_t>(W));
  for (int y = 2; y < H - 2; ++y) {
    const uint8_t* r[5];
    for (int i = 0; i < 5; ++i) r[i] = src + size_t(y - 2 + i) * W;
    for (int x = 0; x < W; ++x) column[x] = r[0][x] + 4u * r[1][x] + 6u * r[2][x] + 4u * r[3][x] + r[4][x];
    uint8_t* out = dst + size_t(y) * W;
    for (int x = 2; x < W - 2; ++x) {
      const uint32_t* c = &column[size_t(x - 2)];
      out[x] = uint8_t((k[0] * c[0] + k[1] * c[1] + k[2] * c[2] + k[3] * c[3] + k[4] * c[4]) >> 8);
    }
  }
}

void smooth_7x7(const uint8_t* src, uint8_t* dst, size2_i16 size) {
  const int W = size.width, H = size.height;
  if (!src || !dst || W < 7 || H < 7) return;
  static const int32_t k[7][7] = {
      {1, 1, 2, 2, 2, 1, 1}, {1, 2, 2, 4, 2, 2, 1}, {2, 2, 4, 8, 4, 2, 2}, {2, 4, 8, 16, 8, 4, 2},
      {2, 2, 4, 8, 4, 2, 2}, {1, 2, 2, 4, 2, 2, 1}, {1, 1, 2, 2, 2, 1, 1},
  };
  for (int y = 3; y < H - 3; ++y) {
    for (int x = 3; x < W - 3; ++x) {
      int32_t sum = 0;
      for (int j = 0; j < 7; ++j) {
        const uint8_t* row = src + size_t(y - 3 + j) * W + (x - 3);
        for (int i = 0; i < 7; ++i) sum += k[j][i] * row[i];
      }
      dst[size_t(y) * W + x] = uint8_t(sum / 142);
    }
  }
}

void sobel_gradients(int32_t* gx, int32_t* gy, const uint8_t* image, roi_t* roi) {
  if (!image || (!gx && !gy)) {
    return;
  }
  if (!roi) {
    roit_t it;
    roit_init(&it, nullptr);  // reports the missing region
    return;
  }
  const ptrdiff_t ps = roi->pixel_stride, rs = roi->row_stride;
  const size_t W = roi->width;
  for_each_inner_span(roi, 1, [&](span s) {
    const uint8_t* p = image + s.y * rs + s.left * ps;
    const size_t base = size_t(s.y) * W;
    for (int x = s.left; x < s.right; ++x, p += ps) {
      const int a = p[-rs - ps], b = p[-rs], c = p[-rs + ps];
      const int d = p[-ps], f = p[ps];
      const int g = p[rs - ps], h = p[rs], i = p[rs + ps];
      if (gx) gx[base + x] = (c + 2 * f + i) - (a + 2 * d + g);
      if (gy) gy[base + x] = (g + 2 * h + i) - (a + 2 * b + c);
    }
  });
}

canny_thresholds canny_auto_thresholds(const int32_t* gx, const int32_t* gy, roi_t* roi) {
  canny_thresholds t{64, 19, 1};
  if (!gx || !gy || !roi) return t;
  const size_t W = roi->width;
  int32_t M = 0;
  for_each_inner_span(roi, 1, [&](span s) {
    for (int x = s.left; x < s.right; ++x) {
      const size_t i = size_t(s.y) * W + x;
      M = std::max(M, std::abs(gx[i]) + std::abs(gy[i]));
    }
  });
  const int32_t b = std::max(1, int32_t(double(M) * 0.015625 + 0.5) + 1);
  int64_t hist[64] = {};
  for_each_inner_span(roi, 1, [&](span s) {
    for (int x = s.left; x < s.right; ++x) {
      const size_t i = size_t(s.y) * W + x;
      hist[std::min(63, (std::abs(gx[i]) + std::abs(gy[i])) / b)]++;
    }
  });
  const double target = 0.9 * double(roi->width) * double(roi->height);
  int n = 0;
  int64_t sum = 0;
  while (n < 64) {
    sum += hist[n++];
    if (double(sum) >= target) break;
  }
  t.bin_width = b;
  t.high = n * b;
  t.low = int32_t(double(t.high) * 0.3);
  return t;
}

namespace {

enum : uint8_t { kCandidate = 0, kNoEdge = 1, kEdge = 2 };

// Non-maximum suppression and hysteresis over the whole image. mag is padded by one zero
// pixel on every side, state by one kNoEdge cell.
template <typename Mag>
void canny_suppress_and_link(const std::vector<Mag>& mag, const int32_t* gx, const int32_t* gy, int W, int H,
                             canny_thresholds t, std::vector<uint8_t>& state) {
  const size_t stride = size_t(W) + 2;
  state.assign(stride * (size_t(H) + 2), kNoEdge);
  std::vector<size_t> stack;
  stack.reserve(1024);
  for (int y = 0; y < H; ++y) {
    bool previous_started = false;
    const Mag* row = &mag[(size_t(y) + 1) * stride + 1];
    const Mag* above = row - stride;
    const Mag* below = row + stride;
    uint8_t* st = &state[(size_t(y) + 1) * stride + 1];
    for (int x = 0; x < W; ++x) {
      const Mag m = row[x];
      uint8_t s = kNoEdge;
      if (m > Mag(t.low)) {
        const int32_t g_x = gx[size_t(y) * W + x], g_y = gy[size_t(y) * W + x];
        const int64_t ax = std::abs(int64_t(g_x)), ay = std::abs(int64_t(g_y)) * 32768;
        bool maximum;
        if (ay < ax * 13573) {
          maximum = m > row[x - 1] && m >= row[x + 1];
        } else if (ay > ax * 79109) {
          maximum = m > above[x] && m >= below[x];
        } else {
          const int sgn = ((g_x ^ g_y) < 0) ? -1 : 1;
          maximum = m > above[x - sgn] && m > below[x + sgn];
        }
        if (maximum) {
          if (m > Mag(t.high) && !previous_started && st[x - ptrdiff_t(stride)] != kEdge) {
            s = kEdge;
            stack.push_back(size_t(st + x - state.data()));
          } else {
            s = kCandidate;
          }
        }
      }
      st[x] = s;
      previous_started = s == kEdge;
    }
  }
  const ptrdiff_t ring[8] = {-ptrdiff_t(stride) - 1, -ptrdiff_t(stride), -ptrdiff_t(stride) + 1, -1, 1,
                             ptrdiff_t(stride) - 1,  ptrdiff_t(stride),  ptrdiff_t(stride) + 1};
  while (!stack.empty()) {
    const size_t i = stack.back();
    stack.pop_back();
    for (ptrdiff_t d : ring) {
      uint8_t& n = state[size_t(ptrdiff_t(i) + d)];
      if (n == kCandidate) {
        n = kEdge;
        stack.push_back(size_t(ptrdiff_t(i) + d));
      }
    }
  }
}

template <typename Mag, typename Fn>
std::vector<Mag> padded_magnitudes(const int32_t* gx, const int32_t* gy, int W, int H, Fn&& magnitude) {
  const size_t stride = size_t(W) + 2;
  std::vector<Mag> mag(stride * (size_t(H) + 2), Mag(0));
  for (int y = 0; y < H; ++y) {
    Mag* out = &mag[(size_t(y) + 1) * stride + 1];
    const int32_t* a = gx + size_t(y) * W;
    const int32_t* b = gy + size_t(y) * W;
    for (int x = 0; x < W; ++x) out[x] = magnitude(a[x], b[x]);
  }
  return mag;
}

}  // namespace

void canny_edges(uint8_t* edges, int32_t* gx, int32_t* gy, const uint8_t* image, roi_t* roi,
                 int32_t magnitude_flag) {
  if (!edges || !gx || !gy || !image) return;
  if (!roi) {
    roit_t it;
    roit_init(&it, nullptr);
    return;
  }
  const int W = roi->width, H = roi->height;
  if (W < 1 || H < 1) return;
  sobel_gradients(gx, gy, image, roi);
  const canny_thresholds t = canny_auto_thresholds(gx, gy, roi);
  std::vector<uint8_t> state;
  if (magnitude_flag < 0) {
    auto mag = padded_magnitudes<float>(gx, gy, W, H, [](int32_t a, int32_t b) {
      return std::sqrt(float(a) * float(a) + float(b) * float(b));
    });
    canny_suppress_and_link(mag, gx, gy, W, H, t, state);
  } else {
    auto mag = padded_magnitudes<int32_t>(gx, gy, W, H,
                                          [](int32_t a, int32_t b) { return std::abs(a) + std::abs(b); });
    canny_suppress_and_link(mag, gx, gy, W, H, t, state);
  }
  const size_t stride = size_t(W) + 2;
  for (int y = 2; y < H - 2; ++y) {
    const uint8_t* st = &state[(size_t(y) + 1) * stride + 1];
    uint8_t* out = edges + size_t(y) * W;
    for (int x = 1; x < W - 1; ++x) out[x] = st[x] == kEdge ? 255 : 0;
  }
}

int32_t copy_plane_strided(uint8_t* dst, vec2_i16 dst_stride, const uint8_t* src, vec2_i16 src_stride,
                           size2_i16 size) {
  const int w = size.width, h = size.height;
  if (!dst || !src || w <= 0 || h <= 0) return 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = at(src, 0, y, src_stride);
    uint8_t* d = at(dst, 0, y, dst_stride);
    if (src_stride.x == 1 && dst_stride.x == 1) {
      std::memmove(d, s, size_t(w));
      continue;
    }
    for (int x = 0; x < w; ++x) d[ptrdiff_t(x) * dst_stride.x] = s[ptrdiff_t(x) * src_stride.x];
  }
  return w * h;
}

int32_t downsample_2x2(uint8_t* dst, vec2_i16 dst_stride, const uint8_t* src, vec2_i16 src_stride,
                       size2_i16 src_size) {
  const int w = src_size.width / 2, h = src_size.height / 2;
  if (!dst || !src || w <= 0 || h <= 0) return 0;
  for (int y = 0; y < h; ++y) {
    const uint8_t* r0 = at(src, 0, 2 * y, src_stride);
    const uint8_t* r1 = at(src, 0, 2 * y + 1, src_stride);
    uint8_t* d = at(dst, 0, y, dst_stride);
    const ptrdiff_t ps = src_stride.x;
    for (int x = 0; x < w; ++x) {
      const ptrdiff_t a = 2 * x * ps;
      d[ptrdiff_t(x) * dst_stride.x] = uint8_t((r0[a] + r0[a + ps] + r1[a] + r1[a + ps]) >> 2);
    }
  }
  return w * h;
}

}  // namespace qv
