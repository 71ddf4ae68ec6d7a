#pragma once
// The first build's on-device screens on a bare core (the widgets' fixture: a UI frame without a
// renderer, display 0 of 1280 x 720, a 2048 x 8192 UI atlas) with the layout and label tables
// the sample ships, a top view and a 3D view of the test's own as the view selection's views,
// a vehicle input record for the gear, and the screens' state fresh around each test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/qvsvm_mcu_first.h"
#include "frame/qvsvm_device_ui_first.h"
#include "host/qvsvm_records.h"
#include "view/qvsvm_view_first.h"
// The widgets' fixture can load the source tree's tables; these tests take the sample's
// (UseStyle), so this executable needs no source path.
#ifndef QVSVM_UI_TABLE_DIR
#define QVSVM_UI_TABLE_DIR ""
#endif
#include "view/ui_widgets_support.h"

namespace qvsvm_test {

struct DeviceScreensFixture : WidgetFixture {
  void SetUp() override {
    WidgetFixture::SetUp();
    previous_core = g_core.exchange(core);
    core->input = &input;
    input.gear = 'P';
    core->scene_views[0] = &top;
    views[0] = &top, views[1] = &view3d;
    ResetScreens();
    FirstViewOps().switch_view = [this](int32_t id) { switched.push_back(id); };
  }
  void TearDown() override {
    ResetScreens();
    ResetFirstViewOps();
    core->scene_views[0] = nullptr;
    core->input = nullptr;
    g_core.store(previous_core);
    WidgetFixture::TearDown();
  }
  void ResetScreens() {
    ResetDeviceUiV1();
    FirstView() = FirstViewState{};
    FirstView().views = views;
    ResetMcuSignals();
    ResetTriggerState();
  }
  // UI style s (set once in a process) with the sample's tables (UI scale 1.5 in UI style 2).
  void UseStyle(int s) {
    SetUiStyle(s, true);
    ASSERT_EQ(UiStyle(), s) << "the UI style is set once in a process: run each test alone (ctest)";
    const std::string tables = StyledSample(s, s == 2 ? 1920 : 1280, s == 2 ? 1080 : 720) + "/ui";
    ASSERT_EQ(Shell("cp '" + tables + "'/*.tbl '" + dir + "/ui/'"), 0);
    LoadScreenTables(core);
    LoadUiLabels(core, kUiLabelFirstBuild);  // this build's rows
    InitUiGlyphs();
    UiState().ui_scale = s == 2 ? 1.5f : 1.0f;
  }
  // A UI frame as the widgets' fixture begins it, over the whole of the UI style's screen
  // (1920 x 1080 in UI style 2).
  void BeginFrame() {
    EndFrame();
    const ImVec2 size = UiStyle() == 2 ? ImVec2(1920, 1080) : ImVec2(1280, 720);
    ImGui::GetIO().DisplaySize = size;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::Begin(
        "widgets", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings);
    list = ImGui::GetWindowDrawList();
    in_frame = true;
  }
  // Image i of a label (alternate set when asked) in the current style's table.
  static UiLabelRects Label(const char* label, int32_t i = 0, bool alternate = false) {
    UiLabelRects r{};
    EXPECT_TRUE(FindUiLabel(UiState().layout.data(), label, i, alternate, &r)) << label << " " << i;
    return r;
  }
  // The quad drawn with its top-left corner at (x, y) in this frame, if any.
  bool QuadAt(float x, float y, Quad* q) const {
    for (int i = 0; list && i + 3 < list->VtxBuffer.Size; i += 4) {
      const ImDrawVert* v = &list->VtxBuffer[i];
      if (v[0].pos.x == x && v[0].pos.y == y) {
        q->min = v[0].pos, q->max = v[2].pos, q->colour = v[0].col;
        uv0 = v[0].uv;
        return true;
      }
    }
    return false;
  }
  // Texture corner of an atlas rectangle's top left in the fixture's atlas.
  static ImVec2 AtlasCorner(const AtlasRect& a) { return ImVec2(a.x0 / 2048.0f, a.y0 / 8192.0f); }
  // A touch release over the middle of a layout rectangle (times the UI scale): the next
  // frame's widget there is pressed.
  static void ReleaseOver(const ScreenRect& r) {
    const float k = UiState().ui_scale;
    UiState().pointer_pos[0] = ((float)r.x + (float)r.width / 2) * k;
    UiState().pointer_pos[1] = ((float)r.y + (float)r.height / 2) * k;
    UiState().button_mode = kButtonReleased;
  }
  static void NoTouch() {
    UiState().pointer_pos[0] = UiState().pointer_pos[1] = -100;
    UiState().button_mode = 0;
  }

  TQVSVM* previous_core = nullptr;
  QV_VEHICLE_INPUT input{};
  TQVView top;
  TQVView* views[2] = {};
  std::vector<int32_t> switched;
  mutable ImVec2 uv0;
};

}  // namespace qvsvm_test
