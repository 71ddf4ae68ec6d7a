#pragma once
// Colour fields over a rounded rectangle: a near-equilateral triangle mesh clipped to the
// rounded outline, its boundary loop, and colours spread from the boundary vertices into the
// interior by inverse-distance weighting or by Laplacian (harmonic) smoothing.
//
// Every array is an svec (qvx-core/src/svec.h); outputs are new arrays the caller frees with
// svec_free. Functions answer 0 or a negative code and leave their outputs unwritten on failure.
// No global state and no logging. Colours are three unclamped floats the caller interprets.
//
// Usage: build the mesh, extract its loop, then either call a one-shot colour function, or init a
// colour-map record once and update it whenever the boundary colours change, then free it.
#include <cstdint>

#include "qvsvm_api.h"
#include "qvx_types.h"

struct roundrect_triangle_t {
  int32_t v[3];
};

// A prepared colour map. points and triangles are the caller's, borrowed (the points must live
// until the record is freed); everything else is owned. A cleared record is all zero.
struct roundrect_colormap_t {
  vec2_f32* points;
  roundrect_triangle_t* triangles;
  int32_t vertex_count;
  int32_t* boundary;
  int32_t boundary_count;
  vec2_f32* boundary_points;
  uint8_t* is_boundary;
  int32_t** neighbors;  // one svec of distinct neighbour indices per vertex
  vec3_f32* colors;     // undefined (zero) until the first update
};

// r_top rounds the two corners at the larger y, r_bottom those at the smaller y (GL orientation).
// Radii are clamped to [0, half the shorter side]. Codes: -1 null output, -2 spacing <= 0,
// -3 zero width or height, -2/-3/-4 allocation failures.
QVSVM_API int build_roundrect_mesh_rect(vec2_f32** out_points, roundrect_triangle_t** out_triangles,
                                        const rect_f32* rect, float r_top, float r_bottom, float spacing);
// The boundary vertices in walking order (no repeated start). On a mesh with several boundaries,
// the loop through the first boundary edge found. -1 null, -2 no triangles, -4 no boundary edge.
QVSVM_API int extract_boundary_loop(const roundrect_triangle_t* triangles, int32_t** out_loop);
// k nearest boundary vertices (k < 1: all), weights 1 / (d^power + 1e-12).
QVSVM_API int compute_colors_idw(const vec2_f32* points, const int32_t* loop, const vec3_f32* boundary_colors,
                                 vec3_f32** out_colors, int k, float power);
// Jacobi sweeps from the boundary mean until the largest change is below tolerance.
QVSVM_API int compute_colors_laplacian(const vec2_f32* points, const roundrect_triangle_t* triangles,
                                       const int32_t* loop, const vec3_f32* boundary_colors,
                                       vec3_f32** out_colors, int max_iterations, float tolerance);

QVSVM_API int roundrect_colormap_init(roundrect_colormap_t* cm, vec2_f32* points,
                                      roundrect_triangle_t* triangles, const int32_t* loop);
QVSVM_API void roundrect_colormap_free(roundrect_colormap_t* cm);
// The record's colour field, or null (nothing changed) for a bad record or colour count.
QVSVM_API vec3_f32* roundrect_colormap_update_idw(roundrect_colormap_t* cm, const vec3_f32* boundary_colors,
                                                  int k, float power);
QVSVM_API vec3_f32* roundrect_colormap_update_laplacian(roundrect_colormap_t* cm,
                                                        const vec3_f32* boundary_colors, int max_iterations,
                                                        float tolerance);

// Steps of the mesh builder, exposed for tests.
struct roundrect_lattice_t {
  vec2_f32* points;
  int32_t* row_start;
  int32_t* row_count;
  int32_t rows;
};
QVSVM_API int build_roundrect_lattice(const rect_f32* rect, float spacing, roundrect_lattice_t* out);
QVSVM_API int build_lattice_triangles(const int32_t* row_start, const int32_t* row_count, int32_t rows,
                                      roundrect_triangle_t** out_triangles);
QVSVM_API int clip_mesh_to_roundrect(vec2_f32* points, const roundrect_triangle_t* triangles,
                                     const rect_f32* rect, float r_top, float r_bottom, vec2_f32** out_points,
                                     roundrect_triangle_t** out_triangles);
// Nearest point of the rounded outline (rect in GL orientation: top >= bottom).
QVSVM_API vec2_f32 roundrect_closest_point(vec2_f32 p, const rect_f32* rect, float r_top, float r_bottom);
