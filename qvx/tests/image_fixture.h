#pragma once
// Small 8-bit grey planes for the detector tests: a plane with its size, a region over it,
// and drawing helpers (filled rectangles, anti-aliased discs and ellipses, noise).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "image/qvx_image.h"
#include "qvx/qvx_core.h"

namespace detect_test {

struct Plane {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  Plane(int width, int height, uint8_t value = 0) : w(width), h(height), px(size_t(width) * height, value) {}
  uint8_t& at(int x, int y) { return px[size_t(y) * w + x]; }
  uint8_t at(int x, int y) const { return px[size_t(y) * w + x]; }
  qv::size2_i16 size() const { return {int16_t(w), int16_t(h)}; }
  // pixels x0 <= x < x1, y0 <= y < y1
  void fill_rect(int x0, int y0, int x1, int y1, uint8_t v) {
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x1); ++x) at(x, y) = v;
  }
  // Filled ellipse (semi-axes a, b, a along angle rho) in grey level fg over the plane, 4 x 4
  // samples per pixel; pixel centres at integer coordinates.
  void fill_ellipse(double cx, double cy, double a, double b, double rho, uint8_t fg) {
    const double c = std::cos(rho), s = std::sin(rho);
    const int x0 = std::max(0, int(cx - a - 2)), x1 = std::min(w - 1, int(cx + a + 2));
    const int y0 = std::max(0, int(cy - a - 2)), y1 = std::min(h - 1, int(cy + a + 2));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        int inside = 0;
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) {
            const double u = x - 0.375 + 0.25 * i - cx, v = y - 0.375 + 0.25 * j - cy;
            const double p = u * c + v * s, q = -u * s + v * c;
            inside += (p * p) / (a * a) + (q * q) / (b * b) <= 1.0;
          }
        const double f = inside / 16.0;
        at(x, y) = uint8_t(std::lround(at(x, y) * (1 - f) + fg * f));
      }
  }
  void add_noise(double sigma, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0, sigma);
    for (auto& p : px) p = uint8_t(std::clamp(std::lround(p + n(rng)), 0L, 255L));
  }
};

// A region over a plane (row step = width, pixel step 1) of the given areas.
struct Region {
  roi_t r{};
  Region(int w, int h, std::initializer_list<tag_rect_i16> areas) {
    roi_zero(&r, uint16_t(w), uint16_t(h), 1, uint16_t(w));
    for (const auto& a : areas) roi_add_rect(&r, a);
  }
  ~Region() { roi_free(&r); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  roi_t* get() { return &r; }
};

}  // namespace detect_test
