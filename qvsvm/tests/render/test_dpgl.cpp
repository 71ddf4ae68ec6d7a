// Guide-line grids, tweens and the ground grid: list insertion and subdivision, grid sizes,
// straight and bent vertex positions, tween restarts, ends and element conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "qvx/qvx_core.h"
#include "render/qvsvm_dpgl.h"

namespace {

// Owns one reference to a point list and gives it up at the end of the scope, also when an ASSERT
// leaves the test early. The pointer starts null, and the insert takes its address because it may
// have to put a new block there.
struct List {
  DPGL_MAP* p = nullptr;
  ~List() { qv::rcm_free(&p); }
  int32_t size() const { return qv::rcm_length(p); }
};

TEST(GuideLineList, InsertsSortedAndOverwritesAnEqualPosition) {
  List l;
  AddGuideProfilePoint(&l.p, 300, 3, 0.5f);
  AddGuideProfilePoint(&l.p, -100, 1, 0.5f);
  AddGuideProfilePoint(&l.p, 100, 2, 0.5f);
  AddGuideProfilePoint(&l.p, 500, 4, 0.5f);
  ASSERT_EQ(l.size(), 4);
  // Points go in out of order and come out sorted by position. The texture coordinate is the
  // integer times the scale, so 3 at scale 0.5 is stored as 1.5.
  const float want[4][2] = {{-100, 0.5f}, {100, 1}, {300, 1.5f}, {500, 2}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(l.p[i].position, want[i][0]) << i;
  // Position 100 already exists, so its entry is overwritten and the length stays 4: -8 * 0.25
  // gives -2.
  AddGuideProfilePoint(&l.p, 100, -8, 0.25f);
  ASSERT_EQ(l.size(), 4);
  EXPECT_EQ(l.p[1].texcoord, -2.0f);
  EXPECT_EQ(l.p[0].texcoord, 0.5f);
}

TEST(GuideLineList, UpdateOfASharedListLeavesTheOtherHolder) {
  List a, b;
  AddGuideProfilePoint(&a.p, 10, 1, 1);
  // Both holders now point at the same block, so the next insert through a must copy it before
  // writing, or b would see 7 as well.
  b.p = static_cast<DPGL_MAP*>(qv::rcm_ref(a.p));
  AddGuideProfilePoint(&a.p, 10, 7, 1);
  EXPECT_EQ(a.p[0].texcoord, 7);
  EXPECT_EQ(b.p[0].texcoord, 1);
}

TEST(GuideLineList, SubdivisionSplitsOnlyGapsPastTheEdge) {
  struct Case {
    float gap;
    int inner;
  } cases[] = {{100, 0}, {99, 0}, {100.5f, 1}, {250, 2}, {300, 2}, {301, 3}};
  // A gap is cut into the fewest equal parts no longer than the edge of 100, and inner is that
  // number less one. 250 needs 3 parts, so 2 new points; 300 also fits in 3; 301 needs 4.
  for (const Case& c : cases) {
    List l;
    AddGuideProfilePoint(&l.p, 0, 0, 1);
    AddGuideProfilePoint(&l.p, c.gap, 30, 1);
    List s;
    s.p = SubdivideDpglMap(l.p, 100);
    ASSERT_EQ(s.size(), c.inner + 2) << c.gap;
    for (int m = 1; m <= c.inner; ++m) {
      // Position and texture coordinate are interpolated alike: for the gap of 250 the inner
      // points carry 10 and 20 of the 30.
      EXPECT_NEAR(s.p[m].position, c.gap * m / (c.inner + 1), 1e-3) << c.gap;
      EXPECT_NEAR(s.p[m].texcoord, 30.0f * m / (c.inner + 1), 1e-4) << c.gap;
    }
    EXPECT_EQ(s.p[c.inner + 1].position, c.gap);
  }
  List l;
  AddGuideProfilePoint(&l.p, 0, 0, 1);
  AddGuideProfilePoint(&l.p, 250, 0, 1);
  List s;
  s.p = SubdivideDpglMap(l.p, 100);
  EXPECT_NEAR(s.p[1].position, 83.333f, 1e-3);
  EXPECT_NEAR(s.p[2].position, 166.667f, 1e-3);
  List empty;
  // An empty list and an edge of zero both yield null rather than a copy. It is SetMaxEdge that
  // turns a zero edge into sharing the plain list.
  EXPECT_EQ(SubdivideDpglMap(empty.p, 100), nullptr);
  EXPECT_EQ(SubdivideDpglMap(l.p, 0), nullptr);
}

// A grid of lateral and longitudinal lines `step` apart.
void fill(TDPGL& g, int lateral, int longitudinal, float step) {
  // With scale 1 the texture coordinate equals the line's index, so a vertex's u and v tell which
  // two lines it came from.
  for (int i = 0; i < lateral; ++i) AddGuideProfilePoint(&g.lateral, (float)i * step, (int16_t)i, 1);
  for (int j = 0; j < longitudinal; ++j)
    AddGuideProfilePoint(&g.longitudinal, (float)j * step, (int16_t)j, 1);
}

TEST(GuideLineGrid, SizesIndicesAndTextureCoordinates) {
  TDPGL g;
  fill(g, 8, 15, 50);
  // The step of 50 is below the edge of 100, so nothing is subdivided: 8 * 15 = 120 vertices with
  // two floats each, and 7 * 14 cells of two triangles make 588 indices.
  EXPECT_EQ(g.SetMaxEdge(100, 100), 120);
  EXPECT_EQ(qv::rcm_length(g.positions), 240);
  ASSERT_EQ(qv::rcm_length(g.indices), 588);
  // strip 0, step 0; then the last cell
  const uint16_t first[6] = {0, 15, 16, 0, 16, 1};
  EXPECT_EQ(memcmp(g.indices, first, sizeof first), 0);
  // Vertex (i, j) has index i * 15 + j. The last cell starts at lateral 6, longitudinal 13, and
  // its six indices begin at 588 - 6 = 582.
  const uint16_t last[6] = {6 * 15 + 13, 7 * 15 + 13, 7 * 15 + 14, 6 * 15 + 13, 7 * 15 + 14, 6 * 15 + 14};
  EXPECT_EQ(memcmp(g.indices + 582, last, sizeof last), 0);
  for (int i = 0; i < 588; ++i) ASSERT_LT(g.indices[i], 120);
  // vertex (i, j) = lateral i's u, longitudinal j's v
  EXPECT_EQ(g.texcoords[2 * (3 * 15 + 5)], 3);
  EXPECT_EQ(g.texcoords[2 * (3 * 15 + 5) + 1], 5);
}

TEST(GuideLineGrid, EdgesOfZeroShareThePlainListsAndEmptyListsGiveNoGrid) {
  TDPGL g;
  fill(g, 2, 2, 1000);
  EXPECT_EQ(g.SetMaxEdge(0, 0), 4);
  EXPECT_EQ(g.sub_lateral, g.lateral);
  // Only the lateral gap of 1000 is split, into 10 parts and so 11 lines; the longitudinal edge of
  // zero leaves its 2 lines alone.
  EXPECT_EQ(g.SetMaxEdge(100, 0), 11 * 2);
  TDPGL none;
  EXPECT_EQ(none.SetMaxEdge(100, 100), 0);
  EXPECT_EQ(qv::rcm_length(none.indices), 0);
  AddGuideProfilePoint(&none.lateral, 0, 0, 1);
  // One lateral line without a longitudinal one still gives no vertices, as the count is the
  // product of the two lists.
  EXPECT_EQ(none.SetMaxEdge(100, 100), 0);
}

TEST(GuideLineGrid, StraightGridLandsAtOriginPlusPositions) {
  TDPGL g;
  g.origin_x = 0, g.origin_y = 1000;
  AddGuideProfilePoint(&g.lateral, 700, 0, 1);
  AddGuideProfilePoint(&g.longitudinal, -500, 0, 1);
  ASSERT_EQ(g.SetMaxEdge(100, 100), 1);
  float xy[2];
  EXPECT_EQ(g.FillVertexCoords(xy, 8), 1);
  EXPECT_FLOAT_EQ(xy[0], 700);
  EXPECT_FLOAT_EQ(xy[1], 500);
}

TEST(GuideLineGrid, BentLinesKeepTheirDistanceToTheTurningCentre) {
  // The sign of the radius picks the side of the turning centre. At 800 the centre (800, 900) is
  // only about 583 from the origin, so the lateral line at 900 reaches past it.
  for (float radius : {6000.0f, -4500.0f, 800.0f}) {
    TDPGL g;
    g.radius = radius;
    g.origin_x = 300, g.origin_y = 1200;
    g.pivot_x = 0, g.pivot_y = 900;
    for (float a : {-900.0f, 0.0f, 900.0f}) AddGuideProfilePoint(&g.lateral, a, 0, 1);
    for (float s = 0; s <= 3000; s += 500) AddGuideProfilePoint(&g.longitudinal, s, 0, 1);
    const int32_t n = g.SetMaxEdge(0, 0);
    std::vector<float> xy(2 * n);
    g.FillVertexCoords(xy.data(), 8);
    const float cx = g.pivot_x + radius, cy = g.pivot_y;
    // Vertices of one lateral line are contiguous, so N is the step from one line to the next.
    const int N = qv::rcm_length(g.longitudinal);
    for (int i = 0; i < 3; ++i) {
      // The line's first vertex sets the reference distance that the rest of the line must keep.
      const float d0 = std::hypot(xy[2 * (i * N)] - cx, xy[2 * (i * N) + 1] - cy);
      for (int j = 1; j < N; ++j)
        EXPECT_NEAR(std::hypot(xy[2 * (i * N + j)] - cx, xy[2 * (i * N + j) + 1] - cy), d0, 0.05f)
            << radius << " " << i << " " << j;
    }
    // at longitudinal 0 the first row starts at the origin and points at the centre
    EXPECT_NEAR(xy[2 * N], g.origin_x, 1e-3);
    EXPECT_NEAR(xy[2 * N + 1], g.origin_y, 1e-3);
  }
}

// --- tweens ---

uint32_t g_now = 0;
// Time stands still unless a test sets g_now, which makes the elapsed times exact.
uint32_t test_clock() { return g_now; }

class Tweens : public ::testing::Test {
 protected:
  // The clock must be in place before the step, which records 1000 as the last frame time that
  // later starts count from.
  void SetUp() override {
    SetTweenClock(test_clock);
    g_now = 1000;
    StepTweens();
  }
  // A test may end with a tween still running, whose target was a local variable of the test body.
  // Clearing the entries keeps a later step from writing through that dead address.
  void TearDown() override {
    ClearTweens();
    SetTweenClock(nullptr);
  }
};

TEST_F(Tweens, RunsLinearlyAndEndsExactly) {
  float v = 10;
  const float end = 20;
  StartTween(&v, 100, QV_TWEEN_F32, &end);
  g_now = 1025;
  StepTweens();
  // A quarter of the duration has passed: 10 + (20 - 10) * 25 / 100 = 12.5.
  EXPECT_FLOAT_EQ(v, 12.5f);
  g_now = 1100;
  StepTweens();
  EXPECT_EQ(v, 20);
  EXPECT_EQ(TweenCount(), 0);
}

TEST_F(Tweens, RestartKeepsOneEntryAndGoesOnFromTheCurrentValue) {
  float v = 0;
  const float a = 100, b = 0;
  StartTween(&v, 100, QV_TWEEN_F32, &a);
  g_now = 1050;
  StepTweens();
  ASSERT_FLOAT_EQ(v, 50);
  // The same target address finds the running entry, which is restarted in place with the current
  // 50 as its start. Half of the new duration later the value is 25.
  ValueTween* t = StartTween(&v, 50, QV_TWEEN_F32, &b);
  EXPECT_EQ(TweenCount(), 1);
  EXPECT_FLOAT_EQ(t->start_value, 50);
  EXPECT_EQ(t->start_time, 1050u);
  g_now = 1075;
  StepTweens();
  EXPECT_FLOAT_EQ(v, 25);
}

TEST_F(Tweens, DurationZeroEndsAtTheNextStepAndALateStartIsPartlyAdvanced) {
  int32_t i = 3;
  const int32_t end = 9;
  StartTween(&i, 0, QV_TWEEN_I32, &end);
  // Starting writes nothing, even with no duration; the value changes only in the step, here
  // without the clock having moved.
  EXPECT_EQ(i, 3);
  StepTweens();
  EXPECT_EQ(i, 9);
  // started between frames: counts from the last frame time (1000)
  g_now = 1040;
  double d = 0;
  const double dend = 100;
  StartTween(&d, 100, QV_TWEEN_F64, &dend);
  StepTweens();
  EXPECT_DOUBLE_EQ(d, 40);
}

// Values are cut toward zero and then keep the low bytes that fit the element: 300.7 becomes 300
// and then 44 in a U8, and 70000 becomes 4464 in a U16.
TEST(TweenConversion, WritesEachElementType) {
  struct Case {
    uint8_t type;
    float value;
    uint64_t want;  // the target's bytes, zero extended
    int size;
  } cases[] = {
      {QV_TWEEN_U8, 300.7f, 300 & 0xFF, 1},
      {QV_TWEEN_U8, -1.5f, 0xFF, 1},
      {QV_TWEEN_U16, 70000.0f, 70000 & 0xFFFF, 2},
      {QV_TWEEN_I8, -3.9f, (uint8_t)-3, 1},
      {QV_TWEEN_I16, -40000.0f, (uint16_t)(int16_t)-40000, 2},
      {QV_TWEEN_I32, -7.9f, (uint32_t)-7, 4},
      {QV_TWEEN_U32, 4294967296.0f + 65536.0f * 2, 131072, 4},
      {QV_TWEEN_U32, 3000000000.0f, 3000000000u, 4},
      {QV_TWEEN_I64, -5e12f, (uint64_t)(int64_t)-5e12f, 8},
      {QV_TWEEN_U64, 1e18f, (uint64_t)1e18f, 8},
      {QV_TWEEN_U64, 9223372036854775808.0f, 1ull << 63, 8},
      {QV_TWEEN_U64, 1.5e19f, (uint64_t)1.5e19f, 8},
  };
  for (const Case& c : cases) {
    // Starting from eight zero bytes lets the comparison also catch a write wider than the
    // element. The expected values assume little-endian order.
    uint64_t bytes = 0;
    TweenWriteValue(&bytes, c.type, c.value);
    EXPECT_EQ(bytes, c.want) << (int)c.type << " " << c.value;
  }
  float f = 0;
  TweenWriteValue(&f, QV_TWEEN_F32, 2.5f);
  EXPECT_EQ(f, 2.5f);
  uint64_t untouched = 77;
  // Types 5 and 16 match no element type, so the write leaves the target alone and the read gives
  // 0.
  TweenWriteValue(&untouched, 5, 1.0f);
  TweenWriteValue(&untouched, 16, 1.0f);
  EXPECT_EQ(untouched, 77u);
  EXPECT_EQ(TweenReadValue(&untouched, 16), 0);
  // The top bit is set, so reading this as signed would turn it negative. Floats are 2^40 apart
  // here, which makes the sum exactly representable.
  const uint64_t big = (1ull << 63) + (1ull << 40);
  EXPECT_FLOAT_EQ(TweenReadValue(&big, QV_TWEEN_U64), 9.2233731e18f);
  const int16_t neg = -2;
  EXPECT_EQ(TweenReadValue(&neg, QV_TWEEN_I16), -2);
}

TEST(GroundGrid, DefaultGridGivesSixLines) {
  TQVGrid g;
  EXPECT_TRUE(g.visible);
  ASSERT_EQ(GridLineCount(&g), 6);
  float lines[6][4];
  ASSERT_EQ(BuildGridLines(&g, &lines[0][0]), 6);
  // The three columns come first, left to right, then the three rows, each line as x, y of its
  // start and x, y of its end.
  const float want[6][4] = {{-500, -500, -500, 500}, {0, -500, 0, 500}, {500, -500, 500, 500},
                            {-500, -500, 500, -500}, {-500, 0, 500, 0}, {-500, 500, 500, 500}};
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(lines[i][k], want[i][k]) << i << " " << k;
  g.left = 2, g.right = 1;  // empty columns, rows stay
  EXPECT_EQ(GridLineCount(&g), 3);
}

}  // namespace

// 16-bit indices address 65536 vertices: subdivision stops there and a larger grid is refused.
TEST(GuideLineGrid, GridsPastTheIndexRangeAreNotBuilt) {
  TDPGL grid;
  for (float x : {-1e6f, 0.0f, 1e6f}) AddGuideProfilePoint(&grid.lateral, x, 0, 1);
  for (float y : {0.0f, 1.0f}) AddGuideProfilePoint(&grid.longitudinal, y, 0, 1);
  // Each gap of a million would need a billion parts at this edge, so the cap decides the length.
  // The last original point is still kept, at index 65536. The caller owns the returned list and
  // must free it.
  DPGL_MAP* fine = SubdivideDpglMap(grid.lateral, 0.001f);
  EXPECT_EQ(qv::rcm_length(fine), 65537);
  EXPECT_FLOAT_EQ(fine[65536].position, 1e6f);
  qv::rcm_free(&fine);
  EXPECT_EQ(grid.SetMaxEdge(0.001f, 0), 0);  // 65537 x 2 vertices
  EXPECT_EQ(qv::rcm_length(grid.positions), 0);
  EXPECT_EQ(qv::rcm_length(grid.indices), 0);
  // A refused size leaves the grid usable: two gaps of 1e6 in parts of 1e5 give 21 lateral lines.
  EXPECT_EQ(grid.SetMaxEdge(100000, 0), 21 * 2);
}
