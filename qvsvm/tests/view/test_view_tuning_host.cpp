// The view-tuning host functions while the loop renders the sample headless: a test thread sets
// the top view, the car, the blend areas, the 2D view and a custom top-view image and reads the
// frames back (written as PNG), while two further host threads call the getters and the neutral
// setters the whole time. Built also with ThreadSanitizer; a watchdog ends the run when the loop
// or a host thread stands still for 10 s.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gl_headless.h"
#include "host/qvsvm_api.h"
#include "host_loop_support.h"
#include "qvsvm_single_cam_setup.h"
#include "render/qvsvm_render_resources.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "sample_test_support.h"
#include "scene/qvsvm_surround.h"
#include "test_dir.h"

using qvsvm_test::FramePixels;
using qvsvm_test::Shell;

namespace {

using namespace std::chrono_literals;

constexpr int kDeviceWidth = 1280;  // the sample's capture images

struct Rgb {
  int r, g, b;
};
// Pixel (x, y) with y counted from the top.
Rgb at(const FramePixels& f, int x, int y) {
  const uint8_t* p = &f.rgba[((size_t)(f.height - 1 - y) * (size_t)f.width + (size_t)x) * 4];
  return {p[0], p[1], p[2]};
}
int distance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// The test's own arithmetic of the orthographic top view: the eye above (eye_x, eye_y), the
// view's up vector along the floor, its rectangle and its viewport (display pixels, top row 0).
struct OrthoTopView {
  double eye_x, eye_y, up_x, up_y;
  double left, top, right, bottom;
  rect_i16 vp;
};
// Where a floor point lands; false outside the view.
bool pixel_of(const OrthoTopView& v, double x, double y, double* px, double* py) {
  const double dx = x - v.eye_x, dy = y - v.eye_y;
  const double cx = v.up_y * dx - v.up_x * dy, cy = v.up_x * dx + v.up_y * dy;  // side = forward x up
  const double nx = (2 * cx - (v.left + v.right)) / (v.right - v.left);
  const double ny = (2 * cy - (v.top + v.bottom)) / (v.top - v.bottom);
  if (!(std::fabs(nx) < 1 && std::fabs(ny) < 1)) return false;
  *px = v.vp.left + (nx + 1) / 2 * (v.vp.right - v.vp.left);
  *py = v.vp.top + (1 - ny) / 2 * (v.vp.bottom - v.vp.top);
  return true;
}
// The floor point a display position shows.
void floor_of(const OrthoTopView& v, double px, double py, double* x, double* y) {
  const double nx = 2 * (px - v.vp.left) / (v.vp.right - v.vp.left) - 1;
  const double ny = 1 - 2 * (py - v.vp.top) / (v.vp.bottom - v.vp.top);
  const double cx = (nx * (v.right - v.left) + v.left + v.right) / 2;
  const double cy = (ny * (v.top - v.bottom) + v.top + v.bottom) / 2;
  *x = v.eye_x + cx * v.up_y + cy * v.up_x;
  *y = v.eye_y - cx * v.up_x + cy * v.up_y;
}

// Whether the 3 x 3 block around (x, y) is of one colour: a pixel or two of error keeps it.
bool uniform_around(const FramePixels& f, int x, int y) {
  if (x < 1 || y < 1 || x >= f.width - 1 || y >= f.height - 1) return false;
  const Rgb c = at(f, x, y);
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i)
      if (distance(at(f, x + i, y + j), c) > 8) return false;
  return true;
}

// Of the pixels of `to` whose floor point `from` shows in a uniform block: the share of equal
// colours, with `to`'s view mapped by the arithmetic (mapped) or taken as the same pixel.
struct Agreement {
  int compared = 0, mapped = 0, same_pixel = 0;
};
Agreement agreement(const FramePixels& from, const OrthoTopView& fv, const FramePixels& to,
                    const OrthoTopView& tv) {
  Agreement a;
  for (int y = tv.vp.top + 2; y < tv.vp.bottom - 2; y += 2)
    for (int x = tv.vp.left + 2; x < tv.vp.right - 2; x += 2) {
      double fx = 0, fy = 0, px = 0, py = 0;
      floor_of(tv, x + 0.5, y + 0.5, &fx, &fy);
      if (!pixel_of(fv, fx, fy, &px, &py) || !uniform_around(from, (int)px, (int)py)) continue;
      ++a.compared;
      a.mapped += distance(at(from, (int)px, (int)py), at(to, x, y)) <= 24;
      a.same_pixel += distance(at(from, x, y), at(to, x, y)) <= 24;
    }
  return a;
}

struct ViewTuningHost : ::testing::Test {
  void SetUp() override {
    dir = qvsvm_test::FreshDir();
    ASSERT_EQ(Shell("cp -r '" + qvsvm_test::SharedSample() + "/.' '" + dir + "/'"), 0);
    ASSERT_TRUE(qvsvm_test::UseDisplaySize(dir, 480, 270));
    gl_pin_driver();
    loop.keep_pixels = true;
    ASSERT_TRUE(loop.Start(dir));
  }
  void TearDown() override { EXPECT_EQ(loop.Stop(), 0); }

  // f(core) under the core mutex, as the loop's own switches would run.
  template <class F>
  void with_core(F f) {
    TQVSVM* core = g_core.load();
    ASSERT_NE(core, nullptr);
    std::lock_guard<CoreMutex> lock(core->mutex);
    f(core);
  }
  // A frame that shows the calls made so far (a queued rebuild included), kept as PNG.
  FramePixels frame(const std::string& png) {
    FramePixels f;
    EXPECT_TRUE(loop.NextPixels(&f, 2, 60s));
    if (f.frame) png_write_rgba_bottom_up(qvx_test::test_path(png), f.width, f.height, f.rgba.data());
    return f;
  }
  OrthoTopView top_view(double eye_y, double up_x, double up_y, const double ortho[4]) {
    OrthoTopView v{0, eye_y, up_x, up_y, ortho[0], ortho[1], ortho[2], ortho[3], {}};
    with_core([&](TQVSVM* core) { v.vp = core->scene_views[0]->viewport; });
    return v;
  }
  double length() {
    double L = 0;
    with_core([&](TQVSVM* core) { L = core->vehicle->length; });
    return L;
  }

  void CheckTopView();
  void CheckModel();
  void CheckBlendAreas();
  void CheckCustomTopView();
  void Check2DView();

  std::string dir;
  qvsvm_test::HostLoop loop;
  FramePixels front_90;  // the top view from the front, turned by 90 degrees
  OrthoTopView front_90_view{};
};

std::string top_view_text(const char* origin, double angle, const double o[4]) {
  char text[256];
  snprintf(text, sizeof text,
           R"({"enable":true,"preserve_aspect_ratio":false,"rotate_origin":"%s","rotate_angle":%g,)"
           R"("ortho":{"left":%g,"top":%g,"right":%g,"bottom":%g}})",
           origin, angle, o[0], o[1], o[2], o[3]);
  return text;
}

// The centred view, then a new rectangle from the front turned by 90 degrees: the colour each
// floor point shows moves to where the orthographic arithmetic puts it.
void ViewTuningHost::CheckTopView() {
  with_core([](TQVSVM* core) { core->scene_views[0]->perspective = 0; });  // as the mode switch sets it
  const double centred_ortho[4] = {-3500, 5000, 3500, -5000}, front_ortho[4] = {-2500, 2200, 3500, -2200};
  ASSERT_EQ(qvsSetTopViewParams(top_view_text("Center", 0, centred_ortho).c_str()), 0);
  const FramePixels centred = frame("top_view_centred.png");
  ASSERT_EQ(qvsSetTopViewParams(top_view_text("Front", 90, front_ortho).c_str()), 0);
  front_90 = frame("top_view_front_90.png");
  ASSERT_TRUE(centred.frame && front_90.frame);
  const double L = length();
  front_90_view = top_view(L, -1, 0, front_ortho);
  const Agreement a = agreement(centred, top_view(L / 2, 0, 1, centred_ortho), front_90, front_90_view);
  printf("[ top view ] %d points: %d where the arithmetic puts them, %d at the same pixel\n", a.compared,
         a.mapped, a.same_pixel);
  EXPECT_GT(a.compared, 400);
  EXPECT_GT(a.mapped, 0.9 * a.compared);
  EXPECT_LT(a.same_pixel, 0.7 * a.compared);
}

// Where the car's front edge meets the empty floor below the car (the clear colour) along the
// row, scanning forward from x.
int front_edge(const FramePixels& f, int x, int y, int right) {
  while (x < right && distance(at(f, x, y), {18, 18, 18}) > 3) ++x;
  return x;
}

// The car's placement in model units: its front edge in the turned top view moves forward (to
// the right) and back by the translation times the model's scale.
void ViewTuningHost::CheckModel() {
  double cx = 0, cy = 0;
  ASSERT_TRUE(pixel_of(front_90_view, 0, length() / 2, &cx, &cy));
  double model_scale = 0;
  with_core([&](TQVSVM*) { model_scale = VehicleRenderer().scale[1]; });
  const OrthoTopView& v = front_90_view;
  const double px_per_mm = (v.vp.right - v.vp.left) / (v.right - v.left);
  const int edge = front_edge(front_90, (int)cx, (int)cy, v.vp.right);
  for (const double dy : {0.4, -0.4}) {
    char text[256];
    snprintf(text, sizeof text,
             R"({"enable":true,"preserve_aspect_ratio":false,"translate":{"x":0,"y":%g,"z":0},)"
             R"("scale":{"x":1,"y":1,"z":1}})",
             dy);
    ASSERT_EQ(qvsSetModelParams(text), 0);
    const FramePixels moved = frame(dy > 0 ? "model_forward.png" : "model_back.png");
    ASSERT_TRUE(moved.frame);
    const double shift = front_edge(moved, (int)cx, (int)cy, v.vp.right) - edge;
    printf("[ model    ] moved by %g: the front edge by %g pixels, %g expected\n", dy, shift,
           dy * model_scale * px_per_mm);
    EXPECT_NEAR(shift, dy * model_scale * px_per_mm, 2.5) << "moved by " << dy;
    EXPECT_GT(std::fabs(shift), 4);
  }
  EXPECT_EQ(
      qvsSetModelParams(R"({"enable":false,"preserve_aspect_ratio":false,"translate":{"x":0,"y":0,"z":0},)"
                        R"("scale":{"x":1,"y":1,"z":1}})"),
      0);
}

// Each camera surface's index range of both meshes, by its name.
using Ranges = std::vector<std::pair<std::string, std::pair<int32_t, int32_t>>>;
Ranges surface_ranges(TQVSVM* core, int view) {
  Ranges r;
  TQVView* v = core->scene_views[view];
  for (int32_t i = 0; i < v->ChildCount(); ++i)
    if (auto* s = dynamic_cast<TQVProjSurface*>(v->ChildAt(i)))
      r.push_back({s->name, {s->first_index, s->index_count}});
  return r;
}

// The ranges rebuilt after the blend-area setter are the ones its angles give, over the mesh
// profile length the built-in angles' front range shows.
void ViewTuningHost::CheckBlendAreas() {
  Ranges before[2];
  with_core([&](TQVSVM* core) {
    for (int v = 0; v < 2; ++v) before[v] = surface_ranges(core, v);
  });
  ASSERT_EQ(qvsSetBlendAreaParams(R"({"enable":true,"front_view_angle":30,"front_blend_angle":20,)"
                                  R"("rear_view_angle":60,"rear_blend_angle":25})"),
            0);
  frame("blend_areas.png");
  QV_PROJ_SURFACE_SETTINGS builtin, tuned;
  tuned.front_view_angle = 30, tuned.front_blend_angle = 20, tuned.rear_view_angle = 60,
  tuned.rear_blend_angle = 25;
  uint16_t s0[8], s1[8];
  FillSectorTable(s0, builtin);
  FillSectorTable(s1, tuned);
  with_core([&](TQVSVM* core) {
    for (int v = 0; v < 2; ++v) {
      const Ranges after = surface_ranges(core, v);
      ASSERT_EQ(after.size(), 4u);
      ASSERT_EQ(before[v].size(), 4u);
      const int32_t front_count = before[v][0].second.second;
      ASSERT_EQ(before[v][0].first, "front");
      const int32_t m = (front_count / 6 - 1) / (s0[3] - s0[0]);
      for (const auto& [name, range] : after) {
        int32_t first = 0, count = 0;
        ASSERT_TRUE(ProjSurfaceIndexRange(name.c_str(), m + 1, s1, &first, &count));
        EXPECT_EQ(range.first, first) << "view " << v << " " << name;
        EXPECT_EQ(range.second, count) << "view " << v << " " << name;
      }
      EXPECT_NE(after, before[v]);
    }
  });
}

// An image stored for the top-view key and switched on fills the top view: the sample writer's
// image has blue 128 everywhere, which the floor does not.
void ViewTuningHost::CheckCustomTopView() {
  const std::string image = dir + "/custom_top_view.png";
  qvsvm_test::WritePng(image, 64, 64);
  EXPECT_EQ(qvsAddTuneFileToStorage(image.c_str(), 1), 0);
  EXPECT_EQ(qvsSetCustomTopviewLayer(1), 0);
  const FramePixels shown = frame("custom_top_view.png");
  EXPECT_EQ(qvsSetCustomTopviewLayer(0), 0);
  ASSERT_TRUE(shown.frame);
  const rect_i16 vp = front_90_view.vp;
  // the writer's pixels are (x, y, 128): red and green stay below 64 over the stretched image
  int pattern = 0, n = 0, red_low = 255, red_high = 0;
  for (int y = vp.top + 2; y < vp.bottom - 2; ++y)
    for (int x = vp.left + 2; x < vp.right - 2; ++x, ++n) {
      const Rgb c = at(shown, x, y);
      pattern += std::abs(c.b - 128) <= 12 && c.r < 72 && c.g < 72;
      red_low = std::min(red_low, c.r), red_high = std::max(red_high, c.r);
    }
  EXPECT_GT(pattern, 0.9 * n);
  EXPECT_GT(red_high - red_low, 40) << "the image is stretched over the view";
}

// Mean colour difference between `turned` and `base` sampled through a turn by `deg` about c,
// over a disk in the middle of the viewport.
double turn_error(const FramePixels& base, const FramePixels& turned, rect_i16 vp, double cx, double cy,
                  double deg) {
  const double a = deg * M_PI / 180, mx = (vp.left + vp.right) / 2.0, my = (vp.top + vp.bottom) / 2.0;
  const double radius = 0.35 * std::min(vp.right - vp.left, vp.bottom - vp.top);
  double sum = 0;
  int n = 0;
  for (int y = vp.top; y < vp.bottom; ++y)
    for (int x = vp.left; x < vp.right; ++x) {
      if (std::hypot(x - mx, y - my) > radius) continue;
      const double dx = x - cx, dy = y - cy;
      const int bx = (int)std::lround(cx + std::cos(a) * dx - std::sin(a) * dy);
      const int by = (int)std::lround(cy + std::sin(a) * dx + std::cos(a) * dy);
      if (bx < vp.left || by < vp.top || bx >= vp.right || by >= vp.bottom) continue;
      const Rgb p = at(turned, x, y), q = at(base, bx, by);
      sum += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b);
      ++n;
    }
  return n ? sum / n : 1e9;
}

// With the 3D view hidden and no 2D view drawn the capture is not taken (138 after about a
// second); with the camera view drawn it is (0). A rotation of 10 degrees turns the camera
// picture about the point the captured base matrix puts its centre.
void ViewTuningHost::Check2DView() {
  const char* neutral =
      R"({"enable":true,"aspect":false,"translate":{"x":0,"y":0},"scale":{"x":1,"y":1},"rotate":0})";
  with_core([](TQVSVM* core) {
    core->scene_views[1]->visible = 0;
    Resources().switches.single_camera_view = false;
    // the rear camera straight behind the car, not the start-up's fitted front view: its
    // picture turns rigidly about the base matrix's centre
    CamView2D() = CamView2DState{};
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qvsSet2DViewParams(neutral), 138);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
  with_core([](TQVSVM*) { Resources().switches.single_camera_view = true; });
  EXPECT_EQ(qvsSet2DViewParams(neutral), 0);
  const FramePixels upright = frame("view_2d_rotate_0.png");
  EXPECT_EQ(
      qvsSet2DViewParams(R"({"enable":true,"aspect":false,"translate":{"x":0,"y":0},"scale":{"x":1,"y":1},)"
                         R"("rotate":10})"),
      0);
  const FramePixels turned = frame("view_2d_rotate_10.png");
  ASSERT_TRUE(upright.frame && turned.frame);
  rect_i16 vp{};
  double cx = 0, cy = 0;
  with_core([&](TQVSVM* core) {
    vp = core->scene_views[1]->viewport;
    const mat4_t& base = core->tune.views_2d.at(core->view_mode).projection;
    cx = (vp.left + vp.right) / 2.0 + base.m[12] * kDeviceWidth / 2;
    cy = (vp.top + vp.bottom) / 2.0 - base.m[13] * kDeviceWidth / 2;
  });
  const double e10 = turn_error(upright, turned, vp, cx, cy, 10),
               e0 = turn_error(upright, turned, vp, cx, cy, 0),
               e_10 = turn_error(upright, turned, vp, cx, cy, -10);
  printf("[ 2D view  ] turned about %.1f, %.1f: error %.1f at +10, %.1f at 0, %.1f at -10 degrees\n", cx, cy,
         e10, e0, e_10);
  EXPECT_LT(e10, 0.5 * e0);
  EXPECT_LT(e10, 0.5 * e_10);
}

// Two host threads call the getters and the setters that change nothing drawn, the whole time.
void NeutralCalls(const std::atomic<bool>& stop, std::atomic<uint64_t>* progress) {
  const std::string reorder = qvsGetReorderMap() ? qvsGetReorderMap() : "";
  while (!stop.load()) {
    std::this_thread::sleep_for(1ms);
    EXPECT_EQ(qvsGetLoadMasterState(), 1);
    EXPECT_NE(qvsGetModelParams(), nullptr);
    EXPECT_NE(qvsGetBlendAreaParams(), nullptr);
    EXPECT_GE(qvsGetCustomTopviewLayer(), 0);
    EXPECT_EQ(qvsSetConsumer("Fleet"), 0);
    EXPECT_EQ(qvsSetReorderMap(reorder.c_str()), 0);
    if (char* path = qvsGetCustomTopviewFile()) free(path);
    free(qvsGetCustomVehicleFile());
    ++*progress;
  }
  *progress = qvsvm_test::Watchdog::kDone;
}

TEST_F(ViewTuningHost, SettersFromHostThreadsChangeWhatTheLoopDraws) {
  frame("first_frame.png");
  EXPECT_EQ(qvsGetLoadMasterState(), 1) << "a frame was rendered";
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> progress[2] = {};
  qvsvm_test::Watchdog watchdog(
      [&] {
        return std::vector<uint64_t>{loop.Progress(), progress[0], progress[1]};
      },
      qvsvm_test::Watchdog::kStallLimit);
  std::thread a(NeutralCalls, std::cref(stop), &progress[0]), b(NeutralCalls, std::cref(stop), &progress[1]);
  CheckTopView();
  if (!HasFatalFailure()) CheckModel();
  if (!HasFatalFailure()) CheckCustomTopView();
  CheckBlendAreas();
  Check2DView();
  stop = true;
  a.join();
  b.join();
}

}  // namespace
