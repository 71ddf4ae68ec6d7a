// The settings window, the clock views and the fade timers on the sample core, driven through
// the real inputs (taps as the host's touch events, keys as input message 62, menu actions as
// input message 254) with whole frames: the recorded-video tab needs gear P or N and no popup,
// tab 0 leaves the menu mode with tab 1 kept for next time, the clock views' angles and
// guards, and the overlays' deadlines on a clock the test sets (the tweens they start read
// back). A frame of the window per UI style is written as PNG (frames/ below the test's folder).
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "qvsvm_operator_windows.h"
#include "qvx/qvx_core.h"
#include "qvsvm_setting_window.h"
#include "qvsvm_view_orbit.h"
#include "render/qvsvm_dpgl.h"
#include "settings_pages_support.h"

namespace {

using qvsvm_test::SettingsPagesBase;
using qvsvm_test::TestClockNow;

std::string tab(int i) { return "setting window button " + std::to_string(i); }

struct SettingsWindowUi : SettingsPagesBase, ::testing::WithParamInterface<int> {
  void SetUp() override {
    UiFade() = UiFadeState{};
    ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
  }
  void Gear(char letter) { core.input->gear = letter; }
  // The settings page of the style: its first background image.
  bool SettingsPageDrawn() { return Drawn("setting window line 0"); }
  void OpenSettingsPopup() {
    if (GetParam() == 2)
      UiState().style2_menu_item = 5;
    else
      UiState().style1_menu_item = 0;
    Frame();
    ASSERT_TRUE(UiState().popup_open);
  }
};

TEST_P(SettingsWindowUi, RecordedVideoTabNeedsParkOrNeutralAndNoPopup) {
  Frame("settings_window");
  for (int i = 0; i < kSettingTabCount; ++i) EXPECT_TRUE(Drawn(tab(i), 0, i == 1)) << i;
  EXPECT_TRUE(Drawn("setting window back ground UI"));
  EXPECT_EQ(UnresolvedUiLabels(), std::vector<std::string>{});
  Gear('D');
  PressAndRelease(tab(3));
  EXPECT_EQ(UiState().settings_tab, 1) << "gear D";
  EXPECT_FALSE(UiState().record_list_open);
  for (char gear : {'P', 'N'}) {
    SCOPED_TRACE(gear);
    Gear(gear);
    UiState().settings_tab = 1, UiState().record_list_open = false;
    Frame();
    PressAndRelease(tab(3));
    EXPECT_EQ(UiState().settings_tab, 3);
    EXPECT_TRUE(UiState().record_list_open);
    EXPECT_TRUE(SettingsPageDrawn()) << "the page it leaves is drawn once more";
    Frame();
    EXPECT_FALSE(SettingsPageDrawn()) << "the list from the next frame";
    EXPECT_FALSE(Drawn(tab(0))) << "the list has no tabs";
  }
  // a popup disables every tab, the current one included
  Gear('P');
  UiState().settings_tab = 1;
  ASSERT_NO_FATAL_FAILURE(OpenSettingsPopup());
  for (int i : {3, 4}) {
    PressAndRelease(tab(i));
    EXPECT_EQ(UiState().settings_tab, 1) << i;
  }
}

TEST_P(SettingsWindowUi, TabZeroClosesTheWindowAndLeavesTabOne) {
  Tap(tab(4));
  ASSERT_EQ(UiState().settings_tab, 4);
  EXPECT_TRUE(Drawn(tab(4), 0, true));
  EXPECT_TRUE(Drawn("SW info contents "));
  PressAndRelease(tab(0));
  EXPECT_FALSE(UiState().menu_mode) << "closed in the press's frame";
  EXPECT_EQ(UiState().settings_tab, 1);
  Frame();
  EXPECT_FALSE(Drawn("setting window back ground UI"));
  ToggleMenuMode();
  Frame();
  EXPECT_TRUE(SettingsPageDrawn()) << "the window opens on tab 1";
}

INSTANTIATE_TEST_SUITE_P(Styles, SettingsWindowUi, ::testing::Values(0, 1, 2));

// The clock views and the tab row's layout record, on the running core of UI style 2.
struct ClockViews : SettingsPagesBase {
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(2)); }
};

TEST_F(ClockViews, SevenOClockIs215AndOnlyOnce) {
  QvUiState& ui = UiState();
  ui.key_activity = false, ui.button_mode = 0, ui.orbit_skip = false;
  ui.current_view_mode = 26, ui.previous_view_id = 25;
  SetClockViewAngle(26);
  EXPECT_FLOAT_EQ(Orbit().azimuth, 215);
  EXPECT_FLOAT_EQ(Orbit().elevation, 23.31f);
  EXPECT_EQ(ui.previous_view_id, 26);
  Orbit().azimuth = 100;
  SetClockViewAngle(26);
  EXPECT_FLOAT_EQ(Orbit().azimuth, 100) << "the previous view id is 26 now";
  // the guards: no clock view shown, a drag, a key that placed the pointer
  struct Guard {
    const char* what;
    int32_t mode, button;
    bool key;
  } guards[] = {
      {"wide view", 12, 0, false}, {"view 29", 29, 0, false}, {"drag", 24, 3, false}, {"key", 24, 0, true}};
  for (const Guard& g : guards) {
    ui.current_view_mode = g.mode, ui.button_mode = g.button, ui.key_activity = g.key,
    ui.previous_view_id = 25;
    Orbit().azimuth = 100;
    SetClockViewAngle(22);
    EXPECT_FLOAT_EQ(Orbit().azimuth, 100) << g.what;
    EXPECT_EQ(ui.previous_view_id, 25) << g.what;
  }
  ui.button_mode = 0, ui.key_activity = false;
  // from the wide views only, keeping the previous view id
  for (int32_t mode : {12, 20, 26}) {
    ui.current_view_mode = mode, ui.previous_view_id = 25;
    Orbit().azimuth = 100;
    SetClockViewAngleFromWide(23);
    EXPECT_FLOAT_EQ(Orbit().azimuth, mode == 26 ? 100 : 360) << mode;
    EXPECT_EQ(ui.previous_view_id, 25);
  }
}

TEST_F(ClockViews, TabLayoutCopiesShareTheirArray) {
  UiButtonLayout row = BuildSettingTabLayout(UiState().layout.data(), 2);
  ASSERT_NE(row.shared, nullptr);
  EXPECT_EQ(row.values[0], kSettingTabCount);
  EXPECT_EQ(row.values[1], 2);
  UiButtonLayout copy;
  copy.shared = qv::rcm_data(qv::rcm_alloc(1, 4));  // a copy drops what it held
  CopyUiButtonLayout(&copy, &row);
  EXPECT_EQ(copy.shared, row.shared);
  EXPECT_EQ(memcmp(copy.words, row.words, sizeof row.words), 0);
  EXPECT_EQ(copy.values[1], 2);
  EXPECT_EQ(qv::rcm_refcount_(qv::rcm_head(row.shared)), 2u);
  EXPECT_EQ(CopyUiButtonLayout(&copy, &copy), &copy);
  ReleaseUiButtonLayout(&copy);
  EXPECT_EQ(qv::rcm_refcount_(qv::rcm_head(row.shared)), 1u);
  ReleaseUiButtonLayout(&row);
  EXPECT_EQ(row.shared, nullptr);
}

// The fade timers on the test's clock, UI style 2 outside the menu: a key that places the
// pointer on the live view's screens raises the key-activity flag.
struct FadeTimers : SettingsPagesBase {
  void SetUp() override {
    UiFade() = UiFadeState{};
    ASSERT_NO_FATAL_FAILURE(StartCore(2, 1280, 720));  // a small display: the timers need no pixels
    width = 1280, height = 720;
  }
  // One frame at tick t; the tweens it started stay to be read.
  void FrameAt(uint32_t t) {
    TestClockNow() = t;
    core.CheckSingleFrame();
  }
  static void PointerKey() {
    Key(kRotaryBack);
    ASSERT_TRUE(UiState().key_activity);
  }
  static void MenuAction(uint8_t code) {
    const uint8_t message[3] = {0, kInputMenuAction, code};
    DispatchInputEvent(message, sizeof message);
  }
  // The tween on an alpha: its target and duration, or {-1, 0} when none runs.
  static std::pair<float, uint32_t> TweenOn(const float* alpha) {
    const ValueTween* t = FindTween(alpha);
    return t ? std::make_pair(t->end_value, t->end_time - t->start_time) : std::make_pair(-1.0f, 0u);
  }
};

TEST_F(FadeTimers, StartDeadlinesAreAThousand) {
  const UiFadeState& f = UiFade();
  EXPECT_EQ(f.key.deadline, 1000u) << "the start values";
  EXPECT_EQ(f.menu_action.deadline, 1000u);
  EXPECT_EQ(f.cursor_deadline, 1000u);
  EXPECT_EQ(f.hold_deadline, 0u);
  FrameAt(1001);
  EXPECT_EQ(f.key.deadline, 0u);
  EXPECT_EQ(f.menu_action.deadline, 0u);
  EXPECT_EQ(f.cursor_deadline, 0u);
  EXPECT_EQ(TweenOn(&f.key.alpha), std::make_pair(0.0f, 500u));
  EXPECT_EQ(TweenOn(&f.menu_action.alpha), std::make_pair(0.0f, 1000u));
  EXPECT_EQ(TweenOn(&UiState().cursor_alpha), std::make_pair(0.0f, 1000u));
}

TEST_F(FadeTimers, KeyOverlayHoldsFiveSecondsAndASecondTriggerOnlyMovesTheDeadline) {
  UiFadeState& f = UiFade();
  FrameAt(9000);
  // a trigger at 10000 (then at 20000, after the fade): alpha 1 until its deadline, the fade
  // on the first frame after it; the second time a trigger at 23000 moves the deadline
  for (const uint32_t base : {0u, 10000u}) {
    SCOPED_TRACE(base);
    TestClockNow() = base + 10000;
    ASSERT_NO_FATAL_FAILURE(PointerKey());
    FrameAt(base + 10000);
    EXPECT_EQ(TweenOn(&f.key.alpha), std::make_pair(1.0f, 10u)) << "fade-in";
    EXPECT_EQ(f.key.deadline, base + 15000);
    EXPECT_FLOAT_EQ(UiState().cursor_alpha, 1) << "the cursor at once";
    FrameAt(base + 10100);
    EXPECT_FLOAT_EQ(f.key.alpha, 1);
    uint32_t deadline = base + 15000;
    if (base != 0) {
      FrameAt(base + 13000);
      ASSERT_NO_FATAL_FAILURE(PointerKey());
      FrameAt(base + 13000);
      EXPECT_EQ(TweenOn(&f.key.alpha), std::make_pair(-1.0f, 0u)) << "no new fade-in";
      EXPECT_EQ(f.key.deadline, base + 18000);
      deadline = base + 18000;
      FrameAt(base + 15001);
      EXPECT_FLOAT_EQ(f.key.alpha, 1);
    }
    FrameAt(deadline);
    EXPECT_FLOAT_EQ(f.key.alpha, 1);
    EXPECT_EQ(TweenOn(&f.key.alpha).first, -1.0f);
    FrameAt(deadline + 1);
    EXPECT_EQ(TweenOn(&f.key.alpha), std::make_pair(0.0f, 500u));
    EXPECT_EQ(f.key.deadline, 0u);
  }
}

TEST_F(FadeTimers, MenuActionHoldIsServedTheNextFrame) {
  UiFadeState& f = UiFade();
  FrameAt(20000);
  MenuAction(4);
  ASSERT_TRUE(UiState().menu_action);
  FrameAt(20000);
  EXPECT_EQ(TweenOn(&f.menu_action.alpha), std::make_pair(1.0f, 10u));
  EXPECT_EQ(f.menu_action.deadline, 23000u);
  EXPECT_TRUE(f.hold_request);
  EXPECT_EQ(f.hold_deadline, 0u) << "requested after the hold timer ran";
  FrameAt(20050);
  EXPECT_FALSE(f.hold_request);
  EXPECT_EQ(f.hold_deadline, 25050u);
  FrameAt(23001);
  EXPECT_EQ(TweenOn(&f.menu_action.alpha), std::make_pair(0.0f, 1000u));
  EXPECT_EQ(f.menu_action.deadline, 0u);
  // the hold's expiry clears the menu-action flag before the overlay could take it
  MenuAction(4);
  FrameAt(25051);
  EXPECT_EQ(f.hold_deadline, 0u);
  EXPECT_FALSE(UiState().menu_action);
  EXPECT_EQ(TweenOn(&f.menu_action.alpha).first, -1.0f) << "no fade-in";
  EXPECT_EQ(f.menu_action.deadline, 0u);
}

// Deadlines compare by signed difference: one set just before the 32-bit tick wraps lies after
// it and is not passed before the wrap.
TEST(FadeDeadlines, PassedBySignedDifference) {
  struct Case {
    uint32_t deadline, t;
    bool passed;
  } cases[] = {
      {0, 5000, false},     {15000, 15000, false},    {15000, 15001, true},      {0x388, 0xFFFFFF00, false},
      {0x388, 0x389, true}, {0xFFFFFF00, 0x10, true}, {0x10, 0xFFFFFF00, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FadeDeadlinePassed(c.deadline, c.t), c.passed) << c.deadline << " " << c.t;
}

}  // namespace
