// What the first build's on-device screens hand to the rest of the core: the parking colour
// zones to the renderer's sensor zones, the two 3D guide flags to the display switches after the
// eight, on the bare core with the sample's tables; then on the running core (UI style 2 at
// 1920 x 1080) a bar press that fades the option pop-up in and a bird view that covers the top
// view, each read back from the core's state and the frame's pixels. Frames written as PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "device_screens_support.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_variant.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_setting_window.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_render.h"
#include "sample_test_support.h"
#include "system/qvx_system.h"
#include "view/view_mode_test_support.h"
#include "window_script_support.h"

namespace {

using qvsvm_test::DeviceScreensFixture;
using qvsvm_test::window_script::Script;

struct FirstBuildScreenLinks : DeviceScreensFixture {};

bool same_colour(const vec4_f32& a, const vec4_f32& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

TEST_F(FirstBuildScreenLinks, ColourZonesColourTheRenderersFrontAndRearSensors) {
  // MCU levels: front 12 (none), 3, 1, 6; rear 12, 6, 12, 1 -> zones none, red, green, none,
  // green, red; the middle sensors of a row share its middle zone
  const int32_t levels[8] = {12, 3, 1, 6, 12, 6, 12, 1};
  std::copy(levels, levels + 8, Mcu().pdc_zone);
  UpdateParkingColourZones();
  const float far = 1000, hidden = kPdcHiddenDistance + 1;
  const struct {
    int group, sensor;
    float distance;  // the input's: only the side row and an unshown screen go by it
    bool shown;
    float colour_of;  // the distance whose colour it shows
  } cases[] = {
      {0, 0, 100, false, 0},  {0, 1, far, true, 100},   {0, 2, far, true, 100}, {0, 3, 100, true, far},
      {1, 0, 100, false, 0},  {1, 1, 100, true, far},   {1, 2, 100, true, far}, {1, 3, far, true, 100},
      {2, 0, 100, true, 100}, {2, 3, hidden, false, 0},
  };
  DeviceUiV1().parking_colour = true;
  for (const auto& c : cases) {
    SCOPED_TRACE("group " + std::to_string(c.group) + " sensor " + std::to_string(c.sensor));
    vec4_f32 colour{};
    ASSERT_EQ(PdcZoneShown(c.group, c.sensor, c.distance, &colour), c.shown);
    if (c.shown) EXPECT_TRUE(same_colour(colour, PdcZoneColor(c.colour_of)));
  }
  vec4_f32 colour{};
  DeviceUiV1().parking_colour = false;  // a dual, wide or bird view: no zones in the rows
  EXPECT_FALSE(PdcZoneShown(0, 1, 100, &colour));
  EXPECT_TRUE(PdcZoneShown(2, 0, 100, &colour)) << "the side row keeps its distances";
  core->ui_window.store(false);  // no on-device screen: every zone by its distance
  EXPECT_EQ(BuildPdcZoneColour(0, 1), -1);
  EXPECT_TRUE(PdcZoneShown(0, 0, 100, &colour));
  EXPECT_TRUE(same_colour(colour, PdcZoneColor(100)));
  core->ui_window.store(true);
}

TEST_F(FirstBuildScreenLinks, RefreshPutsThe3dGuideFlagsAfterTheEightDisplaySwitches) {
  UseStyle(2);
  const struct {
    int32_t view;
    char gear;
    bool guides;
    uint8_t rear, front;
  } cases[] = {
      {17, 'R', true, 1, 0}, {17, 'R', false, 0, 0}, {18, 'D', true, 0, 1},
      {0, 'P', true, 0, 1},  {13, 'R', true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("view " + std::to_string(c.view) + " gear " + c.gear);
    FrameRender().set[8] = FrameRender().set[9] = 1;
    FrameRender().set[7] = 5;  // the eight stay the view switch's
    UiState().parking_guide_on = c.guides;
    UiState().current_view_mode = c.view;
    input.gear = c.gear;
    RefreshUiStateStyle2V1();
    EXPECT_EQ(FrameRender().set[8], c.rear);
    EXPECT_EQ(FrameRender().set[9], c.front);
    EXPECT_EQ(FrameRender().set[7], 5);
  }
  ResetFrameRender();
}

// --- on the running core ---

std::string sample_copy() {
  gl_pin_driver();
  const std::string dir = qvsvm_test::FreshDir();
  const std::string sample = qvsvm_test::StyledSample(2, 1920, 1080);
  EXPECT_EQ(qvsvm_test::Shell("cp -r '" + sample + "/.' '" + dir + "/'"), 0);
  return dir;
}

void queue_touch(TQVSVM* core, int32_t kind, float x, float y) {
  const rect_i16& vp = core->scene_views[1]->viewport;
  const int32_t cx = vp.left + (vp.right - vp.left) / 2, cy = vp.top + (vp.bottom - vp.top) / 2;
  EXPECT_EQ(qvsSet3DViewTouchEvent(kind, (int32_t)x - cx, (int32_t)y - cy), 0);
}

// A label's display rectangle (layout pixels times the UI scale).
ScreenRect display_rect(const char* label, int32_t index = 0) {
  UiLabelRects r{};
  EXPECT_TRUE(FindUiLabel(UiState().layout.data(), label, index, false, &r)) << label;
  const float k = UiState().ui_scale;
  return {(int32_t)((float)r.screen.x * k), (int32_t)((float)r.screen.y * k),
          (int32_t)((float)r.screen.width * k), (int32_t)((float)r.screen.height * k)};
}

// The share of pixels inside the display rectangle that differ between two frames (bottom row
// first, 1920 x 1080).
double changed_share(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const ScreenRect& r) {
  constexpr int kWidth = 1920, kHeight = 1080;
  if (a.size() != b.size() || a.size() != (size_t)kWidth * kHeight * 4) return 0;
  int changed = 0, n = 0;
  for (int y = std::max(r.y, 0); y < std::min(r.y + r.height, kHeight); ++y)
    for (int x = std::max(r.x, 0); x < std::min(r.x + r.width, kWidth); ++x) {
      const size_t at = ((size_t)(kHeight - 1 - y) * kWidth + (size_t)x) * 4;
      int d = 0;
      for (int c = 0; c < 3; ++c) d += std::abs(a[at + (size_t)c] - b[at + (size_t)c]);
      changed += d > 24;
      ++n;
    }
  return n ? (double)changed / n : 0;
}

void show_3d_view_13(TQVSVM* core) {
  core->engineering_mode.store(false);
  core->log_window.store(false);
  FirstView().main_menu_visible = true;
  UiState().settings.top_view = 1;
  core->scene_views[1]->visible = 1;
  UiState().view3d_on = true;
  UiState().current_view_mode = UiState().previous_view_id = 13;
  SwitchAndRememberV1(13);
}

TEST(FirstBuildScreenLinksRun, BarPressFadesTheOptionPopupIn) {
  const std::string dir = sample_copy();
  auto before = std::make_shared<std::vector<uint8_t>>(), after = std::make_shared<std::vector<uint8_t>>();
  auto at = std::make_shared<ImVec2>();
  Script s;
  s.Wait("start", 1);
  s.Add("3D, view 13", [](TQVSVM* core) {
    show_3d_view_13(core);
    return true;
  });
  s.Wait("shown", 1);
  s.Add("no pop-up yet", [](TQVSVM*) {
    EXPECT_EQ(DeviceUiV1().popup_alpha, 0.0f);
    return true;
  });
  s.Snapshot("first_style2_no_popup.png", before.get());
  s.Add("press bar button 4", [at](TQVSVM* core) {
    const ScreenRect r = display_rect("default Button4");
    *at = ImVec2((float)r.x + (float)r.width / 2, (float)r.y + (float)r.height / 2);
    queue_touch(core, 1, at->x, at->y);
    return true;
  });
  s.Add("release", [at](TQVSVM* core) {
    queue_touch(core, 3, at->x, at->y);
    return true;
  });
  // the fade-in runs on the tick; the overlay is then held up so that no frame time counts
  s.Add("the pop-up's fade is up", [](TQVSVM*) {
    if (DeviceUiV1().popup_alpha < 1.0f) return false;
    UiFade().menu_action.deadline = tick_now() + 3600u * 1000u;
    EXPECT_EQ(DeviceUiV1().popup_button, 4);
    return true;
  });
  s.Snapshot("first_style2_option_popup.png", after.get());
  s.FrameLimit(300);
  ASSERT_TRUE(s.Run(dir));
  // the pop-up's background stands where it was not before
  UiState().ui_scale = 1.5f;
  const ScreenRect back = display_rect("pop up back", 4);
  EXPECT_GT(back.width * back.height, 0);
  EXPECT_GT(changed_share(*before, *after, back), 0.5) << back.x << "," << back.y;
}

TEST(FirstBuildScreenLinksRun, BirdViewCoversTheTopViewWhichIsNotDrawn) {
  const std::string dir = sample_copy();
  auto steps = std::make_shared<std::vector<const char*>>();
  auto open = std::make_shared<std::vector<uint8_t>>(), covered = std::make_shared<std::vector<uint8_t>>();
  auto top = std::make_shared<rect_i16>();
  Script s;
  s.Wait("start", 1);
  s.Add("3D, view 13", [top, steps](TQVSVM* core) {
    show_3d_view_13(core);
    FrameRender().trace = steps.get();
    *top = core->scene_views[0]->viewport;
    return true;
  });
  s.Wait("shown", 1);
  s.Snapshot("first_style2_top_view.png", open.get());
  s.Add("one frame", [steps](TQVSVM*) {
    steps->clear();
    return true;
  });
  s.Add("the top view is drawn", [steps](TQVSVM* core) {
    EXPECT_EQ(std::count(steps->begin(), steps->end(), std::string("top:surround")), 1);
    EXPECT_FALSE(DeviceUiV1().top_view_covered);
    // a left turn signal with the signal view on: bird view B
    FirstView().side_view = true;
    UiState().signal_view_on = true;
    UiState().settings.bvm = 0;
    Operator().backplane = true;
    Trigger().turn_side = 1;
    (void)core;
    return true;
  });
  s.Add("covered", [steps](TQVSVM*) {
    if (!DeviceUiV1().top_view_covered) return false;
    steps->clear();
    return true;
  });
  s.Add("a frame after", [steps](TQVSVM*) {
    EXPECT_TRUE(DeviceUiV1().side_view_overlay);
    // the surround of the backplane's two side panels, and none of the top view
    EXPECT_EQ(std::count(steps->begin(), steps->end(), std::string("top:surround")), 2);
    return true;
  });
  s.Snapshot("first_style2_bird_view.png", covered.get());
  s.Add("end", [](TQVSVM*) {
    FrameRender().trace = nullptr;
    return true;
  });
  s.FrameLimit(300);
  ASSERT_TRUE(s.Run(dir));
  const ScreenRect r{top->left, top->top, top->right - top->left, top->bottom - top->top};
  EXPECT_GT(changed_share(*open, *covered, r), 0.3) << "the overlay, not the cameras, fills the top view";
}

// Pixels that turned redder (or greener) by a clear step from frame a to frame b.
int turned(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool red) {
  if (a.size() != b.size()) return 0;
  int n = 0;
  for (size_t i = 0; i + 3 < a.size(); i += 4) {
    const int before = red ? a[i] - a[i + 1] : a[i + 1] - a[i];
    const int after = red ? b[i] - b[i + 1] : b[i + 1] - b[i];
    n += after - before > 60;
  }
  return n;
}

TEST(FirstBuildScreenLinksRun, SensorZonesTakeTheScreensColours) {
  const std::string dir = sample_copy();
  auto none = std::make_shared<std::vector<uint8_t>>(), red = std::make_shared<std::vector<uint8_t>>(),
       green = std::make_shared<std::vector<uint8_t>>();
  // every MCU zone level at once: 12 no obstacle, 1 very near, 6 far
  auto levels = [](int32_t level) {
    return [level](TQVSVM*) {
      std::fill(Mcu().pdc_zone, Mcu().pdc_zone + 8, level);
      return true;
    };
  };
  Script s;
  s.Wait("start", 1);
  s.Add("3D, view 13, the sensor zones on", [](TQVSVM* core) {
    show_3d_view_13(core);
    core->switches.pdc_3d = 1;
    return true;
  });
  s.Add("no obstacle", levels(12));
  s.Wait("shown", 2);
  s.Snapshot("first_style2_zones_none.png", none.get());
  s.Add("very near", levels(1));
  s.Wait("shown", 1);
  s.Snapshot("first_style2_zones_red.png", red.get());
  s.Add("far", levels(6));
  s.Wait("shown", 1);
  s.Snapshot("first_style2_zones_green.png", green.get());
  s.Add("the zones' colours", [](TQVSVM*) {
    EXPECT_TRUE(DeviceUiV1().parking_colour);
    EXPECT_EQ(DeviceUiV1().colour_zones[1], 1);
    return true;
  });
  s.FrameLimit(300);
  ASSERT_TRUE(s.Run(dir));
  const int reddened = turned(*none, *red, true), greened = turned(*none, *green, false);
  printf("[ zones ] %d pixels redder, %d greener than with no obstacle\n", reddened, greened);
  EXPECT_GT(reddened, 2000);
  EXPECT_GT(greened, 2000);
  EXPECT_LT(turned(*none, *green, true), reddened / 10) << "far zones are not red";
}

}  // namespace
