// Projection-surface builders: the worked numbers of the vehicle surfaces, their index layout,
// geometry and blend bands, the refused parameter sets, and the four free-standing surfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "qvsvm_surface.h"
#include "svec.h"

namespace {

constexpr float kPiF = 3.14159265f;

using Builder = int (*)(uint16_t*, TGLAttribBuffer*, TGLIndexBuffer*, const VEH_UNIT*,
                        const TOPVIEW_PARAMS_V1*, bool, bool);

// A 4.7 m car, its rear end at x = -1000 and its front at 3700.
struct Car {
  // Init in the constructor pairs with Free in the destructor, so a failing ASSERT, which returns
  // from the test at once, still releases the unit.
  VEH_UNIT u{};
  Car() { VEH_UNIT_Init(&u, 4700, 1900, 1500, -1000); }
  ~Car() { VEH_UNIT_Free(&u); }
};

// Filling the struct with 0xCD first means a field that InitDefault leaves unset holds a
// conspicuous junk value, not a lucky zero. Tests take this result and change single fields, so
// each case differs from the defaults only where it says so.
TOPVIEW_PARAMS_V1 defaults() {
  TOPVIEW_PARAMS_V1 p;
  memset(&p, 0xCD, sizeof p);
  TOPVIEW_PARAMS_V1_InitDefault(&p);
  return p;
}

// Holds what one vehicle surface build writes: vertices, indices and the eight row boundaries. The
// returned width is kept in w because at() needs it as the row stride, so at() is meaningful only
// after a successful build. Until then w is 0 and at() would ignore its row.
struct Mesh {
  TGLAttribBuffer vbo;
  TGLIndexBuffer ibo;
  uint16_t b[8];
  int w = 0;
  // Gives each boundary the value 0xEEEE, which the refusal test looks for to prove that a refused
  // build left the array alone.
  Mesh() { memset(b, 0xEE, sizeof b); }
  // The last builder argument stays false here: these tests open no GL context and read the
  // locally staged data instead.
  int build(Builder f, const VEH_UNIT* veh, const TOPVIEW_PARAMS_V1& p, bool indices = true) {
    w = f(b, &vbo, &ibo, veh, &p, indices, false);
    return w;
  }
  int vertices() const { return vbo.GetLocalLength(); }
  int indices() const { return ibo.GetLocalLength(); }
  const QV_V3C* v() const { return static_cast<const QV_V3C*>(vbo.GetLocalData()); }
  const uint16_t* idx() const { return static_cast<const uint16_t*>(ibo.GetLocalData()); }
  // Vertices are stored row by row, w to a row, so row 2, column 3 of a 32-wide bowl is vertex 67.
  // The 12 ground strip vertices follow the last row and are reached through v(), not through this
  // method.
  const QV_V3C& at(int row, int col) const { return v()[row * w + col]; }
  std::vector<int> bounds() const { return std::vector<int>(b, b + 8); }
};

// At 5 degrees a quarter turn takes 18 steps and so 19 rows, and four corners give 76 rows; at 10
// degrees it is 9 steps, 10 rows and 40 in total. A bowl row has 1 + 20 floor + 10 bend + 1 wall =
// 32 points, a top view row only 1 + 20 = 21. The boundaries scale with the step: a band of 8 rows
// at 5 degrees becomes 4 rows at 10, both 40 degrees of sweep.
TEST(VehicleSurfaces, DefaultParametersGiveTheWorkedNumbers) {
  struct Case {
    const char* name;
    Builder f;
    float step_deg;
    int w, rows;
    std::vector<int> bounds;
  } cases[] = {
      {"bowl", BuildBowlProjSurface, 5, 32, 76, {0, 8, 29, 37, 38, 46, 67, 75}},
      {"top view", BuildTopviewProjSurface, 5, 21, 76, {0, 8, 29, 37, 38, 46, 67, 75}},
      {"bowl, 10 degrees", BuildBowlProjSurface, 10, 32, 40, {0, 4, 15, 19, 20, 24, 35, 39}},
      {"top view, 10 degrees", BuildTopviewProjSurface, 10, 21, 40, {0, 4, 15, 19, 20, 24, 35, 39}},
  };
  Car car;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TOPVIEW_PARAMS_V1 p = defaults();
    p.step_deg = c.step_deg;
    Mesh m;
    ASSERT_EQ(m.build(c.f, &car.u, p), c.w);
    EXPECT_EQ(m.bounds(), c.bounds);
    const int quads = c.w - 1;
    EXPECT_EQ(m.vertices(), c.rows * c.w + 12);
    // The loop is closed, so there are as many quad rows as vertex rows. The first bounds[1] quad
    // rows are stored a second time, and the ground strips add 4 quads of 6 indices. For the
    // default bowl that is 186 * 76 + 186 * 8 + 24 = 15648.
    EXPECT_EQ(m.indices(), 6 * quads * c.rows + 6 * quads * c.bounds[1] + 24);
    for (int i = 0; i < m.indices(); ++i) ASSERT_LT(m.idx()[i], m.vertices()) << "index " << i;

    Mesh bare;  // without indices: the same vertices, no index data
    ASSERT_EQ(bare.build(c.f, &car.u, p, false), c.w);
    EXPECT_EQ(bare.vertices(), m.vertices());
    EXPECT_EQ(bare.indices(), 0);
    EXPECT_EQ(memcmp(bare.v(), m.v(), sizeof(QV_V3C) * (size_t)m.vertices()), 0);
  }
  Mesh bowl;
  ASSERT_EQ(bowl.build(BuildBowlProjSurface, &car.u, defaults()), 32);
  EXPECT_EQ(bowl.vertices(), 2444);
  EXPECT_EQ(bowl.indices(), 15648);
}

// Quad rows 0 .. b1-1, front strips, rows b1 .. b5-1, rear strips, the rest, the closing strip,
// then the copy of rows 0 .. b1-1; the scene's per-camera ranges rely on this order.
TEST(VehicleSurfaces, IndexLayoutKeepsEveryCameraRangeContiguous) {
  Car car;
  Mesh m;
  ASSERT_EQ(m.build(BuildBowlProjSurface, &car.u, defaults()), 32);
  // One quad row of 31 quads takes q = 186 indices; the offsets and counts below are multiples of
  // it plus 12 for each pair of ground strips passed.
  const int w = 32, R = 76, q = 6 * (w - 1);
  const int B = R * w;
  // The reference grid comes from the shared index filler with its closing option on, which is why
  // it returns q * R and not q * (R - 1) indices. Its last quad row, 75, joins vertex row 75 back
  // to row 0.
  std::vector<uint16_t> grid((size_t)(q * R));
  ASSERT_EQ(FillTrianglesIndice(grid.data(), R, w, 0, true, false), q * R);
  auto rows = [&](int from, int to) {
    return std::vector<uint16_t>(grid.begin() + q * from, grid.begin() + q * to);
  };
  std::vector<uint16_t> expect = rows(0, 8);
  // Two quads over strip vertices 0 to 5, which are numbered from B because they follow the grid
  // vertices. They sit after quad row 7, inside the front range, so one draw call covers both the
  // front rows and the ground before the car.
  for (uint16_t k : {0, 3, 1, 0, 2, 3, 2, 5, 3, 2, 4, 5}) expect.push_back((uint16_t)(B + k));
  auto mid = rows(8, 46);
  expect.insert(expect.end(), mid.begin(), mid.end());
  for (uint16_t k : {6, 9, 7, 6, 8, 9, 8, 11, 9, 8, 10, 11}) expect.push_back((uint16_t)(B + k));
  auto rest = rows(46, R);
  expect.insert(expect.end(), rest.begin(), rest.end());
  auto copy = rows(0, 8);
  expect.insert(expect.end(), copy.begin(), copy.end());
  // The lengths must match before memcmp, which would otherwise read past the shorter array.
  ASSERT_EQ((int)expect.size(), m.indices());
  EXPECT_EQ(memcmp(expect.data(), m.idx(), expect.size() * 2), 0);

  // the ranges the scene hands its four surfaces (start, count) from the boundaries
  const uint16_t* b = m.b;
  // Neighbouring ranges overlap on purpose: front covers quad rows 0 to 36 and left 29 to 45, so
  // rows 29 to 36 are drawn by both cameras and can be blended. The added 12 or 24 in a start
  // skips the strip indices stored before it. The right range would wrap past the end of the loop;
  // its 17 rows are 67 to 75 plus the 8 copied ones, the same count as on the left.
  struct Range {
    const char* name;
    int start, count;
  } ranges[] = {{"front", q * b[0], q * (b[3] - b[0]) + 12},
                {"left", q * b[2] + 12, q * (b[5] - b[2])},
                {"rear", q * b[4] + 12, q * (b[7] - b[4]) + 12},
                {"right", q * b[6] + 24, q * (b[5] - b[2])}};
  const Range expected[] = {
      {"front", 0, 6894}, {"left", 5406, 3162}, {"rear", 7080, 6894}, {"right", 12486, 3162}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ranges[i].start, expected[i].start) << ranges[i].name;
    EXPECT_EQ(ranges[i].count, expected[i].count) << ranges[i].name;
  }
  EXPECT_EQ(ranges[3].start + ranges[3].count, m.indices()) << "right ends with the buffer";
  // right: quad rows 67 .. 75, the closing strip, then the copied rows 0 .. 7, back to back
  std::vector<uint16_t> right(m.idx() + ranges[3].start, m.idx() + m.indices());
  auto want = rows(67, R);
  want.insert(want.end(), copy.begin(), copy.end());
  EXPECT_EQ(right, want);
}

TEST(VehicleSurfaces, RowsFollowTheRoundedRectangle) {
  Car car;  // its own outline: front 3700, rear -1000, sides at y = -950 and 950
  const TOPVIEW_PARAMS_V1 p = defaults();
  Mesh m;
  ASSERT_EQ(m.build(BuildBowlProjSurface, &car.u, p), 32);
  // n is the number of steps in a corner, 90 / 5. Corner k therefore occupies rows k * 19 to k *
  // 19 + 18, and the quad row between two corners forms the straight run.
  const int w = 32, n = 18;
  // The loop stands 400 mm ahead of the car and 300 mm behind it, but directly on its sides, with
  // corners of radius 100. That puts its front edge at x = 4100 and its rear edge at -1300.
  const float r = 100, xf = 3700 + 400, xr = -1000 - 300, y0 = -950, y1 = 950;

  // vertex 0 of the corner rows stays on its corner circle; the last row of each corner and of
  // each straight run lands exactly where the loop turns
  struct End {
    int row;
    float x, y;
  } ends[] = {{0, xf - r, y0},         {n, xf, y0 + r},         {n + 1, xf, y1 - r},
              {2 * n + 1, xf - r, y1}, {2 * n + 2, xr + r, y1}, {3 * n + 2, xr, y1 - r},
              {3 * n + 3, xr, y0 + r}, {4 * n + 3, xr + r, y0}};
  // For example row 18 ends the first corner at (4100, -850), and row 19 starts the second at
  // (4100, 850).
  for (const End& e : ends) {
    EXPECT_NEAR(m.at(e.row, 0).x, e.x, 2e-3f) << "row " << e.row;
    EXPECT_NEAR(m.at(e.row, 0).y, e.y, 2e-3f) << "row " << e.row;
  }
  EXPECT_EQ(m.at(0, 0).x, xf - r) << "row 0 is placed, not swept";
  // Centres in the order in which the loop visits the corners, each one radius inside both edges;
  // the row formula below depends on this order.
  const float centres[4][2] = {{xf - r, y0 + r}, {xf - r, y1 - r}, {xr + r, y1 - r}, {xr + r, y0 + r}};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i <= n; ++i) {
      const int row = k * (n + 1) + i;
      const QV_V3C& v = m.at(row, 0);
      // intermediate rows are built step by step and gather a little rounding
      EXPECT_NEAR(std::hypot(v.x - centres[k][0], v.y - centres[k][1]), r, 1e-2f) << "row " << row;
    }

  // every row is the profile: the same heights and the same outward distances
  for (int row = 0; row < 4 * n + 4; ++row)
    for (int col = 1; col < w; ++col) {
      // Each row is compared with row 0, and distances are taken from the row's own first vertex,
      // so the check holds whichever way the row points.
      const QV_V3C& v = m.at(row, col);
      const QV_V3C& o = m.at(row, 0);
      const QV_V3C& ref = m.at(0, col);
      EXPECT_NEAR(v.z, ref.z, 0.05f) << row << "," << col;
      EXPECT_NEAR(std::hypot(v.x - o.x, v.y - o.y), std::hypot(ref.x - m.at(0, 0).x, ref.y - m.at(0, 0).y),
                  0.05f)
          << row << "," << col;
    }
  // the profile: 20 floor segments of 250 mm, a quarter bend of 2 m, a 3 m wall
  EXPECT_NEAR(y0 - m.at(0, 20).y, 5000, 1e-2f);
  // Row 0 points towards -y, so outward distance is y0 - y. The bend adds its radius both outward
  // and upward: 5000 + 2000 = 7000 out and 2000 up, after which the wall rises to 2000 + 3000 =
  // 5000.
  EXPECT_NEAR(m.at(0, 30).z, 2000, 1e-2f);
  EXPECT_NEAR(y0 - m.at(0, 30).y, 7000, 1e-2f);
  EXPECT_NEAR(m.at(0, 31).z, 5000, 1e-2f);

  // the ground strips in front of and behind the car
  const QV_V3C* s = m.v() + 76 * w;
  // Strip vertices come in pairs sharing one x, the even one at y0 and the odd one at y1; vertex 5
  // is thus (3700, 950). The alpha values fall from 255 to 0 over the last 30 mm before the car at
  // either end.
  const float sx[6] = {xf, 3730, 3700, -1000, -1030, xr};
  const uint8_t sa[6] = {255, 255, 0, 0, 255, 255};
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(s[k].x, sx[k / 2]) << k;
    EXPECT_EQ(s[k].y, k % 2 ? y1 : y0) << k;
    EXPECT_EQ(s[k].z, 0) << k;
    EXPECT_EQ(s[k].a, sa[k / 2]) << k;
    // The bitwise and is 255 only when all three channels are 255, so one comparison proves the
    // vertex white.
    EXPECT_EQ(s[k].r & s[k].g & s[k].b, 255);
  }
}

TEST(VehicleSurfaces, BlendBandsRampMonotonicallyFromTheirEdge) {
  Car car;
  for (Builder f : {BuildBowlProjSurface, BuildTopviewProjSurface}) {
    Mesh m;
    ASSERT_GT(m.build(f, &car.u, defaults()), 0);
    const uint16_t* b = m.b;
    // With the defaults the pairs are 8 to 0, 29 to 37, 46 to 38 and 67 to 75, so two bands are
    // walked backwards. The end row itself is excluded, which leaves 8 rows in each band.
    const int bands[4][2] = {{b[1], b[0]}, {b[2], b[3]}, {b[5], b[4]}, {b[6], b[7]}};  // from (alpha 0), to
    std::vector<int> in_band(76, 0);
    for (const auto& band : bands) {
      const int from = band[0], to = band[1], dir = to > from ? 1 : -1;
      // Starting at -1 lets the first row, whose alpha is 0, pass the strictly rising check.
      int last = -1;
      for (int row = from; row != to; row += dir) {
        in_band[(size_t)row] = 1;
        const int a = m.at(row, 0).a;
        for (int col = 0; col < m.w; ++col)
          ASSERT_EQ(m.at(row, col).a, a) << "a band row has one alpha, row " << row;
        if (row == from) {
          EXPECT_EQ(a, 0) << "alpha 0 at the edge nearer the front or rear";
        }
        EXPECT_GT(a, last) << "rising towards the side, row " << row;
        EXPECT_LT(a, 255);
        last = a;
      }
      EXPECT_GT(last, 200) << "close to opaque next to the side";
    }
    // Rows outside the bands, including the excluded end rows 0, 37, 38 and 75, are transparent
    // only at their first vertex. The surface therefore fades in from the rounded rectangle across
    // the first floor segment.
    for (int row = 0; row < 76; ++row) {
      if (in_band[(size_t)row]) continue;
      EXPECT_EQ(m.at(row, 0).a, 0) << "on the rounded rectangle, row " << row;
      for (int col = 1; col < m.w; ++col) ASSERT_EQ(m.at(row, col).a, 255) << row << "," << col;
    }
  }
}

// Sources are tried in the order parameters, vehicle, margins, and a rect counts as degenerate
// when either pair of opposite bounds is equal. The lateral values change sign on the way: {1200,
// 5000, -1100, -2000} gives y from -1200 to 1100. The margin cases expect the same numbers even
// when the vehicle rect is all zero, so a degenerate rect contributes nothing.
TEST(VehicleSurfaces, RectangleComesFromParametersVehicleOrMargins) {
  struct Case {
    const char* name;
    rect_f32 vehicle_rect, param_rect;
    float front, rear, y0, y1;
  } cases[] = {
      {"vehicle outline", {950, 3700, -950, -1000}, {0, 0, 0, 0}, 3700, -1000, -950, 950},
      {"equal lateral bounds: margins", {500, 3700, 500, -1000}, {0, 0, 0, 0}, 3950, -1330, -980, 980},
      {"equal front and rear: margins", {950, 3700, -950, 3700}, {0, 0, 0, 0}, 3950, -1330, -980, 980},
      {"parameters override", {950, 3700, -950, -1000}, {1200, 5000, -1100, -2000}, 5000, -2000, -1200, 1100},
      {"degenerate parameters", {950, 3800, -950, -1000}, {7, 7, 7, 9}, 3800, -1000, -950, 950},
      {"both degenerate", {0, 0, 0, 0}, {0, 5, 0, 5}, 3950, -1330, -980, 980},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Car car;
    car.u.rect = c.vehicle_rect;
    TOPVIEW_PARAMS_V1 p = defaults();
    p.rect = c.param_rect;
    Mesh m;
    ASSERT_EQ(m.build(BuildTopviewProjSurface, &car.u, p), 21);
    // Strip pairs run from front to rear: vertices 0 and 1 on the loop's front edge, 4 and 5 at
    // the car's front, 6 and 7 at its rear, 10 and 11 on the loop's rear edge.
    const QV_V3C* s = m.v() + 76 * 21;
    EXPECT_EQ(s[4].x, c.front);
    EXPECT_EQ(s[6].x, c.rear);
    EXPECT_EQ(s[0].x, c.front + 400);
    EXPECT_EQ(s[10].x, c.rear - 300);
    EXPECT_EQ(s[4].y, c.y0);
    EXPECT_EQ(s[5].y, c.y1);
    EXPECT_EQ(m.at(0, 0).x, c.front + 400 - 100);
    EXPECT_EQ(m.at(0, 0).y, c.y0);
  }
}

// Each case alters the defaults in one field, so a refusal can be traced to it. Bend and wall
// settings are refused only by the bowl, since a top view row ends with the floor. Two of the
// sizes: 0.01 degrees means 4 * 9001 rows, far beyond 16-bit indices even at 21 points each, and a
// corner radius of 1000 needs 2000 mm across a loop only 1900 wide.
TEST(VehicleSurfaces, RefusedParametersStageNothing) {
  struct Case {
    const char* name;
    std::function<void(TOPVIEW_PARAMS_V1&)> change;
    bool bowl_refused, topview_refused;
  } cases[] = {
      {"step_deg 0", [](auto& p) { p.step_deg = 0; }, true, true},
      {"step_deg negative", [](auto& p) { p.step_deg = -5; }, true, true},
      {"step_deg NaN", [](auto& p) { p.step_deg = NAN; }, true, true},
      {"step_deg infinite", [](auto& p) { p.step_deg = INFINITY; }, true, true},
      {"step_deg above 90", [](auto& p) { p.step_deg = 91; }, true, true},
      {"step_deg 90: one row per corner", [](auto& p) { p.step_deg = 90; }, false, false},
      {"step_deg too fine for 16 bits", [](auto& p) { p.step_deg = 0.01f; }, true, true},
      {"step_deg tiny", [](auto& p) { p.step_deg = 1e-30f; }, true, true},
      {"floor_steps 0", [](auto& p) { p.floor_steps = 0; }, true, true},
      {"floor_steps negative", [](auto& p) { p.floor_steps = -4; }, true, true},
      {"floor_steps past 16 bits", [](auto& p) { p.floor_steps = 3000; }, true, true},
      {"floor_steps huge", [](auto& p) { p.floor_steps = 0x7FFFFFFF; }, true, true},
      {"curve_steps 0", [](auto& p) { p.curve_steps = 0; }, true, false},
      {"wall_steps negative", [](auto& p) { p.wall_steps = -1; }, true, false},
      {"curve_radius negative", [](auto& p) { p.curve_radius = -5; }, true, false},
      {"wall_height NaN", [](auto& p) { p.wall_height = NAN; }, true, false},
      {"floor_length NaN", [](auto& p) { p.floor_length = NAN; }, true, true},
      {"corner_radius negative", [](auto& p) { p.corner_radius = -1; }, true, true},
      {"corners wider than the loop", [](auto& p) { p.corner_radius = 1000; }, true, true},
      {"front band before row 0", [](auto& p) { p.front_blend_start = 100; }, true, true},
      {"front band too wide", [](auto& p) { p.front_blend_width = 200; }, true, true},
      {"rear band past the last row", [](auto& p) { p.rear_blend_start = 95; }, true, true},
      {"blend start huge", [](auto& p) { p.front_blend_start = 0x7FFFFFFF; }, true, true},
      {"front bands overlapping", [](auto& p) { p.front_blend_start = -10; }, true, true},
      {"rect NaN", [](auto& p) { p.rect.left = NAN; }, true, true},
  };
  Car car;
  for (const Case& c : cases) {
    for (int kind = 0; kind < 2; ++kind) {
      SCOPED_TRACE(std::string(c.name) + (kind ? ", top view" : ", bowl"));
      TOPVIEW_PARAMS_V1 p = defaults();
      c.change(p);
      // A fresh capture for each build, so the message checked below can't be left over from an
      // earlier case.
      qvx_test::LogCapture log;
      Mesh m;
      const int w = m.build(kind ? BuildTopviewProjSurface : BuildBowlProjSurface, &car.u, p);
      const bool refused = kind ? c.topview_refused : c.bowl_refused;
      if (!refused) {
        EXPECT_GT(w, 0) << log.dump();
        continue;
      }
      EXPECT_EQ(w, 0);
      EXPECT_EQ(m.vertices(), 0);
      EXPECT_EQ(m.indices(), 0);
      EXPECT_EQ(m.b[0], 0xEEEE) << "boundaries untouched";
      EXPECT_TRUE(log.contains_text('X', "Projection surface not built")) << log.dump();
    }
  }
  // Missing inputs return 0 as well. The index buffer is required only when indices are requested,
  // and a null boundary array is accepted.
  Mesh m;
  qvx_test::LogCapture log;
  const TOPVIEW_PARAMS_V1 p = defaults();
  EXPECT_EQ(BuildBowlProjSurface(m.b, &m.vbo, &m.ibo, nullptr, &p, true, false), 0);
  EXPECT_EQ(BuildBowlProjSurface(m.b, &m.vbo, &m.ibo, &car.u, nullptr, true, false), 0);
  EXPECT_EQ(BuildTopviewProjSurface(m.b, &m.vbo, nullptr, &car.u, &p, true, false), 0);
  EXPECT_EQ(BuildTopviewProjSurface(nullptr, &m.vbo, nullptr, &car.u, &p, false, false), 21)
      << "no index buffer is fine without indices, and the boundaries are optional";
}

TEST(VehicleSurfaces, SixteenBitLimitIsExact) {
  Car car;
  TOPVIEW_PARAMS_V1 p = defaults();
  p.floor_steps = 861;  // 76 rows of 862 points + 12 strip vertices = 65524
  Mesh m;
  ASSERT_EQ(m.build(BuildTopviewProjSurface, &car.u, p), 862);
  EXPECT_EQ(m.vertices(), 65524);
  int highest = 0;
  for (int i = 0; i < m.indices(); ++i) highest = std::max(highest, (int)m.idx()[i]);
  EXPECT_EQ(highest, 65523);
  // One more floor step adds a point to each of the 76 rows: 76 * 863 + 12 = 65600 vertices, more
  // than the 65536 that a 16-bit index can address.
  p.floor_steps = 862;
  Mesh refused;
  qvx_test::LogCapture log;
  EXPECT_EQ(refused.build(BuildTopviewProjSurface, &car.u, p), 0);
  EXPECT_EQ(refused.vertices(), 0);
}

TEST(VehicleSurfaces, ZeroRadiiTurnInPlace) {
  Car car;
  TOPVIEW_PARAMS_V1 p = defaults();
  p.corner_radius = 0;
  p.curve_radius = 0;
  Mesh m;
  // The row width stays 32 with a zero bend radius: the bend points are still emitted but
  // coincide, so the index layout doesn't change.
  ASSERT_EQ(m.build(BuildBowlProjSurface, &car.u, p), 32);
  EXPECT_EQ(m.vertices(), 76 * 32 + 12);
  // Zero radii invite divisions by a zero length, so each vertex, the strip ones included, has to
  // come out finite.
  for (int i = 0; i < m.vertices(); ++i) {
    ASSERT_TRUE(std::isfinite(m.v()[i].x) && std::isfinite(m.v()[i].y) && std::isfinite(m.v()[i].z)) << i;
  }
  const float xf = 4100, y0 = -950, y1 = 950;
  // The 19 rows of the corner share their first vertex but still turn through 90 degrees, which is
  // what the checks on row 18 below confirm.
  for (int row = 0; row <= 18; ++row) {
    EXPECT_NEAR(m.at(row, 0).x, xf, 1e-3f) << "the corner collapses to its point, row " << row;
    EXPECT_NEAR(m.at(row, 0).y, y0, 1e-3f) << row;
  }
  EXPECT_NEAR(m.at(19, 0).y, y1, 1e-3f) << "the front edge runs the full width";
  // the first corner swings the profile from pointing right to pointing forward
  EXPECT_NEAR(m.at(18, 20).x, xf + 5000, 1e-2f);
  EXPECT_NEAR(m.at(18, 20).y, y0, 1e-2f);
  // a sharp bend: the wall rises straight from the end of the floor
  EXPECT_NEAR(y0 - m.at(0, 31).y, 5000, 1e-2f);
  EXPECT_NEAR(m.at(0, 31).z, 3000, 1e-2f);
}

// --- the free-standing surfaces ---------------------------------------------------------

struct Staged {
  // Unlike the vehicle surfaces, these builders return an index count and write no boundaries, so
  // there is no width to remember and the tests spell out the row strides.
  TGLAttribBuffer vbo;
  TGLIndexBuffer ibo;
  const QV_V3C* v() const { return static_cast<const QV_V3C*>(vbo.GetLocalData()); }
};

// z may get its own tolerance: the tall segments reach z = -3000000, where a float step is 0.25
void expect_at(const QV_V3C& v, float x, float y, float z, float tol, const std::string& what,
               float ztol = -1) {
  EXPECT_NEAR(v.x, x, tol) << what;
  EXPECT_NEAR(v.y, y, tol) << what;
  // A negative ztol means "not given", so passing 0 would still ask for an exact match in z.
  EXPECT_NEAR(v.z, z, ztol < 0 ? tol : ztol) << what;
}

TEST(FreeSurfaces, CountsAndAppendingAfterStagedData) {
  const tag_vec3_f32 centre{100, 200, 0}, facing{0, 1, 0}, seam{0, -1, 0};
  struct Case {
    const char* name;
    std::function<int(TGLAttribBuffer*, TGLIndexBuffer*)> build;
    int w, rows;
  } cases[] = {
      {"wide", [](auto* v, auto* i) { return BuildWideProjSurface(v, i, false); }, 21, 37},
      {"cylinder", [&](auto* v, auto* i) { return BuildCylindricalProjSurface(v, i, centre, facing, false); },
       2, 37},
      {"rounded wall", [](auto* v, auto* i) { return BuildRoundedWallProjSurface(v, i, false); }, 2, 74},
      {"sphere", [&](auto* v, auto* i) { return BuildSphericalProjSurface(v, i, centre, seam, false); }, 37,
       73},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Staged s;
    // These surfaces are open grids with one quad row fewer than vertex rows. The sphere, for
    // instance, has 73 rows of 37 points and 6 * 36 * 72 = 15552 indices.
    const int count = 6 * (c.w - 1) * (c.rows - 1);
    ASSERT_EQ(c.build(&s.vbo, &s.ibo), count);
    ASSERT_EQ(s.vbo.GetLocalLength(), c.w * c.rows);
    // The second build goes into the same buffers and must append: its indices have to be shifted
    // by the vertices already staged, or it would draw the first copy again.
    ASSERT_EQ(c.build(&s.vbo, &s.ibo), count);
    ASSERT_EQ(s.ibo.GetLocalLength(), 2 * count);
    const auto* idx = static_cast<const uint16_t*>(s.ibo.GetLocalData());
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(idx[count + i], idx[i] + c.w * c.rows) << "the second copy counts from the staged vertices";
    EXPECT_EQ(memcmp(s.v(), s.v() + c.w * c.rows, sizeof(QV_V3C) * (size_t)(c.w * c.rows)), 0);
    for (int i = 0; i < s.vbo.GetLocalLength(); ++i) ASSERT_EQ(s.v()[i].a, 255);
    Staged bare;
    // Here 0 is simply the number of indices written and not a refusal, as the vertices are still
    // staged.
    EXPECT_EQ(c.build(&bare.vbo, nullptr), 0);
    EXPECT_EQ(bare.vbo.GetLocalLength(), c.w * c.rows);
  }
}

TEST(FreeSurfaces, Geometry) {
  {
    Staged s;
    BuildWideProjSurface(&s.vbo, &s.ibo, false);
    // Rows are 21 points wide and 5 degrees apart around the axis x = 10, so row 18 is the quarter
    // turn and row 36 the half turn. Along a row the floor reaches 10000 from the axis, the bend
    // adds 3000 both ways and the wall another 20000 in height.
    const QV_V3C* v = s.v();
    expect_at(v[0], 10, 0, 0, 1e-3f, "wide: the axis point");
    expect_at(v[1], -9990, 0, 0, 1e-3f, "wide: the floor");
    expect_at(v[19], -12990, 0, 3000, 0.05f, "wide: top of the bend");
    expect_at(v[20], -12990, 0, 23000, 0.05f, "wide: top of the wall");
    expect_at(v[18 * 21 + 1], 10, -10000, 0, 0.05f, "wide: a quarter turn goes through -y");
    expect_at(v[36 * 21 + 20], 13010, 0, 23000, 0.05f, "wide: half a turn ends at +x");
  }
  {
    // the sweep starts at centre + 10000 (facing.y, -facing.x), passes centre + 10000 facing
    Staged s;
    BuildCylindricalProjSurface(&s.vbo, &s.ibo, {100, 200, 0}, {0, 1, 0}, false);
    expect_at(s.v()[0], 10100, 200, -3000000, 0.05f, "cylinder start, bottom", 4);
    expect_at(s.v()[1], 10100, 200, 20000, 0.05f, "cylinder start, top");
    expect_at(s.v()[18 * 2], 100, 10200, -3000000, 0.05f, "cylinder middle", 4);
    expect_at(s.v()[36 * 2 + 1], -9900, 200, 20000, 0.05f, "cylinder end");
    Staged twice;
    // The facing vector is not normalised: its horizontal length multiplies the radius, so length
    // 2 gives 20000 and a purely vertical facing gives 0.
    BuildCylindricalProjSurface(&twice.vbo, &twice.ibo, {0, 0, 0}, {0, 2, 0}, false);
    for (int row = 0; row < 37; ++row)
      EXPECT_NEAR(std::hypot(twice.v()[2 * row].x, twice.v()[2 * row].y), 20000, 0.1f) << "radius scales";
    Staged up;
    BuildCylindricalProjSurface(&up.vbo, &up.ibo, {5, 6, 0}, {0, 0, 1}, false);
    for (int i = 0; i < 74; ++i)
      expect_at(up.v()[i], 5, 6, up.v()[i].z, 1e-3f, "a vertical facing collapses to a line");
  }
  {
    Staged s;
    BuildRoundedWallProjSurface(&s.vbo, &s.ibo, false);
    // The wall is two quarter circles of 37 rows each, joined by one long quad between rows 36 and
    // 37, which makes up the 74 rows of two points.
    expect_at(s.v()[0], -20000, 0, -3000000, 0.05f, "wall start", 4);
    expect_at(s.v()[36 * 2], -10000, -10000, -3000000, 0.05f, "end of the first quarter", 4);
    expect_at(s.v()[37 * 2 + 1], 10000, -10000, 20000, 0.05f, "end of the straight");
    expect_at(s.v()[73 * 2], 20000, 0, -3000000, 0.05f, "wall end", 4);
  }
  {
    Staged s;
    // An off-origin centre with three different coordinates exposes a swapped axis or a centre
    // that is added to the wrong component.
    const tag_vec3_f32 c{300, -400, 1000};
    BuildSphericalProjSurface(&s.vbo, &s.ibo, c, {0, -1, 0}, false);
    // the meridian stands 1 mm beside the axis, which passes through the centre
    for (int i = 0; i < 37 * 73; ++i) {
      const QV_V3C& v = s.v()[i];
      ASSERT_NEAR(
          std::sqrt((v.x - c.x) * (v.x - c.x) + (v.y - c.y) * (v.y - c.y) + (v.z - c.z) * (v.z - c.z)), 10000,
          1.05f)
          << i;
      // i % 37 is the position along the meridian, from the bottom (0) to the top (36) in 5 degree
      // steps. The distance to the axis is the sine of that angle times 10000, plus the 1 mm
      // offset: 10001 at the equator and 1 at the poles.
      ASSERT_NEAR(std::hypot(v.x - c.x, v.y - c.y),
                  std::fabs(10000 * std::sin(kPiF * (float)(i % 37) / 36) + 1), 0.05f)
          << "distance to the axis, " << i;
    }
    // Row 72 repeats row 0 after the full turn with vertices of its own, so no closing strip is
    // needed and the seam shows no gap.
    for (int k = 0; k < 37; ++k)
      expect_at(s.v()[72 * 37 + k], s.v()[k].x, s.v()[k].y, s.v()[k].z, 0.05f,
                "the last row closes the sphere");
    expect_at(s.v()[0], c.x - 1, c.y, c.z - 10000, 0.05f, "bottom");
    expect_at(s.v()[36], c.x - 1, c.y, c.z + 10000, 0.05f, "top");
    expect_at(s.v()[36 * 37 + 18], c.x + 10001, c.y, c.z, 0.05f, "half way round, at the equator");
  }
}

// A camera looking straight down from 1 m: image up is world +x, image right world -y.
TEST(CalcCropViewParams, AngleOfAGroundDirectionInTheImage) {
  QVX_IMAGE img{};
  // The camera gets an image with a size but no pixels, since only the projection is under test.
  img.plane_count = 1;
  img.planes[0].size = {1280, 800};
  TQVCamera cam;
  cam.image = &img;
  cam.k[0] = 330;
  cam.k[1] = -12;
  cam.pos = {0, 0, 1000};
  cam.pitch = 90;
  // Update follows the assignments so that whatever it derives is based on the final position,
  // pitch and lens values.
  cam.Update();
  // The angle is that of the projected direction minus that of the reference, measured with image
  // up positive. World (1, 0) points up at 90 degrees: against reference (1, 0) that gives 90,
  // against (0, 1) it gives 0. The last case uses (0.6, 0.6), about 0.85 long, to show that the
  // direction need not be a unit vector.
  struct Case {
    tag_vec2_f32 from, dir, reference;
    float angle;
  } cases[] = {
      {{500, 0}, {1, 0}, {1, 0}, 90},    {{0, -500}, {0, -1}, {1, 0}, 0},
      {{-500, 0}, {-1, 0}, {1, 0}, -90}, {{500, 0}, {1, 0}, {0, 1}, 0},
      {{0, -500}, {0, -1}, {0, -1}, 90}, {{300, 300}, {0.6f, 0.6f}, {1, 0}, 135},
  };
  for (const Case& c : cases) {
    const tag_vec2_f32 ground[2] = {c.from, c.dir};
    // The first reference entry is an arbitrary point; the expected angles depend only on the
    // second, the direction.
    const tag_vec2_f32 reference[2] = {{123, 456}, c.reference};
    // Marker values: a and b are checked for being left as they were, and -1234 would fail the
    // comparison if the angle were not written.
    tag_vec2_f32 a{7, 8}, b{9, 10};
    float angle = -1234;
    EXPECT_EQ(CalcCropViewParams(&a, &b, &angle, &cam, ground, reference), 1);
    // looking straight down the lens keeps every azimuth: forward-left is image up-left
    EXPECT_NEAR(angle, c.angle, 0.01f) << c.from.x << "," << c.from.y;
    EXPECT_EQ(a.x, 7);
    EXPECT_EQ(b.y, 10);
  }
}

}  // namespace
