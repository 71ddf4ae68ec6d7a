#pragma once
// Dense square linear systems in double precision: LU decomposition with partial
// pivoting over an index permutation (rows never move), solving and inversion.
// Matrices are row-major: element (i, j) of an n x n matrix is at i * n + j.
#include <cstdint>

#include "qvx_geo_api.h"

// Largest pivot candidate below this (absolute) makes a matrix singular.
#define QVX_GEO_SINGULAR_PIVOT 1e-12

// Factors a in place; perm[k] names the row that plays row k. 0, or -1 when singular
// (a and perm are then partly factored).
QVX_GEO_API int lu_decompose(double* a, int n, int32_t* perm);

// Solves one right-hand side on factors from lu_decompose. scratch: null = temporary
// buffer; *scratch null = a new buffer of n doubles is handed to the caller (free());
// otherwise *scratch is used. 0, or -1 when the buffer cannot be allocated.
QVX_GEO_API int lu_solve(double* x, const double* factors, int n, const double* b, const int32_t* perm,
                         double** scratch);

// X (n x m) = A^-1 B (n x m). A and B stay unchanged; X is written only on success.
QVX_GEO_API int solve_linear_system_multidim(double* X, const double* A, const double* B, int n, int m);

// out = A^-1 (n x n). 0, or -1 when singular or out of memory.
QVX_GEO_API int inverse_matrix(double* out, const double* A, int n);
