// Frames of the sample through every view mode, the switch made between frames under the core
// mutex as a host thread makes it, in UI styles 0, 1 and 2 and on a 1920 x 1080 display: each
// shown view's picture inside its rectangle and the background in the gaps; floor points of
// the 3D modes, and of the corner modes on the backdrop walls, where the test's own look-at and
// perspective arithmetic from the mode's eye, look-at and field of view puts them; V3D_TOP_WIDE's
// floor as the sideways framing puts it; the rear camera's ground points where the camera
// mapping and the built matrix put them, mirrored in V2D_MIRROR; the trailer split at 0.3. A
// contact sheet of all the frames of a style is written beside the test's output.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "floor_view_support.h"
#include "qvx/image/qvx_corner.h"
#include "scene/qvsvm_camera.h"
#include "view_mode_test_support.h"
#include "render/qvsvm_render.h"
#include "render/qvsvm_vehicle_renderer.h"

namespace {

using qvsvm_test::FloorView;
using qvsvm_test::SampleCoreBase;
using qvsvm_test::Shell;

struct Rgb {
  int r, g, b;
};

struct Frame {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;  // bottom row first, as GL reads it
  Rgb at(int x, int y_top) const {
    const int y = h - 1 - y_top;
    const uint8_t* p = &rgba[((size_t)y * (size_t)w + (size_t)x) * 4];
    return {p[0], p[1], p[2]};
  }
};

// The background between the views: the core's clear colour (0.0706 of each channel) or black.
bool background(Rgb c) { return std::max({c.r, c.g, c.b}) <= 30; }

// A pixel that shows a floor colour, each channel within 30.
bool shows(Rgb got, qvx_scene::Rgb want) {
  return std::abs(got.r - want.r) <= 30 && std::abs(got.g - want.g) <= 30 && std::abs(got.b - want.b) <= 30;
}

// The layers the view-mode selection shows for a mode: top view, 3D view, 2D camera view; a mode
// its table does not list with the top and 3D views.
struct Layers {
  bool top, v3d, cam;
};
Layers layers_of(int32_t id) {
  ViewLayers l{1, 1, 0};
  qvsvm_test::ListedModeLayers(id, &l);
  return {l.top != 0, l.view_3d != 0, l.cam_2d != 0};
}

struct Param {
  int style, width, height;
};

struct ViewModeFrames : SampleCoreBase, ::testing::WithParamInterface<Param> {
  void SetUp() override {
    StartCore(GetParam().style, GetParam().width, GetParam().height);
    floor = qvsvm_sample::SampleFloor();
  }

  // The switch as a host thread makes it, the layers of the selection first; then one frame
  // with every tween ended.
  Frame show(int32_t id) {
    const Layers l = layers_of(id);
    {
      std::lock_guard<CoreMutex> hold(core.mutex);
      view(0)->visible = l.top;
      view(1)->visible = l.v3d;
      Resources().switches.single_camera_view = l.cam;
      ApplyViewMode(id, nullptr);
    }
    EndTweens();
    core.CaptureCameras();
    Render(&core, 0);
    core.ReleaseCaptureFrames();
    Frame f{GetParam().width, GetParam().height, {}};
    f.rgba = gl_read_rgba(0, 0, f.w, f.h);
    const std::string name = dir + "/frames/mode_" + (id < 10 ? "0" : "") + std::to_string(id) + ".png";
    png_write_rgba_bottom_up(name, f.w, f.h, f.rgba.data());
    return f;
  }

  // The share of pixels on a grid inside the rectangle that are not background.
  static double content(const Frame& f, rect_i16 r) {
    int n = 0, shown = 0;
    const int iw = (r.right - r.left) / 10, ih = (r.bottom - r.top) / 10;
    for (int y = r.top + ih; y < r.bottom - ih; y += 4)
      for (int x = r.left + iw; x < r.right - iw; x += 4) {
        ++n;
        shown += !background(f.at(x, y));
      }
    return n ? (double)shown / n : 0;
  }

  FloorView floor_view(int i) const { return qvsvm_test::FloorViewOf(*core.scene_views[i]); }

  // Floor points on a grid around the car, clear of markings and not hidden by it, that land
  // inside the view 6 pixels from its edges: the share whose pixel shows the floor's colour.
  double floor_match(const Frame& f, const FloorView& v, int* checked) {
    int n = 0, good = 0;
    for (double y = -4000; y <= 9000; y += 350)
      for (double x = -4000; x <= 4000; x += 350) {
        if (std::fabs(x) < 1100 && y > -200 && y < 4800) continue;  // under the car
        if (std::hypot(std::max(std::fabs(x) - 900, 0.0), std::max({-y, y - 4600, 0.0})) > 3000) continue;
        double px = 0, py = 0;
        if (!qvsvm_test::FloorPosition(v, x, y, &px, &py)) continue;
        if (px < v.left + 6 || px > v.right - 6 || py < v.top + 6 || py > v.bottom - 6) continue;
        if (v.perspective && qvsvm_test::HiddenByTheCar(v.eye, x, y)) continue;
        if (!qvsvm_test::ClearOfMarkings(floor, x, y, 200)) continue;
        const Rgb got = f.at((int)px, (int)py);
        const qvx_scene::Rgb want = qvx_scene::floor_color(floor, x, y);
        ++n;
        good += shows(got, want);
      }
    *checked = n;
    return n ? (double)good / n : 0;
  }

  // Floor points on a grid that camera `index` sees, clear of markings, whose backdrop point
  // (the wall the camera's ray meets beyond the floor) the eye sees first and that lands inside
  // the view 6 pixels from its edges: the share whose pixel shows the floor's colour.
  double backdrop_match(const Frame& f, const FloorView& v, int index, int* checked) {
    const TQVCamera* cam = static_cast<const TQVCamera*>(core.cameras[index].data);
    QVX_IMAGE image = qvx_scene::size_only_image(qvsvm_sample::kDeviceWidth, qvsvm_sample::kDeviceHeight);
    const qvx_scene::Projector lens = qvsvm_sample::ProjectorOf(*cam, &image);
    const qvsvm_test::V3 at = {cam->pos.coord.x, cam->pos.coord.y, cam->pos.coord.z};
    const BackplaneExtent& e = g_backplane_extent;
    const qvsvm_test::Backdrop walls = {e.x, e.y, e.blend, e.z};
    int n = 0, good = 0;
    for (double y = -9000; y <= 13000; y += 250)
      for (double x = -9000; x <= 9000; x += 250) {
        double u = 0, w = 0, px = 0, py = 0;
        if (!lens.project(x, y, &u, &w) || u < 8 || w < 8 || u > lens.area_width() - 8 ||
            w > lens.area_height() - 8)
          continue;
        qvsvm_test::V3 wall{};
        if (!qvsvm_test::BackdropPointOf(walls, at, v.eye, x, y, &wall)) continue;
        if (!qvsvm_test::ScreenPosition(v, wall, &px, &py)) continue;
        if (px < v.left + 6 || px > v.right - 6 || py < v.top + 6 || py > v.bottom - 6) continue;
        if (!qvsvm_test::ClearOfMarkings(floor, x, y, 200)) continue;
        const Rgb got = f.at((int)px, (int)py);
        const qvx_scene::Rgb want = qvx_scene::floor_color(floor, x, y);
        ++n;
        good += shows(got, want);
      }
    *checked = n;
    return n ? (double)good / n : 0;
  }

  // Where a ground point of a camera lands in the single-camera view drawn into view 1: the
  // camera model, the picture quad and the view's projection and matrix.
  vec2_f32 camera_view_pixel(const char* camera_name, float x, float y) {
    TQVCamera* cam = CameraNamed(&core, camera_name);
    mat4_t m = Mat4Identity();
    BuildSingleCamViewMatrix(&m, cam, &CamView2D().main);
    const rect_i16 vp = view(1)->viewport;
    const float in[2] = {x, y};
    float px[2];
    cam->MapPhyToStdCoord(px, 8, in, 8, 1, 2);
    float W = 0, H = 0;
    SingleCamImageSize(cam, &W, &H);
    const float q = 765.0f / 1280;
    const float qx = -1 + 2 * px[0] / cam->area_size[0], qy = q - 2 * q * px[1] / cam->area_size[1];
    const float w = vp.right - vp.left, h = vp.bottom - vp.top;
    const mat4_t C = Mat4Product(SingleCamViewProjection(w, h, W), m);
    const float nx = C.m[0] * qx + C.m[4] * qy + C.m[12], ny = C.m[1] * qx + C.m[5] * qy + C.m[13];
    return {vp.left + (nx + 1) / 2 * w, vp.top + (1 - ny) / 2 * h};
  }

  qvx_scene::Floor floor;
};

// Every id: the shown views hold pictures, the gaps between views the background.
TEST_P(ViewModeFrames, EveryModeShowsItsViewsInTheirRectangles) {
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/frames'"), 0);
  std::vector<int32_t> ids;
  for (int32_t i = 0; i <= 53; ++i) ids.push_back(i);
  ids.push_back(99);
  for (const int32_t id : ids) {
    const Frame f = show(id);
    const Layers l = layers_of(id);
    const std::string at = "id " + std::to_string(id);
    const rect_i16 top = view(0)->viewport, v1 = view(1)->viewport;
    const bool top_shown = l.top && top.right > top.left;
    if (top_shown) {
      EXPECT_GT(content(f, top), 0.3) << at << " top view";
    }
    const bool corner = CornerViewFlags() & kCornerView;
    // the side cameras' pictures are scaled down (0.5 or 0.75 by 0.7) inside the view
    const bool scaled = id == 42 || id == 43 || id == 49 || id == 50;
    if ((l.v3d || l.cam || corner) && v1.right > v1.left && id != 41) {
      EXPECT_GT(content(f, v1), scaled ? 0.15 : 0.3) << at << " view 1";
    }
    // the gap between the top view and view 1, when they stand side by side
    if (top_shown && (l.v3d || l.cam) && !CamView2D().rear_left) {
      const int gx = top.left > v1.right ? (top.left + v1.right) / 2 : (v1.left + top.right) / 2;
      const int gy = (std::max(top.top, v1.top) + std::min(top.bottom, v1.bottom)) / 2;
      const Rgb c = f.at(gx, gy);
      if (std::abs(top.left - v1.right) >= 2 || std::abs(v1.left - top.right) >= 2) {
        EXPECT_TRUE(background(c)) << at << " gap at " << gx << ", " << gy << ": " << c.r << " " << c.g << " "
                                   << c.b;
      }
    }
  }
  const std::string sheet = qvx_test::test_path("view_modes_f" + std::to_string(GetParam().style) + "_" +
                                                std::to_string(GetParam().width) + ".png");
  EXPECT_EQ(
      Shell("'" QVSVM_CONTACT_SHEET_PATH "' '" + sheet + "' '" + dir + "'/frames/mode_*.png > /dev/null"), 0);
}

// V3D_LEFT, V3D_RIGHT, V3D_REAR and V3D_WIDEREAR: floor points where the mode's eye, look-at
// and field of view put them.
TEST_P(ViewModeFrames, FloorPointsOfTheThreeDimensionalModes) {
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/frames'"), 0);
  for (const int32_t id : {14, 15, 16, 53}) {
    const Frame f = show(id);
    for (int i : {0, 1}) {
      const TQVView* v = view(i);
      const bool drawn = i == 1 ? (v->visible || (CornerViewFlags() & kCornerView)) : v->visible;
      if (!drawn || v->viewport.right <= v->viewport.left) continue;
      if (i == 0 && !v->perspective) continue;  // the plain top view: its own tests
      int checked = 0;
      const double share = floor_match(f, floor_view(i), &checked);
      EXPECT_GE(checked, 20) << "id " << id << " view " << i;
      EXPECT_GT(share, 0.85) << "id " << id << " view " << i << " (" << checked << " points)";
    }
  }
}

// The corner modes 2 to 7 show, from eyes below the floor or behind the backdrop, a side
// camera's picture on the backdrop walls (the left camera in the left modes, the right one in
// the right and dual modes in view 1; the left one in the dual modes' perspective top view):
// floor points where the camera's ray beyond them meets the wall the eye sees, through the
// mode's eye, look-at and field of view.
TEST_P(ViewModeFrames, FloorPointsOfTheCornerModesOnTheBackdrop) {
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/frames'"), 0);
  for (const int32_t id : {2, 3, 4, 5, 6, 7}) {
    const Frame f = show(id);
    const uint8_t flags = CornerViewFlags();
    ASSERT_TRUE(flags & kCornerView) << id;
    struct Shown {
      int view, camera;
    };
    std::vector<Shown> shown = {{1, flags & kCornerLeft ? 2 : 3}};
    if (flags & kCornerDual) shown.push_back({0, 2});
    for (const Shown& s : shown) {
      const rect_i16 vp = view(s.view)->viewport;
      if (vp.right <= vp.left || vp.bottom <= vp.top) continue;
      const FloorView v = floor_view(s.view);
      ASSERT_TRUE(v.perspective) << "id " << id << " view " << s.view;
      int checked = 0;
      const double share = backdrop_match(f, v, s.camera, &checked);
      EXPECT_GE(checked, 20) << "id " << id << " view " << s.view;
      EXPECT_GT(share, 0.85) << "id " << id << " view " << s.view << " (" << checked << " points)";
    }
  }
}

// V3D_TOP_WIDE: the floor as the sideways framing puts it, where the top view has width.
TEST_P(ViewModeFrames, TopWideShowsTheFloorSideways) {
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/frames'"), 0);
  const Frame f = show(44);
  const rect_i16 vp = view(0)->viewport;
  if (vp.right <= vp.left) GTEST_SKIP() << "the WIDE layout of this style hides the top view";
  FloorView v = floor_view(0);
  EXPECT_EQ(v.up.x, 1);
  int checked = 0;
  EXPECT_GT(floor_match(f, v, &checked), 0.9);
  EXPECT_GT(checked, 20);
}

// V2D_REAR and V2D_MIRROR: floor points behind the car where the camera mapping and the built
// matrix put them; the mirror shows the car's right on the right.
TEST_P(ViewModeFrames, RearAndMirrorViewsPlaceTheGround) {
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/frames'"), 0);
  for (const int32_t id : {8, 45}) {
    const Frame f = show(id);
    const rect_i16 vp = view(1)->viewport;
    int n = 0, good = 0;
    for (double y = -3000; y <= -800; y += 200)
      for (double x = -2500; x <= 2500; x += 250) {
        if (!qvsvm_test::ClearOfMarkings(floor, x, y, 150)) continue;
        const vec2_f32 p = camera_view_pixel("rear", (float)x, (float)y);
        if (p.x < vp.left + 4 || p.x > vp.right - 4 || p.y < vp.top + 4 || p.y > vp.bottom - 4) continue;
        const Rgb got = f.at((int)p.x, (int)p.y);
        const qvx_scene::Rgb want = qvx_scene::floor_color(floor, x, y);
        ++n;
        good += shows(got, want);
      }
    EXPECT_GT(n, 10) << "id " << id;
    EXPECT_GT((double)good / std::max(n, 1), 0.9) << "id " << id << " (" << n << " points)";
  }
  // the camera behind the car sees the car's right on its picture's left; both views mirror it
  TQVCamera* cam = CameraNamed(&core, "rear");
  float raw[2][2];
  const float sides[2][2] = {{1500, -1500}, {-1500, -1500}};
  for (int k = 0; k < 2; ++k) cam->MapPhyToStdCoord(raw[k], 8, sides[k], 8, 1, 2);
  ASSERT_LT(raw[0][0], raw[1][0]);
  for (const int32_t id : {45, 8}) {
    show(id);
    EXPECT_GT(camera_view_pixel("rear", 1500, -1500).x, camera_view_pixel("rear", -1500, -1500).x) << id;
  }
}

// V2D_REAR: the crossings of the board behind the car, found by the corner refinement within
// 1.5 px of where the camera mapping and the built matrix put them.
TEST_P(ViewModeFrames, RearViewCrossingsWithinAPixelAndAHalf) {
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/frames'"), 0);
  const Frame f = show(8);
  std::vector<uint8_t> gray((size_t)f.w * f.h);
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) {
      const Rgb c = f.at(x, y);
      gray[(size_t)y * f.w + x] = (uint8_t)((c.r + c.g + c.b) / 3);
    }
  const rect_i16 vp = view(1)->viewport;
  const qvx_scene::Checkerboard& board = floor.boards[1];  // behind the rear bumper, turned 180
  const qv::term_criteria eps = {qv::QV_TERM_BOTH, 40, 1e-3f};
  int found = 0;
  double worst = 0;
  for (int i = 1; i < board.cols; ++i)
    for (int j = 1; j < board.rows; ++j) {
      const float x = (float)(board.x - i * board.square), y = (float)(board.y - j * board.square);
      const vec2_f32 want = camera_view_pixel("rear", x, y);
      if (want.x < vp.left + 12 || want.x > vp.right - 12 || want.y < vp.top + 12 || want.y > vp.bottom - 12)
        continue;
      qv::vec2_f32 p = {PositionToPixelIndex(want.x), PositionToPixelIndex(want.y)};
      int8_t status = 0;
      qv::FindCornerSubPix(gray.data(), {(int16_t)f.w, (int16_t)f.h}, {1, (int16_t)f.w}, &p, 1, {4, 4},
                           {-1, -1}, &eps, &status);
      ASSERT_GT(status, 0) << "no crossing near " << want.x << ", " << want.y;
      const double d = std::hypot(PixelIndexToPosition(p.x) - want.x, PixelIndexToPosition(p.y) - want.y);
      worst = std::max(worst, d);
      ++found;
    }
  EXPECT_GE(found, 6);
  EXPECT_LE(worst, 1.5) << found << " crossings";
}

// V2D_TRAILER_ALIGNED with the split off: the top view ends at 0.3 of the width and view 1
// begins at 0.31, the background between them.
TEST_P(ViewModeFrames, TrailerSplitAtPointThree) {
  ASSERT_EQ(Shell("mkdir -p '" + dir + "/frames'"), 0);
  const Frame f = show(46);
  const int W = GetParam().width;
  const rect_i16 top = view(0)->viewport, v1 = view(1)->viewport;
  EXPECT_NEAR(top.right, 0.3 * W, 3);
  EXPECT_NEAR(v1.left, 0.31 * W, 3);
  // pictures up to the split on both sides, the background between them
  EXPECT_GT(content(f, {(int16_t)(top.right - 60), top.top, top.right, top.bottom}), 0.3);
  EXPECT_GT(content(f, v1), 0.2) << "the rear camera, untransformed";
  for (int y = top.top + 10; y < top.bottom - 10; y += 20) {
    const Rgb c = f.at((top.right + v1.left) / 2, y);
    EXPECT_TRUE(background(c)) << "row " << y << ": " << c.r << " " << c.g << " " << c.b;
  }
}

INSTANTIATE_TEST_SUITE_P(Displays, ViewModeFrames,
                         ::testing::Values(Param{0, 1280, 720}, Param{1, 1280, 720}, Param{2, 1280, 720},
                                           Param{2, 1920, 1080}),
                         [](const auto& info) {
                           return "f" + std::to_string(info.param.style) + "_" +
                                  std::to_string(info.param.width);
                         });

}  // namespace
