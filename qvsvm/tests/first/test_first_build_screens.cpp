// The first build's screens on a bare core with the sample's tables: the per-frame refresh as
// one table over the requested view and the gear (with 'N' right after 'R' or 'D'), the setting
// window's closing rules, the parking colour zones, the dual panel's single button, the panels
// while the user calibration is open and the vehicle image's places against the arithmetic of
// its offsets.
#include <gtest/gtest.h>

#include <cmath>

#include "device_screens_support.h"
#include "qvsvm_operator_settings.h"
#include "render/qvsvm_render_resources.h"

namespace {

using qvsvm_test::DeviceScreensFixture;

// The table functions below are free functions that take this fixture by reference, so one table
// can serve two tests, one for each UI style, while still reaching the fixture's core, input and
// views.
struct FirstBuildScreens : DeviceScreensFixture {
  // One refresh in the gear, after the two letters before it.
  void Refresh(int style, char gear, char last = 0, char before = 0, bool changed = false) {
    // The gear history is written straight into the state, so a single call can stand for the
    // middle of a gear sequence, such as 'N' with 'R' before it. The values left by an earlier
    // call do not carry over.
    DeviceUiV1().gear_last = last, DeviceUiV1().gear_before = before;
    input.gear = gear;
    core->gear_changed = changed;
    if (style == 0)
      RefreshUiStateStyle0V1();
    else
      RefreshUiStateStyle2V1();
  }
};

// One table for both UI styles; each test takes its style's rows (a style is set once in a
// process).
void refresh_cases(FirstBuildScreens& f, int style) {
  // flags: W wide, D dual, G 2D guide, R rear 3D guide, F front 3D guide; '-' clear, '?' kept
  struct Case {
    int style;
    int32_t view;
    char gear, last, before;
    bool guides, trailer;
    // Position i goes with got[i] below. "?-11-" reads: wide view not compared, dual view clear,
    // 2D guide and rear 3D guide set, front 3D guide clear.
    const char* flags;  // W D G R F
  } cases[] = {
      {0, 0, 'P', 0, 0, true, false, "1?1--"},
      {0, 9, 'P', 0, 0, false, false, "1?---"},
      {0, 20, 'D', 0, 0, true, false, "1?1--"},
      {0, 1, 'P', 0, 0, true, true, "--1--"},
      {0, 24, 'P', 0, 0, true, false, "??1--"},
      {0, 4, 'P', 0, 0, true, false, "?1---"},
      {0, 12, 'R', 0, 0, true, true, "1?11?"},
      {0, 12, 'P', 0, 0, true, true, "1?1--"},
      {0, 17, 'R', 0, 0, true, true, "?-11-"},
      {0, 17, 'N', 'R', 'D', true, true, "?-11-"},  // N right after R
      {0, 17, 'N', 'N', 'R', true, true, "?-11-"},  // and still in the next frames
      {0, 17, 'N', 'D', 'R', true, true, "?-1--"},
      {0, 17, 'D', 0, 0, true, true, "?-1--"},
      {0, 17, 'R', 0, 0, false, true, "?----"},
      {0, 18, 'D', 0, 0, true, false, "--1-1"},
      {0, 18, 'N', 'D', 0, true, false, "--1-1"},
      {0, 18, 'N', 'R', 0, true, false, "--1--"},
      {0, 18, 'R', 0, 0, true, false, "--1--"},
      {0, 13, 'R', 0, 0, true, true, "--1--"},
      {2, 0, 'P', 0, 0, true, false, "1?1-1"},
      {2, 9, 'P', 0, 0, true, false, "1?1--"},
      {2, 1, 'P', 0, 0, true, false, "--1-1"},
      {2, 24, 'P', 0, 0, true, false, "--1--"},
      {2, 5, 'D', 0, 0, true, false, "?1---"},
      {2, 12, 'P', 0, 0, true, false, "1?1--"},
      {2, 12, 'D', 0, 0, true, false, "1?1??"},
      {2, 17, 'R', 0, 0, true, false, "--11-"},  // 1 whatever the trailer flag
      {2, 17, 'N', 'R', 0, true, false, "--11-"},
      {2, 17, 'P', 0, 0, true, false, "--1--"},
      {2, 18, 'N', 'D', 0, true, false, "--1-1"},
      {2, 14, 'R', 0, 0, false, false, "-----"},
  };
  f.UseStyle(style);
  for (const Case& c : cases) {
    if (c.style != style) continue;
    SCOPED_TRACE(std::to_string(c.style) + ": view " + std::to_string(c.view) + " gear " + c.gear);
    DeviceUiStateV1& d = DeviceUiV1();
    // kept flags show as set: start every flag set
    d.wide_view = d.dual_view = d.guide_2d = d.guide_3d_rear = d.guide_3d_front = true;
    // The style 0 rows for view 17 in 'R' run with the trailer flag set and the style 2 row runs
    // with it clear. Both expect the rear guide, so the flag has to be written for each row and
    // not left from the one before.
    d.trailer_3d = c.trailer;
    UiState().parking_guide_on = c.guides;
    UiState().current_view_mode = c.view;
    f.Refresh(c.style, c.gear, c.last, c.before);
    const bool got[5] = {d.wide_view, d.dual_view, d.guide_2d, d.guide_3d_rear, d.guide_3d_front};
    const char* names = "WDGRF";
    for (int i = 0; i < 5; ++i) {
      // A '?' flag is skipped, not compared with the true it started from. Its real value still
      // counts in the two checks after this loop.
      if (c.flags[i] == '?') continue;
      EXPECT_EQ(got[i], c.flags[i] == '1') << "flag " << names[i];
    }
    // Worked out from the flags the refresh really left, so it also holds for rows with a '?'.
    // View 1 in 'P' clears wide and dual and so has parking colours; view 0 sets wide and has
    // none.
    EXPECT_EQ(d.parking_colour, !d.wide_view && !d.dual_view);
    EXPECT_EQ(FirstView().wide_view, d.wide_view ? 1 : 0) << "the view switch reads it";
  }
  // the history moves only on a gear change to another letter
  DeviceUiStateV1& d = DeviceUiV1();
  // From last 'R' and before 'D', a change to 'N' shifts the pair by one: last becomes 'N', before
  // becomes 'R' and 'D' drops out.
  f.Refresh(style, 'N', 'R', 'D', true);
  EXPECT_EQ(d.gear_last, 'N');
  EXPECT_EQ(d.gear_before, 'R');
  // The change flag is set but the letter is the same, so the pair must stay. If it shifted,
  // before would become 'N' and the refresh could no longer tell that this 'N' came from 'R',
  // which the rear guide of view 17 depends on.
  f.Refresh(style, 'N', 'N', 'R', true);
  EXPECT_EQ(d.gear_before, 'R');
}

TEST_F(FirstBuildScreens, RefreshTableStyle0) { refresh_cases(*this, 0); }
TEST_F(FirstBuildScreens, RefreshTableStyle2) { refresh_cases(*this, 2); }

// The steps form a sequence: the window flag and the shown state pass from one row to the next, so
// rows of a style cannot be reordered or dropped alone. After them, one more refresh checks what a
// closed window resets.
void setting_window_cases(FirstBuildScreens& f, int style) {
  QvUiState& ui = UiState();
  DeviceUiStateV1& d = DeviceUiV1();
  struct Step {
    const char* what;
    int style;
    // False leaves the flag as the previous step left it; it does not close the window.
    bool open;  // the settings-window flag before the frame (kept otherwise)
    char gear;
    // The side view closes the window when it begins, not while it lasts. That is why a window
    // opened during the side view stays, survives the side view's end, and goes when the next one
    // starts.
    bool changed, side;
    bool flag_after, shown_after;
  } steps[] = {
      {"opened in R", 0, true, 'R', false, false, true, true},
      {"a change to R closes it", 0, false, 'R', true, false, false, false},
      {"opened again in D", 0, true, 'D', false, false, true, true},
      {"a change to D closes it", 0, false, 'D', true, false, false, false},
      {"UI style 2 opened in R closes at once", 2, true, 'R', false, false, false, false},
      {"in P it opens", 2, true, 'P', false, false, true, true},
      {"a change to N keeps it", 2, false, 'N', true, false, true, true},
      {"the side view then closes it", 2, false, 'N', false, true, false, false},
      {"opened in the side view", 2, true, 'P', false, true, true, true},
      {"it stays while that lasts", 2, false, 'P', false, true, true, true},
      {"the side view ends", 2, false, 'P', false, false, true, true},
      {"the next side view closes it", 2, false, 'P', false, true, false, false},
  };
  f.UseStyle(style);
  for (const Step& s : steps) {
    if (s.style != style) continue;
    SCOPED_TRACE(s.what);
    if (s.open) ui.settings_window_on = true;
    FirstView().side_view = s.side;
    // The history is passed as zeros, so a step's outcome rests on the gear, the change flag, the
    // side view and the state carried from the previous step.
    f.Refresh(s.style, s.gear, 0, 0, s.changed);
    EXPECT_EQ(ui.settings_window_on, s.flag_after);
    EXPECT_EQ(d.settings_shown, s.shown_after);
  }
  ui.settings_window_on = false;
  // Starting values that differ from the expected ones, so the checks below can only pass if the
  // refresh with the window closed wrote them: row 6 in style 0, menu items 5 and 10 in style 2.
  ui.style1_menu_item = 2, ui.style2_menu_item = 6, d.settings_row = 1;
  f.Refresh(style, 'P');
  if (style == 0) {
    EXPECT_EQ(d.settings_row, 6);
  } else {
    EXPECT_EQ(ui.style1_menu_item, 5);
    EXPECT_EQ(ui.style2_menu_item, 10);
  }
  EXPECT_FALSE(ui.popup_open);
}

TEST_F(FirstBuildScreens, SettingWindowClosingRulesStyle0) { setting_window_cases(*this, 0); }
TEST_F(FirstBuildScreens, SettingWindowClosingRulesStyle2) { setting_window_cases(*this, 2); }

TEST_F(FirstBuildScreens, ParkingZonesTakeTheWorseColourOfTwoSensors) {
  // The levels stand on both sides of each step in the scale: 1 gives colour 3 and 2 gives 2, 4
  // gives 2 and 5 gives 1, 8 gives 1 and 9 gives 0. A higher colour number means a nearer
  // obstacle.
  const struct {
    int32_t level, colour;
  } levels[] = {{12, 0}, {6, 1}, {3, 2}, {1, 3}, {0, 3}, {2, 2}, {4, 2}, {5, 1}, {8, 1}, {9, 0}};
  for (const auto& l : levels) EXPECT_EQ(ParkingZoneColour(l.level), l.colour) << l.level;
  const int32_t zones[8] = {12, 3, 1, 6, 12, 6, 3, 1};
  std::copy(zones, zones + 8, Mcu().pdc_zone);
  UpdateParkingColourZones();
  // Eight sensors become six zones, three for each row, and the two middle sensors share one by
  // the higher colour. Rear levels 12, 6, 3, 1 have colours 0, 1, 2, 3, so the rear zones are 0,
  // max(1, 2) = 2 and 3.
  const std::array<int32_t, 6> expected = {0, 3, 1, 0, 2, 3};
  EXPECT_EQ(DeviceUiV1().colour_zones, expected) << "sensors 1 and 2 yellow and red: red";
}

TEST_F(FirstBuildScreens, DualPanelShowsOnlyItsButtonWhichSwapsFourAndFive) {
  UseStyle(2);
  Show3D(false);
  // Set by hand because no refresh runs in this test; the panel reads the flag as it stands.
  DeviceUiV1().dual_view = true;
  UiState().current_view_mode = 4;
  NoTouch();
  BeginFrame();
  EXPECT_EQ(DrawViewPanelStyle2V1(false), 4);
  const UiLabelRects dual = Label("dual Button 4");
  Quad q;
  const float k = UiState().ui_scale;
  // A label's corner is in layout pixels, so it is multiplied by the UI scale and cut to whole
  // pixels before a quad is looked up there.
  EXPECT_TRUE(QuadAt(std::trunc((float)dual.screen.x * k), std::trunc((float)dual.screen.y * k), &q));
  for (int v : {0, 1, 2, 3, 5, 6, 7, 8, 9}) {
    const UiLabelRects other = Label(("Button" + std::to_string(v)).c_str());
    EXPECT_FALSE(QuadAt(std::trunc((float)other.screen.x * k), std::trunc((float)other.screen.y * k), &q))
        << v;
  }
  // This one release serves both draws that follow: the first swaps 4 for 5, and the second, with
  // no new touch, finds it still over the button and swaps back.
  ReleaseOver(dual.screen);
  BeginFrame();
  EXPECT_EQ(DrawViewPanelStyle2V1(false), 5);
  EXPECT_EQ(switched, std::vector<int32_t>{5});
  BeginFrame();
  EXPECT_EQ(DrawViewPanelStyle2V1(false), 4) << "and back";
}

TEST_F(FirstBuildScreens, PanelAnswersMinusOneWhileTheUserCalibrationIsOpenStyle0) {
  UseStyle(0);
  UiState().current_view_mode = 13;
  core->user_cal_open.store(true);
  BeginFrame();
  // Taken after BeginFrame, so the comparison covers just what the panel itself adds.
  const int before = VertexCount();
  EXPECT_EQ(DrawViewPanelStyle0V1(true), -1);
  EXPECT_EQ(VertexCount(), before) << "no view button";
  core->user_cal_open.store(false);
  EXPECT_EQ(DrawViewPanelStyle0V1(false), -1) << "2D: nothing";
  // The counterpart to the checks above: with the calibration closed and the 3D view on, the same
  // call returns the current view and adds vertices, so the unchanged count earlier was due to the
  // calibration.
  EXPECT_EQ(DrawViewPanelStyle0V1(true), 13);
  EXPECT_GT(VertexCount(), before);
}

TEST_F(FirstBuildScreens, PanelAnswersMinusOneWhileTheUserCalibrationIsOpenStyle2) {
  UseStyle(2);
  UiState().current_view_mode = 13;
  core->user_cal_open.store(true);
  NoTouch();
  BeginFrame();
  EXPECT_EQ(DrawViewPanelStyle2V1(true), -1);
  const float k = UiState().ui_scale;
  Quad q;
  // Looks only for the buttons of views 12 to 18, not at the vertex count, so this test says
  // nothing about other things the panel may draw.
  for (int v = 12; v <= 18; ++v) {
    const UiLabelRects b = Label(("Button" + std::to_string(v)).c_str());
    EXPECT_FALSE(QuadAt(std::trunc((float)b.screen.x * k), std::trunc((float)b.screen.y * k), &q)) << v;
  }
  core->user_cal_open.store(false);
  EXPECT_EQ(DrawViewPanelStyle2V1(true), 13);
}

void car_image_cases(FirstBuildScreens& f, int style) {
  f.UseStyle(style);
  TQVView& view3d = f.view3d;
  TQVView& top = f.top;
  // display 0 of 1280 x 720: centre (640, 360); the 3D view 700 x 400, the top view elsewhere
  view3d.viewport = {500, 100, 1200, 500};
  // The layouts are fractions and supply the expected texture window. Vertical values are flipped:
  // top 0.1 gives 1 - 0.1 = 0.9 and bottom 0.7 gives 0.3.
  view3d.layout = {0.4f, 0.1f, 0.95f, 0.7f};
  top.viewport = {10, 20, 410, 700};
  top.layout = {0.0f, 0.0f, 0.3f, 1.0f};
  const OperatorSettings& op = Operator();
  const float s = op.texture_offset_ratio, o = (float)op.texture_offset_pos,
              d = (float)op.texture_offset_deviation;
  VehicleImageSprite record;
  record.texture = 9, record.visible = true;
  struct Case {
    const char* what;
    int style;
    bool side, dual, visible;
    float x, y, w, h;  // expected, as the Part computes them
  };
  // The size is cut to whole pixels before it is halved, and the enlarged size is computed from
  // 700 and 400 again, not from w and h. With a ratio of 0.5, w is 350 and x is 640 - 175 = 465;
  // w2 is 525 and x is 640 - 262 = 378. Another order of rounding could miss the exact comparisons
  // by a pixel.
  const int w = (int)(700 * s), h = (int)(400 * s);
  const int w2 = (int)(700 * s * 1.5f), h2 = (int)(400 * s * 1.5f);
  // The first row sets both side and dual, which fixes that the side view wins. Its vertical
  // offset is cut to a whole number as one sum, whereas the dual rows add the deviation uncut.
  const Case cases[] = {
      {"side view", 0, true, true, true, (float)(640 - w / 2), (float)(360 - h / 2 + (int)(d + o * s)),
       (float)w, (float)h},
      {"side view, UI style 2", 2, true, false, true, (float)(640 - w2 / 2),
       (float)(360 - h2 / 2 + (int)(d + (o - 150) * s * 1.5f)), (float)w2, (float)h2},
      {"dual", 0, false, true, true, (float)(640 - w / 2), (float)(360 - h / 2) + d, (float)w, (float)h},
      {"dual, UI style 2", 2, false, true, true, (float)(640 - w / 2 + 75), (float)(360 - h / 2) + d,
       (float)w, (float)h},
      {"the top view", 0, false, false, true, 10, 20, 400, 680},
  };
  for (const Case& c : cases) {
    if (c.style != style) continue;
    SCOPED_TRACE(c.what);
    DeviceUiV1().side_view_overlay = c.side, DeviceUiV1().dual_view = c.dual;
    record.visible = c.visible;
    const CarImagePlacementV1 p = PlaceCarImage(record);
    ASSERT_TRUE(p.drawn);
    EXPECT_EQ(p.pos.x, c.x);
    EXPECT_EQ(p.pos.y, c.y);
    EXPECT_EQ(p.size.x, c.w);
    EXPECT_EQ(p.size.y, c.h);
    // The side and dual places take their texture window from the 3D view's layout; otherwise the
    // top view's layout is used.
    const bool own = c.side || c.dual;
    EXPECT_FLOAT_EQ(p.uv0.x, own ? 0.4f : 0.0f) << "texture window: left";
    EXPECT_FLOAT_EQ(p.uv0.y, own ? 0.9f : 1.0f) << "top, flipped";
    EXPECT_FLOAT_EQ(p.uv1.y, own ? 0.3f : 0.0f) << "bottom, flipped";
  }
  // cached once: later viewports do not move it
  view3d.viewport = {0, 0, 10, 10};
  // The 3D view's viewport is now 10 x 10, so a placement computed afresh would be far smaller
  // than w.
  DeviceUiV1().side_view_overlay = false, DeviceUiV1().dual_view = true;
  EXPECT_EQ(PlaceCarImage(record).size.x, (float)w);
  DeviceUiV1().dual_view = false, record.visible = false;
  EXPECT_FALSE(PlaceCarImage(record).drawn) << "no place: nothing";
  f.BeginFrame();
  const int before = f.VertexCount();
  InsteadRenderCarImage(record, false);
  EXPECT_EQ(f.VertexCount(), before);
  record.visible = true;
  // With side and dual both off, the image goes to the top view's viewport, whose left is 10 and
  // bottom 700. The table has that place for style 0 only, so for style 2 this is where it gets
  // checked.
  InsteadRenderCarImage(record, false);
  DeviceScreensFixture::Quad q;
  ASSERT_TRUE(f.LastQuad(&q));
  EXPECT_EQ(q.min.x, 10);
  EXPECT_EQ(q.max.y, 700);
}

TEST_F(FirstBuildScreens, CarImagePlacesStyle0) { car_image_cases(*this, 0); }
TEST_F(FirstBuildScreens, CarImagePlacesStyle2) { car_image_cases(*this, 2); }

}  // namespace

namespace {

TEST_F(FirstBuildScreens, SettingWindowStyle0TabsShowTheirRowsAndTabZeroCloses) {
  UseStyle(0);
  QvUiState& ui = UiState();
  DeviceUiStateV1& d = DeviceUiV1();
  ui.settings_window_on = true;
  // Leftovers of an update search, set so that their reset on closing the window can be seen at
  // the end.
  ui.update_taps = 3, ui.qvu_found = true;
  NoTouch();
  // The refresh has to run before the draw, since it is what turns the window flag into the shown
  // state.
  Refresh(0, 'P');
  ASSERT_TRUE(d.settings_shown);
  BeginFrame();
  DrawSettingWindowStyle0V1();
  EXPECT_EQ(d.settings_row, 0) << "tab 1's page is up";
  // the rows show from the next frame on, when the refresh finds the page's row
  Refresh(0, 'P');
  EXPECT_TRUE(ui.popup_open);
  BeginFrame();
  DrawSettingWindowStyle0V1();
  Quad q;
  const UiLabelRects parking_off = Label("checkbox 3");
  EXPECT_TRUE(QuadAt((float)parking_off.screen.x, (float)parking_off.screen.y, &q)) << "tab 1: parking row";
  // One draw both takes the tap and shows the new page: the colour row is looked up below with no
  // refresh in between, unlike the first page.
  ReleaseOver(Label("setting window button 2").screen);
  BeginFrame();
  DrawSettingWindowStyle0V1();
  EXPECT_EQ(d.tab_style0, 2);
  EXPECT_EQ(d.settings_row, 2) << "the vehicle colour row";
  // Seven colours starting at item 4 end at item 10, so this is the last of them.
  const UiLabelRects colour6 = Label("checkbox 10");
  EXPECT_TRUE(QuadAt((float)colour6.screen.x, (float)colour6.screen.y, &q)) << "seven colours from item 4";
  ReleaseOver(Label("setting window button 0").screen);
  BeginFrame();
  DrawSettingWindowStyle0V1();
  // Tab 0 acts as the close button. Besides clearing the flag it puts the tabs of both UI styles
  // back to 1, so the next opening starts on the first page.
  EXPECT_FALSE(ui.settings_window_on);
  EXPECT_EQ(d.tab_style0, 1);
  EXPECT_EQ(d.tab_style2, 1);
  EXPECT_EQ(ui.update_taps, 0);
  EXPECT_FALSE(ui.qvu_found);
}

}  // namespace
