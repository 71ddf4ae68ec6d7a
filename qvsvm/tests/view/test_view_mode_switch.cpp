// The view-mode switch on the sample core in UI styles 0, 1 and 2: one table over the ids 0
// to 53 and 99 (rectangles, visible and perspective flags, corner flags, the fixed-eye flag, the
// mode bytes, scales and camera names, the eye and look-at written at once or through tweens
// with their target values and durations), the length bands, the trailer split, the tuned
// offsets and the default state's warning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "view_mode_test_support.h"

namespace {

using qvsvm_test::SampleCoreBase;

// E + F = 1, so a rectangle from E to F keeps the same margin on both sides.
constexpr float E = 0.003125f, F = 0.996875f;
// Four different values that none of the layouts below uses, so a rectangle the switch leaves
// alone, or writes only in part, can be told from a written one.
constexpr rect_f32 kUntouched = {0.11f, 0.22f, 0.33f, 0.44f};
// Neither 0 nor 1: a flag still at 7 after the switch was not written, which a start value of 0 or
// 1 could not show.
constexpr uint8_t kSentinel = 7;

// Each value names one row of expected rectangles in layout_rects; layout_of maps a mode id to its
// row.
enum Layout { N, W, D, T, R51, R52 };

// The expected rectangles of views 0 to 3 for a layout class, top view on the right.
void layout_rects(int style, Layout l, rect_f32 out[4]) {
  // All three start as kUntouched, so a case that assigns nothing for a style, as D in style 0,
  // expects the views to keep their old rectangles. The style choices below treat each style other
  // than 0 and 1 as style 2.
  rect_f32 top = kUntouched, views = kUntouched, view1 = kUntouched;
  switch (l) {
    case N:
      top = style == 0   ? rect_f32{0.625f, E, F, 0.8334f}
            : style == 1 ? rect_f32{0.6046875f, E, F, F}
                         : rect_f32{0.7052084f, E, F, F};
      views = style == 0   ? rect_f32{E, E, 0.625f, 0.8334f}
              : style == 1 ? rect_f32{E, E, 0.6015625f, F}
                           : rect_f32{0, E, 0.7010417f, F};
      break;
    case W:
      // In styles 0 and 2 left equals right (both F), so the top view has zero width here.
      // TopWideFramesSidewaysOrKeepsTheExtents depends on this. In style 1 both views take the
      // full area.
      top = style == 0   ? rect_f32{F, E, F, 0.8334f}
            : style == 1 ? rect_f32{E, E, F, F}
                         : rect_f32{F, E, F, F};
      views = style == 0   ? rect_f32{E, E, F, 0.8334f}
              : style == 1 ? rect_f32{E, E, F, F}
                           : rect_f32{0, E, F, F};
      break;
    case D:  // style 0 has no DUALBP, and modes 4 and 5 take no default state
      // The comma operator keeps both assignments under the one if; splitting them into two
      // statements without braces would apply the second to each style.
      if (style == 1) top = {E, E, 0.4984375f, F}, views = {0.5015625f, E, F, F};
      if (style == 2) top = {0, E, 0.5369792f, F}, views = {0.54114586f, E, F, F};
      break;
    case T:
      top = {E, E, 0.3f, F}, views = {0.31f, E, F, F};
      break;
    case R51:
      top = {E, E, 0.5953125f, F}, views = {0.6015625f, E, F, F};
      break;
    case R52:
      top = {E, E, 0.3984375f, F}, views = {0.4015625f, E, F, F};
      break;
  }
  // Only style 1 in layout D gives view 1 its own left edge, 0.5046875, while views 2 and 3 start
  // at 0.5015625. Everywhere else views 1 to 3 share one rectangle.
  view1 = l == D && style == 1 ? rect_f32{0.5046875f, E, F, F} : views;
  out[0] = top, out[1] = view1, out[2] = views, out[3] = views;
}

// Ids without a case, 99 among them, fall to N: an unknown id is expected to lay out the views
// like an ordinary mode.
Layout layout_of(int32_t id) {
  switch (id) {
    case 0:
    case 9:
    case 12:
    case 20:
    case 41:
    case 44:
    case 49:
    case 50:
    case 53:
      return W;
    case 4:
    case 5:
      return D;
    case 46:
    case 47:
    case 48:
      return T;
    case 51:
      return R51;
    case 52:
      return R52;
    default:
      return N;
  }
}

// -1: the flag stays as it was.
int keep_of(int32_t id) {
  // 1 means the mode sets the fixed-eye flag and 0 that it clears it. The table runs each id from
  // both start values, since one start value could not tell "set" from "left alone".
  if (id == 10 || id == 17 || id == 18) return 1;
  if (id == 14 || id == 15 || id == 16 || id == 53) return 0;
  return -1;
}

// The answer "none" is also the name prepare writes beforehand, so for those ids the check is that
// no other camera name appears.
const char* camera_of(int32_t id) {
  switch (id) {
    case 0:
    case 1:
      return "front";
    case 8:
    case 9:
    case 45:
    case 46:
    case 47:
    case 48:
    case 51:
    case 52:
      return "rear";
    case 42:
    case 49:
      return "left";
    case 43:
    case 50:
      return "right";
    default:
      return "none";
  }
}

// kSentinel stands for ids that do not write the flag: the value from prepare must still be there.
uint8_t top_perspective_of(int32_t id) {
  if (id == 4 || id == 5) return 1;
  if ((id >= 0 && id <= 10) || id == 13 || id == 14 || id == 15 || (id >= 42 && id <= 48)) return 0;
  return kSentinel;
}

// Exact comparison on purpose: the expected values are the same float literals, and an untouched
// rectangle must come back bit for bit. Computed edges, as in TrailerSplit, are compared with
// EXPECT_FLOAT_EQ instead.
bool same_rect(const rect_f32& a, const rect_f32& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// std::to_string prints six decimals, so a longer value such as 0.6046875 appears shortened in the
// message.
std::string show(const rect_f32& r) {
  return "{" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + "}";
}

// An eye and look-at the mode must reach: at once (ms 0) or over ms.
struct Pose {
  // Index for view(): 0 is the top view, 1 the 3D view. The one duration below holds for all six
  // coordinates.
  int view;
  float eye[3], look[3];
  uint32_t ms;
};

// The test parameter is the UI style. SetUp starts a core in that style for each test, so the
// tests only prepare the view state.
struct ViewModeSwitch : SampleCoreBase, ::testing::WithParamInterface<int> {
  void SetUp() override { StartCore(GetParam(), qvsvm_sample::kDisplayWidth, qvsvm_sample::kDisplayHeight); }

  // Every field the switch may write at a sentinel value, the tweens gone.
  void prepare(bool keep) {
    // A tween left by the previous id would be found by FindTween and make a pose written at once
    // look animated.
    ClearTweens();
    for (int i = 0; i < 4; ++i) view(i)->layout = kUntouched;
    view(0)->visible = view(1)->visible = kSentinel;
    view(0)->perspective = kSentinel;
    for (int i = 0; i < 2; ++i) {
      // The coordinates all differ, so swapped or missing writes show. Mode 13 in style 0 expects
      // exactly these numbers back.
      view(i)->eye = {11, 22, 33, 0};
      view(i)->target = {44, 55, 66, 0};
    }
    CamView2DState& st = CamView2D();
    st = CamView2DState{};
    strcpy(st.camera, "none");
    // No id expects a main mode of 9, so finding 0 afterwards proves the switch reset it. The
    // second mode starts at the sentinel because most ids must leave it.
    st.main.mode = 9;
    st.second.mode = kSentinel;
    st.second.scale[0] = st.second.scale[1] = 3;
    // A non-zero start, so a mode that clears the corner flags differs from one that leaves them.
    SetCornerViewFlags(0xF0);
    SetKeepFixed3DEye(keep);
    // This also resets the remembered view mode, so a test that needs another one must set it
    // after prepare, as LengthBands5999And6000 does.
    UiState() = QvUiState{};
  }

  // The poses a mode takes with the sample's length (below 6000) and the remembered mode 1.
  std::vector<Pose> poses_of(int32_t id) {
    const QV_VEHICLE_SPEC& s = *core.vehicle;
    const float L = s.length, RO = s.rear_overhang, Wd = s.width;
    const int style = GetParam();
    // Sideways distances for the paired modes. Styles 0 and 1 share one set and style 2 sits
    // further out, for example 24260 against 14260 for modes 2 and 3.
    const float x2 = style == 2 ? 24260 : 14260, x4 = style == 2 ? 12440 : 8440,
                x5 = style == 2 ? 20840 : 14840, x6 = style == 2 ? 28640 : 18640;
    switch (id) {
      case 2:
        // Modes 2 and 3 mirror each other: same y and z, opposite sign of x. Modes 6 and 7, and 14
        // and 15, are paired the same way; 4 and 5 put the mirrored pair into views 0 and 1.
        return {{1, {-x2, -24000, -4845}, {-x2, 88000, -21000}, 0}};
      case 3:
        return {{1, {x2, -24000, -4845}, {x2, 88000, -21000}, 0}};
      case 4:
        return {{0, {-x4, -16650, -4860}, {-x4, 0, -7835}, 0}, {1, {x4, -16650, -4860}, {x4, 0, -7835}, 0}};
      case 5:
        return {{0, {-x5, -68470, 1875}, {-x5, 11500, -14550}, 0},
                {1, {x5, -68470, 1875}, {x5, 11500, -14550}, 0}};
      case 6:
        return {{1, {-x6, -77400, 975}, {-x6, 0, -13685}, 0}};
      case 7:
        return {{1, {x6, -77400, 975}, {x6, 0, -13685}, 0}};
      case 10:
      case 17:
        // Eye and look-at both move with the rear overhang and stay 105 apart in y: with an
        // overhang of 1000 they would be at -450 and -345.
        return {{1, {0, 550 - RO, 4677}, {0, 655 - RO, 0}, 300}};
      case 13:
        // The sample's remembered mode is below 11, so this pose is written at once. Style 0
        // leaves the 3D view as it is, hence the prepared numbers as its expected pose.
        if (style == 1) return {{1, {0, -5000, 4000}, {0, 4000, -600}, 0}};
        if (style == 2) return {{1, {0, -3900, 2900}, {0, 4850, -1510}, 0}};
        return {{1, {11, 22, 33}, {44, 55, 66}, 0}};
      case 14:
        return {{1, {-4385, -5355, 9630}, {-Wd / 2, 0.45f * L, 0}, 200}};
      case 15:
        return {{1, {4385, -5355, 9630}, {Wd / 2, 0.45f * L, 0}, 200}};
      case 16:
      case 53:
        return {{1, {0, -5000, 3000}, {0, 1100, -900}, 200}};
      case 18:
        return {{1, {0, L + 450, 6257}, {0, L + 505, 0}, 300}};
      default:
        return {};
    }
  }

  void check_pose(const Pose& p, int32_t id) {
    // FindTween looks a tween up by the address of the float it animates, so the arrays below hold
    // pointers into the view itself; copies of the values would find nothing.
    TQVView* v = view(p.view);
    float* eye[3] = {&v->eye.x, &v->eye.y, &v->eye.z};
    float* look[3] = {&v->target.x, &v->target.y, &v->target.z};
    for (int i = 0; i < 3; ++i)
      for (auto [field, want] : {std::pair{eye[i], p.eye[i]}, std::pair{look[i], p.look[i]}}) {
        const ValueTween* tw = FindTween(field);
        if (p.ms == 0) {
          EXPECT_EQ(tw, nullptr) << "id " << id << " view " << p.view << " written at once";
          // The tolerance leaves room for rounding in the poses computed from the vehicle size,
          // such as 0.45f * L.
          EXPECT_NEAR(*field, want, 0.01) << "id " << id << " view " << p.view << " coordinate " << i;
        } else {
          // A failed ASSERT leaves only check_pose, before tw is dereferenced; the table goes on
          // with the next pose or id.
          ASSERT_NE(tw, nullptr) << "id " << id << " view " << p.view << " coordinate " << i;
          EXPECT_NEAR(tw->end_value, want, 0.01) << "id " << id << " coordinate " << i;
          EXPECT_EQ(tw->end_time - tw->start_time, p.ms) << "id " << id;
        }
      }
  }
};

TEST_P(ViewModeSwitch, EveryIdInOneTable) {
  const int style = GetParam();
  std::vector<int32_t> ids;
  for (int32_t i = 0; i <= 53; ++i) ids.push_back(i);
  ids.push_back(99);
  // 55 ids with two start values of the fixed-eye flag give 110 switches per style. prepare runs
  // before each one, so no id depends on the one before it.
  for (const int32_t id : ids)
    for (const bool keep : {false, true}) {
      prepare(keep);
      ApplyViewMode(id, nullptr);
      const std::string at = "style " + std::to_string(style) + " id " + std::to_string(id);
      EXPECT_EQ(core.view_mode.load(), id) << at;
      rect_f32 want[4];
      layout_rects(style, layout_of(id), want);
      for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(same_rect(view(i)->layout, want[i]))
            << at << " view " << i << ": " << show(view(i)->layout) << " wanted " << show(want[i]);
      // Only mode 10 shows the 3D view and only mode 41 hides it in ApplyViewMode; the other ids
      // leave its visibility to the caller. The top view's flag is not written at all.
      EXPECT_EQ(view(1)->visible, id == 10 ? 1 : id == 41 ? 0 : kSentinel) << at;
      EXPECT_EQ(view(0)->visible, kSentinel) << at;
      EXPECT_EQ(view(0)->perspective, top_perspective_of(id)) << at;
      EXPECT_EQ(CornerViewFlags(), qvsvm_test::ExpectedCornerFlags(id)) << at;
      const int k = keep_of(id);
      EXPECT_EQ(KeepFixed3DEye(), k < 0 ? keep : k == 1) << at << " from " << keep;
      const CamView2DState& st = CamView2D();
      // Ids outside the two groups expect 0, not the 9 from prepare: each switch writes the main
      // mode.
      const uint8_t main_mode = id == 42 || id == 43 || id == 49 || id == 50 ? 1
                                : id >= 46 && id <= 48                       ? 2
                                                                             : 0;
      EXPECT_EQ(st.main.mode, main_mode) << at;
      EXPECT_EQ(st.second.mode, id == 51 || id == 52 ? 1 : kSentinel) << at;
      // The scales are compared only for the modes that have fixed ones; prepare's 3 would show if
      // they had not been written.
      if (id == 51 || id == 52) {
        EXPECT_TRUE(st.second.scale[0] == 0.5f && st.second.scale[1] == 0.7f) << at;
      }
      if (id == 42 || id == 43) {
        EXPECT_TRUE(st.main.scale[0] == 0.5f && st.main.scale[1] == 0.7f) << at;
      }
      if (id == 49 || id == 50) {
        EXPECT_TRUE(st.main.scale[0] == 0.75f && st.main.scale[1] == 0.7f) << at;
      }
      EXPECT_STREQ(st.camera, camera_of(id)) << at;
      // Modes 51 and 52 both use the "rear" camera, so these two flags tell them apart.
      EXPECT_EQ(st.rear_right, id == 51 ? 1 : 0) << at;
      EXPECT_EQ(st.rear_left, id == 52 ? 1 : 0) << at;
      EXPECT_EQ(st.four_channel, id == 41 ? 1 : 0) << at;
      EXPECT_EQ(st.active, id == 0 || id == 9 ? 1 : 0) << at;
      for (const Pose& p : poses_of(id)) check_pose(p, id);
      if (id == 20) {
        // the orbit from the view unless the eye stays fixed
        EXPECT_EQ(FindTween(&view(1)->eye.x) != nullptr, !keep) << at;
        // FindTween is null while the eye stays fixed, so the target is read only in the other
        // run.
        if (!keep) {
          EXPECT_EQ(FindTween(&view(1)->target.y)->end_value, core.vehicle->length / 2) << at;
        }
      }
      TQVView* top = view(0);
      // The modes whose top view is centred: eye.x must go from prepare's 11 to exactly 0.
      const bool plain_top =
          id == 11 || id == 19 || (id >= 21 && id <= 40) || (id >= 46 && id <= 48) || id == 99;
      if (plain_top) {
        EXPECT_EQ(top->eye.x, 0) << at;
      }
      // In these modes the top view is turned sideways, so its up vector points along x.
      EXPECT_EQ(top->up.x, id == 44 || (id >= 46 && id <= 48) ? 1 : 0) << at;
      // The zero-width top views of layout W would give infinite or NaN extents if the aspect
      // ratio were divided out without a check.
      EXPECT_TRUE(std::isfinite(top->ortho.left) && std::isfinite(top->ortho.top)) << at;
      EXPECT_TRUE(same_rect(top->base_ortho, top->ortho)) << at << ": the base copy of the switch";
      EXPECT_EQ(top->base_eye.y, top->eye.y) << at;
    }
}

// V3D_TOP_WIDE frames the top view sideways; the WIDE layouts of styles 0 and 2 give the top
// view no width, where the extents stay (they were divided by zero).
TEST_P(ViewModeSwitch, TopWideFramesSidewaysOrKeepsTheExtents) {
  prepare(false);
  // prepare does not touch the extents, so they get four known values here; kept extents can then
  // be compared exactly.
  view(0)->ortho = {-1, 2, 3, -4};
  qvx_test::LogCapture log;
  ApplyViewMode(44, nullptr);
  const rect_f32 o = view(0)->ortho;
  if (GetParam() == 1) {
    const rect_i16 vp = view(0)->viewport;
    // This E hides the constant of the same name. Half the width is the vehicle length, at most
    // 8500, and half the height follows the viewport: a length of 5000 in a 1000 by 500 viewport
    // gives right 5000 and top 2500.
    const float E = std::min(core.vehicle->length, 8500.0f), h = vp.bottom - vp.top, w = vp.right - vp.left;
    EXPECT_FLOAT_EQ(o.right, E);
    EXPECT_FLOAT_EQ(o.left, -E);
    EXPECT_FLOAT_EQ(o.top, E * h / w);
    EXPECT_FLOAT_EQ(o.bottom, -E * h / w);
  } else {
    EXPECT_TRUE(same_rect(o, rect_f32{-1, 2, 3, -4})) << show(o);
    EXPECT_TRUE(log.contains_text('!', "no area")) << log.dump();
  }
  // The up vector turns even where the extents were kept.
  EXPECT_EQ(view(0)->up.x, 1);
}

// Exactly 6000 takes the values of the longer band everywhere.
TEST_P(ViewModeSwitch, LengthBands5999And6000) {
  for (const float L : {5999.0f, 6000.0f}) {
    core.vehicle->length = L;
    // The five modes below have different eye heights in the shorter band and all end at 10000 in
    // the longer one.
    const bool longer = L >= 6000;
    const struct {
      int32_t id;
      float eye_z;
    } cases[] = {{10, longer ? 10000.0f : 4677.0f},
                 {17, longer ? 10000.0f : 4677.0f},
                 {16, longer ? 10000.0f : 3000.0f},
                 {53, longer ? 10000.0f : 3000.0f},
                 {18, longer ? 10000.0f : 6257.0f}};
    for (const auto& c : cases) {
      prepare(false);
      ApplyViewMode(c.id, nullptr);
      const ValueTween* tw = FindTween(&view(1)->eye.z);
      ASSERT_NE(tw, nullptr) << c.id;
      EXPECT_EQ(tw->end_value, c.eye_z) << "L " << L << " id " << c.id;
    }
    prepare(false);
    ApplyViewMode(20, nullptr);
    // The radius has a floor of 7017: 5999 * 1.5 = 8998.5 stays above it, while 6000 * 1.15 = 6900
    // falls below and becomes 7017.
    EXPECT_FLOAT_EQ(Orbit().radius, std::max(L * (longer ? 1.15f : 1.5f), 7017.0f)) << L;
    // V3D_FRONT: the above preset at once from a 2D mode, animated from a 3D one
    for (const int32_t remembered : {1, 13}) {
      prepare(false);
      UiState().remembered_view_mode = remembered;
      ApplyViewMode(13, nullptr);
      if (GetParam() == 0) {
        EXPECT_EQ(view(1)->eye.z, 33) << "style 0 keeps the 3D view";
        continue;
      }
      // The longer band overrides the height of the style: 10000 in both style 1 and style 2.
      const float want_z = longer ? 10000 : GetParam() == 1 ? 4000 : 2900;
      const ValueTween* tw = FindTween(&view(1)->eye.z);
      if (remembered < 11) {
        EXPECT_EQ(tw, nullptr);
        EXPECT_EQ(view(1)->eye.z, want_z) << L;
        if (longer) {
          EXPECT_EQ(view(1)->target.y, L);
        }
      } else {
        ASSERT_NE(tw, nullptr);
        EXPECT_EQ(tw->end_value, want_z) << L;
        EXPECT_EQ(tw->end_time - tw->start_time, 200u);
      }
    }
  }
}

// The trailer split: 0.3 and 0.31 while off, the stored ratio while on.
TEST_P(ViewModeSwitch, TrailerSplit) {
  for (const bool on : {false, true}) {
    core.tune.trailer_split = on;
    // The ratio is stored in both runs, so the run with the flag off shows that the flag decides,
    // not the ratio. With it on, view 0 ends at 0.4 and view 1 starts at 0.41.
    core.tune.trailer_split_ratio = 0.4f;
    prepare(false);
    ApplyViewMode(46, nullptr);
    const float r = on ? 0.4f : 0.3f;
    EXPECT_FLOAT_EQ(view(0)->layout.right, r);
    EXPECT_FLOAT_EQ(view(1)->layout.left, r + 0.01f);
    EXPECT_FLOAT_EQ(TrailerSplitRatio(), r);
  }
}

// An offset of 0.005 in every slot moves V2D_FRONT, V2D_REAR and V2D_MIRROR by 0.01 (added
// twice) and the wide views by 0.005.
TEST_P(ViewModeSwitch, OffsetsAddedOnceOrTwice) {
  const struct {
    int32_t id;
    float moved;
  } cases[] = {{1, 0.01f}, {8, 0.01f}, {45, 0.01f}, {0, 0.005f}, {9, 0.005f}};
  for (const auto& c : cases) {
    // Builds the tables again so that the 0.005 written for the previous case is not part of this
    // case's plain result.
    InitViewOriginTables();
    prepare(false);
    ApplyViewMode(c.id, nullptr);
    // A copy, because the second switch writes the same state again; the test compares the
    // difference of the two runs.
    const SingleCamViewParams plain = CamView2D().main;
    // All slots get the same offset, so the test need not know which slot a mode reads.
    for (auto& [slot, e] : ViewOffsets()) e.vp_origin[0] = e.vp_origin[1] = 0.005f;
    prepare(false);
    ApplyViewMode(c.id, nullptr);
    const SingleCamViewParams moved = CamView2D().main;
    EXPECT_NEAR(moved.translation[0] - plain.translation[0], c.moved, 1e-6) << c.id;
    EXPECT_NEAR(moved.translation[1] - plain.translation[1], c.moved, 1e-6) << c.id;
  }
  // The last case left 0.005 in every slot; this removes it again.
  InitViewOriginTables();
}

// The default state: the ten switch copies, or with no length a warning and nothing written.
TEST_P(ViewModeSwitch, DefaultStateWritesTheSwitchCopiesOrWarns) {
  uint8_t* set = FrameRender().set;
  // 5 is no switch value, so the run without a length can prove that nothing was written.
  for (int i = 0; i < kFrameSwitchCount; ++i) set[i] = 5;
  qvx_test::LogCapture log;
  SetViewParamOfDefaultState(0);
  // The text is matched as the code logs it, spelling included; changing the message means
  // changing it here too.
  EXPECT_TRUE(log.contains('!', "cannt change [Normal] view mode without vehicle length")) << log.dump();
  for (int i = 0; i < kFrameSwitchCount; ++i) EXPECT_EQ(set[i], 5) << i;
  for (const bool guide : {true, false}) {
    UiState().parking_guide_on = guide;
    UiState().orbit_active = true;
    SetViewParamOfDefaultState(core.vehicle->length);
    // Only the first copy follows the parking guide; the others are fixed, with 1 in the places 3
    // and 7.
    const uint8_t want[kFrameSwitchCount] = {(uint8_t)guide, 0, 0, 1, 0, 0, 0, 1, 0, 0};
    for (int i = 0; i < kFrameSwitchCount; ++i) EXPECT_EQ(set[i], want[i]) << i;
    EXPECT_FALSE(UiState().orbit_active);
  }
}

// The BVM layout: corner flags cleared; only with the 3D view shown and in styles 1 and 2.
TEST_P(ViewModeSwitch, BvmLayout) {
  prepare(false);
  SetCornerViewFlags(5);
  // prepare leaves the sentinel here, so the 3D view is shown explicitly before the layout is
  // applied.
  view(1)->visible = 1;
  ApplyBvmLayout();
  // Checked before the style is looked at: the flags are cleared in style 0 too, where the
  // rectangles stay.
  EXPECT_EQ(CornerViewFlags(), 0);
  if (GetParam() == 0) {
    EXPECT_TRUE(same_rect(view(0)->layout, kUntouched));
    return;
  }
  const float Y = GetParam() == 1 ? -92425 : -82520;
  // The top view is written at once at x -19380, while the 3D view moves to the mirrored +19380
  // through a tween lasting 3.
  EXPECT_EQ(view(0)->eye.y, Y);
  EXPECT_EQ(view(0)->eye.x, -19380);
  const ValueTween* tw = FindTween(&view(1)->eye.x);
  ASSERT_NE(tw, nullptr);
  EXPECT_EQ(tw->end_value, 19380);
  EXPECT_EQ(tw->end_time - tw->start_time, 3u);
  EXPECT_FALSE(same_rect(view(0)->layout, kUntouched));
}

INSTANTIATE_TEST_SUITE_P(Styles, ViewModeSwitch, ::testing::Values(0, 1, 2));

}  // namespace
