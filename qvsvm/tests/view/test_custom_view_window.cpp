// The "Custom View" window as an engineer uses it, in the core as qvsvm-host runs it on a UI
// style 1 sample copy: the marker file on the USB folder opens the window; mouse messages over
// the rendered frames press "##RIGHT" (the slot's vp_origin.x one step on, the front camera's
// picture moving with the re-applied mode), choose slot 2 in the slot list, nudge it and
// "Reset" it to {8, zeros}, and "Save" the encrypted file. Frames are written as PNG.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "qvsvm_custom_view.h"
#include "qvsvm_single_cam_setup.h"
#include "window_script_support.h"
#include "view_mode_test_support.h"

using qvsvm_test::FileExists;
using qvsvm_test::Shell;
using namespace qvsvm_test::window_script;

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// The centre of a square of the window's arrow crosses, below their titles: cross 0 "Set
// Position", 1 "Set Scale"; row 0 to 2, column 0 to 2 (the up arrow is row 0 column 1).
bool arrow_at(int cross, int row, int column, ImVec2* at) {
  ImGuiWindow* w = window_named("Custom View");
  ImVec2 title;
  if (!w || !find_label("Custom View", cross == 0 ? "Set Position" : "Set Scale", &title)) return false;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float line = w->CalcFontSize(), h = line + 2 * style.FramePadding.y;
  const float top = title.y + line / 2 + style.ItemSpacing.y + row * (h + style.ItemSpacing.y);
  *at = ImVec2(w->DC.CursorStartPos.x + column * (h + style.ItemSpacing.x) + h / 2, top + h / 2);
  return true;
}

// The item under the pointer in the last frame is the named one of the window.
bool hovering(const char* id) {
  ImGuiWindow* w = window_named("Custom View");
  return w && GImGui->HoveredIdPreviousFrame == w->GetID(id);
}

// How far the picture in the rectangle moved to the right between two frames (bottom row
// first): the shift of least difference, rows of the middle third.
int horizontal_shift(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, rect_i16 r) {
  int best = 0;
  double best_error = 1e30;
  for (int s = -120; s <= 120; ++s) {
    double error = 0;
    int n = 0;
    for (int y = r.top + (r.bottom - r.top) / 3; y < r.bottom - (r.bottom - r.top) / 3; y += 3)
      for (int x = r.left + 130; x < r.right - 130; x += 2) {
        const size_t row = (size_t)(kHeight - 1 - y) * kWidth;
        const uint8_t* p = &a[(row + (size_t)x) * 4];
        const uint8_t* q = &b[(row + (size_t)(x + s)) * 4];
        error += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
        ++n;
      }
    if (n && error / n < best_error) best_error = error / n, best = s;
  }
  return best;
}

struct CustomViewWindow : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    ASSERT_EQ(Shell("cp -r '" + qvsvm_test::StyledSample(1, kWidth, kHeight) + "/.' '" + dir + "/'"), 0);
    ASSERT_EQ(Shell("mkdir -p '" + dir + "/root/run/media/sda1' '" + dir + "/root/home/root' && touch '" +
                    dir + "/root/run/media/sda1/.quelvo.ctv'"),
              0);
    gl_pin_driver();
    CustomViewSlot() = 1;
  }
  void TearDown() override {
    CustomViewSlot() = 1;
    InitViewOriginTables();
    ResetFrameRender();
    ViewModes() = ViewModeState{};
  }
  std::string dir;
};

TEST_F(CustomViewWindow, NudgeChooseResetAndSave) {
  Script s;
  std::vector<uint8_t> before, after;
  rect_i16 view_2d{};
  s.Add("the marker opens the window",
        [](TQVSVM* core) { return core->custom_view_window && window_named("Custom View"); });
  s.Add("place it", [](TQVSVM*) {
    ImGui::SetWindowPos(window_named("Custom View"), ImVec2(900, 40));
    return true;
  });
  s.Wait("placed", 3);
  s.Add("its first-use size shows every control", [](TQVSVM*) {
    ImGuiWindow* w = window_named("Custom View");
    EXPECT_EQ(w->ScrollMax.y, 0) << "nothing below the window's edge";
    ImVec2 reset;
    EXPECT_TRUE(find_label("Custom View", "Reset", &reset) && w->InnerClipRect.Contains(reset));
    return true;
  });
  s.Add("slot 1 shows V2D_FRONT", [&](TQVSVM* core) {
    EXPECT_EQ(core->view_mode.load(), 1);
    view_2d = core->scene_views[1]->viewport;
    return true;
  });
  s.Snapshot("custom_view_before.png", &before);
  for (int i = 0; i < 10; ++i) {
    s.Click("##RIGHT", [](TQVSVM*, ImVec2* at) { return arrow_at(0, 1, 2, at); });
    if (i == 0)
      s.Add("one step right", [](TQVSVM*) {
        EXPECT_FLOAT_EQ(ViewOffsets()[1].vp_origin[0], 0.005f);
        EXPECT_EQ(ViewOffsets()[1].vp_origin[1], 0);
        return true;
      });
  }
  s.Add("pointer over ##RIGHT", [](TQVSVM*) {
    EXPECT_TRUE(hovering("##RIGHT"));
    return true;
  });
  s.Wait("the mode applied again", 3);
  s.Snapshot("custom_view_after.png", &after);
  s.Add("ten steps", [](TQVSVM* core) {
    EXPECT_NEAR(ViewOffsets()[1].vp_origin[0], 0.05f, 1e-6);
    EXPECT_EQ(core->view_mode.load(), 1);
    return true;
  });
  s.Click("the slot list", [](TQVSVM*, ImVec2* at) {
    ImGuiWindow* w = window_named("Custom View");
    if (!w) return false;
    *at = ImVec2(w->DC.CursorStartPos.x + 30,
                 w->DC.CursorStartPos.y + w->CalcFontSize() / 2 + ImGui::GetStyle().FramePadding.y);
    return true;
  });
  s.ClickLabel("##Combo", "V2D_REAR");
  s.Add("slot 2 chosen", [](TQVSVM* core) {
    EXPECT_EQ(CustomViewSlot(), 2);
    EXPECT_EQ(core->view_mode.load(), 8) << "the slot's mode is applied (UI style 1)";
    return true;
  });
  s.Click("##UP", [](TQVSVM*, ImVec2* at) { return arrow_at(0, 0, 1, at); });
  s.Click("##LEFT_scale", [](TQVSVM*, ImVec2* at) { return arrow_at(1, 1, 0, at); });
  s.Add("pointer over ##LEFT_scale", [](TQVSVM*) {
    EXPECT_TRUE(hovering("##LEFT_scale"));
    return true;
  });
  s.Add("nudged", [](TQVSVM*) {
    EXPECT_FLOAT_EQ(ViewOffsets()[2].vp_origin[1], -0.005f);
    EXPECT_FLOAT_EQ(ViewOffsets()[2].scale[0], -0.005f);
    return true;
  });
  s.Snapshot("custom_view_slot2.png");
  s.ClickLabel("Custom View", "Reset");
  s.Add("reset", [](TQVSVM*) {
    const ViewOffsetEntry& e = ViewOffsets()[2];
    EXPECT_EQ(e.id, 8);
    for (float v : {e.vp_origin[0], e.vp_origin[1], e.scale[0], e.scale[1], e.direction[0], e.direction[1]})
      EXPECT_EQ(v, 0);
    return true;
  });
  s.ClickLabel("Custom View", "Save");
  s.Wait("saved", 2);
  ASSERT_TRUE(s.Run(dir));
  EXPECT_TRUE(after.size() == before.size() && !before.empty());
  if (after.size() == before.size() && !before.empty()) {
    const int shift = horizontal_shift(before, after, view_2d);
    printf("[ custom view ] ten steps right move the front picture %d px\n", shift);
    EXPECT_GE(std::abs(shift), 3);
  }
  const std::string saved = dir + "/root/home/root/qvsvm.cvt.qvs";
  ASSERT_TRUE(FileExists(saved));
  InitViewOriginTables();
  std::string resolution;
  ASSERT_TRUE(LoadViewModes(saved.c_str(), &resolution));
  EXPECT_EQ(resolution, "HD");
  EXPECT_NEAR(ViewOffsets()[1].vp_origin[0], 0.05f, 1e-6);
  EXPECT_EQ(ViewOffsets()[2].id, 8);
}

}  // namespace
