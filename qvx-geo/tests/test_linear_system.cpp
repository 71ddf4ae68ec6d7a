// LU solving against an independent long-double Gaussian elimination, plus the pivot
// rules, the singular threshold and the scratch protocol.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "linear_system.h"

namespace {

using Mat = std::vector<double>;

// Gaussian elimination in long double with row swaps in memory; B is n x m.
std::vector<long double> reference_solve(const Mat& A, const Mat& B, int n, int m) {
  // Both copies are row-major: entry (r, c) of A is a[r * n + c], and row r of B spans m entries.
  // Widening double to long double is exact, so the reference solves the same system as the code
  // under test.
  std::vector<long double> a(A.begin(), A.end()), b(B.begin(), B.end());
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[piv * n + c])) piv = r;
    // B takes the same row swaps as A, which keeps each equation whole, so x comes out in natural
    // order with no permutation to undo.
    if (piv != c) {
      for (int j = 0; j < n; ++j) std::swap(a[c * n + j], a[piv * n + j]);
      for (int j = 0; j < m; ++j) std::swap(b[c * m + j], b[piv * m + j]);
    }
    for (int r = c + 1; r < n; ++r) {
      // f has to be read before the loop over j, whose first step at j = c cancels a[r * n + c].
      const long double f = a[r * n + c] / a[c * n + c];
      for (int j = c; j < n; ++j) a[r * n + j] -= f * a[c * n + j];
      for (int j = 0; j < m; ++j) b[r * m + j] -= f * b[c * m + j];
    }
  }
  std::vector<long double> x(size_t(n) * m);
  // Each column of B is solved on its own, from the last row up, so every x[k] with k > r is known
  // when row r needs it.
  for (int j = 0; j < m; ++j)
    for (int r = n - 1; r >= 0; --r) {
      long double s = b[r * m + j];
      for (int k = r + 1; k < n; ++k) s -= a[r * n + k] * x[k * m + j];
      x[r * m + j] = s / a[r * n + r];
    }
  return x;
}

// With dominant set the matrix cannot be singular: for n = 5 a diagonal entry has magnitude at
// least 5, while the other four in its row add up to at most 4. Without it nothing keeps the
// result away from singular.
Mat random_matrix(std::mt19937& rng, int n, bool dominant) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Mat a(size_t(n) * n);
  for (auto& v : a) v = u(rng);
  // The shift follows the sign of the entry so that the two never cancel: with n = 3, -0.9 becomes
  // -3.9, where adding +3 would leave only 2.1.
  if (dominant)
    for (int i = 0; i < n; ++i) a[i * n + i] += (a[i * n + i] < 0 ? -1.0 : 1.0) * n;
  return a;
}

struct SystemCase {
  const char* name;
  int n, m;
  bool nearly_singular;
  double rel_tol;
};

class LinearSystemVsReference : public ::testing::TestWithParam<SystemCase> {};

TEST_P(LinearSystemVsReference, MatchesLongDoubleElimination) {
  const SystemCase& c = GetParam();
  std::mt19937 rng(1234u + c.n * 31u + c.m);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  for (int trial = 0; trial < 20; ++trial) {
    Mat A = random_matrix(rng, c.n, !c.nearly_singular);
    if (c.nearly_singular) {
      // last row = first row plus a tiny perturbation: condition number ~1e9
      std::uniform_real_distribution<double> e(-1e-9, 1e-9);
      // Subtracting row 0 leaves just the perturbation, so the last pivot is around 1e-9: small,
      // yet above the 1e-12 limit checked in LuDecompose, and the solver must still return 0. This
      // needs n >= 2.
      for (int j = 0; j < c.n; ++j) A[(c.n - 1) * c.n + j] = A[j] + e(rng);
    }
    Mat B(size_t(c.n) * c.m);
    for (auto& v : B) v = u(rng);
    const Mat A0 = A, B0 = B;
    Mat X(size_t(c.n) * c.m, -777.0);
    ASSERT_EQ(solve_linear_system_multidim(X.data(), A.data(), B.data(), c.n, c.m), 0) << trial;
    EXPECT_EQ(A, A0);
    EXPECT_EQ(B, B0);
    const auto ref = reference_solve(A0, B0, c.n, c.m);
    // Errors are measured against the largest entry of the solution, because near-singular systems
    // give huge values: with scale 1e9 and rel_tol 1e-5, an absolute error of 1e4 still passes.
    long double scale = 0;
    for (auto v : ref) scale = std::max(scale, std::fabs(v));
    for (size_t i = 0; i < X.size(); ++i)
      ASSERT_NEAR((double)(X[i] / scale), (double)(ref[i] / scale), c.rel_tol)
          << "trial " << trial << " i " << i;
  }
}

// The near cases get a loose tolerance because the condition number multiplies rounding error: 1e9
// times the double epsilon of 2.2e-16 is about 2e-7, which 1e-5 covers with some margin.
INSTANTIATE_TEST_SUITE_P(
    Systems, LinearSystemVsReference,
    ::testing::Values(SystemCase{"n1", 1, 1, false, 1e-14}, SystemCase{"n2m3", 2, 3, false, 1e-13},
                      SystemCase{"n5m1", 5, 1, false, 1e-13}, SystemCase{"n8m4", 8, 4, false, 1e-12},
                      SystemCase{"n24m2", 24, 2, false, 1e-12}, SystemCase{"near3", 3, 2, true, 1e-5},
                      SystemCase{"near6", 6, 1, true, 1e-5}, SystemCase{"near12", 12, 3, true, 1e-5}),
    [](const ::testing::TestParamInfo<SystemCase>& i) { return std::string(i.param.name); });

struct PivotCase {
  const char* name;
  int n;
  Mat a;
  int expect;
  std::vector<int32_t> perm;  // checked when not empty
};

TEST(LuDecompose, PivotingAndSingularThreshold) {
  // In the case of two equal rows the first pivot is 4 in row 1. With factor 0.25 both other rows
  // become 0, 0.75, 1.5, so the third pivot is exactly 0 and the result is -1.
  const PivotCase cases[] = {
      {"swap needed", 2, {0, 1, 1, 0}, 0, {1, 0}},
      {"first of equal candidates", 3, {2, 1, 0, -2, 3, 1, 2, 0, 5}, 0, {0}},
      {"identity times 1e-13", 2, {1e-13, 0, 0, 1e-13}, -1, {}},
      {"two equal rows", 3, {1, 2, 3, 4, 5, 6, 1, 2, 3}, -1, {}},
      {"pivot exactly at threshold", 2, {1, 0, 0, 1e-12}, 0, {0, 1}},
      {"pivot just below threshold", 2, {1, 0, 0, 0.99e-12}, -1, {}},
      {"pivot just above threshold", 2, {1, 0, 0, 1.01e-12}, 0, {0, 1}},
      {"threshold is absolute, not scaled", 2, {1e20, 0, 0, 1e-13}, -1, {}},
      {"zero column", 2, {0, 1, 0, 1}, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mat a = c.a;
    std::vector<int32_t> perm(c.n, -5);
    EXPECT_EQ(lu_decompose(a.data(), c.n, perm.data()), c.expect);
    // Only the listed prefix is compared, so {0} checks the first pivot row of a 3 x 3 case and
    // leaves the rest open.
    for (size_t k = 0; k < c.perm.size(); ++k) EXPECT_EQ(perm[k], c.perm[k]) << k;
  }
}

TEST(LuDecompose, RowsStayInPlaceAndSolveIsExact) {
  Mat a = {0, 1, 1, 0};
  int32_t perm[2];
  ASSERT_EQ(lu_decompose(a.data(), 2, perm), 0);
  EXPECT_EQ(perm[0], 1);
  EXPECT_EQ(perm[1], 0);
  // row 1 holds U's first row, row 0 holds L's factor 0 and U's (1,1) = 1
  EXPECT_EQ(a, (Mat{0, 1, 1, 0}));
  // The matrix exchanges the two unknowns, so x is b reversed. The only factors are 0 and 1, hence
  // no rounding and an exact comparison.
  const double b[2] = {3, 7};
  double x[2] = {0, 0};
  ASSERT_EQ(lu_solve(x, a.data(), 2, b, perm, nullptr), 0);
  EXPECT_EQ(x[0], 7.0);
  EXPECT_EQ(x[1], 3.0);
  // n = 0 is fine
  EXPECT_EQ(lu_decompose(nullptr, 0, nullptr), 0);
}

TEST(LuSolve, ScratchProtocol) {
  // The determinant is 10 and the solution for b = {1, 2} is x = {0.1, 0.6}.
  Mat a = {4, 1, 2, 3};
  int32_t perm[2];
  ASSERT_EQ(lu_decompose(a.data(), 2, perm), 0);
  const double b[2] = {1, 2};
  double x1[2], x2[2], x3[2];

  ASSERT_EQ(lu_solve(x1, a.data(), 2, b, perm, nullptr), 0);

  double* kept = nullptr;
  ASSERT_EQ(lu_solve(x2, a.data(), 2, b, perm, &kept), 0);
  ASSERT_NE(kept, nullptr);  // the caller now owns a buffer of n doubles

  double* before = kept;
  // A null kept made the previous call hand out a buffer; now that it is set, the call must work
  // in that same buffer.
  ASSERT_EQ(lu_solve(x3, a.data(), 2, b, perm, &kept), 0);
  EXPECT_EQ(kept, before);  // reused, not replaced
  kept[0] = kept[1] = 0;    // writable for n doubles (ASan checks the size)
  free(kept);

  for (int i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(x1[i], x2[i]);
    EXPECT_DOUBLE_EQ(x1[i], x3[i]);
  }
  EXPECT_NEAR(4 * x1[0] + 1 * x1[1], 1.0, 1e-15);
  EXPECT_NEAR(2 * x1[0] + 3 * x1[1], 2.0, 1e-15);
}

TEST(SolveLinearSystem, FailuresLeaveOutputUntouched) {
  const Mat singular = {1, 2, 2, 4};
  const Mat B = {1, 2};
  Mat X = {-9, -9};
  EXPECT_EQ(solve_linear_system_multidim(X.data(), singular.data(), B.data(), 2, 1), -1);
  EXPECT_EQ(X, (Mat{-9, -9}));

  // m = 0 still decomposes (and reports singularity) but writes nothing
  EXPECT_EQ(solve_linear_system_multidim(X.data(), singular.data(), nullptr, 2, 0), -1);
  const Mat good = {2, 0, 0, 2};
  EXPECT_EQ(solve_linear_system_multidim(X.data(), good.data(), nullptr, 2, 0), 0);
  EXPECT_EQ(X, (Mat{-9, -9}));

  // n = 0 returns at once
  EXPECT_EQ(solve_linear_system_multidim(nullptr, nullptr, nullptr, 0, 3), 0);
}

TEST(InverseMatrix, IdentityDiagonalAndRandom) {
  Mat out(9, -1);
  const Mat I = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ASSERT_EQ(inverse_matrix(out.data(), I.data(), 3), 0);
  EXPECT_EQ(out, I);

  // Each diagonal entry is a power of two in magnitude, so its reciprocal is exact and the result
  // can be compared without a tolerance.
  const Mat D = {2, 0, 0, 0, -4, 0, 0, 0, 0.5};
  ASSERT_EQ(inverse_matrix(out.data(), D.data(), 3), 0);
  EXPECT_EQ(out, (Mat{0.5, 0, 0, 0, -0.25, 0, 0, 0, 2}));

  std::mt19937 rng(99);
  for (int n : {1, 4, 7, 15}) {
    Mat A = random_matrix(rng, n, true), inv(size_t(n) * n);
    ASSERT_EQ(inverse_matrix(inv.data(), A.data(), n), 0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int k = 0; k < n; ++k) s += A[i * n + k] * inv[k * n + j];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13) << n << " " << i << " " << j;
      }
  }

  const Mat S = {1, 2, 2, 4};
  Mat o2 = {5, 5, 5, 5};
  EXPECT_EQ(inverse_matrix(o2.data(), S.data(), 2), -1);
  EXPECT_EQ(o2, (Mat{5, 5, 5, 5}));
}

}  // namespace
