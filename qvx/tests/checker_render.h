#pragma once
// Synthetic checkerboard images with a known corner: anti-aliased by 16 x 16 supersampling of
// each pixel's square (pixel centres at integer coordinates), optionally blurred with a
// Gaussian and disturbed with Gaussian noise from a fixed seed.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace checker_test {

struct Checker {
  double cx = 0, cy = 0;    // a grid corner, in pixels
  double axis1 = 0;         // direction of the first grid axis, radians
  double axis2 = M_PI / 2;  // direction of the second one (not perpendicular: perspective)
  double square = 30;       // side of a square along the axes, pixels
  double dark = 40, bright = 210;
  double blur = 0;   // Gaussian sigma in pixels, 0 = none
  double noise = 0;  // Gaussian sigma in grey levels, 0 = none
  uint32_t seed = 1;
};

// Fraction of a pixel's area that is bright, in [0, 1].
inline double coverage(const Checker& c, int x, int y) {
  const double e1x = std::cos(c.axis1), e1y = std::sin(c.axis1);
  const double e2x = std::cos(c.axis2), e2y = std::sin(c.axis2);
  const double det = e1x * e2y - e1y * e2x;
  const int k = 16;
  int bright = 0;
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) {
      const double px = x - 0.5 + (i + 0.5) / k - c.cx;
      const double py = y - 0.5 + (j + 0.5) / k - c.cy;
      const double u = (px * e2y - py * e2x) / det;
      const double v = (e1x * py - e1y * px) / det;
      const long s = long(std::floor(u / c.square)) + long(std::floor(v / c.square));
      bright += (s & 1) == 0;
    }
  return double(bright) / (k * k);
}

inline std::vector<double> gaussian_blur(const std::vector<double>& in, int w, int h, double sigma) {
  if (sigma <= 0) return in;
  const int r = int(std::ceil(3 * sigma));
  std::vector<double> k(2 * r + 1);
  double sum = 0;
  for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-0.5 * i * i / (sigma * sigma));
  for (double& v : k) v /= sum;
  std::vector<double> tmp(in.size()), out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double a = 0;
      for (int i = -r; i <= r; ++i) a += k[i + r] * in[y * w + std::clamp(x + i, 0, w - 1)];
      tmp[y * w + x] = a;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double a = 0;
      for (int i = -r; i <= r; ++i) a += k[i + r] * tmp[std::clamp(y + i, 0, h - 1) * w + x];
      out[y * w + x] = a;
    }
  return out;
}

inline std::vector<uint8_t> render(const Checker& c, int w, int h) {
  std::vector<double> f(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[y * w + x] = c.dark + (c.bright - c.dark) * coverage(c, x, y);
  f = gaussian_blur(f, w, h, c.blur);
  std::mt19937 rng(c.seed);
  std::normal_distribution<double> noise(0.0, c.noise > 0 ? c.noise : 1.0);
  std::vector<uint8_t> img(f.size());
  for (size_t i = 0; i < f.size(); ++i) {
    const double v = f[i] + (c.noise > 0 ? noise(rng) : 0.0);
    img[i] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
  }
  return img;
}

}  // namespace checker_test
