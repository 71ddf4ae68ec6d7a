// Keys as the device sends them (input message 62) between headless frames of the sample in UI
// styles 1 and 2, the core running its whole frame (UI pass included), the pointer read after
// every frame: the shipped screen tables load, the pointer walks the rows they give, a touch
// drag through the host's touch queue takes the 3D view's orbit (screen 7) and in it a key to
// clock button 1 puts the eye at azimuth 45 and elevation 23.31, the floor where the test's own
// projection from that eye puts it; the menu mode comes and goes and leaving it shows the view
// list's current entry again. Frames are written as PNG beside the test's output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "floor_view_support.h"
#include "host/qvsvm_api.h"
#include "log_capture.h"
#include "qvsvm_input_messages.h"
#include "qvsvm_key_navigation.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_screen_tables.h"
#include "view_mode_test_support.h"

namespace {

using qvsvm_test::FloorView;
using qvsvm_test::SampleCoreBase;
using qvsvm_test::Shell;

struct KeyNavigationFrames : SampleCoreBase {
  void Start(int style, int w, int h) {
    qvx_test::LogCapture log;
    ASSERT_NO_FATAL_FAILURE(StartCore(style, w, h));
    EXPECT_FALSE(log.contains_text('!', "screen table")) << log.dump();
    ASSERT_EQ(Shell("mkdir -p '" + dir + "/frames'"), 0);
    width = w, height = h;
  }
  // A key as the device sends it: input message 62, the code in its payload.
  static void Key(int32_t code) {
    const uint8_t message[3] = {0, kInputKey, (uint8_t)code};
    DispatchInputEvent(message, sizeof message);
  }
  // A touch of the host on the 3D view (pixels from its viewport's middle), taken by one frame.
  void Touch(int32_t kind, int32_t x, int32_t y, const std::string& name = "") {
    ASSERT_EQ(qvsSet3DViewTouchEvent(kind, x, y), 0);
    Frame(name);
    ASSERT_TRUE(core.touch_events.empty());
  }
  // One whole frame with every tween ended before it; its pixels, bottom row first.
  std::vector<uint8_t> Frame(const std::string& name = "") {
    EndTweens();
    core.CheckSingleFrame();
    std::vector<uint8_t> rgba = gl_read_rgba(0, 0, width, height);
    if (!name.empty()) png_write_rgba_bottom_up(dir + "/frames/" + name + ".png", width, height, rgba.data());
    return rgba;
  }
  std::vector<float> Pointer() const { return {UiState().pointer_pos[0], UiState().pointer_pos[1]}; }
  std::vector<float> Item(int m, int i) const {
    const StyleScreenTables& t = ScreenTables(UiStyle());
    const ScreenRect& r = t.rects[kScreenSharedRects + ScreenItemStride(UiStyle()) * m + i];
    return {(float)r.x, (float)r.y};
  }
  int width = 0, height = 0;
};

TEST_F(KeyNavigationFrames, Style2WalksTheDirectionCrossAndTheLayoutShips) {
  ASSERT_NO_FATAL_FAILURE(Start(2, 1920, 1080));
  EXPECT_EQ(ScreenTables(2).rects.size(), 13u + 17 * 14);
  uint8_t layout[kScreenLayoutBytes];
  const std::string file = qvsvm_test::ReadFile(dir + "/ui/screen_layout_f2.tbl");
  ASSERT_EQ(file.size(), 16 + kScreenLayoutBytes);
  EXPECT_EQ(memcmp(GetScreenLayoutTable(layout), file.data() + 16, kScreenLayoutBytes), 0);
  Frame();               // the first frame applies the device settings
  view(1)->visible = 0;  // the main screen without the 3D view: screen 4
  Frame();
  ASSERT_EQ(CurrentMenuType(), 4);
  Key(kRotaryForward);  // wakes the cursor on item 5 of the screen
  EXPECT_EQ(Pointer(), Item(4, 5));
  Frame();
  EXPECT_EQ(UiState().cursor_alpha, 1);
  for (int i = 6; i <= 12; ++i) {
    Key(kRotaryForward);
    Frame(i == 12 ? "style2_cross_end" : "");
    EXPECT_EQ(UiState().style2_keys.focus_item, i);
    EXPECT_EQ(Pointer(), Item(4, i)) << i;
  }
  EXPECT_EQ(Pointer(), (std::vector<float>{1584, 575}));
  // the shipped navigation names the focused item itself: a direction key keeps it
  Key(1);
  Frame();
  EXPECT_EQ(UiState().style2_keys.focus_item, 12);
  // 162 is no key; a code outside the list brings the pointer back to the focus that a touch
  // took it from, and nothing more
  const int32_t focus_mode = UiState().button_mode;
  Key(kKeyIgnored);
  EXPECT_EQ(UiState().button_mode, focus_mode);
  const uint8_t press[6] = {0, kInputTouch, 0x02, 0xBC, 0x03, 0x84},
                release[6] = {0, kInputTouch, 0xFF, 0xFF, 0xFF, 0xFF};
  DispatchInputEvent(press, sizeof press);
  DispatchInputEvent(release, sizeof release);
  Frame();
  EXPECT_EQ(Pointer(), (std::vector<float>{700, 900}));
  EXPECT_TRUE(UiState().key_navigation);  // a touch keeps it in UI style 2
  Key(77);
  Frame();
  EXPECT_EQ(UiState().style2_keys.focus_item, 12);
  EXPECT_EQ(UiState().button_mode, 8);
  EXPECT_EQ(Pointer(), Item(4, 12));
  // back from item 0 wraps to 13
  for (int i = 11; i >= 0; --i) Key(kRotaryBack);
  Key(kRotaryBack);
  Frame();
  EXPECT_EQ(UiState().style2_keys.focus_item, 13);
}

// A touch drag on the 3D view takes its orbit (screen 7); a press on a button then sets
// orbit_skip (as the on-device widgets do), and the key that reaches clock button 1 turns the eye
// to azimuth 45, elevation 23.31 at once.
TEST_F(KeyNavigationFrames, Style2ClockButtonTurnsTheOrbitingView) {
  ASSERT_NO_FATAL_FAILURE(Start(2, 1920, 1080));
  Frame();  // the first frame applies the device settings
  {
    std::lock_guard<CoreMutex> hold(core.mutex);
    view(0)->visible = 1;
    view(1)->visible = 1;
    ApplyViewMode(13, nullptr);
    UiState().current_view_mode = 13;
  }
  Frame("style2_3d_before");
  const int32_t not_orbiting = CurrentMenuType();
  EXPECT_TRUE(not_orbiting == 5 || not_orbiting == 6) << not_orbiting;
  const float azimuth = Orbit().azimuth;
  ASSERT_LT(azimuth, 330);  // no wrap on the way
  // a drag on the left button column (of the screen layout) does not orbit
  const rect_i16& vp = view(1)->viewport;
  const int32_t cx = vp.left + (vp.right - vp.left) / 2, cy = vp.top + (vp.bottom - vp.top) / 2;
  ASSERT_LT(vp.left, 60);
  for (int32_t x : {120, 100, 80}) ASSERT_NO_FATAL_FAILURE(Touch(x == 120 ? 1 : 2, x - cx, 300 - cy));
  EXPECT_EQ(UiState().button_mode, 3);
  EXPECT_FALSE(UiState().orbit_active);
  ASSERT_NO_FATAL_FAILURE(Touch(3, 0, 0));
  EXPECT_EQ(Orbit().azimuth, azimuth);
  // the press alone does not orbit; the drag 100 pixels to the left turns it by 28.125 degrees
  ASSERT_NO_FATAL_FAILURE(Touch(1, 0, 0));
  EXPECT_FALSE(UiState().orbit_active);
  for (int step = 1; step <= 5; ++step)
    ASSERT_NO_FATAL_FAILURE(Touch(2, -20 * step, 0, step == 5 ? "style2_dragged" : ""));
  EXPECT_TRUE(UiState().orbit_active);
  EXPECT_FLOAT_EQ(Orbit().azimuth, azimuth + 28.125f);
  EXPECT_GE(UiState().current_view_mode, 21);
  EXPECT_LE(UiState().current_view_mode, 28);
  ASSERT_NO_FATAL_FAILURE(Touch(3, 0, 0));
  EXPECT_TRUE(UiState().orbit_active);  // the release keeps the orbit
  ASSERT_EQ(CurrentMenuType(), 7);
  UiState().orbit_skip = true;
  // With the cursor invisible, a key on a clock button while orbiting is taken at once.
  Key(kRotaryForward);  // to item 6 from the first key's item 5
  EXPECT_EQ(UiState().style2_keys.focus_item, 6);
  EXPECT_EQ(Orbit().azimuth, 180);
  Frame();
  for (int f = 5; f >= 1; --f) {
    Key(kRotaryBack);
    Frame();
    EXPECT_EQ(UiState().style2_keys.focus_item, f);
    EXPECT_EQ(Pointer(), Item(7, f)) << f;
  }
  EXPECT_EQ(Orbit().azimuth, 45);
  EXPECT_FLOAT_EQ(Orbit().elevation, 23.31f);
  EXPECT_EQ(UiState().current_view_mode, 22);
  const float L = core.vehicle->length;
  const OrbitEye e = OrbitEyePosition(45, 23.31f, Orbit().radius, L);
  const std::vector<uint8_t> rgba = Frame("style2_clock_1");
  const TQVView* v = view(1);
  EXPECT_NEAR(v->eye.x, e.x, 0.5);
  EXPECT_NEAR(v->eye.y, e.y, 0.5);
  EXPECT_NEAR(v->eye.z, e.z, 0.5);
  // the floor where the test's perspective from the expected eye puts it
  FloorView fv;
  fv.eye = {e.x, e.y, e.z};
  fv.target = {v->target.x, v->target.y, v->target.z};
  fv.up = {v->up.x, v->up.y, v->up.z};
  fv.fov_deg = v->fov;
  fv.left = v->viewport.left, fv.top = v->viewport.top, fv.right = v->viewport.right,
  fv.bottom = v->viewport.bottom;
  const qvx_scene::Floor floor = qvsvm_sample::SampleFloor();
  int n = 0, good = 0;
  for (double y = -4000; y <= 9000; y += 350)
    for (double x = -4000; x <= 4000; x += 350) {
      if (std::fabs(x) < 1100 && y > -200 && y < 4800) continue;
      if (std::hypot(std::max(std::fabs(x) - 900, 0.0), std::max({-y, y - 4600, 0.0})) > 3000) continue;
      double px = 0, py = 0;
      if (!qvsvm_test::FloorPosition(fv, x, y, &px, &py)) continue;
      if (px < fv.left + 6 || px > fv.right - 6 || py < fv.top + 6 || py > fv.bottom - 6) continue;
      if (qvsvm_test::HiddenByTheCar(fv.eye, x, y) || !qvsvm_test::ClearOfMarkings(floor, x, y, 200))
        continue;
      const int row = height - 1 - (int)py;
      const uint8_t* p = &rgba[((size_t)row * width + (size_t)px) * 4];
      const qvx_scene::Rgb want = qvx_scene::floor_color(floor, x, y);
      ++n;
      good += std::abs(p[0] - want.r) <= 30 && std::abs(p[1] - want.g) <= 30 && std::abs(p[2] - want.b) <= 30;
    }
  EXPECT_GT(n, 30);
  EXPECT_GT((double)good / n, 0.9) << good << " of " << n;
}

// UI style 1: the menu mode opens the settings screen, whose list rows the rotary walks; every
// frame's cursor sync keeps the press a key focus; leaving the menu shows the current entry of
// the view list again (a 2D request had replaced it), the list position where it was.
TEST_F(KeyNavigationFrames, Style1WalksTheSettingsListInTheMenuMode) {
  ASSERT_NO_FATAL_FAILURE(Start(1, 1280, 720));
  EXPECT_EQ(ScreenTables(1).rects.size(), 13u + 18 * 13);
  Frame();
  EXPECT_EQ(UiState().style1_keys.menu_type, 6);  // the 3D view beside the top view on the right
  const uint8_t left_camera[3] = {0, kInputView2D, 5};
  DispatchInputEvent(left_camera, sizeof left_camera);
  Frame("style1_left_camera");
  ASSERT_EQ(core.view_mode.load(), 6);
  const int32_t normal = UiState().normal_position, role = UiState().role_position;
  ToggleMenuMode();
  Frame();
  EXPECT_EQ(UiState().style1_keys.menu_type, 9);
  EXPECT_EQ(UiState().style1_keys.focus_item, 0);
  Key(kRotaryForward);  // wakes the cursor
  Frame();
  const std::vector<float> rows[] = {{1185, 23}, {963, 155}, {963, 275}, {963, 395}};
  for (int i = 1; i <= 4; ++i) {
    Key(kRotaryForward);
    Frame(i == 4 ? "style1_settings_row3" : "");
    EXPECT_EQ(UiState().style1_keys.focus_item, i);
    EXPECT_EQ(Pointer(), rows[i - 1]) << i;
  }
  Key(kKeyOk);
  EXPECT_EQ(UiState().button_mode, 7);
  Frame();
  EXPECT_EQ(UiState().button_mode, 8);  // the frame's cursor sync: a key focus again
  ToggleMenuMode();
  // the cursor and the key frame fade out first (9 s after the last key), so that the frames
  // compared below differ in nothing the keys drew
  Frame();
  Frame();
  const std::vector<uint8_t> left_menu = Frame("style1_menu_left");
  EXPECT_EQ(UiState().cursor_alpha, 0);
  EXPECT_FALSE(UiState().menu_open);
  EXPECT_EQ(UiState().settings_tab, 1);
  // the list's entry again, V2D_FRONT, whose layers hide the 3D view; the list did not advance
  EXPECT_EQ(core.view_mode.load(), 1);
  EXPECT_EQ(UiState().normal_position, normal);
  EXPECT_EQ(UiState().role_position, role);
  EXPECT_EQ(UiState().style1_keys.menu_type, 4);
  // the same frame as the front camera requested by itself
  const uint8_t front_camera[3] = {0, kInputView2D, 3};
  DispatchInputEvent(left_camera, sizeof left_camera);
  Frame();
  DispatchInputEvent(front_camera, sizeof front_camera);
  EXPECT_TRUE(Frame("style1_front_camera") == left_menu);
  // a touch ends the key navigation of UI style 1: the next key starts it again on the main
  // screen's first element (zero in the shipped table)
  const uint8_t press[6] = {0, kInputTouch, 0x02, 0x80, 0x01, 0x68};
  DispatchInputEvent(press, sizeof press);
  Frame();
  EXPECT_FALSE(UiState().key_navigation);
  EXPECT_EQ(Pointer(), (std::vector<float>{640, 360}));
  Key(kRotaryForward);
  Frame();
  EXPECT_TRUE(UiState().key_navigation);
  EXPECT_EQ(Pointer(), (std::vector<float>{0, 0}));
}

}  // namespace
