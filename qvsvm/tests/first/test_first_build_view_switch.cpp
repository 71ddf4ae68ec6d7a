// The first build's view-mode switch on the sample core in UI style 1: one table over the ids
// 0 to 47 and outside them (layout, 3D visibility, corner flags, mode bytes, the poses written
// at once or through tweens), the offsets held against the same switch with a zero table, the
// top view's extent with the zoom step, the tuning steps, the gear views and the orbit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "driver/qvsvm_mcu_first.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_input_messages.h"
#include "qvsvm_operator_windows.h"
#include "view/qvsvm_view_first.h"
#include "view/qvsvm_view_modes_first.h"
#include "view/view_mode_test_support.h"

namespace {

using qvsvm_test::SampleCoreBase;

// E is 1/320 and F is 1 - 1/320, so the panes keep the same thin strip free at the edges of the
// display.
constexpr float E = 0.003125f, F = 0.996875f;
// None of the expected layouts has these numbers, so a view still holding them was not laid out by
// the call under test.
constexpr rect_f32 kUntouched = {0.11f, 0.22f, 0.33f, 0.44f};
// Neither 0 nor 1, the values the switch is expected to write into these fields, so a 7 read back
// means the field was left alone.
constexpr uint8_t kSentinel = 7;

// N puts the top view in a column on the right, W lays every view over the full display, D splits
// the display in halves, and T gives the top view a narrow column on the left.
enum Layout { N, W, D, T };

// Style 1's rectangles of views 0 to 3, top view on the right.
void layout_rects(Layout l, rect_f32 out[4]) {
  rect_f32 top{}, views{};
  switch (l) {
    case N:
      top = {0.6046875f, E, F, F}, views = {E, E, 0.6015625f, F};
      break;
    case W:
      top = views = {E, E, F, F};
      break;
    case D:
      top = {E, E, 0.4984375f, F}, views = {0.5015625f, E, F, F};
      break;
    case T:
      top = {E, E, 0.3f, F}, views = {0.31f, E, F, F};
      break;
  }
  // In the split layout view 1 starts at 0.5046875 while views 2 and 3 start at 0.5015625, which
  // is one more strip of 1/320 to the right.
  out[0] = top, out[1] = l == D ? rect_f32{0.5046875f, E, F, F} : views, out[2] = views, out[3] = views;
}

// The default branch also covers ids outside the table: -1, 48, 53 and 99 are still expected to be
// laid out, in the same way as an ordinary view with the top view on the right.
Layout layout_of(int32_t id) {
  switch (id) {
    case 0:
    case 9:
    case 12:
    case 20:
    case 41:
    case 44:
      return W;
    case 4:
    case 5:
      return D;
    case 45:
    case 46:
    case 47:
      return T;
    default:
      return N;
  }
}

// In effect this is 0 to 9. The offset table is filled for the other ids too, so a false here
// means that the main parameters must ignore an entry that is present.
bool takes_offsets(int32_t id) { return id == 0 || id == 1 || id == 2 || id == 3 || (id >= 4 && id <= 9); }

// The tolerance only absorbs float rounding. It stays far below 1/320, the smallest difference
// between two expected edges, so neighbouring layouts can't be mistaken for each other.
bool same_rect(const rect_f32& a, const rect_f32& b) {
  return std::fabs(a.left - b.left) < 1e-5f && std::fabs(a.top - b.top) < 1e-5f &&
         std::fabs(a.right - b.right) < 1e-5f && std::fabs(a.bottom - b.bottom) < 1e-5f;
}

// Where a tweened camera has to end, and how long the tween takes in the units of the tween's own
// start and end time.
struct Pose {
  float eye[3], look[3];
  uint32_t ms;
};

// Held by value, because the next switch writes into the same views and 2D parameters. Two runs
// can only be compared through copies.
struct Snapshot {
  SingleCamViewParams main, second;
  vec4_f32 eye[2], target[2];
};

struct FirstBuildViewSwitch : SampleCoreBase {
  void SetUp() override {
    StartCore(1, qvsvm_sample::kDisplayWidth, qvsvm_sample::kDisplayHeight);
    reset_selection();
    InitViewOriginTablesV1();
  }
  void TearDown() override {
    // The selection state was filled with the core's views, so it is emptied before the base class
    // takes the core down.
    FirstView() = FirstViewState{};
    ResetMcuSignals();
    ResetTriggerState();
    SampleCoreBase::TearDown();
  }
  // The selection state on the core's views, no gear and no trigger.
  void reset_selection() {
    FirstView() = FirstViewState{};
    FirstView().views = core.scene_views;
    ResetMcuSignals();
    ResetTriggerState();
  }
  // Fills what the switch may write with recognisable values, so a test can tell written from
  // untouched. Old tweens go first; otherwise a later lookup could find one left by an earlier id.
  void prepare() {
    ClearTweens();
    for (int i = 0; i < 4; ++i) view(i)->layout = kUntouched;
    view(1)->visible = kSentinel;
    for (int i = 0; i < 2; ++i) view(i)->eye = {11, 22, 33, 0}, view(i)->target = {44, 55, 66, 0};
    CamView2DState& st = CamView2D();
    st = CamView2DState{};
    strcpy(st.camera, "none");
    st.main.mode = 9;
    st.four_channel = kSentinel;
    SetCornerViewFlags(0xF0);
    SetKeepFixed3DEye(false);
    UiState() = QvUiState{};
  }
  // Each eye axis gets its own multiple, so mixed-up axes show: an eye of 10 gives 10, 20 and 30,
  // and the look-at height gets -10. The table is reset first, which clears the members not set
  // here.
  void set_offsets(float origin, float eye) {
    InitViewOriginTablesV1();
    for (int32_t id = -1; id <= 99; ++id) {
      ViewOffsetEntryV1& e = ViewOffsetV1(id);
      e.vp_origin[0] = e.vp_origin[1] = origin;
      e.eye[0] = eye, e.eye[1] = 2 * eye, e.eye[2] = 3 * eye;
      e.at[2] = -eye;
    }
  }
  // Starts from the same prepared values each time, so two results for one id differ only by what
  // the offset table added.
  Snapshot switched(int32_t id) {
    prepare();
    SwitchViewModeV1(id, core.vehicle);
    return {CamView2D().main,
            CamView2D().second,
            {view(0)->eye, view(1)->eye},
            {view(0)->target, view(1)->target}};
  }
  // Expected end poses of the ids that move the 3D camera through tweens; other ids return an
  // empty list and are not checked for one. The y axis runs along the vehicle: with a rear
  // overhang of 1000, view 10 has its eye at y -450 and looks at y -345. Views 14 and 15 mirror
  // each other in x.
  std::vector<Pose> poses_of(int32_t id) {
    const QV_VEHICLE_SPEC& s = *core.vehicle;
    const float L = s.length, RO = s.rear_overhang, Wd = s.width;
    switch (id) {
      case 10:
      case 17:
        return {{{0, 550 - RO, 4677}, {0, 655 - RO, 0}, 300}};
      case 14:
        return {{{-3200, -5000, 3500}, {-Wd / 2, L / 2, 0}, 200}};
      case 15:
        return {{{3200, -5000, 3500}, {Wd / 2, L / 2, 0}, 200}};
      case 16:
        return {{{0, -5000, 3000}, {0, 1100, -900}, 200}};
      case 18:
        return {{{0, L + 450, 6257}, {0, L + 505, 0}, 300}};
      default:
        return {};
    }
  }
  void check_pose(const Pose& p, const std::string& at) {
    TQVView* v = view(1);
    float* fields[6] = {&v->eye.x, &v->eye.y, &v->eye.z, &v->target.x, &v->target.y, &v->target.z};
    const float want[6] = {p.eye[0], p.eye[1], p.eye[2], p.look[0], p.look[1], p.look[2]};
    for (int i = 0; i < 6; ++i) {
      // Tweens are found by the address of the float they drive. Comparing the end value and not
      // the coordinate itself means that no time has to pass in the test.
      const ValueTween* tw = FindTween(fields[i]);
      ASSERT_NE(tw, nullptr) << at << " coordinate " << i;
      EXPECT_NEAR(tw->end_value, want[i], 0.01) << at << " coordinate " << i;
      EXPECT_EQ(tw->end_time - tw->start_time, p.ms) << at;
    }
  }
};

TEST_F(FirstBuildViewSwitch, EveryIdInOneTable) {
  // The expected poses and durations are stated for a vehicle shorter than 6000, so a longer
  // sample stops the test here instead of failing id by id.
  ASSERT_LT(core.vehicle->length, 6000);
  std::vector<int32_t> ids = {-1, 48, 53, 99};
  for (int32_t i = 0; i <= 47; ++i) ids.push_back(i);
  for (const int32_t id : ids) {
    set_offsets(0, 0);
    const Snapshot plain = switched(id);
    // This run comes second, so the layout, flag and pose checks below see the state after a
    // switch with offsets. They also show that the offsets don't disturb those values.
    set_offsets(0.005f, 10);
    const Snapshot tuned = switched(id);
    const std::string at = "id " + std::to_string(id);
    EXPECT_EQ(core.view_mode.load(), id) << at;
    rect_f32 want[4];
    layout_rects(layout_of(id), want);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(same_rect(view(i)->layout, want[i])) << at << " view " << i;
    // Only views 10 and 41 decide the 3D view's visibility themselves. With the others the
    // sentinel must survive, so they inherit whatever was set before.
    EXPECT_EQ(view(1)->visible, id == 10 ? 1 : id == 41 ? 0 : kSentinel) << at;
    EXPECT_EQ(CornerViewFlags(), qvsvm_test::ExpectedCornerFlags(id)) << at;
    const CamView2DState& st = CamView2D();
    // Views 45 to 47 leave the four-channel flag as it was, and the others write it. The mode
    // checked next is written for every id in the list, since the prepared 9 may never remain.
    EXPECT_EQ(st.four_channel, id == 41 ? 1 : id >= 45 && id <= 47 ? kSentinel : 0) << at;
    EXPECT_EQ(st.main.mode, id >= 45 && id <= 47 ? 2 : 0) << at;
    EXPECT_EQ(st.active, id == 0 || id == 9 ? 1 : 0) << at;
    // 42 and 43 set no camera up in this build
    if (id == 42 || id == 43 || id > 47 || id < 0) {
      EXPECT_STREQ(st.camera, "none") << at;
    }
    EXPECT_EQ(KeepFixed3DEye(), id == 10 || id == 17 || id == 18) << at;
    for (const Pose& p : poses_of(id)) check_pose(p, at);
    // the offsets: the main (and for 4 and 5 the second) parameters, the corner views' eyes
    const float dx = tuned.main.translation[0] - plain.main.translation[0];
    EXPECT_NEAR(dx, takes_offsets(id) ? 0.005f : 0, 1e-6) << at;
    // The main parameters are compared on axis 0 and the second ones on axis 1. The table holds
    // the same origin on both, so each must move by 0.005.
    EXPECT_NEAR(tuned.second.translation[1] - plain.second.translation[1], id == 4 || id == 5 ? 0.005f : 0,
                1e-6)
        << at;
    const bool corner = id >= 2 && id <= 7;
    for (int v = 0; v < 2; ++v) {
      // The y offset is twice the base of 10, hence 20, while the look-at height drops by 10. Both
      // views have to move, not only the 3D one.
      EXPECT_NEAR(tuned.eye[v].y - plain.eye[v].y, corner ? 20 : 0, 1e-3) << at << " view " << v;
      EXPECT_NEAR(tuned.target[v].z - plain.target[v].z, corner ? -10 : 0, 1e-3) << at << " view " << v;
    }
    if (corner) {
      EXPECT_EQ(view(1)->fov, 45) << at;
    }
    if (id == 44) {
      EXPECT_EQ(view(0)->up.x, 1) << at;
    }
  }
}

TEST_F(FirstBuildViewSwitch, TopViewExtentFollowsTheZoomStep) {
  const struct {
    float length;
    int32_t zoom;
    float extent;
  } kCases[] = {{5000, 0, 5000}, {12000, 0, 11300}, {8000, 5, 9300},
                {8000, -9, 800}, {8000, -10, 800},  {8000, -40, 800}};
  // A length of 12000 is held to 11300. With 8000, step -9 leaves 800, and -10 or -40 gives the
  // same 800, so the extent can't shrink to zero or turn negative.
  for (const auto& c : kCases) EXPECT_NEAR(TopViewExtentV1(c.length, c.zoom), c.extent, 1e-3) << c.zoom;
  const float L = core.vehicle->length;
  for (int32_t zoom : {0, 3, -9, -12}) {
    SetZoom2D(zoom);
    SwitchViewModeV1(1, core.vehicle);
    // A step of -12 has to frame exactly like -9, whether the bound is applied when the zoom is
    // set or when the extent is worked out.
    EXPECT_FLOAT_EQ(view(0)->ortho.top, TopViewExtentV1(L, std::max(zoom, -9))) << zoom;
    EXPECT_GT(view(0)->ortho.top, 0) << zoom;
  }
  SetZoom2D(0);
  SwitchViewModeV1(44, core.vehicle);
  // View 44 turns the picture by taking x as its up direction, so the vehicle's length now governs
  // the right edge and not the top one.
  EXPECT_FLOAT_EQ(view(0)->ortho.right, TopViewExtentV1(L, 0)) << "sideways framing";
  SwitchViewModeV1(46, core.vehicle);
  EXPECT_EQ(view(0)->eye.z, L) << "the trailer framing";
  SetZoom3D(7);
  SwitchViewModeV1(12, core.vehicle);
  // The corner views have a field of view of 45 without zoom; 7 steps of one degree make 52 here.
  EXPECT_EQ(view(1)->fov, 52);
}

TEST_F(FirstBuildViewSwitch, TuningStepsMoveTheRequestedViewsEntry) {
  UiState().current_view_mode = 6;
  SwitchViewModeV1(6, core.vehicle);
  const float eye_x = view(1)->eye.x;
  // The step picks its table entry by the requested view and not by the mode the core shows, so
  // the request is stated again after the switch.
  UiState().current_view_mode = 6;
  ApplyTuningStep(0, 2);
  // One step is 600 for a 3D view. It goes both into the entry and into the eye that is already
  // placed, so the picture follows without another switch.
  EXPECT_FLOAT_EQ(view(1)->eye.x, eye_x - 600);
  EXPECT_FLOAT_EQ(ViewOffsetV1(6).eye[0], -600);
  ApplyTuningStep(1, 1);
  EXPECT_FLOAT_EQ(ViewOffsetV1(6).at[2], 600);
  ApplyTuningStep(7, 3);  // another panel mode counts as 1
  EXPECT_FLOAT_EQ(ViewOffsetV1(6).at[0], 600);

  UiState().current_view_mode = 1;
  SwitchViewModeV1(1, core.vehicle);
  const float x = CamView2D().main.translation[0];
  ApplyTuningStep(0, 2);
  // A 2D view steps by 0.005 in display fractions. The same direction that moved the 3D eye to
  // lower x lowers the origin here.
  EXPECT_NEAR(CamView2D().main.translation[0], x - 0.005f, 1e-6);
  ApplyTuningStep(1, 0);
  EXPECT_FLOAT_EQ(ViewOffsetV1(1).scale[1], 0.005f);
  ApplyTuningStep(0, 4);  // nothing for a 2D view
  ApplyTuningStep(0, 9);
  // Still the value of the single step above: directions 4 and 9 must not have added anything.
  EXPECT_FLOAT_EQ(ViewOffsetV1(1).vp_origin[0], -0.005f);

  UiState().current_view_mode = 13;
  ApplyTuningStep(0, 1);
  const std::string text = CustomViewTextV1(CustomViewV1(), "HD");
  const nlohmann::json doc = nlohmann::json::parse(text);
  bool found = false;
  for (const auto& pair : doc["2d"])
    if (pair[0] == 13) {
      found = true;
      // The table key is the first element of the pair. The entry's own id is not filled from it,
      // so view 13 is written with an inner id of 0.
      EXPECT_EQ(pair[1]["id"], 0);
      // The comparison is exact, so the text has to carry enough digits of the float, widened to
      // double, to give the same number back after parsing.
      EXPECT_EQ(pair[1]["vp_origin"][1], 0.005f);
    }
  EXPECT_TRUE(found) << text;
}

TEST_F(FirstBuildViewSwitch, GearViewsChooseThePairByTurnAndSetting) {
  const float L = core.vehicle->length;
  const struct {
    int32_t gear;
    bool turn;
    int32_t view_mode;
    int32_t target;  // -1: nothing changes
  } kCases[] = {{0, false, 1, -1}, {2, true, 1, -1}, {3, false, 1, 13}, {3, false, 0, 1},
                {3, true, 1, 16},  {3, true, 0, 8},  {1, false, 1, 16}, {1, false, 0, 8}};
  for (const auto& c : kCases) {
    prepare();
    // Both resets come before the inputs are set, since they wipe the gear, the trigger and the
    // settings. The starting view 29 is no target in the table, so an unwanted switch can't go
    // unnoticed.
    reset_selection();
    const FirstViewState& sel = FirstView();
    Mcu().gear_index = c.gear;
    UiState().settings.view_mode = (uint8_t)c.view_mode;
    core.view_mode = 29;
    ApplyGearViewV1(L, c.turn);
    const std::string at = "gear " + std::to_string(c.gear) + " turn " + std::to_string(c.turn);
    if (c.target < 0) {
      EXPECT_EQ(core.view_mode.load(), 29) << at;
      EXPECT_EQ(sel.panel_fade, 1) << at;
      EXPECT_TRUE(view(0)->layout.left == kUntouched.left) << at;
      continue;
    }
    EXPECT_EQ(core.view_mode.load(), c.target) << at;
    EXPECT_EQ(UiState().current_view_mode, c.target) << at;
    EXPECT_EQ(UiState().remembered_view_mode, c.target) << at;
    EXPECT_EQ(sel.panel_fade, 0) << at;
    EXPECT_EQ(view(1)->visible, c.view_mode != 0 ? 1 : 0) << at;
    EXPECT_TRUE(sel.main_menu_visible) << at;
    EXPECT_FALSE(sel.render_flag) << at;
  }
  // a trigger keeps the last view
  reset_selection();
  Mcu().gear_index = 1, Trigger().state = 1;
  UiState().settings.view_mode = 1;
  UiState().remembered_view_mode = 5;
  ApplyGearViewV1(L, false);
  // Gear 1 still switches to 16, but the remembered view stays 5, so the view from before the
  // trigger is not lost.
  EXPECT_EQ(UiState().remembered_view_mode, 5);
  EXPECT_EQ(UiState().current_view_mode, 16);
}

TEST_F(FirstBuildViewSwitch, OrbitKeepsALowElevation) {
  const float L = core.vehicle->length;
  // an eye 10 degrees above the look-at point, to the right of the vehicle
  const float d = 9000, el = 10 * 3.14159265f / 180;
  view(1)->target = {0, L / 2, 0, 0};
  // At a distance of 9000 this puts the eye about 8863 to the side and 1563 above the look-at
  // point, which reads back as azimuth 0 and elevation 10.
  view(1)->eye = {d * std::cos(el), L / 2, d * std::sin(el), 0};
  UiState().current_view_mode = 12;
  SetOrbitCameraV1(core.vehicle, true, true);
  EXPECT_NEAR(Orbit().elevation, 10, 1e-3);
  EXPECT_NEAR(Orbit().azimuth, 0, 1e-3);
  EXPECT_EQ(UiState().current_view_mode, 23) << "the clock sector of azimuth 0";
  const ValueTween* tw = FindTween(&view(1)->eye.z);
  ASSERT_NE(tw, nullptr);
  EXPECT_EQ(tw->end_time - tw->start_time, 100u);
  // The height follows the new radius and not the old distance of 9000. The radius is 1.5 vehicle
  // lengths but at least 7017: a length of 4000 gives 7017 and a height of about 1218.
  EXPECT_NEAR(tw->end_value, Orbit().radius * std::sin(el), 0.5);
  EXPECT_FLOAT_EQ(Orbit().radius, std::max(L * 1.5f, 7017.0f));
  ClearTweens();
  UiState().current_view_mode = 20;
  SetOrbitCameraV1(core.vehicle, false, false);
  EXPECT_EQ(UiState().current_view_mode, 20);
  // With both flags off the requested view stays 20, and the placement still goes through a tween,
  // only one of length 1.
  EXPECT_EQ(FindTween(&view(1)->eye.z)->end_time - FindTween(&view(1)->eye.z)->start_time, 1u);
}

// The key handling's reset, the touch orbit's and the clock view's placements are this build's
// orbit: the low elevation stays, and the radius and look-at point come from the vehicle.
TEST_F(FirstBuildViewSwitch, KeyResetTouchOrbitAndClockViewTakeThisBuildsOrbit) {
  const float L = core.vehicle->length, el = 10 * 3.14159265f / 180, d = 9000;
  view(1)->target = {0, L / 2, 0, 0};
  // The eye now stands ahead of the look-at point along the vehicle and not beside it, which makes
  // the azimuth 90 and the sector view 21.
  view(1)->eye = {0, L / 2 + d * std::cos(el), d * std::sin(el), 0};
  UiState().current_view_mode = 12;
  ResetBuildOrbit(nullptr, true);
  EXPECT_NEAR(Orbit().elevation, 10, 1e-3) << "not held to 35 as the second build's reset";
  EXPECT_EQ(UiState().current_view_mode, 21) << "the clock sector of azimuth 90";
  EXPECT_EQ(FindTween(&view(1)->eye.z)->end_time - FindTween(&view(1)->eye.z)->start_time, 1u);

  ClearTweens();
  // A stale radius, so the check after the touch proves that it was worked out again and not
  // merely kept.
  Orbit().radius = 12345;
  QvUiState& ui = UiState();
  ui.orbit_active = true, ui.orbit_skip = false, ui.orbit_animate = true;
  ui.button_mode = kButtonPressed;
  view(1)->visible = 1;
  const rect_i16& vp = view(1)->viewport;
  // The middle of the 3D view's own viewport, so the touch surely lands inside that view whatever
  // the display size.
  OrbitByTouch((vp.left + vp.right) / 2, (vp.top + vp.bottom) / 2);
  EXPECT_FLOAT_EQ(Orbit().radius, std::max(L * 1.5f, 7017.0f)) << "the radius of the vehicle's length";
  const ValueTween* look = FindTween(&view(1)->target.y);
  ASSERT_NE(look, nullptr) << "the look-at point goes to the vehicle's middle too";
  EXPECT_FLOAT_EQ(look->end_value, L / 2);
  EXPECT_EQ(look->end_time - look->start_time, 100u);

  // the clock view's placement: at once, the eye on the 07 o'clock azimuth
  ClearTweens();
  Orbit().radius = 12345;
  ui.button_mode = 0, ui.key_activity = false, ui.orbit_skip = true;
  ui.current_view_mode = 26, ui.previous_view_id = 25;
  SetClockViewAngle(26);
  EXPECT_FLOAT_EQ(Orbit().azimuth, 215);
  EXPECT_FLOAT_EQ(Orbit().radius, std::max(L * 1.5f, 7017.0f));
  ASSERT_NE(FindTween(&view(1)->target.y), nullptr);
  EXPECT_EQ(FindTween(&view(1)->eye.x)->end_time - FindTween(&view(1)->eye.x)->start_time, 1u);
}

TEST_F(FirstBuildViewSwitch, NormalViewAndViewports) {
  core.view_mode = 1;
  ResetToNormalViewV1();
  rect_f32 want[4];
  layout_rects(N, want);
  EXPECT_TRUE(same_rect(view(0)->layout, want[0]));
  EXPECT_EQ(view(1)->eye.y, -5000);
  EXPECT_EQ(view(1)->target.y, 4000);
  EXPECT_EQ(view(1)->eye.w, 1);
  const rect_i16 vp = UpdateViewViewport(0);
  EXPECT_EQ(vp.right, view(0)->viewport.right);
  // The layout is a fraction of the display width: 0.6046875 of a width of 1280 would be pixel
  // 774. The tolerance of 6 leaves room for the viewport being adjusted to whole pixels.
  EXPECT_NEAR(vp.left, want[0].left * core.display_rect[2], 6);
  core.view_mode = 44;
  ResetToNormalViewV1();
  layout_rects(W, want);
  EXPECT_TRUE(same_rect(view(1)->layout, want[1]));
  // a length of zero warns and changes nothing
  view(0)->layout = kUntouched;
  SetViewParamOfDefaultStateV1(0, false);
  EXPECT_TRUE(same_rect(view(0)->layout, kUntouched));
}

// The view requests' seams start on this build's switch and default state.
TEST_F(FirstBuildViewSwitch, ViewRequestsSwitchThroughThisBuildsSwitch) {
  ResetFirstViewOps();
  // The request below is given only an id, so the vehicle has to be in the selection state
  // beforehand.
  FirstView().spec = core.vehicle;
  prepare();
  SwitchAndRememberV1(42);
  EXPECT_EQ(core.view_mode.load(), 42);
  EXPECT_STREQ(CamView2D().camera, "none") << "no left camera in this build";
  EXPECT_EQ(UiState().remembered_view_mode, 42);
  rect_f32 want[4];
  layout_rects(N, want);
  EXPECT_TRUE(same_rect(view(0)->layout, want[0]));
  prepare();
  UiState().orbit_active = true;
  FirstViewOps().apply_default_state(1);
  EXPECT_TRUE(UiState().orbit_active) << "this build's default state leaves the clock-view flag";
  EXPECT_STREQ(CamView2D().camera, "front");
  ASSERT_LT(core.vehicle->length, 6000);
  const ValueTween* tw = FindTween(&view(1)->eye.z);
  ASSERT_NE(tw, nullptr) << "the preset behind, animated";
  EXPECT_EQ(tw->end_time - tw->start_time, 200u);
}

}  // namespace
