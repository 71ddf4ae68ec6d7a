#pragma once
// The software page of the on-device settings window on the core started on the sample, driven
// through the real inputs: taps as the host's touch events (press, then release, each taken by
// one frame) at a rectangle's centre, keys as input message 62; the USB stick a folder in the
// device root's "/run/media/sda1". The update window and the loading indicator, process-wide,
// are back at their start around each test. Without a started core a test still has a device
// root of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "host/qvsvm_api.h"
#include "plat_svm_device.h"
#include "qvsvm_input_messages.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_qv_gui.h"
#include "qvsvm_screen_tables.h"
#include "qvsvm_ui_labels.h"
#include "qvsvm_ui_state.h"
#include "qvsvm_usb_update.h"
#include "render_test_support.h"
#include "view_mode_test_support.h"

namespace qvsvm_test {

inline void ResetUpdateWindow() {
  QVSvmUpdateWindow& window = UpdateWindow();
  window.on_result = nullptr;
  window.state = window.result = 0;
  window.busy = window.package_seen = 0;
  LoadingIndicator().frame.store(0);
  if (LoadingTicker* ticker = Ticker()) ticker->stop.store(false);
}

struct UpdateScreensBase : SampleCoreBase {
  void SetUp() override {
    plat_set_device_root(FreshDir().c_str());
    ResetViewModeGlobals();
    ResetUpdateWindow();
  }
  void TearDown() override {
    ResetUpdateWindow();
    OperatorUi() = OperatorUiState{};
    SampleCoreBase::TearDown();
  }
  static std::string root() { return plat_device_root(); }
  static std::string stick() { return root() + "/run/media/sda1"; }
  // The stick with these (empty) files and nothing else.
  static void MakeStick(const std::vector<std::string>& names) {
    ASSERT_EQ(Shell("rm -rf '" + stick() + "' && mkdir -p '" + stick() + "'"), 0);
    for (const std::string& name : names) WriteFile(stick() + "/" + name, "x");
  }

  // The core on the sample in a UI style, its software page shown (the settings window on its
  // software tab, the menu open so that touches do not orbit the 3D view).
  void StartOnSoftwarePage(int style, int w, int h) {
    ASSERT_NO_FATAL_FAILURE(StartCore(style, w, h));
    ASSERT_EQ(Shell("mkdir -p '" + dir + "/frames'"), 0);
    width = w, height = h;
    Frame();  // the first frame applies the device settings
    QvUiState& ui = UiState();
    ui.menu_mode = ui.menu_open = true;
    ui.settings_tab = 4;
  }
  // One whole frame with every tween ended before it; its pixels, bottom row first, written
  // as frames/<name>.png when named.
  std::vector<uint8_t> Frame(const std::string& name = "") {
    EndTweens();
    core.CheckSingleFrame();
    std::vector<uint8_t> rgba = gl_read_rgba(0, 0, width, height);
    if (!name.empty()) png_write_rgba_bottom_up(dir + "/frames/" + name + ".png", width, height, rgba.data());
    return rgba;
  }
  // A touch of the host at screen pixel (x, y), taken by one frame.
  void Touch(int32_t kind, float x, float y) {
    const rect_i16& vp = view(1)->viewport;
    const int32_t cx = vp.left + (vp.right - vp.left) / 2, cy = vp.top + (vp.bottom - vp.top) / 2;
    ASSERT_EQ(qvsSet3DViewTouchEvent(kind, (int32_t)x - cx, (int32_t)y - cy), 0);
    Frame();
    ASSERT_TRUE(core.touch_events.empty());
  }
  // A tap at the centre of a screen rectangle scaled by s: the press frame, then the release
  // frame, in which the button under the pointer takes the press; that frame's pixels.
  std::vector<uint8_t> Tap(const ScreenRect& r, float s, const std::string& name = "") {
    Touch(1, (r.x + r.width / 2.0f) * s, (r.y + r.height / 2.0f) * s);
    EXPECT_EQ(qvsSet3DViewTouchEvent(3, 0, 0), 0);
    return Frame(name);
  }
  // A label's screen rectangle (image `index`) in the current style's layout, times the UI scale
  // in UI styles 1 and 2.
  ScreenRect Place(const char* label, int32_t index = 0) const {
    UiLabelRects rects{};
    EXPECT_TRUE(FindUiLabel(UiState().layout.data(), label, index, false, &rects)) << label;
    const float s = UiStyle() == 0 ? 1.0f : UiState().ui_scale;
    const ScreenRect& r = rects.screen;
    return {(int32_t)(r.x * s), (int32_t)(r.y * s), (int32_t)(r.width * s), (int32_t)(r.height * s)};
  }
  // The share of the top and bottom rows just inside a screen rectangle that show a label
  // image's light frame (the sample's atlas draws every label image as a dark panel with a
  // light frame and its caption): near 1 where the image is drawn, near 0 where it is not.
  double FrameShare(const std::vector<uint8_t>& rgba, const ScreenRect& r) const {
    const int inset = 1;
    const ScreenRect top{r.x + 4, r.y + inset, r.width - 8, 1},
        bottom{r.x + 4, r.y + r.height - 1 - inset, r.width - 8, 1};
    return (ColourShare(rgba, top, 220, 228, 240, 14) + ColourShare(rgba, bottom, 220, 228, 240, 14)) / 2;
  }
  bool Shows(const std::vector<uint8_t>& rgba, const ScreenRect& r) const {
    return FrameShare(rgba, r) > 0.6;
  }
  // The share of a rectangle's pixels within tolerance of a colour (rows of rgba bottom first).
  double ColourShare(const std::vector<uint8_t>& rgba, const ScreenRect& r, int cr, int cg, int cb,
                     int tol) const {
    int n = 0, hits = 0;
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, height); ++y)
      for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, width); ++x) {
        const uint8_t* p = &rgba[((size_t)(height - 1 - y) * width + x) * 4];
        ++n;
        hits += std::abs(p[0] - cr) <= tol && std::abs(p[1] - cg) <= tol && std::abs(p[2] - cb) <= tol;
      }
    return n ? (double)hits / n : 0;
  }
  // A key as the device sends it: input message 62, the code in its payload.
  static void Key(int32_t code) {
    const uint8_t message[3] = {0, kInputKey, (uint8_t)code};
    DispatchInputEvent(message, sizeof message);
  }
  int width = 0, height = 0;
};

}  // namespace qvsvm_test
