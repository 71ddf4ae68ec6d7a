// Marker expansion into floor points (grids, single points, anchors, count overrides) and the
// pair slots of a camera fit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "calib/qvsvm_cal_points.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_records.h"
#include "log_capture.h"

namespace {

// An rcm array of markers, freed with the holder.
struct Markers {
  // The pointer has to start null, because rcm_resize works on whatever array it already finds
  // there. The tests pass v itself as the marker array, and its length travels with the rcm
  // allocation.
  MARKER_INFO* v = nullptr;
  Markers(std::initializer_list<MARKER_INFO> list) {
    qv::rcm_resize(&v, (int32_t)list.size(), sizeof(MARKER_INFO));
    int i = 0;
    for (const MARKER_INFO& m : list) v[i++] = m;
  }
  // A copy would hold the same pointer and free it a second time, so holders can't be copied.
  Markers(const Markers&) = delete;
  ~Markers() { qv::rcm_free(&v); }
};

// An rcm array of points, freed with the holder.
struct Points {
  MarkerPoint* v = nullptr;
  explicit Points(int32_t n = 0) {
    // With n = 0 no array is made and v stays null, which is the empty start the append tests hand
    // to AppendMarkerPoints. The constructor writes no elements, so a test that compares fields
    // fills them first.
    if (n) qv::rcm_resize(&v, n, sizeof(MarkerPoint));
  }
  Points(const Points&) = delete;
  ~Points() { qv::rcm_free(&v); }
  int32_t size() const { return qv::rcm_length(v); }
};

// nx and ny count blocks, not points: a grid expands to (nx + 1) * (ny + 1) points, so (3, 2)
// gives 4 * 3 = 12.
MARKER_INFO grid(int16_t nx, int16_t ny, rect_f32 r, uint8_t anchor = 0) {
  MARKER_INFO m{};
  m.blks = {nx, ny};
  m.SetRect(r);
  m.anchor = anchor;
  return m;
}

// blks stays {0, 0} from the value initialisation, and the tests expect exactly one point from
// such a marker. Leaving img at (0, 0) means that no image position is preset.
MARKER_INFO single(vec3_f32 phy, vec2_f32 img = {0, 0}, uint8_t anchor = 0) {
  MARKER_INFO m{};
  m.pos_phy = phy;
  m.pos_img = img;
  m.anchor = anchor;
  return m;
}

// The rect is 600 wide and 400 deep, so a (3, 2) grid has a step of 200 on both axes: 600 / 3 and
// 400 / 2.
constexpr rect_f32 kRect = {-300, 1000, 300, 1400};

// A grid (3, 2) and two single points: 12 + 2 points.
Markers three_markers() {
  // Markers can't be copied, so this relies on the returned object being built directly in the
  // caller's variable.
  return Markers{grid(3, 2, kRect), single({100, 200, 50}, {640.5f, 360}), single({-700, 3000, 0})};
}

// Where the i-th point of three_markers lies.
vec2_f32 three_markers_point(int i) {
  // The grid has four points to a row, so i % 4 is the column and i / 4 the row. Point 7 is column
  // 3 of row 1 and lies at (300, 1200).
  if (i < 12) return {-300.0f + 200.0f * (float)(i % 4), 1000.0f + 200.0f * (float)(i / 4)};
  return i == 12 ? vec2_f32{100, 200} : vec2_f32{-700, 3000};
}

// --- expansion ---

TEST(MarkerPoints, GridExpandsRowByRowOverItsRect) {
  Markers m{grid(3, 2, kRect)};
  Points p;
  // A marker count of -1 takes the whole array, and an override of 0 leaves the grid's own counts
  // in force.
  ASSERT_EQ(AppendMarkerPoints(&p.v, m.v, -1, 0), 12);
  ASSERT_EQ(p.size(), 12);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(p.v[i].phy.x, -300.0f + 200.0f * (float)(i % 4));
    EXPECT_FLOAT_EQ(p.v[i].phy.y, 1000.0f + 200.0f * (float)(i / 4));
    EXPECT_EQ(p.v[i].phy.z, 0);
    EXPECT_EQ(p.v[i].img.x, 0);
    EXPECT_EQ(p.v[i].img.y, 0);
    EXPECT_EQ(p.v[i].weight, 0);
  }
  // The corners are compared exactly, not to within rounding: first and last points must land on
  // the rect's edges.
  EXPECT_EQ(p.v[0].phy.y, 1000);
  EXPECT_EQ(p.v[3].phy.x, 300);
  EXPECT_EQ(p.v[11].phy.y, 1400);
}

// Every point of a grid and of a single point moves by the anchor's corner of the marker base
// (1800 x 4200 from y = -500); other codes and a missing core move nothing.
TEST(MarkerPoints, AnchorShiftsEveryPoint) {
  // The base is centred on x, so its sides lie at -900 and 900. In y it runs from -500 to -500 +
  // 4200 = 3700. Codes 1 to 4 are the four combinations of these, and 0 and 5 stand for codes
  // outside that range.
  struct Case {
    uint8_t anchor;
    float dx, dy;
  } cases[] = {{0, 0, 0}, {1, 900, 3700}, {2, -900, 3700}, {3, -900, -500}, {4, 900, -500}, {5, 0, 0}};
  // AppendMarkerPoints takes no core as an argument, so it has to find the vehicle through global
  // state. The core must therefore stay alive for the whole loop.
  TQVSVM core;
  core.vehicle->anchor_block[0] = 1800;
  core.vehicle->anchor_block[1] = 4200;
  core.vehicle->anchor_y = -500;
  for (const Case& c : cases) {
    SCOPED_TRACE("anchor " + std::to_string(c.anchor));
    Markers m{grid(3, 2, kRect, c.anchor), single({100, 200, 50}, {640.5f, 360}, c.anchor)};
    Points p;
    ASSERT_EQ(AppendMarkerPoints(&p.v, m.v, -1, 0), 13);
    // Twelve grid points come first and the single point follows as number 12, the same layout as
    // the start of three_markers, so its position helper serves here too.
    for (int i = 0; i < 13; ++i) {
      const vec2_f32 at = three_markers_point(i);
      EXPECT_FLOAT_EQ(p.v[i].phy.x, at.x + c.dx) << i;
      EXPECT_FLOAT_EQ(p.v[i].phy.y, at.y + c.dy) << i;
    }
    EXPECT_EQ(p.v[12].phy.z, 50) << "the single point keeps its height";
    EXPECT_EQ(p.v[12].img.x, 640.5f) << "and its preset image position";
    EXPECT_EQ(p.v[12].img.y, 360);
  }
}

TEST(MarkerPoints, AnchorWithoutCoreShiftsNothing) {
  // The test means something only if no core is left over from an earlier one, so that is asserted
  // first. With a core, anchor 1 would shift the point, as the previous test shows.
  ASSERT_EQ(g_core.load(), nullptr);
  Markers m{single({100, 200, 50}, {}, 1)};
  Points p;
  ASSERT_EQ(AppendMarkerPoints(&p.v, m.v, -1, 0), 1);
  EXPECT_EQ(p.v[0].phy.x, 100);
  EXPECT_EQ(p.v[0].phy.y, 200);
}

// A projected position in a point survives the preset pass unless its marker presets one.
TEST(MarkerPoints, PresetImagePositionOverwritesOnlyWhenSet) {
  // The markers yield 1 + 1 + 4 points: slot 0 has no preset, slot 1 has one, and slots 2 to 5 are
  // the corners of the one-block grid.
  Markers m{single({0, 3000, 0}), single({100, 200, 50}, {640.5f, 360}), grid(1, 1, kRect)};
  Points p;
  ASSERT_EQ(AppendMarkerPoints(&p.v, m.v, -1, 0), 6);
  EXPECT_EQ(p.v[0].img.x, 0) << "no preset: appended at (0, 0)";
  // Each slot gets its own values, so both a lost position and one written to the wrong slot would
  // show.
  for (int i = 0; i < 6; ++i) p.v[i].img = {10.0f + (float)i, 20.0f + (float)i};  // as projection would
  // The answer counts the points walked, not those written: it is 6 although only slot 1 changes.
  EXPECT_EQ(UpdateImgPosOfMarkerPoints(p.v, m.v, -1, 0), 6);
  EXPECT_EQ(p.v[0].img.x, 10);
  EXPECT_EQ(p.v[0].img.y, 20);
  EXPECT_EQ(p.v[1].img.x, 640.5f);
  EXPECT_EQ(p.v[1].img.y, 360);
  // The pass has to tell a grid from a single point before it reads a preset; judging by pos_img
  // alone could take part of the rect for an image position.
  for (int i = 2; i < 6; ++i) {
    EXPECT_EQ(p.v[i].img.x, 10.0f + (float)i) << "a grid shares pos_img.x with its rect: " << i;
    EXPECT_EQ(p.v[i].img.y, 20.0f + (float)i) << i;
  }
}

// The markers would produce 4 + 1 = 5 points but the array holds 3, so the pass ends inside the
// grid and never reaches the preset marker. The answer is the number of points the array allowed,
// and 0 without an array.
TEST(MarkerPoints, PresetPassStopsAtTheEndOfTheArray) {
  Markers m{grid(1, 1, kRect), single({100, 200, 50}, {640.5f, 360})};
  Points p(3);
  for (int i = 0; i < 3; ++i) p.v[i] = MarkerPoint{};
  EXPECT_EQ(UpdateImgPosOfMarkerPoints(p.v, m.v, -1, 0), 3);
  EXPECT_EQ(UpdateImgPosOfMarkerPoints(nullptr, m.v, -1, 0), 0);
}

// The override replaces a grid's counts: low half nx when non-zero, high half ny; a single
// point stays single. The three walkers agree on the count.
TEST(MarkerPoints, GridOverrideReplacesCounts) {
  struct Case {
    uint32_t grid_override;
    MARKER_INFO marker;
    int nx, ny;  // -1: a single point
  } cases[] = {
      {0, grid(3, 4, kRect), 3, 4},
      {0x20000, grid(3, 4, kRect), 3, 2},
      {5, grid(3, 4, kRect), 5, 4},
      {0x20005, grid(3, 4, kRect), 5, 2},
      {0x10000, grid(3, 4, kRect), 3, 1},
      {0x20005, single({100, 200, 50}), -1, -1},
      {0x20005, single({100, 200, 50}, {640.5f, 360}), -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("override " + std::to_string(c.grid_override) + " nx " + std::to_string(c.nx));
    Markers m{c.marker};
    Points p;
    // With override 0x20000 the (3, 4) grid becomes (3, 2), so n is 4 * 3 = 12 where its own
    // counts would give 4 * 5 = 20.
    const int32_t n = c.nx < 0 ? 1 : (c.nx + 1) * (c.ny + 1);
    ASSERT_EQ(AppendMarkerPoints(&p.v, m.v, -1, c.grid_override), n);
    // The array was sized by the append with the same override. Passing a different override to a
    // later walker would make the points and the markers disagree.
    EXPECT_EQ(UpdatePhyPosOfMarkerPoints(p.v, m.v, -1, c.grid_override), n);
    EXPECT_EQ(UpdateImgPosOfMarkerPoints(p.v, m.v, -1, c.grid_override), n);
    if (c.nx < 0) {
      EXPECT_EQ(p.v[0].phy.x, 100);
      EXPECT_EQ(p.v[0].phy.z, 50);
      continue;
    }
    for (int j = 0; j <= c.ny; ++j)
      for (int k = 0; k <= c.nx; ++k) {
        // A row holds nx + 1 points after the override, so the replaced count also sets the row
        // stride.
        const MarkerPoint& q = p.v[j * (c.nx + 1) + k];
        // The spacing follows the replaced counts while the rect stays. For 0x20005, k = 1 lies at
        // -300 + 600 / 5 = -180 and j = 1 at 1000 + 400 / 2 = 1200.
        EXPECT_FLOAT_EQ(q.phy.x, -300.0f + 600.0f * (float)k / (float)c.nx) << j << "," << k;
        EXPECT_FLOAT_EQ(q.phy.y, 1000.0f + 400.0f * (float)j / (float)c.ny) << j << "," << k;
      }
  }
}

// An axis of count 0 (or below) lies on the rect's first edge; the other axis spaces as usual.
TEST(MarkerPoints, ZeroCountAxisSitsOnTheFirstEdge) {
  // An axis of 0 or less still contributes one line of points: (0, 2) and (-2, 2) both give 1 * 3,
  // and (3, 0) and (3, -1) both give 4 * 1.
  struct Case {
    int16_t nx, ny;
    int32_t points;
  } cases[] = {{0, 2, 3}, {3, 0, 4}, {-2, 2, 3}, {3, -1, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny));
    Markers m{grid(c.nx, c.ny, kRect)};
    Points appended;
    ASSERT_EQ(AppendMarkerPoints(&appended.v, m.v, -1, 0), c.points);
    Points updated(c.points);
    // NAN marks coordinates the rewrite fails to reach, and the finite check below also catches a
    // division by a zero count.
    for (int i = 0; i < c.points; ++i) updated.v[i].phy = {NAN, NAN, 0};
    EXPECT_EQ(UpdatePhyPosOfMarkerPoints(updated.v, m.v, -1, 0), c.points);
    for (const Points* p : {&appended, &updated})
      for (int i = 0; i < c.points; ++i) {
        const vec3_f32 q = p->v[i].phy;
        ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y)) << i;
        // With a single column, i is the row and steps by 400 / 2 = 200. Otherwise there is a
        // single row, and i is the column with a step of 600 / 3 = 200.
        if (c.nx <= 0) {
          EXPECT_EQ(q.x, -300) << i;
          EXPECT_FLOAT_EQ(q.y, 1000.0f + 200.0f * (float)i) << i;
        } else {
          EXPECT_EQ(q.y, 1000) << i;
          EXPECT_FLOAT_EQ(q.x, -300.0f + 200.0f * (float)i) << i;
        }
      }
  }
}

// --- rewriting physical positions ---

// The rewrite touches phy x and y of at most the array's points, answers what the markers
// produce and logs a length that differs.
TEST(MarkerPoints, UpdatePhyRewritesOnlyThePlanePosition) {
  // The markers produce 14 points, so the lengths are one too short, exact, and one too long.
  struct Case {
    int32_t length;
    bool logged;
  } cases[] = {{13, true}, {14, false}, {15, true}};
  Markers m = three_markers();
  for (const Case& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    Points p(c.length);
    // Every field compared below starts from a non-zero value, and z differs from slot to slot, so
    // a stray write is noticed.
    for (int i = 0; i < c.length; ++i)
      p.v[i] = MarkerPoint{{-1, -2, 77.0f + (float)i}, {5, 6}, 3, 'z', 0, 4.5f, 9};
    // The capture has to exist before the call whose messages it checks, and a fresh one per case
    // keeps an earlier error out of the next.
    qvx_test::LogCapture log;
    // The answer is 14 even when only 13 points fit, so callers can't take it for the number of
    // points written.
    EXPECT_EQ(UpdatePhyPosOfMarkerPoints(p.v, m.v, -1, 0), 14);
    EXPECT_EQ(log.contains('!', "Error!!"), c.logged) << log.dump();
    for (int i = 0; i < c.length; ++i) {
      SCOPED_TRACE(i);
      const MarkerPoint& q = p.v[i];
      // Only length 15 reaches the other branch: its slot 14 has no marker point behind it and
      // must keep (-1, -2).
      if (i < 14) {
        EXPECT_FLOAT_EQ(q.phy.x, three_markers_point(i).x);
        EXPECT_FLOAT_EQ(q.phy.y, three_markers_point(i).y);
      } else {
        EXPECT_EQ(q.phy.x, -1) << "past the markers' points";
        EXPECT_EQ(q.phy.y, -2);
      }
      EXPECT_EQ(q.phy.z, 77.0f + (float)i);
      EXPECT_EQ(q.img.x, 5);
      EXPECT_EQ(q.img.y, 6);
      EXPECT_EQ(q.shape, 3);
      EXPECT_EQ(q.plane, 'z');
      EXPECT_EQ(q.block_size, 4.5f);
      EXPECT_EQ(q.weight, 9);
    }
  }
}

// A null destination is answered with 0 and a message of its own, unlike an array of the wrong
// length, which still answers the markers' full count.
TEST(MarkerPoints, UpdatePhyWithoutArrayLogsAndAnswersZero) {
  Markers m = three_markers();
  qvx_test::LogCapture log;
  EXPECT_EQ(UpdatePhyPosOfMarkerPoints(nullptr, m.v, -1, 0), 0);
  EXPECT_TRUE(log.contains('!', "Error: Destination object (dst) is null in UpdatePhyPosOfMarkerPoints"))
      << log.dump();
}

// A negative count takes every marker, a count the first ones; appending keeps what the array
// held before.
TEST(MarkerPoints, MarkerCountLimitsTheMarkers) {
  // The grid brings 12 points and each single marker one more, hence 12, 13, 14. A count of 9 is
  // beyond the three markers and stops at their end.
  struct Case {
    int32_t marker_count, produced;
  } cases[] = {{-1, 14}, {-7, 14}, {0, 0}, {1, 12}, {2, 13}, {3, 14}, {9, 14}};
  Markers m = three_markers();
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.marker_count));
    Points p(2);
    p.v[0] = p.v[1] = MarkerPoint{{-1, -2, -3}, {5, 6}, 0, 0, 0, 0, 0};
    // The answer is the array's new length, including the two points already there, and not the
    // number of points added.
    ASSERT_EQ(AppendMarkerPoints(&p.v, m.v, c.marker_count, 0), 2 + c.produced);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(p.v[i].phy.x, -1) << "earlier points stay";
      EXPECT_EQ(p.v[i].img.y, 6);
    }
    for (int i = 0; i < c.produced; ++i) {
      EXPECT_FLOAT_EQ(p.v[2 + i].phy.x, three_markers_point(i).x) << i;
      EXPECT_FLOAT_EQ(p.v[2 + i].phy.y, three_markers_point(i).y) << i;
    }
    // With nothing produced q would hold a null array, which is the logged case tested above.
    if (c.produced == 0) continue;
    // q has exactly the produced length, so the rewrite must find no mismatch to log even when a
    // count leaves markers out.
    Points q(c.produced);
    qvx_test::LogCapture log;
    EXPECT_EQ(UpdatePhyPosOfMarkerPoints(q.v, m.v, c.marker_count, 0), c.produced);
    EXPECT_FALSE(log.contains('!', "Error!!")) << log.dump();
    EXPECT_EQ(UpdateImgPosOfMarkerPoints(q.v, m.v, c.marker_count, 0), c.produced);
  }
}

// --- fit pairs ---

// n points told apart by phy.x = first + i.
std::vector<MarkerPoint> numbered_points(int n, float first) {
  std::vector<MarkerPoint> v((size_t)n);
  for (int i = 0; i < n; ++i) {
    v[(size_t)i] = MarkerPoint{};
    v[(size_t)i].phy = {first + (float)i, 100.0f * (float)i, 10.0f + (float)i};
    v[(size_t)i].img = {200.0f + (float)i, 300.0f + (float)i};
    // The weight differs from 1, so the append test can tell whether a pair takes it over.
    v[(size_t)i].weight = 0.25f;
  }
  return v;
}

// The phy.x of the slots 0 .. length - 1.
std::vector<int> slot_ids(const CalFitContext& c) {
  std::vector<int> ids;
  // This walks the whole array and not just context.count, so excluded pairs behind the active
  // ones are listed as well.
  for (int i = 0; i < qv::rcm_length(c.pairs); ++i) ids.push_back((int)c.pairs[i].phy.x);
  return ids;
}

struct FitPairs : ::testing::Test {
  CalFitContext context;
  // Release may run here on a context that a test has already released or never filled, so it has
  // to accept null arrays.
  void TearDown() override { cal_pairs_release(&context); }
  void append(int n, float first) {
    // The points live in a local vector that is gone when this returns, so the pairs must hold
    // copies.
    const std::vector<MarkerPoint> p = numbered_points(n, first);
    cal_pairs_append(&context, p.data(), n);
  }
  // A candidate list on the slot, with a second reference the test keeps.
  MarkerCandidate* give_candidates(int slot) {
    EXPECT_TRUE(qv::rcm_resize(&context.pairs[slot].candidates, 3, sizeof(MarkerCandidate)));
    // The extra reference makes ownership visible: freeing it later answers how many references
    // remain. 0 means that the context has dropped its own, 1 that a slot still holds the list.
    return static_cast<MarkerCandidate*>(qv::rcm_ref(context.pairs[slot].candidates));
  }
};

TEST_F(FitPairs, AppendNumbersEachBatchFromZero) {
  append(4, 0);
  ASSERT_EQ(context.count, 4);
  ASSERT_EQ(qv::rcm_length(context.pairs), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const PointPair& p = context.pairs[i];
    EXPECT_EQ(p.index, i);
    EXPECT_EQ(p.weight, 1.0f) << "not the point's weight";
    EXPECT_EQ(p.phy.x, (float)i);
    EXPECT_EQ(p.phy.y, 100.0f * (float)i);
    EXPECT_EQ(p.phy.z, 10.0f + (float)i);
    EXPECT_EQ(p.phy.w, 1.0f);
    EXPECT_EQ(p.measured.x, 200.0f + (float)i);
    EXPECT_EQ(p.measured.y, 300.0f + (float)i);
    EXPECT_EQ(p.candidate, -1);
    EXPECT_EQ(p.candidates, nullptr);
    EXPECT_EQ(p.error, 0);
  }
  // The second batch lands in slots 4 and 5 but is numbered 0 and 1 again, so index alone does not
  // identify a pair once several batches are present.
  append(2, 10);
  ASSERT_EQ(context.count, 6);
  EXPECT_EQ(slot_ids(context), (std::vector<int>{0, 1, 2, 3, 10, 11}));
  EXPECT_EQ(context.pairs[4].index, 0);
  EXPECT_EQ(context.pairs[5].index, 1);
  EXPECT_EQ(context.pairs[3].index, 3) << "earlier pairs stay";
  // An empty batch may come with a null pointer and changes nothing.
  cal_pairs_append(&context, nullptr, 0);
  EXPECT_EQ(context.count, 6);
}

// Exclusion moves the pair to the last slot and the later ones down, so the active pairs keep
// their order; negative indices count from the end of the array.
TEST_F(FitPairs, ExcludeMovesThePairBehindTheActiveOnes) {
  // Each index applies to the order the earlier exclusions left. For {3, 0, 0} the slots go {0, 1,
  // 2, 4, 3}, {1, 2, 4, 3, 0}, {2, 4, 3, 0, 1}. In {1, -1} the second index names slot 4, already
  // behind the active pairs, so the order stays while the count still drops to 3.
  struct Case {
    std::vector<int> excluded;
    std::vector<int> slots;
    int32_t count;
  } cases[] = {
      {{1}, {0, 2, 3, 4, 1}, 4},       {{1, -1}, {0, 2, 3, 4, 1}, 3}, {{0}, {1, 2, 3, 4, 0}, 4},
      {{4}, {0, 1, 2, 3, 4}, 4},       {{-1}, {0, 1, 2, 3, 4}, 4},    {{1, 1}, {0, 3, 4, 1, 2}, 3},
      {{3, 0, 0}, {2, 4, 3, 0, 1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.excluded));
    // Without the release, the next five pairs would follow those left active by the previous
    // case.
    cal_pairs_release(&context);
    append(5, 0);
    for (int index : c.excluded) cal_pairs_exclude(&context, index);
    EXPECT_EQ(context.count, c.count);
    EXPECT_EQ(slot_ids(context), c.slots);
  }
}

TEST_F(FitPairs, ExcludeWithoutActivePairsDoesNothing) {
  cal_pairs_exclude(&context, 0);
  cal_pairs_exclude(&context, -1);
  EXPECT_EQ(context.count, 0);
  EXPECT_EQ(context.pairs, nullptr);
  append(2, 0);
  // The first two calls turn the slots to {1, 0} and back to {0, 1} and bring the count to 0; the
  // other two find no active pair.
  for (int i = 0; i < 4; ++i) cal_pairs_exclude(&context, 0);
  EXPECT_EQ(context.count, 0) << "never below 0";
  EXPECT_EQ(slot_ids(context), (std::vector<int>{0, 1}));
}

TEST_F(FitPairs, CompareErrorSortsAscending) {
  // The value 0.5 appears twice and qsort promises no order among equals, so the check below asks
  // only that neighbours don't decrease.
  const float errors[] = {3, 0.5f, 2, 0.5f, 1, 0};
  append(6, 0);
  for (int i = 0; i < 6; ++i) context.pairs[i].error = errors[i];
  qsort(context.pairs, 6, sizeof(PointPair), cal_pairs_compare_error);
  for (int i = 1; i < 6; ++i) EXPECT_LE(context.pairs[i - 1].error, context.pairs[i].error) << i;
  EXPECT_EQ(context.pairs[0].error, 0);
  EXPECT_EQ(context.pairs[5].error, 3);
  EXPECT_EQ(context.pairs[5].phy.x, 0) << "pairs move with their errors";
  // qsort needs a consistent comparison: 0 on a tie, and opposite signs when the arguments are
  // swapped.
  PointPair a{}, b{};
  a.error = b.error = 1;
  EXPECT_EQ(cal_pairs_compare_error(&a, &b), 0);
  b.error = 2;
  EXPECT_LT(cal_pairs_compare_error(&a, &b), 0);
  EXPECT_GT(cal_pairs_compare_error(&b, &a), 0);
}

// Appended pairs take the excluded slots first, growing the array only for the rest; an
// overwritten slot's candidates are freed, an active pair's stay.
TEST_F(FitPairs, AppendAfterExclusionReusesSlotsAndFreesTheirCandidates) {
  // Five pairs less one excluded leave slot 4 free. One new pair fits there and the length stays
  // 5; three take slot 4 and two new slots, giving 7.
  struct Case {
    int appended;
    std::vector<int> slots;
  } cases[] = {
      {1, {0, 2, 3, 4, 10}},
      {3, {0, 2, 3, 4, 10, 11, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appended);
    cal_pairs_release(&context);
    append(5, 0);
    // This list is given to slot 2 before the exclusion. Taking out slot 1 moves its pair down,
    // which is why the list is looked for in slot 1 at the end.
    MarkerCandidate* active = give_candidates(2);
    cal_pairs_exclude(&context, 1);
    // The next list must land on the excluded pair, so its place in the last slot is asserted
    // first.
    ASSERT_EQ(context.pairs[4].phy.x, 1);
    MarkerCandidate* excluded = give_candidates(4);
    append(c.appended, 10);
    EXPECT_EQ(context.count, 4 + c.appended);
    EXPECT_EQ(slot_ids(context), c.slots);
    for (int i = 4; i < 4 + c.appended; ++i) {
      EXPECT_EQ(context.pairs[i].index, i - 4);
      EXPECT_EQ(context.pairs[i].candidates, nullptr) << i;
    }
    EXPECT_EQ(qv::rcm_free(&excluded), 0) << "the overwritten slot let its candidates go";
    EXPECT_EQ(context.pairs[1].candidates, active) << "the active pair keeps its candidates";
    // One reference remains with the active pair; the release that follows drops it.
    EXPECT_EQ(qv::rcm_free(&active), 1);
  }
}

TEST_F(FitPairs, ReleaseFreesPairsCandidatesAndAttraction) {
  append(3, 0);
  MarkerCandidate* first = give_candidates(0);
  // The slots are now {1, 2, 0} with a count of 2. The first list travelled to slot 2 with its
  // pair, so release must go through the whole array and not stop at the active pairs.
  cal_pairs_exclude(&context, 0);
  MarkerCandidate* second = give_candidates(1);
  ASSERT_TRUE(qv::rcm_resize(&context.attraction, 4, sizeof(vec2_f32)));
  vec2_f32* attraction = static_cast<vec2_f32*>(qv::rcm_ref(context.attraction));
  cal_pairs_release(&context);
  EXPECT_EQ(context.count, 0);
  EXPECT_EQ(context.pairs, nullptr);
  EXPECT_EQ(context.attraction, nullptr);
  EXPECT_EQ(qv::rcm_free(&first), 0) << "an excluded pair's candidates";
  EXPECT_EQ(qv::rcm_free(&second), 0) << "an active pair's candidates";
  EXPECT_EQ(qv::rcm_free(&attraction), 0);
}

}  // namespace
