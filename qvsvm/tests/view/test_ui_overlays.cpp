// The key, cursor and menu-action overlays in whole headless frames of the sample in UI style 2,
// reached as the device reaches them: a key wakes the cursor and frames the focused item, a menu
// action names the view it applied; the fade timers run on the test's tween clock, and the
// pixels read back show each overlay at its alpha over the frame without overlays, until the
// fades have ended. Frames are written as PNG beside the test's output.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "qvsvm_input_messages.h"
#include "qvsvm_key_navigation.h"
#include "qvsvm_menu_screens.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_screen_tables.h"
#include "qvsvm_setting_window.h"
#include "view_mode_test_support.h"

namespace {

using qvsvm_test::SampleCoreBase;
using qvsvm_test::Shell;
using qvsvm_test::TestClockNow;

struct Rgb {
  int r, g, b;
};

struct UiOverlays : SampleCoreBase {
  static constexpr int kW = 1920, kH = 1080;
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartCore(2, kW, kH));
    g_core.store(&core);  // the banner reads the process's core
    ASSERT_EQ(Shell("mkdir -p '" + dir + "/frames'"), 0);
  }
  void TearDown() override {
    g_core.store(nullptr);
    SampleCoreBase::TearDown();
  }
  static void Key(int32_t code) {
    const uint8_t message[3] = {0, kInputKey, (uint8_t)code};
    DispatchInputEvent(message, sizeof message);
  }
  // One whole frame ms after the last on the tween clock; its pixels, bottom row first.
  std::vector<uint8_t> FrameAfter(uint32_t ms, const std::string& name = "") {
    TestClockNow() += ms;
    core.CheckSingleFrame();
    std::vector<uint8_t> rgba = gl_read_rgba(0, 0, kW, kH);
    if (!name.empty()) png_write_rgba_bottom_up(dir + "/frames/" + name + ".png", kW, kH, rgba.data());
    return rgba;
  }
  static Rgb At(const std::vector<uint8_t>& rgba, float x, float y) {
    const uint8_t* p = &rgba[((size_t)(kH - 1 - (int)y) * kW + (size_t)x) * 4];
    return {p[0], p[1], p[2]};
  }
  // The colour c laid at alpha a over the frame's own colour o.
  static Rgb Over(Rgb o, Rgb c, float a) {
    auto mix = [a](int base, int top) { return (int)std::lround(base * (1 - a) + top * a); };
    return {mix(o.r, c.r), mix(o.g, c.g), mix(o.b, c.b)};
  }
  static void ExpectNear(Rgb got, Rgb want, const char* what) {
    EXPECT_NEAR(got.r, want.r, 6) << what;
    EXPECT_NEAR(got.g, want.g, 6) << what;
    EXPECT_NEAR(got.b, want.b, 6) << what;
  }
  // Pixels of a box white in the frame and not in the frame without overlays.
  static int NewWhite(const std::vector<uint8_t>& rgba, const std::vector<uint8_t>& plain, float x0, float y0,
                      float x1, float y1) {
    auto white = [](Rgb p) { return p.r > 230 && p.g > 230 && p.b > 230; };
    int n = 0;
    for (int y = (int)y0; y < (int)y1; ++y)
      for (int x = (int)x0; x < (int)x1; ++x)
        n += white(At(rgba, (float)x, (float)y)) && !white(At(plain, (float)x, (float)y));
    return n;
  }
};

TEST_F(UiOverlays, EachOverlayShowsAtItsAlphaUntilItsFadeEnds) {
  FrameAfter(20);        // the first frame applies the device settings
  view(1)->visible = 0;  // the main screen without the 3D view: screen 4
  FrameAfter(6000);      // past the overlays' start deadlines: every alpha 0
  const std::vector<uint8_t> plain = FrameAfter(20, "overlays_none");
  ASSERT_EQ(CurrentMenuType(), 4);
  ASSERT_EQ(UiFade().key.alpha, 0);
  ASSERT_EQ(UiState().cursor_alpha, 0);

  Key(kRotaryForward);  // wakes the cursor on item 5 of the screen
  FrameAfter(20);       // the timers take the key's triggers: the cursor at once, the frame fades in
  const uint32_t keyed_at = TestClockNow();
  const std::vector<uint8_t> keyed = FrameAfter(20, "overlays_key_cursor");
  ASSERT_EQ(UiFade().key.alpha, 1);
  ASSERT_EQ(UiState().cursor_alpha, 1);
  const int stride = ScreenItemStride(2);
  const ScreenRect item = ScreenTables(2).rects[kScreenSharedRects + stride * 4 + 5];
  const float x = UiState().pointer_pos[0], y = UiState().pointer_pos[1];
  ASSERT_EQ(x, (float)item.x);
  ASSERT_EQ(y, (float)item.y);
  // the frame lies on the item's edges, the ring around the pointer (its corner); inside the item
  // and above the ring neither shows
  const Rgb blue{28, 97, 255}, white{255, 255, 255};
  const float top_mid_x = x + (float)item.width / 2, bottom = y + (float)item.height;
  ExpectNear(At(keyed, top_mid_x, y), blue, "top edge");
  ExpectNear(At(keyed, top_mid_x, bottom), blue, "bottom edge");
  ExpectNear(At(keyed, x + item.width, y + (float)item.height / 2), blue, "right edge");
  ExpectNear(At(keyed, x, y - 14), white, "ring");
  ExpectNear(At(keyed, top_mid_x, y + (float)item.height / 2),
             At(plain, top_mid_x, y + (float)item.height / 2), "inside the item");
  ExpectNear(At(keyed, top_mid_x, y - 12), At(plain, top_mid_x, y - 12), "outside the item");

  // a menu action names the view it applied, centred at the top of the top view
  const rect_i16 v = view(0)->viewport;
  const float banner_x0 = (float)v.left, banner_x1 = (float)v.right, banner_y0 = (float)v.top,
              banner_y1 = (float)v.top + 80;
  EXPECT_EQ(NewWhite(keyed, plain, banner_x0, banner_y0, banner_x1, banner_y1), 0);
  HandleMenuAction(6);  // no action of its own: the view is applied again
  FrameAfter(20);
  const std::vector<uint8_t> named = FrameAfter(20, "overlays_menu_action");
  ASSERT_EQ(UiFade().menu_action.alpha, 1);
  EXPECT_GT(NewWhite(named, plain, banner_x0, banner_y0, banner_x1, banner_y1), 200) << "the view's name";
  EXPECT_EQ(NewWhite(named, plain, banner_x0, banner_y1, banner_x1, banner_y1 + 60), 0) << "below the banner";

  // the key overlay fades out over 500 ms on the first frame past its 5000 ms; half-way through
  // the frame stands at the alpha the timer keeps
  // the key overlay fades out over 500 ms on the first frame past its 5000 ms; half-way through
  // the frame stands at the alpha the timer keeps
  FrameAfter(keyed_at + kKeyOverlayVisibleMs + 1 - TestClockNow());
  EXPECT_EQ(UiFade().key.deadline, 0u) << "fading out";
  const std::vector<uint8_t> fading = FrameAfter(250, "overlays_key_fading");
  const float a = UiFade().key.alpha;
  ASSERT_GT(a, 0.2f);
  ASSERT_LT(a, 0.8f);
  EXPECT_EQ(UiState().cursor_alpha, 1) << "the cursor stays for 9000 ms";

  // after every fade the frame is as without overlays (the menu action applied the view again,
  // so the later frames are held against this one)
  FrameAfter(10000);
  const std::vector<uint8_t> after = FrameAfter(2000, "overlays_ended");
  EXPECT_EQ(UiFade().key.alpha, 0);
  EXPECT_EQ(UiFade().menu_action.alpha, 0);
  EXPECT_EQ(UiState().cursor_alpha, 0);
  ExpectNear(At(fading, top_mid_x, y), Over(At(after, top_mid_x, y), blue, a), "top edge, fading");
  ExpectNear(At(fading, x, y - 14), white, "ring, fading");
  for (const auto& [px, py] :
       std::vector<std::pair<float, float>>{{top_mid_x, y}, {top_mid_x, bottom}, {x, y - 14}})
    ExpectNear(At(after, px, py), At(plain, px, py), "ended");
  EXPECT_EQ(NewWhite(after, plain, banner_x0, banner_y0, banner_x1, banner_y1), 0);

  // the key overlay up again with the pointer moved by a touch: its frame belongs to where the
  // keys put the pointer, so there is none, at the item or around the touch
  const uint8_t press[6] = {0, kInputTouch, 0x02, 0xBC, 0x03, 0x84},  // (700, 900)
      release[6] = {0, kInputTouch, 0xFF, 0xFF, 0xFF, 0xFF};
  DispatchInputEvent(press, sizeof press);
  DispatchInputEvent(release, sizeof release);
  UiState().key_activity = true;  // as a touch on the screens of the key overlay sets it
  FrameAfter(20);
  const std::vector<uint8_t> touched = FrameAfter(20, "overlays_touch");
  ASSERT_EQ(UiState().pointer_pos[0], 700);
  ASSERT_EQ(UiFade().key.alpha, 1);
  EXPECT_EQ(UiState().cursor_alpha, 0) << "a touch asks for no cursor";
  ExpectNear(At(touched, top_mid_x, y), At(after, top_mid_x, y), "the item's top edge");
  auto blue_near = [&](const std::vector<uint8_t>& rgba) {
    int n = 0;
    for (int py = 900 - 120; py < 900 + 120; ++py)
      for (int px = 700 - 150; px < 700 + 150; ++px) {
        const Rgb p = At(rgba, (float)px, (float)py);
        n += std::abs(p.r - blue.r) < 20 && std::abs(p.g - blue.g) < 20 && std::abs(p.b - blue.b) < 20;
      }
    return n;
  };
  EXPECT_EQ(blue_near(touched), blue_near(after));
}

}  // namespace
