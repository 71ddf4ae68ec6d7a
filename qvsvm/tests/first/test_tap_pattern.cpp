// The hidden tap pattern of UI style 1 and the view tuning panel it opens: digits by cell of the
// 3 x 3 grid (the narrow grid and the pixels past the third cell included), the match on the
// last taps with its diagnostic line and no digit ever written; then on the running core, through
// taps queued as the host queues them: a 2D zoom press schedules the save, a tap off the grid
// counts nothing, the code opens the panel (a PNG looked at), the panels' left step on views 8
// and 3, "view exit", and "3D Zoom in" pressed six times.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "device_ui_run_support.h"
#include "view/qvsvm_view_first.h"
#include "view/qvsvm_view_modes_first.h"

namespace {

using namespace qvsvm_test::device_ui;

struct TapPattern : ::testing::Test {
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    tap_pattern_state().tapped.clear();
    ResetTuningPanel();
  }
};

TEST_F(TapPattern, DigitsByCell) {
  // a 99 x 90 grid at (10, 20): cells of 33 x 30 pixels
  const struct {
    int32_t px, py, w, h, digit;
  } cases[] = {
      {10, 20, 99, 90, 1},    // top left
      {108, 20, 99, 90, 3},   // top right
      {108, 109, 99, 90, 9},  // bottom right
      {60, 70, 99, 90, 5},    // middle
      {9, 20, 99, 90, 0},     // left of the grid
      {109, 20, 99, 90, 0},   // right of it
      {10, 110, 99, 90, 0},   // below it
      {109, 20, 100, 90, 3},  // 100 wide: the pixel past the third cell belongs to it
      {10, 109, 99, 91, 7},   // 91 high: the same for the last row
      {11, 21, 2, 90, 0},     // narrower than three pixels: no tap
      {11, 21, 90, 2, 0},     // lower than three pixels
  };
  for (const auto& c : cases)
    EXPECT_EQ(TapGridDigit(10, 20, c.w, c.h, c.px, c.py), c.digit)
        << c.px << "," << c.py << " " << c.w << "x" << c.h;
}

TEST_F(TapPattern, TheCodeMatchesOnItsLastDigitsEmptiesTheQueueAndIsNeverWritten) {
  TapPatternState& s = tap_pattern_state();
  ASSERT_EQ(s.expected, "8639") << "the build's default code";
  testing::internal::CaptureStdout();
  for (int32_t digit : {1, 8, 6, 3}) PushTapDigit(digit);
  EXPECT_EQ(std::string(s.tapped.begin(), s.tapped.end()), "1863");
  EXPECT_FALSE(TuningPanel().open);
  PushTapDigit(0);  // a tap that is not taken
  EXPECT_EQ(s.tapped.size(), 4u);
  PushTapDigit(9);  // the queue now holds 8, 6, 3, 9
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(TuningPanel().open);
  EXPECT_TRUE(s.tapped.empty());
  EXPECT_NE(out.find("pattern detected! call function"), std::string::npos) << out;
  for (char c : out) EXPECT_FALSE(isdigit((unsigned char)c)) << out;
}

TEST_F(TapPattern, AWrongRunKeepsTheLastDigitsAndALaterRunStillMatches) {
  for (int32_t digit : {8, 6, 3, 1, 8, 6}) PushTapDigit(digit);
  EXPECT_FALSE(TuningPanel().open);
  EXPECT_EQ(std::string(tap_pattern_state().tapped.begin(), tap_pattern_state().tapped.end()), "3186");
  for (int32_t digit : {8, 6, 3, 9}) PushTapDigit(digit);
  EXPECT_TRUE(TuningPanel().open);
}

// The left step of the panel on the requested view's offset entry.
void tap_left(Script& s, const char* name) {
  Tap(s, name, [](TQVSVM*, float* x, float* y) {
    const int32_t shift = UiState().settings.top_view == 1 ? -510 : 0;
    LayoutMiddle({538 + shift, 460, 114, 110}, x, y);
  });
}

void request_view(TQVSVM* core, int32_t v) {
  UiState().current_view_mode = v;
  SwitchViewModeV1(v, core->vehicle);
  core->scene_views[1]->visible = 0;  // the grid takes taps while the 3D view is off
}

TEST_F(TapPattern, TheTappedCodeOpensTheTuningPanelOnTheRunningCore) {
  const std::string dir = StyleOneCopy();
  Script s;
  s.Add("view 1 without the 3D view", [](TQVSVM* core) {
    core->engineering_mode.store(false);
    request_view(core, 1);
    InitViewOriginTablesV1();
    return true;
  });
  s.Wait("laid out", 2);
  Tap(s, "2D zoom in", [](TQVSVM*, float* x, float* y) {
    // the lower left corner, beside the view panel's column when the zoom stands at x 1181
    LayoutMiddle({UiState().settings.top_view == 1 ? 1181 : 415, 530, 10, 8}, x, y);
  });
  s.Add("the 2D zoom step and its save", [](TQVSVM*) {
    EXPECT_EQ(CustomViewV1().zoom_2d, -1);
    EXPECT_EQ(UiState().current_view_mode, 1);
    EXPECT_NE(PendingCustomViewSave(), 0u) << "the delayed save is scheduled";
    return true;
  });
  Tap(s, "a tap on the top view, off the grid", [](TQVSVM* core, float* x, float* y) {
    const rect_i16& top = core->scene_views[0]->viewport;
    *x = (float)(top.left + top.right) / 2, *y = (float)(top.top + top.bottom) / 4;
  });
  s.Add("nothing counted", [](TQVSVM*) {
    EXPECT_TRUE(tap_pattern_state().tapped.empty());
    return true;
  });
  // 1, then the code 8, 6, 3, 9: cell (column, row)
  const int cells[5][2] = {{0, 0}, {1, 2}, {2, 1}, {2, 0}, {2, 2}};
  for (const auto& c : cells)
    Tap(s, "a cell of the code", [c](TQVSVM* core, float* x, float* y) { GridCell(core, c[0], c[1], x, y); });
  s.Add("the panel is open", [](TQVSVM*) {
    EXPECT_TRUE(TuningPanel().open);
    EXPECT_EQ(UiState().current_view_mode, 1) << "the scale panel's view";
    EXPECT_TRUE(tap_pattern_state().tapped.empty());
    EXPECT_NE(TuningPanelTexture(), 0u) << "the panel's image loaded";
    return true;
  });
  s.Snapshot("tuning_panel_scale.png");
  s.Add("view 8", [](TQVSVM* core) {
    request_view(core, 8);
    return true;
  });
  tap_left(s, "view left on view 8");
  s.Add("vp_origin x of view 8", [](TQVSVM*) {
    EXPECT_NEAR(ViewOffsetV1(8).vp_origin[0], -0.005f, 1e-6f);
    EXPECT_FLOAT_EQ(ViewOffsetV1(8).eye[0], 0);
    return true;
  });
  s.Add("view 3", [](TQVSVM* core) {
    request_view(core, 3);
    return true;
  });
  s.Snapshot("tuning_panel_angle.png");
  tap_left(s, "view left on view 3");
  s.Add("eye x of view 3", [](TQVSVM*) {
    EXPECT_FLOAT_EQ(ViewOffsetV1(3).eye[0], -600);
    EXPECT_FLOAT_EQ(ViewOffsetV1(3).vp_origin[0], 0);
    return true;
  });
  Tap(s, "view exit", [](TQVSVM*, float* x, float* y) {
    LayoutMiddle({314 + (UiState().settings.top_view == 1 ? 766 : 0), 618, 160, 82}, x, y);
  });
  s.Add("closed; view 12", [](TQVSVM* core) {
    EXPECT_FALSE(TuningPanel().open);
    UiState().current_view_mode = 12;
    SwitchViewModeV1(12, core->vehicle);
    return true;
  });
  for (int i = 0; i < 6; ++i)
    Tap(s, "3D Zoom in", [](TQVSVM*, float* x, float* y) {
      // the lower left corner of the button: the view panel's column stands over its right part
      LayoutMiddle({1181, 530, 10, 8}, x, y);
    });
  s.Add("the 3D zoom step stops at -15", [](TQVSVM*) {
    EXPECT_EQ(CustomViewV1().zoom_3d, -15);
    EXPECT_EQ(UiState().current_view_mode, 12);
    return true;
  });
  testing::internal::CaptureStdout();
  const bool ran = s.Run(dir);
  const std::string out = testing::internal::GetCapturedStdout();
  if (HasFailure()) fprintf(stderr, "%s", out.c_str());  // the failures' own lines went to it
  EXPECT_TRUE(ran);
  EXPECT_NE(out.find("pattern detected! call function"), std::string::npos);
  EXPECT_EQ(out.find("8639"), std::string::npos);
}

}  // namespace
