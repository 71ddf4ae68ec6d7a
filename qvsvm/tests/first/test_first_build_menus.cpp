// The first build's menus and pop-ups on a bare core with the sample's tables: UI style 0's bar
// (the front-active look of the requested view's button, the 2D pair toggle through the
// previous view, the disabled buttons of the 3D view, button 11 moved by the wide-view flag,
// the KRVN command of button 10), the six-button bar's slide, the option pop-up's look, the
// warning banner's place, the settings apply without a change and the version lines without an
// MCU reply.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "device_screens_support.h"
#include "driver/korvana.h"
#include "render/qvsvm_dpgl.h"

namespace {

using qvsvm_test::DeviceScreensFixture;
using qvsvm_test::ReadFile;
using qvsvm_test::Shell;

// Both KRVN ports are closed before and after each test, so no test starts with a port an earlier
// one left open. The helpers take places and images from the sample's label table, so the tests
// hold few pixel numbers of their own.
struct FirstBuildMenus : DeviceScreensFixture {
  void SetUp() override {
    DeviceScreensFixture::SetUp();
    for (int port : {kPortKrvn1, kPortKrvn2}) SerialPort(port).close_port();
  }
  // Reverse order of SetUp(): the ports go first, while the base fixture is still up.
  void TearDown() override {
    for (int port : {kPortKrvn1, kPortKrvn2}) SerialPort(port).close_port();
    DeviceScreensFixture::TearDown();
  }
  // One frame of UI style 0's bar.
  void BarFrame(bool button11_disabled = false) {
    BeginFrame();
    DrawMainMenuStyle0V1(button11_disabled);
  }
  static ScreenRect Button(int i) {
    char label[32];
    snprintf(label, sizeof label, "default Button%d", i);
    return Label(label).screen;
  }
  // The set picks one of a button's images: the tests below use 0 for normal, 1 for front-active,
  // 3 for 3D normal and 4 for 3D on.
  static AtlasRect ButtonAtlas(int i, int set) {
    char label[32];
    snprintf(label, sizeof label, "default Button%d", i);
    return Label(label, set).atlas;
  }
  // Returns a copy of the first queued() bytes of the send queue, so a later send does not change
  // a result already taken.
  static std::vector<uint8_t> Queued(int port) {
    const korvana_port& p = SerialPort(port);
    return std::vector<uint8_t>(p.send_queue, p.send_queue + p.queued());
  }
};

TEST_F(FirstBuildMenus, Style0TwoDimensionalButtonTogglesThroughThePreviousView) {
  UseStyle(0);
  Show3D(false);
  UiState().current_view_mode = UiState().previous_view_id = 1;
  NoTouch();
  BarFrame();
  Quad q;
  ASSERT_TRUE(QuadAt((float)Button(2).x, (float)Button(2).y, &q));
  EXPECT_EQ(uv0.x, AtlasCorner(ButtonAtlas(2, 1)).x) << "front-active";
  EXPECT_EQ(uv0.y, AtlasCorner(ButtonAtlas(2, 1)).y);
  EXPECT_FALSE(QuadAt((float)Button(11).x, (float)Button(11).y, &q)) << "no button 11 without the 3D view";
  // The release only sets up the touch; the next BarFrame() both draws the bar and acts on it.
  ReleaseOver(Button(2));
  BarFrame();
  EXPECT_EQ(UiState().current_view_mode, 8);
  EXPECT_EQ(UiState().previous_view_id, 8);
  // The whole list is compared, so a second switch in the same frame would fail here too.
  EXPECT_EQ(switched, std::vector<int32_t>{8});
  EXPECT_EQ(UiState().remembered_view_mode, 8);
  EXPECT_EQ(FirstView().panel_fade, 0);
  EXPECT_TRUE(DeviceUiV1().ui_activity);
  // There is no NoTouch() in between, so this frame sees the same release over button 2 again and
  // takes view 8 back to 1.
  BarFrame();
  EXPECT_EQ(UiState().current_view_mode, 1) << "the next press back";
  // Without this the frame below would count as a third press and leave view 1 again.
  NoTouch();
  BarFrame();
  ASSERT_TRUE(QuadAt((float)Button(5).x, (float)Button(5).y, &q));
  EXPECT_EQ(uv0.y, AtlasCorner(ButtonAtlas(5, 0)).y) << "the others normal";
  for (int disabled : {1, 7, 8}) {
    ReleaseOver(Button(disabled));
    BarFrame();
    EXPECT_EQ(UiState().current_view_mode, 1) << disabled;
  }
}

TEST_F(FirstBuildMenus, Style0ThreeDimensionalDisabledButtonsAndTheWideShift) {
  UseStyle(0);
  Show3D(true);
  UiState().current_view_mode = 13;
  ReleaseOver(Button(5));
  BarFrame();
  EXPECT_EQ(UiState().current_view_mode, 13) << "button 5 answers nothing";
  EXPECT_TRUE(switched.empty());
  Quad q;
  ASSERT_TRUE(QuadAt((float)Button(5).x, (float)Button(5).y, &q)) << "drawn as a plain image";
  EXPECT_EQ(uv0.y, AtlasCorner(ButtonAtlas(5, 3)).y) << "3D normal";
  NoTouch();
  DeviceUiV1().wide_view = true;
  BarFrame();
  EXPECT_TRUE(QuadAt((float)(Button(11).x - 478), (float)Button(11).y, &q)) << "moved 478 px left";
  EXPECT_EQ(uv0.y, AtlasCorner(ButtonAtlas(11, 4)).y) << "3D on while wide";
  // The old place must be empty as well: the button is moved, not drawn twice.
  EXPECT_FALSE(QuadAt((float)Button(11).x, (float)Button(11).y, &q));
  DeviceUiV1().wide_view = false;
  BarFrame();
  EXPECT_TRUE(QuadAt((float)Button(11).x, (float)Button(11).y, &q));
  // button 11 from 12 back to 13 while wide, and 17 with the trailer guide
  struct Case {
    bool wide, trailer;
    int32_t view;
    // The action is no plain toggle of wide_view: going to 12 leaves it false, going back to 13
    // leaves it true, and the trailer row alone clears it.
    bool wide_after;
  } cases[] = {{false, false, 12, false}, {true, true, 17, false}, {true, false, 13, true}};
  for (const Case& c : cases) {
    // The flags are set afresh for each row, but the current view carries over, so the rows run 13
    // to 12, to 17, to 13.
    DeviceUiV1().wide_view = c.wide, DeviceUiV1().trailer_3d = c.trailer;
    HandleMenuActionStyle0V1(11);
    EXPECT_EQ(UiState().current_view_mode, c.view);
    EXPECT_EQ(DeviceUiV1().wide_view, c.wide_after);
  }
}

TEST_F(FirstBuildMenus, Button10TwiceQueuesTheKrvnCommandTwiceAndFlipsOnlyThePopupLook) {
  UseStyle(1);
  const std::vector<uint8_t> command = {0x94, 0x05, 0x12, 0x24, 0x00, 0x00, 0x36};
  // The pop-up's button and alpha are set by hand, so DrawOptionPopupV1() has something to draw
  // without a fade first.
  DeviceUiV1().popup_button = 1, DeviceUiV1().popup_alpha = 1;
  const UiLabelRects text_on = Label("pop up text", 1, true), text_off = Label("pop up text", 1);
  const UiLabelRects back = Label("pop up back", 1);
  Quad q;
  for (int press = 1; press <= 2; ++press) {
    HandleMenuActionStyle0V1(10);
    BeginFrame();
    DrawOptionPopupV1();
    // The first press turns the option on and the second turns it off again.
    const bool on = press == 1;
    EXPECT_EQ(UiState().command_option, on);
    ASSERT_TRUE(QuadAt((float)text_on.screen.x, (float)text_on.screen.y, &q));
    EXPECT_EQ(uv0.y, AtlasCorner(on ? text_on.atlas : text_off.atlas).y) << press;
    ASSERT_TRUE(QuadAt((float)back.screen.x, (float)back.screen.y, &q));
    EXPECT_EQ(uv0.y, AtlasCorner(back.atlas).y) << "the background stays";
  }
  // The bytes do not depend on the option's state: both presses queue the same 7 bytes, so each
  // port holds 14.
  std::vector<uint8_t> twice = command;
  twice.insert(twice.end(), command.begin(), command.end());
  EXPECT_EQ(Queued(kPortKrvn1), twice);
  EXPECT_EQ(Queued(kPortKrvn2), twice);
}

TEST_F(FirstBuildMenus, BarSlidesToItsRecordedTargets) {
  UseStyle(1);
  DeviceUiStateV1& d = DeviceUiV1();
  UiState().main_menu_popup = true;
  BeginFrame();
  DrawMainMenuStyle2V1(false, false);
  // Open means bar 0 and arrow 150; closed means bar -150 and arrow 0. The two offsets move by the
  // same 150.
  EXPECT_EQ(d.bar_offset, 0);
  EXPECT_EQ(d.arrow_offset, 150);
  EXPECT_EQ(TweenCount(), 0) << "open: set at once";
  d.dual_view = true;  // a dual view closes the bar
  BeginFrame();
  DrawMainMenuStyle2V1(false, false);
  EXPECT_FALSE(UiState().main_menu_popup);
  // A tween is looked up by the address of the value it drives.
  const ValueTween* bar = FindTween(&d.bar_offset);
  const ValueTween* arrow = FindTween(&d.arrow_offset);
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(arrow, nullptr);
  EXPECT_EQ(bar->end_value, -150);
  EXPECT_EQ(arrow->end_value, 0);
  EXPECT_EQ(bar->end_time - bar->start_time, 100u);
  // Runs the slide to its end, so the offsets hold their targets before the next frame is drawn.
  EndTweens();
  EXPECT_EQ(d.bar_offset, -150);
  EXPECT_EQ(d.arrow_offset, 0);
  BeginFrame();
  DrawMainMenuStyle2V1(false, false);
  EXPECT_EQ(TweenCount(), 0) << "at the target: no new tween";
  // the arrow opens the bar; the area is the fixed (0, 239) 52 x 244
  d.dual_view = false;
  // dual_view has to be cleared before this tap, since a frame with it set closes the bar, as
  // shown above.
  ReleaseOver({0, 239, 52, 244});
  BeginFrame();
  DrawMainMenuStyle2V1(false, false);
  EXPECT_TRUE(UiState().main_menu_popup);
  EXPECT_TRUE(d.menu_interaction);
}

// The banner's place in one UI style (each UI style is set once in a process).
void banner_cases(DeviceScreensFixture& f, int style) {
  struct Case {
    const char* what;
    int style;
    // The first row sets side, dual and wide together and expects image 0, so the side view wins
    // over the other two.
    bool side, dual, wide, four;
    uint8_t top_view;
    int place;  // image of the banner label; -1 the empty rectangle
  } cases[] = {
      {"side view first", 0, true, true, true, false, 0, 0},
      {"dual", 0, false, true, false, false, 0, 1},
      {"wide", 1, false, false, true, false, 1, 1},
      {"four channel", 0, false, false, false, true, 0, 1},
      {"four channel", 1, false, false, false, true, 1, 1},
      {"top view right, UI style 1", 1, false, false, false, false, 1, 2},
      {"top view right, UI style 0: the left place", 0, false, false, false, false, 1, 3},
      {"top view left", 1, false, false, false, false, 0, 3},
      {"top view left", 0, false, false, false, false, 0, 3},
      {"another value", 1, false, false, false, false, 5, -1},
  };
  f.UseStyle(style);
  for (const Case& c : cases) {
    // The table holds the rows of both UI styles; a run takes those of the style it has set.
    if (c.style != style) continue;
    SCOPED_TRACE(c.what);
    DeviceUiV1().four_channel = c.four;
    UiState().settings.top_view = c.top_view;
    f.BeginFrame();
    // Counted before the draw, because the empty rectangle can be told only by the vertex count
    // staying the same.
    const int before = f.VertexCount();
    DrawWarningMessageV1(c.side, c.dual, c.wide);
    DeviceScreensFixture::Quad q;
    if (c.place < 0) {
      EXPECT_EQ(f.VertexCount(), before) << "an empty rectangle draws nothing";
      continue;
    }
    const ScreenRect r = DeviceScreensFixture::Label("Warning msg UI", c.place).screen;
    const float k = UiState().ui_scale;
    ASSERT_TRUE(f.LastQuad(&q));
    // The place is scaled first and then cut to a whole pixel, not rounded: x 101 at a scale of
    // 1.5 gives 151.5 and lands on 151.
    EXPECT_EQ(q.min.x, std::trunc((float)r.x * k));
    EXPECT_EQ(q.min.y, std::trunc((float)r.y * k));
    EXPECT_EQ(q.colour >> IM_COL32_A_SHIFT, 128u) << "half transparent";
  }
}

// One test per UI style, so that each can run in a process of its own.
TEST_F(FirstBuildMenus, WarningBannerPlaceStyle0) { banner_cases(*this, 0); }
TEST_F(FirstBuildMenus, WarningBannerPlaceStyle1) { banner_cases(*this, 1); }

TEST_F(FirstBuildMenus, SettingsApplyWithoutAChangeStillReappliesTheView) {
  UseStyle(1);
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/home/root'"), 0);
  UiState().current_view_mode = 15;
  // Differs from the current view 15, so the check below can tell that the apply remembered the
  // view again.
  UiState().remembered_view_mode = 1;
  // A copy: the edits below reach the UI state through the apply alone.
  QvConfig settings = UiState().settings;
  settings.changed = 0;
  settings.top_view = 0;
  ApplyQvConfigAndViewV1(&settings);
  EXPECT_EQ(switched, std::vector<int32_t>{15});
  EXPECT_EQ(UiState().remembered_view_mode, 15);
  EXPECT_EQ(UiState().top_view_side, kTopViewRight) << "nothing applied";
  EXPECT_EQ(ReadFile(plat_device_path(kQvConfigPath)), "") << "nothing saved";
  settings.changed = 1;
  // The same settings with the flag set are now applied and saved, and the apply clears the flag
  // in the caller's struct.
  ApplyQvConfigAndViewV1(&settings);
  EXPECT_EQ(UiState().top_view_side, kTopViewLeft);
  EXPECT_EQ(settings.changed, 0);
  EXPECT_NE(ReadFile(plat_device_path(kQvConfigPath)), "");
  EXPECT_EQ(switched.size(), 2u);
  // the settings pages' shared apply (their OK buttons) ends the same way in this build
  UiState().current_view_mode = 14;
  // The flag is 0 again here, yet the view is still switched to 14.
  EXPECT_EQ(ApplyQvConfigAndView(&settings), 0);
  EXPECT_EQ(switched.back(), 14);
}

TEST_F(FirstBuildMenus, VersionLinesWithoutAnMcuReply) {
  UseStyle(2);
  BeginFrame();
  EXPECT_TRUE(DrawVersionPopupV3(false));
  EXPECT_STREQ(UiState().info_lines[8], "MCU. Version    : DIDNT CALL VERSION file");
  // rfind() from position 0 tests the start of the line alone, so the test does not depend on the
  // app's version.
  EXPECT_EQ(std::string(UiState().info_lines[7]).rfind("App. Version    : ", 0), 0u);
  snprintf(Mcu().version, sizeof Mcu().version, "1.2.3");
  EXPECT_TRUE(DrawVersionPopupV3(false));
  EXPECT_STREQ(UiState().info_lines[8], "MCU. Version    : 1.2.3");
  EXPECT_TRUE(DrawVersionPopupV3(true));
}

}  // namespace
