/*
 * Builds meshes by tracing a profile with a path pen, turning it into one row of points and
 * sweeping that row along a second path. The two surfaces around the vehicle share a pipeline:
 * parameters become a checked plan, the profile is swept around a rounded rectangle, alpha is
 * written, then vertices and indices are staged. The buffers stay untouched until plan and sweep
 * have succeeded, and a failed staging is cut back to the lengths found at the start. The other
 * surfaces have fixed dimensions and hand their grid to EmitGridSurface.
 */
#include "qvsvm_surface.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "svec.h"
#include "system/qvx_system.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Six cross lines of two vertices, three for the front strip and three for the rear one.
constexpr int kStripVertices = 12;

// A path that releases its points whatever way the builder leaves.
struct ScopedPath {
  SURFACE_PATH p;
  ScopedPath() { SurfacePath_Init(&p); }
  ~ScopedPath() { SurfacePath_Free(&p); }
  // A copy would leave two objects freeing the same points.
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;
};

// Arc length of a quarter circle, formed in double as the profile and the loop need it.
float quarter_arc(float radius) { return (float)((double)radius * 0.5 * kPi); }

// A quarter bend of the given radius; radius 0 turns the rows in place about the pen.
int quarter_bend(SURFACE_PATH* p, float radius, int steps) {
  // An arc is given by length and curvature: radius 100 means length 157.08 and curvature 0.01,
  // whose product is the quarter turn in radians. Radius 0 has no finite curvature, hence the
  // separate turn, which takes the same number of steps so that the planned row count still holds.
  if (radius > 0.0f) return SurfacePath_Arc(p, quarter_arc(radius), 1.0f / radius, steps);
  return SurfacePath_Turn(p, (float)(kPi / 2), 0.0f, steps);
}

// Shortens a buffer's local data back to `length` elements (a failed build leaves nothing).
void truncate_local(TGLBufferBase* b, int length, uint16_t elem_size) {
  if (!b) return;
  if (length <= 0)
    b->ReleaseLocalData();
  else if (b->GetLocalLength() > length)
    svec_set_length(&b->local_data, (uint64_t)length, elem_size);
}

// Answers false so that a check can log and fail in one return statement; refused does the same
// for functions that answer a count.
bool refuse(const char* what) {
  QVX_LOG('X', "Projection surface not built: %s", what);
  return false;
}

int refused(const char* what) {
  refuse(what);
  return 0;
}

enum class Kind { bowl, topview };

// Everything the revolved surfaces need, checked before anything is traced or staged.
struct RevolvedPlan {
  int profile_points;  // w
  int corner_steps;    // n
  int rows;            // R
  float xf, xr, y0, y1, r;
  // Ends of the rectangle before the extensions are added; the ground strips run between these and
  // xf or xr.
  float front, rear;
  uint16_t b[8];
};

bool finite_all(std::initializer_list<float> values) {
  for (float v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// Row boundaries of the blend bands; false when one falls outside the rows or the bands are
// out of order.
bool plan_boundaries(const TOPVIEW_PARAMS_V1* p, int rows, uint16_t b[8]) {
  const float st = p->step_deg;
  int v[8];
  auto take = [&](int i, float value) {
    // The conversion truncates towards zero, so a value that rounding left just below 0 still
    // becomes row 0. Staying below rows also keeps the result within uint16_t.
    if (!(value > -1.0f && value < (float)rows)) return false;
    v[i] = (int)value;
    return true;
  };
  // Row 0 lies at 0 degrees, the front at 90 and the rear at 270. A straight side adds a row
  // without turning, hence + 1, + 2 and + 3 once one, two or three sides are passed. With step 5,
  // start 50 and width 40 at both ends the boundaries are 0, 8, 29, 37, 38, 46, 67 and 75; the
  // third is (50 + 90) / 5 + 1 = 29.
  const float fs = (float)p->front_blend_start, fw = (float)p->front_blend_width;
  const float rs = (float)p->rear_blend_start, rw = (float)p->rear_blend_width;
  if (!take(0, (90.0f - fw - fs) / st) || !take(1, fw / st + (float)v[0]) ||
      !take(2, (fs + 90.0f) / st + 1.0f) || !take(3, fw / st + (float)v[2]) ||
      !take(4, (270.0f - rw - rs) / st + 2.0f) || !take(5, rw / st + (float)v[4]) ||
      !take(6, (rs + 270.0f) / st + 3.0f) || !take(7, rw / st + (float)v[6]))
    return refuse("a blend band lies outside the surface rows");
  // Equal neighbours pass, so bands may touch or have no width.
  for (int i = 1; i < 8; ++i)
    if (v[i] < v[i - 1]) return refuse("the blend bands overlap or are out of order");
  for (int i = 0; i < 8; ++i) b[i] = (uint16_t)v[i];
  return true;
}

// Fills the plan, which may be partly written when the answer is false and must then be discarded.
// base is the number of vertices already staged; they use up part of the 16-bit index range.
bool plan_revolved(Kind kind, const VEH_UNIT* veh, const TOPVIEW_PARAMS_V1* p, int base, RevolvedPlan* plan) {
  if (!veh) return refuse("no vehicle");
  if (!p) return refuse("no surface parameters");
  if (!finite_all({p->step_deg, p->front_ext, p->rear_ext, p->side_margin, p->front_margin, p->rear_margin,
                   p->floor_length, p->corner_radius, p->rect.left, p->rect.top, p->rect.right,
                   p->rect.bottom, veh->length, veh->width, veh->origin, veh->rect.left, veh->rect.top,
                   veh->rect.right, veh->rect.bottom}))
    return refuse("a surface parameter or vehicle dimension is not a finite number");
  if (!(p->step_deg > 0.0f)) return refuse("step_deg must be greater than 0");
  const float corner_steps = truncf(90.0f / p->step_deg);
  if (!(corner_steps >= 1.0f)) return refuse("step_deg must not exceed 90");
  if (!(p->corner_radius >= 0.0f)) return refuse("corner_radius must not be negative");
  if (p->floor_steps < 1) return refuse("floor_steps must be at least 1");
  int64_t w;
  if (kind == Kind::bowl) {
    if (!finite_all({p->wall_height, p->curve_radius}))
      return refuse("a surface parameter is not a finite number");
    if (!(p->curve_radius >= 0.0f)) return refuse("curve_radius must not be negative");
    if (p->curve_steps < 1 || p->wall_steps < 1)
      return refuse("curve_steps and wall_steps must be at least 1");
    // One point per step plus the starting point: 20 + 10 + 1 steps give 32 points.
    w = (int64_t)p->floor_steps + p->curve_steps + p->wall_steps + 1;
  } else {
    w = (int64_t)p->floor_steps + 1;
  }
  // the whole mesh, strips included, must stay addressable by 16-bit indices
  if (corner_steps > 16383.0f) return refuse("the mesh has more vertices than 16-bit indices reach");
  // The limit is tested on the float first, because a tiny step_deg can give a value that int64_t
  // cannot hold. It turns away nothing usable: 16384 steps would already mean 65540 rows.
  const int64_t n = (int64_t)corner_steps;
  // The starting row, four bends of n rows and three straight sides of one row; n = 18 gives 76.
  // The fourth side needs no row, since triangles from the last row back to the first cover it.
  const int64_t rows = 4 * n + 4;
  if ((int64_t)base + rows * w + kStripVertices > 65536)
    return refuse("the mesh has more vertices than 16-bit indices reach");

  // Fallback from the vehicle's dimensions. The vehicle's own rectangle replaces it, and the one
  // in the parameters takes precedence over both; a rectangle with an equal pair of bounds is
  // passed over.
  float u0 = veh->width / 2 + p->side_margin;
  float u1 = -u0;
  float front = veh->origin + veh->length + p->front_margin;
  float rear = veh->origin - p->rear_margin;
  if (veh->rect.left != veh->rect.right && veh->rect.top != veh->rect.bottom) {
    u0 = veh->rect.left;
    front = veh->rect.top;
    u1 = veh->rect.right;
    rear = veh->rect.bottom;
  }
  if (p->rect.left != p->rect.right && p->rect.top != p->rect.bottom) {
    u0 = p->rect.left;
    front = p->rect.top;
    u1 = p->rect.right;
    rear = p->rect.bottom;
  }
  plan->front = front;
  plan->rear = rear;
  plan->xf = front + p->front_ext;
  plan->xr = rear - p->rear_ext;
  // Lateral bounds grow to the right while y grows to the left: width 1800 and margin 30 give u0 =
  // 930, so y0 = -930 and y1 = 930.
  plan->y0 = -u0;
  plan->y1 = -u1;
  plan->r = p->corner_radius;
  if (!finite_all({plan->xf, plan->xr, plan->y0, plan->y1}))
    return refuse("the loop around the vehicle is not finite");
  // The straight sides may shrink to zero length but not below. This also means that the first
  // lateral bound must not be smaller than the second.
  if (!((plan->y1 - plan->y0) - 2 * plan->r >= 0.0f) || !((plan->xf - plan->xr) - 2 * plan->r >= 0.0f))
    return refuse("the loop around the vehicle is smaller than its rounded corners");
  plan->profile_points = (int)w;
  plan->corner_steps = (int)n;
  plan->rows = (int)rows;
  return plan_boundaries(p, (int)rows, plan->b);
}

void set_strip_vertex(QV_V3C* v, float x, float y, uint8_t alpha) { *v = {x, y, 0.0f, 255, 255, 255, alpha}; }

// Sweeps the traced profile (one row) around the rounded rectangle: R rows of w points.
bool sweep_profile(SURFACE_PATH* path, const RevolvedPlan& plan) {
  const int n = plan.corner_steps;
  // The profile becomes the travelling row, and the pen gets a new heading before it moves to
  // where the first front corner begins. The profile was traced towards -y, which points outwards
  // on the y0 side.
  SurfacePath_ToRow(path);
  path->dir = {1.0f, 0.0f, 0.0f, 0.0f};
  path->normal = {0.0f, 0.0f, 1.0f, 0.0f};
  SurfacePath_MoveBy(path, plan.xf - plan.r, plan.y0, 0.0f, nullptr, nullptr);
  const float across = (plan.y1 - plan.y0) - 2 * plan.r;
  const float along = (plan.xf - plan.xr) - 2 * plan.r;
  // Front corner, front side, front corner, y1 side, rear corner, rear side, rear corner: four
  // quarter turns bring the pen back to the y0 side with its first heading.
  const bool traced = quarter_bend(path, plan.r, n) && SurfacePath_Line(path, across, 1) &&
                      quarter_bend(path, plan.r, n) && SurfacePath_Line(path, along, 1) &&
                      quarter_bend(path, plan.r, n) && SurfacePath_Line(path, across, 1) &&
                      quarter_bend(path, plan.r, n);
  // Row boundaries and index offsets are computed from the plan, so the traced points must match
  // its count exactly.
  return traced && (int64_t)svec_length(path->pts) == (int64_t)plan.rows * plan.profile_points;
}

// White and opaque everywhere but on the rounded rectangle itself, faded across the blend
// bands.
void mark_blend_bands(QV_V3C* grid, const RevolvedPlan& plan) {
  const int w = plan.profile_points, R = plan.rows;
  for (int i = 0; i < R * w; ++i) grid[i].r = grid[i].g = grid[i].b = grid[i].a = 255;
  for (int row = 0; row < R; ++row) grid[row * w].a = 0;  // on the rounded rectangle
  const uint16_t* b = plan.b;
  // The inner edge of a band is passed first and the outer edge second, which is why the index
  // order alternates. With the default parameters these are rows 8 to 0 and 29 to 37 at the front,
  // 46 to 38 and 67 to 75 at the rear.
  FadeGridRows(grid, w, b[1], b[0]);
  FadeGridRows(grid, w, b[2], b[3]);
  FadeGridRows(grid, w, b[5], b[4]);
  FadeGridRows(grid, w, b[6], b[7]);
}

// The grid, then the twelve vertices of the front and rear strips; the strips' first vertex
// goes to *strip_base.
bool stage_vertices(TGLAttribBuffer* vbo, const QV_V3C* grid, const RevolvedPlan& plan, int* strip_base) {
  const int count = plan.rows * plan.profile_points;
  auto* v = static_cast<QV_V3C*>(vbo->AppendLocalData(count, (int)sizeof(QV_V3C)));
  if (!v) return false;
  memcpy(v, grid, sizeof(QV_V3C) * (size_t)count);
  *strip_base = vbo->GetLocalLength();
  auto* s = static_cast<QV_V3C*>(vbo->AppendLocalData(kStripVertices, (int)sizeof(QV_V3C)));
  if (!s) return false;
  // Cross lines from the front edge of the loop to its rear edge. Alpha stays opaque up to 30 mm
  // from the rectangle and falls to 0 on it. The third and fourth lines belong to different strips
  // and no triangle joins them.
  const float xs[6] = {plan.xf, plan.front + 30.0f, plan.front, plan.rear, plan.rear - 30.0f, plan.xr};
  const uint8_t as[6] = {255, 255, 0, 0, 255, 255};
  for (int k = 0; k < 6; ++k) {
    set_strip_vertex(&s[2 * k], xs[k], plan.y0, as[k]);
    set_strip_vertex(&s[2 * k + 1], xs[k], plan.y1, as[k]);
  }
  return true;
}

// The grid's triangles, the rows of the first band once more at the end (the loop closes over
// them), and the strips' triangles inserted where their bands begin.
bool stage_indices(TGLIndexBuffer* ibo, const RevolvedPlan& plan, int base, int base_index, int strip_base) {
  const int w = plan.profile_points, R = plan.rows;
  const uint16_t* b = plan.b;
  const int m = w - 1;
  // Six indices per cell, m cells between two rows, and R row pairs because the last row joins the
  // first. A bowl of 76 rows and 32 points has G = 6 x 31 x 76 = 14136, and b[1] = 8 makes E =
  // 1488.
  const int G = 6 * m * R;
  const int E = 6 * m * b[1];
  auto* out = static_cast<uint16_t*>(ibo->AppendLocalData(G + E, 2));
  if (!out) return false;
  FillTrianglesIndice(out, R, w, base, true, false);
  // Copied before the strips are inserted, so the repeated part holds grid triangles alone.
  if (E > 0) memcpy(out + G, out, sizeof(uint16_t) * (size_t)E);
  const uint16_t rear_strip[12] = {6, 9, 7, 6, 8, 9, 8, 11, 9, 8, 10, 11};
  const uint16_t front_strip[12] = {0, 3, 1, 0, 2, 3, 2, 5, 3, 2, 4, 5};
  // The rear strip goes in first: its place is not before b[1], so the front insertion cannot
  // invalidate the offset used here. That second insertion pushes the rear strip back by 12
  // indices in the finished buffer. The pointer is used up before the next insertion, which may
  // move the storage.
  auto* rs = static_cast<uint16_t*>(ibo->InsertLocalData(base_index + 6 * m * b[5], 12, 2));
  if (!rs) return false;
  for (int k = 0; k < 12; ++k) rs[k] = (uint16_t)(strip_base + rear_strip[k]);
  auto* fs = static_cast<uint16_t*>(ibo->InsertLocalData(base_index + 6 * m * b[1], 12, 2));
  if (!fs) return false;
  for (int k = 0; k < 12; ++k) fs[k] = (uint16_t)(strip_base + front_strip[k]);
  return true;
}

// Sweeps the traced profile around the rounded rectangle, marks the blend bands and stages the
// mesh; a failed staging leaves both buffers as they were. The plan has been checked.
int build_revolved(SURFACE_PATH* path, const RevolvedPlan& plan, uint16_t* boundaries, TGLAttribBuffer* vbo,
                   TGLIndexBuffer* ibo, bool with_indices, bool upload) {
  if ((int)svec_length(path->pts) != plan.profile_points) return refused("the profile was not traced");
  if (!sweep_profile(path, plan)) return refused("out of memory while sweeping");
  // The colour is written into the path's own points, so the sweep must be finished by now, and
  // the grid is valid only as long as the path is.
  auto* grid = reinterpret_cast<QV_V3C*>(path->pts);
  mark_blend_bands(grid, plan);
  // Written before staging, so the caller may rely on the boundaries only when the result is not
  // 0.
  if (boundaries) memcpy(boundaries, plan.b, sizeof plan.b);

  // Lengths before anything is appended: new indices count from base, and both lengths serve to
  // roll back a failed staging.
  const int base = vbo->GetLocalLength();
  const int base_index = ibo ? ibo->GetLocalLength() : 0;
  int strip_base = 0;
  if (!stage_vertices(vbo, grid, plan, &strip_base) ||
      (with_indices && !stage_indices(ibo, plan, base, base_index, strip_base))) {
    truncate_local(vbo, base, (uint16_t)sizeof(QV_V3C));
    if (ibo) truncate_local(ibo, base_index, 2);
    refuse("out of memory while staging");
    return 0;
  }
  if (upload) {
    vbo->Upload(GL_STATIC_DRAW);
    if (with_indices) ibo->Upload(GL_STATIC_DRAW);
  }
  return plan.profile_points;
}

int build_vehicle_surface(Kind kind, uint16_t* boundaries, TGLAttribBuffer* vbo, TGLIndexBuffer* ibo,
                          const VEH_UNIT* veh, const TOPVIEW_PARAMS_V1* p, bool with_indices, bool upload) {
  if (!vbo) return refused("no vertex buffer");
  if (with_indices && !ibo) return refused("indices asked for without an index buffer");
  RevolvedPlan plan{};
  if (!plan_revolved(kind, veh, p, vbo->GetLocalLength(), &plan)) return 0;

  ScopedPath sp;
  SURFACE_PATH* path = &sp.p;
  bool ok = SurfacePath_Begin(path, 0, 0, 0, 0, -1, 0, -1, 0, 0);
  if (kind == Kind::bowl) {
    ok = ok && SurfacePath_Line(path, p->floor_length, p->floor_steps) &&
         quarter_bend(path, p->curve_radius, p->curve_steps) &&
         SurfacePath_Line(path, p->wall_height, p->wall_steps);
  } else {
    // The first step is 30 mm long, so that outside the blend bands alpha climbs from 0 on the
    // loop to 255 within 30 mm rather than over a whole floor step.
    ok = ok && SurfacePath_Line(path, 30.0f, 1) &&
         SurfacePath_Line(path, p->floor_length - 30.0f, p->floor_steps - 1);
  }
  if (!ok) return refused("out of memory while tracing the profile");
  return build_revolved(path, plan, boundaries, vbo, ibo, with_indices, upload);
}

}  // namespace

// These values give 18 steps per corner and 76 rows, thus 76 x 32 + 12 = 2444 vertices for the
// bowl. The zero rectangle leaves the choice to the vehicle.
void TOPVIEW_PARAMS_V1_InitDefault(TOPVIEW_PARAMS_V1* p) {
  if (!p) return;
  p->step_deg = 5.0f;
  p->front_ext = 400.0f;
  p->rear_ext = 300.0f;
  p->side_margin = 30.0f;
  p->front_margin = 250.0f;
  p->rear_margin = 330.0f;
  p->floor_length = 5000.0f;
  p->wall_height = 3000.0f;
  p->curve_radius = 2.0e3f;
  p->floor_steps = 20;
  p->curve_steps = 10;
  p->wall_steps = 1;
  p->corner_radius = 100.0f;
  p->front_blend_start = 50;
  p->front_blend_width = 40;
  p->rear_blend_start = 50;
  p->rear_blend_width = 40;
  p->rect = {0.0f, 0.0f, 0.0f, 0.0f};
}

int BuildBowlProjSurface(uint16_t* boundaries, TGLAttribBuffer* vertices, TGLIndexBuffer* indices,
                         const VEH_UNIT* vehicle, const TOPVIEW_PARAMS_V1* params, bool with_indices,
                         bool upload) {
  return build_vehicle_surface(Kind::bowl, boundaries, vertices, indices, vehicle, params, with_indices,
                               upload);
}

int BuildTopviewProjSurface(uint16_t* boundaries, TGLAttribBuffer* vertices, TGLIndexBuffer* indices,
                            const VEH_UNIT* vehicle, const TOPVIEW_PARAMS_V1* params, bool with_indices,
                            bool upload) {
  return build_vehicle_surface(Kind::topview, boundaries, vertices, indices, vehicle, params, with_indices,
                               upload);
}

int BuildWideProjSurface(TGLAttribBuffer* vertices, TGLIndexBuffer* indices, bool upload) {
  ScopedPath sp;
  SURFACE_PATH* p = &sp.p;
  // The profile is a ground line of 10000, a quarter turn in 18 steps and a line of 20000.
  bool ok = SurfacePath_Begin(p, 0, 0, 0, 1, 0, 0, 0, 1, 0) && SurfacePath_LineTo(p, -10000, 0, 0) &&
            SurfacePath_Turn(p, (float)(kPi / 2), 3000, 18) && SurfacePath_Line(p, 20000, 1);
  if (!ok) return 0;
  SurfacePath_ToRow(p);
  p->dir = {0, -1, 0, 0};
  p->normal = {0, 0, 1, 0};
  SurfacePath_MoveBy(p, 10, 0, 0, nullptr, nullptr);
  // Half a turn about the pen without advancing, 5 degrees per step, fans the profile out.
  if (!SurfacePath_Turn(p, (float)kPi, 0, 36)) return 0;
  return EmitGridSurface(p, vertices, indices, upload);
}

namespace {

// The vertical segment from z = -3000000 to 20000 that the cylinder and the wall sweep.
bool vertical_row(SURFACE_PATH* p) {
  if (!SurfacePath_Begin(p, 0, 0, -3000000, 0, 0, 1, 0, 1, 0) || !SurfacePath_Line(p, 3020000, 1))
    return false;
  SurfacePath_ToRow(p);
  p->normal = {0, 0, 1, 0};
  return true;
}

}  // namespace

int BuildCylindricalProjSurface(TGLAttribBuffer* vertices, TGLIndexBuffer* indices, tag_vec3_f32 centre,
                                tag_vec3_f32 facing, bool upload) {
  ScopedPath sp;
  SURFACE_PATH* p = &sp.p;
  if (!vertical_row(p)) return 0;
  p->dir = {facing.x, facing.y, facing.z, 0};
  // Starts 10000 to the right of the facing direction, so the arc of radius 10000 is centred on
  // centre; this holds for a horizontal facing of length 1. Length 31415.928 at curvature 0.0001
  // is half a circle, 5 degrees per step.
  SurfacePath_MoveBy(p, centre.x + 10000 * facing.y, centre.y - 10000 * facing.x, centre.z, nullptr, nullptr);
  if (!SurfacePath_Arc(p, 31415.928f, 0.0001f, 36)) return 0;
  return EmitGridSurface(p, vertices, indices, upload);
}

int BuildRoundedWallProjSurface(TGLAttribBuffer* vertices, TGLIndexBuffer* indices, bool upload) {
  ScopedPath sp;
  SURFACE_PATH* p = &sp.p;
  if (!vertical_row(p)) return 0;
  p->dir = {0, -1, 0, 0};
  SurfacePath_MoveBy(p, -20000, 0, 0, nullptr, nullptr);
  // A U-shaped wall: a quarter circle from (-20000, 0) to (-10000, -10000), a straight part to
  // (10000, -10000) and a quarter circle to (20000, 0).
  bool ok = SurfacePath_Arc(p, 15707.964f, 0.0001f, 36) && SurfacePath_Line(p, 20000, 1) &&
            SurfacePath_Arc(p, 15707.964f, 0.0001f, 36);
  if (!ok) return 0;
  return EmitGridSurface(p, vertices, indices, upload);
}

int BuildSphericalProjSurface(TGLAttribBuffer* vertices, TGLIndexBuffer* indices, tag_vec3_f32 centre,
                              tag_vec3_f32 seam, bool upload) {
  ScopedPath sp;
  SURFACE_PATH* p = &sp.p;
  // Half a circle of radius 10000 from the lowest to the highest point, the meridian that is then
  // swept.
  if (!SurfacePath_Begin(p, 0, 0, -10000, -1, 0, 0, 0, 1, 0) || !SurfacePath_Arc(p, 31415.928f, 0.0001f, 36))
    return 0;
  SurfacePath_ToRow(p);
  p->normal = {0, 0, 1, 0};
  p->dir = {seam.x, seam.y, seam.z, 0};
  // The sweep follows a circle of radius 1, so the poles become tiny rings instead of single
  // points. Starting at centre.x - 1, that circle is centred on centre when seam is (0, -1, 0).
  SurfacePath_MoveBy(p, centre.x - 1, centre.y, centre.z, nullptr, nullptr);
  if (!SurfacePath_Arc(p, 6.2831855f, 1.0f, 72)) return 0;
  return EmitGridSurface(p, vertices, indices, upload);
}

int CalcCropViewParams(tag_vec2_f32*, tag_vec2_f32*, float* angle, TQVCamera* camera,
                       const tag_vec2_f32 ground[2], const tag_vec2_f32 reference[2]) {
  if (!angle || !camera || !ground || !reference) return 1;
  // Two ground points at height 0, the second 3000 times ground[1] away from the first.
  const float in[6] = {
      ground[0].x, ground[0].y, 0.0f, ground[0].x + 3000 * ground[1].x, ground[0].y + 3000 * ground[1].y,
      0.0f};
  float q[4] = {0, 0, 0, 0};
  QVX_CAMERA_MapPhyToStdCoord(camera, q, 8, in, 12, 2, 3);
  // Image y grows downwards, hence the minus sign: an image step of (0, -10) gives 90 degrees. The
  // difference from the reference angle is not wrapped, so it may lie outside -180 to 180.
  const float a_img = (float)atan2((double)-(q[3] - q[1]), (double)(q[2] - q[0]));
  const float a_ref = (float)atan2((double)reference[1].y, (double)reference[1].x);
  *angle = (float)((double)(a_img - a_ref) * 180.0 / kPi);
  return 1;
}
