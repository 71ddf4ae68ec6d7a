// "Detect" and "Compare" of the calibration evaluation on the evaluation sample this build's
// generator writes (qvsvm-make-sample --evaluation): the four pictures of the sample's cameras over the floor
// whose corner boards are replaced by the evaluation's markers, with the corner guesses on the
// markers' centres. Each detected point is held against the exact picture position of its
// marker corner, and "Compare" against the sub-pixel error that leaves on the floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "calib/qvsvm_evaluation.h"
#include "host/qvsvm_core.h"
#include "sample.h"
#include "sample_test_support.h"
#include "scene_test_support.h"

#include <stb/stb_image.h>

namespace {

using qvsvm_sample::kCameraCount;
using qvsvm_sample::kEvaluationQuads;

// The evaluation's cameras over the pictures of the evaluation sample.
struct CalibrationEvaluationSample : ::testing::Test {
  std::string dir;
  TQVSVM core;
  std::vector<qvsvm_test::SizedDevice> devs;
  std::vector<uint8_t> bgra[kCameraCount];
  EvaluationState saved = Evaluation();

  void SetUp() override {
    dir = qvsvm_test::SharedSample(true);
    devs.reserve(kCameraCount);
    for (int i = 0; i < kCameraCount; ++i) {
      devs.emplace_back(qvsvm_sample::kDeviceWidth, qvsvm_sample::kDeviceHeight);
      ASSERT_TRUE(load(i));
      auto* camera = new TQVCamera;
      qvsvm_sample::PoseCamera(camera, i, &devs[(size_t)i].device);
      qv::rcm_named_add(&core.cameras, qvsvm_sample::kCameras[i].name, camera);
    }
    for (int k = 0; k < 4; ++k) Evaluation().guesses[k] = centre(kEvaluationQuads[k]);
  }
  void TearDown() override { Evaluation() = saved; }

  bool load(int i) {
    int w = 0, h = 0, n = 0;
    const std::string path = dir + "/cam" + std::to_string(i) + ".png";
    uint8_t* rgba = stbi_load(path.c_str(), &w, &h, &n, 4);
    if (!rgba || w != qvsvm_sample::kDeviceWidth || h != qvsvm_sample::kDeviceHeight) {
      stbi_image_free(rgba);
      return false;
    }
    bgra[i].assign(rgba, rgba + (size_t)w * h * 4);
    stbi_image_free(rgba);
    for (size_t p = 0; p < bgra[i].size(); p += 4) std::swap(bgra[i][p], bgra[i][p + 2]);
    QV_IMAGE& frame = devs[(size_t)i].device.image;
    frame.pixel_format = 'B' | 'G' << 8 | 'R' << 16 | (uint32_t)'A' << 24;
    frame.plane_count = 1;
    frame.planes[0] = {{(int16_t)w, (int16_t)h}, w * 4, bgra[i].data()};
    return true;
  }
  static vec2_f32 centre(const qvx_scene::FilledQuad& q) {
    return {(float)(q.x[0] + q.x[1] + q.x[2] + q.x[3]) / 4, (float)(q.y[0] + q.y[1] + q.y[2] + q.y[3]) / 4};
  }
  TQVCamera* camera(int i) const { return static_cast<TQVCamera*>(core.cameras[i].data); }
  // Distance of each of camera c's four points of slot s to the nearest exact marker corner of
  // its picture; the nearest corners must be four different ones.
  std::vector<double> errors(int c, int s) const {
    const qvx_scene::FilledQuad& q = kEvaluationQuads[EvaluationGuessOf(c, s)];
    vec2_f32 truth[4];
    for (int k = 0; k < 4; ++k) {
      const float phy[3] = {(float)q.x[k], (float)q.y[k], 0};
      camera(c)->MapPhyToStdCoord(&truth[k].x, sizeof(vec2_f32), phy, sizeof phy, 1, 3);
    }
    std::vector<double> out;
    int used = 0;
    for (int p = 0; p < 4; ++p) {
      const vec2_f32 at = Evaluation().points[c][4 * s + p];
      int best = 0;
      for (int k = 1; k < 4; ++k)
        if (std::hypot(at.x - truth[k].x, at.y - truth[k].y) <
            std::hypot(at.x - truth[best].x, at.y - truth[best].y))
          best = k;
      used |= 1 << best;
      out.push_back(std::hypot(at.x - truth[best].x, at.y - truth[best].y));
    }
    EXPECT_EQ(used, 15) << "camera " << c << " slot " << s;
    return out;
  }
};

// The corners FR, FL, RR, RL of Compare's order, and the two camera slots that see each.
struct CornerViews {
  const char* name;
  EvalCorner corner;
  int a, a_slot, b, b_slot;
};
constexpr CornerViews kCorners[4] = {{"FR", kEvalFR, 0, 1, 3, 0},
                                     {"FL", kEvalFL, 0, 0, 2, 1},
                                     {"RR", kEvalRR, 1, 0, 3, 1},
                                     {"RL", kEvalRL, 1, 1, 2, 0}};

TEST_F(CalibrationEvaluationSample, DetectPlacesThePointsAndCompareMeasuresTheCorners) {
  EvaluationProjectGuesses(&core);
  EvaluationDetect(&core);
  EvaluationCompare(&core);
  // Every corner: all eight points of its two cameras within half a pixel, the two cameras'
  // floor corners within 15 mm.
  for (int k = 0; k < 4; ++k) {
    const CornerViews& v = kCorners[k];
    double worst = 0, sum = 0;
    for (const auto& [c, s] : {std::pair{v.a, v.a_slot}, std::pair{v.b, v.b_slot}}) {
      EXPECT_EQ(EvaluationGuessOf(c, s), v.corner);
      double camera_worst = 0;
      for (double e : errors(c, s)) {
        worst = std::max(worst, e), sum += e, camera_worst = std::max(camera_worst, e);
        EXPECT_LT(e, 0.5) << v.name << " camera " << c;
      }
      RecordProperty(std::string(v.name) + "_camera_" + std::to_string(c) + "_worst_px",
                     std::to_string(camera_worst));
      printf("%s camera %d: worst %.2f px\n", v.name, c, camera_worst);
    }
    const float mm = Evaluation().corner_errors[k];
    EXPECT_GE(mm, 0) << v.name;
    EXPECT_LT(mm, 15) << v.name;
    RecordProperty(std::string(v.name) + "_worst_px", std::to_string(worst));
    RecordProperty(std::string(v.name) + "_mean_px", std::to_string(sum / 8));
    RecordProperty(std::string(v.name) + "_compare_mm", std::to_string(mm));
    printf("%s: worst %.2f px, mean %.2f px, Compare %.1f mm\n", v.name, worst, sum / 8, mm);
  }
}

}  // namespace
