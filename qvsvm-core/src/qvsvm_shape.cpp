/*
 * Builds a textured grid from two sorted lists of positions, rows in lat and columns in lon, laid
 * out straight or bent around a turning centre. W and L fill the lists; SetMaxEdge derives from
 * them the subdivided lists, the triangle indices and the texture coordinates; FillVertexCoords
 * computes the positions into a caller's buffer. The texture scale is applied as entries are
 * added, so SetTextureResolution belongs before W and L. Entries added after SetMaxEdge show only
 * once it is called again.
 */
#include "qvsvm_shape.h"

#include <cmath>
#include <cstring>

#include "qvsvm_share.h"
#include "svec.h"
#include "system/qvx_system.h"

namespace {

constexpr uint16_t kMapSize = sizeof(DPGL_MAP);

int64_t count_of(const void* list) { return (int64_t)svec_length(list); }

// Entries inserted into one gap: every sub-gap stays within the maximum edge (the 1e-7 keeps
// an exact multiple from adding one more). Double, so that a tiny maximum cannot overflow.
double inserts_of(float gap, float max_edge) {
  if (!(gap > max_edge)) return 0.0;
  // For a gap of 1.0 and a maximum of 0.25 the quotient 4 drops just below 4 and truncates to 3
  // inserts, which makes four sub-gaps of 0.25. A negative maximum gives a negative quotient and
  // so no inserts.
  const double k = std::trunc((double)gap * (1.0 / (double)max_edge) - 1e-7);
  return k > 0.0 ? k : 0.0;
}

// Entries a list has after subdivision with the maximum edge (0: none inserted), counted
// before anything is allocated.
double subdivided_count(const DPGL_MAP* list, float max_edge) {
  const int64_t n = count_of(list);
  double total = (double)n;
  if (max_edge == 0.0f) return total;
  // Summed in double because a tiny maximum can ask for more entries than an integer holds;
  // SetMaxEdge refuses such totals before subdivide casts them.
  for (int64_t i = 0; i + 1 < n; ++i) total += inserts_of(list[i + 1].position - list[i].position, max_edge);
  return total;
}

// A new list in which no gap exceeds the maximum edge (0: a shared copy of the list).
DPGL_MAP* subdivide(DPGL_MAP* list, float max_edge) {
  if (max_edge == 0.0f) return svec_share(list);
  const int64_t n = count_of(list);
  DPGL_MAP* out = nullptr;
  for (int64_t i = 0; i < n; ++i) {
    const DPGL_MAP p0 = list[i];
    DPGL_MAP* e = svec_append(&out, 1, kMapSize);
    if (!e) break;
    *e = p0;
    if (i + 1 == n) break;
    const DPGL_MAP p1 = list[i + 1];
    const float gap = p1.position - p0.position;
    const int64_t k = (int64_t)inserts_of(gap, max_edge);  // bounded by the caller's count
    if (k == 0) continue;
    DPGL_MAP* mid = svec_append(&out, (uint64_t)k, kMapSize);
    if (!mid) break;
    // Position and texture coordinate advance by the same fraction, so the texture does not shift.
    // Between positions 0 and 1 with k = 3 the new entries lie at 0.25, 0.5 and 0.75.
    for (int64_t m = 1; m <= k; ++m) {
      mid[m - 1].position = p0.position + (float)m * gap / (float)(k + 1);
      mid[m - 1].texcoord = p0.texcoord + (float)m * (p1.texcoord - p0.texcoord) / (float)(k + 1);
    }
  }
  return out;
}

// Sine and cosine of a turn by the arc length s on a circle of curvature k.
struct arc_step {
  // Cosine and sine of the turn, then the offset towards the centre (T) and the offset along the
  // direction of travel (S).
  float c, sn, T, S;
};

// With rho = 10, k = 0.1 and s = 1 the turn is -0.1 rad, T about 0.05 and S about 0.998. Zero
// curvature is the straight case, where S is the distance itself.
arc_step arc_at(float s, double rho, double k) {
  if (k == 0.0) return {1.0f, 0.0f, 0.0f, s};
  const double theta = -(double)s * k;
  const float c = (float)std::cos(theta), sn = (float)std::sin(theta);
  return {c, sn, (float)((1.0 - c) * rho), (float)(-rho * sn)};
}

}  // namespace

TDPGL::TDPGL() { internal_init(); }

TDPGL::TDPGL(const TDPGL& other)
    : lat(svec_share(other.lat)),
      lon(svec_share(other.lon)),
      lat_sub(svec_share(other.lat_sub)),
      lon_sub(svec_share(other.lon_sub)),
      tex_scale(other.tex_scale),
      flags(other.flags),
      radius(other.radius),
      ref_point(other.ref_point),
      axle_point(other.axle_point),
      vertices(svec_share(other.vertices)),
      texcoords(svec_share(other.texcoords)),
      indices(svec_share(other.indices)),
      travel_axis(other.travel_axis),
      tex_axis(other.tex_axis) {}

TDPGL& TDPGL::operator=(const TDPGL& other) {
  if (this == &other) return *this;
  share_into(&lat, other.lat);
  share_into(&lon, other.lon);
  share_into(&lat_sub, other.lat_sub);
  share_into(&lon_sub, other.lon_sub);
  share_into(&vertices, other.vertices);
  share_into(&texcoords, other.texcoords);
  share_into(&indices, other.indices);
  tex_scale = other.tex_scale;
  flags = other.flags;
  radius = other.radius;
  ref_point = other.ref_point;
  axle_point = other.axle_point;
  travel_axis = other.travel_axis;
  tex_axis = other.tex_axis;
  return *this;
}

TDPGL::~TDPGL() { Clear(); }

// Overwrites the list pointers without freeing them, so it suits only a fresh object. The scale of
// 1 makes texture indices count as coordinates until a resolution is set.
void TDPGL::internal_init() {
  lat = lon = lat_sub = lon_sub = nullptr;
  tex_scale = {1.0f, 1.0f};
  flags = 3;
  radius = 0.0f;
  ref_point = {0.0f, 0.0f};
  axle_point = {0.0f, 1.0f};
  vertices = nullptr;
  texcoords = nullptr;
  indices = nullptr;
  travel_axis = 'x';
  tex_axis = 'x';
}

// Releases the lists only; scale, radius, points and axes keep their values.
void TDPGL::Clear() {
  svec_free(&lat);
  svec_free(&lon);
  svec_free(&lat_sub);
  svec_free(&lon_sub);
  svec_free(&vertices);
  svec_free(&texcoords);
  svec_free(&indices);
}

// Keeps the list ascending by position without duplicates: an equal position only gets the new
// texture coordinate. The later steps rely on this order for their gaps.
void TDPGL::internal_add(DPGL_MAP** list, float position, int16_t texture_index, char axis) {
  float texcoord;
  if (axis == 'x') {
    texcoord = (float)texture_index * tex_scale.x;
  } else if (axis == 'y') {
    texcoord = (float)texture_index * tex_scale.y;
  } else {
    log_line('X', "qvsvm_shape", "internal_add", __LINE__, "Invalid tex_axis value '%c'", axis);
    return;
  }
  const int64_t n = count_of(*list);
  int64_t at = n;
  for (int64_t i = 0; i < n; ++i) {
    DPGL_MAP* e = svec_get(*list, i);
    if (e->position == position) {
      // Made unique first, so that a TDPGL copy sharing the list keeps its old coordinate.
      if (DPGL_MAP* own = svec_get(svec_make_unique(list), i)) own->texcoord = texcoord;
      return;
    }
    if (e->position > position) {
      at = i;
      break;
    }
  }
  DPGL_MAP* e = svec_insert(list, at, 1, kMapSize);
  if (e) *e = DPGL_MAP{position, texcoord};
}

TDPGL& TDPGL::W(float position, int16_t texture_index) {
  // 'x' is 120 and 'y' is 121, so 241 minus one gives the other: rows take the texture axis that
  // columns do not. Any other tex_axis maps to a letter that internal_add rejects.
  internal_add(&lat, position, texture_index, (char)(241 - (unsigned char)tex_axis));
  return *this;
}

TDPGL& TDPGL::L(float position, int16_t texture_index) {
  internal_add(&lon, position, texture_index, tex_axis);
  return *this;
}

void TDPGL::SetTextureResolution(tag_size2_i16 size) {
  // A zero width or height is ignored and the former scale stays, which avoids a division by zero.
  if (std::fabs((float)size.width) < 1e-6f || std::fabs((float)size.height) < 1e-6f) return;
  tex_scale = {1.0f / (float)size.width, 1.0f / (float)size.height};
}

void TDPGL::SetRadius(float r) {
  radius = r;
  flags |= 2u;
}

// Both lists are tested because a subdivided list may be null when its source is empty; rows and
// columns must come from the same pair.
const DPGL_MAP* TDPGL::rows() const { return (lat_sub || lon_sub) ? lat_sub : lat; }
const DPGL_MAP* TDPGL::columns() const { return (lat_sub || lon_sub) ? lon_sub : lon; }

int TDPGL::GetVertexCount() const { return (int)(count_of(rows()) * count_of(columns())); }

// Answers the vertex count, or 0 when the grid is too large, in which case the previous lists stay
// untouched. A maximum of 0 leaves that direction as entered.
int TDPGL::SetMaxEdge(float lateral_max, float longitudinal_max) {
  // each list on its own too: with the other list empty the product says nothing
  const double rows = subdivided_count(lat, lateral_max), cols = subdivided_count(lon, longitudinal_max);
  const double n = rows * cols;
  if (n > (double)DPGL_MAX_VERTICES || rows > (double)DPGL_MAX_VERTICES || cols > (double)DPGL_MAX_VERTICES) {
    log_line('!', "qvsvm_shape", "SetMaxEdge", __LINE__, "A grid of %.0f vertices passes 16-bit indices",
             std::fmax(n, std::fmax(rows, cols)));
    return 0;
  }
  // Subdivides the entered lists rather than the earlier result, so repeated calls do not add up.
  DPGL_MAP* new_lat = subdivide(lat, lateral_max);
  DPGL_MAP* new_lon = subdivide(lon, longitudinal_max);
  svec_free(&lat_sub);
  svec_free(&lon_sub);
  lat_sub = new_lat;
  lon_sub = new_lon;

  const int64_t n_lat = count_of(lat_sub), n_lon = count_of(lon_sub);
  const int64_t count = n_lat * n_lon;
  // Three rows and four columns make 12 vertices, 6 cells and 36 indices. Without the guard two
  // empty lists would count as (-1) * (-1) = 1 cell.
  const int64_t cells = n_lat > 1 && n_lon > 1 ? (n_lat - 1) * (n_lon - 1) : 0;
  svec_set_length(&vertices, (uint64_t)count, sizeof(tag_vec2_f32));
  svec_set_length(&texcoords, (uint64_t)count, sizeof(tag_vec2_f32));
  svec_set_length(&indices, (uint64_t)(6 * cells), sizeof(uint16_t));
  // A length other than the one asked for means the resize failed; the list is then not written.
  if (svec_length(indices) == (uint64_t)(6 * cells)) FillTriangles(svec_make_unique(&indices), 0);
  if (svec_length(texcoords) == (uint64_t)count)
    FillTexCoords(reinterpret_cast<float*>(svec_make_unique(&texcoords)), 8);
  return (int)count;
}

// A null buffer only asks for the count. The stride is in bytes, so the pairs can go into
// interleaved vertices: with four columns, row 1 column 2 is vertex 6.
int TDPGL::FillTexCoords(float* out, int stride) const {
  const DPGL_MAP* r = rows();
  const DPGL_MAP* c = columns();
  const int64_t n_lat = count_of(r), n_lon = count_of(c);
  if (out) {
    for (int64_t i = 0; i < n_lat; ++i)
      for (int64_t j = 0; j < n_lon; ++j) {
        float* p = reinterpret_cast<float*>(reinterpret_cast<char*>(out) + (i * n_lon + j) * stride);
        if (tex_axis == 'x') {
          p[0] = c[j].texcoord;
          p[1] = r[i].texcoord;
        } else {
          p[0] = r[i].texcoord;
          p[1] = c[j].texcoord;
        }
      }
  }
  return (int)(n_lat * n_lon);
}

// Column positions run along the path through ref_point, row positions across it. On the straight
// grid a vertex is (P.x + column, P.y - row) for travel axis 'x' and (P.x + row, P.y + column)
// otherwise.
int TDPGL::FillVertexCoords(float* out, int stride) {
  const DPGL_MAP* r = rows();
  const DPGL_MAP* c = columns();
  const int64_t n_lat = count_of(r), n_lon = count_of(c);
  const tag_vec2_f32 P = ref_point, Q = axle_point;
  const float R = radius;
  // Straight grid (the limit of large radii) for a zero radius, or when the reference point is
  // the turning centre itself.
  double a = travel_axis == 'x' ? 0.0 : 1.0, b = travel_axis == 'x' ? 1.0 : 0.0, k = 0.0, rho = 0.0;
  if (R != 0.0f) {
    // The centre lies on the axle's line, but the path's radius is measured from ref_point: with R
    // = 10, axle (0, 1) and reference (0, 0) the centre is (0, -9) and rho is 9.
    const tag_vec2_f32 C = travel_axis == 'x' ? tag_vec2_f32{Q.x, Q.y - R} : tag_vec2_f32{Q.x + R, Q.y};
    const float dx = C.x - P.x, dy = P.y - C.y;
    const float ss = dx * dx + dy * dy;
    if (ss > 0.0f) {
      rho = std::sqrt((double)ss);
      // The sign carries into a, b and k, so columns still advance in the same direction when the
      // centre is on the other side.
      if (R < 0.0f) rho = -rho;
      a = dx / rho;
      b = dy / rho;
      k = 1.0 / rho;
    }
  }
  const float fa = (float)a, fb = (float)b;
  if (out) {
    for (int64_t j = 0; j < n_lon; ++j) {
      const arc_step t = arc_at(c[j].position, rho, k);
      const float x0 = fb * t.S + fa * t.T + P.x;
      const float y0 = fa * t.S - fb * t.T + P.y;
      // Unit direction of the row positions, turned with the column so that rows stay
      // perpendicular to the path. A row at position rho meets the turning centre in every column.
      const float lx = fa * t.c + fb * t.sn, ly = fa * t.sn - fb * t.c;
      for (int64_t i = 0; i < n_lat; ++i) {
        float* p = reinterpret_cast<float*>(reinterpret_cast<char*>(out) + (i * n_lon + j) * stride);
        p[0] = x0 + r[i].position * lx;
        p[1] = y0 + r[i].position * ly;
      }
    }
  }
  return (int)(n_lat * n_lon);
}

// base shifts the indices for a grid placed further back in a larger vertex buffer; base plus the
// vertex count must fit 16 bits, as the cast drops higher bits.
int TDPGL::FillTriangles(uint16_t* out, int base) const {
  const int64_t n_lat = count_of(rows()), n_lon = count_of(columns());
  if (n_lat < 2 || n_lon < 2) return 0;
  if (out) {
    const int64_t w = n_lon;
    uint16_t* o = out;
    for (int64_t i = 1; i < n_lat; ++i)
      for (int64_t j = 0; j + 1 < n_lon; ++j) {
        const int64_t v = base + i * n_lon + j;
        // With four columns and base 0 the first cell gives 0, 4, 5 and 0, 5, 1: two triangles
        // that share a diagonal and have the same winding.
        const int64_t tri[6] = {v - w, v, v + 1, v - w, v + 1, v - w + 1};
        for (int64_t x : tri) *o++ = (uint16_t)x;
      }
  }
  return (int)(6 * (n_lat - 1) * (n_lon - 1));
}
