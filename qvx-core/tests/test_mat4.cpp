// Matrices, the matrix stack and quaternions, checked against computations made here in
// double precision (Rodrigues' formula, plain matrix products, cofactor expansion).
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <limits>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "log_capture.h"
#include "math/mat4.h"
#include "svec.h"
#include "system/qvx_system.h"

namespace {

using M = std::array<double, 16>;  // column-major like tag_mat4_t

// Widening float to double is exact, so a reference computed from the converted matrix starts from
// the very values the float code was given.
M to_d(const tag_mat4_t& m) {
  M r;
  for (int i = 0; i < 16; ++i) r[i] = m.m[i];
  return r;
}

// Each element is rounded to float, so the tests build their references from to_d of the rounded
// matrix and not from the double original; otherwise this rounding would count as an error of the
// code under test.
tag_mat4_t to_f(const M& m) {
  tag_mat4_t r;
  for (int i = 0; i < 16; ++i) r.m[i] = float(m[i]);
  return r;
}

// Element (row rr, column c) sits at 4 * c + rr. The result applies b to a column vector first and
// a second, so the order of the arguments matters. r must start at zero because the loop
// accumulates into it.
M mul(const M& a, const M& b) {
  M r{};
  for (int c = 0; c < 4; ++c)
    for (int rr = 0; rr < 4; ++rr)
      for (int k = 0; k < 4; ++k) r[4 * c + rr] += a[4 * k + rr] * b[4 * c + k];
  return r;
}

M identity() {
  M r{};
  r[0] = r[5] = r[10] = r[15] = 1;
  return r;
}

// Determinant by Laplace expansion along the first row, in double.
double det3(double a, double b, double c, double d, double e, double f, double g, double h, double i) {
  // The nine arguments are read row by row, a b c being the first row.
  return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}
double det_ref(const M& m) {
  auto at = [&](int r, int c) { return m[4 * c + r]; };
  double sum = 0;
  for (int c = 0; c < 4; ++c) {
    // cs collects the three columns other than c in ascending order, for example 0, 2, 3 when c is
    // 1. The sign rule below relies on that order.
    int cs[3], k = 0;
    for (int j = 0; j < 4; ++j)
      if (j != c) cs[k++] = j;
    double minor = det3(at(1, cs[0]), at(1, cs[1]), at(1, cs[2]), at(2, cs[0]), at(2, cs[1]), at(2, cs[2]),
                        at(3, cs[0]), at(3, cs[1]), at(3, cs[2]));
    // Signs alternate along the first row as +, -, +, -, so the columns 1 and 3 are subtracted.
    sum += (c % 2 ? -1 : 1) * at(0, c) * minor;
  }
  return sum;
}

// v rotated by angle about the unit axis k (Rodrigues).
std::array<double, 3> rodrigues(std::array<double, 3> k, double angle, std::array<double, 3> v) {
  // The axis may have any length except zero, which would divide by zero here; k is a by-value
  // copy, so the caller's axis stays as it was.
  double n = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
  for (auto& x : k) x /= n;
  double c = std::cos(angle), s = std::sin(angle);
  // cr is the cross product k x v. Its order sets the direction of the turn: k = z and v = x give
  // +y, a counter-clockwise quarter turn for a positive angle.
  std::array<double, 3> cr = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2],
                              k[0] * v[1] - k[1] * v[0]};
  double kd = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
  std::array<double, 3> r;
  for (int i = 0; i < 3; ++i) r[i] = v[i] * c + cr[i] * s + k[i] * kd * (1 - c);
  return r;
}

// Quaternion of a rotation by angle about an axis, built from the half-angle definition.
tag_vec4_f32 axis_quat(std::array<double, 3> k, double angle) {
  // Dividing the sine by the axis length normalises the axis in the same step, so callers can pass
  // {1, 2, 3} directly. The axis must not be zero.
  double n = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
  double s = std::sin(angle / 2) / n;
  return {float(k[0] * s), float(k[1] * s), float(k[2] * s), float(std::cos(angle / 2))};
}

// Angle of the rotation that takes a to b (unit quaternions), independent of sign.
double rot_angle(tag_vec4_f32 a, tag_vec4_f32 b) {
  // q and -q describe the same rotation, so the sign of the dot product is dropped. The result
  // therefore lies between 0 and pi.
  double d = std::fabs(double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w);
  // Rounding can lift the dot product of unit quaternions slightly above 1, where acos would
  // return NaN; the clamp turns that into angle 0.
  return 2 * std::acos(std::min(1.0, d));
}

// Negating all four components keeps the rotation and changes only its representation, which lets
// the tests check how each function treats signs.
tag_vec4_f32 q_neg_test(tag_vec4_f32 q) { return {-q.x, -q.y, -q.z, -q.w}; }

// The comparison goes component by component, so q and -q count as different here, unlike in
// rot_angle. A tolerance of 0 asks for equal values.
void expect_quat_near(tag_vec4_f32 a, tag_vec4_f32 b, float tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
  EXPECT_NEAR(a.w, b.w, tol) << what;
}

// The generator is taken by reference so that successive calls advance it and yield different
// matrices; a copy would repeat the same one.
M random_matrix(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-2, 2);
  M m;
  for (auto& x : m) x = u(rng);
  // Index 5 * i walks the diagonal 0, 5, 10, 15. Those entries end up between 2 and 6 while the
  // others stay within 2 of zero.
  for (int i = 0; i < 4; ++i) m[5 * i] += 4;  // keep it well conditioned
  return m;
}

}  // namespace

TEST(Mat4, RotationMatchesRodriguesForAnyAxisLengthAndW) {
  // The first three cases are the same quarter turn about z, with axis length 1, length 5 and a
  // non-zero w. The reference uses only the normalised x, y and z, so length and w must have no
  // effect.
  struct Case {
    std::array<float, 4> axis;
    float angle;
  } cases[] = {
      {{0, 0, 1, 0}, float(M_PI / 2)}, {{0, 0, 5, 0}, float(M_PI / 2)},
      {{0, 0, 1, 1}, float(M_PI / 2)}, {{1, 0, 0, 0}, 0.3f},
      {{0, -2, 0, 0}, -1.2f},          {{1, 2, 3, 0}, 2.5f},
      {{-0.3f, 0.7f, 0.1f, 9}, 4.0f},  {{1, 1, 1, 0}, 0.0f},
  };
  // The three unit vectors each isolate one column of the matrix; the last probe mixes all three
  // with different signs.
  const std::array<double, 3> probes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.3, -1.5, 2.0}};
  for (const auto& c : cases) {
    tag_mat4_t r = mat4_rotation(c.angle, {c.axis[0], c.axis[1], c.axis[2], c.axis[3]});
    // last row and translation column are those of a pure rotation
    EXPECT_EQ(r.m[3], 0.0f);
    EXPECT_EQ(r.m[7], 0.0f);
    EXPECT_EQ(r.m[11], 0.0f);
    EXPECT_EQ(r.m[12], 0.0f);
    EXPECT_EQ(r.m[13], 0.0f);
    EXPECT_EQ(r.m[14], 0.0f);
    EXPECT_EQ(r.m[15], 1.0f);
    for (const auto& p : probes) {
      auto want = rodrigues({c.axis[0], c.axis[1], c.axis[2]}, c.angle, p);
      tag_vec4_f32 v = {float(p[0]), float(p[1]), float(p[2]), 1};
      // With a null output the vector is transformed in place, so v holds the result afterwards.
      mat4_mul_vec4_n(&r, &v, 1, nullptr);
      EXPECT_NEAR(v.x, want[0], 1e-5);
      EXPECT_NEAR(v.y, want[1], 1e-5);
      EXPECT_NEAR(v.z, want[2], 1e-5);
      EXPECT_EQ(v.w, 1.0f);
    }
  }
  // pi/2 about z takes the x axis to the y axis
  tag_mat4_t r = mat4_rotation(float(M_PI / 2), {0, 0, 1, 0});
  tag_vec4_f32 x = {1, 0, 0, 1}, out{};
  // With a separate output the function returns that output pointer, here while leaving x for the
  // check below.
  EXPECT_EQ(mat4_mul_vec4_n(&r, &x, 1, &out), &out);
  // The tolerance is needed because float(M_PI / 2) is about 4.4e-8 above pi / 2, so the cosine is
  // not exactly zero.
  EXPECT_NEAR(out.x, 0, 1e-7);
  EXPECT_NEAR(out.y, 1, 1e-7);
  EXPECT_EQ(x.x, 1.0f);  // input untouched with a separate output
}

TEST(Mat4, RotateIsPostMultiplicationAndComposesAngles) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20; ++i) {
    M m = random_matrix(rng);
    tag_mat4_t mf = to_f(m);
    // The constant 0.5 in y keeps the axis away from zero while x cycles through -1, 0, 1 and z
    // grows with i.
    tag_vec4_f32 axis = {float(i % 3) - 1.0f, 0.5f, float(i) * 0.1f + 0.2f, 0};
    float angle = 0.37f * float(i) - 3.0f;
    // The rotation stands on the right, so it acts on a vector before m does. Swapping the factors
    // would describe a rotation applied after m.
    M want = mul(to_d(mf), to_d(mat4_rotation(angle, axis)));
    // the translation column of m is copied, not multiplied
    for (int k = 12; k < 16; ++k) want[k] = mf.m[k];
    tag_mat4_t out;
    EXPECT_EQ(mat4_rotate(&mf, angle, axis, &out), &out);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(out.m[k], want[k], 1e-4) << k;
    tag_mat4_t inplace = mf;
    EXPECT_EQ(mat4_rotate(&inplace, angle, axis, nullptr), &inplace);
    // The in-place call must match the separate output exactly, which would fail if a column were
    // read after it had been overwritten.
    for (int k = 0; k < 16; ++k) EXPECT_EQ(inplace.m[k], out.m[k]);
  }
  // rotating twice about one axis is one rotation by the summed angle
  tag_vec4_f32 axis = {0.2f, -1, 0.4f, 0};
  // 0.7 + 1.1 = 1.8 about the same axis; this holds only because both turns share one axis.
  tag_mat4_t m = mat4_rotation(0.7f, axis);
  mat4_rotate(&m, 1.1f, axis, nullptr);
  tag_mat4_t want = mat4_rotation(1.8f, axis);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(m.m[k], want.m[k], 1e-6);
  // a translation keeps its translation under rotation
  tag_mat4_t t = to_f(identity());
  t.m[12] = 3;
  t.m[13] = -4;
  t.m[14] = 5;
  mat4_rotate(&t, 2.0f, {1, 1, 0, 0}, nullptr);
  EXPECT_EQ(t.m[12], 3.0f);
  EXPECT_EQ(t.m[13], -4.0f);
  EXPECT_EQ(t.m[14], 5.0f);
  EXPECT_EQ(t.m[15], 1.0f);
}

TEST(Mat4, InverseTimesMatrixIsIdentityAndDeterminantAgrees) {
  std::mt19937 rng(11);
  for (int i = 0; i < 50; ++i) {
    M m = random_matrix(rng);
    tag_mat4_t mf = to_f(m);
    // The tolerance scales with the determinant, since diagonal entries of up to 6 alone can
    // contribute 6^4 = 1296 and a fixed bound would not fit small and large results alike.
    EXPECT_NEAR(mat4_determinant(&mf), det_ref(to_d(mf)), 1e-4 * std::fabs(det_ref(to_d(mf))));
    tag_mat4_t inv;
    EXPECT_EQ(mat4_inverse(&mf, &inv), &inv);
    // Both products are checked, so the inverse has to work from the left and from the right
    // within the same bound.
    M p1 = mul(to_d(inv), to_d(mf)), p2 = mul(to_d(mf), to_d(inv)), id = identity();
    for (int k = 0; k < 16; ++k) {
      EXPECT_NEAR(p1[k], id[k], 1e-5);
      EXPECT_NEAR(p2[k], id[k], 1e-5);
    }
    // in place: the input is read whole before the output is written
    tag_mat4_t same = mf;
    EXPECT_EQ(mat4_inverse(&same, &same), &same);
    tag_mat4_t null_out = mf;
    EXPECT_EQ(mat4_inverse(&null_out, nullptr), &null_out);
    for (int k = 0; k < 16; ++k) {
      EXPECT_EQ(same.m[k], inv.m[k]);
      EXPECT_EQ(null_out.m[k], inv.m[k]);
    }
  }
  tag_mat4_t id = to_f(identity());
  EXPECT_EQ(mat4_determinant(&id), 1.0);
  tag_mat4_t t = id;
  t.m[12] = 1;
  t.m[13] = 2;
  t.m[14] = 3;
  mat4_inverse(&t, nullptr);
  // The upper columns must equal the identity's exactly. Float equality accepts -0 for 0, so signs
  // left on zero cofactors do not matter.
  for (int k = 0; k < 12; ++k) EXPECT_EQ(t.m[k], id.m[k]);
  EXPECT_EQ(t.m[12], -1.0f);
  EXPECT_EQ(t.m[13], -2.0f);
  EXPECT_EQ(t.m[14], -3.0f);
  tag_mat4_t zero{};
  // The determinant is 0, its reciprocal is infinite, and infinity times a zero cofactor is NaN. A
  // singular matrix is thus neither reported nor replaced by the identity: its elements come out
  // non-finite.
  mat4_inverse(&zero, nullptr);
  for (float v : zero.m) EXPECT_FALSE(std::isfinite(v));
}

// The inverse's arithmetic written out one float at a time: the 2 x 2 minors of the stored
// vector pairs (0, 1) and (2, 3), each cofactor as (r x a + r' x b) + r'' x c, the determinant
// as (p0 + p1) + (p2 + p3), the reciprocal in double. Every processor path must give these bits.
std::array<float, 16> inverse_by_minors(const float* m) {
  const float* v[4] = {m, m + 4, m + 8, m + 12};
  // cofactor column of vector r against the minors of the pair (p, q)
  auto column = [](const float* r, const float* p, const float* q, float* col) {
    // mi(i, j) is the 2 x 2 determinant of components i and j of p and q. The six pairs with i < j
    // serve all four cofactors of a column.
    auto mi = [&](int i, int j) { return p[i] * q[j] - q[i] * p[j]; };
    const float s01 = mi(0, 1), s02 = mi(0, 2), s03 = mi(0, 3), s12 = mi(1, 2), s13 = mi(1, 3),
                s23 = mi(2, 3);
    // The parentheses fix the order of the additions. Float addition is not associative, so
    // regrouping could change the last bits and break the comparison.
    col[0] = (r[1] * s23 + r[2] * -s13) + r[3] * s12;
    col[1] = (r[0] * -s23 + r[2] * s03) + r[3] * -s02;
    col[2] = (r[0] * s13 + r[1] * -s03) + r[3] * s01;
    col[3] = (r[0] * -s12 + r[1] * s02) + r[2] * -s01;
  };
  float adj[4][4];
  // Vectors 0 and 1 are expanded against the minors of the pair (2, 3), vectors 2 and 3 against
  // those of (0, 1). The orders (3, 0, 1) and (2, 0, 1) are cyclic shifts of the ascending ones,
  // so they do not change a sign.
  column(v[1], v[2], v[3], adj[0]);
  column(v[0], v[2], v[3], adj[1]);
  column(v[3], v[0], v[1], adj[2]);
  column(v[2], v[0], v[1], adj[3]);
  // Leaving out an odd-numbered vector flips the cofactor's sign, hence the negation of adj[1]
  // here and adj[3] below.
  for (float& x : adj[1]) x = -x;
  for (float& x : adj[3]) x = -x;
  // The determinant reuses the cofactors of stored vector 0, expanding along that vector.
  const float det = (m[0] * adj[0][0] + m[1] * adj[0][1]) + (m[2] * adj[0][2] + m[3] * adj[0][3]);
  // The quotient is formed in double and rounded to float once, before it multiplies any cofactor.
  const float r = float(1.0 / double(det));
  std::array<float, 16> out;
  // The indices of adj are swapped on the way out: the inverse is the transposed cofactor matrix
  // times the reciprocal.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) out[size_t(4 * i + j)] = adj[j][i] * r;
  return out;
}

TEST(Mat4, InverseGivesTheBitsOfItsMinorArithmetic) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> unit(-1, 1);
  std::uniform_int_distribution<int> exponent(-60, 60);
  const float special[] = {0.0f,
                           -0.0f,
                           1e-38f,
                           1e38f,
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN()};
  // n % 3 picks the kind of input: 0 gives plain values within 1 of zero, 1 a wide range of
  // exponents, 2 about a quarter of the elements replaced by special values.
  for (int n = 0; n < 3000; ++n) {
    tag_mat4_t a;
    for (float& x : a.m) {
      x = unit(rng);
      // Scaling by up to 2^60 lets a product of two elements still fit a float, while a product of
      // three can reach about 2^180 and overflow.
      if (n % 3 == 1) x = std::ldexp(x, exponent(rng));  // wide range: overflow, underflow
      if (n % 3 == 2 && rng() % 4 == 0) x = special[rng() % 7];
    }
    // Stored vector 0 is copied over vector 2. Multiples of 50 fall into all three kinds of input:
    // 0, 50 and 100 leave remainders 0, 2 and 1.
    if (n % 50 == 0) std::copy(a.m, a.m + 4, a.m + 8);  // singular: two equal vectors
    const std::array<float, 16> want = inverse_by_minors(a.m);
    // an unaligned input and output, and in place
    alignas(64) float buf[40];
    // buf is aligned to 64 bytes, so buf + 1 lies 4 bytes past such a boundary and has only the
    // alignment of a float.
    std::copy(a.m, a.m + 16, buf + 1);
    tag_mat4_t out;
    mat4_inverse(reinterpret_cast<const tag_mat4_t*>(buf + 1), &out);
    // This call overwrites the input in buf, so it has to come after the one that writes to out.
    mat4_inverse(reinterpret_cast<tag_mat4_t*>(buf + 1), nullptr);
    // bits, but any NaN for a NaN: which payload survives depends on the operands' order
    auto same = [](float x, float y) {
      // Comparing the bits tells -0 from 0, which == would treat as equal.
      return std::isnan(x) ? std::isnan(y) : std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y);
    };
    for (int k = 0; k < 16; ++k) {
      ASSERT_TRUE(same(out.m[k], want[size_t(k)]))
          << "matrix " << n << " element " << k << ": " << out.m[k] << " against " << want[size_t(k)];
      ASSERT_TRUE(same(buf[1 + k], want[size_t(k)]));
    }
  }
}

TEST(Mat4, VectorAndPointTransforms) {
  tag_mat4_t m = mat4_rotation(0.5f, {1, 2, 3, 0});
  m.m[12] = 1;
  m.m[13] = -2;
  m.m[14] = 0.5f;
  // With this row and m[15] = 2 a point gets w = 0.1 * x + 2. The first point below has x = -1, so
  // its w is 1.9 and every result must be divided by it.
  m.m[3] = 0.1f;  // perspective row, so points need their divide
  m.m[15] = 2;
  M md = to_d(m);
  auto ref = [&](double x, double y, double z, double w, int r) {
    return md[r] * x + md[4 + r] * y + md[8 + r] * z + md[12 + r] * w;
  };

  // The second vector has w = 0, so the translation column must not reach it, while the other two
  // pick it up in full.
  std::vector<tag_vec4_f32> v = {{1, 0, 0, 1}, {0, 2, 0, 0}, {3, -1, 2, 1}};
  auto copy = v;
  EXPECT_EQ(mat4_mul_vec4_n(&m, v.data(), 0, nullptr), v.data());
  EXPECT_EQ(v[0].x, 1.0f);  // count 0 changes nothing
  mat4_mul_vec4_n(&m, v.data(), 3, nullptr);
  for (size_t i = 0; i < v.size(); ++i) {
    const auto& c = copy[i];
    EXPECT_NEAR(v[i].x, ref(c.x, c.y, c.z, c.w, 0), 1e-5);
    EXPECT_NEAR(v[i].y, ref(c.x, c.y, c.z, c.w, 1), 1e-5);
    EXPECT_NEAR(v[i].z, ref(c.x, c.y, c.z, c.w, 2), 1e-5);
    EXPECT_NEAR(v[i].w, ref(c.x, c.y, c.z, c.w, 3), 1e-5);
  }

  // Strides count bytes: 12 is three packed floats, 20 leaves two unused floats after each point.
  // Stride 0 stands for tightly packed points and uses the same layout as 12.
  struct Case {
    int stride;
    int floats;  // floats per point slot
  } cases[] = {{0, 3}, {12, 3}, {16, 4}, {20, 5}};
  for (const auto& c : cases) {
    const int n = 3;
    // The output is prefilled with -99, a marker that shows whether the floats between the points
    // were written.
    std::vector<float> in(size_t(n * c.floats)), out(in.size(), -99.0f);
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(i) * 0.5f - 1;
    float* res = mat4_mul_pnt3_ns(&m, in.data(), n, c.stride, out.data());
    EXPECT_EQ(res, out.data());
    for (int p = 0; p < n; ++p) {
      const float* q = &in[size_t(p * c.floats)];
      double w = ref(q[0], q[1], q[2], 1, 3);
      for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(out[size_t(p * c.floats + r)], ref(q[0], q[1], q[2], 1, r) / w, 1e-5)
            << "stride " << c.stride;
      for (int k = 3; k < c.floats; ++k) EXPECT_EQ(out[size_t(p * c.floats + k)], -99.0f) << "gap written";
    }
    // in place answers null and gives the same values
    std::vector<float> inplace = in;
    EXPECT_EQ(mat4_mul_pnt3_ns(&m, inplace.data(), n, c.stride, nullptr), nullptr);
    for (int p = 0; p < n; ++p)
      for (int r = 0; r < 3; ++r) EXPECT_EQ(inplace[size_t(p * c.floats + r)], out[size_t(p * c.floats + r)]);
  }
}

TEST(Mat4, StackPushCopiesTopAndPopStopsAtBottom) {
  qvx_test::LogCapture log;
  tag_mat4_t bottom = mat4_rotation(1.0f, {0, 1, 0, 0});
  // The stack starts with one matrix and index 0. index names the top level, so the array may hold
  // more elements than there are live levels.
  MSTK s{static_cast<tag_mat4_t*>(svec_from_array(&bottom, 1, sizeof(tag_mat4_t))), 0};
  MSTK_push(&s);
  EXPECT_EQ(s.index, 1);
  ASSERT_GE(svec_length(s.mats), 2u);
  EXPECT_EQ(0, memcmp(&s.mats[0], &s.mats[1], sizeof(tag_mat4_t)));
  // a change on the top does not reach the level below
  s.mats[1].m[12] = 42;
  EXPECT_EQ(s.mats[0].m[12], 0.0f);
  // deep pushes grow the storage by doubling and keep every level
  for (int i = 2; i <= 9; ++i) {
    // s.mats is read again after each push because growing the array may move it; a pointer kept
    // across a push could dangle.
    MSTK_push(&s);
    s.mats[i].m[13] = float(i);
  }
  EXPECT_EQ(s.index, 9);
  EXPECT_GE(svec_length(s.mats), 10u);
  // The 42 was written on level 1 only; it arrives at level 9 because each push copies the current
  // top.
  EXPECT_EQ(s.mats[9].m[12], 42.0f);
  for (int i = 2; i <= 9; ++i) EXPECT_EQ(s.mats[i].m[13], float(i));
  uint64_t len = svec_length(s.mats);
  for (int i = 0; i < 9; ++i) MSTK_pop(&s);
  EXPECT_EQ(s.index, 0);
  EXPECT_EQ(svec_length(s.mats), len);  // storage stays
  // Nine pops from index 9 end at the bottom without a message, so the single record found below
  // must stem from the extra pop.
  EXPECT_EQ(log.size(), 0u);
  MSTK_pop(&s);
  EXPECT_EQ(s.index, 0);
  auto recs = log.records();
  ASSERT_EQ(recs.size(), 1u) << log.dump();
  EXPECT_EQ(recs[0].level, 'X');
  EXPECT_EQ(recs[0].function, "MSTK_pop");
  EXPECT_EQ(recs[0].message, "Matrix stack underflow!");
  EXPECT_EQ(0, memcmp(&s.mats[0], &bottom, sizeof bottom));
  // a stack whose array is shared with another holder copies before writing
  tag_mat4_t* other = svec_share(s.mats);
  MSTK_push(&s);
  s.mats[1].m[0] = 7;
  EXPECT_NE(other[1].m[0], 7.0f);
  // Both holders release their own reference; other stays readable until this call even though the
  // push gave s its own array.
  svec_free(&other);
  svec_free(&s.mats);
}

TEST(Quat, RotationAgreesWithMatrixRotation) {
  const std::array<double, 3> axes[] = {{0, 0, 1}, {1, 0, 0}, {1, 2, 3}, {-0.5, 0.1, 0.9}};
  const double angles[] = {0.0, 0.4, M_PI / 2, 2.9, -1.7};
  for (const auto& k : axes)
    for (double a : angles) {
      tag_vec4_f32 q = axis_quat(k, a);
      tag_vec4_f32 v = {0.3f, -2.0f, 1.5f, 7.0f};  // w is ignored
      tag_vec4_f32 r = quat_rotate_vec3(q, v);
      auto want = rodrigues(k, a, {0.3, -2.0, 1.5});
      EXPECT_NEAR(r.x, want[0], 2e-5);
      EXPECT_NEAR(r.y, want[1], 2e-5);
      EXPECT_NEAR(r.z, want[2], 2e-5);
      EXPECT_EQ(r.w, 0.0f);
      // quat_look_at's 3x3 is the same rotation; the position becomes the translation
      // scale must not matter
      tag_mat4_t m = quat_look_at({3 * q.x, 3 * q.y, 3 * q.z, 3 * q.w}, {1, 2, 3});
      tag_mat4_t ref = mat4_rotation(float(a), {float(k[0]), float(k[1]), float(k[2]), 0});
      // Rows run to 4 so that the zeros in the bottom row of the first three columns are compared
      // as well.
      for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 4; ++row) EXPECT_NEAR(m.m[4 * c + row], ref.m[4 * c + row], 2e-6);
      EXPECT_EQ(m.m[12], 1.0f);
      EXPECT_EQ(m.m[13], 2.0f);
      EXPECT_EQ(m.m[14], 3.0f);
      EXPECT_EQ(m.m[15], 1.0f);
    }
}

TEST(Quat, SuccessiveRotationsComposeLikeMatrices) {
  tag_vec4_f32 q1 = axis_quat({1, 0, 0}, 0.8), q2 = axis_quat({0, 1, 1}, -1.3);
  tag_mat4_t r1 = mat4_rotation(0.8f, {1, 0, 0, 0}), r2 = mat4_rotation(-1.3f, {0, 1, 1, 0});
  // q1 is applied first, so its matrix stands on the right, matching the nested quat_rotate_vec3
  // calls below.
  M both = mul(to_d(r2), to_d(r1));
  tag_vec4_f32 v = {1.5f, -0.5f, 2.0f, 0};
  tag_vec4_f32 r = quat_rotate_vec3(q2, quat_rotate_vec3(q1, v));
  EXPECT_NEAR(r.x, both[0] * v.x + both[4] * v.y + both[8] * v.z, 1e-5);
  EXPECT_NEAR(r.y, both[1] * v.x + both[5] * v.y + both[9] * v.z, 1e-5);
  EXPECT_NEAR(r.z, both[2] * v.x + both[6] * v.y + both[10] * v.z, 1e-5);
}

TEST(Quat, SlerpEndPointsAndConstantAngularSpeed) {
  struct Case {
    tag_vec4_f32 a, b;
    double total;  // angle of the short way from a to b
  } cases[] = {
      {axis_quat({0, 0, 1}, 0.0), axis_quat({0, 0, 1}, 1.0), 1.0},
      {axis_quat({1, 2, 3}, 0.3), axis_quat({-1, 0, 2}, 2.0), -1},
      // b on the far hemisphere: the short way goes to -b
      {axis_quat({0, 1, 0}, 0.2), q_neg_test(axis_quat({0, 1, 0}, 0.7)), 0.5},
      // nearly parallel: the normalised linear blend
      {axis_quat({0, 1, 0}, 0.2), axis_quat({0, 1, 0}, 0.2001), 0.0001},
  };
  for (auto& c : cases) {
    // A negative total marks a case whose axes differ, so its angle has no simple closed value and
    // is measured with rot_angle instead.
    double total = c.total < 0 ? rot_angle(c.a, c.b) : c.total;
    const float ts[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    tag_vec4_f32 as[5], bs[5], out[5];
    // All five slots hold the same pair, so only t varies within the batch.
    for (int i = 0; i < 5; ++i) as[i] = c.a, bs[i] = c.b;
    quat_slerp_batch(as, bs, ts, out, 5);
    expect_quat_near(out[0], c.a, 1e-6f, "t = 0 gives a");
    // When b lies on the far hemisphere the path ends at -b, so the end is compared as a rotation
    // and not by components.
    EXPECT_NEAR(rot_angle(out[4], c.b), 0, 1e-3) << "t = 1 gives b up to sign";
    for (int i = 0; i < 5; ++i) {
      double n = std::sqrt(double(out[i].x) * out[i].x + double(out[i].y) * out[i].y +
                           double(out[i].z) * out[i].z + double(out[i].w) * out[i].w);
      EXPECT_NEAR(n, 1, 1e-5);
      // Constant speed means the angle from a grows in proportion to t: a total of 1.0 gives 0.25
      // at t = 0.25. The tolerance is wide because acos is steep near 1, where a dot product off
      // by 1e-7 already appears as an angle of about 9e-4.
      EXPECT_NEAR(rot_angle(c.a, out[i]), ts[i] * total, 1e-3) << "t " << ts[i];
    }
  }
  // dot product -1 (the same rotation with opposite signs): stays finite and at a
  tag_vec4_f32 a = {0, 0, 0, 1}, b = {0, 0, 0, -1}, out[3];
  tag_vec4_f32 as[3] = {a, a, a}, bs[3] = {b, b, b};
  const float ts[3] = {0, 0.5f, 1};
  quat_slerp_batch(as, bs, ts, out, 3);
  for (auto& o : out) expect_quat_near(o, a, 1e-6f, "slerp of q and -q");
  tag_vec4_f32 c = axis_quat({1, 1, 0}, 2.0);
  tag_vec4_f32 cs[2] = {c, c}, ns[2] = {q_neg_test(c), q_neg_test(c)}, o2[2];
  const float t2[2] = {0.3f, 1.0f};
  quat_slerp_batch(cs, ns, t2, o2, 2);
  for (auto& o : o2) expect_quat_near(o, c, 1e-6f, "slerp towards -q");
}

TEST(Quat, LogExpAndAngleBetween) {
  const std::array<double, 3> axes[] = {{0, 0, 1}, {1, -2, 0.5}, {3, 0, 0}};
  for (const auto& k : axes)
    for (double a : {0.1, 1.0, 2.5, 3.1}) {
      tag_vec4_f32 q = axis_quat(k, a);
      double n = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
      tag_vec4_f32 l = quat_log({q.x * 4, q.y * 4, q.z * 4, q.w * 4});  // the length must not matter
      // The logarithm is the unit axis times half the angle: a turn by 1.0 about z gives (0, 0,
      // 0.5). The angles used stay below pi, so w is positive and exp leads back to q with the
      // same sign.
      EXPECT_NEAR(l.x, k[0] / n * a / 2, 1e-5);
      EXPECT_NEAR(l.y, k[1] / n * a / 2, 1e-5);
      EXPECT_NEAR(l.z, k[2] / n * a / 2, 1e-5);
      EXPECT_EQ(l.w, 0.0f);
      expect_quat_near(quat_exp(l), q, 2e-6f, "exp(log q) = q");
      EXPECT_NEAR(quat_angle_between({0, 0, 0, 1}, q), a, 1e-3);
      EXPECT_NEAR(quat_angle_between(q, q_neg_test(q)), 0, 1e-3);
    }
  tag_vec4_f32 l = quat_log({0, 0, 0, 1});
  expect_quat_near(l, {0, 0, 0, 0}, 0, "log of the identity");
  expect_quat_near(quat_exp({0, 0, 0, 0}), {0, 0, 0, 1}, 0, "exp of zero");
  expect_quat_near(quat_exp({0, 0, 0, 5}), {0, 0, 0, 1}, 0, "exp ignores w");
}

TEST(Quat, NormaliseAndAverages) {
  // The second entry is not zero, yet its length of 1e-4 is treated as too short to give a
  // direction. The third has length 5, so 3 and 4 become 0.6 and 0.8.
  tag_vec4_f32 qs[3] = {{0, 0, 0, 0}, {1e-4f, 0, 0, 0}, {0, 3, 0, 4}};
  quat_normalize_batch(qs, 3);
  expect_quat_near(qs[0], {0, 0, 0, 1}, 0, "zero becomes identity");
  expect_quat_near(qs[1], {0, 0, 0, 1}, 0, "tiny becomes identity");
  expect_quat_near(qs[2], {0, 0.6f, 0, 0.8f}, 1e-7f, "scaled to unit length");

  tag_vec4_f32 q = axis_quat({1, 2, 2}, 1.2);
  // The entries differ in both length and sign but describe one rotation, which the average must
  // return at unit length.
  tag_vec4_f32 pair[2] = {{q.x * 2, q.y * 2, q.z * 2, q.w * 2}, q_neg_test(q)};
  expect_quat_near(quat_average(pair, 2), q, 1e-6f, "average of q and -q");
  expect_quat_near(quat_average(nullptr, 0), {0, 0, 0, 1}, 0, "empty average");
  expect_quat_near(quat_average(pair, 1), q, 1e-6f, "one entry");

  // symmetric spread about one axis averages to the middle rotation, whatever the signs
  tag_vec4_f32 spread[4] = {axis_quat({0, 0, 1}, 0.5), q_neg_test(axis_quat({0, 0, 1}, 0.9)),
                            axis_quat({0, 0, 1}, 0.7), axis_quat({0, 0, 1}, 0.7)};
  // (0.5 + 0.9 + 0.7 + 0.7) / 4 = 0.7. The check is by component, so the negated entry must not
  // flip the sign of the result either.
  expect_quat_near(quat_average(spread, 4), axis_quat({0, 0, 1}, 0.7), 1e-6f, "spread average");

  // weights: entries at 0 or below take no part; equal weights give the plain average
  tag_vec4_f32 w3[3] = {axis_quat({0, 1, 0}, 0.2), axis_quat({1, 0, 0}, 2.0), axis_quat({0, 1, 0}, 0.6)};
  const float wts[3] = {2, 0, 2};
  tag_vec4_f32 two[2] = {w3[0], w3[2]};
  expect_quat_near(quat_weighted_average(w3, wts, 3), quat_average(two, 2), 1e-6f, "zero weight ignored");
  const float neg[3] = {1, -5, 3};
  tag_vec4_f32 wa = quat_weighted_average(w3, neg, 3);
  // With weights 1 and 3 the result lies near 0.5, which is 0.3 from the first angle and 0.1 from
  // the second. The negative weight keeps the turn about x out entirely.
  EXPECT_NEAR(rot_angle(wa, axis_quat({0, 1, 0}, 0.2)), rot_angle(wa, axis_quat({0, 1, 0}, 0.6)) * 3, 0.02)
      << "weight 3 pulls the result three times closer";
  const float zeros[3] = {0, 0, 0};
  expect_quat_near(quat_weighted_average(w3, zeros, 3), {0, 0, 0, 1}, 0, "all weights 0");
  // The same zero weight that gave the identity for three entries has no effect when the count is
  // 1.
  expect_quat_near(quat_weighted_average(w3, zeros, 1), w3[0], 1e-6f, "one entry ignores its weight");
  expect_quat_near(quat_weighted_average(nullptr, nullptr, 0), {0, 0, 0, 1}, 0, "empty");
}

TEST(Quat, SquadEndPointsAndControlPoints) {
  tag_vec4_f32 q0 = axis_quat({0, 0, 1}, 0.1), q1 = axis_quat({0, 1, 1}, 1.0);
  tag_vec4_f32 s0 = axis_quat({1, 0, 0}, 0.5), s1 = axis_quat({1, 1, 0}, 0.8);
  expect_quat_near(quat_squad(q0, q1, s0, s1, 0), q0, 1e-6f, "squad t = 0");
  EXPECT_NEAR(rot_angle(quat_squad(q0, q1, s0, s1, 1), q1), 0, 1e-3) << "squad t = 1";

  // three keys on one axis at equal steps d: both control points sit d / 2 behind their key
  const double d = 0.6;
  // The keys lie at angles 0.2, 0.8 and 1.4. Control point a belongs to the middle key and is
  // expected at 0.5, b belongs to the last one and is expected at 1.1.
  tag_vec4_f32 p = axis_quat({1, 0, 0}, 0.2), q = axis_quat({1, 0, 0}, 0.2 + d),
               n = axis_quat({1, 0, 0}, 0.2 + 2 * d);
  tag_vec4_f32 a, b;
  quat_squad_control_points(&p, &q, &n, &a, &b);
  expect_quat_near(a, axis_quat({1, 0, 0}, 0.2 + d / 2), 1e-5f, "control point a");
  expect_quat_near(b, axis_quat({1, 0, 0}, 0.2 + 1.5 * d), 1e-5f, "control point b");
  // no motion: the control points are the keys
  quat_squad_control_points(&q, &q, &q, &a, &b);
  expect_quat_near(a, q, 1e-6f, "still a");
  expect_quat_near(b, q, 1e-6f, "still b");
}

TEST(RectVec, UnionContainmentAndDistances) {
  // The pairs cover overlapping rectangles, rectangles with negative coordinates and two identical
  // ones; each side of the union is the outermost of the two inputs.
  struct U {
    tag_rect_i16 a, b, want;
  } unions[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 8}, {0, 0, 20, 10}},
      {{-5, 3, 0, 4}, {2, -7, 3, 1}, {-5, -7, 3, 4}},
      {{1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}},
  };
  for (const auto& u : unions) {
    tag_rect_i16 r = union_rect_i16(u.a, u.b);
    EXPECT_EQ(r.left, u.want.left);
    EXPECT_EQ(r.top, u.want.top);
    EXPECT_EQ(r.right, u.want.right);
    EXPECT_EQ(r.bottom, u.want.bottom);
  }
  // The left and top edges belong to the rectangle, the right and bottom edges do not: with sides
  // 0 and 10, (0, 0) and (9, 9) are inside while x = 10 or y = 10 is outside.
  struct P {
    int16_t x, y;
    bool in;
  } pts[] = {{10, 5, false}, {9, 9, true}, {0, 0, true}, {5, 10, false}, {-1, 5, false}, {5, -1, false}};
  for (const auto& p : pts) EXPECT_EQ(point_in_rect_i16(p.x, p.y, {0, 0, 10, 10}), p.in) << p.x << "," << p.y;
  // The distances stay squared: 3 * 3 + 4 * 4 = 25, and 0 + 4 + 16 = 20 below. Such small integers
  // are exact in float, so no tolerance is needed.
  EXPECT_EQ(vec2_f32_sqdist({1, 2}, {4, -2}), 25.0f);
  EXPECT_EQ(vec3_f32_sqdist({1, 2, 3}, {1, 4, -1}), 20.0f);
}
