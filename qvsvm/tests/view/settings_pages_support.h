#pragma once
// The settings pages on the sample core in a UI style (UI style 2 on a 1920 x 1080 display, the
// others on 1280 x 720), the operator menu entered, whole frames run (UI pass included), taps
// as the host's touch events and keys as input message 62 between frames; the UI window's draw
// list tells which label images a frame drew.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/qvsvm_api.h"
#include "qvsvm_input_messages.h"
#include "qvsvm_key_navigation.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_setting_pages.h"
#include "qvsvm_ui_labels.h"
#include "qvsvm_ui_widgets.h"
#include "view_mode_test_support.h"

namespace qvsvm_test {

struct SettingsPagesBase : SampleCoreBase {
  void Start(int style) {
    width = style == 2 ? 1920 : 1280, height = style == 2 ? 1080 : 720;
    ASSERT_NO_FATAL_FAILURE(StartCore(style, width, height));
    ASSERT_EQ(Shell("mkdir -p '" + dir + "/frames'"), 0);
    Frame();  // the first frame applies the device settings
    ToggleMenuMode();
    ASSERT_TRUE(UiState().menu_mode);
  }
  // One whole frame with every tween ended before it; its pixels, bottom row first, written as
  // frames/<name>.png when named.
  std::vector<uint8_t> Frame(const std::string& name = "") {
    EndTweens();
    core.CheckSingleFrame();
    if (name.empty()) return {};
    std::vector<uint8_t> rgba = gl_read_rgba(0, 0, width, height);
    png_write_rgba_bottom_up(dir + "/frames/" + name + ".png", width, height, rgba.data());
    return rgba;
  }
  // A label image's rectangles in the UI state's layout.
  UiLabelRects Rects(const std::string& label, int index = 0, bool alternate = false) {
    UiLabelRects r{};
    EXPECT_TRUE(FindUiLabel(UiState().layout.data(), label.c_str(), index, alternate, &r)) << label;
    return r;
  }
  // The centre of a label's screen rectangle on the display.
  ImVec2 Centre(const std::string& label) {
    const ScreenRect s = Rects(label).screen;
    const float k = UiState().ui_scale;
    return ImVec2(std::trunc((float)s.x * k) + std::trunc((float)s.width * k) / 2,
                  std::trunc((float)s.y * k) + std::trunc((float)s.height * k) / 2);
  }
  // A touch of the host at a display position: press, then release, a frame each; the button
  // under the pointer takes the press in the release's frame, whose draw list is left to read.
  void PressAndReleaseAt(ImVec2 at) {
    const rect_i16& vp = view(1)->viewport;
    const int32_t cx = vp.left + (vp.right - vp.left) / 2, cy = vp.top + (vp.bottom - vp.top) / 2;
    ASSERT_EQ(qvsSet3DViewTouchEvent(1, (int32_t)at.x - cx, (int32_t)at.y - cy), 0);
    Frame();
    ASSERT_EQ(qvsSet3DViewTouchEvent(3, 0, 0), 0);
    Frame();
  }
  void PressAndRelease(const std::string& label) { PressAndReleaseAt(Centre(label)); }
  // The same and one more frame that shows what the press did (the finger gone, nothing presses
  // again).
  void TapAt(ImVec2 at) {
    ASSERT_NO_FATAL_FAILURE(PressAndReleaseAt(at));
    Frame();
  }
  void Tap(const std::string& label) { TapAt(Centre(label)); }
  // A key as the device sends it.
  static void Key(int32_t code) {
    const uint8_t message[3] = {0, kInputKey, (uint8_t)code};
    DispatchInputEvent(message, sizeof message);
  }
  // Whether the last frame drew the label's image (normal or alternate) in the UI window.
  bool Drawn(const std::string& label, int index = 0, bool alternate = false) {
    ImVec2 uv0, uv1;
    AtlasUv(Rects(label, index, alternate).atlas, &uv0, &uv1);
    ImGuiWindow* w = ImGui::FindWindowByName("kovi SVM UI");
    if (!w || !w->DrawList) return false;
    const ImVector<ImDrawVert>& v = w->DrawList->VtxBuffer;
    for (int i = 0; i + 3 < v.Size; i += 4)
      if (std::fabs(v[i].uv.x - uv0.x) < 1e-6f && std::fabs(v[i].uv.y - uv0.y) < 1e-6f &&
          std::fabs(v[i + 2].uv.x - uv1.x) < 1e-6f && std::fabs(v[i + 2].uv.y - uv1.y) < 1e-6f)
        return true;
    return false;
  }
  std::string DevicePath(const char* fixed) { return plat_device_path(fixed); }
  bool Quitting() { return (core.Display0()->flags.load() & QV_DISPLAY_QUIT) != 0; }

  int width = 0, height = 0;
};

}  // namespace qvsvm_test
