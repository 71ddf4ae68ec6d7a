/*
 * Checks axis-angle rotation, matrix inversion and the growing matrix stack against a plain
 * identity and product written out here, which keeps the reference independent of the code under
 * test. Matrices are column-major: column c, row r is element 4 * c + r, so elements 12 to 14 hold
 * the translation.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "qvx/qvx_core.h"

using namespace qv;

namespace {

mat4_t identity() {
  mat4_t m{};
  for (int i = 0; i < 4; ++i) m.m[5 * i] = 1.0f;
  return m;
}

mat4_t mul(const mat4_t& a, const mat4_t& b) {
  mat4_t r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float v = 0;
      for (int k = 0; k < 4; ++k) v += a.m[4 * k + row] * b.m[4 * c + k];
      r.m[4 * c + row] = v;
    }
  return r;
}

// A tolerance of 0 demands equal elements; the in-place inverse and the stack copies are held to
// that.
void expect_near(const mat4_t& a, const mat4_t& b, float tol, const char* what) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], tol) << what << " element " << i;
}

}  // namespace

TEST(QvMat4, AxisAngleIsTheRightHandedRotation) {
  struct Case {
    float axis[4];
    float angle;
    float x[3];  // image of the unit x vector
    float y[3];
  };
  const Case cases[] = {
      {{0, 0, 1, 0}, float(M_PI / 2), {0, 1, 0}, {-1, 0, 0}},
      {{0, 0, 5, 0}, float(M_PI / 2), {0, 1, 0}, {-1, 0, 0}},  // the axis is normalised
      {{1, 0, 0, 0}, float(M_PI / 2), {1, 0, 0}, {0, 0, 1}},
      {{0, 1, 0, 0}, float(M_PI), {-1, 0, 0}, {0, 1, 0}},
  };
  for (const Case& k : cases) {
    mat4_t r;
    EXPECT_EQ(mat4_axis_angle(&r, k.angle, k.axis), &r);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(r.m[i], k.x[i], 1e-6f);
      EXPECT_NEAR(r.m[4 + i], k.y[i], 1e-6f);
    }
    EXPECT_EQ(r.m[15], 1.0f);
    EXPECT_EQ(r.m[12], 0.0f);
    EXPECT_EQ(r.m[3], 0.0f) << "w = 0 leaves the fourth row empty";
    // orthonormal
    mat4_t t = r;
    // Only the 3 x 3 part is transposed. A rotation's inverse is its transpose, so the product
    // below must be the identity.
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) t.m[4 * a + b] = r.m[4 * b + a];
    expect_near(mul(r, t), identity(), 1e-6f, "R R^T");
  }
}

TEST(QvMat4, RotateInverseAndStack) {
  mat4_t m = identity();
  m.m[12] = 3;
  m.m[13] = -2;
  m.m[14] = 7;
  m.m[0] = 2;  // a scale, so that the inverse is not the transpose
  const float axis[4] = {1, 2, 2, 0};
  mat4_t r;
  mat4_axis_angle(&r, 0.7f, axis);
  mat4_t rotated = m;
  EXPECT_EQ(mat4_rotate_axis_angle(&rotated, 0.7f, axis), &rotated);
  // R multiplies from the right, so its last column (0, 0, 0, 1) leaves the translation of m as it
  // was.
  expect_near(rotated, mul(m, r), 1e-6f, "m x R");
  for (int i = 12; i < 16; ++i) EXPECT_EQ(rotated.m[i], m.m[i]) << "column 3 unchanged";

  mat4_t inv;
  EXPECT_EQ(mat4_inverse_simd(&rotated, &inv), &inv);
  expect_near(mul(rotated, inv), identity(), 1e-5f, "M M^-1");
  mat4_t in_place = rotated;
  EXPECT_EQ(mat4_inverse_simd(&in_place, nullptr), &in_place);
  expect_near(in_place, inv, 0.0f, "in place");

  qv_mat4_stack st{nullptr, 0};
  // Level 0 is the base matrix and must be there before the first push, which copies it.
  rcm_resize(&st.m, 1, sizeof(mat4_t));
  st.m[0] = m;
  // Depth d needs d + 1 matrices, and the array doubles when full: the push to depth 2 needs 3 and
  // grows it from 2 to 4.
  const int lengths[] = {2, 4, 4, 8};
  for (int i = 0; i < 4; ++i) {
    mat4_t* top = mat4_stack_push(&st);
    EXPECT_EQ(st.depth, i + 1);
    EXPECT_EQ(rcm_length(st.m), lengths[i]) << "push " << i;
    EXPECT_EQ(top, &st.m[st.depth]);
    expect_near(*top, st.m[st.depth - 1], 0.0f, "copy of the previous top");
    top->m[0] = float(10 + i);
  }
  EXPECT_EQ(st.m[0].m[0], 2.0f);
  EXPECT_EQ(st.m[1].m[0], 10.0f) << "each level keeps its own changes";
  EXPECT_EQ(st.m[2].m[0], 11.0f);
  EXPECT_EQ(st.m[4].m[13], -2.0f);
  rcm_free(&st.m);
}
