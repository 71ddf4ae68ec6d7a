// The view-mode selection through the host functions while the loop renders the sample
// headless (demo off): view requests and triggers switch the frames to the modes their tables
// give; a drag posted as touches turns the 3D view to the eye the test's own orbit arithmetic
// expects (floor points where its own projection from that eye puts them), and the release
// leaves that eye as the mode's 3D parameters; role 1 gives the trailer screens, whose split
// column the split-ratio export moves. Two further host threads call the getters and a neutral
// touch the whole time. Frames are written as PNG. Built also with ThreadSanitizer; a watchdog
// ends the run when the loop or a host thread stands still.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "view/floor_view_support.h"
#include "gl_headless.h"
#include "host/qvsvm_api.h"
#include "host_loop_support.h"
#include "qvsvm_operator_windows.h"
#include "qvsvm_view_orbit.h"
#include "sample.h"
#include "sample_test_support.h"
#include "test_dir.h"

using qvsvm_test::FramePixels;
using qvsvm_test::Shell;

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 480, kHeight = 270;

struct Rgb {
  int r, g, b;
};
Rgb at(const FramePixels& f, int x, int y) {
  const uint8_t* p = &f.rgba[((size_t)(f.height - 1 - y) * (size_t)f.width + (size_t)x) * 4];
  return {p[0], p[1], p[2]};
}
bool background(Rgb c) { return std::max({c.r, c.g, c.b}) <= 30; }

// The share of pixels on a grid inside the rectangle that are not background.
double content(const FramePixels& f, rect_i16 r) {
  int n = 0, shown = 0;
  const int iw = (r.right - r.left) / 10, ih = (r.bottom - r.top) / 10;
  for (int y = r.top + ih; y < r.bottom - ih; y += 3)
    for (int x = r.left + iw; x < r.right - iw; x += 3) {
      ++n;
      shown += !background(at(f, x, y));
    }
  return n ? (double)shown / n : 0;
}

struct ViewSelectionHost : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    ASSERT_EQ(Shell("cp -r '" + qvsvm_test::SharedSample() + "/.' '" + dir + "/'"), 0);
    ASSERT_TRUE(qvsvm_test::UseDisplaySize(dir, kWidth, kHeight));
    gl_pin_driver();
    loop.keep_pixels = true;
    ASSERT_TRUE(loop.Start(dir));
    // the first frame's reply comes before its render starts the views
    FramePixels first;
    ASSERT_TRUE(loop.NextPixels(&first, 1, 60s));
    floor = qvsvm_sample::SampleFloor();
    watchdog = std::make_unique<qvsvm_test::Watchdog>(
        [this] {
          return std::vector<uint64_t>{loop.Progress(),
                                       done.load() ? qvsvm_test::Watchdog::kDone : calls.load()};
        },
        qvsvm_test::Watchdog::kStallLimit);
    callers.emplace_back([this] { call_getters(); });
    callers.emplace_back([this] { call_getters(); });
  }
  void TearDown() override {
    done.store(true);
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(loop.Stop(), 0);
  }
  // The getters and a neutral touch (kind 0 is ignored) beside the test's own calls.
  void call_getters() {
    while (!done.load()) {
      int32_t enabled = 0;
      qvsGetViewSplitRatio(&enabled);
      qvsGetVehicleRole();
      qvsGet3DViewParams(1);
      qvsSet3DViewTouchEvent(0, 1, 1);
      ++calls;
    }
  }
  template <class F>
  void with_core(F f) {
    TQVSVM* core = g_core.load();
    ASSERT_NE(core, nullptr);
    std::lock_guard<CoreMutex> lock(core->mutex);
    f(core);
  }
  // A frame `skip` frames on (the switch's tweens run on the loop's clock).
  FramePixels frame(const std::string& png, int skip = 2) {
    FramePixels f;
    EXPECT_TRUE(loop.NextPixels(&f, skip, 60s));
    if (f.frame) png_write_rgba_bottom_up(qvx_test::test_path(png), f.width, f.height, f.rgba.data());
    return f;
  }
  // Frames pass until the condition holds under the core mutex; false after a minute.
  template <class F>
  bool wait_until(F done_when) {
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      bool ok = false;
      with_core([&](TQVSVM* core) { ok = done_when(core); });
      if (ok) return true;
      FramePixels f;
      if (!loop.NextPixels(&f, 0, 60s)) return false;
    }
    return false;
  }
  int32_t mode() {
    int32_t m = -1;
    with_core([&](TQVSVM* core) { m = core->view_mode.load(); });
    return m;
  }
  rect_i16 viewport(int i) {
    rect_i16 r{};
    with_core([&](TQVSVM* core) { r = core->scene_views[i]->viewport; });
    return r;
  }
  bool visible(int i) {
    bool v = false;
    with_core([&](TQVSVM* core) { v = core->scene_views[i]->visible; });
    return v;
  }

  std::string dir;
  qvsvm_test::HostLoop loop;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> calls{0};
  std::vector<std::thread> callers;
  qvx_scene::Floor floor;
  // last: it watches the members above and goes first; made once the loop runs, since a
  // start-up under a sanitizer on a loaded machine may outlast the stall limit
  std::unique_ptr<qvsvm_test::Watchdog> watchdog;
};

struct Request {
  const char* name;
  bool trigger;
  int32_t value, screen, mode;
  bool top, v3d;
};

TEST_F(ViewSelectionHost, RequestsAndTriggersSwitchTheFrames) {
  const Request rows[] = {
      {"front with the 3D view", false, 4, 1, 13, true, true},
      {"reverse, 2D screen", false, 3, 0, 8, true, false},
      {"trigger top wide", true, 8, 0, 44, true, false},
      {"trigger right, 3D screen", true, 1, 1, 15, true, true},
      {"left, 2D screen", false, 2, 0, 6, true, false},
  };
  for (const Request& r : rows) {
    const int32_t answer =
        r.trigger ? qvsSetTrigerViewMode(r.value, r.screen) : qvsSetViewMode(r.value, r.screen);
    EXPECT_EQ(answer, r.value) << r.name;
    EXPECT_EQ(mode(), r.mode) << r.name;
    const FramePixels f = frame(std::string("selection_mode_") + std::to_string(r.mode) + ".png");
    ASSERT_TRUE(f.frame) << r.name;
    EXPECT_EQ(visible(1), r.v3d) << r.name;
    if (r.v3d) EXPECT_GT(content(f, viewport(1)), 0.35) << r.name << ": the 3D view shows the surround";
    if (visible(0) && viewport(0).right - viewport(0).left > 20)
      EXPECT_GT(content(f, viewport(0)), 0.5) << r.name << ": the top view shows the floor";
  }
}

// The eye on the orbit: azimuth from the vehicle's right, elevation above the floor, around the
// middle of the vehicle.
qvsvm_test::V3 orbit_eye(double azimuth, double elevation, double r, double L) {
  const double a = azimuth * M_PI / 180, e = elevation * M_PI / 180;
  return {std::cos(a) * r * std::cos(e), std::sin(a) * r * std::cos(e) + L / 2, std::sin(e) * r};
}

TEST_F(ViewSelectionHost, DragTurnsTheThreeDimensionalView) {
  ASSERT_EQ(qvsSetViewMode(4, 1), 4);
  ASSERT_EQ(mode(), 13);
  frame("selection_drag_before.png");
  double azimuth = 0, elevation = 0, radius = 0, L = 0;
  with_core([&](TQVSVM* core) {
    azimuth = Orbit().azimuth, elevation = Orbit().elevation, radius = Orbit().radius;
    L = core->vehicle->length;
  });
  EXPECT_EQ(azimuth, 270) << "the views' start-up";
  ASSERT_EQ(qvsSet3DViewTouchEvent(1, 0, 0), 0);
  ASSERT_TRUE(wait_until([](TQVSVM* core) { return core->touch_events.empty(); }));
  for (int step = 1; step <= 5; ++step) ASSERT_EQ(qvsSet3DViewTouchEvent(2, -20 * step, 0), 0);
  const qvsvm_test::V3 want = orbit_eye(azimuth + 28.125, elevation, radius, L);
  ASSERT_TRUE(wait_until([&](TQVSVM* core) {
    const vec4_f32 e = core->scene_views[1]->eye;
    return core->touch_events.empty() && std::fabs(e.x - want.x) < 1 && std::fabs(e.y - want.y) < 1 &&
           std::fabs(e.z - want.z) < 1;
  })) << "the eye reaches the orbit 28.125 degrees on";
  const FramePixels f = frame("selection_drag_after.png");
  qvsvm_test::FloorView v;
  with_core([&](TQVSVM* core) {
    const TQVView* view = core->scene_views[1];
    EXPECT_FLOAT_EQ(Orbit().azimuth, (float)(azimuth + 28.125));
    v.eye = want;
    v.target = {view->target.x, view->target.y, view->target.z};
    v.up = {view->up.x, view->up.y, view->up.z};
    v.fov_deg = view->fov;
    v.left = view->viewport.left, v.top = view->viewport.top, v.right = view->viewport.right,
    v.bottom = view->viewport.bottom;
  });
  int n = 0, good = 0;
  for (double y = -4000; y <= 9000; y += 300)
    for (double x = -4000; x <= 4000; x += 300) {
      if (std::fabs(x) < 1100 && y > -200 && y < 4800) continue;  // under the car
      double px = 0, py = 0;
      if (!qvsvm_test::FloorPosition(v, x, y, &px, &py)) continue;
      if (px < v.left + 4 || px > v.right - 4 || py < v.top + 4 || py > v.bottom - 4) continue;
      if (qvsvm_test::HiddenByTheCar(v.eye, x, y) || !qvsvm_test::ClearOfMarkings(floor, x, y, 250)) continue;
      const Rgb got = at(f, (int)px, (int)py);
      const qvx_scene::Rgb w = qvx_scene::floor_color(floor, x, y);
      ++n;
      good += std::abs(got.r - w.r) <= 30 && std::abs(got.g - w.g) <= 30 && std::abs(got.b - w.b) <= 30;
    }
  printf("[ drag ] %d of %d floor points where the expected eye puts them\n", good, n);
  EXPECT_GE(n, 15);
  EXPECT_GT(good, 0.85 * n);
  ASSERT_EQ(qvsSet3DViewTouchEvent(3, 0, 0), 0);
  ASSERT_TRUE(wait_until([](TQVSVM* core) { return core->touch_events.empty(); }));
  const char* text = qvsGet3DViewParams(0);
  ASSERT_NE(text, nullptr);
  const nlohmann::json j = nlohmann::json::parse(text);
  EXPECT_EQ(j["enable"], true) << text;
  EXPECT_NEAR(j["lookeye_x"].get<double>(), want.x, 1) << text;
  EXPECT_NEAR(j["lookeye_y"].get<double>(), want.y, 1) << text;
  EXPECT_NEAR(j["lookeye_z"].get<double>(), want.z, 1) << text;
}

// Background down the column just right of the split, pictures on both sides of it.
void expect_split_at(const FramePixels& f, double ratio, const char* what) {
  const int gap = (int)std::lround(ratio * f.width) + 2;
  int gap_background = 0, left = 0, right = 0, rows = 0;
  for (int y = f.height / 6; y < f.height * 5 / 6; y += 4, ++rows) {
    gap_background += background(at(f, gap, y));
    left += !background(at(f, gap - 12, y));
    right += !background(at(f, gap + 12, y));
  }
  EXPECT_GT(gap_background, 0.9 * rows) << what << ": the gap at x " << gap;
  EXPECT_GT(left, 0.4 * rows) << what;  // the car and markers are dark too
  EXPECT_GT(right, 0.4 * rows) << what;
}

TEST_F(ViewSelectionHost, RoleOneGivesTheTrailerScreensWithTheirSplit) {
  ASSERT_EQ(qvsSetVehicleRole(1), 0);
  EXPECT_EQ(qvsGetVehicleRole(), 1);
  with_core([](TQVSVM*) { OperatorUi().role_view_request = true; });  // the lists are re-applied
  ASSERT_TRUE(wait_until([](TQVSVM* core) { return core->view_mode.load() == 46; }));
  expect_split_at(frame("selection_trailer.png", 60), 0.3, "the start split");
  EXPECT_EQ(qvsSetViewSplitRatio(1, 0.5f), 0);
  int32_t enabled = 0;
  EXPECT_FLOAT_EQ(qvsGetViewSplitRatio(&enabled), 0.5f);
  EXPECT_EQ(enabled, 1);
  expect_split_at(frame("selection_trailer_split_half.png", 60), 0.5, "split at one half");
  EXPECT_EQ(qvsSetViewSplitRatio(0, 0.5f), 0);
  expect_split_at(frame("selection_trailer_split_off.png", 60), 0.3, "split off");
}

}  // namespace
