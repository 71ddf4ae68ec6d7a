/*
 * Builds the flat ring and the bowl by growing one point path in two stages. With n at 1 the path
 * traces a cross-section outward from the origin; the finished array then counts as a single
 * column and is swept round the vehicle into 76 columns. Colours, sector table, vertices and
 * indices follow from those columns in that order, because the sweep writes 1 into the fourth
 * float that the colour then replaces, and the index layout depends on the sectors. The settings
 * sit in one global, which each mesh build copies and checks before it allocates.
 */
#include "scene/qvsvm_surround.h"

#include <cmath>
#include <cstring>

#include "qvx/qvx_core.h"
#include "system/qvx_system.h"

namespace {

QV_PROJ_SURFACE_SETTINGS g_settings;

constexpr float kPi = 3.14159265358979f;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

using Point = float[4];

// The resize gets the address of p->points and can replace the array, so callers derive pointers
// to older columns from the result, after the call. Null means the resize failed.
Point* grow_columns(SurfacePath* p, int32_t columns) {
  const int32_t old = qv::rcm_length(p->points);
  auto* pts = static_cast<Point*>(qv::rcm_resize(&p->points, old + columns * p->n, sizeof(Point)));
  return pts ? pts + old : nullptr;
}

// Rotation by angle about the axis through c along the unit vector u (right-handed).
struct Rotation {
  float m[3][3];
  float c[3];
  // Rodrigues matrix; u must have unit length, or the rotation would also distort.
  Rotation(float angle, const float u[3], const float centre[3]) {
    const float cs = std::cos(angle), sn = std::sin(angle), t = 1 - cs;
    const float x = u[0], y = u[1], z = u[2];
    const float r[3][3] = {{t * x * x + cs, t * x * y - sn * z, t * x * z + sn * y},
                           {t * x * y + sn * z, t * y * y + cs, t * y * z - sn * x},
                           {t * x * z - sn * y, t * y * z + sn * x, t * z * z + cs}};
    memcpy(m, r, sizeof m);
    memcpy(c, centre, sizeof c);
  }
  void Vector(const float in[3], float out[3]) const {
    // The copy lets in and out be the same array, as SurfacePath_RotateAbout needs for the path's
    // direction.
    const float v[3] = {in[0], in[1], in[2]};
    for (int i = 0; i < 3; ++i) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  }
  void Point3(const float in[3], float out[3]) const {
    const float d[3] = {in[0] - c[0], in[1] - c[1], in[2] - c[2]};
    Vector(d, out);
    for (int i = 0; i < 3; ++i) out[i] += c[i];
  }
};

// Stores the colour's bit pattern in the fourth float, where QV_V3C has its four colour bytes; a
// plain assignment would convert the number to a float instead.
void set_colour(Point& p, uint32_t rgba) { memcpy(&p[3], &rgba, sizeof rgba); }

bool refuse(const char* what) {
  log_line('!', __FILE__, "RebuildProjSurfaces", __LINE__, "projection surface settings refused: %s", what);
  return false;
}

}  // namespace

QV_PROJ_SURFACE_SETTINGS& ProjSurfaceSettings() { return g_settings; }

// Corner columns lie 5 degrees apart. The default angles (50 and 40, front and rear) give 0, 8,
// 29, 37, 38, 46, 67, 75. Each quotient is truncated on its own, so a blend angle of 38 spans 7
// columns.
void FillSectorTable(uint16_t s[8], const QV_PROJ_SURFACE_SETTINGS& st) {
  const float fv = (float)st.front_view_angle, fb = (float)st.front_blend_angle;
  const float rv = (float)st.rear_view_angle, rb = (float)st.rear_blend_angle;
  s[0] = (uint16_t)(int32_t)((90 - fb - fv) / 5);
  s[1] = (uint16_t)((int32_t)(fb / 5) + s[0]);
  // The added 1, 2 and 3 in s[2], s[4] and s[6] count the straight edges already passed (front,
  // left, rear); each contributes a column without any turn.
  s[2] = (uint16_t)((int32_t)((fv + 90) / 5) + 1);
  s[3] = (uint16_t)((int32_t)(fb / 5) + s[2]);
  s[4] = (uint16_t)((int32_t)((270 - rb - rv) / 5) + 2);
  s[5] = (uint16_t)((int32_t)(rb / 5) + s[4]);
  s[6] = (uint16_t)((int32_t)((rv + 270) / 5) + 3);
  s[7] = (uint16_t)((int32_t)(rb / 5) + s[6]);
}

bool ProjSurfaceSettingsValid(const QV_PROJ_SURFACE_SETTINGS& s, const QV_VEHICLE_SPEC* spec) {
  if (!spec) return refuse("no vehicle description");
  const rect_f32& c = spec->cliprect;
  const float width = c.right - c.left, length = c.top - c.bottom;
  if (!std::isfinite(width) || !std::isfinite(length) || !std::isfinite(spec->length) || !(width > 0) ||
      !(length > 0) || std::fabs(c.left) > 1e6f || std::fabs(c.right) > 1e6f || std::fabs(c.top) > 1e6f ||
      std::fabs(c.bottom) > 1e6f)
    return refuse("clip rectangle");
  // Widened before abs, since the magnitude of the lowest int32_t does not fit in 32 bits.
  if (std::abs((int64_t)s.side_overlap) > 1000000) return refuse("side overlap");
  // The negated comparison also refuses NaN. A radius of exactly half the width passes and leaves
  // front and rear edges of zero length.
  if (!(s.round_r > 0) || s.round_r > width / 2 || s.round_r > length / 2) return refuse("Round R");
  if (s.front_view_angle < 0 || s.front_blend_angle < 0 || s.rear_view_angle < 0 || s.rear_blend_angle < 0)
    return refuse("negative angle");
  // Keeps the sectors inside the 76 columns: a sum of 90 puts s[0] at 0 and lets s[3] reach 37 and
  // s[7] reach 75, the last column. The 64-bit sum cannot overflow.
  if ((int64_t)s.front_view_angle + s.front_blend_angle > 90 ||
      (int64_t)s.rear_view_angle + s.rear_blend_angle > 90)
    return refuse("view and blend angle over 90");
  return true;
}

// Must match the layout append_indices leaves: strips of m quads, six indices each, with the front
// apron quad inserted before strip s[1] and the rear one before strip s[5]. The + 1 and + 2 in the
// offsets skip the apron quads that lie ahead of a range.
bool ProjSurfaceIndexRange(const char* name, int32_t n, const uint16_t s[8], int32_t* first, int32_t* count) {
  if (!name) return false;
  const int32_t m = n - 1;
  int32_t f, k;
  if (!strcmp(name, "front")) {
    f = s[0] * m * 6, k = ((s[3] - s[0]) * m + 1) * 6;
  } else if (!strcmp(name, "rear")) {
    f = (s[4] * m + 1) * 6, k = ((s[7] - s[4]) * m + 1) * 6;
  } else if (!strcmp(name, "left")) {
    f = (s[2] * m + 1) * 6, k = (s[5] - s[2]) * m * 6;
  } else if (!strcmp(name, "right")) {
    // With the default angles and n = 41, first is (67 * 40 + 2) * 6 = 16092 and count is 17 * 40
    // * 6 = 4080. They end at 20172, exactly the size of the whole index list.
    f = (s[6] * m + 2) * 6, k = (kSurroundColumns - s[6] + s[1]) * m * 6;
  } else {
    return false;
  }
  *first = f;
  *count = k;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Path toolkit
// ---------------------------------------------------------------------------------------------

void SurfacePath_Free(SurfacePath* p) { qv::rcm_free(&p->points); }

// Appends the last column shifted by v, so at least one column must exist. A zero v still adds a
// column, which keeps the column count fixed for the sector table.
bool SurfacePath_Extend(SurfacePath* p, const float v[3]) {
  const int32_t total = qv::rcm_length(p->points);
  if (total < p->n) return false;
  Point* col = grow_columns(p, 1);
  if (!col) return false;
  const Point* last = col - p->n;
  for (int32_t k = 0; k < p->n; ++k) {
    for (int i = 0; i < 3; ++i) col[k][i] = last[k][i] + v[i];
    col[k][3] = 1;
  }
  for (int i = 0; i < 3; ++i) p->position[i] += v[i];
  const float len2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
  // A zero move (an edge of no length) keeps the heading instead of turning it into NaN.
  if (len2 > 0) {
    const float r0 = 1.0f / std::sqrt(len2);
    // One Newton step refines the reciprocal square root, so the heading stays close to unit
    // length over many extensions.
    const float r = r0 * 0.5f * (3 - r0 * len2 * r0);
    for (int i = 0; i < 3; ++i) p->direction[i] = v[i] * r;
  }
  return true;
}

// Rotates one column from source to target and turns the path's heading and position by the same
// angle, so it must run once per sweep, not once per step.
void SurfacePath_RotateAbout(SurfacePath* p, float angle, const float centre[3], const Point* source,
                             Point* target) {
  const Rotation rot(angle, p->normal, centre);
  for (int32_t k = 0; k < p->n; ++k) {
    rot.Point3(source[k], target[k]);
    target[k][3] = 1;
  }
  rot.Vector(p->direction, p->direction);
  rot.Point3(p->position, p->position);
}

// Appends m columns along an arc of length a and signed curvature k, the reciprocal of the radius.
// The turn is a * k; k = 0 gives a straight run.
bool SurfacePath_Sweep(SurfacePath* p, float a, float k, int32_t m) {
  if (m < 1 || qv::rcm_length(p->points) < p->n) return false;
  Point* first_new = grow_columns(p, m);
  if (!first_new) return false;
  const int32_t n = p->n;
  const Point* start = first_new - n;
  if (k == 0) {
    // Each intermediate column builds on the one before it; for s = 0, the index s - 1 reaches
    // back to the start column.
    for (int32_t s = 0; s + 1 < m; ++s)
      for (int32_t j = 0; j < n; ++j) {
        for (int i = 0; i < 3; ++i)
          first_new[s * n + j][i] = first_new[(s - 1) * n + j][i] + p->direction[i] * a / (float)m;
        first_new[s * n + j][3] = 1;
      }
    Point* last = first_new + (m - 1) * n;
    for (int32_t j = 0; j < n; ++j) {
      for (int i = 0; i < 3; ++i) last[j][i] = start[j][i] + p->direction[i] * a;
      last[j][3] = 1;
    }
    for (int i = 0; i < 3; ++i) p->position[i] += p->direction[i] * a;
    return true;
  }
  const float* d = p->direction;
  const float* nm = p->normal;
  const float cross[3] = {nm[1] * d[2] - nm[2] * d[1], nm[2] * d[0] - nm[0] * d[2],
                          nm[0] * d[1] - nm[1] * d[0]};
  // The centre lies 1/k from the position along normal x direction. For normal (0, 0, 1) and
  // heading (0, 1, 0) that is towards negative x, so a positive k turns counter-clockwise seen
  // from above.
  const float centre[3] = {p->position[0] + cross[0] / k, p->position[1] + cross[1] / k,
                           p->position[2] + cross[2] / k};
  const Rotation step(a * k / (float)m, p->normal, centre);
  for (int32_t s = 0; s + 1 < m; ++s)
    for (int32_t j = 0; j < n; ++j) {
      step.Point3(first_new[(s - 1) * n + j], first_new[s * n + j]);
      first_new[s * n + j][3] = 1;
    }
  // The last column is turned from the start by the full angle, so rounding gathered over the
  // steps does not reach the end of the arc. It comes last because it changes the heading and
  // position used above.
  SurfacePath_RotateAbout(p, a * k, centre, start, first_new + (m - 1) * n);
  return true;
}

void SetColumnAlphaRamp(void* points, int32_t n, int32_t a, int32_t b) {
  const int32_t step = b > a ? 1 : -1;
  // Runs either way, and equal ends skip the loop and its division by zero. For a = 8, b = 0,
  // column 8 gets 0, column 7 gets 31 and column 1 gets 223; column 0 keeps its earlier colour.
  for (int32_t c = a; c != b; c += step) {
    const uint32_t alpha = (uint32_t)((c - a) * 255 / (b - a));
    const uint32_t word = 0x00FFFFFFu | (alpha << 24);
    for (int32_t j = 0; j < n; ++j)
      memcpy(static_cast<char*>(points) + ((int64_t)c * n + j) * 16 + 12, &word, 4);
  }
}

// ---------------------------------------------------------------------------------------------
// Builders
// ---------------------------------------------------------------------------------------------

namespace {

// Sweeps the profile column (the path's only column) around the rounded rectangle.
bool revolve_profile(SurfacePath* p, const QV_VEHICLE_SPEC* spec, const QV_PROJ_SURFACE_SETTINGS& s) {
  const rect_f32& c = spec->cliprect;
  const float R = s.round_r;
  const float yF = c.top + (float)s.side_overlap, yB = c.bottom - 50;
  // From here the whole profile is one column, so the sweeps below copy all its points at each
  // step.
  p->n = qv::rcm_length(p->points);
  const float start[3] = {c.right, yF - R, 0};
  for (int32_t j = 0; j < p->n; ++j)
    for (int i = 0; i < 3; ++i) p->points[j][i] += start[i];
  const float pos[4] = {c.right, yF - R, 0, 1}, dir[4] = {0, 1, 0, 0}, nrm[4] = {0, 0, 1, 0};
  memcpy(p->position, pos, sizeof pos);
  memcpy(p->direction, dir, sizeof dir);
  memcpy(p->normal, nrm, sizeof nrm);
  // Straight lengths between the corner arcs. The fourth, the right edge, is not extended;
  // append_indices closes it with a strip back to column 0.
  const float across = c.right - c.left - 2 * R, along = yF - yB - 2 * R;
  const float edges[3] = {across, along, across};
  bool ok = true;
  for (int corner = 0; corner < 4 && ok; ++corner) {
    // A quarter turn in 18 steps of 5 degrees. The columns add up to 1 + 4 * 18 + 3 = 76, which
    // must equal kSurroundColumns.
    ok = SurfacePath_Sweep(p, R * 0.5f * kPi, 1 / R, 18);
    if (ok && corner < 3) {
      const float v[3] = {p->direction[0] * edges[corner], p->direction[1] * edges[corner],
                          p->direction[2] * edges[corner]};
      ok = SurfacePath_Extend(p, v);
    }
  }
  return ok;
}

void colour_columns(SurfacePath* p, uint16_t sectors[8], const QV_PROJ_SURFACE_SETTINGS& s) {
  for (int32_t k = 0; k < qv::rcm_length(p->points); ++k) set_colour(p->points[k], kOpaqueWhite);
  FillSectorTable(sectors, s);
  // Both ramps of a side surface start at 0 on its outer end and rise inward, so the sides fade
  // out where the front or rear surface continues alone.
  SetColumnAlphaRamp(p->points, p->n, sectors[1], sectors[0]);
  SetColumnAlphaRamp(p->points, p->n, sectors[2], sectors[3]);
  SetColumnAlphaRamp(p->points, p->n, sectors[5], sectors[4]);
  SetColumnAlphaRamp(p->points, p->n, sectors[6], sectors[7]);
}

bool append_vertices(const SurfacePath* p, TGLAttribBuffer* vb, const QV_VEHICLE_SPEC* spec,
                     const QV_PROJ_SURFACE_SETTINGS& s) {
  const int32_t count = qv::rcm_length(p->points);
  auto* v = static_cast<QV_V3C*>(vb->AppendLocalData(count + 8, sizeof(QV_V3C)));
  if (!v) return false;
  // A path point and a QV_V3C are both 16 bytes, so the coloured points are copied as they are.
  memcpy(v, p->points, (size_t)count * sizeof(QV_V3C));
  const rect_f32& c = spec->cliprect;
  // yF and yB must equal those in revolve_profile, or the aprons would not meet the swept ring.
  const float yF = c.top + (float)s.side_overlap, yB = c.bottom - 50;
  const float apron[8][2] = {{c.left, yF},       {c.right, yF},       {c.right, c.top}, {c.left, c.top},
                             {c.left, c.bottom}, {c.right, c.bottom}, {c.right, yB},    {c.left, yB}};
  for (int k = 0; k < 8; ++k) v[count + k] = {apron[k][0], apron[k][1], 0, 255, 255, 255, 255};
  return true;
}

// Joins two columns with two triangles per profile segment, counter-clockwise from above on the
// flat floor, and moves out past what it wrote.
void put_strip(uint16_t*& out, int32_t n, int32_t from_column, int32_t to_column) {
  for (int32_t j = 0; j + 1 < n; ++j) {
    const uint16_t p = (uint16_t)(from_column * n + j), q = (uint16_t)(to_column * n + j);
    const uint16_t six[6] = {p, (uint16_t)(q + 1), q, p, (uint16_t)(p + 1), (uint16_t)(q + 1)};
    memcpy(out, six, sizeof six);
    out += 6;
  }
}

bool append_indices(TGLIndexBuffer* ib, int32_t n, const uint16_t s[8], int32_t L) {
  const int32_t strip = (n - 1) * 6;
  auto* out =
      static_cast<uint16_t*>(ib->AppendLocalData((kSurroundColumns + s[1]) * strip, sizeof(uint16_t)));
  if (!out) return false;
  uint16_t* base = out;
  for (int32_t c = 1; c < kSurroundColumns; ++c) put_strip(out, n, c - 1, c);
  put_strip(out, n, kSurroundColumns - 1, 0);
  // Repeats the first s[1] strips after the closing strip, so the right surface, which wraps past
  // column 0, can be drawn as one contiguous range.
  memmove(out, base, (size_t)s[1] * strip * sizeof(uint16_t));
  const uint16_t rear[6] = {(uint16_t)(L + 4), (uint16_t)(L + 6), (uint16_t)(L + 5),
                            (uint16_t)(L + 4), (uint16_t)(L + 7), (uint16_t)(L + 6)};
  const uint16_t front[6] = {(uint16_t)L, (uint16_t)(L + 2), (uint16_t)(L + 1),
                             (uint16_t)L, (uint16_t)(L + 3), (uint16_t)(L + 2)};
  // The rear quad goes in first: inserting the front one earlier in the list would shift the
  // offset s[5] * strip.
  auto* r = static_cast<uint16_t*>(ib->InsertLocalData(s[5] * strip, 6, sizeof(uint16_t)));
  if (r) memcpy(r, rear, sizeof rear);
  auto* f = static_cast<uint16_t*>(ib->InsertLocalData(s[1] * strip, 6, sizeof(uint16_t)));
  if (f) memcpy(f, front, sizeof front);
  return r && f;
}

// Revolve, colour and stage a profile already traced in the path (the path is released).
int32_t stage_surface(SurfacePath* p, uint16_t sectors[8], TGLAttribBuffer* vb, TGLIndexBuffer* ib,
                      const QV_VEHICLE_SPEC* spec, const QV_PROJ_SURFACE_SETTINGS& s) {
  int32_t n = 0;
  if (revolve_profile(p, spec, s)) {
    colour_columns(p, sectors, s);
    const int32_t L = qv::rcm_length(p->points);
    if (append_vertices(p, vb, spec, s) && append_indices(ib, p->n, sectors, L)) n = p->n;
  }
  SurfacePath_Free(p);
  // A failure at any step drops the local data of both buffers, so no half-built mesh remains to
  // upload. The sector table may already be rewritten by then.
  if (!n) {
    vb->ReleaseLocalData();
    ib->ReleaseLocalData();
  }
  return n;
}

// Seeds the path with one point, since extending and sweeping copy from an existing column. The
// normal (0, -1, 0) makes a positive curvature bend the outward heading upwards.
bool start_profile(SurfacePath* p) {
  *p = SurfacePath{};
  auto* first = static_cast<Point*>(qv::rcm_resize(&p->points, 1, sizeof(Point)));
  if (!first) return false;
  const float origin[4] = {0, 0, 0, 1}, nrm[4] = {0, -1, 0, 0};
  memcpy(first[0], origin, sizeof origin);
  memcpy(p->normal, nrm, sizeof nrm);
  return true;
}

// A length equal to a limit falls in the next step: 6000 gives 4000.
float floor_extent(float vehicle_length) {
  if (vehicle_length < 6000) return 3000;
  if (vehicle_length < 8000) return 4000;
  if (vehicle_length < 10000) return 6000;
  return 8000;
}

}  // namespace

int32_t BuildBowlMesh(uint16_t sectors[8], TGLAttribBuffer* vb, TGLIndexBuffer* ib,
                      const QV_VEHICLE_SPEC* spec) {
  const QV_PROJ_SURFACE_SETTINGS s = g_settings;
  if (!ProjSurfaceSettingsValid(s, spec)) return 0;
  const float E = floor_extent(spec->length);
  // Written to the global only; the copy s keeps the old extent, which this build does not read.
  g_settings.surface_extent = E;
  SurfacePath p;
  bool ok = start_profile(&p);
  for (int k = 0; k < 15 && ok; ++k) {
    const float v[3] = {p.direction[0] * E / 15, p.direction[1] * E / 15, p.direction[2] * E / 15};
    ok = SurfacePath_Extend(&p, v);
  }
  // 3141.5928 * 0.0005 is a quarter turn of radius 2000, taking the heading from outward to
  // straight up. The profile has 1 + 15 + 10 points here, and the wall adds the 27th.
  ok = ok && SurfacePath_Sweep(&p, 3141.5928f, 0.0005f, 10);
  if (ok) {
    const float wall[3] = {p.direction[0] * 3000, p.direction[1] * 3000, p.direction[2] * 3000};
    ok = SurfacePath_Extend(&p, wall);
  }
  if (!ok) {
    SurfacePath_Free(&p);
    return 0;
  }
  return stage_surface(&p, sectors, vb, ib, spec, s);
}

int32_t BuildTopviewMesh(uint16_t sectors[8], TGLAttribBuffer* vb, TGLIndexBuffer* ib,
                         const QV_VEHICLE_SPEC* spec) {
  const QV_PROJ_SURFACE_SETTINGS s = g_settings;
  if (!ProjSurfaceSettingsValid(s, spec)) return 0;
  SurfacePath p;
  bool ok = start_profile(&p);
  // 40 steps of 200 plus the seed point give the 41 profile points and a ring 8000 wide.
  for (int k = 0; k < 40 && ok; ++k) {
    const float v[3] = {p.direction[0] * 200, p.direction[1] * 200, p.direction[2] * 200};
    ok = SurfacePath_Extend(&p, v);
  }
  if (!ok) {
    SurfacePath_Free(&p);
    return 0;
  }
  return stage_surface(&p, sectors, vb, ib, spec, s);
}

namespace {
// A result of 0 skips both uploads and is passed on to the caller. The qualified calls pick the
// base class's Upload even where a derived class declares its own.
int32_t upload_mesh(int32_t n, TGLAttribBuffer* vb, TGLIndexBuffer* ib) {
  if (!n) return 0;
  vb->TGLBufferBase::Upload(GL_ARRAY_BUFFER);
  ib->TGLBufferBase::Upload(GL_ELEMENT_ARRAY_BUFFER);
  return n;
}
}  // namespace

// Both bool arguments are ignored; the mesh depends only on the settings and the vehicle
// description.
int32_t BuildBowlProjSurface(uint16_t sectors[8], TGLAttribBuffer* vb, TGLIndexBuffer* ib,
                             const QV_VEHICLE_SPEC* spec, bool, bool) {
  return upload_mesh(BuildBowlMesh(sectors, vb, ib, spec), vb, ib);
}

int32_t BuildTopviewProjSurface(uint16_t sectors[8], TGLAttribBuffer* vb, TGLIndexBuffer* ib,
                                const QV_VEHICLE_SPEC* spec) {
  return upload_mesh(BuildTopviewMesh(sectors, vb, ib, spec), vb, ib);
}
