// The shared fisheye lens: the four-point vector path against the one-point reference and
// against the same formula in double, and its arc cosine against the C library's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "math/fisheye_lens.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::string fmt(double v) {
  char s[32];
  snprintf(s, sizeof s, "%.3g", v);
  return s;
}

#ifdef QVX_LENS_X86
bool vector_path() { return qvx_lens::avx2::Available(); }

// Distance in units in the last place between two finite doubles of one sign or zero.
double ulps(double a, double b) {
  if (a == b) return 0;
  return std::fabs(a - b) / (std::nextafter(std::fabs(b), INFINITY) - std::fabs(b));
}

TEST(FisheyeLensAcos, WithinTwoUlpOfTheLibrary) {
  if (!vector_path()) GTEST_SKIP() << "no AVX2 on this CPU";
  // the ends, the switch between the two forms at 1/2, zeros and NaN
  std::vector<double> c = {1.0,
                           -1.0,
                           0.0,
                           -0.0,
                           0.5,
                           -0.5,
                           std::nextafter(0.5, 1.0),
                           1e-300,
                           -1e-300,
                           0.999999,
                           -0.999999,
                           std::nextafter(1.0, 0.0),
                           std::nextafter(-1.0, 0.0),
                           std::nextafter(0.5, 0.0)};
  // then a dense sweep of the whole range and of the last few bits next to either end, where
  // a point lies close to the optical axis or straight behind the camera
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> whole(-1.0, 1.0), unit(0.0, 1.0);
  for (int i = 0; i < 200000; ++i) c.push_back(whole(rng));
  for (int i = 0; i < 200000; ++i) {
    const double gap = std::ldexp(unit(rng), -int(rng() % 52));
    c.push_back(i & 1 ? 1.0 - gap : gap - 1.0);
  }
  std::vector<double> got(c.size());
  qvx_lens::avx2::AcosArray(c.data(), c.size(), got.data());
  double worst = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    const double u = ulps(got[i], std::acos(c[i]));
    ASSERT_LE(u, 2.0) << "acos(" << c[i] << ") = " << got[i] << ", library " << std::acos(c[i]);
    worst = std::max(worst, u);
  }
  EXPECT_EQ(got[0], 0.0);
  EXPECT_EQ(got[1], std::acos(-1.0));
  RecordProperty("worst_ulp", fmt(worst));

  double nan = std::numeric_limits<double>::quiet_NaN(), out;
  qvx_lens::avx2::AcosArray(&nan, 1, &out);
  EXPECT_TRUE(std::isnan(out));
}
#endif

const float kLenses[][4] = {{330, -12, 2.5f, -0.4f}, {-1, 0, 0, 0}, {150, 0, 0, 0}};

// The vector path's offsets of n points, or the reference's where the CPU has no vector path.
std::vector<float> offsets(const std::vector<float>& q, const float k[4]) {
  std::vector<float> dxdy(q.size() / 2);
  qvx_lens::LensOffsets(q.data(), q.size() / 4, k, dxdy.data());
  return dxdy;
}

struct Point {
  const char* what;
  float q[4];
};

const Point kPoints[] = {
    {"on the axis", {0, 0, 5, 1}},
    {"zero vector", {0, 0, 0, 0}},
    {"perpendicular to the axis", {3, 4, 0, 0}},
    {"angle of a third turn, where the arc cosine changes form", {1, 1, 1, 1}},
    {"behind, two thirds of a turn", {1, 1, -1, 1}},
    {"behind the camera", {1, 2, -5, 1}},
    {"almost straight behind", {1e-3f, 0, -1000, 1}},
    {"next to the axis", {1e-3f, -2e-3f, 1000, 1}},
    {"square underflows to a subnormal", {1e-20f, 0, 1, 0}},
    {"square underflows to zero", {1e-30f, 1e-30f, 1, 1}},
    {"square overflows", {3e38f, 3e38f, 1, 1}},
    {"w only", {0, 0, 0, 7}},
    {"NaN x", {kNaN, 0, 1, 1}},
    {"NaN y", {1, kNaN, 1, 1}},
    {"NaN z", {1, 1, kNaN, 1}},
    {"NaN w", {1, 1, 1, kNaN}},
    {"infinite x", {kInf, 0, 1, 1}},
    {"infinite z on the axis", {0, 0, kInf, 1}},
    {"infinite z", {1, 1, kInf, 1}},
    {"minus infinite z", {1, 1, -kInf, 1}},
};

// Same kind of result as the reference (NaN, exact zero or a number) and within a few float
// rounding steps of it: the angle may land one float apart.
void expect_like_reference(float got, float ref, const char* what) {
  if (std::isnan(ref)) {
    EXPECT_TRUE(std::isnan(got)) << what;
  } else if (ref == 0.0f) {
    EXPECT_EQ(got, 0.0f) << what;
  } else {
    EXPECT_NEAR(got, ref, 4e-7f * std::fabs(ref)) << what;
  }
}

TEST(FisheyeLensOffsets, TableOfPointsLikeTheReference) {
  for (const auto& k : kLenses) {
    std::vector<float> q;
    for (const Point& p : kPoints) q.insert(q.end(), p.q, p.q + 4);
    const std::vector<float> all = offsets(q, k);
    for (size_t i = 0; i < std::size(kPoints); ++i) {
      const Point& p = kPoints[i];
      float dx, dy;
      qvx_lens::LensOffset(p.q, k, &dx, &dy);
      expect_like_reference(all[2 * i], dx, p.what);
      expect_like_reference(all[2 * i + 1], dy, p.what);
      // one point alone goes through the padded tail; its result must not depend on that
      const std::vector<float> one = offsets(std::vector<float>(p.q, p.q + 4), k);
      EXPECT_EQ(memcmp(one.data(), &all[2 * i], sizeof(float) * 2), 0) << p.what;
    }
  }
  float dx, dy;
  qvx_lens::LensOffset(kPoints[2].q, kLenses[2], &dx, &dy);
  EXPECT_FLOAT_EQ(dx, 150 * float(M_PI / 2) * 0.6f) << "perpendicular: t = pi/2 exactly";
  qvx_lens::LensOffset(kPoints[0].q, kLenses[0], &dx, &dy);
  EXPECT_EQ(dx, 0.0f) << "the axis maps to the lens centre";
}

// The lens formula on the same float vector, entirely in double.
void double_lens(const float* qf, const float* kf, double* dx, double* dy, double* bound) {
  const double q[4] = {qf[0], qf[1], qf[2], qf[3]};
  const double t = std::acos(q[2] / std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]));
  const double r = kf[0] * t + kf[1] * t * t + kf[2] * t * t * t + kf[3] * t * t * t * t;
  const double rho = std::hypot(q[0], q[1]);
  *dx = r * q[0] / rho;
  *dy = r * q[1] / rho;
  // the size of the terms the float sum adds up, for its rounding
  *bound = std::fabs(kf[0] * t) + std::fabs(kf[1] * t * t) + std::fabs(kf[2] * t * t * t) +
           std::fabs(kf[3] * t * t * t * t);
}

TEST(FisheyeLensOffsets, DenseSweepAgainstTheDoubleFormula) {
  // directions over the whole sphere, with extra weight next to the axis and straight behind,
  // lengths from centimetres to a hundred metres, w as after an affine transform or not
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> q;
  for (int i = 0; i < 100003; ++i) {
    float cz = 2 * unit(rng) - 1;
    if (i % 3 == 0) cz = std::copysign(1.0f - std::ldexp(unit(rng), -int(rng() % 24)), cz);
    const float phi = 6.2831853f * unit(rng), sz = std::sqrt(std::max(0.0f, 1 - cz * cz));
    const float len = std::pow(10.0f, -2 + 7 * unit(rng));
    const float w = i % 4 == 0 ? 0.0f : (i % 4 == 1 ? 1.0f : unit(rng) * len);
    const float p[4] = {len * sz * std::cos(phi), len * sz * std::sin(phi), len * cz, w};
    q.insert(q.end(), p, p + 4);
  }
  for (const auto& k : kLenses) {
    const std::vector<float> got = offsets(q, k);
    double worst_ref = 0, worst_double = 0;
    size_t differ = 0;
    for (size_t i = 0; i < q.size() / 4; ++i) {
      const float* p = &q[4 * i];
      double ex, ey, bound;
      double_lens(p, k, &ex, &ey, &bound);
      if (!std::isfinite(ex)) continue;
      float rx, ry;
      qvx_lens::LensOffset(p, k, &rx, &ry);
      const double scale = std::max(1.0, bound);
      const double dref = std::max(std::fabs(got[2 * i] - rx), std::fabs(got[2 * i + 1] - ry)) / scale;
      const double ddbl = std::max(std::fabs(got[2 * i] - ex), std::fabs(got[2 * i + 1] - ey)) / scale;
      ASSERT_LE(dref, 1e-6) << i << ": " << got[2 * i] << " reference " << rx;
      ASSERT_LE(ddbl, 2e-6) << i << ": " << got[2 * i] << " double " << ex;
      worst_ref = std::max(worst_ref, dref);
      differ += got[2 * i] != rx || got[2 * i + 1] != ry;
      worst_double = std::max(worst_double, ddbl);
    }
    // the same operations in the same order: only an angle within a double's rounding of the
    // midpoint between two floats can round the other way
    EXPECT_LE(differ, q.size() / 4 / 10000) << "points unlike the reference";
    RecordProperty("worst_relative_to_reference k0=" + fmt(k[0]), fmt(worst_ref));
    RecordProperty("worst_relative_to_double k0=" + fmt(k[0]), fmt(worst_double));
  }
}

}  // namespace
