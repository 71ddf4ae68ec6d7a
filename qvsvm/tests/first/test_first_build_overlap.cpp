// The first build's on-device screens on the sample hold their elements apart: the sample core of
// each UI style (0 to 2) runs whole frames of this build's on-device pass; each screen (the menu
// bars, the option pop-up, the view panels in 2D, 3D, dual and clock views, the setting window's
// tabs, pop-ups and update section, the bird views, UI style 1's tuning panels) is set up through
// the screens' own state or the host's taps, and the images its frame drew are read from the draw
// list (screen_overlap_support.h): nested or clear, and inside the display; the software page's
// texts inside its panel. The factory screen of UI style 3 writes no text over another, inside
// its window and the display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_test_support.h"
#include "driver/qvsvm_mcu_first.h"
#include "frame/qvsvm_device_frame_first.h"
#include "frame/qvsvm_device_ui_first.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_version_popups.h"
#include "view/qvsvm_view_first.h"
#include "view/screen_overlap_support.h"
#include "view/settings_pages_support.h"

namespace {

using qvsvm_test::ReadFile;
using qvsvm_test::SettingsPagesBase;
using qvsvm_test::TestClockNow;

struct FirstBuildScreenOverlap : SettingsPagesBase, ::testing::WithParamInterface<int> {
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
    ToggleMenuMode();  // this build's screens come from its own bars, not the operator menu
    core.engineering_mode.store(false);
    core.log_window.store(false);
    core.ui_window.store(true);
    const std::string bytes = ReadFile(dir + "/ui/labels_f" + std::to_string(GetParam()) + ".tbl");
    std::string why;
    ASSERT_TRUE(check_.NameImages(bytes, GetParam(), &why)) << why;
  }
  void TearDown() override {
    ResetDeviceUiV1();
    ResetTuningPanel();
    FirstView() = FirstViewState{};
    Trigger() = TriggerState{};
    SettingsPagesBase::TearDown();
  }

  // The view shown with its 3D view on or off, as the selection's switch leaves it.
  void Show(int32_t id, bool in3d) {
    view(1)->visible = in3d ? 1 : 0;
    UiState().view3d_on = in3d;
    UiState().current_view_mode = UiState().previous_view_id = id;
    SwitchAndRememberV1(id);
    Frame();
  }

  // A frame's images against each other and the display; a frame that fails is written as
  // frames/first-overlap-f<style>-<screen>.png.
  void Check(const std::string& screen) {
    Frame();
    const bool failed_before = HasFailure();
    const std::vector<qvsvm_test::CountedTexture> more{
        {TuningPanelTexture(), (float)kTuningPanelImageWidth, (float)kTuningPanelImageHeight}};
    check_.ExpectApart(screen, check_.Images(more), (float)width, (float)height);
    if (failed_before || !HasFailure()) return;
    std::string name;
    for (char c : "first-overlap-f" + std::to_string(GetParam()) + "-" + screen) name += c == ' ' ? '-' : c;
    const std::vector<uint8_t> rgba = gl_read_rgba(0, 0, width, height);
    png_write_rgba_bottom_up(dir + "/frames/" + name + ".png", width, height, rgba.data());
  }

  // A settings pop-up opened by the tap, checked, then closed by the second tap.
  void Popup(const std::string& screen, const std::string& open, const std::string& close) {
    Tap(open);
    ASSERT_TRUE(UiState().popup_open) << screen << ": " << open << " opened no popup";
    Check(screen);
    Tap(close);
    Frame();
    EXPECT_FALSE(UiState().popup_open) << screen << ": " << close << " left the popup open";
  }

  void SettingWindow();
  void BirdViews();

  qvsvm_test::ScreenOverlapCheck check_;
};

// The setting window's tabs, UI styles 1 and 2 each settings entry's pop-up, and the software
// page's update section after the hidden taps with its failed search.
void FirstBuildScreenOverlap::SettingWindow() {
  const int style = GetParam();
  UiState().settings_window_on = true;
  Frame();
  ASSERT_TRUE(DeviceUiV1().settings_shown);
  Check("setting window");
  if (style == 0) {
    DeviceUiV1().tab_style0 = 2;
    Frame();
    Check("colour tab");
    DeviceUiV1().tab_style0 = 3;
  } else {
    const int first = style == 1 ? 0 : 5, last = style == 1 ? 2 : 9;
    for (int entry = first; entry <= last; ++entry)
      Popup("settings popup " + std::to_string(entry), "arror ui " + std::to_string(entry), "OK btn");
    DeviceUiV1().tab_style2 = 2;
  }
  Frame();
  Check("software page");
  check_.ExpectTextInside("software page", "SW info contents ", check_.Images());
  const ScreenRect& spot = VersionHotSpotRect(kSpotUpdate, style);
  const float s = style == 0 ? 1.0f : UiState().ui_scale;
  for (int i = 0; i < ServiceTapCount(); ++i)
    TapAt(ImVec2(((float)spot.x + (float)spot.width / 2) * s, ((float)spot.y + (float)spot.height / 2) * s));
  Check("update section");
  if (style != 0) Popup("update failed", "update start button", "OK btn");
  UiState().settings_window_on = false;
  Frame();
}

// The bird views of a turn signal: overlay B (`bvm` 0) and A (`bvm` 1) for either side.
void FirstBuildScreenOverlap::BirdViews() {
  Operator().backplane = true;
  UiState().signal_view_on = true;
  FirstView().side_view = true;
  for (uint8_t bvm : {0, 1})
    for (uint8_t side : {1, 2}) {
      UiState().settings.bvm = bvm;
      Trigger().turn_side = side;
      Frame();
      ASSERT_TRUE(DeviceUiV1().side_view_overlay);
      Check(std::string("bird view ") + (bvm ? "A" : "B") + " side " + std::to_string(side));
    }
  FirstView().side_view = false;
  UiState().signal_view_on = false;
  Operator().backplane = false;
}

TEST_P(FirstBuildScreenOverlap, EveryScreenHoldsItsElementsApartAndInsideTheDisplay) {
  const int style = GetParam();
  Show(1, false);
  if (style == 1) {
    Check("2D view, bar closed");
    UiState().main_menu_popup = true;
  }
  Check("2D view");
  Show(4, false);
  Check("dual view");
  Show(13, true);
  Check("3D view");
  if (style != 0) {
    // a bar button's action and its option pop-up, seen before the pop-up fades (UI style 1's
    // bar open again: the dual and wide views closed it)
    UiState().main_menu_popup = true;
    Frame();
    PressAndRelease("default Button3");
    core.CheckSingleFrame();  // the pop-up fades in from this frame
    TestClockNow() += 300;
    StepTweens();
    core.CheckSingleFrame();
    ASSERT_GT(DeviceUiV1().popup_alpha, 0);
    check_.ExpectApart("option pop-up", check_.Images(), (float)width, (float)height);
    FirstView().clock_view_mode = true;
    Show(25, true);
    Check("clock view");
    FirstView().clock_view_mode = false;
  }
  Show(12, true);
  Check("wide view");
  Show(13, true);
  ASSERT_NO_FATAL_FAILURE(SettingWindow());
  if (style != 0) ASSERT_NO_FATAL_FAILURE(BirdViews());
  if (style == 1) {
    TuningPanel().open = true;
    Show(1, false);
    Check("scale tuning panel");
    Show(2, false);
    Check("angle tuning panel");
  }
}

INSTANTIATE_TEST_SUITE_P(UiStyles, FirstBuildScreenOverlap, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "UiStyle" + std::to_string(i.param);
                         });

// The factory screen over the top view, its results and the touch test's button.
struct FirstBuildFactoryScreenOverlap : SettingsPagesBase {};

TEST_F(FirstBuildFactoryScreenOverlap, NoTextOverAnotherInsideTheWindowAndTheDisplay) {
  ASSERT_NO_FATAL_FAILURE(Start(3));
  Frame();
  ASSERT_NE(core.factory_mode, nullptr) << "the first UI pass makes the mode";
  Frame("first-overlap-f3-factory");
  qvsvm_test::ScreenOverlapCheck::ExpectTextWindowApart("factory screen", "show_factory_mode", (float)width,
                                                        (float)height);
}

}  // namespace
