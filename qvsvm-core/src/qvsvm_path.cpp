/*
 * Builds grid surfaces by sweeping a row of points along a path, and turns them into vertices and
 * triangle indices. A path holds its points row after row, plus a pen of position, direction and
 * normal; each move transforms the last row into new rows and advances the pen with it. The usual
 * order is Init, Begin, moves that trace a profile, ToRow to make that profile the row, further
 * moves that sweep it, then EmitGridSurface. Emitting overwrites the w of each point with colour
 * bytes, so no move may follow it.
 */
#include "qvsvm_path.h"

#include <cmath>
#include <cstring>

#include "math/mat4.h"
#include "qvsvm_mat4_util.h"
#include "svec.h"
#include "system/qvx_system.h"

namespace {

constexpr uint16_t kPointSize = (uint16_t)sizeof(tag_vec4_f32);

using qvsvm_mat4::translation;

// T(c) R(angle about axis) T(-c)
tag_mat4_t rotation_about(float angle, const tag_vec4_f32& axis, float cx, float cy, float cz) {
  // Each call multiplies on the right, so a point is first shifted by -c, then rotated, then
  // shifted back.
  tag_mat4_t m = translation(cx, cy, cz);
  mat4_rotate(&m, angle, axis, &m);
  mat4_translate(&m, -cx, -cy, -cz);
  return m;
}

tag_vec4_f32 cross(const tag_vec4_f32& a, const tag_vec4_f32& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

float length4(const tag_vec4_f32& v) { return sqrtf(v.x * v.x + v.y * v.y + v.z * v.z + v.w * v.w); }

tag_vec4_f32 normalized3(float x, float y, float z) {
  float l = sqrtf(x * x + y * y + z * z);
  // A zero vector is passed through unchanged instead of being divided by zero.
  if (l > 0.0f) return {x / l, y / l, z / l, 0.0f};
  return {x, y, z, 0.0f};
}

tag_vec4_f32 mul(const tag_mat4_t& m, const tag_vec4_f32& v) {
  tag_vec4_f32 r = v;
  mat4_mul_vec4_n(&m, &r, 1, &r);
  return r;
}

int64_t point_count(const SURFACE_PATH* p) { return (int64_t)svec_length(p->pts); }

// The last `width` points, or null when the path has no complete row.
tag_vec4_f32* last_row(SURFACE_PATH* p) {
  int64_t n = point_count(p);
  if (p->width < 1 || n < p->width) return nullptr;
  return p->pts + (n - p->width);
}

// Appends `steps` rows; answers the first appended row and sets *start to the row before it
// (the starting row). Null when there is no starting row or memory runs out (nothing changed).
tag_vec4_f32* append_rows(SURFACE_PATH* p, int steps, tag_vec4_f32** start) {
  if (!last_row(p)) return nullptr;
  // Appending may move the array, so the old count is remembered and the starting row is looked up
  // again afterwards; a pointer taken before the append could be stale.
  const uint64_t old = (uint64_t)point_count(p);
  auto* block =
      static_cast<tag_vec4_f32*>(svec_append(&p->pts, (uint64_t)steps * (uint64_t)p->width, kPointSize));
  if (!block) return nullptr;
  *start = p->pts + (old - (uint64_t)p->width);
  return block;
}

// Rows 1 .. n-1 of a block, each the step matrix applied to the row before it (row 1 from the
// starting row). Row n is left to the caller.
void step_rows(const tag_mat4_t& step, tag_vec4_f32* start, tag_vec4_f32* block, int n, int width) {
  const tag_vec4_f32* prev = start;
  for (int i = 1; i < n; ++i) {
    tag_vec4_f32* row = block + (int64_t)(i - 1) * width;
    // The multiplication runs in place on a copy, which leaves the previous row intact. With n = 1
    // the loop does nothing and the caller writes the only row.
    memcpy(row, prev, sizeof(tag_vec4_f32) * (size_t)width);
    mat4_mul_vec4_n(&step, row, width, row);
    prev = row;
  }
}

// Rotation of the pen alone (no row): what a circular move of fewer than one step leaves.
void rotate_pen(SURFACE_PATH* p, float angle, float cx, float cy, float cz) {
  // The direction is only turned, while the position circles the centre. The normal is the axis
  // itself and therefore stays the same.
  tag_mat4_t r = mat4_rotation(angle, p->normal);
  tag_mat4_t m = rotation_about(angle, p->normal, cx, cy, cz);
  p->dir = mul(r, p->dir);
  p->pos = mul(m, p->pos);
}

// Circular move about centre c by angle in n steps (n >= 1 appends n rows).
int circular_move(SURFACE_PATH* p, float angle, float cx, float cy, float cz, int n) {
  if (n < 1) {
    rotate_pen(p, angle, cx, cy, cz);
    return 1;
  }
  // A turn of 90 degrees in 4 steps makes rows 1 to 3 by repeated 22.5 degree steps and row 4 by
  // one full turn of the starting row. SurfacePath_Rotate also turns the pen, so calling
  // rotate_pen here as well would turn it twice.
  tag_vec4_f32* start = nullptr;
  tag_vec4_f32* block = append_rows(p, n, &start);
  if (!block) return 0;
  tag_mat4_t step = rotation_about(angle / (float)n, p->normal, cx, cy, cz);
  step_rows(step, start, block, n, p->width);
  // the last row straight from the starting row, so it carries no accumulated error
  SurfacePath_Rotate(p, angle, cx, cy, cz, start, block + (int64_t)(n - 1) * p->width);
  return 1;
}

}  // namespace

// Computes m * T(x, y, z) in place. The matrix is stored by columns, and such a product changes
// only the last one, elements 12 to 15.
tag_mat4_t* mat4_translate(tag_mat4_t* m, float x, float y, float z) {
  if (!m) return m;
  float* c = m->m;
  for (int r = 0; r < 4; ++r) c[12 + r] = c[0 + r] * x + c[4 + r] * y + c[8 + r] * z + c[12 + r];
  return m;
}

// Sets pts to null without freeing it, so call this on a new path or after SurfacePath_Free. Begin
// needs it first, because it resizes whatever pts refers to.
void SurfacePath_Init(SURFACE_PATH* path) {
  if (!path) return;
  path->pts = nullptr;
  path->width = 1;
  path->pos = {0.0f, 0.0f, 0.0f, 1.0f};
  path->dir = {1.0f, 0.0f, 0.0f, 0.0f};
  path->normal = {0.0f, 0.0f, 0.0f, 0.0f};
}

void SurfacePath_Free(SURFACE_PATH* path) {
  if (path) svec_free(&path->pts);
}

int SurfacePath_Begin(SURFACE_PATH* path, float px, float py, float pz, float dx, float dy, float dz,
                      float nx, float ny, float nz) {
  if (!path) return 0;
  auto* p = static_cast<tag_vec4_f32*>(svec_set_length(&path->pts, 1, kPointSize));
  if (!p) return 0;
  path->pos = {px, py, pz, 1.0f};
  // Both vectors get unit length but are not made perpendicular; arcs and turns need that from the
  // caller for their radius to be right.
  path->dir = normalized3(dx, dy, dz);
  path->normal = normalized3(nx, ny, nz);
  p[0] = path->pos;
  return 1;
}

// With fewer than one step only the pen moves, and no starting row is needed. A negative length
// goes backwards and also reverses the direction: from (1, 0, 0), length -2 moves x by -2 and
// leaves (-1, 0, 0).
int SurfacePath_Line(SURFACE_PATH* path, float length, int steps) {
  if (!path) return 0;
  const tag_vec4_f32 d = {path->dir.x * length, path->dir.y * length, path->dir.z * length,
                          path->dir.w * length};
  if (steps >= 1) {
    tag_vec4_f32* start = nullptr;
    tag_vec4_f32* block = append_rows(path, steps, &start);
    if (!block) return 0;
    const int w = path->width;
    for (int i = 1; i <= steps; ++i) {
      // Each row comes straight from the starting row, so rounding does not build up. Length 10 in
      // 4 steps gives offsets 2.5, 5, 7.5 and 10.
      const float t = (float)i / (float)steps;
      tag_mat4_t m = translation(t * d.x, t * d.y, t * d.z);
      tag_vec4_f32* row = block + (int64_t)(i - 1) * w;
      mat4_mul_vec4_n(&m, start, w, row);
    }
  }
  path->pos.x += d.x;
  path->pos.y += d.y;
  path->pos.z += d.z;
  path->pos.w += d.w;
  const float l = length4(d);
  if (l > 0.0f)  // a zero-length move has no direction to take
    path->dir = {d.x / l, d.y / l, d.z / l, d.w / l};
  return 1;
}

// Always appends one row, so it fails without a complete starting row, and the pen then stays
// where it was.
int SurfacePath_LineTo(SURFACE_PATH* path, float x, float y, float z) {
  if (!path) return 0;
  const tag_vec4_f32 e = {x - path->pos.x, y - path->pos.y, z - path->pos.z, 1.0f - path->pos.w};
  tag_vec4_f32* start = nullptr;
  tag_vec4_f32* block = append_rows(path, 1, &start);
  if (!block) return 0;
  tag_mat4_t m = translation(e.x, e.y, e.z);
  mat4_mul_vec4_n(&m, start, path->width, block);
  path->pos = {x, y, z, 1.0f};
  const float l = length4(e);
  if (l > 0.0f) path->dir = {e.x / l, e.y / l, e.z / l, e.w / l};
  return 1;
}

int SurfacePath_Arc(SURFACE_PATH* path, float length, float curvature, int steps) {
  if (!path) return 0;
  // A straight move has no finite radius, so it is handled apart from the division below. Unlike
  // SurfacePath_Line it keeps the direction, even for a negative length.
  if (curvature == 0.0f) {
    const float ox = path->dir.x * length, oy = path->dir.y * length, oz = path->dir.z * length;
    if (steps < 1) {  // no rows: the pen alone
      tag_mat4_t m = translation(ox, oy, oz);
      path->pos = mul(m, path->pos);
      return 1;
    }
    tag_vec4_f32* start = nullptr;
    tag_vec4_f32* block = append_rows(path, steps, &start);
    if (!block) return 0;
    const float s = length / (float)steps;
    tag_mat4_t step = translation(path->dir.x * s, path->dir.y * s, path->dir.z * s);
    step_rows(step, start, block, steps, path->width);
    // The last row is made from the starting row to avoid summed rounding, and this call moves the
    // pen too.
    SurfacePath_MoveBy(path, ox, oy, oz, start, block + (int64_t)(steps - 1) * path->width);
    return 1;
  }
  // The centre lies at distance r along normal x direction; a negative curvature puts it on the
  // other side. With length 10 and curvature 0.1, r is 10 and the angle 1, so the arc is 10 long.
  // For normal (0, 0, 1) and direction (1, 0, 0) the centre is at y + 10.
  const float r = 1.0f / curvature;
  const tag_vec4_f32 side = cross(path->normal, path->dir);
  const float cx = path->pos.x + r * side.x, cy = path->pos.y + r * side.y, cz = path->pos.z + r * side.z;
  return circular_move(path, curvature * length, cx, cy, cz, steps);
}

int SurfacePath_Turn(SURFACE_PATH* path, float angle, float radius, int steps) {
  if (!path) return 0;
  // Here radius and angle are given independently; radius 0 turns the row about the pen's own
  // position.
  const tag_vec4_f32 side = cross(path->normal, path->dir);
  const float cx = path->pos.x + radius * side.x, cy = path->pos.y + radius * side.y,
              cz = path->pos.z + radius * side.z;
  return circular_move(path, angle, cx, cy, cz, steps);
}

void SurfacePath_Rotate(SURFACE_PATH* path, float angle, float cx, float cy, float cz,
                        const tag_vec4_f32* src, tag_vec4_f32* dst) {
  if (!path) return;
  // A null src means the last row, and a null dst means in place. Without any row just the pen
  // turns. If both are given and differ, they must not overlap, because the row is copied with
  // memcpy.
  if (!src) src = last_row(path);
  if (!dst) dst = const_cast<tag_vec4_f32*>(src);
  rotate_pen(path, angle, cx, cy, cz);
  if (src && path->width > 0) {
    tag_mat4_t m = rotation_about(angle, path->normal, cx, cy, cz);
    if (dst != src) memcpy(dst, src, sizeof(tag_vec4_f32) * (size_t)path->width);
    mat4_mul_vec4_n(&m, dst, path->width, dst);
  }
}

void SurfacePath_MoveBy(SURFACE_PATH* path, float dx, float dy, float dz, const tag_vec4_f32* src,
                        tag_vec4_f32* dst) {
  if (!path) return;
  if (!src) src = last_row(path);
  if (!dst) dst = const_cast<tag_vec4_f32*>(src);
  tag_mat4_t m = translation(dx, dy, dz);
  // Only the position moves; direction and normal are kept.
  path->pos = mul(m, path->pos);
  if (src && path->width > 0) {
    if (dst != src) memcpy(dst, src, sizeof(tag_vec4_f32) * (size_t)path->width);
    mat4_mul_vec4_n(&m, dst, path->width, dst);
  }
}

void SurfacePath_ToRow(SURFACE_PATH* path) {
  if (!path) return;
  const int64_t n = point_count(path);
  // All points so far become one row. A profile of 5 points gives width 5, and a following line of
  // 3 steps makes 4 rows, 20 points in all.
  path->width = n > 0 ? (int32_t)n : 1;
  // The pen returns to the origin while the points keep their coordinates and the pen its
  // direction and normal, so later centres and LineTo targets are measured from the origin.
  path->pos = {0.0f, 0.0f, 0.0f, 1.0f};
}

int FillTrianglesIndice(uint16_t* out, int rows, int columns, int base, bool close, bool winding) {
  if (rows < 1 || columns < 2) return 0;
  // Two triangles per cell: 3 rows of 4 columns give 6 * 3 * 2 = 36 indices, or 54 when the last
  // row is joined to the first. A null out lets the caller ask for this count first.
  const int count = 6 * (columns - 1) * (rows - 1 + (close ? 1 : 0));
  if (!out) return count;
  uint16_t* o = out;
  // Narrows to 16 bits without a check, so base + rows * columns - 1 must not exceed 65535.
  auto vid = [&](int r, int c) { return (uint16_t)(base + r * columns + c); };
  for (int r = 1; r < rows; ++r) {
    for (int c = 0; c < columns - 1; ++c) {
      // Both triangles share the diagonal p0 to c1. In a 4 column grid with base 0 the first cell
      // gives 0, 5, 4 and 0, 1, 5; with winding set it gives 0, 4, 5 and 0, 5, 1, facing the other
      // way.
      const uint16_t p0 = vid(r - 1, c), p1 = vid(r - 1, c + 1), c0 = vid(r, c), c1 = vid(r, c + 1);
      if (!winding) {
        *o++ = p0;
        *o++ = c1;
        *o++ = c0;
        *o++ = p0;
        *o++ = p1;
        *o++ = c1;
      } else {
        *o++ = p0;
        *o++ = c0;
        *o++ = c1;
        *o++ = p0;
        *o++ = c1;
        *o++ = p1;
      }
    }
  }
  if (close) {
    const int last = rows - 1;
    for (int c = 1; c < columns; ++c) {
      const uint16_t l0 = vid(last, c - 1), l1 = vid(last, c), f0 = vid(0, c - 1), f1 = vid(0, c);
      if (!winding) {
        *o++ = l0;
        *o++ = f1;
        *o++ = f0;
        *o++ = l0;
        *o++ = l1;
        *o++ = f1;
      } else {
        *o++ = l0;
        *o++ = f0;
        *o++ = f1;
        *o++ = l0;
        *o++ = f1;
        *o++ = l1;
      }
    }
  }
  return count;
}

void FadeGridRows(QV_V3C* grid, int width, int from, int to) {
  if (!grid || width < 1 || from == to) return;
  // The step carries the sign of the direction, so alpha rises from 0 at row from either way. From
  // 5 to 1 the step is -63.75, and rows 5, 4, 3, 2 get 0, 63, 127, 191. Row to is left untouched.
  const float step = 255.0f / (float)(to - from);
  const int dir = to > from ? 1 : -1;
  for (int row = from; row != to; row += dir) {
    const uint8_t alpha = (uint8_t)(int)((float)(row - from) * step);
    QV_V3C* v = grid + (int64_t)row * width;
    for (int k = 0; k < width; ++k) {
      v[k].r = v[k].g = v[k].b = 255;
      v[k].a = alpha;
    }
  }
}

int EmitGridSurface(SURFACE_PATH* path, TGLAttribBuffer* vertices, TGLIndexBuffer* indices, bool upload) {
  if (!path || !vertices || path->width < 1) return 0;
  const int64_t points = point_count(path);
  const int width = path->width;
  const int64_t rows = points / width;
  const int base = vertices->GetLocalLength();
  // The highest index is base + rows * width - 1: a 256 x 256 grid just fits at base 0 and is
  // refused at base 1. The test comes before the points are altered, and vertices without indices
  // have no such limit.
  if (indices && rows > 1 && (int64_t)base + rows * width - 1 > 65535) {
    QVX_LOG('X', "Grid of %lld x %d vertices after %d staged ones passes the 16-bit index range",
            (long long)rows, width, base);
    return 0;
  }
  const uint32_t white = 0xFFFFFFFFu;
  // The bytes are copied because assigning the number would convert it to a float. The block copy
  // below relies on QV_V3C having the size and layout of a point, with the colour in place of w.
  for (int64_t i = 0; i < points; ++i) memcpy(&path->pts[i].w, &white, sizeof white);
  if (points > 0) {
    void* dst = vertices->AppendLocalData((int)points, (int)sizeof(QV_V3C));
    if (!dst) return 0;
    memcpy(dst, path->pts, (size_t)points * sizeof(QV_V3C));
  }
  int count = 0;
  if (indices) {
    // No complete row makes this negative, and a single row or column makes it 0; neither adds
    // indices.
    count = (int)(6 * (rows - 1) * (width - 1));
    if (count > 0) {
      auto* out = static_cast<uint16_t*>(indices->AppendLocalData(count, 2));
      if (!out) {
        // leave the vertex buffer as it was
        if (base > 0)
          svec_set_length(&vertices->local_data, (uint64_t)base, (uint16_t)sizeof(QV_V3C));
        else
          vertices->ReleaseLocalData();
        return 0;
      }
      FillTrianglesIndice(out, (int)rows, width, base, false, false);
    } else {
      count = 0;
    }
  }
  // Uploads everything staged so far, not just this grid, so a caller adding several grids can
  // pass true for the last one only.
  if (upload) {
    vertices->Upload(GL_STATIC_DRAW);
    if (indices) indices->Upload(GL_STATIC_DRAW);
  }
  // Also 0 when only vertices were staged, so 0 alone does not mean failure.
  return count;
}
