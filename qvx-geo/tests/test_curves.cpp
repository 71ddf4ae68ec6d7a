// Bezier and B-spline evaluation against independent double-precision forms (Bernstein sum,
// Cox-de Boor basis), the span rules, the scratch protocol and interpolation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "math/cubic_bezier.h"
#include "qvx_geo.h"

namespace {

// Element type codes, added to D * 256 when a descriptor is built, so the component count sits
// above the low byte.
constexpr uint32_t kF32 = 13, kF64 = 21;

// A rank-1 point view over floats with the given element stride (in floats).
struct Points {
  // The view refers to this buffer, and KeptScratchHoldsTheFirstPoints relies on later writes
  // showing through it, so the vector must not be resized once the view exists.
  std::vector<float> data;
  ARRAY1D view;
  Points(const std::vector<std::vector<float>>& pts, int stride_floats = 0, uint32_t tag = kF32) {
    const size_t D = pts.empty() ? 1 : pts[0].size();
    const size_t step = stride_floats ? (size_t)stride_floats : D;
    // Gaps between elements are filled with -99, so a reader that ignored the stride would give
    // visibly wrong results. At least one float is kept so that an empty list still has a buffer.
    data.assign(std::max<size_t>(1, pts.size() * step), -99.0f);
    for (size_t i = 0; i < pts.size(); ++i)
      for (size_t k = 0; k < D; ++k) data[i * step + k] = pts[i][k];
    TENSOR_DESC desc;
    TENSOR_DESC_Init(&desc, (uint32_t)D * 256u + tag, (uint16_t)(4 * D), 1, 0);
    ARRAY1D_Init(&view, data.data(), desc, (uint32_t)pts.size(), (uint32_t)(step * 4));
  }
  const TENSOR* t() const { return TENSOR_of(&view); }
};

std::vector<std::vector<float>> random_points(std::mt19937& rng, int n, int D) {
  std::uniform_real_distribution<float> u(-50, 50);
  std::vector<std::vector<float>> p(n, std::vector<float>(D));
  for (auto& pt : p)
    for (auto& v : pt) v = u(rng);
  return p;
}

// sum C(n, i) t^i (1 - t)^(n - i) P_i in double
std::vector<double> bernstein_form(const std::vector<std::vector<float>>& P, double t) {
  const int n = (int)P.size() - 1;
  std::vector<double> r(P[0].size(), 0.0);
  for (int i = 0; i <= n; ++i) {
    // tgamma(n + 1) is n!, which gives the binomial coefficient. For n = 2, i = 1, t = 0.5 the
    // weight is 2 * 0.5 * 0.5 = 0.5. pow(0, 0) is 1, so the sum also holds at t = 0 and t = 1.
    const double b = std::tgamma(n + 1.0) / (std::tgamma(i + 1.0) * std::tgamma(n - i + 1.0)) *
                     std::pow(t, i) * std::pow(1 - t, n - i);
    for (size_t k = 0; k < r.size(); ++k) r[k] += b * P[i][k];
  }
  return r;
}

TEST(DeCasteljau, MatchesBernsteinForm) {
  std::mt19937 rng(3);
  for (int n : {1, 2, 3, 4, 6, 9})
    for (int D : {1, 2, 3, 4})
      for (int stride : {0, D + 3}) {
        const auto P = random_points(rng, n, D);
        const Points pts(P, stride);
        // The values below 0 and above 1 check that t is not clamped. The weights grow there and
        // partly cancel, so the allowed error grows with |t| and n.
        for (float t : {0.0f, 0.1f, 0.25f, 0.5f, 0.77f, 1.0f, -0.5f, 1.5f}) {
          std::vector<float> out(D, -1234);
          EXPECT_EQ(deCasteljau(out.data(), pts.t(), t, nullptr), 0);
          const auto ref = bernstein_form(P, t);
          for (int k = 0; k < D; ++k)
            ASSERT_NEAR(out[k], ref[k], 5e-5 * (1 + std::fabs(ref[k])) * (1 + std::fabs(t) * n))
                << "n " << n << " D " << D << " t " << t;
        }
      }
}

TEST(DeCasteljau, EndpointsMidpointAndSinglePoint) {
  const Points q({{0, 0}, {4, 8}, {10, 2}});
  float out[2];
  deCasteljau(out, q.t(), 0, nullptr);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  deCasteljau(out, q.t(), 1, nullptr);
  EXPECT_EQ(out[0], 10);
  EXPECT_EQ(out[1], 2);
  // These small integers and halves are exact in f32, so equality can be demanded: both
  // coordinates come to 18 / 4 = 4.5.
  deCasteljau(out, q.t(), 0.5f, nullptr);
  EXPECT_EQ(out[0], (0 + 2 * 4 + 10) / 4.0f);
  EXPECT_EQ(out[1], (0 + 2 * 8 + 2) / 4.0f);

  // With one point there is nothing to blend, so t has no effect, even far outside 0 to 1.
  const Points one({{3, -7, 11}});
  for (float t : {-2.0f, 0.0f, 0.3f, 1.0f, 9.0f}) {
    float o[3];
    deCasteljau(o, one.t(), t, nullptr);
    EXPECT_EQ(o[0], 3);
    EXPECT_EQ(o[1], -7);
    EXPECT_EQ(o[2], 11);
  }
}

// The return value is 0 here as well, so only the untouched sentinels and the null scratch show
// that nothing was written or allocated.
TEST(DeCasteljau, NonFloatOrEmptyTensorWritesNothing) {
  const Points dbl({{1, 2}, {3, 4}}, 0, kF64);
  const Points none({});
  for (const Points* p : {&dbl, &none}) {
    float out[2] = {-5, -5};
    float* kept = nullptr;
    EXPECT_EQ(deCasteljau(out, p->t(), 0.5f, &kept), 0);
    EXPECT_EQ(kept, nullptr);
    EXPECT_EQ(out[0], -5);
    EXPECT_EQ(out[1], -5);
  }
}

TEST(DeCasteljau, KeptScratchHoldsTheFirstPoints) {
  Points p({{0, 0}, {10, 0}, {10, 10}});
  float* kept = nullptr;
  float a[2], b[2], c[2];
  ASSERT_EQ(deCasteljau(a, p.t(), 0.5f, &kept), 0);
  ASSERT_NE(kept, nullptr);
  // change the tensor's points: the kept triangle still has the old ones
  p.data[2] = 100;
  // Index 2 is the x of the second point and index 5 the y of the third, as the points are packed
  // pairs.
  p.data[5] = 100;
  deCasteljau(b, p.t(), 0.5f, &kept);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
  free(kept);
  // Setting kept back to null makes the next call read the tensor again, so c shows the changed
  // points: 210 / 4 = 52.5 and 100 / 4 = 25.
  kept = nullptr;
  deCasteljau(c, p.t(), 0.5f, &kept);
  EXPECT_EQ(c[0], (0 + 2 * 100 + 10) / 4.0f);
  EXPECT_EQ(c[1], (0 + 0 + 100) / 4.0f);
  free(kept);
}

// The inline comb under a cubic (the rendering library's debug overlay and the calibration
// core's bumper-eraser curve): each curve point is deCasteljau's to the bit and the Bernstein
// form's within f32, the ends are the end control points, each foot stands under its point on
// the bottom edge, and nothing past 2 x samples points is written.
template <int D>
void ExpectCubicComb(const char* what, const float (&P)[4][D], int samples) {
  SCOPED_TRACE(what);
  std::vector<std::vector<float>> pts(4, std::vector<float>(D));
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < D; ++k) pts[j][k] = P[j][k];
  const Points view(pts);
  const size_t floats = (size_t)(2 * D * samples);
  // One extra float past the end acts as a guard against overrun.
  std::vector<float> comb(floats + 1, -1234.0f);
  qvx_bezier::CubicComb<D>(comb.data(), P, samples);
  EXPECT_EQ(comb[floats], -1234.0f) << "written past the comb";
  for (int i = 0; i < samples; ++i) {
    // The comparison with deCasteljau is exact, so t must round as it does in the comb. The last
    // sample divides equal numbers and gives exactly 1; samples must be at least 2 or the divisor
    // is 0.
    const float t = (float)i / (float)(samples - 1);
    // Each sample takes 2 * D floats, the curve point first and its foot after it. For D = 3 and i
    // = 2 the point starts at 12 and the foot at 15.
    const float* top = &comb[(size_t)(2 * D * i)];
    const float* foot = top + D;
    float want[D];
    ASSERT_EQ(deCasteljau(want, view.t(), t, nullptr), 0);
    const std::vector<double> exact = bernstein_form(pts, t);
    for (int k = 0; k < D; ++k) {
      EXPECT_EQ(top[k], want[k]) << "sample " << i << " axis " << k;
      EXPECT_NEAR(top[k], exact[k], 1e-6 * (1 + std::fabs(exact[k]))) << "sample " << i << " axis " << k;
    }
    EXPECT_EQ(foot[0], top[0]) << i;
    EXPECT_EQ(foot[1], -1.0f) << i;
    // Components beyond y are 0 at the foot, even when the curve itself leaves the z = 0 plane, as
    // the lifted case does.
    for (int k = 2; k < D; ++k) EXPECT_EQ(foot[k], 0.0f) << i;
  }
  for (int k = 0; k < D; ++k) {
    EXPECT_EQ(comb[(size_t)k], P[0][k]);
    EXPECT_EQ(comb[(size_t)(2 * D * (samples - 1) + k)], P[3][k]);
  }
}

TEST(CubicComb, PointsAreDeCasteljausAndFeetStandOnTheBottomEdge) {
  const float overlay[4][2] = {{-1, -0.39f}, {-0.5f, -1}, {0.5f, -1}, {1, -0.39f}};
  const float bumper[4][3] = {{-1, -0.39f, 0}, {-0.5f, -1, 0}, {0.5f, -1, 0}, {1, -0.39f, 0}};
  const float lifted[4][3] = {
      {-0.9f, 0.7f, 0.25f}, {-0.2f, -0.95f, -0.5f}, {0.3f, 0.8f, 1}, {0.95f, -0.1f, -1}};
  const float looped[4][2] = {{0, 0}, {1, 1}, {-1, 1}, {0.01f, 0}};
  ExpectCubicComb("the overlay's curve, 100 samples", overlay, 100);
  ExpectCubicComb("the core's curve, 500 samples", bumper, 500);
  ExpectCubicComb("a curve off the z = 0 plane", lifted, 37);
  ExpectCubicComb("a looped curve", looped, 11);
  // Two samples are the fewest the parameter formula allows; they give t = 0 and t = 1.
  ExpectCubicComb("only the ends", overlay, 2);
  // the core's curve is the overlay's, lifted to three components
  for (int i = 0; i <= 1000; ++i) {
    const float t = (float)i / 1000.0f;
    float flat[2], lifted_point[3];
    qvx_bezier::CubicPoint<2>(flat, overlay, t);
    qvx_bezier::CubicPoint<3>(lifted_point, bumper, t);
    // Equality is exact because the number of components must not influence the arithmetic of a
    // single axis.
    ASSERT_EQ(flat[0], lifted_point[0]) << t;
    ASSERT_EQ(flat[1], lifted_point[1]) << t;
    ASSERT_EQ(lifted_point[2], 0.0f) << t;
  }
}

// Cox-de Boor basis N_{i,p}(t) in double, with half-open spans
double basis(const std::vector<float>& U, int i, int p, double t) {
  // Half-open spans put a t that lies on a knot into the span to its right, so exactly one degree
  // 0 function is 1 inside the knot range.
  if (p == 0) return (U[i] <= t && t < U[i + 1]) ? 1.0 : 0.0;
  double r = 0;
  // A zero-width interval from repeated knots would divide by zero; its term counts as 0 and is
  // skipped.
  if (U[i + p] != U[i]) r += (t - U[i]) / (U[i + p] - U[i]) * basis(U, i, p - 1, t);
  if (U[i + p + 1] != U[i + 1])
    r += (U[i + p + 1] - t) / (U[i + p + 1] - U[i + 1]) * basis(U, i + 1, p - 1, t);
  return r;
}

TEST(DeBoor, MatchesCoxDeBoorBasisAndSpanRules) {
  std::mt19937 rng(11);
  const auto P = random_points(rng, 7, 2);
  const Points pts(P, 5);
  struct KnotCase {
    const char* name;
    int p;
    std::vector<float> U;  // n + p + 1 knots
  };
  const KnotCase cases[] = {
      {"clamped cubic", 3, {0, 0, 0, 0, 1, 2, 2.5f, 4, 4, 4, 4}},
      {"uniform quadratic", 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"clamped linear", 1, {0, 0, 1, 2, 3, 4, 5, 6, 6}},
      {"repeated inner knot", 3, {0, 0, 0, 0, 1, 1, 3, 4, 4, 4, 4}},
  };
  // This must equal the number of points generated above, and each knot list needs n + p + 1
  // values because basis reads up to U[i + p + 1].
  const int n = 7;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The curve is defined from U[p] up to U[n]. For the uniform quadratic that is 2 to 7, not the
    // whole knot range of 0 to 9.
    const float lo = c.U[c.p], hi = c.U[n];
    for (int s = 0; s <= 40; ++s) {
      const float t = lo + (hi - lo) * s / 40.0f;
      float out[2] = {-1, -1};
      const int r = deBoor(out, c.p, pts.t(), c.U.data(), t, nullptr);
      if (s == 40) {  // t == knots[n]: the domain's end has no span
        EXPECT_EQ(r, -1);
        EXPECT_EQ(out[0], -1);
        continue;
      }
      ASSERT_EQ(r, 0) << t;
      double ref[2] = {0, 0};
      for (int i = 0; i < n; ++i) {
        const double b = basis(c.U, i, c.p, t);
        ref[0] += b * P[i][0];
        ref[1] += b * P[i][1];
      }
      EXPECT_NEAR(out[0], ref[0], 1e-4) << t;
      EXPECT_NEAR(out[1], ref[1], 1e-4) << t;
    }
    // just inside the end: the last span n-1
    const float t = std::nextafter(hi, lo);
    float out[2];
    ASSERT_EQ(deBoor(out, c.p, pts.t(), c.U.data(), t, nullptr), 0);
    double ref0 = 0;
    for (int i = 0; i < n; ++i) ref0 += basis(c.U, i, c.p, t) * P[i][0];
    EXPECT_NEAR(out[0], ref0, 1e-4);
    // before the domain, and NaN
    EXPECT_EQ(deBoor(out, c.p, pts.t(), c.U.data(), std::nextafter(lo, lo - 1), nullptr), -1);
    // NaN fails both span comparisons, so it ends as no span.
    EXPECT_EQ(deBoor(out, c.p, pts.t(), c.U.data(), std::numeric_limits<float>::quiet_NaN(), nullptr), -1);
  }
  // a clamped curve starts at its first control point
  float out[2];
  // The first knot is repeated p + 1 = 4 times, which makes the curve begin at the first control
  // point.
  ASSERT_EQ(deBoor(out, 3, pts.t(), cases[0].U.data(), 0, nullptr), 0);
  EXPECT_NEAR(out[0], P[0][0], 1e-5);
  EXPECT_NEAR(out[1], P[0][1], 1e-5);
}

TEST(DeBoor, DegreeZeroBadArgumentsAndScratch) {
  const Points pts({{1, 10}, {2, 20}, {3, 30}});
  const float U[4] = {0, 1, 2, 3};  // degree 0 reads n + 1 knots
  float out[2];
  // Degree 0 returns the control point of the span unchanged: 1.5 lies in [1, 2), so the result is
  // the second point, (2, 20).
  ASSERT_EQ(deBoor(out, 0, pts.t(), U, 1.5f, nullptr), 0);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 20);
  ASSERT_EQ(deBoor(out, 0, pts.t(), U, 0, nullptr), 0);
  EXPECT_EQ(out[0], 1);

  const float U2[6] = {0, 0, 0, 1, 1, 1};
  out[0] = out[1] = -7;
  // With n = 3 and degree 3 the search range [3, 2] is empty.
  EXPECT_EQ(deBoor(out, 3, pts.t(), U2, 0.5f, nullptr), -1);  // degree above n - 1: no span
  EXPECT_EQ(deBoor(out, -1, pts.t(), U2, 0.5f, nullptr), -1);
  const Points dbl({{1, 2}, {3, 4}, {5, 6}}, 0, kF64);
  EXPECT_EQ(deBoor(out, 1, dbl.t(), U2, 0.5f, nullptr), -1);
  EXPECT_EQ(out[0], -7);

  // scratch: a new block handed over, then reused
  float* kept = nullptr;
  float a[2], b[2];
  ASSERT_EQ(deBoor(a, 2, pts.t(), U2, 0.25f, &kept), 0);
  ASSERT_NE(kept, nullptr);
  float* block = kept;
  ASSERT_EQ(deBoor(b, 2, pts.t(), U2, 0.25f, &kept), 0);
  // The same pointer shows that the second call used the caller's block instead of allocating
  // another.
  EXPECT_EQ(kept, block);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);
  // no span: nothing allocated, the caller's scratch stays null
  float* none = nullptr;
  // t = 1 equals knots[3], the end of the domain for three points.
  EXPECT_EQ(deBoor(a, 2, pts.t(), U2, 1.0f, &none), -1);
  EXPECT_EQ(none, nullptr);
  free(kept);
}

// parameters as a rank-1 f32 tensor of the given components
struct Params {
  std::vector<float> data;
  ARRAY1D view;
  Params(std::vector<float> t, int comps = 1) : data(std::move(t)) {
    TENSOR_DESC desc;
    TENSOR_DESC_Init(&desc, (uint32_t)comps * 256u + kF32, (uint16_t)(4 * comps), 1, 0);
    // The element count is floats divided by components, so six floats with two components make
    // three elements.
    ARRAY1D_Init(&view, data.data(), desc, (uint32_t)(data.size() / comps), 0);
  }
  const TENSOR* t() const { return TENSOR_of(&view); }
};

TEST(BezierInterpolate, CurveThroughThePoints) {
  std::mt19937 rng(5);
  // Inner parameters stay clear of 0 and 1, where they would nearly coincide with an end and make
  // the system close to singular.
  std::uniform_real_distribution<float> u(0.02f, 0.98f);
  for (int e : {2, 3, 4, 5, 7})
    for (int c : {1, 2, 3}) {
      std::vector<float> t = {0};
      for (int i = 1; i < e - 1; ++i) t.push_back(u(rng));
      // Only the inner values are sorted: the leading 0 is skipped and the closing 1 is appended
      // afterwards. For e = 2 the range is empty.
      std::sort(t.begin() + 1, t.end());
      t.push_back(1);
      if (e == 5) {  // ends within the 1e-6 band are accepted
        t.front() = 5e-7f;
        t.back() = 1 - 5e-7f;
      }
      const Params par(t);
      const auto Q = random_points(rng, e, c);
      // The input points have one float of padding each while the result is packed, so a mix-up of
      // the two layouts would show.
      const Points pts(Q, c + 1);
      std::vector<float> ctrl(e * c, -1);
      ASSERT_EQ(bezier_interpolate_points(ctrl.data(), par.t(), pts.t()), 0) << e << " " << c;
      // the ends are copied
      for (int k = 0; k < c; ++k) {
        EXPECT_EQ(ctrl[k], Q[0][k]);
        EXPECT_EQ(ctrl[(e - 1) * c + k], Q[e - 1][k]);
      }
      std::vector<std::vector<float>> P(e, std::vector<float>(c));
      for (int i = 0; i < e; ++i)
        for (int k = 0; k < c; ++k) P[i][k] = ctrl[i * c + k];
      // The computed control points are fed back into deCasteljau, which must then pass through
      // the original points.
      const Points cp(P);
      for (int i = 0; i < e; ++i) {
        std::vector<float> out(c);
        // the system takes the ends as exactly 0 and 1
        const float at = i == 0 ? 0.0f : i == e - 1 ? 1.0f : t[i];
        deCasteljau(out.data(), cp.t(), at, nullptr);
        for (int k = 0; k < c; ++k)
          EXPECT_NEAR(out[k], Q[i][k], 2e-3) << "e " << e << " c " << c << " point " << i;
      }
    }
}

TEST(BezierInterpolate, Failures) {
  const Points pts3({{0, 0}, {1, 2}, {3, 1}});
  struct Case {
    const char* name;
    std::vector<float> t;
    int comps;
    int expect;
  };
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"first parameter exactly 1e-6", {1e-6f, 0.5f, 1}, 1, -3},
      {"first parameter -1e-6", {-1e-6f, 0.5f, 1}, 1, -3},
      {"last parameter too small", {0, 0.5f, 0.999f}, 1, -3},
      {"last parameter NaN", {0, 0.5f, kNaN}, 1, -3},
      {"two-component parameters", {0, 0, 0.5f, 0.5f, 1, 1}, 2, -1},
      {"counts differ", {0, 1}, 1, -2},
      {"single parameter", {0}, 1, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Params par(c.t, c.comps);
    std::vector<float> out(6, -8);
    EXPECT_EQ(bezier_interpolate_points(out.data(), par.t(), pts3.t()), c.expect);
    // Six floats are the full 3 x 2 result, so comparing the whole vector shows that a failure
    // wrote none of it.
    EXPECT_EQ(out, std::vector<float>(6, -8));
  }
  const Points dbl({{0, 0}, {1, 2}, {3, 1}}, 0, kF64);
  const Params ok({0, 0.5f, 1});
  float out[6];
  EXPECT_EQ(bezier_interpolate_points(out, ok.t(), dbl.t()), -1);

  // equal inner parameters: a singular system, the solver's -1, out untouched
  const Points pts4({{0, 0}, {1, 2}, {2, 2}, {3, 0}});
  // One parameter is asked to give both (1, 2) and (2, 2), which makes two rows of the system
  // identical.
  const Params same({0, 0.4f, 0.4f, 1});
  std::vector<float> o(8, -8);
  EXPECT_EQ(bezier_interpolate_points(o.data(), same.t(), pts4.t()), -1);
  EXPECT_EQ(o, std::vector<float>(8, -8));

  // two points are written unchanged
  const Points two({{4, 5, 6}, {7, 8, 9}});
  // Two points define a curve of degree 1, whose control points are the points themselves, so no
  // rounding is allowed for.
  const Params ends({0, 1});
  float o2[6];
  ASSERT_EQ(bezier_interpolate_points(o2, ends.t(), two.t()), 0);
  EXPECT_EQ(std::vector<float>(o2, o2 + 6), (std::vector<float>{4, 5, 6, 7, 8, 9}));

  // The literal is repeated here on purpose of comparison, so a change of QVX_GEO_VERSION must be
  // made in both places.
  EXPECT_EQ(qvx_geo_version(), 0x01000094u);
}

}  // namespace
