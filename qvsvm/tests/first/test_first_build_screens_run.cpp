// The first build's menus and view panels on the running core (its on-device pass, the sample in
// UI style 0 at 1280 x 720 and in UI style 2 at 1920 x 1080), driven by taps queued as the host
// queues them (qvsSet3DViewTouchEvent) and a front-panel key as an input message; frames written
// as PNG.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "driver/qvsvm_mcu_first.h"
#include "frame/qvsvm_device_ui_first.h"
#include "host/qvsvm_api.h"
#include "qvsvm_ui_state.h"
#include "sample_test_support.h"
#include "view/qvsvm_view_first.h"
#include "view/view_mode_test_support.h"
#include "window_script_support.h"

namespace {

using qvsvm_test::window_script::Script;

// A copy of the sample of the UI style and size. The core terminates its displays, which would
// unload Mesa's driver inside this process and leave leak reports that can be neither
// symbolised nor suppressed: the driver stays loaded.
std::string sample_copy(int style, int width, int height) {
  gl_pin_driver();
  const std::string dir = qvsvm_test::FreshDir();
  const std::string sample = qvsvm_test::StyledSample(style, width, height);
  EXPECT_EQ(qvsvm_test::Shell("cp -r '" + sample + "/.' '" + dir + "/'"), 0);
  return dir;
}

// A display point as the touch queue takes it: relative to the middle of the 3D view's viewport.
void queue_touch(TQVSVM* core, int32_t kind, float x, float y) {
  const rect_i16& vp = core->scene_views[1]->viewport;
  const int32_t cx = vp.left + (vp.right - vp.left) / 2, cy = vp.top + (vp.bottom - vp.top) / 2;
  EXPECT_EQ(qvsSet3DViewTouchEvent(kind, (int32_t)x - cx, (int32_t)y - cy), 0);
}

// The middle of a label's layout rectangle on the display, moved left by `shift` layout pixels.
bool label_middle(const char* label, int32_t shift, float* x, float* y) {
  UiLabelRects r;
  if (!FindUiLabel(UiState().layout.data(), label, 0, false, &r)) return false;
  const float k = UiState().ui_scale;
  *x = ((float)(r.screen.x - shift) + (float)r.screen.width / 2) * k;
  *y = ((float)r.screen.y + (float)r.screen.height / 2) * k;
  return true;
}

// A tap on a label: the press in one frame, the release (which presses the widget under the
// pointer in the next pass) in the next. `before` checks what the last steps did first.
void tap(Script& s, const char* label, int32_t shift = 0, std::function<void(TQVSVM*)> before = nullptr) {
  auto at = std::make_shared<std::pair<float, float>>();
  s.Add(label, [=](TQVSVM* core) {
    if (before) before(core);
    EXPECT_TRUE(label_middle(label, shift, &at->first, &at->second)) << label;
    queue_touch(core, 1, at->first, at->second);
    return true;
  });
  s.Add(label, [=](TQVSVM* core) {
    queue_touch(core, 3, at->first, at->second);
    return true;
  });
}

void expect_view(TQVSVM* core, int32_t view) {
  EXPECT_EQ(UiState().current_view_mode, view);
  EXPECT_EQ(core->view_mode.load(), view);
}

// The view selection's view, shown with its 3D view on or off.
void show_view(TQVSVM* core, int32_t view, bool in3d) {
  core->scene_views[1]->visible = in3d ? 1 : 0;
  UiState().view3d_on = in3d;
  UiState().current_view_mode = UiState().previous_view_id = view;
  SwitchAndRememberV1(view);
}

TEST(FirstBuildMenusRun, Style0BarDrivenByTaps) {
  const std::string dir = sample_copy(0, 1280, 720);
  Script s;
  s.Wait("start", 1);
  s.Add("2D, view 1", [](TQVSVM* core) {
    core->engineering_mode.store(false);
    core->log_window.store(false);
    FirstView().main_menu_visible = true;
    show_view(core, 1, false);
    return true;
  });
  s.Wait("shown", 1);
  s.Snapshot("first_style0_menu_2d.png");
  tap(s, "default Button2");
  tap(s, "default Button0", 0, [](TQVSVM* core) { expect_view(core, 8); });
  s.Add("the 3D view", [](TQVSVM* core) {
    expect_view(core, 13);
    EXPECT_TRUE(core->scene_views[1]->visible);
    return true;
  });
  s.Snapshot("first_style0_menu_3d.png");
  // the panel's buttons stand 770 px left of their layout place
  tap(s, "Button14", 770);
  s.Add("view 14 from the panel", [](TQVSVM* core) {
    expect_view(core, 14);
    return true;
  });
  s.FrameLimit(200);
  EXPECT_TRUE(s.Run(dir));
}

TEST(FirstBuildScreensRun, Style2PanelDrivenByTapsAndAKey) {
  const std::string dir = sample_copy(2, 1920, 1080);
  Script s;
  s.Wait("start", 1);
  s.Add("3D, view 13", [](TQVSVM* core) {
    core->engineering_mode.store(false);
    core->log_window.store(false);
    FirstView().main_menu_visible = true;
    UiState().settings.top_view = 1;  // the panel at its layout place
    show_view(core, 13, true);
    return true;
  });
  s.Wait("shown", 1);
  s.Snapshot("first_style2_panel.png");
  tap(s, "Button15");
  auto guides = std::make_shared<bool>();
  // the bar's buttons answer the second build's menu actions: 3 the parking guide lines
  tap(s, "default Button3", 0, [guides](TQVSVM* core) {
    expect_view(core, 15);
    EXPECT_EQ(UiState().remembered_view_mode, 15);
    *guides = UiState().parking_guide_on;
  });
  s.Add("a front-panel key as an input message", [guides](TQVSVM*) {
    EXPECT_NE(UiState().parking_guide_on, *guides);
    UiState().key_navigation = false;
    const uint8_t key[3] = {0, 62, 242};  // rotary forward
    McuSourcePutInput(key, sizeof key);
    return true;
  });
  s.Add("the key drives the pointer", [](TQVSVM*) {
    EXPECT_TRUE(UiState().key_navigation);
    return true;
  });
  s.FrameLimit(200);
  EXPECT_TRUE(s.Run(dir));
}

}  // namespace
