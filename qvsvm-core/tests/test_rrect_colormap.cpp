// Rounded-rectangle colour map: lattice and clip geometry, the boundary loop, and the two colour
// interpolations in their one-shot and record forms.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

#include "qvsvm_rrect_colormap.h"
#include "rect_geometry.h"
#include "svec.h"

namespace {

// The functions under test read array lengths with svec_length, so literals have to become svec
// arrays first. The caller releases the result with svec_free.
template <class T>
T* make_array(std::initializer_list<T> items) {
  return static_cast<T*>(svec_from_array(items.begin(), items.size(), sizeof(T)));
}

// A built mesh with its loop, freed at the end of the test.
struct Mesh {
  vec2_f32* points = nullptr;
  roundrect_triangle_t* tris = nullptr;
  int32_t* loop = nullptr;
  int rc = 0;
  // The loop is extracted only from a mesh that was built, so rc keeps the first failure and loop
  // stays null after it. Tests assert rc == 0 before they use the arrays.
  Mesh(rect_f32 r, float r_top, float r_bottom, float spacing) {
    rc = build_roundrect_mesh_rect(&points, &tris, &r, r_top, r_bottom, spacing);
    if (rc == 0) rc = extract_boundary_loop(tris, &loop);
  }
  // Running in the destructor, this also releases the arrays when a failed ASSERT leaves the test
  // early.
  ~Mesh() { svec_free(&points), svec_free(&tris), svec_free(&loop); }
  // Counts of vertices, then of triangles and of loop entries below, each read from the array
  // itself so that they cannot drift from the data.
  int32_t n() const { return (int32_t)svec_length(points); }
  int32_t t() const { return (int32_t)svec_length(tris); }
  int32_t m() const { return (int32_t)svec_length(loop); }
};

// Entry j belongs to vertex loop[j], not to vertex j, which is the order the colour functions
// expect. The colour is linear in the position, so neighbours on the outline differ: a vertex at
// (40, 10) gets (0.4, 0.2, 0.8). The caller frees the array.
vec3_f32* colours_along_loop(const Mesh& mesh) {
  vec3_f32* c = static_cast<vec3_f32*>(svec_alloc(mesh.m(), sizeof(vec3_f32)));
  for (int32_t j = 0; j < mesh.m(); ++j) {
    const vec2_f32 p = mesh.points[mesh.loop[j]];
    c[j] = {p.x * 0.01f, p.y * 0.02f, 1.0f - p.x * 0.005f};
  }
  return c;
}

// Starts from all vertex indices and strikes out those on the loop, leaving the vertices whose
// colours are interpolated rather than given.
std::set<int32_t> interior_vertices(const Mesh& mesh) {
  std::set<int32_t> all;
  for (int32_t i = 0; i < mesh.n(); ++i) all.insert(i);
  for (int32_t j = 0; j < mesh.m(); ++j) all.erase(mesh.loop[j]);
  return all;
}

float distance(vec3_f32 a, vec3_f32 b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

}  // namespace

TEST(RoundRectLattice, RowCountsAndTriangleCountsBeforeClipping) {
  struct Case {
    rect_f32 rect;
    float spacing;
    std::vector<int32_t> row_counts;
    // A strip between rows of a and b points yields a + b - 2 triangles. Seven rows alternating 11
    // and 12 make 6 * 21 = 126, and the oversized spacing leaves one strip with 2 + 3 - 2 = 3.
    int32_t triangles;
  } cases[] = {
      {{0, 50, 100, 0}, 10, {11, 12, 11, 12, 11, 12, 11}, 126},
      {{0, 50, 100, 0}, 500, {2, 3}, 3},
  };
  for (const Case& c : cases) {
    roundrect_lattice_t lat{};
    ASSERT_EQ(build_roundrect_lattice(&c.rect, c.spacing, &lat), 0);
    // Fatal on a mismatch, because the loop below indexes the expected counts by row.
    ASSERT_EQ(lat.rows, (int32_t)c.row_counts.size());
    int32_t total = 0;
    for (int32_t j = 0; j < lat.rows; ++j) {
      EXPECT_EQ(lat.row_count[j], c.row_counts[j]) << "row " << j;
      // Rows are stored back to back, so each start is the sum of the counts before it: 0, 11, 23,
      // 34 and so on. The triangle builder relies on this to turn a row and column into a vertex
      // index.
      EXPECT_EQ(lat.row_start[j], total);
      total += lat.row_count[j];
    }
    EXPECT_EQ((int32_t)svec_length(lat.points), total);
    // odd rows start half a cell left of the rectangle
    EXPECT_LT(lat.points[lat.row_start[1]].x, c.rect.left);
    roundrect_triangle_t* tris = nullptr;
    ASSERT_EQ(build_lattice_triangles(lat.row_start, lat.row_count, lat.rows, &tris), 0);
    EXPECT_EQ((int32_t)svec_length(tris), c.triangles);
    // The lattice hands out three separate arrays that the caller owns, in addition to the
    // triangles.
    svec_free(&tris), svec_free(&lat.points), svec_free(&lat.row_start), svec_free(&lat.row_count);
  }
}

TEST(RoundRectMesh, StaysInsideTheOutlineWithoutDegenerateTriangles) {
  struct Case {
    rect_f32 rect;
    float r_top, r_bottom, spacing;
    // A radius is limited to half the shorter side and to no less than zero: for the 20 by 10
    // rectangle 100 becomes 5, for 100 by 50 the radius 50 becomes 25, and -4 becomes 0.
    float effective_top, effective_bottom;  // after clamping
  } cases[] = {
      {{0, 50, 100, 0}, 0, 0, 10, 0, 0},         // square corners: odd-row ends pulled onto the sides
      {{0, 50, 100, 0}, 12, 5, 7, 12, 5},        // both radii
      {{0, 10, 20, 0}, 100, 100, 2, 5, 5},       // radii clamped to half the shorter side
      {{-30, -10, 30, 40}, -4, 8, 5, -0.0f, 8},  // negative radius: square corners; screen orientation
      {{100, 0, 0, 50}, 50, 50, 3, 25, 25},      // reversed edges, full semicircle ends
  };
  for (const Case& c : cases) {
    Mesh mesh(c.rect, c.r_top, c.r_bottom, c.spacing);
    ASSERT_EQ(mesh.rc, 0);
    ASSERT_GT(mesh.t(), 0);
    rect_f32 gl;
    // The cases mix screen, GL and reversed edges, while the outline check needs one orientation,
    // so the rectangle is normalised first.
    rect_f32_normalize_gl(&gl, &c.rect);
    // The top pair comes first and the bottom pair second. Left and right share a value, so their
    // order within a pair does not matter.
    const float radii[4] = {c.effective_top, c.effective_top, c.effective_bottom, c.effective_bottom};
    for (int32_t i = 0; i < mesh.n(); ++i)
      EXPECT_FALSE(rrect_outside_corners(mesh.points[i], &gl, radii, 1e-3f))
          << "vertex " << i << " at " << mesh.points[i].x << ", " << mesh.points[i].y;
    std::vector<bool> used(mesh.n(), false);
    for (int32_t k = 0; k < mesh.t(); ++k) {
      const int32_t* v = mesh.tris[k].v;
      for (int q = 0; q < 3; ++q) {
        // These bounds checks are fatal since the index is used right after them.
        ASSERT_GE(v[q], 0);
        ASSERT_LT(v[q], mesh.n());
        used[v[q]] = true;
      }
      const vec2_f32 a = mesh.points[v[0]], b = mesh.points[v[1]], d = mesh.points[v[2]];
      // Half the absolute cross product is the triangle's area. Taking the absolute value accepts
      // either winding; what must not remain after clipping are slivers of almost no area.
      EXPECT_GT(std::fabs((d.y - a.y) * (b.x - a.x) - (b.y - a.y) * (d.x - a.x)) * 0.5f, 1e-6f);
    }
    // Clipping drops triangles, and vertices that only they used must go with them.
    for (int32_t i = 0; i < mesh.n(); ++i) EXPECT_TRUE(used[i]) << "unused vertex " << i;
  }
}

TEST(RoundRectMesh, ClosestOutlinePointOnSidesAndArcs) {
  const rect_f32 r = {0, 50, 100, 0};  // GL orientation
  struct Case {
    // The arc case by numbers: the top-right arc is centred at (90, 40), (102, 56) lies (12, 16)
    // from it at distance 20, and scaling that to the radius 10 gives (6, 8), so the point is (96,
    // 48). From the rectangle's centre the top and bottom sides are both 25 away, and the top one
    // is taken.
    vec2_f32 p, expected;
  } cases[] = {
      {{50, 60}, {50, 50}},   // above the top side
      {{-5, 25}, {0, 25}},    // left of the left side
      {{102, 56}, {96, 48}},  // towards the top-right arc
      {{50, 25}, {50, 50}},   // centre: the first of the nearest sides wins a tie
  };
  for (const Case& c : cases) {
    const vec2_f32 q = roundrect_closest_point(c.p, &r, 10, 10);
    EXPECT_NEAR(q.x, c.expected.x, 1e-4f) << c.p.x << ", " << c.p.y;
    EXPECT_NEAR(q.y, c.expected.y, 1e-4f) << c.p.x << ", " << c.p.y;
  }
}

TEST(BoundaryLoop, SmallMeshesAndARing) {
  struct Case {
    std::vector<roundrect_triangle_t> tris;
    std::vector<int32_t> expected;
  } cases[] = {
      {{{{0, 1, 2}}, {{0, 2, 3}}}, {}},  // cyclic order checked below
      {{{{4, 5, 6}}}, {}},
  };
  for (const Case& c : cases) {
    auto* tris = static_cast<roundrect_triangle_t*>(
        svec_from_array(c.tris.data(), c.tris.size(), sizeof(roundrect_triangle_t)));
    int32_t* loop = nullptr;
    ASSERT_EQ(extract_boundary_loop(tris, &loop), 0);
    // consecutive entries (and last to first) are joined by an edge used by exactly one triangle
    std::set<std::pair<int, int>> once, twice;
    for (const auto& t : c.tris)
      for (int e = 0; e < 3; ++e) {
        // Ordering the two ends gives one key for an edge whichever way a triangle runs along it,
        // so 2-0 and 0-2 count as the same edge.
        std::pair<int, int> edge = std::minmax(t.v[e], t.v[(e + 1) % 3]);
        // A refused insert means the edge was seen before. It stays in the first set as well,
        // which is why the boundary test has to consult both sets.
        if (!once.insert(edge).second) twice.insert(edge);
      }
    const int32_t m = (int32_t)svec_length(loop);
    // The two triangles share edge 0-2, leaving four outline edges; a single triangle keeps its
    // three. Its indices 4 to 6 show that vertices need not start at 0.
    EXPECT_EQ(m, c.tris.size() == 2 ? 4 : 3);
    for (int32_t j = 0; j < m; ++j) {
      std::pair<int, int> edge = std::minmax(loop[j], loop[(j + 1) % m]);
      EXPECT_TRUE(once.count(edge) && !twice.count(edge)) << loop[j] << "-" << loop[(j + 1) % m];
    }
    svec_free(&loop), svec_free(&tris);
  }

  // a ring of 8 triangles between an outer and an inner square: two boundaries, one loop of 4
  auto* ring = make_array<roundrect_triangle_t>({{{0, 1, 5}},
                                                 {{0, 5, 4}},
                                                 {{1, 2, 6}},
                                                 {{1, 6, 5}},
                                                 {{2, 3, 7}},
                                                 {{2, 7, 6}},
                                                 {{3, 0, 4}},
                                                 {{3, 4, 7}}});
  int32_t* loop = nullptr;
  ASSERT_EQ(extract_boundary_loop(ring, &loop), 0);
  ASSERT_EQ(svec_length(loop), 4u);
  // Vertices 0 to 3 are the outer square and 4 to 7 the inner one. Either boundary is accepted,
  // but a loop that mixes the two is not.
  const bool outer = loop[0] < 4;
  for (int j = 0; j < 4; ++j) EXPECT_EQ(loop[j] < 4, outer);
  svec_free(&loop), svec_free(&ring);
}

TEST(RoundRectMesh, LoopOfABuiltMeshWalksItsWholeOutline) {
  Mesh mesh({0, 50, 100, 0}, 10, 10, 5);
  ASSERT_EQ(mesh.rc, 0);
  std::set<int32_t> distinct(mesh.loop, mesh.loop + mesh.m());
  // A loop that visited a vertex twice would have fewer distinct entries than its length.
  EXPECT_EQ((int32_t)distinct.size(), mesh.m());
  // With these sizes the bound is 2 * (20 + 10) - 8 = 52, the allowance of 8 covering what the
  // rounded corners cut away.
  EXPECT_GT(mesh.m(), 2 * (100 / 5 + 50 / 5) - 8);  // about the outline's length in spacings
  for (int32_t j = 0; j < mesh.m(); ++j) {
    // The modulo joins the last entry to the first, so the closing step is checked like the
    // others.
    const vec2_f32 a = mesh.points[mesh.loop[j]], b = mesh.points[mesh.loop[(j + 1) % mesh.m()]];
    // Steps must stay under two spacings, here 10, which rules out a shortcut across the interior.
    EXPECT_LT(std::hypot(a.x - b.x, a.y - b.y), 2 * 5.0f) << "jump in the loop at " << j;
  }
}

TEST(RoundRectColours, InverseDistanceWeighting) {
  Mesh mesh({0, 40, 80, 0}, 8, 8, 6);
  ASSERT_EQ(mesh.rc, 0);
  vec3_f32* bc = colours_along_loop(mesh);
  vec3_f32* out = nullptr;
  ASSERT_EQ(compute_colors_idw(mesh.points, mesh.loop, bc, &out, 1, 2.0f), 0);
  // k = 1: the nearest boundary vertex's colour (first in loop order among equals)
  for (int32_t i : interior_vertices(mesh)) {
    int32_t best = 0;
    float best_d = INFINITY;
    for (int32_t j = 0; j < mesh.m(); ++j) {
      const vec2_f32 b = mesh.points[mesh.loop[j]];
      const double dx = mesh.points[i].x - b.x, dy = mesh.points[i].y - b.y;
      const float d = (float)std::sqrt(dx * dx + dy * dy);
      // The strict comparison keeps the earliest of equally near vertices, matching the tie rule
      // stated above.
      if (d < best_d) best_d = d, best = j;
    }
    EXPECT_LT(distance(out[i], bc[best]), 1e-6f) << "vertex " << i;
  }
  // Vertices on the loop must carry their given colours unchanged, hence the exact comparison.
  for (int32_t j = 0; j < mesh.m(); ++j) EXPECT_EQ(distance(out[mesh.loop[j]], bc[j]), 0.0f);
  svec_free(&out);

  // all neighbours: each interior colour is a convex mix, inside the boundary colours' range
  ASSERT_EQ(compute_colors_idw(mesh.points, mesh.loop, bc, &out, 0, 2.0f), 0);
  // Weights that are positive and sum to one cannot leave the range of their inputs, so the
  // smallest and largest boundary values bound the result, with 1e-5 left for rounding.
  float lo = INFINITY, hi = -INFINITY;
  for (int32_t j = 0; j < mesh.m(); ++j) lo = std::min(lo, bc[j].x), hi = std::max(hi, bc[j].x);
  for (int32_t i : interior_vertices(mesh)) {
    EXPECT_GE(out[i].x, lo - 1e-5f);
    EXPECT_LE(out[i].x, hi + 1e-5f);
  }
  svec_free(&out), svec_free(&bc);

  // an interior vertex on a boundary vertex's position takes that colour exactly
  auto* pts = make_array<vec2_f32>({{0, 0}, {10, 0}, {0, 10}, {10, 0}});
  auto* loop = make_array<int32_t>({0, 1, 2});
  auto* cols = make_array<vec3_f32>({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  ASSERT_EQ(compute_colors_idw(pts, loop, cols, &out, 0, 2.0f), 0);
  EXPECT_EQ(distance(out[3], {0, 1, 0}), 0.0f);
  svec_free(&out), svec_free(&pts), svec_free(&loop), svec_free(&cols);
}

TEST(RoundRectColours, LaplacianSmoothing) {
  Mesh mesh({0, 40, 80, 0}, 8, 8, 6);
  ASSERT_EQ(mesh.rc, 0);
  vec3_f32* bc = colours_along_loop(mesh);
  vec3_f32 mean = {0, 0, 0};
  for (int32_t j = 0; j < mesh.m(); ++j) mean.x += bc[j].x, mean.y += bc[j].y, mean.z += bc[j].z;
  mean = {mean.x / mesh.m(), mean.y / mesh.m(), mean.z / mesh.m()};

  vec3_f32* out = nullptr;
  // Zero iterations expose the starting field: interior vertices begin at the mean of the boundary
  // colours.
  ASSERT_EQ(compute_colors_laplacian(mesh.points, mesh.tris, mesh.loop, bc, &out, 0, 1e-4f), 0);
  for (int32_t i : interior_vertices(mesh)) EXPECT_LT(distance(out[i], mean), 1e-5f);
  svec_free(&out);

  // converged: every interior colour is its neighbours' mean
  ASSERT_EQ(compute_colors_laplacian(mesh.points, mesh.tris, mesh.loop, bc, &out, 100000, 1e-7f), 0);
  roundrect_colormap_t cm{};
  // The record is built here for its neighbour lists; the colours being checked come from the
  // one-shot call.
  ASSERT_EQ(roundrect_colormap_init(&cm, mesh.points, mesh.tris, mesh.loop), 0);
  for (int32_t i : interior_vertices(mesh)) {
    vec3_f32 s = {0, 0, 0};
    const int32_t count = (int32_t)svec_length(cm.neighbors[i]);
    // An interior vertex without neighbours would make the average below divide by zero.
    ASSERT_GT(count, 0);
    for (int32_t q = 0; q < count; ++q) {
      const vec3_f32 c = out[cm.neighbors[i][q]];
      s.x += c.x, s.y += c.y, s.z += c.z;
    }
    EXPECT_LT(distance(out[i], {s.x / count, s.y / count, s.z / count}), 1e-5f) << "vertex " << i;
  }
  svec_free(&out);

  // equal boundary colours: the whole field takes that colour
  for (int32_t j = 0; j < mesh.m(); ++j) bc[j] = {0.25f, 0.5f, 0.75f};
  ASSERT_EQ(compute_colors_laplacian(mesh.points, mesh.tris, mesh.loop, bc, &out, 50, 1e-6f), 0);
  // Exact equality is reasonable because 0.25, 0.5 and 0.75 and their small sums are exact in
  // binary floating point, so averaging them adds no rounding error.
  for (int32_t i = 0; i < mesh.n(); ++i) EXPECT_EQ(distance(out[i], {0.25f, 0.5f, 0.75f}), 0.0f);
  svec_free(&out);
  roundrect_colormap_free(&cm);
  svec_free(&bc);
}

TEST(RoundRectColours, RecordFormsEqualTheOneShotFormsOverRepeatedUpdates) {
  Mesh mesh({0, 30, 60, 0}, 6, 3, 4);
  ASSERT_EQ(mesh.rc, 0);
  roundrect_colormap_t cm{};
  ASSERT_EQ(roundrect_colormap_init(&cm, mesh.points, mesh.tris, mesh.loop), 0);
  EXPECT_EQ(cm.vertex_count, mesh.n());
  EXPECT_EQ(cm.boundary_count, mesh.m());
  vec3_f32* bc = colours_along_loop(mesh);
  // The first round adds 0 to blue and the second 0.5. Running both methods twice on one record
  // shows that colours left from an earlier update do not leak into the next, for instance as the
  // starting field of the smoothing.
  for (int round = 0; round < 2; ++round) {
    for (int32_t j = 0; j < mesh.m(); ++j) bc[j].z += 0.5f * round;
    vec3_f32* one = nullptr;
    ASSERT_EQ(compute_colors_idw(mesh.points, mesh.loop, bc, &one, 4, 1.5f), 0);
    vec3_f32* rec = roundrect_colormap_update_idw(&cm, bc, 4, 1.5f);
    // The update returns the record's own array, so it is not freed here, and the next update
    // overwrites it. The comparison must therefore come before that update.
    ASSERT_EQ(rec, cm.colors);
    for (int32_t i = 0; i < mesh.n(); ++i) EXPECT_EQ(distance(one[i], rec[i]), 0.0f);
    svec_free(&one);
    ASSERT_EQ(compute_colors_laplacian(mesh.points, mesh.tris, mesh.loop, bc, &one, 40, 1e-5f), 0);
    rec = roundrect_colormap_update_laplacian(&cm, bc, 40, 1e-5f);
    ASSERT_EQ(rec, cm.colors);
    for (int32_t i = 0; i < mesh.n(); ++i) EXPECT_EQ(distance(one[i], rec[i]), 0.0f);
    svec_free(&one);
  }
  // a colour count other than the loop's leaves the field alone
  std::vector<vec3_f32> before(cm.colors, cm.colors + mesh.n());
  vec3_f32* short_colours = make_array<vec3_f32>({{1, 1, 1}});
  EXPECT_EQ(roundrect_colormap_update_idw(&cm, short_colours, 1, 2), nullptr);
  EXPECT_EQ(roundrect_colormap_update_laplacian(&cm, short_colours, 1, 0), nullptr);
  for (int32_t i = 0; i < mesh.n(); ++i) EXPECT_EQ(distance(before[i], cm.colors[i]), 0.0f);
  svec_free(&short_colours), svec_free(&bc);
  roundrect_colormap_free(&cm);
  // Freeing also resets the pointers, so the record does not keep dangling addresses.
  EXPECT_EQ(cm.colors, nullptr);
  EXPECT_EQ(cm.points, nullptr);
  // Freeing a null record is allowed and does nothing that needs checking.
  roundrect_colormap_free(nullptr);
}

TEST(RoundRectColours, ResultCodes) {
  vec2_f32* pts = make_array<vec2_f32>({{0, 0}, {1, 0}, {0, 1}});
  auto* tris = make_array<roundrect_triangle_t>({{{0, 1, 2}}});
  auto* loop = make_array<int32_t>({0, 1, 2});
  auto* cols = make_array<vec3_f32>({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  auto* two = make_array<vec3_f32>({{1, 0, 0}, {0, 1, 0}});
  // Index 7 is out of range for three vertices, while the loop length still matches the three
  // colours, so the index check alone can reject it.
  auto* bad_loop = make_array<int32_t>({0, 1, 7});
  vec3_f32* out = nullptr;
  vec2_f32* op = nullptr;
  roundrect_triangle_t* ot = nullptr;
  int32_t* ol = nullptr;
  // The flat rectangle has top and bottom both at 5 and so no height.
  const rect_f32 r = {0, 10, 10, 0}, flat = {0, 5, 10, 5};
  roundrect_colormap_t cm{};
  // The calls run in order while this table is initialised, and the loop afterwards compares the
  // codes. -1 marks a null argument; -2 and -3 depend on the function, such as bad spacing and an
  // empty rectangle for the mesh, or a bad loop index and a wrong colour count for the colours.
  // NaN needs its own case because ordinary comparisons with it are false.
  struct Case {
    const char* what;
    int rc, expected;
  } cases[] = {
      {"mesh: null output", build_roundrect_mesh_rect(nullptr, &ot, &r, 0, 0, 1), -1},
      {"mesh: spacing 0", build_roundrect_mesh_rect(&op, &ot, &r, 0, 0, 0), -2},
      {"mesh: spacing NaN", build_roundrect_mesh_rect(&op, &ot, &r, 0, 0, NAN), -2},
      {"mesh: zero height", build_roundrect_mesh_rect(&op, &ot, &flat, 0, 0, 1), -3},
      {"loop: null", extract_boundary_loop(nullptr, &ol), -1},
      {"idw: null", compute_colors_idw(nullptr, loop, cols, &out, 1, 2), -1},
      {"idw: colour count", compute_colors_idw(pts, loop, two, &out, 1, 2), -3},
      {"idw: loop names no vertex", compute_colors_idw(pts, bad_loop, cols, &out, 1, 2), -2},
      {"laplacian: null", compute_colors_laplacian(pts, tris, nullptr, cols, &out, 1, 0), -1},
      {"laplacian: colour count", compute_colors_laplacian(pts, tris, loop, two, &out, 1, 0), -3},
      {"init: null", roundrect_colormap_init(&cm, pts, nullptr, loop), -1},
      {"init: loop names no vertex", roundrect_colormap_init(&cm, pts, tris, bad_loop), -2},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, c.expected) << c.what;
  // The failing calls shared these outputs, so null here shows that none of them left a partial
  // result for the caller to free.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(op, nullptr);
  EXPECT_EQ(ot, nullptr);
  EXPECT_EQ(ol, nullptr);
  EXPECT_EQ(cm.boundary, nullptr);
  EXPECT_EQ(roundrect_colormap_update_idw(nullptr, cols, 1, 2), nullptr);
  EXPECT_EQ(roundrect_colormap_update_idw(&cm, cols, 1, 2), nullptr);  // cleared record
  // Freeing has to cope with a record whose init was refused.
  roundrect_colormap_free(&cm);
  svec_free(&pts), svec_free(&tris), svec_free(&loop), svec_free(&cols), svec_free(&two),
      svec_free(&bad_loop);
}
