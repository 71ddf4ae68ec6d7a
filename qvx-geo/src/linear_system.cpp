/*
 * Solves dense square systems by factoring once and then substituting for each right-hand column.
 * lu_decompose overwrites the matrix with both triangles and records the row order in perm;
 * lu_solve reads the rows through that same perm, so the pair must be passed on together and
 * unchanged. The multi-column solver runs both steps on a private copy, and inversion hands it the
 * identity as the right-hand side.
 */
#include "linear_system.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

int lu_decompose(double* a, int n, int32_t* perm) {
  for (int i = 0; i < n; ++i) perm[i] = i;
  if (n < 1) return 0;
  const size_t N = (size_t)n;
  for (int i = 0; i < n; ++i) {
    int e = i;
    double best = std::fabs(a[(size_t)perm[i] * N + (size_t)i]);
    for (int j = i + 1; j < n; ++j) {
      const double v = std::fabs(a[(size_t)perm[j] * N + (size_t)i]);
      if (v > best) {
        best = v;
        e = j;
      }
    }
    if (best < QVX_GEO_SINGULAR_PIVOT) return -1;
    if (e != i) {
      const int32_t t = perm[i];
      perm[i] = perm[e];
      perm[e] = t;
    }
    const double* P = a + (size_t)perm[i] * N;
    for (int k = i + 1; k < n; ++k) {
      double* Q = a + (size_t)perm[k] * N;
      const double f = Q[i] / P[i];
      // The multiplier is kept where elimination would leave a zero, so L (unit diagonal implied)
      // and U share the array. For rows (2, 1) and (4, 5) the pivot is 4, f = 2 / 4 = 0.5, and the
      // last entry becomes 1 - 0.5 * 5 = -1.5.
      Q[i] = f;
      for (int g = i + 1; g < n; ++g) Q[g] -= f * P[g];
    }
  }
  return 0;
}

int lu_solve(double* x, const double* factors, int n, const double* b, const int32_t* perm,
             double** scratch) {
  const size_t N = n > 0 ? (size_t)n : 0;
  double* y = scratch ? *scratch : nullptr;
  const bool own = y == nullptr;
  if (own) {
    y = (double*)malloc((N ? N : 1) * sizeof(double));
    if (!y) return -1;
  }
  // Forward substitution needs no division because L's diagonal is 1; y comes out in pivot order.
  for (size_t i = 0; i < N; ++i) {
    const double* row = factors + (size_t)perm[i] * N;
    double s = b[perm[i]];
    for (size_t j = 0; j < i; ++j) s -= row[j] * y[j];
    y[i] = s;
  }
  for (size_t i = N; i-- > 0;) {
    const double* row = factors + (size_t)perm[i] * N;
    double s = y[i];
    for (size_t j = i + 1; j < N; ++j) s -= row[j] * x[j];
    x[i] = s / row[i];
  }
  if (own) {
    if (scratch)
      *scratch = y;
    else
      free(y);
  }
  return 0;
}

int solve_linear_system_multidim(double* X, const double* A, const double* B, int n, int m) {
  if (n <= 0) return 0;
  const size_t N = (size_t)n;
  // one block: copy of A, right-hand column, solution column, solve buffer, permutation
  size_t doubles = 0, bytes = 0;
  if (__builtin_mul_overflow(N, N, &doubles) || __builtin_add_overflow(doubles, 3 * N, &doubles) ||
      __builtin_mul_overflow(doubles, sizeof(double), &bytes) ||
      __builtin_add_overflow(bytes, N * sizeof(int32_t), &bytes))
    return -1;
  char* block = (char*)malloc(bytes);
  if (!block) return -1;
  double* lu = (double*)block;
  double* col = lu + N * N;
  double* sol = col + N;
  double* buf = sol + N;
  int32_t* perm = (int32_t*)(buf + N);
  memcpy(lu, A, N * N * sizeof(double));
  if (lu_decompose(lu, n, perm) != 0) {
    free(block);
    return -1;
  }
  const size_t M = m > 0 ? (size_t)m : 0;
  for (size_t c = 0; c < M; ++c) {
    for (size_t k = 0; k < N; ++k) col[k] = B[k * M + c];
    // buf is not null, so lu_solve neither allocates nor replaces it.
    const int r = lu_solve(sol, lu, n, col, perm, &buf);
    if (r != 0) {
      free(block);
      return r;
    }
    for (size_t k = 0; k < N; ++k) X[k * M + c] = sol[k];
  }
  free(block);
  return 0;
}

int inverse_matrix(double* out, const double* A, int n) {
  if (n < 0) return -1;
  uint32_t cells = 0;
  // An n of 65536 or more is refused, as its square no longer fits in 32 bits.
  if (__builtin_mul_overflow((uint32_t)n, (uint32_t)n, &cells)) return -1;
  double* I = (double*)calloc(cells ? cells : 1, sizeof(double));
  if (!I) return -1;
  for (int i = 0; i < n; ++i) I[(size_t)i * (size_t)n + (size_t)i] = 1.0;
  const int r = solve_linear_system_multidim(out, A, I, n, n);
  free(I);
  return r;
}
