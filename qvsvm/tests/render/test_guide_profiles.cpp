// Guide-line profiles and the geometry of the per-frame guide-line assembly, without GL: the
// lists each grid gets per UI style, the adjustable profile over the host's parameters, the
// gear rules, wheel angles, the swept path and the origins the grids are filled from.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "qvsvm_view_mode_state.h"
#include "render/qvsvm_view_2d.h"
#include "qvsvm_view_modes.h"
#include "qvx/qvx_core.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_guide_assembly.h"
#include "render/qvsvm_guide_profiles.h"
#include "render/qvsvm_single_cam_pass.h"
#include "scene/qvsvm_camera.h"
#include "scene_test_support.h"
#include "view/qvsvm_view_tune.h"

namespace {

// Builds guide-line grids and placement geometry from one sample vehicle and compares them with
// numbers worked out from its sizes. The profile tests go through a build helper that fills one
// reused grid, so a list needed after a second build has to be copied first. The assembly tests
// call the flag, sense, origin, sweep and viewport functions directly and chain their results as a
// frame would. Adjustable profiles write into the tuning they are given and into the process-wide
// defaults, so both fixtures reset those defaults after a test, and tests that compare default
// profiles start from fresh tuning.
constexpr float kAtlasW = 2048, kAtlasH = 8192;

// Expected values below are derived from these sizes: half width 900, half tracks 780 front and
// 770 rear, rear axle at y 1000 and front axle at 1000 + 2700 = 3700. Changing a size means
// reworking those numbers.
QV_VEHICLE_SPEC spec_1800() {
  QV_VEHICLE_SPEC s{};
  s.length = 4500;
  s.width = 1800;
  s.wheelbase = 2700;
  s.rear_overhang = 1000;
  s.front_wheel_track = 1560;
  s.rear_wheel_track = 1540;
  s.tire_width = 200;
  return s;
}

// Copies the entries out, with the length taken from rcm_length because the bare pointer has none.
// The copy stays valid when the grid is rebuilt.
std::vector<DPGL_MAP> list(const DPGL_MAP* l) { return std::vector<DPGL_MAP>(l, l + qv::rcm_length(l)); }

std::vector<float> positions(const DPGL_MAP* l) {
  std::vector<float> out;
  for (const DPGL_MAP& e : list(l)) out.push_back(e.position);
  return out;
}

// Strict order: two entries at one position count as a failure, while an empty or single-entry
// list passes because the loop starts at the second entry.
bool sorted_unique(const DPGL_MAP* l) {
  const std::vector<DPGL_MAP> v = list(l);
  // Written as a negated less-than so that a NaN position, which compares false with everything,
  // fails the check too.
  for (size_t i = 1; i < v.size(); ++i)
    if (!(v[i - 1].position < v[i].position)) return false;
  return true;
}

struct Profiles : ::testing::Test {
  // The defaults outlive the fixture. A width left by one adjustable build would otherwise be
  // visible to the next test in the same process.
  void TearDown() override {
    grid.Clear();
    DefaultGuideLineParams() = GuideLineParams{};
  }
  // Builds the grid through the renderer's path: texel scales of the sample atlas, the profile,
  // the subdivision.
  int32_t build(GuideGrid which, int style, float direction = 1, float base = 48, float factor = 0.2f) {
    // The input holds pointers to the fixture's spec and tuning, so a test changes those members
    // before calling build, and values the profile writes back show up in live.
    GuideProfileInput in;
    in.spec = &spec;
    in.ui_style = style;
    in.direction = direction;
    in.texel_base = base;
    in.width_factor = factor;
    in.tuned = &live;
    // The result is the vertex count, 0 for a grid the style leaves empty. The degenerate test
    // sizes its coordinate buffer from it.
    return BuildGuideGrid(grid, which, in, kAtlasW, kAtlasH);
  }
  QV_VEHICLE_SPEC spec = spec_1800();
  GuideLineParams live;  // the host's tuning the adjustable profiles follow
  TDPGL grid;
};

using GuideProfiles = Profiles;

TEST_F(GuideProfiles, Style0RearLinesBOfA1800WideCar) {
  spec.rear_overhang = 1000;
  EXPECT_GT(build(GuideGrid::kRearB, 0), 0);
  // Half the width plus a 300 margin gives 900 + 300 = 1200 for the outer edges; the inner entries
  // lie 70, 200 and 400 further in on both sides.
  EXPECT_EQ(positions(grid.lateral), (std::vector<float>{-1200, -1130, -1000, -800, 800, 1000, 1130, 1200}));
  const std::vector<float> along = positions(grid.longitudinal);
  ASSERT_EQ(along.size(), 14u);
  // Measured from the rear overhang: -1000 - 2950 = -3950 for the far end and -1000 - 60 = -1060
  // for the near one.
  EXPECT_EQ(along.front(), -3950);
  EXPECT_EQ(along.back(), -1060);
  EXPECT_TRUE(sorted_unique(grid.longitudinal));
  // Texture coordinates are texels scaled by the reciprocal of the atlas size, laterally by its
  // width and longitudinally by its height.
  EXPECT_FLOAT_EQ(grid.lateral[0].texcoord, 1527 * (1 / kAtlasW));
  EXPECT_FLOAT_EQ(grid.longitudinal[13].texcoord, 5354 * (1 / kAtlasH));
}

TEST_F(GuideProfiles, Style3LeavesRearLinesAEmpty) {
  // An empty profile is a normal result here: the count is 0 and the index list has to be empty as
  // well, so nothing stays behind to be drawn.
  EXPECT_EQ(build(GuideGrid::kRearA, 3), 0);
  EXPECT_EQ(qv::rcm_length(grid.lateral), 0);
  EXPECT_EQ(qv::rcm_length(grid.longitudinal), 0);
  EXPECT_EQ(qv::rcm_length(grid.indices), 0);
}

// A rearward direction puts the forward profiles behind the origin, still ascending.
TEST_F(GuideProfiles, NegativeDirectionMirrorsAndStaysSorted) {
  for (GuideGrid which : {GuideGrid::kAltA, GuideGrid::kWheelTrack, GuideGrid::kStaticSide})
    for (int style = 0; style < 4; ++style) {
      SCOPED_TRACE(testing::Message() << "grid " << (int)which << " style " << style);
      build(which, style, 1);
      // Taken as a copy because the next build refills the same grid.
      std::vector<float> forward = positions(grid.longitudinal);
      build(which, style, -1);
      const std::vector<float> back = positions(grid.longitudinal);
      ASSERT_EQ(back.size(), forward.size());
      EXPECT_TRUE(sorted_unique(grid.longitudinal));
      // Negating the positions reverses their order, so the first mirrored entry pairs with the
      // last forward one: 0, 3000, 3100 becomes -3100, -3000, 0. A negated zero still compares
      // equal to 0.
      for (size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], -forward[forward.size() - 1 - i]);
    }
  build(GuideGrid::kAltA, 0, -1);
  EXPECT_EQ(positions(grid.longitudinal), (std::vector<float>{-3100, -3000, 0}));
  // The texel travels with its position: 5070 belongs to the far end at 3100 and must now sit at
  // index 0, where -3100 is.
  EXPECT_FLOAT_EQ(grid.longitudinal[0].texcoord, 5070 * (1 / kAtlasH));
}

TEST_F(GuideProfiles, AdjustableProfileWritesItsDefaultsIntoNeverSetParameters) {
  // A negative line width marks parameters that were never set. This precondition matters because
  // the build below is expected to fill them in.
  ASSERT_LT(live.dpgl_line_width, 0);
  build(GuideGrid::kRearB, 1);
  EXPECT_EQ(live.width, 1800 + 2 * 300);
  EXPECT_EQ(live.height, 3000);
  EXPECT_EQ(live.dpgl_line_width, 70);
  EXPECT_EQ(live.offset_x, 0);
  EXPECT_EQ(live.offset_y, 0);
  // The defaults receive the same width, 2400. GuideOffsetsFrom later measures the host's width
  // against such a default to find the half gap.
  EXPECT_EQ(DefaultGuideLineParams().width, 2400);
  // the axle bar's adjustable form sets its own width the same way
  build(GuideGrid::kAxle, 3);
  EXPECT_EQ(live.distance_line_width, 30);
  EXPECT_EQ(DefaultGuideLineParams().distance_line_width, 30);
}

// With the parameters on, the lines follow them: half the width, a sixth of the height per
// mark, the offsets.
TEST_F(GuideProfiles, AdjustableProfileFollowsEnabledParameters) {
  // Enabling turns the flow round: the profile reads these values and leaves them alone, where the
  // never-set case writes them.
  live.enable = 1;
  live.dpgl_line_width = 35;
  live.width = 2000;
  live.height = 1800;
  live.offset_x = 50;
  live.offset_y = 100;
  build(GuideGrid::kRearB, 1);
  // c is half the width, 2000 / 2; h is the sideways offset, e the line width and g a fixed inset.
  // The left edge lands at 50 - 1000 = -950 and the right one at 1050.
  const float c = 1000, h = 50, e = 35, g = 100;
  EXPECT_EQ(positions(grid.lateral), (std::vector<float>{h - c, h - c + e, h - c + g, h - c + g + 1, h,
                                                         h + c - g - 1, h + c - g, h + c - e, h + c}));
  // The start is offset_y minus the rear overhang, 100 - 1000 = -900, and one step is 1800 / 6 =
  // 300. Six steps back reach -2700, while the near end stays at offset_y.
  const float a = 100 - 1000, s = 300;
  const std::vector<float> along = positions(grid.longitudinal);
  ASSERT_EQ(along.size(), 17u);
  EXPECT_EQ(along.front(), a - 6 * s);
  EXPECT_EQ(along.back(), 100);
  EXPECT_EQ(live.width, 2000) << "enabled parameters are not overwritten";
}

// Two entries of one profile at one position: one line with the later texel (a tire width of
// 0 puts both narrow lines on the centre line).
TEST_F(GuideProfiles, EqualPositionsCollapseToTheLaterTexel) {
  spec.tire_width = 0;
  build(GuideGrid::kAltA, 0);
  // With a tyre width of 200 this profile has texel 1767 at -60 and 1778 at 60. At width 0 both
  // fall on 0, and 1778 is the one that stays. The size is asserted first so that the index below
  // is valid.
  ASSERT_EQ(qv::rcm_length(grid.lateral), 1);
  EXPECT_EQ(grid.lateral[0].position, 0);
  EXPECT_FLOAT_EQ(grid.lateral[0].texcoord, 1778 * (1 / kAtlasW));
}

TEST_F(GuideProfiles, TexelSet1EqualsStyle2RearLinesBWithBase48) {
  build(GuideGrid::kRearB, 2, 1, 48);
  const std::vector<DPGL_MAP> lat2 = list(grid.lateral), long2 = list(grid.longitudinal);
  // Style 1 follows the tuning, so it starts from never-set parameters; otherwise values left by
  // an earlier build could shift the comparison.
  live = GuideLineParams{};
  build(GuideGrid::kRearB, 1);
  const std::vector<DPGL_MAP> lat1 = list(grid.lateral), long1 = list(grid.longitudinal);
  ASSERT_EQ(lat1.size(), lat2.size());
  ASSERT_EQ(long1.size(), long2.size());
  for (size_t i = 0; i < lat1.size(); ++i) {
    // Exact equality is intended: both styles should arrive at the same floats, not merely close
    // ones.
    EXPECT_EQ(lat1[i].position, lat2[i].position) << i;
    EXPECT_EQ(lat1[i].texcoord, lat2[i].texcoord) << i;
  }
  for (size_t i = 0; i < long1.size(); ++i) {
    EXPECT_EQ(long1[i].position, long2[i].position) << i;
    EXPECT_EQ(long1[i].texcoord, long2[i].texcoord) << i;
  }
}

// Every grid and style: list sizes and the first and last entries (position : texel), from
// the tables with W 1800, m 300 (X 1200), RO 1000 (a -1000), LEN 4500, TW 200, d +1, rear lines
// A with base 244, the other wide grids 48, wheel tracks k 0.2, side lines k 0.5.
TEST_F(GuideProfiles, EveryGridAndStyle) {
  struct End {
    float position;
    int texel;
  };
  // One row per grid and style. The sizes catch added or dropped entries and the two ends pin
  // position and texel; entries in between are checked for order alone.
  struct Case {
    GuideGrid grid;
    int style;
    size_t lateral;
    End lat_first, lat_last;
    size_t longitudinal;
    End long_first, long_last;
  };
  // X is 1800 / 2 + 300, a is the negated rear overhang, and c equals length minus rear overhang,
  // 4500 - 1000.
  const float X = 1200, a = -1000, c = 3500;
  const Case cases[] = {
      {GuideGrid::kRearA, 0, 8, {-X, 1336}, {X, 1336}, 14, {a - 2950, 4881}, {a - 60, 5354}},
      {GuideGrid::kRearA, 1, 8, {-X, 1598}, {X, 1598}, 17, {a - 3000, 7398}, {0, 8150}},
      {GuideGrid::kRearA, 2, 8, {-X, 244}, {X, 244}, 17, {a - 3000, 5758}, {0, 6510}},
      {GuideGrid::kRearA, 3, 0, {}, {}, 0, {}, {}},
      {GuideGrid::kRearB, 0, 8, {-X, 1527}, {X, 1527}, 14, {a - 2950, 4881}, {a - 60, 5354}},
      {GuideGrid::kRearB, 1, 9, {-X, 48}, {X, 48}, 17, {a - 3000, 5606}, {0, 6358}},
      {GuideGrid::kRearB, 2, 9, {-X, 48}, {X, 48}, 17, {a - 3000, 5606}, {0, 6358}},
      {GuideGrid::kRearB, 3, 9, {-X, 48}, {X, 48}, 17, {a - 3000, 5606}, {0, 6358}},
      {GuideGrid::kAltA, 0, 2, {-60, 1767}, {60, 1778}, 3, {0, 5178}, {3100, 5070}},
      {GuideGrid::kAltA, 1, 2, {-20, 374}, {20, 391}, 3, {0, 5618}, {3100, 5716}},
      {GuideGrid::kAltA, 2, 2, {-20, 244}, {20, 261}, 3, {0, 6579}, {3100, 6677}},
      {GuideGrid::kAltA, 3, 2, {-20, 374}, {20, 391}, 3, {0, 5618}, {3100, 5716}},
      {GuideGrid::kAltB, 0, 8, {-X, 1471}, {X, 1471}, 5, {a - 2000, 5485}, {0, 6076}},
      {GuideGrid::kAltB, 1, 7, {-X, 1784}, {X, 1784}, 5, {a - 2000, 7382}, {a, 7582}},
      {GuideGrid::kAltB, 2, 7, {-X, 40}, {X, 40}, 5, {a - 2000, 6510}, {a, 6710}},
      {GuideGrid::kAltB, 3, 7, {-X, 1784}, {X, 1784}, 5, {a - 2000, 7382}, {a, 7582}},
      {GuideGrid::kWheelTrack, 0, 2, {-48, 1761}, {48, 1778}, 4, {0, 5092}, {3350, 5092}},
      {GuideGrid::kWheelTrack, 1, 2, {-40, 374}, {40, 391}, 4, {0, 5598}, {3000, 5716}},
      {GuideGrid::kWheelTrack, 2, 2, {-40, 374}, {40, 391}, 4, {0, 5598}, {3000, 5716}},
      {GuideGrid::kWheelTrack, 3, 2, {-40, 374}, {40, 391}, 4, {0, 5598}, {3000, 5716}},
      {GuideGrid::kStaticSide, 0, 2, {-120, 1761}, {120, 1778}, 4, {0, 5092}, {3350, 5092}},
      {GuideGrid::kStaticSide, 1, 2, {-100, 374}, {100, 391}, 2, {0, 5830}, {3350, 5745}},
      {GuideGrid::kStaticSide, 2, 2, {-100, 184}, {100, 201}, 2, {0, 6830}, {3350, 6745}},
      {GuideGrid::kStaticSide, 3, 2, {-100, 374}, {100, 391}, 2, {0, 5830}, {3350, 5745}},
      {GuideGrid::kAxle, 0, 2, {-970, 1534}, {970, 1566}, 2, {c + 100, 5384}, {c + 130, 5432}},
      {GuideGrid::kAxle, 1, 2, {-970, 56}, {970, 88}, 2, {c + 100, 6462}, {c + 130, 6510}},
      {GuideGrid::kAxle, 2, 2, {-970, 56}, {970, 88}, 2, {c + 100, 6422}, {c + 130, 6470}},
      {GuideGrid::kAxle, 3, 2, {-970, 56}, {970, 88}, 2, {c + 100, 6462}, {c + 130, 6510}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "grid " << (int)k.grid << " style " << k.style);
    // Needed on each pass, since an adjustable build writes its defaults into live and the next
    // row must begin with never-set parameters.
    live = GuideLineParams{};
    const float base = k.grid == GuideGrid::kRearA ? 244 : 48;
    // The factor scales the tyre width into a half line width: 0.2 x 200 = 40 for wheel tracks and
    // 0.5 x 200 = 100 for side lines. Style 0 has 1.2 times that, 48 and 120.
    const float factor = k.grid == GuideGrid::kStaticSide ? 0.5f : 0.2f;
    build(k.grid, k.style, 1, base, factor);
    const std::vector<DPGL_MAP> lat = list(grid.lateral), along = list(grid.longitudinal);
    ASSERT_EQ(lat.size(), k.lateral);
    ASSERT_EQ(along.size(), k.longitudinal);
    EXPECT_TRUE(sorted_unique(grid.lateral));
    EXPECT_TRUE(sorted_unique(grid.longitudinal));
    // The row without entries ends here, because front() and back() on an empty vector are
    // undefined.
    if (lat.empty()) continue;
    // The size argument selects the axis: lateral texels divide by the atlas width, longitudinal
    // ones by its height. Texel 1336 laterally becomes 1336 / 2048 = 0.65234375.
    auto expect_end = [](const DPGL_MAP& got, const End& want, float size) {
      EXPECT_FLOAT_EQ(got.position, want.position);
      EXPECT_FLOAT_EQ(got.texcoord, (float)want.texel * (1 / size));
    };
    expect_end(lat.front(), k.lat_first, kAtlasW);
    expect_end(lat.back(), k.lat_last, kAtlasW);
    expect_end(along.front(), k.long_first, kAtlasH);
    expect_end(along.back(), k.long_last, kAtlasH);
  }
}

// A description of zeros or negative sizes still gives finite, sorted lists.
TEST_F(GuideProfiles, DegenerateDescriptionsGiveFiniteLists) {
  for (float size : {0.0f, -1800.0f}) {
    // Cleared on both passes so that wheelbase and tracks stay 0 while the four sizes below take
    // the value under test.
    spec = QV_VEHICLE_SPEC{};
    spec.width = spec.length = spec.rear_overhang = spec.tire_width = size;
    for (int g = 0; g < kGuideGridCount; ++g)
      for (int style = 0; style < 4; ++style) {
        live = GuideLineParams{};
        const int32_t n = build((GuideGrid)g, style);
        EXPECT_TRUE(sorted_unique(grid.lateral));
        EXPECT_TRUE(sorted_unique(grid.longitudinal));
        // Two floats per vertex, matching the stride of 8 bytes passed below. The buffer has no
        // slack, so the count from build must cover all the vertices that get written.
        std::vector<float> xy(2 * (size_t)n);
        grid.FillVertexCoords(xy.data(), 8);
        for (float v : xy) ASSERT_TRUE(std::isfinite(v)) << "grid " << g << " style " << style;
      }
  }
}

// --- the assembly's geometry -----------------------------------------------------------------

struct Assembly : ::testing::Test {
  // Guards against defaults written while a test runs, as in the profile fixture.
  void TearDown() override { DefaultGuideLineParams() = GuideLineParams{}; }
  QV_VEHICLE_SPEC spec = spec_1800();
  // The placement tests later expect enable bytes 6 and 9; both positions hold 1 here.
  const uint8_t set[kFrameSwitchCount] = {1, 0, 0, 1, 0, 0, 1, 1, 0, 1};
};
using GuideAssembly = Assembly;

int count_of(const std::vector<GuidePlacement>& p, GuideGrid g) {
  int n = 0;
  // Grids are recognised by address: a placement points at the shared object of its grid, so a
  // copy of that grid would not be counted.
  for (const GuidePlacement& x : p) n += x.grid == &GuideGridObject(g);
  return n;
}

// 'N' keeps the wheel-track direction of the gear before: reverse tracks after 'R', none
// after 'P'.
TEST_F(GuideAssembly, NeutralAfterReverseAndAfterPark) {
  struct Case {
    char before;
    int tracks;
    TravelSense sense;
  };
  for (const Case c : {Case{'R', 2, TravelSense::kReverse}, Case{'P', 0, TravelSense::kNone},
                       Case{'D', 2, TravelSense::kForward}}) {
    SCOPED_TRACE(c.before);
    GuideLineFlags f;
    // The earlier gear is applied to the same flags first, so the checks after 'N' also show that
    // nothing of it lingers, such as the rear lines of 'R'.
    SetGuideLineFlags(f, c.before);
    SetGuideLineFlags(f, 'N');
    EXPECT_EQ(f.rear, 0);
    EXPECT_TRUE(f.static_side);
    EXPECT_EQ(f.axle, 0);
    // the gear before, both in the frame of the change and after the bookkeeping
    FrameRenderState st;
    // During the frame of the change last_gear still holds the old gear and differs from 'N', so
    // it is the answer. Once last_gear has become 'N' the answer has to come from gear_before.
    st.last_gear = c.before;
    EXPECT_EQ(GearBefore(st, 'N'), c.before);
    st.gear_before = c.before;
    st.last_gear = 'N';
    EXPECT_EQ(GearBefore(st, 'N'), c.before);
    const TravelSense sense = WheelTrackSense('N', GearBefore(st, 'N'));
    EXPECT_EQ(sense, c.sense);
    // Steering is 0, so a sense with a direction gives exactly the two basic tracks and no third
    // one for a turn.
    EXPECT_EQ(count_of(GuidePlacements(f, sense, 0, set, spec, {}), GuideGrid::kWheelTrack), c.tracks);
  }
}

TEST_F(GuideAssembly, SteeringOfTenAddsNoWheelTrackTenAndAHalfDoes) {
  for (TravelSense sense : {TravelSense::kReverse, TravelSense::kForward})
    for (float s : {10.0f, -10.0f, 10.5f, -10.5f}) {
      SCOPED_TRACE(testing::Message() << (int)sense << " at " << s);
      // The limit is exclusive and ignores the sign: 10 and -10 keep two tracks, 10.5 and -10.5
      // add the third.
      EXPECT_EQ(WheelTrackOrigins(sense, s, spec, {}).size(), std::fabs(s) > 10 ? 3u : 2u);
    }
}

TEST_F(GuideAssembly, StraightSteeringHasNoWheelAnglesAndTheOutlinesXRange) {
  // A radius of 0 stands for driving straight, not for turning on the spot, and has to be handled
  // before any division by it.
  const FrontWheelAngles w = FrontWheelAnglesFor(GuideTurnRadius(0, spec), spec);
  EXPECT_EQ(w.first, 0);
  EXPECT_EQ(w.second, 0);
  const vec2_f32 outline[4] = {{-850, 0}, {910, 200}, {-700, 4400}, {880, 4500}};
  // Without a turning centre the edges are the smallest and largest x of the outline, whatever the
  // y: -850 from the first point and 910 from the second.
  const SweepEdges e = SweepEdgesFor(0, outline, 4, spec);
  EXPECT_EQ(e.inner, -850);
  EXPECT_EQ(e.outer, 910);
  // no model: the description's width
  const SweepEdges none = SweepEdgesFor(0, nullptr, 0, spec);
  EXPECT_EQ(none.inner, -900);
  EXPECT_EQ(none.outer, 900);
}

// Wheel angles from atan(wheelbase / (rho +- half track)), sweep edges from the outline's
// nearest and farthest points from the turning centre on the rear axle line.
TEST_F(GuideAssembly, WheelAnglesAndSweepEdgesFollowTheTurningCentre) {
  const vec2_f32 outline[5] = {{-900, 0}, {900, 0}, {-880, 4500}, {880, 4500}, {0, 4600}};
  for (double R : {8000.0, -8000.0, 3000.0, -3000.0}) {
    SCOPED_TRACE(R);
    const double rho = std::fabs(R), h = spec.front_wheel_track / 2.0, wb = spec.wheelbase;
    // The wheel nearer the centre turns more sharply. For a radius of 3000 the outer angle is
    // atan(2700 / 3780), about 0.62, and the inner one atan(2700 / 2220), about 0.88 radians.
    const double outer = std::atan(wb / (rho + h)), inner = std::atan(wb / (rho - h));
    const FrontWheelAngles w = FrontWheelAnglesFor((float)R, spec);
    // A positive radius puts the centre on the positive x side, which makes the first wheel, on
    // the negative side, the outer one. A negative radius swaps the roles and the sign.
    EXPECT_NEAR(w.first, R < 0 ? inner : -outer, 1e-6);
    EXPECT_NEAR(w.second, R < 0 ? outer : -inner, 1e-6);
    double lo = 1e30, hi = 0;
    for (const vec2_f32& p : outline) {
      // The centre lies at x = R on the rear axle line, y = 1000, so the overhang is taken off y
      // before the distance is measured.
      const double d = std::hypot(p.x - R, p.y - spec.rear_overhang);
      lo = std::min(lo, d), hi = std::max(hi, d);
    }
    const SweepEdges e = SweepEdgesFor((float)R, outline, 5, spec);
    // The distances are turned back into x on the axle line. For R = 3000 the nearest point is
    // about 2325.9 away and the farthest 5225.4, giving edges of about -2225.4 and 674.1; R =
    // -3000 mirrors them for this symmetric outline.
    EXPECT_NEAR(e.inner, R > 0 ? R - hi : lo + R, 0.01);
    EXPECT_NEAR(e.outer, R > 0 ? R - lo : hi + R, 0.01);
  }
}

// The origins of every grid per gear with the host's offsets o, d and half gap g set.
TEST_F(GuideAssembly, OriginsPerGearWithTheHostsOffsets) {
  GuideLineParams live;
  live.enable = 1;
  live.offset_x = 40, live.offset_y = 60, live.width = 2600;
  GuideLineParams defaults;
  defaults.width = 2400;
  // The half gap is half of what the host's width exceeds the default by: (2600 - 2400) / 2 = 100.
  const GuideOffsets off = GuideOffsetsFrom(live, defaults);
  ASSERT_EQ(off.o, 40);
  ASSERT_EQ(off.d, 60);
  ASSERT_EQ(off.g, 100);
  EXPECT_EQ(GuideOffsetsFrom(GuideLineParams{}, defaults).g, 0) << "tuning off: no offsets";
  // W is the wheelbase here, not the width, and V is the rear overhang, so V + W = 3700 is the
  // front axle line.
  const float L = 4500, W = 2700, V = 1000, Tf = 1560, Tr = 1540, o = 40, d = 60, g = 100;
  struct Case {
    char gear;
    float steering;
    std::vector<vec2_f32> tracks;
  };
  // The offset o shifts both sides the same way while g pushes them apart: 780 + 300 + 40 + 100 =
  // 1220 on the right, -780 - 300 + 40 - 100 = -1140 on the left. The steering-dependent track
  // comes first in reverse and last going forward, and d enters just the rear pair of reverse.
  const Case cases[] = {
      {'R',
       -20,
       {{Tf / 2 + 300 + o + g, V + W + 300},
        {Tr / 2 + 300 + o + g, 300 + d},
        {-Tr / 2 - 300 + o - g, 300 + d}}},
      {'R',
       20,
       {{-Tf / 2 - 300 + o - g, V + W + 300},
        {Tr / 2 + 300 + o + g, 300 + d},
        {-Tr / 2 - 300 + o - g, 300 + d}}},
      {'D',
       20,
       {{Tf / 2 + 300 + o + g, L - 300}, {-Tf / 2 - 300 + o - g, L - 300}, {Tr / 2 + 300 + o + g, V - 300}}},
      {'D',
       -20,
       {{Tf / 2 + 300 + o + g, L - 300}, {-Tf / 2 - 300 + o - g, L - 300}, {-Tr / 2 - 300 + o - g, V - 300}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.gear << " " << c.steering);
    GuideLineFlags f;
    SetGuideLineFlags(f, c.gear);
    const std::vector<GuidePlacement> p =
        GuidePlacements(f, WheelTrackSense(c.gear, 'P'), c.steering, set, spec, off);
    std::vector<vec2_f32> tracks, sides;
    for (const GuidePlacement& x : p) {
      if (x.grid == &GuideGridObject(GuideGrid::kWheelTrack)) {
        tracks.push_back(x.origin);
        EXPECT_EQ(x.enable_byte, 6);
      }
      if (x.grid == &GuideGridObject(GuideGrid::kStaticSide)) {
        sides.push_back(x.origin);
        EXPECT_EQ(x.enable_byte, 9);
      }
    }
    // Asserted before the loop, which indexes the expected list, and it also proves the placement
    // list non-empty for the front() call further down.
    ASSERT_EQ(tracks.size(), c.tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i) {
      EXPECT_FLOAT_EQ(tracks[i].x, c.tracks[i].x) << i;
      EXPECT_FLOAT_EQ(tracks[i].y, c.tracks[i].y) << i;
    }
    if (c.gear == 'D') {
      ASSERT_EQ(sides.size(), 2u);
      // Side lines carry no extra 300: 780 + 40 + 100 = 920 on the right and 40 - 780 - 100 = -840
      // on the left, both starting on the front axle line.
      EXPECT_FLOAT_EQ(sides[0].x, Tf / 2 + o + g);
      EXPECT_FLOAT_EQ(sides[1].x, o - Tf / 2 - g);
      EXPECT_FLOAT_EQ(sides[0].y, V + W);
      EXPECT_EQ(count_of(p, GuideGrid::kAxle), 1);
      EXPECT_EQ(count_of(p, GuideGrid::kRearB), 0);
    } else {
      EXPECT_TRUE(sides.empty());
      EXPECT_EQ(count_of(p, GuideGrid::kRearA), 1);
      EXPECT_EQ(count_of(p, GuideGrid::kRearB), 1);
      EXPECT_EQ(p.front().origin.y, V) << "the rear lines stand on the rear axle line";
    }
  }
}

// A description of zeros (no steering limits, no wheelbase) gives a straight path and finite
// wheel angles and edges.
TEST_F(GuideAssembly, DegenerateDescriptionsStayFinite) {
  const QV_VEHICLE_SPEC zero{};
  for (float s : {0.0f, 30.0f, -400.0f}) {
    // With no wheelbase or limits to work from, the radius must still be a number, since the wheel
    // angles are computed from it.
    const float R = GuideTurnRadius(s, zero);
    EXPECT_TRUE(std::isfinite(R));
    const FrontWheelAngles w = FrontWheelAnglesFor(R, zero);
    EXPECT_TRUE(std::isfinite(w.first) && std::isfinite(w.second));
  }
  // Here radius minus half the track is 780 - 780 = 0, the zero denominator in the inner wheel's
  // formula.
  const FrontWheelAngles w = FrontWheelAnglesFor(780, spec_1800());  // radius at half the track
  EXPECT_TRUE(std::isfinite(w.first) && std::isfinite(w.second));
  const SweepEdges e = SweepEdgesFor(-500, nullptr, 0, zero);
  EXPECT_TRUE(std::isfinite(e.inner) && std::isfinite(e.outer));
}

// The factory layout's fixed cells and the quad layout's quarters, with their scales from the
// first camera (1280 x 800, area the right half: 640 area pixels wide).
TEST_F(GuideAssembly, FactoryAndQuadViewports) {
  rect_i16 vp[4];
  FactoryViewports(vp);
  // Four touching cells of 570 x 360 in two columns and two rows: 110 + 570 = 680 is the right
  // edge of the first column and the left edge of the second.
  const rect_i16 factory[4] = {
      {110, 4, 680, 364}, {680, 4, 1250, 364}, {110, 364, 680, 724}, {680, 364, 1250, 724}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(vp[i].left, factory[i].left) << i;
    EXPECT_EQ(vp[i].top, factory[i].top) << i;
    EXPECT_EQ(vp[i].right, factory[i].right) << i;
    EXPECT_EQ(vp[i].bottom, factory[i].bottom) << i;
  }
  struct Case {
    int style;
    int16_t left, width;
  };
  for (const Case c : {Case{0, 10, 634}, Case{1, 10, 634}, Case{2, 480, 565}}) {
    SCOPED_TRACE(c.style);
    QuadViewports(1280, 720, c.style, vp);
    // Half the height less 6 gives 354, so the rows start at 10 and 364. Cell i takes its column
    // from i % 2 and its row from i / 2; cell 3 of style 0 begins at (644, 364).
    const int16_t h = 720 / 2 - 6;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(vp[i].left, c.left + (i % 2) * c.width) << i;
      EXPECT_EQ(vp[i].right - vp[i].left, c.width) << i;
      EXPECT_EQ(vp[i].top, 10 + (i / 2) * h) << i;
      EXPECT_EQ(vp[i].bottom - vp[i].top, h) << i;
    }
  }
  qvsvm_test::SizedDevice device(1280, 800);
  TQVCamera first;
  first.device = &device.device;
  first.area = {0.5f, 0, 1, 1};
  // Runs after the device and area are assigned, because the scales checked below depend on both.
  first.Update();
  // The cell width is divided by the area's 640 pixels: 570 / 640 + 0.05 = 0.940625.
  EXPECT_FLOAT_EQ(FactoryCameraScale(&first), 570.0f / 640 + 0.05f);
  // Here the divisor is the full 1280 and not the 640 of the area: 634 / 1280 + 0.1 is about
  // 0.595.
  EXPECT_FLOAT_EQ(QuadCameraScale(634, &first), 634.0f / 1280 + 0.1f);
  EXPECT_EQ(FactoryCameraScale(nullptr), 1) << "no camera: unscaled";
}

// Only the rear camera in 'R' and the front one in 'D' show the dynamic lines.
TEST_F(GuideAssembly, DynamicLinesOfTheSingleView) {
  EXPECT_TRUE(SingleViewShowsDynamicLines("rear", 'R'));
  EXPECT_TRUE(SingleViewShowsDynamicLines("front", 'D'));
  EXPECT_FALSE(SingleViewShowsDynamicLines("rear", 'D'));
  EXPECT_FALSE(SingleViewShowsDynamicLines("front", 'R'));
  EXPECT_FALSE(SingleViewShowsDynamicLines("left", 'R'));
}

// The capture request stores the built matrix in the mode's 2D entry; an enabled adjustment
// goes on top of the stored one as base x Rz x S x T. Without an entry the request waits.
TEST_F(GuideAssembly, CaptureRequestStoresTheSingleViewMatrix) {
  SingleCamViewParams rec = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0}, {1, 0}, {1, 1}, 0};
  rec.mode = 1;  // scale only, no camera needed
  rec.scale[0] = rec.scale[1] = 2;
  std::atomic<bool> request{true};
  // The matrix is built and returned even with no entry to store it in; the request flag is what
  // must survive.
  EXPECT_EQ(SingleViewMatrix(nullptr, rec, nullptr, &request).m[0], 2);
  EXPECT_TRUE(request) << "no entry: nothing takes the request";
  View2DTune tune;
  const mat4_t built = SingleViewMatrix(nullptr, rec, &tune, &request);
  // Storing takes the request, so later calls leave the entry's matrix as it is until a new
  // request arrives.
  EXPECT_FALSE(request);
  EXPECT_EQ(tune.projection.m[0], 2);
  EXPECT_EQ(built.m[0], 2);
  // Changed to 3 so that the two sources can be told apart: the stored matrix gives 2 x 0.5 = 1, a
  // fresh build would give 1.5.
  rec.scale[0] = rec.scale[1] = 3;
  tune.adjust.enable = true;
  tune.adjust.translate[0] = 0.25f;
  tune.adjust.scale[0] = tune.adjust.scale[1] = 0.5f;
  const mat4_t placed = SingleViewMatrix(nullptr, rec, &tune, &request);
  EXPECT_FLOAT_EQ(placed.m[0], 1) << "the stored matrix, not the new build, times the scale";
  // The offset passes through both scales: 2 x 0.5 x 0.25 = 0.25. Applying the translation before
  // the adjusting scale in the product would leave 0.5.
  EXPECT_FLOAT_EQ(placed.m[12], 0.25f) << "the translation after the scale";
  tune.adjust.translate[0] = 0;
  tune.adjust.scale[0] = tune.adjust.scale[1] = 1;
  // The angle is in degrees. With translation and scale back at neutral, the stored scale of 2
  // moves whole from m[0] to m[1]; m[0] is compared with a tolerance because the cosine of 90
  // degrees is not exactly 0 in floating point.
  tune.adjust.rotate = 90;
  const mat4_t turned = SingleViewMatrix(nullptr, rec, &tune, &request);
  EXPECT_NEAR(turned.m[0], 0, 1e-6);
  EXPECT_FLOAT_EQ(turned.m[1], 2) << "x turns onto y";
}

// The 2D views' sensor zones look 1500 mm (1100 near) past the camera.
TEST_F(GuideAssembly, SensorViewTargets) {
  const vec3_f32 cam = {80, -20, 900}, off = {10, 30, 5};
  const vec4_f32 rear = PdcViewTarget(true, cam, off, false), near = PdcViewTarget(true, cam, off, true);
  // An eighth of the camera's x is taken off the offset: 10 - 80 x 0.125 = 0.
  EXPECT_FLOAT_EQ(rear.x, 10 - 80 * 0.125f);
  // The camera's y of -20 enters as +20 for the rear and as -20 for the front, giving -1450 here
  // and 1510 in the front check below.
  EXPECT_FLOAT_EQ(rear.y, 20 - 1500 + 30);
  EXPECT_FLOAT_EQ(near.y, 20 - 1100 + 30);
  // The height comes from the offset alone; the camera's 900 has no part in it.
  EXPECT_FLOAT_EQ(rear.z, 5);
  EXPECT_FLOAT_EQ(PdcViewTarget(false, cam, off, false).y, -20 + 1500 + 30);
}

}  // namespace
