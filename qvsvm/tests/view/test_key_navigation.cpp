// The key handlers of UI styles 1 and 2 over small tables the tests write: waking the cursor,
// direction keys by their columns, OK, the refresh of code 0, rotary steps, the clock step of
// the orbiting 3D view, the orbit reset on the trailer screen, the hidden key sequence and
// codes outside the list.
#include <gtest/gtest.h>

#include "key_navigation_support.h"
#include "qvsvm_operator_windows.h"

using qvsvm_test::KeyTablesFixture;

namespace {

// Navigation in which each column moves by its own step: column 0 +1, 1 -1, 2 +2, 3 -2 (an
// entry past the screen's items keeps the focus).
std::vector<NavRow> StepNavRows(int style, int blocks) {
  const int stride = ScreenItemStride(style);
  std::vector<NavRow> rows;
  for (int b = 0; b < blocks; ++b)
    for (int i = 0; i < stride; ++i) rows.push_back({{i + 1, i - 1, i + 2, i - 2}});
  return rows;
}

struct KeyNavigation : KeyTablesFixture {
  void SetUp() override {
    KeyTablesFixture::SetUp();
    WriteItems(2, qvsvm_test::DistinctItemRows(2, kScreens2));
    WriteItems(1, qvsvm_test::DistinctItemRows(1, kScreens1));
    WriteNav(2, StepNavRows(2, kBlocks2));
    WriteNav(1, StepNavRows(1, kBlocks1));
    LoadScreenTables(core);
    Show3D(true);  // the top view on the right (the settings' start): screen 6 of both styles
  }
  void Key(int style, int32_t code) { style == 2 ? HandleKeyEventStyle2(code) : HandleKeyEventStyle1(code); }
  // The frame between two keys: the cursor overlay takes the request.
  void Frame() { UpdateUiFadeTimers(); }
  QvUiState::KeyFocus& keys(int style) { return style == 2 ? UiState().style2_keys : UiState().style1_keys; }
  // Item i of screen m in these tables.
  static float item_x(int m, int i) { return (float)(1000 + 10 * m + i); }
  void ExpectPointer(float x, float y, const char* what) {
    EXPECT_EQ(UiState().pointer_pos[0], x) << what;
    EXPECT_EQ(UiState().pointer_pos[1], y) << what;
  }
};

TEST_F(KeyNavigation, TheFirstKeyWakesTheCursorTheSecondMovesIt) {
  // UI style 2: the first key puts the pointer on item 5 of the screen and does nothing else.
  Key(2, 3);
  EXPECT_EQ(keys(2).focus_item, 5);
  ExpectPointer(item_x(6, 5), 106, "woken");
  EXPECT_TRUE(UiState().cursor_request);
  EXPECT_TRUE(UiState().key_navigation);
  EXPECT_EQ(UiState().button_mode, 8);
  Key(2, 3);  // the cursor is still invisible: nothing moves
  EXPECT_EQ(keys(2).focus_item, 5);
  Frame();
  EXPECT_EQ(UiState().cursor_alpha, 1);
  EXPECT_FALSE(UiState().cursor_request);
  // Each direction key takes its own column: 3 -> 0 (+1), 1 -> 1 (-1), 4 -> 2 (+2), 2 -> 3 (-2).
  const struct {
    int32_t code;
    int32_t focus;
  } steps[] = {{3, 6}, {1, 5}, {4, 7}, {2, 5}, {2, 3}, {2, 1}, {2, 1}, {1, 0}, {1, 0}};
  for (const auto& s : steps) {
    Key(2, s.code);
    EXPECT_EQ(keys(2).focus_item, s.focus) << s.code;
    ExpectPointer(item_x(6, s.focus), 106, "moved");
  }
}

TEST_F(KeyNavigation, Style1WakesOnTheSharedElementThenMoves) {
  UiState().settings.top_view = 0;  // screen 5, the top view on the left
  SetDisplayScale(1.5f);
  Key(1, 3);
  // with the 3D view shown the pointer goes to shared element 8, 770 to the left, times the scale
  ExpectPointer((8 - 770) * 1.5f, 0, "woken");
  EXPECT_TRUE(UiState().key_activity);
  EXPECT_EQ(keys(1).focus_item, 0);
  Frame();
  Key(1, 3);
  EXPECT_EQ(keys(1).focus_item, 1);
  ExpectPointer((item_x(5, 1) - 770) * 1.5f, 105 * 1.5f, "moved");
  // With the 3D view hidden a first key goes to rectangle 13 (screen 0's first item).
  UiState() = QvUiState{};
  Show3D(false);
  Key(1, 1);
  ExpectPointer(item_x(0, 0) * 1.5f, 100 * 1.5f, "hidden 3D view");
}

TEST_F(KeyNavigation, OkPressesTheFocusedItem) {
  UiState().cursor_alpha = 1;
  for (int style : {1, 2}) {
    UiState().key_navigation = true;
    keys(style).focus_item = 4;
    UiState().pointer_pos[0] = 77;
    Key(style, kKeyOk);
    EXPECT_EQ(UiState().button_mode, 7) << style;
    EXPECT_EQ(UiState().pointer_pos[0], 77) << style;  // OK does not move the pointer
    EXPECT_EQ(keys(style).focus_item, 4);
  }
  // the press lasts one UI pass: after it the key focus stays
  SyncMenuCursor();
  EXPECT_EQ(UiState().button_mode, 7) << "the frame's cursor sync leaves the press to the widgets";
  EndButtonPress(1);
  EXPECT_EQ(UiState().button_mode, 8);
  Key(2, kKeyIgnored);  // 162: nothing at all
  EXPECT_EQ(UiState().button_mode, 8);
  UiState().button_mode = 7;
  Key(2, kKeyIgnored);
  EXPECT_EQ(UiState().button_mode, 7);
}

// Code 0 takes the screen's refresh position; standing on it already presses it where the
// style says so.
TEST_F(KeyNavigation, RefreshDefaultsPressOnTheSecondCode0) {
  enum Screen { kMain3D, kMain, kSettings, kPopup, kSoftware, kSoftwareError, kNoSide };
  auto show = [&](Screen s) {
    QvUiState& ui = UiState();
    ui.menu_open = s == kSettings || s == kPopup || s == kSoftware || s == kSoftwareError;
    ui.settings_tab = s == kSettings || s == kPopup ? 1 : 4;
    ui.popup_open = s == kPopup;
    ui.style2_menu_item = 5;
    ui.update_error_shown = s == kSoftwareError ? 1 : 0;
    ui.settings.top_view = s == kNoSide ? 2 : 1;
    Show3D(s != kMain);
  };
  struct Row {
    int style;
    Screen screen;
    int32_t focus;
    float x;  // the refresh position (shared element x at (x, 0))
    int32_t item;
    bool presses;
  };
  const Row rows[] = {
      {2, kMain, 3, 0, 0, false},           // screen 4: rectangle 0 at (0, 0)
      {2, kMain3D, 3, 0, 6, false},         // screen 6 below item 7
      {2, kMain3D, 8, 1, 0, false},         // screen 6 from item 7 on: rectangle 1, then item 0
      {2, kSettings, 1, 2, 0, true},        // screen 8: rectangle 2, pressed though (2, 0)
      {2, kSettings, 3, 4, 1, false},       // then item 1 gives rectangle 2: no press yet
      {2, kPopup, 3, 3, 0, true},           // screen 9: rectangle 3, pressed as it is not (0, 0)
      {2, kSoftware, 1, 2, 0, true},        // screen 14
      {2, kSoftwareError, 5, 0, 5, false},  // screen 16: the top left corner, no press
      {1, kNoSide, 3, 1, 0, false},         // screen 0: never pressed
      {1, kMain, 3, 1, 9, true},            // screen 4
      {1, kMain3D, 3, 1, 0, false},         // screen 6: never pressed
      {1, kSettings, 1, 2, 0, true},        // screen 9
      {1, kSoftware, 5, 2, 0, true},        // screen 15
  };
  for (const Row& r : rows) {
    UiState() = QvUiState{};
    show(r.screen);
    UiState().key_navigation = true;
    keys(r.style).focus_item = r.focus;
    keys(r.style).menu_type = r.style == 2 ? CurrentMenuType() : CurrentMenuTypeStyle1();
    UiState().pointer_pos[0] = UiState().pointer_pos[1] = 500;
    Key(r.style, kKeyRefresh);
    EXPECT_EQ(UiState().button_mode, 8) << r.style << " " << (int)r.screen;
    ExpectPointer(r.x, 0, "refresh");
    EXPECT_EQ(keys(r.style).focus_item, r.item) << r.style << " " << (int)r.screen;
    Key(r.style, kKeyRefresh);
    EXPECT_EQ(UiState().button_mode, r.presses ? 7 : 8) << r.style << " " << (int)r.screen;
  }
}

TEST_F(KeyNavigation, RotaryStepsWrapOnTheScreen) {
  Show3D(false);  // UI style 2 screen 4: items 0 to 13
  UiState().cursor_alpha = 1;
  UiState().key_navigation = true;
  Key(2, kRotaryBack);
  EXPECT_EQ(keys(2).focus_item, 13);
  ExpectPointer(item_x(4, 13), 104, "back from 0");
  Key(2, kRotaryForward);
  EXPECT_EQ(keys(2).focus_item, 0);
  Key(2, kRotaryForward);
  EXPECT_EQ(keys(2).focus_item, 1);
}

// The orbiting 3D view (screen 7): a key on clock button f turns the orbit to its azimuth at
// elevation 23.31, once, and only while the view is a clock view, no drag is on and no key
// placed the pointer this frame.
TEST_F(KeyNavigation, ClockStepOfTheOrbitingView) {
  QvUiState& ui = UiState();
  ui.orbit_active = true;
  ui.cursor_alpha = 1;
  ui.key_navigation = true;
  const float azimuth[8] = {90, 45, 360, 315, 270, 215, 180, 135};
  for (int f = 0; f < 8; ++f) {
    ui.current_view_mode = 25;
    ui.previous_view_id = 29;
    Orbit().azimuth = 1;
    Orbit().elevation = 60;
    keys(2).focus_item = (f + 7) % 8;
    Key(2, kRotaryForward);
    ASSERT_EQ(CurrentMenuType(), 7);
    ASSERT_EQ(keys(2).focus_item, f);
    EXPECT_EQ(Orbit().azimuth, azimuth[f]) << f;
    EXPECT_FLOAT_EQ(Orbit().elevation, 23.31f) << f;
    EXPECT_EQ(ui.previous_view_id, 25) << f;
    EXPECT_EQ(ui.button_mode, 0) << f;  // a clock button gets no press of its own
  }
  struct Blocked {
    const char* what;
    int32_t view_mode, previous;
    bool key_activity;
  };
  const Blocked blocked[] = {
      {"not a clock view", 13, 29, false}, {"already there", 22, 22, false}, {"key activity", 25, 29, true}};
  for (const Blocked& b : blocked) {
    ui.current_view_mode = b.view_mode;
    ui.previous_view_id = b.previous;
    ui.key_activity = b.key_activity;
    Orbit().azimuth = 1;
    keys(2).focus_item = 0;
    Key(2, kRotaryForward);  // to item 1 (22)
    EXPECT_EQ(Orbit().azimuth, 1) << b.what;
  }
  // With orbit_skip the eye is placed at once and the view mode follows the azimuth.
  ui.key_activity = false;
  ui.current_view_mode = 25;
  ui.previous_view_id = 29;
  ui.orbit_skip = true;
  keys(2).focus_item = 0;
  Key(2, kRotaryForward);
  EndTweens();
  const OrbitEye e = OrbitEyePosition(45, 23.31f, Orbit().radius, core->vehicle ? core->vehicle->length : 0);
  EXPECT_NEAR(view3d.eye.x, e.x, 1e-2);
  EXPECT_NEAR(view3d.eye.y, e.y, 1e-2);
  EXPECT_NEAR(view3d.eye.z, e.z, 1e-2);
  EXPECT_EQ(ui.current_view_mode, 22);
}

// Entering the trailer screen by a key resets the orbit from the 3D view and takes its clock
// position; UI style 1's rotary steps the clock position there.
TEST_F(KeyNavigation, TheTrailerScreenResetsTheOrbit) {
  for (int style : {2, 1}) {
    UiState() = QvUiState{};
    UiState().cursor_alpha = 1;
    UiState().key_navigation = true;
    keys(style).menu_type = 6;
    view3d.eye = {-3000, 0, 3000, 0};
    view3d.target = {0, 0, 0, 0};
    Orbit().elevation = 10;
    UiState().screen_flag_c = true;  // screen 1 (UI style 2), screen 2 (UI style 1)
    Key(style, 1);
    EXPECT_EQ(keys(style).menu_type, style == 2 ? 1 : 2);
    EXPECT_NEAR(Orbit().azimuth, 180, 1e-3) << style;
    EXPECT_NEAR(Orbit().elevation, 45, 1e-3) << style;
    EXPECT_EQ(UiState().clock_item, 6) << style;  // 27, nine o'clock
    // staying on the screen resets nothing
    Orbit().elevation = 10;
    Key(style, 1);
    EXPECT_EQ(Orbit().elevation, 10) << style;
  }
  // UI style 1: the rotary steps the clock position within 0..7 on the trailer screen.
  const struct {
    int32_t code, clock;
  } steps[] = {{kRotaryForward, 7}, {kRotaryForward, 0}, {kRotaryBack, 7}, {kRotaryBack, 6}};
  for (const auto& s : steps) {
    Key(1, s.code);
    EXPECT_EQ(UiState().clock_item, s.clock);
  }
  UiState().screen_flag_c = false;  // screen 6: the clock position stays 0
  Key(1, kRotaryForward);
  EXPECT_EQ(UiState().clock_item, 0);
  // A refresh entering the trailer screen resets nothing.
  UiState().screen_flag_c = true;
  keys(2).menu_type = 6;
  Orbit().elevation = 10;
  Key(2, kKeyRefresh);
  EXPECT_EQ(Orbit().elevation, 10);
}

TEST_F(KeyNavigation, HiddenSequenceOnlyOnTheSoftwarePage) {
  EXPECT_EQ(HiddenKeySequence(), (std::vector<int32_t>{2, 2, 2, 2, 2}));
  for (int style : {2, 1}) {
    UiState() = QvUiState{};
    QvUiState& ui = UiState();
    ui.cursor_alpha = 1;
    ui.menu_open = true;
    ui.settings_tab = 4;
    for (int k = 0; k < 4; ++k) Key(style, 2);
    EXPECT_EQ(keys(style).hidden_position, 3);
    Key(style, 1);  // a wrong key after four right ones: the whole sequence again
    EXPECT_EQ(keys(style).hidden_position, -1);
    EXPECT_FALSE(ui.hidden_section);
    for (int k = 0; k < 4; ++k) Key(style, 2);
    EXPECT_FALSE(ui.hidden_section);
    Key(style, 2);
    EXPECT_TRUE(ui.hidden_section) << style;
    EXPECT_EQ(keys(style).hidden_position, -1);
    // on the settings tab the sequence does nothing
    ui.hidden_section = false;
    ui.settings_tab = 1;
    for (int k = 0; k < 5; ++k) Key(style, 2);
    EXPECT_FALSE(ui.hidden_section) << style;
  }
}

TEST_F(KeyNavigation, BlocksOfTheScreens) {
  // every entry of block b names item b modulo the stride
  std::vector<NavRow> rows2, rows1;
  for (int b = 0; b < kBlocks2; ++b)
    for (int i = 0; i < 14; ++i) rows2.push_back({{b % 14, b % 14, b % 14, b % 14}});
  for (int b = 0; b < kBlocks1; ++b)
    for (int i = 0; i < 13; ++i) rows1.push_back({{b % 13, b % 13, b % 13, b % 13}});
  WriteNav(2, rows2);
  WriteNav(1, rows1);
  LoadScreenTables(core);
  struct Row {
    int style, m;
    bool hidden;
    int32_t expected;  // the block's item, or the focus (9) for none
  };
  const Row rows[] = {
      {2, 0, false, 0},  {2, 2, false, 2},   {2, 3, false, 9},   {2, 4, false, 3},   {2, 12, false, 11},
      {2, 13, false, 9}, {2, 14, false, 12}, {2, 14, true, 0},   {2, 15, false, 13}, {2, 16, false, 13},
      {2, 17, false, 9}, {2, -1, false, 9},  {1, 10, false, 10}, {1, 11, false, 11}, {1, 14, false, 11},
      {1, 15, false, 1}, {1, 15, true, 4},   {1, 16, false, 2},  {1, 17, false, 3},  {1, 18, false, 9},
  };
  for (const Row& r : rows) {
    UiState().hidden_section = r.hidden;
    EXPECT_EQ(NextItemByKey(r.style, r.m, 9, 3), r.expected) << r.style << " " << r.m << " " << r.hidden;
  }
  EXPECT_EQ(NextItemByKey(2, 0, 14, 3), 14);  // a focus outside the screen's items
  EXPECT_EQ(NextItemByKey(2, 0, 9, 5), 9);    // not a direction key
}

// Codes outside the list only set the key focus and move the pointer to the focused item.
TEST_F(KeyNavigation, CodesOutsideTheListOnlyFocus) {
  UiState().cursor_alpha = 1;
  UiState().key_navigation = true;
  keys(2).focus_item = 2;
  keys(2).menu_type = 6;
  for (int32_t code : {5, 99, 160, 163, 240, 243, -1, 1 << 20}) {
    UiState().button_mode = 1;
    UiState().pointer_pos[0] = 0;
    Key(2, code);
    EXPECT_EQ(UiState().button_mode, 8) << code;
    EXPECT_EQ(keys(2).focus_item, 2) << code;
    ExpectPointer(item_x(6, 2), 106, "unlisted code");
  }
}

}  // namespace
