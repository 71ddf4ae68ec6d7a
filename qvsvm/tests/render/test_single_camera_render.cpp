// The guide lines on the sample, rendered by the core in the test process: the rear camera
// flat in gear 'R' with the rear lines' distance marks where the camera model and the view
// matrix put them, the 3D view in gear 'D' with the wheel-track and static side lines, and the
// static bands in the top view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <new>
#include <cmath>
#include <string>
#include <vector>

#include "core_on_sample_support.h"
#include "core_test_support.h"
#include "gl_headless.h"
#include "host/qvsvm_core.h"
#include "plat_svm_device.h"
#include "qvs_host.h"
#include "qvsvm_operator_settings.h"
#include "qvsvm_single_cam_setup.h"
#include "qvsvm_view_mode_state.h"
#include "render/qvsvm_disp.h"
#include "render/qvsvm_frame_render.h"
#include "render/qvsvm_render_resources.h"
#include "render/qvsvm_single_cam_pass.h"
#include "render/qvsvm_vehicle_renderer.h"
#include "render/qvsvm_view_2d.h"
#include "sample.h"
#include "sample_test_support.h"
#include "scene/qvsvm_camera.h"
#include "scene/qvsvm_classes.h"
#include "test_dir.h"

using qvsvm_test::Shell;

namespace {

struct Rgb {
  int r, g, b;
};

struct Frame {
  std::vector<uint8_t> rgba;  // bottom row first, as GL reads it
  Rgb at(int x, int y_top) const {
    const int y = qvsvm_sample::kDisplayHeight - 1 - y_top;
    const uint8_t* p = &rgba[((size_t)y * qvsvm_sample::kDisplayWidth + (size_t)x) * 4];
    return {p[0], p[1], p[2]};
  }
};

Frame read_frame() { return {gl_read_rgba(0, 0, qvsvm_sample::kDisplayWidth, qvsvm_sample::kDisplayHeight)}; }

// The atlas's near mark (red) and the plain line (yellow).
bool near_mark(Rgb c) { return c.r > 170 && c.g < 110 && c.b < 110; }
bool line_yellow(Rgb c) { return c.r > 200 && c.g > 170 && c.b < 130; }

struct GuideLinesOnSample : ::testing::Test {
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(qvsvm_test::EnterSampleCopy(qvsvm_test::SharedSample(), &dir, cwd));
    ASSERT_TRUE(qvsvm_test::InitCoreOffscreen(&core, dir));
    core.previous_input = *core.input;
    Render(&core, 0);  // the first frame starts the views and their 2D camera record
    // the rear camera straight behind the car, the line across the path running as it sees it
    CamView2D() = CamView2DState{};
    strcpy(CamView2D().camera, "rear");
    CamView2D().main = {{0, -2000, 0}, {-1000, -2000, 0}, {1000, -2000, 0}, {0, 0}, {-1, 0}, {1, 1}, 0};
  }
  void TearDown() override {
    Resources().switches.single_camera_view = false;
    CamView2D() = CamView2DState{};
    ResetFrameRender();
    ViewModes() = ViewModeState{};
    Operator() = OperatorSettings{};
    plat_set_device_root(nullptr);
    plat_set_appdata_dir(nullptr);
    if (cwd[0]) EXPECT_EQ(chdir(cwd), 0);
  }
  // One frame in the gear, which then stands.
  Frame frame_in(char gear) {
    core.previous_input.gear = core.input->gear;
    core.input->gear = gear;
    core.CaptureCameras();
    Render(&core, 0);
    core.ReleaseCaptureFrames();
    core.CaptureCameras();
    core.previous_input.gear = gear;
    Render(&core, 0);
    core.ReleaseCaptureFrames();
    return read_frame();
  }
  std::string dir;
  char cwd[PATH_MAX] = {};
  TQVSVM core;
};

// Where a ground point of the rear camera lands on the display (top-left origin): the camera
// model to area pixels, the view quad's rectangle, then the view's projection and matrix.
vec2_f32 single_view_pixel(const TQVCamera& cam, const rect_i16& vp, const mat4_t& view, float x, float y) {
  const float in[2] = {x, y};
  float px[2];
  cam.MapPhyToStdCoord(px, 8, in, 8, 1, 2);
  const float q = 765.0f / 1280;
  const float qx = -1 + 2 * px[0] / cam.area_size[0], qy = q - 2 * q * px[1] / cam.area_size[1];
  const float w = vp.right - vp.left, h = vp.bottom - vp.top;
  const mat4_t C = Mat4Product(SingleCamViewProjection(w, h, 1280), view);
  const float nx = C.m[0] * qx + C.m[4] * qy + C.m[12], ny = C.m[1] * qx + C.m[5] * qy + C.m[13];
  return {vp.left + (nx + 1) / 2 * w, vp.top + (1 - ny) / 2 * h};
}

// The red run through a pixel column: its first and last rows (top-left origin).
bool red_run(const Frame& f, int x, int y, int* top, int* bottom) {
  if (!near_mark(f.at(x, y))) return false;
  *top = *bottom = y;
  while (*top > 0 && near_mark(f.at(x, *top - 1))) --*top;
  while (*bottom < qvsvm_sample::kDisplayHeight - 1 && near_mark(f.at(x, *bottom + 1))) ++*bottom;
  return true;
}

// The rear camera flat in gear 'R': the near marks of the rear lines (500 to 560 mm behind
// the bumper, 800 to 1200 mm either side of the centre line) cover the rows the camera
// mapping and the view matrix give their edges, within 1.5 px.
TEST_F(GuideLinesOnSample, RearCameraInReverseShowsTheMarksWhereTheCameraPutsThem) {
  core.scene_views[1]->visible = 0;
  Resources().switches.single_camera_view = true;
  core.switches.dynamic = 0;
  const Frame plain = frame_in('R');
  core.switches.dynamic = 1;
  const Frame lines = frame_in('R');
  gl_dump_png(qvx_test::test_path("rear_single_view.png"), qvsvm_sample::kDisplayWidth,
              qvsvm_sample::kDisplayHeight);

  char rear_name[] = "rear";
  char* name = nullptr;
  qv::rcm_strdup(&name, rear_name);
  const TQVCamera* rear = core.FindCamera(name);
  ASSERT_NE(rear, nullptr);
  mat4_t view = Mat4Identity();
  BuildSingleCamViewMatrix(&view, rear, &CamView2D().main);
  const rect_i16 vp = core.scene_views[1]->viewport;
  int checked = 0;
  for (float x : {-1000.0f, 1000.0f}) {
    SCOPED_TRACE(x);
    const vec2_f32 mid = single_view_pixel(*rear, vp, view, x, -530);
    const vec2_f32 near_edge = single_view_pixel(*rear, vp, view, x, -500);
    const vec2_f32 far_edge = single_view_pixel(*rear, vp, view, x, -560);
    const int px = (int)std::floor(mid.x), py = (int)std::floor(mid.y);
    ASSERT_TRUE(px > vp.left && px < vp.right && py > vp.top && py < vp.bottom) << mid.x << ", " << mid.y;
    EXPECT_FALSE(near_mark(plain.at(px, py))) << "the floor itself is not the mark's colour";
    int top = 0, bottom = 0;
    ASSERT_TRUE(red_run(lines, px, py, &top, &bottom)) << "pixel " << px << ", " << py;
    // rows: the run covers [top, bottom + 1) in pixel edges
    const float want_top = std::min(near_edge.y, far_edge.y), want_bottom = std::max(near_edge.y, far_edge.y);
    EXPECT_NEAR(top, want_top, 1.5) << "pixel " << px << ", " << py;
    EXPECT_NEAR(bottom + 1, want_bottom, 1.5) << "pixel " << px << ", " << py;
    ++checked;
  }
  EXPECT_EQ(checked, 2);
}

// The 3D view in gear 'D' (wheel tracks and side lines switched on, the car off so that it
// hides none of the ground ahead) shows the static side lines ahead of the front wheels and
// the wheel tracks beside them; gear 'P' shows neither.
TEST_F(GuideLinesOnSample, DriveShowsWheelTracksAndStaticSideLinesIn3D) {
  FrameRender().set[6] = FrameRender().set[9] = 1;
  core.switches.car_3d = 0;
  core.scene_views[1]->visible = 1;
  const Frame park = frame_in('P');
  const Frame drive = frame_in('D');
  gl_dump_png(qvx_test::test_path("drive_3d.png"), qvsvm_sample::kDisplayWidth, qvsvm_sample::kDisplayHeight);
  TQVView* v = core.scene_views[1];
  const mat4_t P = *v->MutLocalCoord();
  const rect_i16 vp = v->viewport;
  const QV_VEHICLE_SPEC& s = *core.vehicle;
  auto pixel = [&](float x, float y, int* px, int* py) {
    const float cx = P.m[0] * x + P.m[4] * y + P.m[12], cy = P.m[1] * x + P.m[5] * y + P.m[13];
    const float cw = P.m[3] * x + P.m[7] * y + P.m[15];
    *px = (int)std::floor(vp.left + (cx / cw + 1) / 2 * (vp.right - vp.left));
    *py = (int)std::floor(vp.top + (1 - cy / cw) / 2 * (vp.bottom - vp.top));
    return cw > 0 && *px > vp.left && *px<vp.right&& * py> vp.top && *py < vp.bottom;
  };
  struct Point {
    const char* what;
    float x, y;
  };
  const float ahead = s.rear_overhang + s.wheelbase + 2600;
  const Point points[] = {
      {"static side line, left", -s.front_wheel_track / 2, ahead},
      {"static side line, right", s.front_wheel_track / 2, ahead},
      {"wheel track, left", -s.front_wheel_track / 2 - 300, s.length - 300 + 2600},
      {"wheel track, right", s.front_wheel_track / 2 + 300, s.length - 300 + 2600},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.what);
    int x = 0, y = 0;
    ASSERT_TRUE(pixel(p.x, p.y, &x, &y));
    bool found = false;
    for (int dx = -1; dx <= 1 && !found; ++dx) found = line_yellow(drive.at(x + dx, y));
    EXPECT_TRUE(found) << "pixel " << x << ", " << y;
    EXPECT_FALSE(line_yellow(park.at(x, y))) << "pixel " << x << ", " << y;
  }
}

// "Static" on lays the three bands behind the rear bumper across the rear lines' width (half
// the car's width and 300 mm to either side): red to 0.5 m, yellow to 2 m, green to 3 m, each
// over the ground at 0.3 of its colour (the sample atlas's axle-bar texel is white). The top
// view seen with and without them; points just outside the bands stay as they were.
TEST_F(GuideLinesOnSample, StaticBandsTintTheGroundBehindTheCar) {
  core.switches.static_lines = 0;
  const Frame plain = frame_in('P');
  core.switches.static_lines = 1;
  const Frame banded = frame_in('P');
  gl_dump_png(qvx_test::test_path("static_bands.png"), qvsvm_sample::kDisplayWidth,
              qvsvm_sample::kDisplayHeight);
  TQVView* v = core.scene_views[0];
  ASSERT_NE(v->local, nullptr);
  const mat4_t P = *v->local;
  const rect_i16 vp = v->viewport;
  auto pixel = [&](float x, float y, int* px, int* py) {
    const float cx = P.m[0] * x + P.m[4] * y + P.m[12], cy = P.m[1] * x + P.m[5] * y + P.m[13];
    const float cw = P.m[3] * x + P.m[7] * y + P.m[15];
    *px = (int)std::floor(vp.left + (cx / cw + 1) / 2 * (vp.right - vp.left));
    *py = (int)std::floor(vp.top + (1 - cy / cw) / 2 * (vp.bottom - vp.top));
    return cw > 0 && (*px > vp.left) && (*px < vp.right) && (*py > vp.top) && (*py < vp.bottom);
  };
  const float edge = core.vehicle->width / 2 + 300;
  struct Point {
    const char* what;
    float x, y;
    Rgb tint;  // r -1: no band there
  } points[] = {
      {"red", 0, -250, {255, 0, 0}},
      {"red, inside its left edge", -edge + 60, -400, {255, 0, 0}},
      {"yellow, just past the red", 0, -600, {255, 255, 0}},
      {"yellow, inside its right edge", edge - 60, -1900, {255, 255, 0}},
      {"green, just past the yellow", 0, -2100, {0, 255, 0}},
      {"outside the left edge", -edge - 60, -1250, {-1, 0, 0}},
      {"in front of the bumper", 0, 150, {-1, 0, 0}},
  };
  for (const Point& p : points) {
    SCOPED_TRACE(p.what);
    int x = 0, y = 0;
    ASSERT_TRUE(pixel(p.x, p.y, &x, &y));
    const Rgb a = plain.at(x, y), b = banded.at(x, y);
    if (p.tint.r < 0) {
      EXPECT_LE(std::abs(b.r - a.r) + std::abs(b.g - a.g) + std::abs(b.b - a.b), 6) << x << ", " << y;
      continue;
    }
    EXPECT_NEAR(b.r, 0.7 * a.r + 0.3 * p.tint.r, 4) << x << ", " << y;
    EXPECT_NEAR(b.g, 0.7 * a.g + 0.3 * p.tint.g, 4) << x << ", " << y;
    EXPECT_NEAR(b.b, 0.7 * a.b + 0.3 * p.tint.b, 4) << x << ", " << y;
  }
}

// "Static" on binds the three bands once to "drawing" and "proj_to_cam"; the mark stays clear.
TEST_F(GuideLinesOnSample, StaticBandsAreBoundOnceWhenStaticIsOn) {
  ASSERT_TRUE(GuideLines().rebuild_bands);
  core.switches.static_lines = 1;
  Render(&core, 0);
  EXPECT_FALSE(GuideLines().rebuild_bands);
  for (DPGL_BAND& band : GuideLines().bands) {
    EXPECT_EQ(band.drawing.program, ProgramByName(&core, "drawing"));
    EXPECT_EQ(band.proj_to_cam.program, ProgramByName(&core, "proj_to_cam"));
    EXPECT_EQ(band.list.binder, &band.drawing);
  }
}

// The guide-line renderers outlive every core: a core that goes deletes their buffers with its
// context, so that the next core's lines are not uploaded into names its own objects got.
TEST_F(GuideLinesOnSample, ADestroyedCoreTakesTheGuideLineBuffersWithIt) {
  frame_in('R');
  ASSERT_GT(GuideLines().line.positions.GetNameHolders(), 0);
  ASSERT_GT(GuideLines().line.VertexCount(), 0);
  core.~TQVSVM();
  EXPECT_EQ(GuideLines().line.positions.GetNameHolders(), 0);
  EXPECT_EQ(GuideLines().sweep.texcoords.GetNameHolders(), 0);
  EXPECT_EQ(GuideLines().line.VertexCount(), 0);
  EXPECT_TRUE(GuideLines().rebuild_bands);
  new (&core) TQVSVM();
}

}  // namespace
