// Screen layouts per UI style, the preset values and the 3D view's start-up eye, and the 3D
// orbit, on a bare core with four hand-made views. The UI style is set once a process, so each
// style is a test of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qvsvm_single_cam_setup.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_view_layout.h"
#include "qvsvm_view_orbit.h"
#include "render/qvsvm_dpgl.h"
#include "startup/qvsvm_startup.h"
#include "view_test_support.h"
#include "render_test_support.h"

namespace {

// F is 1 - E, so a rectangle from E to F keeps the same margin at both ends; on a display 1280
// wide, 0.003125 is 4 pixels.
constexpr float E = 0.003125f, F = 0.996875f;
// The rectangle every view holds before a layout call: a write that should not happen shows.
constexpr rect_f32 kUntouched = {0.11f, 0.22f, 0.33f, 0.44f};

// One layout call and what it must leave behind. With `writes` false the rectangles in `v` are not
// read and all four views must still hold kUntouched.
struct LayoutCase {
  const char* name;
  bool right;
  bool skip;
  bool writes;
  rect_f32 v[4];  // views 0 to 3
};

// Prints six decimals, so two unequal edges can look alike in a failure message: 0.9968749f and F
// both come out as 0.996875.
std::string show(const rect_f32& r) {
  return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + "}";
}

// The test parameter is the UI style. It picks both the layout function that is called and the
// table of rows it is held against.
struct ViewLayouts : qvsvm_test::BareViewCore, ::testing::WithParamInterface<int> {
  void SetUp() override {
    BareViewCore::SetUp();
    SetUiStyle((uint32_t)GetParam(), true);
    // A fatal failure here keeps the test body from running, so rows are not compared with the
    // layouts of another style.
    ASSERT_EQ(UiStyle(), GetParam());
    UiState() = QvUiState{};
    // Set anew for each test, because the trailer test below changes the ratio to 0.42.
    SetTrailerSplitRatio(0.3f);
  }
  void TearDown() override {
    UiState() = QvUiState{};
    BareViewCore::TearDown();
  }
  // Needed before each layout call: without it, a call that writes nothing would leave the
  // previous case's rectangles in place, and a row equal to the previous one would pass unwritten.
  void untouch() {
    for (int i = 0; i < 4; ++i) view(i)->layout = kUntouched;
  }
  // Calls the style's layout function directly, with the side and the skip flag as arguments; the
  // side held in the UI state plays no part here. Names are padded with spaces to eight
  // characters.
  void set_layout(const char* name, bool right, bool skip) {
    const uint64_t n = ViewLayoutName(name);
    if (GetParam() == 0) SetViewLayoutStyle0(n, right, skip);
    if (GetParam() == 1) SetViewLayoutStyle1(n, right, skip);
    if (GetParam() == 2) SetViewLayoutStyle2(n, right, skip);
  }
  // Compares with == and no tolerance, so a row must hold the very float the layout writes:
  // 0.9968749f does not stand for F. The checks don't stop at a failure, so one run reports every
  // wrong view.
  void check(const std::vector<LayoutCase>& cases) {
    for (const LayoutCase& c : cases) {
      untouch();
      set_layout(c.name, c.right, c.skip);
      for (int i = 0; i < 4; ++i) {
        const rect_f32 want = c.writes ? c.v[i] : kUntouched;
        const rect_f32 got = view(i)->layout;
        EXPECT_TRUE(got.left == want.left && got.top == want.top && got.right == want.right &&
                    got.bottom == want.bottom)
            << "style " << GetParam() << " '" << c.name << "' " << (c.right ? "right" : "left") << " view "
            << i << ": " << show(got) << " wanted " << show(want);
      }
    }
  }
};

// Rows: views 0 to 3; `N` a name that writes nothing.
#define N(name, right)            \
  {                               \
    name, right, false, false, {} \
  }
// Takes a name the style does know, so that the skip flag alone accounts for nothing being
// written.
#define SKIP(name, right)        \
  {                              \
    name, right, true, false, {} \
  }
// The preprocessor splits arguments at commas inside braces, so a rectangle written in place must
// stand in parentheses: (rect_f32{...}).
#define ROW(name, right, a, b, c, d)         \
  {                                          \
    name, right, false, true, { a, b, c, d } \
  }
// For layouts in which views 1 to 3 share one rectangle and only view 0, the top view, differs.
#define ROW3(name, right, top, views) ROW(name, right, top, views, views, views)

TEST_P(ViewLayouts, EachStyleWritesItsRows) {
  // Left equals right in these four, which gives the top view no width: it collapses onto the
  // right edge (F) or the left edge (E), whichever side is asked for. The 8 in a name marks a
  // bottom at 0.8334, the F a bottom at F.
  const rect_f32 hr8 = {F, E, F, 0.8334f}, hl8 = {E, E, E, 0.8334f};
  const rect_f32 hrF = {F, E, F, F}, hlF = {E, E, E, F};
  std::vector<LayoutCase> cases;
  if (GetParam() == 0) {
    // In style 0 the views end at 0.8334, except in TRAVELIX, where views 1 to 3 reach down to F
    // while the collapsed top view still ends at 0.8334.
    const rect_f32 wide = {E, E, F, 0.8334f}, dual = {0.5f, E, F, 0.8334f}, trav = {E, E, F, F};
    cases = {
        ROW3("WIDE    ", true, hr8, wide),
        ROW3("WIDE    ", false, hl8, wide),
        ROW3("DUAL    ", true, hr8, dual),
        ROW3("DUAL    ", false, hl8, dual),
        ROW3("NORMAL  ", true, (rect_f32{0.625f, E, F, 0.8334f}), (rect_f32{E, E, 0.625f, 0.8334f})),
        ROW3("NORMAL  ", false, (rect_f32{E, E, 0.375f, 0.8334f}), (rect_f32{0.375f, E, F, 0.8334f})),
        ROW3("BVM     ", true, (rect_f32{0.5f, E, F, 0.8334f}), (rect_f32{E, E, 0.5f, 0.8334f})),
        ROW3("BVM     ", false, (rect_f32{E, E, 0.5f, 0.8334f}), (rect_f32{0.5f, E, F, 0.8334f})),
        ROW3("TRAVELIX", true, hr8, trav),
        ROW3("TRAVELIX", false, hl8, trav),
        N("DUALBP  ", true),
        N("BVM2    ", true),
        N("FVIEW   ", false),
        N("UNKNOWN ", true),
        SKIP("NORMAL  ", true),
    };
  } else if (GetParam() == 1) {
    // The two BVM rectangles mirror each other: both are 0.4375 wide and about 0.01328 from their
    // outer edge. On the right side views 2 and 3 take the top view's rectangle, not view 1's, so
    // that row needs ROW; on the left ROW3 is enough.
    const rect_f32 full = {E, E, F, F}, bvmA = {0.5492188f, E, 0.9867188f, 0.9968749f},
                   bvmB = {0.01328125f, E, 0.45078126f, 0.9968749f};
    // Equal in width (about 0.35417) but not mirrored: the outer margins are about 0.0396 on the
    // right and 0.0448 on the left. Changing sides swaps the two rectangles as they are.
    const rect_f32 bvm2T = {0.60625f, 0.039f, 0.960417f, 0.984f},
                   bvm2V = {0.0447917f, 0.039f, 0.3989584f, 0.984f};
    // Views 2 and 3 start at 0.5015625 but view 1 at 0.5046875, one E further right, so DUALBP
    // can't use ROW3 in this style.
    const rect_f32 dbp = {0.5015625f, E, F, F};
    // Four quarters meeting at 0.5: view 0 top right, 1 top left, 2 bottom right, 3 bottom left.
    // The side changes nothing.
    const rect_f32 fv0 = {0.5f, E, F, 0.5f}, fv1 = {E, E, 0.5f, 0.5f}, fv2 = {0.5f, 0.5f, F, F},
                   fv3 = {E, 0.5f, 0.5f, F};
    // NORMAL leaves a gap of 0.003125 between the top view and the others on either side:
    // 0.6015625 to 0.6046875 on the right, 0.3953125 to 0.3984375 on the left.
    cases = {
        ROW3("WIDE    ", true, full, full),
        ROW3("WIDE    ", false, full, full),
        ROW3("DUAL    ", true, hrF, (rect_f32{0.5015625f, E, F, F})),
        ROW3("DUAL    ", false, hlF, (rect_f32{0.5015625f, E, F, F})),
        ROW("DUALBP  ", true, (rect_f32{E, E, 0.4984375f, F}), (rect_f32{0.5046875f, E, F, F}), dbp, dbp),
        ROW("DUALBP  ", false, (rect_f32{E, E, 0.4984375f, F}), (rect_f32{0.5046875f, E, F, F}), dbp, dbp),
        ROW3("NORMAL  ", true, (rect_f32{0.6046875f, E, F, F}), (rect_f32{E, E, 0.6015625f, F})),
        ROW3("NORMAL  ", false, (rect_f32{E, E, 0.3953125f, F}), (rect_f32{0.3984375f, E, F, F})),
        ROW("BVM     ", true, bvmA, bvmB, bvmA, bvmA),
        ROW3("BVM     ", false, bvmB, bvmA),
        ROW3("BVM2    ", true, bvm2T, bvm2V),
        ROW3("BVM2    ", false, bvm2V, bvm2T),
        ROW3("TRAVELIX", true, hr8, full),
        ROW3("TRAVELIX", false, hl8, full),
        ROW("FVIEW   ", true, fv0, fv1, fv2, fv3),
        ROW("FVIEW   ", false, fv0, fv1, fv2, fv3),
        N("UNKNOWN ", true),
        SKIP("FVIEW   ", true),
    };
  } else {
    // Several rectangles of style 2 start at 0 where style 1 starts at E. The gap in NORMAL is
    // wider too: 0.7010417 to 0.7052084 is about 0.00417, or 8 pixels of 1920.
    const rect_f32 wide = {0, E, F, F}, dual = {0.54114586f, E, F, F}, trav = {E, E, F, F};
    const rect_f32 bvmT = {0.6453125f, 0.039f, 0.9994792f, 0.984f},
                   bvmV = {0.08385417f, 0.039f, 0.43802083f, 0.984f};
    const rect_f32 bvm2T = {0.60625f, 0.039f, 0.960417f, 0.984f},
                   bvm2V = {0.0447917f, 0.039f, 0.3989584f, 0.984f};
    cases = {
        ROW3("WIDE    ", true, hrF, wide),
        ROW3("WIDE    ", false, hlF, wide),
        ROW3("DUAL    ", true, hrF, dual),
        ROW3("DUAL    ", false, hlF, dual),
        ROW3("DUALBP  ", true, (rect_f32{0, E, 0.5369792f, F}), dual),
        ROW3("DUALBP  ", false, (rect_f32{0, E, 0.5369792f, F}), dual),
        ROW3("NORMAL  ", true, (rect_f32{0.7052084f, E, F, F}), (rect_f32{0, E, 0.7010417f, F})),
        ROW3("NORMAL  ", false, (rect_f32{0, E, 0.3739584f, F}), (rect_f32{0.378125f, E, F, F})),
        ROW3("BVM     ", true, bvmT, bvmV),
        ROW3("BVM     ", false, bvmV, bvmT),
        ROW3("BVM2    ", true, bvm2T, bvm2V),
        ROW3("BVM2    ", false, bvm2V, bvm2T),
        ROW3("TRAVELIX", true, hr8, trav),
        ROW3("TRAVELIX", false, hl8, trav),
        N("FVIEW   ", true),
        N("UNKNOWN ", false),
        SKIP("WIDE    ", false),
    };
  }
  check(cases);
}

// NORMAL in style 1 while a trailer mode is current: the split ratio on both sides; the other
// styles' NORMAL does not look at the mode.
TEST_P(ViewLayouts, NormalInATrailerModeTakesTheSplitOnlyInStyleOne) {
  // The mode has to be current before the layout call, since style 1 chooses between its fixed
  // NORMAL row and the split by it.
  core->view_mode = 47;
  // Differs from the 0.3 of SetUp, so a layout that ignored the value set here would fail.
  SetTrailerSplitRatio(0.42f);
  for (bool right : {true, false}) {
    untouch();
    set_layout("NORMAL  ", right, false);
    if (GetParam() == 1) {
      EXPECT_FLOAT_EQ(view(0)->layout.right, 0.42f);
      EXPECT_FLOAT_EQ(view(0)->layout.left, E);
      // The other views begin 0.01 after the split: 0.42 + 0.01 = 0.43. The top view stays on the
      // left for both values of `right`.
      for (int i = 1; i < 4; ++i) EXPECT_FLOAT_EQ(view(i)->layout.left, 0.43f);
    } else {
      EXPECT_NE(view(0)->layout.right, 0.42f);
    }
  }
}

// The layout call of the switch takes the side from the UI state; a code that is neither side
// keeps every rectangle.
TEST_P(ViewLayouts, TheSideCodeChoosesTheSideOrNone) {
  const struct {
    uint32_t code;
    bool writes;
    bool right;
  } cases[] = {{kTopViewRight, true, true}, {kTopViewLeft, true, false}, {0x58585858u, false, false}};
  for (const auto& c : cases) {
    UiState().top_view_side = c.code;
    untouch();
    // Unlike set_layout, this call is given neither style nor side and has to find both itself.
    ApplyViewLayout("NORMAL  ");
    if (!c.writes) {
      EXPECT_EQ(view(0)->layout.right, kUntouched.right) << std::hex << c.code;
      continue;
    }
    const rect_f32 top = view(0)->layout, views = view(1)->layout;
    // Compares positions, not values, so one check serves all three styles. In style 0, right
    // gives 0.625 > E, and left gives E < 0.375.
    EXPECT_EQ(c.right, top.left > views.left) << std::hex << c.code;
  }
}

TEST_P(ViewLayouts, PresetsAndTheStartUpEyeByLengthBand) {
  // Slots 10 and 11 are filled beforehand to show who owns them: style 2 leaves 0.25 and 0.5
  // standing, while styles 0 and 1 overwrite both with 0.94.
  SetViewPresetValue(10, 0.25f);
  SetViewPresetValue(11, 0.5f);
  const float style01[12] = {0.78f, 0.94f, 0.58f, 0.58f, 0.6f,  0.6f,
                             0.58f, 0.58f, 0.94f, 0.78f, 0.94f, 0.94f};
  const float style2[12] = {0.6f, 0.86f, 0.49f, 0.49f, 0.6f, 0.6f, 0.4f, 0.48f, 0.86f, 0.6f, 0.25f, 0.5f};
  // The two lengths sit on either side of the band's edge: 5999 is still in the lower band, 6000
  // already in the upper one, where styles 1 and 2 expect the same eye and look-at.
  const struct {
    float length;
    vec4_f32 eye1, look1, eye2, look2;  // styles 1 and 2
  } bands[] = {
      {5999, {0, -5000, 4000, 0}, {0, 4000, -600, 0}, {0, -3900, 2900, 0}, {0, 4850, -1510, 0}},
      {6000, {0, 2323, 10000, 0}, {0, 6000, 0, 0}, {0, 2323, 10000, 0}, {0, 6000, 0, 0}},
  };
  QV_VEHICLE_SPEC spec = qvsvm_test::SmallCarSpec();
  QV_VEHICLE_SPEC* const own = core->vehicle;  // the core frees its own
  // Points the core at a local object, so its own pointer must be back before the test returns.
  // The checks in between are EXPECTs, which don't leave the function early.
  core->vehicle = &spec;
  for (const auto& b : bands) {
    spec.length = b.length;
    const vec4_f32 before = {1, 2, 3, 0};
    // Known values in both vectors, set again for each band, show that style 0 moves neither of
    // them.
    view(1)->eye = view(1)->target = before;
    if (GetParam() == 2)
      InitViewPresetsStyle2();
    else
      InitViewPresets();
    const vec4_f32 want_eye = GetParam() == 1 ? b.eye1 : GetParam() == 2 ? b.eye2 : before;
    const vec4_f32 want_look = GetParam() == 1 ? b.look1 : GetParam() == 2 ? b.look2 : before;
    EXPECT_EQ(view(1)->eye.y, want_eye.y) << b.length;
    EXPECT_EQ(view(1)->eye.z, want_eye.z) << b.length;
    EXPECT_EQ(view(1)->target.y, want_look.y) << b.length;
    EXPECT_EQ(view(1)->target.z, want_look.z) << b.length;
  }
  core->vehicle = own;
  for (int m = 0; m < 12; ++m)
    EXPECT_FLOAT_EQ(ViewPresetValue(m), GetParam() == 2 ? style2[m] : style01[m]) << "mode " << m;
  // Indexes just outside 0 to 11 read as 0.
  EXPECT_EQ(ViewPresetValue(12), 0);
  EXPECT_EQ(ViewPresetValue(-1), 0);
}

INSTANTIATE_TEST_SUITE_P(Styles, ViewLayouts, ::testing::Values(0, 1, 2));

// --- orbit ------------------------------------------------------------------------------------

uint32_t g_now = 0;
// Time stands still for the tweens unless a test moves g_now, so their progress doesn't depend on
// how fast the test runs.
uint32_t test_clock() { return g_now; }

// Replaces the tween clock and the core's vehicle for each test. TearDown gives the core its own
// vehicle back before the base class takes the core down.
struct ViewOrbit : qvsvm_test::BareViewCore {
  void SetUp() override {
    BareViewCore::SetUp();
    SetTweenClock(test_clock);
    g_now = 1000;
    StepTweens();
    Orbit() = OrbitState{};
    UiState() = QvUiState{};
    spec = qvsvm_test::SmallCarSpec();
    own = core->vehicle;  // the core frees its own
    core->vehicle = &spec;
  }
  void TearDown() override {
    core->vehicle = own;
    ClearTweens();
    SetTweenClock(nullptr);
    Orbit() = OrbitState{};
    UiState() = QvUiState{};
    BareViewCore::TearDown();
  }
  // Runs the tweens to their end through the clock.
  void end_tweens() {
    // Well past the 100 ms the orbit's tweens last, so a single step brings them to their end
    // values.
    g_now += 1000;
    StepTweens();
  }
  QV_VEHICLE_SPEC spec{};
  QV_VEHICLE_SPEC* own = nullptr;
};

// Each sector is 45 degrees wide and the mode number falls as the azimuth grows, going from 21 on
// to 28. Mode 23 lies across the seam: above 337.5 up to 360, and 0 up to 22.5. Angles outside 0
// to 360 give -1.
TEST_F(ViewOrbit, SectorsOpenBelowClosedAbove) {
  const struct {
    float azimuth;
    int32_t mode;
  } cases[] = {{22.5f, 23},  {22.6f, 22},  {67.5f, 22},  {67.6f, 21},  {112.5f, 21},
               {157.5f, 28}, {202.5f, 27}, {247.5f, 26}, {292.5f, 25}, {337.5f, 24},
               {337.6f, 23}, {360, 23},    {0, 23},      {-1, -1},     {360.5f, -1}};
  for (const auto& c : cases) {
    Orbit().azimuth = c.azimuth;
    EXPECT_EQ(OrbitAngleToViewMode(), c.mode) << c.azimuth;
  }
}

// The radius doesn't grow steadily with the length: 5999 gives 1.5 x 5999 = 8998.5, 6000 drops to
// 7017, and 8000 gives 1.15 x 8000 = 9200. Lengths 0 and 4000 also give 7017.
TEST_F(ViewOrbit, RadiusByLengthBand) {
  const struct {
    float length, radius;
  } cases[] = {{4000, 7017}, {6000, 7017}, {8000, 9200}, {5999, 8998.5f}, {0, 7017}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(OrbitRadiusFor(c.length), c.radius) << c.length;
  // The same table again through Update3DOrbit, which has to take the length from the core's
  // vehicle.
  for (const auto& c : cases) {
    spec.length = c.length;
    Update3DOrbit();
    EXPECT_FLOAT_EQ(Orbit().radius, c.radius) << c.length;
  }
}

// Update3DOrbit: the angles from the view, the eye on the orbit and the look-at at the middle
// of the vehicle once the 100 ms tweens ended; the test's own spherical arithmetic.
TEST_F(ViewOrbit, UpdatePutsTheEyeOnTheOrbit) {
  spec.length = 8000;
  TQVView* v = view(1);
  // Seen from the look-at the eye is at (3000, 3000, 2000): azimuth 45, distance about 4690,
  // elevation asin(2000 / 4690), about 25.2 degrees.
  v->eye = {3000, 4000 + 3000, 2000, 0};
  v->target = {0, 4000, 0, 0};
  Update3DOrbit();
  const double d = std::sqrt(3000.0 * 3000 + 3000.0 * 3000 + 2000.0 * 2000);
  EXPECT_NEAR(Orbit().azimuth, 45, 1e-3);
  EXPECT_NEAR(Orbit().elevation, std::asin(2000 / d) * 180 / M_PI, 1e-3);
  // The angles above are there as soon as the update returns, but the eye has to travel. It keeps
  // its direction and moves out from 4690 to the radius 9200, ending near (5884, 9884, 3923).
  end_tweens();
  const double el = std::asin(2000 / d), r = 9200;
  EXPECT_NEAR(v->eye.x, std::cos(M_PI / 4) * r * std::cos(el), 0.05);
  EXPECT_NEAR(v->eye.y, std::sin(M_PI / 4) * r * std::cos(el) + 4000, 0.05);
  EXPECT_NEAR(v->eye.z, std::sin(el) * r, 0.05);
  EXPECT_EQ(v->target.x, 0);
  EXPECT_EQ(v->target.y, 4000);
  EXPECT_EQ(v->target.z, 0);
}

TEST_F(ViewOrbit, AnEyeOnTheLookAtKeepsTheStoredAngles) {
  Orbit().azimuth = 100;
  Orbit().elevation = 40;
  // With no distance between the two points there is no direction to take angles from, and a
  // division by the distance would give NaN; hence the finite check at the end.
  view(1)->eye = view(1)->target = {0, 2000, 0, 0};
  Update3DOrbit();
  EXPECT_EQ(Orbit().azimuth, 100);
  EXPECT_EQ(Orbit().elevation, 40);
  end_tweens();
  EXPECT_TRUE(std::isfinite(view(1)->eye.x) && std::isfinite(view(1)->eye.z));
}

TEST_F(ViewOrbit, AnEyeAboveItsDistanceIsLoweredFirst) {
  TQVView* v = view(1);
  v->eye = {0, 0, 9000, 0};
  v->target = {0, 0, 5000, 0};  // distance 4000, eye 9000 high
  // 9000 / 4000 = 2.25 has no arc sine. Lowered to the distance, the eye's height gives 4000 /
  // 4000 = 1, which is 90 degrees.
  Place3DOrbitEye(&spec, true, false);
  EXPECT_FLOAT_EQ(Orbit().elevation, 90);
  EXPECT_FLOAT_EQ(Orbit().radius, 4000);
  // far below the floor: asin stays inside its range
  v->eye = {0, 0, -9000, 0};
  v->target = {0, 0, 0, 0};
  Place3DOrbitEye(&spec, true, false);
  EXPECT_TRUE(std::isfinite(Orbit().elevation));
}

TEST_F(ViewOrbit, PlaceNamesTheClockModeUnlessFree) {
  view(1)->eye = {0, -3000, 2000, 0};  // behind: azimuth 270
  view(1)->target = {0, 2000, 0, 0};
  UiState().current_view_mode = 12;
  Place3DOrbitEye(&spec, true, true);
  // The eye is 5000 behind the look-at with no sideways offset, so the azimuth is 270, inside the
  // sector above 247.5 and up to 292.5, which is mode 25.
  EXPECT_EQ(UiState().current_view_mode, 25);
  // Mode 20 is the free one: the same call with the same eye leaves it as it is.
  UiState().current_view_mode = 20;
  Place3DOrbitEye(&spec, true, true);
  EXPECT_EQ(UiState().current_view_mode, 20);
}

TEST_F(ViewOrbit, ResetHoldsTheElevationInsideItsLimits) {
  // The elevation is held between 35 and 85 degrees: one case below, one inside and one above. The
  // clamped value is stored and also places the eye, so 10 becomes 35 and the eye ends at sin(35)
  // x 7017, about 4025 high.
  const struct { float stored, used; } cases[] = {{10, 35}, {50, 50}, {89, 85}};
  for (const auto& c : cases) {
    Orbit().elevation = c.stored;
    Orbit().azimuth = 270;
    Reset3DOrbit(&spec, false);
    EXPECT_EQ(Orbit().elevation, c.used) << c.stored;
    end_tweens();
    const double el = c.used * M_PI / 180;
    EXPECT_NEAR(view(1)->eye.z, std::sin(el) * 7017, 0.05) << c.stored;
    EXPECT_EQ(view(1)->target.y, spec.length / 2);
  }
}

TEST_F(ViewOrbit, PresetsOnlyInStylesOneAndTwo) {
  // style 0 (the process's style): neither preset moves the eye
  view(1)->eye = {1, 2, 3, 0};
  // Called with false here and true in the next call; the tweens are then run out, so a move that
  // only started would show too.
  Set3DViewPresetBehind(false);
  Set3DViewPresetAbove(true);
  end_tweens();
  EXPECT_EQ(view(1)->eye.y, 2);
}

}  // namespace
