#pragma once
// Bezier (de Casteljau) and B-spline (de Boor) evaluation over control points given as rank-1
// TENSOR views of f32 elements with D components (any stride; only the first D floats of each
// element are read; a non-f32 tensor counts as D = 0), and the Bezier curve through given
// points at given parameters. Coordinates are f32; the interpolation solves in f64.
//
// Scratch argument of the evaluators: null = temporary memory; *scratch null = new memory
// (malloc) handed to the caller, who releases it with free(); otherwise *scratch is used.
#include <cstdint>

#include "math/tensor.h"
#include "qvx_geo_api.h"

// out (D floats) = the Bezier curve of the control points at t (not clamped). A kept scratch
// already holds the control points (level 0 of the triangle of D * n(n+1)/2 floats) and is not
// read from the tensor again: it must come from a call with the same points, n and D.
// Always 0; nothing is written for a non-f32 tensor, no points, or no memory.
QVX_GEO_API int deCasteljau(float* out, const TENSOR* points, float t, float** scratch);

// out (D floats) = the B-spline of degree p at t. knots: non-decreasing, at least
// n + max(p, 1) values; the span k in [p, n-1] with knots[k] <= t < knots[k+1] is used.
// A kept scratch holds at least (p + 1) * D floats. 0, or -1 (no span, negative degree,
// non-f32 tensor, no memory, iteration ended early); out is written only on success.
QVX_GEO_API int deBoor(float* out, int degree, const TENSOR* points, const float* knots, float t,
                       float** scratch);

// out (e x c floats, packed) = the e control points of the Bezier curve of degree e-1 through
// points (f32, c components, e elements) at parameters (f32, one component, e elements; the
// first within 1e-6 of 0, the last within 1e-6 of 1). 0; -1 wrong element types; -2 fewer
// than 2 parameters or counts differ; -3 end parameters; -4 no memory; or the solver's -1
// (singular system). out is written only on success.
QVX_GEO_API int bezier_interpolate_points(float* out, const TENSOR* parameters, const TENSOR* points);
