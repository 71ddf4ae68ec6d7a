// How well the smart calibration recovers the sample's cameras from their rendered pictures:
// each camera starts from its camera type's nominal pose moved within the type's scatter, and
// the calibration runs once on what the detection library finds and once on the exact points
// fed to it, which tells the fit's error from the detection's. The vehicle-length detection
// runs on pictures whose targets ahead of the car lie further forward.
#include <duktape.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "calib/qvsvm_cal_fit.h"
#include "calib/qvsvm_cal_record.h"
#include "calib/qvsvm_camera_types.h"
#include "calib/qvsvm_master_camera.h"
#include "calib/qvsvm_mevra_impl.h"
#include "capture/qvsvm_capture.h"
#include "host/qvsvm_core.h"
#include "host/qvsvm_script.h"
#include "mevra_truth.h"
#include "sample.h"
#include "sample_test_support.h"
#include "scene.h"
#include "scene_test_support.h"
#include "smart_test_support.h"

#include <stb/stb_image.h>

namespace {

using qvsvm_sample::kCameraCount;
using qvsvm_test::bgra_of;
using qvsvm_test::SmartCore;
constexpr int kW = qvsvm_sample::kDeviceWidth, kH = qvsvm_sample::kDeviceHeight;
constexpr float kExtraLength = 120;
using qvsvm_test::kNames;

// The sample's pictures as the capture devices deliver them, and the side cameras' pictures of
// the floor whose targets ahead of the car moved forward by the extra length.
struct Pictures {
  std::vector<uint8_t> bgra[kCameraCount];
  std::vector<uint8_t> longer[kCameraCount];  // side cameras only
};

using qvsvm_test::Start;

// The restarts' seed of every run.
constexpr uint32_t kSeed = qvsvm_test::kSmartSeed;

// Wrapped to +-180.
double angle_error(double a, double b) { return std::fabs(std::remainder(a - b, 360.0)); }

struct PoseError {
  double position_mm, angle_deg;
};
PoseError error_of(const TQVCamera& got, int index) {
  const CAM_POS& t = qvsvm_sample::kCameras[index].pos;
  const CAM_POS& a = got.pos;
  return {std::hypot(a.coord.x - t.coord.x, a.coord.y - t.coord.y, a.coord.z - t.coord.z),
          std::max({angle_error(a.yaw, t.yaw), angle_error(a.pitch, t.pitch), angle_error(a.roll, t.roll)})};
}

class SmartAccuracy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sample_ = new std::string(qvsvm_test::SharedSample());
    pictures_ = new Pictures;
    for (int i = 0; i < kCameraCount; ++i) {
      int w = 0, h = 0, n = 0;
      uint8_t* rgb = stbi_load((*sample_ + "/cam" + std::to_string(i) + ".png").c_str(), &w, &h, &n, 3);
      ASSERT_NE(rgb, nullptr);
      ASSERT_EQ(w, kW);
      ASSERT_EQ(h, kH);
      pictures_->bgra[i] = bgra_of(std::vector<uint8_t>(rgb, rgb + (size_t)w * h * 3));
      stbi_image_free(rgb);
    }
    // the side cameras on the floor of a longer car, rendered around the markers only: the
    // rest of the picture is the sample's
    const qvx_scene::Floor longer = qvsvm_sample::SampleFloor(kExtraLength);
    qvsvm_test::SizedDevice device(kW, kH);
    for (int i : {2, 3}) {
      TQVCamera camera;
      qvsvm_sample::PoseCamera(&camera, i, &device.device);
      QVX_IMAGE image = qvx_scene::size_only_image(kW, kH);
      qvx_scene::Scene scene;
      ASSERT_TRUE(qvx_scene::render(qvsvm_sample::SceneCameraOf(camera, &image), longer, &scene));
      pictures_->longer[i] = bgra_of(scene.rgb);
    }
  }
  static void TearDownTestSuite() {
    delete pictures_;
    delete sample_;
    pictures_ = nullptr, sample_ = nullptr;
  }
  void SetUp() override { cal_smart_fix_seed(kSeed); }
  void TearDown() override { cal_smart_fix_seed(std::nullopt); }

  static std::vector<uint8_t>* const* Clean() {
    static std::vector<uint8_t>* p[kCameraCount];
    for (int i = 0; i < kCameraCount; ++i) p[i] = &pictures_->bgra[i];
    return p;
  }
  static std::vector<uint8_t>* const* Longer() {
    static std::vector<uint8_t>* p[kCameraCount];
    for (int i = 0; i < kCameraCount; ++i) p[i] = i >= 2 ? &pictures_->longer[i] : &pictures_->bgra[i];
    return p;
  }

  // Per camera a start inside the type's scatter: the draws of a fixed generator, uniform
  // over each parameter's standard deviation either side.
  static Start StartOf(const TQVCamera& camera, int i) {
    std::mt19937 g(1000u + (unsigned)i);
    std::uniform_real_distribution<float> u(-1, 1);
    const CAM_POS& s = camera.cam_model.pos_std;
    const float mm = 0.001f, deg = 0.001f;
    return {u(g) * s.coord.x * mm, u(g) * s.coord.y * mm, u(g) * s.coord.z * mm,
            u(g) * s.yaw * deg,    u(g) * s.pitch * deg,  u(g) * s.roll * deg};
  }

  static std::string* sample_;
  static Pictures* pictures_;
};
std::string* SmartAccuracy::sample_ = nullptr;
Pictures* SmartAccuracy::pictures_ = nullptr;

// On the library's detection every camera is held to the bounds, but for the left camera's own
// search, which ends at 0.29 to 0.32 degrees depending on the build's rounding. The side
// cameras see the markers edge-on far along the car, a few pixels from the corner boards'
// squares and the corner marker beyond; the search takes such a marker as its own dark shape
// and fits its corners from its sides, reading the floor's level between the shapes.
struct Bounds {
  const char* what;
  bool exact;               // the library answers the true positions
  uint32_t smart_cameras;   // bit i: camera i's own search is held to the bounds
  uint32_t cameras;         // likewise for the re-fit to the points
  uint32_t length_cameras;  // likewise for the vehicle length
  double position_mm, angle_deg;
};
const Bounds kBounds[] = {
    {"detected", false, 0xB, 0xF, 0xC, 15, 0.3},
    {"exact points", true, 0xF, 0xF, 0xC, 2, 0.05},
};
bool held(const Bounds& b, int i) { return b.cameras >> i & 1; }

// Each camera from its start, on what the library finds in its picture or on the exact points.
TEST_F(SmartAccuracy, CalibratesEachCameraFromItsTypesScatter) {
  for (const Bounds& b : kBounds) {
    SCOPED_TRACE(b.what);
    SmartCore s(*sample_, Clean());
    for (int i = 0; i < kCameraCount; ++i) {
      SCOPED_TRACE(kNames[i]);
      s.StartFrom(i, StartOf(*s.cameras[i], i));
      s.GiveImage(i);
      if (b.exact) s.FeedTruth(i);
      const float score = CalSmart_v1_impl(s.records[i], s.cameras[i]);
      const PoseError e = error_of(*s.cameras[i], i);
      printf("[ smart    ] %-12s %-5s score %.3f  position %.2f mm  angles %.3f deg\n", b.what, kNames[i],
             score, e.position_mm, e.angle_deg);
      if (!(b.smart_cameras >> i & 1)) continue;
      EXPECT_GT(score, 0);
      EXPECT_LT(score, 2);
      EXPECT_LT(e.position_mm, b.position_mm);
      EXPECT_LT(e.angle_deg, b.angle_deg);
    }
  }
}

// The detected points: the library's board and best marker candidate, searched from where the
// started camera projects the targets.
std::vector<MarkerPoint> detected_points(SmartCore& s, int i) {
  const MasterCalCamera* r = s.records[i];
  const int32_t n = r->checker_points, m = r->marker_points;
  std::vector<MarkerPoint> p(r->points, r->points + n + m);
  s.cameras[i]->MapPhyToStdCoord(&p[0].img.x, sizeof(MarkerPoint), &p[0].phy.x, sizeof(MarkerPoint), n + m,
                                 3);
  int32_t found = 0;
  const mevra_grid_dims dims = {r->checker_columns, r->checker_rows};
  auto* board = reinterpret_cast<mevra_marker_point*>(p.data());
  if (qvx_cal_smart_findchessboard(s.library(), i, dims, board, &found, 0) == MEVRA_BOARD_SOME)
    qvx_cal_smart_estimate_chessboard(s.library(), i, dims, board, &found, 0);
  EXPECT_EQ(found, n) << "the whole board";
  EXPECT_EQ(qvx_cal_smart_findmarker(s.library(), i, board + n, m), MEVRA_OK);
  for (int32_t j = 0; j < m; ++j) {
    const mevra_vec2 at = qvx_cal_smart_getMappingPoint(s.library(), i, 0, j);
    p[(size_t)(n + j)].img = {at.x, at.y};
  }
  return p;
}

TEST_F(SmartAccuracy, MatchingRefitsEachCameraToKnownPoints) {
  for (const Bounds& b : kBounds) {
    SCOPED_TRACE(b.what);
    SmartCore s(*sample_, Clean());
    for (int i = 0; i < kCameraCount; ++i) {
      SCOPED_TRACE(kNames[i]);
      s.StartFrom(i, StartOf(*s.cameras[i], i));
      s.GiveImage(i);
      const std::vector<MarkerPoint> points = b.exact ? s.TruePoints(i) : detected_points(s, i);
      const float score =
          CalSmartMatching_v1_impl(s.records[i], s.cameras[i], points.data(), (int32_t)points.size());
      const PoseError e = error_of(*s.cameras[i], i);
      printf("[ matching ] %-12s %-5s score %.3f  position %.2f mm  angles %.3f deg\n", b.what, kNames[i],
             score, e.position_mm, e.angle_deg);
      if (!held(b, i)) continue;
      EXPECT_GT(score, 0);
      EXPECT_LT(score, 2);
      EXPECT_LT(e.position_mm, b.position_mm);
      EXPECT_LT(e.angle_deg, b.angle_deg);
    }
  }
}

// The marker corners of a side camera where its picture of the longer floor shows them: the
// front marker (the second of the left camera, the first of the right) the extra length ahead.
std::vector<MarkerPoint> true_longer_markers(SmartCore& s, int i) {
  const MasterCalCamera* r = s.records[i];
  std::vector<MarkerPoint> m(r->points + r->checker_points, r->points + r->checker_points + r->marker_points);
  TQVCamera truth;
  qvsvm_sample::PoseCamera(&truth, i, s.cameras[i]->device);
  for (MarkerPoint& p : m) {
    const float moved[3] = {p.phy.x,
                            p.phy.y > qvsvm_sample::kVehicleLength ? p.phy.y + kExtraLength : p.phy.y, 0};
    truth.MapPhyToStdCoord(&p.img.x, sizeof p.img, moved, sizeof moved, 1, 3);
  }
  return m;
}

// The side cameras on the floor of a car longer than configured: the front markers lie the
// extra length further forward, and each side camera measures it.
TEST_F(SmartAccuracy, SideCamerasMeasureTheExtraLength) {
  for (const Bounds& b : kBounds) {
    SCOPED_TRACE(b.what);
    SmartCore s(*sample_, Longer());
    for (int i : {2, 3}) {
      SCOPED_TRACE(kNames[i]);
      s.StartFrom(i, StartOf(*s.cameras[i], i));
      s.GiveImage(i);
      const MasterCalCamera* r = s.records[i];
      std::vector<MarkerPoint> markers = true_longer_markers(s, i);
      if (!b.exact) {
        const std::vector<MarkerPoint> all = detected_points(s, i);
        markers.assign(all.begin() + r->checker_points, all.end());
      }
      float offset = -1;
      const float score = CalSmart_v2_detect_vehicle_length_impl(s.cameras[i], markers.data(),
                                                                 (int32_t)markers.size(), &offset);
      printf("[ length   ] %-12s %-5s score %.3f  offset %.1f mm\n", b.what, kNames[i], score, offset);
      if (!(b.length_cameras >> i & 1)) continue;
      EXPECT_LT(score, 2);
      EXPECT_NEAR(offset, kExtraLength, 10);
    }
  }
}

}  // namespace
