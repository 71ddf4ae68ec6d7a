// How well the camera fit recovers the sample's four cameras from the checker corners of the
// sample floor: exact projections, corners refined in the rendered pictures with added noise,
// outliers among them, the service square, and a mirrored area. Truth is the synthetic
// scene's own inverse of the camera model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "calib/qvsvm_cal.h"
#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_record.h"
#include "host/qvsvm_core.h"
#include "qvsvm_operator_settings.h"
#include "qvx/image/qvx_corner.h"
#include "sample.h"
#include "scene.h"
#include "scene_test_support.h"

namespace {

using qvsvm_sample::kCameraCount;

struct Truth {
  double world_x, world_y;
  double x, y;  // area pixels
};

// One sample camera on its device, with the rendered picture as the device's current frame.
struct SampleView {
  QV_IMAGE format{};
  TQVVideoCaptureDevice device;
  std::vector<uint8_t> bgra;
  std::vector<Truth> interior;  // X-corners the camera resolves
  std::vector<Truth> own;  // X-corners of the board in front of it (the boards are front, rear, left, right)
  std::vector<Truth> visible;  // every board corner well inside the image
  qvx_scene::Scene scene;
};

constexpr int kBorder = 12;

// A lens spreads an edge over a few pixels; the renderer's edges are one pixel sharp, on
// which gradient refinement locks to the pixel grid by up to 0.1 px. A binomial 5-tap blur
// (sigma 1 px) in both directions stands in for the optics; it moves no corner.
void blur_like_a_lens(std::vector<uint8_t>* rgb, int w, int h) {
  static const int k[5] = {1, 4, 6, 4, 1};
  std::vector<int> tmp(rgb->size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int s = 0;
        for (int i = -2; i <= 2; ++i)
          s += k[i + 2] * (*rgb)[((size_t)y * w + std::clamp(x + i, 0, w - 1)) * 3 + c];
        tmp[((size_t)y * w + x) * 3 + c] = s;
      }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        int s = 0;
        for (int i = -2; i <= 2; ++i)
          s += k[i + 2] * tmp[((size_t)std::clamp(y + i, 0, h - 1) * w + x) * 3 + c];
        (*rgb)[((size_t)y * w + x) * 3 + c] = (uint8_t)((s + 128) / 256);
      }
}

// A camera posed as the sample sets it, on the view's device.
void pose(TQVCamera* camera, int index, SampleView& view) {
  qvsvm_sample::PoseCamera(camera, index, &view.device);
}

void attach_frame(SampleView& v) {
  const int w = v.scene.width, h = v.scene.height;
  v.bgra.resize((size_t)w * h * 4);
  for (size_t i = 0; i < (size_t)w * h; ++i) {
    v.bgra[4 * i + 0] = v.scene.rgb[3 * i + 2];
    v.bgra[4 * i + 1] = v.scene.rgb[3 * i + 1];
    v.bgra[4 * i + 2] = v.scene.rgb[3 * i + 0];
    v.bgra[4 * i + 3] = 255;
  }
  v.device.image.pixel_format = 'B' | 'G' << 8 | 'R' << 16 | 'A' << 24;
  v.device.image.plane_count = 1;
  v.device.image.planes[0] = {{(int16_t)w, (int16_t)h}, w * 4, v.bgra.data()};
}

bool interior_corner(const qvx_scene::Floor& floor, const qvx_scene::Feature& f) {
  const qvx_scene::Checkerboard& b = floor.boards[(size_t)f.object];
  return f.i > 0 && f.i < b.cols && f.j > 0 && f.j < b.rows;
}

class CameraFitAccuracy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    views_ = new SampleView[kCameraCount];
    for (int i = 0; i < kCameraCount; ++i) {
      SampleView& v = views_[i];
      v.format.plane_count = 1;
      v.format.planes[0].size = {qvsvm_sample::kDeviceWidth, qvsvm_sample::kDeviceHeight};
      v.device.image_format = &v.format;
      TQVCamera camera;
      pose(&camera, i, v);
      render_boards(camera, i, &v);
    }
  }

  // Renders, finely, the parts of the picture that show the boards into an otherwise black
  // frame. Truth is the scene's: every corner it drew, well inside the image, and the
  // X-corners whose squares the camera resolves (neighbours 12 px apart or more).
  static void render_boards(const TQVCamera& camera, int index, SampleView* v) {
    const qvx_scene::Floor floor = qvsvm_sample::SampleFloor();
    QVX_IMAGE image = qvx_scene::size_only_image(qvsvm_sample::kDeviceWidth, qvsvm_sample::kDeviceHeight);
    const QVX_CAMERA scene_camera = qvsvm_sample::SceneCameraOf(camera, &image);
    const qvx_scene::Projector lens(scene_camera);
    qvx_scene::Scene& full = v->scene;
    full.width = qvsvm_sample::kDeviceWidth, full.height = qvsvm_sample::kDeviceHeight;
    full.rgb.assign((size_t)full.width * full.height * 3, 0);
    for (const qvx_scene::Checkerboard& board : floor.boards) {
      qvx_scene::RenderOptions o;
      if (!board_window(lens, board, &o)) continue;
      qvx_scene::Scene part;
      ASSERT_TRUE(qvx_scene::render(scene_camera, floor, &part, o));
      for (int y = 0; y < part.height; ++y)
        memcpy(&full.rgb[((size_t)(y + o.window_y) * full.width + o.window_x) * 3],
               &part.rgb[(size_t)y * part.width * 3], (size_t)part.width * 3);
      full.checker_corners = part.checker_corners;
    }
    blur_like_a_lens(&full.rgb, full.width, full.height);
    attach_frame(*v);
    for (const qvx_scene::Feature& f : full.checker_corners) {
      const bool inside = f.cam_x > kBorder && f.cam_y > kBorder && f.cam_x < full.width - kBorder &&
                          f.cam_y < full.height - kBorder;
      if (!inside) continue;
      v->visible.push_back({f.world_x, f.world_y, f.cam_x, f.cam_y});
      if (interior_corner(floor, f) && resolved(lens, floor.boards[(size_t)f.object], f))
        v->interior.push_back(v->visible.back());
      if (interior_corner(floor, f) && f.object == index) v->own.push_back(v->visible.back());
    }
  }

  static bool grid_point(const qvx_scene::Projector& lens, const qvx_scene::Checkerboard& b, double i,
                         double j, double* u, double* w) {
    const double ca = std::cos(b.angle_deg * M_PI / 180), sa = std::sin(b.angle_deg * M_PI / 180);
    return lens.project(b.x + b.square * (i * ca - j * sa), b.y + b.square * (i * sa + j * ca), u, w);
  }

  static bool resolved(const qvx_scene::Projector& lens, const qvx_scene::Checkerboard& b,
                       const qvx_scene::Feature& f) {
    const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (const auto& k : d) {
      double u, w;
      if (!grid_point(lens, b, f.i + k[0], f.j + k[1], &u, &w) || std::hypot(u - f.cam_x, w - f.cam_y) < 12)
        return false;
    }
    return true;
  }

  // The window around the board's corners that lie in the image, 16 x 16 samples per pixel
  // (edges placed to 1/16 pixel; 4 x 4 would place them to 1/4).
  static bool board_window(const qvx_scene::Projector& lens, const qvx_scene::Checkerboard& b,
                           qvx_scene::RenderOptions* o) {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (int j = 0; j <= b.rows; ++j)
      for (int k = 0; k <= b.cols; ++k) {
        double u, w;
        if (!grid_point(lens, b, k, j, &u, &w) || u < 0 || w < 0 || u >= qvsvm_sample::kDeviceWidth ||
            w >= qvsvm_sample::kDeviceHeight)
          continue;
        x0 = std::min(x0, u), y0 = std::min(y0, w), x1 = std::max(x1, u), y1 = std::max(y1, w);
      }
    if (x1 < x0) return false;
    o->supersample = 16;
    o->window_x = std::max(0, (int)x0 - kBorder);
    o->window_y = std::max(0, (int)y0 - kBorder);
    o->window_width = std::min(qvsvm_sample::kDeviceWidth, (int)x1 + kBorder) - o->window_x;
    o->window_height = std::min(qvsvm_sample::kDeviceHeight, (int)y1 + kBorder) - o->window_y;
    return o->window_width > 0 && o->window_height > 0;
  }

  static void TearDownTestSuite() {
    delete[] views_;
    views_ = nullptr;
  }

  static SampleView* views_;
};
SampleView* CameraFitAccuracy::views_ = nullptr;

// The start of a fit: position and angles off the truth by up to 100 mm and 5 degrees.
struct Offset {
  float dx, dy, dz, dyaw, dpitch, droll;
};
const Offset kStarts[kCameraCount] = {
    {100, -80, 60, 5, -4, 3},
    {-70, 100, -50, -5, 3, -4},
    {60, 90, -100, 4, 5, -3},
    {-100, -60, 80, -3, -5, 5},
};

void offset_camera(TQVCamera* c, const Offset& o) {
  c->pos.coord.x += o.dx, c->pos.coord.y += o.dy, c->pos.coord.z += o.dz;
  c->pos.yaw += o.dyaw, c->pos.pitch += o.dpitch, c->pos.roll += o.droll;
  c->Update();
}

struct PoseError {
  double position_mm, angle_deg;
};

PoseError pose_error(const TQVCamera& got, int index) {
  const CAM_POS& want = qvsvm_sample::kCameras[index].pos;
  const double dx = got.pos.coord.x - want.coord.x, dy = got.pos.coord.y - want.coord.y,
               dz = got.pos.coord.z - want.coord.z;
  const double a = std::max({std::fabs(got.pos.yaw - want.yaw), std::fabs(got.pos.pitch - want.pitch),
                             std::fabs(got.pos.roll - want.roll)});
  return {std::sqrt(dx * dx + dy * dy + dz * dz), a};
}

std::vector<MarkerPoint> points_of(const std::vector<Truth>& truth) {
  std::vector<MarkerPoint> out(truth.size());
  for (size_t i = 0; i < truth.size(); ++i) {
    out[i] = {};
    out[i].phy = {(float)truth[i].world_x, (float)truth[i].world_y, 0};
    out[i].img = {(float)truth[i].x, (float)truth[i].y};
  }
  return out;
}

// The corners as a corner detector would hand them over (up to a pixel off), refined in the
// camera's gray picture, as positions.
std::vector<Truth> refined_corners(TQVCamera* camera, const std::vector<Truth>& truth) {
  const uint32_t packed = cal_get_gray_image(camera);
  const qv::size2_i16 size = {(int16_t)(packed & 0xFFFF), (int16_t)(packed >> 16)};
  std::vector<qv::vec2_f32> at(truth.size());
  for (size_t i = 0; i < truth.size(); ++i)
    at[i] = {std::round(PositionToPixelIndex((float)truth[i].x)) + 0.3f,
             std::round(PositionToPixelIndex((float)truth[i].y)) - 0.4f};
  const qv::term_criteria eps = {qv::QV_TERM_EPS, 0, 1e-4f};
  std::vector<int8_t> status(truth.size(), 0);
  qv::FindCornerSubPix(GetCAL_V0(camera)->gray, size, {1, size.width}, at.data(), (int32_t)at.size(), {4, 4},
                       {4, 4}, &eps, status.data());
  std::vector<Truth> out;
  for (size_t i = 0; i < truth.size(); ++i)
    if (status[i] > 0)
      out.push_back(
          {truth[i].world_x, truth[i].world_y, PixelIndexToPosition(at[i].x), PixelIndexToPosition(at[i].y)});
  return out;
}

void add_noise(std::vector<Truth>* points, double sigma, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0, sigma);
  for (Truth& t : *points) t.x += n(rng), t.y += n(rng);
}

float fit(TQVCamera* camera, const std::vector<MarkerPoint>& points, float threshold, int tries) {
  CalFitContext context;
  context.camera = camera;
  cal_pairs_append(&context, points.data(), (int32_t)points.size());
  const float e = cal_lmdif_restart(&context, threshold, tries);
  cal_pairs_release(&context);
  return e;
}

TEST_F(CameraFitAccuracy, TheRenderedCornersMeetTheProjection) {
  for (int i = 0; i < kCameraCount; ++i) {
    SCOPED_TRACE(qvsvm_sample::kCameras[i].name);
    TQVCamera camera;
    pose(&camera, i, views_[i]);
    ASSERT_GE(views_[i].own.size(), 15u);
    const std::vector<Truth> refined = refined_corners(&camera, views_[i].own);
    EXPECT_EQ(refined.size(), views_[i].own.size());
    double worst = 0, sum = 0;
    for (const Truth& t : refined) {
      const float phy[3] = {(float)t.world_x, (float)t.world_y, 0};
      float xy[2];
      camera.MapPhyToStdCoord(xy, 8, phy, 12, 1, 3);
      const double e = std::hypot(xy[0] - t.x, xy[1] - t.y);
      worst = std::max(worst, e);
      sum += e;
    }
    // a slip of the pixel-centre convention would put every corner half a pixel off
    EXPECT_LT(sum / (double)refined.size(), 0.05);
    EXPECT_LT(worst, 0.1);
  }
}

TEST_F(CameraFitAccuracy, ExactPositions) {
  for (uint32_t mask : {0xFFu}) {
    for (int i = 0; i < kCameraCount; ++i) {
      SCOPED_TRACE(std::string(qvsvm_sample::kCameras[i].name) + " mask " + std::to_string(mask));
      srand(7 + i);
      CalParamMaskScope scope(mask);
      TQVCamera camera;
      pose(&camera, i, views_[i]);
      offset_camera(&camera, kStarts[i]);
      const float e = fit(&camera, points_of(views_[i].interior), 0.001f, 30);
      const PoseError err = pose_error(camera, i);
      EXPECT_LT(e, 0.01f);
      EXPECT_LT(err.position_mm, 0.1);
      EXPECT_LT(err.angle_deg, 0.005);
    }
  }
}

struct NoisyCase {
  uint32_t mask;
  double position_mm, angle_deg;
};

TEST_F(CameraFitAccuracy, RefinedNoisyCorners) {
  const NoisyCase cases[] = {{0xFF, 5, 0.2}, {0xF0FF, 10, 0.3}};
  for (const NoisyCase& k : cases) {
    for (int i = 0; i < kCameraCount; ++i) {
      SCOPED_TRACE(std::string(qvsvm_sample::kCameras[i].name) + " mask " + std::to_string(k.mask));
      srand(11 + i);
      CalParamMaskScope scope(k.mask);
      TQVCamera camera;
      pose(&camera, i, views_[i]);
      // the X-corners refined in the picture, the other corners where the scene drew them
      std::vector<Truth> corners = refined_corners(&camera, views_[i].interior);
      for (const Truth& t : views_[i].visible)
        if (std::none_of(views_[i].interior.begin(), views_[i].interior.end(),
                         [&](const Truth& r) { return r.world_x == t.world_x && r.world_y == t.world_y; }))
          corners.push_back(t);
      add_noise(&corners, 0.2, 100 + i);
      offset_camera(&camera, kStarts[i]);
      // a threshold below the noise: the loop keeps the best of its fits
      const float e = fit(&camera, points_of(corners), 0.05f, 10);
      const PoseError err = pose_error(camera, i);
      EXPECT_LT(e, 0.2f);
      EXPECT_LT(err.position_mm, k.position_mm);
      EXPECT_LT(err.angle_deg, k.angle_deg);
    }
  }
}

TEST_F(CameraFitAccuracy, DropsExactlyTheOutliers) {
  for (int i = 0; i < kCameraCount; ++i) {
    SCOPED_TRACE(qvsvm_sample::kCameras[i].name);
    srand(13 + i);
    CalParamMaskScope scope(0xFF);
    TQVCamera camera;
    pose(&camera, i, views_[i]);
    // 40 pairs spread over what the camera sees (the front and rear ones see 35 corners)
    const std::vector<Truth>& visible = views_[i].visible;
    ASSERT_GE(visible.size(), 35u);
    const size_t n = std::min<size_t>(40, visible.size());
    std::vector<Truth> corners;
    for (size_t k = 0; k < n; ++k) corners.push_back(visible[k * visible.size() / n]);
    add_noise(&corners, 0.2, 200 + i);
    const int outliers[3] = {5, 17, 31};
    for (int k : outliers) corners[(size_t)k].x += 30, corners[(size_t)k].y += 30;
    // started near the truth, as after a first calibration
    offset_camera(&camera, {10, -10, 10, 0.5f, -0.5f, 0.5f});
    CalFitContext context;
    context.camera = &camera;
    const std::vector<MarkerPoint> points = points_of(corners);
    cal_pairs_append(&context, points.data(), (int32_t)n);
    const float e = cal_fit_drop_outliers_in(&context);
    ASSERT_EQ(context.count, (int32_t)n - 3);
    std::vector<int> dropped;
    for (size_t k = n - 3; k < n; ++k) dropped.push_back(context.pairs[k].index);
    std::sort(dropped.begin(), dropped.end());
    EXPECT_EQ(dropped, std::vector<int>(outliers, outliers + 3));
    cal_pairs_release(&context);
    const PoseError err = pose_error(camera, i);
    EXPECT_LT(e, 0.2f);
    EXPECT_LT(err.position_mm, 5);
    EXPECT_LT(err.angle_deg, 0.2);
  }
}

// The 800 mm service square where the service-marker fit expects it for the sample car; both
// fits bring the angles back from 3 degrees off.
TEST_F(CameraFitAccuracy, ServiceSquare) {
  TQVSVM core;
  core.vehicle->length = qvsvm_sample::kVehicleLength;
  core.vehicle->width = qvsvm_sample::kVehicleWidth;
  const bool manual = Operator().service_manual;
  for (int kind = 0; kind < kCameraCount; ++kind) {
    vec2_f32 floor_corners[4];
    cal_service_marker_corners(kind, floor_corners);
    qvx_scene::Floor floor = qvsvm_sample::SampleFloor();
    floor.boards.clear();
    floor.rects.clear();
    floor.circles.clear();
    const float cx = (floor_corners[0].x + floor_corners[2].x) / 2,
                cy = (floor_corners[0].y + floor_corners[2].y) / 2;
    floor.rects.push_back({cx, cy, 800, 800, 0, {25, 25, 25}});
    TQVCamera truth;
    pose(&truth, kind, views_[kind]);
    // the four corners as int16 image positions, in the order of the floor corners
    int16_t corners[8];
    for (int c = 0; c < 4; ++c) {
      const float phy[3] = {floor_corners[c].x, floor_corners[c].y, 0};
      float xy[2];
      truth.MapPhyToStdCoord(xy, 8, phy, 12, 1, 3);
      ASSERT_TRUE(xy[0] > 0 && xy[1] > 0 && xy[0] < 1280 && xy[1] < 800) << kind << " corner " << c;
      corners[2 * c] = (int16_t)std::lround(xy[0]);
      corners[2 * c + 1] = (int16_t)std::lround(xy[1]);
    }
    for (bool service_manual : {true, false}) {
      SCOPED_TRACE(std::string(qvsvm_sample::kCameras[kind].name) +
                   (service_manual ? " manual" : " rectangle"));
      Operator().service_manual = service_manual;
      srand(17 + kind);
      TQVCamera camera;
      pose(&camera, kind, views_[kind]);
      camera.pos.yaw += 3, camera.pos.pitch -= 3, camera.pos.roll += 3;
      camera.Update();
      EXPECT_EQ(cal_service_marker_fit(&camera, corners, 4, kind), 1);
      EXPECT_LT(pose_error(camera, kind).angle_deg, 1.0);
    }
  }
  Operator().service_manual = manual;
}

TEST_F(CameraFitAccuracy, MirroredAreaComesBackExactly) {
  qvsvm_test::SizedDevice dev(1280, 800);
  for (const rect_f32 area : {rect_f32{1, 0, 0, 1}, rect_f32{1, 1, 0, 0}, rect_f32{1, 0, 0.5f, 1}}) {
    SCOPED_TRACE(std::to_string(area.left) + " " + std::to_string(area.right));
    TQVCamera truth;
    qvsvm_sample::PoseCamera(&truth, 0, &dev.device);
    truth.area = area;
    truth.lens.center = {area.right == 0.5f ? 320.0f : 640.0f, 400};
    truth.Update();
    std::vector<MarkerPoint> points;
    for (const Truth& t : views_[0].visible) {
      MarkerPoint p{};
      p.phy = {(float)t.world_x, (float)t.world_y, 0};
      truth.MapPhyToStdCoord(&p.img.x, 8, &p.phy.x, 12, 1, 3);
      points.push_back(p);
    }
    CalParamMaskScope scope(0x3FF);  // position, angles and the lens centre
    TQVCamera camera;
    qvsvm_sample::PoseCamera(&camera, 0, &dev.device);
    camera.area = area;
    camera.lens.center = {truth.lens.center.x + 4, truth.lens.center.y - 3};
    offset_camera(&camera, kStarts[0]);
    srand(19);
    EXPECT_LT(fit(&camera, points, 0.001f, 30), 0.01f);
    const PoseError err = pose_error(camera, 0);
    EXPECT_LT(err.position_mm, 0.1);
    EXPECT_LT(err.angle_deg, 0.005);
    EXPECT_NEAR(camera.lens.center.x, truth.lens.center.x, 0.01);
    EXPECT_NEAR(camera.lens.center.y, truth.lens.center.y, 0.01);
  }
}

}  // namespace
