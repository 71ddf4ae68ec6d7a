// The on-device screens of the sample in UI styles 0, 1 and 2 hold their elements apart: each
// screen (settings page and its popups, system page and its popups, software page and its
// update screens, recordings) is reached with the host's taps on the sample core, and the UI
// atlas images its frame drew are read from the draw list. Two images drawn together may nest
// (a button on a panel) but never overlap in part; a full-display image (the dimmer behind a
// popup) starts a new layer over the page; every image lies inside the display; the software
// page's texts lie inside its panel. The factory screen of UI style 3 writes no text over
// another, inside its window and the display.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core_test_support.h"
#include "qvsvm_factory_mode.h"
#include "qvsvm_version_popups.h"
#include "screen_overlap_support.h"
#include "settings_pages_support.h"

namespace {

using qvsvm_test::ReadFile;
using qvsvm_test::SettingsPagesBase;

struct ScreenOverlap : SettingsPagesBase, ::testing::WithParamInterface<int> {
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(Start(GetParam()));
    const std::string bytes = ReadFile(dir + "/ui/labels_f" + std::to_string(GetParam()) + ".tbl");
    std::string why;
    ASSERT_TRUE(check_.NameImages(bytes, GetParam(), &why)) << why;
  }

  // Checks the last frame's images against each other and the display.
  void ExpectApart(const std::string& screen) {
    check_.ExpectApart(screen, check_.Images(), (float)width, (float)height);
  }

  void Tab(int tab) {
    Tap("setting window button " + std::to_string(tab));
    Frame();
    ASSERT_EQ(UiState().settings_tab, tab);
  }
  // A popup opened by the tap, checked, then closed by the second tap.
  void Popup(const std::string& screen, const std::string& open, const std::string& close) {
    Tap(open);
    ASSERT_TRUE(UiState().popup_open) << screen << ": " << open << " opened no popup";
    Frame(std::string("overlap-f") + std::to_string(GetParam()) + "-" + screen);
    ExpectApart(screen);
    Tap(close);
    Frame();
    EXPECT_FALSE(UiState().popup_open) << screen << ": " << close << " left the popup open";
  }

  qvsvm_test::ScreenOverlapCheck check_;
};

TEST_P(ScreenOverlap, EveryScreenHoldsItsElementsApartAndInsideTheDisplay) {
  const int style = GetParam();
  Frame();
  ExpectApart("settings page");
  if (style != 0) {
    const int first = style == 1 ? 0 : 5, last = style == 1 ? 2 : 9;
    for (int entry = first; entry <= last; ++entry)
      Popup("settings popup " + std::to_string(entry), "arror ui " + std::to_string(entry), "OK btn");
  }
  ASSERT_NO_FATAL_FAILURE(Tab(2));
  ExpectApart("system page");
  Popup("drive recording", "system arror ui 0", "DRVREC Cancel");
  Popup("time setting", "system arror ui 1", "Time Cancel");
  Popup("memory format", "system arror ui 2", "FORMAT Cancel");
  ASSERT_NO_FATAL_FAILURE(Tab(4));
  ExpectApart("software page");
  check_.ExpectTextInside("software page", "SW info contents ", check_.Images());
  if (style != 0) {
    // the hidden update section, then a search of the stick that finds nothing
    const float s = UiState().ui_scale;
    for (int i = 0; i < ServiceTapCount(); ++i) TapAt(ImVec2(698 * s, 190 * s));
    ExpectApart("update section");
    Popup("update failed", "update start button", "OK btn");
  }
  core.input->gear = 'P';  // the recordings' tab takes the car standing
  Tap("setting window button 3");
  Frame();
  Frame("overlap-f" + std::to_string(style) + "-recordings");
  ASSERT_TRUE(UiState().record_list_open);
  ExpectApart("recordings");
}

INSTANTIATE_TEST_SUITE_P(UiStyles, ScreenOverlap, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return "UiStyle" + std::to_string(i.param);
                         });

}  // namespace

// The factory screen over the top view: its window is the screen's whole.
struct FactoryScreenOverlap : SettingsPagesBase {
  void TearDown() override {
    g_core.store(nullptr);
    SettingsPagesBase::TearDown();
  }
};

TEST_F(FactoryScreenOverlap, NoTextOverAnotherInsideTheWindowAndTheDisplay) {
  ASSERT_NO_FATAL_FAILURE(Start(3));
  g_core.store(&core);  // the screen reads the process's core
  Frame();
  ASSERT_NE(CoreFactoryModeQ31r(&core), nullptr);
  Frame("overlap-f3-factory");
  qvsvm_test::ScreenOverlapCheck::ExpectTextWindowApart("factory screen", "show_factory_mode", (float)width,
                                                        (float)height);
}

// A sample without atlas B: the core paints its UI atlas from the label tables, and the
// settings window's tabs show as framed buttons where the tables put them.
struct FallbackUiAtlas : SettingsPagesBase {
  void BeforeInit() override {
    for (bool korean : {false, true}) std::remove((dir + "/" + AtlasBPath(1, korean)).c_str());
  }
};

TEST_F(FallbackUiAtlas, TheTablesPaintTheLabelsWhenTheSampleHasNoAtlas) {
  ASSERT_NO_FATAL_FAILURE(Start(1));
  EXPECT_NE(CurrentUiAtlas().texture, 0u);
  EXPECT_EQ(CurrentUiAtlas().width, 2048);
  EXPECT_GT(CurrentUiAtlas().height, 0);
  const std::vector<uint8_t> rgba = Frame("fallback-settings");
  for (int tab = 0; tab < 5; ++tab) {
    const ScreenRect r = Rects("setting window button " + std::to_string(tab)).screen;
    // the button's light rim along its top, one pixel in (rows of rgba bottom first)
    int light = 0;
    for (int x = r.x + 10; x < r.x + r.width - 10; ++x) {
      const uint8_t* p = &rgba[((size_t)(height - 1 - (r.y + 1)) * (size_t)width + (size_t)x) * 4];
      light += p[0] > 200 && p[1] > 200 && p[2] > 200;
    }
    EXPECT_GT(light, (r.width - 20) * 6 / 10) << "tab " << tab;
  }
}
