// The pen of the projection surfaces, the grid emitter, the alpha ramp and the triangulator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "log_capture.h"
#include "qvsvm_path.h"
#include "svec.h"

namespace {

constexpr float kPi = 3.14159265f;

// Owns one surface path for the scope of a test, so the destructor releases the points even when
// an ASSERT returns early. Helpers take it by reference to keep a single owner.
struct Path {
  SURFACE_PATH p;
  Path() { SurfacePath_Init(&p); }
  ~Path() { SurfacePath_Free(&p); }
  int points() const { return (int)svec_length(p.pts); }
  // Points are stored row after row: with a width of 2, row 3 column 1 is pts[7].
  const tag_vec4_f32& at(int row, int col) const { return p.pts[row * p.width + col]; }
  // Relies on width never being 0. Init leaves it at 1, so a path that was never begun counts 0
  // rows.
  int rows() const { return points() / p.width; }
};

void expect_near3(const tag_vec4_f32& v, float x, float y, float z, float tol, const char* what) {
  EXPECT_NEAR(v.x, x, tol) << what;
  EXPECT_NEAR(v.y, y, tol) << what;
  EXPECT_NEAR(v.z, z, tol) << what;
}

// A two-point profile along +y promoted to a row, the pen heading +x about +z.
void two_point_row(Path& path) {
  // The profile is drawn first as a line of single points, then ToRow turns those points into one
  // row of width 2 and puts the pen back at the first of them, the origin.
  SURFACE_PATH* p = &path.p;
  ASSERT_EQ(SurfacePath_Begin(p, 0, 0, 0, 0, 1, 0, 0, 0, 1), 1);
  ASSERT_EQ(SurfacePath_Line(p, 100, 1), 1);
  SurfacePath_ToRow(p);
  // The heading still points along the profile at this stage. Without the new one, the next move
  // would sweep the row along its own line instead of across it.
  p->dir = {1, 0, 0, 0};
  p->normal = {0, 0, 1, 0};
}

TEST(SurfacePath, BeginNormalisesAndResetsToOnePoint) {
  Path path;
  SURFACE_PATH* p = &path.p;
  EXPECT_EQ(p->width, 1);
  EXPECT_EQ(path.points(), 0);
  ASSERT_EQ(SurfacePath_Begin(p, 1, 2, 3, 0, 3, 4, 0, 0, 2), 1);
  // Adds four points so that the second Begin has something to discard; the count of 1 below would
  // otherwise prove nothing.
  ASSERT_EQ(SurfacePath_Line(p, 10, 4), 1);
  ASSERT_EQ(SurfacePath_Begin(p, 1, 2, 3, 0, 3, 4, 0, 0, 2), 1);
  ASSERT_EQ(path.points(), 1);
  expect_near3(path.at(0, 0), 1, 2, 3, 0, "the one point is the pen");
  EXPECT_FLOAT_EQ(path.at(0, 0).w, 1.0f);
  // The direction (0, 3, 4) has length 5, hence 0.6 and 0.8; the normal (0, 0, 2) likewise shrinks
  // to unit length.
  EXPECT_FLOAT_EQ(p->dir.y, 0.6f);
  EXPECT_FLOAT_EQ(p->dir.z, 0.8f);
  EXPECT_FLOAT_EQ(p->normal.z, 1.0f);
}

TEST(SurfacePath, LineRowsComeFromTheStartingRow) {
  Path path;
  two_point_row(path);
  SURFACE_PATH* p = &path.p;
  // 300 in three steps appends three rows 100 apart, which makes four with the starting row.
  ASSERT_EQ(SurfacePath_Line(p, 300, 3), 1);
  ASSERT_EQ(path.rows(), 4);
  for (int r = 0; r < 4; ++r) {
    expect_near3(path.at(r, 0), 100.0f * r, 0, 0, 1e-4f, "column 0");
    expect_near3(path.at(r, 1), 100.0f * r, 100, 0, 1e-4f, "column 1");
  }
  expect_near3(p->pos, 300, 0, 0, 1e-4f, "pen");

  // backwards: the heading turns around and a following arc bends to the other side
  ASSERT_EQ(SurfacePath_Line(p, -100, 1), 1);
  EXPECT_FLOAT_EQ(p->dir.x, -1.0f);
  expect_near3(p->pos, 200, 0, 0, 1e-4f, "pen after backing up");
  // Curvature 0.01 means radius 100, and a length of 157.08 times 0.01 is a quarter turn. From
  // (200, 0) heading -x the centre is (200, -100), so the pen ends at (100, -100) heading -y.
  ASSERT_EQ(SurfacePath_Arc(p, 100 * kPi / 2, 0.01f, 4), 1);
  // normal x heading = z x (-x) = -y: the pen ends 100 to the right of where it would go
  expect_near3(p->pos, 100, -100, 0, 1e-2f, "pen after the arc");
  EXPECT_NEAR(p->dir.y, -1.0f, 1e-5f);
}

TEST(SurfacePath, ZeroStepMovesAppendNothingAndMoveOnlyThePen) {
  Path path;
  two_point_row(path);
  SURFACE_PATH* p = &path.p;
  // A copy of the points, not a pointer, so that the final memcmp can detect a row shifted in
  // place as well as one appended.
  const std::vector<tag_vec4_f32> before(p->pts, p->pts + path.points());
  ASSERT_EQ(SurfacePath_Line(p, 50, 0), 1);
  expect_near3(p->pos, 50, 0, 0, 0, "line");
  ASSERT_EQ(SurfacePath_Arc(p, 100, 0.0f, 0), 1);
  expect_near3(p->pos, 150, 0, 0, 1e-4f, "straight arc");
  // Starts at (150, 0) heading +x with radius 100, so the centre is (150, 100) and the quarter
  // turn ends at (250, 100) heading +y.
  ASSERT_EQ(SurfacePath_Arc(p, 100 * kPi / 2, 0.01f, 0), 1);
  expect_near3(p->pos, 250, 100, 0, 1e-2f, "bent arc");
  // A negative step count behaves like zero: no rows, but the heading still turns from +y to -x.
  ASSERT_EQ(SurfacePath_Turn(p, kPi / 2, 0, -3), 1);
  EXPECT_NEAR(p->dir.x, -1.0f, 1e-5f);
  // MoveBy shifts the last row in place whatever the step counts before it, so only a zero offset
  // keeps the byte comparison below valid.
  SurfacePath_MoveBy(p, 0, 0, 0, nullptr, nullptr);
  ASSERT_EQ(path.points(), (int)before.size());
  EXPECT_EQ(memcmp(before.data(), p->pts, before.size() * sizeof(tag_vec4_f32)), 0) << "rows untouched";
}

TEST(SurfacePath, MovesWithoutALastRowAnswerZero) {
  Path path;  // never begun: no row to copy
  SURFACE_PATH* p = &path.p;
  EXPECT_EQ(SurfacePath_Line(p, 10, 2), 0);
  EXPECT_EQ(SurfacePath_LineTo(p, 1, 2, 3), 0);
  EXPECT_EQ(SurfacePath_Arc(p, 10, 0.1f, 3), 0);
  EXPECT_EQ(SurfacePath_Arc(p, 10, 0.0f, 3), 0);
  EXPECT_EQ(SurfacePath_Turn(p, 1, 5, 3), 0);
  EXPECT_EQ(path.points(), 0);
  expect_near3(p->pos, 0, 0, 0, 0, "a failed move leaves the pen");
}

// The last row of a circular move is the starting row rotated once by the full angle, so it
// is bit for bit the same whatever the number of steps; intermediate rows stay on the circle.
TEST(SurfacePath, CircularMovesEndExactlyWhateverTheSteps) {
  // The cases cover a quarter arc to the left, a bend of 2 radians to the right, a turn about a
  // centre 80 away and a negative half turn in place.
  struct Case {
    bool turn;
    float amount, param;  // arc: length, curvature; turn: angle, radius
  } cases[] = {
      {false, 200 * kPi / 2, 1 / 200.0f}, {false, 300, -1 / 150.0f}, {true, 2.5f, 80}, {true, -kPi, 0}};
  for (const Case& c : cases) {
    std::vector<tag_vec4_f32> ends[2];
    for (int k = 0; k < 2; ++k) {
      // One step goes straight from the starting row to the last one; 37 steps put 36 rows in
      // between, where rounding could build up if each row were derived from the one before.
      const int steps = k == 0 ? 1 : 37;
      Path path;
      two_point_row(path);
      SURFACE_PATH* p = &path.p;
      const int ok = c.turn ? SurfacePath_Turn(p, c.amount, c.param, steps)
                            : SurfacePath_Arc(p, c.amount, c.param, steps);
      ASSERT_EQ(ok, 1);
      ASSERT_EQ(path.rows(), 1 + steps);
      // Each row holds two points, so the last row starts at index steps * 2.
      ends[k].assign(p->pts + steps * 2, p->pts + steps * 2 + 2);
      // every row keeps its distance to the centre of the move
      const float radius = c.turn ? c.param : 1 / c.param;
      // The radius keeps its sign: curvature -1/150 puts the centre at y = -150, to the right of
      // the heading.
      const float cy = radius;  // centre = pen + radius * (z x x) = (0, radius)
      for (int r = 0; r <= steps; ++r)
        for (int col = 0; col < 2; ++col) {
          const tag_vec4_f32& v = path.at(r, col);
          // Each column has its own circle. For the arc of radius 200, column 0 starts 200 from
          // the centre and column 1, at y = 100, only 100 from it.
          const float d0 = std::hypot(0.0f, (col ? 100.0f : 0.0f) - cy);
          EXPECT_NEAR(std::hypot(v.x, v.y - cy), d0, 2e-3f * (1 + std::fabs(d0))) << "row " << r;
          EXPECT_FLOAT_EQ(v.w, 1.0f);
        }
    }
    EXPECT_EQ(memcmp(ends[0].data(), ends[1].data(), 2 * sizeof(tag_vec4_f32)), 0)
        << (c.turn ? "turn " : "arc ") << c.amount;
  }
}

TEST(SurfacePath, HalfTurnInPlaceReversesTheHeading) {
  Path path;
  SURFACE_PATH* p = &path.p;
  ASSERT_EQ(SurfacePath_Begin(p, 0, 0, 0, -1, 0, 0, 0, 1, 0), 1);
  // Two steps give three points at x = 0, -500 and -1000, so column 2 is the far end of the
  // profile.
  ASSERT_EQ(SurfacePath_Line(p, 1000, 2), 1);  // profile along -x
  SurfacePath_ToRow(p);
  p->dir = {0, -1, 0, 0};
  p->normal = {0, 0, 1, 0};
  // Shifts the row along with the pen, which is why column 2 starts at -990 and the turning axis
  // stands at x = 10.
  SurfacePath_MoveBy(p, 10, 0, 0, nullptr, nullptr);
  ASSERT_EQ(SurfacePath_Turn(p, kPi, 0, 4), 1);
  ASSERT_EQ(path.rows(), 5);
  EXPECT_NEAR(p->dir.y, 1.0f, 1e-6f);
  expect_near3(p->pos, 10, 0, 0, 1e-4f, "the pen stays on the axis");
  expect_near3(path.at(0, 2), -990, 0, 0, 1e-3f, "start");
  // Row 2 of 4 is half of the half turn: the offset (-1000, 0) from the axis becomes (0, -1000).
  expect_near3(path.at(2, 2), 10, -1000, 0, 1e-2f, "quarter: through -y");
  expect_near3(path.at(4, 2), 1010, 0, 0, 1e-2f, "half: to +x");
}

TEST(SurfacePath, StraightArcAndLineToAndMoveBy) {
  Path path;
  two_point_row(path);
  SURFACE_PATH* p = &path.p;
  // Zero curvature has no finite radius, so the rows are moved straight ahead, here 30 apart, and
  // the heading stays.
  ASSERT_EQ(SurfacePath_Arc(p, 90, 0.0f, 3), 1);
  ASSERT_EQ(path.rows(), 4);
  expect_near3(path.at(3, 1), 90, 100, 0, 1e-4f, "last straight row");
  expect_near3(p->pos, 90, 0, 0, 1e-4f, "pen");
  EXPECT_FLOAT_EQ(p->dir.x, 1.0f);

  // The step from (90, 0, 0) to (90, 0, 40) appends one row and turns the heading to +z.
  ASSERT_EQ(SurfacePath_LineTo(p, 90, 0, 40), 1);
  expect_near3(path.at(4, 1), 90, 100, 40, 1e-4f, "row moved to the target");
  EXPECT_FLOAT_EQ(p->dir.z, 1.0f);
  EXPECT_FLOAT_EQ(p->pos.w, 1.0f);

  SurfacePath_MoveBy(p, 0, 5, 0, nullptr, nullptr);
  // Still five rows: MoveBy changes the last row and appends none.
  EXPECT_EQ(path.rows(), 5);
  expect_near3(path.at(4, 1), 90, 105, 40, 1e-4f, "last row shifted in place");
  expect_near3(path.at(3, 1), 90, 100, 0, 1e-4f, "earlier rows kept");
}

TEST(FillTrianglesIndice, CountsAndOrder) {
  // An open grid needs 6 * (rows - 1) * (cols - 1) indices, so 3x4 gives 36. Closing adds one more
  // strip of 6 * (cols - 1), which makes 54, and joins even a single row to itself for 18. No rows
  // or a single column give 0.
  struct Case {
    int rows, cols;
    bool close;
    int count;
  } cases[] = {{3, 4, false, 36}, {3, 4, true, 54}, {1, 4, false, 0}, {1, 4, true, 18},
               {5, 1, true, 0},   {0, 4, true, 0},  {2, 2, false, 6}};
  for (const Case& c : cases) {
    // With a null output the function only counts, which lets a caller size the buffer first.
    EXPECT_EQ(FillTrianglesIndice(nullptr, c.rows, c.cols, 0, c.close, false), c.count)
        << c.rows << "x" << c.cols << " close " << c.close;
    // Four guard words after the expected end reveal a write past the count.
    std::vector<uint16_t> out((size_t)c.count + 4, 0xBEEF);
    EXPECT_EQ(FillTrianglesIndice(out.data(), c.rows, c.cols, 0, c.close, false), c.count);
    for (size_t i = (size_t)c.count; i < out.size(); ++i)
      EXPECT_EQ(out[i], 0xBEEF) << "written past the count";
  }

  // 2 rows x 2 columns from base 10, closed: the quad, then the strip from the last row back
  uint16_t out[12];
  ASSERT_EQ(FillTrianglesIndice(out, 2, 2, 10, true, false), 12);
  // Row 0 is 10, 11 and row 1 is 12, 13. The closing strip treats 12, 13 as the upper row and 10,
  // 11 as the lower one.
  const uint16_t plain[12] = {10, 13, 12, 10, 11, 13, 12, 11, 10, 12, 13, 11};
  EXPECT_EQ(memcmp(out, plain, sizeof out), 0);
  ASSERT_EQ(FillTrianglesIndice(out, 2, 2, 10, true, true), 12);
  // The last flag swaps the second and third index of each triangle, which reverses its winding:
  // 10, 13, 12 becomes 10, 12, 13.
  const uint16_t wound[12] = {10, 12, 13, 10, 13, 11, 12, 10, 11, 12, 11, 13};
  EXPECT_EQ(memcmp(out, wound, sizeof out), 0);

  // indices are stored truncated to 16 bits
  ASSERT_EQ(FillTrianglesIndice(out, 2, 2, 65535, false, false), 6);
  EXPECT_EQ(out[0], 65535);
  EXPECT_EQ(out[1], 2);  // 65535 + 3
}

TEST(FadeGridRows, RampsUpAndDownAndStopsBeforeTheEnd) {
  const int width = 3, rows = 10;
  auto fresh = [&] {
    std::vector<QV_V3C> g((size_t)(width * rows));
    // Alpha 77 marks rows that were not touched, and the colour 1, 2, 3 shows that the touched
    // ones are also set to white.
    for (auto& v : g) v = {0, 0, 0, 1, 2, 3, 77};
    return g;
  };
  auto g = fresh();
  FadeGridRows(g.data(), width, 8, 0);
  // Alpha is 255 * k / 8 rounded down, k counting rows from the start: k = 1 gives 31.875, stored
  // as 31. The end row is excluded, so 255 is not reached.
  const int down[] = {0, 31, 63, 95, 127, 159, 191, 223};
  for (int r = 8, k = 0; r >= 1; --r, ++k)
    for (int c = 0; c < width; ++c) {
      const QV_V3C& v = g[(size_t)(r * width + c)];
      EXPECT_EQ(v.a, down[k]) << "row " << r;
      EXPECT_EQ(v.r, 255);
      EXPECT_EQ(v.b, 255);
    }
  EXPECT_EQ(g[0].a, 77) << "row 0 untouched";
  EXPECT_EQ(g[9 * width].a, 77) << "row 9 untouched";

  g = fresh();
  FadeGridRows(g.data(), width, 2, 6);
  const int up[] = {0, 63, 127, 191};
  for (int r = 2; r < 6; ++r) EXPECT_EQ(g[(size_t)(r * width)].a, up[r - 2]);
  EXPECT_EQ(g[6 * width].a, 77);

  g = fresh();
  // Equal start and end leave no rows to ramp, so nothing changes.
  FadeGridRows(g.data(), width, 4, 4);
  for (auto& v : g) EXPECT_EQ(v.a, 77);
}

TEST(Mat4Translate, PostMultipliesATranslation) {
  tag_mat4_t m{};
  // rotation of +90 degrees about z with a translation (1, 2, 3)
  m.m[1] = 1;
  // The matrix is stored by columns: m[1] = 1 and m[4] = -1 send x to y and y to -x.
  m.m[4] = -1;
  m.m[10] = 1;
  m.m[12] = 1;
  m.m[13] = 2;
  m.m[14] = 3;
  m.m[15] = 1;
  EXPECT_EQ(mat4_translate(&m, 10, 0, 5), &m);
  // column 3 = c0 * 10 + c2 * 5 + c3 = (0, 10, 0) + (0, 0, 5) + (1, 2, 3)
  EXPECT_FLOAT_EQ(m.m[12], 1);
  EXPECT_FLOAT_EQ(m.m[13], 12);
  EXPECT_FLOAT_EQ(m.m[14], 8);
  EXPECT_FLOAT_EQ(m.m[15], 1);
  EXPECT_FLOAT_EQ(m.m[1], 1) << "the linear part is kept";
}

// --- EmitGridSurface ------------------------------------------------------------------------

// A grid of rows x cols points at (col, row, 0).
void grid_path(Path& path, int rows, int cols) {
  SURFACE_PATH* p = &path.p;
  ASSERT_EQ(SurfacePath_Begin(p, 0, 0, 0, 1, 0, 0, 0, 0, 1), 1);
  // A single column needs no profile line, since Begin has already placed its one point.
  if (cols > 1) {
    ASSERT_EQ(SurfacePath_Line(p, (float)(cols - 1), cols - 1), 1);
  }
  SurfacePath_ToRow(p);
  // Rows advance along +y, across the profile, with unit spacing, so vertex row * cols + col lies
  // at (col, row, 0).
  p->dir = {0, 1, 0, 0};
  if (rows > 1) {
    ASSERT_EQ(SurfacePath_Line(p, (float)(rows - 1), rows - 1), 1);
  }
}

TEST(EmitGridSurface, StagesWhiteVerticesAndOffsetsIndicesByWhatIsStaged) {
  TGLAttribBuffer vbo;
  TGLIndexBuffer ibo;
  Path a, b;
  grid_path(a, 3, 4);
  grid_path(b, 2, 2);
  ASSERT_EQ(EmitGridSurface(&a.p, &vbo, &ibo, false), 36);
  // The first grid staged 12 vertices, so the indices of the second must start at 12 to address
  // its own points in the shared buffer.
  ASSERT_EQ(EmitGridSurface(&b.p, &vbo, &ibo, false), 6);
  ASSERT_EQ(vbo.GetLocalLength(), 16);
  ASSERT_EQ(ibo.GetLocalLength(), 42);
  const auto* v = static_cast<const QV_V3C*>(vbo.GetLocalData());
  for (int i = 0; i < 16; ++i) {
    // The AND is 255 only when all four channels are 255.
    EXPECT_EQ(v[i].r & v[i].g & v[i].b & v[i].a, 255) << i;
    EXPECT_EQ(v[i].z, 0.0f);
  }
  EXPECT_FLOAT_EQ(v[7].x, 3);
  EXPECT_FLOAT_EQ(v[7].y, 1);
  const auto* idx = static_cast<const uint16_t*>(ibo.GetLocalData());
  std::vector<uint16_t> expect_a(36), expect_b(6);
  FillTrianglesIndice(expect_a.data(), 3, 4, 0, false, false);
  FillTrianglesIndice(expect_b.data(), 2, 2, 12, false, false);
  EXPECT_EQ(memcmp(idx, expect_a.data(), 72), 0);
  EXPECT_EQ(memcmp(idx + 36, expect_b.data(), 12), 0);

  // one row: no triangles, but its vertices are staged; without an index buffer 0
  Path one;
  grid_path(one, 1, 5);
  // A result of 0 is not always a failure: here five vertices are staged, taking the buffer from
  // 16 to 21.
  EXPECT_EQ(EmitGridSurface(&one.p, &vbo, &ibo, false), 0);
  EXPECT_EQ(vbo.GetLocalLength(), 21);
  EXPECT_EQ(ibo.GetLocalLength(), 42);
  EXPECT_EQ(EmitGridSurface(&a.p, &vbo, nullptr, false), 0);
  EXPECT_EQ(vbo.GetLocalLength(), 33);
}

TEST(EmitGridSurface, RefusesIndicesPastSixteenBitsAndFailedAppends) {
  qvx_test::LogCapture log;
  Path big;
  grid_path(big, 256, 256);  // 65536 vertices: highest index 65535 fits exactly
  {
    TGLAttribBuffer vbo;
    TGLIndexBuffer ibo;
    EXPECT_EQ(EmitGridSurface(&big.p, &vbo, &ibo, false), 6 * 255 * 255);
    EXPECT_EQ(log.size(), 0u) << log.dump();
    const auto* idx = static_cast<const uint16_t*>(ibo.GetLocalData());
    // The last triangle ends at the far corner of the grid, so the final index is also the
    // highest.
    EXPECT_EQ(idx[ibo.GetLocalLength() - 1], 65535);
  }
  {
    TGLAttribBuffer vbo;
    TGLIndexBuffer ibo;
    Path one;
    grid_path(one, 1, 1);
    ASSERT_EQ(EmitGridSurface(&one.p, &vbo, &ibo, false), 0);
    ASSERT_EQ(vbo.GetLocalLength(), 1);
    // The limit applies to staged plus new vertices: 1 + 65535 = 65536 no longer fits in 16 bits.
    EXPECT_EQ(EmitGridSurface(&big.p, &vbo, &ibo, false), 0) << "one staged vertex pushes it past 65535";
    EXPECT_EQ(vbo.GetLocalLength(), 1) << "nothing staged";
    EXPECT_EQ(ibo.GetLocalLength(), 0);
    EXPECT_TRUE(log.contains_text('X', "16-bit")) << log.dump();
    // without indices the range does not matter
    EXPECT_EQ(EmitGridSurface(&big.p, &vbo, nullptr, false), 0);
    EXPECT_EQ(vbo.GetLocalLength(), 65537);
  }
  {
    // staging fails when the buffers hold elements of another size
    Path small;
    grid_path(small, 3, 3);
    TGLAttribBuffer vbo;
    TGLIndexBuffer ibo;
    // Fixes the element size of the buffer at 4 bytes, which does not match a QV_V3C, so the
    // vertex append is refused before any index is staged.
    ASSERT_NE(vbo.AppendLocalData(2, 4), nullptr);
    EXPECT_EQ(EmitGridSurface(&small.p, &vbo, &ibo, false), 0);
    EXPECT_EQ(ibo.GetLocalLength(), 0);

    TGLAttribBuffer vbo2;
    // The index buffer is still empty here, so this append sets its element size to 4 and the
    // 16-bit indices are then refused.
    ASSERT_NE(ibo.AppendLocalData(1, 4), nullptr);
    EXPECT_EQ(EmitGridSurface(&small.p, &vbo2, &ibo, false), 0) << "a failed index append answers 0";
    // Vertices are staged before indices, so a failed index append has to undo them; otherwise
    // later grids would be offset by points that no triangle uses.
    EXPECT_EQ(vbo2.GetLocalLength(), 0) << "and takes the vertices back";
  }
}

}  // namespace
