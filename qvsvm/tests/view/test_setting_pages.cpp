// The settings pages on the sample core, driven through the real inputs (taps as the host's
// touch events, keys as input message 62) with whole frames: UI style 0 shows its rows only
// under a popup and saves a change at once; UI styles 1 and 2 offer colours 0 to 7 (a stored 8
// selects none), keep the transparency step in 1 to 10, write the 4-byte float on OK (read back
// with Python's struct as the oracle), stop the core on OK in the language popup only with a
// change mark; every page and popup resolves all its labels, and a popup per style is written
// as PNG (frames/ below the test's folder).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "log_capture.h"
#include "qvsvm_operator_windows.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "settings_pages_support.h"

namespace {

using qvsvm_test::SettingsPagesBase;
using qvsvm_test::Shell;
using qvx_test::LogCapture;

struct SettingsPages : SettingsPagesBase, ::testing::WithParamInterface<int> {
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(GetParam())); }
  int style() const { return GetParam(); }
  // The style's item and entry numbers of a menu (0 view mode .. 4 language).
  uint8_t& menu_item() { return style() == 2 ? UiState().style2_menu_item : UiState().style1_menu_item; }
  int entry(int menu) const { return style() == 2 ? 5 + menu : menu; }
  int32_t step() const {
    return style() == 2 ? UiState().style2_transparency_step : UiState().style1_transparency_step;
  }
  // The file's float through Python's struct.
  std::string PythonFloat(const std::string& path) {
    const std::string out = dir + "/float.txt";
    EXPECT_EQ(Shell("python3 -c \"import struct,sys; print('%.4f' % struct.unpack('<f', open(sys.argv[1], "
                    "'rb').read())[0])\" '" +
                    path + "' > '" + out + "'"),
              0);
    return qvsvm_test::ReadFile(out);
  }
};

struct SettingsPagesHd : SettingsPages {};

TEST_P(SettingsPages, EveryPageResolvesItsLabels) {
  LogCapture log;
  Frame("page");
  if (style() != 0) {
    // each entry's popup through a tap where the page has one, the others as the keys set them
    const int entries = style() == 1 ? 3 : 5;
    for (int menu = 0; menu <= 4; ++menu) {
      if (menu < entries) {
        Tap("arror ui " + std::to_string(entry(menu)));
        EXPECT_EQ(menu_item(), entry(menu)) << menu;
      } else {
        menu_item() = (uint8_t)entry(menu);
        Frame();
      }
      EXPECT_TRUE(UiState().popup_open) << menu;
      EXPECT_TRUE(Drawn("title " + std::to_string(menu))) << menu;
      if (menu == 2) Frame("vehicle_popup");
      menu_item() = style() == 2 ? 10 : 5;
      Frame();
      EXPECT_FALSE(UiState().popup_open);
    }
  } else {
    UiState().style1_menu_item = 0;
    Frame("rows");
    EXPECT_TRUE(Drawn("checkbox 3"));
  }
  EXPECT_EQ(UnresolvedUiLabels(), std::vector<std::string>{});
  EXPECT_FALSE(log.contains_text('!', "UI label")) << log.dump();
}

TEST_P(SettingsPagesHd, ColoursZeroToSevenAndAStoredEightSelectsNone) {
  UiState().settings.vehicle_color = 8;
  Tap("arror ui " + std::to_string(entry(2)));
  ASSERT_TRUE(UiState().popup_open);
  for (int item = 5; item <= 12; ++item) {
    EXPECT_TRUE(Drawn("checkbox " + std::to_string(item))) << item;
    EXPECT_FALSE(Drawn("checkbox " + std::to_string(item), 0, true)) << item;
  }
  EXPECT_FALSE(Drawn("checkbox 0"));
  EXPECT_FALSE(Drawn("checkbox 4"));
  Tap("checkbox 12");
  EXPECT_EQ(UiState().settings.vehicle_color, 7);
  EXPECT_EQ(UiState().settings.changed, 1);
  EXPECT_TRUE(Drawn("checkbox 12", 0, true));
  // unsaved until OK
  EXPECT_NE(qvsvm_test::ReadFile(DevicePath(kQvConfigPath)).find("vehicle color : 0"), std::string::npos);
  Tap("OK btn");
  EXPECT_FALSE(UiState().popup_open);
  EXPECT_NE(qvsvm_test::ReadFile(DevicePath(kQvConfigPath)).find("vehicle color : 7"), std::string::npos);
  EXPECT_EQ(UiState().row_item[2], 4 + 7);
}

TEST_P(SettingsPagesHd, StepStaysInItsRangeAndOkWritesTheFloat) {
  VehicleRenderer().shell.color.w = 0.55f;
  Tap("arror ui " + std::to_string(entry(2)));
  EXPECT_EQ(step(), 6);  // trunc((0.55 + 0.05) * 10)
  for (int i = 0; i < 6; ++i) Tap("opacity_up");
  EXPECT_EQ(step(), 10);
  for (int i = 0; i < 12; ++i) Tap("opacity_down");
  EXPECT_EQ(step(), 1);
  Tap("opacity_up");
  Tap("opacity_up");
  EXPECT_EQ(step(), 3);
  EXPECT_FLOAT_EQ(VehicleRenderer().shell.color.w, 0.55f);  // only OK stores it
  Tap("OK btn");
  EXPECT_FLOAT_EQ(VehicleRenderer().shell.color.w, 0.3f);
  EXPECT_EQ(PythonFloat(DevicePath(kVehicleTransparencyPath)), "0.3000\n");
}

TEST_P(SettingsPagesHd, UnwritableTransparencyIsLoggedAndKeptInMemory) {
  const std::string path = DevicePath(kVehicleTransparencyPath);
  remove(path.c_str());
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);  // a folder where the file goes
  VehicleRenderer().shell.color.w = 1.0f;
  Tap("arror ui " + std::to_string(entry(2)));
  Tap("opacity_down");
  LogCapture log;
  Tap("OK btn");
  EXPECT_FLOAT_EQ(VehicleRenderer().shell.color.w, 0.9f);
  EXPECT_TRUE(log.contains_text('!', "vehicle transparency")) << log.dump();
  // a transparency outside 0 to 1 is not stored
  EXPECT_FALSE(StoreVehicleTransparency(1.5f));
  EXPECT_FALSE(StoreVehicleTransparency(-0.1f));
  EXPECT_FLOAT_EQ(VehicleRenderer().shell.color.w, 0.9f);
}

TEST_P(SettingsPagesHd, LanguageOkStopsTheCoreOnlyAfterALanguageChange) {
  menu_item() = (uint8_t)entry(4);
  Frame();
  ASSERT_TRUE(Drawn("title 4"));
  Tap("OK btn");
  EXPECT_FALSE(Quitting());
  menu_item() = (uint8_t)entry(4);
  Frame();
  Tap("checkbox 1");
  EXPECT_EQ(UiState().settings.language, 1);
  Tap("OK btn");
  EXPECT_TRUE(Quitting());
  core.Display0()->flags.fetch_and(~QV_DISPLAY_QUIT);
}

// A press lasts one UI pass: one tap on "opacity_up" steps once, however many frames follow.
TEST_P(SettingsPagesHd, OneTapStepsOnce) {
  VehicleRenderer().shell.color.w = 0.55f;
  Tap("arror ui " + std::to_string(entry(2)));
  ASSERT_EQ(step(), 6);
  Tap("opacity_up");
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(UiState().button_mode, 0) << "the released touch holds no press";
}

// The keys: the rotary walks the page's entries and the popup's items, OK presses the focused
// widget once (the step moves by one however many frames follow).
TEST_P(SettingsPagesHd, KeysOpenThePopupAndChooseAColour) {
  const auto keys = [](int32_t code, int times) {
    for (int i = 0; i < times; ++i) Key(code);
  };
  VehicleRenderer().shell.color.w = 0.55f;
  Frame();
  Key(kRotaryBack);  // wakes the cursor
  Frame();
  // the vehicle entry: UI style 2 item 3 (from the language entry, 5), UI style 1 item 4
  if (style() == 2)
    keys(kRotaryBack, 2);
  else
    keys(kRotaryForward, 4);
  Frame();
  Key(kKeyOk);
  for (int i = 0; i < 3; ++i) Frame();  // the popup opens, then UI style 1's cursor sync sees it
  ASSERT_EQ(menu_item(), entry(2));
  ASSERT_TRUE(UiState().popup_open);
  ASSERT_EQ(step(), 6);
  // item 10: "opacity_down" (UI style 1's popup starts on item 0, UI style 2 keeps item 3)
  keys(kRotaryForward, style() == 2 ? 7 : 10);
  Frame();
  Key(kKeyOk);
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_EQ(step(), 5);
  EXPECT_EQ(UiState().button_mode, 8) << "the key focus stays";
  keys(kRotaryBack, 6);  // item 4: colour 3
  Frame();
  Key(kKeyOk);
  Frame();
  EXPECT_EQ(UiState().settings.vehicle_color, 3);
  keys(kRotaryBack, 4);  // item 0: OK
  Frame();
  Key(kKeyOk);
  Frame();
  Frame();
  EXPECT_FALSE(UiState().popup_open);
  EXPECT_NE(qvsvm_test::ReadFile(DevicePath(kQvConfigPath)).find("vehicle color : 3"), std::string::npos);
  EXPECT_FLOAT_EQ(VehicleRenderer().shell.color.w, 0.5f);
}

INSTANTIATE_TEST_SUITE_P(Styles, SettingsPages, ::testing::Values(0, 1, 2));
INSTANTIATE_TEST_SUITE_P(Styles, SettingsPagesHd, ::testing::Values(1, 2));

struct SettingsPageStyle0 : SettingsPagesBase {
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(0)); }
};

TEST_F(SettingsPageStyle0, RowsOnlyUnderAPopupAndAChangeIsSavedAtOnce) {
  Frame();
  EXPECT_TRUE(Drawn("setting window line 0"));
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(Drawn("checkbox " + std::to_string(i), 0, i % 2 == 0)) << i;
  UiState().style1_menu_item = 0;
  Frame();
  EXPECT_TRUE(UiState().popup_open);
  EXPECT_TRUE(Drawn("checkbox 0"));  // the sample's view mode 1
  EXPECT_TRUE(Drawn("checkbox 1", 0, true));
  EXPECT_TRUE(Drawn("checkbox 2", 0, true));  // parking 0 (on)
  Tap("checkbox 3");
  EXPECT_EQ(UiState().settings.parking, 1);
  EXPECT_EQ(UiState().settings.changed, 0);  // applied and saved by the next row
  EXPECT_FALSE(UiState().parking_guide_on);
  EXPECT_NE(qvsvm_test::ReadFile(DevicePath(kQvConfigPath)).find("parking : 1"), std::string::npos);
}

}  // namespace
