/*
 * Builds a triangle mesh of a rounded rectangle, finds its outline, and spreads colours given
 * along the outline over the inner vertices. A lattice is triangulated and clipped to the shape,
 * the edges used by one triangle are chained into a loop, and the colours, one per loop entry, are
 * then blended by inverse distance or by repeated averaging over neighbours. The one-shot
 * functions do all the colour work per call, while a colormap keeps the flags, outline points and
 * neighbour lists for repeated updates. Arrays are svecs, and the functions with an int status
 * answer 0 or a negative code.
 */
#include "qvsvm_rrect_colormap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rect_geometry.h"
#include "svec.h"

namespace {

constexpr float kRowHeight = 0.8660254f;  // sqrt(3)/2: rows of equilateral triangles
constexpr float kMinArea = 1e-6f;
constexpr float kClipTolerance = 0.0f;  // the geometry library widens it to 1e-6

template <class T>
T* alloc_array(uint64_t count) {
  return static_cast<T*>(svec_alloc(count, sizeof(T)));
}
template <class T>
int32_t length_of(const T* v) {
  return (int32_t)svec_length(v);
}

// Frees a list of neighbour lists and the list itself.
void free_neighbour_lists(int32_t*** lists) {
  // The inner lists go first, because the outer array holds the pointers to them.
  if (!*lists) return;
  const uint64_t n = svec_length(*lists);
  for (uint64_t i = 0; i < n; ++i) svec_free(&(*lists)[i]);
  svec_free(lists);
}

// The list is passed by address because appending can replace the array pointer, also for a list
// that starts as null.
bool append_index(int32_t** list, int32_t v) {
  int32_t* slot = svec_append(list, 1, sizeof(int32_t));
  if (!slot) return false;
  *slot = v;
  return true;
}

bool add_distinct(int32_t** list, int32_t v) {
  const int32_t len = length_of(*list);
  for (int32_t i = 0; i < len; ++i)
    if ((*list)[i] == v) return true;
  return append_index(list, v);
}

// Each vertex's distinct neighbours: b then c for a, a then c for b, a then b for c.
int32_t** build_neighbour_lists(const roundrect_triangle_t* triangles, int32_t n) {
  int32_t** lists = alloc_array<int32_t*>(n);
  if (!lists) return nullptr;
  // Null marks a vertex that has no neighbours yet; add_distinct relies on such a list counting as
  // empty.
  memset(lists, 0, sizeof(int32_t*) * n);
  const int32_t t = length_of(triangles);
  for (int32_t i = 0; i < t; ++i) {
    const int32_t a = triangles[i].v[0], b = triangles[i].v[1], c = triangles[i].v[2];
    const int32_t owner[3] = {a, b, c};
    const int32_t first[3] = {b, a, a};
    const int32_t second[3] = {c, c, b};
    for (int k = 0; k < 3; ++k) {
      // An index outside the mesh gets no list of its own but may still be entered as a neighbour
      // of the others; laplacian_sweep deals with that.
      if (owner[k] < 0 || owner[k] >= n) continue;
      if (!add_distinct(&lists[owner[k]], first[k]) || !add_distinct(&lists[owner[k]], second[k])) {
        free_neighbour_lists(&lists);
        return nullptr;
      }
    }
  }
  return lists;
}

// Flags of the loop's vertices; null when a loop entry names no vertex.
uint8_t* build_boundary_flags(const int32_t* loop, int32_t n, bool* bad_entry) {
  *bad_entry = false;
  // Null is also the answer when memory runs out; bad_entry stays false then, and callers use it
  // to choose their error code.
  uint8_t* flags = alloc_array<uint8_t>(n);
  if (!flags) return nullptr;
  memset(flags, 0, n);
  const int32_t m = length_of(loop);
  for (int32_t j = 0; j < m; ++j) {
    if (loop[j] < 0 || loop[j] >= n) {
      *bad_entry = true;
      svec_free(&flags);
      return nullptr;
    }
    flags[loop[j]] = 1;
  }
  return flags;
}

// Entry j belongs to loop position j, as the colours do. The loop entries are not checked here, so
// build_boundary_flags must have accepted the loop first.
vec2_f32* copy_boundary_points(const vec2_f32* points, const int32_t* loop) {
  const int32_t m = length_of(loop);
  vec2_f32* out = alloc_array<vec2_f32>(m);
  if (!out) return nullptr;
  for (int32_t j = 0; j < m; ++j) out[j] = points[loop[j]];
  return out;
}

// Each boundary vertex takes the colour of the first loop position naming it: writing the loop
// backwards lets the first position win.
void assign_boundary_colours(vec3_f32* field, const int32_t* loop, const vec3_f32* colours) {
  for (int32_t j = length_of(loop) - 1; j >= 0; --j) field[loop[j]] = colours[j];
}

struct DistanceEntry {
  float distance;
  int32_t position;
};

// Inverse-distance weighting of every interior vertex from the K nearest boundary points.
void fill_idw(vec3_f32* field, const vec2_f32* points, int32_t n, const uint8_t* is_boundary,
              const vec2_f32* boundary_points, const int32_t* loop, const vec3_f32* colours, int k,
              float power) {
  const int32_t m = length_of(loop);
  // Done before the allocation below, so the outline has its new colours even if that fails.
  assign_boundary_colours(field, loop, colours);
  DistanceEntry* list = alloc_array<DistanceEntry>(m);
  if (!list) return;  // interior vertices keep what they held
  // A k below 1 uses the whole outline, and a k above m is cut to m, which keeps the selection
  // below within the list.
  const int32_t K = (k < 1) ? m : std::min(k, m);
  for (int32_t i = 0; i < n; ++i) {
    if (is_boundary[i]) continue;
    const vec2_f32 p = points[i];
    for (int32_t j = 0; j < m; ++j) {
      const double dx = p.x - boundary_points[j].x, dy = p.y - boundary_points[j].y;
      list[j] = {(float)std::sqrt(dx * dx + dy * dy), j};
    }
    // Selection sort stopped after K places: the K nearest points come to the front in rising
    // distance, and the order of the rest does not matter.
    for (int32_t j = 0; j < K; ++j) {
      int32_t best = j;
      for (int32_t q = j + 1; q < m; ++q)
        if (list[q].distance < list[best].distance) best = q;
      std::swap(list[j], list[best]);
    }
    float wsum = 0.0f;
    vec3_f32 sum = {0, 0, 0};
    bool exact = false;
    for (int32_t j = 0; j < K && !exact; ++j) {
      const vec3_f32& c = colours[list[j].position];
      // An inner vertex lying on an outline point takes its colour unmixed, whatever was summed
      // before.
      if (list[j].distance < 1e-12f) {
        field[i] = c;
        exact = true;
        break;
      }
      // With power 2, distances 1 and 2 weigh 1 and 0.25, so values 1 and 0 mix to 1 / 1.25 = 0.8.
      // The small term keeps the divisor above zero.
      const float w = 1.0f / (powf(list[j].distance, power) + 1e-12f);
      wsum += w;
      sum.x += w * c.x;
      sum.y += w * c.y;
      sum.z += w * c.z;
    }
    // If every weight has vanished, as when the powers overflow to infinity, the vertex keeps its
    // earlier colour instead of dividing by zero.
    if (!exact && wsum > 0.0f) field[i] = {sum.x / wsum, sum.y / wsum, sum.z / wsum};
  }
  svec_free(&list);
}

// m must not be 0; the callers reject an empty loop beforehand. A vertex named twice in the loop
// counts twice.
vec3_f32 boundary_mean(const vec3_f32* colours, int32_t m) {
  vec3_f32 s = {0, 0, 0};
  for (int32_t j = 0; j < m; ++j) s.x += colours[j].x, s.y += colours[j].y, s.z += colours[j].z;
  return {s.x / m, s.y / m, s.z / m};
}

// Flags and loop describe the same vertices, so together the two steps write every entry, and the
// field may come in uninitialised.
void start_laplacian_field(vec3_f32* field, int32_t n, const uint8_t* is_boundary, const int32_t* loop,
                           const vec3_f32* colours) {
  const vec3_f32 mean = boundary_mean(colours, length_of(loop));
  for (int32_t i = 0; i < n; ++i)
    if (!is_boundary[i]) field[i] = mean;
  assign_boundary_colours(field, loop, colours);
}

// One Jacobi sweep from cur into next; answers the largest change.
float laplacian_sweep(const vec3_f32* cur, vec3_f32* next, int32_t n, const uint8_t* is_boundary,
                      int32_t* const* neighbours) {
  float largest = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t count = length_of(neighbours[i]);
    // Outline vertices stay fixed and isolated ones have nothing to average, but both must be
    // copied because next becomes the current field.
    if (is_boundary[i] || count == 0) {
      next[i] = cur[i];
      continue;
    }
    vec3_f32 s = {0, 0, 0};
    for (int32_t q = 0; q < count; ++q) {
      const int32_t v = neighbours[i][q];
      if (v < 0 || v >= n) continue;  // counted, adds nothing
      s.x += cur[v].x, s.y += cur[v].y, s.z += cur[v].z;
    }
    // Neighbours with 0, 0, 1 and 1 give 0.5. Only cur is read, so the result does not depend on
    // the order of the vertices.
    next[i] = {s.x / count, s.y / count, s.z / count};
    const float dx = next[i].x - cur[i].x, dy = next[i].y - cur[i].y, dz = next[i].z - cur[i].z;
    largest = std::max(largest, sqrtf(dx * dx + dy * dy + dz * dz));
  }
  return largest;
}

// Common checks of the one-shot colour functions: -1 null, -2 empty, -3 colour count.
int check_colour_inputs(const vec2_f32* points, const int32_t* loop, const vec3_f32* colours,
                        const void* out) {
  // The null test comes first because the length tests read the arrays.
  if (!points || !loop || !colours || !out) return -1;
  if (svec_length(points) == 0 || svec_length(loop) == 0) return -2;
  if (svec_length(colours) != svec_length(loop)) return -3;
  return 0;
}

// The limits belong to both adjoining quadrants, so a direction exactly along an axis is accepted
// on either side.
bool in_quadrant(float x, float y, int quadrant) {
  switch (quadrant) {
    case 0:
      return x >= 0 && y >= 0;  // top right
    case 1:
      return x <= 0 && y >= 0;  // top left
    case 2:
      return x <= 0 && y <= 0;  // bottom left
    default:
      return x >= 0 && y <= 0;  // bottom right
  }
}

struct ClosestCandidate {
  bool found = false;
  vec2_f32 best{};
  float best_d2 = 0.0f;
  void offer(vec2_f32 p, vec2_f32 c) {
    const float dx = c.x - p.x, dy = c.y - p.y, d2 = dx * dx + dy * dy;
    // On equal distance the earlier offer stays, so the order of the offers decides ties.
    if (!found || d2 < best_d2) best = c, best_d2 = d2, found = true;
  }
};

vec2_f32 closest_on_segment(vec2_f32 p, vec2_f32 a, vec2_f32 b) {
  const float ex = b.x - a.x, ey = b.y - a.y, len2 = ex * ex + ey * ey;
  // A radius of half the width shrinks the straight edge to a point, and the division below would
  // then be by about zero.
  if (len2 < 1e-6f) return a;
  // u is the position along the segment. For a segment from x = 0 to 10, a point at x = 14 gives
  // 1.4, clamped to 1, the end b.
  const float u = std::clamp(((p.x - a.x) * ex + (p.y - a.y) * ey) / len2, 0.0f, 1.0f);
  return {a.x + u * ex, a.y + u * ey};
}

// The nearest point of the full circle counts only if it lies on this quarter. Otherwise an end of
// the arc is nearest, and the adjoining straight edges offer those ends.
void offer_arc(ClosestCandidate& cc, vec2_f32 p, vec2_f32 centre, float r, int quadrant) {
  static const float kDiag[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  const float dx = p.x - centre.x, dy = p.y - centre.y;
  const float len = (float)std::sqrt((double)dx * dx + (double)dy * dy);
  float ux, uy;
  // A point at the centre has no direction and is equally far from the whole arc; the middle of
  // the arc is taken instead of dividing by zero.
  if (std::fabs(len) < 1e-6f) {
    ux = kDiag[quadrant][0] * (float)M_SQRT1_2, uy = kDiag[quadrant][1] * (float)M_SQRT1_2;
  } else {
    ux = dx / len, uy = dy / len;
  }
  if (in_quadrant(ux, uy, quadrant)) cc.offer(p, {centre.x + r * ux, centre.y + r * uy});
}

// A triangle with any index out of range is refused, so the later steps can index the vertices
// without checks.
bool touches_inside(const roundrect_triangle_t& tri, int32_t n, const uint8_t* inside) {
  bool any_inside = false;
  for (int k = 0; k < 3; ++k) {
    if (tri.v[k] < 0 || tri.v[k] >= n) return false;
    any_inside = any_inside || inside[tri.v[k]];
  }
  return any_inside;
}

// Triangles kept by the clip, in order: valid indices and at least one vertex inside the outline.
// False when the array cannot be allocated.
bool keep_triangles_touching_inside(const roundrect_triangle_t* tris, int32_t n, const uint8_t* inside,
                                    roundrect_triangle_t** kept) {
  const int32_t t = length_of(tris);
  int32_t count = 0;
  // The first pass counts and the second fills; both must use the same test or the array would not
  // fit.
  for (int32_t i = 0; i < t; ++i) count += touches_inside(tris[i], n, inside) ? 1 : 0;
  *kept = nullptr;
  // No triangle left is a success with a null array, not an error.
  if (count == 0) return true;
  if (!(*kept = alloc_array<roundrect_triangle_t>(count))) return false;
  for (int32_t i = 0, o = 0; i < t; ++i)
    if (touches_inside(tris[i], n, inside)) (*kept)[o++] = tris[i];
  return true;
}

// Half the absolute cross product, so the winding does not matter. Corners (0,0), (4,0), (0,3)
// give 12 / 2 = 6.
float triangle_area(const vec2_f32* p, const roundrect_triangle_t& t) {
  const vec2_f32 a = p[t.v[0]], b = p[t.v[1]], c = p[t.v[2]];
  return std::fabs((c.y - a.y) * (b.x - a.x) - (b.y - a.y) * (c.x - a.x)) * 0.5f;
}

// A null drop counts all triangles. The flags are cleared first, so the same array can serve a
// second pass after some triangles were dropped.
void mark_used(uint8_t* used, int32_t n, const roundrect_triangle_t* tris, const uint8_t* drop) {
  memset(used, 0, n);
  const int32_t t = length_of(tris);
  for (int32_t i = 0; i < t; ++i)
    if (!drop || !drop[i])
      for (int k = 0; k < 3; ++k) used[tris[i].v[k]] = 1;
}

// Compacts the used vertices in their order and remaps the remaining triangles onto them.
int compact_mesh(const vec2_f32* points, int32_t n, const roundrect_triangle_t* tris, const uint8_t* drop,
                 const uint8_t* used, vec2_f32** out_points, roundrect_triangle_t** out_triangles) {
  int32_t* remap = alloc_array<int32_t>(n);
  if (!remap) return -4;
  int32_t used_count = 0, kept_count = 0;
  // Used flags 1, 0, 1 give the new numbers 0, -1, 1.
  for (int32_t i = 0; i < n; ++i) remap[i] = used[i] ? used_count++ : -1;
  const int32_t t = length_of(tris);
  for (int32_t i = 0; i < t; ++i) kept_count += drop[i] ? 0 : 1;
  vec2_f32* new_points = used_count ? alloc_array<vec2_f32>(used_count) : nullptr;
  roundrect_triangle_t* new_tris = kept_count ? alloc_array<roundrect_triangle_t>(kept_count) : nullptr;
  // A null array is a failure only when it should have held something; an empty mesh comes out as
  // two nulls and 0.
  if ((used_count && !new_points) || (kept_count && !new_tris)) {
    svec_free(&remap), svec_free(&new_points), svec_free(&new_tris);
    return -4;
  }
  for (int32_t i = 0; i < n; ++i)
    if (used[i]) new_points[remap[i]] = points[i];
  for (int32_t i = 0, o = 0; i < t; ++i) {
    if (drop[i]) continue;
    // No -1 can appear here as long as used was marked with this same drop array.
    for (int k = 0; k < 3; ++k) new_tris[o].v[k] = remap[tris[i].v[k]];
    ++o;
  }
  svec_free(&remap);
  *out_points = new_points;
  *out_triangles = new_tris;
  return 0;
}

// Edge of the boundary-edge count table.
struct EdgeSlot {
  int32_t lo, hi, count;
};

// Ordering the ends gives an edge the same key in both triangles that share it, whichever way each
// one runs. Collisions move on to the next slot, wrapping at the end.
void count_edge(EdgeSlot* table, uint32_t size, int32_t a, int32_t b) {
  const int32_t lo = std::min(a, b), hi = std::max(a, b);
  const uint32_t h = ((uint32_t)hi * 19349663u) ^ ((uint32_t)lo * 73856093u);
  const uint32_t home = h % size;
  for (uint32_t i = 0; i < size; ++i) {
    EdgeSlot& s = table[(home + i) % size];
    // A count of 0 means a free slot, so the table must be zeroed before the first edge.
    if (s.count == 0) {
      s = {lo, hi, 1};
      return;
    }
    if (s.lo == lo && s.hi == hi) {
      ++s.count;
      return;
    }
  }
}

// Walks the boundary graph from the first collected edge's lo vertex.
int walk_boundary(const EdgeSlot* edges, int32_t e, int32_t** out_loop) {
  // Loop vertices are found by number, so the adjacency array reaches up to the largest vertex
  // number on an edge, and most inner entries may stay null.
  int32_t largest = 0;
  for (int32_t i = 0; i < e; ++i) largest = std::max(largest, edges[i].hi);
  int32_t** adjacency = alloc_array<int32_t*>((uint64_t)largest + 1);
  if (!adjacency) return -5;
  memset(adjacency, 0, sizeof(int32_t*) * ((size_t)largest + 1));
  for (int32_t i = 0; i < e; ++i) {
    if (!append_index(&adjacency[edges[i].lo], edges[i].hi) ||
        !append_index(&adjacency[edges[i].hi], edges[i].lo)) {
      free_neighbour_lists(&adjacency);
      return -5;
    }
  }
  const int32_t s = edges[0].lo;
  int32_t* loop = alloc_array<int32_t>(1);
  if (!loop) {
    free_neighbour_lists(&adjacency);
    return -5;
  }
  loop[0] = s;
  int32_t previous = -1, current = s;
  // A plain ring of e edges closes after e steps; the bound ends the walk on outlines that do not
  // return to the start.
  for (int32_t step = 0; step < 2 * e; ++step) {
    const int32_t* list = adjacency[current];
    const int32_t len = length_of(list);
    int32_t next = -1;
    // Taking the first neighbour other than the one just left keeps the walk moving forward. At
    // the start previous is -1, so the first stored neighbour sets the direction.
    for (int32_t q = 0; q < len && next < 0; ++q)
      if (list[q] != previous) next = list[q];
    // The start is not repeated at the end: a single triangle gives three entries. A dead end also
    // stops the walk and still counts as success.
    if (next == -1 || next == s) break;
    int32_t* slot = svec_append(&loop, 1, sizeof(int32_t));
    if (!slot) {
      svec_free(&loop), free_neighbour_lists(&adjacency);
      return -5;
    }
    *slot = next;
    previous = current;
    current = next;
  }
  free_neighbour_lists(&adjacency);
  *out_loop = loop;
  return 0;
}

}  // namespace

// Offers the nearest point of each straight edge and each corner arc and keeps the closest. The
// rectangle must have y pointing up, with top above bottom, since the arc centres are placed
// inward from that.
vec2_f32 roundrect_closest_point(vec2_f32 p, const rect_f32* rect, float r_top, float r_bottom) {
  const float x0 = rect->left, ya = rect->top, x1 = rect->right, yb = rect->bottom;
  ClosestCandidate cc;
  if (r_top <= (x1 - x0) / 2) cc.offer(p, closest_on_segment(p, {x0 + r_top, ya}, {x1 - r_top, ya}));
  if (r_bottom <= (x1 - x0) / 2) cc.offer(p, closest_on_segment(p, {x0 + r_bottom, yb}, {x1 - r_bottom, yb}));
  // The sides exist only if the two radii fit into the height; a height of 10 with radii 6 and 5
  // has none.
  if (r_bottom <= std::fabs(ya - yb) - r_top) {
    cc.offer(p, closest_on_segment(p, {x0, yb + r_bottom}, {x0, ya - r_top}));
    cc.offer(p, closest_on_segment(p, {x1, yb + r_bottom}, {x1, ya - r_top}));
  }
  if (r_top > 0) {
    offer_arc(cc, p, {x1 - r_top, ya - r_top}, r_top, 0);
    offer_arc(cc, p, {x0 + r_top, ya - r_top}, r_top, 1);
  }
  if (r_bottom > 0) {
    offer_arc(cc, p, {x0 + r_bottom, yb + r_bottom}, r_bottom, 2);
    offer_arc(cc, p, {x1 - r_bottom, yb + r_bottom}, r_bottom, 3);
  }
  // If no piece was offered, the point comes back unchanged.
  return cc.found ? cc.best : p;
}

int build_roundrect_lattice(const rect_f32* rect, float spacing, roundrect_lattice_t* out) {
  const float W = rect->right - rect->left, H = rect->top - rect->bottom;
  // The spacing is adjusted to a whole number of cells so the lattice ends exactly on the edges.
  // For 100 x 50 with spacing 10 there are 10 cells of 10 across and, as 50 / 8.66 rounds to 6, 6
  // rows of cells 8.33 high.
  const int32_t nx = std::max(1L, lroundf(W / spacing));
  const int32_t ny = std::max(1L, lroundf(H / (spacing * kRowHeight)));
  const int32_t rows = ny + 1;
  const float dx = W / nx, dy = H / ny;
  int32_t* row_start = alloc_array<int32_t>(rows);
  int32_t* row_count = alloc_array<int32_t>(rows);
  if (!row_start || !row_count) {
    // Either allocation may have succeeded, so both are released.
    svec_free(&row_start), svec_free(&row_count);
    return -2;
  }
  int32_t total = 0;
  for (int32_t j = 0; j < rows; ++j) {
    row_start[j] = total;
    // With nx = 10, even rows hold 11 points from edge to edge and odd rows 12, from half a cell
    // before the left edge to half a cell past the right.
    row_count[j] = (j % 2 == 0) ? nx + 1 : nx + 2;
    total += row_count[j];
  }
  vec2_f32* points = alloc_array<vec2_f32>(total);
  if (!points) {
    svec_free(&row_start), svec_free(&row_count);
    return -3;
  }
  for (int32_t j = 0; j < rows; ++j) {
    const float y = rect->bottom + j * dy;
    const float shift = (j % 2 == 0) ? 0.0f : -0.5f;  // odd rows stick out half a cell each side
    for (int32_t i = 0; i < row_count[j]; ++i) points[row_start[j] + i] = {rect->left + (i + shift) * dx, y};
  }
  *out = {points, row_start, row_count, rows};
  return 0;
}

int build_lattice_triangles(const int32_t* row_start, const int32_t* row_count, int32_t rows,
                            roundrect_triangle_t** out_triangles) {
  if (!row_start || !row_count || !out_triangles) return -1;
  int64_t total = 0;
  // Rows of p and q points enclose p + q - 2 triangles: 11 and 12 give 21. The loops below must
  // produce exactly this number.
  for (int32_t j = 0; j + 1 < rows; ++j) total += row_count[j] + row_count[j + 1] - 2;
  roundrect_triangle_t* tris = total ? alloc_array<roundrect_triangle_t>(total) : nullptr;
  if (total && !tris) return -2;
  int64_t o = 0;
  for (int32_t j = 0; j + 1 < rows; ++j) {
    const int32_t a = row_start[j], b = row_start[j + 1], p = row_count[j], q = row_count[j + 1];
    // The shorter, even row leads in both cases: it is the lower row here and the upper one in the
    // other branch. Each of its points adds a triangle to the opposite edge of the longer row and,
    // except for the first, one to its own left neighbour.
    if (j % 2 == 0) {
      for (int32_t i = 0; i < p; ++i) {
        if (i < q - 1) tris[o++] = {{a + i, b + i, b + i + 1}};
        if (i > 0) tris[o++] = {{a + i, a + i - 1, b + i}};
      }
    } else {
      for (int32_t i = 0; i < q; ++i) {
        if (i < p - 1) tris[o++] = {{b + i, a + i, a + i + 1}};
        if (i > 0) tris[o++] = {{b + i, b + i - 1, a + i}};
      }
    }
  }
  *out_triangles = tris;
  return 0;
}

// Changes points in place, moving some onto the outline, so a caller must not expect its input
// back. The results are new arrays without the unused vertices.
int clip_mesh_to_roundrect(vec2_f32* points, const roundrect_triangle_t* triangles, const rect_f32* rect,
                           float r_top, float r_bottom, vec2_f32** out_points,
                           roundrect_triangle_t** out_triangles) {
  if (!points || !triangles || !rect || !out_points || !out_triangles) return -1;
  const int32_t n = length_of(points);
  const float radii[4] = {r_top, r_top, r_bottom, r_bottom};
  uint8_t* inside = alloc_array<uint8_t>(n);
  if (!inside) return -2;
  for (int32_t i = 0; i < n; ++i) inside[i] = !rrect_outside_corners(points[i], rect, radii, kClipTolerance);
  roundrect_triangle_t* kept = nullptr;
  const bool kept_ok = keep_triangles_touching_inside(triangles, n, inside, &kept);
  uint8_t* used = alloc_array<uint8_t>(n);
  const int32_t k = length_of(kept);
  uint8_t* drop = k ? alloc_array<uint8_t>(k) : nullptr;
  if (!kept_ok || !used || (k && !drop)) {
    svec_free(&inside), svec_free(&kept), svec_free(&used), svec_free(&drop);
    return -3;
  }
  mark_used(used, n, kept, nullptr);
  // Only outside vertices of kept triangles move, which pulls the ragged rim onto the outline;
  // vertices no triangle uses are removed later.
  for (int32_t i = 0; i < n; ++i)
    if (used[i] && !inside[i]) points[i] = roundrect_closest_point(points[i], rect, r_top, r_bottom);
  // Pulling vertices onto the outline can flatten a triangle. The negated comparison also drops
  // one whose area is not a number.
  for (int32_t i = 0; i < k; ++i) drop[i] = !(triangle_area(points, kept[i]) > kMinArea);
  // Marked again because a vertex may have belonged only to triangles just dropped.
  mark_used(used, n, kept, drop);
  const int rc = compact_mesh(points, n, kept, drop, used, out_points, out_triangles);
  svec_free(&inside), svec_free(&kept), svec_free(&used), svec_free(&drop);
  return rc;
}

int build_roundrect_mesh_rect(vec2_f32** out_points, roundrect_triangle_t** out_triangles,
                              const rect_f32* rect, float r_top, float r_bottom, float spacing) {
  if (!out_points || !out_triangles || !rect) return -1;
  // Written as a negation so that NaN is rejected too.
  if (!(spacing > 0.0f)) return -2;
  rect_f32 r;
  // After this top lies above bottom, as the lattice and the closest-point search expect.
  rect_f32_normalize_gl(&r, rect);
  const float W = r.right - r.left, H = r.top - r.bottom;
  if (!(W > 0.0f) || !(H > 0.0f)) return -3;
  // Capping at half the shorter side keeps opposite arcs from overlapping: on 100 x 50 a radius of
  // 40 becomes 25.
  const float half = std::min(W / 2, H / 2);
  r_top = r_top < 0 ? 0.0f : std::min(r_top, half);
  r_bottom = r_bottom < 0 ? 0.0f : std::min(r_bottom, half);
  roundrect_lattice_t lattice{};
  int rc = build_roundrect_lattice(&r, spacing, &lattice);
  if (rc != 0) return rc;
  roundrect_triangle_t* tris = nullptr;
  rc = build_lattice_triangles(lattice.row_start, lattice.row_count, lattice.rows, &tris);
  vec2_f32* points = nullptr;
  roundrect_triangle_t* clipped = nullptr;
  if (rc == 0) rc = clip_mesh_to_roundrect(lattice.points, tris, &r, r_top, r_bottom, &points, &clipped);
  // The lattice is released on success and failure alike; clipping has already copied what it
  // keeps.
  svec_free(&lattice.points), svec_free(&lattice.row_start), svec_free(&lattice.row_count), svec_free(&tris);
  if (rc != 0) return rc;
  *out_points = points;
  *out_triangles = clipped;
  return 0;
}

int extract_boundary_loop(const roundrect_triangle_t* triangles, int32_t** out_loop) {
  if (!triangles || !out_loop) return -1;
  const int32_t t = length_of(triangles);
  if (t == 0) return -2;
  // t triangles have at most 3t different edges, so 4t slots always leave a free one and every
  // edge finds a place.
  const uint32_t size = 4u * (uint32_t)t;
  EdgeSlot* table = alloc_array<EdgeSlot>(size);
  if (!table) return -3;
  memset(table, 0, sizeof(EdgeSlot) * size);
  for (int32_t i = 0; i < t; ++i) {
    const int32_t a = triangles[i].v[0], b = triangles[i].v[1], c = triangles[i].v[2];
    count_edge(table, size, a, b);
    count_edge(table, size, b, c);
    count_edge(table, size, a, c);
  }
  // boundary edges, in slot order, compacted to the front of the table
  int32_t e = 0;
  // An edge seen once has a triangle on one side only and so lies on the outline; inner edges are
  // seen twice. Since e does not pass i, no slot is overwritten before it is read.
  for (uint32_t i = 0; i < size; ++i)
    if (table[i].count == 1) table[e++] = table[i];
  // A mesh whose edges are all shared, such as a closed surface, has no outline and answers -4.
  int rc = e == 0 ? -4 : walk_boundary(table, e, out_loop);
  svec_free(&table);
  return rc;
}

int compute_colors_idw(const vec2_f32* points, const int32_t* loop, const vec3_f32* boundary_colors,
                       vec3_f32** out_colors, int k, float power) {
  int rc = check_colour_inputs(points, loop, boundary_colors, out_colors);
  if (rc != 0) return rc;
  const int32_t n = length_of(points);
  bool bad_entry = false;
  uint8_t* flags = build_boundary_flags(loop, n, &bad_entry);
  if (!flags) return bad_entry ? -2 : -4;
  vec2_f32* bpoints = copy_boundary_points(points, loop);
  if (!bpoints) {
    svec_free(&flags);
    return -5;
  }
  vec3_f32* field = alloc_array<vec3_f32>(n);
  if (!field) {
    svec_free(&flags), svec_free(&bpoints);
    return -6;
  }
  // Inner vertices that fill_idw cannot colour stay zero instead of holding leftover memory.
  memset(field, 0, sizeof(vec3_f32) * n);
  fill_idw(field, points, n, flags, bpoints, loop, boundary_colors, k, power);
  svec_free(&flags), svec_free(&bpoints);
  *out_colors = field;
  return 0;
}

int compute_colors_laplacian(const vec2_f32* points, const roundrect_triangle_t* triangles,
                             const int32_t* loop, const vec3_f32* boundary_colors, vec3_f32** out_colors,
                             int max_iterations, float tolerance) {
  int rc = check_colour_inputs(points, loop, boundary_colors, out_colors);
  if (rc != 0) return rc;
  if (!triangles) return -1;
  const int32_t n = length_of(points);
  int32_t** neighbours = build_neighbour_lists(triangles, n);
  if (!neighbours) return -4;
  bool bad_entry = false;
  uint8_t* flags = build_boundary_flags(loop, n, &bad_entry);
  if (!flags) {
    free_neighbour_lists(&neighbours);
    return bad_entry ? -2 : -5;
  }
  vec3_f32* cur = alloc_array<vec3_f32>(n);
  vec3_f32* next = alloc_array<vec3_f32>(n);
  if (!cur || !next) {
    free_neighbour_lists(&neighbours), svec_free(&flags), svec_free(&cur), svec_free(&next);
    return -6;
  }
  // Neither array was cleared; this fills cur completely, and each sweep fills next completely.
  start_laplacian_field(cur, n, flags, loop, boundary_colors);
  for (int it = 0; it < max_iterations; ++it) {
    const float change = laplacian_sweep(cur, next, n, flags, neighbours);
    // The newest field is in cur after the swap, so stopping on the tolerance keeps the last
    // sweep. With a tolerance of 0 all max_iterations sweeps run, and with no iterations the
    // starting field is the result.
    std::swap(cur, next);
    if (change < tolerance) break;
  }
  free_neighbour_lists(&neighbours), svec_free(&flags), svec_free(&next);
  *out_colors = cur;
  return 0;
}

// Points and triangles are borrowed: the colormap stores the pointers, and the points must outlive
// it because the inverse-distance update reads them. The loop is copied, so the caller may release
// its own.
int roundrect_colormap_init(roundrect_colormap_t* cm, vec2_f32* points, roundrect_triangle_t* triangles,
                            const int32_t* loop) {
  if (!cm || !points || !triangles || !loop) return -1;
  // Zeroing first lets a failed setup be undone by the normal free function, whichever arrays
  // exist by then.
  memset(cm, 0, sizeof *cm);
  cm->points = points;
  cm->triangles = triangles;
  cm->vertex_count = length_of(points);
  cm->boundary_count = length_of(loop);
  if (cm->vertex_count == 0 || cm->boundary_count == 0) return -2;
  cm->boundary = static_cast<int32_t*>(svec_from_array(loop, cm->boundary_count, sizeof(int32_t)));
  if (!cm->boundary) return -3;
  bool bad_entry = false;
  int rc = 0;
  // The chain stops at the first failure. The flags come first because they check the loop entries
  // that the point copy then uses as indices.
  if (!(cm->is_boundary = build_boundary_flags(loop, cm->vertex_count, &bad_entry)))
    rc = bad_entry ? -2 : -4;
  else if (!(cm->boundary_points = copy_boundary_points(points, loop)))
    rc = -5;
  else if (!(cm->neighbors = build_neighbour_lists(triangles, cm->vertex_count)))
    rc = -6;
  else if (!(cm->colors = alloc_array<vec3_f32>(cm->vertex_count)))
    rc = -7;
  if (rc != 0) {
    roundrect_colormap_free(cm);
    return rc;
  }
  memset(cm->colors, 0, sizeof(vec3_f32) * cm->vertex_count);
  return 0;
}

// Leaves the borrowed points and triangles to their owner. Clearing the struct makes later updates
// answer null.
void roundrect_colormap_free(roundrect_colormap_t* cm) {
  if (!cm) return;
  svec_free(&cm->boundary);
  svec_free(&cm->boundary_points);
  svec_free(&cm->is_boundary);
  svec_free(&cm->colors);
  free_neighbour_lists(&cm->neighbors);
  memset(cm, 0, sizeof *cm);
}

namespace {
bool update_allowed(const roundrect_colormap_t* cm, const vec3_f32* colours) {
  // The colours are read by loop position, so a shorter array would be read past its end. A
  // colormap whose setup failed or that was freed has no colour array and is refused.
  return cm && cm->points && cm->colors && colours && length_of(colours) == cm->boundary_count;
}
}  // namespace

// The answer is the colormap's own array: the next update overwrites it, roundrect_colormap_free
// releases it, and the caller must not.
vec3_f32* roundrect_colormap_update_idw(roundrect_colormap_t* cm, const vec3_f32* boundary_colors, int k,
                                        float power) {
  if (!update_allowed(cm, boundary_colors)) return nullptr;
  fill_idw(cm->colors, cm->points, cm->vertex_count, cm->is_boundary, cm->boundary_points, cm->boundary,
           boundary_colors, k, power);
  return cm->colors;
}

vec3_f32* roundrect_colormap_update_laplacian(roundrect_colormap_t* cm, const vec3_f32* boundary_colors,
                                              int max_iterations, float tolerance) {
  if (!update_allowed(cm, boundary_colors)) return nullptr;
  // Allocated before the field is touched, so a null answer leaves the previous colours intact.
  vec3_f32* next = alloc_array<vec3_f32>(cm->vertex_count);
  if (!next) return nullptr;
  const int32_t n = cm->vertex_count;
  start_laplacian_field(cm->colors, n, cm->is_boundary, cm->boundary, boundary_colors);
  for (int it = 0; it < max_iterations; ++it) {
    const float change = laplacian_sweep(cm->colors, next, n, cm->is_boundary, cm->neighbors);
    // Copied back rather than swapped, so the array keeps its address and pointers from earlier
    // updates still lead to the current colours.
    memcpy(cm->colors, next, sizeof(vec3_f32) * n);
    if (change < tolerance) break;
  }
  svec_free(&next);
  return cm->colors;
}
