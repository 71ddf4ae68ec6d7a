// Flat runs of a surround mesh's strips drawn as one quad each. A rasteriser shades whole
// blocks of pixels along every triangle edge, so a mesh of triangles a few pixels wide costs
// several times its area; one quad over a flat run shades little more than the run's pixels.
#include "scene/qvsvm_strip_merge.h"

#include <cmath>
#include <cstring>

namespace {

struct Vec3 {
  double x, y, z;
};
Vec3 position(const QV_V3C& v) { return {v.x, v.y, v.z}; }
Vec3 minus(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Largest distance off a line or plane, relative to the column's length, that still counts
// as on it: float positions built by repeated steps stray by about this much.
constexpr double kFlat = 1e-5;

// Whether the six indices at g are the grid's quad of p and q.
bool grid_quad(const uint16_t* g, int32_t* p, int32_t* q) {
  *p = g[0], *q = g[2];
  return g[3] == *p && g[1] == *q + 1 && g[5] == *q + 1 && g[4] == *p + 1;
}

// Number of quads from the one at g that continue its strip (each p and q one further).
int32_t strip_run(const uint16_t* g, int32_t quads) {
  int32_t p0 = 0, q0 = 0, p = 0, q = 0;
  if (!grid_quad(g, &p0, &q0)) return 0;
  int32_t n = 1;
  while (n < quads && grid_quad(g + 6 * n, &p, &q) && p == p0 + n && q == q0 + n) ++n;
  return n;
}

// Whether the points first..first+n lie in order on the line from the first to the last.
bool straight(const QV_V3C* v, int32_t first, int32_t n) {
  const Vec3 a = position(v[first]), d = minus(position(v[first + n]), a);
  const double len2 = dot(d, d);
  if (!(len2 > 0)) return false;
  double last = 0;
  for (int32_t j = 1; j < n; ++j) {
    const Vec3 e = minus(position(v[first + j]), a);
    const double t = dot(e, d) / len2;
    const Vec3 off = {e.x - t * d.x, e.y - t * d.y, e.z - t * d.z};
    if (t < last || t > 1 || dot(off, off) > kFlat * kFlat * len2) return false;
    last = t;
  }
  return true;
}

bool same_colour(const QV_V3C& a, const QV_V3C& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// Whether the quads of p..p+n and q..q+n merge: both columns straight, all points in the
// plane of the merged quad and every quad turned the same way as it (none folded), and with
// colour_used one colour throughout.
bool flat_run(const QV_V3C* v, int32_t p, int32_t q, int32_t n, bool colour_used) {
  if (!straight(v, p, n) || !straight(v, q, n)) return false;
  const Vec3 pa = position(v[p]), pb = position(v[p + n]), qa = position(v[q]), qb = position(v[q + n]);
  // the merged quad's two triangles (pa, qb, qa) and (pa, pb, qb)
  const Vec3 n1 = cross(minus(qb, pa), minus(qa, pa)), n2 = cross(minus(pb, pa), minus(qb, pa));
  const double len = std::sqrt(dot(minus(pb, pa), minus(pb, pa)));
  const double area2 = dot(n1, n1);
  if (!(area2 > 0) || !(dot(n1, n2) > 0)) return false;
  for (int32_t j = 0; j <= n; ++j) {
    for (const QV_V3C& x : {v[p + j], v[q + j]}) {
      const double off = dot(minus(position(x), pa), n1);
      if (off * off > kFlat * kFlat * len * len * area2) return false;
      if (colour_used && !same_colour(x, v[p])) return false;
    }
    if (j == n) break;
    const Vec3 p0 = position(v[p + j]), p1 = position(v[p + j + 1]);
    const Vec3 q0 = position(v[q + j]), q1 = position(v[q + j + 1]);
    if (dot(cross(minus(q1, p0), minus(q0, p0)), n1) < 0 || dot(cross(minus(p1, p0), minus(q1, p0)), n1) < 0)
      return false;
  }
  return true;
}

void put_quad(std::vector<uint16_t>* out, int32_t p, int32_t q, int32_t n) {
  const uint16_t six[6] = {(uint16_t)p, (uint16_t)(q + n), (uint16_t)q,
                           (uint16_t)p, (uint16_t)(p + n), (uint16_t)(q + n)};
  out->insert(out->end(), six, six + 6);
}

// The quads of one strip run, each longest flat stretch from its start merged.
void merge_run(const uint16_t* g, int32_t quads, const QV_V3C* v, bool colour_used,
               std::vector<uint16_t>* out) {
  int32_t p0 = 0, q0 = 0;
  grid_quad(g, &p0, &q0);
  for (int32_t s = 0; s < quads;) {
    int32_t n = quads - s;
    while (n > 1 && !flat_run(v, p0 + s, q0 + s, n, colour_used)) --n;
    put_quad(out, p0 + s, q0 + s, n);
    s += n;
  }
}

}  // namespace

bool MergeFlatStrips(const uint16_t* indices, int32_t count, const QV_V3C* vertices, int32_t vertex_count,
                     bool colour_used, std::vector<uint16_t>* out) {
  out->clear();
  if (count <= 0) return true;
  if (!indices || !vertices) return false;
  for (int32_t i = 0; i < count; ++i)
    if (indices[i] >= vertex_count) return false;
  out->reserve((size_t)count);
  int32_t i = 0;
  while (i + 6 <= count) {
    const int32_t run = strip_run(indices + i, (count - i) / 6);
    if (run == 0) {
      out->insert(out->end(), indices + i, indices + i + 3);
      i += 3;
      continue;
    }
    merge_run(indices + i, run, vertices, colour_used, out);
    i += 6 * run;
  }
  out->insert(out->end(), indices + i, indices + count);
  return true;
}
