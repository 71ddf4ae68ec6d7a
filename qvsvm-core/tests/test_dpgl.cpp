// Guide-line grids (lists, subdivision, bent vertices, triangles), the renderer's staging and
// the loader of guide-line descriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "json.h"
#include "log_capture.h"
#include "qvsvm_dpgl.h"
#include "qvsvm_shape.h"
#include "svec.h"

namespace {

// Follows a guide-line grid from its line lists to staged draw data, without a GL context. W and L
// put positions with texture coordinates into sorted lists; SetMaxEdge derives from them the
// subdivided lists, the triangle indices and the texture coordinates, and has to run again after a
// line is added. Vertices are numbered row by row, with a row for each lateral line and a column
// for each longitudinal one, and most expected numbers below rest on that. The renderer tests join
// several grids into one index range, and the loader tests fill the lists from parsed JSON.
std::vector<float> positions(const DPGL_MAP* list) {
  std::vector<float> out;
  for (uint64_t i = 0; i < svec_length(list); ++i) out.push_back(list[i].position);
  return out;
}

std::vector<float> texcoords(const DPGL_MAP* list) {
  std::vector<float> out;
  for (uint64_t i = 0; i < svec_length(list); ++i) out.push_back(list[i].texcoord);
  return out;
}

// Owns the parsed value and frees it at the end of the scope. Tests pass the address of v; a copy
// of a Var would free the same value twice.
struct Var {
  var_t v;
  explicit Var(const char* json) : v(var_json_(json, USTR_ZTERM, false)) {}
  ~Var() { var_free(&v); }
};

// The stride of 8 bytes is that of two packed floats. For an empty grid null is passed, since
// out[0] does not exist then.
std::vector<tag_vec2_f32> vertices_of(TDPGL& g) {
  std::vector<tag_vec2_f32> out((size_t)g.GetVertexCount());
  EXPECT_EQ(g.FillVertexCoords(out.empty() ? nullptr : &out[0].x, 8), (int)out.size());
  return out;
}

// The differences are taken in double, so the tolerances of the tests measure the grid's own
// rounding and not that of this helper.
double dist(tag_vec2_f32 a, tag_vec2_f32 b) { return std::hypot((double)a.x - b.x, (double)a.y - b.y); }

// --- lists -------------------------------------------------------------------------------

TEST(DpglLists, SortedInsertAndReplace) {
  TDPGL g;
  g.SetTextureResolution({100, 10});
  g.W(500, 1).W(100, 2).W(300, 3);
  EXPECT_EQ(positions(g.lat), (std::vector<float>{100, 300, 500}));
  g.W(300, 7);  // same position: the texcoord is replaced, no entry added
  EXPECT_EQ(positions(g.lat), (std::vector<float>{100, 300, 500}));
  // tex_axis 'x': lateral lines take the other axis, the height
  const float sx = 1.0f / 100, sy = 1.0f / 10;
  // Texture coordinates stay with their line when the list is sorted: 100 was given 2, 300 was
  // replaced by 7, and 500 was given 1.
  EXPECT_EQ(texcoords(g.lat), (std::vector<float>{2 * sy, 7 * sy, 1 * sy}));
  // Lat and Lateral add to the same list as W, and Lon and Longitudinal to that of L. Each call
  // returns the grid, so lat[0] at the end of the chain is the smallest lateral position, -60.
  EXPECT_EQ(g.Lat(-50, 1).Lateral(-60, 1).Lon(5, 4).Longitudinal(-5, 5).L(0, 6).lat[0].position, -60.0f);
  EXPECT_EQ(positions(g.lon), (std::vector<float>{-5, 0, 5}));
  EXPECT_EQ(texcoords(g.lon), (std::vector<float>{5 * sx, 6 * sx, 4 * sx}));
}

TEST(DpglLists, TexAxisYAndResolution) {
  struct Case {
    char tex_axis;
    tag_size2_i16 size;
    float lat_tc, lon_tc;
  };
  // An index of 8 on a side of 32 texels gives 0.25, and on 64 gives 0.125. One zero side leaves
  // both directions unscaled: with 'y' and {0, 32} the longitudinal value stays 8, although its
  // own side, the height, is 32.
  const Case cases[] = {
      {'x', {64, 32}, 8.0f / 32, 8.0f / 64},
      {'y', {64, 32}, 8.0f / 64, 8.0f / 32},  // lateral from the width, longitudinal from the height
      {'y', {0, 32}, 8.0f, 8.0f},             // a zero side changes nothing
      {'x', {64, 0}, 8.0f, 8.0f},
  };
  for (const Case& c : cases) {
    TDPGL g;
    g.tex_axis = c.tex_axis;
    g.SetTextureResolution(c.size);
    g.W(0, 8).L(0, 8);
    EXPECT_FLOAT_EQ(g.lat[0].texcoord, c.lat_tc) << c.tex_axis << c.size.width;
    EXPECT_FLOAT_EQ(g.lon[0].texcoord, c.lon_tc) << c.tex_axis << c.size.width;
  }
}

TEST(DpglLists, InvalidTexAxisIsLoggedAndDropped) {
  qvx_test::LogCapture log;
  TDPGL g;
  g.tex_axis = 'z';
  g.L(10, 1);
  EXPECT_EQ(svec_length(g.lon), 0u);
  EXPECT_TRUE(log.contains('X', "Invalid tex_axis value 'z'")) << log.dump();
}

TEST(DpglLists, FlagsAndCopiesReleaseIndependently) {
  TDPGL g;
  EXPECT_TRUE(g.IsTexCoordsModified());
  EXPECT_TRUE(g.IsRadiusModified());
  // A new grid reports both parts as modified, so the flags are cleared to show which one
  // SetRadius sets.
  g.flags = 0;
  g.SetRadius(5);
  EXPECT_FALSE(g.IsTexCoordsModified());
  EXPECT_TRUE(g.IsRadiusModified());
  g.W(0, 0).W(10, 0).L(0, 0).L(10, 0);
  // Builds the derived lists and the indices as well, so that the copies below and Clear have them
  // to handle.
  g.SetMaxEdge(0);
  {
    TDPGL copy(g);
    // Copying shares the list instead of duplicating it, which is why a later change to one grid
    // has to separate its list first.
    EXPECT_EQ(copy.lat, g.lat);
    TDPGL assigned;
    assigned = g;
    assigned.W(5, 1);  // a change of one holder leaves the others alone
    EXPECT_EQ(positions(g.lat), (std::vector<float>{0, 10}));
  }
  // Both other holders are destroyed by now; the list must have survived their release.
  EXPECT_EQ(positions(g.lat), (std::vector<float>{0, 10}));
  g.Clear();
  EXPECT_EQ(g.lat, nullptr);
  EXPECT_EQ(g.indices, nullptr);
  // Clear drops the lines and what was built from them, but the settings stay.
  EXPECT_EQ(g.radius, 5.0f);
}

// A derived grid deleted through the base releases what it holds.
TEST(DpglLists, DerivedGridDeletedThroughBase) {
  // Static, because a local class cannot use the automatic variables of the function around it.
  static int destroyed = 0;
  struct Derived : TDPGL {
    std::vector<int> extra = std::vector<int>(100);
    ~Derived() override { ++destroyed; }
  };
  TDPGL* g = new Derived;
  g->W(1, 1);
  // The destructor of Derived runs here because the one in TDPGL is virtual; otherwise the vector
  // in extra would not be released.
  delete g;
  EXPECT_EQ(destroyed, 1);
}

// --- subdivision ---------------------------------------------------------------------------

TEST(DpglSubdivide, Table) {
  struct Case {
    std::vector<float> in;
    float max_edge;
    std::vector<float> out;
  };
  // Each gap is cut by itself into the fewest equal parts no longer than the limit: 1000 / 300
  // needs 4 parts of 250. In {0, 100, 1000} with 450 the first gap is short enough and stays, and
  // the 900 after it is halved at 550.
  const Case cases[] = {
      {{0, 1000}, 300, {0, 250, 500, 750, 1000}},
      {{0, 1000}, 500, {0, 500, 1000}},  // an exact multiple adds no extra entry
      {{0, 1000}, 1000, {0, 1000}},
      {{0, 100, 1000}, 450, {0, 100, 550, 1000}},
      {{7}, 1, {7}},
      {{}, 1, {}},
      {{0, 1000}, 0, {0, 1000}},  // 0 leaves the list as it is
  };
  for (const Case& c : cases) {
    TDPGL g;
    for (float p : c.in) g.L(p, 0);
    g.W(0, 0);
    g.SetMaxEdge(1, c.max_edge);
    EXPECT_EQ(positions(g.lon_sub), c.out) << c.max_edge;
  }
}

TEST(DpglSubdivide, TexcoordsInterpolate) {
  TDPGL g;
  g.L(0, 0).L(1000, 100);
  g.W(0, 0);
  g.SetMaxEdge(1000, 300);
  const std::vector<float> tc = texcoords(g.lon_sub);
  ASSERT_EQ(tc.size(), 5u);
  // The gap of 1000 becomes 4 parts, so the texture coordinate rises by 100 / 4 = 25 at each
  // entry.
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(tc[(size_t)i], 25.0f * (float)i);
}

TEST(DpglSubdivide, BothZeroSharesTheRawLists) {
  TDPGL g;
  g.W(0, 0).W(10, 0).W(20, 0).L(0, 0).L(5, 0);
  EXPECT_EQ(g.GetVertexCount(), 6);  // the raw lists while nothing is subdivided
  // Zero for both limits returns 3 x 2 vertices, and the derived lists are the raw ones
  // themselves, not copies of them.
  EXPECT_EQ(g.SetMaxEdge(0, 0), 6);
  EXPECT_EQ(g.lat_sub, g.lat);
  EXPECT_EQ(g.lon_sub, g.lon);
  g.W(30, 0);  // a later line needs a new SetMaxEdge
  // Adding the line separates lat from the list it shared with lat_sub. The count follows the
  // derived lists and so remains 3 x 2.
  EXPECT_EQ(g.GetVertexCount(), 6);
  EXPECT_EQ(positions(g.lat_sub), (std::vector<float>{0, 10, 20}));
}

TEST(DpglSubdivide, ZeroForOneListOnly) {
  TDPGL g;
  g.W(0, 0).W(100, 0).L(0, 0).L(100, 0);
  // A limit of 25 cuts the longitudinal gap of 100 into 4 parts, hence 5 entries for each of the 2
  // lateral lines.
  EXPECT_EQ(g.SetMaxEdge(0, 25), 2 * 5);
  EXPECT_EQ(positions(g.lat_sub), (std::vector<float>{0, 100}));
  EXPECT_EQ(g.SetMaxEdge(50, 0), 3 * 2);
  // Subdivision starts again from the raw list on each call, so the 5 entries of the call before
  // are gone.
  EXPECT_EQ(positions(g.lon_sub), (std::vector<float>{0, 100}));
}

TEST(DpglSubdivide, GridPastSixteenBitIndicesIsRefused) {
  qvx_test::LogCapture log;
  TDPGL g;
  g.W(0, 0).W(255, 0).L(0, 0).L(255, 0);
  // 256 x 256 vertices fit exactly
  ASSERT_EQ(g.SetMaxEdge(1), 256 * 256);
  DPGL_MAP* lat_sub = g.lat_sub;
  uint16_t* indices = g.indices;
  struct Case {
    float lat, lon;
  };
  // one more row passes the range; tiny edges are refused before anything is allocated
  for (const Case& c : {Case{255.0f / 256, 1}, Case{1e-30f, 1e-30f}, Case{1e-3f, 0}}) {
    EXPECT_EQ(g.SetMaxEdge(c.lat, c.lon), 0) << c.lat;
    // Equal pointers show that a refused call leaves the earlier grid in place, still usable with
    // its old vertex count.
    EXPECT_EQ(g.lat_sub, lat_sub);
    EXPECT_EQ(g.indices, indices);
    EXPECT_EQ(g.GetVertexCount(), 256 * 256);
  }
  EXPECT_TRUE(log.contains_text('!', "16-bit")) << log.dump();

  // a list too long on its own is refused even while the other list is empty
  TDPGL lateral_only;
  // The longitudinal list is empty, so the product of both lengths would be 0 and pass a limit on
  // the vertex count; each list has to be checked alone as well.
  lateral_only.W(0, 0).W(2e22f, 0);
  EXPECT_EQ(lateral_only.SetMaxEdge(1, 1), 0);
  EXPECT_EQ(lateral_only.lat_sub, nullptr);
}

// --- triangles and texture coordinates -----------------------------------------------------

TEST(DpglGrid, TrianglesOfTwoByThreeWithBase) {
  TDPGL g;
  g.W(0, 0).W(1, 0).L(0, 0).L(1, 0).L(2, 0);
  g.SetMaxEdge(0);
  std::vector<uint16_t> idx(12);
  // Without a buffer the call just returns the number of indices needed: 1 x 2 cells of 2
  // triangles with 3 indices each.
  EXPECT_EQ(g.FillTriangles(nullptr, 10), 12);
  EXPECT_EQ(g.FillTriangles(idx.data(), 10), 12);
  // The first cell has the corners 10 and 11 in one row and 13 and 14 in the next. It is split
  // along 10 - 14 into the triangles 10, 13, 14 and 10, 14, 11.
  EXPECT_EQ(idx, (std::vector<uint16_t>{10, 13, 14, 10, 14, 11, 11, 14, 15, 11, 15, 12}));
  // SetMaxEdge built them with base 0
  ASSERT_EQ(svec_length(g.indices), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(g.indices[i], idx[(size_t)i] - 10);
}

TEST(DpglGrid, TexCoordsFollowTheAxes) {
  for (char axis : {'x', 'y'}) {
    TDPGL g;
    g.tex_axis = axis;
    g.SetTextureResolution({100, 100});
    // The indices rise with the line numbers, so the check can work out each expected value from i
    // and j: (i + 1) / 100 laterally and (j + 3) / 100 longitudinally.
    g.W(0, 1).W(10, 2).L(0, 3).L(10, 4).L(20, 5);
    ASSERT_EQ(g.SetMaxEdge(0), 6);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 3; ++j) {
        const tag_vec2_f32 t = g.texcoords[i * 3 + j];
        const float lat_tc = (float)(i + 1) / 100, lon_tc = (float)(j + 3) / 100;
        EXPECT_FLOAT_EQ(axis == 'x' ? t.x : t.y, lon_tc) << axis << i << j;
        EXPECT_FLOAT_EQ(axis == 'x' ? t.y : t.x, lat_tc) << axis << i << j;
      }
  }
}

// --- vertex positions ----------------------------------------------------------------------

TDPGL bent_grid(float radius, char travel) {
  TDPGL g;
  g.travel_axis = travel;
  // The reference point is where lateral 0 and longitudinal 0 meet, while the axle point fixes the
  // line on which the turning centre lies. They differ here so that mixing them up would show.
  g.ref_point = {300, -200};
  g.axle_point = {-1000, 150};
  // Lateral 0 is row 2 and longitudinal 0 is column 0 of the 4 x 4 grid, so the reference point is
  // vertex 2 * 4 + 0 = 8.
  for (float l : {-900.0f, -300.0f, 0.0f, 600.0f}) g.W(l, 0);
  for (float s : {0.0f, 500.0f, 1500.0f, 4000.0f}) g.L(s, 0);
  g.SetMaxEdge(0);
  g.SetRadius(radius);
  return g;
}

TEST(DpglVertices, BentGridsFollowCirclesAroundTheTurningCentre) {
  for (float radius : {5000.0f, -5000.0f, 3000.0f, -12000.0f})
    for (char travel : {'x', 'y'}) {
      TDPGL g = bent_grid(radius, travel);
      const std::vector<tag_vec2_f32> v = vertices_of(g);
      // The sign of the radius picks the side of the turn. With travel 'x' and radius 5000 the
      // centre is (-1000, 150 - 5000) = (-1000, -4850); with travel 'y' it is (4000, 150).
      const tag_vec2_f32 C = travel == 'x' ? tag_vec2_f32{g.axle_point.x, g.axle_point.y - radius}
                                           : tag_vec2_f32{g.axle_point.x + radius, g.axle_point.y};
      const int n_lat = 4, n_lon = 4;
      for (int i = 0; i < n_lat; ++i) {
        // a row (one lateral offset along every longitudinal line) keeps its distance from C
        const double r0 = dist(v[(size_t)(i * n_lon)], C);
        for (int j = 1; j < n_lon; ++j)
          EXPECT_NEAR(dist(v[(size_t)(i * n_lon + j)], C), r0, 0.05) << radius << travel << i << j;
      }
      for (int j = 0; j < n_lon; ++j) {
        // a column is radial: its points are collinear with C
        const tag_vec2_f32 a = v[(size_t)j], b = v[(size_t)(3 * n_lon + j)];
        for (int i = 1; i < n_lat - 1; ++i) {
          const tag_vec2_f32 p = v[(size_t)(i * n_lon + j)];
          // The cross product divided by the distance from a to C is how far b lies off the line
          // through a and C, so the tolerance of 0.05 below is a length.
          const double cross =
              ((double)b.x - a.x) * ((double)C.y - a.y) - ((double)b.y - a.y) * ((double)C.x - a.x);
          const double cross_p =
              ((double)p.x - a.x) * ((double)C.y - a.y) - ((double)p.y - a.y) * ((double)C.x - a.x);
          EXPECT_NEAR(cross / dist(a, C), 0.0, 0.05) << radius << travel << j;
          EXPECT_NEAR(cross_p / dist(a, C), 0.0, 0.05) << radius << travel << i << j;
        }
      }
      // longitudinal position 0, lateral 0 is the reference point
      EXPECT_NEAR(v[(size_t)(2 * n_lon)].x, g.ref_point.x, 1e-3);
      EXPECT_NEAR(v[(size_t)(2 * n_lon)].y, g.ref_point.y, 1e-3);
      // arc length along the lateral-0 row equals the longitudinal position
      const double rho = dist(g.ref_point, C);
      const tag_vec2_f32 far = v[(size_t)(2 * n_lon + 3)];
      const double chord = dist(far, g.ref_point);
      // Turns the chord back into its arc, which holds up to half a circle. The tightest case,
      // radius 3000 with travel 'y', has rho near 1736, and its half circle of about 5450 is still
      // longer than 4000.
      EXPECT_NEAR(2 * rho * std::asin(chord / (2 * rho)), 4000.0, 0.5) << radius << travel;
    }
}

TEST(DpglVertices, ZeroRadiusIsTheStraightLimit) {
  for (char travel : {'x', 'y'}) {
    TDPGL straight = bent_grid(0, travel);
    const std::vector<tag_vec2_f32> v = vertices_of(straight);
    // travel along +x (or +y), lateral positions towards -y (or +x) from the reference point
    const tag_vec2_f32 P = straight.ref_point;
    // Vertex 3 is lateral -900 at longitudinal 4000. From the reference point (300, -200) it lies
    // at (4300, 700) for travel 'x' and at (-600, 3800) for travel 'y'.
    const tag_vec2_f32 expect_far =
        travel == 'x' ? tag_vec2_f32{P.x + 4000, P.y + 900} : tag_vec2_f32{P.x - 900, P.y + 4000};
    EXPECT_NEAR(v[3].x, expect_far.x, 1e-3) << travel;
    EXPECT_NEAR(v[3].y, expect_far.y, 1e-3) << travel;
  }
  // within a small grid a radius of 1e7 bends by well under a micrometre
  auto small_grid = [](float radius, char travel) {
    TDPGL g;
    g.travel_axis = travel;
    g.ref_point = g.axle_point = {300, -200};
    for (float l : {-50.0f, 0.0f, 50.0f}) g.W(l, 0);
    for (float s : {0.0f, 50.0f, 100.0f}) g.L(s, 0);
    g.SetMaxEdge(0);
    g.SetRadius(radius);
    return g;
  };
  for (char travel : {'x', 'y'}) {
    TDPGL straight = small_grid(0, travel);
    const std::vector<tag_vec2_f32> v0 = vertices_of(straight);
    // Over 100 units such a circle leaves its tangent by 100 * 100 / 2e7 = 0.0005. Floats near 1e7
    // are a whole unit apart, so positions computed as centre plus radius in float could not meet
    // the tolerance of 1e-3.
    for (float r : {1e7f, -1e7f}) {
      TDPGL big = small_grid(r, travel);
      const std::vector<tag_vec2_f32> v1 = vertices_of(big);
      for (size_t k = 0; k < v0.size(); ++k) {
        EXPECT_NEAR(v1[k].x, v0[k].x, 1e-3) << travel << r << k;
        EXPECT_NEAR(v1[k].y, v0[k].y, 1e-3) << travel << r << k;
      }
    }
  }
}

TEST(DpglVertices, StrideIsHonoured) {
  TDPGL g = bent_grid(4000, 'x');
  // Each vertex gets 4 floats, twice what is written; the -1 left in the third shows that the fill
  // steps by the stride and keeps out of the gap.
  std::vector<float> wide(16 * 4, -1.0f);
  EXPECT_EQ(g.FillVertexCoords(wide.data(), 16), 16);
  const std::vector<tag_vec2_f32> v = vertices_of(g);
  for (size_t k = 0; k < 16; ++k) {
    EXPECT_EQ(wide[k * 4], v[k].x);
    EXPECT_EQ(wide[k * 4 + 1], v[k].y);
    EXPECT_EQ(wide[k * 4 + 2], -1.0f);
  }
}

// --- renderer staging ----------------------------------------------------------------------

TDPGL grid_of(int n_lat, int n_lon) {
  TDPGL g;
  // Line i gets the texture coordinate i / 10, so vertices of different lines can be told apart in
  // the staged data.
  g.SetTextureResolution({10, 10});
  for (int i = 0; i < n_lat; ++i) g.W((float)i * 100, (int16_t)i);
  for (int j = 0; j < n_lon; ++j) g.L((float)j * 100, (int16_t)j);
  g.SetMaxEdge(0);
  return g;
}

TEST(DpglRenderer, AddStagesGridsOneAfterAnother) {
  TDPGL a = grid_of(2, 3), b = grid_of(2, 2);
  bool on = true;
  TDPGL_Renderer r;
  EXPECT_EQ(r.Add(&a, &on), 0);
  // Add returns the index of the grid's first vertex: the 2 x 3 vertices of a come first, so b
  // starts at 6.
  EXPECT_EQ(r.Add(&b, nullptr), 6);
  EXPECT_EQ(r.pos.GetLocalLength(), 10);
  ASSERT_EQ(r.attr.GetLocalLength(), 10);
  ASSERT_EQ(r.cmds.GetCount(), 2);
  const QVX_RENDER_COMMAND* c0 = r.cmds.GetCommand(0);
  const QVX_RENDER_COMMAND* c1 = r.cmds.GetCommand(1);
  EXPECT_EQ(c0->command, (uint32_t)GL_TRIANGLES);
  // The command keeps the address of the flag and not its value, so the bool has to live as long
  // as the command is in use.
  EXPECT_EQ(c0->enable, &on);
  EXPECT_EQ(c1->enable, nullptr);
  ASSERT_EQ(svec_length(c1->indice), 6u);
  // The indices of b are stored with its base of 6 already added, because both grids share one
  // vertex buffer.
  EXPECT_EQ((std::vector<uint16_t>(c1->indice, c1->indice + 6)), (std::vector<uint16_t>{6, 8, 9, 6, 9, 7}));
  // texture coordinates and white colours, 12 bytes per vertex
  const auto* attr = static_cast<const uint8_t*>(r.attr.GetLocalData());
  for (int k = 0; k < 10; ++k) {
    float uv[2];
    // Copied out byte by byte, since the data is a byte buffer and not an array of floats.
    memcpy(uv, attr + k * 12, 8);
    const tag_vec2_f32 expect = k < 6 ? a.texcoords[k] : b.texcoords[k - 6];
    EXPECT_EQ(uv[0], expect.x) << k;
    EXPECT_EQ(uv[1], expect.y) << k;
    for (int c = 8; c < 12; ++c) EXPECT_EQ(attr[k * 12 + c], 255) << k;
  }
  TDPGL_Renderer copy(r);
  // The copied commands have to use the binder of the copy; one pointing into r would break once r
  // is gone.
  EXPECT_EQ(copy.cmds.binder, &copy.binder);
  EXPECT_EQ(copy.cmds.GetCount(), 2);
  r.Clear();
  EXPECT_EQ(r.cmds.GetCount(), 0);
  EXPECT_EQ(r.pos.GetLocalLength(), 0);
  EXPECT_EQ(copy.pos.GetLocalLength(), 10);
  // After Clear the numbering restarts at 0, so a renderer can be filled again.
  EXPECT_EQ(r.Add(&b, nullptr), 0);
}

TEST(DpglRenderer, AddPastSixteenBitIndicesIsRefused) {
  // 256 x 200 and 256 x 56 vertices add up to 51200 + 14336 = 65536, the last total whose highest
  // index, 65535, fits in 16 bits.
  TDPGL big = grid_of(256, 200), small = grid_of(256, 56), one_more = grid_of(1, 1);
  TDPGL_Renderer r;
  EXPECT_EQ(r.Add(&big, nullptr), 0);
  EXPECT_EQ(r.Add(&small, nullptr), 256 * 200);  // exactly 65536 vertices
  // A single further vertex would need index 65536. Refusing it leaves the staged vertices and
  // commands untouched, as the counts below show.
  EXPECT_EQ(r.Add(&one_more, nullptr), -1);
  EXPECT_EQ(r.Add(nullptr, nullptr), -1);
  EXPECT_EQ(r.pos.GetLocalLength(), 65536);
  EXPECT_EQ(r.attr.GetLocalLength(), 65536);
  EXPECT_EQ(r.cmds.GetCount(), 2);
}

// --- loader ----------------------------------------------------------------------------------

TEST(DpglLoader, LateralWalkTurnsBackAtCenter) {
  Var d(R"({"x": [1, 2], "x_tag": ["0", "1000"],
            "y": [10, 20, 30, 40], "y_tag": ["300", "100", "center", "500"]})");
  TDPGL g;
  // Lateral tags are measured inwards from half the width: 1800 / 2 - 300 = 600 and 900 - 100 =
  // 800. "center" gives 0 and sends the walk back over the earlier entries with the sign changed,
  // adding -800 and -600.
  ASSERT_TRUE(LoadDPGLFromVariant(&g, {0, 0}, &d.v, 0, 1800));
  EXPECT_EQ(positions(g.lat), (std::vector<float>{-800, -600, 0, 600, 800}));
  // the mirrored lines keep the texture index of the entry they repeat; "500" is never read
  EXPECT_EQ(texcoords(g.lat), (std::vector<float>{20, 10, 30, 10, 20}));
}

TEST(DpglLoader, LongitudinalTagsAndOffset) {
  Var d(R"({"x": [5, 6, 7, 8, 9], "x_tag": ["axle", "1500", "front", "-100.5", "axle2"],
            "y": [1, 2], "y_tag": ["100", "200"]})");
  TDPGL g;
  // The offset is added to numeric longitudinal tags: 1500 - 200 = 1300 and -100.5 - 200 = -300.5.
  ASSERT_TRUE(LoadDPGLFromVariant(&g, {0, 0}, &d.v, -200, 1000));
  // "axle" is 0 whatever the offset; a tag that is no number is skipped
  EXPECT_EQ(positions(g.lon), (std::vector<float>{-300.5f, 0, 1300}));
  EXPECT_EQ(positions(g.lat), (std::vector<float>{300, 400}));  // no "center": b/2 - p only
  EXPECT_EQ(g.tex_axis, 'x');
}

TEST(DpglLoader, AxisOneReadsLongitudinalLinesFromY) {
  Var d(R"({"axis": 1, "x": [3, 4], "x_tag": ["10", "20"], "y": [7, 8, 9], "y_tag": ["0", "100", "axle"]})");
  TDPGL g;
  ASSERT_TRUE(LoadDPGLFromVariant(&g, {0, 0}, &d.v, 50, 100));
  EXPECT_EQ(g.tex_axis, 'y');
  EXPECT_EQ(positions(g.lon), (std::vector<float>{0, 50, 150}));
  EXPECT_EQ(texcoords(g.lon), (std::vector<float>{9, 7, 8}));  // tex_axis y, scale 1
  EXPECT_EQ(positions(g.lat), (std::vector<float>{30, 40}));
}

TEST(DpglLoader, RefusedDescriptionsAndShortTags) {
  // In turn: no object at the root, fewer than two x values, no y at all, x not an array, and a
  // plain number.
  const char* refused[] = {
      R"([1, 2])", R"({"x": [1], "y": [1, 2]})", R"({"x": [1, 2]})", R"({"x": "12", "y": [1, 2]})", R"(5)",
  };
  for (const char* text : refused) {
    Var d(text);
    TDPGL g;
    EXPECT_FALSE(LoadDPGLFromVariant(&g, {0, 0}, &d.v, 0, 100)) << text;
    // The arrays are checked before any line is added, so a refused description leaves the lists
    // empty.
    EXPECT_EQ(g.lat, nullptr) << text;
    EXPECT_EQ(g.lon, nullptr) << text;
  }
  TDPGL g;
  EXPECT_FALSE(LoadDPGLFromVariant(&g, {0, 0}, nullptr, 0, 100));
  // "axis" is applied before the arrays are checked
  Var with_axis(R"({"axis": 2, "x": [1]})");
  EXPECT_FALSE(LoadDPGLFromVariant(&g, {0, 0}, &with_axis.v, 0, 100));
  EXPECT_EQ(g.tex_axis, 'y');
  // values without a tag (shorter tag arrays, missing tag arrays, non-string tags) are skipped
  Var short_tags(R"({"x": [1, 2, 3], "x_tag": ["10"], "y": [1, 2, 3], "y_tag": [5, "20"]})");
  TDPGL s;
  ASSERT_TRUE(LoadDPGLFromVariant(&s, {0, 0}, &short_tags.v, 0, 100));
  EXPECT_EQ(positions(s.lon), (std::vector<float>{10}));
  // The number 5 is no string and the third value has no tag, which leaves "20": 100 / 2 - 20 =
  // 30.
  EXPECT_EQ(positions(s.lat), (std::vector<float>{30}));
  Var no_tags(R"({"x": [1, 2], "y": [1, 2]})");
  TDPGL n;
  // True means that the arrays were accepted, not that lines were added; a caller has to be ready
  // for empty lists.
  EXPECT_TRUE(LoadDPGLFromVariant(&n, {0, 0}, &no_tags.v, 0, 100));
  EXPECT_EQ(n.lat, nullptr);
}

}  // namespace
