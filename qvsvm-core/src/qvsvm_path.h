#pragma once
// Profile paths: a turtle-style pen traces a profile (a polyline in a vertical plane), the
// traced points become one row, and further pen moves sweep that row into a grid of rows,
// every move appending transformed copies of the row as it was before the move. The grid is
// then staged as QV_V3C vertices with 16-bit triangle indices.
//
// Millimetres in the ground frame of the surfaces (x forward, y left, z up); f32 arithmetic.
#include <cstdint>

#include "qvsvm_api.h"
#include "qvx_gles2.h"
#include "qvx_types.h"

// Surface vertex: position and an RGBA colour whose alpha carries the blend weight.
struct QV_V3C {
  float x, y, z;
  uint8_t r, g, b, a;
};
static_assert(sizeof(QV_V3C) == 16);

struct SURFACE_PATH {
  tag_vec4_f32* pts;    // svec of grid points; rows follow each other, `width` points per row
  int32_t width;        // points per row; 1 while a profile is traced
  tag_vec4_f32 pos;     // pen position, w 1
  tag_vec4_f32 dir;     // pen heading, w 0
  tag_vec4_f32 normal;  // axis of every rotation the pen makes, w 0
};

// A new path: no points, width 1, pen at the origin heading +x, normal zero.
QVSVM_API void SurfacePath_Init(SURFACE_PATH* path);
// Releases the points.
QVSVM_API void SurfacePath_Free(SURFACE_PATH* path);

// The moves that append rows answer 1, or 0 when the rows cannot be appended (out of memory,
// or a path without a last row); the path is then left as it was. A move with fewer than one
// step appends nothing and moves only the pen.

// Pen at p heading d (normalised), rotation axis n (normalised); the path becomes the one
// point p. The width is not changed.
QVSVM_API int SurfacePath_Begin(SURFACE_PATH* path, float px, float py, float pz, float dx, float dy,
                                float dz, float nx, float ny, float nz);
// Straight move of length along the heading in `steps` rows; a negative length moves backwards
// and turns the heading around. A zero-length move keeps the heading.
QVSVM_API int SurfacePath_Line(SURFACE_PATH* path, float length, int steps);
// One row moved to an absolute position; the heading points along the move.
QVSVM_API int SurfacePath_LineTo(SURFACE_PATH* path, float x, float y, float z);
// Circular move by arc length and curvature (0: straight); with the normal perpendicular to
// the heading and a positive curvature it bends towards normal x heading.
QVSVM_API int SurfacePath_Arc(SURFACE_PATH* path, float length, float curvature, int steps);
// Circular move by angle (radians) and radius; radius 0 turns the rows in place about the pen.
QVSVM_API int SurfacePath_Turn(SURFACE_PATH* path, float angle, float radius, int steps);
// Rotates one row (src, null: the last row) into dst (null: src) and the pen by angle about
// the axis along the normal through c.
QVSVM_API void SurfacePath_Rotate(SURFACE_PATH* path, float angle, float cx, float cy, float cz,
                                  const tag_vec4_f32* src, tag_vec4_f32* dst);
// Translates one row (src, null: the last row) into dst (null: src) and the pen.
QVSVM_API void SurfacePath_MoveBy(SURFACE_PATH* path, float dx, float dy, float dz, const tag_vec4_f32* src,
                                  tag_vec4_f32* dst);
// Promotes the traced profile to one row: width = number of points, pen at the origin. The
// caller then sets dir and normal directly.
QVSVM_API void SurfacePath_ToRow(SURFACE_PATH* path);

// Stages the grid as opaque white QV_V3C vertices after whatever the vertex buffer holds and,
// with an index buffer, two triangles per grid cell. Answers the number of indices written
// (0 without an index buffer). Nothing is staged and 0 is answered when staging fails or when
// an index would pass the 16-bit range; the second case is logged.
QVSVM_API int EmitGridSurface(SURFACE_PATH* path, TGLAttribBuffer* vertices, TGLIndexBuffer* indices,
                              bool upload);
// Alpha ramp over rows from (inclusive) towards to (exclusive), upwards or downwards:
// 0 at `from`, close to 255 next to `to`.
QVSVM_API void FadeGridRows(QV_V3C* grid, int width, int from, int to);
// Triangle indices of a grid of rows x columns vertices numbered from base, optionally with
// the strip that joins the last row to the first. Answers the count; a null out only counts.
extern "C" QVSVM_API int FillTrianglesIndice(uint16_t* out, int rows, int columns, int base, bool close,
                                             bool winding);
// m = m x T(x, y, z); answers m.
QVSVM_API tag_mat4_t* mat4_translate(tag_mat4_t* m, float x, float y, float z);
