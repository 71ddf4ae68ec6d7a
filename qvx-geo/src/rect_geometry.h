#pragma once
// Axis-aligned rectangles of f32 coordinates: edge-order normalisation, bounds of point
// sets, and point location with a tolerance band against plain and rounded rectangles.
// Corner radii of a rounded rectangle are bound to coordinate extremes, whatever the
// rectangle's orientation: 0 (max x, max y), 1 (min x, max y), 2 (min x, min y),
// 3 (max x, min y).
#include <cstddef>

#include "qvx_geo_api.h"
#include "qvx_types.h"

// Location results.
enum { RECT_OUTSIDE = 0, RECT_ON_BORDER = 1, RECT_INSIDE = 2 };

// left <= right and top <= bottom (screen orientation). dst and src are distinct.
QVX_GEO_API rect_f32* rect_f32_normalize(rect_f32* dst, const rect_f32* src);
// left <= right and bottom <= top (GL orientation).
QVX_GEO_API rect_f32* rect_f32_normalize_gl(rect_f32* dst, const rect_f32* src);

// bounds = dims minima followed by dims maxima. stride in bytes (raised to dims * 4).
// true when every axis has max > min.
QVX_GEO_API bool calculate_bounds(float* bounds, const float* points, int dims, int count, size_t stride);
QVX_GEO_API bool expand_bounds(float* bounds, const float* other, int dims);

QVX_GEO_API bool rect_on_border(tag_vec2_f32 p, const rect_f32* r, float tol);
QVX_GEO_API bool rect_outside(tag_vec2_f32 p, const rect_f32* r, float tol);
QVX_GEO_API bool rect_outside_inclusive(tag_vec2_f32 p, const rect_f32* r, float tol);
QVX_GEO_API int rect_location(tag_vec2_f32 p, const rect_f32* r, float tol);

QVX_GEO_API bool rrect_on_border(tag_vec2_f32 p, const rect_f32* r, float radius, float tol);
QVX_GEO_API bool rrect_on_border_corners(tag_vec2_f32 p, const rect_f32* r, const float radii[4], float tol);
QVX_GEO_API bool rrect_outside(tag_vec2_f32 p, const rect_f32* r, float radius, float tol);
QVX_GEO_API bool rrect_outside_corners(tag_vec2_f32 p, const rect_f32* r, const float radii[4], float tol);
QVX_GEO_API bool rrect_outside_inclusive(tag_vec2_f32 p, const rect_f32* r, float radius, float tol);
QVX_GEO_API bool rrect_outside_inclusive_corners(tag_vec2_f32 p, const rect_f32* r, const float radii[4],
                                                 float tol);
QVX_GEO_API int rrect_location(tag_vec2_f32 p, const rect_f32* r, float radius, float tol);
QVX_GEO_API int rrect_location_corners(tag_vec2_f32 p, const rect_f32* r, const float radii[4], float tol);
