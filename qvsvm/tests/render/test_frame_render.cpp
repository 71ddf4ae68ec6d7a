// The frame renderer on the sample data: the top view of a written frame shows the synthetic
// floor where the test's own camera arithmetic puts it, every board crossing of the floor
// within a pixel of it; the demo moves the written frames; in the core itself, the switch sync,
// the gear-'T' move, the order of the 3D pass's draws, the hidden 3D view's surfaces, and the
// vehicle view's "Plane", flat-car and custom-quad cases.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <cmath>
#include <string>
#include <vector>

#include "calib/qvsvm_mastercal.h"
#include "core_on_sample_support.h"
#include "core_test_support.h"
#include "host_loop_support.h"
#include "view/floor_view_support.h"
#include "gl_headless.h"
#include "host/qvsvm_api.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "qvx/image/qvx_corner.h"
#include "qvs_host.h"
#include "qvsvm_dpgl_set.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_view_mode_state.h"
#include "qvsvm_view_switch.h"
#include "render/qvsvm_disp.h"
#include "render/qvsvm_dpgl.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_render_resources.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "sample.h"
#include "sample_test_support.h"
#include "scene/qvsvm_classes.h"
#include "scene_test_support.h"
#include "test_dir.h"

#include <stb/stb_image.h>

using qvsvm_test::M4;
using qvsvm_test::ReadFile;
using qvsvm_test::Shell;

namespace {

// --- the test's own view arithmetic ------------------------------------------------------------

using qvsvm_test::cross;
using qvsvm_test::dot;
using qvsvm_test::sub;
using qvsvm_test::unit;
using qvsvm_test::V3;

using TopView = qvsvm_test::FloorView;

// Where a floor point lands in the display picture, as a continuous position (top row first,
// pixel (i, j) spanning [i, i + 1) x [j, j + 1)); false behind the eye or outside the view.
bool floor_position(const TopView& v, double x, double y, double* px, double* py) {
  return qvsvm_test::FloorPosition(v, x, y, px, py);
}

// The pixel a floor point lands in.
bool floor_pixel(const TopView& v, double x, double y, int* px, int* py) {
  double fx = 0, fy = 0;
  if (!floor_position(v, x, y, &fx, &fy)) return false;
  *px = (int)std::floor(fx);
  *py = (int)std::floor(fy);
  return true;
}

// View 0 as start-up and the first frame set it on the sample: above the car's middle,
// looking straight down with y up the picture, in the right part of the 1280 x 720 display
// ("NORMAL  " of style 0, 5 pixels between the views).
TopView sample_top_view() {
  const double L = qvsvm_sample::kVehicleLength;
  const int W = qvsvm_sample::kDisplayWidth, H = qvsvm_sample::kDisplayHeight;
  TopView v{{0, L / 2 - 1, 13700}, {0, L / 2, 0}, {0, 1, 0}, true, 45};
  v.left = (int)(0.625 * W + 2.5);
  v.top = (int)(0.003125 * H + 2.5);
  v.right = (int)(0.996875 * W - 2.5);
  v.bottom = (int)(0.8334 * H - 2.5);
  return v;
}

// View 1 as start-up leaves it on the sample without the demo: behind the car, looking at
// its middle, in the left part of the display.
TopView sample_3d_view() {
  const double L = qvsvm_sample::kVehicleLength;
  const int W = qvsvm_sample::kDisplayWidth, H = qvsvm_sample::kDisplayHeight;
  TopView v{{0, -3000, 2000}, {0, L / 2, 100}, {0, 0, 1}, true, 45};
  v.left = (int)(0.003125 * W + 2.5);
  v.top = (int)(0.003125 * H + 2.5);
  v.right = (int)(0.625 * W - 2.5);
  v.bottom = (int)(0.8334 * H - 2.5);
  return v;
}

// The two views in a frame of the running core: its first frame applies the device settings,
// and style 0's always put the top view on the left, the 3D view on the right (the same sizes).
TopView host_top_view() {
  TopView v = sample_top_view();
  v.left = (int)(0.003125 * qvsvm_sample::kDisplayWidth + 2.5);
  v.right = (int)(0.375 * qvsvm_sample::kDisplayWidth - 2.5);
  return v;
}
TopView host_3d_view() {
  TopView v = sample_3d_view();
  v.left = (int)(0.375 * qvsvm_sample::kDisplayWidth + 2.5);
  v.right = (int)(0.996875 * qvsvm_sample::kDisplayWidth - 2.5);
  return v;
}

// Whether the car hides the floor point from the eye (straight above it in an orthographic view).
bool behind_the_car(const TopView& v, double x, double y) {
  return qvsvm_test::HiddenByTheCar(v.perspective ? v.eye : V3{x, y, 1e7}, x, y);
}

// A floor point whose colour is the same 250 mm around it.
bool clear_of_markings(const qvx_scene::Floor& floor, double x, double y) {
  return qvsvm_test::ClearOfMarkings(floor, x, y, 250);
}

// The point nearest (x, y) on a 100 mm grid within 800 mm that is clear of markings.
bool clear_point_near(const qvx_scene::Floor& floor, double x, double y, double* fx, double* fy) {
  for (int r = 0; r <= 8; ++r)
    for (int i = -r; i <= r; ++i)
      for (int j = -r; j <= r; ++j) {
        if (std::max(std::abs(i), std::abs(j)) != r) continue;
        if (!clear_of_markings(floor, x + 100 * i, y + 100 * j)) continue;
        *fx = x + 100 * i, *fy = y + 100 * j;
        return true;
      }
  return false;
}

struct SampleRun : qvsvm_test::FreshSample {
  // The host on the sample without a window for `frames` frames, writing every `every`th;
  // false with its error output in *error when it fails.
  bool RunHost(int frames, int every, std::string* error) {
    const std::string cmd = "cd '" + dir + "' && mkdir -p frames && env -u DISPLAY " +
                            qvsvm_test::kHostSanitizerEnv + " QVSVM_DEVICE_ROOT='" + dir +
                            "/root' QVSVM_APPDATA='" + dir +
                            "/app' " QVSVM_HOST_HANG_GUARD QVSVM_HOST_PATH " --core " QVSVM_CORE_PATH
                            " --frames frames --every " +
                            std::to_string(every) + " --exit-after " + std::to_string(frames) +
                            " -- svm.cfg < /dev/null > out.txt 2> err.txt";
    const bool ok = Shell(cmd) == 0;
    if (!ok) *error = ReadFile(dir + "/err.txt");
    return ok;
  }
};

// Floor points in front of, behind, left and right of the car, each in its camera's own
// sector of the top view, show the floor's colour in a frame the host wrote.
TEST_F(SampleRun, TopViewShowsTheFloorWhereTheViewPutsIt) {
  std::string error;
  ASSERT_TRUE(RunHost(3, 3, &error)) << error;
  int w = 0, h = 0, n = 0;
  uint8_t* px = stbi_load((dir + "/frames/frame_000003.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr) << ReadFile(dir + "/out.txt");
  ASSERT_EQ(w, qvsvm_sample::kDisplayWidth);
  ASSERT_EQ(h, qvsvm_sample::kDisplayHeight);

  const double L = qvsvm_sample::kVehicleLength;
  struct Point {
    const char* camera;
    double x, y;
  };
  const Point points[] = {
      {"front", -1200, L + 1400},   {"front", 1300, L + 2200},    {"rear", -1300, -1500},
      {"rear", 1200, -2300},        {"left", -1250, L / 2 + 500}, {"left", -1250, L / 2 - 500},
      {"right", 1250, L / 2 + 500}, {"right", 1250, L / 2 - 500},
  };
  const qvx_scene::Floor floor = qvsvm_sample::SampleFloor();
  const TopView view = host_top_view();
  int checked = 0;
  for (const Point& p : points) {
    SCOPED_TRACE(std::string(p.camera) + " near " + std::to_string(p.x) + ", " + std::to_string(p.y));
    double fx = 0, fy = 0;
    ASSERT_TRUE(clear_point_near(floor, p.x, p.y, &fx, &fy)) << "markings all around";
    int x = 0, y = 0;
    ASSERT_TRUE(floor_pixel(view, fx, fy, &x, &y));
    ASSERT_TRUE(x > view.left && x < view.right - 1 && y > view.top && y < view.bottom - 1);
    const uint8_t* got = px + ((size_t)y * (size_t)w + (size_t)x) * 3;
    const qvx_scene::Rgb want = qvx_scene::floor_color(floor, fx, fy);
    EXPECT_NEAR(got[0], want.r, 12) << "pixel " << x << ", " << y;
    EXPECT_NEAR(got[1], want.g, 12) << "pixel " << x << ", " << y;
    EXPECT_NEAR(got[2], want.b, 12) << "pixel " << x << ", " << y;
    ++checked;
  }
  EXPECT_EQ(checked, 8);
  stbi_image_free(px);
}

// The interior crossings of every board of the sample floor that a view shows: the crossing
// and the part of its four squares that the refinement window covers lie in the view (clear
// of its edge by the window) and are not hidden by the car.
struct ViewCorner {
  double x, y;  // expected position in the picture (continuous)
  int window;   // half-width of the refinement window, from the squares' size there
};
std::vector<ViewCorner> corners_in_view(const TopView& v, const qvx_scene::Floor& floor) {
  std::vector<ViewCorner> out;
  for (const qvx_scene::Checkerboard& b : floor.boards) {
    const double a = b.angle_deg * M_PI / 180;
    const double ux = std::cos(a) * b.square, uy = std::sin(a) * b.square;  // one square along U, V
    const double vx = -uy, vy = ux;
    for (int i = 1; i < b.cols; ++i)
      for (int j = 1; j < b.rows; ++j) {
        const double x = b.x + i * ux + j * vx, y = b.y + i * uy + j * vy;
        ViewCorner c{};
        if (!floor_position(v, x, y, &c.x, &c.y) || behind_the_car(v, x, y)) continue;
        double side = 1e9;  // the smallest distance to a neighbouring crossing in the picture
        bool in_view = true;
        for (const auto& [di, dj] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          double nx = 0, ny = 0;
          in_view = in_view && floor_position(v, x + di * ux + dj * vx, y + di * uy + dj * vy, &nx, &ny);
          side = std::fmin(side, std::hypot(nx - c.x, ny - c.y));
        }
        c.window = (int)std::clamp(std::floor(side / 2 - 1), 2.0, 5.0);
        // the window's reach into each square, in squares, along both of its sides
        const double r = std::fmin(0.5, (c.window + 1) / side);
        for (const auto& [di, dj] : {std::pair{1, 1}, {1, -1}, {-1, 1}, {-1, -1}}) {
          const double px = x + r * (di * ux + dj * vx), py = y + r * (di * uy + dj * vy);
          double qx = 0, qy = 0;
          in_view = in_view && floor_position(v, px, py, &qx, &qy) && !behind_the_car(v, px, py);
        }
        const double margin = c.window + 3;
        if (in_view && c.x > v.left + margin && c.x < v.right - margin && c.y > v.top + margin &&
            c.y < v.bottom - margin)
          out.push_back(c);
      }
  }
  return out;
}

// Interior crossings of all the floor's boards.
size_t floor_crossings(const qvx_scene::Floor& floor) {
  size_t n = 0;
  for (const qvx_scene::Checkerboard& b : floor.boards) n += (size_t)(b.cols - 1) * (size_t)(b.rows - 1);
  return n;
}

struct CornerErrors {
  int count = 0, found = 0;
  double worst = 0, mean = 0;
};

// The corner refinement of the marker search, started at each expected position in the grey
// picture; a crossing it does not accept, or one without an X-corner's ring, counts as missing.
CornerErrors refine_corners(const std::vector<uint8_t>& gray, int w, int h,
                            const std::vector<ViewCorner>& at) {
  CornerErrors e;
  const qv::size2_i16 size = {(int16_t)w, (int16_t)h};
  const qv::term_criteria eps = {qv::QV_TERM_BOTH, 40, 1e-3f};
  for (const ViewCorner& c : at) {
    ++e.count;
    qv::vec2_f32 p = {PositionToPixelIndex((float)c.x), PositionToPixelIndex((float)c.y)};
    int8_t status = 0;
    qv::FindCornerSubPix(gray.data(), size, {1, (int16_t)w}, &p, 1, {(int16_t)c.window, (int16_t)c.window},
                         {-1, -1}, &eps, &status);
    const auto ring = [&](int type) {
      return qv::check_xcorner_ring(nullptr, gray.data(), size, {1, (int16_t)w}, &p, type) == 1;
    };
    if (status <= 0 || !(ring(3) || ring(4))) {
      ADD_FAILURE() << "no crossing found near " << c.x << ", " << c.y << " (status " << (int)status
                    << ", at " << PixelIndexToPosition(p.x) << ", " << PixelIndexToPosition(p.y) << ")";
      continue;
    }
    const double d = std::hypot(PixelIndexToPosition(p.x) - c.x, PixelIndexToPosition(p.y) - c.y);
    ++e.found;
    e.worst = std::fmax(e.worst, d);
    e.mean += d;
  }
  if (e.found) e.mean /= e.found;
  return e;
}

// Every crossing of the boards that each view shows lies in the grey picture where the test's
// own arithmetic of the view puts it, within the view's bound in pixels.
struct CrossingView {
  const char* name;
  TopView view;
  size_t at_least;
  double bound;
};
void expect_crossings_where_the_views_put_them(const std::vector<uint8_t>& gray, int w, int h,
                                               const std::vector<CrossingView>& views) {
  const qvx_scene::Floor floor = qvsvm_sample::SampleFloor();
  for (const CrossingView& v : views) {
    SCOPED_TRACE(v.name);
    const std::vector<ViewCorner> at = corners_in_view(v.view, floor);
    EXPECT_GE(at.size(), v.at_least) << "crossings the view shows";
    const CornerErrors e = refine_corners(gray, w, h, at);
    EXPECT_EQ(e.found, e.count);
    EXPECT_LE(e.worst, v.bound);
    printf("%s: %d crossings, worst %.3f px, mean %.3f px\n", v.name, e.found, e.worst, e.mean);
    testing::Test::RecordProperty(std::string(v.name) + " worst", std::to_string(e.worst));
    testing::Test::RecordProperty(std::string(v.name) + " mean", std::to_string(e.mean));
  }
}

// Grey pixels of a written frame inside a view's rectangle, rows top first; empty when the
// frame cannot be read.
std::vector<uint8_t> view_pixels(const std::string& path, const TopView& v) {
  int w = 0, h = 0, n = 0;
  uint8_t* px = stbi_load(path.c_str(), &w, &h, &n, 1);
  std::vector<uint8_t> out;
  if (!px || v.right > w || v.bottom > h) {
    stbi_image_free(px);
    return out;
  }
  for (int y = v.top; y < v.bottom; ++y) out.insert(out.end(), px + y * w + v.left, px + y * w + v.right);
  stbi_image_free(px);
  return out;
}

// Frames 10, 20 and 30 of a headless run on the sample as it stands, as `make run` writes
// them (the earlier frames removed first), the 3D view of each.
std::vector<std::vector<uint8_t>> three_3d_views(SampleRun* run) {
  std::vector<std::vector<uint8_t>> views;
  std::string error;
  if (Shell("rm -rf '" + run->dir + "/frames'") != 0 || !run->RunHost(30, 10, &error)) {
    ADD_FAILURE() << error;
    return views;
  }
  for (int frame : {10, 20, 30}) {
    char name[32];
    snprintf(name, sizeof name, "/frames/frame_%06d.png", frame);
    views.push_back(view_pixels(run->dir + name, host_3d_view()));
    EXPECT_FALSE(views.back().empty()) << name;
  }
  return views;
}

size_t distinct(const std::vector<std::vector<uint8_t>>& views) {
  std::vector<std::vector<uint8_t>> seen;
  for (const auto& v : views)
    if (std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(v);
  return seen.size();
}

// With the demo on, as `make run` writes the sample, the eye of the 3D view orbits the car and
// the steering turns its front wheels: three written frames are not alike there. With the
// demo off they are. The contact sheet of the demo frames holds all three side by side.
TEST_F(SampleRun, DemoFramesMoveAndTheContactSheetHoldsThem) {
  EXPECT_EQ(distinct(three_3d_views(this)), 1u) << "frames alike without the demo";
  ASSERT_TRUE(qvsvm_test::WriteSample(dir, "--demo"));
  EXPECT_GE(distinct(three_3d_views(this)), 2u) << "the demo moves the 3D view";
  const std::string sheet = dir + "/contact-sheet.png";
  ASSERT_EQ(Shell("'" QVSVM_CONTACT_SHEET_PATH "' '" + sheet + "' '" + dir + "'/frames/frame_*.png > '" +
                  dir + "/sheet.txt' 2>&1"),
            0)
      << ReadFile(dir + "/sheet.txt");
  int w = 0, h = 0, n = 0;
  ASSERT_EQ(stbi_info(sheet.c_str(), &w, &h, &n), 1);
  // three 320-pixel tiles of the 1280 x 720 display in one row, 4 pixels apart and around
  EXPECT_EQ(w, 3 * (320 + 4) + 4);
  EXPECT_EQ(h, 180 + 2 * 4);
}

// The demo sample's device settings switch the 3D parking-sensor display on, as a user does:
// the top view of a demo frame shows the sensor sectors around the car, which the same frame
// of a run with the display switched off in the file lacks (the top view does not follow the
// orbit, so that is all that differs there).
TEST_F(SampleRun, DemoSettingsShowTheParkingSensorSectors) {
  ASSERT_TRUE(qvsvm_test::WriteSample(dir, "--demo"));
  const std::string settings = dir + "/root/home/root/.qvsetconfig";
  ASSERT_EQ(ReadFile(settings), qvsvm_sample::SettingsText(true));
  auto top_view_of_frame_10 = [&] {
    std::string error;
    EXPECT_EQ(Shell("rm -rf '" + dir + "/frames'"), 0);
    EXPECT_TRUE(RunHost(10, 10, &error)) << error;
    return view_pixels(dir + "/frames/frame_000010.png", host_top_view());
  };
  const std::vector<uint8_t> on = top_view_of_frame_10();
  qvsvm_test::WriteFile(settings, qvsvm_sample::SettingsText(false));
  const std::vector<uint8_t> off = top_view_of_frame_10();
  ASSERT_FALSE(on.empty());
  ASSERT_EQ(on.size(), off.size());
  size_t differing = 0;
  for (size_t i = 0; i < on.size(); ++i) differing += std::abs(on[i] - off[i]) > 8;
  EXPECT_GT(differing, 200u) << "the sectors cover the floor around the car";
  EXPECT_LT(differing, on.size() / 4) << "nothing but the sectors differs";
}

// --- make run's 3D view ---

// A rectangle of a picture in pixels, top row first.
struct PixelRect {
  int left, top, right, bottom;
};

// The 3D view's rectangle in a frame of w x h pixels: style 0's "NORMAL  " with the top view on
// the left, kept clear of the views' borders.
PixelRect normal_layout_3d_view(int w, int h) {
  return {(int)(0.375 * w) + 3, (int)(0.003125 * h) + 3, (int)(0.996875 * w) - 3, (int)(0.8334 * h) - 3};
}

// Whether a pixel shows the sample car's hull: the lighting scales the three channels alike, so
// lit or in shade their ratios are the hull's. The floor, its markings and the sky lie well
// away from them.
bool hull_coloured(const uint8_t* p) {
  const qvx_scene::Rgb c = qvsvm_sample::kCarHull;
  if (p[2] < 60) return false;  // too dark for the ratios to hold
  const double r = (double)p[0] / p[2], g = (double)p[1] / p[2];
  return std::fabs(r - (double)c.r / c.b) < 0.04 && std::fabs(g - (double)c.g / c.b) < 0.04;
}

// The car's pixels of a written frame inside a rectangle: which they are (rows top first),
// how many, and their centroid as fractions of the rectangle.
struct CarPixels {
  std::vector<bool> mask;
  size_t count = 0;
  double cx = 0, cy = 0;
};

CarPixels car_pixels(const std::string& path, const PixelRect& r) {
  CarPixels c;
  int w = 0, h = 0, n = 0;
  uint8_t* px = stbi_load(path.c_str(), &w, &h, &n, 3);
  if (!px || r.right > w || r.bottom > h) {
    stbi_image_free(px);
    ADD_FAILURE() << "cannot read " << path;
    return c;
  }
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const bool car = hull_coloured(px + ((size_t)y * (size_t)w + (size_t)x) * 3);
      c.mask.push_back(car);
      if (!car) continue;
      ++c.count;
      c.cx += (double)(x - r.left) / (r.right - r.left);
      c.cy += (double)(y - r.top) / (r.bottom - r.top);
    }
  stbi_image_free(px);
  if (c.count) c.cx /= (double)c.count, c.cy /= (double)c.count;
  return c;
}

// As `make run` writes them, the demo sample's frames show the 3D view beside the top view
// with the car in it, in its own colours and about the middle, where the orbiting eye looks;
// 200 frames later the eye has swung a hundred degrees round and the car shows another side.
// (A smaller display than the sample's keeps the run short: the layout's rectangles are
// fractions of the display.)
TEST_F(SampleRun, DemoFramesShowTheCarInTheOrbiting3DView) {
  ASSERT_TRUE(qvsvm_test::WriteSample(dir, "--demo"));
  constexpr int kWidth = 640, kHeight = 360;
  ASSERT_TRUE(qvsvm_test::UseDisplaySize(dir, kWidth, kHeight));
  std::string error;
  ASSERT_TRUE(RunHost(400, 200, &error)) << error;
  const PixelRect view = normal_layout_3d_view(kWidth, kHeight);
  const size_t area = (size_t)(view.right - view.left) * (size_t)(view.bottom - view.top);
  std::vector<CarPixels> frames;
  for (const char* name : {"/frames/frame_000200.png", "/frames/frame_000400.png"}) {
    SCOPED_TRACE(name);
    frames.push_back(car_pixels(dir + name, view));
    const CarPixels& c = frames.back();
    printf("%s: %zu car pixels (%.1f %% of the 3D view), centroid at %.2f, %.2f\n", name, c.count,
           100.0 * (double)c.count / (double)area, c.cx, c.cy);
    EXPECT_GT(c.count, area / 25) << "the car fills a good part of the 3D view";
    EXPECT_NEAR(c.cx, 0.5, 0.25);
    EXPECT_NEAR(c.cy, 0.5, 0.3);
  }
  ASSERT_EQ(frames[0].mask.size(), frames[1].mask.size());
  size_t moved = 0;
  for (size_t i = 0; i < frames[0].mask.size(); ++i) moved += frames[0].mask[i] != frames[1].mask[i];
  printf("car pixels in one frame only: %zu\n", moved);
  EXPECT_GT(moved, std::max(frames[0].count, frames[1].count) / 3) << "the eye orbits the car";
}

// The contact sheet refuses what it cannot lay out and then writes nothing: a sheet of an
// earlier run stays as it was.
TEST(ContactSheet, RefusesWhatItCannotLayOutAndKeepsTheEarlierSheet) {
  const std::string dir = qvsvm_test::FreshDir();
  qvsvm_test::WriteFile(dir + "/text.png", "not a picture");
  const struct {
    const char* args;
    int status;
  } cases[] = {
      {"sheet.png text.png", 1},
      {"sheet.png missing.png", 1},
      {"--columns 0 sheet.png text.png", 2},
      {"--width 9999 sheet.png text.png", 2},
      {"--width 32x sheet.png text.png", 2},
      {"sheet.png", 2},
      {"--columns", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    qvsvm_test::WriteFile(dir + "/sheet.png", "earlier sheet");
    EXPECT_EQ(Shell("cd '" + dir + "' && '" QVSVM_CONTACT_SHEET_PATH "' " + c.args + " > out.txt 2>&1"),
              c.status)
        << ReadFile(dir + "/out.txt");
    EXPECT_EQ(ReadFile(dir + "/sheet.png"), "earlier sheet");
    EXPECT_NE(ReadFile(dir + "/out.txt"), "") << "a reason is given";
  }
}

// --- the renderer in the test process -------------------------------------------------------

uint32_t g_now = 100000;
uint32_t test_clock() { return g_now; }

// The shared sample, copied into the test's own folder (the core writes beside its files).
struct CoreOnSample : ::testing::Test {
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(qvsvm_test::EnterSampleCopy(qvsvm_test::SharedSample(), &dir, cwd));
    FrameRender().trace = &trace;
    SetTweenClock(test_clock);
    StartCore();
  }
  void StartCore() {
    ASSERT_TRUE(qvsvm_test::InitCoreOffscreen(&core, dir));
    // the first frame: resources, layout and the vehicle image
    core.previous_input = *core.input;
    Render(&core, 0);
    trace.clear();
  }
  void TearDown() override {
    ClearTweens();
    SetTweenClock(nullptr);
    FrameRender().trace = nullptr;
    ResetFrameRender();
    ViewModes() = ViewModeState{};
    SetCornerViewFlags(0);
    Operator() = OperatorSettings{};
    plat_set_device_root(nullptr);
    plat_set_appdata_dir(nullptr);
    if (cwd[0]) EXPECT_EQ(chdir(cwd), 0);
  }
  // Index of the first trace entry equal to step, INT_MAX when none.
  int at(const char* step) const {
    for (size_t i = 0; i < trace.size(); ++i)
      if (std::string(trace[i]) == step) return (int)i;
    return INT_MAX;
  }
  int count(const char* step) const {
    int n = 0;
    for (const char* s : trace) n += std::string(s) == step;
    return n;
  }
  std::string dir;
  char cwd[PATH_MAX] = {};
  std::vector<const char*> trace;
  TQVSVM core;
};

TEST(FrameSwitches, Style0SyncTakesTheInterfaceChangeOrTheCoreChange) {
  struct Case {
    const char* what;
    uint8_t core, seen, set;
    uint8_t core_after, set_after;
  };
  const Case cases[] = {
      {"nothing changed", 1, 1, 1, 1, 1},
      {"the interface switched it off", 1, 1, 0, 0, 0},
      {"the interface switched it on", 0, 0, 1, 1, 1},
      {"the core switched it off", 0, 1, 1, 0, 0},
      {"both changed: the core wins", 0, 1, 0, 0, 0},
  };
  TQVSVM core;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FrameRenderState st;
    memset(st.seen, c.seen, sizeof st.seen);
    memset(st.set, c.set, sizeof st.set);
    core.switches.dynamic = core.switches.static_lines = core.switches.sweep = c.core;
    core.switches.car_3d = core.switches.switch_2 = c.core;
    Operator().backplane = c.core != 0;
    SyncDisplaySwitchesStyle0(&core, st);
    for (uint8_t v : {core.switches.dynamic, core.switches.static_lines, core.switches.sweep,
                      core.switches.car_3d, (uint8_t)Operator().backplane, core.switches.switch_2})
      EXPECT_EQ(v, c.core_after);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(st.set[i], c.set_after) << i;
      EXPECT_EQ(st.seen[i], c.core_after) << i;
    }
    // style 0's fixed line bytes
    EXPECT_EQ(st.seen[6], 0);
    EXPECT_EQ(st.seen[7], 1);
    EXPECT_EQ(st.seen[8], 0);
    EXPECT_EQ(st.seen[9], 0);
  }
  Operator() = OperatorSettings{};
}

// Gear 'T' moves the 3D view's eye and target with six tweens; a second 'T' restarts them
// from where they stand.
// The renderer's resources are process-wide: a core that goes takes its programs with it, and
// the next core in the same process makes fresh ones on its first frame instead of drawing with
// deleted ones.
TEST_F(CoreOnSample, ANewCoreAfterADestroyedOneMakesItsOwnRendererResources) {
  core.~TQVSVM();
  EXPECT_FALSE(FrameRender().initialised) << "the next frame is a first frame again";
  new (&core) TQVSVM();
  StartCore();
  Render(&core, 0);
  EXPECT_TRUE(FrameRender().initialised);
  EXPECT_EQ(GetProgram(nullptr), ProgramByName(&core, "general"));
}

// The two vehicle renderers outlive every core. A core that goes takes its model (with the
// meshes' GL buffers), its material programs and the cube maps out of them: drawing with them
// before the next core starts draws nothing instead of reading the deleted model, and the next
// core gives them its own.
TEST_F(CoreOnSample, ADestroyedCoreLeavesTheVehicleRenderersWithoutItsModel) {
  for (TQVVehicleRenderer* r : {&VehicleRenderer(), &PdcRenderer2D()}) {
    ASSERT_EQ(r->model, core.vehicle_model);
    ASSERT_NE(r->Program(QV_SHADE_MATTE), nullptr);
  }
  core.~TQVSVM();
  // In a context of the test's own (the core's went with it); a failed assertion leaves the
  // lambda, and the core is made anew whatever happens.
  [] {
    GlHeadless gl;
    ASSERT_TRUE(gl.Open(16, 16)) << gl.error;
    TGLProgram white;  // everything it is given lands white
    ASSERT_EQ(white.Build("attribute vec3 aPosition;\nuniform mat4 uProjection;\nuniform mat4 uModel;\n"
                          "void main() { gl_Position = uProjection * uModel * vec4(aPosition, 1.0); }\n",
                          "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n"),
              1);
    for (TQVVehicleRenderer* r : {&VehicleRenderer(), &PdcRenderer2D()}) {
      SCOPED_TRACE(r == &VehicleRenderer() ? "vehicle view's renderer" : "2D views' renderer");
      EXPECT_EQ(r->model, nullptr);
      for (int mode = 0; mode < 4; ++mode) EXPECT_EQ(r->Program(mode), nullptr) << mode;
      EXPECT_EQ(r->env_map.GetNameHolders(), 0);
      for (const TQVPolyRenderer* part :
           {&r->shell, &r->body, &r->windshields, &r->clearparts, &r->chromeparts, &r->tires[0], &r->rims[1],
            &r->calipers[2], &r->pdc_side[3]}) {
        EXPECT_EQ(part->model, nullptr);
        EXPECT_EQ(part->vtx.GetNameHolders(), 0);
        EXPECT_EQ(part->tri.GetNameHolders(), 0);
      }
      EXPECT_EQ(r->wheel_radius[0], 0) << "the deleted model's placement goes too";

      for (int mode = 0; mode < 4; ++mode) r->Program(mode) = &white;
      glViewport(0, 0, 16, 16);
      glClearColor(0, 0, 0, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      r->SetViewMatrix(Mat4Diagonal(1e-4f, 1e-4f, 1e-4f));
      EXPECT_EQ(r->Draw(nullptr, true), 1);
      EXPECT_EQ(r->DrawGlasses(nullptr), 1);
      for (int kind : {QV_WHEEL_TIRES, QV_WHEEL_RIMS, QV_WHEEL_CALIPERS}) r->DrawWheels(&white, kind);
      for (int group = 0; group < 3; ++group) EXPECT_EQ(r->DrawPdcs(nullptr, group), 1);
      EXPECT_EQ(r->DrawPdcs_2DRearView(nullptr, 1), 1);
      EXPECT_EQ(r->StackDepth(), 0);
      EXPECT_EQ(r->nesting, 0);
      EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
      const std::vector<uint8_t> px = gl_read_rgba(0, 0, 16, 16);
      size_t lit = 0;
      for (size_t i = 0; i < px.size(); i += 4) lit += px[i] != 0;
      EXPECT_EQ(lit, 0u) << "a renderer without a model draws nothing";
      for (int mode = 0; mode < 4; ++mode) r->Program(mode) = nullptr;
    }
  }();

  new (&core) TQVSVM();
  StartCore();
  Render(&core, 0);
  for (TQVVehicleRenderer* r : {&VehicleRenderer(), &PdcRenderer2D()}) {
    EXPECT_EQ(r->model, core.vehicle_model);
    EXPECT_EQ(r->Program(QV_SHADE_MATTE), ProgramByName(&core, "matte"));
    EXPECT_GT(r->shell.vtx.GetNameHolders(), 0);
  }
}

// The bumper-eraser curve keeps its program and buffer for the process; a core that goes
// deletes them with its context, so the next core's first curve is built in its own context
// instead of drawing with names that are gone or belong to another of its objects.
TEST_F(CoreOnSample, TheBumperCurveOfANewCoreIsBuiltInItsOwnContext) {
  const float red[4] = {1, 0, 0, 1};
  auto curve_drawn = [&] {
    const int h = core.Display0()->height;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    while (glGetError() != GL_NO_ERROR) {
    }
    DrawBezierCurve(red, rect_i16{0, (int16_t)(h - 64), 64, (int16_t)h}, h);
    const GLenum error = glGetError();
    glDisable(GL_DEPTH_TEST);
    EXPECT_EQ(error, (GLenum)GL_NO_ERROR);
    return (gl_read_pixel(32, 1) & 0xFFFFFF) == 0x0000FFu;  // red below the curve
  };
  EXPECT_TRUE(curve_drawn());
  core.~TQVSVM();
  new (&core) TQVSVM();
  StartCore();
  EXPECT_TRUE(curve_drawn()) << "drawn by the new context's own program";
}

TEST_F(CoreOnSample, GearTStartsSixTweensAndASecondTRestartsThem) {
  TQVView* v = core.scene_views[1];
  ASSERT_NE(v, nullptr);
  ClearTweens();
  core.previous_input.gear = 'N';
  core.input->gear = 'T';
  Render(&core, 0);
  EXPECT_EQ(TweenCount(), 6);
  EXPECT_EQ(FrameRender().demo_scene, 4);
  g_now += 500;
  core.previous_input.gear = 'T';
  Render(&core, 0);  // no gear change: the move goes on, half-way for the 1000 ms ones
  const float eye_x = v->eye.x;
  core.previous_input.gear = 'N';
  Render(&core, 0);  // 'T' again: restarted from here
  EXPECT_EQ(TweenCount(), 6);
  EXPECT_FLOAT_EQ(v->eye.x, eye_x);
  g_now += 500;
  core.previous_input.gear = 'T';
  Render(&core, 0);
  EXPECT_NEAR(v->eye.x, (eye_x + -895.0f) / 2, 0.01) << "half of the restarted 1000 ms";
  g_now += 2000;
  Render(&core, 0);
  EXPECT_EQ(TweenCount(), 0);
  const float want[6] = {-895, 3215, 1105, -4680, -4215, 1590};
  const float got[6] = {v->eye.x, v->eye.y, v->eye.z, v->target.x, v->target.y, v->target.z};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(got[i], want[i]) << i;
}

// The display as grey pixels, rows top first, with the luminance weights the PNG reader uses.
std::vector<uint8_t> display_gray(int w, int h) {
  std::vector<uint8_t> rgba((size_t)w * (size_t)h * 4), gray((size_t)w * (size_t)h);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgba[((size_t)(h - 1 - y) * (size_t)w + (size_t)x) * 4];
      gray[(size_t)y * (size_t)w + (size_t)x] = (uint8_t)((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
    }
  return gray;
}

// Every crossing of the sample floor's boards lies in a frame where the test's own arithmetic
// of the two views puts it: within a pixel in the top view, a pixel and a half on the floor of
// the 3D view. Straight interpolation between the meshes' columns bends them.
TEST_F(CoreOnSample, EveryFloorCrossingLiesWhereTheViewsPutIt) {
  core.scene_views[1]->visible = 1;
  Resources().switches.single_camera_view = false;
  ASSERT_TRUE(core.CaptureCameras());
  Render(&core, 0);
  const int w = qvsvm_sample::kDisplayWidth, h = qvsvm_sample::kDisplayHeight;
  const std::vector<uint8_t> gray = display_gray(w, h);
  core.ReleaseCaptureFrames();
  // The top view shows the whole floor, all its crossings; the 3D view the 46 that lie in its
  // picture and that the car leaves visible.
  expect_crossings_where_the_views_put_them(
      gray, w, h,
      {{"top view", qvsvm_test::FloorViewOf(*core.scene_views[0]),
        floor_crossings(qvsvm_sample::SampleFloor()), 1.0},
       {"3D view", qvsvm_test::FloorViewOf(*core.scene_views[1]), 46, 1.5}});
}

// The vehicle goes before the surround unless the fade factor lies strictly between 0 and 1.
TEST_F(CoreOnSample, FadingDrawsTheVehicleAfterTheSurroundAndGuideLines) {
  struct Case {
    float fade;
    bool vehicle_first;
  };
  core.scene_views[1]->visible = 1;  // whatever the start-up view mode showed
  for (const Case c : {Case{0, true}, Case{1, true}, Case{0.5f, false}}) {
    SCOPED_TRACE(c.fade);
    trace.clear();
    FrameRender().vehicle_fade = c.fade;
    Render(&core, 0);
    ASSERT_EQ(count("3d:vehicle"), 1);
    ASSERT_EQ(count("3d:surround"), 1);
    ASSERT_EQ(count("3d:guide lines"), 1);
    if (c.vehicle_first) {
      EXPECT_LT(at("3d:vehicle"), at("3d:surround"));
    } else {
      EXPECT_GT(at("3d:vehicle"), at("3d:surround"));
      EXPECT_GT(at("3d:vehicle"), at("3d:guide lines"));
    }
  }
}

// A hidden 3D view draws its surfaces (and the camera strip) only with flag bit 0.
TEST_F(CoreOnSample, HiddenMainViewDrawsItsSurfacesWithFlagBitZero) {
  core.scene_views[1]->visible = 0;
  Render(&core, 0);
  EXPECT_EQ(count("3d:surround"), 0);
  trace.clear();
  SetCornerViewFlags(kCornerView);
  glClearColor(0, 0, 0, 1);
  Render(&core, 0);
  EXPECT_EQ(count("3d:surround"), 1);
  EXPECT_EQ(count("backdrop"), 1) << "the right camera's strip";
}

uint32_t pixel_at(int x, int y_from_top) {
  uint8_t px[4] = {};
  glReadPixels(x, qvsvm_sample::kDisplayHeight - 1 - y_from_top, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
  return px[0] | px[1] << 8 | px[2] << 16 | (uint32_t)px[3] << 24;
}

// "Plane" draws the four ground bands through the cameras in place of the surfaces. The bands
// are few large triangles and the lens maps their corners, so the picture is exact only near
// the corners: beside the car the side bands show the floor's colour; the front and rear
// bands show their cameras' pictures, not the clear colour.
TEST_F(CoreOnSample, PlaneDrawsTheGroundBandsThroughTheCameras) {
  ASSERT_TRUE(core.CaptureCameras());
  Operator().plane = true;
  // the bands in a perspective top view (an orthographic one shows them through the plane
  // mode's own fixed extents)
  const TopView configured = sample_top_view();
  TQVView* top = core.scene_views[0];
  top->perspective = 1;
  top->fov = (float)configured.fov_deg;
  top->eye = {(float)configured.eye.x, (float)configured.eye.y, (float)configured.eye.z, 0};
  top->target = {(float)configured.target.x, (float)configured.target.y, (float)configured.target.z, 0};
  top->up = {0, 1, 0, 0};
  Render(&core, 0);
  EXPECT_EQ(count("top:surround"), 0);
  EXPECT_EQ(count("ground band"), 4);
  EXPECT_LT(at("ground band"), at("top:guide lines"));
  const double L = qvsvm_sample::kVehicleLength;
  const qvx_scene::Floor floor = qvsvm_sample::SampleFloor();
  const TopView view = qvsvm_test::FloorViewOf(*core.scene_views[0]);
  struct Point {
    double x, y;
    bool exact;
  };
  for (const Point p : {Point{-1250, L / 2, true}, Point{1250, L / 2, true}, Point{-1200, L + 1400, false},
                        Point{1200, -1500, false}}) {
    SCOPED_TRACE(std::to_string(p.x) + ", " + std::to_string(p.y));
    int x = 0, y = 0;
    ASSERT_TRUE(floor_pixel(view, p.x, p.y, &x, &y));
    const uint32_t got = pixel_at(x, y);
    if (!p.exact) {
      EXPECT_NE(got & 0xFFFFFFu, 0x121212u) << "nothing drawn";
      continue;
    }
    ASSERT_TRUE(clear_of_markings(floor, p.x, p.y));
    const qvx_scene::Rgb want = qvx_scene::floor_color(floor, p.x, p.y);
    EXPECT_NEAR((int)(got & 255), want.r, 12);
    EXPECT_NEAR((int)(got >> 8 & 255), want.g, 12);
    EXPECT_NEAR((int)(got >> 16 & 255), want.b, 12);
  }
  core.ReleaseCaptureFrames();
}

struct Depth {
  GLboolean test, write;
  bool operator==(const Depth&) const = default;
};
Depth depth_now() {
  GLboolean write = GL_FALSE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &write);
  return {glIsEnabled(GL_DEPTH_TEST), write};
}

// With "TopView Car" off the view leaves the depth state alone and adds the flat car to the
// batch after the grid.
TEST_F(CoreOnSample, TopViewCarOffKeepsDepthStateAndDrawsTheFlatCarAfterTheGrid) {
  core.grid.visible = 1;
  for (const Depth before : {Depth{GL_TRUE, GL_FALSE}, Depth{GL_FALSE, GL_TRUE}}) {
    core.switches.car_top = 0;
    glDepthMask(before.write);
    if (before.test)
      glEnable(GL_DEPTH_TEST);
    else
      glDisable(GL_DEPTH_TEST);
    trace.clear();
    RenderVehicleView(core.scene_views[0], nullptr, nullptr, ProgramByName(&core, "general_2d"), &core.grid,
                      4);
    EXPECT_TRUE(depth_now() == before);
    EXPECT_EQ(count("top:vehicle"), 0);
    TGLGlyphBatch* batch = Resources().batch_2d;
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(batch->commands.GetCount(), 3) << "the grid's lines, then G2 and G3";
    EXPECT_EQ(batch->commands.GetCommand(0)->command, (uint32_t)GL_LINES);
    EXPECT_NE(batch->commands.GetCommand(1)->command, (uint32_t)GL_LINES);
  }
  // "TopView Car" on: the model, and depth testing off, writes on at the end
  core.switches.car_top = 1;
  glDepthMask(GL_FALSE);
  glEnable(GL_DEPTH_TEST);
  trace.clear();
  RenderVehicleView(core.scene_views[0], nullptr, nullptr, ProgramByName(&core, "general_2d"), &core.grid, 4);
  EXPECT_EQ(count("top:vehicle"), 1);
  EXPECT_TRUE((depth_now() == Depth{GL_FALSE, GL_TRUE}));
}

TEST(CustomTopView, Mode44TurnsTheQuadByTheUpVector) {
  struct Case {
    int32_t mode;
    vec4_f32 up;
    double degrees;  // turn about z
  };
  const Case cases[] = {
      {44, {1, 0, 0, 0}, -90}, {44, {-1, 0, 0, 0}, 90},
      {44, {1, 1, 0, 0}, -45}, {44, {0, 1, 0, 0}, 0},  // no x: no turn
      {1, {1, 0, 0, 0}, 0},                            // other modes: no turn
  };
  for (const Case& c : cases) {
    const mat4_t m = CustomTopViewProjection(c.mode, c.up);
    const M4 want = qvsvm_test::rotation(2, c.degrees);
    EXPECT_LT(qvsvm_test::matrix_error(m.m, want), 1e-6) << c.mode << " " << c.degrees;
  }
}

// --- custom images --------------------------------------------------------------------------

struct Rgb8 {
  int r, g, b;
};
Rgb8 rgb_at(int x, int y_from_top) {
  const uint32_t p = pixel_at(x, y_from_top);
  return {(int)(p & 255), (int)(p >> 8 & 255), (int)(p >> 16 & 255)};
}
int distance(Rgb8 a, Rgb8 b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// The test images (qvsvm_test::WritePng): pixel (x, y) is (x, y, 128), so blue 128 marks the
// image and red and green tell where in it a pixel lies.
using qvsvm_test::WritePng;

struct CustomLayers : CoreOnSample {
  void SetUp() override {
    CoreOnSample::SetUp();
    if (HasFatalFailure()) return;
    master = dir + "/root/run/media/sda1/";
    ASSERT_EQ(Shell("mkdir -p '" + master + "'"), 0);
    // nothing on top of the images
    core.switches.dynamic = core.switches.static_lines = core.switches.switch_2 = core.switches.sweep = 0;
    core.grid.visible = 0;
  }
  void TearDown() override {
    qvsSetCustomVehicleLayer(0);
    core.custom_vehicle.reset();
    core.tune.custom_top_views.clear();
    CoreOnSample::TearDown();
  }
  // The top view's pixel of a floor point.
  Rgb8 floor_rgb(double x, double y) {
    int px = 0, py = 0;
    EXPECT_TRUE(floor_pixel(qvsvm_test::FloorViewOf(*core.scene_views[0]), x, y, &px, &py));
    return rgb_at(px, py);
  }
  // The display's picture for looking at.
  void dump(const char* name) {
    EXPECT_TRUE(gl_dump_png(dir + "/" + name, qvsvm_sample::kDisplayWidth, qvsvm_sample::kDisplayHeight, 1));
  }
  std::string master;
};

// With "TopView Car" on the layer draws the image over the car's footprint in place of the
// model: the image's middle at the car's middle, its edges along the car's sides and ends. Off,
// the model is back and the record is gone.
TEST_F(CustomLayers, CustomVehicleImageReplacesTheModelUntilSwitchedOff) {
  WritePng(master + "qvsvm_vehicle.png", 64, 128);
  const double L = qvsvm_sample::kVehicleLength, W = qvsvm_sample::kVehicleWidth;
  core.switches.car_top = 1;
  Render(&core, 0);
  const Rgb8 model = floor_rgb(0, L / 2);
  EXPECT_EQ(qvsSetCustomVehicleLayer(1), 0);
  EXPECT_EQ(qvsGetCustomVehicleLayer(), 1);
  trace.clear();
  Render(&core, 0);
  EXPECT_EQ(count("top:vehicle"), 0);
  EXPECT_EQ(count("top:custom vehicle"), 1);
  ASSERT_NE(core.custom_vehicle, nullptr);
  dump("custom_vehicle.png");
  const Rgb8 middle = floor_rgb(0, L / 2);
  EXPECT_LE(distance(middle, {32, 64, 128}), 12) << middle.r << " " << middle.g << " " << middle.b;
  EXPECT_GT(distance(middle, model), 12) << "the model shows through";
  // across the car red runs over the image's width, along it green over its height
  const Rgb8 left = floor_rgb(-0.4 * W, L / 2), right = floor_rgb(0.4 * W, L / 2);
  const Rgb8 rear = floor_rgb(0, 0.1 * L), front = floor_rgb(0, 0.9 * L);
  for (const Rgb8 c : {left, right, rear, front}) EXPECT_NEAR(c.b, 128, 12);
  EXPECT_NEAR(std::abs(left.r - right.r), 0.8 * 64, 8);
  EXPECT_NEAR(std::abs(rear.g - front.g), 0.8 * 128, 12);
  EXPECT_EQ(qvsSetCustomVehicleLayer(0), 0);
  EXPECT_EQ(qvsGetCustomVehicleLayer(), 0);
  trace.clear();
  Render(&core, 0);
  EXPECT_EQ(core.custom_vehicle, nullptr);
  EXPECT_EQ(count("top:vehicle"), 1);
  EXPECT_LE(distance(floor_rgb(0, L / 2), model), 2);
}

// An image that cannot be loaded leaves the model in its place; with "TopView Car" off or
// "Backplane" on the layer draws nothing and keeps no record.
TEST_F(CustomLayers, CustomVehicleLayerFallsBackToTheModelOrStaysAway) {
  struct Case {
    const char* file;  // written into the master folder, or null
    bool car_top, backplane;
    int models, images;
  };
  const Case cases[] = {
      {nullptr, true, false, 1, 0},      // no file
      {"not a png", true, false, 1, 0},  // a file the decoder refuses
      {"png", false, false, 0, 0},       // flat car
      {"png", true, true, 0, 0},         // backdrop
  };
  qvsSetCustomVehicleLayer(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file ? c.file : "none") + (c.car_top ? " car" : "") +
                 (c.backplane ? " back" : ""));
    const std::string path = master + "qvsvm_vehicle.png";
    ASSERT_EQ(Shell("rm -f '" + path + "'"), 0);
    if (c.file && std::string(c.file) == "png") WritePng(path, 16, 32);
    if (c.file && std::string(c.file) != "png") qvsvm_test::WriteFile(path, c.file);
    core.custom_vehicle.reset();
    core.switches.car_top = c.car_top;
    Operator().backplane = c.backplane;
    trace.clear();
    Render(&core, 0);
    EXPECT_EQ(count("top:vehicle"), c.models);
    EXPECT_EQ(count("top:custom vehicle"), c.images);
    if (!c.car_top || c.backplane) {
      EXPECT_EQ(core.custom_vehicle, nullptr);
    }
  }
}

// The top-view image fills the view; in mode 44 with the view's up along x it is turned by -90
// degrees, so the turned picture at clip point p is the unturned one at p turned by +90.
TEST_F(CustomLayers, CustomTopViewFillsTheViewAndTurnsInMode44) {
  WritePng(master + "qvsvm_topview_v3d_top_wide.png", 256, 256);
  core.view_mode = 44;
  EXPECT_EQ(qvsGetCustomTopviewLayer(), 0);
  EXPECT_EQ(qvsSetCustomTopviewLayer(1), 0);
  EXPECT_EQ(qvsGetCustomTopviewLayer(), 1);
  TQVView* v = core.scene_views[0];
  const rect_i16 vp = v->viewport;
  auto at_clip = [&](double x, double y) {
    return rgb_at((int)(vp.left + (x + 1) / 2 * (vp.right - vp.left)),
                  (int)(vp.top + (1 - y) / 2 * (vp.bottom - vp.top)));
  };
  struct Point {
    double x, y;
  };
  const Point points[] = {{0.5, 0.5}, {-0.6, 0.3}, {0.7, -0.4}, {-0.2, -0.8}};
  v->up = {0, 1, 0, 0};
  trace.clear();
  Render(&core, 0);
  ASSERT_EQ(count("top:custom top view"), 1);
  dump("custom_top_view_upright.png");
  std::vector<Rgb8> upright, turned_from;
  for (const Point p : points) {
    upright.push_back(at_clip(p.x, p.y));
    turned_from.push_back(at_clip(-p.y, p.x));  // where +90 degrees takes p
    EXPECT_NEAR(upright.back().b, 128, 12) << p.x << ", " << p.y;
  }
  v->up = {1, 0, 0, 0};
  Render(&core, 0);
  dump("custom_top_view_turned.png");
  for (size_t i = 0; i < std::size(points); ++i) {
    SCOPED_TRACE(std::to_string(points[i].x) + ", " + std::to_string(points[i].y));
    const Rgb8 turned = at_clip(points[i].x, points[i].y);
    EXPECT_LE(distance(turned, turned_from[i]), 6);
    EXPECT_GT(distance(turned, upright[i]), 24) << "not turned";
  }
}

// A mode without its image file skips the layer for the frame and keeps trying; switched off,
// the layer loses its image.
TEST_F(CustomLayers, CustomTopViewWithoutItsFileIsSkippedAndOffReleasesIt) {
  core.view_mode = 46;
  qvsSetCustomTopviewLayer(1);
  Render(&core, 0);
  EXPECT_EQ(count("top:custom top view"), 0);
  CustomTopViewLayer& layer = core.tune.custom_top_views[46];
  EXPECT_TRUE(layer.image == nullptr || layer.image->texture == nullptr);
  WritePng(master + "qvsvm_topview_v2d_trailer_aligned.png", 32, 16);
  Render(&core, 0);
  EXPECT_EQ(count("top:custom top view"), 1);
  ASSERT_NE(layer.image, nullptr);
  EXPECT_NE(layer.image->texture, nullptr);
  qvsSetCustomTopviewLayer(0);
  Render(&core, 0);
  EXPECT_EQ(layer.image, nullptr);
  EXPECT_EQ(count("top:custom top view"), 1);
}

// Modes 44, 46, 47 and 48 keep their own custom top view, all others share mode 1's; the file
// names take the mode's name in lower case.
TEST(CustomLayerFiles, KeysAndFileNames) {
  struct Case {
    int32_t mode, key;
    const char* directory;
    const char* path;
  };
  const Case cases[] = {
      {44, 44, nullptr, "/run/media/sda1/qvsvm_topview_v3d_top_wide.png"},
      {48, 48, "/d", "/d/qvsvm_topview_v2d_trailer_right.png"},
      {45, 1, nullptr, "/run/media/sda1/qvsvm_topview_v2d_front.png"},
      {-1, 1, nullptr, "/run/media/sda1/qvsvm_topview_v2d_front.png"},
      {21, 1, "x", "x/qvsvm_topview_v2d_front.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TopViewKey(c.mode), c.key) << c.mode;
    EXPECT_EQ(CustomTopviewFilePath(TopViewKey(c.mode), c.directory), c.path) << c.mode;
  }
  EXPECT_EQ(CustomTopviewFilePath(21, nullptr), "/run/media/sda1/qvsvm_topview_v3d_00_oclock.png");
  EXPECT_EQ(ViewModeName(53), "V3D_WIDEREAR");
  EXPECT_EQ(ViewModeName(54), "UNKNOWN_VIEW_MODE");
  EXPECT_EQ(CustomVehicleFilePath(nullptr), "/run/media/sda1//qvsvm_vehicle.png");
  EXPECT_EQ(CustomVehicleFilePath("/d"), "/d/qvsvm_vehicle.png");
}

}  // namespace
