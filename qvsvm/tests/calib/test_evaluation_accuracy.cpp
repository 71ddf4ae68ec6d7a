// The calibration evaluation's floor comparison on the sample's cameras and its corner markers
// (the four squares ahead of and behind the car's corners, each seen by the two cameras
// beside it): exact image corners and poses give the same floor corners from both cameras, a
// camera turned off its yaw gives the offset its geometry predicts, and pairs that lack a
// camera are left out.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calib/qvsvm_evaluation.h"
#include "host/qvsvm_core.h"
#include "sample.h"
#include "scene.h"
#include "scene_test_support.h"

namespace {

using qvsvm_sample::kCameraCount;

// The square marker of each corner guess (FL, FR, RL, RR): the sample's smart markers, where
// the evaluation's layout puts its corner markers.
struct CornerSquare {
  vec2_f32 centre;
  vec2_f32 corners[4];  // counter-clockwise from (-x, -y)
};

std::vector<CornerSquare> corner_squares() {
  const qvx_scene::Floor floor = qvsvm_sample::SampleFloor();
  const float w = qvsvm_sample::kVehicleWidth / 2, l = qvsvm_sample::kVehicleLength;
  const vec2_f32 car_corners[4] = {{-w, l}, {w, l}, {-w, 0}, {w, 0}};
  std::vector<CornerSquare> out;
  for (const vec2_f32& c : car_corners) {
    const qvx_scene::FilledRect* best = nullptr;
    double best_d = INFINITY;
    for (const qvx_scene::FilledRect& r : floor.rects) {
      if (r.width != qvsvm_sample::kSmart.marker || r.height != qvsvm_sample::kSmart.marker) continue;
      const double d = std::hypot(r.cx - c.x, r.cy - c.y);
      if (d < best_d) best = &r, best_d = d;
    }
    const float h = (float)best->width / 2, cx = (float)best->cx, cy = (float)best->cy;
    out.push_back({{cx, cy}, {{cx - h, cy - h}, {cx + h, cy - h}, {cx + h, cy + h}, {cx - h, cy + h}}});
  }
  return out;
}

// The sample's four cameras in a core's camera list, posed as the sample poses them.
struct SampleCameras {
  TQVSVM core;
  qvsvm_test::SizedDevice dev{qvsvm_sample::kDeviceWidth, qvsvm_sample::kDeviceHeight};
  TQVCamera* cameras[kCameraCount] = {};
  EvaluationState saved = Evaluation();
  explicit SampleCameras(int count = kCameraCount) {
    for (int i = 0; i < kCameraCount; ++i) {
      cameras[i] = new TQVCamera;
      qvsvm_sample::PoseCamera(cameras[i], i, &dev.device);
      if (i < count) qv::rcm_named_add(&core.cameras, qvsvm_sample::kCameras[i].name, cameras[i]);
    }
  }
  ~SampleCameras() {
    Evaluation() = saved;
    for (int i = qv::rcm_length(core.cameras); i < kCameraCount; ++i) delete cameras[i];
  }
  void image_of(int camera, const vec2_f32 floor[4], vec2_f32 out[4]) const {
    for (int k = 0; k < 4; ++k) {
      const float phy[3] = {floor[k].x, floor[k].y, 0};
      cameras[camera]->MapPhyToStdCoord(&out[k].x, 8, phy, 12, 1, 3);
    }
  }
  // Every camera's evaluation points at the exact image corners of its two markers.
  void exact_points() {
    const std::vector<CornerSquare> squares = corner_squares();
    for (int c = 0; c < kCameraCount; ++c)
      for (int slot = 0; slot < 2; ++slot)
        image_of(c, squares[(size_t)EvaluationGuessOf(c, slot)].corners, &Evaluation().points[c][4 * slot]);
  }
};

// camera pairs of the four corners: FL front/left, FR front/right, RL rear/left, RR rear/right
const int kPairOf[4][2] = {{0, 2}, {0, 3}, {1, 2}, {1, 3}};

TEST(CalibrationEvaluation, ExactCornersGiveTheSameFloorFromBothCameras) {
  SampleCameras s;
  const std::vector<CornerSquare> squares = corner_squares();
  for (int k = 0; k < 4; ++k) {
    vec2_f32 a[4], b[4];
    s.image_of(kPairOf[k][0], squares[(size_t)k].corners, a);
    s.image_of(kPairOf[k][1], squares[(size_t)k].corners, b);
    for (const vec2_f32* q : {a, b})  // in both pictures
      for (int p = 0; p < 4; ++p) {
        EXPECT_GT(q[p].x, 0);
        EXPECT_LT(q[p].x, qvsvm_sample::kDeviceWidth);
        EXPECT_GT(q[p].y, 0);
        EXPECT_LT(q[p].y, qvsvm_sample::kDeviceHeight);
      }
    // from a guess 150 mm off the square's centre
    const vec2_f32 guess = {squares[(size_t)k].centre.x + 120, squares[(size_t)k].centre.y - 90};
    const float e = EvaluationCornerError(s.cameras[kPairOf[k][0]], s.cameras[kPairOf[k][1]], a, b, guess);
    EXPECT_GE(e, 0) << k;
    EXPECT_LT(e, 0.5) << k;
  }
}

// A camera turned by d about its vertical axis maps every picture point to the floor point
// turned by d about its foot: the offset is 2 |p - foot| sin(d / 2).
TEST(CalibrationEvaluation, AYawErrorGivesTheOffsetOfItsGeometry) {
  const std::vector<CornerSquare> squares = corner_squares();
  for (int k = 0; k < 4; ++k) {
    SampleCameras s;
    TQVCamera* a = s.cameras[kPairOf[k][0]];
    TQVCamera* b = s.cameras[kPairOf[k][1]];
    vec2_f32 pa[4], pb[4];
    s.image_of(kPairOf[k][0], squares[(size_t)k].corners, pa);
    s.image_of(kPairOf[k][1], squares[(size_t)k].corners, pb);
    constexpr double kYawOff = 0.5;
    b->pos.yaw += (float)kYawOff;
    b->Update();
    double predicted = 0;
    for (const vec2_f32& p : squares[(size_t)k].corners)
      predicted +=
          2 * std::hypot(p.x - b->pos.coord.x, p.y - b->pos.coord.y) * std::sin(kYawOff * M_PI / 360);
    predicted /= 4;
    const float e = EvaluationCornerError(a, b, pa, pb, squares[(size_t)k].centre);
    EXPECT_NEAR(e, predicted, 0.1 * predicted) << k;
    RecordProperty("yaw_offset_mm_" + std::to_string(k), std::to_string(e));
  }
}

TEST(CalibrationEvaluation, CompareMeasuresEveryCornerPair) {
  SampleCameras s;
  s.exact_points();
  const std::vector<CornerSquare> squares = corner_squares();
  for (int k = 0; k < 4; ++k) Evaluation().guesses[k] = squares[(size_t)k].centre;
  const float rl = EvaluationCompare(&s.core);
  EXPECT_EQ(Evaluation().results, 1);
  EXPECT_FLOAT_EQ(rl, Evaluation().corner_errors[3]);
  for (int k = 0; k < 4; ++k) {
    EXPECT_GE(Evaluation().corner_errors[k], 0) << k;
    EXPECT_LT(Evaluation().corner_errors[k], 0.5) << k;
  }
  // the left camera's yaw off: the corners it shares (FL, RL) move, the others do not
  s.cameras[2]->pos.yaw += 0.5f;
  s.cameras[2]->Update();
  EvaluationCompare(&s.core);
  EXPECT_LT(Evaluation().corner_errors[0], 0.5);  // FR
  EXPECT_GT(Evaluation().corner_errors[1], 10);   // FL
  EXPECT_LT(Evaluation().corner_errors[2], 0.5);  // RR
  EXPECT_GT(Evaluation().corner_errors[3], 10);   // RL
}

// Without the right camera the pairs that need it are left out; with no camera nothing is.
TEST(CalibrationEvaluation, CompareLeavesOutPairsWithoutTheirCamera) {
  const struct {
    int cameras;
    bool measured[4];  // FR, FL, RR, RL
  } cases[] = {
      {3, {false, true, false, true}}, {2, {false, false, false, false}}, {0, {false, false, false, false}}};
  for (const auto& c : cases) {
    SampleCameras s(c.cameras);
    s.exact_points();
    EvaluationCompare(&s.core);
    EvaluationDetect(&s.core);  // no pictures: nothing to find, nothing read past the list
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(Evaluation().corner_errors[k] >= 0, c.measured[k]) << c.cameras << " cameras, pair " << k;
  }
}

}  // namespace
