// The first build's per-frame on-device pass on the running core (UI style 1 sample): the role
// "Tractor" skips the single vehicle's reactions, a CAN turn with the signal view off and the
// gear unchanged changes no view (and with it on gives the turn's signal view), a Bezier control
// point dragged by the mouse past the 3D view's right edge stays at x = 1. The drag's arithmetic
// as a table. (UI style 3's factory mode, made once by this pass: McuLinkPtyFactory.)
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device_ui_run_support.h"
#include "driver/qvsvm_mcu_first.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_view_selection.h"
#include "view/qvsvm_view_first.h"

namespace {

using namespace qvsvm_test::device_ui;
using namespace qvsvm_test::window_script;

TEST(DeviceUiFrameV1, BezierPointsFollowTheMouseWithinTheView) {
  // the view (100, 50) to (500, 250)
  const struct {
    float mx, my, x, y;
  } cases[] = {
      {100, 50, -1, 1}, {500, 250, 1, -1}, {300, 150, 0, 0},  {400, 100, 0.5f, 0.5f},
      {900, 150, 1, 0}, {-50, 150, -1, 0}, {300, 999, 0, -1}, {300, -80, 0, 1},
  };
  for (const auto& c : cases) {
    float x = 7, y = 7;
    BezierPointFromMouse(c.mx, c.my, 100, 50, 500, 250, &x, &y);
    EXPECT_FLOAT_EQ(x, c.x) << c.mx << "," << c.my;
    EXPECT_FLOAT_EQ(y, c.y) << c.mx << "," << c.my;
  }
}

// A CAN frame 0x690 with the left turn signal (bit 24).
CanFrameRecord left_turn_frame() {
  CanFrameRecord f;
  f.id = 0x690, f.length = 8;
  f.data[3] = 0x01;
  return f;
}

TEST(DeviceUiFrameV1, RoleSignalsAndBezierDragOnTheRunningCore) {
  const std::string dir = StyleOneCopy();
  const OperatorSettings saved = Operator();
  auto view = std::make_shared<int32_t>(0);
  Script s;
  s.Add("a tractor put in R", [view](TQVSVM* core) {
    core->engineering_mode.store(false);
    SetVehicleRole("Tractor");
    UiState().signal_view_on = false;
    *view = UiState().current_view_mode;
    Mcu().gear_index = 1;
    Mcu().signal_flags = 0x12;
    return true;
  });
  s.Wait("frames", 2);
  s.Add("no reaction", [view](TQVSVM*) {
    EXPECT_EQ(UiState().current_view_mode, *view);
    EXPECT_EQ(SingleVehicleLast().gear_index, 0) << "a tractor keeps no gear of its own";
    SetVehicleRole("");
    return true;
  });
  s.Wait("a frame", 1);
  s.Add("a single vehicle takes the rear view", [](TQVSVM*) {
    EXPECT_EQ(SingleVehicleLast().gear_index, 1);
    const int32_t rear = UiState().settings.view_mode != 0 ? 16 : 8;
    EXPECT_EQ(UiState().current_view_mode, rear);
    Mcu().gear_index = 3;
    Mcu().signal_flags = 0x18;  // D
    return true;
  });
  s.Wait("a frame", 1);
  s.Add("D, then a CAN turn with the signal view off", [view](TQVSVM* core) {
    EXPECT_EQ(UiState().current_view_mode, UiState().settings.view_mode != 0 ? 13 : 1);
    *view = UiState().current_view_mode;
    UiState().signal_bits = 0;
    (void)core;
    DecodeCanFrame(left_turn_frame());
    EXPECT_EQ(Mcu().signal_flags & 0xF0, 0x20) << "the decoder saw a left turn";
    return true;
  });
  s.Wait("frames", 2);
  s.Add("no view change; then the signal view on", [view](TQVSVM* core) {
    EXPECT_EQ(UiState().current_view_mode, *view);
    EXPECT_EQ(core->view_mode.load(), *view);
    EXPECT_EQ(UiState().signal_bits, 0);
    UiState().signal_view_on = true;
    return true;
  });
  s.Wait("a frame", 1);
  s.Add("the left signal view", [](TQVSVM* core) {
    EXPECT_EQ(UiState().signal_bits & 2, 2) << "SetTurnSignalView(1)";
    UiState().signal_view_on = false;
    core->engineering_mode.store(true);
    core->log_window.store(false);
    Operator().bezier_curve = true;
    BezierDebugOpen() = true;
    Operator().bezier_points[3][0] = 0.5f, Operator().bezier_points[3][1] = 0;
    return true;
  });
  s.Wait("the windows", 2);
  s.Add("the engineering window out of the way", [](TQVSVM*) {
    ImGui::SetWindowCollapsed("Quelvo SVM Engineering Tools", true);
    return true;
  });
  s.Wait("collapsed", 2);
  auto handle = std::make_shared<ImVec2>();
  s.Add("onto point 3", [handle](TQVSVM* core) {
    const rect_i16& vp = core->scene_views[1]->viewport;
    *handle = ImVec2(vp.left + 0.75f * (vp.right - vp.left), vp.top + 0.5f * (vp.bottom - vp.top));
    move(*handle);
    return true;
  });
  s.Add("press", [handle](TQVSVM*) {
    left_down(*handle);
    return true;
  });
  s.Add("drag past the right edge", [](TQVSVM* core) {
    const rect_i16& vp = core->scene_views[1]->viewport;
    move(ImVec2(vp.right + 150, vp.top + 0.25f * (vp.bottom - vp.top)));
    return true;
  });
  s.Wait("dragged", 2);
  s.Add("pinned at x = 1", [](TQVSVM* core) {
    EXPECT_FLOAT_EQ(Operator().bezier_points[3][0], 1);
    EXPECT_NEAR(Operator().bezier_points[3][1], 0.5f, 0.02f);
    EXPECT_FLOAT_EQ(Operator().bezier_points[0][0], -1) << "the others stay";
    const rect_i16& vp = core->scene_views[1]->viewport;
    left_up(ImVec2(vp.right + 150, vp.top + 0.25f * (vp.bottom - vp.top)));
    return true;
  });
  s.Snapshot("bezier_debug.png");
  EXPECT_TRUE(s.Run(dir));
  SetVehicleRole("");
  ResetMcuSignals();
  Operator() = saved;
  BezierDebugOpen() = false;
}

}  // namespace
